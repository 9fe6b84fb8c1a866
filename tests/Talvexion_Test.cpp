// The game's preparation steps and the least frame tick.
#include "Files/Code/Code_Object.h"
#include "Files/Run/Run_Main.h"
#include "Platform/Clock/Clock.h"
#include "Files/Support/Support_Console.h"
#include "Talvexion.h"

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
