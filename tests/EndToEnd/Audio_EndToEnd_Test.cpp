// Audio on the real executable: the start sequence opens the output device
// over the system OpenAL library (here OpenAL Soft writing a wave file, as
// its configuration asks) and the shutdown sequence stops the mixing thread
// and closes it again, before the process ends.
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestWaveFile.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

using namespace gamesrc;

namespace
{

// Three runs of one tiny game differ only in their options and environment, and each is judged by
// its exit code, its printed lines and the runner's own log messages. This text stops right after
// opening the code block rs, so it is not a whole game until Game() appends the rest.
const char* kGame = R"(
bytecode 17
game_name "audio"
display_name "Audio test"
window 320 240
room_order 0
code rs
)";

// Fills in rs, closes it and binds it to event other 4 of the one instance in the room. The game
// prints "running" once and ends itself with code 0, which is what each test expects back.
std::string Game()
{
    return std::string(kGame) + PrintLine("running") + Call("game_end", {0}) +
           "    exit.i\nend\nobject obj\n    event other 4 rs\nend\nroom first\n    instance obj 0 0\nend\n";
}

bool SystemLibraryPresent()
{
    // RTLD_NOW resolves every symbol at load, so a library that cannot be fully linked counts as
    // absent too.
    void* library = dlopen("libopenal.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr)
        dlclose(library);
    return library != nullptr;
}

} // namespace

TEST(AudioEndToEnd, TheOutputDeviceOpensWithTheGameAndClosesWithIt)
{
    if (!SystemLibraryPresent())
        GTEST_SKIP() << "no system OpenAL library";
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    // mkdtemp writes the unique name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/talvexion_wave_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    TestFileArea::WriteFile(dir + "/alsoft.conf", TestWaveFile::Configuration(dir + "/out.wav"));
    TestGameOptions options;
    options.audio = true;
    options.environment = {"ALSOFT_CONF=" + dir + "/alsoft.conf"};
    const TestGameRun r = RunTestGame(Game(), kTestGameGuardMs, {}, options);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Opened libopenal.so...\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("g_context is set as current\n"), std::string::npos) << r.out;
    // The silent device would also let the game end with code 0, so the fallback message has to be
    // ruled out separately.
    EXPECT_EQ(r.out.find("Falling back"), std::string::npos) << r.out;
    EXPECT_EQ(r.Printed(), std::vector<std::string>{"running"});
    // The system device was closed at shutdown: the writer finished the file.
    const TestWaveFile wave = TestWaveFile::Read(dir + "/out.wav");
    EXPECT_TRUE(wave.complete);
    EXPECT_EQ(wave.channels, 2);
    EXPECT_EQ(wave.rate, 48000);
    // Failed EXPECT checks do not return, so the directory is removed after those as well.
    std::system(("rm -rf " + dir).c_str());
}

TEST(AudioEndToEnd, WithoutASystemOutputTheSilentDeviceTakesOver)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestGameOptions options;
    options.audio = true;
    // The driver list names no real backend, which leaves OpenAL Soft nothing to open, and
    // /dev/null reads as an empty configuration.
    options.environment = {"ALSOFT_DRIVERS=no-such-backend", "ALSOFT_CONF=/dev/null"};
    const TestGameRun r = RunTestGame(Game(), kTestGameGuardMs, {}, options);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Could not initialize audio output device.  Falling back to use dummy output.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.Printed(), std::vector<std::string>{"running"});
}

TEST(AudioEndToEnd, NoAudioOpensNothing)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const TestGameRun r = RunTestGame(Game());
    EXPECT_EQ(r.code, 0) << r.out;
    // The bare prefix matches "Opened libopenal.so..." as well as any other mention of the
    // library.
    EXPECT_EQ(r.out.find("libopenal"), std::string::npos) << r.out;
    EXPECT_EQ(r.Printed(), std::vector<std::string>{"running"});
}
