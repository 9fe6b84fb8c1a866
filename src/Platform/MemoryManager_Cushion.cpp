// The runner's cushion: address space held for the runner's own work between
// the game's events (MemoryShare::kRunner), under an address-space limit.
//
// The cushion is held as pieces of address space mapped without memory, so
// that nothing else can count it as free: not the game's blocks, which
// count what the C library's heap holds free as room and may grow the
// heap into the space they were to leave, nor the free cells of the pools,
// which the small blocks of any share take. A runner's block that finds no
// other room takes its bytes from the cushion: the pieces it needs are given
// back and the block is mapped in their place (what a piece holds beyond
// the block serves the runner's next blocks). The missing pieces stay out
// of the game's reach (the game's blocks leave them free, as they leave
// the reserve's), and are taken again at each frame and at each collection
// the game asks for, as far as the address space leaves the margin.
//
// Its size (kRunnerCushion): after a game filled its memory with arrays and kept
// them (at 1 and 1.5 GiB, headless and in a window), each stage of the
// runner's took 1.1 to 1.4 MB of the cushion (a pool block of a megabyte,
// mappings of 128 to 256 KiB): the particles of a stream, a sequence's
// moments and messages, a change of room of 40 instances, the drawing
// after a second fill, the events' records. Had every pool of the
// manager's needed a new block at once, the eight size classes and the
// middle pools, that would be 13 MB; the cushion holds that twice over.
// What grows with the game's data (the collector's grey stack, its batches
// of dead objects) is the game's share and never takes the cushion, nor does
// work done for the game's request (MemoryManager_Quiet.h); a large
// object table keeps slots for the runner's objects instead of growing
// (Code_Object.cpp), since its growth is half the table.
//
// Under a test's source of the room (SetAddressRoomSource) the pieces are
// only counted: the room read from the source is less what they hold.
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Internal.h"

#include <algorithm>
#include <atomic>
#include <sys/mman.h>

namespace MemoryManagerInternal
{

namespace
{
constexpr int kCushionPieces = int(kRunnerCushion / int64_t(kCushionPieceBytes));
static_assert(int64_t(kCushionPieces) * int64_t(kCushionPieceBytes) == kRunnerCushion,
              "the cushion is whole pieces");

// A piece's address, kCountedPiece for one only counted, 0 for a piece not
// held (under the lock).
uintptr_t g_cushionPieces[kCushionPieces] = {};
constexpr uintptr_t kCountedPiece = 1;
// Bytes of pieces given back that no block has taken yet (under the lock).
int64_t g_cushionLoose = 0;
// Whether the pieces are only counted: the last take was made under a
// test's source of the room.
bool g_cushionCounted = false;
// A piece is missing: the frame takes it again.
std::atomic<bool> g_cushionMissing{true};
// The part of the cushion that is held: the pieces are counted while a
// test's source of the room stands (under the lock).
int64_t g_cushionHeld = 0;

void GivePiece(uintptr_t& piece)
{
    if (piece != kCountedPiece)
        munmap(reinterpret_cast<void*>(piece), kCushionPieceBytes);
    piece = 0;
    g_cushionHeld -= int64_t(kCushionPieceBytes);
    g_cushionMissing.store(true, std::memory_order_release);
}

} // namespace

int64_t CushionBytesMissing()
{
    return AddressSpaceLimited() ? kRunnerCushion - g_cushionHeld : 0;
}

int64_t CushionBytesCounted()
{
    return g_cushionCounted ? g_cushionHeld : 0;
}

bool CushionCovers(int64_t bytes)
{
    if (g_cushionLoose >= bytes)
    {
        g_cushionLoose -= bytes;
        return true;
    }
    if (g_cushionLoose + g_cushionHeld < bytes)
        return false;
    for (uintptr_t& piece : g_cushionPieces)
    {
        if (g_cushionLoose >= bytes)
            break;
        if (piece == 0)
            continue;
        GivePiece(piece);
        g_cushionLoose += int64_t(kCushionPieceBytes);
    }
    g_cushionLoose -= bytes;
    return true;
}

void GiveCushionLocked(bool counted)
{
    for (uintptr_t& piece : g_cushionPieces)
    {
        if (piece != 0)
            GivePiece(piece);
    }
    g_cushionLoose = 0;
    g_cushionCounted = counted;
}

void GiveCushion()
{
    ManagerLock lock;
    GiveCushionLocked(g_cushionCounted);
}

void TakeCushion()
{
    ManagerLock lock;
    if (!AddressSpaceLimited())
        return;
    const bool counted = g_cushionCounted;
    bool missing = false;
    int64_t space = g_cushionHeld < kRunnerCushion ? AddressSpaceForCushion() : 0;
    for (uintptr_t& piece : g_cushionPieces)
    {
        if (piece != 0)
            continue;
        if (space < int64_t(kCushionPieceBytes))
        {
            missing = true;
            break;
        }
        space -= int64_t(kCushionPieceBytes);
        if (counted)
        {
            piece = kCountedPiece;
        }
        else
        {
            void* mapped = mmap(nullptr, kCushionPieceBytes, PROT_NONE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (mapped == MAP_FAILED)
            {
                missing = true;
                break;
            }
            piece = reinterpret_cast<uintptr_t>(mapped);
        }
        g_cushionHeld += int64_t(kCushionPieceBytes);
        // The piece is likely the space a piece given back left.
        g_cushionLoose = std::max<int64_t>(0, g_cushionLoose - int64_t(kCushionPieceBytes));
    }
    g_cushionMissing.store(missing, std::memory_order_release);
    // What was read of the address space before holds no more.
    g_addressCheckedUpTo = 0;
    g_runnerCheckedUpTo = 0;
    g_heapOnlyUpTo = 0;
}

bool CushionMissing()
{
    return g_cushionMissing.load(std::memory_order_acquire);
}

} // namespace MemoryManagerInternal

using namespace MemoryManagerInternal;

bool MemoryManager::HoldsRunnerCushion()
{
    ManagerLock lock;
    return g_cushionHeld == kRunnerCushion;
}
