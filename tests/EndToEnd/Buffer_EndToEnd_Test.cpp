// Buffers on the real executable: a game saves a buffer asynchronously,
// then a group of two saves, then loads the group back into two buffers;
// each request ends in the save/load event (other 72), whose handler starts
// the next one, and the last reads back what the files hold.
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gamesrc;
using namespace gamesrc::calls;

namespace
{

// Jumps to the label unless global.step holds the value.
std::string UnlessStep(int value, const std::string& label)
{
    return "    push.v global.step\n    push.e " + std::to_string(value) + "\n    set.i.v eq\n    bf " +
           label + "\n";
}

constexpr int kGrow = 1, kFixed = 0, kString = 11;

} // namespace

TEST(BufferEndToEnd, AsynchronousSaveThenAGroupSaveAndLoadEachEndInTheirEvent)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    std::string create =
        Into("global.b", "buffer_create", {I(16), I(kGrow), I(1)}) +
        Do("buffer_write", {V("global.b"), I(kString), S("hello")}) +
        "    push.e 0\n    pop.v.i global.step\n" +
        Into("global.req", "buffer_save_async", {V("global.b"), S("note.sav"), I(0), I(-1)}) +
        PrintLine("saving");
    std::string async =
        PrintLine("event") +
        // Step 0: the single save is done; save a group of two files.
        UnlessStep(0, "@one") + "    push.e 1\n    pop.v.i global.step\n" +
        Do("buffer_async_group_begin", {S("slot")}) +
        Do("buffer_save_async", {V("global.b"), S("a.sav"), I(0), I(3)}) +
        Do("buffer_save_async", {V("global.b"), S("b.sav"), I(3), I(3)}) +
        Into("global.req", "buffer_async_group_end", {}) + PrintLine("group saving") + "    exit.i\n" +
        // Step 1: load the group back into two fixed buffers.
        "@one:\n" + UnlessStep(1, "@two") + "    push.e 2\n    pop.v.i global.step\n" +
        Into("global.l1", "buffer_create", {I(8), I(kFixed), I(1)}) +
        Into("global.l2", "buffer_create", {I(8), I(kFixed), I(1)}) +
        Do("buffer_async_group_begin", {S("slot")}) +
        Do("buffer_load_async", {V("global.l1"), S("a.sav"), I(0), I(-1)}) +
        Do("buffer_load_async", {V("global.l2"), S("b.sav"), I(0), I(-1)}) +
        Do("buffer_async_group_end", {}) + PrintLine("group loading") + "    exit.i\n" +
        // Step 2: what the loads and the first save brought.
        "@two:\n" + Into("global.t1", "buffer_read", {V("global.l1"), I(kString)}) + PrintVar("global.t1") +
        Into("global.t2", "buffer_read", {V("global.l2"), I(kString)}) + PrintVar("global.t2") +
        Into("global.n", "buffer_load", {S("default/note.sav")}) +
        Into("global.t3", "buffer_read", {V("global.n"), I(kString)}) + PrintVar("global.t3") +
        Into("global.size", "buffer_get_size", {V("global.n")}) + PrintVar("global.size") + Call("game_end") +
        "    exit.i\n";
    const std::string source = std::string(R"(
bytecode 17
game_name "buffers"
window 320 240
room_order 0
)") + "code ctl_create\n" + create +
                               "    exit.i\nend\n" + "code ctl_async\n" + async + "end\n" + R"(
object obj_ctl
    event create 0 ctl_create
    event other 72 ctl_async
end
room first speed=60
    instance obj_ctl 0 0
end
)";
    const TestGameRun r = RunTestGame(source);
    EXPECT_EQ(r.code, 0) << r.out;
    // The save wrote the used part ("hello" and its zero, 6 bytes) into
    // default/; the group wrote "hel" and "lo" plus the zero into slot/ and
    // read them back.
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"saving", "event", "group saving", "event",
                                                     "group loading", "event", "hel", "lo", "hello", "6"}))
        << r.out;
}
