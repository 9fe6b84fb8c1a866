/*
 * Checks how an argument vector becomes one command line and how that line is split into tokens
 * and global settings. The parser writes to process-wide globals, so the cases depend on which of
 * them a parse resets by itself and which keep their value. The second kind is put back by a
 * helper before and after the tests that change it. The token list is read back through the count
 * and index accessors, and a later parse of a non-null line replaces it.
 */
#include "Files/Runner/Runner_CommandLine.h"

#include "Files/Code/Code_GCCollect.h"
#include "Files/Runner/Runner_Console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<std::string> Parameters()
{
    // The loop stays below the count because an index outside the list gives null, from which a
    // std::string cannot be built.
    std::vector<std::string> out;
    for (int i = 0; i < Runner_GetParameterCount(); ++i)
        out.push_back(Runner_GetParameter(i));
    return out;
}

std::string Text(const char* p)
{
    // A null pointer becomes visible text, so a failed check prints a difference instead of
    // crashing. It also keeps an unset name ("(null)") apart from an empty one ("").
    return p ? p : "(null)";
}

// Puts the settings that survive a parse back to their defaults, so each
// case starts from a fresh process's state.
void ResetSettings()
{
    g_bScriptTrace = false;
    g_bShowErrorDialog = true;
    g_bPhysicsAssertHook = false;
    g_bExternalBuiltinsOff = false;
    g_bIntelWorkaround = false;
    g_bNetworkDebug = false;
    g_bHeadless = false;
    // The default margin is 10, so a test that expects 7, 12 or 0 sees a value the parse itself
    // wrote.
    g_SleepMargin = 10;
    g_ProfileDumpFrames = 0;
    g_OutputFileName.clear();
}
} // namespace

TEST(CommandLine, JoinsArgumentsQuotingBlanksAndAppendsDefaultGame)
{
    // The first argument is the program's name and is left out of the joined text, so a count of 1
    // leaves only the default game option.
    const char* none[] = {"talvexion"};
    EXPECT_EQ(Runner_JoinArguments(1, none), "-game game.unx");
    const char* two[] = {"talvexion", "a", "b"};
    EXPECT_EQ(Runner_JoinArguments(3, two), "a b -game game.unx");
    // A space or a tab inside an argument calls for quotes. Without them the parser would split
    // "my file" into two tokens when it reads the line back.
    const char* blank[] = {"talvexion", "my file", "tab\there", "x"};
    EXPECT_EQ(Runner_JoinArguments(4, blank), "\"my file\" \"tab\there\" x -game game.unx");
    EXPECT_EQ(Runner_RestartCommandLine("next game.unx"), "-game \"next game.unx\"");

    // No fixed-size block: a very long argument list is joined whole.
    std::vector<std::string> many(3000, "argument");
    std::vector<const char*> argv = {"talvexion"};
    for (const std::string& s : many)
        argv.push_back(s.c_str());
    const std::string line = Runner_JoinArguments(static_cast<int>(argv.size()), argv.data());
    // Each "argument" is 8 characters plus a space, which makes 9, and "-game game.unx" adds 14,
    // so the line has 27014 characters.
    EXPECT_EQ(line.size(), 3000 * 9 + 14);
    Runner_ParseCommandLine(line.c_str());
    // The 3000 arguments plus the two tokens of the appended default game, "-game" and "game.unx".
    EXPECT_EQ(Runner_GetParameterCount(), 3002);
    EXPECT_EQ(Text(g_pGameFileName), "game.unx");
}

TEST(CommandLine, TokensAndParameters)
{
    struct Case
    {
        const char* line;
        std::vector<std::string> parameters;
    };
    // Blanks, tabs and line ends separate tokens outside quotes. A quote only switches that
    // splitting off and on and is dropped, so pre"fix mid"post stays one token and "" gives an
    // empty one. An unclosed quote runs to the end of the text, and UTF-8 bytes pass through
    // unchanged.
    const Case cases[] = {
        {"-game game.unx", {"-game", "game.unx"}},
        {"  a\t\tb\r\nc  ", {"a", "b", "c"}},
        {"\"two words\" x", {"two words", "x"}},
        {"pre\"fix mid\"post", {"prefix midpost"}},
        {"\"\" x", {"", "x"}},
        {"\"-game\" quoted.unx", {"-game", "quoted.unx"}},
        {"\"unterminated quote", {"unterminated quote"}},
        {"-gamex y", {"-gamex", "y"}},
        {"caf\xC3\xA9 \xE2\x82\xAC", {"caf\xC3\xA9", "\xE2\x82\xAC"}},
        {"", {}},
        {"   ", {}},
        {"-exit", {"-exit"}},
        {"-profiledump prof.txt 25 -sleepmargin 3", {"-profiledump", "prof.txt", "25", "-sleepmargin", "3"}},
    };
    for (const Case& c : cases)
    {
        // No reset is needed between cases: a parse drops the tokens of the one before, which the
        // empty and blank lines show by leaving an empty list.
        Runner_ParseCommandLine(c.line);
        EXPECT_EQ(Parameters(), c.parameters) << "line " << testing::PrintToString(c.line);
    }
    Runner_ParseCommandLine("a b c");
    // Three tokens have the indices 0 to 2, and both neighbours of that range, -1 and 3, give
    // null.
    EXPECT_EQ(Runner_GetParameter(-1), nullptr);
    EXPECT_EQ(Runner_GetParameter(3), nullptr);
    EXPECT_STREQ(Runner_GetParameter(2), "c");
}

TEST(CommandLine, OptionTable)
{
    ResetSettings();
    Runner_ParseCommandLine(
        "-game a.unx -exit next.unx -game b.unx -trace -noerrors -steam -intel -networkdebug "
        "-headless -sleepmargin 7 -profiledump p.txt 12 -output out.log -vmtrace -dir d "
        "-minidumpdir m -zrdebugpath z unknown");
    // The line names a game twice and the later one wins. The name after -exit is kept apart from
    // both.
    EXPECT_EQ(Text(g_pGameFileName), "b.unx");
    EXPECT_EQ(Text(g_pExitGameName), "next.unx");
    EXPECT_TRUE(g_bScriptTrace);
    EXPECT_FALSE(g_bShowErrorDialog);
    EXPECT_TRUE(g_bExternalBuiltinsOff);
    EXPECT_TRUE(g_bIntelWorkaround);
    EXPECT_TRUE(g_bNetworkDebug);
    EXPECT_TRUE(g_bHeadless);
    // Headless changes nothing in the step's collector: garbage goes as
    // it does in a window.
    EXPECT_TRUE(GC_AutomaticCollection());
    EXPECT_EQ(g_SleepMargin, 7);
    EXPECT_EQ(Text(g_pProfileDumpFileName), "p.txt");
    EXPECT_EQ(g_ProfileDumpFrames, 12);
    EXPECT_EQ(g_OutputFileName, "out.log");
    EXPECT_EQ(Text(g_pDirOption), "d");
    EXPECT_EQ(Text(g_pMinidumpDir), "m");
    EXPECT_EQ(Text(g_pZrDebugPath), "z");
    // Options, their values and the unrecognised last word count alike as parameters, so option
    // handling takes nothing out of the list.
    EXPECT_EQ(Runner_GetParameterCount(), 27);
    ResetSettings();

    // -debugoutput turns the debug log on, writing to the named file.
    tagIConsole* debugLog = g_pDebugLog;
    // This option replaces the debug log pointer, which ResetSettings does not touch, so the old
    // pointer is saved first and restored by hand below.
    Runner_ParseCommandLine("-debugoutput /tmp/talvexion_debugoutput_name.log");
    EXPECT_EQ(g_DebugOutputFileName, "/tmp/talvexion_debugoutput_name.log");
    EXPECT_NE(g_pDebugLog, debugLog);
    g_pDebugLog = debugLog;
    g_DebugOutputFileName.clear();
}

TEST(CommandLine, FlagsResetAtEveryParseOthersPersist)
{
    ResetSettings();
    // The first six options set state that the next parse clears again, while -trace belongs to
    // the settings that persist. Code execution works the other way round: it is on by default and
    // -oldexec turns it off.
    Runner_ParseCommandLine("-ext -record rec.bin -noaudio -inawindow -oldexec -audiodebug -trace");
    EXPECT_TRUE(g_bNativeCallsDisabled);
    EXPECT_TRUE(g_bRecordInput);
    EXPECT_FALSE(g_bPlaybackInput);
    EXPECT_EQ(Text(g_pInputRecordFileName), "rec.bin");
    EXPECT_TRUE(g_bAudioOff);
    EXPECT_TRUE(g_bInAWindow);
    EXPECT_FALSE(g_bCodeExecution);
    EXPECT_EQ(g_DebugOverlayFlags, 0x10);

    // A restart's command line names only the next game.
    Runner_ParseCommandLine("-game \"next.unx\"");
    EXPECT_FALSE(g_bNativeCallsDisabled);
    EXPECT_FALSE(g_bRecordInput);
    EXPECT_FALSE(g_bAudioOff);
    EXPECT_FALSE(g_bInAWindow);
    EXPECT_TRUE(g_bCodeExecution);
    EXPECT_EQ(g_DebugOverlayFlags, 0);
    EXPECT_TRUE(g_bScriptTrace) << "settings outside the reset list keep their value";
    EXPECT_EQ(Text(g_pGameFileName), "next.unx");

    // Playback shares the file name with recording.
    Runner_ParseCommandLine("-playback play.bin");
    EXPECT_TRUE(g_bPlaybackInput);
    EXPECT_EQ(Text(g_pInputRecordFileName), "play.bin");

    // A null text only resets; the kept tokens stay.
    Runner_ParseCommandLine("-noaudio x y");
    // Null differs from an empty line: "" leaves no tokens, while null clears the flags and keeps
    // the three tokens parsed just before.
    Runner_ParseCommandLine(nullptr);
    EXPECT_FALSE(g_bAudioOff);
    EXPECT_EQ(Parameters(), (std::vector<std::string>{"-noaudio", "x", "y"}));
    ResetSettings();
}

TEST(CommandLine, DebugCountsOnlyBeforeAnyGame)
{
    struct Case
    {
        const char* line;
        int overlay;
    };
    // -debug sets the overlay value to 2 outright, while -audiodebug adds 0x10 to what is there.
    // So -debug followed by -audiodebug gives 0x12, but the reverse order leaves 2. After a -game,
    // -debug has no effect.
    const Case cases[] = {
        {"-debug -game game.unx", 2},
        {"-game a.unx -debug", 0},
        {"-debug -audiodebug -game game.unx", 0x12},
        {"-audiodebug -debug", 2},
    };
    for (const Case& c : cases)
    {
        // A parse does not clear this hook, so without this line the second case would still see
        // it on from the first.
        g_bPhysicsAssertHook = false;
        Runner_ParseCommandLine(c.line);
        EXPECT_EQ(g_DebugOverlayFlags, c.overlay) << c.line;
        EXPECT_EQ(g_bPhysicsAssertHook, c.overlay != 0 && (c.overlay & 2) != 0) << c.line;
    }
    g_bPhysicsAssertHook = false;
}

TEST(CommandLine, ValueAtEndOfTextIsEmptyAndNotKept)
{
    ResetSettings();
    // With no text after it, the option gets an empty name rather than null, and no empty token is
    // added: the list ends at "-game".
    Runner_ParseCommandLine("x -game");
    EXPECT_EQ(Text(g_pGameFileName), "");
    EXPECT_EQ(Parameters(), (std::vector<std::string>{"x", "-game"}));

    Runner_ParseCommandLine("-sleepmargin");
    // A missing number reads as 0 and replaces the default of 10. In "12abc" below, the leading
    // digits count and the rest is ignored.
    EXPECT_EQ(g_SleepMargin, 0);
    Runner_ParseCommandLine("-sleepmargin 12abc");
    EXPECT_EQ(g_SleepMargin, 12);

    Runner_ParseCommandLine("-profiledump only.txt");
    EXPECT_EQ(Text(g_pProfileDumpFileName), "only.txt");
    EXPECT_EQ(g_ProfileDumpFrames, 0);
    EXPECT_EQ(Parameters(), (std::vector<std::string>{"-profiledump", "only.txt"}));
    ResetSettings();
}

TEST(CommandLine, LongTokensAndManyTokensAreKeptWhole)
{
    const std::string longName(10000, 'n');
    std::string line = "-game " + longName;
    for (int i = 0; i < 250; ++i)
        line += " t" + std::to_string(i);
    Runner_ParseCommandLine(line.c_str());
    EXPECT_EQ(Text(g_pGameFileName), longName);
    // "-game", the long name and t0 to t249 make 252 tokens, so the last one, t249, has index 251.
    // The test stops here on a wrong count, before that index is read.
    ASSERT_EQ(Runner_GetParameterCount(), 252);
    EXPECT_STREQ(Runner_GetParameter(251), "t249");
}
