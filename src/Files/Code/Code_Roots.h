// GCObjectContainer: the collector's root set. Engine code that holds a
// script-visible object adds it here (GC_AddRoot) so that it stays alive.
#pragma once

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"

class GCObjectContainer final : public ZrObjectBase
{
public:
    static constexpr int32_t kInitialRootCapacity = 8;

    // Sized for the instance variables, registered, ObjectKind 7.
    GCObjectContainer();
    ~GCObjectContainer() override;

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Clear(bool keepSmallMap) override;
    void ClearDeferred(bool keepSmallMap, DeferredReleaseList* list) override;

    // A second add of the same object changes nothing.
    void AddRoot(ZrObjectBase* object);
    // Shrinks the set (never below 8 entries) once count * 4 < capacity.
    void RemoveRoot(ZrObjectBase* object);
    bool HasRoot(ZrObjectBase* object) const;
    int32_t RootCount() const;
    int32_t RootCapacity() const;

    GCObjectSet* m_roots;
};
