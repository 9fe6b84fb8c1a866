/*
 * Implements an object that points at another without keeping it alive. The link has two sides,
 * m_target here and the target's list of weak references, and SetTarget, ClearWeakRefs and the
 * destructor each take this object off that list. SetTarget does not join the new list; its caller
 * must. Scripts reach the target through "ref", whose getter gives undefined when m_target is
 * null.
 */
#include "Files/Code/Code_WeakRef.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Code/Code_Services.h"

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_Property.h"

CWeakRef::CWeakRef() : ZrObjectBase(0, KIND_UNSET), m_target(nullptr)
{
    Register();
    m_kind = OBJECT_KIND_WEAKREF;
    WeakRef_AddRefProperty(this);
}

CWeakRef::~CWeakRef()
{
    // Normally detached by retirement already; a weak reference deleted
    // otherwise must not stay in its target's list.
    if (m_target != nullptr)
    {
        m_target->RemoveWeakRef(this);
        m_target = nullptr;
    }
}

void CWeakRef::SetTarget(ZrObjectBase* target)
{
    // Setting the same target again keeps the existing list entry.
    if (m_target != nullptr && m_target != target)
        m_target->RemoveWeakRef(this);
    m_target = target;
}

void CWeakRef::ClearWeakRefs()
{
    if (m_target != nullptr)
    {
        m_target->RemoveWeakRef(this);
        m_target = nullptr;
    }
    ZrObjectBase::ClearWeakRefs();
}

void CWeakRef::Clear(bool keepSmallMap)
{
    // Detaching first leaves m_target null, so the destructor run by delete does not leave the
    // list a second time.
    ClearWeakRefs();
    ReleaseMembers(keepSmallMap, nullptr);
    delete this;
}

void CWeakRef::ClearDeferred(bool keepSmallMap, DeferredReleaseList* list)
{
    // The link is not dropped here; if m_target is still set, the destructor does it.
    ReleaseMembers(keepSmallMap, list);
    delete this;
}

void WeakRef_AddRefProperty(CWeakRef* weakRef)
{
    // To scripts a weak reference is a plain struct: the struct prototype
    // (its "toString") and the standard property hooks, under its own class
    // name.
    RValue self;
    RValue_SetObject(&self, weakRef);
    Object_InitStruct(&self);
    weakRef->m_className = "WeakRef";
    if (weakRef->IsExtensible())
        weakRef->SetMemberObject("ref", NewPropertyObject(weakRef, WeakRef_RefGetter, nullptr), 0);
}

RValue* WeakRef_RefGetter(ZrObjectBase* self, ZrObjectBase* other, RValue* result, int argc, RValue** args)
{
    // Only a call with no index, or with ARRAY_INDEX_NONE, is a plain read; on another index
    // result stays untouched.
    if (argc >= 1 && args != nullptr && args[0] != nullptr && args[0]->i64 != int64_t(ARRAY_INDEX_NONE))
    {
        RuntimeError("trying to index a property which is not an array");
        return result;
    }
    ZrObjectBase* target = nullptr;
    if (self != nullptr && self->m_kind == OBJECT_KIND_WEAKREF)
        target = static_cast<CWeakRef*>(self)->m_target;
    if (target != nullptr)
        RValue_SetObject(result, target);
    else
        RValue_SetUndefined(result);
    return result;
}
