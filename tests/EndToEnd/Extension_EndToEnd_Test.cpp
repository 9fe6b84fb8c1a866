// Native extensions on the real executable: a game built with the game-file
// builder names the test extension library in its EXTN records; the runner
// binds it, hands it the runner interface, runs its initialisation function
// before the first room, calls its functions from the game's code (a text
// and a real result, and an asynchronous event queued through the runner
// interface), and its finalisation function at game end.
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gamesrc;

TEST(ExtensionsEndToEnd, AGameLoadsItsExtensionCallsItAndItsInitAndFinalRun)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string source = std::string(R"(
bytecode 17
game_name "extensions"
window 320 240
room_order 0
extension testext
    file ")") + TALVEXION_TEST_EXTENSION +
                               R"(" init=ext_init final=ext_final
    function ext_init 0
    function ext_final 1
    function concat 2 external=mix2_11_s returns=string args=string,string
    function weigh 3 external=sum5 args=real,real,real,real,real
    function queue 4 external=ext_queue_event args=real,real
end
code create_ctl
    push.s "cd"
    conv.s.v
    push.s "ab"
    conv.s.v
    call.i concat 2
    pop.v.v global.joined
)" + PrintVar("global.joined") +
                               R"(
    push.i 5
    conv.i.v
    push.i 4
    conv.i.v
    push.i 3
    conv.i.v
    push.i 2
    conv.i.v
    push.i 1
    conv.i.v
    call.i weigh 5
    pop.v.v global.weight
)" + PrintVar("global.weight") +
                               R"(
    push.i 42
    conv.i.v
    push.i 70
    conv.i.v
    call.i queue 2
    popz.v
    exit.i
end
code async_ctl
    push.s "value"
    conv.s.v
    push.v self.async_load
    call.i ds_map_find_value 2
    pop.v.v global.value
    push.s "source"
    conv.s.v
    push.v self.async_load
    call.i ds_map_find_value 2
    pop.v.v global.source
)" + PrintLine("async event 70") +
                               PrintVar("global.source") + PrintVar("global.value") + Call("game_end", {0}) +
                               R"(
    exit.i
end
object ctl
    event create 0 create_ctl
    event other 70 async_ctl
end
room first
    instance ctl 0 0
end
)";
    const TestGameRun r = RunTestGame(source);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"'ab','cd'", "55", "async event 70", "extension", "42"}))
        << r.out;
    const size_t initialise = r.out.find("test extension: ZrExtensionInitialise with 648 bytes\n");
    const size_t init = r.out.find("test extension: init\n");
    const size_t created = r.out.find("> 'ab','cd'");
    const size_t final = r.out.find("test extension: final\n");
    ASSERT_NE(initialise, std::string::npos) << r.out;
    ASSERT_NE(init, std::string::npos) << r.out;
    ASSERT_NE(final, std::string::npos) << r.out;
    EXPECT_LT(initialise, init);
    EXPECT_LT(init, created);
    EXPECT_LT(created, final);
}
