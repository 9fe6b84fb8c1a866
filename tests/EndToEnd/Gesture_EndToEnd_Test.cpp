// Touch gestures on the real executable: a click held for a moment under
// Xvfb is a tap, and a press that moves is a drag; their global events read
// the gesture's data through event_data.
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace gamesrc;
using namespace gamesrc::calls;

namespace
{

// Prints a key of the event's data map.
std::string PrintData(const std::string& key)
{
    return Into("global.v", "ds_map_find_value", {V("builtin.event_data"), S(key)}) + PrintVar("global.v");
}

std::string Code(const std::string& name, const std::string& body)
{
    return "code " + name + "\n" + body + "    exit.i\nend\n";
}

} // namespace

TEST(GestureEndToEnd, AHeldClickIsATapAndAMovingPressADrag)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string source =
        std::string("bytecode 17\ngame_name \"gestures\"\ndisplay_name \"Gesture test\"\nwindow 320 240\n"
                    "room_order 0\n") +
        // A drag time no slow step reaches: the click is a tap however long
        // the game takes to see its release.
        Code("ready", Do("gesture_drag_time", {I(5)}) + PrintLine("ready")) +
        Code("down", PrintLine("down") + PrintVar("builtin.mouse_x")) +
        Code("tap", PrintLine("tap") + PrintData("tapcount") + PrintData("rawposX") + PrintData("rawposY")) +
        Code("drag_start", PrintLine("drag start") + PrintData("rawposX")) +
        Code("drag_end", PrintLine("drag end") + PrintData("rawposX") + PrintData("rawposY") + Call("game_end")) +
        R"(
object obj_any
    event create 0 ready
    event mouse 53 down
    event gesture 64 tap
    event gesture 66 drag_start
    event gesture 68 drag_end
end
room first speed=60 width=320 height=240
    instance obj_any 300 200
end
)";
    // Each move of the pointer waits until the game has seen the one before
    // (its print), so a loaded machine's slow steps cannot fold a press, a
    // move and a release into one step and change the gesture.
    const auto xdo = [](const std::string& actions)
    { return TestX_Xdo("windowfocus --sync %1 " + actions, "Gesture test"); };
    const TestGameRun r = RunTestGame(source, kTestGameGuardMs,
                                      [&]
                                      {
                                          ASSERT_TRUE(TestGameRun_WaitForPrinted("ready"));
                                          // A click at (6, 7): a tap once the double-tap time has passed.
                                          ASSERT_TRUE(xdo("mousemove --window %1 6 7 mousedown 1"));
                                          ASSERT_TRUE(TestGameRun_WaitForPrinted("down"));
                                          ASSERT_TRUE(xdo("mouseup 1"));
                                          ASSERT_TRUE(TestGameRun_WaitForPrinted("tap"));
                                          // Elsewhere a press (the first "30" printed is its mouse_x) that
                                          // moves, and is let go once the drag has begun.
                                          ASSERT_TRUE(xdo("mousemove --window %1 30 30 mousedown 1"));
                                          ASSERT_TRUE(TestGameRun_WaitForPrinted("30"));
                                          ASSERT_TRUE(xdo("mousemove --window %1 60 40"));
                                          ASSERT_TRUE(TestGameRun_WaitForPrinted("drag start"));
                                          ASSERT_TRUE(xdo("mouseup 1"));
                                      });
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"ready", "down", "6", "tap", "1", "6", "7", "down", "30",
                                                     "drag start", "30", "drag end", "60", "40"}))
        << r.out;
}
