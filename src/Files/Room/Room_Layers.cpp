// The layer and element model: pools, ids, the room's layer list and maps,
// and the operations that create, find, reorder, move and destroy layers
// and elements.
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Layers_SequenceServices.h"
#include "Files/Room/Room_LayersInternal.h"

#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_VMGameData.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Quiet.h"
#include "Platform/Platform_Array.h"
#include "Platform/Platform_Held.h"

#include <algorithm>
#include <strings.h>
#include <vector>

// Keeps each room's layers in a doubly linked list ordered from smallest to greatest depth, and
// each layer's elements in a list of their own, with room maps that find both by id. Layers and
// elements are taken from pools, linked into map and list together, and handed back when
// destroyed. While a walk is open, freed records are set aside and reach the pools when the
// outermost walk ends, so a walk can still read them. Game events can run in the middle of a
// removal, so the code unlinks first and afterwards looks up again by id whatever it still needs.
int32_t g_LayerTargetRoom = -1;
bool g_LayerForceDrawDepth = false;
float g_LayerForcedDepth = 0.0f;
uint32_t g_TileGlobalMask = TILE_DEFAULT_MASK;

// A slot may be null: the calls made here test it first, and a sequence element then simply stays
// uncreated.
LayerSequenceServices g_LayerSequenceServices;
// Counts the elements Layer_SortDeactivatedToEnd has moved, one per move.
uint64_t g_LayerElementReorders = 0;

namespace
{

// A free list of pooled records. Records are made in runs that double (up
// to kMostKept), and kept for reuse up to kMostKept of them
// (Layer_FreePools gives them back): a game that made and destroyed a
// million instances gets their memory back for anything else. Giving a
// record back needs no memory: one the list has no room for is freed.
template <typename T> class Pool
{
public:
    // Caps both the size of one growth run and the number of free records the list keeps.
    static constexpr int32_t kMostKept = 4096;

    explicit Pool(int32_t growth) : m_initialGrowth(growth), m_growth(growth) {}
    // Hands out the record given back last. An empty list is refilled first with m_growth new
    // records: a pool that starts at 256 makes 256, then 512, 1024, 2048 and from there 4096 at a
    // time. The caller owns the record until it calls Give.
    T* Take()
    {
        if (m_free.Empty())
        {
            for (int32_t i = 0; i < m_growth; ++i)
                m_free.Add(new T());
            m_growth = std::min(m_growth * 2, kMostKept);
        }
        T* record = m_free[m_free.Count() - 1];
        // Removing from the end moves no other entry of the list.
        m_free.RemoveAt(m_free.Count() - 1);
        return record;
    }
    // Takes the record over; the caller must not touch it again, since it is either reset for
    // reuse or deleted.
    void Give(T* record)
    {
        // Destroying and constructing in place puts every field back to its default, so Take hands
        // out records with nothing left of their last use. Anything needed from the record, such
        // as its links, must be read before this.
        record->~T();
        new (record) T();
        bool kept = false;
        if (m_free.Count() < kMostKept)
        {
            MemoryManager_QuietScope quiet;
            // The list may have to grow to hold the record. If it finds no memory, Add gives null
            // and the record is deleted below instead of being lost.
            kept = m_free.Add(record) != nullptr;
        }
        if (!kept)
            delete record;
    }
    // Frees just the records lying in the list; those in use stay with their holders and may still
    // be given back later. The growth starts over at its first size.
    void FreeAll()
    {
        for (T* record : m_free)
            delete record;
        m_free.Free();
        m_growth = m_initialGrowth;
    }
    int32_t FreeCount() const { return m_free.Count(); }

private:
    TArray<T*> m_free;
    int32_t m_initialGrowth;
    int32_t m_growth;
};

// One pool for each concrete record type, because a pool constructs and destroys its records as
// exactly that type. The number is the first growth run, larger where many records are expected at
// once.
struct Pools
{
    Pool<CLayer> layers{32};
    Pool<CLayerBackgroundElement> backgrounds{32};
    Pool<CLayerInstanceElement> instances{256};
    Pool<CLayerLegacyTilesElement> legacyTiles{32};
    Pool<CLayerSpriteElement> sprites{64};
    Pool<CLayerTilemapElement> tilemaps{32};
    Pool<CLayerParticleSystemElement> particles{32};
    Pool<CLayerTileElement> tiles{1024};
    Pool<CLayerSequenceElement> sequences{32};
    Pool<LegacyTileBlock> tileBlocks{32};
    // Set by Layer_InitPools and cleared by Layer_FreePools, so that repeated initialising does
    // nothing in between.
    bool ready = false;
};

// The pools are made at the first call and never destroyed, so they remain usable during program
// exit, whatever order other statics are torn down in.
Pools& ThePools()
{
    static Pools* pools = new Pools();
    return *pools;
}

// The next element id to hand out; ids count up from 0, which leaves -1 free to mean no element.
int32_t g_NextElementId = 0;
// The number of walks open now. Above 0, freed layers and elements go to the two deferred lists
// below instead of their pools.
int32_t g_LayerWalkDepth = 0;
TArray<CLayerElement*> g_DeferredElements;
TArray<CLayer*> g_DeferredLayers;
// The last layer id given out. Layer_NextLayerId compares it with the floor, the highest id known
// from elsewhere, so that new ids lie above both.
int32_t g_LayerIdCounter = 0;
int32_t g_LayerIdFloorValue = 0;

// Frees the text only if the element owns it; a borrowed name is just dropped. Both fields are
// cleared, so a second call does nothing.
void FreeName(CLayerElement* element)
{
    if (element->m_bOwnsName)
        MemFree(const_cast<char*>(element->m_pName));
    element->m_pName = nullptr;
    element->m_bOwnsName = false;
}

} // namespace

// --- Room maps ---

LayerRoomMaps* Layer_Maps(CRoom* room)
{
    if (room->m_pLayerMaps == nullptr)
        room->m_pLayerMaps = new LayerRoomMaps();
    return room->m_pLayerMaps;
}

// --- Pools and ids ---

void Layer_InitPools()
{
    // Does its work once until Layer_FreePools clears the flag. No records are made here: each
    // pool fills at its first Take.
    Pools& pools = ThePools();
    if (pools.ready)
        return;
    pools.ready = true;
    Layer_DropScriptInstance();
    g_TileGlobalMask = TILE_DEFAULT_MASK;
}

void Layer_FreePools()
{
    Pools& pools = ThePools();
    pools.layers.FreeAll();
    pools.backgrounds.FreeAll();
    pools.instances.FreeAll();
    pools.legacyTiles.FreeAll();
    pools.sprites.FreeAll();
    pools.tilemaps.FreeAll();
    pools.particles.FreeAll();
    pools.tiles.FreeAll();
    pools.sequences.FreeAll();
    pools.tileBlocks.FreeAll();
    Layer_DropScriptInstance();
    pools.ready = false;
}

void Layer_SetIdFloor(int32_t id)
{
    g_LayerIdFloorValue = id;
}

int32_t Layer_GetIdFloor()
{
    return g_LayerIdFloorValue;
}

// Only ever raises the floor, so ids may be reported in any order: 7, 12, 9 leaves it at 12.
void Layer_RaiseIdFloor(int32_t id)
{
    if (id > g_LayerIdFloorValue)
        g_LayerIdFloorValue = id;
}

int32_t Layer_NextLayerId()
{
    // One above the larger of counter and floor. With the counter at 5 and the floor at 12 the
    // result is 13, and the next call gives 14; with both at 0 the first id is 1.
    const int32_t id = (g_LayerIdCounter > g_LayerIdFloorValue ? g_LayerIdCounter : g_LayerIdFloorValue) + 1;
    g_LayerIdCounter = id;
    return id;
}

int32_t Layer_NextElementId()
{
    return g_NextElementId++;
}

void Layer_ResetIds()
{
    // Pretends that exactly one walk is open, so that Layer_EndWalk brings the depth to 0 and
    // returns the deferred records to their pools, however many walks were counted before.
    g_LayerWalkDepth = 1;
    Layer_EndWalk();
    g_NextElementId = 0;
    g_LayerIdCounter = 0;
    g_LayerIdFloorValue = 0;
}

CLayer* Layer_AllocLayer()
{
    return ThePools().layers.Take();
}

// Each function takes a record from its pool and stamps the kind. The stamp is required: the pool
// resets records to their defaults, and GiveElement later chooses the pool by kind, so kind and
// pool must match in each line below.
#define LAYER_ALLOC(Fn, Type, pool, kind)                                                                        \
    Type* Fn()                                                                                                   \
    {                                                                                                            \
        Type* element = ThePools().pool.Take();                                                                  \
        element->m_kind = kind;                                                                                  \
        return element;                                                                                          \
    }
LAYER_ALLOC(Layer_AllocBackgroundElement, CLayerBackgroundElement, backgrounds, LAYER_ELEMENT_BACKGROUND)
LAYER_ALLOC(Layer_AllocInstanceElement, CLayerInstanceElement, instances, LAYER_ELEMENT_INSTANCE)
LAYER_ALLOC(Layer_AllocLegacyTilesElement, CLayerLegacyTilesElement, legacyTiles, LAYER_ELEMENT_LEGACY_TILES)
LAYER_ALLOC(Layer_AllocSpriteElement, CLayerSpriteElement, sprites, LAYER_ELEMENT_SPRITE)
LAYER_ALLOC(Layer_AllocTilemapElement, CLayerTilemapElement, tilemaps, LAYER_ELEMENT_TILEMAP)
LAYER_ALLOC(Layer_AllocParticleSystemElement, CLayerParticleSystemElement, particles, LAYER_ELEMENT_PARTICLES)
LAYER_ALLOC(Layer_AllocTileElement, CLayerTileElement, tiles, LAYER_ELEMENT_TILE)
LAYER_ALLOC(Layer_AllocSequenceElement, CLayerSequenceElement, sequences, LAYER_ELEMENT_SEQUENCE)
#undef LAYER_ALLOC

LegacyTileBlock* Layer_AppendTileBlock(CLayerLegacyTilesElement* element)
{
    // Adds an empty block at the tail of the element's chain. The element owns it from here, until
    // GiveTileBlocks returns the whole chain.
    LegacyTileBlock* block = ThePools().tileBlocks.Take();
    *block = LegacyTileBlock{};
    block->previous = element->m_pLastBlock;
    if (element->m_pLastBlock != nullptr)
        element->m_pLastBlock->next = block;
    else
        element->m_pFirstBlock = block;
    element->m_pLastBlock = block;
    ++element->m_blockCount;
    return block;
}

namespace
{

// A created legacy-tiles element's blocks go back to their pool.
void GiveTileBlocks(CLayerLegacyTilesElement* element)
{
    // The next link is read before the block is given back, because Give resets the block and its
    // links with it.
    LegacyTileBlock* next = nullptr;
    for (LegacyTileBlock* block = element->m_pFirstBlock; block != nullptr; block = next)
    {
        next = block->next;
        ThePools().tileBlocks.Give(block);
    }
    // With the chain emptied, a second call finds nothing to give. That matters because releasing
    // an element's object and then freeing the element both come here.
    element->m_pFirstBlock = element->m_pLastBlock = nullptr;
    element->m_blockCount = 0;
}

// The element's tiles, from its source records, into blocks of 32.
void BuildTileBlocks(CLayerLegacyTilesElement* element)
{
    const RoomDefinitionList* source = element->m_pSourceTiles;
    // No source list counts as no tiles. The tile count is the number of source records, null ones
    // included, so it can be higher than the number of slots filled.
    const int64_t count = source != nullptr ? source->count : 0;
    element->m_tileCount = int32_t(count);
    LegacyTileBlock* block = nullptr;
    for (int64_t i = 0; i < count; ++i)
    {
        if (source->records[i] == nullptr)
            continue;
        // A new block is added for the first tile and whenever the last block is full: 70 non-null
        // records fill blocks with 32, 32 and 6 tiles. No block is made if there is nothing to put
        // in it.
        if (block == nullptr || block->used == LEGACY_TILE_BLOCK_SLOTS)
            block = Layer_AppendTileBlock(element);
        block->slots[block->used++] = RoomTile_Make(RoomTileDef_Read(source->records[i]));
    }
}

// What the element owns goes at once; the record may wait for the walk.
void FreeOwned(CLayerElement* element)
{
    // Each pointer is cleared as its data is freed, which leaves the record empty but still
    // readable for a walk that stands on it. The links, the kind and the layer pointer are not
    // touched.
    FreeName(element);
    if (element->m_kind == LAYER_ELEMENT_BACKGROUND)
    {
        auto* background = static_cast<CLayerBackgroundElement*>(element);
        delete background->m_pData;
        background->m_pData = nullptr;
    }
    else if (element->m_kind == LAYER_ELEMENT_LEGACY_TILES)
    {
        auto* tiles = static_cast<CLayerLegacyTilesElement*>(element);
        GiveTileBlocks(tiles);
        // The source records go only here. Layer_ReleaseElementObject gives back just the blocks,
        // so a released element can have them built again.
        RoomDefinitionList::Free(tiles->m_pSourceTiles);
        tiles->m_pSourceTiles = nullptr;
        tiles->m_tileCount = 0;
    }
    else if (element->m_kind == LAYER_ELEMENT_TILEMAP)
    {
        auto* tilemap = static_cast<CLayerTilemapElement*>(element);
        // Cells the tilemap does not own are left to their owner; the element only forgets them.
        if (tilemap->m_bOwnsCells)
            MemFree(tilemap->m_pCells);
        tilemap->m_bOwnsCells = false;
        tilemap->m_pCells = nullptr;
        tilemap->m_width = tilemap->m_height = 0;
    }
}

// Returns the record to the pool of its concrete type. The casts rest on m_kind alone, so the kind
// must not change between allocation and this call.
void GiveElement(CLayerElement* element)
{
    Pools& pools = ThePools();
    switch (element->m_kind)
    {
    case LAYER_ELEMENT_BACKGROUND:
        pools.backgrounds.Give(static_cast<CLayerBackgroundElement*>(element));
        break;
    case LAYER_ELEMENT_INSTANCE:
        pools.instances.Give(static_cast<CLayerInstanceElement*>(element));
        break;
    case LAYER_ELEMENT_LEGACY_TILES:
        pools.legacyTiles.Give(static_cast<CLayerLegacyTilesElement*>(element));
        break;
    case LAYER_ELEMENT_SPRITE:
        pools.sprites.Give(static_cast<CLayerSpriteElement*>(element));
        break;
    case LAYER_ELEMENT_TILEMAP:
        pools.tilemaps.Give(static_cast<CLayerTilemapElement*>(element));
        break;
    case LAYER_ELEMENT_PARTICLES:
        pools.particles.Give(static_cast<CLayerParticleSystemElement*>(element));
        break;
    case LAYER_ELEMENT_TILE:
        pools.tiles.Give(static_cast<CLayerTileElement*>(element));
        break;
    case LAYER_ELEMENT_SEQUENCE:
        pools.sequences.Give(static_cast<CLayerSequenceElement*>(element));
        break;
    default:
        delete element;
        break;
    }
}

// A new layer or element that no list or map ever held: no walk can stand
// on it, so it goes straight back, needing no memory.
void GiveBackNewLayer(CLayer* layer)
{
    // Skips the deferred list that Layer_FreeLayer would use during a walk, which is right only
    // for a layer that was never linked.
    layer->Free();
    ThePools().layers.Give(layer);
}

void GiveBackNewElement(CLayerElement* element)
{
    FreeOwned(element);
    GiveElement(element);
}

} // namespace

// Frees what the element owns at once, then the record itself, or sets the record aside while a
// walk is open. It does not unlink: the element must already be out of its layer and the room's
// maps, or they would point at a reused record.
void Layer_FreeElement(CLayerElement* element)
{
    if (element == nullptr)
        return;
    FreeOwned(element);
    if (g_LayerWalkDepth > 0)
    {
        element->m_bPendingFree = true;
        // No element gets a negative id, so a search by id cannot match a record that is only
        // waiting to be reused.
        element->m_id = -1;
        g_DeferredElements.Add(element);
        return;
    }
    GiveElement(element);
}

// The counterpart of Layer_FreeElement for layers, with the same condition: the caller has already
// taken the layer out of the list and the map, or is discarding both.
void Layer_FreeLayer(CLayer* layer)
{
    layer->Free();
    if (g_LayerWalkDepth > 0)
    {
        // Makes LayerWalk::NextLayer pass over the record while it waits.
        layer->m_bDestroying = true;
        g_DeferredLayers.Add(layer);
        return;
    }
    ThePools().layers.Give(layer);
}

// Walks nest, and each call must be matched by one Layer_EndWalk; until the last of them, no freed
// record is reused.
void Layer_BeginWalk()
{
    ++g_LayerWalkDepth;
}

void Layer_EndWalk()
{
    // Only the outermost end goes further. With two walks open the first end takes the depth from
    // 2 to 1 and returns; the second reaches 0 and releases the deferred records.
    if (--g_LayerWalkDepth > 0)
        return;
    // Keeps the depth from going negative when a walk ends after Layer_ResetIds has already set it
    // to 0.
    g_LayerWalkDepth = 0;
    for (CLayerElement* element : g_DeferredElements)
        GiveElement(element);
    g_DeferredElements.Clear();
    for (CLayer* layer : g_DeferredLayers)
        ThePools().layers.Give(layer);
    g_DeferredLayers.Clear();
}

namespace
{

// The serial of the last layer walk begun; 0 is the mark of an element no
// walk has visited.
uint32_t g_LayerWalkSerial = 0;

} // namespace

// Copies the room's layers with their ids before anything is visited, so layers may be created,
// moved or destroyed during the walk. Frees are deferred from here until the destructor runs. A
// null room gives a walk without layers.
LayerWalk::LayerWalk(CRoom* room, const char* name, bool deepestFirst) : m_elements(name, Walked::LayerElements)
{
    std::vector<LayerAt>& layers = m_layers.Items();
    if (room != nullptr)
    {
        // The list runs from smallest to greatest depth, so starting at its tail visits the
        // deepest layer first.
        for (CLayer* layer = deepestFirst ? room->m_pLayerLast : room->m_pLayerFirst; layer != nullptr;
             layer = deepestFirst ? layer->m_pPrevious : layer->m_pNext)
            layers.push_back(LayerAt{layer, layer->m_id});
    }
    // When the 32-bit serial wraps from 4294967295 to 0 it is stepped on to 1, because 0 marks
    // elements that no walk has visited.
    if (++g_LayerWalkSerial == 0)
        ++g_LayerWalkSerial;
    m_stamp = g_LayerWalkSerial;
    Layer_BeginWalk();
}

LayerWalk::~LayerWalk()
{
    Layer_EndWalk();
}

// Gives the next layer of the copy that is still alive, or null at the end. A layer added since
// the walk began is not visited; one moved to another depth keeps its id and is visited at its old
// turn.
CLayer* LayerWalk::NextLayer()
{
    const std::vector<LayerAt>& layers = m_layers.Items();
    while (m_next < layers.size())
    {
        // The record stays readable until the outermost walk ends; a layer
        // destroyed since is being destroyed, or freed with its id gone.
        const LayerAt at = layers[m_next];
        ++m_next;
        if (at.layer->m_id == at.id && !at.layer->m_bDestroying)
            return at.layer;
    }
    return nullptr;
}

// --- Layers ---

bool Layer_InsertLayer(CRoom* room, CLayer* layer)
{
    // Stops at the first layer with a greater depth, so a new layer goes behind those of equal
    // depth. Into depths 0, 100, 100, 200 a layer of depth 100 is put just before the 200.
    CLayer* before = room->m_pLayerFirst;
    while (before != nullptr && before->m_depth <= layer->m_depth)
        before = before->m_pNext;
    return Layer_InsertLayerBefore(room, layer, before);
}

bool Layer_InsertLayerBefore(CRoom* room, CLayer* layer, CLayer* before)
{
    // Owns the layer until Taken is called. On false the layer is already back in its pool, and
    // the caller must not use it again.
    HeldUntilTaken<CLayer, GiveBackNewLayer> held(layer);
    // The map grows before the list takes the layer: a room whose map
    // finds no memory stays as it was, with no layer in one and not the
    // other.
    LayerRoomMaps* maps = Layer_Maps(room);
    if (!maps->layers.MakeRoom())
        return false;
    Layer_LinkLayerBefore(room, layer, before);
    maps->layers.Insert(layer->m_id, layer);
    held.Taken();
    return true;
}

// Links the layer in front of `before`, or at the end if that is null. Only the list and its count
// change, not the map, so Layer_SetDepth can move a layer without needing memory. The caller
// chooses a place that keeps the depths in order.
void Layer_LinkLayerBefore(CRoom* room, CLayer* layer, CLayer* before)
{
    Walk_Changed(Walked::RoomLayers);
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

// Takes the layer out of the list alone; its map entry remains. Whoever destroys the layer removes
// that entry as well, while a move to another depth relies on it staying.
void Layer_UnlinkLayer(CRoom* room, CLayer* layer)
{
    Walk_Changed(Walked::RoomLayers);
    if (layer->m_pPrevious != nullptr)
        layer->m_pPrevious->m_pNext = layer->m_pNext;
    else
        room->m_pLayerFirst = layer->m_pNext;
    if (layer->m_pNext != nullptr)
        layer->m_pNext->m_pPrevious = layer->m_pPrevious;
    else
        room->m_pLayerLast = layer->m_pPrevious;
    // The layer keeps its own links: a walk standing on it steps on from
    // there (linking again sets them).
    --room->m_layerCount;
}

// With a null room the layer is returned unlisted and belongs to the caller. Null means that the
// room could not take it, and by then the layer has been given back.
CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name)
{
    CLayer* layer = Layer_AllocLayer();
    layer->m_id = Layer_NextLayerId();
    layer->m_depth = depth;
    Layer_SetName(layer, name);
    if (room != nullptr && !Layer_InsertLayer(room, layer))
        return nullptr;
    return layer;
}

// The dynamic mark allows the layer to be found by dynamic-only searches, merged with another
// dynamic layer, and destroyed when its last element is removed.
CLayer* Layer_CreateDynamic(CRoom* room, int32_t depth)
{
    CLayer* layer = Layer_Create(room, depth, nullptr);
    if (layer != nullptr)
        layer->m_bDynamic = true;
    return layer;
}

void Layer_Destroy(CRoom* room, int32_t layerId)
{
    CLayer* layer = Layer_FindById(room, layerId);
    if (layer == nullptr || layer->m_bDestroying)
        return;
    // Guards against re-entry: a destroy event that asks for the same layer to be destroyed
    // returns at once, and walks pass over the layer.
    layer->m_bDestroying = true;
    // The layer is found again after each element: a destroy event may have
    // ended the room or merged the layer into another.
    while (!Command_RemovalStops())
    {
        layer = Layer_FindById(room, layerId);
        if (layer == nullptr)
            return;
        if (layer->m_pFirstElement == nullptr)
            break;
        // Layer_DeleteElement unlinks the element before it runs any event, so each round shortens
        // the list by one even if events change it further.
        Layer_DeleteElement(room, layer, layer->m_pFirstElement, true);
    }
    layer = Layer_FindById(room, layerId);
    if (layer == nullptr)
        return;
    // An exception out of an instance's events is on its way to a handler:
    // the layer stays with what was not reached, and may be destroyed again.
    if (layer->m_pFirstElement != nullptr)
    {
        layer->m_bDestroying = false;
        return;
    }
    Layer_UnlinkLayer(room, layer);
    // The entry is removed while the layer still has its id, as Layer_FreeLayer gives the record
    // up.
    Layer_Maps(room)->layers.Remove(layer->m_id);
    Layer_FreeLayer(layer);
}

// Stores a copy, so the caller keeps its own text; null removes the name. The old name is freed
// before the copy is made, so `name` must not be the layer's own m_pName. If no copy results, the
// layer is left unnamed and owning nothing.
void Layer_SetName(CLayer* layer, const char* name)
{
    if (layer->m_bOwnsName)
        MemFree(layer->m_pName);
    layer->m_pName = name != nullptr ? MemCopyText(name) : nullptr;
    layer->m_bOwnsName = layer->m_pName != nullptr;
}

CLayer* Layer_FindById(const CRoom* room, int32_t id)
{
    if (room == nullptr || room->m_pLayerMaps == nullptr)
        return nullptr;
    auto* entry = room->m_pLayerMaps->layers.Find(id);
    return entry != nullptr ? entry->value : nullptr;
}

// Compares without regard to case. Names need not be unique: the first match in list order wins,
// which is the one with the smallest depth.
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

CLayer* Layer_FindAtDepth(const CRoom* room, int32_t depth, bool dynamicOnly)
{
    if (room == nullptr)
        return nullptr;
    for (CLayer* layer = room->m_pLayerFirst; layer != nullptr; layer = layer->m_pNext)
    {
        // Depths only rise along the list, so nothing after this layer can match.
        if (layer->m_depth > depth)
            break;
        if (layer->m_depth == depth && (!dynamicOnly || layer->m_bDynamic))
            return layer;
    }
    return nullptr;
}

int32_t Layer_GetDepthById(const CRoom* room, int32_t id)
{
    const CLayer* layer = Layer_FindById(room, id);
    // A layer can itself have depth -1, so a caller that must tell that from a missing layer
    // should use Layer_FindById.
    return layer != nullptr ? layer->m_depth : -1;
}

int32_t Layer_GetCount(const CRoom* room)
{
    return room != nullptr ? room->m_layerCount : 0;
}

// Counts along the list from index 0, the smallest depth, so each call costs time in proportion to
// the index, and an index is good only until the list changes.
CLayer* Layer_GetByIndex(const CRoom* room, int32_t index)
{
    if (room == nullptr || index < 0 || index >= room->m_layerCount)
        return nullptr;
    CLayer* layer = room->m_pLayerFirst;
    for (int32_t i = 0; i < index && layer != nullptr; ++i)
        layer = layer->m_pNext;
    return layer;
}

namespace
{

// Appends the elements of `moved` to `target` in their order, then destroys `moved`. Its pointer
// is dead to the caller afterwards. The elements keep their ids, so the room's element and
// instance maps need no change.
void MergeInto(CRoom* room, CLayer* moved, CLayer* target)
{
    Walk_Changed(Walked::LayerElements);
    for (CLayerElement* e = moved->m_pFirstElement; e != nullptr; e = e->m_pNext)
    {
        e->m_pLayer = target;
        if (e->m_kind == LAYER_ELEMENT_INSTANCE)
        {
            // An element whose object has not been created yet has no instance;
            // Layer_CreateElementObject gives the instance its layer id later.
            if (CInstance* instance = static_cast<CLayerInstanceElement*>(e)->m_pInstance)
                instance->m_layerId = target->m_id;
        }
    }
    // Joins the two chains in one step. The counts are added here because LinkAfter, which
    // normally keeps them, is not used.
    if (moved->m_pFirstElement != nullptr)
    {
        moved->m_pFirstElement->m_pPrevious = target->m_pLastElement;
        if (target->m_pLastElement != nullptr)
            target->m_pLastElement->m_pNext = moved->m_pFirstElement;
        else
            target->m_pFirstElement = moved->m_pFirstElement;
        target->m_pLastElement = moved->m_pLastElement;
        target->m_elementCount += moved->m_elementCount;
        target->m_instanceElementCount += moved->m_instanceElementCount;
    }
    moved->m_pFirstElement = moved->m_pLastElement = nullptr;
    moved->m_elementCount = 0;
    moved->m_instanceElementCount = 0;
    // Deactivated instances at the end of the target now lie in front of the added elements and
    // must go back to the end. A target of A, B (deactivated) joined with C gives A, B, C, and
    // after sorting A, C, B.
    Layer_SortDeactivatedToEnd(target);
    Layer_UnlinkLayer(room, moved);
    Layer_Maps(room)->layers.Remove(moved->m_id);
    Layer_FreeLayer(moved);
}

} // namespace

// Changes the depth and moves the layer only if its neighbours require it. With `merge`, a dynamic
// layer moving deeper can be absorbed by a dynamic layer already at that depth; `layer` is then
// freed, so callers should find it again by id.
void Layer_SetDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge)
{
    if (room == nullptr || layer == nullptr || layer->m_depth == depth)
        return;
    const bool deeper = depth > layer->m_depth;
    layer->m_depth = depth;
    if (deeper)
    {
        CLayer* at = layer->m_pNext;
        for (; at != nullptr; at = at->m_pNext)
        {
            if (merge && at->m_depth == depth && at->m_bDynamic && layer->m_bDynamic)
            {
                MergeInto(room, layer, at);
                return;
            }
            // Passes layers of equal depth, so a layer moving deeper lands behind them. In 100,
            // 200, 300, moving the first to 250 stops at 300 and links in front of it.
            if (at->m_depth > depth)
                break;
        }
        // The next layer is already the right neighbour, so the new depth needs no relinking.
        if (layer->m_pNext == at)
            return;
        Layer_UnlinkLayer(room, layer);
        Layer_LinkLayerBefore(room, layer, at);
        return;
    }
    CLayer* at = layer->m_pPrevious;
    // Equal depths are passed here too, so a layer moving the other way lands in front of them: in
    // 100, 200, 300, moving the last to 200 stops at 100 and gives 100, the moved layer, then the
    // old 200.
    while (at != nullptr && at->m_depth >= depth)
        at = at->m_pPrevious;
    // After `at`, or at the front.
    if (layer->m_pPrevious == at)
        return;
    // This cannot be the layer itself: `at` is not its previous neighbour, as tested just above,
    // so at least one other layer lies between.
    CLayer* before = at != nullptr ? at->m_pNext : room->m_pLayerFirst;
    Layer_UnlinkLayer(room, layer);
    Layer_LinkLayerBefore(room, layer, before);
}

void Layer_SetDepthById(CRoom* room, int32_t id, int32_t depth, bool merge)
{
    // An unknown id gives a null layer, which Layer_SetDepth ignores.
    Layer_SetDepth(room, Layer_FindById(room, id), depth, merge);
}

// The room that layer operations apply to: the chosen target if one is set and has data, otherwise
// the running room.
CRoom* Layer_GetTargetRoom()
{
    if (g_LayerTargetRoom != -1)
    {
        if (CRoom* room = Room_Data(g_LayerTargetRoom))
            return room;
    }
    return Run_Room;
}

// --- Elements ---

namespace
{

// True for an instance element that has its instance and is not held as deactivated. These form
// the run at the front of a layer that Layer_PlaceElement puts other elements behind.
bool IsLeadingInstance(const CLayerElement* e)
{
    return e->m_kind == LAYER_ELEMENT_INSTANCE && static_cast<const CLayerInstanceElement*>(e)->m_pInstance != nullptr &&
           !Layer_HeldDeactivated(e);
}

// Links behind `after`, or at the front if that is null, and keeps both counts. The kind must be
// set beforehand, since the instance count depends on it here and again in Layer_UnlinkElement.
void LinkAfter(CLayer* layer, CLayerElement* element, CLayerElement* after)
{
    Walk_Changed(Walked::LayerElements);
    element->m_pPrevious = after;
    element->m_pNext = after != nullptr ? after->m_pNext : layer->m_pFirstElement;
    if (element->m_pNext != nullptr)
        element->m_pNext->m_pPrevious = element;
    else
        layer->m_pLastElement = element;
    if (after != nullptr)
        after->m_pNext = element;
    else
        layer->m_pFirstElement = element;
    ++layer->m_elementCount;
    if (element->m_kind == LAYER_ELEMENT_INSTANCE)
        ++layer->m_instanceElementCount;
}

} // namespace

// Chooses the place within the layer: deactivated or appended elements go last, other instances
// first, and the remaining kinds directly behind the leading active instances. It leaves the
// room's maps alone, so a move can use it as well.
void Layer_PlaceElement(CLayer* layer, CLayerElement* element, bool append)
{
    element->m_pLayer = layer;
    if (append || Layer_HeldDeactivated(element))
    {
        LinkAfter(layer, element, layer->m_pLastElement);
        return;
    }
    if (element->m_kind == LAYER_ELEMENT_INSTANCE)
    {
        LinkAfter(layer, element, nullptr);
        return;
    }
    CLayerElement* after = nullptr;
    // With instances I1, I2 and a sprite S in the layer, a new tilemap T stops behind I2 and gives
    // I1, I2, T, S. If the first element is no leading instance, `after` stays null and the new
    // one goes to the front.
    for (CLayerElement* e = layer->m_pFirstElement; e != nullptr && IsLeadingInstance(e); e = e->m_pNext)
        after = e;
    LinkAfter(layer, element, after);
}

// Takes ownership of the element whatever the result: on false it has already been freed and given
// back. The element's id, and an instance element's instance id, must be set before the call, as
// they become the map keys.
bool Layer_LinkElement(CRoom* room, CLayer* layer, CLayerElement* element, bool append)
{
    HeldUntilTaken<CLayerElement, GiveBackNewElement> held(element);
    if (room == nullptr || layer == nullptr || element == nullptr)
        return false;
    // The maps grow before the layer takes the element: a room whose maps
    // find no memory stays as it was, with no element in one and not the
    // others.
    LayerRoomMaps* maps = Layer_Maps(room);
    const bool instance = element->m_kind == LAYER_ELEMENT_INSTANCE;
    // Room is made in both maps before either is filled, so the inserts below follow only when
    // both have space.
    if (!maps->elements.MakeRoom() || (instance && !maps->instances.MakeRoom()))
        return false;
    Layer_PlaceElement(layer, element, append);
    maps->elements.Insert(element->m_id, element);
    if (instance)
        maps->instances.Insert(static_cast<CLayerInstanceElement*>(element)->m_instanceId,
                               static_cast<CLayerInstanceElement*>(element));
    held.Taken();
    return true;
}

// Takes the element out of its layer but not out of the room's maps. m_pLayer is not cleared, so
// call this once per link; a second call would lower the counts again.
void Layer_UnlinkElement(CLayerElement* element)
{
    CLayer* layer = element->m_pLayer;
    if (layer == nullptr)
        return;
    Walk_Changed(Walked::LayerElements);
    if (element->m_pPrevious != nullptr)
        element->m_pPrevious->m_pNext = element->m_pNext;
    else
        layer->m_pFirstElement = element->m_pNext;
    if (element->m_pNext != nullptr)
        element->m_pNext->m_pPrevious = element->m_pPrevious;
    else
        layer->m_pLastElement = element->m_pPrevious;
    // Its own links stay for a walk standing on it; linking sets them.
    --layer->m_elementCount;
    if (element->m_kind == LAYER_ELEMENT_INSTANCE)
        --layer->m_instanceElementCount;
}

// Gives the element a new id, links it and, if asked, creates its object. The result is the id, or
// -1 if it could not be placed, and in that case the element no longer exists.
int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* element, bool createNow)
{
    if (element == nullptr)
        return -1;
    if (room == nullptr || layer == nullptr)
    {
        GiveBackNewElement(element);
        return -1;
    }
    const int32_t id = Layer_NextElementId();
    element->m_id = id;
    if (!Layer_LinkElement(room, layer, element, false))
        return -1;
    // Creating may run scripts that remove the element again: its id is the
    // result all the same.
    if (createNow && !element->m_bCreated)
        Layer_CreateElementObject(room, layer, element);
    return id;
}

// Uses a layer already at the depth. If there is none, a dynamic one is made only when dynamicOnly
// is set; otherwise the layer stays null and Layer_AddElement gives the element back and returns
// -1.
int32_t Layer_AddElementAtDepth(CRoom* room, int32_t depth, CLayerElement* element, bool createNow,
                                bool dynamicOnly)
{
    CLayer* layer = room != nullptr ? Layer_FindAtDepth(room, depth, dynamicOnly) : nullptr;
    if (layer == nullptr && room != nullptr && dynamicOnly)
        layer = Layer_CreateDynamic(room, depth);
    return Layer_AddElement(room, layer, element, createNow);
}

CLayerElement* Layer_GetElement(CRoom* room, int32_t id, CLayer** layerOut)
{
    if (room == nullptr || room->m_pLayerMaps == nullptr)
        return nullptr;
    LayerRoomMaps* maps = room->m_pLayerMaps;
    CLayerElement* element = nullptr;
    // The last element found is remembered, so repeated calls for the same id skip the map. Code
    // that removes an element from the map must also clear this entry, as Layer_DeleteElement
    // does.
    if (maps->cached != nullptr && maps->cached->m_id == id)
        element = maps->cached;
    else if (auto* entry = maps->elements.Find(id))
    {
        element = entry->value;
        maps->cached = element;
    }
    // The layer is written only when an element was found; otherwise the caller's variable keeps
    // its value.
    if (element != nullptr && layerOut != nullptr)
        *layerOut = element->m_pLayer;
    return element;
}

CLayerElement* Layer_FindElementInLayer(const CLayer* layer, int32_t id)
{
    if (layer == nullptr)
        return nullptr;
    for (CLayerElement* e = layer->m_pFirstElement; e != nullptr; e = e->m_pNext)
    {
        if (e->m_id == id)
            return e;
    }
    return nullptr;
}

CLayerElement* Layer_FindElementByNameInLayer(const CLayer* layer, const char* name)
{
    if (layer == nullptr || name == nullptr)
        return nullptr;
    for (CLayerElement* e = layer->m_pFirstElement; e != nullptr; e = e->m_pNext)
    {
        if (e->m_pName != nullptr && strcasecmp(e->m_pName, name) == 0)
            return e;
    }
    return nullptr;
}

// Searches the layers from smallest to greatest depth and each from front to back, so the first of
// several equal names is returned.
CLayerElement* Layer_FindElementByName(const CRoom* room, const char* name, CLayer** layerOut)
{
    if (room == nullptr)
        return nullptr;
    for (CLayer* layer = room->m_pLayerFirst; layer != nullptr; layer = layer->m_pNext)
    {
        if (CLayerElement* e = Layer_FindElementByNameInLayer(layer, name))
        {
            if (layerOut != nullptr)
                *layerOut = layer;
            return e;
        }
    }
    return nullptr;
}

// Moves the element to another layer of the same room and tells its instance the new layer id. The
// element keeps its id, and nothing happens if it is already there.
void Layer_MoveElement(CRoom* room, CLayerElement* element, CLayer* layer)
{
    if (room == nullptr || element == nullptr || layer == nullptr || element->m_pLayer == layer)
        return;
    Layer_UnlinkElement(element);
    CInstance* instance = nullptr;
    if (element->m_kind == LAYER_ELEMENT_INSTANCE)
    {
        instance = static_cast<CLayerInstanceElement*>(element)->m_pInstance;
        if (instance != nullptr)
        {
            instance->m_layerId = layer->m_id;
            instance->m_instanceFlags |= INSTANCE_ON_LAYER;
        }
    }
    // The room's maps hold the element under the same ids wherever it lies:
    // a move needs no memory.
    Layer_PlaceElement(layer, element, false);
    // Done after placing, when the element is on its new layer and can be put where its instance's
    // activation requires.
    if (instance != nullptr)
        Layer_UpdateInstanceActivation(room, instance);
}

// Removes one element for good. The order is maps, layer, object, record, and last the instance's
// Destroy event. With destroyInstance false the instance lives on without a layer.
void Layer_DeleteElement(CRoom* room, CLayer* layer, CLayerElement* element, bool destroyInstance)
{
    if (room == nullptr || element == nullptr)
        return;
    (void)layer;
    // The element leaves the room's maps and its layer before anything of
    // the game's runs (a sequence's Clean Up member and its instances'
    // Destroy events as its object is released, the instance's Destroy
    // event afterwards): nothing those do can reach it, and what is read
    // afterwards is found again. Those run through doors.
    {
        LayerRoomMaps* maps = Layer_Maps(room);
        maps->elements.Remove(element->m_id);
        if (maps->cached == element)
            maps->cached = nullptr;
    }
    Layer_UnlinkElement(element);
    {
        const CodeDoor release;
        Layer_ReleaseElementObject(room, element);
    }
    // The id is kept in a local because the element's record is given up before the event runs.
    int32_t destroyId = -1;
    if (element->m_kind == LAYER_ELEMENT_INSTANCE)
    {
        auto* ie = static_cast<CLayerInstanceElement*>(element);
        LayerRoomMaps* maps = Layer_Maps(room);
        auto* entry = maps->instances.Find(ie->m_instanceId);
        // Another element may since have been entered for the same instance id; its entry must
        // survive the removal of this one.
        if (entry != nullptr && entry->value == ie)
            maps->instances.Remove(ie->m_instanceId);
        // A created element has had this pointer cleared by Layer_ReleaseElementObject, so what
        // remains is an element that holds an instance without being marked created.
        if (ie->m_pInstance != nullptr)
        {
            ie->m_pInstance->m_instanceFlags &= ~INSTANCE_ON_LAYER;
            ie->m_pInstance->m_layerId = -1;
        }
        if (destroyInstance && ie->m_instanceId != -14)
            destroyId = ie->m_instanceId;
    }
    Layer_FreeElement(element);
    // The destroy event runs once the element is gone: it may touch the
    // layer again.
    if (destroyId != -1)
    {
        // Looked up by id and not through a kept pointer, since events run during the release may
        // have removed the instance. One already marked dead does not get a second Destroy.
        if (CInstance* instance = InstanceIdMap_Find(destroyId))
        {
            if ((instance->m_instanceFlags & INSTANCE_DEAD) == 0)
            {
                const CodeDoor destroyEvent;
                Command_Destroy(instance);
            }
        }
    }
}

// Removes an element by id and, if asked, the dynamic layer it leaves empty. An unknown id does
// nothing.
void Layer_RemoveElementById(CRoom* room, int32_t id, bool destroyEmptyDynamic, bool destroyInstance)
{
    CLayer* layer = nullptr;
    CLayerElement* element = Layer_GetElement(room, id, &layer);
    if (element == nullptr)
        return;
    // Only the id is carried across the removal, as the events may destroy the layer.
    const int32_t layerId = layer != nullptr ? layer->m_id : -1;
    Layer_DeleteElement(room, layer, element, destroyInstance);
    // (Found again: the element's release and events may have changed it.)
    layer = Layer_FindById(room, layerId);
    if (destroyEmptyDynamic && layer != nullptr && layer->m_bDynamic && layer->m_elementCount == 0)
        Layer_Destroy(room, layer->m_id);
}

// Gives a linked element what it stands for: a sequence instance, tile blocks, or the tie to a
// game instance; other kinds are only marked. Calling it again for a created element does nothing.
void Layer_CreateElementObject(CRoom* room, CLayer* layer, CLayerElement* element)
{
    if (room == nullptr || element == nullptr || element->m_bCreated)
        return;
    if (element->m_kind == LAYER_ELEMENT_SEQUENCE)
    {
        // Marked created first: the instance's create member may remove the
        // element, which must then release the instance (and the element,
        // back in its pool, is not to be touched after). Without an instance
        // the element stays uncreated (and draws nothing).
        element->m_bCreated = true;
        // (The create member runs through a door: nothing here looks at the
        // element afterwards unless its instance could not be made.)
        const CodeDoor createMember;
        if (g_LayerSequenceServices.createElement == nullptr ||
            !g_LayerSequenceServices.createElement(room, static_cast<CLayerSequenceElement*>(element)))
            element->m_bCreated = false;
        return;
    }
    if (element->m_kind == LAYER_ELEMENT_LEGACY_TILES)
    {
        BuildTileBlocks(static_cast<CLayerLegacyTilesElement*>(element));
        element->m_bCreated = true;
        return;
    }
    if (element->m_kind != LAYER_ELEMENT_INSTANCE)
    {
        element->m_bCreated = true;
        return;
    }
    auto* ie = static_cast<CLayerInstanceElement*>(element);
    if (ie->m_instanceId < 0)
        return;
    CInstance* instance = InstanceIdMap_Find(ie->m_instanceId);
    // The element stays uncreated, so a later call can still tie it once the instance exists.
    if (instance == nullptr)
        return;
    if ((instance->m_instanceFlags & INSTANCE_ON_LAYER) != 0 && instance->m_layerId != -1)
    {
        // The instance already stands on another element: that one goes.
        if (CLayer* old = Layer_FindById(room, instance->m_layerId))
        {
            for (CLayerElement* e = old->m_pFirstElement; e != nullptr; e = e->m_pNext)
            {
                // The new element is already linked and may lie in this same layer, so it is
                // excluded by its address.
                if (e != element && e->m_kind == LAYER_ELEMENT_INSTANCE &&
                    static_cast<CLayerInstanceElement*>(e)->m_pInstance == instance)
                {
                    LayerRoomMaps* maps = Layer_Maps(room);
                    // Only the element map loses an entry. The instance map is keyed by the
                    // instance's id, which the new element shares.
                    maps->elements.Remove(e->m_id);
                    if (maps->cached == e)
                        maps->cached = nullptr;
                    Layer_UnlinkElement(e);
                    Layer_FreeElement(e);
                    // The loop must end here: `e` may already be back in its pool with its links
                    // reset.
                    break;
                }
            }
        }
    }
    ie->m_pInstance = instance;
    // Without a layer argument the element's own is used, so the element must be linked by then.
    instance->m_layerId = layer != nullptr ? layer->m_id : element->m_pLayer->m_id;
    instance->m_instanceFlags |= INSTANCE_ON_LAYER;
    element->m_bCreated = true;
}

// Undoes Layer_CreateElementObject while the element itself stays. An element that was never
// created is left alone, so calling it twice does no harm.
void Layer_ReleaseElementObject(CRoom* room, CLayerElement* element)
{
    if (element == nullptr || !element->m_bCreated)
        return;
    if (element->m_kind == LAYER_ELEMENT_SEQUENCE)
    {
        // Cleared before the service runs, so a release asked for again from inside it returns at
        // once.
        element->m_bCreated = false;
        if (g_LayerSequenceServices.releaseElement != nullptr)
            g_LayerSequenceServices.releaseElement(room, static_cast<CLayerSequenceElement*>(element));
        return;
    }
    if (element->m_kind == LAYER_ELEMENT_INSTANCE)
    {
        auto* ie = static_cast<CLayerInstanceElement*>(element);
        if (ie->m_instanceId >= 0)
        {
            // The instance is found by id and not through m_pInstance, so one that no longer
            // exists is not touched.
            if (CInstance* instance = InstanceIdMap_Find(ie->m_instanceId))
            {
                instance->m_instanceFlags &= ~INSTANCE_ON_LAYER;
                instance->m_layerId = -1;
            }
        }
        ie->m_pInstance = nullptr;
    }
    else if (element->m_kind == LAYER_ELEMENT_LEGACY_TILES)
    {
        GiveTileBlocks(static_cast<CLayerLegacyTilesElement*>(element));
    }
    element->m_bCreated = false;
}

// Empties the room without destroying its instances: they are only marked as standing on no layer.
// The maps are deleted whole at the end, so entries are not removed one by one.
void Layer_ClearRoom(CRoom* room)
{
    if (room == nullptr)
        return;
    CLayer* next = nullptr;
    for (CLayer* layer = room->m_pLayerFirst; layer != nullptr; layer = next)
    {
        // Read first, because Layer_FreeLayer may return the record to its pool and reset its
        // links.
        next = layer->m_pNext;
        while (CLayerElement* e = layer->m_pFirstElement)
        {
            if (e->m_kind == LAYER_ELEMENT_INSTANCE)
            {
                if (CInstance* instance = static_cast<CLayerInstanceElement*>(e)->m_pInstance)
                {
                    instance->m_instanceFlags &= ~INSTANCE_ON_LAYER;
                    instance->m_layerId = -1;
                }
            }
            Layer_UnlinkElement(e);
            Layer_FreeElement(e);
        }
        Layer_FreeLayer(layer);
    }
    room->m_pLayerFirst = room->m_pLayerLast = nullptr;
    room->m_layerCount = 0;
    Walk_Changed(Walked::RoomLayers);
    delete room->m_pLayerMaps;
    // Null lets Layer_Maps make fresh maps if the room is used again, and makes lookups by id find
    // nothing until then.
    room->m_pLayerMaps = nullptr;
}

CLayerInstanceElement* Layer_InstanceElement(const CRoom* room, int32_t instanceId)
{
    if (room == nullptr || room->m_pLayerMaps == nullptr)
        return nullptr;
    auto* entry = room->m_pLayerMaps->instances.Find(instanceId);
    return entry != nullptr ? entry->value : nullptr;
}

void Layer_SortDeactivatedToEnd(CLayer* layer)
{
    // From the end towards the front: each instance the lists hold as
    // deactivated goes behind the current last element (the walk never
    // meets it again).
    CLayerElement* e = layer->m_pLastElement;
    while (e != nullptr)
    {
        // Read before the element is moved, because linking it at the end overwrites its own
        // links.
        CLayerElement* previous = e->m_pPrevious;
        // The last element is already in place. For X (deactivated), Y (deactivated), Z the walk
        // passes Z, moves Y to give X, Z, Y, then moves X to give Z, Y, X: active elements keep
        // their order, while the deactivated ones come out reversed.
        if (e != layer->m_pLastElement && Layer_HeldDeactivated(e))
        {
            ++g_LayerElementReorders;
            Layer_UnlinkElement(e);
            LinkAfter(layer, e, layer->m_pLastElement);
        }
        e = previous;
    }
}
