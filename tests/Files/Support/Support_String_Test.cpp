#include "Files/Support/Support_String.h"

#include <gtest/gtest.h>

namespace
{

// The builders stop at the longest text a string value can hold and say so,
// without making the text first; below it nothing is marked.
TEST(StringAlgorithms, BuiltTextsPastTheLimitAreMarkedTooLong)
{
    const BuiltText huge = String_Repeat("ab", 2000000000);
    EXPECT_TRUE(huge.tooLong);
    EXPECT_TRUE(huge.text.empty());

    const struct
    {
        BuiltText built;
        const char* expected;
    } cases[] = {
        {String_Copy("h\xC3\xA9llo", 2, 2), "\xC3\xA9l"},
        {String_CharAt("abc", 9), ""},
        {String_Delete("hello", 0, 1), "hello"}, // outside the text: as it is
        {String_Insert("XY", "abc", 2), "aXYbc"},
        {String_Filter("a1\xC3\xA9-B2", true, false), "aB"},
        {String_Replace("aaa", "a", "aa", true), "aaaaaa"},
        {String_Replace("abc", "", "x", true), "abc"},
        {String_HashToNewline("a#b\\#c"), "a\r\nb\\#c"},
    };
    for (const auto& c : cases)
    {
        EXPECT_FALSE(c.built.tooLong) << c.expected;
        EXPECT_EQ(c.built.text, c.expected);
    }
}

// Positions count characters from 1, and 0 means none, in every search.
TEST(StringAlgorithms, SearchesCountCharactersFromOne)
{
    const char* text = "\xC3\xA9"
                       "a\xC3\xA9"
                       "a";
    EXPECT_EQ(String_Pos("a", text), 2);
    EXPECT_EQ(String_PosExt("a", text, 2), 4);
    EXPECT_EQ(String_LastPos("\xC3\xA9", text), 3);
    EXPECT_EQ(String_LastPosExt("\xC3\xA9", text, 2), 1);
    EXPECT_EQ(String_Count("a", text), 2);
    EXPECT_EQ(String_Pos("x", text), 0);
    EXPECT_EQ(String_LastPosExt("a", text, 0), 0);
    EXPECT_EQ(String_OrdAt(text, 3), 0xE9);
    EXPECT_EQ(String_OrdAt(text, 5), -1);
    EXPECT_EQ(String_ByteAt(text, 2), 0xA9);
    EXPECT_EQ(String_ByteAt("", 1), 0);
}

} // namespace
