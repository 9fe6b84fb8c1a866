/*
 * Checks the Linux platform layer: launching programs, parsing the OS version, reading the machine
 * id and environment, formatting integers and showing messages. The launch tests work from outside
 * the call: a script records what it received, WaitForFile polls for that record, and
 * CountZombieChildren scans /proc for children left unreaped. Tests that change process-wide
 * state, such as an environment variable, the message hook or the release flag, put it back before
 * they end.
 */
#include "Files/Support/Linux/Support_Platform.h"

#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
// Children of this process that have ended but were not reaped.
int CountZombieChildren()
{
    int zombies = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return 0;
    const std::string self = std::to_string(getpid());
    while (dirent* entry = readdir(proc))
    {
        // Entries that are not processes drop out by themselves: "/proc/./stat" opens the
        // system-wide file, whose first line has no ')', and other names fail to open or read.
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid ...
        const size_t close = line.rfind(')');
        // The command name may itself hold spaces or ')', so fields are counted from the last ')':
        // the state is 2 characters on and the parent pid starts 4 on.
        if (close == std::string::npos || close + 4 > line.size())
            continue;
        char state = line[close + 2];
        std::string rest = line.substr(close + 4);
        std::string ppid = rest.substr(0, rest.find(' '));
        if (ppid == self && state == 'Z')
            ++zombies;
    }
    closedir(proc);
    return zombies;
}

// Polls until the text ends in a newline, so a missing or half-written file is not taken as the
// result. A timeout gives "<missing>", which then fails the caller's comparison.
std::string WaitForFile(const std::string& path)
{
    std::string text;
    const bool complete = TestWaitUntil(
        [&]
        {
            text = TestFileArea::ReadFile(path);
            return text != "<missing>" && !text.empty() && text.back() == '\n';
        });
    return complete ? text : "<missing>";
}
} // namespace

TEST(Platform, RunDetachedPassesOneArgumentWithoutAShell)
{
    TestFileArea area;
    const std::string script = area.Root() + "/record.sh";
    const std::string out = area.Root() + "/args.txt";
    const std::string marker = area.Root() + "/shell-ran";
    // The script writes the argument count and first argument to a temporary name, then renames
    // it, so the output file appears complete.
    TestFileArea::WriteFile(script, "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > " + out + ".tmp && mv " +
                                        out + ".tmp " + out + "\n");
    chmod(script.c_str(), 0755);

    // The space, ';', '&' and '$(...)' would split the URL or create the marker file if a shell
    // ever parsed it. Passed directly, it stays one argument, hence the "1|" prefix.
    const std::string url = "http://example.invalid/a b;touch " + marker + "&$(touch " + marker + ")";
    ASSERT_TRUE(Platform_RunDetached(script.c_str(), url.c_str()));
    EXPECT_EQ(WaitForFile(out), "1|" + url + "\n");
    EXPECT_FALSE(TestFileArea::Exists(marker));
    EXPECT_EQ(CountZombieChildren(), 0);
}

TEST(Platform, ProgramThatCannotRunLeavesNothingBehind)
{
    // The result is true even though the program does not exist, so true does not mean that the
    // program ran. Only the null program gives false here.
    EXPECT_TRUE(Platform_RunDetached("/nonexistent/program", "x"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(CountZombieChildren(), 0);
    EXPECT_FALSE(Platform_RunDetached(nullptr, "x"));
}

TEST(Platform, OpenURLRefusesOptionLikeAndEmptyURLs)
{
    EXPECT_FALSE(Platform_OpenURL("-e rm"));
    EXPECT_FALSE(Platform_OpenURL("--help"));
    EXPECT_FALSE(Platform_OpenURL(""));
    EXPECT_FALSE(Platform_OpenURL(nullptr));
}

TEST(Platform, OSVersionFromLsbReleaseOutput)
{
    struct Case
    {
        const char* output;
        double version;
    };
    // The number is found even after a line of other text, and "n/a" or empty output gives 0.0.
    const Case cases[] = {
        {"Release:\t20.04\n", 20.04},
        {"No LSB modules are available.\nRelease:\t12\n", 12.0},
        {"Release:\tn/a\n", 0.0},
        {"", 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(Platform_ParseOSVersion(c.output), c.version) << c.output;
    EXPECT_GE(Platform_GetOSVersion(), -1.0);
}

TEST(Platform, LanguageLeavesTheProgramLocaleAlone)
{
    // Copied into a string because a later setlocale call may overwrite the storage it returned.
    const std::string before = setlocale(LC_ALL, nullptr);
    const char* language = Platform_GetOSLanguage();
    EXPECT_EQ(strlen(language), 2u);
    EXPECT_EQ(std::string(setlocale(LC_ALL, nullptr)), before);
    char number[32];
    // "%f" takes its decimal point from the current locale, so a switch to one with a comma would
    // print "1,500000".
    snprintf(number, sizeof number, "%f", 1.5);
    EXPECT_STREQ(number, "1.500000");
    EXPECT_STREQ(Platform_GetOSRegion(), "us");
}

TEST(Platform, MachineIdReadsAtMost256Bytes)
{
    TestFileArea area;
    const std::string big = area.Root() + "/big-id";
    const std::string small = area.Root() + "/small-id";
    TestFileArea::WriteFile(big, std::string(300, 'x'));
    TestFileArea::WriteFile(small, "0123abcd\n");
    // The first readable path wins and is cut from 300 to 256 bytes; the second is used only when
    // the first cannot be read. The trailing newline is kept.
    EXPECT_EQ(Platform_ReadMachineId(big.c_str(), small.c_str()), std::string(256, 'x'));
    EXPECT_EQ(Platform_ReadMachineId("/nonexistent", small.c_str()), "0123abcd\n");
    EXPECT_EQ(Platform_ReadMachineId("/nonexistent", "/nonexistent2"), "NOT YET SUPPORTED");
}

TEST(Platform, EnvironmentVariables)
{
    setenv("TALVEXION_TEST_VAR", "value with spaces", 1);
    EXPECT_EQ(Platform_GetEnv("TALVEXION_TEST_VAR"), std::optional<std::string>("value with spaces"));
    unsetenv("TALVEXION_TEST_VAR");
    EXPECT_EQ(Platform_GetEnv("TALVEXION_TEST_VAR"), std::nullopt);
    EXPECT_EQ(Platform_GetEnv(nullptr), std::nullopt);
}

TEST(Platform, IntToStringInEveryBase)
{
    struct Case
    {
        int32_t value;
        int base;
        const char* text;
    };
    // Negative values are a sign plus magnitude, so -255 is "-ff". The lowest value in base 2 is
    // the longest text: 33 characters and a NUL, 34 bytes that kIntToStringSize must cover. Bases
    // 1 and 37 give an empty string.
    const Case cases[] = {
        {0, 10, "0"},
        {255, 16, "ff"},
        {-255, 16, "-ff"},
        {35, 36, "z"},
        {5, 2, "101"},
        {2147483647, 10, "2147483647"},
        {-2147483647 - 1, 10, "-2147483648"},
        {-2147483647 - 1, 2, "-10000000000000000000000000000000"},
        {-2147483647 - 1, 36, "-zik0zk"},
        {10, 1, ""},
        {10, 37, ""},
    };
    for (const Case& c : cases)
    {
        char buffer[kIntToStringSize];
        IntToString(c.value, buffer, c.base);
        EXPECT_STREQ(buffer, c.text) << c.value << " base " << c.base;
    }
}

TEST(Platform, ShowMessageGoesToTheDialogWhenThereIsOne)
{
    testing::internal::CaptureStdout();
    ShowMessage("Unable to find game!!: x.unx");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ShowMessage: Unable to find game!!: x.unx\n");

    // Static so that the lambda can use it without a capture; a capturing lambda does not convert
    // to a plain function pointer.
    static std::string shown;
    g_pShowMessageBox = [](const char* text) { shown = text; };
    testing::internal::CaptureStdout();
    ShowMessage("in a box");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(shown, "in a box");
    // The hook is global, so it is cleared to let later messages reach stdout again.
    g_pShowMessageBox = nullptr;

    EXPECT_TRUE(GetReleaseMode());
    SetReleaseMode(false);
    EXPECT_FALSE(GetReleaseMode());
    SetReleaseMode(true);
}
