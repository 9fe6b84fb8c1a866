// Games that fill their memory, catch the failure and keep what they filled
// it with (tests/EndToEnd/fixtures/oom/kept.txs says what each scene does),
// under an address-space limit: the runner's own work between events
// (network messages from a peer, an HTTP answer of 1.58 MB stored while
// surfaces fill the memory, the frames drawn, in a window the driver's
// shader compiler) takes the room the game's blocks leave it and never
// ends the game. Each must print what its scene expects, then DONE, and
// end itself with exit code 0.
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestPeer.h"
#include "TestSupport/TestWait.h"
#include "TestSupport/TestWholeBinary.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace
{

constexpr long kMiB = 1024;
constexpr int kHttpBytes = 1580000;

struct KeptRun
{
    const char* scene;
    long limitKb;
    bool headless;
    std::vector<std::string> printed;
};

void PrintTo(const KeptRun& run, std::ostream* out)
{
    *out << run.scene << " under " << run.limitKb / kMiB << " MiB" << (run.headless ? "" : " in a window");
}

const std::string kHttpLine = "http 0 " + std::to_string(kHttpBytes);

const KeptRun kRuns[] = {
    {"net", 1024 * kMiB, true, {"listening 1", "kept 1", "received 10"}},
    {"net", 1536 * kMiB, true, {"listening 1", "kept 1", "received 10"}},
    {"http", 1024 * kMiB, true, {"kept 1", kHttpLine}},
    {"http", 1536 * kMiB, true, {"kept 1", kHttpLine}},
    {"http", 1024 * kMiB, false, {"kept 1", kHttpLine}},
    {"draw", 1024 * kMiB, true, {"kept 1", "drawn 30"}},
    {"draw", 1024 * kMiB, false, {"kept 1", "drawn 30"}},
    {"draw", 1536 * kMiB, false, {"kept 1", "drawn 30"}},
};

class KeptFill : public testing::TestWithParam<KeptRun>
{
};

std::string Fixture()
{
    std::ifstream in(std::string(TALVEXION_SOURCE_DIR) + "/tests/EndToEnd/fixtures/oom/kept.txs");
    std::stringstream source;
    source << in.rdbuf();
    return source.str();
}

} // namespace

TEST_P(KeptFill, TheRunnersOwnWorkNeverEndsTheGame)
{
    TEST_SKIP_LONG_GAME_IN_WHOLE_BINARY_RUN();
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "a sanitized runner reserves its shadow memory: no address-space limit leaves it room";
#endif
    const KeptRun& run = GetParam();
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestGameOptions options;
    options.addressSpaceLimitKb = run.limitKb;
    options.headless = run.headless;
    options.environment.push_back(std::string("KEPT_SCENE=") + run.scene);
    std::unique_ptr<TestPeer> peer;
    const std::string scene = run.scene;
    if (scene == "net")
    {
        const int port = TestPeer::FreePort(SOCK_DGRAM);
        options.environment.push_back("KEPT_PORT=" + std::to_string(port));
        peer = std::make_unique<TestPeer>(
            std::vector<std::string>{TestPeer::Python(), TestPeer::Script("keptpeer.py"), "udp", std::to_string(port)});
        ASSERT_TRUE(peer->WaitFor("SENDING")) << peer->Transcript();
    }
    else if (scene == "http")
    {
        peer = std::make_unique<TestPeer>(std::vector<std::string>{TestPeer::Python(), TestPeer::Script("keptpeer.py"),
                                                                   "http", std::to_string(kHttpBytes)});
        const int port = peer->WaitForNumber("PORT");
        ASSERT_GT(port, 0) << peer->Transcript();
        options.environment.push_back("KEPT_PORT=" + std::to_string(port));
    }
    // The guard only stops a hang: a fill takes seconds.
    const TestGameRun r = RunTestGame(Fixture(), kTestGameGuardMs, {}, options);
    const std::string tail = r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_EQ(r.code, 0) << tail;
    EXPECT_EQ(r.out.find("ERROR!!!"), std::string::npos) << tail;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    for (const std::string& expected : run.printed)
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected << "\n" << tail;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DONE"), lines.end()) << tail;
}

INSTANTIATE_TEST_SUITE_P(Scenes, KeptFill, testing::ValuesIn(kRuns),
                         [](const testing::TestParamInfo<KeptRun>& info)
                         {
                             const KeptRun& run = info.param;
                             return std::string(run.scene) + "_" + std::to_string(run.limitKb / kMiB) + "MiB" +
                                    (run.headless ? "" : "_Window");
                         });
