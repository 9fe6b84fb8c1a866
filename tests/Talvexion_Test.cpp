// The game's preparation steps and the least frame tick.
#include "Files/Code/Code_Object.h"
#include "Files/Run/Run_Main.h"
#include "Platform/Clock/Clock.h"
#include "Platform/MemoryManager.h"
#include "Files/Support/Support_Console.h"
#include "Files/Graphics_API/CommonOpenGL/GLDevice/GL_Recorder.h"
#include "Linux/Window/Window_Test.h"
#include "Platform/Clock/Clock_Test.h"
#include "Platform/FileSystem/FileSystem_Test.h"
#include "Talvexion.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

int g_Ran = 0;
bool Succeeds()
{
    ++g_Ran;
    return true;
}
bool Fails()
{
    ++g_Ran;
    return false;
}

struct LogCapture
{
    TErrStreamConsole console;
    tagIConsole* oldMain = g_pMainLog;
    tagIConsole* oldDebug = g_pDebugLog;
    LogCapture()
    {
        g_pMainLog = &console;
        g_pDebugLog = &console;
    }
    ~LogCapture()
    {
        g_pMainLog = oldMain;
        g_pDebugLog = oldDebug;
    }
};

} // namespace

TEST(PrepareGame, StopsAtTheFirstFailureAndShowsItsMessageOnce)
{
    const PrepareStep steps[] = {
        {"Extension_Prepare() ", Succeeds, nullptr},
        {"Script_Prepare() ", Fails, "Failed to compile the scripts."},
        {"TimeLine_Prepare() ", Succeeds, "Failed to compile the actions in the time lines."},
    };
    {
        LogCapture log;
        g_Ran = 0;
        EXPECT_FALSE(PrepareGame_RunSteps(steps, 3));
        EXPECT_EQ(g_Ran, 2);
        EXPECT_STREQ(
            log.console.Text(),
            "Extension_Prepare() \nScript_Prepare() \nShowMessage: Failed to compile the scripts.\n");
    }
    {
        LogCapture log;
        EXPECT_TRUE(PrepareGame_RunSteps(steps, 1));
        EXPECT_STREQ(log.console.Text(), "Extension_Prepare() \nFinished PrepareGame() \n");
    }
}

TEST(FrameTick, GameEndAndQuitEndTheLoopAndRoomChangesAreNotPresented)
{
    Timing_Init();
    const struct
    {
        int32_t command;
        bool running;
        bool swap;
    } cases[] = {
        {ROOM_COMMAND_NONE, true, true},
        {ROOM_COMMAND_GAME_END, false, true},
        {ROOM_COMMAND_QUIT, false, true},
        {3, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.command);
        g_bGameRunning = true;
        PendingRoomCommand = c.command;
        Run_Frame();
        EXPECT_EQ(g_bGameRunning, c.running);
        EXPECT_EQ(g_bSwapAfterFrame, c.swap);
    }
    PendingRoomCommand = ROOM_COMMAND_NONE;
    g_bGameRunning = false;
    EXPECT_EQ(Run_TargetRate(), 60);
}

TEST(FrameTick, RunStartOpensTheLoop)
{
    Timing_Init();
    LogCapture log;
    g_bGameRunning = false;
    Run_Start();
    EXPECT_TRUE(g_bGameRunning);
    // The game starts first (without rooms nothing more than the object
    // lists and the memory in use), then the loop opens.
    const std::string text = log.console.Text();
    const std::string opening = "**********************************.\nEntering main loop.\n"
                                "**********************************.\n";
    ASSERT_GE(text.size(), opening.size());
    EXPECT_EQ(text.substr(text.size() - opening.size()), opening);
    EXPECT_NE(text.find("Total memory used = "), std::string::npos);
    g_bGameRunning = false;
}

// The runner's whole start, frame loop and -exit chain in this process, on
// the test edges: an in-memory bundle and save area, a window without a
// display, the recording GL device, a clock that runs as fast as it is read. Each game enters its
// first room, runs its events and sees its own save area; the first game's
// game_end does not leak into the second.
TEST(RunnerExitChain, BothGamesRunOnTheTestEdges)
{
    TestClockScope clock;
    TestFileSystemScope files;
    TestWindowScope window;
    GLRecorder gl;
    auto game = [](const std::string& name)
    {
        const std::vector<uint8_t> image = gamebuilder::BuildFromSource(
            "bytecode 17\ngame_name \"" + name + "\"\nwindow 320 240\nroom_order 0\ncode cr\n"
            "    push.s \"> create " + name + " \"\n    conv.s.v\n    push.v builtin.game_save_id\n"
            "    call.i string 1\n    add.v.v\n    call.i show_debug_message 1\n    popz.v\n    exit.i\nend\n"
            "code st\n    push.i 0\n    conv.i.v\n    call.i game_end 1\n    popz.v\n    exit.i\nend\n"
            "object obj\n    event create 0 cr\n    event step 0 st\nend\nroom r0\n    instance obj 10 10\nend\n");
        return std::string(image.begin(), image.end());
    };
    TestFileSystem_Put("assets/game.unx", game("first"));
    TestFileSystem_Put("assets/second.unx", game("second"));
    // A game that never ends is closed after a while, as a player would.
    TestWindow_CloseAfterSwaps(1000);
    // The runner turns the memory manager's pools on; they go back after.
    struct PoolsBack
    {
        bool was = MemoryManager::PoolsEnabled();
        ~PoolsBack() { MemoryManager::SetPoolsEnabled(was); }
    } poolsBack;
    LogCapture log;
    char* argv[] = {const_cast<char*>("talvexion"), const_cast<char*>("-exit"), const_cast<char*>("second.unx"),
                    const_cast<char*>("-headless"), const_cast<char*>("-noaudio")};
    EXPECT_EQ(TalvexionMain(5, argv), 0);
    const std::string text = log.console.Text();
    const size_t first = text.find("> create first /home/tester/.config/first//");
    const size_t firstEnd = text.find("###game_end###0", first);
    const size_t second = text.find("> create second /home/tester/.config/second//", firstEnd);
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(firstEnd, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_NE(text.find("###game_end###0", second), std::string::npos) << text;
    EXPECT_FALSE(TestWindow_IsOpen());
}
