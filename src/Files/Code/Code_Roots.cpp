/*
 * Keeps a set of objects that the collector must treat as reachable, itself held in a collected
 * object. Marking the container passes the mark on to the set's entries, while adding and removing
 * only edit the set, so a root lasts until it is removed or the container is destroyed.
 */
#include "Files/Code/Code_Roots.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Code/Code_Services.h"

#include "Platform/Platform_OpenHashMap.h"

GCObjectContainer::GCObjectContainer()
    : ZrObjectBase(uint32_t(g_VariableInstanceCount), KIND_UNSET),
      m_roots(new GCObjectSet(kInitialRootCapacity))
{
    Register();
    m_kind = OBJECT_KIND_CONTAINER;
}

GCObjectContainer::~GCObjectContainer()
{
    delete m_roots;
    m_roots = nullptr;
}

bool GCObjectContainer::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZrObjectBase::Mark(bitmap, bitCount))
        return false;
    for (int32_t i = 0; i < m_roots->Capacity(); ++i)
    {
        const GCObjectSet::Entry* e = m_roots->EntryAt(i);
        // The table is walked slot by slot, and a hash of 0 is an empty slot whose key must not be
        // marked.
        if (e->hash != 0)
            GC_MarkObject(e->key, false);
    }
    return true;
}

void GCObjectContainer::Clear(bool keepSmallMap)
{
    ReleaseMembers(keepSmallMap, nullptr);
    delete this;
}

void GCObjectContainer::ClearDeferred(bool keepSmallMap, DeferredReleaseList* list)
{
    ReleaseMembers(keepSmallMap, list);
    delete this;
}

void GCObjectContainer::AddRoot(ZrObjectBase* object)
{
    if (object == nullptr)
        return;
    if (m_roots->Find(object) == nullptr)
        m_roots->InsertEvenPastBound(object, object);
    // The barrier runs even when the object was already in the set.
    GC_WriteBarrier(this, object);
}

void GCObjectContainer::RemoveRoot(ZrObjectBase* object)
{
    m_roots->Remove(object);
    // With capacity 32, 8 roots left keep the table (32 < 32 fails) and 7 shrink it.
    if (m_roots->Count() * 4 < m_roots->Capacity())
        m_roots->Shrink();
}

bool GCObjectContainer::HasRoot(ZrObjectBase* object) const
{
    return object != nullptr && m_roots->Find(object) != nullptr;
}

int32_t GCObjectContainer::RootCount() const
{
    return m_roots->Count();
}

int32_t GCObjectContainer::RootCapacity() const
{
    return m_roots->Capacity();
}
