// Dialogs on the real executable run headless: show_message keeps to the
// log, and an asynchronous question completes as cancelled, so its Dialog
// event (other 63) still reaches the game.
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gamesrc;

TEST(DialogsEndToEnd, HeadlessRunsKeepDialogsToTheLog)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string source = R"(
bytecode 17
game_name "dialogs"
window 320 240
room_order 0
code create_ctl
    push.s "hello headless"
    conv.s.v
    call.i show_message 1
    popz.v
    push.s "really?"
    conv.s.v
    call.i show_question_async 1
    popz.v
    exit.i
end
code dialog_ctl
    push.s "status"
    conv.s.v
    push.v self.async_load
    call.i ds_map_find_value 2
    pop.v.v global.status
)" + PrintLine("dialog event") +
                               PrintVar("global.status") + Call("game_end", {0}) + R"(
    exit.i
end
object ctl
    event create 0 create_ctl
    event other 63 dialog_ctl
end
room first
    instance ctl 0 0
end
)";
    const TestGameRun r = RunTestGame(source);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("ShowMessage: hello headless\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"dialog event", "0"})) << r.out;
}
