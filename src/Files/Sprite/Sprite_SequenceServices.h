// What sprites need of the sequences above them: a sprite entry may carry a
// sequence of its own (its frames, speed and broadcast messages), read with
// the sprite. The sequence is an opaque collector object here; the
// sequences install these at start-up. A null member: no sprite gets a
// sequence, and speeds are the sprite's own.
#pragma once

#include <cstdint>

class ZrObjectBase;

struct SpriteSequenceServices
{
    // Reads the sequence record at a file offset into a new sequence, kept
    // as a root; its origin goes to *xorigin, *yorigin. Null (after the load
    // error) when the record does not fit the file.
    ZrObjectBase* (*read)(uint32_t recordOffset, float* xorigin, float* yorigin) = nullptr;
    // Lets the sequence go (the collector reclaims it).
    void (*release)(ZrObjectBase* sequence) = nullptr;
    // The sequence's playback speed and speed type, read and written.
    float (*speed)(const ZrObjectBase* sequence) = nullptr;
    int32_t (*speedType)(const ZrObjectBase* sequence) = nullptr;
    void (*setSpeed)(ZrObjectBase* sequence, float speed, int32_t speedType) = nullptr;
    // sprite_get_info's members from the sequence: "messages" when it has
    // broadcast-message keys, "frame_info" when it has a sprite-frames track.
    void (*addInfoMembers)(const ZrObjectBase* sequence, ZrObjectBase* info) = nullptr;
};
extern SpriteSequenceServices g_SpriteSequenceServices;
