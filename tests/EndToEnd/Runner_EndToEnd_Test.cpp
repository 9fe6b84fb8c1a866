// The real executable: build/talvexion placed in a temporary directory
// with assets/game.unx built by the game-file builder, HOME pointed at a
// temporary directory, run with -headless -noaudio on the test's Xvfb
// server. Windows are found and closed through Xlib, as a user does.
#include "TestSupport/TestExec.h"
#include "TestSupport/TestWait.h"
#include "TestSupport/TestXServer.h"
#include "gamebuilder/Source.h"
#include "tools/GameImage.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

using Clock = std::chrono::steady_clock;
// How long a wait for a window, a line or the runner's end may take before
// it fails: the tests' guard (a runner shows a window in well under a
// second; a loaded machine can take tens of seconds to start a process and
// its GL context).
constexpr int kWaitMs = kTestGuardMs;

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A directory holding a copy of the runner (its bundle beside it) and a HOME.
class RunnerDir
{
public:
    RunnerDir()
    {
        char pattern[] = "/tmp/talvexion_e2e_XXXXXX";
        m_root = mkdtemp(pattern);
        fs::create_directories(m_root + "/run/assets");
        fs::create_directories(m_root + "/home");
        TestExec_PlaceProgram(std::string(TALVEXION_BINARY_DIR) + "/talvexion", Run() + "/talvexion");
    }
    ~RunnerDir() { fs::remove_all(m_root); }

    std::string Run() const { return m_root + "/run"; }
    std::string Home() const { return m_root + "/home"; }
    // Builds the source into the bundle (assets/<name>).
    void Game(const std::string& source, const std::string& name = "game.unx") const
    {
        WriteBytes(Run() + "/assets/" + name, gamebuilder::BuildFromSource(source));
    }
    void Bundle(const std::string& name, const std::string& text) const
    {
        std::ofstream(Run() + "/assets/" + name, std::ios::binary) << text;
    }

private:
    std::string m_root;
};

// The runner started in the background; stdout goes to a file.
class RunnerProcess
{
public:
    RunnerProcess(const RunnerDir& dir, std::vector<std::string> args) : m_out(dir.Run() + "/stdout.txt")
    {
        // Everything the child needs is made before the fork (see TestExec).
        std::vector<std::string> argv = {dir.Run() + "/talvexion", "-headless", "-noaudio"};
        argv.insert(argv.end(), args.begin(), args.end());
        const TestExec program(std::move(argv), {"HOME=" + dir.Home()});
        const int out = open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err = open((dir.Run() + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        m_pid = fork();
        if (m_pid == 0)
        {
            dup2(out, 1);
            dup2(err, 2);
            // Elsewhere, so the runner's own change of directory is seen.
            chdir("/");
            program.Exec();
        }
        close(out);
        close(err);
    }
    ~RunnerProcess()
    {
        if (m_pid > 0 && m_code == kRunning)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    std::string Output() const { return ReadText(m_out); }

    // Polls the output for the text (count times) until the deadline.
    bool WaitForOutput(const std::string& text, int count = 1, int timeoutMs = kWaitMs) const
    {
        const auto deadline = TestGuardDeadline(timeoutMs);
        do
        {
            const std::string out = Output();
            int seen = 0;
            for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
                ++seen;
            if (seen >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (Clock::now() < deadline);
        return false;
    }

    // The exit code; -1 when it did not end in time (it is then killed).
    int Wait(int timeoutMs = kWaitMs)
    {
        const auto deadline = TestGuardDeadline(timeoutMs);
        while (m_code == kRunning)
        {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else if (Clock::now() > deadline)
            {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
                m_code = -1;
            }
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return m_code;
    }

private:
    static constexpr int kRunning = -1000;
    std::string m_out;
    pid_t m_pid = -1;
    int m_code = kRunning;
};

// A mapped top-level window with that caption; 0 when none appears in time.
unsigned long FindWindow(TestXClient& x, const std::string& caption, int timeoutMs = kWaitMs)
{
    Display* d = x.Display();
    const auto deadline = TestGuardDeadline(timeoutMs);
    // A window that goes away between the listing and the look at its
    // caption (a game closing while the next one starts) is no error.
    const TestXErrorScope scope(d);
    do
    {
        Window root, parent, *children = nullptr;
        unsigned int count = 0;
        unsigned long found = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count))
        {
            for (unsigned int i = 0; i < count && found == 0; ++i)
            {
                if (x.IsMapped(children[i]) && x.Caption(children[i]) == caption)
                    found = children[i];
            }
            if (children != nullptr)
                XFree(children);
        }
        if (found != 0)
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (Clock::now() < deadline);
    return 0;
}

// Lines in this order in the text (other lines may come between).
::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& lines)
{
    size_t at = 0;
    for (const std::string& line : lines)
    {
        const size_t found = text.find(line, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure()
                   << "\"" << line << "\" missing after offset " << at << " in:\n"
                   << text;
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

const char* kGame = R"(
game_name "e2e"
display_name "Runner test"
window 640 360
room_order 0
code txs_GlobalScript_init
    exit.i
end
glob txs_GlobalScript_init
object obj_player
end
room r
end
)";

// Runs until the window with the caption is there, then closes it.
int CloseWhenShown(RunnerProcess& runner, TestXClient& x, const std::string& caption, int timeoutMs = kWaitMs)
{
    const unsigned long window = FindWindow(x, caption, timeoutMs);
    if (window == 0)
        return -2;
    EXPECT_TRUE(runner.WaitForOutput("Entering main loop."));
    x.CloseWithDeleteWindow(window);
    return runner.Wait();
}

} // namespace

TEST(RunnerEndToEnd, StartsUpInOrderAndEndsWhenTheWindowIsClosed)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestXClient x;
    RunnerDir dir;
    dir.Game(kGame);
    RunnerProcess runner(dir, {});
    EXPECT_EQ(CloseWhenShown(runner, x, "Runner test"), 0);
    const std::string out = runner.Output();
    EXPECT_TRUE(InOrder(out, {"*     Vesk Games Linux Runner V1.3    *",
                              "CommandLine: -headless -noaudio -game game.unx\n",
                              "ExeName= " + dir.Run() + "/talvexion\n",
                              "MemoryManager allocated: ", "Display Size(Pixels): 1280,1024\n",
                              "CreateDesktopWindow 640,360\n", "WindowWidth/h 640 by 360\n",
                              "OpenGL: version string ", "OpenGL GLSL: version string ",
                              "**********************************.\n"
                              "Entering main loop.\n"
                              "**********************************.\n",
                              "Window closed\n"}));
    // The debug log says nothing without -debugoutput.
    EXPECT_EQ(out.find("RunnerLoadGame"), std::string::npos) << out;
}

TEST(RunnerEndToEnd, DebugOutputShowsTheLoadSteps)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestXClient x;
    RunnerDir dir;
    dir.Game(kGame);
    const std::string log = dir.Run() + "/debug.txt";
    RunnerProcess runner(dir, {"-debugoutput", log});
    EXPECT_EQ(CloseWhenShown(runner, x, "Runner test"), 0);
    const std::vector<std::string> steps = {"Create Error Form\n",
                                            "Vesk Games Runner v1.0(999)[r32908]",
                                            "RunnerLoadGame: game.unx\n",
                                            "RunnerLoadGame() - assets/game.unx\n",
                                            "ZrG Game launching. Game file: assets/game.unx\n",
                                            "Checking if INIFile exists at assets/options.ini\n",
                                            "Reading File assets/game.unx\n",
                                            "Loaded File assets/game.unx(",
                                            "IFF wad found\n",
                                            "Get Resolution\n",
                                            "Get Header Information\n",
                                            "InitTXSFunctions\n",
                                            "HighScore..",
                                            // the highscore table loads from the save area
                                            "SavePrePend ",
                                            "Game..Math..",
                                            "Vesk..Fini\n",
                                            "Code_Load()\n",
                                            "Create Window\n",
                                            "CreateDesktopWindow 640,360\n",
                                            "Init Graphics\n",
                                            "GR_D3D_Init()\n",
                                            "Start Frame\n",
                                            "Do The Work\n",
                                            "LoadGameData()\n",
                                            "initialise everything!\n",
                                            "Process Chunk: GEN8   ",
                                            "Process Chunk: OBJT   ",
                                            "Process Chunk: CODE   ",
                                            "PrepareGame()\n",
                                            "Object_Prepare() \n",
                                            "Preparing 2 objects:\n",
                                            "InitGraphics() \n",
                                            "Finished PrepareGame() \n",
                                            "Run_Start\n",
                                            "Entering main loop.\n",
                                            "Window closed\n"};
    EXPECT_TRUE(InOrder(runner.Output(), steps));
    // The file gets the same lines.
    EXPECT_TRUE(InOrder(ReadText(log), steps));
}

TEST(RunnerEndToEnd, LoadFailuresEndWithCodeOne)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    struct Case
    {
        const char* what;
        std::string source; // empty: no game file at all
        std::string expected;
        int resize = 0; // bytes the test adds to (or cuts from) the built file
        bool swapFirstChunks = false;
    };
    const size_t size = gamebuilder::BuildFromSource(kGame).size();
    const std::string oneObject = "room_order 0\nobject a\nend\nroom r\n    instance a 0 0\nend\n";
    const std::vector<Case> cases = {
        {"no game file", "", "ShowMessage: Unable to find game!!: game.unx\n"},
        {"one byte after the container", kGame,
         "Error on load\nFORM: the file is " + std::to_string(size + 1) + " bytes long, its container says " +
             std::to_string(size) + "\n",
         1},
        {"one byte cut off", kGame,
         "Error on load\nFORM: the file is " + std::to_string(size - 1) + " bytes long, its container says " +
             std::to_string(size) + "\n",
         -1},
        {"unknown function",
         "code main\n    push.e 1\n    call.i no_such_builtin 1\n    popz.v\n    exit.i\nend\n",
         "Error on load\nUnable to find function no_such_builtin\n"},
        {"chunk past the end", std::string(kGame) + "malform chunk_length CODE 0x7ffffff0\n",
         "Error on load\nchunk at "},
        // The container's length is right, the room chunk's is not: its
        // records would be read as chunk headers.
        {"a room chunk of length 0", std::string(kGame) + "malform chunk_length ROOM 0\n",
         "Error on load\nROOM: the chunk at "},
        {"a parent chain that loops", std::string(kGame) + "object a parent=a\nend\n",
         "Error on load\nOBJT: the parent chain of object 1 (a) loops back to it\n"},
        {"room order past the header", std::string(kGame) + "malform poke GEN8 0x80 0x40000000\n",
         "Error on load\nGEN8: the room order (1073741824 rooms) runs past the end of the "
         "header\n"},
        // Each length right, the object's record offset inside the moved
        // chunk: not an empty game that runs for ever.
        {"the header and the objects swapped", oneObject,
         "Error on load\nFORM: the first chunk is OBJT, not the header (GEN8)\n", 0, true},
        // What the builder makes of an empty source: no room to start in.
        {"no room", "\n", "Error on load\nGEN8: the room order is empty: the game has no room to start in\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RunnerDir dir;
        if (!c.source.empty())
        {
            std::vector<uint8_t> bytes = gamebuilder::BuildFromSource(c.source);
            bytes.resize(size_t(int64_t(bytes.size()) + c.resize));
            if (c.swapFirstChunks)
            {
                const gamebuilder_test::GameImage built(bytes);
                bytes = built.WithChunksSwapped(built.Tags()[0], built.Tags()[1]);
            }
            WriteBytes(dir.Run() + "/assets/game.unx", bytes);
        }
        RunnerProcess runner(dir, {});
        EXPECT_EQ(runner.Wait(), 1);
        EXPECT_NE(runner.Output().find(c.expected), std::string::npos) << runner.Output();
        EXPECT_EQ(runner.Output().find("Entering main loop."), std::string::npos);
        // Load errors are script errors that nothing catches: the report
        // goes out between rules after the usual prefix.
        if (!c.source.empty())
        {
            EXPECT_NE(runner.Output().find("ERROR!!! :: "), std::string::npos);
        }
    }
}

TEST(RunnerEndToEnd, TheWindowsSizeAndCaption)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestXClient x;
    {
        // Larger than the display: clamped to it; the header's display name.
        RunnerDir dir;
        dir.Game(
            "game_name \"big\"\ndisplay_name \"Big one\"\nwindow 4000 3000\nroom_order 0\nroom r\nend\n");
        RunnerProcess runner(dir, {});
        const unsigned long window = FindWindow(x, "Big one");
        ASSERT_NE(window, 0u) << runner.Output();
        EXPECT_EQ(x.WindowSize(window), (TestXClient::Size{kTestScreenWidth, kTestScreenHeight}));
        ASSERT_TRUE(runner.WaitForOutput("Entering main loop."));
        x.CloseWithDeleteWindow(window);
        EXPECT_EQ(runner.Wait(), 0);
    }
    {
        // options.ini names the caption over the header's.
        RunnerDir dir;
        dir.Game(kGame);
        dir.Bundle("options.ini", "[Linux]\r\nDisplayName=\"From the ini\"\r\n");
        RunnerProcess runner(dir, {});
        const unsigned long window = FindWindow(x, "From the ini");
        ASSERT_NE(window, 0u) << runner.Output();
        EXPECT_EQ(x.WindowSize(window), (TestXClient::Size{640, 360}));
        ASSERT_TRUE(runner.WaitForOutput("Entering main loop."));
        x.CloseWithDeleteWindow(window);
        EXPECT_EQ(runner.Wait(), 0);
    }
}

TEST(RunnerEndToEnd, ExitStartsTheNamedGameAfterTheFirstEnds)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestXClient x;
    RunnerDir dir;
    dir.Game(kGame);
    dir.Bundle("options.ini", "[Linux]\r\nDisplayName=\"First game\"\r\n");
    // The second game lies outside the bundle, where no options.ini names a
    // caption: the first game's caption must not carry over.
    WriteBytes(dir.Run() + "/more/second.unx",
               gamebuilder::BuildFromSource("game_name \"second\"\ndisplay_name \"Second game\"\nwindow 320 "
                                            "200\nroom_order 0\nroom r\nend\n"));
    RunnerProcess runner(dir, {"-exit", "more/second.unx"});
    const unsigned long first = FindWindow(x, "First game");
    ASSERT_NE(first, 0u) << runner.Output();
    ASSERT_TRUE(runner.WaitForOutput("Entering main loop."));
    x.CloseWithDeleteWindow(first);
    const unsigned long second = FindWindow(x, "Second game");
    ASSERT_NE(second, 0u) << runner.Output();
    EXPECT_EQ(x.WindowSize(second), (TestXClient::Size{320, 200}));
    ASSERT_TRUE(runner.WaitForOutput("Entering main loop.", 2));
    x.CloseWithDeleteWindow(second);
    EXPECT_EQ(runner.Wait(), 0);
    EXPECT_TRUE(InOrder(runner.Output(),
                        {"CreateDesktopWindow 640,360\n", "Window closed\n",
                         "MemoryManager allocated: ", "CreateDesktopWindow 320,200\n", "Window closed\n"}));
}
