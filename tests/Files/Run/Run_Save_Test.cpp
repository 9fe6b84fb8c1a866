// Game saves on a loaded game: the bytes of the runner's save against an
// image written by the test's own writer, loads of images the runner never
// wrote (rooms, instances, members, path and timeline state, persistent
// rooms, layers), damaged, cut and foreign saves that change nothing, the
// queue of loads, and the saves that are refused.
#include "App_Services.h"
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_GameSave.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/IO/IO_VirtualKey.h"
#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Run/Run_InputHooks.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Save.h"
#include "Files/Run/Run_SaveStream.h"
#include "Files/Runner/Runner_CodeFixup.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Talvexion.h"
#include "TestSupport/SaveImage.h"
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestLog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace objtest;
using saveimage::Value;

namespace
{

const char* kGame = R"(
bytecode 17
major_version 1
game_id 77
last_instance_id 100010
last_tile_id 10000020
room_order 0
var g_text kind=global
var g_num kind=global
var hp
var items
object obj_a depth=5 solid=1
end
object obj_b parent=obj_a visible=0
end
room r0 width=300 height=200 speed=40
    caption "Start"
    instance obj_a 10 20
    instance obj_b 30 40
    tile 8 16 0 left=1 top=2 width=3 height=4 depth=7 id=10000005 xscale=1 yscale=1 colour=0xFFFFFFFF
end
room r1 persistent=1
    instance obj_a 1 2
end
)";

// A started game with the buffer layer's save services and the input
// layer's virtual keys, torn down again.
struct SaveGame
{
    explicit SaveGame(const std::string& source) : game((ResetWorldState(), source))
    {
        g_pDebugLog = &debug;
        Buffer_InitTable();
        Buffer_InstallGameSaveServices();
        VirtualKey_AllocateTable();
        g_RunInputHooks.saveState = IO_SaveState;
        g_RunInputHooks.loadState = IO_LoadState;
        GameState_Reset();
        EXPECT_TRUE(StartGame());
    }
    ~SaveGame()
    {
        EndGame();
        g_RunInputHooks = RunInputHooks{};
        VirtualKey_FreeTable();
        g_bGameRunning = false;
        PendingRoomCommand = ROOM_COMMAND_NONE;
        Buffer_FreeAll();
        Room_FreeAll();
        ResetWorldState();
        GameState_Free();
        g_GameSaveBuffers = GameSaveBufferServices{};
        g_pDebugLog = oldDebug;
    }
    SaveGame(const SaveGame&) = delete;
    SaveGame& operator=(const SaveGame&) = delete;

    MainLogCapture log;
    TErrStreamConsole debug;
    tagIConsole* oldDebug = g_pDebugLog;
    vmtest::Game game;
};

// "" when the two byte strings are equal, else where they first differ.
std::string Difference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want)
{
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    if (i == got.size() && i == want.size())
        return "";
    auto at = [i](const std::vector<uint8_t>& v)
    { return i < v.size() ? std::to_string(int(v[i])) : std::string("<end>"); };
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
           ", first difference at byte " + std::to_string(i) + ": " + at(got) + " against " + at(want);
}

// A grow buffer holding the bytes, position 0.
int32_t BufferOf(const std::vector<uint8_t>& bytes)
{
    const int32_t index = Buffer_Create(bytes.empty() ? 1 : int32_t(bytes.size()), eBuffer_Grow, 1);
    IBuffer* b = Buffer_Get(index);
    if (!bytes.empty())
        memcpy(b->m_pData, bytes.data(), bytes.size());
    b->m_UsedSize = int32_t(bytes.size());
    return index;
}

// The virtual-key section of a fresh table: every slot free, each with its
// own index.
void FreshVirtualKeys(saveimage::Save* save)
{
    save->virtualKeySlots = 128;
    save->virtualKeyBytes.clear();
    for (int16_t i = 0; i < 128; ++i)
    {
        const int16_t head[2] = {0, i};
        const auto* p = reinterpret_cast<const uint8_t*>(head);
        save->virtualKeyBytes.insert(save->virtualKeyBytes.end(), p, p + 4);
        save->virtualKeyBytes.insert(save->virtualKeyBytes.end(), 40, 0);
    }
}

std::vector<uint8_t> BytesOf(int32_t index, int32_t from = 0)
{
    const IBuffer* b = Buffer_Get(index);
    if (b == nullptr)
        return {};
    return std::vector<uint8_t>(b->m_pData + from, b->m_pData + b->m_UsedSize);
}

// Takes the value's reference.
void SetGlobal(const char* name, RValue value)
{
    RValue* cell = g_pGlobalObject->GetOrCreateMember(Variable_FindInstance(name));
    RValue_Copy(cell, &value);
    RValue_Free(&value);
}

double GlobalReal(const char* name)
{
    const RValue* v = g_pGlobalObject->PeekMember(Variable_FindInstance(name));
    return v != nullptr && (v->kind & KIND_MASK) == KIND_REAL ? v->real : -12345.0;
}

std::string GlobalText(const char* name)
{
    const RValue* v = g_pGlobalObject->PeekMember(Variable_FindInstance(name));
    return v != nullptr && (v->kind & KIND_MASK) == KIND_STRING ? v->str->Text() : "<none>";
}

void SetCaption(RefString** caption, const char* text)
{
    if (*caption != nullptr)
        (*caption)->Release();
    *caption = RefString::Make(text);
}

std::vector<int32_t> DefinedFlags()
{
    std::vector<int32_t> flags;
    for (int32_t i = 0; g_VariableDefinedFlags.flags != nullptr && i < g_VariableDefinedFlags.count; ++i)
        flags.push_back(g_VariableDefinedFlags.flags[i] != 0 ? 1 : 0);
    return flags;
}

// Gives every background and view of the room values of its own, and the
// image the same values.
void SetBackgroundsAndViews(CRoom* room, saveimage::Room* image)
{
    for (int32_t i = 0; i < ROOM_BACKGROUND_COUNT; ++i)
    {
        RoomBackground& b = room->m_backgrounds[i];
        b = RoomBackground{};
        b.visible = i == 1;
        b.index = i - 1;
        b.x = float(i) * 1.5f;
        b.hspeed = -float(i);
        b.alpha = 0.25f;
        saveimage::Background& e = image->backgrounds[size_t(i)];
        e = saveimage::Background{};
        e.visible = i == 1;
        e.index = i - 1;
        e.x = float(i) * 1.5f;
        e.hspeed = -float(i);
        e.alpha = 0.25f;
    }
    for (int32_t i = 0; i < ROOM_VIEW_COUNT; ++i)
    {
        RoomView& v = room->m_views[i];
        v = RoomView{};
        v.visible = i == 0;
        v.viewX = 10.75f + float(i); // saved as a whole number
        v.portWidth = 320 + i;
        v.object = i == 2 ? 100001 : -1;
        saveimage::View& e = image->views[size_t(i)];
        e = saveimage::View{};
        e.visible = i == 0;
        e.x = 10 + i;
        e.portWidth = 320 + i;
        e.object = i == 2 ? 100001 : -1;
    }
}

// The entries of the collision tree.
int32_t TreeEntries()
{
    if (!Collision_TreeExists())
        return -1;
    int32_t hits = 0;
    Collision_Tree()->Search(
        CollisionTree::Rect{{-1e9f, -1e9f}, {1e9f, 1e9f}}, hits, [](CInstance*, void*) { return true; },
        nullptr);
    return hits;
}

// The running game's state that a refused load must leave alone.
struct Snapshot
{
    CRoom* room;
    std::vector<int32_t> active;
    int32_t score;
    double num;
    int32_t command;
    int32_t keptRooms;
    int32_t lastId;
    int32_t inTree;
    int32_t dirty;

    static Snapshot Take()
    {
        return Snapshot{Run_Room,
                        ActiveIds(*Run_Room),
                        g_GameState.score,
                        GlobalReal("g_num"),
                        PendingRoomCommand,
                        Run_KeptRoomCount(),
                        g_RoomLastInstanceId,
                        TreeEntries(),
                        Collision_DirtyCount()};
    }
    bool operator==(const Snapshot& o) const
    {
        return room == o.room && active == o.active && score == o.score && num == o.num &&
               command == o.command && keptRooms == o.keptRooms && lastId == o.lastId && inTree == o.inTree &&
               dirty == o.dirty;
    }
};

// A save image of kGame as the tests below load it: the first room with
// two instances (one with members, path and timeline state), one more
// deactivated, a tile, and the persistent second room kept with one
// instance of its own.
saveimage::Save LoadImage()
{
    saveimage::Save s;
    s.gameId = 77;
    s.room = 0;
    s.roomCommand = 1; // a room_goto that was pending
    s.score = 250;
    s.scoreShown = true;
    s.captionScore = "Points: ";
    s.lives = 4;
    s.health = 12.5;
    s.captionHealth = "HP ";
    s.cursorSprite = 3;
    s.stepCounter = 99;
    s.drawingEnabled = false;
    s.globals = {Value::Text("loaded"), Value::Real(-2.5)};
    s.lastInstanceId = 100200;
    s.lastTileId = 10000300;
    saveimage::Room r0;
    r0.caption = "Loaded";
    r0.width = 1000;
    r0.height = 900;
    r0.speed = 50;
    r0.views[0].x = 10;
    r0.tiles.push_back(saveimage::Tile{});
    r0.tiles[0].id = 10000077;
    r0.tiles[0].x = 32.0f;
    saveimage::Instance a;
    a.id = 100101;
    a.object = 0;
    a.flags = 0x10 | 0x20; // visible, solid
    a.depth = 5.0f;
    a.x = 64.0f;
    a.y = 48.5f;
    a.alarms[0] = 7;
    a.path = saveimage::PathState{};
    a.path->pathPosition = 1.5f; // clamped to 1
    a.path->timelineIndex = 0;
    a.path->timelinePosition = 3.0f;
    saveimage::Instance b;
    b.id = 100102;
    b.object = 1;
    // A hidden instance stays hidden; the bit that says where this run keeps
    // an instance's path block is never taken from a save (b has no block).
    b.flags = INSTANCE_HAS_PATH_STATE;
    b.depth = -1.0f;
    saveimage::Instance c;
    c.id = 100103;
    c.object = 0;
    c.flags = 0x10 | 0x2; // deactivated
    r0.active = {a, b};
    r0.deactivated = {c};
    saveimage::Room r1;
    r1.persistent = true;
    saveimage::Instance d;
    d.id = 100104;
    d.object = 0;
    r1.active = {d};
    s.keptRooms = {r0, r1};
    FreshVirtualKeys(&s);
    return s;
}

} // namespace

TEST(GameSave, TheRunnersSaveIsTheImageOfItsStateAndLoadsBackInPlaceOfAChangedGame)
{
    SaveGame g(kGame);
    ASSERT_NE(Run_Room, nullptr);
    CInstance* a = InstanceIdMap_Find(100001);
    CInstance* b = InstanceIdMap_Find(100002);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const int32_t hp = Variable_FindInstance("hp");
    const int32_t items = Variable_FindInstance("items");
    ASSERT_GE(hp, 0);

    g_GameState.score = 7;
    g_GameState.showScore = false;
    SetCaption(&g_GameState.captionScore, "Pts");
    SetCaption(&g_GameState.captionLives, "");
    SetCaption(&g_GameState.captionHealth, "Health: ");
    g_GameState.lives = 3;
    g_GameState.health = 55.5;
    g_GameState.cursorSprite = 2;
    g_RunGlobals.stepCounter = 12;
    g_RunGlobals.drawingEnabled = true;
    SetGlobal("g_text", vmtest::Str("hi"));
    SetGlobal("g_num", vmtest::Real(3.5));
    a->SetPosition(11.0f, 20.0f); // the box written is the one after the move
    a->SetAlarm(2, 30);
    a->PathState()->timelineIndex = 1;
    a->PathState()->timelinePosition = 4.0f;
    a->PathState()->pathPosition = 0.25f;
    const RValue nine = vmtest::Real(9.0);
    RValue_Copy(a->GetOrCreateMember(hp), &nine);
    b->m_imageAlpha = 0.5f;
    RValue list;
    RValue_CreateRealArray(&list, 2, 1.0, 2.0);
    RValue_Copy(b->GetOrCreateMember(items), &list);
    RValue_Free(&list);

    saveimage::Save expected;
    expected.gameId = 77;
    expected.room = 0;
    expected.score = 7;
    expected.showScore = false;
    expected.captionScore = "Pts";
    expected.lives = 3;
    expected.health = 55.5;
    expected.cursorSprite = 2;
    expected.stepCounter = 12;
    expected.globals = {Value::Text("hi"), Value::Real(3.5)};
    expected.definedFlags = DefinedFlags();
    expected.lastInstanceId = 100010;
    expected.lastTileId = 10000020;
    saveimage::Room room;
    room.caption = "Start";
    room.width = 300;
    room.height = 200;
    room.speed = 40;
    SetBackgroundsAndViews(Run_Room, &room);
    saveimage::Tile tile;
    tile.x = 8.0f;
    tile.y = 16.0f;
    tile.left = 1;
    tile.top = 2;
    tile.width = 3;
    tile.height = 4;
    tile.depth = 7.0f;
    tile.id = 10000005;
    room.tiles = {tile};
    saveimage::Instance ia;
    ia.id = 100001;
    // The box is computed before it is written; the path block's bit tells
    // where this run keeps the block and is not saved.
    ia.flags = a->m_instanceFlags & ~(INSTANCE_BBOX_DIRTY | INSTANCE_HAS_PATH_STATE);
    ia.depth = 5.0f;
    ia.x = 11.0f;
    ia.y = 20.0f;
    ia.xstart = ia.xprevious = 10.0f;
    // Without a sprite an instance's box is its position.
    ia.bboxLeft = ia.bboxRight = 11.0f;
    ia.bboxTop = ia.bboxBottom = 20.0f;
    ia.ystart = ia.yprevious = 20.0f;
    ia.alarms[2] = 30;
    ia.path = saveimage::PathState{};
    ia.path->pathPosition = 0.25f;
    ia.path->timelineIndex = 1;
    ia.path->timelinePosition = 4.0f;
    ia.members = {{hp, Value::Real(9.0)}};
    saveimage::Instance ib;
    ib.id = 100002;
    ib.flags = b->m_instanceFlags & ~INSTANCE_BBOX_DIRTY;
    ib.object = 1;
    ib.alpha = 0.5f;
    ib.x = ib.xstart = ib.xprevious = 30.0f;
    ib.y = ib.ystart = ib.yprevious = 40.0f;
    ib.bboxLeft = ib.bboxRight = 30.0f;
    ib.bboxTop = ib.bboxBottom = 40.0f;
    ib.members = {{items, Value::Array({Value::Real(1.0), Value::Real(2.0)})}};
    room.active = {ib, ia}; // by depth: obj_b's 0 before obj_a's 5
    expected.keptRooms = {room, std::nullopt};
    FreshVirtualKeys(&expected);

    const int32_t buffer = Buffer_Create(16, eBuffer_Grow, 1);
    ASSERT_TRUE(Game_SaveToBuffer(buffer));
    EXPECT_EQ(Difference(BytesOf(buffer), saveimage::Write(expected)), "");
    EXPECT_EQ(Buffer_Get(buffer)->m_Position, int32_t(saveimage::Write(expected).size()));

    // Everything changes, then the save comes back at the next step's start.
    g_GameState.score = 1000;
    SetCaption(&g_GameState.captionScore, "other");
    SetGlobal("g_num", vmtest::Real(-1.0));
    a->m_x = 500.0f;
    Command_CreateInstance(0, 1.0f, 1.0f);
    Room_SetLastInstanceId(100500);
    g_RunGlobals.stepCounter = 400;
    // The persistent room is kept from a visit the save knows nothing of.
    SwitchRoom(1);
    ASSERT_NE(Run_KeptRoom(1), nullptr);
    PendingRoomCommand = 0;
    ASSERT_TRUE(Game_QueueLoadBuffer(buffer));
    ASSERT_TRUE(Command_ApplyLoadGame()) << g.log.Text();
    EXPECT_EQ(g_GameState.score, 7);
    EXPECT_STREQ(g_GameState.captionScore->Text(), "Pts");
    EXPECT_EQ(GlobalReal("g_num"), 3.5);
    EXPECT_EQ(GlobalText("g_text"), "hi");
    EXPECT_EQ(PendingRoomCommand, ROOM_COMMAND_NONE);
    EXPECT_EQ(g_RunGlobals.stepCounter, 12);
    EXPECT_EQ(g_RoomLastInstanceId, 100010);
    ASSERT_NE(Run_Room, nullptr);
    EXPECT_EQ(Run_Room, Run_KeptRoom(0));
    EXPECT_EQ(Run_KeptRoom(1), nullptr);
    EXPECT_EQ(ActiveIds(*Run_Room), (std::vector<int32_t>{100002, 100001}));
    CInstance* back = InstanceIdMap_Find(100001);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->m_x, 11.0f);
    EXPECT_EQ(back->GetAlarm(2), 30);
    EXPECT_EQ(back->m_pPathState->timelinePosition, 4.0f);
    EXPECT_EQ(back->PeekMember(hp)->real, 9.0);
    EXPECT_EQ(Run_Room->m_views[0].viewX, 10.0f); // 10.75 saved as 10
    EXPECT_EQ(Run_Room->m_tiles.Count(), 1);
    EXPECT_EQ(Run_Room->m_tiles[0].id, 10000005);
    // Saving the loaded game again gives the same bytes.
    const int32_t again = Buffer_Create(16, eBuffer_Grow, 1);
    ASSERT_TRUE(Game_SaveToBuffer(again));
    EXPECT_EQ(Difference(BytesOf(again), BytesOf(buffer)), "");
}

TEST(GameSave, AnImageLoadsIntoRoomsInstancesListsAndGlobals)
{
    SaveGame g(kGame);
    const int32_t hp = Variable_FindInstance("hp");
    saveimage::Save image = LoadImage();
    image.definedFlags = DefinedFlags();
    image.keptRooms[0]->active[0].members = {{hp, Value::Array({Value::Text("x"), Value::Real(2.0)})}};
    const int32_t buffer = BufferOf(saveimage::Write(image));
    ASSERT_TRUE(Game_QueueLoadBuffer(buffer));
    ASSERT_TRUE(Command_ApplyLoadGame()) << g.log.Text();

    EXPECT_EQ(g_GameState.score, 250);
    EXPECT_TRUE(g_GameState.showScoreWritten);
    EXPECT_STREQ(g_GameState.captionScore->Text(), "Points: ");
    EXPECT_STREQ(g_GameState.captionLives->Text(), "");
    EXPECT_STREQ(g_GameState.captionHealth->Text(), "HP ");
    EXPECT_EQ(g_GameState.lives, 4);
    EXPECT_EQ(g_GameState.health, 12.5);
    EXPECT_EQ(g_GameState.cursorSprite, 3);
    EXPECT_EQ(g_RunGlobals.stepCounter, 99);
    EXPECT_FALSE(g_RunGlobals.drawingEnabled);
    EXPECT_EQ(GlobalText("g_text"), "loaded");
    EXPECT_EQ(GlobalReal("g_num"), -2.5);
    EXPECT_EQ(g_RoomLastInstanceId, 100200);
    EXPECT_EQ(g_RoomLastTileId, 10000300);
    // The pending change of room comes back with the save.
    EXPECT_EQ(PendingRoomCommand, 1);

    ASSERT_NE(Run_Room, nullptr);
    EXPECT_EQ(Run_Room, Run_KeptRoom(0));
    EXPECT_STREQ(Run_Room->m_pCaption, "Loaded");
    EXPECT_EQ(Run_Room->m_width, 1000);
    EXPECT_EQ(Run_Room->m_speed, 50);
    EXPECT_EQ(Run_Room->m_tiles.Count(), 1);
    EXPECT_EQ(Run_Room->m_tiles[0].x, 32.0f);
    EXPECT_EQ(Run_Room->m_lastTileIndex, 0);
    EXPECT_EQ(ActiveIds(*Run_Room), (std::vector<int32_t>{100102, 100101}));
    EXPECT_EQ(DeactivatedIds(*Run_Room), (std::vector<int32_t>{100103}));
    // Active instances are in their objects' lists and the id map; the
    // deactivated one only in the id map.
    EXPECT_EQ(OwnIds(0), (std::vector<int32_t>{100101}));
    EXPECT_EQ(OwnIds(1), (std::vector<int32_t>{100102}));
    EXPECT_EQ(AllIds(0), (std::vector<int32_t>{100102, 100101}));
    CInstance* a = InstanceIdMap_Find(100101);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->m_x, 64.0f);
    EXPECT_EQ(a->m_y, 48.5f);
    EXPECT_EQ(a->GetAlarm(0), 7);
    ASSERT_NE(a->m_pPathState, nullptr);
    EXPECT_NE(a->m_instanceFlags & INSTANCE_HAS_PATH_STATE, 0u);
    EXPECT_EQ(a->m_pPathState->pathPosition, 1.0f);
    EXPECT_EQ(a->m_pPathState->timelinePosition, 3.0f);
    const RValue* member = a->PeekMember(hp);
    ASSERT_NE(member, nullptr);
    ASSERT_EQ(member->kind & KIND_MASK, uint32_t(KIND_ARRAY));
    EXPECT_EQ(member->arr->length, 2);
    EXPECT_STREQ(member->arr->items[0].str->Text(), "x");
    CInstance* b = InstanceIdMap_Find(100102);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->m_instanceFlags & INSTANCE_VISIBLE, 0u);
    EXPECT_EQ(b->m_pPathState, nullptr);
    EXPECT_EQ(b->m_instanceFlags & INSTANCE_HAS_PATH_STATE, 0u);
    ASSERT_NE(InstanceIdMap_Find(100103), nullptr);
    EXPECT_NE(InstanceIdMap_Find(100103)->m_instanceFlags & INSTANCE_IN_DEACTIVATED_LIST, 0u);
    // The old instances are gone.
    EXPECT_EQ(InstanceIdMap_Find(100001), nullptr);
    EXPECT_EQ(InstanceIdMap_Find(100002), nullptr);

    // The collision tree holds the running room's solid instance, not the
    // kept room's.
    Collision_RefreshDirty();
    EXPECT_EQ(TreeEntries(), 1);
    EXPECT_NE(a->m_instanceFlags & INSTANCE_IN_TREE, 0u);

    // The persistent room waits with its instance, out of the id map, the
    // object lists and the tree, and is entered again by the change of room.
    CRoom* kept = Run_KeptRoom(1);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->m_pActiveFirst->m_instanceFlags & INSTANCE_IN_TREE, 0u);
    EXPECT_TRUE(kept->m_bPersistent);
    EXPECT_EQ(ActiveIds(*kept), (std::vector<int32_t>{100104}));
    EXPECT_EQ(InstanceIdMap_Find(100104), nullptr);
    ASSERT_TRUE(Run_DoRoomCommand());
    EXPECT_EQ(Run_Room, kept);
    EXPECT_NE(InstanceIdMap_Find(100104), nullptr);
    EXPECT_EQ(OwnIds(0), (std::vector<int32_t>{100104}));
}

TEST(GameSave, DamagedCutAndForeignSavesChangeNothingAndSayWhy)
{
    SaveGame g(kGame);
    saveimage::Save image = LoadImage();
    image.definedFlags = {1, 0, 1};
    const std::vector<uint8_t> good = saveimage::Write(image);
    SetGlobal("g_num", vmtest::Real(8.0));
    Collision_RefreshDirty();
    const Snapshot before = Snapshot::Take();
    ASSERT_EQ(before.inTree, 1); // obj_a's instance is solid

    auto refused = [&](const std::vector<uint8_t>& bytes, const char* reason) -> testing::AssertionResult
    {
        g.log.console.Clear();
        const int32_t buffer = BufferOf(bytes);
        if (!Game_QueueLoadBuffer(buffer))
            return testing::AssertionFailure() << "not queued";
        if (Command_ApplyLoadGame())
            return testing::AssertionFailure() << "applied";
        Buffer_Free(buffer);
        if (!(Snapshot::Take() == before))
            return testing::AssertionFailure() << "the game changed";
        const std::string log = g.log.Text();
        if (log.find("ERROR: Game load failed, ") == std::string::npos ||
            log.find("the game goes on as it was") == std::string::npos ||
            log.find(reason) == std::string::npos)
            return testing::AssertionFailure() << "log: " << log;
        return testing::AssertionSuccess();
    };

    // Every cut of the save, from nothing to all but its last byte.
    for (size_t length = 0; length < good.size(); ++length)
    {
        std::vector<uint8_t> cut(good.begin(), good.begin() + long(length));
        ASSERT_TRUE(refused(cut, "")) << "cut at " << length;
    }

    struct Case
    {
        const char* what;
        saveimage::Save save;
        const char* reason;
    };
    std::vector<Case> cases;
    cases.push_back({"not a save", image, "holds no game save (its first value is 851, not 852)"});
    cases.back().save.formatId = 851;
    cases.push_back({"another game", image, "belongs to another game (game id 78"});
    cases.back().save.gameId = 78;
    cases.push_back({"other globals", image, "Save game format has changed"});
    cases.back().save.globals.push_back(Value::Real(1.0));
    cases.push_back({"a room the game lacks", image, "room 9 is not a room of this game"});
    cases.back().save.room = 9;
    cases.push_back({"a room command the game lacks", image, "room command -300 is not one of this game"});
    cases.back().save.roomCommand = -300;
    cases.push_back({"a running room that is not kept", image, "running room 1 is not among its kept rooms"});
    cases.back().save.room = 1;
    cases.back().save.keptRooms[1].reset();
    cases.push_back({"a bad member id", image, "has a member with the variable id -7"});
    cases.back().save.keptRooms[0]->active[0].members = {{-7, Value::Real(1.0)}};
    cases.push_back({"a damaged value", image, "a saved value is damaged"});
    cases.back().save.keptRooms[0]->active[0].members = {{100000, Value::Real(1.0)}};
    cases.back().save.keptRooms[0]->active[0].members[0].second.kind = 77;
    cases.push_back({"virtual keys without their marker", image, "virtual-key section"});
    cases.back().save.virtualKeyMarker = 1;
    for (const Case& c : cases)
        EXPECT_TRUE(refused(saveimage::Write(c.save), c.reason)) << c.what;

    // Counts that the remaining bytes cannot hold: found, not allocated.
    struct Poke
    {
        const char* what;
        int32_t value;
        const char* reason;
    };
    std::vector<uint8_t> bytes = good;
    // The kept-room count follows the camera block's slot count (0): find
    // it as the 4 bytes after the defined flags.
    saveimage::Save probe = image;
    probe.keptRooms.clear();
    const size_t roomCountAt = saveimage::Write(probe).size() - probe.virtualKeyBytes.size() - 8 - 12;
    int32_t two = 0;
    memcpy(&two, &bytes[roomCountAt], 4);
    ASSERT_EQ(two, 2);
    for (const Poke& p : {Poke{"kept rooms", 0x7FFFFFFF, "2147483647 kept-room slots"},
                          Poke{"negative kept rooms", -1, "-1 kept-room slots"}})
    {
        std::vector<uint8_t> poked = bytes;
        memcpy(&poked[roomCountAt], &p.value, 4);
        EXPECT_TRUE(refused(poked, p.reason)) << p.what;
    }
    // And a good save still loads afterwards.
    const int32_t buffer = BufferOf(good);
    ASSERT_TRUE(Game_QueueLoadBuffer(buffer));
    EXPECT_TRUE(Command_ApplyLoadGame()) << g.log.Text();
    EXPECT_EQ(g_GameState.score, 250);
}

TEST(GameSave, LayersOfARoomComeBackAndTheirElementsAreReadPast)
{
    SaveGame g(R"(
bytecode 17
major_version 2
game_id 5
room_order 0
object obj_a
end
room r0
    layer "Instances" id=3 depth=0
    instance obj_a 4 4 layer=Instances
end
)");
    ASSERT_NE(Run_Room, nullptr);
    EXPECT_NE(InstanceIdMap_Find(100001)->m_instanceFlags & INSTANCE_ON_LAYER, 0u);

    saveimage::Save image;
    image.gameId = 5;
    image.definedFlags = DefinedFlags();
    image.globals.assign(size_t(g_VariCounts.globals), Value::Unset());
    saveimage::Room room;
    saveimage::Layer instances;
    instances.id = 3;
    instances.name = "Instances";
    instances.depth = 0;
    saveimage::Layer backs;
    backs.id = 40;
    backs.name = "Backs";
    backs.depth = 100;
    backs.x = 2.5f;
    backs.hspeed = -1.0f;
    backs.visible = false;
    backs.backgrounds.push_back(saveimage::Element{{1, 0, 3, 1, 1, 1, 1, 0, 16777215, 1, 0, 1, 0}, {}});
    saveimage::Tilemap map;
    map.name = "map";
    map.width = 2;
    map.height = 2;
    map.cells = {1, 2, 3, 4};
    backs.tilemaps.push_back(map);
    backs.sprites.push_back(saveimage::Element{{2, 1, 0, 1, 1, 0, 4294967295.0, 1, 5, 6}, {}});
    backs.tiles.push_back(saveimage::Element{{1, 2, 0, 0, 8, 8, 1, 1, 0, 4294967295.0, 1, 0, 0}, {}});
    room.layers = {instances, backs};
    saveimage::Instance i;
    i.id = 100050;
    i.layer = 3;
    i.flags = 0x10 | 0x400; // the on-layer flag of the save is not taken
    room.active = {i};
    image.keptRooms = {room};
    FreshVirtualKeys(&image);
    const int32_t buffer = BufferOf(saveimage::Write(image));
    ASSERT_TRUE(Game_QueueLoadBuffer(buffer));
    ASSERT_TRUE(Command_ApplyLoadGame()) << g.log.Text();

    ASSERT_EQ(Run_Room->m_layerCount, 2);
    const CLayer* first = Run_Room->m_pLayerFirst;
    EXPECT_EQ(first->m_id, 3);
    EXPECT_STREQ(first->m_pName, "Instances");
    EXPECT_EQ(first->m_elementCount, 1);
    const CLayer* second = first->m_pNext;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->m_id, 40);
    EXPECT_EQ(second->m_depth, 100);
    EXPECT_EQ(second->m_xOffset, 2.5f);
    EXPECT_EQ(second->m_hSpeed, -1.0f);
    EXPECT_FALSE(second->m_bVisible);
    // Its background, tilemap, sprite and tile came back (non-instance
    // elements stand in the reverse of the order read).
    ASSERT_EQ(second->m_elementCount, 4);
    EXPECT_EQ(second->m_pFirstElement->m_kind, LAYER_ELEMENT_TILE);
    EXPECT_EQ(second->m_pLastElement->m_kind, LAYER_ELEMENT_BACKGROUND);
    // New layers take ids above the loaded ones.
    EXPECT_GE(Layer_GetIdFloor(), 40);
    CInstance* instance = InstanceIdMap_Find(100050);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->m_layerId, 3);
    EXPECT_NE(instance->m_instanceFlags & INSTANCE_ON_LAYER, 0u);

    // A save of the loaded room writes the same layers and elements.
    saveimage::Save expected = image;
    expected.keptRooms[0]->active[0].flags = instance->m_instanceFlags;
    expected.lastInstanceId = g_RoomLastInstanceId;
    expected.lastTileId = g_RoomLastTileId;
    const int32_t again = Buffer_Create(16, eBuffer_Grow, 1);
    ASSERT_TRUE(Game_SaveToBuffer(again));
    EXPECT_EQ(Difference(BytesOf(again), saveimage::Write(expected)), "");
}

TEST(GameSave, LoadsWaitInTheirQueueAsTheyShould)
{
    SaveGame g(kGame);
    TestFileArea area("SaveQueue");
    saveimage::Save image = LoadImage();
    image.definedFlags = DefinedFlags();
    const std::vector<uint8_t> bytes = saveimage::Write(image);

    // Nothing is queued: the step finds nothing to apply.
    EXPECT_FALSE(Command_ApplyLoadGame());
    // A buffer that does not exist.
    EXPECT_FALSE(Game_QueueLoadBuffer(42));
    EXPECT_NE(g.log.Text().find("WARNING: No buffer available for 42\n"), std::string::npos);
    // A file that exists nowhere: the path is empty.
    Game_QueueLoadFile("nothing.sav");
    EXPECT_NE(g.log.Text().find("WARNING: Game load failed,  not found\n"), std::string::npos);

    // game_load_buffer twice: the second replaces the first, and the queued
    // buffer cannot be deleted while it waits.
    image.score = 1;
    const int32_t first = BufferOf(saveimage::Write(image));
    image.score = 2;
    const int32_t second = BufferOf(saveimage::Write(image));
    ASSERT_TRUE(Game_QueueLoadBuffer(first));
    ASSERT_TRUE(Game_QueueLoadBuffer(second));
    EXPECT_EQ(Buffer_Get(first)->m_Users, 0);
    EXPECT_EQ(Buffer_Get(second)->m_Users, 1);
    ASSERT_TRUE(Command_ApplyLoadGame());
    EXPECT_EQ(g_GameState.score, 2);
    EXPECT_EQ(Buffer_Get(second)->m_Users, 0);

    // game_load: the file is read at once; a second game_load is ignored, and
    // so is a game_load_buffer while game_load's buffer waits.
    TestFileArea::WriteFile(area.SaveArea() + "/slot.sav", std::string(bytes.begin(), bytes.end()));
    image.score = 3;
    const std::vector<uint8_t> other = saveimage::Write(image);
    TestFileArea::WriteFile(area.SaveArea() + "/other.sav", std::string(other.begin(), other.end()));
    int32_t liveBefore = 0, slots = 0;
    Buffer_CountLive(&liveBefore, &slots);
    g.log.console.Clear();
    Game_QueueLoadFile("slot.sav");
    TestFileArea::WriteFile(area.SaveArea() + "/slot.sav", "changed after the call");
    Game_QueueLoadFile("other.sav");
    EXPECT_FALSE(Game_QueueLoadBuffer(first));
    EXPECT_NE(g.log.Text().find("WARNING: Load game being ignored due to load game already queued\n"),
              std::string::npos);
    ASSERT_TRUE(Command_ApplyLoadGame()) << g.log.Text();
    EXPECT_EQ(g_GameState.score, 250);
    // game_load's own buffer is gone again.
    int32_t liveAfter = 0;
    Buffer_CountLive(&liveAfter, &slots);
    EXPECT_EQ(liveAfter, liveBefore);

    // A save in the bundle is found when the save area has none.
    area.WriteBundleFile("bundled.sav", std::string(other.begin(), other.end()));
    Game_QueueLoadFile("bundled.sav");
    ASSERT_TRUE(Command_ApplyLoadGame()) << g.log.Text();
    EXPECT_EQ(g_GameState.score, 3);
}

TEST(GameSave, SavesThatCannotBeWrittenWholeWriteNothing)
{
    SaveGame g(kGame);
    TestFileArea area("SaveRefusals");
    // A fixed buffer too small for the save keeps what it held.
    const int32_t small = Buffer_Create(64, eBuffer_Fixed, 1);
    IBuffer* b = Buffer_Get(small);
    memset(b->m_pData, 0xAB, 64);
    b->m_Position = 3;
    EXPECT_FALSE(Game_SaveToBuffer(small));
    EXPECT_EQ(b->m_Position, 3);
    for (int32_t i = 0; i < 64; ++i)
        ASSERT_EQ(b->m_pData[i], 0xAB) << i;
    EXPECT_NE(g.log.Text().find("cannot hold the save"), std::string::npos);
    // A fixed buffer that holds it takes it at its aligned position.
    const int32_t big = Buffer_Create(100000, eBuffer_Fixed, 4);
    Buffer_Get(big)->m_Position = 5;
    ASSERT_TRUE(Game_SaveToBuffer(big));
    const std::vector<uint8_t> atEight = BytesOf(big, 8);
    const int32_t aligned = Buffer_Create(16, eBuffer_Grow, 4);
    ASSERT_TRUE(Game_SaveToBuffer(aligned));
    const std::vector<uint8_t> fromZero = BytesOf(aligned);
    EXPECT_EQ(
        Difference(std::vector<uint8_t>(atEight.begin(), atEight.begin() + long(fromZero.size())), fromZero),
        "");
    EXPECT_EQ(Buffer_Get(big)->m_Position, 8 + int32_t(fromZero.size()));
    // game_save_buffer of a buffer that does not exist.
    EXPECT_FALSE(Game_SaveToBuffer(999));

    // game_save writes the file whole, as a save into a buffer of alignment
    // 1 holds it.
    Game_SaveToFile("Slot1.SAV");
    const std::string path = area.SaveArea() + "/slot1.sav";
    ASSERT_TRUE(TestFileArea::Exists(path)) << g.log.Text();
    const int32_t plain = Buffer_Create(16, eBuffer_Grow, 1);
    ASSERT_TRUE(Game_SaveToBuffer(plain));
    const std::string file = TestFileArea::ReadFile(path);
    EXPECT_EQ(Difference(std::vector<uint8_t>(file.begin(), file.end()), BytesOf(plain)), "");
    // A name the sandbox keeps out of reach is not written.
    g.log.console.Clear();
    Game_SaveToFile("/etc/talvexion-save-test.sav");
    EXPECT_FALSE(TestFileArea::Exists("/etc/talvexion-save-test.sav"));
}

TEST(GameSave, ARoomWithPhysicsRefusesTheSaveBeforeAnythingIsWritten)
{
    SaveGame g(R"(
bytecode 17
major_version 1
room_order 0
room r0 physics=1
end
)");
    TestFileArea area("SavePhysics");
    const int32_t buffer = Buffer_Create(16, eBuffer_Grow, 1);
    try
    {
        Game_SaveToBuffer(buffer);
        ADD_FAILURE() << "no error";
    }
    catch (const ZrTXSException& e)
    {
        EXPECT_EQ(std::string(e.Message()), "ERROR: game_save unavailable for rooms using physics");
    }
    EXPECT_EQ(Buffer_Get(buffer)->m_Position, 0);
    EXPECT_EQ(Buffer_Get(buffer)->m_UsedSize, 0);
    EXPECT_THROW(Game_SaveToFile("physics.sav"), ZrTXSException);
    EXPECT_FALSE(TestFileArea::Exists(area.SaveArea() + "/physics.sav"));
}

// What the runner's start installs beside the graphics (the camera block of
// a save among it) goes with the program's reset, which the tests and the
// fuzz targets run between games: a save after the reset is the save of the
// same state in a program that never started the graphics.
TEST(GameSave, ASaveAfterTheProgramsResetHoldsOnlyTheSavedState)
{
    auto saveOfAFreshGame = []
    {
        SaveGame g(kGame);
        const int32_t buffer = Buffer_Create(16, eBuffer_Grow, 1);
        EXPECT_TRUE(Game_SaveToBuffer(buffer));
        return BytesOf(buffer);
    };
    const std::vector<uint8_t> plain = saveOfAFreshGame();
    ASSERT_FALSE(plain.empty());
    Graphics_InstallRunServices();
    ASSERT_NE(g_GameSaveCameras.save, nullptr);
    Program_ResetAll();
    g_CodeDoor = CodeDoorState{nullptr, false};
    EXPECT_EQ(g_GameSaveCameras.save, nullptr);
    EXPECT_EQ(Difference(saveOfAFreshGame(), plain), "");
}
