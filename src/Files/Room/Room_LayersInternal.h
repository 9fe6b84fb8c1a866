// What the layer files share among themselves: the room's maps and the
// list and id helpers behind the public operations of Room_Layers.h.
#pragma once

#include "Files/Room/Room_Layers.h"
#include "Platform/Platform_OpenHashMap.h"

// The room's layer-id, element-id and instance maps, with the one-entry
// element cache. Made on first use; Layer_ClearRoom frees them.
struct LayerRoomMaps
{
    OpenHashMap<int32_t, CLayer*> layers{16};
    OpenHashMap<int32_t, CLayerElement*> elements{64};
    OpenHashMap<int32_t, CLayerInstanceElement*> instances{64};
    CLayerElement* cached = nullptr;
};

LayerRoomMaps* Layer_Maps(CRoom* room);

// Layer_InsertLayer at a place of the caller's choosing.
bool Layer_InsertLayerBefore(CRoom* room, CLayer* layer, CLayer* before);
void Layer_LinkLayerBefore(CRoom* room, CLayer* layer, CLayer* before);
void Layer_UnlinkLayer(CRoom* room, CLayer* layer);
// Places the element in the layer's list by the element-order rule (or at
// the end with append) without touching the room's maps.
void Layer_PlaceElement(CLayer* layer, CLayerElement* element, bool append);

void Layer_RaiseIdFloor(int32_t id);
int32_t Layer_NextLayerId();
void Layer_ResetIds();
