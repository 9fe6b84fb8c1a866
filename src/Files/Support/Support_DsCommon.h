// What the six data-structure kinds share: their handle tables (a script
// holds a small integer index, never the container), the lock "DsMutex",
// the flags by which a list or map value owns a nested list or map, the
// collector proxy that keeps array and struct values inside a container
// alive, the limits on sizes that scripts and serialised text may ask for,
// and the shutdown pass that frees every container.
//
// Indices: every kind numbers its containers from 0, and a new container
// takes the lowest free index, so a destroyed container's index is handed
// out again by the next create of its kind (games count on that). An index
// that a script kept after the destroy is refused ("Data structure with
// index does not exist.") until then, and afterwards names the newer
// container. The table keeps no memory for a page of free indices.
#pragma once

#include "Files/Code/Code_RValue.h"
#include "Platform/Platform_Array.h"

#include <climits>
#include <cstdint>

class CDS_Map;
class CDS_List;
class CDS_Stack;
class CDS_Queue;
class CDS_Grid;
class CDS_Priority;
class DS_GCProxy;

// The kinds, as ds_exists and the collector proxy number them.
enum DsKind : int32_t
{
    DS_KIND_MAP = 1,
    DS_KIND_LIST = 2,
    DS_KIND_STACK = 3,
    DS_KIND_QUEUE = 4,
    DS_KIND_GRID = 5,
    DS_KIND_PRIORITY = 6,
};
constexpr int32_t DS_KIND_COUNT = 7; // 1 .. 6 used

// Bits above the 24 kind bits, on a number held by a list or by a map's
// value: the holder owns the ds_map / ds_list whose index the number is.
constexpr uint32_t KIND_FLAG_MAP = 0x80000000u;
constexpr uint32_t KIND_FLAG_LIST = 0x40000000u;
constexpr uint32_t KIND_FLAGS_NESTED = KIND_FLAG_MAP | KIND_FLAG_LIST;

// Largest element count of a list, stack, queue or priority queue, and the
// largest cell count of a grid (1 GiB of values either way). Sizes from
// scripts and from serialised text beyond them are refused.
constexpr int32_t kDsMaxElements = 1 << 26;
constexpr int64_t kDsMaxGridCells = int64_t(1) << 26;

// The message of every builtin given an index that names no container.
constexpr const char* kDsNoIndexMessage = "Data structure with index does not exist.";

// --- The lock ---

// The recursive lock "DsMutex", made once on first use (also when two
// threads arrive at once). Taken after "HttpMutex" whenever both are held.
// It guards the list and map tables, every map operation, list clears and
// the functions that other threads call.
void DsMutex_Lock();
void DsMutex_Unlock();

class DsMutexScope
{
public:
    DsMutexScope() { DsMutex_Lock(); }
    ~DsMutexScope() { DsMutex_Unlock(); }
    DsMutexScope(const DsMutexScope&) = delete;
    DsMutexScope& operator=(const DsMutexScope&) = delete;
};

// --- Handle tables ---

// One per kind. A new container takes the lowest free index; slots live in
// pages of 256, and a page whose indices are all free is freed. Not locked
// itself: the list and map tables are used under DsMutex.
class DsHandleTable
{
public:
    static constexpr int32_t kPageBits = 8;
    static constexpr int32_t kPageSize = 1 << kPageBits;

    DsHandleTable() = default;
    DsHandleTable(const DsHandleTable&) = delete;
    DsHandleTable& operator=(const DsHandleTable&) = delete;

    // Every index ever handed out is below it; it never decreases.
    int32_t Count() const { return m_count; }
    int32_t Live() const { return m_live; }
    // Pages of slots held (a page whose indices are all free is freed).
    int32_t PagesHeld() const;
    // The container of an index, null when the index names none.
    void* Get(int32_t index) const
    {
        if (index < 0 || index >= m_count)
            return nullptr;
        const Page* page = m_pages[index >> kPageBits];
        return page != nullptr ? page->slots[index & (kPageSize - 1)] : nullptr;
    }
    // Stores the container under the lowest free index and returns it; -1
    // when no index can be had (every index is in use or memory ran out).
    int32_t Reserve(void* container);
    // Empties the slot of an index and returns what it held (null when it
    // named nothing). The index is free for the next Reserve.
    void* Take(int32_t index);
    // f(index, container) for every live index in ascending order; f may
    // take containers out of the table.
    template <typename F> void ForEachLive(F&& f)
    {
        for (int32_t i = 0; i < m_count; ++i)
        {
            if ((i & (kPageSize - 1)) == 0 && m_pages[i >> kPageBits] == nullptr)
            {
                i += kPageSize - 1;
                continue;
            }
            if (void* c = Get(i))
                f(i, c);
        }
    }

private:
    struct Page
    {
        void* slots[kPageSize];
        int32_t used; // live slots
    };
    int32_t FindFreeIndex() const;

    TArray<Page*> m_pages;
    int32_t m_count = 0;
    int32_t m_live = 0;
    // Every index below it is in use: the search for a free one starts here.
    int32_t m_firstFree = 0;
};

// The table of a kind (1 .. 6).
DsHandleTable& DS_Table(DsKind kind);

// Lookups that raise nothing: null for an index that names no container.
// Maps and lists are looked up under DsMutex.
void* DS_Find(DsKind kind, int32_t index);
inline CDS_Map* DsMap_Find(int32_t index)
{
    return static_cast<CDS_Map*>(DS_Find(DS_KIND_MAP, index));
}
inline CDS_List* DsList_Find(int32_t index)
{
    return static_cast<CDS_List*>(DS_Find(DS_KIND_LIST, index));
}
inline CDS_Stack* DsStack_Find(int32_t index)
{
    return static_cast<CDS_Stack*>(DS_Find(DS_KIND_STACK, index));
}
inline CDS_Queue* DsQueue_Find(int32_t index)
{
    return static_cast<CDS_Queue*>(DS_Find(DS_KIND_QUEUE, index));
}
inline CDS_Grid* DsGrid_Find(int32_t index)
{
    return static_cast<CDS_Grid*>(DS_Find(DS_KIND_GRID, index));
}
inline CDS_Priority* DsPriority_Find(int32_t index)
{
    return static_cast<CDS_Priority*>(DS_Find(DS_KIND_PRIORITY, index));
}
// Raises "Data structure with index does not exist." (it returns only while
// errors are suppressed).
void DS_RaiseNoIndex();

// Stores a new container of the kind and returns its index (maps and lists
// under DsMutex); the container is deleted and a runtime error raised when
// no index can be had.
int32_t DS_NewIndex(DsKind kind, void* container);
// Destroys the container of an index and empties its slot (nothing when the
// index names none). A map or list destroys what its flagged values own.
void DS_Destroy(DsKind kind, int32_t index);

// ds_exists: whether index names a container of the kind; any other kind
// number gives false. Never raises.
bool DS_Exists(int32_t index, int32_t kind);

// Live containers of a kind, and the table's count through count.
int32_t DS_CountLive(DsKind kind, int32_t* count);
int32_t DsStack_CountLive(int32_t* count);
int32_t DsQueue_CountLive(int32_t* count);
int32_t DsList_CountLive(int32_t* count);
int32_t DsMap_CountLive(int32_t* count);
int32_t DsPriority_CountLive(int32_t* count);
int32_t DsGrid_CountLive(int32_t* count);

// Frees every container of every kind (maps first, then lists, then the
// rest) and sets async_load back to -1. The tables' counts stay; the next
// container of a kind takes index 0 again.
void DS_FreeAll();

// --- Values inside containers ---

// The kinds the collector must see through a container: arrays, structs and
// other objects, accessors.
inline bool DS_IsCollectedKind(const RValue* v)
{
    const uint32_t k = v->kind & KIND_MASK;
    return k == KIND_ARRAY || k == KIND_OBJECT || k == KIND_ACCESSOR;
}

// A copy of a value handed to a script: the nested-container flags dropped.
inline void DS_CopyOut(RValue* result, const RValue* value)
{
    RValue_Copy(result, value);
    result->kind &= KIND_MASK;
}

// What every container has: its kind and its proxy.
class CDS_Base
{
public:
    explicit CDS_Base(DsKind kind);
    CDS_Base(const CDS_Base&) = delete;
    CDS_Base& operator=(const CDS_Base&) = delete;

    // Differs between any two containers ever made: a container found again
    // under an index (after game code ran) is the one found before only when
    // its serial is the same.
    uint64_t Serial() const { return m_serial; }

    DS_GCProxy* Proxy() const { return m_proxy; }
    // Makes the proxy when there is none.
    void EnsureProxy();
    // The proxy lets go of the container (kind -1, no longer a root).
    void DetachProxy();
    // Copies value into slot (releasing what the slot held): with the proxy
    // as the collector's owner, made first, when the value is an array,
    // struct or accessor. Strings and numbers never touch the collector, so
    // other threads may store them.
    void StoreValue(RValue* slot, const RValue* value);
    // Before a copy of a whole other container: a proxy when it has one.
    void EnsureProxyLike(const CDS_Base* source)
    {
        if (source->m_proxy != nullptr)
            EnsureProxy();
    }

protected:
    ~CDS_Base() { DetachProxy(); }

    DS_GCProxy* m_proxy;
    DsKind m_dsKind;
    uint64_t m_serial;
};

// The container of the kind under index when it is still the one of that
// serial (taken before game code ran); else the error "Data structure with
// index does not exist." and null.
void* DS_FindAgain(DsKind kind, int32_t index, uint64_t serial);

// Releases every value of slots[0 .. n-1] and leaves them the real 0 (flags
// 0), as a vacated slot holds.
void DS_ReleaseSlots(RValue* slots, int32_t n);
// Makes a TArray of value slots hold exactly capacity slots (new ones the
// real 0); raises a runtime error and returns false when capacity is beyond
// kDsMaxElements or memory ran out.
bool DS_ResizeSlots(TArray<RValue>& slots, int64_t capacity);
// The capacity n more values grow a container's slots to when each add
// that finds them full grows them to its count + 16 (stacks, queues,
// priority queues); count is where the adds start.
int64_t DS_GrownCapacity(int64_t count, int64_t capacity, int64_t n);
// Whether any of values[0 .. n-1] is one the collector must see through a
// container (its proxy must stand before such a value is stored).
bool DS_AnyCollected(const RValue* values, int32_t n);

// New contents for a container's value slots, had whole before the old ones
// go, so that a copy or a read that finds no memory leaves the container
// exactly as it was. Prepare takes everything storing them needs: the
// container's proxy when a value needs it, and room for n slots (the slots'
// own block when it holds them, else a new one while the old contents still
// stand); false (after a runtime error, nothing changed) when it cannot.
// Commit cannot fail: it releases the old values and stores a copy of each
// new one. The values must stay where they are until then.
class DsNewSlots
{
public:
    DsNewSlots(CDS_Base* owner, TArray<RValue>& slots) : m_owner(owner), m_slots(slots) {}
    DsNewSlots(const DsNewSlots&) = delete;
    DsNewSlots& operator=(const DsNewSlots&) = delete;

    bool Prepare(const RValue* values, int32_t n);
    void Commit();

private:
    CDS_Base* m_owner;
    TArray<RValue>& m_slots;
    TArray<RValue> m_block; // the new block, when the old one is too small
    const RValue* m_values = nullptr;
    int32_t m_count = 0;
    bool m_inPlace = false;
};

// Before a flagged value is released by a list's or map's clear or destroy:
// destroys the map or list it owns (map flag first), unless that container
// is gone already or is itself being cleared. Call under DsMutex.
void DS_DestroyNested(const RValue* value);
