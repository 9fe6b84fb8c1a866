// What the rooms need of the layers above them (Room_Layers.h): a room's
// layer list, finding and making layers, and instances standing on them.
// A layer is opaque here; the layers install these at start-up
// (Layers_InstallServices). See Room_Layers.h for what each does.
#pragma once

#include <cstdint>

class CInstance;
class CLayer;
class CRoom;
class SaveReader;
class SaveWriter;

struct RoomLayerServices
{
    bool (*loadRoomLayers)(CRoom* room, int32_t roomIndex, uint32_t listOffset);
    void (*buildRoomLayers)(CRoom* room, const CRoom* source);
    void (*clearRoom)(CRoom* room);
    CLayer* (*findById)(const CRoom* room, int32_t id);
    CLayer* (*findByName)(const CRoom* room, const char* name);
    int32_t (*instanceLayerId)(const CRoom* room, int32_t instanceId);
    CLayer* (*create)(CRoom* room, int32_t depth, const char* name);
    void (*addInstanceToLayer)(CRoom* room, CLayer* layer, CInstance* instance);
    void (*addInstance)(CRoom* room, CInstance* instance);
    void (*removeInstance)(CRoom* room, CInstance* instance);
    void (*createRoomElements)(CRoom* room);
    // Room end: every element object released, the layer-script instance
    // dropped.
    void (*freeRoomElements)(CRoom* room);
    // An instance whose depth changed moves to the layer of its new depth;
    // one whose activation changed moves its element to the front (active)
    // or the end (deactivated) of its layer.
    void (*updateInstanceDepth)(CRoom* room, CInstance* instance);
    void (*updateInstanceActivation)(CRoom* room, CInstance* instance);
    // Once per step: layers scroll and their elements animate.
    void (*updateRoomLayers)(CRoom* room);
    // A layer's id, depth and name (null for none), and whether it was made
    // for a depth rather than by the room or a script.
    int32_t (*id)(const CLayer* layer);
    int32_t (*depth)(const CLayer* layer);
    const char* (*name)(const CLayer* layer);
    bool (*isDynamic)(const CLayer* layer);
    // Forgets the largest layer id met (a game's rooms are read afresh).
    void (*resetIds)();
    // Game saves: every layer record of the room in list order, and one
    // record read back onto the room's list (false: damaged, reason kept by
    // the reader).
    void (*serialiseRoom)(const CRoom* room, SaveWriter& out);
    bool (*loadState)(CRoom* room, SaveReader& in);
};
extern RoomLayerServices g_RoomLayerServices;
