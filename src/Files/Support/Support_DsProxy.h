// DS_GCProxy: the collector's view of one data-structure container. It is a
// root object that reports every value of its container when it is marked,
// so that arrays and structs held only by containers stay alive. A
// container makes it when the first such value is stored and lets go of it
// (kind -1, no longer a root) when it is emptied or destroyed; the collector
// then reclaims it like any unreachable object.
#pragma once

#include "Files/Code/Code_Object.h"

#include <cstdint>

struct DeferredReleaseList;
class CDS_Base;

class DS_GCProxy final : public ZrObjectBase
{
public:
    // Registered, ObjectKind 7, a collector root.
    DS_GCProxy(int32_t kind, CDS_Base* container);

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    // Releases the members and deletes the proxy.
    void Clear(bool keepSmallMap) override;
    void ClearDeferred(bool keepSmallMap, DeferredReleaseList* list) override;

    int32_t m_dsKind;      // DsKind, -1 once the container let go
    CDS_Base* m_container; // null once the container let go
};
