// JSON conversion on the real executable under an address-space limit
// (`ulimit -v`, 1 GiB): a text that cannot be made or read whole for want of
// memory raises the catchable error "Memory allocation failed: ...", never
// a shorter text and never "JSON parse error"; after its catch the game
// converts as before. A text longer than the longest string is the
// catchable error too, found without walking every place of it.
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using namespace gamesrc;
using namespace gamesrc::calls;

constexpr long kLimitKb = 1024L * 1024;

// The C library's arenas capped, so that the runner starts under the limit.
const char* const kArenas = "MALLOC_ARENA_MAX=2";

// Runs attempt inside a try: prints what printOnSuccess prints when it
// returns, or "caught" and the error's text.
std::string Try(const std::string& attempt, const std::string& printOnSuccess)
{
    return R"(    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
)" + attempt +
           R"(    call.i "@@try_unhook@@" 0
    popz.v
)" + printOnSuccess +
           R"(    b @after
@catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
)" + PrintLine("caught") +
           PrintVar("local.e") + "@after:\n";
}

std::string Tail(const std::string& out)
{
    return out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
}

// Runs the game whose create event runs create under the limit; it is to
// end by itself with exit code 0.
TestGameRun RunUnderTheLimit(const std::string& create)
{
    TestGameOptions options;
    options.addressSpaceLimitKb = kLimitKb;
    options.environment = {kArenas};
    const TestGameRun r =
        RunTestGame(CreateEventGame("jsonmemory", "    local e\n" + create), kTestGameGuardMs, {}, options);
    EXPECT_EQ(r.code, 0) << Tail(r.out);
    return r;
}

} // namespace

// An array of 3,000 strings of 256 KiB (one string held 3,000 times, so
// that the runner holds it under the limit) makes 786,444,002 characters of
// JSON, for which the memory left has no room: the game catches the error
// instead of getting a text that lacks them, lets the array go and
// stringifies again.
TEST(JsonMemoryEndToEnd, AStringifyThatCannotBeMadeWholeRaisesTheMemoryError)
{
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "a sanitized runner reserves its shadow memory: no address-space limit leaves it room";
#endif
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string create =
        Into("global.s", "string_repeat", {S("x"), I(262144)}) +
        Into("global.list", "array_create", {I(3000), V("global.s")}) + PrintLine("filled") +
        Try(Into("global.text", "json_stringify", {V("global.list")}),
            Into("global.n", "string_length", {V("global.text")}) + PrintVar("global.n")) +
        "    push.e 0\n    pop.v.i global.list\n    push.e 0\n    pop.v.i global.s\n" + Do("gc_collect", {}) +
        Into("global.small", "array_create", {I(2), S("a/b")}) +
        Into("global.text", "json_stringify", {V("global.small")}) + PrintVar("global.text") +
        Call("game_end");
    const TestGameRun r = RunUnderTheLimit(create);
    const std::vector<std::string> printed = r.Printed();
    ASSERT_EQ(printed.size(), 4u) << Tail(r.out);
    EXPECT_EQ(printed[0], "filled");
    EXPECT_EQ(printed[1], "caught") << "json_stringify gave a text of " << printed[1] << " characters";
    EXPECT_NE(printed[2].find("Memory allocation failed: Attempting to allocate "), std::string::npos)
        << printed[2];
    EXPECT_EQ(printed[3], "[ \"a\\/b\", \"a\\/b\" ]");
}

// A valid text of 81 MB, an array of 27 million empty objects, holds more
// objects than the memory left can: reading it raises the memory error,
// not "JSON parse error", and the game reads again after its catch.
TEST(JsonMemoryEndToEnd, AParseThatRunsOutOfMemoryRaisesTheMemoryErrorNotAParseError)
{
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "a sanitized runner reserves its shadow memory: no address-space limit leaves it room";
#endif
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string create =
        Into("global.s", "string_repeat", {S("{},"), I(27000000)}) +
        "    push.s \"[\"\n    conv.s.v\n    push.v global.s\n    add.v.v\n"
        "    push.s \"{}]\"\n    conv.s.v\n    add.v.v\n    pop.v.v global.text\n"
        "    push.e 0\n    pop.v.i global.s\n" +
        Into("global.n", "string_length", {V("global.text")}) + PrintVar("global.n") +
        Try(Into("global.value", "json_parse", {V("global.text")}),
            Into("global.n", "array_length", {V("global.value")}) + PrintVar("global.n")) +
        "    push.e 0\n    pop.v.i global.text\n    push.e 0\n    pop.v.i global.value\n" +
        Do("gc_collect", {}) + Into("global.value", "json_parse", {S("[1, {'b': 2}]")}) +
        Into("global.n", "array_length", {V("global.value")}) + PrintVar("global.n") + Call("game_end");
    const TestGameRun r = RunUnderTheLimit(create);
    const std::vector<std::string> printed = r.Printed();
    ASSERT_EQ(printed.size(), 4u) << Tail(r.out);
    EXPECT_EQ(printed[0], "81000004");
    EXPECT_EQ(printed[1], "caught");
    EXPECT_NE(printed[2].find("Memory allocation failed: Attempting to allocate "), std::string::npos)
        << printed[2];
    EXPECT_EQ(printed[3], "2");
    EXPECT_EQ(r.out.find("JSON parse error"), std::string::npos) << Tail(r.out);
}

// A chain of 30 arrays, each holding the next one twice, makes 2^30 places
// and 9.6 GB of JSON: past the longest string. The game catches that error
// at once (the time-out only keeps a hang from blocking the run), and then
// a chain of 16 comes whole (9 x 2^16 - 6 characters).
TEST(JsonMemoryEndToEnd, ATextPastTheLongestStringIsCaughtWithoutWalkingEveryPlace)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    auto chain = [](int depth)
    {
        std::string code = Into("global.a", "array_create", {I(0)});
        for (int i = 0; i < depth; ++i)
            code += Into("global.a", "array_create", {I(2), V("global.a")});
        return code;
    };
    const std::string create =
        chain(30) + Try(Into("global.text", "json_stringify", {V("global.a")}), PrintLine("made")) +
        chain(16) + Into("global.text", "json_stringify", {V("global.a")}) +
        Into("global.n", "string_length", {V("global.text")}) + PrintVar("global.n") + Call("game_end");
    const TestGameRun r = RunTestGame(CreateEventGame("jsonplaces", "    local e\n" + create));
    EXPECT_EQ(r.code, 0) << Tail(r.out);
    const std::vector<std::string> printed = r.Printed();
    ASSERT_EQ(printed.size(), 3u) << Tail(r.out);
    EXPECT_EQ(printed[0], "caught");
    EXPECT_NE(printed[1].find("json_stringify : string too long, the text would pass the longest string of "
                              "2147483583 bytes"),
              std::string::npos)
        << printed[1];
    EXPECT_EQ(printed[2], "589818");
}
