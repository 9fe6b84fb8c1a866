// The memory manager: eight size-class pools for small blocks and 16 KB
// blocks, tracked malloc blocks with a 32-byte header for everything else,
// and the program-wide operators new and delete on top.
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Log.h"

#include "Platform/MemoryManager_Bucket.h"
#include "Platform/MemoryManager_Internal.h"
#include "Platform/MemoryManager_LargePages.h"
#include "Platform/MemoryManager_Mapped.h"
#include "Platform/MemoryManager_Quiet.h"
#include "Platform/Platform_Thread.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <malloc.h>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#if TALVEXION_SANITIZED
#include <unordered_map>
#endif

// Sanitized builds take every block from the sanitizer's allocator, so the
// pool and header helpers marked [[maybe_unused]] are unused there.
#if TALVEXION_SANITIZED
// From the sanitizer runtime: the bytes its allocator has handed out.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

void (*MemoryErrorCallback)(const char* text, int code) = nullptr;

namespace MemoryManagerInternal
{
// The manager's lock, taken for every allocation and release: a SpinMutex,
// which works before main and until the very end of the process.
constinit SpinMutex g_lock;

int64_t g_totalAllocated = 0;
int64_t g_mappedBlockBytes = 0;
} // namespace MemoryManagerInternal

using namespace MemoryManagerInternal;

namespace
{
constexpr uint32_t kAlignMarker = 0x1234ABCDu;
constexpr uint32_t kAlignFlag = 0x80000000u;
// State below is touched only under the lock, except where it is atomic.
bool g_poolsEnabled = false;
bool g_poolsInitialised = false;

// Init has run: the consoles the log writes to are constructed.
std::atomic<bool> g_started{false};
std::atomic<uint64_t> g_failures{0};
// The main thread, where game code and collections run: the one that ran
// the static initialisers. Noted by this file's initialiser, or by an
// earlier question from another file's (on the same thread), so that it is
// known before main without any call to Init.
std::atomic<bool> g_mainThreadKnown{false};
std::atomic<pthread_t> g_mainThread{};

void NoteMainThread()
{
    if (g_mainThreadKnown.load(std::memory_order_acquire))
        return;
    g_mainThread.store(pthread_self(), std::memory_order_relaxed);
    g_mainThreadKnown.store(true, std::memory_order_release);
}

[[maybe_unused]] const bool g_mainThreadNoted = (NoteMainThread(), true);

int64_t g_totalAllocatedAlt = 0;
uint32_t g_totalAllocated32 = 0;
int32_t g_trackedBlocks = 0;

const CBucketBase* g_vmStackPool = nullptr;
int64_t (*g_cellPoolBytesFree)() = nullptr;

std::atomic<int64_t> g_frameCount{0};

// ---------------------------------------------------------------------------
// Reading the bytes before a pointer that may not be ours.

#if TALVEXION_SANITIZED
// Sanitizer builds know their blocks by address instead of by the bytes
// before a pointer: for a foreign pointer those bytes are out of bounds, and
// the sanitizer rightly reports reading them. The index maps a tracked
// block's pointer to 0 and an aligned pointer to the block behind it; its
// storage comes straight from malloc.
template <class T> struct RawAllocator
{
    using value_type = T;
    RawAllocator() = default;
    template <class U> RawAllocator(const RawAllocator<U>&) {}
    T* allocate(size_t n)
    {
        if (void* p = malloc(n * sizeof(T)))
            return static_cast<T*>(p);
        throw std::bad_alloc();
    }
    void deallocate(T* p, size_t) { free(p); }
    bool operator==(const RawAllocator&) const { return true; }
};
using LiveIndex = std::unordered_map<uintptr_t, uintptr_t, std::hash<uintptr_t>, std::equal_to<uintptr_t>,
                                     RawAllocator<std::pair<const uintptr_t, uintptr_t>>>;

alignas(LiveIndex) unsigned char g_liveStorage[sizeof(LiveIndex)];

// Under the lock; never destroyed, like the lock.
LiveIndex& Live()
{
    static LiveIndex* const live = new (g_liveStorage) LiveIndex();
    return *live;
}

bool Remember(const void* p, const void* base)
{
    try
    {
        Live()[reinterpret_cast<uintptr_t>(p)] = reinterpret_cast<uintptr_t>(base);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

void Forget(const void* p)
{
    Live().erase(reinterpret_cast<uintptr_t>(p));
}
#endif

// Whether the 32 bytes before p can be read without a fault. They can when p
// is not near the start of its page; otherwise the page before must be mapped
// (a foreign block from mmap starts 16 bytes into its first page).
[[maybe_unused]] bool CanReadBefore(const void* p)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    if (a < kPageSize + 32)
        return false;
    if ((a & (kPageSize - 1)) >= 32)
        return true;
    unsigned char resident;
    return mincore(reinterpret_cast<void*>((a - 32) & ~(kPageSize - 1)), 1, &resident) == 0;
}

[[maybe_unused]] uint32_t ReadU32(const void* at)
{
    uint32_t v;
    memcpy(&v, at, sizeof v);
    return v;
}

// Both magics present in the header before p.
bool IsTracked(const void* p)
{
#if TALVEXION_SANITIZED
    auto it = Live().find(reinterpret_cast<uintptr_t>(p));
    return it != Live().end() && it->second == 0;
#else
    if (!CanReadBefore(p))
        return false;
    const uint8_t* h = static_cast<const uint8_t*>(p) - 32;
    return ReadU32(h + 12) == kMagic1 && ReadU32(h + 16) == kMagic2;
#endif
}

// The block behind an aligned pointer: marker and flagged offset in the 8
// bytes before p. Null when p carries no marker.
uint8_t* AlignedBase(const void* p)
{
#if TALVEXION_SANITIZED
    auto it = Live().find(reinterpret_cast<uintptr_t>(p));
    return it != Live().end() ? reinterpret_cast<uint8_t*>(it->second) : nullptr;
#else
    if (!CanReadBefore(p))
        return nullptr;
    const uint8_t* q = static_cast<const uint8_t*>(p);
    if (ReadU32(q - 8) != kAlignMarker)
        return nullptr;
    const uint32_t word = ReadU32(q - 4);
    if (!(word & kAlignFlag))
        return nullptr;
    const uint32_t offset = word & ~kAlignFlag;
    if (offset == 0 || offset > reinterpret_cast<uintptr_t>(q))
        return nullptr;
    return const_cast<uint8_t*>(q - offset);
#endif
}

// ---------------------------------------------------------------------------
// Tracked blocks (under the lock).

} // namespace

bool PoolBlockIndex::Insert(const void* first, size_t bytes)
{
    if (m_count + 1 >= m_capacity)
    {
        const int32_t capacity = m_capacity > 0 ? m_capacity * 3 / 2 : 16;
        void* bounds = realloc(m_bounds, size_t(capacity) * 2 * sizeof(uintptr_t));
        if (bounds == nullptr)
            return false;
        m_bounds = static_cast<uintptr_t*>(bounds);
        void* tallies = realloc(m_tallies, size_t(capacity) * sizeof(Tally));
        if (tallies == nullptr)
            return false;
        m_tallies = static_cast<Tally*>(tallies);
        m_capacity = capacity;
    }
    const uintptr_t a = reinterpret_cast<uintptr_t>(first);
    int32_t lo = 0, hi = m_count;
    while (lo < hi)
    {
        const int32_t mid = (lo + hi) / 2;
        if (m_bounds[2 * mid] < a)
            lo = mid + 1;
        else
            hi = mid;
    }
    memmove(m_bounds + 2 * lo + 2, m_bounds + 2 * lo, size_t(m_count - lo) * 2 * sizeof(uintptr_t));
    memmove(m_tallies + lo + 1, m_tallies + lo, size_t(m_count - lo) * sizeof(Tally));
    m_bounds[2 * lo] = a;
    m_bounds[2 * lo + 1] = a + bytes - 1;
    m_tallies[lo] = Tally{0, nullptr, nullptr};
    ++m_count;
    return true;
}

int32_t PoolBlockIndex::Find(const void* p) const
{
    if (m_count == 0)
        return -1;
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t* begin = m_bounds;
    const uintptr_t* end = m_bounds + 2 * m_count;
    // The first bound at or above a: a block's first byte (a starts it) or
    // its last byte (a lies inside).
    const ptrdiff_t pos = std::lower_bound(begin, end, a) - begin;
    if (pos == 2 * m_count)
        return -1;
    if ((pos & 1) == 0)
        return m_bounds[pos] == a ? int32_t(pos / 2) : -1;
    return int32_t(pos / 2);
}

void PoolBlockIndex::RemoveMarked(uint32_t mark)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < m_count; ++i)
    {
        if (m_tallies[i].count == mark)
            continue;
        m_bounds[2 * kept] = m_bounds[2 * i];
        m_bounds[2 * kept + 1] = m_bounds[2 * i + 1];
        m_tallies[kept] = m_tallies[i];
        ++kept;
    }
    m_count = kept;
}

namespace MemoryManagerInternal
{

void WriteTrackedHeader(TrackedHeader* h, size_t size, uint8_t mark)
{
    h->fullSize = size;
    h->size = static_cast<int32_t>(size & 0x7FFFFFFF);
    h->magic1 = kMagic1;
    h->magic2 = kMagic2;
    memset(h->spare, 0, sizeof h->spare);
    h->spare[0] = mark;
}

// Adds a block to the totals (removes one for a negative sign).
void CountTrackedBlock(size_t size, int sign)
{
    const int64_t delta = sign * static_cast<int64_t>(size);
    g_totalAllocated += delta;
    g_totalAllocatedAlt += delta;
    g_totalAllocated32 += static_cast<uint32_t>(delta);
    g_trackedBlocks += sign;
    if (sign < 0 && g_addressCheckedUpTo > g_totalAllocated + kAddressStep)
        g_addressCheckedUpTo = g_totalAllocated + kAddressStep;
    if (sign < 0 && g_runnerCheckedUpTo > g_totalAllocated + kAddressStep)
        g_runnerCheckedUpTo = g_totalAllocated + kAddressStep;
    if (sign < 0 && g_heapOnlyUpTo > g_totalAllocated + kHeapOnlyStep)
        g_heapOnlyUpTo = g_totalAllocated + kHeapOnlyStep;
}

void* TrackedAlloc(size_t size, bool clear)
{
    const BlockRoom room = size <= kMaxRequest ? WithinLimit(size) : BlockRoom::kNo;
    if (room == BlockRoom::kNo)
        return nullptr;
    if (__builtin_expect(t_runLimit.on, 0) && RunLimitRefuses(static_cast<int64_t>(size)))
        return nullptr;
    void* raw = clear ? calloc(1, size + 32) : malloc(size + 32);
    if (!raw)
        return nullptr;
    // Near the end of the address space: kept only if the heap had it.
    if (room == BlockRoom::kFromHeapOnly && !UnmappedFloorKept())
    {
        free(raw);
        return nullptr;
    }
    TrackedHeader* h = static_cast<TrackedHeader*>(raw);
    WriteTrackedHeader(h, size, 0);
#if TALVEXION_SANITIZED
    if (!Remember(h + 1, nullptr))
    {
        free(raw);
        return nullptr;
    }
#endif
    CountTrackedBlock(size);
    return static_cast<uint8_t*>(raw) + 32;
}

} // namespace MemoryManagerInternal

namespace
{

// Pages of freed blocks on their way back to the system (under the lock).
// While a give-back pass stands they wait here, neighbours joined into one
// stretch, and go back together when the last pass ends: a call per block
// made the kernel stop every processor that ran the process once per block,
// and thousands of blocks took minutes on a loaded machine. Where the list
// cannot grow, the pages go at once.
struct PageStretch
{
    uintptr_t first;
    size_t bytes;
};
PageStretch* g_pendingPages = nullptr;
int32_t g_pendingCount = 0;
int32_t g_pendingCapacity = 0;
int32_t g_giveBackPasses = 0;
int64_t g_unmapCalls = 0;

void UnmapNow(uintptr_t first, size_t bytes)
{
    munmap(reinterpret_cast<void*>(first), bytes);
    ++g_unmapCalls;
}

[[maybe_unused]] void UnmapPages(void* p, size_t bytes)
{
    const uintptr_t first = reinterpret_cast<uintptr_t>(p);
    if (g_giveBackPasses > 0)
    {
        if (g_pendingCount > 0)
        {
            PageStretch& last = g_pendingPages[g_pendingCount - 1];
            if (last.first + last.bytes == first || first + bytes == last.first)
            {
                last.first = std::min(last.first, first);
                last.bytes += bytes;
                return;
            }
        }
        if (g_pendingCount == g_pendingCapacity)
        {
            const int32_t capacity = g_pendingCapacity > 0 ? g_pendingCapacity * 2 : 256;
            void* grown = realloc(g_pendingPages, size_t(capacity) * sizeof(PageStretch));
            if (grown != nullptr)
            {
                g_pendingPages = static_cast<PageStretch*>(grown);
                g_pendingCapacity = capacity;
            }
        }
        if (g_pendingCount < g_pendingCapacity)
        {
            g_pendingPages[g_pendingCount++] = PageStretch{first, bytes};
            return;
        }
    }
    UnmapNow(first, bytes);
}

// The pages waiting go back, in address order, a stretch of neighbours in
// one call.
void UnmapPendingPages()
{
    std::sort(g_pendingPages, g_pendingPages + g_pendingCount,
              [](const PageStretch& a, const PageStretch& b) { return a.first < b.first; });
    for (int32_t i = 0; i < g_pendingCount;)
    {
        const uintptr_t first = g_pendingPages[i].first;
        uintptr_t end = first + g_pendingPages[i].bytes;
        for (++i; i < g_pendingCount && g_pendingPages[i].first == end; ++i)
            end += g_pendingPages[i].bytes;
        UnmapNow(first, size_t(end - first));
    }
    g_pendingCount = 0;
}

// Pool blocks: once the pools hold this many bytes of blocks, new blocks
// come from regions of 2 MB pages (where the system offers them), so a
// program that fills hundreds of megabytes of cells takes one page fault
// per 2 MB instead of one per 4 KB. Such blocks carry this mark in their
// header and are never handed back to the system.
//
// Large pages are asked for 8 MB of the region at a time, just before
// those 8 MB are first used, and only while the system has free 2 MB
// blocks for all of them: a fault in an advised range that finds none makes the
// program wait while the kernel compacts memory, which on a machine whose
// memory is fragmented (page cache, long uptime) costs several times the
// small-page faults it saves.
constexpr uint8_t kRegionBlockMark = 0x5A;
#if !TALVEXION_SANITIZED
constexpr int64_t kLargePageThreshold = int64_t(8) << 20;
constexpr size_t kLargePage = size_t(2) << 20;
constexpr size_t kRegionBytes = size_t(64) << 20;
int64_t g_poolBlockBytes = 0;
// The bytes of live pool blocks in large-page regions: mapped by the manager
// itself, so the C library's figures never see them, while the free cells
// in them are counted as pool space like any other.
int64_t g_regionBlockBytes = 0;
constexpr size_t kAdviseStretch = size_t(8) << 20;
uint8_t* g_regionNext = nullptr;
uint8_t* g_regionEnd = nullptr;
uint8_t* g_regionAdvised = nullptr; // the region is considered up to here

// Free blocks of 2 MB or more in the system's free lists, counted in 2 MB
// pages. Unknown (no such file) counts as plenty, so that large pages are
// asked for as before. Runs under the manager's lock: no allocation, only
// a stack buffer.
int64_t FreeLargePages()
{
    const int fd = open("/proc/buddyinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return INT64_MAX;
    char text[4096];
    size_t length = 0;
    for (ssize_t n; length < sizeof text - 1 && (n = read(fd, text + length, sizeof text - 1 - length)) > 0;)
        length += size_t(n);
    close(fd);
    text[length] = '\0';
    return MemoryManager_LargePagesFree(text);
}

// Advises large pages, 8 MB at a time, for the region below `to` that was
// not considered yet.
void AdviseRegionStretches(uint8_t* to)
{
    while (g_regionAdvised < to && g_regionAdvised < g_regionEnd)
    {
        const size_t stretch = std::min(kAdviseStretch, size_t(g_regionEnd - g_regionAdvised));
        if (FreeLargePages() >= int64_t(stretch / kLargePage))
            madvise(g_regionAdvised, stretch, MADV_HUGEPAGE);
        g_regionAdvised += stretch;
    }
}

// What a block of size bytes takes of its region: with its header, in
// whole pages, so that a block given back goes back to the system at once
// (its pages unmapped) and its address space serves any request.
size_t RegionBlockBytes(size_t size)
{
    return (size + 32 + kPageSize - 1) & ~size_t(kPageSize - 1);
}

// A new region of at least total bytes (a multiple of the page size),
// aligned to a large page; when the address space has no room for a whole
// region (it is nearly all taken, or taken in pieces, or the region would
// take the margin), one of just total bytes, which fits where a block given
// back left its room. False when neither can be mapped.
bool RegionMap(size_t total)
{
    const size_t region = std::max(kRegionBytes, (total + kLargePage - 1) & ~(kLargePage - 1));
    // Under an address-space limit a region is address space taken at once
    // for blocks to come: it must leave the margin as they would.
    void* raw = AddressRoomForMapping(region + kLargePage)
                    ? mmap(nullptr, region + kLargePage, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                    : MAP_FAILED;
    if (raw == MAP_FAILED)
    {
        if (!AddressRoomForMapping(total))
            return false;
        raw = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (raw == MAP_FAILED)
            return false;
        g_regionNext = static_cast<uint8_t*>(raw);
        g_regionEnd = g_regionNext + total;
        g_regionAdvised = g_regionEnd;
        return true;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kLargePage - 1) & ~(kLargePage - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    const uintptr_t end = start + region + kLargePage;
    if (end > aligned + region)
        munmap(reinterpret_cast<void*>(aligned + region), end - (aligned + region));
    g_regionNext = reinterpret_cast<uint8_t*>(aligned);
    g_regionEnd = g_regionNext + region;
    g_regionAdvised = g_regionNext;
    return true;
}

// Gives the current region's part no block took back to the system: a
// region holds address space for blocks to come, which the C library's
// heap and others' mappings could use instead.
void RegionDropRest()
{
    if (g_regionNext != nullptr && g_regionEnd > g_regionNext)
        UnmapPages(g_regionNext, size_t(g_regionEnd - g_regionNext));
    g_regionNext = g_regionEnd = g_regionAdvised = nullptr;
}

// total bytes, a multiple of the page size, from the current region or a
// new one; null when no region can be mapped.
uint8_t* RegionTake(size_t total)
{
    if (g_regionNext == nullptr || size_t(g_regionEnd - g_regionNext) < total)
    {
        // The rest of the previous region goes back to the system.
        uint8_t* const restFrom = g_regionNext;
        uint8_t* const restTo = g_regionEnd;
        if (!RegionMap(total))
            return nullptr;
        if (restFrom != nullptr && restTo > restFrom)
            munmap(restFrom, size_t(restTo - restFrom));
    }
    uint8_t* p = g_regionNext;
    g_regionNext += total;
    AdviseRegionStretches(g_regionNext);
    return p;
}
#endif

} // namespace

namespace MemoryManagerInternal
{

// An uncleared tracked block for a pool (under the lock). Under an
// address-space limit, a mapping of its own: the C library's heap keeps the
// address space of every block below one still in use, so pool blocks
// given back there left the process as large as at its fullest, and a
// game's next large block (a table's growth, a surface) found no room
// however much it had let go of; a mapping's space goes back with it. (A
// block of the heap only where no mapping fits, with the heap's free space
// to cut it from.) Without a limit, a block of the heap, which reuses the
// space of pool blocks given back, and once the pools hold 8 MB, a large-
// page region's; never a region under a limit, which takes address space
// for blocks to come.
void* PoolBlockAlloc(size_t size)
{
#if !TALVEXION_SANITIZED
    if (AddressSpaceLimited())
    {
        if (void* p = MappedAlloc(size))
        {
            g_poolBlockBytes += static_cast<int64_t>(size);
            return p;
        }
    }
    else if (g_poolBlockBytes >= kLargePageThreshold && size <= kMaxRequest &&
             WithinLimit(size) == BlockRoom::kYes &&
             !(__builtin_expect(t_runLimit.on, 0) && RunLimitRefuses(static_cast<int64_t>(size))))
    {
        if (uint8_t* raw = RegionTake(RegionBlockBytes(size)))
        {
            WriteTrackedHeader(reinterpret_cast<TrackedHeader*>(raw), size, kRegionBlockMark);
            CountTrackedBlock(size);
            g_poolBlockBytes += static_cast<int64_t>(size);
            g_regionBlockBytes += static_cast<int64_t>(RegionBlockBytes(size));
            return raw + 32;
        }
    }
    void* p = TrackedAlloc(size, false);
    if (p != nullptr)
        g_poolBlockBytes += static_cast<int64_t>(size);
    return p;
#else
    return TrackedAlloc(size, false);
#endif
}

void TrackedFree(void* p)
{
    TrackedHeader* h = HeaderOf(p);
    CountTrackedBlock(h->fullSize, -1);
    // A stale header must not make the block look alive again.
    h->magic1 = 0;
    h->magic2 = 0;
    if (h->spare[0] == kMappedBlockMark)
    {
        g_mappedBlockBytes -= int64_t(MappedBytes(h->fullSize));
        UnmapPages(h, MappedBytes(h->fullSize));
        return;
    }
    // A block of a large-page region: its pages go back to the system (the
    // rest of the region stays as it is).
    if (h->spare[0] == kRegionBlockMark)
    {
#if !TALVEXION_SANITIZED
        const size_t bytes = RegionBlockBytes(h->fullSize);
        g_regionBlockBytes -= static_cast<int64_t>(bytes);
        UnmapPages(h, bytes);
#endif
        return;
    }
#if TALVEXION_SANITIZED
    Forget(p);
#endif
    free(h);
}

} // namespace MemoryManagerInternal

namespace
{

[[maybe_unused]] bool IsRegionBlock(const void* p)
{
    return HeaderOf(p)->spare[0] == kRegionBlockMark;
}

#if !TALVEXION_SANITIZED
// Resizes a tracked block to another tracked block through the C library,
// which grows large blocks by remapping their pages instead of copying them
// (a growing table of millions of entries costs only its new tail). The
// tail beyond the old size is zeroed. Null when the block could not be
// resized; p is then untouched.
void* TrackedRealloc(void* p, size_t size)
{
    TrackedHeader* h = HeaderOf(p);
    const size_t oldSize = h->fullSize;
    if (size > oldSize && (WithinLimit(size - oldSize) != BlockRoom::kYes ||
                           (__builtin_expect(t_runLimit.on, 0) &&
                            RunLimitRefuses(static_cast<int64_t>(size - oldSize)))))
        return nullptr;
    auto* raw = static_cast<uint8_t*>(realloc(h, size + 32));
    if (!raw)
        return nullptr;
    h = reinterpret_cast<TrackedHeader*>(raw);
    h->fullSize = size;
    h->size = static_cast<int32_t>(size & 0x7FFFFFFF);
    const int64_t delta = static_cast<int64_t>(size) - static_cast<int64_t>(oldSize);
    g_totalAllocated += delta;
    g_totalAllocatedAlt += delta;
    g_totalAllocated32 += static_cast<uint32_t>(delta);
    if (size > oldSize)
        memset(raw + 32 + oldSize, 0, size - oldSize);
    return raw + 32;
}
#endif

} // namespace

// ---------------------------------------------------------------------------
// Block registry: {first byte, last byte} of every pool block of the eight
// size classes and the middle pools, ascending.

namespace MemoryManagerInternal
{
PoolBlockIndex g_registry;

bool RegistryInsert(uintptr_t first, uintptr_t last)
{
    return g_registry.Insert(reinterpret_cast<const void*>(first), last - first + 1);
}
} // namespace MemoryManagerInternal

namespace
{

// The blocks found last: releases come in runs over a few pools (an
// object, its member map, its entries), so these are checked before the
// search. A block given back is forgotten here too.
struct RecentBlock
{
    uintptr_t first;
    uintptr_t last;
    CBucketBase* owner;
};
constexpr int kRecentBlocks = 4;
RecentBlock g_recentBlocks[kRecentBlocks] = {};
int g_recentNext = 0;

void ForgetRecentBlocks()
{
    for (RecentBlock& recent : g_recentBlocks)
        recent = RecentBlock{};
}

bool RegistryInit()
{
    g_registry.Clear();
    ForgetRecentBlocks();
    return true;
}

// The pool whose block holds p (past the block's first byte, where its
// header starts), or null.
CBucketBase* RegistryFind(const void* p)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    for (const RecentBlock& recent : g_recentBlocks)
    {
        if (a > recent.first && a <= recent.last && recent.owner != nullptr)
            return recent.owner;
    }
    const int32_t i = g_registry.Find(p);
    if (i < 0 || reinterpret_cast<uintptr_t>(g_registry.BlockAt(i)) == a)
        return nullptr;
    const uint8_t* block = static_cast<const uint8_t*>(g_registry.BlockAt(i));
    CBucketBase* owner;
    memcpy(&owner, block + 8, sizeof owner);
    g_recentBlocks[g_recentNext] = RecentBlock{uintptr_t(block), g_registry.LastByteAt(i), owner};
    g_recentNext = (g_recentNext + 1) % kRecentBlocks;
    return owner;
}

// ---------------------------------------------------------------------------
// The eight size classes.

using Pool8 = CBucket<8u, 131072u, true>;
using Pool16 = CBucket<16u, 262144u, true>;
using Pool32 = CBucket<32u, 262144u, true>;
using Pool64 = CBucket<64u, 524288u, true>;
using Pool128 = CBucket<128u, 524288u, true>;
using Pool256 = CBucket<256u, 1048576u, true>;
using Pool512 = CBucket<512u, 2097152u, true>;
using Pool16384 = CBucket<16384u, 262144u, true>;

constinit Pool8 g_pool8;
constinit Pool16 g_pool16;
constinit Pool32 g_pool32;
constinit Pool64 g_pool64;
constinit Pool128 g_pool128;
constinit Pool256 g_pool256;
constinit Pool512 g_pool512;
constinit Pool16384 g_pool16384;

constexpr PoolEntry g_fixedPools[8] = {
    {&g_pool8, Pool8::kCellsPerBlock},     {&g_pool16, Pool16::kCellsPerBlock},
    {&g_pool32, Pool32::kCellsPerBlock},   {&g_pool64, Pool64::kCellsPerBlock},
    {&g_pool128, Pool128::kCellsPerBlock}, {&g_pool256, Pool256::kCellsPerBlock},
    {&g_pool512, Pool512::kCellsPerBlock}, {&g_pool16384, Pool16384::kCellsPerBlock},
};

// Every pool of the manager's: the eight size classes, then the middle
// pools (whose cells only a process under an address-space limit takes).
template <class Visit> void ForEachPool(Visit visit)
{
    for (const PoolEntry& entry : g_fixedPools)
        visit(entry);
    for (const PoolEntry& entry : g_midPools)
        visit(entry);
}

// The first middle pool's index among the pools.
constexpr int kFirstMidClass = 8;

// Index of the pool serving size: the eight size classes, then (under an
// address-space limit) the middle pools from kFirstMidClass on; -1 for a
// tracked block. A test's limit (SetLimit) stands for a machine whose
// memory is all taken, where a block of the middle pools' sizes must fail
// as a tracked block does, not come from a free cell: the tests of what a
// failed change leaves behind count on that, under an address-space limit
// as without one.
[[maybe_unused]] int SizeClass(size_t size)
{
    if (size <= 8)
        return 0;
    if (size <= 512)
        return 64 - __builtin_clzll(size - 1) - 3;
    if (size == 16384)
        return 7;
    if (AddressSpaceLimited() && !TestLimitSet())
    {
        const int mid = MidPoolClass(size);
        return mid >= 0 ? kFirstMidClass + mid : -1;
    }
    return -1;
}

// The pool of a SizeClass index.
[[maybe_unused]] CBucketBase* PoolOfClass(int sizeClass)
{
    return sizeClass < kFirstMidClass ? g_fixedPools[sizeClass].pool
                                      : g_midPools[sizeClass - kFirstMidClass].pool;
}

[[maybe_unused]] void* PoolAlloc(int sizeClass, bool clear)
{
    switch (sizeClass)
    {
    case 0:
        return g_pool8.Alloc(clear);
    case 1:
        return g_pool16.Alloc(clear);
    case 2:
        return g_pool32.Alloc(clear);
    case 3:
        return g_pool64.Alloc(clear);
    case 4:
        return g_pool128.Alloc(clear);
    case 5:
        return g_pool256.Alloc(clear);
    case 6:
        return g_pool512.Alloc(clear);
    case 7:
        return g_pool16384.Alloc(clear);
    default:
        return MidPoolAlloc(sizeClass - kFirstMidClass, clear);
    }
}

[[maybe_unused]] bool EnsurePools()
{
    if (g_poolsInitialised)
        return true;
    if (!RegistryInit())
        return false;
    ForEachPool([](const PoolEntry& entry) { entry.pool->Reset(); });
    g_poolsInitialised = true;
    return true;
}

int64_t PoolBytesFreeLocked()
{
    int64_t bytes = 0;
    ForEachPool([&bytes](const PoolEntry& entry) {
        bytes += static_cast<int64_t>(entry.pool->m_free) * entry.pool->CellSize();
    });
    if (g_vmStackPool)
        bytes += static_cast<int64_t>(g_vmStackPool->m_free) * g_vmStackPool->CellSize();
    return bytes;
}

// The free blocks of one of the manager's pools back to the system (under
// the lock); the bytes given back.
int64_t GiveBackPoolLocked(const PoolEntry& entry)
{
    int64_t bytes = 0;
    entry.pool->GiveBackFreeBlocks(g_registry, entry.cellsPerBlock, [&bytes](void* block) {
        const int64_t size = int64_t(HeaderOf(block)->fullSize);
        bytes += size;
#if !TALVEXION_SANITIZED
        g_poolBlockBytes -= size;
#endif
        TrackedFree(block);
    });
    return bytes;
}

// The free blocks of every pool of the manager's (under the lock); the
// bytes given back.
int64_t GiveBackPoolsLocked()
{
    int64_t bytes = 0;
    ForEachPool([&bytes](const PoolEntry& entry) { bytes += GiveBackPoolLocked(entry); });
    ForgetRecentBlocks();
    return bytes;
}

// ---------------------------------------------------------------------------
// The paths shared by the entry points (under the lock).

// Blocks from this size up are mappings of their own where the address
// space has room: they go back to the system the moment they are freed,
// and never stand in the C library's heap, where one that outlives the
// blocks around it splits the space they leave.
constexpr size_t kOwnMappingFrom = size_t(128) << 10;

void* AllocOnceLocked(size_t size, bool clear)
{
#if !TALVEXION_SANITIZED
    if (g_poolsEnabled)
    {
        const int sizeClass = SizeClass(size);
        if (sizeClass >= 0 && EnsurePools())
            return PoolAlloc(sizeClass, clear);
    }
    if (size >= kOwnMappingFrom)
    {
        if (void* p = MappedAlloc(size))
            return p; // fresh pages read zero
    }
#endif
    return TrackedAlloc(size, clear);
}

// The pools' free bytes after the last give-back a failed allocation made.
int64_t g_poolsFreeAfterFailureGiveBack = -1;

// A block found no room under an address-space limit. The pools' blocks
// whose cells are all free keep their address space until a collection
// the game asks for gives them back; a game that let go of many blocks of
// one size and now makes blocks of another (or one large block) needs
// that space now, as it would have had it from the C library's heap. They
// go back at once, when the pools hold more free bytes than after the
// last such give-back (one that found nothing would walk every free cell
// again at the next failure). Whether any went.
bool GiveBackForFailureLocked()
{
    if (!g_poolsInitialised || !FailedForWantOfAddressSpace())
        return false;
    if (PoolBytesFreeLocked() <= g_poolsFreeAfterFailureGiveBack)
        return false;
    const int64_t bytes = GiveBackPoolsLocked();
    g_poolsFreeAfterFailureGiveBack = PoolBytesFreeLocked();
    return bytes > 0;
}

void* AllocLocked(size_t size, bool clear)
{
    void* p = AllocOnceLocked(size, clear);
    if (__builtin_expect(p == nullptr, 0) && GiveBackForFailureLocked())
        p = AllocOnceLocked(size, clear);
    return p;
}

void FreeLocked(void* p)
{
    if (CBucketBase* pool = RegistryFind(p))
    {
        pool->FreeCell(p);
        return;
    }
    if (IsTracked(p))
    {
        TrackedFree(p);
        return;
    }
    if (uint8_t* base = AlignedBase(p))
    {
#if TALVEXION_SANITIZED
        Forget(p);
#endif
        if (CBucketBase* pool = RegistryFind(base))
        {
            pool->FreeCell(base);
            return;
        }
        if (IsTracked(base))
        {
            TrackedFree(base);
            return;
        }
    }
    free(p);
}

// The usable size of a block the manager handed out; false for any other.
bool BlockBytesLocked(const void* p, size_t* size)
{
    if (CBucketBase* pool = RegistryFind(p))
    {
        *size = static_cast<size_t>(pool->CellSize());
        return true;
    }
    if (IsTracked(p))
    {
        *size = HeaderOf(p)->fullSize;
        return true;
    }
    if (const uint8_t* base = AlignedBase(p))
    {
        const size_t offset = static_cast<size_t>(static_cast<const uint8_t*>(p) - base);
        size_t baseSize = 0;
        if (CBucketBase* pool = RegistryFind(base))
            baseSize = static_cast<size_t>(pool->CellSize());
        else if (IsTracked(base))
            baseSize = HeaderOf(base)->fullSize;
        else
            return false;
        if (offset >= baseSize)
            return false;
        *size = baseSize - offset;
        return true;
    }
    return false;
}

bool OnMainThread()
{
    NoteMainThread();
    return pthread_equal(g_mainThread.load(std::memory_order_relaxed), pthread_self());
}

void LogText(const char* text)
{
    // Before Init the consoles may not be constructed yet.
    if (g_started.load(std::memory_order_acquire))
        Platform_LogText(text);
    else
        fputs(text, stderr);
}

// The failures being reported on this thread: a failure inside the report of
// another finds no memory left even after the reserve.
thread_local int t_reporting = 0;
std::atomic<bool> g_endingForMemory{false};

// The size of this thread's last failure, for a failure that ends the
// process from outside the report (an uncaught std::bad_alloc, which ends it
// on the thread that threw).
thread_local size_t t_lastFailedSize = 0;

void FormatFailure(char* text, size_t capacity, size_t size)
{
    snprintf(text, capacity, "Memory allocation failed: Attempting to allocate %llu bytes\n",
             static_cast<unsigned long long>(size));
}

// Ends the process with the failure's text on the main log and exit code 1,
// as an uncaught error ends it, without building anything: the text is
// written through the main log, and should that need memory it cannot have,
// the nested failure writes its own text straight to the standard output.
[[noreturn]] void EndForMemory(const char* text)
{
    if (!g_endingForMemory.exchange(true))
    {
        LogText(text);
    }
    else
    {
        fflush(stdout);
        for (size_t at = 0, length = strlen(text); at < length;)
        {
            const ssize_t n = write(STDOUT_FILENO, text + at, length - at);
            if (n <= 0)
                break;
            at += size_t(n);
        }
    }
    fflush(nullptr);
    _exit(1);
}

} // namespace

// Runs after the lock is released. The installed callback raises a script
// error and does not return, so it runs only on the main thread and only
// where the caller can let an exception pass; elsewhere the failure is
// logged and the caller gets null. The reserve goes first, so that the
// report has room; a failure while a report is being made on the same
// thread makes no second report: on the main thread, where the game was to
// get the error, the process ends with the text; elsewhere the caller gets
// null.
// Quiet scopes standing on this thread (MemoryManager_QuietScope).
static thread_local int t_quiet = 0;

void MemoryManagerInternal::ReportFailure(size_t size, bool callbackAllowed)
{
    if (t_quiet > 0)
        return;
    // Work done for a request fails into that request: nothing is
    // reported and the reserve stays; the request's owner catches it.
    if (callbackAllowed && MemoryManager_ForRequest())
    {
        t_lastFailedSize = size;
        if (!(t_runLimit.on && t_runLimit.passed))
            g_failures.fetch_add(1, std::memory_order_relaxed);
        throw MemoryRequestFailure();
    }
    char text[1024];
    FormatFailure(text, sizeof text, size);
    t_lastFailedSize = size;
    // (A refusal of the run limit is the limit's doing, not the machine's:
    // the totals say nothing of it. The limit is lifted for the rest of the
    // run, which ends at its next instruction, so that the error that ends
    // it has the room it needs.)
    const bool limited = t_runLimit.on && t_runLimit.passed;
    if (limited)
        t_runLimit.on = false;
    else
        g_failures.fetch_add(1, std::memory_order_relaxed);
    GiveReserve();
    void (*callback)(const char*, int) = MemoryErrorCallback;
    // A library's allocation (the graphics driver's) never gets the game's
    // error: it would be thrown through the library's own frames.
    const bool raise = callbackAllowed && OnMainThread() && MemoryManager_Share() != MemoryShare::kLibrary;
    if (t_reporting > 0)
    {
        if (raise && callback != nullptr)
            EndForMemory(text);
        return;
    }
    if (raise && callback != nullptr)
        OpenReport();
    struct Reporting
    {
        Reporting() { ++t_reporting; }
        ~Reporting() { --t_reporting; }
    } reporting;
    if (raise)
    {
        if (callback != nullptr)
        {
            if (!limited)
                MemoryManager::DumpTotals(nullptr, nullptr);
            callback(text, 1);
        }
        return;
    }
    LogText(text);
}

namespace
{

// An uncaught std::bad_alloc (a failed operator new where no error could be
// raised) ends the process as a failure inside a report does; any other
// uncaught exception goes to the handler that was there before.
std::terminate_handler g_previousTerminate = nullptr;

[[noreturn]] void OnTerminate()
{
    if (std::exception_ptr pending = std::current_exception())
    {
        try
        {
            std::rethrow_exception(pending);
        }
        catch (const std::bad_alloc&)
        {
            char text[128];
            FormatFailure(text, sizeof text, t_lastFailedSize);
            EndForMemory(text);
        }
        catch (...)
        {
        }
    }
    if (g_previousTerminate != nullptr)
        g_previousTerminate();
    abort();
}

void* AllocUnreported(size_t size, bool clear)
{
    if (size > kMaxRequest)
        return nullptr;
    ManagerLock lock;
    return AllocLocked(size, clear);
}

// An aligned block is always a tracked block: the spare header bytes leave
// room for the marker even at the smallest offsets, and the marker never
// lands in a neighbouring pool cell. The bytes before
// the returned pointer are zeroed: stale data there must not look like a
// header. *attempted gets the size asked of the block path.
void* AllocAlignedUnreported(size_t size, size_t alignment, bool clear, size_t* attempted)
{
    if (alignment < 1)
        alignment = 1;
    *attempted = size;
    if (size > kMaxRequest || alignment > (size_t(1) << 30))
        return nullptr;
    const size_t total = size + alignment - 1;
    *attempted = total;
    uint8_t* block;
    {
        ManagerLock lock;
        block = static_cast<uint8_t*>(TrackedAlloc(total, false));
    }
    if (!block)
        return nullptr;
    const uintptr_t a = reinterpret_cast<uintptr_t>(block);
    uint8_t* p = reinterpret_cast<uint8_t*>((a + alignment - 1) / alignment * alignment);
    if (p != block)
    {
        const uint32_t offset = static_cast<uint32_t>(p - block);
        memset(block, 0, offset);
        const uint32_t marker[2] = {kAlignMarker, offset | kAlignFlag};
        memcpy(p - 8, marker, sizeof marker);
#if TALVEXION_SANITIZED
        ManagerLock lock;
        if (!Remember(p, block))
        {
            TrackedFree(block);
            return nullptr;
        }
#endif
    }
    if (clear)
        memset(p, 0, size);
    return p;
}

// operator new: never null. size 0 still gets a block of its own.
void* NewBlock(size_t size)
{
    void* p = AllocUnreported(size ? size : 1, true);
    if (!p)
    {
        ReportFailure(size, true);
        throw std::bad_alloc();
    }
    return p;
}

void* NewBlockNoThrow(size_t size) noexcept
{
    void* p = AllocUnreported(size ? size : 1, true);
    if (!p)
        ReportFailure(size, false);
    return p;
}

void* NewAligned(size_t size, std::align_val_t alignment)
{
    size_t attempted;
    void* p = AllocAlignedUnreported(size ? size : 1, static_cast<size_t>(alignment), true, &attempted);
    if (!p)
    {
        ReportFailure(attempted, true);
        throw std::bad_alloc();
    }
    return p;
}

void* NewAlignedNoThrow(size_t size, std::align_val_t alignment) noexcept
{
    size_t attempted;
    void* p = AllocAlignedUnreported(size ? size : 1, static_cast<size_t>(alignment), true, &attempted);
    if (!p)
        ReportFailure(attempted, false);
    return p;
}
} // namespace

// ---------------------------------------------------------------------------
// The eight size classes' code (their layout is MemoryManager_Internal.h's).

template class CBucket<8u, 131072u, true>;
template class CBucket<16u, 262144u, true>;
template class CBucket<32u, 262144u, true>;
template class CBucket<64u, 524288u, true>;
template class CBucket<128u, 524288u, true>;
template class CBucket<256u, 1048576u, true>;
template class CBucket<512u, 2097152u, true>;
template class CBucket<16384u, 262144u, true>;

void CBucket_StrayCell(const void* cell, int cellSize)
{
    char text[160];
    snprintf(text, sizeof text,
             "Memory pool corrupt: free cell %p lies outside every block of the %d-byte pool\n", cell,
             cellSize);
    LogText(text);
    abort();
}

// ---------------------------------------------------------------------------
// Entry points.

void MemoryManager::Init()
{
    {
        ManagerLock lock;
        g_poolsEnabled = true;
        g_started.store(true, std::memory_order_release);
    }
    ReadAddressLimit();
    GameStarting();
    static const bool terminateSet = [] {
        g_previousTerminate = std::set_terminate(OnTerminate);
        return true;
    }();
    (void)terminateSet;
}

bool MemoryManager::PoolsEnabled()
{
    ManagerLock lock;
    return g_poolsEnabled;
}

void MemoryManager::SetPoolsEnabled(bool enabled)
{
    ManagerLock lock;
    g_poolsEnabled = enabled;
}

void* MemoryManager::Alloc(size_t size, const char*, int, bool clear)
{
    if (size == 0)
        return nullptr;
    void* p = AllocUnreported(size, clear);
    if (!p)
        ReportFailure(size, true);
    return p;
}

void MemoryManager::ReportAllocationFailure(size_t size)
{
    ReportFailure(size, true);
}

uint64_t MemoryManager::Failures()
{
    return g_failures.load(std::memory_order_relaxed);
}

bool MemoryManager::OnMainThread()
{
    return ::OnMainThread();
}

bool MemoryManager_ReportingFailure()
{
    return t_reporting > 0;
}

MemoryManager_QuietScope::MemoryManager_QuietScope()
{
    ++t_quiet;
}

MemoryManager_QuietScope::~MemoryManager_QuietScope()
{
    --t_quiet;
}

void MemoryManager::LastFailureText(char* text, size_t capacity)
{
    FormatFailure(text, capacity, t_lastFailedSize);
}

void* MemoryManager::AllocPoolBlock(size_t size, const char*, int)
{
    if (size == 0)
        return nullptr;
    void* p = nullptr;
    if (size <= kMaxRequest)
    {
        ManagerLock lock;
        p = PoolBlockAlloc(size);
        if (p == nullptr && GiveBackForFailureLocked())
            p = PoolBlockAlloc(size);
    }
    if (!p)
        ReportFailure(size, true);
    return p;
}

void* MemoryManager::Realloc(void* p, size_t size, const char* file, int line)
{
    if (!p)
        return Alloc(size, file, line, true);
    void* fresh = nullptr;
    {
        ManagerLock lock;
        size_t oldSize = 0;
        if (!BlockBytesLocked(p, &oldSize))
        {
            Platform_LogText("Why are we reallocing a block that we didn't alloc?!\n");
            abort();
        }
        if (size == oldSize)
            return p;
        if (size == 0)
        {
            FreeLocked(p);
            return nullptr;
        }
#if !TALVEXION_SANITIZED
        // A cell whose pool serves the smaller size too stays where it is,
        // as one resized to its own cell size does, what lies past the new
        // size cleared as in a new cell: a move would cost a cell and a copy
        // for the same bytes.
        if (size < oldSize && g_poolsEnabled)
        {
            const int sizeClass = SizeClass(size);
            if (sizeClass >= 0 && RegistryFind(p) == PoolOfClass(sizeClass))
            {
                memset(static_cast<uint8_t*>(p) + size, 0, oldSize - size);
                return p;
            }
        }
        if (IsTracked(p) && IsMappedBlock(p) && size <= kMaxRequest)
        {
            if (void* moved = MappedRealloc(p, size))
                return moved;
        }
        // A tracked block that stays one is resized by the C library.
        const bool resizeInPlace = size <= kMaxRequest && (!g_poolsEnabled || SizeClass(size) < 0) &&
                        RegistryFind(p) == nullptr && IsTracked(p) && !IsRegionBlock(p) && !IsMappedBlock(p);
        if (resizeInPlace)
        {
            if (void* resized = TrackedRealloc(p, size))
                return resized;
        }
#endif
        // Else (or where the C library could not resize it: near the end of
        // the address space, only a block its heap has free will do) a new
        // block takes the bytes.
        if (size <= kMaxRequest)
            fresh = AllocLocked(size, true);
        if (fresh)
        {
            memcpy(fresh, p, std::min(oldSize, size));
            FreeLocked(p);
            return fresh;
        }
    }
    ReportFailure(size, true);
    return nullptr;
}

void MemoryManager::ReallocInto(void** slot, size_t size, const char* file, int line)
{
    *slot = Realloc(*slot, size, file, line);
}

int64_t MemoryManager_LargePagesFree(const char* buddyInfo)
{
    // Per zone, "Node 0, zone   Normal  c0 c1 ... c10": the free blocks of
    // each order from 4 KB up follow the zone name; order 9 is 2 MB.
    int64_t pages = 0;
    for (const char* line = buddyInfo; line != nullptr && *line != '\0';)
    {
        const char* end = strchr(line, '\n');
        const char* zone = strstr(line, "zone");
        if (zone != nullptr && (end == nullptr || zone < end))
        {
            const char* at = zone + 4;
            while (*at == ' ')
                ++at;
            while (*at != ' ' && *at != '\n' && *at != '\0')
                ++at;
            for (int order = 0; at != end && *at != '\0'; ++order)
            {
                char* next = nullptr;
                const long long count = strtoll(at, &next, 10);
                if (next == at || (end != nullptr && next > end) || count < 0)
                    break;
                if (order >= 9 && order < 20)
                    pages += int64_t(count) << (order - 9);
                at = next;
                while (*at == ' ')
                    ++at;
            }
        }
        line = end != nullptr ? end + 1 : nullptr;
    }
    return pages;
}

void* MemoryManager::ReserveZeroed(size_t bytes)
{
    constexpr size_t kLargePageBytes = size_t(2) << 20;
    if (bytes == 0)
        return nullptr;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    // A small table keeps to small pages; the rest, from a 2 MB boundary on,
    // may take large ones.
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t large = (start + kLargePageBytes + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
    if (large < start + bytes)
        madvise(reinterpret_cast<void*>(large), start + bytes - large, MADV_HUGEPAGE);
    return p;
}

void MemoryManager::ReleaseReserved(void* p, size_t bytes)
{
    if (p != nullptr)
        munmap(p, bytes);
}

void MemoryManager::Free(void* p)
{
    if (!p)
        return;
    ManagerLock lock;
    FreeLocked(p);
}

char* MemoryManager::CopyText(const char* text, const char* file, int line)
{
    if (text == nullptr)
        return nullptr;
    const size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(Alloc(n, file, line, false));
    if (copy != nullptr)
        memcpy(copy, text, n);
    return copy;
}

void* MemoryManager::AllocAligned(size_t size, int alignment, const char*, int, bool clear)
{
    if (size == 0)
        return nullptr;
    size_t attempted;
    void* p =
        AllocAlignedUnreported(size, alignment < 1 ? 1 : static_cast<size_t>(alignment), clear, &attempted);
    if (!p)
        ReportFailure(attempted, true);
    return p;
}

bool MemoryManager::IsValidPointer(const void* p)
{
    if (!p)
        return false;
    ManagerLock lock;
    if (RegistryFind(p))
        return false;
    if (IsTracked(p))
        return true;
    const uint8_t* base = AlignedBase(p);
    return base && !RegistryFind(base) && IsTracked(base);
}

int MemoryManager::BlockSize(const void* p)
{
    if (!p)
        return 0;
    ManagerLock lock;
    if (RegistryFind(p) || !IsTracked(p))
        return 0;
    return HeaderOf(p)->size & 0x7FFFFFFF;
}

void MemoryManager::DumpTotals(TotalsCallback callback, void* user)
{
    int64_t used;
    {
        ManagerLock lock;
#if TALVEXION_SANITIZED
        // The sanitizer's allocator replaces malloc's, and keeps its own count.
        used = static_cast<int64_t>(__sanitizer_get_current_allocated_bytes()) - PoolBytesFreeLocked();
#else
        // The C library's blocks, the manager's own regions and its blocks
        // in mappings of their own all hold pool cells, whose free ones are
        // then taken off.
        const struct mallinfo2 info = mallinfo2();
        used = static_cast<int64_t>(info.uordblks + info.hblkhd) + g_regionBlockBytes + g_mappedBlockBytes -
               PoolBytesFreeLocked();
#endif
        if (g_cellPoolBytesFree)
            used -= g_cellPoolBytesFree();
    }
    if (callback)
        callback(user, "totalUsed", used);
    // In 64 bits: a game may well hold more than 4 GiB.
    const int64_t bytes = used > 0 ? used : 0;
    const double megabytes = static_cast<double>(bytes) / 1024.0 / 1024.0;
    Platform_Log("Total memory used = %lld(0x%08llx) bytes %.2fMB\n", static_cast<long long>(bytes),
                 static_cast<unsigned long long>(bytes), megabytes);
}

int64_t MemoryManager::PoolBytesFree()
{
    ManagerLock lock;
    return PoolBytesFreeLocked();
}

int64_t MemoryManager::TotalAllocated()
{
    ManagerLock lock;
    return g_totalAllocated;
}

int32_t MemoryManager::TrackedBlockCount()
{
    ManagerLock lock;
    return g_trackedBlocks;
}

MemoryManager::Totals MemoryManager::GetTotals()
{
    ManagerLock lock;
    return Totals{g_totalAllocated, g_totalAllocatedAlt, static_cast<int32_t>(g_totalAllocated32),
                  g_trackedBlocks};
}

void MemoryManager::SetVMStackPool(const CBucketBase* pool)
{
    ManagerLock lock;
    g_vmStackPool = pool;
}

void MemoryManager::SetCellPoolBytesFree(int64_t (*bytesFree)())
{
    ManagerLock lock;
    g_cellPoolBytesFree = bytesFree;
}

int MemoryManager::PoolCellSize(const void* p)
{
    ManagerLock lock;
    const CBucketBase* pool = RegistryFind(p);
    return pool ? pool->CellSize() : 0;
}

namespace
{
int32_t BlocksOf(const CBucketBase* pool)
{
    int32_t blocks = 0;
    for (const uint8_t* block = static_cast<const uint8_t*>(pool->m_blocks); block;)
    {
        ++blocks;
        const uint8_t* next;
        memcpy(&next, block, sizeof next);
        block = next;
    }
    return blocks;
}
} // namespace

bool MemoryManager::GetPoolStats(int cellSize, PoolStats* out)
{
    ManagerLock lock;
    bool found = false;
    ForEachPool([&](const PoolEntry& entry) {
        const CBucketBase* pool = entry.pool;
        if (found || pool->CellSize() != cellSize)
            return;
        *out = PoolStats{cellSize, entry.cellsPerBlock, BlocksOf(pool), pool->m_inUse, pool->m_free};
        found = true;
    });
    return found;
}

int32_t MemoryManager::PoolBlockCount()
{
    ManagerLock lock;
    int32_t blocks = 0;
    ForEachPool([&blocks](const PoolEntry& entry) { blocks += BlocksOf(entry.pool); });
    return blocks;
}

MemoryManager::GiveBackPass::GiveBackPass()
{
    ManagerLock lock;
    ++g_giveBackPasses;
}

MemoryManager::GiveBackPass::~GiveBackPass()
{
    ManagerLock lock;
    if (--g_giveBackPasses == 0)
        UnmapPendingPages();
}

int64_t MemoryManager::UnmapCalls()
{
    ManagerLock lock;
    return g_unmapCalls;
}

int64_t MemoryManager::GiveBackFreeMemory()
{
    int64_t bytes = 0;
    {
        GiveBackPass pass;
        ManagerLock lock;
        if (g_poolsInitialised)
        {
            bytes += GiveBackPoolsLocked();
        }
#if !TALVEXION_SANITIZED
        RegionDropRest();
#endif
    }
#if !TALVEXION_SANITIZED
    malloc_trim(0);
#endif
    return bytes;
}

void MemoryManager::FrameHook() {}

void MemoryManager::FrameTick()
{
    g_frameCount.fetch_add(1, std::memory_order_relaxed);
    LowerMargin();
    RestoreReserve(true);
}

void MemoryManager::TagBegin(const char*) {}
void MemoryManager::TagEnd() {}
void MemoryManager::TagBlock(size_t) {}

// ---------------------------------------------------------------------------
// The program-wide allocation and release operators.

void* operator new(size_t size)
{
    return NewBlock(size);
}
void* operator new[](size_t size)
{
    return NewBlock(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return NewBlockNoThrow(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return NewBlockNoThrow(size);
}
void* operator new(size_t size, std::align_val_t alignment)
{
    return NewAligned(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment)
{
    return NewAligned(size, alignment);
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return NewAlignedNoThrow(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return NewAlignedNoThrow(size, alignment);
}

void operator delete(void* p) noexcept
{
    MemoryManager::Free(p);
}
void operator delete[](void* p) noexcept
{
    MemoryManager::Free(p);
}
void operator delete(void* p, size_t) noexcept
{
    MemoryManager::Free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    MemoryManager::Free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    MemoryManager::Free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    MemoryManager::Free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    MemoryManager::Free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    MemoryManager::Free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept
{
    MemoryManager::Free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept
{
    MemoryManager::Free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    MemoryManager::Free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    MemoryManager::Free(p);
}
