#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Code/Code_Services.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_GCClear.h"
#include "Files/Code/Code_GCCollect.h"
#include "Files/Code/Code_GCStressMode.h"
#include "Files/Code/Code_MemberMap.h"
#include "Files/Code/Code_ObjectPool.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_WeakRef.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Quiet.h"
#include "Platform/Platform_CellPool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

bool g_bGameRunning = false;

ObjectTableRecord ObjectTable = {};

namespace
{

constexpr int32_t kInitialTableCapacity = 128;
// A large table keeps its last slots for the report of a failed allocation:
// growing it (a block of many megabytes) is what fails when memory runs
// out, and the error's objects need slots of their own. Ordinary inserts
// grow the table that many slots earlier; a small table grows in the
// reserve the failure gives back.
constexpr int32_t kReportSlots = 256;
constexpr int32_t kReportSlotsFrom = 65536;

int32_t SlotsKeptBack()
{
    return ObjectTable.capacity >= kReportSlotsFrom && !MemoryManager_ReportingFailure() ? kReportSlots : 0;
}
// A large table keeps slots for the runner's objects as well (the
// instances of a room it starts, a sequence's, a game's it loads): a game
// that filled its memory with objects and kept them has the table full,
// and growing it is a block of half the table, more than the runner's cushion
// holds. The game's inserts grow the table that many slots earlier still.
int32_t RunnerSlots(int32_t capacity)
{
    return capacity >= kReportSlotsFrom ? std::max(4096, capacity / 32) : 0;
}
constexpr int32_t kMaxFreeStack = 65536;
// The entries' reservation: every slot an int32 index can name. Only the
// pages of slots handed out are ever backed by memory.
constexpr int64_t kReservedTableCapacity = int64_t(1) << 31;
constexpr uint32_t kSmallMapCapacity = 8;

ZrObjectBase* g_FreeLists[OBJECT_KIND_COUNT];

void ObjectTable_Init()
{
    // Reserved address space lets the table grow without copying or
    // clearing its slots: a game that makes millions of objects would
    // otherwise clear (and take page faults for) every slot it adds.
    ObjectTable.entries = static_cast<ZrObjectBase**>(
        MemoryManager::ReserveZeroed(sizeof(ZrObjectBase*) * size_t(kReservedTableCapacity)));
    ObjectTable.reservedCapacity = ObjectTable.entries != nullptr ? kReservedTableCapacity : 0;
    if (ObjectTable.entries == nullptr)
        ObjectTable.entries =
            static_cast<ZrObjectBase**>(MemAlloc(sizeof(ZrObjectBase*) * size_t(kInitialTableCapacity)));
    ObjectTable.freeStack = static_cast<int32_t*>(MemAlloc(sizeof(int32_t) * size_t(kInitialTableCapacity)));
    ObjectTable.capacity = kInitialTableCapacity;
    ObjectTable.liveCount = 0;
    ObjectTable.scanHint = 0;
    ObjectTable.freeCount = 0;
    ObjectTable.freeCapacity = ObjectTable.freeStack != nullptr ? kInitialTableCapacity : 0;
    for (int32_t i = kInitialTableCapacity - 1; i >= 0; --i)
        ObjectTable.freeStack[ObjectTable.freeCount++] = i;
}

// The table exists before main, as the collector's generations do, and its
// arrays are freed at exit.
struct ObjectTableStaticState
{
    ObjectTableStaticState()
    {
        if (ObjectTable.entries == nullptr)
            ObjectTable_Init();
    }
    ~ObjectTableStaticState() { ObjectTable_Destroy(); }
};
ObjectTableStaticState s_ObjectTableStaticState;

bool ObjectTable_Grow(int32_t capacity)
{
    const int32_t old = ObjectTable.capacity;
    // The collector's bit per slot first: a collection that frees memory
    // must not need more to do it.
    if (!GC_ReserveForTable(capacity))
        return false;
    // The new slots come zeroed: empty (a reservation's were never written).
    if (capacity > ObjectTable.reservedCapacity)
    {
        auto** entries = static_cast<ZrObjectBase**>(
            MemRealloc(ObjectTable.entries, sizeof(ZrObjectBase*) * size_t(capacity)));
        if (entries == nullptr)
            return false;
        ObjectTable.entries = entries;
    }
    ObjectTable.capacity = capacity;
    // The new slots are not stacked: the scan from the last slot handed out
    // finds them in order, and a table of millions of slots does not touch
    // a stack of millions of entries.
    const int32_t stackCapacity = capacity < kMaxFreeStack ? capacity : kMaxFreeStack;
    if (stackCapacity > ObjectTable.freeCapacity)
    {
        auto* stack = static_cast<int32_t*>(
            MemRealloc(ObjectTable.freeStack, sizeof(int32_t) * size_t(stackCapacity)));
        if (stack == nullptr)
            return false;
        ObjectTable.freeStack = stack;
        ObjectTable.freeCapacity = stackCapacity;
    }
    if (ObjectTable.scanHint > old)
        ObjectTable.scanHint = old;
    return true;
}

int32_t ObjectTable_FindFree(int32_t lo, int32_t hi, int32_t r)
{
    ZrObjectBase** entries = ObjectTable.entries;
    const int32_t capacity = ObjectTable.capacity;
    while (ObjectTable.freeCount > 0)
    {
        const int32_t index = ObjectTable.freeStack[--ObjectTable.freeCount];
        if ((index < lo || index >= hi) && index >= 0 && index < capacity && entries[index] == nullptr)
            return index;
    }
    const int32_t hint = ObjectTable.scanHint;
    const int32_t firstEnd = lo < capacity ? lo : capacity;
    for (int32_t i = hint; i < firstEnd; ++i)
    {
        if (entries[i] == nullptr)
            return i;
    }
    const int32_t start = hint > hi ? hint : hi;
    const int32_t steps = capacity - r + hi - start;
    for (int32_t k = 0, i = start; k < steps; ++k, ++i)
    {
        if (i >= capacity)
            i = 0;
        if (entries[i] == nullptr)
            return i;
    }
    const int32_t lastEnd = hint < capacity ? hint : capacity;
    for (int32_t i = hi; i < lastEnd; ++i)
    {
        if (entries[i] == nullptr)
            return i;
    }
    return -1;
}

bool IsPooledKind(int32_t kind)
{
    return kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_ACCESSOR || kind == OBJECT_KIND_PROPERTY;
}

void ReleaseIfReference(RValue* cell)
{
    if (RValue_IsRefKind(cell->kind))
        ReleaseValue(cell);
}

} // namespace

// --- Object table ---

namespace
{
// Everything but the common case of ObjectTable_Insert.
__attribute__((noinline)) int32_t ObjectTable_InsertScanning(ZrObjectBase* object)
{
    if (ObjectTable.entries == nullptr)
        ObjectTable_Init();
    int32_t lo = 0, hi = 0;
    if (g_GC.collectionInProgress)
    {
        lo = g_GC.slotLo;
        hi = g_GC.slotHi;
    }
    const int32_t r = hi - lo > 0 ? hi - lo : 0;
    if (r == 0)
        lo = hi = 0;
    int32_t slot = -1;
    const bool reporting = MemoryManager_ReportingFailure();
    const bool game = MemoryManager_Share() == MemoryShare::kGame;
    const int32_t runnerSlots = game && !reporting ? RunnerSlots(ObjectTable.capacity) : 0;
    if (ObjectTable.liveCount >= ObjectTable.capacity - r - SlotsKeptBack() - runnerSlots)
    {
        // The report of a failed allocation, and the rest of its frame (the
        // catch that stores the error in a local makes the locals object),
        // take any free slot there is, but the runner's, rather than grow
        // the table (what failed, as likely as not); so do the runner's own
        // objects, whose slots may lie anywhere outside a collection's
        // range.
        if ((reporting || MemoryManager_InFailureFrame() || !game) &&
            ObjectTable.liveCount < ObjectTable.capacity - runnerSlots)
            slot = ObjectTable_FindFree(lo, hi, r);
        if (slot < 0 && !ObjectTable_Grow((ObjectTable.capacity + r) * 3 / 2))
            return -1;
    }
    if (slot < 0)
        slot = ObjectTable_FindFree(lo, hi, r);
    if (slot < 0)
        return -1;
    ObjectTable.entries[slot] = object;
    ObjectTable.scanHint = slot;
    ++ObjectTable.liveCount;
    return slot;
}
} // namespace

int32_t ObjectTable_Insert(ZrObjectBase* object)
{
    // Objects made one after another outside a collection, with no slot
    // given back: the scan would stop at the hint or the slot after it.
    if (!g_GC.collectionInProgress && ObjectTable.freeCount == 0 &&
        ObjectTable.liveCount < ObjectTable.capacity - kReportSlots - RunnerSlots(ObjectTable.capacity))
    {
        int32_t slot = ObjectTable.scanHint;
        if (slot >= 0 && slot < ObjectTable.capacity && ObjectTable.entries[slot] != nullptr)
            ++slot;
        if (slot >= 0 && slot < ObjectTable.capacity && ObjectTable.entries[slot] == nullptr)
        {
            ObjectTable.entries[slot] = object;
            ObjectTable.scanHint = slot;
            ++ObjectTable.liveCount;
            return slot;
        }
    }
    return ObjectTable_InsertScanning(object);
}

void ObjectTable_Remove(int32_t slot)
{
    if (slot < 0 || slot >= ObjectTable.capacity || ObjectTable.entries[slot] == nullptr)
        return;
    ObjectTable_RemoveAt(slot);
}

void ObjectTable_GiveBackSlots()
{
    const int32_t capacity = ObjectTable.capacity;
    const int32_t live = ObjectTable.liveCount;
    if (capacity <= kInitialTableCapacity || int64_t(live) * 4 >= int64_t(capacity))
        return;
    // Above the last live slot, and above the slots a collection in
    // progress keeps for the objects it makes.
    int32_t top = capacity;
    while (top > 0 && ObjectTable.entries[top - 1] == nullptr)
        --top;
    const int32_t smaller = std::max({top, live * 2, g_GC.slotHi, kInitialTableCapacity});
    if (smaller >= capacity)
        return;
    MemoryManager_QuietScope quiet;
    if (!GC_ReserveForTable(smaller))
        return;
    ObjectTable.capacity = smaller;
    if (ObjectTable.scanHint > smaller)
        ObjectTable.scanHint = smaller;
    // The block stays as it is if it cannot be had smaller: the slots past
    // the capacity are empty, and a growth takes them again.
    if (ObjectTable.reservedCapacity == 0)
    {
        if (auto* entries = static_cast<ZrObjectBase**>(
                MemRealloc(ObjectTable.entries, sizeof(ZrObjectBase*) * size_t(smaller))))
            ObjectTable.entries = entries;
    }
}

void ObjectTable_Reset()
{
    ObjectTable_Destroy();
    ObjectTable_Init();
}

void ObjectTable_Destroy()
{
    if (ObjectTable.reservedCapacity > 0)
        MemoryManager::ReleaseReserved(ObjectTable.entries,
                                       sizeof(ZrObjectBase*) * size_t(ObjectTable.reservedCapacity));
    else
        MemFree(ObjectTable.entries);
    MemFree(ObjectTable.freeStack);
    ObjectTable = ObjectTableRecord{};
}

// --- Pools of object cells ---

uint8_t* ObjectPool_NewBlock(void** blocks, PoolBlockIndex* index, size_t cellBytes)
{
    auto* block = static_cast<uint8_t*>(MemAllocPoolBlock(kObjectPoolBlockHeader + cellBytes));
    if (block == nullptr)
        return nullptr;
    if (!index->Insert(block, kObjectPoolBlockHeader + cellBytes))
    {
        MemFree(block);
        MemoryManager::ReportAllocationFailure(kObjectPoolBlockHeader + cellBytes);
        return nullptr;
    }
    *reinterpret_cast<void**>(block) = *blocks;
    *blocks = block;
    return block + kObjectPoolBlockHeader;
}

void ObjectPool_FreeBlock(void* block)
{
    MemFree(block);
}

bool ObjectPool_BlocksHold(const void* blocks, const void* p, size_t cellBytes)
{
    const auto a = reinterpret_cast<uintptr_t>(p);
    for (const void* block = blocks; block != nullptr; block = *static_cast<void* const*>(block))
    {
        const uintptr_t start = reinterpret_cast<uintptr_t>(block) + kObjectPoolBlockHeader;
        if (a >= start && a < start + cellBytes)
            return true;
    }
    return false;
}

namespace
{
constexpr uint32_t kObjectCellBytes = (sizeof(ZrObjectBase) + 7) / 8 * 8;
constexpr uint32_t kObjectCellsPerBlock = 4096;
static_assert(sizeof(ZrObjectBase) == 56, "a plain object is one 56-byte cell");
} // namespace

using ObjectBucket = CBucket<kObjectCellBytes, kObjectCellBytes * kObjectCellsPerBlock, true>;
template <> bool ObjectBucket::AddBlock();
template <> bool ObjectBucket::Contains(const void* cell) const;
TVX_OBJECT_POOL_BUCKET(ObjectBucket)

namespace
{
constinit GlobalObjectCellPool<ObjectBucket> g_ObjectPool;
} // namespace

void* ZrObjectBase::operator new(size_t size)
{
#if !TALVEXION_SANITIZED
    if (size == sizeof(ZrObjectBase))
        return g_ObjectPool.pool.Alloc();
#endif
    return ::operator new(size);
}

void ZrObjectBase::operator delete(void* p, size_t size)
{
    if (GC_StressOn())
    {
        GC_StressKeepFreed(p, size);
        return;
    }
#if !TALVEXION_SANITIZED
    if (size == sizeof(ZrObjectBase))
    {
        g_ObjectPool.pool.Free(p);
        return;
    }
#endif
    ::operator delete(p);
}

// --- Member-map blocks ---

namespace
{
// A map with its first two member cells.
constexpr uint32_t kMemberMapCellBytes = uint32_t(sizeof(MemberMap));
// 2048 cells a block (of a size none of the manager's pools has).
constexpr uint32_t kMemberMapCellsPerBlock = 2048;
// The table of a map that has just become hashed.
constexpr int32_t kFirstTableCapacity = 4;
} // namespace

using MemberMapBucket = CBucket<kMemberMapCellBytes, kMemberMapCellBytes * kMemberMapCellsPerBlock, true>;
template <> bool MemberMapBucket::AddBlock();
template <> bool MemberMapBucket::Contains(const void* cell) const;
TVX_OBJECT_POOL_BUCKET(MemberMapBucket)

namespace
{
constinit GlobalObjectCellPool<MemberMapBucket> g_MemberMapPool;
} // namespace

void* MemberMap::operator new(size_t size)
{
#if TALVEXION_SANITIZED
    // The sanitizers see every map as a block of its own.
    void* block = MemAlloc(size);
    if (block == nullptr)
        throw std::bad_alloc(); // the manager has reported the failure
    return block;
#else
    (void)size;
    return g_MemberMapPool.pool.Alloc();
#endif
}

void MemberMap::operator delete(void* p)
{
#if TALVEXION_SANITIZED
    MemFree(p);
#else
    g_MemberMapPool.pool.Free(p);
#endif
}

RValue* MemberMap::PoolCell()
{
    return CellPool_Alloc();
}

void MemberMap::PoolRelease(RValue* cell, DeferredReleaseList* list)
{
    CellPool_Release(cell, list);
}

RValue* MemberMap::FindWithSlot(int32_t id, int32_t* slot) const
{
    if (!IsHashed())
    {
        const int32_t i = BlockSlotOf(id);
        if (i < 0)
            return nullptr;
        *slot = i;
        return BlockCell(i);
    }
    const Entry* entry = Table::FindIn(m_entries, Capacity(), id);
    if (entry == nullptr)
        return nullptr;
    *slot = int32_t(entry - m_entries);
    return entry->value;
}

RValue* MemberMap::AddPastTheBlock(int32_t id)
{
    if (!IsHashed() && !MakeHashed())
        return nullptr;
    // Grown past three fifths full, as the other open tables.
    if (int64_t(m_count) * 5 > int64_t(Capacity()) * 3 && !GrowTable() && m_count >= Capacity())
        return nullptr;
    // A block cell that a removal freed, else one of the pool.
    RValue* cell = TakeBlockCell(id);
    if (cell == nullptr)
    {
        cell = PoolCell();
        if (cell == nullptr)
            return nullptr;
    }
    Table::PlaceIn(m_entries, Capacity(), Table::MakeEntry(id, cell));
    ++m_count;
    return cell;
}

bool MemberMap::MakeHashed()
{
    auto* entries = static_cast<Entry*>(MemAlloc(sizeof(Entry) * size_t(kFirstTableCapacity)));
    if (entries == nullptr)
        return false;
    for (int32_t i = 0; i < kBlockCells; ++i)
    {
        if ((BlockUsed() & (1u << i)) != 0)
            Table::PlaceIn(entries, kFirstTableCapacity, Table::MakeEntry(m_blockIds[i], &m_cells[i]));
    }
    // The table takes the words of the ids it now holds.
    m_entries = entries;
    SetCapacity(kFirstTableCapacity);
    return true;
}

bool MemberMap::GrowTable()
{
    if (Capacity() >= (1 << 30))
        return false;
    const int32_t capacity = Capacity() * 2;
    auto* entries = static_cast<Entry*>(MemAlloc(sizeof(Entry) * size_t(capacity)));
    if (entries == nullptr)
        return false;
    for (int32_t i = 0; i < Capacity(); ++i)
    {
        if (m_entries[i].hash != 0)
            Table::PlaceIn(entries, capacity, m_entries[i]);
    }
    MemFree(m_entries);
    m_entries = entries;
    SetCapacity(capacity);
    return true;
}

RValue* MemberMap::Remove(int32_t id)
{
    int32_t slot = 0;
    RValue* cell = FindWithSlot(id, &slot);
    if (cell == nullptr)
        return nullptr;
    if (IsHashed())
        Table::RemoveFrom(m_entries, Capacity(), &m_entries[slot]);
    if (IsBlockCell(cell))
        m_shape &= ~(1u << (cell - m_cells));
    --m_count;
    return cell;
}

void MemberMap::FreeTable()
{
    MemFree(m_entries);
    m_entries = nullptr;
    m_shape &= kBlockUsedMask;
}

void MemberMap::Clear()
{
    if (IsHashed())
        FreeTable();
    m_count = 0;
    m_shape = 0;
}

// --- Hook records ---

const ObjectHooks* g_ObjectHooksByIndex[256] = {};

namespace
{
// Records are few (one per combination of hooks the program uses) and live
// for the process: objects refer to them by number without owning them.
constinit ObjectHooks g_HookRecords[256] = {};
constinit int g_HookRecordCount = 1; // record 0 stays unused: number 0 is "no hooks"
constinit SpinMutex g_HookRecordsLock;
} // namespace

const ObjectHooks* ObjectHooks_Intern(GetOwnPropertyHook getOwnProperty, DeletePropertyHook deleteProperty,
                                      DefineOwnPropertyHook defineOwnProperty)
{
    if (getOwnProperty == nullptr && deleteProperty == nullptr && defineOwnProperty == nullptr)
        return nullptr;
    g_HookRecordsLock.Lock();
    for (int i = 1; i < g_HookRecordCount; ++i)
    {
        const ObjectHooks& r = g_HookRecords[i];
        if (r.getOwnProperty == getOwnProperty && r.deleteProperty == deleteProperty &&
            r.defineOwnProperty == defineOwnProperty)
        {
            g_HookRecordsLock.Unlock();
            return &r;
        }
    }
    if (g_HookRecordCount >= 256)
    {
        g_HookRecordsLock.Unlock();
        if (g_pMainLog != nullptr)
            g_pMainLog->Output("Too many kinds of property hooks: 255 at most\n");
        return nullptr;
    }
    const int index = g_HookRecordCount++;
    ObjectHooks& made = g_HookRecords[index];
    made = ObjectHooks{getOwnProperty, deleteProperty, defineOwnProperty, uint8_t(index)};
    g_ObjectHooksByIndex[index] = &made;
    g_HookRecordsLock.Unlock();
    return &made;
}

// --- Construction, registration, destruction ---

void ZrObjectBase::Register()
{
    m_tableSlot = ObjectTable_Insert(this);
    m_generation = uint8_t(GC_NewObjectGeneration());
    static_assert(GC_GENERATION_COUNT <= 8, "a generation fits the object's three bits");
    m_flags = OBJECT_FLAG_EXTENSIBLE | (m_flags & (OBJECT_FLAG_REMEMBERED | OBJECT_FLAG_WEAK_REFS));
    if (m_tableSlot >= 0 && m_generation >= 0 && m_generation < GC_GENERATION_COUNT)
        g_GCGenerations[m_generation].ExtendRange(m_tableSlot);
    if (GC_StressOn())
        GC_StressCountObject();
}

ZrObjectBase::~ZrObjectBase()
{
    if (m_members != nullptr)
    {
        for (int32_t i = 0; i < m_members->Slots(); ++i)
        {
            RValue* cell = m_members->CellAt(i);
            if (cell == nullptr)
                continue;
            ReleaseValue(cell);
            RValue_SetUndefined(cell);
            m_members->GiveBackCell(cell, nullptr);
        }
        delete m_members;
        m_members = nullptr;
    }
    // Retirement clears weak references first; anything still listed here
    // would be left pointing at freed memory, so it is cleared too.
    if (WeakRefList* list = TakeWeakList())
    {
        for (uint32_t i = 0; i < list->count; ++i)
        {
            CWeakRef* weakRef = list->refs[i];
            if (weakRef != nullptr && weakRef->m_target == this)
                weakRef->m_target = nullptr;
        }
        MemFree(list->refs);
        MemFree(list);
    }
    m_memberCount = 0;
    m_prototype = nullptr;
    // An object deleted while it still holds a slot must not stay in the table.
    if (m_tableSlot >= 0)
    {
        if (m_tableSlot < ObjectTable.capacity && ObjectTable.entries[m_tableSlot] == this)
            ObjectTable_Remove(m_tableSlot);
        m_tableSlot = -1;
    }
}

// --- Members ---

RValue* ZrObjectBase::NewMemberCell(int32_t id)
{
    if (id == OBJECT_MEMBER_ID_NONE)
        return nullptr;
    RValue* cell = m_members->Add(id);
    if (cell == nullptr)
        return nullptr;
    cell->i64 = 0;
    cell->flags = 0;
    cell->kind = DefaultMemberKind();
    return cell;
}

RValue* ZrObjectBase::PeekMember(int32_t id) const
{
    return MemberMap_Cell(m_members, id);
}

RValue* ZrObjectBase::FindMember(int32_t id)
{
    if (m_members == nullptr)
        m_members = new MemberMap;
    return m_members->Find(id);
}

RValue* ZrObjectBase::GetOrCreateMember(int32_t id)
{
    if (m_members == nullptr)
        m_members = new MemberMap;
    if (RValue* cell = m_members->Find(id))
        return cell;
    return NewMemberCell(id);
}

RValue* ZrObjectBase::GetMemberRef(int32_t id, RValue* getterResult)
{
    if (m_members == nullptr)
        m_members = new MemberMap;
    RValue* cell = m_members->Find(id);
    if (cell == nullptr)
    {
        // One level of prototype only.
        RValue* inherited = m_prototype != nullptr ? m_prototype->PeekMember(id) : nullptr;
        cell = inherited != nullptr ? inherited : NewMemberCell(id);
    }
    if (cell == nullptr)
        return nullptr;
    if (getterResult != nullptr && IsPropertyValue(cell))
    {
        ArrayGetElement(getterResult, cell, this, ARRAY_INDEX_NONE, false, false);
        return getterResult;
    }
    return cell;
}

RValue* ZrObjectBase::GetOwnMemberRef(int32_t id)
{
    if (m_members == nullptr)
        m_members = new MemberMap;
    if (RValue* own = m_members->Find(id))
        return own;
    RValue* cell = NewMemberCell(id);
    if (cell == nullptr)
        return nullptr;
    const RValue* inherited = m_prototype != nullptr ? m_prototype->PeekMember(id) : nullptr;
    if (inherited != nullptr)
    {
        cell->kind = inherited->kind;
        cell->flags = inherited->flags;
        if (RValue_IsRefKind(inherited->kind))
            CopyValuePayload(cell, inherited);
        else
            cell->i64 = inherited->i64;
    }
    return cell;
}

bool ZrObjectBase::HasMember(const char* name) const
{
    if (m_members == nullptr)
        return false;
    const int32_t id = g_InterpreterServices.findVariable(name);
    if (id < 0)
        return false;
    const RValue* cell = PeekMember(id);
    return cell != nullptr && (cell->kind & KIND_MASK) != KIND_UNSET;
}

RValue* ZrObjectBase::FindMemberByName(const char* name)
{
    const int32_t id = g_InterpreterServices.findVariable(name);
    if (id < 0)
        return nullptr;
    return GetOrCreateMember(id);
}

RValue* ZrObjectBase::GetOrCreateMemberByName(const char* name)
{
    const int32_t id = g_InterpreterServices.getOrAddVariable(name);
    if (id < 0)
        return nullptr;
    return GetOrCreateMember(id);
}

// --- By-name setters ---

RValue* ZrObjectBase::SetterCell(const char* name)
{
    if (!IsExtensible())
        return nullptr;
    RValue* cell = GetOrCreateMemberByName(name);
    if (cell != nullptr)
        ReleaseIfReference(cell);
    return cell;
}

void ZrObjectBase::SetMemberObject(const char* name, ZrObjectBase* object, uint32_t flags)
{
    RValue* cell = SetterCell(name);
    if (cell == nullptr)
        return;
    cell->obj = object;
    cell->kind = KIND_OBJECT;
    cell->flags = flags;
    GC_WriteBarrier(this, object);
}

void ZrObjectBase::SetMemberBool(const char* name, bool value, uint32_t flags)
{
    RValue* cell = SetterCell(name);
    if (cell == nullptr)
        return;
    cell->real = value ? 1.0 : 0.0;
    cell->kind = KIND_BOOL;
    cell->flags = flags;
}

void ZrObjectBase::SetMemberInt(const char* name, int32_t value, uint32_t flags)
{
    SetMemberReal(name, double(value), flags);
}

void ZrObjectBase::SetMemberReal(const char* name, double value, uint32_t flags)
{
    RValue* cell = SetterCell(name);
    if (cell == nullptr)
        return;
    cell->real = value;
    cell->kind = KIND_REAL;
    cell->flags = flags;
}

void ZrObjectBase::SetMemberInt64(const char* name, int64_t value, uint32_t flags)
{
    RValue* cell = SetterCell(name);
    if (cell == nullptr)
        return;
    cell->i64 = value;
    cell->kind = KIND_INT64;
    cell->flags = flags;
}

void ZrObjectBase::SetMemberString(const char* name, const char* text, uint32_t flags)
{
    if (!IsExtensible())
        return;
    RValue* cell = GetOrCreateMemberByName(name);
    if (cell == nullptr)
        return;
    // The copy is made first: text may be the cell's own string.
    RefString* s = RefString::Make(text);
    ReleaseIfReference(cell);
    RValue_SetUndefined(cell);
    cell->str = s;
    cell->kind = KIND_STRING;
    cell->flags = flags;
}

void ZrObjectBase::SetMemberPtr(const char* name, void* pointer, uint32_t flags)
{
    RValue* cell = SetterCell(name);
    if (cell == nullptr)
        return;
    cell->ptr = pointer;
    cell->kind = KIND_PTR;
    cell->flags = flags;
}

void ZrObjectBase::SetMemberValue(const char* name, const RValue* value, uint32_t flags)
{
    if (!IsExtensible())
        return;
    RValue* cell = GetOrCreateMemberByName(name);
    if (cell == nullptr)
        return;
    if (cell != value)
    {
        ReleaseIfReference(cell);
        GCOwnerScope owner(this);
        cell->kind = value->kind;
        cell->flags = value->flags;
        if (RValue_IsRefKind(value->kind))
            CopyValuePayload(cell, value);
        else
            cell->i64 = value->i64;
    }
    cell->flags = flags;
}

void ZrObjectBase::SetMemberProperty(const char* name, bool useNullContext, PropertyFn getter,
                                     PropertyFn setter, uint32_t flags)
{
    int32_t id = g_InterpreterServices.findBuiltinVariable(name);
    if (id < 0)
        id = g_InterpreterServices.getOrAddVariable(name);
    if (id < 0)
        return;
    RValue* cell = GetOrCreateMember(id);
    if (cell == nullptr)
        return;
    ReleaseIfReference(cell);
    RValue_SetUndefined(cell);
    ZrObjectBase* property = NewPropertyObject(useNullContext ? nullptr : this, getter, setter);
    if (property == nullptr)
        return;
    cell->obj = property;
    cell->kind = KIND_OBJECT;
    cell->flags = flags;
    GC_WriteBarrier(this, property);
}

// --- Weak references ---

// The lists of the objects that weak references point at, by object. Few
// objects ever have one, so the list lives here rather than in a word of
// every object; the object's OBJECT_FLAG_WEAK_REFS says whether to look.
// Weak references are made, moved and cleared on the main thread; the lock
// keeps the table whole should another thread drop a listed object anyway.
namespace
{
using WeakListTable = OpenHashMap<const ZrObjectBase*, ZrObjectBase::WeakRefList*>;
WeakListTable* g_WeakLists = nullptr; // made with the first list, kept for the process
constinit SpinMutex g_WeakListsLock;
} // namespace

ZrObjectBase::WeakRefList* ZrObjectBase::WeakList() const
{
    if (!HasWeakRefs())
        return nullptr;
    g_WeakListsLock.Lock();
    const WeakListTable::Entry* entry = g_WeakLists != nullptr ? g_WeakLists->Find(this) : nullptr;
    WeakRefList* list = entry != nullptr ? entry->value : nullptr;
    g_WeakListsLock.Unlock();
    return list;
}

ZrObjectBase::WeakRefList* ZrObjectBase::TakeWeakList()
{
    if (!HasWeakRefs())
        return nullptr;
    m_flags &= ~OBJECT_FLAG_WEAK_REFS;
    g_WeakListsLock.Lock();
    const WeakListTable::Entry* entry = g_WeakLists != nullptr ? g_WeakLists->Find(this) : nullptr;
    WeakRefList* list = entry != nullptr ? entry->value : nullptr;
    if (list != nullptr)
        g_WeakLists->Remove(this);
    g_WeakListsLock.Unlock();
    return list;
}

uint32_t ZrObjectBase::WeakRefCount() const
{
    const WeakRefList* list = WeakList();
    return list != nullptr ? list->count : 0u;
}

CWeakRef** ZrObjectBase::WeakRefs() const
{
    const WeakRefList* list = WeakList();
    return list != nullptr ? list->refs : nullptr;
}

void ZrObjectBase::AddWeakRef(CWeakRef* weakRef)
{
    WeakRefList* list = WeakList();
    if (list == nullptr)
    {
        list = static_cast<WeakRefList*>(MemAlloc(sizeof(WeakRefList))); // zeroed
        if (list == nullptr)
            return;
        g_WeakListsLock.Lock();
        if (g_WeakLists == nullptr)
            g_WeakLists = new WeakListTable(64);
        g_WeakLists->Insert(this, list);
        // Insert leaves the table as it was when it could not grow.
        const bool listed = g_WeakLists->Find(this) != nullptr;
        g_WeakListsLock.Unlock();
        if (!listed)
        {
            MemFree(list);
            return;
        }
        m_flags |= OBJECT_FLAG_WEAK_REFS;
    }
    auto** grown = static_cast<CWeakRef**>(MemRealloc(list->refs, sizeof(CWeakRef*) * size_t(list->count + 1)));
    if (grown == nullptr)
        return;
    list->refs = grown;
    list->refs[list->count++] = weakRef;
}

void ZrObjectBase::RemoveWeakRef(CWeakRef* weakRef)
{
    WeakRefList* list = WeakList();
    if (list == nullptr)
        return;
    CWeakRef** refs = list->refs;
    for (uint32_t i = 0; i < list->count; ++i)
    {
        if (refs[i] == weakRef)
        {
            refs[i] = refs[list->count - 1];
            --list->count;
            return;
        }
    }
}

void ZrObjectBase::ClearWeakRefs()
{
    WeakRefList* list = TakeWeakList();
    if (list == nullptr)
        return;
    for (uint32_t i = 0; i < list->count; ++i)
    {
        if (list->refs[i] != nullptr)
            list->refs[i]->m_target = nullptr;
    }
    MemFree(list->refs);
    MemFree(list);
}

// --- Retirement ---

void ZrObjectBase::Clear(bool keepSmallMap)
{
    ClearWeakRefs();
    ReleaseMembers(keepSmallMap, nullptr);
}

void ZrObjectBase::ClearDeferred(bool keepSmallMap, DeferredReleaseList* list)
{
    ReleaseMembers(keepSmallMap, list);
}

RValue ZrObjectBase::GetDisposeMember()
{
    RValue result;
    result.i64 = 0;
    result.flags = 0;
    result.kind = KIND_UNSET;
    if (!g_bGameRunning || !HasMember("@@Dispose@@"))
        return result;
    const RValue* cell = PeekMember(g_InterpreterServices.findVariable("@@Dispose@@"));
    if (cell == nullptr)
        return result;
    result.kind = cell->kind;
    result.flags = cell->flags;
    if (RValue_IsRefKind(cell->kind))
        CopyValuePayload(&result, cell);
    else
        result.i64 = cell->i64;
    return result;
}

namespace
{
// Every member cell released (into the list when one is given) and reset,
// and given back; the map is dropped, or kept cleared when asked and small.
__attribute__((noinline)) void ReleaseEveryMemberCell(ZrObjectBase* object, bool keepSmallMap,
                                                      DeferredReleaseList* list)
{
    MemberMap* members = object->m_members;
    members->ForEachCell(
        [members, list](RValue* cell)
        {
            // A string's or array's reference is dropped on the main
            // thread: the list takes it over, so the cell (perhaps one of
            // the map's own) is free at once.
            if (list == nullptr || !GC_DeferMemberReference(cell, list))
                ReleaseIfReference(cell);
            RValue_SetUndefined(cell);
            members->GiveBackCell(cell, list);
        });
    if (keepSmallMap && uint32_t(members->Slots()) <= kSmallMapCapacity)
    {
        members->Clear();
    }
    else
    {
        delete members;
        object->m_members = nullptr;
    }
}
} // namespace

void ZrObjectBase::ReleaseMembers(bool keepSmallMap, DeferredReleaseList* list)
{
    // The collector's common case: a small map going with its object.
    if (list != nullptr && !keepSmallMap && GC_ReleaseSmallMembers(this, list))
        return;
    m_memberCount = 0;
    if (m_members != nullptr)
        ReleaseEveryMemberCell(this, keepSmallMap, list);
    m_prototype = nullptr;
}

void ZrObjectBase::Free(bool keepSmallMap)
{
    // The collection in progress must not reach or count the retired object.
    GC_ForgetRetired(this);
    if (m_kind == OBJECT_KIND_SCRIPTREF)
    {
        if (m_tableSlot >= 0)
            ObjectTable_Remove(m_tableSlot);
        m_tableSlot = -1;
        ClearWeakRefs();
        delete this;
        return;
    }
    if (m_tableSlot >= 0)
        ObjectTable_Remove(m_tableSlot);
    m_tableSlot = -1;
    m_generation = 0;
    m_prototype = nullptr;
    m_className = nullptr;
    m_flags = OBJECT_FLAG_EXTENSIBLE | (m_flags & (OBJECT_FLAG_REMEMBERED | OBJECT_FLAG_WEAK_REFS));
    const int32_t kind = m_kind;
    if (!IsPooledKind(kind))
    {
        Clear(keepSmallMap); // deletes the object
        return;
    }
    Clear(keepSmallMap);
    // Under the collector's stress mode no object is handed out again.
    if (GC_StressOn())
    {
        delete this;
        return;
    }
    ZrObjectBase*& head = g_FreeLists[kind];
    m_freeNext = head;
    m_freePrev = nullptr;
    if (head != nullptr)
        head->m_freePrev = this;
    head = this;
}

ZrObjectBase* AllocObject(uint32_t memberCount, uint32_t defaultMemberKind, int32_t kind)
{
    ZrObjectBase* object = nullptr;
    if (kind >= 0 && kind < OBJECT_KIND_COUNT && g_FreeLists[kind] != nullptr)
    {
        object = g_FreeLists[kind];
        g_FreeLists[kind] = object->m_freeNext;
        if (object->m_freeNext != nullptr)
            object->m_freeNext->m_freePrev = nullptr;
        object->m_memberCount = memberCount;
        object->SetDefaultMemberKind(defaultMemberKind);
        object->m_kind = int8_t(kind);
        object->m_freeNext = nullptr;
        object->m_freePrev = nullptr;
        object->m_prototype = nullptr;
    }
    else
    {
        object = new ZrObjectBase(memberCount, defaultMemberKind);
        object->m_kind = int8_t(kind);
    }
    object->Register();
    return object;
}

ZrObjectBase* ObjectFreeList(int32_t kind)
{
    return kind >= 0 && kind < OBJECT_KIND_COUNT ? g_FreeLists[kind] : nullptr;
}

void ObjectFreeList_SetHead(int32_t kind, ZrObjectBase* head)
{
    if (kind < 0 || kind >= OBJECT_KIND_COUNT)
        return;
    if (head != nullptr)
        head->m_freePrev = nullptr;
    g_FreeLists[kind] = head;
}

void ObjectPools_ReturnThreadCells()
{
#if !TALVEXION_SANITIZED
    g_ObjectPool.pool.ReturnThreadCells();
    g_MemberMapPool.pool.ReturnThreadCells();
    ArrayPool_ReturnThreadCells();
#endif
}

int64_t ObjectPools_GiveBackFreeBlocks()
{
#if TALVEXION_SANITIZED
    return 0;
#else
    return g_ObjectPool.pool.GiveBackFreeBlocks() + g_MemberMapPool.pool.GiveBackFreeBlocks() +
           ArrayPool_GiveBackFreeBlocks();
#endif
}

void FreeObjectPools()
{
    ObjectFreeLists_Trim(0);
}

void ObjectFreeLists_Trim(int32_t keep)
{
#if !TALVEXION_SANITIZED
    // Many objects go back to the pool in a row: it is held once for all.
    struct ObjectPoolRun
    {
        ObjectPoolRun() { g_ObjectPool.pool.LockRun(); }
        ~ObjectPoolRun() { g_ObjectPool.pool.UnlockRun(); }
    } run;
#endif
    // The lists hold plain objects only (AllocObject makes every object of
    // the pooled kinds): one cleared by the collector holds nothing more and
    // needs no destructor, only its cell back.
    ObjectCellChain cells;
    for (ZrObjectBase*& head : g_FreeLists)
    {
        // The first ones stay; the list ends after them.
        ZrObjectBase** rest = &head;
        for (int32_t kept = 0; kept < keep && *rest != nullptr; ++kept)
            rest = &(*rest)->m_freeNext;
        ZrObjectBase* object = *rest;
        *rest = nullptr;
        while (object != nullptr)
        {
            ZrObjectBase* next = object->m_freeNext;
            if (object->m_members == nullptr && !object->HasWeakRefs() && object->m_tableSlot < 0)
                cells.Add(object);
            else
                delete object;
            object = next;
        }
    }
    ObjectCellPool_FreeChain(g_ObjectPool.pool, cells);
}

// --- Text ---

void StringBuilder_Init(StringBuilder* builder, int32_t capacity)
{
    if (capacity < 1)
        capacity = 1;
    builder->text = static_cast<char*>(MemAlloc(size_t(capacity)));
    builder->capacity = builder->text != nullptr ? capacity : 0;
    builder->length = 0;
}

void StringBuilder_Free(StringBuilder* builder)
{
    MemFree(builder->text);
    builder->text = nullptr;
    builder->capacity = 0;
    builder->length = 0;
}

namespace
{

void StringBuilder_AppendBytes(StringBuilder* builder, const char* text, int32_t n)
{
    const int32_t needed = builder->length + n + 1;
    if (needed > builder->capacity)
    {
        int32_t capacity = builder->capacity + builder->capacity / 2;
        const int32_t wanted = needed + needed / 2;
        if (wanted > capacity)
            capacity = wanted;
        char* grown = static_cast<char*>(MemRealloc(builder->text, size_t(capacity)));
        if (grown == nullptr)
            return;
        builder->text = grown;
        builder->capacity = capacity;
    }
    memcpy(builder->text + builder->length, text, size_t(n));
    builder->length += n;
    builder->text[builder->length] = '\0';
}

// A memory-manager block freed when the scope ends.
struct ScopedBlock
{
    char* p = nullptr;
    ~ScopedBlock() { MemFree(p); }
};

struct ScopedBuilder
{
    StringBuilder b;
    explicit ScopedBuilder(int32_t capacity) { StringBuilder_Init(&b, capacity); }
    ~ScopedBuilder() { StringBuilder_Free(&b); }
};

} // namespace

void StringBuilder_AppendText(StringBuilder* builder, const char* text)
{
    if (text != nullptr)
        StringBuilder_AppendBytes(builder, text, int32_t(strlen(text)));
}

void StringBuilder_AppendValue(StringBuilder* builder, const RValue* value)
{
    if ((value->kind & KIND_MASK) == KIND_UNDEFINED)
    {
        RuntimeError("unable to add undefined to a string");
        return;
    }
    int capacity = 256;
    ScopedBlock block;
    block.p = static_cast<char*>(MemAlloc(size_t(capacity)));
    if (block.p == nullptr)
        return;
    char* cursor = block.p;
    AppendValueText(&cursor, &block.p, &capacity, value);
    StringBuilder_AppendBytes(builder, block.p, int32_t(cursor - block.p));
}

void PrototypeToString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    ZrObjectBase* object = SelfObject(self);
    ScopedBuilder sb(256);
    StringBuilder_AppendText(&sb.b, "{ ");
    for (ZrObjectBase* o = object; o != nullptr; o = o->m_prototype)
    {
        if (o != object)
            StringBuilder_AppendText(&sb.b, ", ");
        if (o->m_members == nullptr)
            continue;
        bool first = true;
        for (int32_t i = 0; i < o->m_members->Slots(); ++i)
        {
            RValue* cell = o->m_members->CellAt(i);
            if (cell == nullptr || cell->kind == KIND_UNSET)
                continue;
            if (!first)
                StringBuilder_AppendText(&sb.b, ", ");
            first = false;
            StringBuilder_AppendText(&sb.b, g_InterpreterServices.variableName(o->m_members->IdAt(i)));
            StringBuilder_AppendText(&sb.b, " : ");
            const uint32_t kind = cell->kind & KIND_MASK;
            if (kind == KIND_UNDEFINED)
            {
                StringBuilder_AppendText(&sb.b, "undefined");
            }
            else if (kind == KIND_OBJECT && cell->obj != nullptr && TextVisited_Contains(cell->obj))
            {
                StringBuilder_AppendText(&sb.b, "\"Warning: recursive struct found\"");
            }
            else
            {
                ScopedRValue value;
                ArrayGetElement(&value.v, cell, object, ARRAY_INDEX_NONE, false, false);
                StringBuilder_AppendValue(&sb.b, &value.v);
            }
        }
    }
    StringBuilder_AppendText(&sb.b, " }");
    SetStringValue(&result, sb.b.text);
}

int32_t g_VariableInstanceCount = 0;
ZrObjectBase* g_pGlobalObject = nullptr;

