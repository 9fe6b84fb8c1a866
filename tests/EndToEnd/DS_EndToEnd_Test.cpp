// Data structures on the real executable: a game keeps a map that owns a
// sorted list, hands a map to an asynchronous event as async_load, keeps a
// copy of it through the event, writes and reads a map's text, and
// destroys the map with the list it owns.
#include "TestSupport/TestGameCode.h"
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gamesrc;

TEST(DsEndToEnd, MapsListsAndAsyncLoad)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string create =
        Do("ds_map_create", {}, "global.m") + Do("ds_map_add", {V("global.m"), S("name"), S("hero")}) +
        Do("ds_map_add", {V("global.m"), S("hp"), I(10)}) + Do("ds_list_create", {}, "global.l") +
        Do("ds_list_add", {V("global.l"), I(3), I(1), I(2)}) + Do("ds_list_sort", {V("global.l"), I(1)}) +
        Do("ds_map_add_list", {V("global.m"), S("inv"), V("global.l")}) +
        Do("ds_list_find_value", {V("global.l"), I(0)}, "global.v") + PrintVar("global.v") +
        Do("ds_map_find_value", {V("global.m"), S("name")}, "global.v") + PrintVar("global.v") +
        Do("ds_map_size", {V("global.m")}, "global.v") + PrintVar("global.v") +
        // A map handed to an asynchronous event.
        Do("ds_map_create", {}, "global.a") + Do("ds_map_add", {V("global.a"), S("msg"), S("hello async")}) +
        Do("event_perform_async", {I(70), V("global.a")}) + PrintLine("queued");
    const std::string async = Do("ds_map_find_value", {V("self.async_load"), S("msg")}, "global.v") +
                              PrintVar("global.v") + Do("ds_map_create", {}, "global.kept") +
                              Do("ds_map_copy", {V("global.kept"), V("self.async_load")}) +
                              Call("alarm_set", {0, 1});
    const std::string alarm =
        // The async_load map went after its event; the copy stays.
        Do("ds_exists", {V("global.a"), I(1)}, "global.v") + PrintVar("global.v") +
        Do("ds_map_find_value", {V("global.kept"), S("msg")}, "global.v") + PrintVar("global.v") +
        // Text written and read back into another map.
        Do("ds_map_write", {V("global.kept")}, "global.text") + Do("ds_map_create", {}, "global.back") +
        Do("ds_map_read", {V("global.back"), V("global.text")}) +
        Do("ds_map_find_value", {V("global.back"), S("msg")}, "global.v") + PrintVar("global.v") +
        // Destroying the map destroys the list it owns.
        Do("ds_map_destroy", {V("global.m")}) + Do("ds_exists", {V("global.l"), I(2)}, "global.v") +
        PrintVar("global.v") + Call("game_end");
    const std::string source = std::string(R"(
bytecode 17
game_name "datastructures"
window 320 240
room_order 0
)") + "code ctl_create\n" + create +
                               "    exit.i\nend\n" + "code ctl_async\n" + async + "    exit.i\nend\n" +
                               "code ctl_alarm\n" + alarm + "    exit.i\nend\n" + R"(
object obj_ctl
    event create 0 ctl_create
    event other 70 ctl_async
    event alarm 0 ctl_alarm
end
room first speed=60
    instance obj_ctl 0 0
end
)";
    const TestGameRun r = RunTestGame(source);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"1", "hero", "3", "queued", "hello async", "0",
                                                     "hello async", "hello async", "0"}))
        << r.out;
}
