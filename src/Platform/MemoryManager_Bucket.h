// Fixed-size cell pools. Every pool has the same shape: four virtual slots
// in the order below, then the block list, the free list and two counts.
// CBucket<cell, block, locked> supplies the common work; how a block is laid
// out and which cells belong to the pool are the two members AddBlock and
// Contains. Their general definitions (in MemoryManager.cpp, instantiated for
// the manager's eight size classes) give the manager's pool blocks; a pool
// with its own slab layout declares explicit specialisations of both, e.g.
//   template <> bool CBucket<16u, 1048576u, false>::AddBlock();
//   template <> bool CBucket<16u, 1048576u, false>::Contains(const void*) const;
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class CBucketBase
{
public:
    // Empties the block list and the free list and zeroes both counts.
    virtual void Reset() = 0;
    // Walks the free list and returns its length; a cell that lies outside
    // all of the pool's blocks stops the process.
    virtual int CheckFreeList() = 0;
    virtual int CellSize() const = 0;
    // Puts a cell back on the free list. False when the pool refuses it.
    virtual bool FreeCell(void* cell) = 0;

    void* m_blocks = nullptr;   // newest block first, linked through the block's first word
    void* m_freeList = nullptr; // free cells, linked through their first 8 bytes
    int32_t m_inUse = 0;
    int32_t m_free = 0;

protected:
    constexpr CBucketBase() = default;
    ~CBucketBase() = default;

    void* PopCell()
    {
        void* cell = m_freeList;
        m_freeList = *static_cast<void**>(cell);
        --m_free;
        ++m_inUse;
        return cell;
    }
    void PushCell(void* cell)
    {
        *static_cast<void**>(cell) = m_freeList;
        m_freeList = cell;
        ++m_free;
        --m_inUse;
    }
};

// Stops the process: a free list holds a cell that no block of its pool holds.
[[noreturn]] void CBucket_StrayCell(const void* cell, int cellSize);

// Locked pools are the memory manager's own: they are used only under its
// lock, and their blocks are entered in its block registry, so a cell handed
// back to FreeCell has already been matched to its pool. Unlocked pools serve
// one owner, keep their blocks to themselves and check each returned cell.
template <uint32_t CellBytes, uint32_t BlockBytes, bool Locked> class CBucket final : public CBucketBase
{
public:
    static_assert(CellBytes >= 8 && CellBytes % 8 == 0, "cells hold the free-list link");
    static constexpr uint32_t kCellSize = CellBytes;
    static constexpr uint32_t kBlockBytes = BlockBytes;
    static constexpr bool kLocked = Locked;
    // Cells of 16 KB and more give up one cell of each block: the cells are
    // aligned to their own size inside the block.
    static constexpr uint32_t kCellsPerBlock =
        CellBytes >= 16384 ? BlockBytes / CellBytes - 1 : BlockBytes / CellBytes;

    constexpr CBucket() = default;

    void Reset() override
    {
        m_blocks = nullptr;
        m_freeList = nullptr;
        m_inUse = 0;
        m_free = 0;
    }

    int CheckFreeList() override
    {
        int count = 0;
        for (void* cell = m_freeList; cell; cell = *static_cast<void**>(cell))
        {
            if (!Contains(cell))
                CBucket_StrayCell(cell, CellBytes);
            ++count;
        }
        return count;
    }

    int CellSize() const override { return static_cast<int>(CellBytes); }

    bool FreeCell(void* cell) override
    {
        if constexpr (!Locked)
        {
            if (!Contains(cell))
                return false;
        }
        PushCell(cell);
        return true;
    }

    // A cell from the free list, making a new block first when it is empty;
    // null when no block could be made.
    void* Alloc(bool clear)
    {
        if (!m_freeList && !AddBlock())
            return nullptr;
        void* cell = PopCell();
        if (clear)
            memset(cell, 0, CellBytes);
        return cell;
    }

    // Makes one block, threads its cells onto the free list and adds them to
    // the free count. False when the block could not be allocated.
    bool AddBlock();
    // Whether the cell lies inside one of this pool's blocks.
    bool Contains(const void* cell) const;

private:
    // Threads n cells from first upwards onto the free list, so the highest
    // cell is handed out first.
    void ThreadCells(uint8_t* first, uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            void* cell = first + static_cast<size_t>(i) * CellBytes;
            *static_cast<void**>(cell) = m_freeList;
            m_freeList = cell;
        }
        m_free += static_cast<int32_t>(n);
    }
};
