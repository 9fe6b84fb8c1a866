// Running out of memory on the real executable, under an address-space
// limit (`ulimit -v`): a game that fills its memory gets the catchable
// error "Memory allocation failed: ..." and goes on after its catch; without
// a catch the error ends the game with its report and exit code 1. Never a
// signal.
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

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

} // namespace

TEST(OutOfMemoryEndToEnd, AGameThatFillsItsMemoryCatchesTheErrorAndGoesOn)
{
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "a sanitized runner reserves its shadow memory: no address-space limit leaves it room";
#endif
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string create = R"(    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
)" + kFill + R"(@catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
)" + Do("ds_list_destroy", {V("global.list")}) +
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
