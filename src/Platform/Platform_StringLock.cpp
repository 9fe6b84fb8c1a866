#include "Platform/Platform_StringLock.h"

#include "Platform/Platform_Thread.h"

#include <new>

namespace
{

// Labelled "MemoryManagerMutex" like the allocator's own lock, but a lock of
// its own. Made on first use in static storage and never destroyed, so
// strings released by static destructors at exit can still take it.
Mutex& StringLock()
{
    alignas(Mutex) static unsigned char storage[sizeof(Mutex)];
    static Mutex* lock = new (storage) Mutex("MemoryManagerMutex");
    return *lock;
}

} // namespace

void StringLock_Create()
{
    StringLock();
}

void StringLock_Acquire()
{
    StringLock().Lock();
}

void StringLock_Release()
{
    StringLock().Unlock();
}
