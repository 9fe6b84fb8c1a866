// The layers' side of RoomLayerServices, and their program-wide reset.
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_LayerServices.h"
#include "Files/Room/Room_LayersInternal.h"

#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Tags/Asset_Lookup.h"

namespace
{

int32_t LayerId(const CLayer* layer)
{
    return layer->m_id;
}

int32_t LayerDepth(const CLayer* layer)
{
    return layer->m_depth;
}

const char* LayerName(const CLayer* layer)
{
    return layer->m_pName;
}

// A shader's name for asset lookup: none for an index that names no shader.
const char* LiveShaderName(int32_t index)
{
    // The index is tested first, so a name is asked for only when the shader exists; otherwise the
    // lookup gets null.
    return Shader_Exists(index) ? Shader_GetName(index) : nullptr;
}

bool LayerIsDynamic(const CLayer* layer)
{
    return layer->m_bDynamic;
}

// Writes the layers in list order, from m_pLayerFirst along m_pNext. No count is written here, and
// a room without layers adds nothing to the output.
void SerialiseRoomLayers(const CRoom* room, SaveWriter& out)
{
    for (const CLayer* layer = room->m_pLayerFirst; layer != nullptr; layer = layer->m_pNext)
        Layer_Serialise(layer, out);
}

} // namespace

// Fills the table through which the room code reaches the layers. It has to run before Room_Init,
// which calls resetIds without a null check.
void Layers_InstallServices()
{
    g_RoomLayerServices.loadRoomLayers = Layer_LoadRoomLayers;
    g_RoomLayerServices.buildRoomLayers = Layer_BuildRoomLayers;
    g_RoomLayerServices.clearRoom = Layer_ClearRoom;
    g_RoomLayerServices.findById = Layer_FindById;
    g_RoomLayerServices.findByName = Layer_FindByName;
    g_RoomLayerServices.instanceLayerId = Layer_GetInstanceLayerId;
    g_RoomLayerServices.create = Layer_Create;
    g_RoomLayerServices.addInstanceToLayer = Layer_AddInstanceToLayer;
    g_RoomLayerServices.addInstance = Layer_AddInstance;
    g_RoomLayerServices.removeInstance = Layer_RemoveInstance;
    g_RoomLayerServices.createRoomElements = Layer_CreateRoomElements;
    g_RoomLayerServices.freeRoomElements = Layer_FreeRoomElements;
    g_RoomLayerServices.updateInstanceDepth = Layer_UpdateInstanceDepth;
    g_RoomLayerServices.updateInstanceActivation = Layer_UpdateInstanceActivation;
    g_RoomLayerServices.updateRoomLayers = Layer_UpdateRoomLayers;
    // These entries are small local functions because the table holds plain function pointers, and
    // a member of CLayer can't be stored there directly.
    g_RoomLayerServices.id = LayerId;
    g_RoomLayerServices.depth = LayerDepth;
    g_RoomLayerServices.name = LayerName;
    g_RoomLayerServices.isDynamic = LayerIsDynamic;
    g_RoomLayerServices.resetIds = Layer_ResetIds;
    g_RoomLayerServices.serialiseRoom = SerialiseRoomLayers;
    g_RoomLayerServices.loadState = Layer_LoadState;
    // Shaders are found by name and named by index through asset lookup.
    g_AssetLookupServices.findShader = Shader_Find;
    g_AssetLookupServices.shaderName = LiveShaderName;
    Particle_InstallServices();
    EffectsManager_InstallServices();
}

// Puts the layers' global state back to its starting values and passes the reset on to particles,
// effects and shaders. The installed service pointers in g_RoomLayerServices are left alone, so
// the services need not be installed again.
void Layers_ResetState()
{
    Layer_ResetIds();
    // -1 stands for no target room, as 0 would be a valid room index.
    g_LayerTargetRoom = -1;
    g_LayerForceDrawDepth = false;
    g_LayerForcedDepth = 0.0f;
    g_TileGlobalMask = TILE_DEFAULT_MASK;
    // Takes the shared script instance out of the root set; the next layer script to need it gets
    // a new one.
    Layer_DropScriptInstance();
    Particle_ResetState();
    EffectsManager_ResetState();
    Shader_FreeAll();
}
