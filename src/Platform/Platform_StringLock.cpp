#include "Platform/Platform_StringLock.h"

#include <mutex>
#include <new>

namespace
{

// Labelled "MemoryManagerMutex" like the allocator's own lock, but a lock of
// its own. Made on first use in static storage and never destroyed, so
// strings released by static destructors at exit can still take it.
std::recursive_mutex& StringLock()
{
    alignas(std::recursive_mutex) static unsigned char storage[sizeof(std::recursive_mutex)];
    static std::recursive_mutex* lock = new (storage) std::recursive_mutex;
    return *lock;
}

} // namespace

void StringLock_Create()
{
    StringLock();
}

void StringLock_Acquire()
{
    StringLock().lock();
}

void StringLock_Release()
{
    StringLock().unlock();
}
