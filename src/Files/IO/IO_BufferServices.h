// What input recording needs of the buffer table, which belongs to a later
// layer: table buffers to record into and play from, positioning, and zlib
// compression. The data layer fills this in at start-up
// (Data_InstallInputServices); until it has, every entry is null and
// recordings are refused. The typed reads and writes of one value come
// through the value model's data services (Code_Services.h).
#pragma once

#include <cstdint>

class IBuffer;

struct InputBufferServices
{
    // A new table buffer of the size, kind and alignment; its index, or -1.
    int32_t (*create)(int32_t size, int32_t type, int32_t alignment) = nullptr;
    // The buffer of an index, null when there is none.
    IBuffer* (*get)(int32_t index) = nullptr;
    void (*free)(int32_t index) = nullptr;
    // Moves the position (base 0 start, 1 relative, 2 end); returns it.
    int32_t (*seek)(IBuffer* buffer, int32_t base, int32_t offset) = nullptr;
    // The zlib stream of bytes [offset, offset + size) of the used part: a
    // new memory-manager block (the caller frees it) and its length, or null.
    uint8_t* (*compress)(IBuffer* buffer, int32_t offset, int32_t size, int32_t* length) = nullptr;
    // The bytes of a zlib stream inflated: a new memory-manager block and
    // its length, or null when the bytes are no whole zlib stream.
    uint8_t* (*decompress)(const uint8_t* bytes, int32_t size, int32_t* length) = nullptr;
    // A new table buffer of the kind holding a copy of the bytes, all used,
    // its position at the start; its index, or -1.
    int32_t (*createWith)(const uint8_t* bytes, int32_t size, int32_t type, int32_t alignment) = nullptr;
};
extern InputBufferServices g_InputBufferServices;
