// The memory manager's reserve: room kept back for the report of a failed
// allocation.
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Internal.h"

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
// back as a failure is reported and taken again on the next frame.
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
// A piece's address, its lowest bit set for a block of the heap.
std::atomic<uintptr_t> g_reservePieces[kReservePieces] = {};
constexpr uintptr_t kHeapPiece = 1;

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

} // namespace

void GiveReserve()
{
    for (std::atomic<uintptr_t>& piece : g_reservePieces)
    {
        if (const uintptr_t held = piece.exchange(0, std::memory_order_acq_rel))
            GivePiece(held);
    }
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

bool MemoryManager::HoldsReserve()
{
    return ReserveBytesHeld() == int64_t(kReservePieces) * int64_t(kReservePieceBytes);
}
