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
        // A generous drag time: a loaded machine's slow steps must not turn
        // the click into a drag.
        Code("ready", Do("gesture_drag_time", {I(1)}) + PrintLine("ready")) +
        Code("tap", PrintLine("tap") + PrintData("tapcount") + PrintData("rawposX") + PrintData("rawposY")) +
        Code("drag_start", PrintLine("drag start") + PrintData("rawposX")) +
        Code("drag_end", PrintLine("drag end") + PrintData("rawposX") + PrintData("rawposY") + Call("game_end")) +
        R"(
object obj_any
    event create 0 ready
    event gesture 64 tap
    event gesture 66 drag_start
    event gesture 68 drag_end
end
room first speed=60 width=320 height=240
    instance obj_any 300 200
end
)";
    const TestGameRun r = RunTestGame(
        source, 30000,
        []
        {
            ASSERT_TRUE(TestGameRun_WaitForPrinted("ready", 15000));
            // A click of 150 ms, then elsewhere a press that moves and is let
            // go.
            const std::string xdo = "timeout 10 xdotool search --sync --onlyvisible --name '^Gesture test$' "
                                    "windowfocus --sync %1 mousemove --window %1 6 7 mousedown 1 sleep 0.15 "
                                    "mouseup 1 sleep 0.4 mousemove --window %1 30 30 mousedown 1 sleep 0.2 "
                                    "mousemove --window %1 60 40 sleep 0.2 mouseup 1 >/dev/null 2>&1";
            ASSERT_EQ(std::system(xdo.c_str()), 0);
        });
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"ready", "tap", "1", "6", "7", "drag start", "30", "drag end",
                                                     "60", "40"}))
        << r.out;
}
