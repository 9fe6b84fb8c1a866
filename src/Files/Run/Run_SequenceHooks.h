// What the game loop and the rooms ask of the sequences, which put their
// functions in at start-up (Sequences_InstallServices). A null entry does
// nothing (a room's sequence list is then read and ignored).
#pragma once

#include <cstdint>

class CInstance;
class CRoom;

struct RunSequenceHooks
{
    // The event member of the room's playing sequences: step (3, subtype
    // 0, 1, 2) and asynchronous (7, subtype 60 to 75).
    void (*roomEvent)(CRoom* room, int32_t type, int32_t subtype);
    // The sequence stage: every sequence element of the room advanced and
    // evaluated, then its messages and moments dispatched.
    void (*update)(CRoom* room);
    // After the step events: the broadcast messages of sprite animation
    // dispatched, then forgotten.
    void (*dispatchSpriteMessages)();
    // An instance whose sprite has a sequence of its own advances that
    // sequence's head (true); false when the sprite has none.
    bool (*advanceInstance)(CInstance* instance);
    // image_index is set: an instance whose sprite's sequence shows frames
    // moves its head to the key of that frame.
    void (*imageIndexSet)(CInstance* instance, float value);
    // A room record's sequence list (an int32 count and that many ids at
    // the file offset): a "Sequence" layer with one element per sequence.
    void (*addElementsToRoom)(CRoom* room, uint32_t listOffset);
};
extern RunSequenceHooks g_RunSequenceHooks;
