// Running out of memory on the real executable, under an address-space
// limit (`ulimit -v`): a game that fills its memory gets the catchable
// error "Memory allocation failed: ..." and goes on after its catch; without
// a catch the error ends the game with its report and exit code 1. Never a
// signal.
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestWholeBinary.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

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
    TEST_SKIP_LONG_GAME_IN_WHOLE_BINARY_RUN();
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
    const TestGameRun r = RunTestGame(Game("fill", create), kTestGameGuardMs, {}, options);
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
    TEST_SKIP_LONG_GAME_IN_WHOLE_BINARY_RUN();
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "a sanitized runner reserves its shadow memory: no address-space limit leaves it room";
#endif
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestGameOptions options;
    options.addressSpaceLimitKb = kLimitKb;
    const TestGameRun r = RunTestGame(Game("fill", kFill), kTestGameGuardMs, {}, options);
    const std::string tail = r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_EQ(r.code, 1) << tail;
    EXPECT_NE(r.out.find("Memory allocation failed: Attempting to allocate "), std::string::npos) << tail;
    EXPECT_NE(r.out.find("ERROR!!! :: "), std::string::npos) << tail;
}

// A collection with memory full makes no failure of its own: the list of
// references its dead objects leave (a string each here) cannot grow, and
// the collector goes on without it, without a word. Only the failure the
// game saw is reported, to its catch.
TEST(OutOfMemoryEndToEnd, ACollectionWithMemoryFullPrintsNoFailureOfItsOwn)
{
    TEST_SKIP_LONG_GAME_IN_WHOLE_BINARY_RUN();
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "a sanitized runner reserves its shadow memory: no address-space limit leaves it room";
#endif
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    // Structs chained through global.head until memory has run out (a
    // small block is what fails), each holding a string.
    const std::string fill = R"(    push.i 0
    conv.i.v
    pop.v.v global.head
@more:
    push.s "left by the dead"
    conv.s.v
    push.s "text"
    conv.s.v
    push.v global.head
    push.s "next"
    conv.s.v
    call.i "@@NewObject@@" 4
    pop.v.v global.head
    b @more
)";
    const std::string create = TryCatch(fill) + R"(    push.i 0
    conv.i.v
    pop.v.v global.head
)" + Do("gc_collect", {}) + PrintLine("collected") + R"(    push.s "> "
    conv.s.v
    push.l.v local.e
    push.v stack.message
    add.v.v
    call.i show_debug_message 1
    popz.v
)" + Call("game_end");
    TestGameOptions options;
    options.addressSpaceLimitKb = 1024L * 1024;
    const TestGameRun r = RunTestGame(Game("dropped", create), kTestGameGuardMs, {}, options);
    const std::string tail = r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_EQ(r.code, 0) << tail;
    // The game's message, printed by its catch.
    const std::vector<std::string> printed = r.Printed();
    ASSERT_EQ(printed.size(), 2u) << tail;
    EXPECT_EQ(printed[0], "collected");
    EXPECT_EQ(printed[1].rfind("Memory allocation failed: Attempting to allocate ", 0), 0u) << printed[1];
    std::istringstream lines(r.out);
    int failureLines = 0;
    for (std::string line; std::getline(lines, line);)
        failureLines += line.rfind("Memory allocation failed", 0) == 0 ? 1 : 0;
    EXPECT_EQ(failureLines, 0) << tail;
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

// Instances of obj_thing for ever, with a plain global store after each.
const std::string kInstanceFill = R"(@more:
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
)";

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
    {"Instances", kInstanceFill, Do("instance_destroy", {I(1)}), "object obj_thing\nend\n"},
    // The same, let go of by a with-block over their object.
    {"InstancesWith", kInstanceFill, R"(    push.e 1
    pushenv @let_go_end
@let_go_body:
    call.i instance_destroy 0
    popz.v
@let_go_end:
    popenv @let_go_body
)",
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
    TEST_SKIP_LONG_GAME_IN_WHOLE_BINARY_RUN();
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
        const TestGameRun r =
            RunTestGame(AgainGame(door.fill, door.release, door.more), kTestGameGuardMs, {}, options);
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

namespace
{

// The out-of-memory scenes of bench/oom/oom.txs (its header says what each
// does), which scripts/oom.sh plays at full size by hand.
std::string ScenesGame()
{
    std::ifstream in(std::string(TALVEXION_SOURCE_DIR) + "/bench/oom/oom.txs");
    std::stringstream source;
    source << in.rdbuf();
    return source.str();
}

// What the scenes printed: the lines of each scene, by name, in order.
struct ScenesOutput
{
    std::vector<std::string> names;
    std::map<std::string, std::vector<std::string>> lines;
    bool done = false;
};

ScenesOutput SplitScenes(const std::vector<std::string>& printed)
{
    ScenesOutput out;
    std::string scene;
    for (const std::string& line : printed)
    {
        if (line.rfind("scene ", 0) == 0)
        {
            scene = line.substr(6);
            out.names.push_back(scene);
        }
        else if (line == "done")
        {
            out.done = true;
        }
        else
        {
            out.lines[scene].push_back(line);
        }
    }
    return out;
}

// The number after word in line ("made 123" -> 123), -1 without it.
long NumberAfter(const std::string& line, const std::string& word)
{
    const size_t at = line.find(word + " ");
    return at == std::string::npos ? -1 : std::strtol(line.c_str() + at + word.size() + 1, nullptr, 10);
}

// The "caught N made M" lines of a scene, each with the error text the
// next line begins.
std::vector<long> Fills(const std::vector<std::string>& lines, std::string* notOutOfMemory)
{
    std::vector<long> made;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (lines[i].rfind("caught ", 0) != 0)
            continue;
        made.push_back(NumberAfter(lines[i], "made"));
        if (i + 1 >= lines.size() ||
            lines[i + 1].find("Memory allocation failed: Attempting to allocate ") == std::string::npos)
            *notOutOfMemory = i + 1 < lines.size() ? lines[i + 1] : "(nothing)";
    }
    return made;
}

struct SceneRun
{
    const char* name;
    bool headless;
    std::vector<std::string> environment;
};

void PrintTo(const SceneRun& run, std::ostream* out)
{
    *out << run.name;
}

const SceneRun kSceneRuns[] = {
    {"Headless", true, {}},
    {"HeadlessTwoArenas", true, {"MALLOC_ARENA_MAX=2"}},
    {"InAWindow", false, {}},
};

class OutOfMemoryScenes : public testing::TestWithParam<SceneRun>
{
};

} // namespace

// In one run under 768 MiB, a game catches out of memory through every mix
// of doors and goes on, then ends itself with exit code 0: failures caught
// one after another in one step (fills through three doors, requests that
// get smaller, a with-block whose bodies each catch); a struct fill caught
// in the create event of an instance a room change made, with allocations
// after it in the same step; fills through arrays, structs, buffers and
// arrays again, where what each let go of serves the next (the last arrays
// fill makes as many as the first); and a refused 2 GB buffer, the largest
// buffer that fits, and game_end in the same step. In a window no error
// dialog comes up (it would never close: the run would time out).
TEST_P(OutOfMemoryScenes, EveryCatchGoesOnAndTheGameEndsItself)
{
    TEST_SKIP_LONG_GAME_IN_WHOLE_BINARY_RUN();
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "a sanitized runner reserves its shadow memory: no address-space limit leaves it room";
#endif
    const SceneRun& run = GetParam();
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestGameOptions options;
    options.addressSpaceLimitKb = 768L * 1024;
    options.headless = run.headless;
    options.environment = run.environment;
    options.environment.insert(options.environment.end(),
                               {"OOM_SCENE=onestep roomchange rounds buffer", "OOM_DOORS=031", "OOM_ROUNDS=4",
                                "OOM_WAIT=2"});
    const TestGameRun r = RunTestGame(ScenesGame(), kTestGameGuardMs, {}, options);
    const std::string tail = r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    ASSERT_EQ(r.code, 0) << tail;
    EXPECT_EQ(r.out.find("ERROR!!!"), std::string::npos) << tail;
    const ScenesOutput scenes = SplitScenes(r.Printed());
    ASSERT_EQ(scenes.names, std::vector<std::string>({"onestep", "roomchange", "rounds", "buffer"})) << tail;
    EXPECT_TRUE(scenes.done) << tail;

    std::string other;
    // Three fills, three requests at least that halve, three with-bodies.
    EXPECT_GE(Fills(scenes.lines.at("onestep"), &other).size(), 9u) << tail;
    const std::vector<std::string>& room = scenes.lines.at("roomchange");
    const std::vector<long> roomFills = Fills(room, &other);
    ASSERT_EQ(roomFills.size(), 1u) << tail;
    EXPECT_GT(roomFills[0], 0);
    EXPECT_NE(std::find(room.begin(), room.end(), "after 1000"), room.end()) << tail;
    const std::vector<long> rounds = Fills(scenes.lines.at("rounds"), &other);
    ASSERT_EQ(rounds.size(), 4u) << tail;
    for (long made : rounds)
        EXPECT_GT(made, 0) << tail;
    // Arrays after structs and buffers: what those let go of serves them.
    EXPECT_GE(rounds[3], rounds[0] / 2) << tail;
    const std::vector<std::string>& buffer = scenes.lines.at("buffer");
    ASSERT_FALSE(buffer.empty()) << tail;
    EXPECT_GT(NumberAfter(buffer.back(), "largest"), 0) << tail;
    EXPECT_EQ(other, "") << "a caught error that is not the out-of-memory one";
}

INSTANTIATE_TEST_SUITE_P(Runs, OutOfMemoryScenes, testing::ValuesIn(kSceneRuns),
                         [](const testing::TestParamInfo<SceneRun>& info) { return std::string(info.param.name); });

// Memory a game gave back serves the next request of any kind: under 1 GiB,
// cycles that fill 256 MB each through arrays, buffers, strings and structs
// in turn, letting go and asking for a collection after each, all fit, the
// arrays once more after the structs too. Then a string_replace_all as
// large as the largest buffer that fits fails, and three buffers of half
// that size are made after it.
TEST(OutOfMemorySoak, CyclesThroughFourDoorsFitAndAFailedReplaceLeavesItsRoom)
{
    TEST_SKIP_LONG_GAME_IN_WHOLE_BINARY_RUN();
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "a sanitized runner reserves its shadow memory: no address-space limit leaves it room";
#endif
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestGameOptions options;
    options.addressSpaceLimitKb = 1024L * 1024;
    options.environment = {"OOM_SCENE=soak replace", "OOM_MB=256", "OOM_CYCLES=5"};
    const TestGameRun r = RunTestGame(ScenesGame(), kTestGameGuardMs, {}, options);
    const std::string tail = r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    ASSERT_EQ(r.code, 0) << tail;
    const ScenesOutput scenes = SplitScenes(r.Printed());
    ASSERT_EQ(scenes.names, std::vector<std::string>({"soak", "replace"})) << tail;
    const std::vector<std::string>& soak = scenes.lines.at("soak");
    const long cycles = std::count_if(soak.begin(), soak.end(),
                                      [](const std::string& line) { return line.rfind("cycle ", 0) == 0; });
    EXPECT_EQ(cycles, 5) << tail;
    EXPECT_NE(std::find(soak.begin(), soak.end(), "failed 0"), soak.end()) << tail;
    const std::vector<std::string>& replace = scenes.lines.at("replace");
    ASSERT_GE(replace.size(), 5u) << tail;
    const long size = NumberAfter(replace.front(), "size");
    EXPECT_GT(size, 0) << tail;
    std::string other;
    EXPECT_EQ(Fills(replace, &other).size(), 1u) << "the replacement had to fail\n" << tail;
    EXPECT_EQ(other, "");
    EXPECT_EQ(std::count(replace.begin(), replace.end(), "buffer " + std::to_string(size * 1024 * 1024 / 2)), 3)
        << tail;
}
