// The memory manager's limits: the most bytes tracked blocks may hold at
// once (a test's limit), and the run limit of each thread (RunLimitScope):
// what one run of code on it may allocate.
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace MemoryManagerInternal
{

constinit thread_local RunLimit t_runLimit;

int64_t g_addressCheckedUpTo = 0;

namespace
{
// Tests: the most bytes tracked blocks may hold at once (0: no limit).
int64_t g_limit = 0;

// Under an address-space limit (ulimit -v) the runner's blocks share the
// process's address space with what others map for themselves: the graphics
// driver's buffers and the code its shader compiler makes, thread stacks,
// libraries. The C library's heap keeps the address space of the blocks a
// game gives back and only the heap can use it again, so once a game had
// filled its memory, the driver could find no room even after the game let
// go of everything (its compiler then ends the process). The runner's own
// blocks therefore stop short of the limit by a margin: a block that would
// leave less than kAddressMargin of room fails as one the system refused,
// with the game's catchable error. The room counts what the heap holds free,
// where the runner's blocks are cut from first. It is read from the system
// only after the total grew by up to kAddressStep since the last reading,
// so filling memory costs one reading per step.
constexpr int64_t kAddressMargin = int64_t(32) << 20;
uint64_t g_addressLimit = 0;
int64_t (*g_addressRoomSource)() = nullptr;

// The process's size in bytes from /proc/self/statm (its first field, in
// pages), read without allocating (the manager's lock is held); -1 when
// unreadable.
int64_t ProcessAddressBytes()
{
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[128];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    return int64_t(strtoll(text, nullptr, 10)) * int64_t(sysconf(_SC_PAGESIZE));
}

// The address space the runner's blocks may still take: the limit less the
// process's size, with what the C library's heap holds free.
int64_t AddressRoom()
{
    if (g_addressRoomSource != nullptr)
        return g_addressRoomSource();
    const int64_t size = ProcessAddressBytes();
    if (size < 0)
        return INT64_MAX;
    const struct mallinfo2 heap = mallinfo2();
    return int64_t(g_addressLimit) - size + int64_t(heap.fordblks);
}

// Whether size more bytes leave the margin of the address space to others.
// While the reserve is given back (a failure's report and the game's catch
// run until the next frame) the margin is theirs to use.
bool AddressRoomAllows(size_t size)
{
    if (g_addressLimit == 0 && g_addressRoomSource == nullptr)
        return true;
    if (ReserveBytesHeld() == 0)
        return true;
    const int64_t after = g_totalAllocated + int64_t(size);
    if (after <= g_addressCheckedUpTo)
        return true;
    const int64_t room = AddressRoom();
    if (room == INT64_MAX)
        return true;
    if (int64_t(size) > room - kAddressMargin)
        return false;
    g_addressCheckedUpTo = after + std::min(room - kAddressMargin - int64_t(size), kAddressStep);
    return true;
}
} // namespace

void ReadAddressLimit()
{
#if !TALVEXION_SANITIZED
    rlimit limit{};
    ManagerLock lock;
    g_addressLimit = getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 0;
    g_addressCheckedUpTo = 0;
#endif
}

// Whether this thread's run limit refuses growing the total by bytes
// (under the lock; asked only while the limit is on).
__attribute__((noinline)) bool RunLimitRefuses(int64_t bytes)
{
    if (g_totalAllocated + t_runLimit.outside + bytes <= t_runLimit.top)
        return false;
    t_runLimit.passed = true;
    return true;
}

// Whether size more bytes of tracked blocks stay within the limit that a
// test set, the reserve (while it is held) counted in it.
bool WithinLimit(size_t size)
{
    if (g_limit > 0 && int64_t(size) > g_limit - ReserveBytesHeld() - g_totalAllocated)
        return false;
    return AddressRoomAllows(size);
}

} // namespace MemoryManagerInternal

using namespace MemoryManagerInternal;

void MemoryManager::SetAddressRoomSource(int64_t (*source)())
{
    ManagerLock lock;
    g_addressRoomSource = source;
    g_addressCheckedUpTo = 0;
}

void MemoryManager::SetLimit(int64_t bytes)
{
    ManagerLock lock;
    g_limit = bytes > 0 ? bytes : 0;
}

MemoryManager::RunLimitScope::RunLimitScope(int64_t top)
{
    static_assert(sizeof m_saved >= sizeof(RunLimit), "room for the previous limit");
    memcpy(m_saved, &t_runLimit, sizeof(RunLimit));
    t_runLimit = RunLimit{true, false, top, 0};
}

MemoryManager::RunLimitScope::~RunLimitScope()
{
    memcpy(&t_runLimit, m_saved, sizeof(RunLimit));
}

bool MemoryManager::RunLimitPassed()
{
    return t_runLimit.passed;
}

bool MemoryManager::ChargeRunLimit(int64_t bytes)
{
    if (!t_runLimit.on || bytes <= 0)
        return true;
    ManagerLock lock;
    if (RunLimitRefuses(bytes))
        return false;
    t_runLimit.outside += bytes;
    return true;
}

