/*
 * Checks what the console logs write to standard output and to the debug output file. Text bound
 * for standard output has its line-end pairs normalised, while the file receives the raw bytes,
 * and an over-long line is cut to the same length in both. Tests that change the global log
 * pointers or file names hold a guard that puts them back, and they work on a temporary file they
 * delete themselves.
 */
#include "Files/Runner/Runner_Console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{
std::string ReadFile(const std::string& path)
{
    // Binary mode keeps carriage returns as they are, which the raw-output check depends on. A
    // file that cannot be opened reads as empty text.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Restores the process-wide log settings a test changed.
struct LogSettingsGuard
{
    // The initialisers take the current values when the guard is created, so it must be declared
    // before the test changes a setting. The destructor also runs when a test returns early.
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
    // The process number keeps test processes that run at the same time out of each other's files.
    return std::string("/tmp/talvexion_console_") + tag + "_" + std::to_string(getpid());
}
} // namespace

TEST(Console, NormalisesLineEndPairs)
{
    struct Case
    {
        std::string in, out;
    };
    // Pairs are taken from left to right, and either order of the two characters makes one line
    // end. In "\r\r\n" the first character stands alone and the next two form a pair, which gives
    // "\r\n". Two equal characters are no pair, and a lone "\r" stays.
    const Case cases[] = {
        {"a\r\nb", "a\nb"},   {"a\n\rb", "a\nb"}, {"a\rb", "a\rb"},   {"a\n\nb", "a\n\nb"},
        {"\r\n\r\n", "\n\n"}, {"\r\r\n", "\r\n"}, {"\n\r\n", "\n\n"}, {"x\r", "x\r"},
    };
    for (const Case& c : cases)
    {
        // Normalising only shortens the text, so a buffer of the input's size is enough. The
        // returned length then trims it.
        std::string out(c.in.size(), '\0');
        out.resize(Console_NormaliseLineEnds(c.in.data(), c.in.size(), out.data()));
        EXPECT_EQ(out, c.out) << "input " << testing::PrintToString(c.in);
    }
}

TEST(Console, PrintsNormalisedAndAppendsRawToDebugOutputFile)
{
    LogSettingsGuard guard;
    const std::string file = TempName("dbg");
    // The debug output is appended, so a file left by an earlier run would spoil the comparison.
    std::remove(file.c_str());
    Console_EnableDebugOutput(file.c_str());

    testing::internal::CaptureStdout();
    g_pMainLog->Output("one\r\ntwo\n\rthree\rend\n");
    g_pDebugLog->Output("debug %d\n", 7);
    std::string out = testing::internal::GetCapturedStdout();

    // Both logs reach standard output and the same file, in the order of the calls. Only the two
    // pairs differ between the two results: the single "\r" after "three" is kept in both.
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
    // With the dummy console in place and no debug output name set, only the main log prints. The
    // name in g_OutputFileName alone creates no file.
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
    // Still 4095 bytes, the last of them saying that the line was cut.
    const std::string note = " ... (cut: 5000 bytes in all)";
    // The note is 29 characters long, so 4066 of the 5000 letters remain and the total is 4095
    // bytes.
    const std::string cut = std::string(4095 - note.size(), 'q') + note;
    EXPECT_EQ(out, cut);
    EXPECT_EQ(ReadFile(file), cut);
    std::remove(file.c_str());
}

// An uncaught error's long text ("ERROR!!! :: %s\n") is cut between two
// characters, whichever byte of a character of 2, 3 or 4 bytes the buffer
// ends in, and keeps its line break after the note.
TEST(Console, ALongLineIsCutBetweenCharactersAndSaysSo)
{
    struct Case
    {
        const char* character;
        size_t lead; // ASCII bytes before the characters, moving the cut
    };
    // A character of n bytes gets n different leads, 0 to n-1, so the cut falls at each possible
    // position within it.
    const Case cases[] = {{"\xC3\xB6", 0}, {"\xC3\xB6", 1}, {"\xE2\x82\xAC", 0}, {"\xE2\x82\xAC", 1},
                          {"\xE2\x82\xAC", 2}, {"\xF0\x9D\x84\x9E", 0}, {"\xF0\x9D\x84\x9E", 1},
                          {"\xF0\x9D\x84\x9E", 2}, {"\xF0\x9D\x84\x9E", 3}};
    for (const Case& c : cases)
    {
        std::string text(c.lead, 'w');
        while (text.size() < 6000)
            text += c.character;
        testing::internal::CaptureStdout();
        g_pMainLog->Output("ERROR!!! :: %s\n", text.c_str());
        const std::string out = testing::internal::GetCapturedStdout();
        // The format adds 12 bytes before the text and a line break after it, hence 13. A text of
        // 6000 bytes is reported as 6013.
        const std::string note = " ... (cut: " + std::to_string(text.size() + 13) + " bytes in all)\n";
        // Stops before the subtractions below, which would wrap around if the output were shorter
        // than the note.
        ASSERT_GE(out.size(), note.size()) << c.lead;
        EXPECT_LE(out.size(), 4095u);
        EXPECT_EQ(out.substr(out.size() - note.size()), note) << c.lead;
        const std::string kept = out.substr(0, out.size() - note.size());
        ASSERT_EQ(kept.compare(0, 12, "ERROR!!! :: "), 0);
        // A whole-character start of the text, no more than a character short
        // of the room there was.
        const std::string body = kept.substr(12);
        EXPECT_EQ(text.compare(0, body.size(), body), 0) << c.lead;
        // With the leading letters taken off, the rest must be a whole number of characters. A
        // remainder would mean the cut split one.
        EXPECT_EQ((body.size() - c.lead) % strlen(c.character), 0u) << c.lead;
        // One more character must not have fitted. With "\xC3\xB6" and no lead the note takes 30
        // bytes and leaves 4065. The prefix and 2026 characters fill 4064 of them, and another
        // would make 4066.
        EXPECT_GT(kept.size() + strlen(c.character), 4095 - note.size()) << c.lead;
    }
}
