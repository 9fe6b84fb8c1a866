// Starting and ending the game on a loaded game: the first room, a game
// whose extensions refuse to start, and the room speed that paces frames.
#include "Files/Function/Function_Platform.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_Main.h"
#include "Files/Support/Support_Console.h"
#include "Linux/Window/Window.h"
#include "Linux/Window/Window_Test.h"
#include "Talvexion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace objtest;

namespace
{

// The order lists r1 before r0, so the game starts in r1. The rooms differ in speed (45 against 0)
// and in instance count (2 against 1), which lets the tests tell which one is running.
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

// Ties a started game's global state to a scope. The log pointers are saved by the member
// initialisers, replaced in the constructor body and put back by the destructor, so nothing leaks
// into the next test.
struct StartedGame
{
    // The comma expression runs ResetWorldState before the game is built from the source, so no
    // earlier test's world is left when loading begins.
    explicit StartedGame(const std::string& source) : game((ResetWorldState(), source))
    {
        g_pMainLog = &console;
        g_pDebugLog = &console;
    }
    ~StartedGame()
    {
        // Also runs after a refused start and after tests that called EndGame themselves, so it
        // must bear being called twice.
        EndGame();
        Run_ExtensionInit = nullptr;
        g_bGamePreparationFailed = false;
        g_bGameRunning = false;
        PendingRoomCommand = ROOM_COMMAND_NONE;
        Room_FreeAll();
        ResetWorldState();
        // Restored in the destructor body, while console still exists; the globals would otherwise
        // point to a destroyed member.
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
    // One instance marks r0, where r1 had two.
    EXPECT_EQ(Run_Room->m_activeCount, 1);
    // A room speed of 0 paces the game at 1 frame a second.
    EXPECT_EQ(Run_TargetRate(), 1);
    // The rate of 1 is worked out for pacing only; the resource keeps its 0.
    EXPECT_EQ(Room_Data(0)->m_speed, 0);
}

TEST(GameStart, RefusedExtensionsEndTheGameWithAnError)
{
    StartedGame g(kGame);
    Run_ExtensionInit = [] { return false; };
    // Set beforehand so that the false expected below shows StartGame cleared it.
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
    // Static, so the captureless lambdas can reach it; cleared because it outlives a single run of
    // the test.
    static std::vector<std::string> calls;
    calls.clear();
    const RunGraphicsServices saved = g_RunGraphics;
    g_RunGraphics.saveRenderState = [] { calls.push_back("save"); };
    g_RunGraphics.defaultRenderStates = [] { calls.push_back("defaults"); };
    g_RunGraphics.followInterpolation = [] { calls.push_back("interpolation"); };
    {
        // The inner scope ends before the services are restored, so the EndGame in the destructor
        // still reaches the recording hooks.
        StartedGame g(kGame);
        Run_ResetGlobals();
        ASSERT_TRUE(StartGame());
        EndGame();
    }
    g_RunGraphics = saved;
    // Only the first three calls are compared, since the second EndGame may add more.
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
              (std::vector<std::string>{"interpolation", "save", "defaults"}));
}

TEST(GameStart, TheCursorFollowsTheOptionsAtTheStartAndComesBackAtTheEnd)
{
    TestWindowScope window;
    for (const bool shown : {true, false})
    {
        StartedGame g(kGame);
        g_Options.flags[kOptionCursorShown] = shown;
        // Neither 0 nor -1, so the check below passes only if Run_ResetGlobals wrote the cursor.
        Window().setCursor(-7);
        Run_ResetGlobals();
        EXPECT_EQ(Window().getCursor(), shown ? 0 : -1) << shown;
        ASSERT_TRUE(StartGame());
        Window().setCursor(-3); // window_set_cursor during the game
        EndGame();
        // The end gives 0 in both passes, even where the option had hidden the cursor with -1.
        EXPECT_EQ(Window().getCursor(), 0) << shown;
        // StartedGame does not restore the options, so the flag is put back by hand.
        g_Options.flags[kOptionCursorShown] = true;
    }
}

TEST(GameStart, RoomDrawingGlobalsGetTheirStartValues)
{
    static std::vector<int32_t> parts;
    parts.clear();
    const RunGraphicsServices saved = g_RunGraphics;
    g_RunGraphics.resetRoomDrawing = [](int32_t part) { parts.push_back(part); };
    DisplayGuiState& gui = g_DisplayGui;
    // A game that set its GUI and switched automatic drawing off.
    auto changeGui = [&gui]
    {
        gui.guiWidth = 320;
        gui.guiHeight = 200;
        gui.guiMaximised = true;
        gui.guiOffsetX = 4.0f;
        gui.guiScaleY = 2.0f;
        gui.guiPass = true;
        gui.appSurfaceDrawAutomatically = false;
        gui.appSurfaceEnabled = false;
    };

    changeGui();
    Command_InitGlobals();
    EXPECT_EQ(gui.guiWidth, -1);
    EXPECT_EQ(gui.guiHeight, -1);
    EXPECT_TRUE(gui.appSurfaceDrawAutomatically);

    // Reading a game's rooms puts the GUI back, but not the surface's switches.
    changeGui();
    Room_Init();
    EXPECT_EQ(gui.guiWidth, -1);
    EXPECT_FALSE(gui.guiMaximised);
    // This is 2 to the power 31, which a float holds exactly, so the equality test is sound.
    EXPECT_EQ(gui.guiOffsetX, 2147483648.0f);
    EXPECT_EQ(gui.guiScaleY, 1.0f);
    EXPECT_FALSE(gui.guiPass);
    EXPECT_FALSE(gui.appSurfaceDrawAutomatically);
    EXPECT_FALSE(gui.appSurfaceEnabled);

    Room_Reset();
    // Dirties the state again, so the values below can only come from Command_FreeGlobals, which
    // resets the surface switches that Room_Init left alone.
    changeGui();
    Command_FreeGlobals();
    EXPECT_EQ(gui.guiWidth, -1);
    EXPECT_TRUE(gui.appSurfaceDrawAutomatically);
    EXPECT_TRUE(gui.appSurfaceEnabled);
    g_RunGraphics = saved;
    // One list spans all the calls above, so order counts: full resets come first and last, port
    // scales and cursor between them.
    EXPECT_EQ(parts, (std::vector<int32_t>{ROOM_DRAWING_ALL, ROOM_DRAWING_PORT_SCALES, ROOM_DRAWING_CURSOR,
                                           ROOM_DRAWING_ALL}));
    // gui refers to the shared g_DisplayGui, so later tests would see leftovers without this.
    DisplayGui_Reset();
}
