// Games that fill their memory, catch the failure and keep what they filled
// it with (tests/EndToEnd/fixtures/oom/kept.txs says what each scene does),
// under an address-space limit. The runner's own work between events
// (network messages from a peer, the frames drawn, in a window the
// driver's shader compiler, a particle system's stream, a sequence's
// moments and messages, a change of room, the drawing after a second
// fill) takes the runner's cushion and never ends the game. Work done for
// what the game asked for is the game's: an HTTP answer of 1.58 MB asked
// for once surfaces filled the memory (the driver holds their pixels, and
// the game's blocks have room) arrives whole; an answer asked for before
// an arrays fill, the load of a saved game and asynchronous loads of 12
// and 24 MiB fail into their request, with its event's failure status or
// its line in the log; so does a picture fetched for sprite_add whose
// pixels memory cannot hold (image.txs: Image Loaded with status -1). Each
// must print what its scene expects, then DONE, and end itself with exit
// code 0. A game whose object table is full and
// cannot grow (tablefull.txs) still runs an event whose whole body is a
// try/catch, and the event's own catch takes what its code cannot make.
// A game that keeps as many sprites as memory holds (sprites.txs) draws
// every one in each frame after, and each sampled one shows. A page of the
// game file first drawn after a kept fill (pages.txs) fails into the draw
// that asked for it, or is passed over by the runner's own drawing, and
// shows once the game lets go of its fill. A game whose window and
// application surface change size while it keeps its fill (appsurface.txs)
// is drawn to the window while that surface finds no room, and sees it
// again, the room drawn into it, once it lets go. Compressed sounds played
// on 128 voices after a kept fill (voices.txs) each play or end, their
// decoders never ending the game; and a fill from the game's first code on
// (margin.txs) leaves the driver the same margin as a later one.
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestPeer.h"
#include "TestSupport/TestWait.h"
#include "TestSupport/TestWholeBinary.h"
#include "TestSupport/TestXServer.h"
#include "gamebuilder/TextureImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

constexpr long kMiB = 1024;

// Every game here is long and runs under an address-space limit.
#if TALVEXION_SANITIZED
#define KEPT_GAME_SKIPS()                                                                                   \
    TEST_SKIP_LONG_GAME_IN_WHOLE_BINARY_RUN();                                                              \
    GTEST_SKIP() << "a sanitized runner reserves its shadow memory: no address-space limit leaves it room"
#else
#define KEPT_GAME_SKIPS() TEST_SKIP_LONG_GAME_IN_WHOLE_BINARY_RUN()
#endif
constexpr int kHttpBytes = 1580000;

// A line the game must print; one ending in "*" stands for every line
// that begins with the rest.
struct KeptRun
{
    const char* scene;
    long limitKb;
    bool headless;
    std::vector<std::string> printed;
};

bool Printed(const std::vector<std::string>& lines, const std::string& expected)
{
    if (expected.empty() || expected.back() != '*')
        return std::find(lines.begin(), lines.end(), expected) != lines.end();
    const std::string prefix = expected.substr(0, expected.size() - 1);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.compare(0, prefix.size(), prefix) == 0; });
}

void PrintTo(const KeptRun& run, std::ostream* out)
{
    *out << run.scene << " under " << run.limitKb / kMiB << " MiB" << (run.headless ? "" : " in a window");
}

const std::string kHttpLine = "http 0 " + std::to_string(kHttpBytes);

// The stages after a fill of arrays of 100 (as many objects as memory
// holds), at 1 and 1.5 GiB, headless and in a window.
struct Stage
{
    const char* scene;
    std::vector<std::string> printed;
};
const Stage kStages[] = {
    {"particles", {"kept 1", "particles 1"}},
    {"sequence", {"kept 1", "sequence 1"}},
    {"room", {"kept 1", "room 40"}},
    {"refill", {"kept 1", "refilled", "drawn 30"}},
    {"answer", {"kept 1", "Http Error: no memory for the response of http://127.0.0.1:*", "http -1 0"}},
    {"load",
     {"kept 1", "ERROR: Game load failed, no memory to read the save; the game goes on as it was", "mark 2"}},
    {"async", {"kept 1", "async 12 0", "async 24 0"}},
};

std::vector<KeptRun> Runs()
{
    std::vector<KeptRun> runs = {
        {"net", 1024 * kMiB, true, {"listening 1", "kept 1", "received 10"}},
        {"net", 1536 * kMiB, true, {"listening 1", "kept 1", "received 10"}},
        {"http", 1024 * kMiB, true, {"kept 1", kHttpLine}},
        {"http", 1536 * kMiB, true, {"kept 1", kHttpLine}},
        {"http", 1024 * kMiB, false, {"kept 1", kHttpLine}},
        {"draw", 1024 * kMiB, true, {"kept 1", "drawn 30"}},
        {"draw", 1024 * kMiB, false, {"kept 1", "drawn 30"}},
        {"draw", 1536 * kMiB, false, {"kept 1", "drawn 30"}},
    };
    for (const Stage& stage : kStages)
        for (long limitKb : {1024 * kMiB, 1536 * kMiB})
            for (bool headless : {true, false})
                runs.push_back({stage.scene, limitKb, headless, stage.printed});
    return runs;
}

bool FillsWithSmallArrays(const std::string& scene)
{
    return std::any_of(std::begin(kStages), std::end(kStages),
                       [&](const Stage& stage) { return scene == stage.scene; });
}

class KeptFill : public testing::TestWithParam<KeptRun>
{
};

// The lines the runner printed, as they are (the games print with
// show_debug_message).
std::vector<std::string> OutputLines(const std::string& out)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Fixture(const std::string& name = "kept.txs")
{
    std::ifstream in(std::string(TALVEXION_SOURCE_DIR) + "/tests/EndToEnd/fixtures/oom/" + name);
    std::stringstream source;
    source << in.rdbuf();
    return source.str();
}

} // namespace

TEST_P(KeptFill, TheRunnersOwnWorkNeverEndsTheGame)
{
    KEPT_GAME_SKIPS();
    const KeptRun& run = GetParam();
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestGameOptions options;
    options.addressSpaceLimitKb = run.limitKb;
    options.headless = run.headless;
    options.environment.push_back(std::string("KEPT_SCENE=") + run.scene);
    const std::string scene = run.scene;
    if (FillsWithSmallArrays(scene))
        options.environment.push_back("KEPT_LENGTH=100");
    std::unique_ptr<TestPeer> peer;
    if (scene == "net")
    {
        const int port = TestPeer::FreePort(SOCK_DGRAM);
        options.environment.push_back("KEPT_PORT=" + std::to_string(port));
        peer = std::make_unique<TestPeer>(
            std::vector<std::string>{TestPeer::Python(), TestPeer::Script("keptpeer.py"), "udp", std::to_string(port)});
        ASSERT_TRUE(peer->WaitFor("SENDING")) << peer->Transcript();
    }
    else if (scene == "http" || scene == "answer")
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
    const std::vector<std::string> lines = OutputLines(r.out);
    for (const std::string& expected : run.printed)
        EXPECT_TRUE(Printed(lines, expected)) << expected << "\n" << tail;
    EXPECT_TRUE(Printed(lines, "DONE")) << tail;
}

INSTANTIATE_TEST_SUITE_P(Scenes, KeptFill, testing::ValuesIn(Runs()),
                         [](const testing::TestParamInfo<KeptRun>& info)
                         {
                             const KeptRun& run = info.param;
                             return std::string(run.scene) + "_" + std::to_string(run.limitKb / kMiB) + "MiB" +
                                    (run.headless ? "" : "_Window");
                         });

// A game whose object table is full and cannot grow (tablefull.txs): an
// Async Networking event whose whole body is one try/catch still runs (its
// locals object has a slot of the runner's), and what its code cannot make
// fails into its own catch; the game takes the peer's datagrams on. The
// limits are ones under which the fill's memory lasts past one of the
// table's growths (about 2.1 million method values under 1.25 and 1.5
// GiB); under some (1 GiB) it runs out between two, the table is never
// full, and the game says "filled 0".
class KeptTableFull : public testing::TestWithParam<long>
{
};

TEST_P(KeptTableFull, AnEventsOwnCatchTakesWhatItCannotMake)
{
    KEPT_GAME_SKIPS();
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const int port = TestPeer::FreePort(SOCK_DGRAM);
    TestPeer peer({TestPeer::Python(), TestPeer::Script("keptpeer.py"), "udp", std::to_string(port)});
    ASSERT_TRUE(peer.WaitFor("SENDING")) << peer.Transcript();
    TestGameOptions options;
    options.addressSpaceLimitKb = GetParam();
    options.environment.push_back("KEPT_PORT=" + std::to_string(port));
    const TestGameRun r = RunTestGame(Fixture("tablefull.txs"), kTestGameGuardMs, {}, options);
    const std::string tail = r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_EQ(r.code, 0) << tail;
    EXPECT_EQ(r.out.find("ERROR!!!"), std::string::npos) << tail;
    const std::vector<std::string> lines = OutputLines(r.out);
    for (const char* expected :
         {"listening 1", "filled 1", "net caught Memory allocation failed: *", "received 10", "DONE"})
        EXPECT_TRUE(Printed(lines, expected)) << expected << "\n" << tail;
}

INSTANTIATE_TEST_SUITE_P(Limits, KeptTableFull, testing::Values(1280 * kMiB, 1536 * kMiB),
                         [](const testing::TestParamInfo<long>& info)
                         { return std::to_string(info.param / kMiB) + "MiB"; });

// Sprites of 128 x 128 made from a surface until one cannot be had
// (sprites.txs), then every one drawn in three frames: the driver holds
// memory for each texture it draws until the frame is rasterised, which
// must never take it past the limit. Each kept sprite sampled shows on a
// surface.
class KeptTextures : public testing::TestWithParam<long>
{
};

TEST_P(KeptTextures, EveryKeptSpriteIsDrawnAndNoneEndsTheGame)
{
    KEPT_GAME_SKIPS();
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestGameOptions options;
    options.addressSpaceLimitKb = GetParam();
    const TestGameRun r = RunTestGame(Fixture("sprites.txs"), kTestGameGuardMs, {}, options);
    const std::string tail = r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_EQ(r.code, 0) << tail;
    EXPECT_EQ(r.out.find("ERROR!!!"), std::string::npos) << tail;
    const std::vector<std::string> lines = OutputLines(r.out);
    EXPECT_TRUE(Printed(lines, "refused 1") || Printed(lines, "caught Memory allocation failed: *")) << tail;
    long kept = 0;
    std::vector<std::string> seen;
    for (const std::string& line : lines)
    {
        if (line.rfind("kept ", 0) == 0)
            kept = std::stol(line.substr(5));
        if (line.rfind("seen ", 0) == 0)
            seen.push_back(line);
    }
    // Memory holds thousands of them (a sprite takes about 200 KB with
    // its texture).
    EXPECT_GT(kept, 1000) << tail;
    // The frame before the fill samples none; each of the three after it
    // every 64th sprite and the last.
    const long sampled = (kept + 63) / 64 + ((kept - 1) % 64 != 0 ? 1 : 0);
    const std::string all = "seen " + std::to_string(sampled) + " of " + std::to_string(sampled);
    EXPECT_EQ(seen, std::vector<std::string>({"seen 0 of 0", all, all, all})) << tail;
    EXPECT_TRUE(Printed(lines, "drawn 3")) << tail;
    EXPECT_TRUE(Printed(lines, "DONE")) << tail;
}

INSTANTIATE_TEST_SUITE_P(Limits, KeptTextures, testing::Values(1024 * kMiB, 1536 * kMiB, 2048 * kMiB),
                         [](const testing::TestParamInfo<long>& info)
                         { return std::to_string(info.param / kMiB) + "MiB"; });

// A game asks for two pictures over HTTP (image.txs, with the peer of
// tests/peers/keptpeer.py png), then fills its memory and keeps what it
// filled it with; the pictures are answered after the fill. The 4096 x
// 4096 one, whose 64 MB of pixels are decoded for the game's request,
// fails into that request (Image Loaded with status -1, a sprite without
// frames); the 2048 x 2048 one loads; the game goes on to its end.
struct KeptImageRun
{
    long limitKb;
    bool headless;
};

class KeptImage : public testing::TestWithParam<KeptImageRun>
{
};

TEST_P(KeptImage, APictureMemoryCannotHoldFailsItsLoadAndTheGameGoesOn)
{
    KEPT_GAME_SKIPS();
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestPeer peer({TestPeer::Python(), TestPeer::Script("keptpeer.py"), "png"});
    const int port = peer.WaitForNumber("PORT");
    ASSERT_GT(port, 0) << peer.Transcript();
    TestGameOptions options;
    options.addressSpaceLimitKb = GetParam().limitKb;
    options.headless = GetParam().headless;
    options.environment.push_back("KEPT_PORT=" + std::to_string(port));
    const TestGameRun r = RunTestGame(Fixture("image.txs"), kTestGameGuardMs, {}, options);
    const std::string tail = r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_EQ(r.code, 0) << tail;
    EXPECT_EQ(r.out.find("ERROR!!!"), std::string::npos) << tail;
    // The pictures' events come in either order; the width a sprite
    // without frames reports is not the point.
    const std::vector<std::string> lines = OutputLines(r.out);
    for (const char* expected : {"kept 1", "image 4096 -1 *", "image 2048 0 2048", "DONE"})
        EXPECT_TRUE(Printed(lines, expected)) << expected << "\n" << tail;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("image ", 0) == 0; }),
              2)
        << tail;
}

INSTANTIATE_TEST_SUITE_P(Limits, KeptImage,
                         testing::Values(KeptImageRun{1024 * kMiB, true}, KeptImageRun{1024 * kMiB, false},
                                         KeptImageRun{1536 * kMiB, true}),
                         [](const testing::TestParamInfo<KeptImageRun>& info) {
                             return std::to_string(info.param.limitKb / kMiB) + "MiB" +
                                    (info.param.headless ? "" : "_Window");
                         });

// A game that keeps about 4.6 million structs under 1.5 GiB (keptwork.txs:
// chains of 1,000 structs of four members, a buffer made before the fill
// let go after it), then works a piece a step: a surface resized, a large
// ini file, a long text line and a CSV file read, an archive unzipped, the
// screen saved, a download to a file, a POST of 8 MB and a GET of 16 MB
// from the peer (tests/peers/keptpeer.py http), and a second fill. Each
// piece ends in its result or in a caught out-of-memory error, and the
// game, its pieces done, ends with exit code 0: never a signal as the
// runner shuts down. With 96 MB let go every piece has its room and
// succeeds.
struct KeptWorkRun
{
    long ballastBytes;
    bool refill;
    bool headless;
};

class KeptWork : public testing::TestWithParam<KeptWorkRun>
{
};

TEST_P(KeptWork, AStructsFillThenFileHttpAndDrawingWorkEndsWithTheGame)
{
    KEPT_GAME_SKIPS();
    const KeptWorkRun& run = GetParam();
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    // The archive the game unzips: four entries of 600,000 bytes of hex
    // text, which deflate to about half.
    const std::string archive = testing::TempDir() + "keptwork_pack.zip";
    const std::string make = TestPeer::Python() +
                             " -c \"import os, sys, zipfile\n"
                             "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                             "    [z.writestr('f%d.txt' % i, os.urandom(300000).hex()) for i in range(4)]\" " +
                             archive;
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    TestPeer peer({TestPeer::Python(), TestPeer::Script("keptpeer.py"), "http", "16777216"});
    const int port = peer.WaitForNumber("PORT");
    ASSERT_GT(port, 0) << peer.Transcript();
    TestGameOptions options;
    options.addressSpaceLimitKb = 1536 * kMiB;
    options.headless = run.headless;
    options.environment = {"KEPT_PORT=" + std::to_string(port), "KEPT_BALLAST=" + std::to_string(run.ballastBytes),
                           std::string("KEPT_REFILL=") + (run.refill ? "1" : "0")};
    options.bundleFiles.push_back({"pack.zip", archive});
    const TestGameRun r = RunTestGame(Fixture("keptwork.txs"), kTestGameGuardMs, {}, options);
    const std::string tail = r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_EQ(r.code, 0) << tail;
    EXPECT_EQ(r.out.find("ERROR!!!"), std::string::npos) << tail;
    const std::vector<std::string> lines = OutputLines(r.out);
    for (const char* expected : {"caught Memory allocation failed: *", "kept 1", "DONE"})
        EXPECT_TRUE(Printed(lines, expected)) << expected << "\n" << tail;
    EXPECT_EQ(Printed(lines, "refilled"), run.refill) << tail;
    // Nine pieces, each with one line: its result or its caught error.
    const std::vector<std::string> results = {"resized *", "ini *",   "line *",   "csv *",
                                              "unzip *",   "saved *", "http *"};
    const auto count = [&lines](const std::string& expected)
    {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return Printed({line}, expected); });
    };
    long pieces = count("work caught Memory allocation failed: *");
    for (const std::string& result : results)
        pieces += count(result);
    EXPECT_EQ(pieces, 9) << tail;
    if (run.ballastBytes >= (96L << 20))
    {
        for (const char* expected : {"resized 1", "ini 38", "line 4000000", "csv 6 20000", "unzip 4", "saved 1"})
            EXPECT_TRUE(Printed(lines, expected)) << expected << "\n" << tail;
        EXPECT_EQ(count("http 0 16777216"), 2) << tail;
        EXPECT_EQ(count("http 0 *"), 3) << tail;
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, KeptWork,
                         testing::Values(KeptWorkRun{24L << 20, true, true}, KeptWorkRun{24L << 20, false, true},
                                         KeptWorkRun{96L << 20, true, true}, KeptWorkRun{96L << 20, true, false}),
                         [](const testing::TestParamInfo<KeptWorkRun>& info)
                         {
                             const KeptWorkRun& run = info.param;
                             return "LetGo" + std::to_string(run.ballastBytes >> 20) + "MB" +
                                    (run.refill ? "_Refill" : "") + (run.headless ? "" : "_Window");
                         });

// A sprite whose frame lies on a 4096 x 4096 page of the game file that
// nothing drew before the game filled its memory and kept the fill
// (pages.txs) is drawn for the first time after it: in the game's Draw
// event inside a try/catch, by an instance the room draws, or on an asset
// layer. The page's 64 MB decode and the driver's copy of it cannot be
// had: the draw's error is the game's to catch, the runner's own drawing
// passes over the page, and the game plays on to its end. A game that then
// lets go of its fill sees the sprite drawn.
namespace
{

struct KeptSceneRun
{
    const char* scene;
    long limitKb;
    bool headless;
};

void PrintTo(const KeptSceneRun& run, std::ostream* out)
{
    *out << run.scene << " under " << run.limitKb / kMiB << " MiB" << (run.headless ? "" : " in a window");
}

std::string SceneRunName(const testing::TestParamInfo<KeptSceneRun>& info)
{
    return std::string(info.param.scene) + "_" + std::to_string(info.param.limitKb / kMiB) + "MiB" +
           (info.param.headless ? "" : "_Window");
}

// Runs a fixture's game with KEPT_SCENE set to the run's scene, under its
// limit, headless or in a window (with the further options, such as more
// environment entries, and the player's part while it runs, when given),
// and checks that it ended itself with exit code 0 and no error: the lines
// it printed, and the output's last 4,000 characters in *tail for the
// messages.
std::vector<std::string> RunScene(const std::string& source, const KeptSceneRun& run, std::string* tail,
                                  TestGameOptions options = {},
                                  const std::function<void()>& whileRunning = {})
{
    options.addressSpaceLimitKb = run.limitKb;
    options.headless = run.headless;
    options.environment.push_back(std::string("KEPT_SCENE=") + run.scene);
    const TestGameRun r = RunTestGame(source, kTestGameGuardMs, whileRunning, options);
    *tail = r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_EQ(r.code, 0) << *tail;
    EXPECT_EQ(r.out.find("ERROR!!!"), std::string::npos) << *tail;
    return OutputLines(r.out);
}

class KeptPage : public testing::TestWithParam<KeptSceneRun>
{
};

// The page's bytes as the builder's source writes data: a PNG of one
// colour (red, opaque), in hexadecimal bytes.
std::string RedPageHex(int side)
{
    std::vector<uint8_t> rgba(size_t(side) * size_t(side) * 4);
    for (size_t i = 0; i < rgba.size(); i += 4)
    {
        rgba[i] = 0xFF;
        rgba[i + 3] = 0xFF;
    }
    const std::vector<uint8_t> png = gamebuilder::EncodePNG(rgba.data(), side, side);
    std::string hex;
    hex.reserve(png.size() * 3);
    char byte[4];
    for (uint8_t b : png)
    {
        std::snprintf(byte, sizeof byte, "%02X ", b);
        hex += byte;
    }
    return hex;
}

} // namespace

TEST_P(KeptPage, APageFirstDrawnAfterAKeptFillNeverEndsTheGame)
{
    KEPT_GAME_SKIPS();
    const KeptSceneRun& run = GetParam();
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    std::string source = Fixture("pages.txs");
    const size_t at = source.find("data @PAGE@");
    ASSERT_NE(at, std::string::npos);
    source.replace(at + 5, 6, RedPageHex(4096));
    std::string tail;
    const std::vector<std::string> lines = RunScene(source, run, &tail);
    for (const char* expected : {"kept 1", "seen *", "DONE"})
        EXPECT_TRUE(Printed(lines, expected)) << expected << "\n" << tail;
    const std::string scene = run.scene;
    // Each frame's draw either shows the sprite or the game catches its error.
    if (scene == "draw" || scene == "again")
    {
        EXPECT_TRUE(Printed(lines, "draw caught Memory allocation failed: *") || !Printed(lines, "seen 0"))
            << tail;
    }
    // Once the fill is let go of, the sprite shows.
    if (scene == "again")
    {
        EXPECT_FALSE(Printed(lines, "after 0")) << tail;
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, KeptPage,
                         testing::Values(KeptSceneRun{"draw", 1024 * kMiB, true},
                                         KeptSceneRun{"draw", 1024 * kMiB, false},
                                         KeptSceneRun{"again", 1024 * kMiB, true},
                                         KeptSceneRun{"again", 1024 * kMiB, false},
                                         KeptSceneRun{"instance", 1024 * kMiB, true},
                                         KeptSceneRun{"instance", 1024 * kMiB, false},
                                         KeptSceneRun{"layer", 1024 * kMiB, true},
                                         KeptSceneRun{"layer", 1536 * kMiB, false}),
                         SceneRunName);

// A sprite of 1024 x 1024 made at run time is rebuilt after a kept fill
// (rebuild.txs: a frame added from a surface, a merge, an alpha taken from
// another sprite), and new sprites are made after it: the rebuild that
// memory cannot take fails with the game's error, the sprite keeps its red
// picture and never shows another sprite's green one, and once the game
// lets go of its fill the same rebuild is made.
class KeptRebuild : public testing::TestWithParam<KeptSceneRun>
{
};

TEST_P(KeptRebuild, ASpriteKeepsItsPictureUntilTheNewOneIsMade)
{
    KEPT_GAME_SKIPS();
    const KeptSceneRun& run = GetParam();
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    std::string tail;
    const std::vector<std::string> lines = RunScene(Fixture("rebuild.txs"), run, &tail);
    const std::string rebuilt = std::string(run.scene) == "alpha" ? "rebuilt 1" : "rebuilt 2";
    for (const std::string& expected : {std::string("kept 1"), rebuilt, std::string("green 0"), std::string("DONE")})
        EXPECT_TRUE(Printed(lines, expected)) << expected << "\n" << tail;
    EXPECT_TRUE(Printed(lines, "red *") && !Printed(lines, "red 0")) << tail;
}

INSTANTIATE_TEST_SUITE_P(Limits, KeptRebuild,
                         testing::Values(KeptSceneRun{"add", 1024 * kMiB, true},
                                         KeptSceneRun{"merge", 1024 * kMiB, true},
                                         KeptSceneRun{"merge", 1024 * kMiB, false},
                                         KeptSceneRun{"alpha", 1024 * kMiB, true},
                                         KeptSceneRun{"alpha", 1536 * kMiB, false}),
                         SceneRunName);

// A game that keeps a fill of its memory while its window and its
// application surface change size (appsurface.txs): the window grown to
// 1280 x 960 and the surface resized to 2048 x 1536 after a fill in the
// first step, then both back to 320 x 240 ("grow", under 2 GiB); or a
// surface of 4096 x 3072, more than a kept fill leaves to others, made
// before the fill and lost with the window's change, the fill made in the
// step that asks for it back at 320 x 240 ("shrink", under 1 GiB). With and
// without that last resize. The room drawing passes over the surface it
// cannot have room for and draws the frame to the window, a resize asked
// for meanwhile waits, and the game plays on to its end; once the game lets
// go of its fill the surface is made again, at the size asked for last,
// and the room drawn into it shows in its pixels.
namespace
{

struct KeptAppSurfaceRun
{
    KeptSceneRun scene;
    bool resizeBack;
};

void PrintTo(const KeptAppSurfaceRun& run, std::ostream* out)
{
    *out << run.scene.scene << (run.resizeBack ? " resized back" : "") << " under "
         << run.scene.limitKb / kMiB << " MiB" << (run.scene.headless ? "" : " in a window");
}

class KeptAppSurface : public testing::TestWithParam<KeptAppSurfaceRun>
{
};

std::vector<KeptAppSurfaceRun> AppSurfaceRuns()
{
    std::vector<KeptAppSurfaceRun> runs;
    for (const auto& [scene, limitKb] : {std::pair{"grow", 2048 * kMiB}, std::pair{"shrink", 1024 * kMiB}})
        for (bool resizeBack : {true, false})
            for (bool headless : {true, false})
                runs.push_back({{scene, limitKb, headless}, resizeBack});
    return runs;
}

} // namespace

TEST_P(KeptAppSurface, TheApplicationSurfaceComesBackOnceThereIsRoom)
{
    KEPT_GAME_SKIPS();
    const KeptAppSurfaceRun& run = GetParam();
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    std::string tail;
    const std::vector<std::string> lines =
        RunScene(Fixture("appsurface.txs"), run.scene, &tail,
                 {.environment = {std::string("KEPT_RESIZE=") + (run.resizeBack ? "1" : "0")}});
    const std::string big = std::string(run.scene.scene) == "grow" ? "2048" : "4096";
    const std::string width = "width " + (run.resizeBack ? std::string("320") : big);
    for (const std::string& expected :
         {std::string("kept 1"), std::string("app 1"), width, std::string("DONE")})
        EXPECT_TRUE(Printed(lines, expected)) << expected << "\n" << tail;
    EXPECT_TRUE(Printed(lines, "after *") && !Printed(lines, "after 0")) << tail;
}

INSTANTIATE_TEST_SUITE_P(Limits, KeptAppSurface, testing::ValuesIn(AppSurfaceRuns()),
                         [](const testing::TestParamInfo<KeptAppSurfaceRun>& info)
                         {
                             const testing::TestParamInfo<KeptSceneRun> scene(info.param.scene, info.index);
                             return SceneRunName(scene) + (info.param.resizeBack ? "_ResizedBack" : "");
                         });

// Compressed sounds on 128 voices after a fill in the game's first step,
// kept (voices.txs): the decoder library allocates outside the memory
// manager and faults where it gets nothing, so a stream is opened only
// where its room was had, and a voice whose decoder finds none ends, its
// sound not played. Whether the first play after the fill starts the
// decoder threads (fresh: their channels' blocks may not be had, and the
// play fails) or they were started before it (each stream asks for its
// room), in a window grown after the fill too: no signal, every voice
// plays or ends, the game ends itself; and once the game lets go of its
// fill every voice plays again. Without a fill every voice plays. Sound
// goes to OpenAL Soft's null output, which mixes as a device would.
class KeptVoices : public testing::TestWithParam<KeptSceneRun>
{
};

TEST_P(KeptVoices, EveryVoicePlaysOrEndsAndNoDecoderEndsTheGame)
{
    KEPT_GAME_SKIPS();
    const KeptSceneRun& run = GetParam();
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    std::string source = Fixture("voices.txs");
    const size_t at = source.find("data=\"@OGG@\"");
    ASSERT_NE(at, std::string::npos);
    source.replace(at + 6, 5, std::string(TALVEXION_AUDIO_TESTDATA) + "/tone44_stereo.ogg");
    const std::string conf = ::testing::TempDir() + "voices_alsoft_" + std::to_string(getpid()) + ".conf";
    std::ofstream(conf) << "[general]\ndrivers = null\n";
    TestGameOptions options;
    options.audio = true;
    options.environment = {"ALSOFT_CONF=" + conf};
    std::string tail;
    const std::vector<std::string> lines = RunScene(source, run, &tail, options);
    std::remove(conf.c_str());
    const std::string scene = run.scene;
    EXPECT_TRUE(Printed(lines, "DONE")) << tail;
    if (scene != "nofill")
    {
        EXPECT_TRUE(Printed(lines, "kept 1")) << tail;
    }
    // The numbers after each word of the first line that begins with the
    // first word.
    auto numbers = [&](const std::string& first, const std::vector<std::string>& words)
    {
        std::vector<long> found;
        const auto line = std::find_if(lines.begin(), lines.end(),
                                       [&](const std::string& l) { return l.rfind(first + " ", 0) == 0; });
        if (line == lines.end())
            return found;
        std::istringstream in(*line);
        std::string word;
        long value = 0;
        for (const std::string& expected : words)
        {
            if (!(in >> word >> value) || word != expected)
                break;
            found.push_back(value);
        }
        return found;
    };
    const std::vector<long> played = numbers("played", {"played", "caught"});
    const std::vector<long> heard = numbers("heard", {"heard", "ended"});
    const std::vector<long> again = numbers("again", {"again", "ended"});
    ASSERT_EQ(played.size(), 2u) << tail;
    ASSERT_EQ(heard.size(), 2u) << tail;
    ASSERT_EQ(again.size(), 2u) << tail;
    // Every play gave a voice or the game's error.
    EXPECT_EQ(played[0] + played[1], 128) << tail;
    // Every voice that was given played or ended: none was left waiting.
    EXPECT_EQ(heard[0] + heard[1], played[0]) << tail;
    if (scene == "nofill")
    {
        EXPECT_EQ(heard[0], 128) << tail;
    }
    // The fill let go of: every voice plays.
    EXPECT_EQ(again[0], 128) << tail;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, KeptVoices,
    testing::Values(KeptSceneRun{"fresh", 768 * kMiB, true}, KeptSceneRun{"fresh", 1024 * kMiB, true},
                    KeptSceneRun{"fresh", 1536 * kMiB, true}, KeptSceneRun{"fresh", 2048 * kMiB, true},
                    KeptSceneRun{"started", 768 * kMiB, true}, KeptSceneRun{"started", 1024 * kMiB, true},
                    KeptSceneRun{"started", 1024 * kMiB, false}, KeptSceneRun{"started", 1536 * kMiB, true},
                    KeptSceneRun{"started", 2048 * kMiB, true}, KeptSceneRun{"grow", 1024 * kMiB, false},
                    KeptSceneRun{"nofill", 1024 * kMiB, true}),
    SceneRunName);

namespace
{

// The process whose program is the file at path (a game of RunTestGame,
// started from its own directory); 0 when there is none.
pid_t ProcessOf(const std::string& path)
{
    pid_t found = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return 0;
    while (const dirent* entry = readdir(proc))
    {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        char target[4096];
        const std::string link = std::string("/proc/") + entry->d_name + "/exe";
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, size_t(n)) == path)
        {
            found = pid_t(pid);
            break;
        }
    }
    closedir(proc);
    return found;
}

// The address space a process holds, in kilobytes (VmSize); -1 when
// unreadable.
long AddressSpaceKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
    {
        if (line.rfind("VmSize:", 0) == 0)
            return std::strtol(line.c_str() + 7, nullptr, 10);
    }
    return -1;
}

} // namespace

// A game that fills its memory from its first code on (margin.txs: in the
// first room's Create event, its first Step or its second) and keeps the
// fill leaves the same margin of the address space to what the driver and
// the libraries take without asking: the driver's lasting storage for
// drawing is made before any game code runs, not in the first frame after
// the fill, out of the margin. Read from the process's size three frames
// after the fill: at least three quarters of the margin (32 MB) unmapped.
class KeptMargin : public testing::TestWithParam<KeptSceneRun>
{
};

TEST_P(KeptMargin, AFillFromTheGamesFirstCodeOnLeavesTheMarginToTheDriver)
{
    KEPT_GAME_SKIPS();
    const KeptSceneRun& run = GetParam();
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    long freeKb = -1;
    std::string why;
    auto measure = [&]
    {
        if (!TestGameRun_WaitForPrinted("measure", kTestGameGuardMs))
        {
            why = "no measure line";
            return;
        }
        // The save area the runner names lies in the run's own directory,
        // beside the program.
        const std::string out = TestGameRun_Output();
        const size_t at = out.find("SavePrePend ");
        const size_t home = out.find("/home/", at);
        if (at == std::string::npos || home == std::string::npos)
        {
            why = "no save area named";
            return;
        }
        const std::string area = out.substr(at + 12, out.find_first_of(" \n", at + 12) - at - 12);
        const pid_t pid = ProcessOf(out.substr(at + 12, home - at - 12) + "/run/talvexion");
        const long size = pid > 0 ? AddressSpaceKb(pid) : -1;
        if (size < 0)
            why = "no process found";
        else
            freeKb = run.limitKb - size;
        std::ofstream(area + "measured") << "1";
    };
    std::string tail;
    const std::vector<std::string> lines = RunScene(Fixture("margin.txs"), run, &tail, {}, measure);
    for (const char* expected : {"> kept 1", "> DONE"})
        EXPECT_TRUE(Printed(lines, expected)) << expected << "\n" << tail;
    ASSERT_GE(freeKb, 0) << why;
    std::cout << run.scene << ": " << freeKb / kMiB << " MiB unmapped" << std::endl;
    EXPECT_GE(freeKb, 24 * kMiB) << tail;
}

INSTANTIATE_TEST_SUITE_P(Events, KeptMargin,
                         testing::Values(KeptSceneRun{"create", 1024 * kMiB, true},
                                         KeptSceneRun{"step1", 1024 * kMiB, true},
                                         KeptSceneRun{"step2", 1024 * kMiB, true},
                                         KeptSceneRun{"step1", 1024 * kMiB, false}),
                         SceneRunName);
