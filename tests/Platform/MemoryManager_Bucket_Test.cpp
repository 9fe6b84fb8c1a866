// The pool template with a layout of its own, as the pools outside the
// memory manager use it: unlocked, blocks kept to itself.
#include "Platform/MemoryManager_Bucket.h"

#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <set>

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
