// Fixed-size cell pools. Every pool has the same shape: four virtual slots
// in the order below, then the block list, the free list and two counts,
// then the fresh cells of the newest block.
// CBucket<cell, block, locked, packed> supplies the common work; how a block
// is laid out and which cells belong to the pool are the two members
// AddBlock and Contains. Their general definitions (in
// MemoryManager_Internal.h, used by the manager's eight size classes and its
// middle pools) give the manager's pool blocks; a pool with its own slab
// layout declares explicit specialisations of both, e.g.
//   template <> bool CBucket<16u, 1048576u, false>::AddBlock();
//   template <> bool CBucket<16u, 1048576u, false>::Contains(const void*) const;
#pragma once

#include "Platform/MemoryManager.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The blocks of a pool (or of several), by address: a sorted array of
// {first byte, last byte} pairs, searched by bisection, with a tally for
// each block that a give-back (CBucketBase::GiveBackFreeBlocks) uses while it
// runs. Its storage comes straight from the C library, so that it can grow
// under the memory manager's lock; it starts at 16 pairs and grows by half.
class PoolBlockIndex
{
public:
    // A block's free cells, counted and chained while a give-back sorts the
    // free list by block.
    struct Tally
    {
        uint32_t count;
        void* head;
        void* tail;
    };

    constexpr PoolBlockIndex() = default;
    PoolBlockIndex(const PoolBlockIndex&) = delete;
    PoolBlockIndex& operator=(const PoolBlockIndex&) = delete;

    // Adds a block of bytes bytes from first; false when the index could
    // not grow.
    bool Insert(const void* first, size_t bytes);
    // Takes out every block whose tally's count holds mark, in one pass.
    void RemoveMarked(uint32_t mark);
    // Forgets every block (the storage stays).
    void Clear() { m_count = 0; }
    // The position of the block holding p (its first byte up to its last),
    // -1 for none.
    int32_t Find(const void* p) const;
    const void* BlockAt(int32_t i) const { return reinterpret_cast<const void*>(m_bounds[2 * i]); }
    uintptr_t LastByteAt(int32_t i) const { return m_bounds[2 * i + 1]; }
    int32_t Count() const { return m_count; }
    Tally& TallyAt(int32_t i) { return m_tallies[i]; }

private:
    uintptr_t* m_bounds = nullptr; // 2 × capacity addresses
    Tally* m_tallies = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
};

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
    int32_t m_free = 0;         // cells on the free list plus fresh cells
    // Cells of the newest block never handed out, counting down from m_fresh
    // (the highest). They are taken after the free list is empty, in the
    // order a threaded free list would give them, so a new block costs no
    // write to its cells (nor the page faults of one) until each is used.
    uint8_t* m_fresh = nullptr;
    int32_t m_freshCount = 0;
    // The blocks of a pool that keeps them to itself (the manager's own
    // pools share the manager's block registry instead), for giving back
    // the ones whose cells are all free.
    PoolBlockIndex m_index;

    // Gives back the blocks whose cells are all free, so that what the pool
    // kept after its cells were given back serves any kind of request
    // again. The newest block (which holds the fresh cells) stays, and so do
    // enough free cells for a quarter of those in use: a game that let go
    // of some of what it made and goes on makes about as much again, and
    // cells it takes from a block given back and made anew cost it a
    // mapping and the clearing of every page.
    // index knows the pool's blocks (it may know others' too), each holds
    // cellsPerBlock cells and release(block) frees a block (the index
    // forgets the blocks given back by itself, all at once). The free list
    // is walked once (each cell a fetch from memory, which for a game's
    // millions of cells is what the give-back costs): each cell is counted
    // for its block and chained to the block's other free cells, found in
    // the index by bisection (the block of the cell before checked first),
    // and the chains of the blocks that stay make the new free list, block
    // by block, so that the cells handed out next lie together. The number
    // of blocks given back.
    template <class Release> int32_t GiveBackFreeBlocks(PoolBlockIndex& index, int32_t cellsPerBlock, Release release)
    {
        // Only a pool with whole blocks' worth of free cells beyond what it
        // keeps is looked through: a game that asks for collections often
        // keeps a pool with a few free cells in every block, which a walk
        // would find nothing in every time.
        const int64_t spare = int64_t(m_free) - m_freshCount - int64_t(m_inUse) / 4;
        if (m_blocks == nullptr || spare < cellsPerBlock)
            return 0;
        const int64_t allowed = spare / cellsPerBlock;
        constexpr uint32_t kGoing = 0xFFFFFFFFu;
        int32_t last = -1;
        void* strays = nullptr; // cells of no known block (none, unless the list is damaged)
        for (void* cell = m_freeList; cell != nullptr;)
        {
            void* next = *static_cast<void**>(cell);
            PrefetchAlongStride(cell, next, 8);
            const uintptr_t a = reinterpret_cast<uintptr_t>(cell);
            if (last < 0 || a < reinterpret_cast<uintptr_t>(index.BlockAt(last)) || a > index.LastByteAt(last))
                last = index.Find(cell);
            if (last < 0)
            {
                *static_cast<void**>(cell) = strays;
                strays = cell;
            }
            else
            {
                PoolBlockIndex::Tally& tally = index.TallyAt(last);
                ++tally.count;
                *static_cast<void**>(cell) = tally.head;
                if (tally.head == nullptr)
                    tally.tail = cell;
                tally.head = cell;
            }
            cell = next;
        }
        // The blocks that stay give their chains to the new free list; the
        // others are marked to go.
        void* head = strays;
        int32_t going = 0;
        for (void* block = m_blocks; block != nullptr; block = *static_cast<void**>(block))
        {
            const int32_t i = index.Find(block);
            if (i < 0)
                continue;
            PoolBlockIndex::Tally& tally = index.TallyAt(i);
            const bool goes = block != m_blocks && tally.count == uint32_t(cellsPerBlock) && going < allowed;
            if (!goes && tally.head != nullptr)
            {
                *static_cast<void**>(tally.tail) = head;
                head = tally.head;
            }
            tally = PoolBlockIndex::Tally{goes ? kGoing : 0u, nullptr, nullptr};
            going += goes ? 1 : 0;
        }
        m_freeList = head;
        if (going == 0)
            return 0;
        void** blockLink = &m_blocks;
        for (void* block = m_blocks; block != nullptr;)
        {
            void* next = *static_cast<void**>(block);
            const int32_t i = index.Find(block);
            if (i >= 0 && index.TallyAt(i).count == kGoing)
            {
                *blockLink = next;
                release(block);
            }
            else
            {
                blockLink = static_cast<void**>(block);
            }
            block = next;
        }
        index.RemoveMarked(kGoing);
        m_free -= going * cellsPerBlock;
        return going;
    }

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
// Packed pools (the manager's middle pools) lay their cells out one after
// another from the block's 16-byte header on, each aligned to 16 bytes as a
// tracked block is, instead of to their own size.
template <uint32_t CellBytes, uint32_t BlockBytes, bool Locked, bool Packed = false>
class CBucket final : public CBucketBase
{
public:
    static_assert(CellBytes >= 8 && CellBytes % 8 == 0, "cells hold the free-list link");
    static_assert(!Packed || CellBytes % 16 == 0, "packed cells keep the alignment of a tracked block");
    static constexpr uint32_t kCellSize = CellBytes;
    static constexpr uint32_t kBlockBytes = BlockBytes;
    static constexpr bool kLocked = Locked;
    static constexpr bool kPacked = Packed;
    // Cells of 16 KB and more give up one cell of each block where the
    // cells are aligned to their own size inside the block.
    static constexpr uint32_t kCellsPerBlock =
        CellBytes >= 16384 && !Packed ? BlockBytes / CellBytes - 1 : BlockBytes / CellBytes;

    constexpr CBucket() = default;

    void Reset() override
    {
        m_blocks = nullptr;
        m_freeList = nullptr;
        m_inUse = 0;
        m_free = 0;
        m_fresh = nullptr;
        m_freshCount = 0;
        m_index.Clear();
    }

    // The free list's length plus the fresh cells (which lie in the newest
    // block by construction).
    int CheckFreeList() override
    {
        int count = m_freshCount;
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

    // A cell from the free list, else a fresh one, making a new block first
    // when there is neither; null when no block could be made. A fresh cell
    // not cleared reads 0x78 throughout, as a new block's bytes do.
    void* Alloc(bool clear)
    {
        if (!m_freeList && m_freshCount == 0 && !AddBlock())
            return nullptr;
        void* cell;
        if (m_freeList)
        {
            cell = PopCell();
        }
        else
        {
            cell = TakeFreshCell();
            if (!clear)
            {
                memset(cell, 0x78, CellBytes);
                return cell;
            }
        }
        if (clear)
            memset(cell, 0, CellBytes);
        return cell;
    }

    // As Alloc(false), except that a fresh cell is handed out as its block
    // holds it: for pools of objects whose constructors write every byte
    // that is ever read.
    void* AllocUnfilled()
    {
        if (!m_freeList && m_freshCount == 0 && !AddBlock())
            return nullptr;
        return m_freeList ? PopCell() : TakeFreshCell();
    }

    // Makes one block, threads its cells onto the free list and adds them to
    // the free count. False when the block could not be allocated.
    bool AddBlock();
    // Whether the cell lies inside one of this pool's blocks.
    bool Contains(const void* cell) const;

    // Up to n cells that need no new block, in the order Alloc would hand
    // them out (free ones, then fresh ones), as one chain linked through
    // their first 8 bytes whose last cell links to next: the chain's first
    // cell (next when none was taken), *taken the cells in it and, when
    // last is given, *last the chain's last cell (null when none was taken).
    // Fresh cells lie CellBytes apart, so a run of them is linked without
    // taking them one by one.
    void* TakeChain(int32_t n, void* next, int32_t* taken, void** last = nullptr)
    {
        int32_t fromFreeList = 0;
        void* freeHead = m_freeList;
        void** freeLink = nullptr;
        while (fromFreeList < n && m_freeList != nullptr)
        {
            freeLink = static_cast<void**>(m_freeList);
            m_freeList = *freeLink;
            ++fromFreeList;
        }
        const int32_t fresh = n - fromFreeList < m_freshCount ? n - fromFreeList : m_freshCount;
        void* rest = next;
        // The cell linked to next: the lowest fresh one, else the last free one.
        void* chainLast = freeLink;
        if (fresh > 0)
        {
            // From the lowest of the run up to m_fresh, the one handed out first.
            uint8_t* const top = m_fresh;
            uint8_t* cell = top - static_cast<ptrdiff_t>(fresh - 1) * CellBytes;
            chainLast = cell;
            for (int32_t i = 0; i < fresh; ++i)
            {
                *reinterpret_cast<void**>(cell) = rest;
                rest = cell;
                cell += CellBytes;
            }
            m_fresh = top - static_cast<ptrdiff_t>(fresh) * CellBytes;
            m_freshCount -= fresh;
        }
        if (freeLink != nullptr)
        {
            *freeLink = rest;
            rest = freeHead;
        }
        m_free -= fromFreeList + fresh;
        m_inUse += fromFreeList + fresh;
        *taken = fromFreeList + fresh;
        if (last != nullptr)
            *last = chainLast;
        return rest;
    }

private:
    // Makes the n cells from first upwards the fresh cells, the highest
    // handed out first; the free list must be empty and no fresh cell left.
    void AddFreshCells(uint8_t* first, uint32_t n)
    {
        m_fresh = first + static_cast<size_t>(n - 1) * CellBytes;
        m_freshCount = static_cast<int32_t>(n);
        m_free += static_cast<int32_t>(n);
    }
    // The next fresh cell, as its block holds it; there must be one.
    void* TakeFreshCell()
    {
        void* cell = m_fresh;
        m_fresh -= CellBytes;
        --m_freshCount;
        --m_free;
        ++m_inUse;
        return cell;
    }
};
