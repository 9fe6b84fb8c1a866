#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_LargePages.h"
#include "Platform/MemoryManager_Mapped.h"
#include "Platform/MemoryManager_Outside.h"
#include "Platform/MemoryManager_Quiet.h"

#include "Files/Support/Support_Console.h"
#include "Platform/Platform_Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

// Sanitizer builds serve every request from malloc, so there is nothing to
// route to pools there.
#if TALVEXION_SANITIZED
#define SKIP_WITHOUT_POOLS() GTEST_SKIP() << "pools are off in sanitizer builds"
#else
#define SKIP_WITHOUT_POOLS() (void)0
#endif

namespace
{
// Made while static initialisers run, long before MemoryManager::Init.
std::string* const g_madeBeforeInit = new std::string(200, 's');

// More than any block can be: fails before the platform allocator is asked.
constexpr size_t kAbsurdSize = static_cast<size_t>(SIZE_MAX / 2) + 1;

// Read at run time, so the compiler does not flag the absurd requests.
volatile size_t g_absurdSize = kAbsurdSize;

// Keeps a new-expression's result observable so it is not optimised away.
void* volatile g_sink;
void* Keep(void* p)
{
    g_sink = p;
    return p;
}

bool AllZero(const void* p, size_t n)
{
    const auto* b = static_cast<const unsigned char*>(p);
    return std::all_of(b, b + n, [](unsigned char c) { return c == 0; });
}

// Prints on standard error, where death tests look.
struct StderrConsole final : tagIConsole
{
    int Output(const char* format, ...) override __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        int n = vfprintf(stderr, format, args);
        va_end(args);
        return n;
    }
};

// Swaps the main log for an in-memory one for the lifetime of the object.
struct CapturedMainLog
{
    CapturedMainLog() : saved(g_pMainLog) { g_pMainLog = &text; }
    ~CapturedMainLog() { g_pMainLog = saved; }
    tagIConsole* saved;
    TErrStreamConsole text;
};

class MemoryManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_savedPools = MemoryManager::PoolsEnabled();
        MemoryManager::Init();
        m_savedCallback = MemoryErrorCallback;
        MemoryErrorCallback = nullptr;
    }
    void TearDown() override
    {
        MemoryErrorCallback = m_savedCallback;
        MemoryManager::SetPoolsEnabled(m_savedPools);
    }

    void (*m_savedCallback)(const char*, int) = nullptr;
    bool m_savedPools = false;
};

MemoryManager::PoolStats Stats(int cellSize)
{
    MemoryManager::PoolStats s{};
    EXPECT_TRUE(MemoryManager::GetPoolStats(cellSize, &s));
    return s;
}

// Tracked blocks other than pool blocks, which come and go with the pools.
int32_t OwnTrackedBlocks()
{
    return MemoryManager::TrackedBlockCount() - MemoryManager::PoolBlockCount();
}

// Whether the process runs under an address-space limit (the whole binary's
// run does): blocks from 513 bytes up to below 128 KiB are then cells of the
// middle pools, not tracked blocks.
bool UnderAddressLimit()
{
    rlimit limit{};
    return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

// A tracked block's size of about size bytes: size itself, or under an
// address-space limit 128 KiB more (a block of the middle pools' sizes
// would be a cell).
size_t TrackedSize(size_t size)
{
    return UnderAddressLimit() ? size + (size_t(128) << 10) : size;
}
} // namespace

TEST_F(MemoryManagerTest, SizeZeroGivesNull)
{
    EXPECT_EQ(MemAlloc(0), nullptr);
    EXPECT_EQ(MemoryManager::AllocAligned(0, 64, __FILE__, __LINE__), nullptr);
}

TEST_F(MemoryManagerTest, SizeClassRouting)
{
    SKIP_WITHOUT_POOLS();
    struct Case
    {
        size_t size;
        int cell;        // 0: tracked block
        int limitedCell; // the same under an address-space limit
    };
    const Case cases[] = {
        {1, 8, 8},         {8, 8, 8},           {9, 16, 16},           {16, 16, 16},       {17, 32, 32},
        {32, 32, 32},      {33, 64, 64},        {64, 64, 64},          {65, 128, 128},     {128, 128, 128},
        {129, 256, 256},   {256, 256, 256},     {257, 512, 512},       {512, 512, 512},    {513, 0, 640},
        {641, 0, 768},     {1024, 0, 1024},     {1025, 0, 1280},       {4096, 0, 4096},    {16383, 0, 16384},
        {16384, 16384, 16384}, {16385, 0, 20480}, {100000, 0, 114688}, {131071, 0, 131072}, {131072, 0, 0},
    };
    const bool limited = UnderAddressLimit();
    for (Case c : cases)
    {
        if (limited)
            c.cell = c.limitedCell;
        void* p = MemAllocNoClear(c.size);
        ASSERT_NE(p, nullptr) << c.size;
        EXPECT_EQ(MemoryManager::PoolCellSize(p), c.cell) << c.size;
        EXPECT_EQ(MemoryManager::IsValidPointer(p), c.cell == 0) << c.size;
        EXPECT_EQ(MemoryManager::BlockSize(p), c.cell == 0 ? static_cast<int>(c.size) : 0) << c.size;
        // Every cell is aligned to its own size up to 16 bytes.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % std::min<size_t>(16, c.cell ? c.cell : 16), 0u) << c.size;
        MemFree(p);
    }
}

TEST_F(MemoryManagerTest, BlocksAreZeroFilledWhenAsked)
{
    // Dirty a cell and a tracked block, free them, and ask again.
    for (size_t size : {24u, 300u, 700u, 16384u})
    {
        void* p = MemAllocNoClear(size);
        memset(p, 0xEE, size);
        MemFree(p);
        void* q = MemAlloc(size);
        EXPECT_TRUE(AllZero(q, size)) << size;
        MemFree(q);
    }
}

TEST_F(MemoryManagerTest, FreedCellIsHandedOutAgain)
{
    SKIP_WITHOUT_POOLS();
    for (size_t size : {5u, 24u, 200u, 16384u})
    {
        void* a = MemAlloc(size);
        const int inUse = Stats(MemoryManager::PoolCellSize(a)).inUse;
        MemFree(a);
        EXPECT_EQ(Stats(MemoryManager::PoolCellSize(a)).inUse, inUse - 1);
        void* b = MemAlloc(size);
        EXPECT_EQ(a, b) << size;
        MemFree(b);
    }
}

TEST_F(MemoryManagerTest, PoolFiguresFollowCells)
{
    SKIP_WITHOUT_POOLS();
    void* warm = MemAlloc(100);
    const int64_t before = MemoryManager::PoolBytesFree();
    const MemoryManager::PoolStats s = Stats(128);
    void* p = MemAlloc(100);
    const int64_t during = MemoryManager::PoolBytesFree();
    const MemoryManager::PoolStats t = Stats(128);
    MemFree(p);
    MemFree(warm);
    if (s.free > 0) // no new block was needed
    {
        EXPECT_EQ(during, before - 128);
        EXPECT_EQ(t.free, s.free - 1);
    }
    EXPECT_EQ(t.inUse, s.inUse + 1);
}

TEST_F(MemoryManagerTest, SixteenthPageRequestOpensSecondBlock)
{
    SKIP_WITHOUT_POOLS();
    std::vector<void*> held;
    held.reserve(64);
    while (Stats(16384).free > 0)
        held.push_back(MemAlloc(16384));
    const MemoryManager::PoolStats empty = Stats(16384);
    EXPECT_EQ(empty.cellsPerBlock, 15);

    void* previous = nullptr;
    for (int i = 0; i < 15; ++i)
    {
        void* p = MemAlloc(16384);
        held.push_back(p);
        const MemoryManager::PoolStats s = Stats(16384);
        EXPECT_EQ(s.blocks, empty.blocks + 1) << i;
        EXPECT_EQ(s.free, 14 - i) << i;
        // A new block hands out its highest cell first and works downwards.
        if (previous)
        {
            EXPECT_EQ(static_cast<char*>(previous) - static_cast<char*>(p), 16384) << i;
        }
        previous = p;
    }
    held.push_back(MemAlloc(16384));
    EXPECT_EQ(Stats(16384).blocks, empty.blocks + 2);
    EXPECT_EQ(Stats(16384).free, 14);
    for (void* p : held)
        MemFree(p);
}

// What a give-back hands to the system, and what it keeps: the blocks of a
// pool whose cells are all free go (every one but those that hold the free
// cells a pool keeps), their pages in one call for each stretch of
// neighbouring blocks.
class MemoryManagerGiveBack : public MemoryManagerTest
{
protected:
    static constexpr int kCell = 128;
    static constexpr int kPerBlock = 4096; // cells of a 128-byte pool block

    // Takes every free cell the pool has, so that the next cells come from
    // new blocks, one block after another; the free blocks earlier tests
    // left in other pools go back first, so that the give-back a test counts
    // is its own.
    void Drain()
    {
        MemoryManager::GiveBackFreeMemory();
        m_held.reserve(size_t(Stats(kCell).free) + 64 * kPerBlock);
        while (Stats(kCell).free > 0)
            m_held.push_back(MemAllocNoClear(kCell));
    }
    std::vector<void*> Take(int cells)
    {
        std::vector<void*> taken;
        taken.reserve(size_t(cells));
        for (int i = 0; i < cells; ++i)
            taken.push_back(MemAllocNoClear(kCell));
        return taken;
    }
    static void Give(std::vector<void*>& cells)
    {
        for (void* p : cells)
            MemFree(p);
        cells.clear();
    }
    void TearDown() override
    {
        Give(m_held);
        MemoryManagerTest::TearDown();
    }

    std::vector<void*> m_held;
};

TEST_F(MemoryManagerGiveBack, NeighbouringBlocksGoBackInOneCall)
{
    SKIP_WITHOUT_POOLS();
    if (UnderAddressLimit())
        GTEST_SKIP() << "under an address-space limit every pool block is a mapping of its own, wherever the "
                        "system places it";
    Drain();
    // 48 MB of cells: past the first 8 MB of pool blocks they come from the
    // manager's large-page regions, block after block.
    std::vector<void*> cells = Take(96 * kPerBlock);
    const int blocks = Stats(kCell).blocks;
    Give(cells);
    const int64_t calls = MemoryManager::UnmapCalls();
    MemoryManager::GiveBackFreeMemory();
    const int given = blocks - Stats(kCell).blocks;
    EXPECT_GE(given, 60) << "the blocks whose cells are all free go";
    // (Other pools may give back blocks of their own in the same pass.)
    EXPECT_LT(MemoryManager::UnmapCalls() - calls, given / 8) << "a call for each stretch of blocks, not each block";
}

TEST_F(MemoryManagerGiveBack, APoolKeepsFreeCellsForAQuarterOfThoseInUse)
{
    SKIP_WITHOUT_POOLS();
    Drain();
    std::vector<void*> kept = Take(20 * kPerBlock);
    // Freed: far more than a quarter of what stays in use, the cells the
    // pool held before included.
    std::vector<void*> freed = Take(20 * kPerBlock + 2 * int(m_held.size()));
    Give(freed);
    const int inUse = Stats(kCell).inUse;
    const int blocks = Stats(kCell).blocks;
    MemoryManager::GiveBackFreeMemory();
    const int left = Stats(kCell).blocks;
    EXPECT_LT(left, blocks) << "blocks beyond what the pool keeps go";
    // A quarter of the cells in use is taken again from the blocks the pool
    // kept: none is made anew.
    std::vector<void*> again = Take(inUse / 4);
    EXPECT_EQ(Stats(kCell).blocks, left);
    Give(again);
    Give(kept);
}

TEST_F(MemoryManagerTest, ReallocKeepsPrefixAndZeroesTail)
{
    struct Case
    {
        size_t from, to;
    };
    const Case cases[] = {{5, 100},       {100, 600}, {600, 20000}, {3000, 16384},
                          {16384, 16385}, {1000, 10}, {40, 24},     {20000, 513},
                          {1 << 20, 8 << 20}, {8 << 20, 600}};
    for (const Case& c : cases)
    {
        unsigned char* p = static_cast<unsigned char*>(MemAlloc(c.from));
        memset(p, 0xAB, c.from);
        unsigned char* q = static_cast<unsigned char*>(MemRealloc(p, c.to));
        ASSERT_NE(q, nullptr);
        const size_t kept = std::min(c.from, c.to);
        EXPECT_TRUE(std::all_of(q, q + kept, [](unsigned char b) { return b == 0xAB; }))
            << c.from << "->" << c.to;
        if (c.to > c.from)
        {
            EXPECT_TRUE(AllZero(q + c.from, c.to - c.from)) << c.from << "->" << c.to;
        }
        MemFree(q);
    }
}

TEST_F(MemoryManagerTest, ReallocToSameSizeKeepsBlock)
{
    void* tracked = MemAlloc(1000);
    EXPECT_EQ(MemRealloc(tracked, 1000), tracked);
    MemFree(tracked);
#if !TALVEXION_SANITIZED
    // A cell's size is its class's, whatever was asked.
    void* cell = MemAlloc(20);
    EXPECT_EQ(MemRealloc(cell, 32), cell);
    MemFree(cell);
#endif
}

TEST_F(MemoryManagerTest, ReallocToZeroFreesAndReallocOfNullAllocates)
{
    const int32_t blocks = MemoryManager::TrackedBlockCount();
    void* p = MemAlloc(TrackedSize(2000));
    EXPECT_EQ(MemoryManager::TrackedBlockCount(), blocks + 1);
    EXPECT_EQ(MemRealloc(p, 0), nullptr);
    EXPECT_EQ(MemoryManager::TrackedBlockCount(), blocks);

    for (size_t n : {7u, 700u, 16384u})
    {
        void* q = MemRealloc(nullptr, n);
        ASSERT_NE(q, nullptr);
        EXPECT_TRUE(AllZero(q, n));
        void* r = MemAlloc(n);
        EXPECT_EQ(MemoryManager::PoolCellSize(q), MemoryManager::PoolCellSize(r));
        EXPECT_EQ(MemoryManager::IsValidPointer(q), MemoryManager::IsValidPointer(r));
        MemFree(q);
        MemFree(r);
    }

    void* slot = MemAlloc(10);
    MemoryManager::ReallocInto(&slot, TrackedSize(3000), __FILE__, __LINE__);
    EXPECT_EQ(MemoryManager::BlockSize(slot), int(TrackedSize(3000)));
    MemFree(slot);
}

TEST_F(MemoryManagerTest, ResizingATrackedBlockMovesTheTotalsByTheDifference)
{
    const MemoryManager::Totals before = MemoryManager::GetTotals();
    void* p = MemAlloc(1000);
    for (size_t size : {size_t(300000), size_t(4) << 20, size_t(5000)})
    {
        p = MemRealloc(p, size);
        ASSERT_NE(p, nullptr) << size;
        EXPECT_TRUE(MemoryManager::IsValidPointer(p)) << size;
        EXPECT_EQ(MemoryManager::BlockSize(p), int(size));
        const MemoryManager::Totals during = MemoryManager::GetTotals();
        EXPECT_EQ(during.allocated, before.allocated + int64_t(size)) << size;
        EXPECT_EQ(during.allocatedAlt, before.allocatedAlt + int64_t(size)) << size;
        EXPECT_EQ(during.allocated32, before.allocated32 + int32_t(size)) << size;
        EXPECT_EQ(during.blocks, before.blocks + 1) << size;
    }
    MemFree(p);
    const MemoryManager::Totals after = MemoryManager::GetTotals();
    EXPECT_EQ(after.allocated, before.allocated);
    EXPECT_EQ(after.allocated32, before.allocated32);
    EXPECT_EQ(after.blocks, before.blocks);
}

TEST_F(MemoryManagerTest, PoolBlocksOfLargePoolsAreTrackedBlocksLikeAnyOther)
{
    SKIP_WITHOUT_POOLS();
    // Past the first 8 MB of pool blocks, blocks come from large-page
    // regions: each is still a tracked block with its size and totals,
    // writable to its last byte, freed and resized like any other.
    constexpr size_t kBlock = size_t(1) << 20;
    std::vector<void*> blocks;
    blocks.reserve(80); // before the totals: the vector's block may open a pool
    const MemoryManager::Totals before = MemoryManager::GetTotals();
    for (int i = 0; i < 80; ++i)
    {
        void* p = MemAllocPoolBlock(kBlock + 32);
        ASSERT_NE(p, nullptr) << i;
        EXPECT_TRUE(MemoryManager::IsValidPointer(p)) << i;
        EXPECT_EQ(MemoryManager::BlockSize(p), int(kBlock + 32)) << i;
        static_cast<uint8_t*>(p)[0] = uint8_t(i);
        static_cast<uint8_t*>(p)[kBlock + 31] = uint8_t(i);
        for (void* q : blocks)
            ASSERT_TRUE(static_cast<uint8_t*>(p) >= static_cast<uint8_t*>(q) + kBlock + 32 ||
                        static_cast<uint8_t*>(q) >= static_cast<uint8_t*>(p) + kBlock + 32)
                << "blocks overlap";
        blocks.push_back(p);
    }
    EXPECT_EQ(MemoryManager::GetTotals().blocks, before.blocks + 80);
    EXPECT_EQ(MemoryManager::GetTotals().allocated, before.allocated + 80 * int64_t(kBlock + 32));
    // The last block resized: its bytes move to a block of its own.
    void* moved = MemRealloc(blocks.back(), kBlock * 2);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(moved)[0], 79);
    EXPECT_EQ(static_cast<uint8_t*>(moved)[kBlock + 31], 79);
    EXPECT_EQ(static_cast<uint8_t*>(moved)[kBlock + 32], 0);
    blocks.back() = moved;
    for (size_t i = 0; i + 1 < blocks.size(); ++i)
        EXPECT_EQ(static_cast<uint8_t*>(blocks[i])[kBlock + 31], uint8_t(i));
    for (void* p : blocks)
        MemFree(p);
    const MemoryManager::Totals after = MemoryManager::GetTotals();
    EXPECT_EQ(after.allocated, before.allocated);
    EXPECT_EQ(after.blocks, before.blocks);
}

TEST_F(MemoryManagerTest, AReservationReadsZeroUntilWrittenAndCountsInNoTotals)
{
    constexpr size_t kBytes = size_t(64) << 20;
    const MemoryManager::Totals before = MemoryManager::GetTotals();
    auto* a = static_cast<uint8_t*>(MemoryManager::ReserveZeroed(kBytes));
    auto* b = static_cast<uint8_t*>(MemoryManager::ReserveZeroed(kBytes));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(a + kBytes <= b || b + kBytes <= a) << "reservations overlap";
    // Bytes on both sides of the first 2 MB boundary and at the very end.
    for (size_t at : {size_t(0), (size_t(2) << 20) - 1, size_t(2) << 20, size_t(5) << 20, kBytes - 1})
    {
        EXPECT_EQ(a[at], 0) << at;
        a[at] = uint8_t(at | 1);
        EXPECT_EQ(b[at], 0) << at;
    }
    EXPECT_EQ(a[kBytes - 1], uint8_t((kBytes - 1) | 1));
    EXPECT_EQ(a[(size_t(2) << 20) + 1], 0);
    EXPECT_EQ(MemoryManager::GetTotals().allocated, before.allocated);
    EXPECT_EQ(MemoryManager::GetTotals().blocks, before.blocks);
    MemoryManager::ReleaseReserved(a, kBytes);
    MemoryManager::ReleaseReserved(b, kBytes);
    MemoryManager::ReleaseReserved(nullptr, kBytes);
    EXPECT_EQ(MemoryManager::ReserveZeroed(0), nullptr);
}

// A mapped block is a tracked block like any other (totals, size, resizing
// that keeps its bytes and zeroes the new tail), takes memory only for the
// pages written, and gives its pages back to the system when freed.
TEST_F(MemoryManagerTest, AMappedBlockTakesWrittenPagesAndGivesThemBackWhenFreed)
{
    constexpr size_t kBytes = size_t(8) << 20;
    const MemoryManager::Totals before = MemoryManager::GetTotals();
    auto* p = static_cast<uint8_t*>(MemoryManager_AllocMapped(kBytes, __FILE__, __LINE__));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(MemoryManager::IsValidPointer(p));
    EXPECT_EQ(MemoryManager::GetTotals().allocated, before.allocated + int64_t(kBytes));
    EXPECT_EQ(MemoryManager::GetTotals().blocks, before.blocks + 1);
    memset(p, 0x21, 3 * 4096);
    p[kBytes - 1] = 0x42;
    // Grown by moving its pages: the bytes stay, the tail reads zero.
    p = static_cast<uint8_t*>(MemoryManager::Realloc(p, 2 * kBytes, __FILE__, __LINE__));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0x21);
    EXPECT_EQ(p[3 * 4096 - 1], 0x21);
    EXPECT_EQ(p[kBytes - 1], 0x42);
    EXPECT_EQ(p[kBytes], 0);
    EXPECT_EQ(p[2 * kBytes - 1], 0);
    EXPECT_EQ(MemoryManager::GetTotals().allocated, before.allocated + int64_t(2 * kBytes));
    // Cut to a small size, then grown again: the tail reads zero again.
    p = static_cast<uint8_t*>(MemoryManager::Realloc(p, 100, __FILE__, __LINE__));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[99], 0x21);
    p = static_cast<uint8_t*>(MemoryManager::Realloc(p, 5000, __FILE__, __LINE__));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[99], 0x21);
    EXPECT_EQ(p[100], 0);
    EXPECT_EQ(p[4999], 0);
    MemoryManager::Free(p);
    EXPECT_EQ(MemoryManager::GetTotals().allocated, before.allocated);
    EXPECT_EQ(MemoryManager::GetTotals().blocks, before.blocks);
#if !TALVEXION_SANITIZED
    // Written pages only; none after the block is freed.
    auto* q = static_cast<uint8_t*>(MemoryManager_AllocMapped(kBytes, __FILE__, __LINE__));
    ASSERT_NE(q, nullptr);
    q[0] = 1;
    q[kBytes / 2] = 1;
    const uintptr_t first = reinterpret_cast<uintptr_t>(q) & ~uintptr_t(4095);
    std::vector<unsigned char> pages(kBytes / 4096 + 1);
    ASSERT_EQ(mincore(reinterpret_cast<void*>(first), kBytes, pages.data()), 0);
    size_t resident = 0;
    for (unsigned char v : pages)
        resident += v & 1;
    EXPECT_LE(resident, 4u);
    MemoryManager::Free(q);
    EXPECT_NE(mincore(reinterpret_cast<void*>(first), 4096, pages.data()), 0) << "the pages went back";
#endif
}

// Mapped blocks count against the limits as every other block does, when
// made and when grown. (A failure gives the reserve to its report; the next
// frame takes it again, so each refusal below is measured against the same
// room.)
TEST_F(MemoryManagerTest, MappedBlocksObeyTheLimitsLikeEveryOtherBlock)
{
    CapturedMainLog log;
    constexpr size_t kMB = size_t(1) << 20;
    struct Unlimited
    {
        ~Unlimited() { MemoryManager::SetLimit(0); }
    } unlimited;
    MemoryManager::FrameTick();
    ASSERT_TRUE(MemoryManager::HoldsReserve());
    // Room for 4 MB beside what is held (the reserve counts in the limit).
    MemoryManager::SetLimit(MemoryManager::TotalAllocated() + int64_t(8 * kMB) + int64_t(4 * kMB));
    EXPECT_EQ(MemoryManager_AllocMapped(5 * kMB, __FILE__, __LINE__), nullptr);
    MemoryManager::FrameTick();
    auto* p = static_cast<uint8_t*>(MemoryManager_AllocMapped(kMB, __FILE__, __LINE__));
    ASSERT_NE(p, nullptr);
    p[0] = 7;
    EXPECT_EQ(MemoryManager::Realloc(p, 7 * kMB, __FILE__, __LINE__), nullptr);
    MemoryManager::FrameTick();
    EXPECT_EQ(p[0], 7); // a refused growth leaves the block as it was
    // (Sanitized builds grow it by a copy, the old block beside the new.)
    p = static_cast<uint8_t*>(MemoryManager::Realloc(p, 2 * kMB, __FILE__, __LINE__));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 7);
    MemoryManager::Free(p);
    MemoryManager::SetLimit(0);

    {
        MemoryManager::RunLimitScope limit(MemoryManager::TotalAllocated() + int64_t(4 * kMB));
        EXPECT_EQ(MemoryManager_AllocMapped(5 * kMB, __FILE__, __LINE__), nullptr);
        EXPECT_TRUE(MemoryManager::RunLimitPassed());
    }
    MemoryManager::FrameTick();
    {
        MemoryManager::RunLimitScope limit(MemoryManager::TotalAllocated() + int64_t(4 * kMB));
        p = static_cast<uint8_t*>(MemoryManager_AllocMapped(2 * kMB, __FILE__, __LINE__));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(MemoryManager::Realloc(p, 7 * kMB, __FILE__, __LINE__), nullptr);
        EXPECT_TRUE(MemoryManager::RunLimitPassed());
    }
    MemoryManager::Free(p);
    MemoryManager::FrameTick();
}

TEST_F(MemoryManagerTest, TotalsCountTrackedBlocks)
{
    const MemoryManager::Totals before = MemoryManager::GetTotals();
    const size_t size = TrackedSize(1000);
    void* p = MemAlloc(size);
    const MemoryManager::Totals during = MemoryManager::GetTotals();
    MemFree(p);
    const MemoryManager::Totals after = MemoryManager::GetTotals();

    EXPECT_EQ(during.allocated, before.allocated + int64_t(size));
    EXPECT_EQ(during.allocatedAlt, before.allocatedAlt + int64_t(size));
    EXPECT_EQ(during.allocated32, before.allocated32 + int32_t(size));
    EXPECT_EQ(during.blocks, before.blocks + 1);
    EXPECT_EQ(after.allocated, before.allocated);
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(MemoryManager::TotalAllocated(), after.allocated);
    EXPECT_EQ(MemoryManager::TrackedBlockCount(), after.blocks);
}

TEST_F(MemoryManagerTest, BlocksMadeBeforeInitAreTracked)
{
    EXPECT_TRUE(MemoryManager::IsValidPointer(g_madeBeforeInit));
    EXPECT_TRUE(MemoryManager::IsValidPointer(g_madeBeforeInit->data()));
    EXPECT_EQ(MemoryManager::BlockSize(g_madeBeforeInit), static_cast<int>(sizeof(std::string)));
}

TEST_F(MemoryManagerTest, ForeignPointersAreRecognised)
{
    // Raw malloc blocks, small and large (the large one is mapped on its own,
    // 16 bytes into a page): not ours, and Free hands them to free().
    const int32_t blocks = OwnTrackedBlocks();
    for (size_t size : {24u, 4000u, 1u << 20})
    {
        void* raw = malloc(size);
        ASSERT_NE(raw, nullptr);
        memset(raw, 0xDE, size);
        EXPECT_FALSE(MemoryManager::IsValidPointer(raw)) << size;
        EXPECT_EQ(MemoryManager::BlockSize(raw), 0) << size;
        EXPECT_EQ(MemoryManager::PoolCellSize(raw), 0) << size;
        MemFree(raw);
    }
    EXPECT_EQ(OwnTrackedBlocks(), blocks);

    EXPECT_FALSE(MemoryManager::IsValidPointer(nullptr));
    int onStack[16] = {};
    EXPECT_FALSE(MemoryManager::IsValidPointer(&onStack[8]));

    // A pointer at the very start of a mapping whose page before is gone:
    // looking for a header there must not fault.
    const long page = sysconf(_SC_PAGESIZE);
    char* map = static_cast<char*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(munmap(map, page), 0);
    for (int offset : {0, 8, 16, 24})
    {
        EXPECT_FALSE(MemoryManager::IsValidPointer(map + page + offset)) << offset;
        EXPECT_EQ(MemoryManager::BlockSize(map + page + offset), 0) << offset;
    }
    munmap(map + page, page);
}

TEST_F(MemoryManagerTest, AlignedBlocks)
{
    const int32_t blocks = OwnTrackedBlocks();
    bool sawMarker = false;
    for (int alignment : {1, 3, 8, 16, 20, 24, 32, 128, 4096})
    {
        for (size_t size : {1u, 100u, 5000u})
        {
            for (int round = 0; round < 8; ++round)
            {
                unsigned char* p = static_cast<unsigned char*>(
                    MemoryManager::AllocAligned(size, alignment, __FILE__, __LINE__));
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << alignment;
                EXPECT_TRUE(AllZero(p, size));
                EXPECT_TRUE(MemoryManager::IsValidPointer(p)) << alignment << "/" << size;
                EXPECT_EQ(MemoryManager::PoolCellSize(p), 0);
                uint32_t marker[2];
                memcpy(marker, p - 8, sizeof marker);
                if (marker[0] == 0x1234ABCDu && (marker[1] & 0x80000000u))
                {
                    sawMarker = true;
                    EXPECT_LT(marker[1] & 0x7FFFFFFFu, static_cast<uint32_t>(alignment));
                }
                memset(p, 0x5A, size);
                if (round % 2)
                {
                    unsigned char* q = static_cast<unsigned char*>(MemRealloc(p, size + 64));
                    ASSERT_NE(q, nullptr);
                    EXPECT_TRUE(std::all_of(q, q + size, [](unsigned char b) { return b == 0x5A; }));
                    p = q;
                }
                MemFree(p);
            }
        }
    }
    EXPECT_TRUE(sawMarker);
    EXPECT_EQ(OwnTrackedBlocks(), blocks);
}

TEST_F(MemoryManagerTest, FailureReachesCallbackWithMessage)
{
    static std::string seen;
    static int seenCode;
    seen.clear();
    seenCode = 0;
    MemoryErrorCallback = [](const char* text, int code)
    {
        seen = text;
        seenCode = code;
    };
    CapturedMainLog log;
    EXPECT_EQ(MemAlloc(kAbsurdSize), nullptr);
    EXPECT_EQ(seen, "Memory allocation failed: Attempting to allocate 9223372036854775808 bytes\n");
    EXPECT_EQ(seenCode, 1);
    // The totals are dumped on the main log first.
    EXPECT_EQ(std::string(log.text.Text()).rfind("Total memory used = ", 0), 0u);

    // A failed realloc leaves the block where it was.
    seen.clear();
    char* p = static_cast<char*>(MemAlloc(40));
    strcpy(p, "kept");
    EXPECT_EQ(MemRealloc(p, kAbsurdSize), nullptr);
    EXPECT_EQ(seen, "Memory allocation failed: Attempting to allocate 9223372036854775808 bytes\n");
    EXPECT_STREQ(p, "kept");
    MemFree(p);

    MemoryErrorCallback = nullptr;
    seen.clear();
    EXPECT_EQ(MemAlloc(kAbsurdSize), nullptr);
    EXPECT_EQ(seen, "");
}

// The failures for want of memory are counted (the collector runs a
// collection the game asks for at once after one): those of any thread,
// not those a quiet scope takes back nor the refusals of a run limit.
TEST_F(MemoryManagerTest, FailuresForWantOfMemoryAreCounted)
{
    CapturedMainLog log;
    struct Case
    {
        const char* name;
        void (*fail)();
        uint64_t counted;
    };
    const Case cases[] = {
        {"a refused block", [] { EXPECT_EQ(MemAlloc(kAbsurdSize), nullptr); }, 1},
        {"a refused block on another thread",
         []
         {
             Thread t;
             ASSERT_TRUE(Thread::Start(
                 &t, [](Thread*) { EXPECT_EQ(MemAlloc(kAbsurdSize), nullptr); }, nullptr, "alloc", 0));
             t.Join();
         },
         1},
        {"in a quiet scope",
         []
         {
             MemoryManager_QuietScope quiet;
             EXPECT_EQ(MemAlloc(kAbsurdSize), nullptr);
         },
         0},
        {"a run limit's refusal",
         []
         {
             MemoryManager::RunLimitScope limit(MemoryManager::TotalAllocated());
             EXPECT_EQ(MemoryManager::Alloc(size_t(1) << 20, __FILE__, __LINE__, false), nullptr);
         },
         0},
    };
    for (const Case& c : cases)
    {
        const uint64_t before = MemoryManager::Failures();
        c.fail();
        EXPECT_EQ(MemoryManager::Failures() - before, c.counted) << c.name;
        MemoryManager::FrameTick();
    }
}

// Work done for a request fails into its owner: a failed allocation in it
// throws MemoryRequestFailure out to the scope's owner (on any thread),
// raises no game error, logs nothing and leaves the reserve where it is;
// what its caller handles (a quiet scope, a library) still gives null, and
// game code it runs raises the game's error as anywhere else.
TEST_F(MemoryManagerTest, WorkForARequestFailsIntoItsOwnerAndNeverRaisesTheGamesError)
{
    static int raised;
    raised = 0;
    MemoryErrorCallback = [](const char* text, int)
    {
        ++raised;
        throw std::runtime_error(text);
    };
    CapturedMainLog log;
    enum Outcome
    {
        kRequestFailed,
        kGoesOn,
        kGameError,
    };
    struct Case
    {
        const char* name;
        void (*work)();
        Outcome outcome;
    };
    const Case cases[] = {
        {"a block", [] { MemAlloc(g_absurdSize); }, kRequestFailed},
        {"an object", [] { Keep(::operator new(g_absurdSize)); }, kRequestFailed},
        {"a block growing", [] { MemFree(MemRealloc(MemAlloc(64), g_absurdSize)); }, kRequestFailed},
        {"a block of a quiet scope",
         []
         {
             MemoryManager_QuietScope quiet;
             EXPECT_EQ(MemAlloc(g_absurdSize), nullptr);
         },
         kGoesOn},
        {"a library's block",
         []
         {
             const MemoryShareScope library(MemoryShare::kLibrary);
             EXPECT_EQ(MemAlloc(g_absurdSize), nullptr);
         },
         kGoesOn},
        {"game code the request runs",
         []
         {
             const MemoryShareScope game(MemoryShare::kGame);
             MemAlloc(g_absurdSize);
         },
         kGameError},
    };
    for (const Case& c : cases)
    {
        raised = 0;
        const uint64_t failures = MemoryManager::Failures();
        const std::string logged = log.text.Text();
        bool done = false;
        bool gameError = false;
        try
        {
            done = MemoryManager_DoForRequest(c.work);
        }
        catch (const std::runtime_error&)
        {
            gameError = true;
        }
        EXPECT_FALSE(MemoryManager_ForRequest()) << c.name;
        EXPECT_EQ(done, c.outcome == kGoesOn) << c.name;
        EXPECT_EQ(gameError, c.outcome == kGameError) << c.name;
        EXPECT_EQ(raised, c.outcome == kGameError ? 1 : 0) << c.name;
        if (c.outcome == kRequestFailed)
        {
            EXPECT_TRUE(MemoryManager::HoldsReserve()) << c.name;
            EXPECT_EQ(MemoryManager::Failures() - failures, 1u) << c.name;
            EXPECT_EQ(log.text.Text(), logged) << c.name;
        }
        MemoryManager::RestoreReserve(true);
        MemoryManager::FrameTick();
    }

    // On another thread, where a failure otherwise gives null.
    static bool otherDone;
    otherDone = true;
    Thread t;
    ASSERT_TRUE(Thread::Start(
        &t, [](Thread*) { otherDone = MemoryManager_DoForRequest([] { MemAlloc(g_absurdSize); }); }, nullptr,
        "request", 0));
    t.Join();
    EXPECT_FALSE(otherDone);

    // Once the scope is over, a failure is the game's error again.
    raised = 0;
    EXPECT_THROW(MemAlloc(g_absurdSize), std::runtime_error);
    EXPECT_EQ(raised, 1);
    MemoryManager::RestoreReserve(true);
}

TEST_F(MemoryManagerTest, CallbackRunsWithoutTheLockAndMayThrow)
{
    // The runner's callback raises a script error. While it runs, another
    // thread must still be able to allocate; afterwards too.
    static std::atomic<bool> otherThreadDone;
    MemoryErrorCallback = [](const char* text, int)
    {
        otherThreadDone = false;
        static Thread t;
        Thread::Start(
            &t,
            [](Thread*)
            {
                MemFree(MemAlloc(700));
                otherThreadDone = true;
            },
            nullptr, "alloc", 0);
        for (int i = 0; i < 5000 && !otherThreadDone; ++i)
            Thread::Sleep(1);
        if (otherThreadDone)
            t.Join();
        throw std::runtime_error(text);
    };
    CapturedMainLog log;
    EXPECT_THROW(MemAlloc(kAbsurdSize), std::runtime_error);
    EXPECT_TRUE(otherThreadDone) << "the allocator was locked while the callback ran";

    std::atomic<bool> allocated{false};
    Thread t;
    ASSERT_TRUE(Thread::Start(
        &t,
        [](Thread* self)
        {
            void* p = MemAlloc(64);
            static_cast<std::atomic<bool>*>(self->argument)->store(p != nullptr);
            MemFree(p);
        },
        &allocated, "alloc", 0));
    t.Join();
    EXPECT_TRUE(allocated);
}

TEST_F(MemoryManagerTest, FailureOnOtherThreadIsLoggedNotRaised)
{
    static std::atomic<int> calls;
    calls = 0;
    MemoryErrorCallback = [](const char*, int)
    {
        ++calls;
        throw std::runtime_error("must not reach a worker thread");
    };
    CapturedMainLog log;
    std::atomic<bool> gotNull{false};
    Thread t;
    ASSERT_TRUE(Thread::Start(
        &t,
        [](Thread* self)
        { static_cast<std::atomic<bool>*>(self->argument)->store(MemAlloc(kAbsurdSize) == nullptr); },
        &gotNull, "alloc", 0));
    t.Join();
    EXPECT_TRUE(gotNull);
    EXPECT_EQ(calls, 0);
    EXPECT_NE(std::string(log.text.Text())
                  .find("Memory allocation failed: Attempting to allocate 9223372036854775808 bytes\n"),
              std::string::npos);
}

// Puts the manager's limit back however the test ends.
struct LimitScope
{
    explicit LimitScope(int64_t bytes) { MemoryManager::SetLimit(bytes); }
    ~LimitScope() { MemoryManager::SetLimit(0); }
    LimitScope(const LimitScope&) = delete;
    LimitScope& operator=(const LimitScope&) = delete;
};

// Memory runs out under a limit: the reserve, held while the game runs, is
// given to the report of the failure, whose own allocations (here 4 MB, far
// more than the runner's report takes) then succeed; the next frame takes
// the reserve again, and the same request fails again.
TEST_F(MemoryManagerTest, AFailureGivesTheReserveToItsReportUntilTheNextFrame)
{
    static int calls;
    static bool reportAllocated;
    calls = 0;
    reportAllocated = false;
    MemoryErrorCallback = [](const char* text, int)
    {
        ++calls;
        void* report = MemAllocNoClear(size_t(4) << 20);
        reportAllocated = report != nullptr;
        MemFree(report);
        throw std::runtime_error(text);
    };
    MemoryManager::FrameTick();
    ASSERT_TRUE(MemoryManager::HoldsReserve());
    CapturedMainLog log;
    {
        // Room for 8.5 MB only once the reserve is given up (less than the
        // 1 MB asked for while it is held); what the first report leaves in
        // the pools (the log's lines, the totals) is well within it.
        LimitScope limit(MemoryManager::TotalAllocated() + (int64_t(17) << 19));
        EXPECT_THROW(MemAllocNoClear(size_t(1) << 20), std::runtime_error);
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(reportAllocated);
        EXPECT_FALSE(MemoryManager::HoldsReserve());
        // The game's catch has the room too, until the next frame.
        void* caught = MemAllocNoClear(size_t(1) << 20);
        EXPECT_NE(caught, nullptr);
        MemFree(caught);
        MemoryManager::FrameTick();
        EXPECT_TRUE(MemoryManager::HoldsReserve());
        EXPECT_THROW(MemAllocNoClear(size_t(1) << 20), std::runtime_error);
        EXPECT_EQ(calls, 2);
        EXPECT_TRUE(reportAllocated);
    }
    MemoryManager::FrameTick();
    EXPECT_TRUE(MemoryManager::HoldsReserve());
}

// A failure inside the report of another (the runner's report allocates its
// text, call stack and exception) is not reported again, which would
// allocate again and recurse until the stack is gone: the process ends with
// the failure's text and exit code 1. The same for an uncaught
// std::bad_alloc of an operator new that could raise no error.
TEST(MemoryManagerDeathTest, AFailureInsideTheReportOfAnotherEndsTheProcessWithItsText)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const bool pools = MemoryManager::PoolsEnabled();
    MemoryManager::Init();
    EXPECT_EXIT(
        {
            static StderrConsole console;
            g_pMainLog = &console;
            static int calls = 0;
            MemoryErrorCallback = [](const char*, int)
            {
                if (++calls > 1)
                {
                    fputs("reported again\n", stderr);
                    _exit(3);
                }
                // Beyond the limit even without the reserve.
                MemAllocNoClear(size_t(16) << 20);
                fputs("the report went on\n", stderr);
                _exit(4);
            };
            MemoryManager::SetLimit(MemoryManager::TotalAllocated() + (int64_t(1) << 20));
            MemAllocNoClear(size_t(64) << 20);
            _exit(5);
        },
        testing::ExitedWithCode(1), "Memory allocation failed: Attempting to allocate 16777216 bytes");
    EXPECT_EXIT(
        {
            static StderrConsole console;
            g_pMainLog = &console;
            MemoryErrorCallback = nullptr;
            // Out of a function that may not throw: std::terminate.
            []() noexcept { Keep(::operator new(g_absurdSize)); }();
            _exit(5);
        },
        testing::ExitedWithCode(1), "Memory allocation failed: Attempting to allocate 9223372036854775808 bytes");
    MemoryManager::SetPoolsEnabled(pools);
}

// The bytes of address space the process holds (VmSize).
uint64_t AddressSpaceInUse()
{
    FILE* f = fopen("/proc/self/status", "r");
    uint64_t kb = 0;
    char line[256];
    while (f != nullptr && fgets(line, sizeof line, f) != nullptr)
    {
        if (strncmp(line, "VmSize:", 7) == 0)
            kb = strtoull(line + 7, nullptr, 10);
    }
    if (f != nullptr)
        fclose(f);
    return kb * 1024;
}

// Lowers the process's address-space limit to its size now and bytes more
// (under a limit of the whole run, its hard limit stays: a process cannot
// raise it); false when the system refused.
bool LimitAddressSpaceTo(uint64_t bytes)
{
    rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0)
        return false;
    limit.rlim_cur = std::min<uint64_t>(AddressSpaceInUse() + bytes, limit.rlim_max);
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

// Under an address-space limit, a game fills its memory with blocks of the
// C library's heap, fails twice (the second failure uses up the room the
// reserve gave back) and frees them again: the heap keeps their space, and
// no new mapping fits. The reserve is taken again all the same, from the
// heap's free space, so the game's next failure has room for its report.
// (Where the limit stood when the manager started, as in the whole
// binary's run, the blocks are cells of the middle pools, whose blocks keep
// their address space until a give-back: the reserve gives back the blocks
// the game emptied.)
TEST(MemoryManagerDeathTest, TheReserveIsTakenAgainFromMemoryAGameGaveBack)
{
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve their shadow memory: no address-space limit leaves them room";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            MemoryErrorCallback = nullptr;
            MemoryManager::Init();
            MemoryManager::FrameTick();
            if (!MemoryManager::HoldsReserve())
                _exit(3);
            std::vector<void*> blocks;
            blocks.reserve(size_t(1) << 16);
            std::vector<void*> pins;
            pins.reserve(size_t(1) << 10);
            if (!LimitAddressSpaceTo(uint64_t(256) << 20))
                _exit(4);
            // Blocks of 16,000 bytes (tracked blocks of the heap), and every
            // 8 MB a small one that stays, as the game's other blocks do.
            for (int failures = 0; failures < 2 && blocks.size() < blocks.capacity();)
            {
                void* p = MemAllocNoClear(16000);
                if (p == nullptr)
                {
                    ++failures;
                    continue;
                }
                blocks.push_back(p);
                if (blocks.size() % 512 == 0 && pins.size() < pins.capacity())
                    pins.push_back(MemAllocNoClear(600));
            }
            if (MemoryManager::HoldsReserve())
                _exit(5);
            for (void* p : blocks)
                MemFree(p);
            MemoryManager::FrameTick();
            _exit(MemoryManager::HoldsReserve() ? 0 : 6);
        },
        testing::ExitedWithCode(0), "");
}

// In a death test's process: the manager starts under an address-space
// limit of the process's size and room bytes more (Init reads it: the
// middle pools serve from then on), its reserve held; false when the
// system refused the limit.
bool StartUnderAddressLimit(uint64_t room)
{
    MemoryErrorCallback = nullptr;
    if (!LimitAddressSpaceTo(room))
        return false;
    MemoryManager::Init();
    MemoryManager::FrameTick();
    return true;
}

// What a game fills its memory with: blocks of the given sizes in turn
// until one fails (at most 65,536), and every 256 of them a block of 600
// bytes that stays, as the game's other blocks do.
struct GameFill
{
    GameFill()
    {
        blocks.reserve(size_t(1) << 16);
        pins.reserve(size_t(1) << 10);
    }
    int64_t UntilFailure(std::initializer_list<size_t> sizes)
    {
        int64_t bytes = 0;
        for (size_t i = 0; blocks.size() < blocks.capacity(); ++i)
        {
            const size_t size = sizes.begin()[i % sizes.size()];
            void* p = MemAllocNoClear(size);
            if (p == nullptr)
                break;
            blocks.push_back(p);
            bytes += int64_t(size);
            if (blocks.size() % 256 == 0 && pins.size() < pins.capacity())
                pins.push_back(MemAllocNoClear(600));
        }
        return bytes;
    }
    void LetGo()
    {
        for (void* p : blocks)
            MemFree(p);
        blocks.clear();
    }
    std::vector<void*> blocks;
    std::vector<void*> pins;
};

// Games under an address-space limit of their own, each in a process of
// its own.
class MemoryManagerMiddleBlocksDeathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
#if TALVEXION_SANITIZED
        GTEST_SKIP() << "the sanitizers reserve their shadow memory: no address-space limit leaves them room";
#endif
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

// Under an address-space limit, blocks from 513 bytes up to below 128 KiB
// are cells of the middle pools, whose blocks are mappings of their own.
// A game fills its memory with such blocks and lets go of them: the
// give-back hands their blocks' address space back to the system, and a
// block larger than any stretch between those that stayed finds its room.
// (Blocks of the C library's heap kept the heap as large as at its
// fullest.)
TEST_F(MemoryManagerMiddleBlocksDeathTest, WhatTheGameLetGoOfGoesBackAndALargeBlockFindsItsRoom)
{
    EXPECT_EXIT(
        {
            if (!StartUnderAddressLimit(uint64_t(192) << 20))
                _exit(4);
            GameFill fill;
            const int64_t filled = fill.UntilFailure({1000, 5000, 20000, 60000});
            if (filled < (int64_t(64) << 20))
                _exit(5);
            fill.LetGo();
            const int64_t given = MemoryManager::GiveBackFreeMemory();
            if (given < filled * 3 / 4)
                _exit(6);
            MemoryManager::FrameTick();
            _exit(MemAllocNoClear(size_t(96) << 20) != nullptr ? 0 : 7);
        },
        testing::ExitedWithCode(0), "");
}

// Without a collection to give them back: a game that let go of many blocks
// of one size and fills its memory with blocks of another finds the room of
// the first, as it would in the C library's heap. The blocks it emptied go
// back when a block finds no room.
TEST_F(MemoryManagerMiddleBlocksDeathTest, ABlockThatFindsNoRoomFirstGivesBackTheBlocksTheGameEmptied)
{
    EXPECT_EXIT(
        {
            if (!StartUnderAddressLimit(uint64_t(192) << 20))
                _exit(4);
            GameFill fill;
            const int64_t first = fill.UntilFailure({5000});
            if (first < (int64_t(64) << 20))
                _exit(5);
            fill.LetGo();
            MemoryManager::FrameTick();
            const int64_t second = fill.UntilFailure({20000});
            _exit(second >= first * 3 / 4 ? 0 : 6);
        },
        testing::ExitedWithCode(0), "");
}

// A game fills its memory while the C library's heap holds free pieces too
// small for any block (what the libraries gave back): the game's blocks
// count them as room only for what the heap serves from them, and never
// grow the process into the room they leave. The runner's cushion is held
// apart all the same: the runner's own work has its 24 MB of blocks, and
// has them again once it let go of them and a frame took the cushion back.
TEST_F(MemoryManagerMiddleBlocksDeathTest, TheHeapsFreePiecesNeverStandForTheRunnersCushion)
{
    EXPECT_EXIT(
        {
            if (!StartUnderAddressLimit(uint64_t(192) << 20))
                _exit(4);
            if (!MemoryManager::HoldsRunnerCushion())
                _exit(5);
            std::vector<void*> raw;
            raw.reserve(size_t(48) << 10);
            for (size_t i = 0; i < raw.capacity(); ++i)
                raw.push_back(malloc(1000));
            for (size_t i = 0; i < raw.size(); i += 2)
                free(raw[i]);
            GameFill fill;
            if (fill.UntilFailure({1000, 5000, 20000, 60000, 200000}) < (int64_t(64) << 20))
                _exit(6);
            for (int round = 0; round < 2; ++round)
            {
                MemoryManager::FrameTick();
                void* mine[12];
                {
                    const MemoryShareScope runner(MemoryShare::kRunner);
                    for (void*& p : mine)
                        p = MemAllocNoClear(size_t(2) << 20);
                }
                for (void* p : mine)
                {
                    if (p == nullptr)
                        _exit(7 + round);
                }
                if (MemoryManager::HoldsRunnerCushion())
                    _exit(9);
                for (void* p : mine)
                    MemFree(p);
            }
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// Blocks resized through the middle pools' sizes, to and from the eight
// size classes and mappings of their own: the bytes up to the smaller size
// stay, those past the old size read zero, and a cell whose pool serves the
// new size too stays where it is.
class MemoryManagerMiddleBlocks : public MemoryManagerTest
{
protected:
    void SetUp() override
    {
        MemoryManagerTest::SetUp();
        // A room that never runs out stands for an address-space limit.
        MemoryManager::SetAddressRoomSource([] { return int64_t(1) << 40; });
    }
    void TearDown() override
    {
        MemoryManager::SetAddressRoomSource(nullptr);
        MemoryManagerTest::TearDown();
    }
};

TEST_F(MemoryManagerMiddleBlocks, ResizingKeepsTheBytesAndZeroesTheTail)
{
    SKIP_WITHOUT_POOLS();
    struct Step
    {
        size_t size;
        int cell;  // the pool's cell size; 0 for a tracked block
        int stays; // 1: the same block as before, 0: another, -1: either
    };
    const Step steps[] = {
        {600, 640, 0},        {700, 768, 0},      {690, 768, 1},         {760, 768, 1},
        {3000, 3072, 0},      {2600, 3072, 1},    {100, 128, 0},         {1000, 1024, 0},
        {16384, 16384, 0},    {16000, 16384, 0},  {131071, 131072, 0},   {131072, 131072, 1},
        {200000, 0, 0},       {300000, 0, -1},
    };
    unsigned char* p = nullptr;
    size_t old = 0;
    for (const Step& step : steps)
    {
        auto* q = static_cast<unsigned char*>(MemRealloc(p, step.size));
        ASSERT_NE(q, nullptr) << step.size;
        EXPECT_EQ(MemoryManager::PoolCellSize(q), step.cell) << step.size;
        if (step.stays >= 0)
            EXPECT_EQ(q == p, step.stays == 1) << step.size;
        for (size_t i = 0; i < std::min(old, step.size); ++i)
            ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7 + 1)) << step.size << " at " << i;
        EXPECT_TRUE(AllZero(q + std::min(old, step.size), step.size - std::min(old, step.size))) << step.size;
        for (size_t i = 0; i < step.size; ++i)
            q[i] = static_cast<unsigned char>(i * 7 + 1);
        p = q;
        old = step.size;
    }
    MemFree(p);
}

TEST_F(MemoryManagerTest, OperatorNew)
{
    // Size 0 still gives distinct, usable blocks.
    void* a = ::operator new(0);
    void* b = ::operator new(0);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    ::operator delete(a);
    ::operator delete(b);

    // Zero-filled, and arrays too.
    for (int round = 0; round < 2; ++round)
    {
        int* values = new int[50];
        EXPECT_TRUE(AllZero(values, 50 * sizeof(int)));
        std::fill(values, values + 50, -1);
        delete[] values;
    }

    struct alignas(64) Wide
    {
        char bytes[64];
    };
    Wide* w = new Wide;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 64, 0u);
    delete w;
    void* n = ::operator new(100, std::align_val_t(256), std::nothrow);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(n) % 256, 0u);
    ::operator delete(n, std::align_val_t(256));

    // Failure throws instead of returning null; the nothrow forms give null.
    const size_t absurd = g_absurdSize;
    EXPECT_THROW(Keep(::operator new(absurd)), std::bad_alloc);
    EXPECT_THROW(Keep(::operator new[](absurd)), std::bad_alloc);
    CapturedMainLog log;
    EXPECT_EQ(Keep(::operator new(absurd, std::nothrow)), nullptr);
    EXPECT_EQ(Keep(::operator new[](absurd, std::nothrow)), nullptr);
}

TEST_F(MemoryManagerTest, DumpTotalsReportsBytesInUse)
{
    static int64_t reported;
    static std::string name;
    reported = -1;
    int seenCalls = 0;
    CapturedMainLog log;
    MemoryManager::DumpTotals(
        [](void* user, const char* n, int64_t v)
        {
            name = n;
            reported = v;
            *static_cast<int*>(user) += 1;
        },
        &seenCalls);
    EXPECT_EQ(seenCalls, 1);
    EXPECT_EQ(name, "totalUsed");
    EXPECT_GT(reported, 0);
    long long bytes = -1;
    unsigned long long hex = 0;
    float mb = -1;
    ASSERT_EQ(sscanf(log.text.Text(), "Total memory used = %lld(0x%llx) bytes %fMB\n", &bytes, &hex, &mb), 3)
        << log.text.Text();
    EXPECT_EQ(bytes, reported);
    EXPECT_EQ(hex, static_cast<unsigned long long>(bytes));

    // Past 4 GiB the figure goes on (blocks the system maps without
    // touching them cost no memory).
    void* first = MemAllocNoClear(size_t(9) << 28);
    void* second = MemAllocNoClear(size_t(9) << 28);
    if (first == nullptr || second == nullptr)
    {
        MemFree(first);
        MemFree(second);
        GTEST_SKIP() << "the system refused two blocks of 2.25 GiB";
    }
    log.text.Clear();
    MemoryManager::DumpTotals([](void*, const char*, int64_t v) { reported = v; }, nullptr);
    MemFree(first);
    MemFree(second);
    ASSERT_EQ(sscanf(log.text.Text(), "Total memory used = %lld(0x%llx) bytes %fMB\n", &bytes, &hex, &mb), 3)
        << log.text.Text();
    EXPECT_GT(reported, int64_t(9) << 29);
    EXPECT_EQ(bytes, reported);
    EXPECT_EQ(hex, static_cast<unsigned long long>(bytes));
    EXPECT_GT(mb, 4.5f * 1024);
}

namespace
{
// The figure DumpTotals reports (its log line goes to a captured log).
int64_t TotalUsed()
{
    static int64_t reported;
    CapturedMainLog log;
    MemoryManager::DumpTotals([](void*, const char*, int64_t v) { reported = v; }, nullptr);
    return reported;
}
} // namespace

TEST_F(MemoryManagerTest, BytesInUseFollowCellsOfEveryPoolBlockBackToTheirStart)
{
    SKIP_WITHOUT_POOLS();
    // What a large data structure does: 400,000 small cells (25.6 MB of
    // 64-byte cells), so that past the first 8 MB of pool blocks they come
    // from the manager's own large-page regions, which the C library's
    // figures never see. Their cells count while in use, and once freed
    // the figure comes back to where it started, never below 0.
    constexpr int kCells = 400000;
    constexpr int64_t kBytes = int64_t(kCells) * 64;
    std::vector<void*> cells;
    cells.reserve(kCells);
    const int64_t before = TotalUsed();
    ASSERT_GT(before, 0);
    for (int i = 0; i < kCells; ++i)
        cells.push_back(MemAllocNoClear(64));
    const int64_t full = TotalUsed();
    EXPECT_GE(full - before, kBytes);
    EXPECT_LE(full - before, kBytes + (int64_t(4) << 20)); // the cells and at most a pool block or so more
    for (void* p : cells)
        MemFree(p);
    const int64_t after = TotalUsed();
    EXPECT_GT(after, 0);
    EXPECT_LE(std::abs(after - before), int64_t(1) << 20);
}

TEST_F(MemoryManagerTest, ThreadsAllocateAndFreeTogether)
{
    constexpr int kThreads = 4;
    struct Work
    {
        int id;
        std::atomic<int>* failures;
    };
    std::atomic<int> failures{0};
    Work work[kThreads];
    Thread threads[kThreads];
    for (int i = 0; i < kThreads; ++i)
    {
        work[i] = Work{i, &failures};
        ASSERT_TRUE(Thread::Start(
            &threads[i],
            [](Thread* self)
            {
                const Work& w = *static_cast<Work*>(self->argument);
                const size_t sizes[] = {8, 12, 40, 100, 300, 512, 700, 16384, 20000};
                unsigned char* held[32] = {};
                size_t heldSize[32] = {};
                unsigned seed = 12345u + static_cast<unsigned>(w.id);
                for (int step = 0; step < 3000; ++step)
                {
                    seed = seed * 1103515245u + 12345u;
                    const int slot = static_cast<int>((seed >> 8) % 32);
                    if (held[slot])
                    {
                        const unsigned char mark = static_cast<unsigned char>(w.id * 32 + slot);
                        for (size_t k = 0; k < heldSize[slot]; ++k)
                            if (held[slot][k] != mark)
                            {
                                ++*w.failures;
                                break;
                            }
                        if ((seed >> 20) % 4 == 0)
                            MemoryManager::Free(held[slot]);
                        else
                            ::operator delete(held[slot]);
                        held[slot] = nullptr;
                        continue;
                    }
                    const size_t size = sizes[(seed >> 16) % (sizeof sizes / sizeof sizes[0])];
                    unsigned char* p = (seed >> 24) % 5 == 0
                                           ? static_cast<unsigned char*>(
                                                 MemoryManager::AllocAligned(size, 64, __FILE__, __LINE__))
                                           : static_cast<unsigned char*>(::operator new(size));
                    memset(p, w.id * 32 + slot, size);
                    held[slot] = p;
                    heldSize[slot] = size;
                }
                for (unsigned char* p : held)
                    MemoryManager::Free(p);
            },
            &work[i], "worker", 0));
    }
    for (Thread& t : threads)
        t.Join();
    EXPECT_EQ(failures, 0);
}

// A run limit holds for its own thread only, counts bytes charged from
// outside the manager, and its scope puts back the limit the thread had
// before, also when the run is left by an exception.
TEST_F(MemoryManagerTest, ARunLimitHoldsForItsThreadAndItsScopePutsBackThePreviousOne)
{
    CapturedMainLog log;
    const int64_t total = MemoryManager::TotalAllocated();
    {
        MemoryManager::RunLimitScope outer(total + (int64_t(4) << 20));
        EXPECT_TRUE(MemoryManager::ChargeRunLimit(int64_t(3) << 20));
        // 3 MiB charged: another 2 MiB passes the 4 MiB, here and for a block.
        EXPECT_FALSE(MemoryManager::ChargeRunLimit(int64_t(2) << 20));
        EXPECT_TRUE(MemoryManager::RunLimitPassed());

        // Another thread allocates as it likes and sees no limit passed.
        struct Seen
        {
            bool passed = true;
            bool gotBlock = false;
        } seen;
        Thread other;
        ASSERT_TRUE(Thread::Start(
            &other,
            [](Thread* self)
            {
                auto* s = static_cast<Seen*>(self->argument);
                s->passed = MemoryManager::RunLimitPassed();
                void* p = MemoryManager::Alloc(size_t(16) << 20, __FILE__, __LINE__, false);
                s->gotBlock = p != nullptr;
                MemoryManager::Free(p);
                EXPECT_TRUE(MemoryManager::ChargeRunLimit(int64_t(1) << 40));
            },
            &seen, "other", 0));
        other.Join();
        EXPECT_FALSE(seen.passed);
        EXPECT_TRUE(seen.gotBlock);

        // A nested run has a limit of its own, and leaving it by an
        // exception puts the outer one back as it was.
        try
        {
            MemoryManager::RunLimitScope inner(MemoryManager::TotalAllocated() + (int64_t(64) << 20));
            EXPECT_FALSE(MemoryManager::RunLimitPassed());
            void* p = MemoryManager::Alloc(size_t(8) << 20, __FILE__, __LINE__, false);
            EXPECT_NE(p, nullptr);
            MemoryManager::Free(p);
            throw std::runtime_error("left");
        }
        catch (const std::runtime_error&)
        {
        }
        EXPECT_TRUE(MemoryManager::RunLimitPassed());
        EXPECT_EQ(MemoryManager::Alloc(size_t(2) << 20, __FILE__, __LINE__, false), nullptr);
    }
    EXPECT_FALSE(MemoryManager::RunLimitPassed());
    EXPECT_TRUE(MemoryManager::ChargeRunLimit(int64_t(1) << 40));
    void* p = MemoryManager::Alloc(size_t(8) << 20, __FILE__, __LINE__, false);
    EXPECT_NE(p, nullptr);
    MemoryManager::Free(p);
}

// Under an address-space limit the manager's blocks leave a margin of it
// to others (the graphics driver, thread stacks): a block that would take
// it fails as one the system refused. The room is read again only after the
// total grew past what the last reading allowed, and again after blocks
// went; while a failure's report is made, the margin may be used, and for
// the rest of its frame 16 MB of it. (The game's blocks; the runner's cushion,
// held whole, is the source's room less its 32 MB.)
TEST_F(MemoryManagerTest, BlocksLeaveAMarginOfTheAddressSpaceToOthers)
{
    CapturedMainLog log;
    // The runner's callback raises the game's error; this one only lets
    // the report begin.
    MemoryErrorCallback = [](const char*, int) {};
    constexpr int64_t kMB = int64_t(1) << 20;
    constexpr int64_t kCushion = 32 * kMB; // the runner's
    static int64_t room;
    static int readings;
    struct Source
    {
        Source() { MemoryManager::SetAddressRoomSource([] { return ++readings, room; }); }
        ~Source() { MemoryManager::SetAddressRoomSource(nullptr); }
    } source;
    room = int64_t(1) << 40;
    MemoryManager::FrameTick(); // the reserve and the runner's cushion held
    ASSERT_TRUE(MemoryManager::HoldsReserve());
    ASSERT_TRUE(MemoryManager::HoldsRunnerCushion());
    auto take = [](int64_t bytes) { return MemoryManager::Alloc(size_t(bytes), __FILE__, __LINE__, false); };

    room = kCushion + 40 * kMB; // 8 MB above the margin
    readings = 0;
    void* a = take(4 * kMB);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(readings, 1);
    room = kCushion + 34 * kMB; // the process grew: 2 MB above the margin
    void* b = take(4 * kMB); // within what the last reading allowed
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(readings, 1);
    void* c = take(kMB);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(readings, 2);
    EXPECT_EQ(take(3 * kMB), nullptr); // would take a megabyte of the margin
    // The failure gave the reserve to its report, which may take the margin
    // until the game's code goes on.
    EXPECT_FALSE(MemoryManager::HoldsReserve());
    void* d = take(3 * kMB);
    EXPECT_NE(d, nullptr);
    MemoryManager::Free(d);
    // The catch: the reserve is whole again; for the rest of the frame 16
    // MB of the margin are the game's and the runner's, no more.
    MemoryManager::RestoreReserve(false);
    ASSERT_TRUE(MemoryManager::HoldsReserve());
    void* f = take(3 * kMB);
    EXPECT_NE(f, nullptr);
    MemoryManager::Free(f);
    EXPECT_EQ(take(19 * kMB), nullptr);
    MemoryManager::FrameTick();
    ASSERT_TRUE(MemoryManager::HoldsReserve());
    EXPECT_EQ(take(3 * kMB), nullptr);
    MemoryManager::FrameTick();

    // Blocks given back count again when taken again: the room is read anew.
    MemoryManager::Free(a);
    MemoryManager::Free(b);
    room = kCushion + 50 * kMB;
    const int before = readings;
    void* e = take(12 * kMB);
    EXPECT_NE(e, nullptr);
    EXPECT_EQ(readings, before + 1);
    MemoryManager::Free(c);
    MemoryManager::Free(e);
    EXPECT_TRUE(MemoryManager::HoldsRunnerCushion());
}

// Whose work a block serves decides how much of the address space it must
// leave: the blocks of every share find the runner's cushion (32 MB) held already,
// the game's leave the margin (32 MB) besides, the runner's may take that
// room when nothing else is left, a library's (the graphics driver's) the
// margin too, never the runner's cushion. Only the game's failures raise its
// error; a library's never does, not even through operator new. A reading
// made for another share never lets the game's blocks into the room it
// leaves.
TEST_F(MemoryManagerTest, EachShareLeavesItsOwnPartOfTheAddressSpace)
{
    CapturedMainLog log;
    static int raised;
    raised = 0;
    MemoryErrorCallback = [](const char*, int) { ++raised; };
    constexpr int64_t kMB = int64_t(1) << 20;
    static int64_t room;
    struct Source
    {
        Source() { MemoryManager::SetAddressRoomSource([] { return room; }); }
        ~Source() { MemoryManager::SetAddressRoomSource(nullptr); }
    } source;
    // The cushion is taken again at each frame where the address space leaves
    // it; a room that never runs out stands for one with everything let go.
    auto whole = []
    {
        room = int64_t(1) << 40;
        MemoryManager::RestoreReserve(true);
        MemoryManager::FrameTick();
    };
    whole();
    ASSERT_TRUE(MemoryManager::HoldsReserve());
    ASSERT_TRUE(MemoryManager::HoldsRunnerCushion());
    auto take = [](int64_t bytes) { return MemoryManager::Alloc(size_t(bytes), __FILE__, __LINE__, false); };

    struct Case
    {
        MemoryShare share;
        int64_t room, bytes;
        bool given;
    };
    const Case cases[] = {
        // The source's room less the runner's cushion held, less the margin.
        {MemoryShare::kRunner, 72, 8, true},
        // Past the margin: from the runner's cushion, which holds 32 MB.
        {MemoryShare::kRunner, 40, 28, true},
        {MemoryShare::kRunner, 40, 40, false},
        {MemoryShare::kLibrary, 40, 6, true},
        {MemoryShare::kLibrary, 40, 12, false},
        {MemoryShare::kGame, 80, 14, true},
        {MemoryShare::kGame, 80, 20, false},
        {MemoryShare::kGame, 40, 1, false},
    };
    for (const Case& c : cases)
    {
        room = c.room * kMB;
        void* p;
        {
            const MemoryShareScope share(c.share);
            p = take(c.bytes * kMB);
        }
        EXPECT_EQ(p != nullptr, c.given) << int(c.share) << " " << c.room << " " << c.bytes;
        MemoryManager::Free(p);
        EXPECT_EQ(raised, c.given || c.share == MemoryShare::kLibrary ? 0 : 1) << int(c.share);
        raised = 0;
        whole();
        EXPECT_TRUE(MemoryManager::HoldsRunnerCushion());
    }

    // A runner's block in the runner's cushion leaves no reading behind that
    // would let the game's next block in: the game's blocks leave the
    // cushion's pieces the runner took, until the frame takes them again.
    room = 50 * kMB;
    {
        const MemoryShareScope runner(MemoryShare::kRunner);
        void* p = take(4 * kMB); // five pieces
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(MemoryManager::HoldsRunnerCushion());
        MemoryManager::Free(p);
    }
    // 39 MB beside the 27 of the cushion held: the margin, the five pieces
    // missing, and less than the block.
    room = 66 * kMB;
    EXPECT_EQ(take(4 * kMB), nullptr);
    EXPECT_EQ(raised, 1);
    raised = 0;
    MemoryManager::RestoreReserve(true);
    MemoryManager::FrameTick();
    EXPECT_TRUE(MemoryManager::HoldsRunnerCushion());
    room = 72 * kMB;
    void* g = take(4 * kMB);
    EXPECT_NE(g, nullptr);
    MemoryManager::Free(g);
    whole();

    // A library's operator new that finds no room throws std::bad_alloc to
    // the library and raises nothing.
    room = 40 * kMB;
    {
        const MemoryShareScope library(MemoryShare::kLibrary);
        EXPECT_THROW(::operator delete(::operator new(size_t(64 * kMB))), std::bad_alloc);
    }
    EXPECT_EQ(raised, 0);
    whole();

    // Pixels others hold for the game (a surface's) leave the same room as
    // the game's blocks; the runner's own are not held to it.
    room = 80 * kMB;
    EXPECT_TRUE(MemoryManager_GameMayTakeOutside(size_t(14 * kMB)));
    EXPECT_FALSE(MemoryManager_GameMayTakeOutside(size_t(18 * kMB)));
    {
        const MemoryShareScope runner(MemoryShare::kRunner);
        EXPECT_TRUE(MemoryManager_GameMayTakeOutside(size_t(18 * kMB)));
    }
}

// Room asked for by code that allocates without the manager (a decoder
// library) is had where the blocks of the share named could have taken it
// (the runner's from its cushion too); while it is held the blocks of
// every share leave it, a library's as well, and so do other claims; once
// kept smaller or let go of it is the blocks' again. (The test's source of
// the room is lowered by what the blocks hold, as the process's size.)
TEST_F(MemoryManagerTest, RoomAskedForOutsideTheManagerIsLeftByEveryBlockWhileItIsHeld)
{
    CapturedMainLog log;
    MemoryErrorCallback = [](const char*, int) {};
    constexpr int64_t kMB = int64_t(1) << 20;
    static int64_t room;
    struct Source
    {
        Source()
        {
            MemoryManager::SetAddressRoomSource([] { return room; });
        }
        ~Source() { MemoryManager::SetAddressRoomSource(nullptr); }
    } source;
    auto whole = []
    {
        room = int64_t(1) << 40;
        MemoryManager::RestoreReserve(true);
        MemoryManager::FrameTick();
    };
    whole();
    ASSERT_TRUE(MemoryManager::HoldsRunnerCushion());

    // Of 80 MB, the runner's cushion holds 32 and the margin is 32: 16 MB
    // for the game's and the runner's claims, the runner's cushion for the
    // runner's, all 48 for a library's.
    struct Case
    {
        MemoryShare share;
        int64_t bytes;
        bool had;
    };
    const Case cases[] = {
        {MemoryShare::kGame, 16, true},     {MemoryShare::kGame, 17, false},
        {MemoryShare::kRunner, 16, true},   {MemoryShare::kRunner, 30, true},
        {MemoryShare::kRunner, 40, false},  {MemoryShare::kLibrary, 48, true},
        {MemoryShare::kLibrary, 49, false},
    };
    for (const Case& c : cases)
    {
        room = 80 * kMB;
        MemoryOutsideRoom claim;
        EXPECT_EQ(claim.Ask(c.bytes * kMB, c.share), c.had) << int(c.share) << " " << c.bytes;
        EXPECT_EQ(claim.Bytes(), c.had ? c.bytes * kMB : 0);
        claim.Release();
        whole();
    }

    auto take = [](int64_t bytes) { return MemoryManager::Alloc(size_t(bytes), __FILE__, __LINE__, false); };
    // A block that fails opens its report, which may take the margin until
    // the frame ends: each is seen to its frame's end.
    auto refused = [&take](int64_t bytes)
    {
        void* p = take(bytes);
        MemoryManager::RestoreReserve(true);
        MemoryManager::FrameTick();
        MemoryManager::Free(p);
        return p == nullptr;
    };
    // A block of the game's after a reading that left it 14 MB more; then
    // a claim of 8 MB: the next block reads the room again and leaves the
    // claim, though the last reading would have let it in.
    room = 80 * kMB;
    void* first = take(2 * kMB - 4096);
    ASSERT_NE(first, nullptr);
    room -= 2 * kMB;
    MemoryOutsideRoom claim;
    ASSERT_TRUE(claim.Ask(8 * kMB, MemoryShare::kGame));
    EXPECT_TRUE(refused(8 * kMB));
    // Another claim finds the first held.
    MemoryOutsideRoom second;
    EXPECT_FALSE(second.Ask(7 * kMB, MemoryShare::kGame));
    EXPECT_TRUE(second.Ask(5 * kMB, MemoryShare::kGame));
    second.Release();
    // A library's blocks leave the claim too: 46 MB less the claim.
    {
        const MemoryShareScope library(MemoryShare::kLibrary);
        EXPECT_TRUE(refused(39 * kMB));
        void* p = take(37 * kMB);
        EXPECT_NE(p, nullptr);
        MemoryManager::Free(p);
    }
    // Kept smaller, then let go of: the game's blocks take what it left.
    claim.Keep(2 * kMB);
    EXPECT_EQ(claim.Bytes(), 2 * kMB);
    void* p = take(11 * kMB);
    EXPECT_NE(p, nullptr);
    MemoryManager::Free(p);
    EXPECT_TRUE(refused(13 * kMB));
    claim.Release();
    p = take(13 * kMB);
    EXPECT_NE(p, nullptr);
    MemoryManager::Free(p);
    MemoryManager::Free(first);
    whole();
    EXPECT_TRUE(MemoryManager::HoldsRunnerCushion());
}

// The runner's cushion is taken from what the runner's blocks leave, piece by
// piece: what a piece held beyond a block serves the runner's next blocks,
// and the pieces missing are taken again at the frame as far as the
// address space leaves the margin, the rest at a later frame. (A test's
// source of the room stands for the process's size: it is lowered by what
// the blocks take, raised by what they give back.)
TEST_F(MemoryManagerTest, TheRunnersCushionIsTakenPieceByPieceAndTakenAgainAtTheFrame)
{
#if TALVEXION_SANITIZED
    GTEST_SKIP()
        << "sanitized builds take every block from the sanitizer's allocator, with no mappings of their own";
#endif
    CapturedMainLog log;
    constexpr int64_t kMB = int64_t(1) << 20;
    static int64_t room;
    struct Source
    {
        Source()
        {
            MemoryManager::SetAddressRoomSource([] { return room; });
        }
        ~Source() { MemoryManager::SetAddressRoomSource(nullptr); }
    } source;
    room = int64_t(1) << 40;
    std::vector<void*> blocks;
    blocks.reserve(32);         // nothing of the test's own is made while the room is short
    MemoryManager::FrameTick(); // the cushion held, and read anew from here on
    ASSERT_TRUE(MemoryManager::HoldsRunnerCushion());
    const MemoryShareScope runner(MemoryShare::kRunner);
    auto take = [](int64_t bytes) { return MemoryManager::Alloc(size_t(bytes), __FILE__, __LINE__, false); };

    // Nothing beside the margin: of the source's 64 MB, the runner's cushion
    // holds 32, the margin the rest. Blocks of a megabyte with their
    // header, then of 1.5 megabytes, which leave half a piece to the next.
    int64_t grown = 0;
    for (int i = 0; i < 20; ++i)
    {
        room = 64 * kMB - grown;
        void* p = take(kMB - 4096);
        ASSERT_NE(p, nullptr) << i;
        blocks.push_back(p);
        grown += kMB;
    }
    for (int i = 0; i < 4; ++i)
    {
        room = 64 * kMB - grown;
        void* p = take(kMB + kMB / 2 - 4096);
        ASSERT_NE(p, nullptr) << i;
        blocks.push_back(p);
        grown += kMB + kMB / 2;
    }
    EXPECT_FALSE(MemoryManager::HoldsRunnerCushion());
    room = 64 * kMB - grown;
    EXPECT_EQ(take(7 * kMB), nullptr) << "six pieces are left";
    void* last = take(6 * kMB - 4096);
    ASSERT_NE(last, nullptr);
    room -= 6 * kMB;
    EXPECT_EQ(take(200 << 10), nullptr) << "the cushion is all taken";

    // Blocks let go of: the frame takes the cushion back as far as there is
    // room beside the margin.
    MemoryManager::Free(last);
    for (void* p : blocks)
        MemoryManager::Free(p);
    room = 50 * kMB; // 18 MB beside the margin
    MemoryManager::FrameTick();
    EXPECT_FALSE(MemoryManager::HoldsRunnerCushion());
    room = 64 * kMB;
    MemoryManager::FrameTick();
    EXPECT_TRUE(MemoryManager::HoldsRunnerCushion());
}

TEST(MemoryManagerLargePages, FreeTwoMegabyteBlocksAreCountedFromTheBuddyLists)
{
    struct Case
    {
        const char* text;
        int64_t pages;
    };
    const Case cases[] = {
        // Orders 0 to 10 per zone: order 9 is one 2 MB page, order 10 two.
        {"Node 0, zone      DMA     0     0     0     0     0     0     0     0     1     1     3 \n"
         "Node 0, zone    DMA32  8853  4731  3524  2194   859   202    95    53    30    26    12 \n"
         "Node 0, zone   Normal 14783 18217 14526  1783     6     1     1     0     0     0     0 \n",
         1 + 3 * 2 + 26 + 12 * 2},
        // No large blocks anywhere; short lines; no final line break.
        {"Node 0, zone   Normal  5 4 3 2 1 0 0 0 0 0 0\nNode 1, zone   Normal  1 2 3", 0},
        {"Node 0, zone   Normal  0 0 0 0 0 0 0 0 0 4 1", 6},
        // Text that is no buddy list counts nothing.
        {"", 0},
        {"garbage\nzone\n", 0},
        {"Node 0, zone   Normal  1 2 x 9 9 9 9 9 9 9 9\n", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MemoryManager_LargePagesFree(c.text), c.pages) << c.text;
}

TEST(MemoryManagerDeathTest, ReallocOfForeignBlockStopsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const bool pools = MemoryManager::PoolsEnabled();
    MemoryManager::Init();
    void* raw = malloc(64);
    EXPECT_DEATH(
        {
            static StderrConsole console;
            g_pMainLog = &console;
            MemoryManager::Realloc(raw, 128, __FILE__, __LINE__);
        },
        "Why are we reallocing a block that we didn't alloc\\?!");
    free(raw);
    MemoryManager::SetPoolsEnabled(pools);
}

namespace
{
std::string ReadFile(const std::string& path)
{
    std::string data;
    if (FILE* f = fopen(path.c_str(), "rb"))
    {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            data.append(buf, n);
        fclose(f);
    }
    return data;
}

std::string Record(const char* tag, const std::string& text)
{
    std::string r(tag, 4);
    const int32_t n = static_cast<int32_t>(text.size());
    r.append(reinterpret_cast<const char*>(&n), 4);
    return r + text;
}
} // namespace

TEST(MemoryLog, ClosedLogDoesNothing)
{
    MemoryManager::CloseLog();
    int id = 7;
    EXPECT_EQ(MemoryManager::GetLogNameId("anything", &id), -1);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(MemoryManager::FindLogName("anything"), -1);
    MemoryManager::LogEvent("nothing %d", 1);
}

TEST(MemoryLog, WritesNameAndEventRecords)
{
    for (size_t bufferBytes : {size_t(0), size_t(20), size_t(4096)})
    {
        const std::string path = ::testing::TempDir() + "memory_log_" + std::to_string(bufferBytes) + ".bin";
        remove(path.c_str());
        ASSERT_TRUE(MemoryManager::OpenLog(path.c_str(), bufferBytes));
        int id = -5;
        EXPECT_EQ(MemoryManager::GetLogNameId("alpha", &id), 0);
        EXPECT_EQ(id, 0);
        EXPECT_EQ(MemoryManager::GetLogNameId("beta", nullptr), 1);
        EXPECT_EQ(MemoryManager::GetLogNameId("alpha", nullptr), 0);
        EXPECT_EQ(MemoryManager::FindLogName("beta"), 1);
        EXPECT_EQ(MemoryManager::FindLogName("gamma"), -1);
        MemoryManager::LogEvent("room %d", 5);
        MemoryManager::LogEvent("%s", std::string(600, 'x').c_str());
        MemoryManager::CloseLog();

        const std::string expected = Record("NAME", "alpha") + Record("NAME", "beta") +
                                     Record("EVNT", "room 5") + Record("EVNT", std::string(511, 'x'));
        EXPECT_EQ(ReadFile(path), expected) << bufferBytes;
        remove(path.c_str());
    }
}
