// The member-cell pool: 16-byte value cells for object members, cut from
// slabs of 65535 cells and handed out without touching the allocator.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct RValue;

// References that the collector thread leaves for the main thread to drop.
// Member cells are linked through their first 8 bytes.
struct DeferredReleaseList
{
    RValue* cellHead = nullptr;
    RValue* cellTail = nullptr;
};

// Its virtual operations keep the slot order of the allocator's size-class
// pools: Reset, CheckFreeList, CellSize, FreeCell.
class CellPool final
{
public:
    static constexpr int32_t kCellSize = 16;
    static constexpr size_t kSlabDataBytes = 1048576;
    static constexpr size_t kSlabBytes = kSlabDataBytes + 32;
    static constexpr int32_t kCellsPerSlab = 0xFFFF;

    constexpr CellPool() = default;
    // Gives the slabs back to the allocator.
    ~CellPool();
    CellPool(const CellPool&) = delete;
    CellPool& operator=(const CellPool&) = delete;

    // Forgets every slab and cell: slab list, free list and both counts zero.
    virtual void Reset();
    // Walks the free list and returns its length. A free cell outside every
    // slab means the pool is corrupt: this is logged and the process stops.
    virtual int32_t CheckFreeList();
    virtual int32_t CellSize() { return kCellSize; }
    // Puts a cell of one of the slabs back on the free list; false for any
    // other pointer.
    virtual bool FreeCell(void* cell);

    // A recycled cell when there is one, else one from the free list, making a
    // new slab when that is empty. Null when no slab can be had.
    RValue* Alloc();
    // Pushes the cell on the list's cells, or on the recycled list when list
    // is null.
    void Release(RValue* cell, DeferredReleaseList* list);
    // Bytes of free and recycled cells.
    int64_t BytesFree() const;

    int32_t UsedCount() const { return m_usedCount; }
    int32_t FreeCount() const { return m_freeCount; }
    int32_t RecycledCount() const { return m_recycledCount.load(std::memory_order_relaxed); }
    void* Slabs() const { return m_slabs; }
    bool Contains(const void* cell) const;

private:
    bool MakeSlab();

    void* m_slabs = nullptr;    // newest first; a slab's first 8 bytes link to the next
    void* m_freeList = nullptr; // linked through the cells' first 8 bytes
    int32_t m_usedCount = 0;
    int32_t m_freeCount = 0;
    void* m_recycled = nullptr;
    // Written by the collector thread too, when it releases cells onto a
    // deferred list; it only feeds the memory figures.
    std::atomic<int32_t> m_recycledCount = 0;
};

// The process-wide pool behind the functions below. It is never destroyed,
// so cells stay valid while other static objects are torn down at exit.
CellPool& CellPool_Global();

RValue* CellPool_Alloc();
void CellPool_Release(RValue* cell, DeferredReleaseList* list);
int64_t CellPool_BytesFree();
