// The member-cell pool: 16-byte value cells for object members, cut from
// slabs of 65535 cells and handed out without touching the allocator.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Platform/MemoryManager_Bucket.h"

struct RValue;
class RefDynamicArrayOfRValue;

// References that the collector thread leaves for the main thread to drop.
// Member cells are linked through their first 8 bytes.
struct DeferredReleaseList
{
    RValue* cellHead = nullptr;
    RValue* cellTail = nullptr;
    // String and array values whose reference is still to be dropped; flag 1
    // marks a pool cell that goes back to the pool after the drop, 0 an
    // array element. (Members' values go in as references instead: their
    // cells may be part of a map that is gone by then.)
    RValue** values = nullptr;
    uint8_t* valueFlags = nullptr;
    int32_t valueCapacity = 0;
    int32_t valueCount = 0;
    // The strings and arrays of member cells (the cells themselves already
    // reused or gone) whose reference the list now holds and the main thread
    // drops: the record's address, with kReferenceIsArray set for an array.
    static constexpr uintptr_t kReferenceIsArray = 1;
    uintptr_t* references = nullptr;
    int32_t referenceCapacity = 0;
    int32_t referenceCount = 0;
    // Cleared arrays still to be deleted, the one cleared last first: the
    // interpreter links them through a word each cleared array no longer
    // needs (GC_ClearDeadArray), so the list takes no storage of its own.
    RefDynamicArrayOfRValue* arrayHead = nullptr;
    int32_t arrayCount = 0;
    // Arrays among them that still hold element or member references the
    // list had no room for: the main thread drops those before it deletes
    // any array of the list.
    int32_t arraysStillHolding = 0;
    // A growth of the values or references found no memory: neither is
    // tried again until the list is emptied (the collector's hand-over
    // clears the flag), since a collection that runs when memory has run
    // out would otherwise try once for every dead object. The growth is
    // quiet, no failure of the game's: nothing is reported, no error
    // raised. A reference that finds no room is never dropped (its string
    // stays; an array only keeps a copy count too high).
    bool cannotGrow = false;

    // Appends, doubling the storage from 1 entry; false when it cannot grow.
    bool AddValue(RValue* value, uint8_t flag)
    {
        if (valueCount >= valueCapacity && !GrowValues())
            return false;
        values[valueCount] = value;
        valueFlags[valueCount] = flag;
        ++valueCount;
        return true;
    }
    // Takes over the reference a string or array value holds, given its
    // record: a string's, or an array's when isArray (the value is left as
    // it is, no longer counted as holding it).
    bool AddRecord(const void* record, bool isArray)
    {
        if (referenceCount >= referenceCapacity && !GrowReferences(int64_t(referenceCount) + 1))
            return false;
        references[referenceCount++] =
            reinterpret_cast<uintptr_t>(record) | (isArray ? kReferenceIsArray : 0);
        return true;
    }
    // The record reference i holds (null for none), and whether it is an
    // array's.
    const void* RecordAt(int32_t i, bool* isArray) const
    {
        const uintptr_t entry = references[i];
        *isArray = (entry & kReferenceIsArray) != 0;
        return reinterpret_cast<const void*>(entry & ~kReferenceIsArray);
    }
    // Room for count more references (growing the storage when needed);
    // false when it cannot be had.
    bool ReserveRecords(int32_t count)
    {
        if (count <= referenceCapacity - referenceCount)
            return true;
        return GrowReferences(int64_t(referenceCount) + count);
    }
    // Frees the value storage and forgets the arrays (the entries are not
    // touched).
    void FreeStorage();
    // Once the list is emptied: gives back the value and reference storage
    // when it grew past what an ordinary collection needs, so that what a
    // large collection made it hold is not kept from the game afterwards.
    void TrimStorage();
    static constexpr int32_t kKeptEntries = 1 << 16;

private:
    bool GrowValues();
    bool GrowReferences(int64_t needed);
};

// The slab pool itself: the allocator's pool template with a slab layout of
// its own (1 MB + 32 bytes, cells from slab + 32 rounded down to 16 bytes,
// 65535 of them), kept outside the allocator's block registry.
using CellBucket = CBucket<16u, 1048576u, false>;
template <> bool CellBucket::AddBlock();
template <> bool CellBucket::Contains(const void* cell) const;

// The member-cell pool: the slab pool plus the list of recycled cells,
// which objects give back and which are handed out first.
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
    void Reset() { m_bucket.Reset(); }
    // Walks the free list and returns its length. A free cell outside every
    // slab means the pool is corrupt: the process stops.
    int32_t CheckFreeList() { return m_bucket.CheckFreeList(); }
    int32_t CellSize() const { return kCellSize; }
    // Puts a cell of one of the slabs back on the free list; false for any
    // other pointer.
    bool FreeCell(void* cell) { return cell != nullptr && m_bucket.FreeCell(cell); }
    bool Contains(const void* cell) const { return m_bucket.Contains(cell); }

    // A recycled cell when there is one, else one from the free list, making a
    // new slab when that is empty. Null when no slab can be had.
    RValue* Alloc();
    // Pushes the cell on the list's cells, or on the recycled list when list
    // is null.
    void Release(RValue* cell, DeferredReleaseList* list);
    // As Release onto a list, without counting the cell: for a thread that
    // releases many in a row and then counts them all with CountRecycled.
    void ReleaseUncounted(RValue* cell, DeferredReleaseList* list);
    void CountRecycled(int32_t cells);
    // Puts a deferred list's chain of cells (head to tail, already counted
    // when they were released onto it) in front of the recycled list.
    void SpliceRecycled(RValue* head, RValue* tail);
    // Bytes of free and recycled cells.
    int64_t BytesFree() const;
    // Gives back to the memory manager the slabs whose cells are all free or
    // recycled (the recycled cells join the free list first; the newest slab
    // stays). Main thread, while no deferred list is being filled. The
    // bytes given back.
    int64_t GiveBackFreeSlabs();

    int32_t UsedCount() const { return m_bucket.m_inUse; }
    int32_t FreeCount() const { return m_bucket.m_free; }
    int32_t RecycledCount() const
    {
        return m_recycledCount.load(std::memory_order_relaxed) + m_ownerCount.load(std::memory_order_relaxed);
    }
    // Makes the calling thread the one whose releases onto deferred lists
    // are counted without a locked instruction (a locked add per cell waits
    // for the cell's own store to reach memory). One thread at a time;
    // false when another holds it, whose releases then count as before.
    bool ClaimOwnerCount();
    // Gives the claim up; the cells it counted stay counted.
    void ReleaseOwnerCount();
    void* Slabs() const { return m_bucket.m_blocks; }

private:
    CellBucket m_bucket;
    void* m_recycled = nullptr;
    // Written by the collector thread too, when it releases cells onto a
    // deferred list; it only feeds the memory figures.
    std::atomic<int32_t> m_recycledCount = 0;
    // Written only by the thread holding the claim, so it is added to by a
    // plain load and store; kept apart from the fields the main thread
    // writes on every allocation.
    alignas(64) std::atomic<int32_t> m_ownerCount = 0;
    std::atomic<bool> m_ownerClaimed = false;
};

// The process-wide pool behind the functions below. It is never destroyed,
// so cells stay valid while other static objects are torn down at exit.
CellPool& CellPool_Global();

RValue* CellPool_Alloc();
void CellPool_Release(RValue* cell, DeferredReleaseList* list);
void CellPool_ReleaseUncounted(RValue* cell, DeferredReleaseList* list);
void CellPool_CountRecycled(int32_t cells);
void CellPool_SpliceRecycled(RValue* head, RValue* tail);
int64_t CellPool_BytesFree();
int64_t CellPool_GiveBackFreeSlabs();
