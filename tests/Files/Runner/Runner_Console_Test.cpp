#include "Files/Runner/Runner_Console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{
std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Restores the process-wide log settings a test changed.
struct LogSettingsGuard
{
    std::string out = g_OutputFileName, dbg = g_DebugOutputFileName;
    tagIConsole* debugLog = g_pDebugLog;
    ~LogSettingsGuard()
    {
        g_OutputFileName = out;
        g_DebugOutputFileName = dbg;
        g_pDebugLog = debugLog;
    }
};

std::string TempName(const char* tag)
{
    return std::string("/tmp/talvexion_console_") + tag + "_" + std::to_string(getpid());
}
} // namespace

TEST(Console, NormalisesLineEndPairs)
{
    struct Case
    {
        std::string in, out;
    };
    const Case cases[] = {
        {"a\r\nb", "a\nb"},   {"a\n\rb", "a\nb"}, {"a\rb", "a\rb"},   {"a\n\nb", "a\n\nb"},
        {"\r\n\r\n", "\n\n"}, {"\r\r\n", "\r\n"}, {"\n\r\n", "\n\n"}, {"x\r", "x\r"},
    };
    for (const Case& c : cases)
    {
        std::string out(c.in.size(), '\0');
        out.resize(Console_NormaliseLineEnds(c.in.data(), c.in.size(), out.data()));
        EXPECT_EQ(out, c.out) << "input " << testing::PrintToString(c.in);
    }
}

TEST(Console, PrintsNormalisedAndAppendsRawToDebugOutputFile)
{
    LogSettingsGuard guard;
    const std::string file = TempName("dbg");
    std::remove(file.c_str());
    Console_EnableDebugOutput(file.c_str());

    testing::internal::CaptureStdout();
    g_pMainLog->Output("one\r\ntwo\n\rthree\rend\n");
    g_pDebugLog->Output("debug %d\n", 7);
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, "one\ntwo\nthree\rend\ndebug 7\n");
    EXPECT_EQ(ReadFile(file), "one\r\ntwo\n\rthree\rend\ndebug 7\n");
    std::remove(file.c_str());
}

TEST(Console, DebugLogSilentAndOutputFileUnwrittenWithoutDebugOutput)
{
    LogSettingsGuard guard;
    const std::string file = TempName("out");
    std::remove(file.c_str());
    g_DebugOutputFileName.clear();
    g_OutputFileName = file;
    g_pDebugLog = &g_DummyConsole;

    testing::internal::CaptureStdout();
    g_pDebugLog->Output("hidden\n");
    g_pMainLog->Output("shown\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "shown\n");
    EXPECT_FALSE(std::ifstream(file).good()) << "-output must not be written";
}

TEST(Console, CutsLongLinesAtBufferSize)
{
    LogSettingsGuard guard;
    const std::string file = TempName("long");
    std::remove(file.c_str());
    Console_EnableDebugOutput(file.c_str());

    testing::internal::CaptureStdout();
    g_pMainLog->Output("%s", std::string(5000, 'q').c_str());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string(4095, 'q'));
    EXPECT_EQ(ReadFile(file), std::string(4095, 'q'));
    std::remove(file.c_str());
}
