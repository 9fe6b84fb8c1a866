// How much a game can fill before its memory runs out does not depend on
// where its code runs, and what it let go of is back for its next fill
// (tests/EndToEnd/fixtures/oom, whose README says what each game does).
// Under an address-space limit (`ulimit -v`), headless:
// - stepfill.txs: an arrays fill kept in a ds_list takes as many arrays in
//   a Begin Step, Step or End Step event as in a Create event in the same
//   step (the runner's own room is left to the runner whichever way the
//   event's code runs), and a fill of 1024 x 1024 surfaces is refused at
//   the same surface there as in Create, and the game plays on;
// - refill.txs: a script that filled an array only its local held and
//   returned leaves nothing alive on the stack it ran on: the fill after a
//   collection takes about as many arrays as the first.
// - fillrounds.txs: six rounds of one fill (json_parse results of an array
//   of 500 strings, arrays of 500 strings or arrays of 1,000 numbers), each
//   caught, its list cleared and collected: what the game let go of and
//   collected is there for the next round, each taking at least 85% of what
//   the first took; so it is when the game asks for the collection while
//   its list still holds the fill and lets go of it only after, and when
//   a collection asked for while memory was full and the fill kept (under
//   1 GiB) is followed by three rounds in one step, each let go of and
//   collected at its gc_collect().
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestWait.h"
#include "TestSupport/TestWholeBinary.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

constexpr long kLimitKb = 1024 * 1024;

std::string Fixture(const std::string& name)
{
    std::ifstream in(std::string(TALVEXION_SOURCE_DIR) + "/tests/EndToEnd/fixtures/oom/" + name);
    std::stringstream source;
    source << in.rdbuf();
    return source.str();
}

std::string Tail(const std::string& out)
{
    return out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
}

// The number after "<word> " on the first printed line that begins so; -1
// when there is none.
long Number(const std::vector<std::string>& lines, const std::string& word)
{
    for (const std::string& line : lines)
    {
        if (line.rfind(word + " ", 0) == 0)
            return std::strtol(line.c_str() + word.size() + 1, nullptr, 10);
    }
    return -1;
}

// The game run to its end under the limit; its lines, once it ended itself
// with exit code 0 after DONE and without an error.
std::vector<std::string> RunFill(const std::string& fixture, const std::vector<std::string>& environment)
{
    TestGameOptions options;
    options.addressSpaceLimitKb = kLimitKb;
    options.environment = environment;
    // The guard only stops a hang: a fill takes seconds.
    const TestGameRun r = RunTestGame(Fixture(fixture), kTestGameGuardMs, {}, options);
    const std::vector<std::string> lines = r.Printed();
    EXPECT_EQ(r.code, 0) << Tail(r.out);
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << Tail(r.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DONE"), lines.end()) << Tail(r.out);
    return lines;
}

} // namespace

TEST(StepFill, AStepEventFillsAsMuchAsACreateEventAndSurfacesAreRefusedThereAlike)
{
    TEST_SKIP_LONG_GAME_IN_WHOLE_BINARY_RUN();
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "a sanitized runner reserves its shadow memory: no address-space limit leaves it room";
#endif
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    // The Create event's code runs as every nested run does; the step
    // events' run one instance after another (the batch).
    const long inCreate = Number(RunFill("stepfill.txs", {"FILL_EVENT=create", "FILL_KIND=arrays"}), "count");
    ASSERT_GT(inCreate, 10000);
    for (const char* event : {"begin", "step", "end"})
    {
        SCOPED_TRACE(event);
        const long count =
            Number(RunFill("stepfill.txs", {std::string("FILL_EVENT=") + event, "FILL_KIND=arrays"}), "count");
        // The runner's cushion alone is about 1,000 of these arrays (16 MB).
        EXPECT_LE(std::labs(count - inCreate), 100) << count << " in " << event << ", " << inCreate << " in create";
    }
    const long surfacesInCreate =
        Number(RunFill("stepfill.txs", {"FILL_EVENT=create", "FILL_KIND=surfaces"}), "refused");
    ASSERT_GT(surfacesInCreate, 0);
    const long surfacesInStep =
        Number(RunFill("stepfill.txs", {"FILL_EVENT=step", "FILL_KIND=surfaces"}), "refused");
    // (A surface is 4 MB: the runner's cushion holds four of them.)
    EXPECT_LE(std::labs(surfacesInStep - surfacesInCreate), 1) << surfacesInStep << " in step";
}

TEST(Refill, WhatAReturnedScriptFilledIsBackForTheNextFill)
{
    TEST_SKIP_LONG_GAME_IN_WHOLE_BINARY_RUN();
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "a sanitized runner reserves its shadow memory: no address-space limit leaves it room";
#endif
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::vector<std::string> lines = RunFill("refill.txs", {});
    const long first = Number(lines, "first");
    const long second = Number(lines, "second");
    const long third = Number(lines, "third");
    ASSERT_GT(first, 10000);
    EXPECT_GE(second * 10, first * 9) << second << " of " << first;
    EXPECT_GE(third * 10, first * 9) << third << " of " << first;
}

// The rounds run under 1.5 GiB (the fill, not the runner's start, takes
// the memory), the kept fill's as in the game that showed it.
namespace
{

struct RoundsRun
{
    const char* kind;
    const char* collect; // FILL_COLLECT: "", "held" or "kept"
    size_t rounds = 6;
    long limitKb = 1536L * 1024;
};

void PrintTo(const RoundsRun& run, std::ostream* out)
{
    *out << run.kind << (*run.collect != '\0' ? std::string(" collected ") + run.collect : "");
}

class FillRounds : public testing::TestWithParam<RoundsRun>
{
};

} // namespace

TEST_P(FillRounds, EachRoundGetsWhatTheFirstGot)
{
    TEST_SKIP_LONG_GAME_IN_WHOLE_BINARY_RUN();
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "a sanitized runner reserves its shadow memory: no address-space limit leaves it room";
#endif
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestGameOptions options;
    options.addressSpaceLimitKb = GetParam().limitKb;
    options.environment = {std::string("FILL_KIND=") + GetParam().kind,
                           std::string("FILL_COLLECT=") + GetParam().collect};
    const TestGameRun r = RunTestGame(Fixture("fillrounds.txs"), kTestGameGuardMs, {}, options);
    const std::vector<std::string> lines = r.Printed();
    EXPECT_EQ(r.code, 0) << Tail(r.out);
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << Tail(r.out);
    ASSERT_NE(std::find(lines.begin(), lines.end(), "DONE"), lines.end()) << Tail(r.out);
    // Each round ended on the memory error, not on anything else.
    std::vector<long> counts;
    for (const std::string& line : lines)
    {
        if (line.rfind("caught ", 0) == 0)
        {
            EXPECT_EQ(line.rfind("caught Memory allocation failed: ", 0), 0u) << line;
        }
        if (line.rfind("round ", 0) == 0)
            counts.push_back(std::strtol(line.c_str() + line.find(' ', 6) + 1, nullptr, 10));
    }
    ASSERT_EQ(counts.size(), GetParam().rounds) << Tail(r.out);
    std::cout << GetParam().kind << " " << GetParam().collect << " rounds:";
    for (long count : counts)
        std::cout << " " << count;
    std::cout << std::endl;
    ASSERT_GT(counts[0], 1000);
    for (size_t i = 1; i < counts.size(); ++i)
        EXPECT_GE(counts[i] * 100, counts[0] * 85)
            << "round " << i + 1 << ": " << counts[i] << " of " << counts[0];
}

INSTANTIATE_TEST_SUITE_P(Kinds, FillRounds,
                         testing::Values(RoundsRun{"json", ""}, RoundsRun{"strings", ""},
                                         RoundsRun{"arrays", ""}, RoundsRun{"arrays", "held"},
                                         RoundsRun{"strings", "held"},
                                         RoundsRun{"arrays", "kept", 4, 1024L * 1024}),
                         [](const testing::TestParamInfo<RoundsRun>& info)
                         {
                             const std::string collect = info.param.collect;
                             const char* what = collect == "held"   ? "_CollectedWhileHeld"
                                                : collect == "kept" ? "_KeptThenRoundsInOneStep"
                                                                    : "";
                             return std::string(info.param.kind) + what;
                         });
