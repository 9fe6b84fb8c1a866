// Starting and ending the game on a loaded game: the first room, a game
// whose extensions refuse to start, and the room speed that paces frames.
#include "Files/Object/Object_TestSupport.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_Main.h"
#include "Files/Support/Support_Console.h"
#include "Talvexion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace objtest;

namespace
{

const char* kGame = R"(
bytecode 17
major_version 1
room_order 1 0
object obj_a
end
room r0 speed=0
    instance obj_a 0 0
end
room r1 speed=45
    instance obj_a 0 0
    instance obj_a 5 5
end
)";

struct StartedGame
{
    explicit StartedGame(const std::string& source) : game((ResetWorldState(), source))
    {
        g_pMainLog = &console;
        g_pDebugLog = &console;
    }
    ~StartedGame()
    {
        EndGame();
        Run_ExtensionInit = nullptr;
        g_bGamePreparationFailed = false;
        g_bGameRunning = false;
        PendingRoomCommand = ROOM_COMMAND_NONE;
        Room_FreeAll();
        ResetWorldState();
        g_pMainLog = oldMain;
        g_pDebugLog = oldDebug;
    }
    TErrStreamConsole console;
    tagIConsole* oldMain = g_pMainLog;
    tagIConsole* oldDebug = g_pDebugLog;
    vmtest::Game game;
};

} // namespace

TEST(GameStart, EntersTheFirstRoomOfTheOrder)
{
    StartedGame g(kGame);
    ASSERT_TRUE(StartGame());
    ASSERT_NE(Run_Room, nullptr);
    EXPECT_EQ(Run_Room->m_width, Room_Data(1)->m_width);
    EXPECT_EQ(Run_Room->m_activeCount, 2);
    EXPECT_EQ(PendingRoomCommand, ROOM_COMMAND_NONE);
    // Outside version-2 mode the running room's speed paces the frames.
    EXPECT_EQ(Run_TargetRate(), 45);
    // A room switch leaves the resource alone and builds the next room.
    SwitchRoom(0);
    ASSERT_NE(Run_Room, nullptr);
    EXPECT_EQ(Run_Room->m_activeCount, 1);
    // A room speed of 0 paces the game at 1 frame a second.
    EXPECT_EQ(Run_TargetRate(), 1);
    EXPECT_EQ(Room_Data(0)->m_speed, 0);
}

TEST(GameStart, RefusedExtensionsEndTheGameWithAnError)
{
    StartedGame g(kGame);
    Run_ExtensionInit = [] { return false; };
    g_bGameRunning = true;
    EXPECT_FALSE(StartGame());
    EXPECT_EQ(Run_Room, nullptr);
    EXPECT_FALSE(g_bGameRunning);
    EXPECT_TRUE(g_bGamePreparationFailed);
    EXPECT_NE(std::string(g.console.Text()).find("Extension initialisation failed: the game ends.\n"),
              std::string::npos);
}

TEST(GameStart, TheRenderStateIsSavedAtTheStartAndDefaultedAtTheEnd)
{
    static std::vector<std::string> calls;
    calls.clear();
    const RunGraphicsServices saved = g_RunGraphics;
    g_RunGraphics.saveRenderState = [] { calls.push_back("save"); };
    g_RunGraphics.defaultRenderStates = [] { calls.push_back("defaults"); };
    g_RunGraphics.followInterpolation = [] { calls.push_back("interpolation"); };
    {
        StartedGame g(kGame);
        Run_ResetGlobals();
        ASSERT_TRUE(StartGame());
        EndGame();
    }
    g_RunGraphics = saved;
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
              (std::vector<std::string>{"interpolation", "save", "defaults"}));
}
