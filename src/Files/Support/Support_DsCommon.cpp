#include "Files/Support/Support_DsCommon.h"

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Support/Support_DsGrid.h"
#include "Files/Support/Support_DsList.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_DsPriority.h"
#include "Files/Support/Support_DsProxy.h"
#include "Files/Support/Support_DsQueue.h"
#include "Files/Support/Support_DsStack.h"
#include "Platform/Platform_Thread.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

namespace
{

Mutex& DsMutex()
{
    // A function-local static: one mutex even when two threads arrive first.
    static Mutex mutex("DsMutex");
    return mutex;
}

// Lists and maps are reached from other threads (native extensions,
// asynchronous producers), so their tables are only used under the lock.
bool IsLockedKind(DsKind kind)
{
    return kind == DS_KIND_MAP || kind == DS_KIND_LIST;
}

bool IsValidKind(int32_t kind)
{
    return kind >= DS_KIND_MAP && kind <= DS_KIND_PRIORITY;
}

void DeleteContainer(DsKind kind, void* container)
{
    switch (kind)
    {
    case DS_KIND_MAP:
        delete static_cast<CDS_Map*>(container);
        break;
    case DS_KIND_LIST:
        delete static_cast<CDS_List*>(container);
        break;
    case DS_KIND_STACK:
        delete static_cast<CDS_Stack*>(container);
        break;
    case DS_KIND_QUEUE:
        delete static_cast<CDS_Queue*>(container);
        break;
    case DS_KIND_GRID:
        delete static_cast<CDS_Grid*>(container);
        break;
    case DS_KIND_PRIORITY:
        delete static_cast<CDS_Priority*>(container);
        break;
    }
}

// Nested containers taken out of their tables and waiting to be deleted
// (DS_DestroyNested), and whether a nested destroy is deleting them; used
// under DsMutex.
struct PendingDestroy
{
    DsKind kind;
    void* container;
};
std::vector<PendingDestroy> g_NestedDestroys;
bool g_DrainingNested = false;

// The index a marked value names: a number's (or pointer's) as ValueToInt32
// gives it, a text's leading digits. Anything else (a text without digits, an array,
// undefined, a struct) names no container: its holder goes on releasing
// its values instead of raising an error from inside a destroy.
bool MarkedIndex(const RValue* value, int32_t* index)
{
    RValue plain = *value;
    plain.kind &= KIND_MASK;
    switch (plain.kind)
    {
    case KIND_REAL:
    case KIND_BOOL:
    case KIND_INT32:
    case KIND_INT64:
    case KIND_PTR:
        *index = ValueToInt32(&plain);
        return true;
    case KIND_STRING:
        return plain.str != nullptr && plain.str->text != nullptr && VM_ParseInt32(plain.str->text, index);
    default:
        return false;
    }
}

// Marks what a container holds for its proxy.
void MarkValues(const RValue* values, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        GC_MarkValue(&values[i]);
}

} // namespace

// --- Lock ---

void DsMutex_Lock()
{
    DsMutex().Lock();
}

void DsMutex_Unlock()
{
    DsMutex().Unlock();
}

// --- Handle tables ---

int32_t DsHandleTable::FindFreeIndex() const
{
    for (int32_t i = m_firstFree; i < m_count; ++i)
    {
        // A page that is not held has every index free.
        if (m_pages[i >> kPageBits] == nullptr || Get(i) == nullptr)
            return i;
    }
    return m_count < INT32_MAX ? m_count : -1;
}

int32_t DsHandleTable::Reserve(void* container)
{
    const int32_t index = FindFreeIndex();
    if (index < 0)
        return -1;
    const int32_t pageIndex = index >> kPageBits;
    while (m_pages.Count() <= pageIndex)
    {
        if (m_pages.Add(nullptr) == nullptr)
            return -1;
    }
    Page*& page = m_pages[pageIndex];
    if (page == nullptr)
    {
        page = static_cast<Page*>(MemAlloc(sizeof(Page)));
        if (page == nullptr)
            return -1;
    }
    page->slots[index & (kPageSize - 1)] = container;
    ++page->used;
    ++m_live;
    if (index == m_count)
        ++m_count;
    m_firstFree = index + 1;
    return index;
}

void* DsHandleTable::Take(int32_t index)
{
    void* container = Get(index);
    if (container == nullptr)
        return nullptr;
    const int32_t pageIndex = index >> kPageBits;
    Page*& page = m_pages[pageIndex];
    page->slots[index & (kPageSize - 1)] = nullptr;
    --m_live;
    m_firstFree = std::min(m_firstFree, index);
    // A page with no container left is freed; it is made again when one of
    // its indices is handed out.
    if (--page->used == 0)
    {
        MemFree(page);
        page = nullptr;
    }
    return container;
}

int32_t DsHandleTable::PagesHeld() const
{
    int32_t n = 0;
    for (const Page* page : m_pages)
        n += page != nullptr ? 1 : 0;
    return n;
}

DsHandleTable& DS_Table(DsKind kind)
{
    // Made once and never destroyed: containers may be freed during the
    // program's exit after other statics are gone.
    static DsHandleTable* tables = new DsHandleTable[DS_KIND_COUNT];
    return tables[kind];
}

void* DS_Find(DsKind kind, int32_t index)
{
    if (IsLockedKind(kind))
    {
        DsMutexScope lock;
        return DS_Table(kind).Get(index);
    }
    return DS_Table(kind).Get(index);
}

void DS_RaiseNoIndex()
{
    RuntimeErrorText(kDsNoIndexMessage);
}

namespace
{

// (Containers are made on other threads too: native extensions' maps.)
std::atomic<uint64_t> g_DsSerial{0};

} // namespace

CDS_Base::CDS_Base(DsKind kind)
    : m_proxy(nullptr), m_dsKind(kind), m_serial(g_DsSerial.fetch_add(1, std::memory_order_relaxed) + 1)
{
}

void* DS_FindAgain(DsKind kind, int32_t index, uint64_t serial)
{
    void* found = DS_Find(kind, index);
    if (found != nullptr && static_cast<CDS_Base*>(found)->Serial() == serial)
        return found;
    DS_RaiseNoIndex();
    return nullptr;
}

int32_t DS_NewIndex(DsKind kind, void* container)
{
    int32_t index;
    if (IsLockedKind(kind))
    {
        DsMutexScope lock;
        index = DS_Table(kind).Reserve(container);
    }
    else
    {
        index = DS_Table(kind).Reserve(container);
    }
    if (index < 0)
    {
        DeleteContainer(kind, container);
        RuntimeErrorText("Data structure cannot be created: no index is free");
    }
    return index;
}

void DS_Destroy(DsKind kind, int32_t index)
{
    if (!IsValidKind(kind))
        return;
    if (IsLockedKind(kind))
    {
        // The slot is emptied first, so nested references back to this
        // container find nothing while it is destroyed.
        DsMutexScope lock;
        if (void* container = DS_Table(kind).Take(index))
            DeleteContainer(kind, container);
        return;
    }
    if (void* container = DS_Table(kind).Take(index))
        DeleteContainer(kind, container);
}

bool DS_Exists(int32_t index, int32_t kind)
{
    if (!IsValidKind(kind))
        return false;
    DsMutexScope lock;
    return DS_Table(DsKind(kind)).Get(index) != nullptr;
}

int32_t DS_CountLive(DsKind kind, int32_t* count)
{
    DsMutexScope lock;
    const DsHandleTable& table = DS_Table(kind);
    if (count != nullptr)
        *count = table.Count();
    return table.Live();
}

int32_t DsStack_CountLive(int32_t* count)
{
    return DS_CountLive(DS_KIND_STACK, count);
}
int32_t DsQueue_CountLive(int32_t* count)
{
    return DS_CountLive(DS_KIND_QUEUE, count);
}
int32_t DsList_CountLive(int32_t* count)
{
    return DS_CountLive(DS_KIND_LIST, count);
}
int32_t DsMap_CountLive(int32_t* count)
{
    return DS_CountLive(DS_KIND_MAP, count);
}
int32_t DsPriority_CountLive(int32_t* count)
{
    return DS_CountLive(DS_KIND_PRIORITY, count);
}
int32_t DsGrid_CountLive(int32_t* count)
{
    return DS_CountLive(DS_KIND_GRID, count);
}

void DS_FreeAll()
{
    DsMutexScope lock;
    for (DsKind kind :
         {DS_KIND_MAP, DS_KIND_LIST, DS_KIND_STACK, DS_KIND_QUEUE, DS_KIND_GRID, DS_KIND_PRIORITY})
    {
        DsHandleTable& table = DS_Table(kind);
        table.ForEachLive(
            [&](int32_t index, void*)
            {
                // A map's nested destroys may already have taken this one.
                if (void* container = table.Take(index))
                    DeleteContainer(kind, container);
            });
    }
    g_AsyncLoad = -1;
}

// --- Values ---

void CDS_Base::EnsureProxy()
{
    if (m_proxy == nullptr)
        m_proxy = new DS_GCProxy(m_dsKind, this);
}

void CDS_Base::DetachProxy()
{
    if (m_proxy == nullptr)
        return;
    m_proxy->m_dsKind = -1;
    m_proxy->m_container = nullptr;
    GC_RemoveRoot(m_proxy);
    m_proxy = nullptr;
}

void CDS_Base::StoreValue(RValue* slot, const RValue* value)
{
    if (!DS_IsCollectedKind(value))
    {
        RValue_Copy(slot, value);
        return;
    }
    EnsureProxy();
    GCOwnerScope owner(m_proxy);
    RValue_Copy(slot, value);
}

void DS_ReleaseSlots(RValue* slots, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
    {
        if (RValue_IsRefKind(slots[i].kind))
            ReleaseValue(&slots[i]);
        RValue_SetReal(&slots[i], 0.0);
    }
}

bool DS_ResizeSlots(TArray<RValue>& slots, int64_t capacity)
{
    if (capacity > kDsMaxElements)
    {
        RuntimeError("Data structure cannot hold %lld values (at most %d)", static_cast<long long>(capacity),
                     kDsMaxElements);
        return false;
    }
    // New slots are value-initialised: the real 0.
    if (!slots.Resize(int32_t(capacity)))
    {
        RuntimeError("Data structure cannot grow to %lld values: out of memory",
                     static_cast<long long>(capacity));
        return false;
    }
    return true;
}

int64_t DS_GrownCapacity(int64_t count, int64_t capacity, int64_t n)
{
    for (int64_t at = std::max(count, capacity); at < count + n; at = capacity)
        capacity = at + 16;
    return capacity;
}

bool DS_AnyCollected(const RValue* values, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
    {
        if (DS_IsCollectedKind(&values[i]))
            return true;
    }
    return false;
}

bool DsNewSlots::Prepare(const RValue* values, int32_t n)
{
    if (DS_AnyCollected(values, n))
        m_owner->EnsureProxy();
    m_values = values;
    m_count = n;
    m_inPlace = n <= m_slots.Capacity();
    return m_inPlace || DS_ResizeSlots(m_block, n);
}

void DsNewSlots::Commit()
{
    DS_ReleaseSlots(m_slots.Data(), m_slots.Count());
    if (m_inPlace)
        m_slots.Resize(m_count); // within the block it has: nothing to allocate
    else
        m_slots = std::move(m_block);
    // The proxy stands: storing takes no memory.
    for (int32_t i = 0; i < m_count; ++i)
        m_owner->StoreValue(&m_slots[i], &m_values[i]);
}

void DS_DestroyNested(const RValue* value)
{
    const uint32_t flags = value->kind & KIND_FLAGS_NESTED;
    if (flags == 0)
        return;
    int32_t index = -1;
    if (!MarkedIndex(value, &index))
        return;
    const DsKind kind = (flags & KIND_FLAG_MAP) != 0 ? DS_KIND_MAP : DS_KIND_LIST;
    DsHandleTable& table = DS_Table(kind);
    void* container = table.Get(index);
    if (container == nullptr)
        return;
    // A container being cleared is not destroyed under its own clear; one
    // being destroyed has left its slot already.
    const bool clearing = kind == DS_KIND_MAP ? static_cast<CDS_Map*>(container)->m_clearing
                                              : static_cast<CDS_List*>(container)->m_clearing;
    if (clearing)
        return;
    table.Take(index);
    // Nested containers are destroyed one after another, not one inside
    // another: a chain of maps or lists as long as a game likes would
    // otherwise take a native stack frame per link. The outermost nested
    // destroy deletes what the ones it causes take out of their tables.
    g_NestedDestroys.push_back({kind, container});
    if (g_DrainingNested)
        return;
    struct Draining
    {
        Draining() { g_DrainingNested = true; }
        ~Draining() { g_DrainingNested = false; }
    } draining;
    while (!g_NestedDestroys.empty())
    {
        const PendingDestroy next = g_NestedDestroys.back();
        g_NestedDestroys.pop_back();
        DeleteContainer(next.kind, next.container);
    }
}

// --- Proxy ---

DS_GCProxy::DS_GCProxy(int32_t kind, CDS_Base* container)
    : ZrObjectBase(0, KIND_UNSET), m_dsKind(kind), m_container(container)
{
    Register();
    m_kind = OBJECT_KIND_CONTAINER;
    GC_AddRoot(this);
}

bool DS_GCProxy::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZrObjectBase::Mark(bitmap, bitCount))
        return false;
    switch (m_dsKind)
    {
    case DS_KIND_MAP:
    {
        DsMutexScope lock;
        static_cast<const CDS_Map*>(m_container)
            ->ForEach(
                [](const DsMapEntry* e)
                {
                    GC_MarkValue(&e->key);
                    GC_MarkValue(&e->value);
                });
        break;
    }
    case DS_KIND_LIST:
    {
        DsMutexScope lock;
        const CDS_List* list = static_cast<const CDS_List*>(m_container);
        MarkValues(list->m_values.Data(), list->m_count);
        break;
    }
    case DS_KIND_STACK:
    {
        const CDS_Stack* stack = static_cast<const CDS_Stack*>(m_container);
        MarkValues(stack->m_values.Data(), stack->m_count);
        break;
    }
    case DS_KIND_QUEUE:
    {
        const CDS_Queue* queue = static_cast<const CDS_Queue*>(m_container);
        MarkValues(queue->m_values.Data(), queue->m_values.Count());
        break;
    }
    case DS_KIND_GRID:
    {
        const CDS_Grid* grid = static_cast<const CDS_Grid*>(m_container);
        if (grid->m_cells != nullptr)
            MarkValues(grid->m_cells, grid->m_width * grid->m_height);
        break;
    }
    case DS_KIND_PRIORITY:
    {
        const CDS_Priority* priority = static_cast<const CDS_Priority*>(m_container);
        MarkValues(priority->m_values.Data(), priority->m_values.Count());
        MarkValues(priority->m_priorities.Data(), priority->m_priorities.Count());
        break;
    }
    default:
        break;
    }
    return true;
}

void DS_GCProxy::Clear(bool keepSmallMap)
{
    ReleaseMembers(keepSmallMap, nullptr);
    delete this;
}

void DS_GCProxy::ClearDeferred(bool keepSmallMap, DeferredReleaseList* list)
{
    ReleaseMembers(keepSmallMap, list);
    delete this;
}
