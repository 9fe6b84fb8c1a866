// What the sound system needs of the data structures and buffers, which
// belong to a later layer: the maps of asynchronous events and listener
// queries, the memory of buffer sounds and the buffers of recordings. The
// data layer fills this in at start-up (Data_InstallAudioServices); until it
// has, every entry is null and the sound system makes no map or buffer.
#pragma once

#include <cstdint>

struct SoundDataServices
{
    // A new ds_map from (key, number, text-or-null) triples; -1 when none
    // could be made. Any thread.
    int32_t (*mapCreateWith)(int count, ...) = nullptr;

    // The buffer of an index pinned for a sound that plays from its memory:
    // while pinned it is neither deleted nor resized, and counts one user.
    // Gives the pin (null when the index names no buffer), its bytes, the
    // used size and the buffer type.
    void* (*bufferPin)(int32_t index, uint8_t** data, int32_t* usedSize, int32_t* type) = nullptr;
    // Lets the pin go (a buffer freed meanwhile goes with its last pin).
    void (*bufferUnpin)(void* pin) = nullptr;
    // A new table buffer of the type holding a copy of the bytes, all of
    // them used; the index, or -1.
    int32_t (*bufferFromBytes)(const uint8_t* bytes, int32_t size, int32_t type) = nullptr;
};

extern SoundDataServices g_SoundDataServices;
