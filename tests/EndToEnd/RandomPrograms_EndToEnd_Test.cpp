// Random programs against their Python twins, on the real executable:
// tests/programs/tryprograms.py writes programs of try, catch, finally,
// throw, runtime errors, break, continue, return, exit, with-blocks over 0
// to 3 instances, switches, loops, function calls, method calls and the
// builtins that run game code (script_execute and its _ext form, a sort's
// comparator, event_perform, event_user, Create events, toString and
// valueOf), with functions that rewrite their arguments, each as game code
// and as a Python program that prints what the game must print. Each test here runs one game of 400 programs
// (3,200 in all, seed 1); the game prints exactly its twins' lines.
// `tests/programs/tryprograms.py run BUILD_DIR SEED COUNT` runs as many
// more as one likes.
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestPeer.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace
{

constexpr int kSeed = 1;
constexpr int kGames = 8;
constexpr int kPerGame = 400;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The program a line belongs to: "P<number> ...".
std::string ProgramOf(const std::string& line)
{
    return line.substr(1, line.find(' ') - 1);
}

class RandomProgramsEndToEnd : public ::testing::TestWithParam<int>
{
};

} // namespace

TEST_P(RandomProgramsEndToEnd, TheGamePrintsWhatItsPythonTwinsPrint)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    char pattern[] = "/tmp/talvexion_tryprograms_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const int first = GetParam() * kPerGame;
    {
        TestPeer generator({TestPeer::Python(), std::string(TALVEXION_SOURCE_DIR) + "/tests/programs/tryprograms.py",
                            "write", std::to_string(kSeed), std::to_string(first), std::to_string(kPerGame), dir});
        ASSERT_TRUE(generator.WaitForExit(kTestGuardMs)) << generator.Transcript();
    }
    const std::string source = TestFileArea::ReadFile(dir + "/game.txs");
    const std::string twins = TestFileArea::ReadFile(dir + "/expected.txt");
    ASSERT_NE(source, "<missing>") << dir;
    ASSERT_NE(twins, "<missing>") << dir;
    const std::vector<std::string> expected = Lines(twins);

    const TestGameRun r = RunTestGame(source);
    EXPECT_EQ(r.code, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    const std::vector<std::string> got = r.Printed();
    size_t same = 0;
    while (same < got.size() && same < expected.size() && got[same] == expected[same])
        ++same;
    if (same == got.size() && same == expected.size())
    {
        std::filesystem::remove_all(dir);
        return;
    }
    const std::string printed = same < got.size() ? got[same] : "(nothing)";
    const std::string wanted = same < expected.size() ? expected[same] : "(nothing)";
    ADD_FAILURE() << "line " << same + 1 << " of " << expected.size() << ": printed \"" << printed
                  << "\", its twin \"" << wanted << "\"; program "
                  << ProgramOf(same < expected.size() ? wanted : printed) << " (tests/programs/tryprograms.py show "
                  << kSeed << " <number> prints it; the game and its twins are kept in " << dir << ")";
}

INSTANTIATE_TEST_SUITE_P(Games, RandomProgramsEndToEnd, ::testing::Range(0, kGames),
                         [](const ::testing::TestParamInfo<int>& info)
                         {
                             return "programs_" + std::to_string(info.param * kPerGame) + "_to_" +
                                    std::to_string((info.param + 1) * kPerGame - 1);
                         });
