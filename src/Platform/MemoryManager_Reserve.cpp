// The memory manager's reserve: room kept back for the report of a failed
// allocation.
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Internal.h"

#include <atomic>
#include <sys/mman.h>

namespace MemoryManagerInternal
{

namespace
{
// Address space kept back for the report of a failed allocation. When memory
// runs out, building the error that says so (its text, the call stack, the
// exception object, the game's catch) needs memory too: the reserve is given
// back as a failure is reported and taken again on the next frame. Never
// touched, so it costs no memory, only room under an address-space limit.
constexpr size_t kReserveBytes = size_t(8) << 20;
std::atomic<void*> g_reserve{nullptr};

} // namespace

void GiveReserve()
{
    if (void* reserve = g_reserve.exchange(nullptr, std::memory_order_acq_rel))
        munmap(reserve, kReserveBytes);
}

void TakeReserve()
{
    if (g_reserve.load(std::memory_order_acquire) != nullptr)
        return;
    void* reserve =
        mmap(nullptr, kReserveBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserve == MAP_FAILED)
        return;
    void* none = nullptr;
    if (!g_reserve.compare_exchange_strong(none, reserve, std::memory_order_acq_rel))
        munmap(reserve, kReserveBytes);
}

int64_t ReserveBytesHeld()
{
    return g_reserve.load(std::memory_order_relaxed) != nullptr ? int64_t(kReserveBytes) : 0;
}

} // namespace MemoryManagerInternal

using namespace MemoryManagerInternal;

bool MemoryManager::HoldsReserve()
{
    return g_reserve.load(std::memory_order_acquire) != nullptr;
}

