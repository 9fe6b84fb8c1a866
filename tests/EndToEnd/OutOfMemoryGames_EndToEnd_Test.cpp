// Games that run out of memory, catch the error, let go of what they made
// and ask for a collection, then go on (tests/EndToEnd/fixtures/oom, whose
// README says what each does): the collection gives back what they let go
// of before their next line or the runner's next block needs it (the code
// of a step event or a script decoded on its first run, the first drawing,
// a surface, a network block). Each runs under an address-space limit
// (`ulimit -v`), headless and in a window, and must print its catches and
// what it kept, then DONE, and end itself with exit code 0. The games whose
// collections run inside code that holds a value (held_*) run under the
// collector's stress mode as well, without a limit.
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestWait.h"
#include "TestSupport/TestWholeBinary.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

const std::string kFixtures = std::string(TALVEXION_SOURCE_DIR) + "/tests/EndToEnd/fixtures/oom/";

std::string GameSource(const std::string& name, bool limited)
{
    std::ifstream in(kFixtures + name + ".txs");
    std::stringstream source;
    source << in.rdbuf();
    std::string text = source.str();
    // Without a limit the first failed allocation of the held games would
    // not fail: a small one takes its place (the stress mode collects at
    // once all the same).
    const std::string firstFailure = "push.i 2000000000\n";
    if (!limited)
    {
        for (size_t at = text.find(firstFailure); at != std::string::npos; at = text.find(firstFailure, at))
            text.replace(at, firstFailure.size(), "push.i 16\n");
    }
    // The sprite's picture lies beside the source.
    const std::string picture = "\"player.png\"";
    for (size_t at = text.find(picture); at != std::string::npos; at = text.find(picture, at))
        text.replace(at, picture.size(), "\"" + kFixtures + "player.png\"");
    return text;
}

// The lines the runner printed, as they are.
std::vector<std::string> Lines(const std::string& out)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct GameRun
{
    const char* game;
    long limitKb; // 0: none
    bool headless;
    int caught;                       // lines that begin with "caught" (-1: any number)
    std::vector<std::string> printed; // lines printed as they are
    bool messages = true;             // whether they carry the error's text
    int stress = 0;                   // N of the collector's stress mode (0: off)
};

void PrintTo(const GameRun& run, std::ostream* out)
{
    *out << run.game;
    if (run.limitKb > 0)
        *out << " under " << run.limitKb / 1024 << " MiB";
    if (run.stress > 0)
        *out << " under TALVEXION_GC_STRESS=" << run.stress;
    *out << (run.headless ? "" : " in a window");
}

constexpr long kMiB = 1024;
const std::vector<std::string> kHeldCleanup = {"thrown boom 42",
                                               "error unable to convert string \"not a number\" to number",
                                               "changed boom 42", "kept 8000"};
const std::vector<std::string> kHeldFinally = {"finally boom 42", "kept 2000"};
const std::vector<std::string> kHeldWith = {"with 42", "method 42", "kept 4000"};
const GameRun kRuns[] = {
    {"firstroom", 768 * kMiB, true, 1, {"kept 41 42 7"}},
    {"firstroom", 1024 * kMiB, true, 1, {"kept 41 42 7"}},
    {"firstroom", 1536 * kMiB, true, 1, {"kept 41 42 7"}},
    {"firstroom", 1024 * kMiB, false, 1, {"kept 41 42 7"}},
    {"fresh", 1024 * kMiB, true, 2, {"fresh 100000", "kept 41 42"}},
    {"fresh", 1024 * kMiB, false, 2, {"fresh 100000", "kept 41 42"}},
    {"chain", 1024 * kMiB, true, 1, {"after alloc"}},
    {"chain", 1536 * kMiB, true, 1, {"after alloc"}},
    {"chain", 1024 * kMiB, false, 1, {"after alloc"}},
    {"mixed", 1024 * kMiB, true, 6, {}},
    {"mixed", 1024 * kMiB, false, 6, {}},
    {"ev6", 1024 * kMiB, true, 1, {}},
    {"ev6", 1024 * kMiB, false, 1, {}},
    {"draw", 1024 * kMiB, true, 1, {"kept 41", "surface 1", "big 4000000"}},
    {"draw", 1024 * kMiB, false, 1, {"kept 41", "surface 1", "big 4000000"}},
    {"async", 1024 * kMiB, true, 1, {"big 4000000 sent 1036"}},
    {"async", 1024 * kMiB, false, 1, {"big 4000000 sent 1036"}},
    // The second buffer fits or not, as the machine's memory allows.
    {"full", 1024 * kMiB, true, -1, {"caught 1"}, false},
    // A collection at once inside game code that the runner called while it
    // held a value nothing else holds.
    {"held_sort", 1024 * kMiB, true, 1, {"untouched 200 of 200"}},
    {"held_sort", 1024 * kMiB, false, 1, {"untouched 200 of 200"}},
    {"held_sort", 0, true, 0, {"untouched 200 of 200"}, true, 1},
    {"held_text", 1024 * kMiB, true, 1, {"text 25 [ [ ok,ok,ok,ok,ok,ok ] ]"}},
    {"held_text", 1024 * kMiB, false, 1, {"text 25 [ [ ok,ok,ok,ok,ok,ok ] ]"}},
    {"held_text", 0, true, 0, {"text 25 [ [ ok,ok,ok,ok,ok,ok ] ]"}, true, 1},
    {"held_cleanup", 1024 * kMiB, true, 1, kHeldCleanup},
    {"held_cleanup", 1024 * kMiB, false, 1, kHeldCleanup},
    {"held_cleanup", 0, true, 0, kHeldCleanup, true, 1},
    {"held_finally", 1024 * kMiB, true, 1, kHeldFinally},
    {"held_finally", 1024 * kMiB, false, 1, kHeldFinally},
    {"held_finally", 0, true, 0, kHeldFinally, true, 1},
    {"held_with", 1024 * kMiB, true, 1, kHeldWith},
    {"held_with", 1024 * kMiB, false, 1, kHeldWith},
    {"held_with", 0, true, 0, kHeldWith, true, 1},
};

class OutOfMemoryGames : public testing::TestWithParam<GameRun>
{
};

} // namespace

TEST_P(OutOfMemoryGames, EveryCatchGoesOnAndTheGameEndsItself)
{
    TEST_SKIP_LONG_GAME_IN_WHOLE_BINARY_RUN();
    const GameRun& run = GetParam();
#if TALVEXION_SANITIZED
    if (run.limitKb > 0)
        GTEST_SKIP()
            << "a sanitized runner reserves its shadow memory: no address-space limit leaves it room";
#endif
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestGameOptions options;
    options.addressSpaceLimitKb = run.limitKb;
    options.headless = run.headless;
    if (run.stress > 0)
        options.environment.push_back("TALVEXION_GC_STRESS=" + std::to_string(run.stress));
    // The guard only stops a hang: a fill takes seconds.
    const TestGameRun r = RunTestGame(GameSource(run.game, run.limitKb > 0), kTestGameGuardMs, {}, options);
    const std::string tail = r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_EQ(r.code, 0) << tail;
    EXPECT_EQ(r.out.find("ERROR!!!"), std::string::npos) << tail;
    const std::vector<std::string> lines = Lines(r.out);
    const auto begins = [](const std::string& line, const std::string& start)
    { return line.rfind(start, 0) == 0; };
    int caught = 0;
    for (const std::string& line : lines)
    {
        if (!begins(line, "caught"))
            continue;
        ++caught;
        if (run.messages)
        {
            EXPECT_NE(line.find("Memory allocation failed: Attempting to allocate "), std::string::npos)
                << line;
        }
    }
    if (run.caught >= 0)
    {
        EXPECT_EQ(caught, run.caught) << tail;
    }
    for (const std::string& expected : run.printed)
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected << "\n" << tail;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) { return begins(line, "DONE"); }))
        << tail;
}

INSTANTIATE_TEST_SUITE_P(Games, OutOfMemoryGames, testing::ValuesIn(kRuns),
                         [](const testing::TestParamInfo<GameRun>& info)
                         {
                             const GameRun& run = info.param;
                             return std::string(run.game) +
                                    (run.limitKb > 0 ? "_" + std::to_string(run.limitKb / 1024) + "MiB"
                                                     : "") +
                                    (run.stress > 0 ? "_Stress" + std::to_string(run.stress) : "") +
                                    (run.headless ? "" : "_Window");
                         });
