/*
 * Exercises directory extraction, in-place line break conversion, rounding up to a power of two
 * and a helper that returns zero. The conversion depends on the global g_bNewerFormatGame, so its
 * tests share a fixture that sets the flag back to true after each one. Results of
 * Path_GetDirectory are blocks the caller owns and releases with MemFree, even when the text is
 * empty.
 */
#include "Files/Runner/Runner_GameFlags.h"
#include "Files/Support/Support_Util.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

TEST(PathGetDirectory, KeepsOrDropsTheLastSeparator)
{
    struct Case
    {
        const char* path;
        const char* with;
        const char* without;
    };
    const Case cases[] = {
        {"dir/sub/file.txt", "dir/sub/", "dir/sub"},
        {"dir\\sub/file.txt", "dir\\sub/", "dir\\sub"},
        {"dir/sub\\file.txt", "dir/sub\\", "dir/sub"},
        {"file.txt", "", ""},
        {"/file.txt", "/", ""},
        {"", "", ""},
        {"\xC3\xA9t\xC3\xA9/\xC3\xA9", "\xC3\xA9t\xC3\xA9/", "\xC3\xA9t\xC3\xA9"},
    };
    for (const Case& c : cases)
    {
        for (bool include : {true, false})
        {
            char* result = Path_GetDirectory(c.path, include);
            ASSERT_NE(result, nullptr);
            EXPECT_STREQ(result, include ? c.with : c.without) << c.path;
            MemFree(result);
        }
    }
    // A null path still yields an allocated empty string, so callers can free the result without a
    // special case.
    char* result = Path_GetDirectory(nullptr, true);
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result, "");
    MemFree(result);
}

class LegacyNewlines : public ::testing::Test
{
protected:
    // Runs even when an ASSERT ends the test early, so a cleared flag can't leak into later tests.
    void TearDown() override { g_bNewerFormatGame = true; }
};

TEST_F(LegacyNewlines, OlderGamesTurnNumberSignsIntoLineBreaks)
{
    g_bNewerFormatGame = false;
    struct Case
    {
        const char* in;
        const char* out;
        int count;
    };
    // The count is of characters in the result, not bytes: the accented and euro case gives c, a,
    // f, é, line break, € = 6, though it takes 9 bytes.
    const Case cases[] = {
        {"a#b\\#c", "a\nb#c", 5},
        {"#", "\n", 1},
        {"\\#", "#", 1},
        {"\\\\#", "\\#", 2},
        {"\\##", "#\n", 2},
        {"x\\", "x\\", 2},
        {"caf\xC3\xA9#\xE2\x82\xAC", "caf\xC3\xA9\n\xE2\x82\xAC", 6},
        {"", "", 0},
    };
    for (const Case& c : cases)
    {
        std::vector<char> text(c.in, c.in + strlen(c.in) + 1);
        EXPECT_EQ(ConvertLegacyNewlines(text.data()), c.count) << c.in;
        EXPECT_STREQ(text.data(), c.out) << c.in;
    }
    EXPECT_EQ(ConvertLegacyNewlines(nullptr), 0);
}

TEST_F(LegacyNewlines, CutOffCharactersNeverGrowTheText)
{
    // Re-encoding a character cut off by the terminator would take more bytes
    // than it was read from; the text must stay within its block.
    g_bNewerFormatGame = false;
    const char* inputs[] = {"ab\xE2", "ab\xE2\x82", "#\xF0\x9F", "\xC3"};
    for (const char* in : inputs)
    {
        const size_t n = strlen(in) + 1;
        char* text = static_cast<char*>(MemAlloc(n)); // exact size, so overruns show under ASan
        memcpy(text, in, n);
        ConvertLegacyNewlines(text);
        // None of these inputs has a backslash to drop, and a number sign becomes one line break
        // byte, so the length must stay the same.
        EXPECT_EQ(strlen(text), n - 1) << in;
        MemFree(text);
    }
}

TEST_F(LegacyNewlines, NewerGamesKeepTheText)
{
    g_bNewerFormatGame = true;
    char text[] = "a#b\\#c\xC3\xA9";
    EXPECT_EQ(ConvertLegacyNewlines(text), 7);
    EXPECT_STREQ(text, "a#b\\#c\xC3\xA9");
    EXPECT_EQ(ConvertLegacyNewlines(nullptr), 0);
}

TEST(NextPowerOfTwo, Values)
{
    // Above 0x80000000 the next power would be 2^32, which doesn't fit in 32 bits, so the result
    // is 0.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0},           {1, 1},          {2, 2},       {3, 4},
        {5, 8},           {1024, 1024},    {1025, 2048}, {0x80000000u, 0x80000000u},
        {0x80000001u, 0}, {0xFFFFFFFFu, 0}};
    for (auto [n, p] : cases)
        EXPECT_EQ(NextPowerOfTwo(n), p) << n;
}

TEST(ReturnZero, IsZero)
{
    EXPECT_EQ(ReturnZero(), 0);
}

} // namespace
