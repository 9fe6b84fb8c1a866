// Running out of memory on the real executable, under an address-space
// limit (`ulimit -v`): a game that fills its memory gets the catchable
// error "Memory allocation failed: ..." and goes on after its catch; without
// a catch the error ends the game with its report and exit code 1. Never a
// signal.
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace
{

using namespace gamesrc;
using namespace gamesrc::calls;

// Room for the runner itself and well beyond: the game's arrays fill the
// rest.
constexpr long kLimitKb = 2L * 1024 * 1024;

// A game whose create event runs create.
std::string Game(const std::string& name, const std::string& create)
{
    return CreateEventGame(name, "    local e\n" + create);
}

// Adds arrays of 1,000 elements (16 KB each) to global.list for ever.
const std::string kFill = Into("global.list", "ds_list_create", {}) + R"(@more:
    push.i 1000
    conv.i.v
    call.i array_create 1
    push.v global.list
    call.i ds_list_add 2
    popz.v
    b @more
)";

// The lines around code whose error is caught: body runs, and an error
// thrown in it goes to the lines after, with the error in local.e.
std::string TryCatch(const std::string& body)
{
    return R"(    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
)" + body + R"(@catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
)";
}

} // namespace

TEST(OutOfMemoryEndToEnd, AGameThatFillsItsMemoryCatchesTheErrorAndGoesOn)
{
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "a sanitized runner reserves its shadow memory: no address-space limit leaves it room";
#endif
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string create = TryCatch(kFill) + Do("ds_list_destroy", {V("global.list")}) +
                               Do("gc_collect", {}) + PrintLine("caught") + PrintVar("local.e") +
                               Into("global.again", "array_create", {I(100000)}) +
                               Into("global.n", "array_length", {V("global.again")}) + PrintVar("global.n") +
                               Call("game_end");
    TestGameOptions options;
    options.addressSpaceLimitKb = kLimitKb;
    const TestGameRun r = RunTestGame(Game("fill", create), 120000, {}, options);
    EXPECT_EQ(r.code, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    const std::vector<std::string> printed = r.Printed();
    ASSERT_EQ(printed.size(), 3u) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_EQ(printed[0], "caught");
    EXPECT_NE(printed[1].find("Memory allocation failed: Attempting to allocate "), std::string::npos)
        << printed[1];
    // With its memory given back the game allocates again.
    EXPECT_EQ(printed[2], "100000");
    EXPECT_EQ(r.out.find("ERROR!!!"), std::string::npos) << r.out;
}

TEST(OutOfMemoryEndToEnd, WithoutACatchTheErrorEndsTheGameWithItsReport)
{
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "a sanitized runner reserves its shadow memory: no address-space limit leaves it room";
#endif
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestGameOptions options;
    options.addressSpaceLimitKb = kLimitKb;
    const TestGameRun r = RunTestGame(Game("fill", kFill), 120000, {}, options);
    const std::string tail = r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_EQ(r.code, 1) << tail;
    EXPECT_NE(r.out.find("Memory allocation failed: Attempting to allocate "), std::string::npos) << tail;
    EXPECT_NE(r.out.find("ERROR!!! :: "), std::string::npos) << tail;
}

namespace
{

// A game that fills its memory through one door, catches the error, lets go
// of what it made (fill and release are code lines), asks for a collection
// and, a few steps later, does it all again: three times in one run. Each
// catch prints "caught N" and the error.
std::string AgainGame(const std::string& fill, const std::string& release, const std::string& more = "")
{
    return R"(bytecode 17
game_name "again"
window 320 240
room_order 0
code ctl_create
    push.i 0
    conv.i.v
    pop.v.v global.round
    push.i 0
    conv.i.v
    pop.v.v global.wait
    exit.i
end
code ctl_step
    local e
    push.v global.wait
    push.i 0
    conv.i.v
    set.v.v gt
    bf @go
    push.v global.wait
    push.i 1
    conv.i.v
    sub.v.v
    pop.v.v global.wait
    exit.i
@go:
    push.v global.round
    push.i 3
    conv.i.v
    set.v.v ge
    bf @fill
    call.i game_end 0
    popz.v
    exit.i
@fill:
)" + TryCatch(fill) + release + R"(    call.i gc_collect 0
    popz.v
    push.v global.round
    push.i 1
    conv.i.v
    add.v.v
    pop.v.v global.round
    push.s "> caught "
    conv.s.v
    push.v global.round
    call.i string 1
    add.v.v
    call.i show_debug_message 1
    popz.v
)" + PrintVar("local.e") + R"(    push.i 3
    conv.i.v
    pop.v.v global.wait
    exit.i
end
object obj_ctl
    event create 0 ctl_create
    event step 0 ctl_step
end
)" + more + R"(room first speed=60
    instance obj_ctl 0 0
end
)";
}

struct Door
{
    const char* name;
    std::string fill;    // code lines that fill memory for ever
    std::string release; // code lines that let go of what the fill made
    std::string more;    // further declarations (objects)
};

// Test listings name a door by its name, not by its bytes.
void PrintTo(const Door& door, std::ostream* out)
{
    *out << door.name;
}

const Door kDoors[] = {
    // Small blocks of the C library's heap: arrays of 1,000 elements kept
    // in a list, and buffers of 64 KB whose ids another list keeps.
    {"SmallBlocks",
     Into("global.list", "ds_list_create", {}) + Into("global.bufs", "ds_list_create", {}) + R"(@more:
    push.i 1000
    conv.i.v
    call.i array_create 1
    push.v global.list
    call.i ds_list_add 2
    popz.v
    push.i 1
    conv.i.v
    push.i 0
    conv.i.v
    push.i 65536
    conv.i.v
    call.i buffer_create 3
    push.v global.bufs
    call.i ds_list_add 2
    popz.v
    b @more
)",
     Do("ds_list_destroy", {V("global.list")}) + R"(    push.i 0
    conv.i.v
    pop.v.v global.i
@del:
    push.v global.bufs
    call.i ds_list_size 1
    push.v global.i
    set.v.v lt
    bf @deleted
    push.v global.i
    push.v global.bufs
    call.i ds_list_find_value 2
    call.i buffer_delete 1
    popz.v
    push.v global.i
    push.i 1
    conv.i.v
    add.v.v
    pop.v.v global.i
    b @del
@deleted:
)" + Do("ds_list_destroy", {V("global.bufs")}),
     ""},
    // Structs, each holding the one made before it in a global: only the
    // collector gives them back, and every store of a new struct into the
    // global object is remembered for it.
    {"Structs", R"(    push.i 0
    conv.i.v
    pop.v.v global.head
@more:
    push.v global.head
    push.s "next"
    conv.s.v
    call.i "@@NewObject@@" 2
    pop.v.v global.head
    b @more
)",
     R"(    push.i 0
    conv.i.v
    pop.v.v global.head
)",
     ""},
    // Instances, with a plain global store after each.
    {"Instances", R"(@more:
    push.i 1
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    call.i instance_create_depth 4
    pop.v.v global.last
    push.v global.round
    pop.v.v global.store
    b @more
)",
     Do("instance_destroy", {I(1)}),
     "object obj_thing\nend\n"},
};

// The address-space limits a game must recover under, each with the
// environment it runs in: as a player starts it, and with the C library's
// arenas capped (the runner caps them itself at start-up; capped from the
// start, fewer of them cannot hide a failure).
struct Limit
{
    long kb;
    std::vector<std::string> environment;
};
const Limit kLimits[] = {
    {1024L * 1024, {}},
    {768L * 1024, {"MALLOC_ARENA_MAX=2"}},
    {1024L * 1024, {"MALLOC_ARENA_MAX=2"}},
    {1280L * 1024, {"MALLOC_ARENA_MAX=2"}},
};

class OutOfMemoryAgain : public testing::TestWithParam<Door>
{
};

} // namespace

// A game that catches the out-of-memory error and lets go of what it made
// can go on as before: its second and third fill end in the same catchable
// error, never in the end of the process.
TEST_P(OutOfMemoryAgain, EachCatchIsFollowedByTheNext)
{
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "a sanitized runner reserves its shadow memory: no address-space limit leaves it room";
#endif
    const Door& door = GetParam();
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    for (const Limit& limit : kLimits)
    {
        TestGameOptions options;
        options.addressSpaceLimitKb = limit.kb;
        options.environment = limit.environment;
        const TestGameRun r = RunTestGame(AgainGame(door.fill, door.release, door.more), 240000, {}, options);
        const std::string tail = r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
        EXPECT_EQ(r.code, 0) << door.name << " under " << limit.kb << " KB\n" << tail;
        const std::vector<std::string> printed = r.Printed();
        ASSERT_EQ(printed.size(), 6u) << door.name << " under " << limit.kb << " KB\n" << tail;
        for (int round = 1; round <= 3; ++round)
        {
            EXPECT_EQ(printed[size_t(2 * round - 2)], "caught " + std::to_string(round)) << door.name;
            EXPECT_NE(printed[size_t(2 * round - 1)].find("Memory allocation failed: Attempting to allocate "),
                      std::string::npos)
                << door.name << " under " << limit.kb << " KB: " << printed[size_t(2 * round - 1)];
        }
        EXPECT_EQ(r.out.find("ERROR!!!"), std::string::npos) << tail;
    }
}

INSTANTIATE_TEST_SUITE_P(Doors, OutOfMemoryAgain, testing::ValuesIn(kDoors),
                         [](const testing::TestParamInfo<Door>& info) { return std::string(info.param.name); });
