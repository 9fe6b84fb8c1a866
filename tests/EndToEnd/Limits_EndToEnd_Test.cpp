// Limits on the real executable: an uncaught error whose text is longer than
// a log line ends its line between two characters with a note of the cut,
// and a game that asks for an array past options.ini's largest length gets
// the array error at once.
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{

using namespace gamesrc;
using namespace gamesrc::calls;

// A game whose create event runs create; more is further source (scripts).
std::string Game(const std::string& name, const std::string& create, const std::string& more = "")
{
    return CreateEventGame(name, create, more);
}

} // namespace

// The report of an error thrown 300 calls deep holds its text and a line
// for each call: far more than the 4,095 bytes of a log line.
TEST(LimitsEndToEnd, AnUncaughtErrorTooLongForItsLineIsCutBetweenCharacters)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string dive = R"(code txs_Script_dive args=1
    push.v argument.argument0
    push.e 1
    set.i.v lt
    bf @deeper
    push.v global.t
    call.i "@@throw@@" 1
    ret.v
@deeper:
    push.v argument.argument0
    push.e 1
    sub.i.v
    call.i txs_Script_dive 1
    ret.v
end
script txs_Script_dive txs_Script_dive
)";
    // 150 times "w\xC3\xB6rd " (6 bytes) for the text.
    const std::string create = Into("global.t", "string_repeat", {S("w\xC3\xB6rd "), I(150)}) +
                               Do("txs_Script_dive", {I(300)});
    const TestGameRun r = RunTestGame(Game("longerror", create, dive));
    EXPECT_EQ(r.code, 1) << r.out;
    const size_t error = r.out.find("ERROR!!! :: ");
    ASSERT_NE(error, std::string::npos) << r.out;
    const size_t note = r.out.find(" ... (cut: ", error);
    ASSERT_NE(note, std::string::npos) << r.out.substr(error);
    const size_t end = r.out.find(" bytes in all)\n", note);
    ASSERT_NE(end, std::string::npos) << r.out.substr(note, 200);
    // The line, its note and its break within the 4,095 bytes of a line,
    // the text whole before the call lines.
    EXPECT_LE(end + 15 - error, 4095u);
    EXPECT_GT(end + 15 - error, 4000u);
    const std::string kept = r.out.substr(error, note - error);
    EXPECT_NE(kept.find("w\xC3\xB6rd w\xC3\xB6rd"), std::string::npos);
    EXPECT_NE(kept.find("txs_Script_dive"), std::string::npos);
}

// options.ini's ArrayMaxLength holds for the game: an array of that length
// is made, one element more is the array error, raised at once.
TEST(LimitsEndToEnd, AnArrayPastOptionsIniLargestLengthIsAnError)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string ini = ::testing::TempDir() + "limits_options_" + std::to_string(getpid()) + ".ini";
    std::ofstream(ini) << "[Linux]\nArrayMaxLength=100000\n";
    const std::string create = Into("global.a", "array_create", {I(100000)}) +
                               Into("global.n", "array_length", {V("global.a")}) + PrintVar("global.n") +
                               Into("global.a", "array_create", {I(100001)}) + PrintLine("created");
    TestGameOptions options;
    options.bundleFiles.push_back({"options.ini", ini});
    const TestGameRun r = RunTestGame(Game("hugearray", create), kTestGameGuardMs, {}, options);
    std::remove(ini.c_str());
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"100000"})) << r.out;
    EXPECT_NE(r.out.find("array_create :: Index [100000] out of range [100000]"), std::string::npos) << r.out;
}
