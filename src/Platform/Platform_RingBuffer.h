// A byte ring of fixed capacity guarded by its own mutex: one thread writes,
// another reads (audio capture). It holds at most capacity - 1 bytes; equal
// read and write positions mean empty.
#pragma once

#include <cstddef>
#include <cstdint>

class Mutex;

struct RingBuffer
{
    Mutex* mutex = nullptr;
    uint8_t* data = nullptr;
    uint64_t capacity = 0;
    int32_t readPos = 0;
    int32_t writePos = 0;

    // Allocates a zero-filled block of size bytes and the mutex. False, with
    // nothing allocated, for a size of 0 or one the positions cannot index.
    bool Init(size_t size);
    // Frees the block and the mutex; safe to call twice.
    void Free();

    size_t BytesUsed();
    size_t BytesFree();
    size_t Available() { return BytesUsed(); }

    // Copy as much as fits (or as much as is there) and return the count.
    int Write(const void* src, size_t n);
    int Read(void* dst, size_t n);
};
