// The memory manager's limits: the most bytes tracked blocks may hold at
// once (a test's limit), and the run limit of each thread (RunLimitScope):
// what one run of code on it may allocate.
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Internal.h"

#include <cstring>

namespace MemoryManagerInternal
{

constinit thread_local RunLimit t_runLimit;

namespace
{
// Tests: the most bytes tracked blocks may hold at once (0: no limit).
int64_t g_limit = 0;
} // namespace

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
    if (g_limit <= 0)
        return true;
    const int64_t reserve = ReserveBytesHeld();
    return int64_t(size) <= g_limit - reserve - g_totalAllocated;
}

} // namespace MemoryManagerInternal

using namespace MemoryManagerInternal;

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

