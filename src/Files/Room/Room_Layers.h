// Room layers: each room (resource or running) keeps a list of layers sorted
// by ascending depth, and each layer an ordered list of elements of eight
// kinds (backgrounds, instances, legacy tiles, sprites, tilemaps, particle
// systems, tiles, sequences). Layers and elements come from free-list pools
// and are found through the room's layer-id, element-id and instance maps.
//
// Element order within a layer: the attached instances that the room's
// lists hold as active, then the other elements, then the instances the
// lists hold as deactivated. The order follows the lists as they were last
// settled: an instance deactivated or activated since keeps its element
// where it stands until the lists are settled, and its element moves then.
// Drawing and the per-step update stop at the first instance the lists hold
// as deactivated (Layer_HeldDeactivated) and pass over one deactivated
// since, so every operation here keeps that order.
//
// Sequence elements start, play and draw their sequence instance through the
// services the sequences layer installs. A particle-system element holds its
// system's index and draws it; a layer's effect value holds the effect
// instance that the layer's drawing calls around its elements.
//
// A new layer or element joins its room's list and its room's maps together
// or not at all: the maps grow first, and a layer or element they find no
// memory for is given back.
#pragma once

#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Room/Room_Class.h"
#include "Platform/Platform_Array.h"

#include <cstdint>

class CInstance;
class CLayer;
class CRoom;
class SaveReader;
class SaveWriter;

// Layer types of the room chunk.
constexpr int32_t LAYER_TYPE_BACKGROUND = 1;
constexpr int32_t LAYER_TYPE_INSTANCES = 2;
constexpr int32_t LAYER_TYPE_ASSETS = 3;
constexpr int32_t LAYER_TYPE_TILEMAP = 4;
constexpr int32_t LAYER_TYPE_EFFECT = 6;
// A layer of legacy tiles: one legacy-tiles element holding the layer's
// tiles (an int32 count and that many offsets of 48-byte tile records).
constexpr int32_t LAYER_TYPE_LEGACY_TILES = 7;

// Element kinds.
constexpr int32_t LAYER_ELEMENT_BACKGROUND = 1;
constexpr int32_t LAYER_ELEMENT_INSTANCE = 2;
constexpr int32_t LAYER_ELEMENT_LEGACY_TILES = 3;
constexpr int32_t LAYER_ELEMENT_SPRITE = 4;
constexpr int32_t LAYER_ELEMENT_TILEMAP = 5;
constexpr int32_t LAYER_ELEMENT_PARTICLES = 6;
constexpr int32_t LAYER_ELEMENT_TILE = 7;
constexpr int32_t LAYER_ELEMENT_SEQUENCE = 8;
constexpr int32_t LAYER_ELEMENT_KINDS = 8;

// The tile cell word of tilemaps.
constexpr uint32_t TILE_INDEX_MASK = 0x7FFFF;
constexpr uint32_t TILE_MIRROR = 0x10000000;
constexpr uint32_t TILE_FLIP = 0x20000000;
constexpr uint32_t TILE_ROTATE = 0x40000000;
constexpr uint32_t TILE_DEFAULT_MASK = 0x7FFFFFFF;

struct LayerBackgroundData
{
    bool visible = false;
    bool foreground = false;
    int32_t sprite = 0;
    bool htiled = false;
    bool vtiled = false;
    float xscale = 1.0f;
    float yscale = 1.0f;
    bool stretch = false;
    int32_t blend = 0; // 24-bit colour
    float alpha = 0.0f;
    float imageIndex = 0.0f;
    float imageSpeed = 0.0f;
    int32_t speedType = 0; // 0 frames per second, 1 frames per game step
};

struct LayerEffectParam
{
    char* name = nullptr; // owned
    int32_t kind = 1;     // 1 floats, 4 strings
    TArray<float> floats; // kind 1 (a colour is four)
    TArray<char*> texts;  // kind 4, owned
};

struct LayerEffectData
{
    char* type = nullptr; // owned
    TArray<LayerEffectParam> params;
    bool affectsSingleLayer = true;
};

// The fields are packed (48 bytes) so that an instance element, which the
// draw walk reads for every instance of the room, fits one 64-byte cell.
class CLayerElement
{
public:
    int32_t m_kind = 0;
    int32_t m_id = -1;
    bool m_bCreated = false;
    bool m_bOwnsName = false;
    // Deleted while a layer walk runs: kept (out of every list and map)
    // until the walk ends, so the walk can step past it.
    bool m_bPendingFree = false;
    // The serial of the last layer walk that visited it (LayerWalk).
    uint32_t m_walkStamp = 0;
    const char* m_pName = nullptr; // game data or a saved copy; see m_bOwnsName
    CLayer* m_pLayer = nullptr;
    CLayerElement* m_pNext = nullptr;
    CLayerElement* m_pPrevious = nullptr;
};

class CLayerBackgroundElement : public CLayerElement
{
public:
    LayerBackgroundData* m_pData = nullptr; // owned
};

class CLayerInstanceElement : public CLayerElement
{
public:
    int32_t m_instanceId = -1;
    CInstance* m_pInstance = nullptr; // null until attached
};
static_assert(sizeof(CLayerInstanceElement) == 64,
              "an instance element is one cache line of the manager's pool");

// One tile of a legacy-tiles element: a part of a sprite's first frame, held
// as a room's legacy tile whose `background` names the sprite.
using LegacyTileSlot = RoomTile;

// The tiles of a created legacy-tiles element, 32 to a pooled block.
constexpr int32_t LEGACY_TILE_BLOCK_SLOTS = 32;
struct LegacyTileBlock
{
    LegacyTileSlot slots[LEGACY_TILE_BLOCK_SLOTS];
    int32_t used = 0;
    LegacyTileBlock* next = nullptr;
    LegacyTileBlock* previous = nullptr;
};

// Legacy tiles: the 48-byte tile records the element was read or copied
// with (laid out as a room's tile definitions, with a sprite in place of
// the background), and once created the tiles themselves in blocks.
class CLayerLegacyTilesElement : public CLayerElement
{
public:
    RoomDefinitionList* m_pSourceTiles = nullptr; // owned
    int32_t m_tileCount = 0;
    LegacyTileBlock* m_pFirstBlock = nullptr;
    LegacyTileBlock* m_pLastBlock = nullptr;
    int32_t m_blockCount = 0;
};

class CLayerSpriteElement : public CLayerElement
{
public:
    int32_t m_sprite = -1;
    float m_sequenceHead = 0.0f;
    float m_sequenceDirection = 1.0f;
    float m_imageIndex = 0.0f;
    float m_imageSpeed = 1.0f;
    int32_t m_speedType = 0;
    float m_xscale = 1.0f;
    float m_yscale = 1.0f;
    float m_angle = 0.0f;
    uint32_t m_blend = 0xFFFFFFFF;
    float m_alpha = 1.0f;
    float m_x = 0.0f;
    float m_y = 0.0f;
};

class CLayerTilemapElement : public CLayerElement
{
public:
    int32_t m_tileset = -1;
    float m_x = 0.0f;
    float m_y = 0.0f;
    int32_t m_width = 0;
    int32_t m_height = 0;
    float m_frame = 0.0f;
    uint32_t* m_pCells = nullptr; // owned unless it points into the game data
    bool m_bOwnsCells = false;
    uint32_t m_mask = TILE_DEFAULT_MASK;
};

class CLayerParticleSystemElement : public CLayerElement
{
public:
    int32_t m_systemIndex = -1;
};

class CLayerTileElement : public CLayerElement
{
public:
    bool m_bVisible = false;
    int32_t m_sprite = -1;
    float m_x = 0.0f;
    float m_y = 0.0f;
    int32_t m_width = 0;
    int32_t m_height = 0;
    float m_xscale = 1.0f;
    float m_yscale = 1.0f;
    float m_reserved = 0.0f;
    uint32_t m_blend = 0xFFFFFFFF;
    float m_alpha = 1.0f;
    int32_t m_left = 0;
    int32_t m_top = 0;
};

class CLayerSequenceElement : public CLayerElement
{
public:
    int32_t m_sequence = -1;
    int32_t m_instanceId = -1;
    float m_speed = 1.0f;
    int32_t m_speedType = 0;
    float m_xscale = 1.0f;
    float m_yscale = 1.0f;
    float m_angle = 0.0f;
    uint32_t m_blend = 0xFFFFFFFF;
    float m_alpha = 1.0f;
    float m_x = 0.0f;
    float m_y = 0.0f;
    float m_headPosition = 0.0f;
    int32_t m_dirtyBits = 0;
};

// The collector's view of a layer that holds an object value (a method as a
// script, an effect): a root while the layer holds it, marking the layer's
// three script values.
class Layer_GCProxy final : public ZrObjectBase
{
public:
    explicit Layer_GCProxy(CLayer* layer);
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Clear(bool keepSmallMap) override;
    void ClearDeferred(bool keepSmallMap, struct DeferredReleaseList* list) override;
    // Forgets the layer and leaves the root set; the collector frees it.
    void Release();

    CLayer* m_pLayer;
};

class CLayer
{
public:
    CLayer();
    ~CLayer();
    CLayer(const CLayer&) = delete;
    CLayer& operator=(const CLayer&) = delete;

    // Frees the name (unless it lies in the game data), the effect data,
    // the script and effect values and the proxy; back to pool defaults.
    void Free();

    // Store a script value (a number or a callable method; anything else
    // raises "<builtin> :: invalid script reference"). An object value gives
    // the layer its collector proxy.
    void SetBeginScript(const RValue& value, const char* builtin = "layer_script_begin");
    void SetEndScript(const RValue& value, const char* builtin = "layer_script_end");
    void SetEffect(const RValue& value);

    int32_t m_id = -1;
    int32_t m_depth = 0;
    float m_xOffset = 0.0f;
    float m_yOffset = 0.0f;
    float m_hSpeed = 0.0f;
    float m_vSpeed = 0.0f;
    bool m_bVisible = true;
    bool m_bDestroying = false;
    bool m_bDynamic = false;
    char* m_pName = nullptr; // an owned copy, or a pointer into the game data
    bool m_bOwnsName = false;
    RValue m_beginScript;
    RValue m_endScript;
    bool m_bEffectEnabled = true;
    bool m_bEffectEnableRequested = true;
    RValue m_effect;
    LayerEffectData* m_pEffectData = nullptr;
    int32_t m_shader = -1;
    CLayerElement* m_pFirstElement = nullptr;
    CLayerElement* m_pLastElement = nullptr;
    int32_t m_elementCount = 0;
    // Of those, the instance elements: a layer holding only them has
    // nothing for the per-step animation walk.
    int32_t m_instanceElementCount = 0;
    CLayer* m_pNext = nullptr;
    CLayer* m_pPrevious = nullptr;
    Layer_GCProxy* m_pProxy = nullptr;

private:
    void StoreValue(RValue& slot, const RValue& value);
};

// --- Pools, ids and program-wide state ---

void Layer_InitPools();
void Layer_FreePools();
// The next layer id ignores ids at or below the floor.
void Layer_SetIdFloor(int32_t id);
// The largest layer id read from the game data (the floor).
int32_t Layer_GetIdFloor();

CLayer* Layer_AllocLayer();
CLayerBackgroundElement* Layer_AllocBackgroundElement();
CLayerInstanceElement* Layer_AllocInstanceElement();
CLayerLegacyTilesElement* Layer_AllocLegacyTilesElement();
CLayerSpriteElement* Layer_AllocSpriteElement();
CLayerTilemapElement* Layer_AllocTilemapElement();
CLayerParticleSystemElement* Layer_AllocParticleSystemElement();
CLayerTileElement* Layer_AllocTileElement();
CLayerSequenceElement* Layer_AllocSequenceElement();
// A cleared block from the block pool, appended to the element's blocks.
LegacyTileBlock* Layer_AppendTileBlock(CLayerLegacyTilesElement* element);
// Resets the element to its pool defaults and gives it back; while a layer
// walk runs (drawing, a layer script) the record is kept until it ends.
void Layer_FreeElement(CLayerElement* element);
// Brackets a walk over layers and elements that runs scripts: layers and
// elements destroyed inside it are freed when the outermost walk ends.
void Layer_BeginWalk();
void Layer_EndWalk();
void Layer_FreeLayer(CLayer* layer);
// The next element id (one counter for the whole run).
int32_t Layer_NextElementId();

// layer_set_target_room's room index (-1 none), the forced draw depth and
// the global tile mask.
extern int32_t g_LayerTargetRoom;
extern bool g_LayerForceDrawDepth;
extern float g_LayerForcedDepth;
extern uint32_t g_TileGlobalMask;

// --- Layers ---

// A new layer, in the room when one is given; null when the room's map of
// layers found no memory for it (where no error could be raised).
CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name);
CLayer* Layer_CreateDynamic(CRoom* room, int32_t depth);
// The room takes a new layer into its list (by depth) and its map, both or
// neither: when the map finds no memory the room stays as it was and the
// layer is given back (false, or the error raised).
bool Layer_InsertLayer(CRoom* room, CLayer* layer);
void Layer_Destroy(CRoom* room, int32_t layerId);
void Layer_SetName(CLayer* layer, const char* name);
CLayer* Layer_FindById(const CRoom* room, int32_t id);
CLayer* Layer_FindByName(const CRoom* room, const char* name);
CLayer* Layer_FindAtDepth(const CRoom* room, int32_t depth, bool dynamicOnly);
int32_t Layer_GetDepthById(const CRoom* room, int32_t id);
int32_t Layer_GetCount(const CRoom* room);
CLayer* Layer_GetByIndex(const CRoom* room, int32_t index);
void Layer_SetDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge);
void Layer_SetDepthById(CRoom* room, int32_t id, int32_t depth, bool merge);
// The room the layer builtins act on.
CRoom* Layer_GetTargetRoom();

// --- Elements ---

// Gives a new element a new id and links it (Layer_LinkElement) into the
// layer, or into the layer at the depth (a dynamic one made for it with
// dynamicOnly); the id, or -1 when there is no room or layer for it or it
// could not be linked (the element is then given back).
int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* element, bool createNow);
int32_t Layer_AddElementAtDepth(CRoom* room, int32_t depth, CLayerElement* element, bool createNow,
                                bool dynamicOnly);
// The room takes a new element into its layer's list and its maps, all or
// none: when a map finds no memory the room stays as it was and the
// element is given back (false, or the error raised).
bool Layer_LinkElement(CRoom* room, CLayer* layer, CLayerElement* element, bool append);
// Takes the element out of its layer's list (the count drops); maps stay.
void Layer_UnlinkElement(CLayerElement* element);
CLayerElement* Layer_GetElement(CRoom* room, int32_t id, CLayer** layerOut = nullptr);
CLayerElement* Layer_FindElementInLayer(const CLayer* layer, int32_t id);
CLayerElement* Layer_FindElementByName(const CRoom* room, const char* name, CLayer** layerOut = nullptr);
CLayerElement* Layer_FindElementByNameInLayer(const CLayer* layer, const char* name);
void Layer_MoveElement(CRoom* room, CLayerElement* element, CLayer* layer);
void Layer_DeleteElement(CRoom* room, CLayer* layer, CLayerElement* element, bool destroyInstance);
void Layer_RemoveElementById(CRoom* room, int32_t id, bool destroyEmptyDynamic, bool destroyInstance);
void Layer_CreateElementObject(CRoom* room, CLayer* layer, CLayerElement* element);
void Layer_ReleaseElementObject(CRoom* room, CLayerElement* element);
void Layer_ClearRoom(CRoom* room);
// The instance element the room's instance map holds for the id.
CLayerInstanceElement* Layer_InstanceElement(const CRoom* room, int32_t instanceId);
// Walks from the end towards the front, moving each instance element whose
// instance the lists hold as deactivated to the end.
void Layer_SortDeactivatedToEnd(CLayer* layer);

// --- Room layer data, room start and saved layers ---

// Reads a room's layer list (an int32 count followed by that many offsets
// of layer records) into the resource room. Every offset and count is
// checked against the file; a bad one raises "Error on load\nROOM: ..." and
// gives false.
bool Layer_LoadRoomLayers(CRoom* room, int32_t roomIndex, uint32_t listOffset);
void Layer_BuildRoomLayers(CRoom* room, const CRoom* source);
void Layer_CreateRoomElements(CRoom* room);
void Layer_FreeRoomElements(CRoom* room);
void Layer_Serialise(const CLayer* layer, SaveWriter& out);
bool Layer_LoadState(CRoom* room, SaveReader& in);

// --- Instances on layers ---

void Layer_AddInstance(CRoom* room, CInstance* instance);
void Layer_AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance);
// Places the instance's element in its layer by the lists that hold the
// instance: at the end when the deactivated list holds it, else at the
// front (the lists' settling calls it for every instance it moves).
void Layer_UpdateInstanceActivation(CRoom* room, CInstance* instance);
// instance_deactivate_layer (deactivate) and instance_activate_layer: every
// instance of the layer that is active (or deactivated) is marked the other
// way and queued for the lists' settling. While the lists are settled, the
// element order says where the instances of each kind stand and the walk
// stops at the first it need not change; while changes wait, it goes
// through the whole layer.
void Layer_SetInstancesDeactivated(CLayer* layer, bool deactivate);
void Layer_RemoveInstance(CRoom* room, CInstance* instance);
void Layer_RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* instance);
void Layer_RemoveInstanceIdFromLayer(CRoom* room, CLayer* layer, int32_t instanceId);
void Layer_UpdateInstanceDepth(CRoom* room, CInstance* instance);
int32_t Layer_GetInstanceLayerId(const CRoom* room, int32_t instanceId);

// --- Layer scripts ---

// Runs a begin or end script of the layer (a method, or a script index run
// with the layer-script instance as self); nothing for -1.
void RunLayerScript(int32_t layerId, const RValue& script, int32_t eventType, int32_t eventSubtype);
// The instance layer scripts run as; made on demand.
CInstance* Layer_GetScriptInstance();
void Layer_DropScriptInstance();
// The script check of layer_script_begin / layer_script_end: a number or a
// callable method.
bool Layer_IsScriptValue(const RValue& value);

// --- Tilemaps ---

void Tilemap_Resize(CLayerTilemapElement* tilemap, int32_t width, int32_t height);
// Allocates width x height zeroed cells (none for an empty map).
void Tilemap_AllocCells(CLayerTilemapElement* tilemap);
// Room pixel -> cell; false outside the map. tileWidth/Height > 0.
bool Tilemap_PixelToCell(const CLayerTilemapElement* tilemap, float x, float y, int32_t tileWidth,
                         int32_t tileHeight, int32_t* column, int32_t* row);

// --- Per step ---

// Scrolls every layer by its speed and advances sprite, background and
// tilemap animation.
void Layer_UpdateRoomLayers(CRoom* room);

// Puts the layers' drawing into room drawing (g_RoomLayerDraw): the layer
// walk, and draw events walked over the layers' instances.
void Layer_InstallDrawServices();

// Fills g_RoomLayerServices (Room_LayerServices.h) with the functions above.
void Layers_InstallServices();
// Back to the start-up state: pools emptied, ids and globals reset.
void Layers_ResetState();
