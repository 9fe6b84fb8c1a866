/*
 * Checks that Platform_Log and Platform_LogText pass their text to the writeText function in
 * g_PlatformLogServices, and drop it when that is null. The sink appends to g_Written, which is
 * cleared between checks.
 */
#include "Platform/Platform_Log.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

std::string g_Written;

// The sink the test installs, restored to what start-up installed.
struct CapturedPlatformLog
{
    // Member initializers run before the constructor body, so this copy is taken before writeText
    // is replaced.
    PlatformLogServices saved = g_PlatformLogServices;
    CapturedPlatformLog()
    {
        g_Written.clear();
        g_PlatformLogServices.writeText = [](const char* text) { g_Written += text; };
    }
    ~CapturedPlatformLog() { g_PlatformLogServices = saved; }
};

TEST(PlatformLog, LinesReachTheSinkWholeAtAnyLengthAndNowhereWithoutOne)
{
    {
        CapturedPlatformLog log;
        Platform_Log("SavePrePend %s \n", "/home/a/.config/g//");
        EXPECT_EQ(g_Written, "SavePrePend /home/a/.config/g// \n");
        // Longer than the formatting buffer: formatted again, not cut.
        const std::string path(3000, 'p');
        g_Written.clear();
        Platform_Log("unable to write %s\n", path.c_str());
        EXPECT_EQ(g_Written, "unable to write " + path + "\n");
        g_Written.clear();
        Platform_LogText("plain\n");
        EXPECT_EQ(g_Written, "plain\n");

        // With no sink both calls must return quietly; the guard puts the saved services back at
        // the end of the scope.
        g_PlatformLogServices.writeText = nullptr;
        g_Written.clear();
        Platform_Log("dropped %d\n", 1);
        Platform_LogText("dropped\n");
        EXPECT_EQ(g_Written, "");
    }
}

} // namespace
