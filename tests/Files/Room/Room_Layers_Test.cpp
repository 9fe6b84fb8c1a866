// Room layers: records read from the room chunk (damaged ones refused),
// copied into the running room at room start, instances on dynamic and
// named layers as depths and activation change, layer depth moves and
// merges, the element order, and elements freed after a walk that
// destroyed them.
#include "Files/Code/Code_Exception.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Deferred.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Variable_BuiltIn_Accessors.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Console.h"
#include "Files/Room/Room_LayersInternal.h"
#include "Files/Room/Room_Layers_TestSupport.h"
#include "Files/Run/Variable_BuiltIn_TestSupport.h"
#include "TestSupport/TestMemoryShortage.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace objtest;

namespace
{

RValue Number(double d)
{
    RValue v;
    RValue_SetReal(&v, d);
    return v;
}

const char* kLayers = R"(
bytecode 17
major_version 2
room_order 0
object obj_a
end
room r0
    layer Back type=background depth=100 sprite=3 htiled=1 stretch=1 colour=0x80FF0000 image_speed=2 effect=fx_blur
    property colour g_Col "#FF0000FF"
    property real g_R "0.5"
    property string g_Img "pic.png"
    property real g_Two "1"
    property real g_Two "2"
    layer Tiles type=tilemap depth=0 tileset=0 columns=3 rows=2 cells=1,2,0x10000003,4
    layer Assets type=assets depth=100
    asset_tile 8 16 1 left=2 top=3 width=4 height=5
    asset_tile 9 17 1
    asset_sprite spr_a 2 30 40 angle=45 image_index=2
    layer Fx type=effect depth=-50 effect=fx_tint
    layer Instances depth=-10
    instance obj_a 5 5 layer=Instances
    layer NoMap type=tilemap depth=7 tileset=-1
end
)";

std::vector<std::string> Names(const CRoom* room)
{
    std::vector<std::string> names;
    for (const CLayer* l = room->m_pLayerFirst; l != nullptr; l = l->m_pNext)
        names.push_back((l->m_pName != nullptr ? l->m_pName : std::string("<dynamic>")) + "@" +
                        std::to_string(l->m_depth));
    return names;
}

std::vector<int32_t> Kinds(const CLayer* layer)
{
    std::vector<int32_t> kinds;
    for (const CLayerElement* e = layer->m_pFirstElement; e != nullptr; e = e->m_pNext)
        kinds.push_back(e->m_kind);
    return kinds;
}

TEST(RoomLayers, RecordsAreReadIntoTheResourceAndCopiedAtRoomStart)
{
    LayerGame g(kLayers);
    const CRoom* resource = Room_Data(0);
    ASSERT_NE(resource, nullptr);
    // Ascending depth; equal depths in record order.
    const std::vector<std::string> order = {"Fx@-50", "Instances@-10", "Tiles@0", "NoMap@7", "Back@100",
                                            "Assets@100"};
    EXPECT_EQ(Names(resource), order);
    EXPECT_EQ(Names(Run_Room), order);
    EXPECT_GE(Layer_GetIdFloor(), 6);

    const CLayer* back = Layer_FindByName(Run_Room, "BACK");
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->m_elementCount, 1);
    const auto* bg = static_cast<const CLayerBackgroundElement*>(back->m_pFirstElement);
    ASSERT_EQ(bg->m_kind, LAYER_ELEMENT_BACKGROUND);
    EXPECT_STREQ(bg->m_pName, "Back"); // it carries its layer's name
    EXPECT_EQ(bg->m_pData->sprite, 3);
    EXPECT_TRUE(bg->m_pData->htiled);
    EXPECT_TRUE(bg->m_pData->stretch);
    EXPECT_EQ(bg->m_pData->blend, 0xFF0000);
    EXPECT_FLOAT_EQ(bg->m_pData->alpha, 128.0f / 255.0f);
    EXPECT_EQ(bg->m_pData->imageSpeed, 2.0f);
    // The effect data: the image property dropped, two reals of one name in
    // one parameter, the colour lowest byte first.
    ASSERT_NE(back->m_pEffectData, nullptr);
    EXPECT_STREQ(back->m_pEffectData->type, "fx_blur");
    EXPECT_TRUE(back->m_pEffectData->affectsSingleLayer);
    ASSERT_EQ(back->m_pEffectData->params.Count(), 3);
    const LayerEffectParam& colour = back->m_pEffectData->params[0];
    EXPECT_EQ((std::vector<float>(colour.floats.begin(), colour.floats.end())), (std::vector<float>{1, 0, 0, 1}));
    ASSERT_EQ(back->m_pEffectData->params[1].floats.Count(), 1);
    EXPECT_EQ(back->m_pEffectData->params[1].floats[0], 0.5f);
    const LayerEffectParam& two = back->m_pEffectData->params[2];
    ASSERT_EQ(two.floats.Count(), 2);
    EXPECT_EQ(two.floats[1], 2.0f);
    const CLayer* fx = Layer_FindByName(Run_Room, "Fx");
    ASSERT_NE(fx->m_pEffectData, nullptr);
    EXPECT_FALSE(fx->m_pEffectData->affectsSingleLayer);

    // Assets: tiles, then sprites, each in record order.
    const CLayer* assets = Layer_FindByName(Run_Room, "Assets");
    EXPECT_EQ(Kinds(assets), (std::vector<int32_t>{LAYER_ELEMENT_TILE, LAYER_ELEMENT_TILE, LAYER_ELEMENT_SPRITE}));
    const auto* tile = static_cast<const CLayerTileElement*>(assets->m_pFirstElement);
    EXPECT_EQ(tile->m_x, 8.0f);
    EXPECT_EQ(tile->m_left, 2);
    EXPECT_EQ(tile->m_height, 5);
    EXPECT_TRUE(tile->m_bVisible);
    const auto* sprite = static_cast<const CLayerSpriteElement*>(assets->m_pLastElement);
    EXPECT_STREQ(sprite->m_pName, "spr_a");
    EXPECT_EQ(sprite->m_angle, 45.0f);
    EXPECT_EQ(sprite->m_sequenceHead, 2.0f);
    // Copies keep the resource's element ids.
    CLayer* resourceAssets = Layer_FindByName(resource, "Assets");
    EXPECT_EQ(resourceAssets->m_pLastElement->m_id, assets->m_pFirstElement->m_id);

    // The running tilemap owns its cells; the resource's stay as read.
    const CLayer* tiles = Layer_FindByName(Run_Room, "Tiles");
    const auto* map = static_cast<const CLayerTilemapElement*>(tiles->m_pFirstElement);
    ASSERT_EQ(map->m_kind, LAYER_ELEMENT_TILEMAP);
    EXPECT_EQ(map->m_width, 3);
    EXPECT_EQ(map->m_pCells[2], 0x10000003u);
    map->m_pCells[0] = 99;
    const auto* source = static_cast<const CLayerTilemapElement*>(Layer_FindByName(resource, "Tiles")->m_pFirstElement);
    uint32_t first = 0;
    memcpy(&first, source->m_pCells, 4);
    EXPECT_EQ(first, 1u);
    // A negative tileset makes no tilemap, but the layer.
    EXPECT_EQ(Layer_FindByName(Run_Room, "NoMap")->m_elementCount, 0);

    // The instance stands on its element of the named layer.
    CLayer* instances = Layer_FindByName(Run_Room, "Instances");
    ASSERT_EQ(instances->m_elementCount, 1);
    const auto* ie = static_cast<const CLayerInstanceElement*>(instances->m_pFirstElement);
    ASSERT_NE(ie->m_pInstance, nullptr);
    EXPECT_EQ(ie->m_pInstance->m_layerId, instances->m_id);
    EXPECT_NE(ie->m_pInstance->m_instanceFlags & INSTANCE_ON_LAYER, 0u);
    EXPECT_EQ(Layer_GetInstanceLayerId(Run_Room, ie->m_instanceId), instances->m_id);
}

// The offset of the first room record's layer list, and of its layer
// records, in a built image.
struct RoomImage
{
    std::vector<uint8_t> bytes;
    uint32_t list = 0;
    std::vector<uint32_t> layers;

    uint32_t U32(uint32_t at) const
    {
        uint32_t v;
        memcpy(&v, bytes.data() + at, 4);
        return v;
    }
    void Put(uint32_t at, uint32_t v) { memcpy(bytes.data() + at, &v, 4); }

    explicit RoomImage(const std::string& source) : bytes(gamebuilder::BuildFromSource(source))
    {
        GameFileChunk chunk;
        GameFileChunkWalker walker(bytes.data(), uint32_t(bytes.size()));
        while (walker.Next(&chunk))
        {
            if (memcmp(chunk.name, "ROOM", 4) != 0)
                continue;
            const uint32_t payload = chunk.offset + 8;
            const uint32_t record = U32(payload + 4);
            list = U32(record + 88);
            for (uint32_t i = 0; i < U32(list); ++i)
                layers.push_back(U32(list + 4 + 4 * i));
        }
    }
};

TEST(RoomLayers, EveryOffsetAndCountOfTheRecordsIsCheckedAgainstTheFile)
{
    const std::string source = R"(
bytecode 17
major_version 2
room_order 0
room r0
    layer Back type=background depth=1 effect=fx
    property real g_R "0.5"
    layer Assets type=assets depth=2
    asset_tile 8 16 1
    asset_sprite spr 2 30 40
    layer Tiles type=tilemap depth=3 tileset=0 columns=2 rows=2
    layer Inst type=instances depth=4 instances=100001
    layer Old type=legacy_tiles depth=5
    legacy_tile 1 2 0
end
)";
    const RoomImage clean(source);
    ASSERT_EQ(clean.layers.size(), 5u);
    const uint32_t size = uint32_t(clean.bytes.size());
    const uint32_t back = clean.layers[0], assets = clean.layers[1], tiles = clean.layers[2], inst = clean.layers[3];
    const uint32_t old = clean.layers[4];
    struct Case
    {
        const char* what;
        uint32_t at;
        uint32_t value;
    };
    const uint32_t assetData = assets + 48, tileList = clean.U32(assetData), spriteList = clean.U32(assetData + 4);
    const Case cases[] = {
        {"layer count", clean.list, 0x7FFFFFFF},
        {"layer offset", clean.list + 4, size - 8},
        {"layer name", back, size + 16},
        {"property count", back + 44, 0x10000000},
        {"property value", back + 48 + 8, size + 3},
        {"asset list", assetData, size - 2},
        {"tile list count", tileList, 0x40000000},
        {"tile record", tileList + 4, size - 20},
        {"sprite name", clean.U32(spriteList + 4), size + 100},
        {"tilemap size", tiles + 48 + 4, 0x7FFFFFFF},
        {"negative tilemap size", tiles + 48 + 8, 0xFFFFFFFF},
        {"instance count", inst + 48, 0x20000000},
        {"negative instance count", inst + 48, 0x80000000},
        {"legacy tile count", old + 48, 0x40000000},
        {"negative legacy tile count", old + 48, 0xFFFFFFFF},
        {"legacy tile record", old + 52, size - 20},
    };
    // The clean file loads.
    {
        ResetWorldState();
        EXPECT_NO_THROW(vmtest::Game game(clean.bytes));
        Room_FreeAll();
        ResetWorldState();
    }
    for (const Case& c : cases)
    {
        RoomImage damaged = clean;
        damaged.Put(c.at, c.value);
        ResetWorldState();
        std::string error;
        try
        {
            vmtest::Game game(damaged.bytes);
        }
        catch (const ZrTXSException& e)
        {
            error = e.Message();
        }
        Room_FreeAll();
        ResetWorldState();
        EXPECT_NE(error.find("ROOM"), std::string::npos) << c.what << ": " << error;
    }
}

TEST(RoomLayers, LegacyTileLayersBuildTheirTilesInBlocksAtRoomStart)
{
    // 34 tiles: the first with every field given, then 33 more in a row.
    std::string source = R"(
bytecode 17
major_version 2
room_order 0
room r0
    layer Old type=legacy_tiles depth=5 x=3
    legacy_tile 1 2 4 left=5 top=6 width=7 height=8 depth=9 id=10 xscale=2 yscale=3 colour=0x80112233
)";
    for (int i = 1; i < 34; ++i)
        source += "    legacy_tile " + std::to_string(10 * i) + " 0 1 id=" + std::to_string(i) + "\n";
    source += "end\n";
    LayerGame g(source);

    // The resource holds the records as read, and no tiles.
    const CLayer* resourceLayer = Layer_FindByName(Room_Data(0), "Old");
    ASSERT_NE(resourceLayer, nullptr);
    ASSERT_EQ(resourceLayer->m_elementCount, 1);
    const auto* resource = static_cast<const CLayerLegacyTilesElement*>(resourceLayer->m_pFirstElement);
    ASSERT_EQ(resource->m_kind, LAYER_ELEMENT_LEGACY_TILES);
    EXPECT_STREQ(resource->m_pName, "Old");
    EXPECT_FALSE(resource->m_bCreated);
    ASSERT_NE(resource->m_pSourceTiles, nullptr);
    EXPECT_EQ(resource->m_pSourceTiles->count, 34);
    EXPECT_EQ(resource->m_pFirstBlock, nullptr);

    // The running room's copy owns its records and has made its tiles: 32
    // in the first block, 2 in the second.
    CLayer* layer = Layer_FindByName(Run_Room, "Old");
    ASSERT_NE(layer, nullptr);
    auto* tiles = static_cast<CLayerLegacyTilesElement*>(layer->m_pFirstElement);
    ASSERT_EQ(tiles->m_kind, LAYER_ELEMENT_LEGACY_TILES);
    EXPECT_TRUE(tiles->m_bCreated);
    EXPECT_EQ(tiles->m_id, resource->m_id);
    ASSERT_NE(tiles->m_pSourceTiles, nullptr);
    EXPECT_NE(tiles->m_pSourceTiles, resource->m_pSourceTiles);
    EXPECT_EQ(tiles->m_tileCount, 34);
    ASSERT_EQ(tiles->m_blockCount, 2);
    EXPECT_EQ(tiles->m_pFirstBlock->used, 32);
    EXPECT_EQ(tiles->m_pLastBlock->used, 2);
    EXPECT_EQ(tiles->m_pLastBlock->previous, tiles->m_pFirstBlock);
    const LegacyTileSlot& first = tiles->m_pFirstBlock->slots[0];
    EXPECT_EQ((std::vector<float>{first.x, first.y, first.depth, first.xscale, first.yscale}),
              (std::vector<float>{1, 2, 9, 2, 3}));
    EXPECT_EQ((std::vector<int32_t>{first.background, first.left, first.top, first.width, first.height, first.id,
                                    int32_t(first.blend)}),
              (std::vector<int32_t>{4, 5, 6, 7, 8, 10, 0x112233}));
    EXPECT_FLOAT_EQ(first.alpha, 128.0f / 255.0f);
    EXPECT_TRUE(first.visible);
    EXPECT_EQ(tiles->m_pLastBlock->slots[1].id, 33);
    EXPECT_EQ(tiles->m_pLastBlock->slots[1].x, 330.0f);

    // Releasing gives the blocks back; creating makes them again.
    Layer_ReleaseElementObject(Run_Room, tiles);
    EXPECT_FALSE(tiles->m_bCreated);
    EXPECT_EQ(tiles->m_pFirstBlock, nullptr);
    EXPECT_EQ(tiles->m_blockCount, 0);
    Layer_CreateElementObject(Run_Room, layer, tiles);
    EXPECT_EQ(tiles->m_blockCount, 2);

    // A copy of a created element copies its blocks and counts as created.
    CRoom copy;
    Layer_BuildRoomLayers(&copy, Run_Room);
    const auto* copied = static_cast<const CLayerLegacyTilesElement*>(Layer_FindByName(&copy, "Old")->m_pFirstElement);
    EXPECT_TRUE(copied->m_bCreated);
    ASSERT_EQ(copied->m_blockCount, 2);
    EXPECT_NE(copied->m_pFirstBlock, tiles->m_pFirstBlock);
    EXPECT_EQ(copied->m_pFirstBlock->slots[0].id, 10);
    Layer_ClearRoom(&copy);

    Layer_DeleteElement(Run_Room, layer, tiles, false);
    EXPECT_EQ(layer->m_elementCount, 0);
}

const char* kDepths = R"(
bytecode 17
major_version 2
room_order 0
object obj_a
end
room r0
    layer Named depth=10
end
)";

TEST(RoomLayers, InstancesShareDynamicLayersAndFollowTheirDepth)
{
    LayerGame g(kDepths);
    CRoom* room = Run_Room;
    // Created at depths 10.7 and 10.2: one dynamic layer of depth 10 (the
    // named layer of that depth is not dynamic); -3.5 gets depth -3.
    CInstance* a = room->CreateInstanceDepth(10, 0, 0.0f, 0.0f);
    Layer_RemoveInstance(room, a);
    a->m_depth = 10.7f;
    Layer_AddInstance(room, a);
    CInstance* b = room->CreateInstanceDepth(10, 0, 0.0f, 0.0f);
    Layer_RemoveInstance(room, b);
    b->m_depth = 10.2f;
    Layer_AddInstance(room, b);
    CInstance* c = room->CreateInstanceDepth(0, 0, 0.0f, 0.0f);
    Layer_RemoveInstance(room, c);
    c->m_depth = -3.5f;
    Layer_AddInstance(room, c);
    EXPECT_EQ(Names(room), (std::vector<std::string>{"<dynamic>@-3", "Named@10", "<dynamic>@10"}));
    EXPECT_EQ(a->m_layerId, b->m_layerId);
    EXPECT_EQ(a->m_depth, 10.0f); // it takes its layer's depth
    CLayer* shared = Layer_FindById(room, a->m_layerId);
    EXPECT_TRUE(shared->m_bDynamic);
    EXPECT_EQ(shared->m_elementCount, 2);

    // c alone on its dynamic layer, from -3 to 8 (under 20 away): the
    // whole layer follows.
    const int32_t cLayer = c->m_layerId;
    c->m_depth = 8.0f;
    Layer_UpdateInstanceDepth(room, c);
    EXPECT_EQ(c->m_layerId, cLayer);
    EXPECT_EQ(Layer_FindById(room, cLayer)->m_depth, 8);
    EXPECT_EQ(Names(room), (std::vector<std::string>{"<dynamic>@8", "Named@10", "<dynamic>@10"}));
    // Deeper, onto the depth of the other dynamic layer: the two merge and
    // c's layer goes.
    c->m_depth = 10.0f;
    Layer_UpdateInstanceDepth(room, c);
    EXPECT_EQ(Layer_FindById(room, cLayer), nullptr);
    EXPECT_EQ(c->m_layerId, shared->m_id);
    EXPECT_EQ(shared->m_elementCount, 3);
    // Far away: it leaves for a new dynamic layer.
    c->m_depth = 40.0f;
    Layer_UpdateInstanceDepth(room, c);
    EXPECT_EQ(Names(room), (std::vector<std::string>{"Named@10", "<dynamic>@10", "<dynamic>@40"}));
    // The last instance leaving a dynamic layer destroys it.
    const int32_t far = c->m_layerId;
    c->m_depth = 100.0f;
    Layer_UpdateInstanceDepth(room, c);
    EXPECT_EQ(Layer_FindById(room, far), nullptr);

    // An instance on a named layer that changes depth goes to a dynamic
    // layer; the named layer stays, empty.
    CLayer* named = Layer_FindByName(room, "Named");
    Layer_RemoveInstance(room, a);
    Layer_AddInstanceToLayer(room, named, a);
    EXPECT_EQ(a->m_layerId, named->m_id);
    a->m_depth = 50.0f;
    Run_QueueDepthChange(a);
    UpdateActiveLists();
    EXPECT_NE(a->m_layerId, named->m_id);
    EXPECT_EQ(Layer_FindByName(room, "Named"), named);
    EXPECT_EQ(named->m_elementCount, 0);

    // A second attempt to put an attached instance on a layer is refused.
    g.console.Clear();
    Layer_InstanceElement(room, b->m_id)->m_pInstance = b;
    b->m_instanceFlags &= ~INSTANCE_ON_LAYER;
    Layer_AddInstanceToLayer(room, named, b);
    EXPECT_NE(std::string(g.console.Text()).find("Attempting to add instance " + std::to_string(b->m_id) +
                                    " multiple times to a layer\n"),
              std::string::npos);
    b->m_instanceFlags |= INSTANCE_ON_LAYER;
}

TEST(RoomLayers, TheLayerVariableNamesTheInstancesLayerAndMovesItToAnother)
{
    LayerGame g(R"(
bytecode 17
major_version 2
room_order 0
object obj_a
end
room r0
    layer Named depth=10
    layer Other depth=20
    instance obj_a 5 5 layer=Named
end
)");
    Variable_BuiltIn_Init();
    CRoom* room = Run_Room;
    CLayer* named = Layer_FindByName(room, "Named");
    CLayer* other = Layer_FindByName(room, "Other");
    ASSERT_NE(named, nullptr);
    ASSERT_NE(other, nullptr);
    BuiltinVariableAccess v;
    v.self = room->m_pActiveFirst;
    ASSERT_NE(v.self, nullptr);
    CInstance* a = v.self;
    EXPECT_EQ(v.Real("layer"), double(named->m_id));

    // Written: the instance moves to that layer and takes its depth.
    v.Set("layer", Number(double(other->m_id)));
    EXPECT_EQ(v.Real("layer"), double(other->m_id));
    EXPECT_EQ(a->m_depth, 20.0f);
    EXPECT_EQ(named->m_elementCount, 0);
    EXPECT_EQ(other->m_elementCount, 1);
    // An id that names no layer: kept, and the instance is on none.
    v.Set("layer", Number(987654.9));
    EXPECT_EQ(v.Real("layer"), -1.0);
    EXPECT_EQ(a->m_layerId, 987654);
    EXPECT_EQ(a->m_instanceFlags & INSTANCE_ON_LAYER, 0u);
    EXPECT_EQ(other->m_elementCount, 0);
    v.Set("layer", Number(double(named->m_id)));
    EXPECT_EQ(v.Real("layer"), double(named->m_id));
    EXPECT_EQ(a->m_depth, 10.0f);

    // An instance on a layer made for its depth reads -1.
    CInstance* b = room->CreateInstanceDepth(0, 0, 0.0f, 0.0f);
    ASSERT_NE(b->m_instanceFlags & INSTANCE_ON_LAYER, 0u);
    EXPECT_TRUE(Layer_FindById(room, b->m_layerId)->m_bDynamic);
    v.self = b;
    EXPECT_EQ(v.Real("layer"), -1.0);
    Variable_BuiltIn_Clear();
}

TEST(RoomLayers, DeactivatedInstancesStandAtTheEndOfTheirLayer)
{
    LayerGame g(kDepths);
    CRoom* room = Run_Room;
    CLayer* named = Layer_FindByName(room, "Named");
    CInstance* a = room->CreateInstanceLayer(named, 0, 0.0f, 0.0f);
    CInstance* b = room->CreateInstanceLayer(named, 0, 0.0f, 0.0f);
    auto* tile = Layer_AllocTileElement();
    Layer_AddElement(room, named, tile, true);
    // Instances first (newest at the front), then the other elements.
    EXPECT_EQ(Kinds(named), (std::vector<int32_t>{LAYER_ELEMENT_INSTANCE, LAYER_ELEMENT_INSTANCE, LAYER_ELEMENT_TILE}));
    EXPECT_EQ(static_cast<CLayerInstanceElement*>(named->m_pFirstElement)->m_pInstance, b);
    b->SetDeactivated(true);
    Run_QueueActivation(b);
    UpdateActiveLists();
    EXPECT_EQ(static_cast<CLayerInstanceElement*>(named->m_pLastElement)->m_pInstance, b);
    EXPECT_EQ(static_cast<CLayerInstanceElement*>(named->m_pFirstElement)->m_pInstance, a);
    // A new element goes after the active instances, before b.
    auto* sprite = Layer_AllocSpriteElement();
    Layer_AddElement(room, named, sprite, true);
    EXPECT_EQ(named->m_pFirstElement->m_pNext, sprite);
    b->SetDeactivated(false);
    Run_QueueActivation(b);
    UpdateActiveLists();
    EXPECT_EQ(static_cast<CLayerInstanceElement*>(named->m_pFirstElement)->m_pInstance, b);
}

// The element order follows the lists as they were last settled: an
// instance deactivated or activated during a stage keeps its element where
// it stands until the lists are settled, an element moved meanwhile goes
// where the lists that hold its instance put it, and the walks that stop at
// the first instance the lists hold as deactivated pass over one
// deactivated since.
TEST(RoomLayers, TheElementOrderFollowsTheListsAsSettledWhateverTheStageChanged)
{
    LayerGame g(kDepths);
    CRoom* room = Run_Room;
    CLayer* named = Layer_FindByName(room, "Named");
    CLayer* other = Layer_Create(room, 20, "Other");
    // Every element after the first one whose instance the deactivated list
    // holds is one too.
    const auto heldAtTheEnd = [](const CLayer* layer)
    {
        bool held = false;
        for (const CLayerElement* e = layer->m_pFirstElement; e != nullptr; e = e->m_pNext)
        {
            if (held && !Layer_HeldDeactivated(e))
                return false;
            held = held || Layer_HeldDeactivated(e);
        }
        return true;
    };
    const auto instanceAt = [](const CLayerElement* e)
    { return e != nullptr ? static_cast<const CLayerInstanceElement*>(e)->m_pInstance : nullptr; };
    CInstance* a = room->CreateInstanceLayer(named, 0, 0.0f, 0.0f);
    CInstance* b = room->CreateInstanceLayer(named, 0, 0.0f, 0.0f);
    auto* sprite = Layer_AllocSpriteElement();
    sprite->m_sprite = Sprite_CreateEmpty();
    Sprite_Get(sprite->m_sprite)->m_frameCount = 8;
    sprite->m_speedType = 1; // a frame per step
    Layer_AddElement(room, named, sprite, true);
    Layer_AddElement(room, other, Layer_AllocTileElement(), true);
    ASSERT_EQ(instanceAt(named->m_pFirstElement), b);

    // b deactivated in the stage: its element stays in front, and the
    // layer's update passes over it to the sprite element.
    b->SetDeactivated(true);
    Run_QueueActivation(b);
    EXPECT_EQ(instanceAt(named->m_pFirstElement), b);
    Layer_UpdateRoomLayers(room);
    EXPECT_FLOAT_EQ(sprite->m_imageIndex, 1.0f);
    UpdateActiveLists();
    EXPECT_EQ(instanceAt(named->m_pLastElement), b);
    EXPECT_TRUE(heldAtTheEnd(named));

    // b activated in the stage and moved to another layer: the deactivated
    // list still holds it, so it stands behind the tile there; a,
    // deactivated in the stage and moved, stands in front.
    b->SetDeactivated(false);
    Run_QueueActivation(b);
    a->SetDeactivated(true);
    Run_QueueActivation(a);
    Layer_MoveElement(room, Layer_InstanceElement(room, b->m_id), other);
    Layer_MoveElement(room, Layer_InstanceElement(room, a->m_id), other);
    EXPECT_EQ(instanceAt(other->m_pLastElement), b);
    EXPECT_EQ(instanceAt(other->m_pFirstElement), a);
    EXPECT_TRUE(heldAtTheEnd(other));
    UpdateActiveLists();
    EXPECT_EQ(instanceAt(other->m_pFirstElement), b);
    EXPECT_EQ(instanceAt(other->m_pLastElement), a);
    EXPECT_TRUE(heldAtTheEnd(other));
}

TEST(RoomLayers, TheStepAnimatesElementsAmongInstancesWhateverMovesTheInstances)
{
    LayerGame g(kDepths);
    CRoom* room = Run_Room;
    CLayer* named = Layer_FindByName(room, "Named");
    CInstance* a = room->CreateInstanceLayer(named, 0, 0.0f, 0.0f);
    CInstance* b = room->CreateInstanceLayer(named, 0, 0.0f, 0.0f);
    // Instances alone: nothing to advance.
    Layer_UpdateRoomLayers(room);
    auto* sprite = Layer_AllocSpriteElement();
    sprite->m_sprite = Sprite_CreateEmpty();
    Sprite_Get(sprite->m_sprite)->m_frameCount = 8;
    sprite->m_speedType = 1; // a frame per step
    Layer_AddElement(room, named, sprite, true);
    Layer_UpdateRoomLayers(room);
    EXPECT_FLOAT_EQ(sprite->m_imageIndex, 1.0f);
    // A deactivated instance goes behind the sprite element; one more
    // instance comes in front; one is destroyed: the sprite still advances
    // with every step.
    b->SetDeactivated(true);
    Run_QueueActivation(b);
    UpdateActiveLists();
    Layer_UpdateRoomLayers(room);
    EXPECT_FLOAT_EQ(sprite->m_imageIndex, 2.0f);
    room->CreateInstanceLayer(named, 0, 0.0f, 0.0f);
    Command_Destroy(a);
    room->RemoveDeadInstances();
    UpdateActiveLists();
    Layer_UpdateRoomLayers(room);
    EXPECT_FLOAT_EQ(sprite->m_imageIndex, 3.0f);
    EXPECT_EQ(named->m_elementCount, 3);
    EXPECT_EQ(named->m_instanceElementCount, 2);
    // Without the sprite element the layer holds instances alone again.
    Layer_DeleteElement(room, named, sprite, false);
    EXPECT_EQ(named->m_instanceElementCount, named->m_elementCount);
}

TEST(RoomLayers, LayerDepthMovesKeepTheListSortedAndIdsComeAboveTheFloor)
{
    LayerGame g(kDepths);
    CRoom* room = Run_Room;
    const int32_t floor = Layer_GetIdFloor();
    CLayer* a = Layer_Create(room, 10, "A");
    CLayer* b = Layer_Create(room, 20, "B");
    EXPECT_GT(a->m_id, floor);
    EXPECT_EQ(b->m_id, a->m_id + 1);
    // Created at the depth of existing layers: after them.
    EXPECT_EQ(Names(room), (std::vector<std::string>{"Named@10", "A@10", "B@20"}));
    // Moved deeper: after the layers of that depth; shallower: before them.
    Layer_SetDepth(room, a, 20, false);
    EXPECT_EQ(Names(room), (std::vector<std::string>{"Named@10", "B@20", "A@20"}));
    Layer_SetDepth(room, a, 10, false);
    EXPECT_EQ(Names(room), (std::vector<std::string>{"A@10", "Named@10", "B@20"}));
    Layer_SetDepth(room, a, 10, false);
    EXPECT_EQ(Names(room), (std::vector<std::string>{"A@10", "Named@10", "B@20"}));
    Layer_SetIdFloor(400);
    EXPECT_EQ(Layer_Create(room, 0, nullptr)->m_id, 401);
}

// Every change to a room's layer list or a layer's element list is counted
// for the walk check; a change of a layer's other fields is not.
TEST(RoomLayers, ChangesToTheLayerAndElementListsAreCountedForTheWalkCheck)
{
    LayerGame g(kDepths);
    CRoom* room = Run_Room;
    struct Counts
    {
        uint64_t layers = Walk_Changes(Walked::RoomLayers);
        uint64_t elements = Walk_Changes(Walked::LayerElements);
    };
    const auto expectChanged = [](const Counts& before, bool layers, bool elements, const char* what)
    {
        const Counts now;
        EXPECT_EQ(now.layers != before.layers, layers) << what;
        EXPECT_EQ(now.elements != before.elements, elements) << what;
    };
    Counts before;
    CLayer* a = Layer_Create(room, 10, "A");
    expectChanged(before, true, false, "a layer made");
    before = Counts();
    CLayer* b = Layer_Create(room, 20, "B");
    Layer_SetDepth(room, a, 30, false);
    expectChanged(before, true, false, "a layer's depth");
    before = Counts();
    a->m_xOffset = 5.0f;
    a->m_bVisible = false;
    expectChanged(before, false, false, "a layer's fields");
    before = Counts();
    const int32_t id = Layer_AddElement(room, a, Layer_AllocSpriteElement(), true);
    expectChanged(before, false, true, "an element added");
    before = Counts();
    Layer_MoveElement(room, Layer_GetElement(room, id), b);
    expectChanged(before, false, true, "an element moved");
    before = Counts();
    Layer_RemoveElementById(room, id, false, false);
    expectChanged(before, false, true, "an element removed");
    before = Counts();
    Layer_Destroy(room, a->m_id);
    expectChanged(before, true, false, "a layer destroyed");
}

TEST(RoomLayers, LayersAndElementsDestroyedDuringAWalkAreFreedWhenItEnds)
{
    LayerGame g(kDepths);
    CRoom* room = Run_Room;
    CLayer* layer = Layer_Create(room, 5, "Walked");
    CLayer* next = Layer_FindByName(room, "Named");
    auto* tile = Layer_AllocTileElement();
    Layer_AddElement(room, layer, tile, true);
    auto* sprite = Layer_AllocSpriteElement();
    Layer_AddElement(room, layer, sprite, true);
    const int32_t id = layer->m_id;
    Layer_BeginWalk();
    // A script destroys the element being drawn, then the layer itself.
    Layer_RemoveElementById(room, sprite->m_id, true, false);
    EXPECT_TRUE(sprite->m_bPendingFree);
    EXPECT_EQ(sprite->m_pNext, tile); // the walk can step on
    Layer_Destroy(room, id);
    EXPECT_EQ(Layer_FindById(room, id), nullptr);
    EXPECT_TRUE(layer->m_bDestroying);
    EXPECT_EQ(layer->m_pNext, next);
    Layer_EndWalk();
    // Given back: the next layer taken from the pool is a fresh record.
    CLayer* fresh = Layer_Create(room, 1, "Fresh");
    EXPECT_FALSE(fresh->m_bDestroying);
    EXPECT_EQ(fresh->m_elementCount, 0);
}

// The room's layers and elements as its list has them, each with what its
// maps give for its id (and an instance element for its instance): "?"
// where the map does not give it back; then the counts of the maps.
std::string Shape(const CRoom* room)
{
    std::string text;
    int32_t elements = 0;
    int32_t instances = 0;
    for (const CLayer* l = room->m_pLayerFirst; l != nullptr; l = l->m_pNext)
    {
        text += std::string(l->m_pName != nullptr ? l->m_pName : "<dynamic>") + "#" +
                std::to_string(l->m_id) + (Layer_FindById(room, l->m_id) == l ? "" : "?") + ":";
        for (const CLayerElement* e = l->m_pFirstElement; e != nullptr; e = e->m_pNext)
        {
            ++elements;
            text += " " + std::to_string(e->m_id) +
                    (Layer_GetElement(const_cast<CRoom*>(room), e->m_id) == e ? "" : "?");
            if (e->m_kind == LAYER_ELEMENT_INSTANCE)
            {
                ++instances;
                const auto* ie = static_cast<const CLayerInstanceElement*>(e);
                text += "/" + std::to_string(ie->m_instanceId) +
                        (Layer_InstanceElement(room, ie->m_instanceId) == ie ? "" : "?");
            }
        }
        text += "\n";
    }
    const LayerRoomMaps* maps = room->m_pLayerMaps;
    return text + "in the lists: " + std::to_string(room->m_layerCount) + " layers, " +
           std::to_string(elements) + " elements, " + std::to_string(instances) +
           " instances; in the maps: " + std::to_string(maps->layers.Count()) + ", " +
           std::to_string(maps->elements.Count()) + ", " + std::to_string(maps->instances.Count());
}

// A layer, an element or an instance's element that the room's maps find
// no memory for (each map at its load bound, the doubled table a block of
// its own: no pool cell holds it) leaves the room exactly as it was, its
// lists and its maps agreeing, whether the failure raises the game's error
// or, where none can be raised, only gives no memory; with memory back the
// same addition goes in.
TEST(RoomLayers, WhatTheRoomsMapsFindNoMemoryForLeavesTheRoomAsItWas)
{
    enum class Addition
    {
        Layer,
        Element,
        InstanceElement,
    };
    for (const Addition addition : {Addition::Layer, Addition::Element, Addition::InstanceElement})
    {
        for (const bool quiet : {false, true})
        {
            SCOPED_TRACE(std::to_string(int(addition)) + (quiet ? ", quiet" : ", raising"));
            LayerGame g(kDepths);
            CRoom* room = Run_Room;
            CLayer* named = Layer_FindByName(room, "Named");
            LayerRoomMaps* maps = Layer_Maps(room);
            // Elements enough that their map has grown past the instances'.
            for (int i = 0; i < 30; ++i)
                Layer_AddElement(room, named, Layer_AllocSpriteElement(), false);
            CInstance* extra = nullptr;
            if (addition == Addition::Layer)
            {
                while (maps->layers.Capacity() < 64 || maps->layers.Count() <= maps->layers.GrowThreshold())
                    Layer_Create(room, 20, nullptr);
            }
            else if (addition == Addition::Element)
            {
                while (maps->elements.Count() <= maps->elements.GrowThreshold())
                    Layer_AddElement(room, named, Layer_AllocSpriteElement(), false);
            }
            else
            {
                extra = room->CreateInstanceDepth(10, 0, 0.0f, 0.0f);
                Layer_RemoveInstance(room, extra);
                while (maps->instances.Count() <= maps->instances.GrowThreshold())
                    room->CreateInstanceDepth(10, 0, 0.0f, 0.0f);
                ASSERT_LE(maps->elements.Count(), maps->elements.GrowThreshold());
            }
            CLayerSpriteElement* element = Layer_AllocSpriteElement();
            const std::string before = Shape(room);
            ASSERT_EQ(before.find('?'), std::string::npos) << before;

            GameMemoryErrors errors;
            bool added = false;
            const auto add = [&]
            {
                if (addition == Addition::Layer)
                    added = Layer_Create(room, 20, nullptr) != nullptr;
                else if (addition == Addition::Element)
                    added = Layer_AddElement(room, named, element, false) != -1;
                else
                {
                    Layer_AddInstance(room, extra);
                    added = (extra->m_instanceFlags & INSTANCE_ON_LAYER) != 0;
                }
            };
            const bool raised = GameMemoryErrors::Short(add, 0, quiet);
            EXPECT_TRUE(raised || !added) << "the maps found room";
            EXPECT_EQ(Shape(room), before);
            if (addition == Addition::InstanceElement)
                EXPECT_EQ(extra->m_instanceFlags & INSTANCE_ON_LAYER, 0u);

            if (addition == Addition::Element)
                element = Layer_AllocSpriteElement();
            add();
            EXPECT_TRUE(added);
            const std::string after = Shape(room);
            EXPECT_EQ(after.find('?'), std::string::npos) << after;
            EXPECT_NE(after, before);
            if (addition != Addition::Element)
                Layer_FreeElement(element);
        }
    }
}

} // namespace
