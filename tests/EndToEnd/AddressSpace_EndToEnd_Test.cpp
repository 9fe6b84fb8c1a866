// The runner under an address-space limit (`ulimit -v`), as a player on a
// small machine or a parent process that caps its children would start it:
// it starts and runs a game under 1 GiB, with a window and under -headless;
// a driver that cannot make the GL context ends the runner with a clear
// error and exit code 1, never a signal.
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
    return R"(bytecode 17
game_name "small"
window 320 240
room_order 0
code ctl_create
)" + create + R"(    exit.i
end
object obj_ctl
    event create 0 ctl_create
end
room first speed=60
    instance obj_ctl 0 0
end
)";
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
        const TestGameRun r = RunTestGame(Game(PrintLine("hello") + Call("game_end")), 60000, {}, options);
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
        const TestGameRun r = RunTestGame(Game(PrintLine("hello") + Call("game_end")), 60000, {}, options);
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
