// Room layers as far as the rooms need them: each room (resource or
// running) keeps a list of layers sorted by ascending depth, read from the
// room chunk (room format 0x20000 and later) and copied into the running
// room at room start. A layer knows its id, name, type, depth, offsets,
// speeds and visibility, and an instance layer the ids of the room's
// instance definitions placed on it. Instances stand on a layer through
// their layer id and the on-layer flag. Drawn, a layer shows the instances
// on it.
//
// PENDING(layers): layer elements (backgrounds,
// tilemaps, tiles, sprites, sequences, particle systems) and their element
// objects and drawing, effects and their parameters, layer scripts and
// shaders, and the dynamic layers made for instances that name no layer.
#pragma once

#include <cstdint>

class CInstance;
class CRoom;
class SaveReader;
class SaveWriter;

// Layer types of the room chunk.
constexpr int32_t LAYER_TYPE_BACKGROUND = 1;
constexpr int32_t LAYER_TYPE_INSTANCES = 2;
constexpr int32_t LAYER_TYPE_ASSETS = 3;
constexpr int32_t LAYER_TYPE_TILEMAP = 4;
constexpr int32_t LAYER_TYPE_EFFECT = 6;

class CLayer
{
public:
    CLayer() = default;
    ~CLayer();
    CLayer(const CLayer&) = delete;
    CLayer& operator=(const CLayer&) = delete;

    // Frees the name and the instance ids.
    void Free();

    int32_t m_id = -1;
    int32_t m_type = 0;
    int32_t m_depth = 0;
    float m_xOffset = 0.0f;
    float m_yOffset = 0.0f;
    float m_hSpeed = 0.0f;
    float m_vSpeed = 0.0f;
    bool m_bVisible = true;
    bool m_bEffectEnabled = false;
    bool m_bDynamic = false; // made automatically for a depth
    char* m_pName = nullptr; // owned copy; null for none
    // Instance layers: the ids of the instance definitions placed on it.
    int32_t* m_pInstanceIds = nullptr;
    int32_t m_instanceCount = 0;
    CLayer* m_pNext = nullptr;
    CLayer* m_pPrevious = nullptr;
};

// The largest layer id met so far; layers made at run time take the next.
extern int32_t g_LayerIdFloor;

// Reads a room's layer list (a u32 count followed by that many offsets of
// layer records) into the room, each layer inserted before the first of
// greater depth. Every offset and count is checked against the file; a bad
// one raises "Error on load\nROOM: ..." and gives false.
bool Layer_LoadRoomLayers(CRoom* room, int32_t roomIndex, uint32_t listOffset);
// Replaces the room's layers with copies of the source's, in the source's
// order.
void Layer_BuildRoomLayers(CRoom* room, const CRoom* source);
// Deletes every layer of the room.
void Layer_ClearRoom(CRoom* room);

CLayer* Layer_FindById(const CRoom* room, int32_t id);
// The first layer in list order whose name equals the name ignoring case.
CLayer* Layer_FindByName(const CRoom* room, const char* name);
// The id of the layer that the room's layer data places the instance id
// on; -1 when none.
int32_t Layer_GetInstanceLayerId(const CRoom* room, int32_t instanceId);
// A new instance layer with the next id, inserted after the layers of
// equal or lower depth.
CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name);

// Puts the instance on the layer: its layer id and the on-layer flag.
// Nothing without a layer.
void Layer_AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance);
// In version-2 mode puts the instance on the layer its layer id names.
void Layer_AddInstance(CRoom* room, CInstance* instance);
// Takes the instance off its layer (the on-layer flag); its layer id stays
// so that it can be put back on the same layer.
void Layer_RemoveInstance(CRoom* room, CInstance* instance);
// Room start in version-2 mode: every instance of the room's lists that is
// not on a layer is put on the one its layer id names.
void Layer_CreateRoomElements(CRoom* room);

// Once per step: every layer of the room scrolls by its speed.
void Layer_UpdateRoomLayers(CRoom* room);

// Puts the layers' drawing into room drawing (each visible layer draws the
// instances on it, deepest layer first; draw events walk the layers the same
// way).
void Layer_InstallDrawServices();

// Fills g_RoomLayerServices (Room_LayerServices.h) with the functions above.
void Layers_InstallServices();
// Back to the start-up state: no layer id met.
void Layers_ResetState();

// --- Game saves ---

// One layer record of a saved room: id, name, depth, offsets, speeds,
// visibility, the dynamic flag, begin and end scripts, effect, shader, then
// its background, tilemap, sprite and tile elements.
void Layer_Serialise(const CLayer* layer, SaveWriter& out);
// Reads one layer record and appends the layer to the room (records come in
// the room's list order). False (the reason kept by the reader) when the
// record is damaged or cut short.
bool Layer_LoadState(CRoom* room, SaveReader& in);
