#include "Files/Sprite/Sprite_NineSlice.h"

#include "Files/Code/Code_GC.h"
#include "Files/Sprite/Sprite_Class.h"

CNineSliceData::CNineSliceData() : ZrObjectBase(0, KIND_UNSET)
{
    Register();
    m_kind = OBJECT_KIND_NINESLICE;
}

void CNineSliceData::Clear(bool keepSmallMap)
{
    ReleaseMembers(keepSmallMap, nullptr);
    delete this;
}

void CNineSliceData::ClearDeferred(bool keepSmallMap, DeferredReleaseList* list)
{
    ReleaseMembers(keepSmallMap, list);
    delete this;
}

Sprite_GCProxy::Sprite_GCProxy(CSprite* sprite) : ZrObjectBase(0, KIND_UNSET), m_pSprite(sprite)
{
    Register();
    m_kind = OBJECT_KIND_CONTAINER;
    GC_AddRoot(this);
}

bool Sprite_GCProxy::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZrObjectBase::Mark(bitmap, bitCount))
        return false;
    if (m_pSprite != nullptr && m_pSprite->m_pNineSlice != nullptr)
        GC_MarkObject(m_pSprite->m_pNineSlice, false);
    return true;
}

void Sprite_GCProxy::Clear(bool keepSmallMap)
{
    ReleaseMembers(keepSmallMap, nullptr);
    delete this;
}

void Sprite_GCProxy::ClearDeferred(bool keepSmallMap, DeferredReleaseList* list)
{
    ReleaseMembers(keepSmallMap, list);
    delete this;
}

bool Sprite_CollectorKeepsSettings()
{
    return GC_GetRootContainer() != nullptr;
}
