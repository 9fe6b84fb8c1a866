#include "Function_TestSupport.h"

#include "Files/Code/Code_Array.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using fntest::Call;
using fntest::CallArgs;
using fntest::CallError;
using fntest::RequestTimeSpent;
using fntest::Value;

struct TextCase
{
    const char* name;
    std::vector<Value> args;
    std::string expected;
};

struct NumberCase
{
    const char* name;
    std::vector<Value> args;
    double expected;
};

TEST(StringBuiltins, TextResults)
{
    const std::vector<TextCase> cases = {
        {"string_format", {3.14159, 4, 2}, "   3.14"},
        {"string_format", {3.14159, 0, 0}, "3"},
        {"string_format", {-1.5, 2, 1}, "-1.5"},
        {"string_format", {2.25, -3, -1}, "2"}, // negative counts are 0
        {"string_format", {"abc", 10, 3}, "abc"},
        {"string_format", {"abc", "x", "y"}, "abc"}, // the counts are not read
        {"string_format", {1.0, 1000, 0}, std::string(999, ' ') + "1"},
        {"chr", {0x20AC}, "\xE2\x82\xAC"},
        {"chr", {0x1F600}, "\xF0\x9F\x98\x80"},
        {"chr", {0}, ""},
        {"chr", {65}, "A"},
        {"chr", {-191}, "A"}, // a negative value keeps its low 7 bits
        {"ansi_char", {0x141}, "A"},
        {"ansi_char", {0xE9}, "\xE9"},
        {"ansi_char", {0}, ""},
        {"string_copy", {"hello", 0, 2}, "he"},
        {"string_copy", {"hello", 4, 10}, "lo"},
        {"string_copy", {"hello", 10, 2}, ""},
        {"string_copy", {"hello", 2, -1}, ""},
        {"string_copy", {"h\xC3\xA9llo", 2, 2}, "\xC3\xA9l"},
        {"string_char_at", {"h\xC3\xA9llo", 2}, "\xC3\xA9"},
        {"string_char_at", {"abc", 0}, "a"},
        {"string_char_at", {"abc", 4}, ""},
        {"string_char_at", {"", 1}, ""},
        {"string_set_byte_at", {"abc", 2, 0x5A}, "aZc"},
        {"string_set_byte_at", {"abc", 1, 0x141}, "Abc"},
        {"string_delete", {"hello", 2, 10}, "h"},
        {"string_delete", {"hello", 2, 2}, "hlo"},
        {"string_delete", {"hello", 6, 1}, "hello"},
        {"string_delete", {"hello", 0, 1}, "hello"},
        {"string_delete", {"hello", 2, 0}, "hello"},
        {"string_delete", {"h\xC3\xA9llo", 2, 1}, "hllo"},
        {"string_insert", {"XY", "abc", 10}, "abcXY"},
        {"string_insert", {"XY", "abc", 0}, "XYabc"},
        {"string_insert", {"XY", "abc", 2}, "aXYbc"},
        {"string_insert", {"\xC3\xA9", "a\xC3\xA9", 2}, "a\xC3\xA9\xC3\xA9"},
        {"string_repeat", {"ab", 3}, "ababab"},
        {"string_repeat", {"ab", 0}, ""},
        // Filled by doubling: counts that are no power of two end with a
        // part copy.
        {"string_repeat", {"abc", 1}, "abc"},
        {"string_repeat", {"abc", 7}, "abcabcabcabcabcabcabc"},
        {"string_repeat", {"x\xC3\xA9", 5}, "x\xC3\xA9x\xC3\xA9x\xC3\xA9x\xC3\xA9x\xC3\xA9"},
        {"string_repeat", {"ab", -1}, ""},
        {"string_repeat", {"", 5}, ""},
        // 2^31 wraps to a negative count in the integer conversion.
        {"string_repeat", {"a", 2147483648.0}, ""},
        {"string_letters", {"a1\xC3\xA9-B2"}, "aB"},
        {"string_digits", {"a1\xC3\xA9-B2"}, "12"},
        {"string_lettersdigits", {"a1\xC3\xA9-B2"}, "a1B2"},
        {"string_replace", {"banana", "an", "AN"}, "bANana"},
        {"string_replace_all", {"banana", "an", "AN"}, "bANANa"},
        {"string_replace_all", {"aaa", "a", "aa"}, "aaaaaa"}, // not rescanned
        {"string_replace", {"abc", "", "x"}, "abc"},
        {"string_replace_all", {"abc", "abcd", "x"}, "abc"},
        {"string_replace_all", {"h\xC3\xA9\xC3\xA9", "\xC3\xA9", "e"}, "hee"},
        {"string_replace_all", {"a.b.c", ".", ""}, "abc"},
        {"string_hash_to_newline", {"a#b\\#c"}, "a\r\nb\\#c"},
        {"string_hash_to_newline", {"##"}, "\r\n\r\n"},
        {"string_hash_to_newline", {"\\a#"}, "\\a\r\n"}, // another character clears the escape
        {"string_hash_to_newline", {12.0}, "12"},
        {"string_hash_to_newline", {Value()}, "undefined"},
    };
    for (const TextCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Value r = CallArgs(c.name, c.args);
        EXPECT_EQ(r.Kind(), KIND_STRING);
        EXPECT_EQ(r.Text(), c.expected);
    }
}

TEST(StringBuiltins, NumberResults)
{
    const std::vector<NumberCase> cases = {
        {"ord", {""}, 0},
        {"ord", {"\xC3\xA9"}, 0xE9},
        {"ord", {"\xE2\x82\xACx"}, 0x20AC},
        {"string_length", {"h\xC3\xA9llo"}, 5},
        {"string_length", {123.0}, 3}, // numbers are used in their text form
        {"string_byte_length", {"h\xC3\xA9llo"}, 6},
        {"string_length", {"\xC3\xA9"}, 1},
        {"string_byte_length", {"\xC3\xA9"}, 2},
        {"string_pos", {"", "abc"}, 0},
        {"string_pos", {"a", ""}, 0},
        {"string_pos", {"na", "banana"}, 3},
        {"string_pos", {"x", "abc"}, 0},
        {"string_pos", {"l", "h\xC3\xA9llo"}, 3},
        {"string_pos", {"\xC3\xA9", "h\xC3\xA9llo"}, 2},
        {"string_pos_ext", {"a", "banana", 2}, 4},
        {"string_pos_ext", {"b", "banana", 0}, 1},
        {"string_pos_ext", {"a", "banana", -1}, 0},
        {"string_pos_ext", {"a", "banana", 6}, 0},
        {"string_pos_ext", {"l", "h\xC3\xA9llo", 3}, 4},
        {"string_pos_ext", {"a", "banana", 2147483647}, 0},
        {"string_last_pos", {"", "abc"}, 3},
        {"string_last_pos", {"a", "banana"}, 6},
        {"string_last_pos", {"an", "banana"}, 4},
        {"string_last_pos", {"x", "abc"}, 0},
        {"string_last_pos", {"a", ""}, 0},
        {"string_last_pos",
         {"\xC3\xA9", "\xC3\xA9"
                      "a\xC3\xA9"},
         3},
        {"string_last_pos_ext", {"a", "banana", 5}, 4},
        {"string_last_pos_ext", {"na", "banana", 100}, 5},
        {"string_last_pos_ext", {"a", "banana", 0}, 0},
        {"string_last_pos_ext", {"a", "banana", -1}, 0},
        {"string_last_pos_ext", {"banana!", "banana", 10}, 0},
        {"string_last_pos_ext",
         {"\xC3\xA9",
          "\xC3\xA9"
          "a\xC3\xA9"
          "a",
          3},
         3},
        {"string_last_pos_ext",
         {"\xC3\xA9",
          "\xC3\xA9"
          "a\xC3\xA9"
          "a",
          2},
         1},
        {"string_ord_at", {"abc", 4}, -1},
        {"string_ord_at", {"abc", 0}, 'a'},
        {"string_ord_at", {"h\xC3\xA9llo", 2}, 0xE9},
        {"string_ord_at", {"", 1}, -1},
        {"string_byte_at", {"abc", 10}, 'c'}, // past the end: the last byte
        {"string_byte_at", {"abc", 0}, 'a'},
        {"string_byte_at", {"\xC3\xA9", 2}, 0xA9},
        {"string_byte_at", {"", 1}, 0},
        {"string_count", {"aa", "aaaa"}, 3},
        {"string_count", {"", "abc"}, 3},
        {"string_count", {"a", ""}, 0},
        {"string_count", {"ab", "xabyab"}, 2},
        // Occurrences are counted by character, also in multi-byte text.
        {"string_count", {"\xC3\xA9", "\xC3\xA9\xC3\xA9"}, 2},
        {"string_count", {"\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9"}, 2},
    };
    for (const NumberCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Value r = CallArgs(c.name, c.args);
        EXPECT_EQ(r.Kind(), KIND_REAL);
        EXPECT_EQ(r.Real(), c.expected);
    }
}

TEST(StringBuiltins, FormatTextIsNotLimitedToAFixedBuffer)
{
    char expected[400];
    snprintf(expected, sizeof expected, "%.2f", 1e300);
    const Value r = Call("string_format", {1e300, 0, 2});
    EXPECT_EQ(r.Text().size(), 304u);
    EXPECT_EQ(r.Text(), expected);
    EXPECT_EQ(Call("string_format", {1.0, 300, 200}).Text().size(), 501u);
}

TEST(StringBuiltins, ErrorsCarryTheirMessages)
{
    for (int index : {0, 4})
        EXPECT_EQ(CallError("string_set_byte_at", {"abc", index, 65}),
                  "string_set_byte_at : index beyond end of string");
    EXPECT_EQ(CallError("string_set_byte_at", {"", 1, 65}),
              "string_set_byte_at : index beyond end of string");
    EXPECT_EQ(CallError("string_length", {Value()}),
              "string_length argument 1 incorrect type (undefined) expecting a String (ZrGS)");
    EXPECT_EQ(CallError("string_pos", {"a"}),
              "string_pos argument 2 incorrect type (undefined) expecting a String (ZrGS)");
    // Results too long for a string value are refused before they are made.
    EXPECT_EQ(CallError("string_repeat", {"ab", 2000000000}), "string_repeat : string too long");
    // 2^31 bytes, and the first length past the longest string (2^31 - 65
    // bytes), which a string record could not take: an error, not "".
    EXPECT_EQ(CallError("string_repeat", {"ab", 1073741824}), "string_repeat : string too long");
    EXPECT_EQ(CallError("string_repeat", {"a", 2147483584}), "string_repeat : string too long");
    EXPECT_EQ(CallError("string_format", {1.0, 2147483647, 5}), "string_format : string too long");
}

// Sets an environment variable for the scope and puts the old value back.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        const char* old = getenv(name);
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        setenv(name, value, 1);
    }
    ~ScopedEnv()
    {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

TEST(StringBuiltins, CaseFollowsTheUserLocaleAndLeavesTheProcessInC)
{
    const ScopedEnv locale("LC_ALL", "C.UTF-8");
    EXPECT_EQ(Call("string_upper", {"h\xC3\xA9llo w\xC3\xB6rld 1"}).Text(), "H\xC3\x89LLO W\xC3\x96RLD 1");
    EXPECT_EQ(Call("string_lower", {"H\xC3\x89LLO \xC3\x80"
                                    "B"})
                  .Text(),
              "h\xC3\xA9llo \xC3\xA0"
              "b");
    // A mapping to a longer encoding: U+0250 (2 bytes) upper-cases to U+2C6F (3).
    EXPECT_EQ(Call("string_upper", {"\xC9\x90"}).Text(), "\xE2\xB1\xAF");
    EXPECT_EQ(Call("string_lower", {"\xE2\xB1\xAF"}).Text(), "\xC9\x90");
    EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C");
}

// Malformed text (stray continuation bytes, characters cut off by the end)
// is stepped by the lead-byte rule and never read past its terminator.
TEST(StringBuiltins, MalformedTextStaysInsideItsBytes)
{
    const char* texts[] = {"ab\xE2",
                           "\x80\x80"
                           "a",
                           "\xF0", "a\xC3", "\xE2\x82"};
    for (const char* t : texts)
    {
        SCOPED_TRACE(t);
        EXPECT_GE(Call("string_length", {t}).Real(), 1.0);
        Call("string_upper", {t});
        Call("string_lower", {t});
        Call("string_char_at", {t, 3});
        Call("string_ord_at", {t, 2});
        Call("string_copy", {t, 1, 10});
        Call("string_delete", {t, 1, 1});
        Call("string_insert", {t, t, 2});
        Call("string_pos", {"a", t});
        Call("string_pos_ext", {t, t, 1});
        Call("string_last_pos", {"a", t});
        Call("string_last_pos_ext", {"a", t, 10});
        Call("string_count", {t, t});
        Call("string_replace_all", {t, "a", "b"});
        Call("string_hash_to_newline", {t});
        Call("string_letters", {t});
    }
    EXPECT_EQ(Call("string_length", {"ab\xE2"}).Real(), 3.0);
    EXPECT_EQ(Call("string_last_pos", {"a", "\x80\x80"
                                            "a"})
                  .Real(),
              2.0);
}

} // namespace

// Builtins whose one call can take seconds (texts of tens of megabytes
// made, searches whose cost grows with both texts: each of these searches
// compares for many seconds, with little memory) end early once the
// debugger's request that runs them (a watch, a condition) has spent its
// time: each asks the request's budget as it works and stops with nothing
// made (a search finds nothing), so its time past the budget is a
// mebibyte's work at most. The interpreter then ends the request.
TEST(StringBuiltins, LongWorkEndsOnceTheDebuggersRequestHasSpentItsTime)
{
    const std::string pattern = std::string(4096, 'a') + "b";
    const std::string as(size_t(4) << 20, 'a');
    struct Case
    {
        const char* name;
        std::vector<Value> args;
        // The whole work's result is another value: text builders leave the
        // result undefined, searches give 0, array_create's fill leaves its
        // first elements 0.
    };
    const std::vector<Case> cases = {
        {"string_repeat", {"ab", 20000000}},
        {"string_upper", {as}},
        {"string_digits", {as}},
        {"string_insert", {"x", as, 4000000}},
        {"string_replace_all", {as + pattern, pattern, "X"}},
        {"string_pos", {pattern, as + pattern}},
        {"string_pos_ext", {pattern, as + pattern, 1}},
        {"string_last_pos", {pattern, pattern + as}},
        {"string_last_pos_ext", {pattern, pattern + as, 5000000}},
        {"string_count", {pattern, as + pattern}},
        {"array_create", {4000000, "s"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const RequestTimeSpent spent;
        const Value result = CallArgs(c.name, c.args);
        EXPECT_GE(RequestTimeSpent::Asked(), 1);
        if (std::string(c.name) == "array_create")
        {
            ASSERT_EQ(result.Kind(), uint32_t(KIND_ARRAY));
            ASSERT_EQ(result.Raw().arr->length, 4000000);
            EXPECT_EQ(RValue_Kind(&result.Raw().arr->items[0]), uint32_t(KIND_REAL));
            EXPECT_EQ(RValue_Kind(&result.Raw().arr->items[3999999]), uint32_t(KIND_STRING));
        }
        else if (std::string(c.name).find("pos") != std::string::npos ||
                 std::string(c.name) == "string_count")
        {
            EXPECT_EQ(result.Real(), 0.0);
        }
        else
        {
            EXPECT_EQ(result.Kind(), uint32_t(KIND_UNDEFINED));
        }
    }
}
