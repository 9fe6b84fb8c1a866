// What the layer files share among themselves: the room's maps and the
// list and id helpers behind the public operations of Room_Layers.h.
#pragma once

#include "Files/Code/Code_Walk.h"
#include "Files/Object/Instance_Class.h"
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

// The element of an instance the room's lists hold as deactivated. The
// element order follows the lists as they were last settled: such elements
// stand together at the end of their layer, so a walk from the head after
// the instances the lists hold as active may stop at the first of them
// (every later element is one too). An instance deactivated or activated
// since keeps its element where it stands until the lists are settled
// (Layer_UpdateInstanceActivation); its flag alone says what it is now, and
// a walk that meets it passes over it or takes it as it is.
inline bool Layer_HeldDeactivated(const CLayerElement* e)
{
    if (e->m_kind != LAYER_ELEMENT_INSTANCE)
        return false;
    const CInstance* instance = static_cast<const CLayerInstanceElement*>(e)->m_pInstance;
    return instance != nullptr && (instance->m_instanceFlags & INSTANCE_IN_DEACTIVATED_LIST) != 0;
}

// Counts the moves of an element to another place in the same layer (an
// instance's element going behind the others as it is deactivated, or back
// to the front): a walk standing on it cannot go on from its links then.
extern uint64_t g_LayerElementReorders;

void Layer_RaiseIdFloor(int32_t id);
int32_t Layer_NextLayerId();
void Layer_ResetIds();

// A walk over a room's layers and their elements that runs game code
// between two of its steps (Draw events, layer scripts, an effect's
// methods, a sequence element's create and clean-up members). Game code may
// move a layer (layer_depth), move an element to another layer
// (layer_element_move), put an instance on another layer or back on its own
// (`layer`, layer_add_instance: its element goes and a new one comes),
// destroy either, or end the room; the walk owns what it walks:
//  - the layers: a copy of the room's list as the walk began, each layer
//    with its id, looked up again before its visit: a layer destroyed since
//    is passed over, and one moved is visited once, where the copy has it;
//  - each layer's elements: every element visited is marked with the
//    walk's serial, and an instance carries the mark of its element to the
//    next element it is put on (Layer_CarryWalkMark); when an element list
//    changed across game code, the walk goes on from the element it stood
//    on when that is still in its place in the layer, else from the layer's
//    first element, passing over the marked ones either way. So an element
//    moved into a layer still ahead, or an instance put back on a layer, is
//    not visited twice, and the walk ends.
// Layers and elements destroyed during the walk are kept until the
// outermost walk ends (Layer_BeginWalk), so what the walk holds stays
// readable. The copies are a walk's scratch list (WalkScratch), so a
// frame's drawing allocates nothing once they have grown.
class LayerWalk
{
public:
    // The room's layers from the first (ascending depth), or from the last
    // (the deepest first) for the drawing.
    LayerWalk(CRoom* room, const char* name, bool deepestFirst);
    ~LayerWalk();
    LayerWalk(const LayerWalk&) = delete;
    LayerWalk& operator=(const LayerWalk&) = delete;

    // The next layer of the copy still in the room, or null at the end.
    CLayer* NextLayer();
    // The layer's first element the walk has not visited.
    CLayerElement* FirstElement(const CLayer* layer)
    {
        m_changedOnce = m_changedOnce || m_elements.Changed();
        m_elements.Refound();
        m_reorders = g_LayerElementReorders;
        return Unvisited(layer->m_pFirstElement);
    }
    // After e's visit and the game code it ran: the next element of the
    // layer the walk has not visited.
    CLayerElement* NextElement(const CLayer* layer, const CLayerElement* e)
    {
        if (m_elements.Changed())
            return Refind(layer, e);
        // From e's links: the element lists are as they were at e's visit
        // (or when the walk last found its place).
        m_elements.Resume();
        // Until an element list changes, the walk meets no element it
        // visited and follows the links as they are.
        if (__builtin_expect(!m_changedOnce, 1))
            return e->m_pNext;
        return Unvisited(e->m_pNext);
    }
    void Visit(CLayerElement* e) const { e->m_walkStamp = m_stamp; }

private:
    struct LayerAt
    {
        CLayer* layer;
        int32_t id;
    };

    CLayerElement* Refind(const CLayer* layer, const CLayerElement* e)
    {
        m_changedOnce = true;
        // Still linked in the layer where it was (an element that left is
        // freed or in another layer; one moved within it counts a reorder).
        const bool inPlace = !e->m_bPendingFree && e->m_pLayer == layer && m_reorders == g_LayerElementReorders;
        if (!inPlace)
            return FirstElement(layer);
        m_elements.Refound();
        return Unvisited(e->m_pNext);
    }
    CLayerElement* Unvisited(CLayerElement* e) const
    {
        while (e != nullptr && e->m_walkStamp == m_stamp)
            e = e->m_pNext;
        return e;
    }

    WalkScratch<LayerAt> m_layers;
    CodeWalkHold m_elements;
    size_t m_next = 0;
    uint32_t m_stamp;
    uint64_t m_reorders = 0;
    bool m_changedOnce = false;
};

// An instance leaving an element keeps the element's walk mark, and the
// element it comes onto next takes it: the later walk's serial is kept
// (serials only grow), so the walk that visited the instance passes over
// it on its new element.
inline void Layer_CarryWalkMark(uint32_t& to, uint32_t from)
{
    if (from > to)
        to = from;
}
