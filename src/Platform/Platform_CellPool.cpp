/*
 * Hands out 16-byte cells and takes them back, either straight onto the recycled list or onto a
 * DeferredReleaseList whose chain SpliceRecycled later joins to it. Alloc takes recycled cells
 * first, then the bucket's free list, which AddBlock supplies with the cells of a new slab. A cell
 * counts as recycled once it is released and counted, even while it still waits on a deferred
 * list, so splicing leaves the count alone. The CellPool_ functions all work on one global pool.
 */
#include "Platform/Platform_CellPool.h"

#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Quiet.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{

// Serves cells and slabs alike: both keep their list link at their start, so linking a cell
// overwrites what it held there.
inline void*& Link(void* cell)
{
    return *static_cast<void**>(cell);
}

// Holds the global pool without ever running its destructor.
union GlobalCellPool
{
    CellPool pool;
    constexpr GlobalCellPool() : pool() {}
    ~GlobalCellPool() {}
};

// constinit rules out start-up code, so the pool is ready before any dynamic initialiser can ask
// for a cell.
constinit GlobalCellPool g_GlobalCellPool;

// The pool whose owner count this thread holds, if any.
thread_local const CellPool* t_ownedPool = nullptr;

} // namespace

// Tests the address range only: true does not mean that the pointer is the start of a cell.
template <> bool CellBucket::Contains(const void* cell) const
{
    const uintptr_t p = reinterpret_cast<uintptr_t>(cell);
    for (void* slab = m_blocks; slab != nullptr; slab = Link(slab))
    {
        const uintptr_t start = reinterpret_cast<uintptr_t>(slab) + 16;
        if (p >= start && p < start + CellPool::kSlabDataBytes)
            return true;
    }
    return false;
}

template <> bool CellBucket::AddBlock()
{
    MemoryManager::TagBlock(CellPool::kSlabDataBytes);
    // Uncleared: the cells are written when first handed out, so a slab
    // costs only the pages its cells come to use.
    uint8_t* slab = static_cast<uint8_t*>(MemAllocPoolBlock(CellPool::kSlabBytes));
    if (slab == nullptr)
        return false;
    if (!m_index.Insert(slab, CellPool::kSlabBytes))
    {
        // The slab is not linked or cut yet, so giving it back leaves the pool's lists as they
        // were.
        MemFree(slab);
        MemoryManager::ReportAllocationFailure(CellPool::kSlabBytes);
        return false;
    }
    // A slab aligned to 16 bytes has its cells at slab + 32, one that is only 8-byte aligned at
    // slab + 24. In the first case the 65535 * 16 = 1048560 bytes of cells end at slab + 1048592,
    // exactly where the range in Contains ends.
    uint8_t* cells = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(slab) + 32) & ~uintptr_t(15));
    uint8_t* cellsEnd = cells + size_t(CellPool::kCellsPerSlab) * CellPool::kCellSize;
    memset(slab + 8, 0, 8);
    memset(slab + 16, 0x78, size_t(cells - slab) - 16);
    memset(cellsEnd, 0x78, size_t(slab + CellPool::kSlabBytes - cellsEnd));
    Link(slab) = m_blocks;
    m_blocks = slab;
    AddFreshCells(cells, CellPool::kCellsPerSlab);
    return true;
}

CellPool::~CellPool()
{
    void* slab = m_bucket.m_blocks;
    while (slab != nullptr)
    {
        void* next = Link(slab);
        MemFree(slab);
        slab = next;
    }
}

RValue* CellPool::Alloc()
{
    if (m_recycled != nullptr)
    {
        void* cell = m_recycled;
        m_recycled = Link(cell);
        // This can take m_recycledCount below zero, because the cell may have been counted in
        // m_ownerCount: once 5 such cells are spliced and allocated again, the two hold -5 and 5.
        // Only their sum has a meaning.
        m_recycledCount.fetch_sub(1, std::memory_order_relaxed);
        return static_cast<RValue*>(cell);
    }
    return static_cast<RValue*>(m_bucket.Alloc(false));
}

void CellPool::Release(RValue* cell, DeferredReleaseList* list)
{
    if (list != nullptr)
    {
        ReleaseUncounted(cell, list);
        CountRecycled(1);
        return;
    }
    Link(cell) = m_recycled;
    m_recycled = cell;
    m_recycledCount.fetch_add(1, std::memory_order_relaxed);
}

void CellPool::ReleaseUncounted(RValue* cell, DeferredReleaseList* list)
{
    Link(cell) = list->cellHead;
    list->cellHead = cell;
    // Cells are pushed at the head, so the first one stays the tail and the chain can be spliced
    // without a walk.
    if (list->cellTail == nullptr)
        list->cellTail = cell;
}

void CellPool::CountRecycled(int32_t cells)
{
    if (cells == 0)
        return;
    if (t_ownedPool == this)
        m_ownerCount.store(m_ownerCount.load(std::memory_order_relaxed) + cells, std::memory_order_relaxed);
    else
        m_recycledCount.fetch_add(cells, std::memory_order_relaxed);
}

bool CellPool::ClaimOwnerCount()
{
    // Claims do not nest: claiming again succeeds, but a single ReleaseOwnerCount ends the claim.
    if (t_ownedPool == this)
        return true;
    bool expected = false;
    // Acquire pairs with the release store in ReleaseOwnerCount, so a new owner's plain load sees
    // the total the last owner left.
    if (!m_ownerClaimed.compare_exchange_strong(expected, true, std::memory_order_acquire))
        return false;
    t_ownedPool = this;
    return true;
}

void CellPool::ReleaseOwnerCount()
{
    if (t_ownedPool != this)
        return;
    t_ownedPool = nullptr;
    m_ownerClaimed.store(false, std::memory_order_release);
}

void CellPool::SpliceRecycled(RValue* head, RValue* tail)
{
    if (head == nullptr || tail == nullptr)
        return;
    // This replaces the tail's link, so tail must be the true end of the chain. Clearing the
    // list's cellHead and cellTail is left to the caller.
    Link(tail) = m_recycled;
    m_recycled = head;
}

int64_t CellPool::BytesFree() const
{
    return (int64_t(m_bucket.m_free) + RecycledCount()) * kCellSize;
}

int64_t CellPool::GiveBackFreeSlabs()
{
    // Recycled cells are in use as far as the slab pool knows: they join
    // its free list, so that a slab of free and recycled cells is all free.
    int32_t recycled = 0;
    void* last = nullptr;
    for (void* cell = m_recycled; cell != nullptr; cell = Link(cell))
    {
        last = cell;
        ++recycled;
    }
    if (last != nullptr)
    {
        Link(last) = m_bucket.m_freeList;
        m_bucket.m_freeList = m_recycled;
        // With 10 cells in use and 4 free, 3 recycled cells make it 7 and 7.
        m_bucket.m_free += recycled;
        m_bucket.m_inUse -= recycled;
        m_recycled = nullptr;
        m_recycledCount.fetch_sub(recycled, std::memory_order_relaxed);
    }
    int64_t bytes = 0;
    m_bucket.GiveBackFreeBlocks(m_bucket.m_index, kCellsPerSlab,
                                [this, &bytes](void* slab)
                                {
                                    bytes += int64_t(kSlabBytes);
                                    MemFree(slab);
                                });
    return bytes;
}

bool DeferredReleaseList::GrowValues()
{
    if (cannotGrow)
        return false;
    const int32_t capacity = valueCapacity > 0 ? valueCapacity * 2 : 1;
    MemoryManager_QuietScope quiet;
    RValue** grownValues = static_cast<RValue**>(MemRealloc(values, sizeof(RValue*) * size_t(capacity)));
    // Stored before the flags are tried, since the old block may be gone. If the flags then fail,
    // valueCapacity keeps its old value, which both blocks still cover.
    if (grownValues != nullptr)
        values = grownValues;
    uint8_t* grownFlags =
        grownValues != nullptr ? static_cast<uint8_t*>(MemRealloc(valueFlags, size_t(capacity))) : nullptr;
    if (grownFlags == nullptr)
    {
        cannotGrow = true;
        return false;
    }
    valueFlags = grownFlags;
    valueCapacity = capacity;
    return true;
}

bool DeferredReleaseList::GrowReferences(int64_t needed)
{
    if (cannotGrow)
        return false;
    int64_t capacity = referenceCapacity > 0 ? int64_t(referenceCapacity) * 2 : 4;
    // With a capacity of 4 and 11 needed, this starts at 8 and stops at 16. The 64-bit arithmetic
    // lets a doubling past INT32_MAX be seen and refused below.
    while (capacity < needed)
        capacity *= 2;
    if (capacity > INT32_MAX)
    {
        cannotGrow = true;
        return false;
    }
    uintptr_t* grown;
    {
        MemoryManager_QuietScope quiet;
        grown = static_cast<uintptr_t*>(MemRealloc(references, sizeof(uintptr_t) * size_t(capacity)));
    }
    if (grown == nullptr)
    {
        cannotGrow = true;
        return false;
    }
    references = grown;
    referenceCapacity = int32_t(capacity);
    return true;
}

// Leaves cellHead and cellTail alone: a chain of cells still has to be spliced by the caller.
void DeferredReleaseList::FreeStorage()
{
    MemFree(values);
    MemFree(valueFlags);
    MemFree(references);
    references = nullptr;
    referenceCapacity = referenceCount = 0;
    values = nullptr;
    valueFlags = nullptr;
    arrayHead = nullptr;
    valueCapacity = valueCount = 0;
    arrayCount = 0;
    arraysStillHolding = 0;
    cannotGrow = false;
}

void DeferredReleaseList::TrimStorage()
{
    // A block that still has entries is kept whatever its size. Capacities are powers of two, so
    // 65536 entries stay and 131072 go.
    if (valueCount == 0 && valueCapacity > kKeptEntries)
    {
        MemFree(values);
        MemFree(valueFlags);
        values = nullptr;
        valueFlags = nullptr;
        valueCapacity = 0;
    }
    if (referenceCount == 0 && referenceCapacity > kKeptEntries)
    {
        MemFree(references);
        references = nullptr;
        referenceCapacity = 0;
    }
}

int64_t CellPool_GiveBackFreeSlabs()
{
    return g_GlobalCellPool.pool.GiveBackFreeSlabs();
}

CellPool& CellPool_Global()
{
    return g_GlobalCellPool.pool;
}

RValue* CellPool_Alloc()
{
    return g_GlobalCellPool.pool.Alloc();
}

void CellPool_Release(RValue* cell, DeferredReleaseList* list)
{
    g_GlobalCellPool.pool.Release(cell, list);
}

void CellPool_ReleaseUncounted(RValue* cell, DeferredReleaseList* list)
{
    g_GlobalCellPool.pool.ReleaseUncounted(cell, list);
}

void CellPool_CountRecycled(int32_t cells)
{
    g_GlobalCellPool.pool.CountRecycled(cells);
}

int64_t CellPool_BytesFree()
{
    return g_GlobalCellPool.pool.BytesFree();
}

void CellPool_SpliceRecycled(RValue* head, RValue* tail)
{
    g_GlobalCellPool.pool.SpliceRecycled(head, tail);
}
