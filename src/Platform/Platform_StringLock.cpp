#include "Platform/Platform_StringLock.h"

#include "Platform/Platform_Thread.h"

namespace
{

// A lock of its own, separate from the allocator's; it needs no
// construction, so strings released by static destructors at exit can still
// take it. Taken for every reference drop of a string.
constinit SpinMutex g_stringLock;

} // namespace

void StringLock_Create() {}

void StringLock_Acquire()
{
    g_stringLock.Lock();
}

void StringLock_Release()
{
    g_stringLock.Unlock();
}
