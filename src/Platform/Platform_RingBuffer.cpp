/*
 * Moves bytes through a circular block, with the write position advanced by Write and the read
 * position by Read, both under the ring's mutex. Init must succeed before any bytes can pass;
 * until then, and after Free, reads and writes return 0. Init and Free replace the mutex itself
 * without holding it, so neither may run while another thread is using the ring.
 */
#include "Platform/Platform_RingBuffer.h"

#include "Platform/MemoryManager.h"
#include "Platform/Platform_Thread.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace
{
// Holds the ring's mutex for one scope; a ring without one (never
// initialised, or freed) is empty and full at once.
struct RingLock
{
    explicit RingLock(Mutex* m) : m_mutex(m)
    {
        if (m_mutex)
            m_mutex->Lock();
    }
    ~RingLock()
    {
        if (m_mutex)
            m_mutex->Unlock();
    }
    Mutex* m_mutex;
};
} // namespace

bool RingBuffer::Init(size_t size)
{
    Free();
    // The positions are 32-bit, so the ring cannot be larger than they reach.
    if (size == 0 || size > static_cast<size_t>(INT32_MAX))
        return false;
    data = static_cast<uint8_t*>(MemoryManager::Alloc(size, "RingBuffer", __LINE__, true));
    if (!data)
        return false;
    capacity = size;
    readPos = 0;
    writePos = 0;
    mutex = new Mutex("ZrRingBufferMutex");
    return true;
}

void RingBuffer::Free()
{
    if (data)
    {
        MemFree(data);
        data = nullptr;
    }
    if (mutex)
    {
        mutex->Destroy();
        delete mutex;
        mutex = nullptr;
    }
    capacity = 0;
    readPos = 0;
    writePos = 0;
}

size_t RingBuffer::BytesUsed()
{
    RingLock lock(mutex);
    if (capacity == 0)
        return 0;
    // Adding capacity first keeps the unsigned difference from wrapping: with capacity 8, read 6
    // and write 2, it gives 12 - 6 = 6, less nothing for the modulo.
    return static_cast<size_t>((capacity + writePos - readPos) % capacity);
}

size_t RingBuffer::BytesFree()
{
    RingLock lock(mutex);
    if (capacity == 0)
        return 0;
    // One byte stays unused so that a full ring differs from an empty one: capacity 8 with equal
    // positions gives 7 free.
    return static_cast<size_t>((capacity + readPos - writePos - 1) % capacity);
}

int RingBuffer::Write(const void* src, size_t n)
{
    RingLock lock(mutex);
    // BytesFree locks the mutex again on this thread, which works only because Mutex is recursive.
    const size_t count = std::min(BytesFree(), n);
    if (count == 0 || src == nullptr)
        return 0;
    // A copy may wrap: with capacity 8, position 6 and count 5, two bytes go to the end, three to
    // the start, and the position becomes 3.
    const size_t first = std::min(count, static_cast<size_t>(capacity - writePos));
    memcpy(data + writePos, src, first);
    memcpy(data, static_cast<const uint8_t*>(src) + first, count - first);
    writePos = static_cast<int32_t>((writePos + count) % capacity);
    return static_cast<int>(count);
}

int RingBuffer::Read(void* dst, size_t n)
{
    RingLock lock(mutex);
    const size_t count = std::min(BytesUsed(), n);
    if (count == 0 || dst == nullptr)
        return 0;
    const size_t first = std::min(count, static_cast<size_t>(capacity - readPos));
    memcpy(dst, data + readPos, first);
    memcpy(static_cast<uint8_t*>(dst) + first, data, count - first);
    readPos = static_cast<int32_t>((readPos + count) % capacity);
    return static_cast<int>(count);
}
