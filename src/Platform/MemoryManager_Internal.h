// What the memory manager's own files share: MemoryManager.cpp (pools,
// tracked blocks, the entry points) with the files of mapped blocks
// (MemoryManager_Mapped), the middle pools (MemoryManager_MidPools), the
// limits (MemoryManager_Limits), the reserve (MemoryManager_Reserve) and
// the runner's cushion (MemoryManager_Cushion), and the layout of the manager's
// pool blocks. Nothing outside the manager includes it.
#pragma once

#include "Platform/MemoryManager_Bucket.h"
#include "Platform/Platform_Thread.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace MemoryManagerInternal
{

constexpr uint32_t kMagic1 = 0xDEADC0DEu;
constexpr uint32_t kMagic2 = 0xBAADB00Bu;
constexpr uintptr_t kPageSize = 4096;

// Larger requests fail at once: with the header, the alignment slack and a
// pool block's extra bytes added they must still be a valid object size.
constexpr size_t kMaxRequest = static_cast<size_t>(PTRDIFF_MAX) - (size_t(1) << 32);

// The 32 bytes before every tracked block. The first word holds the full
// 64-bit size (the 32-bit field keeps only what fits); the last 12 bytes
// stay zero so that an aligned block's marker can sit there.
struct TrackedHeader
{
    uint64_t fullSize;
    int32_t size;
    uint32_t magic1;
    uint32_t magic2;
    uint8_t spare[12];
};
static_assert(sizeof(TrackedHeader) == 32, "tracked header is 32 bytes");

// The manager's lock, taken for every allocation and release: a SpinMutex,
// which works before main and until the very end of the process.
extern constinit SpinMutex g_lock;

struct ManagerLock
{
    ManagerLock() { g_lock.Lock(); }
    ~ManagerLock() { g_lock.Unlock(); }
    ManagerLock(const ManagerLock&) = delete;
    ManagerLock& operator=(const ManagerLock&) = delete;
};

// The running total of tracked blocks (under the lock).
extern int64_t g_totalAllocated;

inline TrackedHeader* HeaderOf(const void* p)
{
    return reinterpret_cast<TrackedHeader*>(const_cast<uint8_t*>(static_cast<const uint8_t*>(p)) - 32);
}

// --- Tracked blocks (MemoryManager.cpp, under the lock) ---

void WriteTrackedHeader(TrackedHeader* h, size_t size, uint8_t mark);
// Adds a block to the totals (removes one for a negative sign).
void CountTrackedBlock(size_t size, int sign = 1);
void* TrackedAlloc(size_t size, bool clear);
// Reports a failed allocation of size bytes (after the lock is released).
void ReportFailure(size_t size, bool callbackAllowed);

// --- Pool blocks (MemoryManager.cpp, under the lock) ---

// An uncleared tracked block for a pool; null when none can be had.
void* PoolBlockAlloc(size_t size);
// Frees a tracked block of any kind (a pool block too).
void TrackedFree(void* p);
// Enters a pool block, from its first byte to its last, in the registry
// that tells which pool a cell belongs to; false when the registry could
// not grow.
bool RegistryInsert(uintptr_t first, uintptr_t last);

// A pool of the manager's with the cells its blocks hold.
struct PoolEntry
{
    CBucketBase* pool;
    int32_t cellsPerBlock;
};

// --- The middle pools (MemoryManager_MidPools.cpp, under the lock) ---

// Under an address-space limit only, blocks from 513 bytes up to below
// 128 KiB (but for those of exactly 16384 bytes) are cells of 32 middle
// pools, four size classes to each doubling, whose blocks are mappings of
// their own of about 256 KiB: such blocks of the C library's heap held
// their address space once freed.
constexpr int kMidPoolCount = 32;
extern const std::array<PoolEntry, kMidPoolCount> g_midPools;
// The middle pool serving size, or -1 for none (outside the middle sizes).
int MidPoolClass(size_t size);
void* MidPoolAlloc(int midClass, bool clear);

// --- The limits (MemoryManager_Limits.cpp) ---

// The run limit (RunLimitScope) of this thread: the total its allocations
// may not pass, the bytes held outside the manager that the run has been
// charged for (ChargeRunLimit), and whether a request was refused. Each
// thread has its own, so a watch served on the debugger thread leaves the
// main thread's condition limited.
struct RunLimit
{
    bool on = false;
    bool passed = false;
    int64_t top = 0;
    int64_t outside = 0;
};
extern constinit thread_local RunLimit t_runLimit;

// Whether this thread's run limit refuses growing the total by bytes
// (under the lock; asked only while the limit is on).
bool RunLimitRefuses(int64_t bytes);
// Whether size more bytes of tracked blocks stay within the limit that a
// test set, the reserve counted in it, and leave the margin of the address
// space (under an address-space limit) to others; mapping for a block in a
// mapping of its own, whose address space the heap's free space cannot
// give. kFromHeapOnly: near the end of the address space, a block of the
// C library's heap that may be kept only if the heap had it free (the
// caller takes it and asks UnmappedFloorKept).
enum class BlockRoom
{
    kNo,
    kYes,
    kFromHeapOnly,
};
BlockRoom WithinLimit(size_t size, bool mapping = false);
// Whether the process still leaves the unmapped space others need, and a
// game's block what the game's must leave (reads the process's size; under
// the lock).
bool UnmappedFloorKept();
// Reads the process's address-space limit (Init).
void ReadAddressLimit();
// Whether the process runs under an address-space limit (or a test's
// source of the room left stands for one).
bool AddressSpaceLimited();
// Whether a test's limit on the bytes of tracked blocks (SetLimit) stands.
bool TestLimitSet();
// Whether a block that just failed (under the lock) failed for want of the
// address space the system's limit leaves: one stands, read from the
// system (not a test's source of the room), and neither a test's limit nor
// this thread's run limit refused the block.
bool FailedForWantOfAddressSpace();
// The total up to which blocks need no new reading of the address space
// (lowered as blocks go, so that memory taken again is counted again), and
// the most growth between two readings (the game's; the runner's, which may take
// the room the game's leave, kept apart); near the end of the address space,
// the total up to which blocks of the heap need none (kept as low).
extern int64_t g_addressCheckedUpTo;
extern int64_t g_runnerCheckedUpTo;
extern int64_t g_heapOnlyUpTo;
constexpr int64_t kAddressStep = int64_t(16) << 20;
constexpr int64_t kHeapOnlyStep = int64_t(1) << 20;

// --- The reserve (MemoryManager_Reserve.cpp) ---

void GiveReserve();
void TakeReserve();
// The bytes the reserve holds now (0 while it is given back), and the bytes
// of its pieces not held.
int64_t ReserveBytesHeld();
int64_t ReserveBytesMissing();
// A failure's report begins (on the main thread, where the game gets the
// error): until the game's code goes on, the report may take the margin
// of the address space and the reserve's pieces.
void OpenReport();
// Whether the margin and the reserve's missing pieces may be taken: a
// report is open, or the game is ending.
bool ReserveOpen();
// Whether a part of the margin may be taken (not the reserve's missing
// pieces): from a failure to the end of its frame, when the frame's work
// goes on with memory that holds what the game let go of until the step's
// collection.
bool MarginLifted();
// The frame of a failure is over: the margin is others' again.
void LowerMargin();
// The reading of the address space stands for the checks made while the
// reserve was open: the next block reads it anew (takes the lock).
void ForgetAddressReading();
// Under the lock, before the manager maps address space for blocks to come
// (a pool region): whether bytes of it leave the margin as a block would.
// The reading is forgotten either way: a mapping grows the process by more
// than the blocks it holds.
bool AddressRoomForMapping(size_t bytes);

// --- The runner's cushion (MemoryManager_Cushion.cpp) ---

// Address space held for the runner's own work (MemoryShare::kRunner)
// under an address-space limit, in pieces mapped without memory. Why this
// size: MemoryManager_Cushion.cpp.
constexpr int64_t kRunnerCushion = int64_t(32) << 20;
constexpr size_t kCushionPieceBytes = size_t(1) << 20;
// The bytes of its pieces not held, which the game's blocks leave free
// (under the lock; 0 without an address-space limit).
int64_t CushionBytesMissing();
// The bytes of pieces only counted, not mapped: held while a test's source
// of the room stands, which knows nothing of them (under the lock).
int64_t CushionBytesCounted();
// Under the lock: whether bytes more may be taken from the cushion (the
// pieces that covers are given back, and the block takes their space).
bool CushionCovers(int64_t bytes);
// Takes the missing pieces as far as the address space leaves the margin
// and the reserve's missing pieces (takes the lock).
void TakeCushion();
// The game ends: every piece goes back (takes the lock).
void GiveCushion();
// Under the lock: every piece goes back, to be held again as counted
// pieces (a test's source of the room) or mapped ones.
void GiveCushionLocked(bool counted);
// Whether a piece is missing.
bool CushionMissing();
// Under the lock: the address space a piece of the cushion may take (INT64_MAX
// when unknown; none while the reserve is open).
int64_t AddressSpaceForCushion();

// --- Mapped blocks (MemoryManager_Mapped.cpp, under the lock) ---

// The bytes of the mappings mapped blocks take (the C library's figures
// never see them).
extern int64_t g_mappedBlockBytes;

constexpr uint8_t kMappedBlockMark = 0xA5;
size_t MappedBytes(size_t size);
bool IsMappedBlock(const void* p);
void* MappedAlloc(size_t size);
#if !TALVEXION_SANITIZED
void* MappedRealloc(void* p, size_t size);
#endif

} // namespace MemoryManagerInternal

// The manager's pool layout: a tracked block of block bytes + cell size + 16
// (a packed pool's: block bytes + 16); 16 bytes of header {next block,
// owning pool}, the rest 0x78 (the bytes around the cells at once, each cell
// when it is first handed out); cells from the first multiple of the cell
// size above block + 16 (a packed pool's from block + 16).

template <uint32_t CellBytes, uint32_t BlockBytes, bool Locked, bool Packed>
bool CBucket<CellBytes, BlockBytes, Locked, Packed>::AddBlock()
{
    using namespace MemoryManagerInternal;
    const size_t total = Packed ? size_t(BlockBytes) + 16 : size_t(BlockBytes) + CellBytes + 16;
    uint8_t* block = static_cast<uint8_t*>(PoolBlockAlloc(total));
    if (!block)
        return false;
    const uintptr_t first = reinterpret_cast<uintptr_t>(block);
    if (!RegistryInsert(first, first + total - 1))
    {
        TrackedFree(block);
        return false;
    }
    uint8_t* cells =
        Packed ? block + 16 : reinterpret_cast<uint8_t*>((first + 16) / CellBytes * CellBytes + CellBytes);
    uint8_t* cellsEnd = cells + size_t(kCellsPerBlock) * CellBytes;
    memset(block + 16, 0x78, size_t(cells - block) - 16);
    memset(cellsEnd, 0x78, size_t(block + total - cellsEnd));
    void* next = m_blocks;
    CBucketBase* owner = this;
    memcpy(block, &next, sizeof next);
    memcpy(block + 8, &owner, sizeof owner);
    m_blocks = block;
    AddFreshCells(cells, kCellsPerBlock);
    return true;
}

template <uint32_t CellBytes, uint32_t BlockBytes, bool Locked, bool Packed>
bool CBucket<CellBytes, BlockBytes, Locked, Packed>::Contains(const void* cell) const
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(cell);
    for (const uint8_t* block = static_cast<const uint8_t*>(m_blocks); block;)
    {
        const uintptr_t start =
            Packed ? reinterpret_cast<uintptr_t>(block) + 16
                   : (reinterpret_cast<uintptr_t>(block) + 16) / CellBytes * CellBytes + CellBytes;
        if (a >= start && a < start + size_t(kCellsPerBlock) * CellBytes)
            return true;
        const uint8_t* next;
        memcpy(&next, block, sizeof next);
        block = next;
    }
    return false;
}
