// Input recording and playback on the real executable: a player's input
// (xdotool under Xvfb) recorded by one run and played back by another, or
// by the game itself after a restart, drives the game to the same printed
// state, step by step.
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace gamesrc;
using namespace gamesrc::calls;

namespace
{

constexpr int kRecordedSteps = 120;

// Code that leaves a builtin's result for integer arguments on the stack.
std::string Value(const std::string& builtin, const std::vector<int>& args)
{
    std::string code;
    for (size_t i = args.size(); i-- > 0;)
        code += "    push.i " + std::to_string(args[i]) + "\n    conv.i.v\n";
    return code + "    call.i " + builtin + " " + std::to_string(args.size()) + "\n";
}

// Prints "> " and the values (code that leaves each on the stack), blank
// separated, on one line.
std::string PrintValues(const std::vector<std::string>& values)
{
    std::string code = "    push.s \"> \"\n    conv.s.v\n";
    for (size_t i = 0; i < values.size(); ++i)
    {
        if (i > 0)
            code += "    push.s \" \"\n    conv.s.v\n    add.v.v\n";
        code += values[i] + "    call.i string 1\n    add.v.v\n";
    }
    return code + "    call.i show_debug_message 1\n    popz.v\n";
}

// What a step of the game shows of its input (and, when asked, of its
// random numbers).
std::string PrintState(bool random)
{
    std::vector<std::string> values = {"    push.v global.n\n",
                                       "    push.v builtin.mouse_x\n",
                                       "    push.v builtin.mouse_y\n",
                                       Value("keyboard_check", {65}),
                                       Value("keyboard_check_pressed", {65}),
                                       Value("mouse_check_button", {1}),
                                       "    push.v builtin.keyboard_lastkey\n"};
    if (random)
        values.push_back(Value("irandom", {1000}));
    return PrintValues(values);
}

std::string Increment(const std::string& variable)
{
    return "    push.v " + variable + "\n    push.e 1\n    add.i.v\n    pop.v.v " + variable + "\n";
}

// Jumps to the label when the variable is above the value.
std::string IfAbove(const std::string& variable, int value, const std::string& label)
{
    return "    push.v " + variable + "\n    push.e " + std::to_string(value) + "\n    set.i.v gt\n    bt " + label +
           "\n";
}

std::string Header(const std::string& name)
{
    return "bytecode 17\ngame_name \"" + name + "\"\ndisplay_name \"Playback test\"\nwindow 320 240\nroom_order 0\n";
}

// An act of the player on the game's window ("%1").
void Xdo(const std::string& step)
{
    ASSERT_TRUE(TestX_Xdo(step, "Playback test")) << step;
}

bool AnyWith(const std::vector<std::string>& states, const std::string& piece)
{
    for (const std::string& s : states)
    {
        if (s.find(piece) != std::string::npos)
            return true;
    }
    return false;
}

// Waits until a step's state line holding that piece has been printed.
bool WaitForState(const std::string& piece)
{
    return TestGameRun_WaitForPrintedLines([&](const std::vector<std::string>& lines)
                                           { return AnyWith(lines, piece); });
}

// The player: the pointer into the window, A held until a step has seen it
// pressed, a click somewhere else held until a step has seen the button
// down (however long the steps of a loaded machine take).
void Player()
{
    Xdo("windowfocus --sync %1 mousemove --window %1 50 60 keydown a");
    ASSERT_TRUE(WaitForState(" 1 1 0 65"));
    Xdo("keyup a mousemove --window %1 120 70 mousedown 1");
    ASSERT_TRUE(WaitForState(" 120 70 0 0 1 "));
    Xdo("mouseup 1");
}

// The state lines after a marker line, up to the next line that is no
// state line (state lines start with a digit).
std::vector<std::string> StatesAfter(const std::vector<std::string>& lines, const std::string& marker)
{
    std::vector<std::string> states;
    bool in = false;
    for (const std::string& line : lines)
    {
        if (line == marker)
        {
            in = true;
            continue;
        }
        if (!in)
            continue;
        if (line.empty() || line[0] < '0' || line[0] > '9')
            break;
        states.push_back(line);
    }
    return states;
}

} // namespace

TEST(InputPlaybackEndToEnd, ARawRecordingPlayedBackGivesTheSameSteps)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string file = std::string(TALVEXION_BINARY_DIR) + "/e2e-input-" + std::to_string(getpid()) + ".raw";
    std::remove(file.c_str());
    // Every step shows its input; the game ends itself after 180 steps.
    const std::string source = Header("rawplayback") + "code ctl_create\n    push.e 0\n    pop.v.i global.n\n" +
                               PrintLine("ready") +
                               "    exit.i\nend\ncode ctl_step\n" + Increment("global.n") + PrintState(false) +
                               IfAbove("global.n", 179, "@end") + "    exit.i\n@end:\n" + Call("game_end") +
                               "    exit.i\nend\n" + R"(
object obj_ctl
    event create 0 ctl_create
    event step 0 ctl_step
end
room first speed=60 width=320 height=240
    instance obj_ctl 0 0
end
)";
    TestGameOptions record;
    record.extraArgs = {"-record", file};
    const TestGameRun recorded = RunTestGame(
        source, kTestGameGuardMs,
        []
        {
            ASSERT_TRUE(TestGameRun_WaitForPrinted("ready"));
            Player();
        },
        record);
    EXPECT_EQ(recorded.code, 0) << recorded.out;
    const std::vector<std::string> states = StatesAfter(recorded.Printed(), "ready");
    ASSERT_EQ(states.size(), 180u) << recorded.out;
    // The player was seen: A held, and the click at (120, 70).
    EXPECT_TRUE(AnyWith(states, " 1 1 0 65")) << recorded.out; // A pressed
    EXPECT_TRUE(AnyWith(states, " 120 70 0 0 1 ")) << recorded.out;
    FILE* f = std::fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    EXPECT_EQ(std::ftell(f), 180L * 5146L);
    std::fclose(f);

    // Played back with nobody at the devices.
    TestGameOptions play;
    play.extraArgs = {"-playback", file};
    const TestGameRun played = RunTestGame(source, kTestGameGuardMs, {}, play);
    EXPECT_EQ(played.code, 0) << played.out;
    EXPECT_EQ(StatesAfter(played.Printed(), "ready"), states);
    std::remove(file.c_str());
}

TEST(InputPlaybackEndToEnd, AGameReplaysItsOwnRecordingWithItsRandomNumbers)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    // Waiting for Space, then recording mouse 0 and the keyboard for 120
    // steps with random numbers drawn; saved, the game restarts and plays
    // the recording back, which restores the random state.
    const std::string create =
        "    push.e 0\n    pop.v.i global.n\n    push.e 0\n    pop.v.i global.on\n" +
        Into("global.again", "file_exists", {S("run.kbz")}) + "    push.v global.again\n    conv.v.b\n    bf @fresh\n" +
        PrintLine("playing") + Do("kbz_input_playback", {S("run.kbz")}) +
        "    push.e 1\n    pop.v.i global.on\n    exit.i\n@fresh:\n" + PrintLine("ready") + "    exit.i\n";
    const std::string step =
        "    push.v global.on\n    conv.v.b\n    bt @on\n" + Value("keyboard_check_pressed", {32}) +
        "    conv.v.b\n    bf @off\n" +
        Do("randomise", {}) + Do("kbz_record_input_playback", {I(5)}) + PrintLine("recording") +
        "    push.e 1\n    pop.v.i global.on\n@off:\n    exit.i\n@on:\n" + Increment("global.n") +
        IfAbove("global.n", kRecordedSteps, "@past") + PrintState(true) + "    push.v global.again\n    conv.v.b\n    bt @past\n" +
        IfAbove("global.n", kRecordedSteps - 1, "@save") + "    exit.i\n@save:\n" +
        Do("kbz_save_input_playback", {S("run.kbz")}) + PrintLine("saved") + Call("game_restart") +
        "@past:\n    exit.i\n";
    // Other system events (the audio system's status) pass.
    const std::string async =
        Into("global.kind", "ds_map_find_value", {V("builtin.async_load"), S("type")}) +
        "    push.v global.kind\n    push.s \"ReplayPlaybackStopped\"\n    set.s.v eq\n    bf @other\n" +
        PrintVar("global.kind") + Call("game_end") + "@other:\n    exit.i\n";
    const std::string source = Header("selfplayback") + "code ctl_create\n" + create + "end\ncode ctl_step\n" + step +
                               "end\ncode ctl_system\n" + async + "end\n" + R"(
object obj_ctl
    event create 0 ctl_create
    event step 0 ctl_step
    event other 75 ctl_system
end
room first speed=60 width=320 height=240
    instance obj_ctl 0 0
end
)";
    const TestGameRun r = RunTestGame(source, kTestGameGuardMs,
                                      []
                                      {
                                          ASSERT_TRUE(TestGameRun_WaitForPrinted("ready"));
                                          Xdo("windowfocus --sync %1 mousemove --window %1 10 10 key space");
                                          ASSERT_TRUE(TestGameRun_WaitForPrinted("recording"));
                                          Player();
                                      });
    EXPECT_EQ(r.code, 0) << r.out;
    const std::vector<std::string> lines = r.Printed();
    const std::vector<std::string> recorded = StatesAfter(lines, "recording");
    const std::vector<std::string> played = StatesAfter(lines, "playing");
    ASSERT_EQ(recorded.size(), size_t(kRecordedSteps)) << r.out;
    EXPECT_TRUE(AnyWith(recorded, " 1 1 0 65 ")) << r.out;
    EXPECT_EQ(played, recorded) << r.out;
    // The recording ran out once, and said so.
    EXPECT_EQ(lines.back(), "ReplayPlaybackStopped") << r.out;
    EXPECT_NE(r.out.find("Found input playback of 120 frames \n"), std::string::npos) << r.out;
}
