// Instances on layers: every instance of a version-2 room stands on one
// layer through an instance element that the room's instance map finds by
// the instance id.
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_LayersInternal.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_VMGameData.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Deferred.h"
#include "Platform/MemoryManager_Quiet.h"

#include <cmath>
#include <cstdlib>

namespace
{

// The one sign the functions here go by: adding refuses an instance that has the flag, and
// removing or moving refuses one without it. It must therefore change together with the instance's
// element.
bool OnLayer(const CInstance* instance)
{
    return (instance->m_instanceFlags & INSTANCE_ON_LAYER) != 0;
}

int32_t TruncatedDepth(const CInstance* instance)
{
    return int32_t(std::trunc(instance->m_depth));
}

// Out of both maps and the layer; back to the pool. Its instance keeps its
// walk mark.
void DropInstanceElement(CRoom* room, CLayerInstanceElement* element)
{
    // Must come before the element is freed. The instance hands the mark to its next element in
    // Layer_AddInstanceToLayer, so a walk under way can still tell that it has met this instance.
    if (element->m_pInstance != nullptr)
        Layer_CarryWalkMark(element->m_pInstance->m_layerWalkStamp, element->m_walkStamp);
    LayerRoomMaps* maps = Layer_Maps(room);
    maps->elements.Remove(element->m_id);
    auto* entry = maps->instances.Find(element->m_instanceId);
    // The entry is removed only if it still leads to this element; another element under the same
    // instance id keeps its place in the map.
    if (entry != nullptr && entry->value == element)
        maps->instances.Remove(element->m_instanceId);
    // The map's shortcut to the last element found would otherwise point to freed memory.
    if (maps->cached == element)
        maps->cached = nullptr;
    Layer_UnlinkElement(element);
    Layer_FreeElement(element);
}

// The shared steps of the two removals; false when nothing was removed.
bool RemoveFromLayer(CRoom* room, CLayer* layer, int32_t instanceId)
{
    CLayerInstanceElement* element = Layer_InstanceElement(room, instanceId);
    if (element == nullptr || element->m_pLayer == nullptr)
        return false;
    if (element->m_pLayer != layer)
    {
        // A mismatch is only reported and nothing is changed, so the callers leave the instance's
        // flag and layer id as they are.
        DebugConsoleOutput("Layer system integrity compromised, instance %d not on layer %d\n", instanceId,
                           layer->m_id);
        return false;
    }
    DropInstanceElement(room, element);
    return true;
}

} // namespace

// Tries three homes in turn: the layer the instance names, a layer at its depth, and last a new
// dynamic layer at that depth. An id whose layer is gone falls through to the search by depth.
void Layer_AddInstance(CRoom* room, CInstance* instance)
{
    if (!g_GameFile.version2Mode || room == nullptr || instance == nullptr || OnLayer(instance))
        return;
    if (instance->m_layerId != -1)
    {
        if (CLayer* layer = Layer_FindById(room, instance->m_layerId))
        {
            Layer_AddInstanceToLayer(room, layer, instance);
            return;
        }
    }
    const int32_t depth = TruncatedDepth(instance);
    if (CLayer* layer = Layer_FindAtDepth(room, depth, true))
    {
        Layer_AddInstanceToLayer(room, layer, instance);
        return;
    }
    // A layer made for this instance goes again when the instance finds no
    // memory to come onto it, as it goes when its last instance leaves.
    struct MadeFor
    {
        CRoom* room;
        CLayer* layer;
        const CInstance* instance;
        // Runs on a normal return as well as when an error is thrown on the way. The instance's
        // flag tells whether the add went well; if not, the new layer would stay behind empty.
        ~MadeFor()
        {
            if (layer == nullptr || OnLayer(instance))
                return;
            const MemoryManager_QuietScope quiet; // the error may be on its way
            Layer_Destroy(room, layer->m_id);
        }
    } made{room, Layer_CreateDynamic(room, depth), instance};
    Layer_AddInstanceToLayer(room, made.layer, instance);
}

void Layer_AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance)
{
    if (room == nullptr || layer == nullptr || instance == nullptr || OnLayer(instance))
        return;
    // An element may already wait under this id without an instance. It is then filled rather than
    // doubled; one that has its instance already means a second add and is refused.
    CLayerInstanceElement* element = Layer_InstanceElement(room, instance->m_id);
    const bool reused = element != nullptr;
    if (reused && element->m_pInstance != nullptr)
    {
        DebugConsoleOutput("Attempting to add instance %d multiple times to a layer\n", instance->m_id);
        return;
    }
    if (!reused)
    {
        element = Layer_AllocInstanceElement();
        element->m_id = Layer_NextElementId();
        element->m_instanceId = instance->m_id;
        element->m_pInstance = instance;
        element->m_bCreated = true;
        // The instance is on the layer once the room has taken its element.
        if (!Layer_LinkElement(room, layer, element,
                               (instance->m_instanceFlags & INSTANCE_IN_DEACTIVATED_LIST) != 0))
            return;
    }
    // A waiting element stays on the layer it is linked to, even if the caller named another one,
    // and the instance takes its id and depth from there.
    CLayer* home = reused && element->m_pLayer != nullptr ? element->m_pLayer : layer;
    element->m_pInstance = instance;
    instance->m_layerId = home->m_id;
    instance->m_instanceFlags |= INSTANCE_ON_LAYER;
    // The instance takes over the layer's depth, so its own fraction is lost: one at 10.7 that
    // joins the layer at 10 stands at 10 afterwards.
    instance->m_depth = float(home->m_depth);
    element->m_bCreated = true;
    Layer_CarryWalkMark(element->m_walkStamp, instance->m_layerWalkStamp);
    // A new element was linked with its activation state in mind. A reused one was placed before
    // its instance was known, so it may have to move among the deactivated ones.
    if (reused && (instance->m_instanceFlags & INSTANCE_IN_DEACTIVATED_LIST) != 0)
        Layer_UpdateInstanceActivation(room, instance);
}

void Layer_UpdateInstanceActivation(CRoom* room, CInstance* instance)
{
    if (!g_GameFile.version2Mode || room == nullptr || instance == nullptr || !OnLayer(instance))
        return;
    CLayer* layer = Layer_FindById(room, instance->m_layerId);
    CLayerInstanceElement* element = Layer_InstanceElement(room, instance->m_id);
    if (layer == nullptr || element == nullptr || element->m_pLayer == nullptr)
        return;
    // The element changes its place within its own layer only. It is unlinked and placed anew but
    // stays in the room's maps, so lookups by id are not disturbed.
    CLayer* home = element->m_pLayer;
    ++g_LayerElementReorders;
    Layer_UnlinkElement(element);
    Layer_PlaceElement(home, element, false);
}

void Layer_SetInstancesDeactivated(CLayer* layer, bool deactivate)
{
    // Flags the layer's instances and queues them for the change. Active instances stand before
    // the deactivated ones, so deactivating goes from the front and activating from the back, and
    // both can stop where the other group begins.
    if (layer == nullptr)
        return;
    // With no activation waiting, every instance's flag says which list
    // holds it, and so where its element stands.
    const bool settled = Run_ActivationQueue.Count() == 0;
    CLayerElement* e = deactivate ? layer->m_pFirstElement : layer->m_pLastElement;
    for (; e != nullptr; e = deactivate ? e->m_pNext : e->m_pPrevious)
    {
        if (e->m_kind != LAYER_ELEMENT_INSTANCE)
            continue;
        CInstance* instance = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
        if (instance == nullptr)
            continue;
        if (settled && Layer_HeldDeactivated(e) != !deactivate)
            break;
        // An instance already in the wanted state is not queued again.
        if (((instance->m_instanceFlags & INSTANCE_DEACTIVATED) != 0) == deactivate)
            continue;
        instance->SetDeactivated(deactivate);
        Run_QueueActivation(instance);
    }
}

void Layer_RemoveInstance(CRoom* room, CInstance* instance)
{
    if (instance == nullptr || !OnLayer(instance))
        return;
    if (CLayer* layer = Layer_FindById(room, instance->m_layerId))
    {
        Layer_RemoveInstanceFromLayer(room, layer, instance);
        return;
    }
    // The layer is gone, so there is no element to take off; the instance is cleared here so that
    // it can be added to a layer again.
    instance->m_instanceFlags &= ~INSTANCE_ON_LAYER;
    instance->m_layerId = -1;
}

void Layer_RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* instance)
{
    if (room == nullptr || layer == nullptr || instance == nullptr || !OnLayer(instance))
        return;
    if (!RemoveFromLayer(room, layer, instance->m_id))
        return;
    // Cleared only after the element was really removed, so flag and element stay in step.
    instance->m_instanceFlags &= ~INSTANCE_ON_LAYER;
    instance->m_layerId = -1;
    // A dynamic layer lasts only as long as it has elements. The caller must not use its layer
    // pointer after this call, since the layer may be destroyed here.
    if (layer->m_bDynamic && layer->m_elementCount == 0)
        Layer_Destroy(room, layer->m_id);
}

// Works from the id alone, so the instance's own flag and layer id are not touched; clearing them,
// if the instance still exists, is up to the caller.
void Layer_RemoveInstanceIdFromLayer(CRoom* room, CLayer* layer, int32_t instanceId)
{
    if (room == nullptr || layer == nullptr || instanceId == -1)
        return;
    if (!RemoveFromLayer(room, layer, instanceId))
        return;
    if (layer->m_bDynamic && layer->m_elementCount == 0)
        Layer_Destroy(room, layer->m_id);
}

void Layer_UpdateInstanceDepth(CRoom* room, CInstance* instance)
{
    if (room == nullptr || instance == nullptr || !OnLayer(instance))
        return;
    CLayer* layer = Layer_FindById(room, instance->m_layerId);
    if (layer == nullptr)
        return;
    const int32_t depth = TruncatedDepth(instance);
    // Compared as whole numbers: an instance set to 10.7 stays on the layer at 10 and keeps its
    // fraction.
    if (depth == layer->m_depth)
        return;
    // A small step by the sole user of a dynamic layer moves the layer itself, which spares
    // destroying it and making another. From 100 to 110 the layer moves along; from 100 to 120 the
    // difference is no longer below 20 and the instance changes layers.
    if (std::fabs(instance->m_depth - float(layer->m_depth)) < 20.0f && layer->m_bDynamic &&
        layer->m_elementCount == 1)
    {
        const CLayerElement* only = layer->m_pFirstElement;
        if (only->m_kind == LAYER_ELEMENT_INSTANCE &&
            static_cast<const CLayerInstanceElement*>(only)->m_pInstance == instance)
            Layer_SetDepth(room, layer, depth, true);
        return;
    }
    Layer_RemoveInstanceFromLayer(room, layer, instance);
    // With the old id still set, Layer_AddInstance would look for that layer first instead of
    // going by the new depth.
    instance->m_layerId = -1;
    Layer_AddInstance(room, instance);
}

// Goes by the element, not by the instance's own field; -1 when the id has no element or its
// element is on no layer.
int32_t Layer_GetInstanceLayerId(const CRoom* room, int32_t instanceId)
{
    const CLayerInstanceElement* element = Layer_InstanceElement(room, instanceId);
    return element != nullptr && element->m_pLayer != nullptr ? element->m_pLayer->m_id : -1;
}
