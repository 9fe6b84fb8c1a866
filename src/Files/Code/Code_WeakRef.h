// CWeakRef: a weak reference, pointing at an object without keeping it
// alive and cleared when that object dies. Scripts read it through its
// member "ref".
#pragma once

#include "Files/Code/Code_Object.h"

class CWeakRef final : public ZrObjectBase
{
public:
    // Registered, ObjectKind 6, with class name "WeakRef" and the property
    // member "ref".
    CWeakRef();
    ~CWeakRef() override;

    void Clear(bool keepSmallMap) override;
    void ClearDeferred(bool keepSmallMap, DeferredReleaseList* list) override;
    // Detaches from the target, then clears the weak references to itself.
    void ClearWeakRefs() override;

    // Leaves the old target's list when retargeted; the caller adds this
    // weak reference to the new target's list (ZrObjectBase::AddWeakRef).
    void SetTarget(ZrObjectBase* target);
    ZrObjectBase* Target() const { return m_target; }

    ZrObjectBase* m_target;
};

// Gives a weak reference its script face: class name "WeakRef" and, when
// extensible, the property member "ref".
void WeakRef_AddRefProperty(CWeakRef* weakRef);
// Getter of "ref": the target as KIND_OBJECT, undefined once it is gone.
RValue* WeakRef_RefGetter(ZrObjectBase* self, ZrObjectBase* other, RValue* result, int argc, RValue** args);
