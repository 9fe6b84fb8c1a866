#include "Files/Support/Support_UTF8.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstring>
#include <string>

namespace
{

const uint8_t* U(const char* s)
{
    return reinterpret_cast<const uint8_t*>(s);
}

TEST(UTF8, EveryCodePointRoundTrips)
{
    for (uint32_t cp = 1; cp <= 0x10FFFF; ++cp)
    {
        uint8_t buffer[8] = {};
        uint8_t* w = buffer;
        UTF8_EncodeNext(&w, cp);
        const int length = int(w - buffer);
        ASSERT_EQ(length, UTF8_EncodedLength(cp)) << std::hex << cp;

        // The standard encoding for every scalar value; surrogates are encoded
        // the same way, which the reference refuses to do.
        if (cp < 0xD800 || cp > 0xDFFF)
        {
            uint8_t expected[8] = {};
            ASSERT_EQ(utf8proc_encode_char(int32_t(cp), expected), length) << std::hex << cp;
            ASSERT_EQ(memcmp(buffer, expected, size_t(length)), 0) << std::hex << cp;
        }

        const uint8_t* r = buffer;
        ASSERT_EQ(UTF8_DecodeNext(&r), cp) << std::hex << cp;
        ASSERT_EQ(r, w) << std::hex << cp;
        ASSERT_EQ(UTF8_Decode(buffer), cp);
        ASSERT_EQ(UTF8_Length(buffer), 1);
    }
}

TEST(UTF8, EncodedLengthsAtTheBoundaries)
{
    const std::pair<uint32_t, int> cases[] = {{0, 1},        {0x7F, 1},      {0x80, 2},    {0x7FF, 2},
                                              {0x800, 3},    {0xFFFF, 3},    {0x10000, 4}, {0x10FFFF, 4},
                                              {0x110000, 4}, {0xFFFFFFFF, 4}};
    for (auto [cp, n] : cases)
        EXPECT_EQ(UTF8_EncodedLength(cp), n) << std::hex << cp;
}

TEST(UTF8, EveryLeadByteDecidesTheLength)
{
    for (int b = 1; b < 256; ++b)
    {
        const uint8_t text[] = {uint8_t(b), 0x80, 0x80, 0x80, 0x80, 0};
        const uint8_t* p = text;
        UTF8_DecodeNext(&p);
        int expected;
        if (b < 0x80)
            expected = 1;
        else if (b >= 0xF0 && b <= 0xF7)
            expected = 4;
        else if (b & 0x20)
            expected = 3; // includes 0xA0-0xBF and 0xF8-0xFF
        else
            expected = 2;
        EXPECT_EQ(p - text, expected) << std::hex << b;
    }
}

TEST(UTF8, MalformedInputIsReadByTheLeadByteRule)
{
    struct Case
    {
        const char* bytes;
        uint32_t cp;
        int advance;
    };
    const Case cases[] = {
        {"\xE2\x82\xAC", 0x20AC, 3}, // euro sign
        {"\x80\x41", 0x01, 2},       // stray continuation byte takes the next byte along
        {"\xC3\x41", 0xC1, 2},       // continuation byte not checked
        {"\xF8\x80\x80", 0x8000, 3}, // 11111xxx is a three-byte lead
        {"\xE2\x82", 0x2080, 2},     // cut off by the terminator
        {"\xF0", 0, 1},              // cut off right after the lead
        {"\xC3", 0xC0, 1},           // two-byte lead before the terminator
        {"\xF4\x90\x80\x80", 0x110000, 4},
    };
    for (const Case& c : cases)
    {
        const uint8_t* p = U(c.bytes);
        EXPECT_EQ(UTF8_DecodeNext(&p), c.cp) << c.bytes;
        EXPECT_EQ(p - U(c.bytes), c.advance) << c.bytes;
    }

    uint8_t out[4];
    uint8_t* w = out;
    UTF8_EncodeNext(&w, 0x20AC);
    EXPECT_EQ(w - out, 3);
    EXPECT_EQ(memcmp(out, "\xE2\x82\xAC", 3), 0);
}

TEST(UTF8, LengthCountsCharactersUpToTheTerminator)
{
    const std::pair<const char*, int> cases[] = {{"", 0},
                                                 {"\xC3\xA9", 1},
                                                 {"a\xE2\x82\xAC"
                                                  "b",
                                                  3},
                                                 {"ab\xE2\x82", 3},
                                                 {"\xF0\x9F\x98\x80x", 2},
                                                 {"\x80\x80\x80", 2}};
    for (auto [s, n] : cases)
        EXPECT_EQ(UTF8_Length(U(s)), n) << s;
}

TEST(UTF8, Compare)
{
    struct Case
    {
        const char* a;
        const char* b;
        int n; // for UTF8_CompareN
        int compare;
        int compareN;
    };
    const Case cases[] = {
        {"abc", "abc", 99, 0, 0},
        {"abc", "abd", 99, -1, -1},
        {"abc", "abd", 2, -1, 0},
        {"ab", "abc", 99, -0x63, -0x63},
        {"abc", "ab", 3, 0x63, 0x63},
        {"xyz", "abc", 0, 'x' - 'a', 0},
        {"", "", 5, 0, 0},
        {"\xE2\x82\xAC", "\xC3\xA9", 99, 0x20AC - 0xE9, 0x20AC - 0xE9},
        {"xa", "xb", -1, -1, 0}, // a negative count compares the first characters only
        {"a", "b", -5, -1, -1},
        {"", "", -1, 0, 0},
        {"", "q", -1, -'q', -'q'},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(UTF8_Compare(U(c.a), U(c.b)), c.compare) << c.a << " / " << c.b;
        EXPECT_EQ(UTF8_CompareN(U(c.a), U(c.b), c.n), c.compareN) << c.a << " / " << c.b << " n=" << c.n;
    }
}

TEST(UTF8, CompareNoCase)
{
    EXPECT_EQ(UTF8_CompareNoCase(U("ABC"), U("abc")), 0);
    EXPECT_EQ(UTF8_CompareNoCase(U("Path/To"), U("pATH/to")), 0);
    // The difference is of the unfolded code points.
    EXPECT_EQ(UTF8_CompareNoCase(U("ABD"), U("abc")), 'D' - 'c');
    EXPECT_EQ(UTF8_CompareNoCase(U("AB"), U("abc")), -'c');
    // Code points beyond one byte are compared as they are.
    EXPECT_EQ(UTF8_CompareNoCase(U("\xC4\x80"), U("\xC4\x81")), -1);
    EXPECT_EQ(UTF8_CompareNoCase(U("\xE2\x82\xAC"), U("\xE2\x82\xAC")), 0);
}

TEST(UTF8, Find)
{
    const char* hay = "na\xC3\xAFve caf\xC3\xA9 caf\xC3\xA9";
    struct Case
    {
        const char* haystack;
        const char* needle;
        int offset; // -1: not found
    };
    const Case cases[] = {
        {hay, "caf\xC3\xA9", 7},
        {hay, "\xC3\xA9", 10},
        {hay, "ve", 4},
        {hay, "cafe", -1},
        {hay, "", 0},
        {"", "", -1},
        {"", "a", -1},
        {"ab", "abc", -1},
        {"\xC3\xA9", "\xA9", -1}, // only character starts are tried
        {"aaab", "aab", 1},
    };
    for (const Case& c : cases)
    {
        const uint8_t* found = UTF8_Find(U(c.haystack), U(c.needle));
        if (c.offset < 0)
            EXPECT_EQ(found, nullptr) << c.haystack << " / " << c.needle;
        else
            EXPECT_EQ(found, U(c.haystack) + c.offset) << c.haystack << " / " << c.needle;
    }
}

TEST(UTF8, FindLastOf)
{
    const char* path = "dir\\sub/\xC3\xA9t\xC3\xA9/file.txt";
    EXPECT_EQ(UTF8_FindLastOf(U(path), '/', '\\'), U(path) + 13);
    EXPECT_EQ(UTF8_FindLastOf(U(path), '\\', '\\'), U(path) + 3);
    EXPECT_EQ(UTF8_FindLastOf(U(path), 'd', 'd'), U(path));
    EXPECT_EQ(UTF8_FindLastOf(U(path), 0, '/'), U(path) + strlen(path)); // the terminator is examined first
    EXPECT_EQ(UTF8_FindLastOf(U("file"), '/', '\\'), nullptr);
    EXPECT_EQ(UTF8_FindLastOf(U(""), '/', '\\'), nullptr);
    // Arguments are signed 8-bit characters: 0xE9 does not name the code point.
    EXPECT_EQ(UTF8_FindLastOf(U("\xC3\xA9"), 0xE9, 0xE9), nullptr);
    // A 0x100 + '/' argument is '/' once cut to 8 bits.
    const uint8_t* ab = U("a/b");
    EXPECT_EQ(UTF8_FindLastOf(ab, 0x100 + '/', 0), ab + 3);
    EXPECT_EQ(UTF8_FindLastOf(ab, 0x100 + '/', 'x'), ab + 1);
    // Leading continuation bytes: stepping back stops at the start.
    const uint8_t* stray = U("\x80\x80/");
    EXPECT_EQ(UTF8_FindLastOf(stray, '/', '/'), stray + 2);
    EXPECT_EQ(UTF8_FindLastOf(U("\x80\x80"), '/', '/'), nullptr);
}

} // namespace

// A cut of at most limit bytes never ends inside a character: the
// continuation bytes the limit would split from their lead go too.
TEST(UTF8, ACutEndsBetweenTwoCharacters)
{
    // "a" "\xC3\xB6" (2 bytes) "\xE2\x82\xAC" (3) "\xF0\x9D\x84\x9E" (4) "z"
    const uint8_t text[] = "a\xC3\xB6\xE2\x82\xAC\xF0\x9D\x84\x9E" "z";
    const size_t expected[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10};
    for (size_t limit = 0; limit < sizeof expected / sizeof expected[0]; ++limit)
        EXPECT_EQ(UTF8_CutLength(text, limit), expected[limit]) << limit;
}
