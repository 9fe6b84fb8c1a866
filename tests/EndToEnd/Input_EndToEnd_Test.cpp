// Keyboard and mouse input on the real executable: xdotool types, clicks
// and turns the wheel on the game's window under Xvfb (through XTEST, as a
// player's devices would), and the game prints what its events see.
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using namespace gamesrc;

namespace
{

std::string Print(const std::string& name, const std::string& text, const std::string& more = "")
{
    return "code " + name + "\n" + PrintLine(text) + more + "    exit.i\nend\n";
}

// The game: its events print what they see; Escape ends it.
std::string InputGame(int majorVersion)
{
    return "bytecode 17\ngame_name \"input\"\ndisplay_name \"Input test\"\nwindow 320 240\nmajor_version " +
           std::to_string(majorVersion) + "\nroom_order 0\n" + Print("held_a", "held A") +
           Print("press_a", "press A") + Print("release_a", "release A") + Print("held_b", "held B") +
           Print("press_b", "press B", Call("io_clear")) + Print("release_b", "release B") +
           Print("enter", "string",
                 PrintVar("builtin.keyboard_string") + PrintVar("builtin.keyboard_lastkey") +
                     "    push.v builtin.keyboard_lastchar\n    call.i ord 1\n    pop.v.v global.lastchar\n" +
                     PrintVar("global.lastchar")) +
           Print("any_pressed", "any pressed", PrintVar("builtin.mouse_x") + PrintVar("builtin.mouse_y")) +
           Print("any_released", "any released") + Print("g_held", "global left held") +
           Print("g_pressed", "global left pressed") + Print("g_released", "global left released") +
           Print("wheel_up", "wheel up") + Print("wheel_down", "wheel down") + "code quit\n" +
           Call("game_end") + "    exit.i\nend\n" + R"(
object obj_input
    event keyboard 65 held_a
    event keypress 65 press_a
    event keyrelease 65 release_a
    event keyboard 66 held_b
    event keypress 66 press_b
    event keyrelease 66 release_b
    event keypress 13 enter
    event keypress 27 quit
    event mouse 12 any_pressed
    event mouse 13 any_released
    event mouse 50 g_held
    event mouse 53 g_pressed
    event mouse 56 g_released
    event mouse 60 wheel_up
    event mouse 61 wheel_down
end
room first speed=60 width=320 height=240
    instance obj_input 0 0
end
)";
}

size_t Count(const std::vector<std::string>& lines, const std::string& line)
{
    return size_t(std::count(lines.begin(), lines.end(), line));
}

// What the player does, once the window is there: the pointer into the
// window, A held for a while, B pressed (which clears all input) and held,
// "hi" typed and Enter, a click, the wheel up and down, then Escape. Each
// act waits until the game has seen the one before (its print), so a slow
// build's or a loaded machine's long steps cannot fold a hold into one step.
void Play()
{
    const auto run = [](const std::string& step, const std::string& window = "")
    { ASSERT_TRUE(TestX_Xdo(step, window)) << step; };
    run("windowfocus %1 mousemove --window %1 100 50 keydown a", "Input test");
    ASSERT_TRUE(TestGameRun_WaitForPrinted("press A"));
    // A is held over several steps before it goes up.
    ASSERT_TRUE(TestGameRun_WaitForPrintedLines([](const std::vector<std::string>& lines)
                                                { return Count(lines, "held A") >= 2; }));
    run("keyup a keydown b");
    ASSERT_TRUE(TestGameRun_WaitForPrinted("press B"));
    run("keyup b");
    ASSERT_TRUE(TestGameRun_WaitForPrinted("release B"));
    // "type" takes every word after it as text, so it runs on its own.
    run("type hi");
    run("key Return");
    ASSERT_TRUE(TestGameRun_WaitForPrinted("string"));
    run("click 1");
    ASSERT_TRUE(TestGameRun_WaitForPrinted("global left released"));
    run("click 4");
    ASSERT_TRUE(TestGameRun_WaitForPrinted("wheel up"));
    run("click 5");
    ASSERT_TRUE(TestGameRun_WaitForPrinted("wheel down"));
    run("key Escape");
}

size_t IndexOf(const std::vector<std::string>& lines, const std::string& line, size_t from = 0)
{
    const auto it = std::find(lines.begin() + std::min(from, lines.size()), lines.end(), line);
    return size_t(it - lines.begin());
}

void ExpectWhatThePlayerDid(const TestGameRun& r)
{
    const std::vector<std::string> lines = r.Printed();
    // A: held in the step it went down, then its press; held for several
    // steps; released once.
    ASSERT_GE(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], "held A") << r.out;
    EXPECT_EQ(lines[1], "press A") << r.out;
    EXPECT_EQ(Count(lines, "press A"), 1u) << r.out;
    EXPECT_GE(Count(lines, "held A"), 2u) << r.out;
    EXPECT_EQ(Count(lines, "release A"), 1u) << r.out;
    EXPECT_LT(IndexOf(lines, "press A"), IndexOf(lines, "release A"));
    // B's press event clears all input: B is no longer held afterwards, and
    // its release still comes.
    EXPECT_EQ(Count(lines, "held B"), 1u) << r.out;
    EXPECT_EQ(Count(lines, "press B"), 1u) << r.out;
    EXPECT_EQ(Count(lines, "release B"), 1u) << r.out;
    // Typed text: io_clear emptied "ab", then "hi"; Enter is the last key
    // and character.
    const size_t text = IndexOf(lines, "string");
    ASSERT_LT(text + 3, lines.size()) << r.out;
    EXPECT_EQ(lines[text + 1], "hi") << r.out;
    EXPECT_EQ(lines[text + 2], "13") << r.out;
    EXPECT_EQ(lines[text + 3], "13") << r.out;
    // The click at (100, 50) of the window: with no views the room position.
    const size_t click = IndexOf(lines, "any pressed");
    ASSERT_LT(click + 2, lines.size()) << r.out;
    EXPECT_EQ(lines[click + 1], "100") << r.out;
    EXPECT_EQ(lines[click + 2], "50") << r.out;
    EXPECT_EQ(Count(lines, "global left pressed"), 1u) << r.out;
    EXPECT_EQ(Count(lines, "global left released"), 1u) << r.out;
    EXPECT_EQ(Count(lines, "any released"), 1u) << r.out;
    EXPECT_EQ(Count(lines, "wheel up"), 1u) << r.out;
    EXPECT_EQ(Count(lines, "wheel down"), 1u) << r.out;
    EXPECT_LT(IndexOf(lines, "wheel up"), IndexOf(lines, "wheel down"));
}

} // namespace

TEST(InputEndToEnd, AnOlderGameSeesTheHeldButtonBeforeThePress)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const TestGameRun r = RunTestGame(InputGame(1), kTestGameGuardMs, Play);
    EXPECT_EQ(r.code, 0) << r.out;
    ExpectWhatThePlayerDid(r);
    const std::vector<std::string> lines = r.Printed();
    const size_t click = IndexOf(lines, "any pressed");
    ASSERT_GT(click, 0u) << r.out;
    EXPECT_EQ(lines[click - 1], "global left held") << r.out;
    EXPECT_EQ(lines[click + 3], "global left pressed") << r.out;
}

TEST(InputEndToEnd, AVersionTwoGameSeesThePressBeforeTheHeldButton)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const TestGameRun r = RunTestGame(InputGame(2), kTestGameGuardMs, Play);
    EXPECT_EQ(r.code, 0) << r.out;
    ExpectWhatThePlayerDid(r);
    const std::vector<std::string> lines = r.Printed();
    const size_t click = IndexOf(lines, "any pressed");
    ASSERT_LT(click + 4, lines.size()) << r.out;
    EXPECT_EQ(lines[click + 3], "global left pressed") << r.out;
    EXPECT_EQ(lines[click + 4], "global left held") << r.out;
}

namespace
{

const std::string kSpriteFixtures = std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Sprite/fixtures/";

// The mouse game: a 160 x 120 view of the room at (100, 50) shown twice as
// large in the 320 x 240 window, so window pixel (x, y) is room point
// (100 + x / 2, 50 + y / 2). Three instances print their name when the left
// button is pressed on them: a flag with a box mask (its box is the flag,
// (2, 1) to (13, 6) of its 16 x 8 picture), a ring with precise masks
// scaled three times (its hollow inside is not the ring), and the flag as a
// rotated rectangle turned by 90 degrees and stretched twice in x. Every
// press prints "click" with the room position; the keys print their press
// events, and left shift's event whether shift's own (16) is pressed in the
// same step. Escape ends the game.
std::string MouseGame()
{
    using namespace gamesrc::calls;
    const std::string click =
        "code g_pressed\n    push.s \"> click \"\n    conv.s.v\n    push.v builtin.mouse_x\n"
        "    call.i string 1\n    add.v.v\n    push.s \" \"\n    conv.s.v\n    add.v.v\n"
        "    push.v builtin.mouse_y\n    call.i string 1\n    add.v.v\n"
        "    call.i show_debug_message 1\n    popz.v\n    exit.i\nend\n";
    return "bytecode 17\ngame_name \"mouse\"\ndisplay_name \"Mouse test\"\nwindow 320 240\nmajor_version 2\n"
           "room_order 0\n" +
           click + Print("box_pressed", "box") + Print("ring_pressed", "ring") +
           Print("turn_pressed", "turn") +
           Print("press_16", "press 16",
                 Into("global.with_160", "keyboard_check_pressed", {I(160)}) + PrintVar("global.with_160")) +
           Print("press_160", "press 160") + Print("press_129", "press 129") +
           Print("release_129", "release 129") + "code quit\n" + Call("game_end") + "    exit.i\nend\n" +
           "sprite spr_flag\n    frame \"" + kSpriteFixtures +
           "flag.png\"\nend\nsprite spr_ring collision=precise\n    frame \"" + kSpriteFixtures +
           "ring.png\"\nend\nsprite spr_turned collision=rotated\n    frame \"" + kSpriteFixtures +
           "flag.png\"\nend\n" + R"(
object obj_box sprite=0
    event mouse 4 box_pressed
end
object obj_ring sprite=1
    event mouse 4 ring_pressed
end
object obj_turn sprite=2
    event mouse 4 turn_pressed
end
object obj_control
    event mouse 53 g_pressed
    event keypress 16 press_16
    event keypress 160 press_160
    event keypress 129 press_129
    event keyrelease 129 release_129
    event keypress 27 quit
end
room first width=640 height=480 speed=60 views_enabled=1
    view 0 visible=1 x=100 y=50 width=160 height=120 port_x=0 port_y=0 port_width=320 port_height=240
    instance obj_control 0 0
    instance obj_box 120 60
    instance obj_ring 150 60 xscale=3 yscale=3
    instance obj_turn 200 120 angle=90 xscale=2
end
)";
}

struct Click
{
    int x, y;         // in the window
    const char* seen; // the click line that the game prints for it
};

// Room points: on the flag's box; on the flag's picture but off its box; in
// the ring's hollow; on the ring's left edge; on the turned flag; where the
// flag would be were it not turned.
const Click kClicks[] = {{54, 26, "click 127 63"},  {40, 20, "click 120 60"},    {122, 42, "click 161 71"},
                         {102, 42, "click 151 71"}, {206, 108, "click 203 104"}, {232, 146, "click 216 123"}};

void PlayMouse()
{
    const auto run = [](const std::string& step, const std::string& window = "")
    { ASSERT_TRUE(TestX_Xdo(step, window)) << step; };
    run("windowfocus %1", "Mouse test");
    for (const Click& c : kClicks)
    {
        run("mousemove --window %1 " + std::to_string(c.x) + " " + std::to_string(c.y) + " click 1",
            "Mouse test");
        ASSERT_TRUE(TestGameRun_WaitForPrinted(c.seen)) << c.seen;
    }
    // Left shift and F12 held together, then released; then Escape.
    run("keydown Shift_L keydown F12");
    ASSERT_TRUE(TestGameRun_WaitForPrinted("press 129"));
    run("keyup F12 keyup Shift_L");
    ASSERT_TRUE(TestGameRun_WaitForPrinted("release 129"));
    run("key Escape");
}

} // namespace

TEST(InputEndToEnd, ClicksReachTheInstancesWhoseShapeHoldsThePointerThroughAView)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const TestGameRun r = RunTestGame(MouseGame(), kTestGameGuardMs, PlayMouse);
    EXPECT_EQ(r.code, 0) << r.out;
    std::vector<std::string> lines = r.Printed();
    // The keys: shift (16) with left shift (160) in one step (whether F12
    // came in that step too depends on how fast the keys came), and F12
    // (129) pressed and released once each.
    const size_t keys = IndexOf(lines, "press 16");
    ASSERT_LT(keys + 1, lines.size()) << r.out;
    EXPECT_EQ(lines[keys + 1], "1") << r.out;
    const std::vector<std::string> keyLines(lines.begin() + std::ptrdiff_t(keys), lines.end());
    for (const char* line : {"press 16", "press 160", "press 129", "release 129"})
        EXPECT_EQ(Count(keyLines, line), 1u) << line << r.out;
    EXPECT_EQ(keyLines.size(), 5u) << r.out;
    lines.resize(keys);
    // An instance's own press comes before the global one of the same step.
    EXPECT_EQ(lines, (std::vector<std::string>{"box", "click 127 63", "click 120 60", "click 161 71", "ring",
                                               "click 151 71", "turn", "click 203 104", "click 216 123"}))
        << r.out;
}
