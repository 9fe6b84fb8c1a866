// The runner under an address-space limit (`ulimit -v`), as a player on a
// small machine or a parent process that caps its children would start it:
// it starts and runs a game under 1 GiB, with a window and under -headless;
// a driver that cannot make the GL context ends the runner with a clear
// error and exit code 1, never a signal; surfaces the driver has no room
// for are refused, and every surface given out holds what is drawn on it.
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using namespace gamesrc;

constexpr long kOneGiBKb = 1024L * 1024;

// A game whose create event runs create.
std::string Game(const std::string& create)
{
    return CreateEventGame("small", create);
}

std::string Tail(const std::string& out)
{
    return out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
}

} // namespace

TEST(AddressSpaceEndToEnd, AGameThatPrintsALineRunsUnderOneGiBInAWindowAndHeadless)
{
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "a sanitized runner reserves its shadow memory: no address-space limit leaves it room";
#endif
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    for (const bool headless : {false, true})
    {
        SCOPED_TRACE(headless ? "-headless" : "in a window");
        TestGameOptions options;
        options.addressSpaceLimitKb = kOneGiBKb;
        options.headless = headless;
        const TestGameRun r =
            RunTestGame(Game(PrintLine("hello") + Call("game_end")), kTestGameGuardMs, {}, options);
        EXPECT_EQ(r.code, 0) << Tail(r.out);
        EXPECT_EQ(r.Printed(), std::vector<std::string>({"hello"})) << Tail(r.out);
    }
}

TEST(AddressSpaceEndToEnd, ADriverThatCannotMakeTheContextEndsTheRunnerWithAnErrorAndCodeOne)
{
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "the sanitizer's runtime must be the first library loaded: no stand-in driver goes before it";
#endif
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string failed = "Unable to create the OpenGL context: the graphics driver failed";
    const std::string hint = "is the process's address-space limit too small?";
    struct Case
    {
        const char* how;
        bool faults;
    };
    for (const Case& c : {Case{"none", false}, Case{"fault", true}, Case{"thread-fault", true}})
    {
        SCOPED_TRACE(c.how);
        TestGameOptions options;
        options.environment = {std::string("LD_PRELOAD=") + TALVEXION_TEST_GLXFAIL,
                               std::string("TALVEXION_TEST_GLX=") + c.how};
        const TestGameRun r =
            RunTestGame(Game(PrintLine("hello") + Call("game_end")), kTestGameGuardMs, {}, options);
        EXPECT_EQ(r.code, 1) << Tail(r.out);
        EXPECT_NE(r.out.find(failed), std::string::npos) << Tail(r.out);
        EXPECT_EQ(r.out.find(hint) != std::string::npos, c.faults) << Tail(r.out);
        // The game never ran.
        EXPECT_TRUE(r.Printed().empty()) << Tail(r.out);
        if (c.faults)
            continue;
        // What was logged before the driver failed is kept.
        EXPECT_NE(r.out.find("CreateDesktopWindow 320,240"), std::string::npos) << Tail(r.out);
    }
}

TEST(AddressSpaceEndToEnd, SurfacesTheDriverHasNoRoomForAreRefusedAndEveryOneMadeHoldsItsPixels)
{
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "a sanitized runner reserves its shadow memory: no address-space limit leaves it room";
#endif
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    using namespace gamesrc::calls;
    // Up to 64 surfaces of 2048 x 2048 (32 MiB with depth each, 2 GiB in
    // all): each one made is cleared red and read back; the first refused
    // ends the loop.
    const std::string create = "    push.e 0\n    pop.v.i global.n\n@more:\n    push.v global.n\n" + I(64).code +
                               "    set.v.v lt\n    bf @done\n" +
                               Into("global.s", "surface_create", {I(2048), I(2048)}) +
                               "    push.v global.s\n" + I(0).code + "    set.v.v lt\n    bt @refused\n" +
                               Do("surface_set_target", {V("global.s")}) + Call("draw_clear", {255}) +
                               Call("surface_reset_target") +
                               Into("global.p", "surface_getpixel", {V("global.s"), I(2000), I(2000)}) +
                               PrintVar("global.p") +
                               "    push.v global.n\n    push.e 1\n    add.i.v\n    pop.v.v global.n\n    b "
                               "@more\n@refused:\n" +
                               PrintLine("refused") + "@done:\n" + PrintVar("global.n") + Call("game_end");
    TestGameOptions options;
    options.addressSpaceLimitKb = 768L * 1024;
    const TestGameRun r = RunTestGame(Game(create), kTestGameGuardMs, {}, options);
    EXPECT_EQ(r.code, 0) << Tail(r.out);
    const std::vector<std::string> printed = r.Printed();
    ASSERT_GE(printed.size(), 2u) << Tail(r.out);
    const size_t made = printed.size() - 2;
    EXPECT_EQ(printed[made], "refused") << Tail(r.out);
    EXPECT_EQ(printed.back(), std::to_string(made)) << Tail(r.out);
    for (size_t i = 0; i < made; ++i)
        EXPECT_EQ(printed[i], "255") << "surface " << i;
}
