#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_GCHeld.h"

#include "Files/Code/Code_GCCollect.h"
#include "Files/Code/Code_MemberMap.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Roots.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Quiet.h"
#include "Platform/Platform_OpenHashMap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr GCGeneration EmptyGeneration(int32_t index)
{
    return GCGeneration{nullptr, nullptr, 0, 0, index, 0x7FFFFFFF, -1, -1, 0, 0, 0, 0, 0.0f, 0};
}

constexpr int32_t kRememberedSetCapacity = 16;

GCObjectContainer* g_pRootContainer = nullptr;

// Makes the remembered sets before main and frees the collector's storage at
// exit. Pointers are nulled so that anything running later starts afresh.
struct GCStaticState
{
    GCStaticState()
    {
        for (GCGeneration& g : g_GCGenerations)
        {
            if (g.remembered == nullptr)
                g.remembered = new GCObjectSet(kRememberedSetCapacity);
        }
    }
    ~GCStaticState()
    {
        for (GCGeneration& g : g_GCGenerations)
        {
            delete g.remembered;
            g.remembered = nullptr;
            MemFree(g.stepRoots);
            g.stepRoots = nullptr;
            g.stepRootCount = g.stepRootCapacity = 0;
        }
        MemFree(g_GC.owners);
        g_GC.owners = nullptr;
        g_GC.ownerCount = g_GC.ownerCapacity = 0;
        GC_FreeGreyStack();
    }
};
GCStaticState s_GCStaticState;

void SetBit(uint32_t* bitmap, int32_t bitCount, int32_t slot)
{
    if (bitmap != nullptr && slot >= 0 && slot < bitCount)
        bitmap[slot >> 5] |= 1u << (slot & 31);
}

} // namespace

constinit GCGeneration g_GCGenerations[GC_GENERATION_COUNT] = {
    EmptyGeneration(0), EmptyGeneration(1), EmptyGeneration(2), EmptyGeneration(3), EmptyGeneration(4)};

constinit GCState g_GC = {
    0,       // markCycle
    false,   // collectionInProgress
    0,       // deepestGeneration
    0,       // slotLo
    0,       // slotHi
    5,       // markingBound
    false,   // forceFlag
    0,       // markedCount
    0,       // newObjectGeneration
    nullptr, // grey
    0,       // greyCapacity
    0,       // greyEnd
    0,       // greyRead
    kGreyUnlimited, // greyLimit
    false,   // greyCannotGrow
    kGreyNoSlot, // greyWalk
    kGreyNoSlot, // greyWaitFrom
    0,       // greyWalked
    nullptr, // owners
    0,       // ownerCount
    0,       // ownerCapacity
};

void GC_ResetRememberedSets()
{
    for (GCGeneration& g : g_GCGenerations)
    {
        delete g.remembered;
        g.remembered = new GCObjectSet(kRememberedSetCapacity);
    }
}

void GCGeneration::Reset()
{
    stepRootCount = 0;
    if (remembered != nullptr)
        remembered->Clear();
    lowestSlot = 0x7FFFFFFF;
    highestSlot = -1;
    lastCollection = -1;
    baselineMarked = baselineFreed = marked = freed = 0;
    baselineRatio = 0.0f;
    time = 0;
}

void GC_GrowOwnerStack()
{
    const int32_t capacity = g_GC.ownerCapacity > 0 ? g_GC.ownerCapacity * 2 : 1;
    auto** grown =
        static_cast<ZrObjectBase**>(MemRealloc(g_GC.owners, sizeof(ZrObjectBase*) * size_t(capacity)));
    if (grown == nullptr)
        abort(); // an owner that cannot be recorded would corrupt every later copy
    g_GC.owners = grown;
    g_GC.ownerCapacity = capacity;
}

namespace
{

// The child lies in the collection in progress and has not been traversed:
// a reference to it that the marking has passed by must grey it.
bool InCollectionAndWhite(const ZrObjectBase* child)
{
    if (!g_GC.collectionInProgress)
        return false;
    const int32_t slot = child->m_tableSlot;
    return slot >= g_GC.slotLo && slot < g_GC.slotHi && child->m_lastMarkCycle < g_GC.markCycle &&
           child->m_generation <= g_GC.deepestGeneration;
}

// The store that asks for it has been made, so the barrier never raises the
// game's out-of-memory error: a set that would grow and cannot (no memory)
// makes every later collection a complete one instead (see
// rememberedSetsIncomplete), which needs no remembered set; from then on
// nothing more is remembered.
void Remember(int32_t generation, ZrObjectBase* object)
{
    GCObjectSet* set = g_GCGenerations[generation].remembered;
    if (set == nullptr || g_GCCollector.rememberedSetsIncomplete || set->Find(object) != nullptr)
        return;
    bool added;
    {
        MemoryManager_GameShareScope gameShare;
        added = set->Insert(object, object);
    }
    if (!added)
    {
        g_GCCollector.rememberedSetsIncomplete = true;
        return;
    }
    object->m_flags |= OBJECT_FLAG_REMEMBERED;
}

// The barrier with its work: a collection in progress, or an owner of an
// older generation than the child.
__attribute__((noinline)) void WriteBarrierWork(ZrObjectBase* owner, ZrObjectBase* child)
{
    // During an incremental mark: an owner already traversed (or one that the
    // collection does not sweep, such as an object made since it started)
    // will not be looked at again, so the child is greyed now.
    const bool white = InCollectionAndWhite(child);
    bool greyed = false;
    if (white)
    {
        const int32_t ownerSlot = owner->m_tableSlot;
        if (owner->m_lastMarkCycle == g_GC.markCycle || ownerSlot < g_GC.slotLo || ownerSlot >= g_GC.slotHi)
        {
            GC_MarkObject(child, false);
            greyed = true;
        }
    }
    // An older object referring to a younger one: the child is a root of
    // collections that stop at its generation, the owner of those that stop
    // between the two.
    const int32_t childGeneration = child->m_generation;
    const int32_t ownerGeneration = owner->m_generation;
    if (childGeneration < ownerGeneration && childGeneration >= 0 && ownerGeneration < GC_GENERATION_COUNT)
    {
        Remember(childGeneration, child);
        if (white && !greyed)
            GC_MarkObject(child, false);
        for (int32_t g = childGeneration + 1; g < ownerGeneration; ++g)
            Remember(g, owner);
    }
}

} // namespace

void GC_WriteBarrier(ZrObjectBase* owner, ZrObjectBase* child)
{
    if (owner == nullptr || child == nullptr)
        return;
    // Most references are made outside a collection to an object no younger
    // than its owner (a new object's prototype, members of the object just
    // made): nothing to remember, and this test saves no registers.
    if (!g_GC.collectionInProgress && child->m_generation >= owner->m_generation)
        return;
    WriteBarrierWork(owner, child);
}

namespace
{

// Room for one more grey entry; false when there is none. The entries
// before the read position were traversed already: once they are half the
// stack, the rest moves down over them instead of the stack growing, so
// that it holds what waits to be traversed rather than every object a
// collection traversed. Growing needs memory, which a collection that runs
// when memory has run out may not find (the root set alone greys every
// instance of the room at once, an array of millions every element): the
// collector then goes on without it, and does not ask again before the
// next collection, since every try costs the memory manager a look at the
// process's size and its free lists.
bool MakeGreyRoom()
{
    if (g_GC.greyRead > 0 && g_GC.greyRead >= g_GC.greyCapacity / 2)
    {
        const int32_t waiting = g_GC.greyEnd - g_GC.greyRead;
        memmove(static_cast<void*>(g_GC.grey), g_GC.grey + g_GC.greyRead, sizeof(GCGreyEntry) * size_t(waiting));
        g_GC.greyRead = 0;
        g_GC.greyEnd = waiting;
        return true;
    }
    if (g_GC.greyCannotGrow)
        return false;
    const int32_t capacity = std::min(g_GC.greyCapacity > 0 ? g_GC.greyCapacity * 2 : 64, g_GC.greyLimit);
    GCGreyEntry* grown = nullptr;
    if (capacity > g_GC.greyCapacity)
    {
        MemoryManager_GameShareScope gameShare;
        grown = static_cast<GCGreyEntry*>(MemRealloc(g_GC.grey, sizeof(GCGreyEntry) * size_t(capacity)));
    }
    if (grown == nullptr)
    {
        g_GC.greyCannotGrow = true;
        return false;
    }
    g_GC.grey = grown;
    g_GC.greyCapacity = capacity;
    return true;
}

// GC_MarkObject for an object flagged grey when the stack is full or a
// walk is in progress.
__attribute__((noinline)) void PushOrWait(ZrObjectBase* object, bool force)
{
    const int32_t slot = object->m_tableSlot;
    if (g_GC.greyWalk != kGreyNoSlot && slot >= g_GC.greyWalk)
        return; // the walk comes to it
    if (g_GC.greyEnd < g_GC.greyCapacity || MakeGreyRoom())
    {
        g_GC.grey[g_GC.greyEnd++] = GCGreyEntry{object, uint8_t(force ? 1 : 0)};
        return;
    }
    // A later walk starts from its slot (and traverses it forced: whether
    // it was is not kept, and needs not be).
    if (slot >= 0 && slot < g_GC.greyWaitFrom)
        g_GC.greyWaitFrom = slot;
}

// How many slots ahead the walk fetches an object's flags (as the sweep
// does its records).
constexpr int32_t kWalkPrefetchDistance = 32;

} // namespace

void GC_FreeGreyStack()
{
    MemFree(g_GC.grey);
    g_GC.grey = nullptr;
    g_GC.greyCapacity = g_GC.greyEnd = g_GC.greyRead = 0;
    g_GC.greyCannotGrow = false;
    g_GC.greyWalk = g_GC.greyWaitFrom = kGreyNoSlot;
    g_GC.greyWalked = 0;
}

ZrObjectBase* GC_NextWaiting(int32_t slots)
{
    if (g_GC.greyWalk == kGreyNoSlot)
    {
        if (g_GC.greyWaitFrom == kGreyNoSlot)
            return nullptr;
        g_GC.greyWalk = g_GC.greyWaitFrom;
        g_GC.greyWaitFrom = kGreyNoSlot;
    }
    ZrObjectBase* const* entries = ObjectTable.entries;
    const int32_t end = ObjectTable.capacity;
    const int32_t from = g_GC.greyWalk;
    const int32_t stop = end - from > slots ? from + slots : end;
    for (int32_t slot = from; slot < stop; ++slot)
    {
        if (slot + kWalkPrefetchDistance < end)
        {
            if (const ZrObjectBase* ahead = entries[slot + kWalkPrefetchDistance])
                __builtin_prefetch(&ahead->m_flags);
        }
        ZrObjectBase* object = entries[slot];
        if (object != nullptr && (object->m_flags & OBJECT_FLAG_GREY) != 0)
        {
            g_GC.greyWalked += slot + 1 - from;
            g_GC.greyWalk = slot + 1;
            return object;
        }
    }
    g_GC.greyWalked += stop > from ? stop - from : 0;
    // At the table's end the walk is over; objects that wait behind it
    // start the next one.
    g_GC.greyWalk = stop < end ? stop : kGreyNoSlot;
    return nullptr;
}

void GC_ForgetWaiting()
{
    // Every object waiting lies at or after the walk, or after the lowest
    // slot waited from.
    const int32_t from = std::min(g_GC.greyWalk, g_GC.greyWaitFrom);
    for (int32_t slot = std::max(from, 0); slot < ObjectTable.capacity; ++slot)
    {
        ZrObjectBase* object = ObjectTable.entries[slot];
        if (object != nullptr)
            object->m_flags &= ~OBJECT_FLAG_GREY;
    }
    g_GC.greyWalk = g_GC.greyWaitFrom = kGreyNoSlot;
    g_GC.greyCannotGrow = false;
    g_GC.greyWalked = 0;
}

void GC_MarkObject(ZrObjectBase* object, bool force)
{
    if (object == nullptr)
        return;
    if ((object->m_flags & OBJECT_FLAG_GREY) != 0 || object->m_lastMarkCycle == g_GC.markCycle)
        return;
    if (!force && object->m_generation > g_GC.markingBound)
        return;
    object->m_flags |= OBJECT_FLAG_GREY;
    if (g_GC.greyEnd < g_GC.greyCapacity && g_GC.greyWalk == kGreyNoSlot) [[likely]]
    {
        g_GC.grey[g_GC.greyEnd++] = GCGreyEntry{object, uint8_t(force ? 1 : 0)};
        return;
    }
    PushOrWait(object, force);
}

void GC_MarkValue(const RValue* v)
{
    switch (v->kind & KIND_MASK)
    {
    case KIND_ARRAY:
    case KIND_OBJECT:
    case KIND_ACCESSOR:
        if (v->obj != nullptr)
            GC_MarkObject(v->obj, false);
        break;
    default:
        break;
    }
}

void GC_ForgetObject(ZrObjectBase* object)
{
    if (object == nullptr || (object->m_flags & OBJECT_FLAG_REMEMBERED) == 0)
        return;
    const int32_t last =
        object->m_generation < GC_GENERATION_COUNT - 1 ? object->m_generation : GC_GENERATION_COUNT - 1;
    for (int32_t g = 0; g <= last; ++g)
    {
        // Most sets are empty most of the time: no hashing for those.
        GCObjectSet* remembered = g_GCGenerations[g].remembered;
        if (remembered != nullptr && remembered->Count() > 0)
            remembered->Remove(object);
    }
}

void GC_ForgetRetired(ZrObjectBase* object)
{
    if (object == nullptr)
        return;
    if ((object->m_flags & OBJECT_FLAG_GREY) != 0)
    {
        for (int32_t i = g_GC.greyRead; i < g_GC.greyEnd; ++i)
        {
            if (g_GC.grey[i].object == object)
                g_GC.grey[i].object = nullptr;
        }
        object->m_flags &= ~OBJECT_FLAG_GREY;
    }
    // The sweep counts set bits as live objects and stops once it has seen
    // them all; a bit left for an empty slot would end it too early.
    const int32_t slot = object->m_tableSlot;
    if (g_GC.collectionInProgress && slot >= 0 && slot < g_GCCollector.bitmapWords * 32)
        g_GCCollector.bitmap[slot >> 5] &= ~(1u << (slot & 31));
}

GCObjectContainer* GC_GetRootContainer()
{
    return g_pRootContainer;
}

void GC_SetRootContainer(GCObjectContainer* container)
{
    g_pRootContainer = container;
}

void GC_AddRoot(ZrObjectBase* object)
{
    if (g_pRootContainer != nullptr)
        g_pRootContainer->AddRoot(object);
}

void GC_RemoveRoot(ZrObjectBase* object)
{
    // An instance with a physics body has the body destroyed and detached
    // first; that belongs to the instance's own release path.
    if (g_pRootContainer != nullptr)
        g_pRootContainer->RemoveRoot(object);
}

// --- Traversal of ZrObjectBase ---

bool ZrObjectBase::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!g_GC.forceFlag && m_generation > g_GC.markingBound)
        return false;
    g_GC.forceFlag = false;
    if (m_lastMarkCycle >= g_GC.markCycle)
        return false;
    m_lastMarkCycle = g_GC.markCycle;
    ++g_GC.markedCount;
    m_flags &= ~OBJECT_FLAG_DISPOSED;

    if (m_kind == OBJECT_KIND_SCRIPTREF)
    {
        CScriptRef* method = static_cast<CScriptRef*>(this);
        GC_MarkValue(&method->m_scope);
        GC_MarkValue(&method->m_boundSelf);
        GC_MarkObject(method->m_constructPrototype, false);
    }

    SetBit(bitmap, bitCount, m_tableSlot);

    // An array's owner lies where other objects keep their prototype.
    if (m_kind != OBJECT_KIND_ARRAY)
        GC_MarkObject(m_prototype, false);
    if (m_members != nullptr)
    {
        m_members->ForEachCell([](const RValue* cell) { GC_MarkValue(cell); });
    }
    if (const WeakRefList* list = WeakList())
    {
        for (uint32_t i = 0; i < list->count; ++i)
            GC_MarkObject(reinterpret_cast<ZrObjectBase*>(list->refs[i]), false);
    }
    return true;
}

void ZrObjectBase::MarkSelf(uint32_t* bitmap, int32_t bitCount)
{
    m_lastMarkCycle = g_GC.markCycle;
    SetBit(bitmap, bitCount, m_tableSlot);
}

void ZrObjectBase::MarkReferenced(uint32_t* bitmap, int32_t bitCount)
{
    if (m_kind != OBJECT_KIND_ARRAY && m_prototype != nullptr)
        m_prototype->MarkSelf(bitmap, bitCount);
    auto markHeld = [&](const RValue* v)
    {
        const uint32_t kind = v->kind & KIND_MASK;
        if ((kind == KIND_OBJECT || kind == KIND_ACCESSOR) && v->obj != nullptr)
            v->obj->MarkSelf(bitmap, bitCount);
    };
    if (m_members != nullptr)
    {
        m_members->ForEachCell(markHeld);
    }
}

// --- Values native code holds ---

void GCRootScope::ForEach(void (*value)(const RValue* v, void* user), void (*object)(const void* p, void* user),
                          void* user)
{
    for (const GCRootScope* s = s_newest; s != nullptr; s = s->m_next)
    {
        for (int32_t i = 0; i < s->m_valueCount; ++i)
            value(&s->m_values[i], user);
        for (int32_t i = 0; i < s->m_objectCount; ++i)
            object(s->m_objects[i], user);
    }
}

int32_t GCRootScope::Count()
{
    int32_t n = 0;
    for (const GCRootScope* s = s_newest; s != nullptr; s = s->m_next)
        ++n;
    return n;
}
