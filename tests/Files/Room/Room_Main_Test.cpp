// The room chunk read into the room table: settings, definitions, holes,
// the room order, damaged records, and rooms made at run time.
#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Main.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Variable_BuiltIn_Accessors.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace objtest;

namespace
{

const char* kRooms = R"(
bytecode 17
room_order 2 0
code rc
    exit.i
end
code ic
    exit.i
end
object obj_a
end
object obj_b
end
room r_first width=320 height=200 speed=45 persistent=1 colour=0x112233 creation=rc physics=1 gravity_y=9.8
    caption "Hi"
    instance obj_a 10 20 creation=ic
    instance obj_b 30 40
end
room -
room r_third
end
)";

struct RoomGame
{
    explicit RoomGame(const std::string& source) : game((ResetWorldState(), source)) {}
    ~RoomGame()
    {
        Room_FreeAll();
        ResetWorldState();
    }
    vmtest::Game game;
};

std::vector<RoomInstanceDef> Definitions(const CRoom* room)
{
    std::vector<RoomInstanceDef> defs;
    if (room->m_pInstanceDefs == nullptr)
        return defs;
    for (int64_t i = 0; i < room->m_pInstanceDefs->count; ++i)
        defs.push_back(RoomInstanceDef_Read(room->m_pInstanceDefs->records[i]));
    return defs;
}

std::string LoadError(const std::string& source, const std::vector<gamebuilder::Malformations::Poke>& pokes)
{
    gamebuilder::GameFile model = gamebuilder::ParseSource(source);
    for (const gamebuilder::Malformations::Poke& p : pokes)
        model.malform.pokes.push_back(p);
    ResetWorldState();
    std::string error;
    try
    {
        vmtest::Game game(model);
    }
    catch (const ZrTXSException& e)
    {
        error = e.Message();
    }
    Room_FreeAll();
    ResetWorldState();
    vmtest::ResetProgramState();
    return error;
}

} // namespace

TEST(RoomChunk, RecordsHolesNamesAndSettings)
{
    RoomGame g(kRooms);
    EXPECT_EQ(Room_Number(), 3);
    EXPECT_EQ(Room_Count(), 2);
    EXPECT_TRUE(Room_Exists(0));
    EXPECT_FALSE(Room_Exists(1));
    EXPECT_FALSE(Room_Exists(3));
    EXPECT_FALSE(Room_Exists(-1));
    EXPECT_STREQ(Room_GetName(0), "r_first");
    EXPECT_STREQ(Room_GetName(1), "<undefined>");
    EXPECT_STREQ(Room_GetName(7), "<undefined>");
    EXPECT_EQ(Room_FindByName("r_third"), 2);
    EXPECT_EQ(Room_FindByName("R_THIRD"), -1);
    EXPECT_EQ(Room_Data(1), nullptr);

    const CRoom* room = Room_Data(0);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->m_width, 320);
    EXPECT_EQ(room->m_height, 200);
    EXPECT_EQ(room->m_speed, 45);
    EXPECT_TRUE(room->m_bPersistent);
    EXPECT_EQ(room->m_colour, 0x112233u);
    EXPECT_STREQ(room->m_pCaption, "Hi");
    EXPECT_NE(room->m_pCreationCode, nullptr);
    EXPECT_TRUE(room->m_bPhysicsWorldEnabled);
    // Gravity keeps its fraction.
    EXPECT_FLOAT_EQ(room->m_gravityY, 9.8f);
    EXPECT_EQ(Room_Data(2)->m_pCreationCode, nullptr);

    const std::vector<RoomInstanceDef> defs = Definitions(room);
    ASSERT_EQ(defs.size(), 2u);
    EXPECT_EQ(defs[0].objectIndex, 0);
    EXPECT_EQ(defs[0].x, 10);
    EXPECT_EQ(defs[0].y, 20);
    EXPECT_EQ(defs[0].id, 100001);
    // The code words now index the instance-code list; "none" is an
    // entry without code.
    EXPECT_NE(GetCodeByIndex(defs[0].creationCode), nullptr);
    EXPECT_EQ(GetCodeByIndex(defs[0].preCreationCode), nullptr);
    EXPECT_EQ(defs[1].objectIndex, 1);
    EXPECT_EQ(defs[1].id, 100002);
    EXPECT_EQ(GetCodeByIndex(defs[1].creationCode), nullptr);
    // The header's last instance id covers the rooms' instances.
    EXPECT_GE(g_RoomLastInstanceId, 100002);
}

TEST(RoomChunk, StretchedBackgroundsTakeTheRoomSizeOverTheirBackgroundsSize)
{
    ResetWorldState();
    Background_InstallChunkReaders();
    {
        // A 40 x 20 background (its untrimmed size) and one without a
        // picture (0 x 0).
        vmtest::Game game(R"(
bytecode 17
major_version 1
texture_page pg none
texture_entry e pg 0 0 20 10 original_width=40 original_height=20
background bg entry=e
end
background bg_empty
end
room r0 width=200 height=100
    background 0 visible=1 index=0 stretch=1
    background 1 visible=1 index=0
    background 2 index=7 stretch=1
    background 3 index=1 stretch=1
end
)");
        const CRoom* room = Room_Data(0);
        ASSERT_NE(room, nullptr);
        struct Case
        {
            int32_t slot;
            float xscale, yscale;
            double width; // background_width of the slot
        };
        for (const Case& c : {Case{0, 5, 5, 40}, Case{1, 1, 1, 40}, Case{2, 1, 1, 0}, Case{3, 1, 1, 0}})
        {
            EXPECT_EQ(room->m_backgrounds[c.slot].xscale, c.xscale) << c.slot;
            EXPECT_EQ(room->m_backgrounds[c.slot].yscale, c.yscale) << c.slot;
            CRoom* const saved = Run_Room;
            Run_Room = Room_Data(0);
            RValue width, height;
            GV_background_width(nullptr, c.slot, &width);
            GV_background_height(nullptr, c.slot, &height);
            Run_Room = saved;
            EXPECT_EQ(width.real, c.width) << c.slot;
            EXPECT_EQ(height.real, c.width / 2) << c.slot;
        }
        Room_FreeAll();
    }
    Background_Free();
    ResetWorldState();
}

TEST(RoomOrder, FirstLastNextAndPrevious)
{
    RoomGame g(kRooms);
    EXPECT_EQ(Room_OrderCount(), 2);
    EXPECT_EQ(Room_First(), 2);
    EXPECT_EQ(Room_Last(), 0);
    EXPECT_EQ(Room_Next(2), 0);
    EXPECT_EQ(Room_Previous(0), 2);
    // A room not in the order: the second entry after it, the next-to-last
    // before it (the builtins answer -1 at the ends before asking).
    EXPECT_EQ(Room_Next(1), 0);
    EXPECT_EQ(Room_Previous(1), 2);
}

// A game with no room to start in would run for ever showing nothing: the
// room step of the game's preparation refuses it with a load error, for an
// empty room order (what the builder makes of an empty source) as for an
// order whose first room the file lacks (an empty slot, or past the table).
TEST(RoomOrder, AGameWithNoRoomToStartInIsALoadError)
{
    const std::string noRoom = " the game has no room to start in\n";
    const struct
    {
        const char* what;
        std::string source;
        std::string error; // "" prepares
    } cases[] = {
        {"an empty source", "\n", "Error on load\nGEN8: the room order is empty:" + noRoom},
        {"rooms but no order", "room r\nend\n", "Error on load\nGEN8: the room order is empty:" + noRoom},
        {"an empty slot first", "room_order 1 0\nroom r\nend\nroom -\n",
         "Error on load\nGEN8: room 1, the first of the room order, is not in the file:" + noRoom},
        {"no room chunk", "room_order 0\n",
         "Error on load\nGEN8: room 0, the first of the room order, is not in the file:" + noRoom},
        {"a room to start in", "room_order 1 0\nroom -\nroom r\nend\n", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RoomGame g(c.source);
        std::string error;
        try
        {
            EXPECT_TRUE(Room_Prepare());
        }
        catch (const ZrTXSException& e)
        {
            error = e.Message();
        }
        EXPECT_EQ(error, c.error);
    }
}

TEST(RoomChunk, DamagedChunksAreLoadErrors)
{
    struct Case
    {
        const char* what;
        uint32_t at;
        uint32_t value;
    };
    const Case cases[] = {
        {"room count past the chunk", 0, 0x10000000u},
        {"record offset outside the file", 4, 0x7FFFFFF0u},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string error = LoadError(kRooms, {{"ROOM", c.at, c.value, 0}});
        EXPECT_NE(error.find("Error on load\nROOM: "), std::string::npos) << error;
    }
    EXPECT_EQ(LoadError(kRooms, {}), "");
}

TEST(RoomsAtRunTime, AddDuplicateAssignAndInstanceAdd)
{
    RoomGame g(kRooms);
    const int32_t added = Room_Add();
    EXPECT_EQ(added, 3);
    EXPECT_STREQ(Room_GetName(added), "__newroom3");
    ASSERT_NE(Room_Data(added), nullptr);
    EXPECT_TRUE(Definitions(Room_Data(added)).empty());

    const int32_t copy = Room_Duplicate(0);
    EXPECT_EQ(copy, 4);
    ASSERT_NE(Room_Data(copy), nullptr);
    EXPECT_EQ(Room_Data(copy)->m_width, 320);
    EXPECT_EQ(Definitions(Room_Data(copy)).size(), 2u);
    EXPECT_EQ(Room_Duplicate(1), -1); // a hole
    EXPECT_EQ(Room_Duplicate(99), -1);

    // An instance added at run time has no creation code (-1, never the
    // first entry of the code list) and the next id.
    const int32_t last = g_RoomLastInstanceId;
    const int32_t id = Room_Data(copy)->AddInstance(1, 5.7f, 6.2f);
    EXPECT_EQ(id, last + 1);
    const std::vector<RoomInstanceDef> defs = Definitions(Room_Data(copy));
    ASSERT_EQ(defs.size(), 3u);
    EXPECT_EQ(defs[2].creationCode, -1);
    EXPECT_EQ(defs[2].preCreationCode, -1);
    EXPECT_EQ(defs[2].x, 5);
    EXPECT_EQ(defs[2].y, 6);
    // The resource it was copied from is untouched.
    EXPECT_EQ(Definitions(Room_Data(0)).size(), 2u);

    EXPECT_TRUE(Room_Assign(added, 0));
    EXPECT_EQ(Room_Data(added)->m_width, 320);
    EXPECT_EQ(Definitions(Room_Data(added)).size(), 2u);
    EXPECT_FALSE(Room_Assign(added, 1));
    EXPECT_FALSE(Room_Assign(1, 0));
}
