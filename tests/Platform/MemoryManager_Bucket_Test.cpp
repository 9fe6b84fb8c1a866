// The pool template with a layout of its own, as the pools outside the
// memory manager use it: unlocked, blocks kept to itself.
#include "Platform/MemoryManager_Bucket.h"

#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace
{
using TestPool = CBucket<32u, 256u, false>;
}

// Block layout of the test pool: {next block}, then 8 cells of 32 bytes.
template <> bool TestPool::AddBlock()
{
    auto* block = static_cast<uint8_t*>(MemAlloc(8 + kBlockBytes));
    if (!block)
        return false;
    *reinterpret_cast<void**>(block) = m_blocks;
    m_blocks = block;
    for (uint32_t i = 0; i < kCellsPerBlock; ++i)
    {
        void* cell = block + 8 + i * kCellSize;
        *static_cast<void**>(cell) = m_freeList;
        m_freeList = cell;
    }
    m_free += kCellsPerBlock;
    return true;
}

template <> bool TestPool::Contains(const void* cell) const
{
    for (auto* block = static_cast<const uint8_t*>(m_blocks); block;
         block = *reinterpret_cast<uint8_t* const*>(block))
        if (cell >= block + 8 && cell < block + 8 + kBlockBytes)
            return true;
    return false;
}

TEST(CBucket, TemplateServesOtherLayouts)
{
    TestPool pool;
    CBucketBase& base = pool;
    EXPECT_EQ(base.CellSize(), 32);
    EXPECT_EQ(TestPool::kCellsPerBlock, 8u);

    std::set<void*> cells;
    for (int i = 0; i < 10; ++i)
        cells.insert(pool.Alloc(true));
    EXPECT_EQ(cells.size(), 10u);
    EXPECT_EQ(pool.m_inUse, 10);
    EXPECT_EQ(pool.m_free, 6);
    EXPECT_EQ(base.CheckFreeList(), 6);

    // An unlocked pool refuses a cell it does not hold.
    long long outside[4] = {};
    EXPECT_FALSE(base.FreeCell(outside));
    for (void* c : cells)
        EXPECT_TRUE(base.FreeCell(c));
    EXPECT_EQ(pool.m_inUse, 0);
    EXPECT_EQ(base.CheckFreeList(), 16);

    void* blocks = pool.m_blocks;
    base.Reset();
    EXPECT_EQ(pool.m_freeList, nullptr);
    EXPECT_EQ(pool.m_free, 0);
    while (blocks)
    {
        void* next = *static_cast<void**>(blocks);
        MemFree(blocks);
        blocks = next;
    }
}

namespace
{
// A pool whose new block's cells are left fresh, as the object pools' are.
using FreshPool = CBucket<32u, 512u, false>;
} // namespace

template <> bool FreshPool::AddBlock()
{
    auto* block = static_cast<uint8_t*>(MemAlloc(8 + kBlockBytes));
    if (!block)
        return false;
    *reinterpret_cast<void**>(block) = m_blocks;
    m_blocks = block;
    AddFreshCells(block + 8, kCellsPerBlock);
    return true;
}

template <> bool FreshPool::Contains(const void* cell) const
{
    for (auto* block = static_cast<const uint8_t*>(m_blocks); block;
         block = *reinterpret_cast<uint8_t* const*>(block))
        if (cell >= block + 8 && cell < block + 8 + kBlockBytes)
            return true;
    return false;
}

TEST(CBucket, AChainOfCellsHoldsWhatAllocWouldHandOutInItsOrder)
{
    // Twin pools with one history: one hands out cells one by one, the
    // other as a chain; the cells (by their place in the block), their
    // order and the counts must match, and no block is made for the chain.
    struct Case
    {
        int32_t freedFirst; // cells given back before, on the free list
        int32_t wanted;
    };
    const Case cases[] = {{0, 0}, {0, 3}, {0, 40}, {3, 2}, {3, 5}, {3, 40}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.freedFirst << " freed, " << c.wanted << " wanted");
        FreshPool single;
        FreshPool chained;
        std::vector<void*> handed[2];
        for (FreshPool* pool : {&single, &chained})
        {
            std::vector<void*> taken;
            for (int i = 0; i < 6; ++i)
                taken.push_back(pool->AllocUnfilled());
            for (int i = 0; i < c.freedFirst; ++i)
                pool->FreeCell(taken[size_t(i) * 2]);
        }
        auto offset = [](const FreshPool& pool, void* cell) {
            return static_cast<uint8_t*>(cell) - static_cast<uint8_t*>(pool.m_blocks);
        };
        std::vector<ptrdiff_t> one;
        for (int i = 0; i < c.wanted && (single.m_freeList != nullptr || single.m_freshCount > 0); ++i)
            one.push_back(offset(single, single.AllocUnfilled()));
        long long sentinel[4] = {};
        int32_t count = -1;
        void* last = sentinel;
        void* cell = chained.TakeChain(c.wanted, sentinel, &count, &last);
        std::vector<ptrdiff_t> chain;
        void* walkedLast = nullptr;
        for (; cell != sentinel && chain.size() < 100; cell = *static_cast<void**>(cell))
        {
            chain.push_back(offset(chained, cell));
            walkedLast = cell;
        }
        EXPECT_EQ(chain, one);
        EXPECT_EQ(last, walkedLast) << "the chain's last cell, null for none";
        EXPECT_EQ(count, int32_t(one.size()));
        EXPECT_EQ(chained.m_inUse, single.m_inUse);
        EXPECT_EQ(chained.m_free, single.m_free);
        EXPECT_EQ(chained.m_freshCount, single.m_freshCount);
        EXPECT_EQ(chained.CheckFreeList(), single.CheckFreeList());
        EXPECT_EQ(*reinterpret_cast<void**>(chained.m_blocks), nullptr); // still one block
        for (FreshPool* pool : {&single, &chained})
        {
            void* block = pool->m_blocks;
            pool->Reset();
            MemFree(block);
        }
    }
}
