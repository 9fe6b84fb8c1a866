#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_LayerServices.h"

#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_SaveStream.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <strings.h>

int32_t g_LayerIdFloor = 0;

namespace
{

constexpr uint32_t kLayerRecordBytes = 48; // through the property count
constexpr uint32_t kPropertyBytes = 12;

// Before the first layer of greater depth.
void InsertByDepth(CRoom* room, CLayer* layer)
{
    CLayer* before = room->m_pLayerFirst;
    while (before != nullptr && before->m_depth <= layer->m_depth)
        before = before->m_pNext;
    layer->m_pNext = before;
    layer->m_pPrevious = before != nullptr ? before->m_pPrevious : room->m_pLayerLast;
    if (layer->m_pPrevious != nullptr)
        layer->m_pPrevious->m_pNext = layer;
    else
        room->m_pLayerFirst = layer;
    if (before != nullptr)
        before->m_pPrevious = layer;
    else
        room->m_pLayerLast = layer;
    ++room->m_layerCount;
}

void Append(CRoom* room, CLayer* layer)
{
    layer->m_pNext = nullptr;
    layer->m_pPrevious = room->m_pLayerLast;
    if (room->m_pLayerLast != nullptr)
        room->m_pLayerLast->m_pNext = layer;
    else
        room->m_pLayerFirst = layer;
    room->m_pLayerLast = layer;
    ++room->m_layerCount;
}

void RaiseFloor(int32_t id)
{
    if (id > g_LayerIdFloor)
        g_LayerIdFloor = id;
}

// One layer record; null (after the load error) when it does not fit.
CLayer* ReadLayer(int32_t roomIndex, uint32_t at, uint32_t n)
{
    if (!GameFile_Fits(at, kLayerRecordBytes))
    {
        GameFile_LoadFailure("ROOM", "layer %u of room %d lies outside the file", n, roomIndex);
        return nullptr;
    }
    const uint32_t nameRef = GameFile_U32At(at);
    const char* name = GameFile_StringAt(nameRef);
    if (nameRef != 0 && name == nullptr)
    {
        GameFile_LoadFailure("ROOM", "the name of layer %u of room %d lies outside the file", n, roomIndex);
        return nullptr;
    }
    const int32_t properties = int32_t(GameFile_U32At(at + 44));
    const uint64_t data =
        uint64_t(at) + kLayerRecordBytes + kPropertyBytes * uint64_t(properties > 0 ? properties : 0);
    if (properties < 0 || !GameFile_Fits(uint64_t(at) + kLayerRecordBytes, data - at - kLayerRecordBytes))
    {
        GameFile_LoadFailure("ROOM",
                             "the effect properties of layer %u of room %d run past the end of the file", n,
                             roomIndex);
        return nullptr;
    }
    auto* layer = new CLayer();
    layer->m_pName = MemCopyText(name);
    layer->m_id = int32_t(GameFile_U32At(at + 4));
    layer->m_type = int32_t(GameFile_U32At(at + 8));
    layer->m_depth = int32_t(GameFile_U32At(at + 12));
    layer->m_xOffset = GameFile_F32At(at + 16);
    layer->m_yOffset = GameFile_F32At(at + 20);
    layer->m_hSpeed = GameFile_F32At(at + 24);
    layer->m_vSpeed = GameFile_F32At(at + 28);
    layer->m_bVisible = GameFile_U32At(at + 32) != 0;
    layer->m_bEffectEnabled = GameFile_U32At(at + 36) != 0;
    // The effect type and its properties become the layer's effect data,
    // and background, asset and tilemap layers their elements, with the
    // layers themselves.
    if (layer->m_type == LAYER_TYPE_INSTANCES)
    {
        if (!GameFile_Fits(data, 4))
        {
            GameFile_LoadFailure("ROOM", "the instance list of layer %u of room %d lies outside the file", n,
                                 roomIndex);
            delete layer;
            return nullptr;
        }
        const int32_t count = int32_t(GameFile_U32At(data));
        if (count > 0)
        {
            if (!GameFile_Fits(data + 4, 4ull * uint32_t(count)))
            {
                GameFile_LoadFailure(
                    "ROOM", "the instance list of layer %u of room %d (%d ids) runs past the end of the file",
                    n, roomIndex, count);
                delete layer;
                return nullptr;
            }
            layer->m_pInstanceIds = static_cast<int32_t*>(MemAllocNoClear(sizeof(int32_t) * size_t(count)));
            if (layer->m_pInstanceIds != nullptr)
            {
                for (int32_t i = 0; i < count; ++i)
                    layer->m_pInstanceIds[i] = int32_t(GameFile_U32At(data + 4 + 4ull * uint32_t(i)));
                layer->m_instanceCount = count;
            }
        }
    }
    return layer;
}

} // namespace

CLayer::~CLayer()
{
    Free();
}

void CLayer::Free()
{
    MemFree(m_pName);
    m_pName = nullptr;
    MemFree(m_pInstanceIds);
    m_pInstanceIds = nullptr;
    m_instanceCount = 0;
}

bool Layer_LoadRoomLayers(CRoom* room, int32_t roomIndex, uint32_t listOffset)
{
    if (room == nullptr || listOffset == 0)
        return true;
    if (!GameFile_Fits(listOffset, 4))
        return GameFile_LoadFailure("ROOM", "the layer list of room %d lies outside the file", roomIndex);
    const int32_t count = int32_t(GameFile_U32At(listOffset));
    if (count < 1)
        return true;
    if (!GameFile_Fits(uint64_t(listOffset) + 4, 4ull * uint32_t(count)))
        return GameFile_LoadFailure(
            "ROOM", "the layer list of room %d (%d layers) runs past the end of the file", roomIndex, count);
    for (int32_t i = 0; i < count; ++i)
    {
        const uint32_t at = GameFile_U32At(uint64_t(listOffset) + 4 + 4ull * uint32_t(i));
        if (at == 0)
            continue;
        CLayer* layer = ReadLayer(roomIndex, at, uint32_t(i));
        if (layer == nullptr)
            return false;
        InsertByDepth(room, layer);
        RaiseFloor(layer->m_id);
    }
    return true;
}

void Layer_BuildRoomLayers(CRoom* room, const CRoom* source)
{
    if (room == nullptr || source == nullptr)
        return;
    Layer_ClearRoom(room);
    room->ClearEffectLayers();
    for (const CLayer* from = source->m_pLayerFirst; from != nullptr; from = from->m_pNext)
    {
        auto* layer = new CLayer();
        layer->m_id = from->m_id;
        layer->m_type = from->m_type;
        layer->m_depth = from->m_depth;
        layer->m_xOffset = from->m_xOffset;
        layer->m_yOffset = from->m_yOffset;
        layer->m_hSpeed = from->m_hSpeed;
        layer->m_vSpeed = from->m_vSpeed;
        layer->m_bVisible = from->m_bVisible;
        layer->m_bEffectEnabled = from->m_bEffectEnabled;
        layer->m_pName = MemCopyText(from->m_pName);
        if (from->m_instanceCount > 0)
        {
            const size_t bytes = sizeof(int32_t) * size_t(from->m_instanceCount);
            layer->m_pInstanceIds = static_cast<int32_t*>(MemAllocNoClear(bytes));
            if (layer->m_pInstanceIds != nullptr)
            {
                memcpy(layer->m_pInstanceIds, from->m_pInstanceIds, bytes);
                layer->m_instanceCount = from->m_instanceCount;
            }
        }
        // PENDING(layers): begin and end scripts, the shader and the effect,
        // and the elements, are copied.
        Append(room, layer);
    }
}

void Layer_ClearRoom(CRoom* room)
{
    CLayer* next = nullptr;
    for (CLayer* layer = room->m_pLayerFirst; layer != nullptr; layer = next)
    {
        next = layer->m_pNext;
        delete layer;
    }
    room->m_pLayerFirst = room->m_pLayerLast = nullptr;
    room->m_layerCount = 0;
}

CLayer* Layer_FindById(const CRoom* room, int32_t id)
{
    if (room == nullptr)
        return nullptr;
    for (CLayer* layer = room->m_pLayerFirst; layer != nullptr; layer = layer->m_pNext)
    {
        if (layer->m_id == id)
            return layer;
    }
    return nullptr;
}

CLayer* Layer_FindByName(const CRoom* room, const char* name)
{
    if (room == nullptr || name == nullptr)
        return nullptr;
    for (CLayer* layer = room->m_pLayerFirst; layer != nullptr; layer = layer->m_pNext)
    {
        if (layer->m_pName != nullptr && strcasecmp(layer->m_pName, name) == 0)
            return layer;
    }
    return nullptr;
}

int32_t Layer_GetInstanceLayerId(const CRoom* room, int32_t instanceId)
{
    if (room == nullptr)
        return -1;
    for (const CLayer* layer = room->m_pLayerFirst; layer != nullptr; layer = layer->m_pNext)
    {
        for (int32_t i = 0; i < layer->m_instanceCount; ++i)
        {
            if (layer->m_pInstanceIds[i] == instanceId)
                return layer->m_id;
        }
    }
    return -1;
}

CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name)
{
    if (room == nullptr)
        return nullptr;
    auto* layer = new CLayer();
    layer->m_id = ++g_LayerIdFloor;
    layer->m_type = LAYER_TYPE_INSTANCES;
    layer->m_depth = depth;
    layer->m_pName = MemCopyText(name);
    InsertByDepth(room, layer);
    return layer;
}

void Layer_AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance)
{
    (void)room;
    if (layer == nullptr || instance == nullptr)
        return;
    // The instance element that draws the instance joins the layer here.
    instance->m_layerId = layer->m_id;
    instance->m_instanceFlags |= INSTANCE_ON_LAYER;
}

void Layer_AddInstance(CRoom* room, CInstance* instance)
{
    if (!g_GameFile.version2Mode || room == nullptr || instance == nullptr ||
        (instance->m_instanceFlags & INSTANCE_ON_LAYER) != 0)
        return;
    // An instance whose layer id names no layer goes onto a dynamic layer
    // made for its depth, with the layers themselves.
    Layer_AddInstanceToLayer(room, Layer_FindById(room, instance->m_layerId), instance);
}

void Layer_RemoveInstance(CRoom* room, CInstance* instance)
{
    (void)room;
    if (instance != nullptr)
        instance->m_instanceFlags &= ~INSTANCE_ON_LAYER;
}

void Layer_CreateRoomElements(CRoom* room)
{
    if (!g_GameFile.version2Mode || room == nullptr)
        return;
    // PENDING(layers): the element objects of the room's layers are made.
    for (CInstance* instance = room->m_pActiveFirst; instance != nullptr; instance = instance->m_pRoomNext)
        Layer_AddInstance(room, instance);
    for (CInstance* instance = room->m_pDeactivatedFirst; instance != nullptr;
         instance = instance->m_pRoomNext)
        Layer_AddInstance(room, instance);
}

// --- Per step ---

void Layer_UpdateRoomLayers(CRoom* room)
{
    for (CLayer* layer = room->m_pLayerFirst; layer != nullptr; layer = layer->m_pNext)
    {
        layer->m_xOffset += layer->m_hSpeed;
        layer->m_yOffset += layer->m_vSpeed;
        // PENDING(layers): background, sprite and tilemap elements advance
        // their animation here with the layers' elements.
    }
}

// --- Drawing ---
//
// PENDING(layers): a layer's backgrounds, tilemaps, sprites, sequences and
// particle systems, its begin and end scripts, its shader and its effect
// come with the layers' own drawing; today a layer draws the instances that
// stand on it, in the order they joined the room's depth list.

namespace
{

constexpr int32_t kPreDrawSubtype = 76;

bool OnLayer(const CInstance* instance, const CLayer* layer)
{
    return (instance->m_instanceFlags & INSTANCE_ON_LAYER) != 0 && instance->m_layerId == layer->m_id &&
           (instance->m_instanceFlags & INSTANCE_VISIBLE) != 0 &&
           (instance->m_instanceFlags & (INSTANCE_DEAD | INSTANCE_DEACTIVATED)) == 0;
}

// Every visible layer from the deepest, then each of its instances.
template <typename Visit> void WalkLayers(bool setDepth, Visit visit)
{
    CRoom* room = Run_Room;
    for (CLayer* layer = room->m_pLayerLast; layer != nullptr && Run_Room == room; layer = layer->m_pPrevious)
    {
        if (!layer->m_bVisible)
            continue;
        if (setDepth)
            GR_SetDepth(float(layer->m_depth));
        CInstance* next = nullptr;
        for (CInstance* instance = room->m_pActiveFirst; instance != nullptr && Run_Room == room;
             instance = next)
        {
            next = instance->m_pRoomNext;
            if (OnLayer(instance, layer))
                visit(instance);
        }
    }
}

void DrawRoomLayers(const float[4])
{
    if (Run_Room != nullptr)
        WalkLayers(true, [](CInstance* instance) { Room_DrawInstance(instance); });
}

void PerformDrawEvent(int32_t type, int32_t subtype, void (*before)(void* user), void* user)
{
    if (Run_Room == nullptr)
        return;
    // The pre-draw event never sets the draw depth.
    WalkLayers(subtype != kPreDrawSubtype,
               [&](CInstance* instance)
               {
                   if (instance->m_pObject == nullptr || !instance->m_pObject->HasEvent(type, subtype))
                       return;
                   if (before != nullptr)
                   {
                       before(user);
                       before = nullptr;
                   }
                   PerformEventInstance(instance, instance, type, subtype);
               });
}

} // namespace

void Layer_InstallDrawServices()
{
    g_RoomLayerDraw.drawRoomLayers = DrawRoomLayers;
    g_RoomLayerDraw.performDrawEvent = PerformDrawEvent;
}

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

void ResetLayerIds()
{
    g_LayerIdFloor = 0;
}

void SerialiseRoomLayers(const CRoom* room, SaveWriter& out)
{
    for (const CLayer* layer = room->m_pLayerFirst; layer != nullptr; layer = layer->m_pNext)
        Layer_Serialise(layer, out);
}

// The element records of a saved layer, field by field: 'i' s32, 'u' u32,
// 'f' f32, 's' string.
constexpr const char* kBackgroundElement = "iiiiiffiifffi";
constexpr const char* kSpriteElement = "ififffufff";
constexpr const char* kTileElement = "iiffiifffufii";
// A tilemap: tileset, name, x, y, width, height, frame, the cells and the
// mask.
constexpr int32_t kTilemapMinBytes = 6 * 4 + 1 + 4;

// Reads one element record and drops it. PENDING(layers): the elements are
// kept once layers hold background, tilemap, sprite and tile elements.
bool SkipFields(SaveReader& in, const char* fields)
{
    for (const char* f = fields; *f != '\0'; ++f)
    {
        int32_t i = 0;
        uint32_t u = 0;
        float x = 0.0f;
        char* text = nullptr;
        bool ok = false;
        switch (*f)
        {
        case 'i':
            ok = in.S32(&i);
            break;
        case 'u':
            ok = in.U32(&u);
            break;
        case 'f':
            ok = in.F32(&x);
            break;
        default:
            ok = in.String(&text);
            MemFree(text);
            break;
        }
        if (!ok)
            return false;
    }
    return true;
}

bool SkipElements(SaveReader& in, const char* fields, const char* what, int32_t* count)
{
    if (!in.Count(count, int32_t(strlen(fields)) * 4, what))
        return false;
    for (int32_t e = 0; e < *count; ++e)
    {
        if (!SkipFields(in, fields))
            return false;
    }
    return true;
}

bool SkipTilemaps(SaveReader& in, int32_t* count)
{
    if (!in.Count(count, kTilemapMinBytes, "tilemap elements"))
        return false;
    for (int32_t e = 0; e < *count; ++e)
    {
        int32_t tileset = 0, width = 0, height = 0;
        char* name = nullptr;
        float x = 0.0f, y = 0.0f, frame = 0.0f;
        const bool head = in.S32(&tileset) && in.String(&name) && in.F32(&x) && in.F32(&y) && in.S32(&width) &&
                          in.S32(&height) && in.F32(&frame);
        MemFree(name);
        if (!head)
            return false;
        const int64_t cells = int64_t(width) * int64_t(height);
        if (width < 0 || height < 0 || cells > int64_t(in.Remaining()) / 4)
            return in.Fail("a saved tilemap of %d x %d cells is larger than the save", width, height);
        uint32_t cell = 0;
        for (int64_t c = 0; c < cells; ++c)
        {
            if (!in.U32(&cell))
                return false;
        }
        if (!in.U32(&cell))
            return false;
    }
    return true;
}

} // namespace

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
    g_RoomLayerServices.updateRoomLayers = Layer_UpdateRoomLayers;
    g_RoomLayerServices.id = LayerId;
    g_RoomLayerServices.depth = LayerDepth;
    g_RoomLayerServices.name = LayerName;
    g_RoomLayerServices.resetIds = ResetLayerIds;
    g_RoomLayerServices.serialiseRoom = SerialiseRoomLayers;
    g_RoomLayerServices.loadState = Layer_LoadState;
}

void Layers_ResetState()
{
    g_LayerIdFloor = 0;
}

// --- Game saves ---

void Layer_Serialise(const CLayer* layer, SaveWriter& out)
{
    out.S32(layer->m_id);
    out.String(layer->m_pName);
    out.S32(layer->m_depth);
    out.F32(layer->m_xOffset);
    out.F32(layer->m_yOffset);
    out.F32(layer->m_hSpeed);
    out.F32(layer->m_vSpeed);
    out.Bool(layer->m_bVisible);
    out.Bool(layer->m_bDynamic);
    // PENDING(layers): the begin and end scripts, the effect and the shader
    // are written here once layers have them; until then a layer has none.
    out.S32(-1);
    out.S32(-1);
    out.S32(-1);
    out.S32(-1);
    // PENDING(layers): and the background, tilemap, sprite and tile
    // elements, which layers do not hold yet.
    for (int32_t kind = 0; kind < 4; ++kind)
        out.S32(0);
}

bool Layer_LoadState(CRoom* room, SaveReader& in)
{
    int32_t id = 0, depth = 0, script = 0;
    char* name = nullptr;
    float x = 0.0f, y = 0.0f, hspeed = 0.0f, vspeed = 0.0f;
    bool visible = true, dynamic = false;
    if (!in.S32(&id) || !in.String(&name))
        return false;
    auto* layer = new CLayer();
    layer->m_pName = name;
    Append(room, layer); // the room owns it from here on
    if (!(in.S32(&depth) && in.F32(&x) && in.F32(&y) && in.F32(&hspeed) && in.F32(&vspeed) && in.Bool(&visible) &&
          in.Bool(&dynamic)))
        return false;
    // PENDING(layers): the scripts, effect and shader are kept once layers
    // have them.
    for (int32_t k = 0; k < 4; ++k)
    {
        if (!in.S32(&script))
            return false;
    }
    int32_t backgrounds = 0, tilemaps = 0, sprites = 0, tiles = 0;
    if (!SkipElements(in, kBackgroundElement, "background elements", &backgrounds) ||
        !SkipTilemaps(in, &tilemaps) || !SkipElements(in, kSpriteElement, "sprite elements", &sprites) ||
        !SkipElements(in, kTileElement, "tile elements", &tiles))
        return false;
    layer->m_id = id;
    layer->m_depth = depth;
    layer->m_xOffset = x;
    layer->m_yOffset = y;
    layer->m_hSpeed = hspeed;
    layer->m_vSpeed = vspeed;
    layer->m_bVisible = visible;
    layer->m_bDynamic = dynamic;
    // The record has no type: the elements it held say what the layer was.
    layer->m_type = backgrounds > 0 ? LAYER_TYPE_BACKGROUND
                    : tilemaps > 0  ? LAYER_TYPE_TILEMAP
                    : sprites > 0 || tiles > 0 ? LAYER_TYPE_ASSETS
                                               : LAYER_TYPE_INSTANCES;
    RaiseFloor(id);
    return true;
}
