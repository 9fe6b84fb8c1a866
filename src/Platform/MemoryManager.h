// The one allocator of the program's own data. Small blocks (at most 512
// bytes) and blocks of exactly 16384 bytes come from size-class pools, and
// under an address-space limit blocks up to below 128 KiB from the middle
// pools (MemoryManager_MidPools); the rest are tracked blocks from malloc
// with a 32-byte header, or mappings of their own (MemoryManager_Mapped).
// Every allocation names the caller's source file and line (a label only).
// The program-wide operators new and delete route here as well.
//
// Running out of memory, the rules:
// - A failed allocation of the main thread is the game's catchable error
//   "Memory allocation failed: ..." (Alloc); a failure inside its report
//   ends the process with exit code 1. Other threads get null.
// - The reserve (MemoryManager_Reserve): 8 MB kept back for the error's
//   report, taken again before the game's code goes on.
// - The margin (MemoryManager_Limits): under an address-space limit, the
//   manager's blocks leave a margin of it (kAddressMargin) to what others
//   map (the graphics driver, thread stacks).
// - Whose work a block serves (MemoryShare, below): the game's, the
//   runner's own work between events, which has the runner's cushion
//   (MemoryManager_Cushion) besides, or a library's, which may take the
//   margin.
// - Blocks whose failure the caller handles give null without an error;
//   work done for the game's request is the game's, and fails into that
//   request (MemoryManager_Quiet.h).
// - What the pools hold free goes back to the system after a collection
//   the game asked for (GiveBackFreeMemory; Code_GCCollect.h).
// - Once the game ends, the reserve, the margin and the runner's cushion are
//   the end's (GameEnding).
#pragma once

#include <cstddef>
#include <cstdint>

class CBucketBase;

// Records made one after another sit one stride apart in their pool, so a
// walk along a list of them can fetch the record `ahead` strides on (the
// line `offset` bytes into it) while it works on this one, where the list's
// own links would make it wait for each record in turn. Only the addresses
// are used; a wrong guess costs one fetch, never a fault.
inline void PrefetchAlongStride(const void* current, const void* next, int ahead = 4, uintptr_t offset = 0)
{
    const uintptr_t from = reinterpret_cast<uintptr_t>(current);
    const uintptr_t to = reinterpret_cast<uintptr_t>(next);
    __builtin_prefetch(reinterpret_cast<const void*>(to + (to - from) * uintptr_t(ahead) + offset));
}

struct MemoryManager
{
    // Sets the pools-enabled flag and records the calling thread as the main
    // thread; called on every pass of main's start loop. Blocks allocated
    // before it are all tracked blocks. Also takes the reserve (below) and
    // makes an uncaught std::bad_alloc end the process as a failure inside a
    // report does.
    static void Init();
    // Whether small requests are served from the size-class pools (from Init
    // on), and setting it back (a test that ran Init puts back what it found).
    static bool PoolsEnabled();
    static void SetPoolsEnabled(bool enabled);

    // size 0 gives null. With clear the block is zero-filled. On failure the
    // error callback is told (on the main thread only; elsewhere the failure
    // is logged) and null is returned.
    //
    // A failure gives back the reserve first: a few megabytes of address
    // space kept from Init on, so that the report (the error, its call stack
    // and the game's catch) can still be made when memory ran out; the game
    // never gets its room (RestoreReserve takes it again). A failure
    // while the report of another is being made on the same thread makes no
    // second report: on the main thread the process ends with the failure's
    // text on the main log and exit code 1, never by a signal; on another
    // thread the caller gets null.
    static void* Alloc(size_t size, const char* file, int line, bool clear = true);
    // An uncleared tracked block for a pool of cells (freed with Free). Once
    // the pools hold many megabytes, such blocks come from regions of large
    // pages where the system offers them; under an address-space limit they
    // are mappings of their own.
    static void* AllocPoolBlock(size_t size, const char* file, int line);
    // Address space for a table that grows in place up to bytes: every byte
    // reads zero until written, and memory is taken only for the pages
    // written (past the first 2 MB, 2 MB pages where the system offers
    // them), so growing costs neither a copy nor clearing. Not a tracked
    // block: it counts in no totals and goes back with ReleaseReserved. Null
    // when the system refuses the reservation (the caller grows a tracked
    // block instead).
    static void* ReserveZeroed(size_t bytes);
    static void ReleaseReserved(void* p, size_t bytes);
    // Null p behaves as Alloc. The new tail beyond the old size is zero.
    // Size 0 frees p and gives null. A pointer the manager did not hand out
    // stops the process.
    static void* Realloc(void* p, size_t size, const char* file, int line);
    static void ReallocInto(void** slot, size_t size, const char* file, int line);
    // Null is ignored; a pointer the manager did not hand out goes to free().
    static void Free(void* p);

    // For storage that is filled as soon as it is made: false (after the
    // error callback was told, as for a failed allocation of blockBytes, the
    // whole block; by default bytes) when a request to fill 64 MB or more is
    // larger than AvailableBytes(). The system promises blocks far beyond
    // its memory; filling one would take the machine's memory page by page
    // until the process is killed.
    static bool EnsureBacked(size_t bytes, size_t blockBytes = 0);
    // The bytes the process can still be given: the smaller of the system's
    // available memory with its free swap, what the process's memory
    // control group still allows, and the address-space limit less the
    // process's size.
    static uint64_t AvailableBytes();
    // Tests: where AvailableBytes comes from (null: the system's figures).
    static void SetAvailableBytesSource(uint64_t (*source)());
    // Under an address-space limit, the runner's blocks leave a margin of
    // it (kAddressMargin) to what others map (the graphics driver, thread stacks):
    // a block that would take it fails as one the system refused, except
    // while the reserve is given back. Tests: where the room comes from
    // (the limit less the process's size, with the C library's free heap;
    // null: the system's figures, and no check without a limit). Under a
    // test's source the runner's cushion is held as counted pieces, the room
    // read less what they hold; it is held anew at the next frame.
    static void SetAddressRoomSource(int64_t (*source)());
    // Reports a failed allocation of size bytes as Alloc does.
    static void ReportAllocationFailure(size_t size);
    // The text of the calling thread's last failed allocation ("Memory
    // allocation failed: Attempting to allocate N bytes\n"), for a caller
    // that must raise it itself where the error callback could not (none
    // installed, or another thread than the main one).
    static void LastFailureText(char* text, size_t capacity);
    // How many allocations have failed so far for want of memory (the
    // refusals of a run limit and the failures of quiet scopes not counted):
    // the collector compares it with what it saw when the game last had its
    // collection, to know that the memory the game let go of is needed now.
    static uint64_t Failures();
    // Whether the calling thread is the main one, where game code and collections run (known before Init).
    static bool OnMainThread();
    // Whether the reserve is held whole.
    static bool HoldsReserve();
    // Whether the runner's cushion (MemoryShare) is held whole.
    static bool HoldsRunnerCushion();
    // Where the game's code goes on after a failure (the catch that takes
    // the error, gc_collect, an event, the frame): the failure's report is
    // over, so the address space's margin is others' again, and the
    // reserve is completed with whatever of its pieces can be had. A
    // missing piece is tried for again here only when always is set or
    // the game has given memory back since the last try found no room;
    // until then the game's blocks leave its room free. Cheap when the
    // reserve is whole and no report is open.
    static void RestoreReserve(bool always);
    // The game ends (and with it the process, or a restart follows): the
    // reserve is given back and the margin lifted for good, so that ending
    // the game, the report of the error that ends it and the shutdown need
    // no memory the game could have taken.
    static void GameEnding();
    // A game starts (Init, a restart): the reserve is taken again.
    static void GameStarting();
    // Tests: the most bytes that tracked blocks (pool blocks included) may
    // hold at once; a request past it fails as one the system refused. The
    // reserve, while held, counts in it. 0: no limit.
    static void SetLimit(int64_t bytes);

    static void* AllocAligned(size_t size, int alignment, const char* file, int line, bool clear = true);
    // A copy of a C string in a block of its own; null for null.
    static char* CopyText(const char* text, const char* file, int line);
    // True for a tracked block and for an aligned block; false for null,
    // pool cells and foreign pointers.
    static bool IsValidPointer(const void* p);
    // The size recorded in a tracked block's header (low 31 bits); 0 for
    // anything that is not a tracked block.
    static int BlockSize(const void* p);

    // Reports the bytes in use through callback(user, "totalUsed", bytes)
    // when callback is set, then logs the total on the main log.
    using TotalsCallback = void (*)(void* user, const char* name, int64_t value);
    static void DumpTotals(TotalsCallback callback, void* user);
    // Free bytes held in pools: the eight size classes plus the VM stack pool.
    static int64_t PoolBytesFree();

    // A bound on what one run of code on the calling thread may allocate
    // (a debugger's watch): while a scope stands, a tracked block (a pool's
    // new block and a mapped block included) or a block's growth that would
    // take TotalAllocated(), with what the run was charged for outside the
    // manager, past top fails on that thread as a failed allocation does
    // (reported, null), and RunLimitPassed() tells it happened. Each thread
    // has its own limit; the scope puts back the one the thread had before,
    // however the run ends. Costs every other allocation one flag test.
    class RunLimitScope
    {
    public:
        explicit RunLimitScope(int64_t top);
        ~RunLimitScope();
        RunLimitScope(const RunLimitScope&) = delete;
        RunLimitScope& operator=(const RunLimitScope&) = delete;

    private:
        alignas(8) unsigned char m_saved[24];
    };
    static bool RunLimitPassed();
    // Bytes the run takes outside the manager (a surface's or texture's
    // pixels, held by the driver) counted against the calling thread's run
    // limit: false, with RunLimitPassed() set, when they would pass it;
    // true (and nothing counted) when the thread runs under no limit.
    // Charges are not given back: the budget is of what the run asked for.
    static bool ChargeRunLimit(int64_t bytes);

    // Running totals of tracked blocks (pool blocks included).
    static int64_t TotalAllocated();
    static int32_t TrackedBlockCount();
    // The blocks of the manager's own pools (the eight size classes and the
    // middle pools), which count among the tracked blocks.
    static int32_t PoolBlockCount();
    struct Totals
    {
        int64_t allocated;
        int64_t allocatedAlt;
        int32_t allocated32;
        int32_t blocks;
    };
    static Totals GetTotals();

    // Pools kept elsewhere whose free space counts in the figures: the VM
    // stack pool (free cells in PoolBytesFree) and the member-cell pool
    // (its free bytes are not "in use" in DumpTotals).
    static void SetVMStackPool(const CBucketBase* pool);
    static void SetCellPoolBytesFree(int64_t (*bytesFree)());

    // Which pool serves p: its cell size, or 0 when p is not a pool cell.
    static int PoolCellSize(const void* p);
    struct PoolStats
    {
        int cellSize;
        int cellsPerBlock;
        int blocks;
        int inUse;
        int free;
    };
    // Figures of the pool with the given cell size; false for no such pool.
    static bool GetPoolStats(int cellSize, PoolStats* out);

    // What the pools keep after their cells were given back goes back to
    // the system: every block of the manager's pools (the eight size classes
    // and the middle pools) whose cells are all free (the newest of each
    // stays, and what each keeps for a quarter of its cells in use), the
    // part of the current large-page region no block took, and what the C
    // library's heap holds free at its end. Pools that keep their own blocks
    // give theirs back themselves first (CBucketBase::GiveBackFreeBlocks).
    // The bytes of blocks given back.
    static int64_t GiveBackFreeMemory();
    // A give-back of many blocks at once (the collector's, after a
    // collection the game asked for): while one stands, the pages of the
    // blocks that are freed go back to the system together when the last
    // pass ends, one call for each stretch of neighbouring blocks, instead
    // of one call per block. Each such call makes every processor that ran
    // the process drop its address translations, which on a loaded machine
    // waits for each of them in turn. The blocks are gone at once (their
    // bytes count nowhere); only their address space waits.
    class GiveBackPass
    {
    public:
        GiveBackPass();
        ~GiveBackPass();
        GiveBackPass(const GiveBackPass&) = delete;
        GiveBackPass& operator=(const GiveBackPass&) = delete;
    };
    // Tests: the calls so far that gave the pages of freed blocks back to
    // the system.
    static int64_t UnmapCalls();

    static void FrameHook();
    // Once a frame: counts it, and completes the reserve (RestoreReserve).
    static void FrameTick();

    static void TagBegin(const char* label);
    static void TagEnd();
    static void TagBlock(size_t size);

    // The memory log: closed unless opened here. While closed, the log
    // operations do nothing and name look-ups give -1. bufferBytes > 0 keeps
    // records in memory until that much has gathered (and at CloseLog).
    static bool OpenLog(const char* path, size_t bufferBytes);
    static void CloseLog();
    static void LogEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static int FindLogName(const char* name);
    // The id of name, adding it (and writing its NAME record) when new; the
    // id is also stored in *id when id is given.
    static int GetLogNameId(const char* name, int* id);
};

// Whose share of memory an allocation of the main thread takes: the share
// of whose work it serves. (Not the collector's owner, GC_PushOwner: that is
// the object being filled, for the write barrier.) The game's error for
// want of memory belongs only in game code, which can catch it: the runner's
// own work between events (the stages of the step: receiving network
// messages, the particles, the sequences with their moments and messages,
// a change of room, the events' records, drawing the room) and the
// libraries it calls (the graphics driver, which allocates through the
// program's operator new) must not end a game that filled its memory and
// kept what it made. Under an address-space limit each share leaves a
// different part of it unused:
//   kGame     leaves the margin and the runner's cushion's missing pieces; a
//             failure raises the game's catchable error (the default).
//             Work done for the game's request is the game's too
//             (MemoryManager_GameShareScope);
//   kRunner   leaves the margin, and where nothing else is left takes the
//             runner's cushion: address space (kRunnerCushion) held as
//             mappings without memory, which nothing else can take or
//             count as free (MemoryManager_Cushion); a failure is handled as the game's
//             would be, where the caller does not handle it itself
//             (MemoryManager_QuietScope);
//   kLibrary  may take the margin as well; a failure never raises the
//             game's error (operator new throws std::bad_alloc, the rest
//             give null) and is logged.
// Other threads' allocations are always the runner's. Work done for a
// request (the game's, its player's or the debugger's) takes the share
// its owner names, and a failure in it fails that request, never the game
// (MemoryManager_RequestScope).
enum class MemoryShare : uint8_t
{
    kGame,
    kRunner,
    kLibrary,
};

// The share the calling thread's allocations take from here to the scope's
// end (the share before comes back then). Work of another kind inside a
// request's (game code it runs, a library it calls) is no longer that
// request's until the scope ends.
class MemoryShareScope
{
public:
    explicit MemoryShareScope(MemoryShare share);
    ~MemoryShareScope();
    MemoryShareScope(const MemoryShareScope&) = delete;
    MemoryShareScope& operator=(const MemoryShareScope&) = delete;

private:
    MemoryShare m_saved;
    bool m_savedRequest;
};
// The share the calling thread's allocations take now.
MemoryShare MemoryManager_Share();
// Whether the calling thread works for a request (MemoryManager_RequestScope).
bool MemoryManager_ForRequest();

// Whether bytes more taken by others (the graphics driver's pixels of a
// surface the game asks for) would leave the room that the runner and the
// libraries keep under an address-space limit. Always true without one. A
// surface that would not is refused (-1, "CreateTexture(): no memory for a
// W x H target").
bool MemoryManager_GameMayTakeOutside(size_t bytes);

// Called with the failure text and 1 after an allocation fails; installed by
// the runner host, which raises the text as a script error. Never called
// with the manager's lock held, nor on any thread but the main thread.
extern void (*MemoryErrorCallback)(const char* text, int code);

#define MemAlloc(size) MemoryManager::Alloc((size), __FILE__, __LINE__, true)
#define MemAllocNoClear(size) MemoryManager::Alloc((size), __FILE__, __LINE__, false)
#define MemAllocPoolBlock(size) MemoryManager::AllocPoolBlock((size), __FILE__, __LINE__)
#define MemRealloc(p, size) MemoryManager::Realloc((p), (size), __FILE__, __LINE__)
#define MemFree(p) MemoryManager::Free(p)
#define MemCopyText(text) MemoryManager::CopyText((text), __FILE__, __LINE__)
