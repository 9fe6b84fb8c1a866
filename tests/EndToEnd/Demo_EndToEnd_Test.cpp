// The demo game of `make run` (demo/demo.txs, built with its pictures and
// sounds into build/demo/game.unx) on the real executable under Xvfb. A
// player's keys, sent through XTEST, start it from the title and walk the
// walker into the coin beside it: the score is printed, the pickup sound
// reaches the sound output (OpenAL Soft writing a wave file), a screenshot
// of the running game is kept under the build folder, and the best score is
// there again when the game starts the next time. Without a player, in
// attract mode, the game plays by itself and ends itself.
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestGoldenImage.h"
#include "TestSupport/TestWaveFile.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{

const char* const kWindowName = "Talvexion Arcade";

// A temporary directory, removed with everything in it at the end.
struct TempDir
{
    std::string path;
    TempDir()
    {
        char pattern[] = "/tmp/talvexion_demo_XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// Keys to the game's window as a player's keyboard sends them (xdotool
// through XTEST), e.g. "key Return" or "keydown Right".
bool Keys(const std::string& keys)
{
    return TestX_Xdo("windowfocus %1 " + keys, kWindowName);
}

// The demo game with the save area under home.
TestGameOptions Demo(const std::string& home)
{
    TestGameOptions options;
    options.gameFile = TALVEXION_DEMO_GAME;
    options.environment = {"HOME=" + home};
    return options;
}

std::vector<std::string> Lines(const std::string& out)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(out.substr(start, end - start));
    return lines;
}

bool HasLine(const TestGameRun& r, const std::string& line)
{
    const std::vector<std::string> lines = Lines(r.out);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The pixels of the image within 40 of the colour (0xBBGGRR) in every channel.
int CountNear(const TestImage& image, uint32_t colour)
{
    int count = 0;
    for (int y = 0; y < image.height; ++y)
    {
        for (int x = 0; x < image.width; ++x)
        {
            const uint32_t c = image.At(x, y);
            bool near = true;
            for (int shift = 0; shift < 24; shift += 8)
                near = near && std::abs(int((c >> shift) & 0xFF) - int((colour >> shift) & 0xFF)) <= 40;
            count += near ? 1 : 0;
        }
    }
    return count;
}

// The white pixels of the head-up display's text in a rectangle.
int WhiteIn(const TestImage& image, int left, int top, int width, int height)
{
    int count = 0;
    for (int y = top; y < top + height; ++y)
    {
        for (int x = left; x < left + width; ++x)
            count += (image.At(x, y) & 0xFFFFFF) == 0xFFFFFF ? 1 : 0;
    }
    return count;
}

// How much of a wave file the game's sound output wrote sounds at all, and
// how much of it is loud (above half of full scale), in samples.
struct Levels
{
    bool complete = false;
    size_t sounding = 0, loud = 0;
};

Levels LevelsOf(const std::string& path)
{
    const TestWaveFile wave = TestWaveFile::Read(path);
    Levels levels;
    levels.complete = wave.complete && wave.channels == 2;
    for (int16_t sample : wave.samples)
    {
        levels.sounding += std::abs(int(sample)) > 300 ? 1 : 0;
        levels.loud += std::abs(int(sample)) > 16000 ? 1 : 0;
    }
    return levels;
}

// Runs of the demo game with its sound output going to a wave file.
struct WaveOutput
{
    TempDir dir;
    WaveOutput()
    {
        TestFileArea::WriteFile(dir.path + "/alsoft.conf",
                                TestWaveFile::Configuration(dir.path + "/out.wav"));
    }
    void Into(TestGameOptions* options) const
    {
        options->audio = true;
        options->environment.push_back("ALSOFT_CONF=" + dir.path + "/alsoft.conf");
    }
    Levels Read() const { return LevelsOf(dir.path + "/out.wav"); }
};

} // namespace

TEST(DemoEndToEnd, APlayerPicksUpACoinAndTheBestScoreIsKeptForTheNextGame)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const TempDir home;
    const WaveOutput firstSound;
    TestGameOptions options = Demo(home.path);
    firstSound.Into(&options);

    TestImage screenshot;
    auto play = [&]
    {
        ASSERT_TRUE(TestGameRun_WaitForOutputLine("Talvexion Arcade: title, best score 0"));
        ASSERT_TRUE(Keys("key Return"));
        ASSERT_TRUE(TestGameRun_WaitForOutputLine("Game: started with lives 3"));
        // The coin lies 80 pixels to the right of the walker.
        ASSERT_TRUE(Keys("keydown Right"));
        const bool picked = TestGameRun_WaitForOutputLine("Pickup: score 10");
        ASSERT_TRUE(Keys("keyup Right"));
        ASSERT_TRUE(picked);
        TestXClient client;
        const unsigned long window = client.FindWindow(kWindowName);
        ASSERT_NE(window, 0ul);
        // The pickup's line comes before the frame that shows the new score
        // has been drawn and shown: the window is read again until the score
        // has its second digit (or, as a hang guard, the tests' guard has
        // passed).
        const auto deadline = TestGuardDeadline();
        do
        {
            int width = 0, height = 0;
            const std::vector<uint8_t> pixels = client.Capture(window, &width, &height);
            ASSERT_FALSE(pixels.empty());
            screenshot = TestImage::FromPixels(pixels.data(), width, height);
        } while (screenshot.width == 640 && screenshot.height == 360 && WhiteIn(screenshot, 89, 2, 13, 22) <= 10 &&
                 std::chrono::steady_clock::now() < deadline);
        // Under load the mix can lag behind the game: the pickup sound is
        // let sound before the game is left (or the guard passes).
        const auto heardBy = TestGuardDeadline();
        while (firstSound.Read().loud <= 1000u && std::chrono::steady_clock::now() < heardBy)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(Keys("key Escape"));
        ASSERT_TRUE(TestGameRun_WaitForOutputLine("Game over: score 10, best 10"));
        ASSERT_TRUE(Keys("key Escape"));
    };
    const TestGameRun first = RunTestGame("", kTestGameGuardMs, play, options);
    EXPECT_EQ(first.code, 0) << first.out;
    EXPECT_TRUE(HasLine(first, "Talvexion Arcade: goodbye")) << first.out;

    // The running game as a person sees it, kept for looking at.
    ASSERT_EQ(screenshot.width, 640);
    ASSERT_EQ(screenshot.height, 360);
    EXPECT_TRUE(TestImage_WritePng(std::string(TALVEXION_BINARY_DIR) + "/demo/screenshot.png", screenshot));
    // The meadow's grass and the blue walker are on the screen, and the
    // head-up display, drawn with draw_text in the game's DejaVu font,
    // reads "Score 10": the white label at x = 10, then the number from
    // x = 76, two digits of the font's 13-pixel advance and nothing after.
    EXPECT_GT(CountNear(screenshot, 0x3A783A), 20000);
    EXPECT_GT(CountNear(screenshot, 0xFF8C3C), 100);
    EXPECT_GT(WhiteIn(screenshot, 10, 2, 60, 22), 60);
    EXPECT_GT(WhiteIn(screenshot, 76, 2, 13, 22), 10);
    EXPECT_GT(WhiteIn(screenshot, 89, 2, 13, 22), 10);
    EXPECT_EQ(WhiteIn(screenshot, 102, 2, 26, 22), 0);

    // The pickup sound is loud (the quiet music never reaches half of full
    // scale: see the next game, where nothing is picked up).
    const Levels withPickup = firstSound.Read();
    ASSERT_TRUE(withPickup.complete);
    EXPECT_GT(withPickup.loud, 1000u) << "the pickup sound was not heard";

    // The next game starts with the best score of the one before; its
    // title plays the music for a moment.
    const WaveOutput secondSound;
    TestGameOptions again = Demo(home.path);
    secondSound.Into(&again);
    auto leave = [&]
    {
        ASSERT_TRUE(TestGameRun_WaitForOutputLine("Talvexion Arcade: title, best score 10"));
        // The title's music is let sound for a moment before the game is
        // left (or the guard passes).
        const auto heardBy = TestGuardDeadline();
        while (secondSound.Read().sounding <= 20000u && std::chrono::steady_clock::now() < heardBy)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(Keys("key Escape"));
    };
    const TestGameRun second = RunTestGame("", kTestGameGuardMs, leave, again);
    EXPECT_EQ(second.code, 0) << second.out;
    EXPECT_TRUE(HasLine(second, "Talvexion Arcade: goodbye")) << second.out;
    const Levels musicOnly = secondSound.Read();
    ASSERT_TRUE(musicOnly.complete);
    EXPECT_GT(musicOnly.sounding, 20000u) << "the music was not heard";
    EXPECT_EQ(musicOnly.loud, 0u);
}

TEST(DemoEndToEnd, InAttractModeTheGamePlaysItselfAndEnds)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const TempDir home;
    TestGameOptions options = Demo(home.path);
    options.extraArgs = {"-attract"};
    const TestGameRun r = RunTestGame("", kTestGameGuardMs, {}, options);
    EXPECT_EQ(r.code, 0) << r.out;
    const std::vector<std::string> lines = Lines(r.out);
    const std::vector<std::string> expected = {
        "Talvexion Arcade: title, best score 0", "Attract mode: the game plays itself",
        "Game: started with lives 3", "Attract mode: time is up", "Talvexion Arcade: goodbye"};
    size_t at = 0;
    for (const std::string& line : lines)
        at += at < expected.size() && line == expected[at] ? 1 : 0;
    EXPECT_EQ(at, expected.size()) << r.out;
    // The walker went for the coins by itself.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("Pickup: score ", 0) == 0; }))
        << r.out;
    // A game that played itself keeps no best score.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.rfind("Game over: score ", 0) == 0 && line.ends_with(", best 0");
                            }))
        << r.out;
    EXPECT_FALSE(std::filesystem::exists(home.path + "/.config/TalvexionArcade/demo.ini"));
}
