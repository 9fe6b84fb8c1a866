#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_CellPool.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <set>
#include <thread>

namespace
{

uintptr_t Address(const void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

TEST(CellPool, FirstAllocationMakesOneSlab)
{
    CellPool pool;
    EXPECT_EQ(pool.BytesFree(), 0);
    RValue* cell = pool.Alloc();
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(pool.BytesFree(), 65534 * 16);
    EXPECT_EQ(pool.UsedCount(), 1);
    EXPECT_EQ(pool.FreeCount(), 65534);
    EXPECT_EQ(pool.CellSize(), 16);

    // One slab: the link to the next is null, cells start 32 bytes in and
    // everything after the first 16 bytes was filled with 0x78.
    const uint8_t* slab = static_cast<const uint8_t*>(pool.Slabs());
    ASSERT_NE(slab, nullptr);
    EXPECT_EQ(*reinterpret_cast<void* const*>(slab), nullptr);
    EXPECT_EQ(Address(cell) % 16, 0u);
    EXPECT_GE(Address(cell), Address(slab) + 32);
    EXPECT_LT(Address(cell) + 16, Address(slab) + 16 + CellPool::kSlabDataBytes + 1);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(cell);
    for (int i = 8; i < 16; ++i)
        EXPECT_EQ(bytes[i], 0x78) << i;
    EXPECT_EQ(slab[16], 0x78);
    EXPECT_EQ(slab[CellPool::kSlabBytes - 1], 0x78);
    EXPECT_EQ(pool.CheckFreeList(), 65534);
}

TEST(CellPool, HandsOutEveryCellOfASlabOnceThenMakesAnother)
{
    CellPool pool;
    std::set<uintptr_t> seen;
    const void* firstSlab = nullptr;
    for (int i = 0; i < CellPool::kCellsPerSlab; ++i)
    {
        RValue* cell = pool.Alloc();
        if (i == 0)
            firstSlab = pool.Slabs();
        ASSERT_TRUE(seen.insert(Address(cell)).second) << i;
        ASSERT_TRUE(pool.Contains(cell));
    }
    EXPECT_EQ(pool.Slabs(), firstSlab);
    EXPECT_EQ(pool.FreeCount(), 0);
    EXPECT_EQ(*seen.rbegin() + 16, Address(firstSlab) + 16 + CellPool::kSlabDataBytes);

    RValue* next = pool.Alloc();
    EXPECT_NE(pool.Slabs(), firstSlab); // newest slab first
    EXPECT_EQ(*static_cast<void* const*>(pool.Slabs()), firstSlab);
    EXPECT_EQ(seen.count(Address(next)), 0u);
    EXPECT_EQ(pool.UsedCount(), CellPool::kCellsPerSlab + 1);
    EXPECT_EQ(pool.FreeCount(), CellPool::kCellsPerSlab - 1);
}

// A slab's cells are handed out from the highest down as they are first
// needed; a cell given back to the free list comes out before any cell not
// yet used, and the free count and free-list check count both kinds.
TEST(CellPool, FreedCellsComeBeforeUnusedOnesWhichGoDownward)
{
    CellPool pool;
    RValue* a = pool.Alloc();
    RValue* b = pool.Alloc();
    EXPECT_EQ(Address(b) + 16, Address(a));
    ASSERT_TRUE(pool.FreeCell(a));
    EXPECT_EQ(pool.FreeCount(), CellPool::kCellsPerSlab - 1);
    EXPECT_EQ(pool.CheckFreeList(), CellPool::kCellsPerSlab - 1);
    EXPECT_EQ(pool.Alloc(), a);
    RValue* c = pool.Alloc();
    EXPECT_EQ(Address(c) + 16, Address(b));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(c);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(bytes[i], 0x78) << i;
    EXPECT_EQ(pool.UsedCount(), 3);
    EXPECT_EQ(pool.CheckFreeList(), CellPool::kCellsPerSlab - 3);
}

TEST(CellPool, ReleasedCellsAreReusedFirst)
{
    CellPool pool;
    RValue* a = pool.Alloc();
    RValue* b = pool.Alloc();
    const int64_t before = pool.BytesFree();
    pool.Release(a, nullptr);
    pool.Release(b, nullptr);
    EXPECT_EQ(pool.RecycledCount(), 2);
    EXPECT_EQ(pool.BytesFree(), before + 32);
    EXPECT_EQ(pool.Alloc(), b);
    EXPECT_EQ(pool.Alloc(), a);
    EXPECT_EQ(pool.RecycledCount(), 0);
    EXPECT_EQ(pool.BytesFree(), before);
    EXPECT_EQ(pool.UsedCount(), 2); // recycled cells stay counted as used
}

TEST(CellPool, ReleaseOntoADeferredListSetsItsTailOnce)
{
    CellPool pool;
    RValue* a = pool.Alloc();
    RValue* b = pool.Alloc();
    DeferredReleaseList list;
    pool.Release(a, &list);
    EXPECT_EQ(list.cellHead, a);
    EXPECT_EQ(list.cellTail, a);
    pool.Release(b, &list);
    EXPECT_EQ(list.cellHead, b);
    EXPECT_EQ(list.cellTail, a);
    EXPECT_EQ(*reinterpret_cast<RValue**>(b), a);
    EXPECT_EQ(pool.RecycledCount(), 2);
    // Cells on a deferred list are not handed out again by the pool.
    RValue* c = pool.Alloc();
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
}

TEST(CellPool, ReleasesOfTheThreadHoldingTheOwnerCountAreCountedLikeAnyOther)
{
    CellPool pool;
    RValue* cells[6];
    for (RValue*& c : cells)
        c = pool.Alloc();
    const int64_t before = pool.BytesFree();
    DeferredReleaseList mainList;
    DeferredReleaseList ownerList;
    bool claimedThere = false;
    bool claimedTwice = false;
    std::thread owner([&] {
        claimedThere = pool.ClaimOwnerCount();
        claimedTwice = pool.ClaimOwnerCount();
        for (int i = 0; i < 3; ++i)
            pool.Release(cells[i], &ownerList);
        // A release onto the recycled list is the pool's own, whoever makes it.
        pool.Release(cells[3], nullptr);
        pool.ReleaseOwnerCount();
    });
    owner.join();
    EXPECT_TRUE(claimedThere);
    EXPECT_TRUE(claimedTwice);
    EXPECT_EQ(ownerList.cellHead, cells[2]);
    EXPECT_EQ(ownerList.cellTail, cells[0]);
    EXPECT_EQ(pool.RecycledCount(), 4);
    EXPECT_EQ(pool.BytesFree(), before + 4 * 16);

    // While one thread holds the claim nobody else gets it; its releases
    // still count.
    ASSERT_TRUE(pool.ClaimOwnerCount());
    bool claimedByOther = true;
    std::thread other([&] {
        claimedByOther = pool.ClaimOwnerCount();
        pool.Release(cells[4], &mainList);
    });
    other.join();
    EXPECT_FALSE(claimedByOther);
    pool.Release(cells[5], &mainList);
    pool.ReleaseOwnerCount();
    EXPECT_EQ(pool.RecycledCount(), 6);

    // Cells handed out again leave the count whichever counter they came in by.
    pool.SpliceRecycled(ownerList.cellHead, ownerList.cellTail);
    for (int i = 0; i < 4; ++i)
        pool.Alloc();
    EXPECT_EQ(pool.RecycledCount(), 2);
    EXPECT_EQ(pool.BytesFree(), before + 2 * 16);
    std::thread again([&] { claimedThere = pool.ClaimOwnerCount(); pool.ReleaseOwnerCount(); });
    again.join();
    EXPECT_TRUE(claimedThere);
}

TEST(CellPool, CellsReleasedUncountedAndCountedOnceGiveTheFiguresOfCountedReleases)
{
    // The same releases made both ways, on this thread and on one holding
    // the owner count: chains and figures must not tell them apart.
    for (bool asOwner : {false, true})
    {
        CellPool counted;
        CellPool batched;
        DeferredReleaseList countedList;
        DeferredReleaseList batchedList;
        RValue* a[3];
        RValue* b[3];
        for (int i = 0; i < 3; ++i)
        {
            a[i] = counted.Alloc();
            b[i] = batched.Alloc();
        }
        std::thread worker([&] {
            if (asOwner)
            {
                ASSERT_TRUE(counted.ClaimOwnerCount());
                ASSERT_TRUE(batched.ClaimOwnerCount());
            }
            for (int i = 0; i < 3; ++i)
            {
                counted.Release(a[i], &countedList);
                batched.ReleaseUncounted(b[i], &batchedList);
            }
            batched.CountRecycled(3);
            batched.CountRecycled(0);
            counted.ReleaseOwnerCount();
            batched.ReleaseOwnerCount();
        });
        worker.join();
        EXPECT_EQ(countedList.cellHead, a[2]) << asOwner;
        EXPECT_EQ(countedList.cellTail, a[0]) << asOwner;
        EXPECT_EQ(batchedList.cellHead, b[2]) << asOwner;
        EXPECT_EQ(batchedList.cellTail, b[0]) << asOwner;
        EXPECT_EQ(batched.RecycledCount(), counted.RecycledCount()) << asOwner;
        EXPECT_EQ(batched.BytesFree(), counted.BytesFree()) << asOwner;
        batched.SpliceRecycled(batchedList.cellHead, batchedList.cellTail);
        EXPECT_EQ(batched.Alloc(), b[2]);
        EXPECT_EQ(batched.RecycledCount(), 2);
    }
}

TEST(CellPool, FreeCellTakesOnlyCellsOfItsSlabs)
{
    CellPool pool;
    RValue* cell = pool.Alloc();
    alignas(16) uint8_t foreign[16];
    EXPECT_FALSE(pool.FreeCell(foreign));
    EXPECT_FALSE(pool.FreeCell(nullptr));
    EXPECT_EQ(pool.UsedCount(), 1);
    EXPECT_TRUE(pool.FreeCell(cell));
    EXPECT_EQ(pool.UsedCount(), 0);
    EXPECT_EQ(pool.FreeCount(), 65535);
    EXPECT_EQ(pool.Alloc(), cell);
}

// Writes the log to standard error, where death tests look.
struct StderrConsole final : tagIConsole
{
    int Output(const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        const int n = vfprintf(stderr, format, args);
        va_end(args);
        return n;
    }
};

TEST(CellPoolDeathTest, CorruptFreeListStopsTheProcess)
{
    CellPool pool;
    void* head = pool.Alloc();
    pool.FreeCell(head);
    // A block of no slab behind the head of the free list.
    alignas(16) static uint8_t foreign[16] = {};
    *static_cast<void**>(head) = foreign;
    static StderrConsole console;
    EXPECT_DEATH(
        {
            g_pMainLog = &console;
            pool.CheckFreeList();
        },
        "free cell 0x[0-9a-f]+ lies outside every block of the 16-byte pool");
}

TEST(CellPool, ResetForgetsSlabsAndCounts)
{
    CellPool pool;
    pool.Alloc();
    void* slab = pool.Slabs();
    pool.Reset();
    EXPECT_EQ(pool.Slabs(), nullptr);
    EXPECT_EQ(pool.UsedCount(), 0);
    EXPECT_EQ(pool.FreeCount(), 0);
    EXPECT_EQ(pool.CheckFreeList(), 0);
    MemFree(slab); // the slab is no longer the pool's
}

TEST(CellPool, GlobalFunctionsUseOnePool)
{
    const int64_t before = CellPool_BytesFree();
    RValue* cell = CellPool_Alloc();
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(CellPool_Global().Contains(cell));
    EXPECT_EQ(CellPool_BytesFree(), before == 0 ? 65534 * 16 : before - 16);
    CellPool_Release(cell, nullptr);
    EXPECT_EQ(CellPool_Alloc(), cell);
    CellPool_Release(cell, nullptr);
}

} // namespace
