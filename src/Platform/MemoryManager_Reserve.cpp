// The memory manager's reserve: room kept back for the report of a failed
// allocation.
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Internal.h"
#include "Platform/MemoryManager_Quiet.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>

namespace MemoryManagerInternal
{

namespace
{
// Room kept back for the report of a failed allocation. When memory runs
// out, building the error that says so (its text, the call stack, the
// exception object, the game's catch) needs memory too: the reserve is given
// back as a failure is reported, and taken again before any code of the
// game runs after it (the catch that takes the error, gc_collect, the next
// event, the next frame), as far as its pieces can be had then; a piece
// missing is tried again whenever the game has given memory back since,
// and at every frame. Until it is whole, the pieces missing stay out of the
// game's reach (MemoryManagerInternal::WithinLimit counts them as taken):
// the report of the game's next failure finds them free. While a failure's
// report is being made, and once the game ends (its end, its report and
// the shutdown), the reserve and the address space's margin are theirs;
// from a failure to the end of its frame, a part of the margin is also the
// game's and the runner's, whose memory stays full of what the game let go
// of until the collection at the end of the step.
//
// It is held as untouched pieces (so they cost no memory, only room under
// an address-space limit): mappings of their own where the system has the
// room, since those give their address space back to anyone (the graphics
// driver's code, a thread's stack), else blocks of the C library's heap.
// Once a game has filled its memory and given it back, the heap keeps that
// space and no new mapping may fit: the pieces are then cut from the heap's
// free space, and given back they are free space of the heap again, where
// the report's blocks (pool blocks of up to 2 MB, text blocks) are cut
// from. Either way a game that lets go of what it made has a reserve for
// its next failure.
constexpr int kReservePieces = 2;
constexpr size_t kReservePieceBytes = size_t(4) << 20;
constexpr int64_t kReserveBytes = int64_t(kReservePieces) * int64_t(kReservePieceBytes);
// A piece's address, its lowest bit set for a block of the heap.
std::atomic<uintptr_t> g_reservePieces[kReservePieces] = {};
constexpr uintptr_t kHeapPiece = 1;

// A failure's report is being made: from the failure to the next point
// where the game's code goes on (RestoreReserve).
std::atomic<bool> g_reportOpen{false};
// From a failure to the end of its frame (FrameTick).
std::atomic<bool> g_marginLifted{false};
// The game is ending (GameEnding until GameStarting or Init).
std::atomic<bool> g_ending{false};
// Something for RestoreReserve to do: the reserve is not whole, or a
// report is open.
std::atomic<bool> g_restoreWanted{false};
// A restore that is not asked to try in any case tries again only once the
// total of tracked blocks has fallen below this (the game gave memory back
// since the last try that found no room).
std::atomic<int64_t> g_retryBelowTotal{INT64_MAX};

void* TakePiece()
{
    void* mapped = mmap(nullptr, kReservePieceBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped != MAP_FAILED)
        return mapped;
    void* heap = malloc(kReservePieceBytes);
    return heap != nullptr ? reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(heap) | kHeapPiece) : nullptr;
}

void GivePiece(uintptr_t piece)
{
    if ((piece & kHeapPiece) != 0)
        free(reinterpret_cast<void*>(piece & ~kHeapPiece));
    else
        munmap(reinterpret_cast<void*>(piece), kReservePieceBytes);
}

// The pools' free bytes after the last give-back for a piece that found no
// room (-1: none since the reserve was last whole).
std::atomic<int64_t> g_poolsFreeAfterGiveBack{-1};

// A piece that finds no room: under an address-space limit the pools'
// blocks are mappings of their own, which keep their address space while
// their cells are free, until a give-back (a collection the game asked
// for). A game that let go of what it made without one would have no
// reserve for its next failure; the blocks it emptied go back now. Only
// when the pools hold more free bytes than after the last such give-back,
// since one that found nothing would walk every free cell again at every
// frame. Whether a give-back ran.
bool GiveBackForPiece()
{
    const int64_t free = MemoryManager::PoolBytesFree();
    if (free <= g_poolsFreeAfterGiveBack.load(std::memory_order_relaxed))
        return false;
    MemoryManager::GiveBackFreeMemory();
    g_poolsFreeAfterGiveBack.store(MemoryManager::PoolBytesFree(), std::memory_order_relaxed);
    return true;
}

} // namespace

void GiveReserve()
{
    g_restoreWanted.store(true, std::memory_order_release);
    for (std::atomic<uintptr_t>& piece : g_reservePieces)
    {
        if (const uintptr_t held = piece.exchange(0, std::memory_order_acq_rel))
            GivePiece(held);
    }
}

void OpenReport()
{
    g_reportOpen.store(true, std::memory_order_release);
    g_marginLifted.store(true, std::memory_order_release);
    g_restoreWanted.store(true, std::memory_order_release);
}

bool MarginLifted()
{
    return g_marginLifted.load(std::memory_order_acquire);
}

void LowerMargin()
{
    if (g_marginLifted.exchange(false, std::memory_order_acq_rel))
        ForgetAddressReading();
}

bool ReserveOpen()
{
    return g_reportOpen.load(std::memory_order_acquire) || g_ending.load(std::memory_order_acquire);
}

int64_t ReserveBytesMissing()
{
    return kReserveBytes - ReserveBytesHeld();
}

void TakeReserve()
{
    if (ReserveBytesHeld() == int64_t(kReservePieces) * int64_t(kReservePieceBytes))
        return;
    // After a failure: what the heap holds free at its end goes back to the
    // system first, so that memory the game gave back serves the blocks of
    // the driver and the threads (their own mappings) as well as the heap.
#if !TALVEXION_SANITIZED
    malloc_trim(0);
#endif
    for (std::atomic<uintptr_t>& piece : g_reservePieces)
    {
        if (piece.load(std::memory_order_acquire) != 0)
            continue;
        void* taken = TakePiece();
        if (taken == nullptr && GiveBackForPiece())
            taken = TakePiece();
        if (taken == nullptr)
            return; // the next frame tries again
        uintptr_t none = 0;
        if (!piece.compare_exchange_strong(none, reinterpret_cast<uintptr_t>(taken), std::memory_order_acq_rel))
            GivePiece(reinterpret_cast<uintptr_t>(taken));
    }
}

int64_t ReserveBytesHeld()
{
    int64_t bytes = 0;
    for (const std::atomic<uintptr_t>& piece : g_reservePieces)
    {
        if (piece.load(std::memory_order_relaxed) != 0)
            bytes += int64_t(kReservePieceBytes);
    }
    return bytes;
}

} // namespace MemoryManagerInternal

using namespace MemoryManagerInternal;

bool MemoryManager_InFailureFrame()
{
    return MarginLifted();
}

bool MemoryManager::HoldsReserve()
{
    return ReserveBytesHeld() == kReserveBytes;
}

namespace
{

void RestoreReserveOnly(bool always)
{
    if (!g_restoreWanted.load(std::memory_order_acquire))
        return;
    g_restoreWanted.store(false, std::memory_order_release);
    const bool reported = g_reportOpen.exchange(false, std::memory_order_acq_rel);
    if (reported)
        ForgetAddressReading();
    if (ReserveBytesHeld() != kReserveBytes)
    {
        if (!always && !reported &&
            MemoryManager::TotalAllocated() >= g_retryBelowTotal.load(std::memory_order_relaxed))
        {
            g_restoreWanted.store(true, std::memory_order_release);
            return;
        }
        TakeReserve();
        if (ReserveBytesHeld() != kReserveBytes)
        {
            g_retryBelowTotal.store(MemoryManager::TotalAllocated() - int64_t(kReservePieceBytes),
                                    std::memory_order_relaxed);
            g_restoreWanted.store(true, std::memory_order_release);
            return;
        }
    }
    g_retryBelowTotal.store(INT64_MAX, std::memory_order_relaxed);
    g_poolsFreeAfterGiveBack.store(-1, std::memory_order_relaxed);
}

} // namespace

void MemoryManager::RestoreReserve(bool always)
{
    if (g_ending.load(std::memory_order_acquire))
        return;
    RestoreReserveOnly(always);
    // The runner's cushion after the reserve, which the report of the game's
    // next failure needs first.
    if (always && CushionMissing())
        TakeCushion();
}

void MemoryManager::GameEnding()
{
    g_ending.store(true, std::memory_order_release);
    GiveReserve();
    GiveCushion();
}

void MemoryManager::GameStarting()
{
    g_ending.store(false, std::memory_order_release);
    g_reportOpen.store(false, std::memory_order_release);
    g_marginLifted.store(false, std::memory_order_release);
    ForgetAddressReading();
    g_restoreWanted.store(true, std::memory_order_release);
    RestoreReserve(true);
}
