// Timelines and asynchronous events on the real executable: a game whose
// timeline runs forwards, stands still, jumps and runs backwards, printing
// each moment, and an asynchronous event queued at creation that reaches
// its instance at the asynchronous stage of the first step.
#include "TestSupport/TestXServer.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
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

struct RunResult
{
    int code = -1; // -1: killed after the time limit
    std::string out;
    std::vector<std::string> Printed() const
    {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
        {
            if (line.rfind("> ", 0) == 0)
                lines.push_back(line.substr(2));
        }
        return lines;
    }
};

RunResult RunGame(const std::string& source, int timeoutMs = 10000)
{
    char pattern[] = "/tmp/talvexion_timeline_XXXXXX";
    const std::string root = mkdtemp(pattern);
    const std::string run = root + "/run";
    fs::create_directories(run + "/assets");
    fs::create_directories(root + "/home");
    fs::copy_file(std::string(TALVEXION_BINARY_DIR) + "/talvexion", run + "/talvexion");
    const std::vector<uint8_t> image = gamebuilder::BuildFromSource(source);
    std::ofstream(run + "/assets/game.unx", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));

    const std::string outPath = run + "/stdout.txt";
    const std::string home = "HOME=" + root + "/home";
    const pid_t pid = fork();
    if (pid == 0)
    {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        const int err = open((run + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        putenv(const_cast<char*>(home.c_str()));
        const std::string exe = run + "/talvexion";
        chdir("/");
        execl(exe.c_str(), exe.c_str(), "-headless", "-noaudio", static_cast<char*>(nullptr));
        _exit(127);
    }
    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
        {
            result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ifstream in(outPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    result.out = text.str();
    fs::remove_all(root);
    return result;
}

std::string PrintLine(const std::string& text)
{
    return "    push.s \"> " + text + "\"\n    conv.s.v\n    call.i show_debug_message 1\n    popz.v\n";
}

std::string PrintVar(const std::string& variable)
{
    return "    push.s \"> \"\n    conv.s.v\n    push.v " + variable +
           "\n    call.i string 1\n    add.v.v\n    call.i show_debug_message 1\n    popz.v\n";
}

std::string Call(const std::string& builtin, const std::vector<int>& args = {})
{
    std::string code;
    for (size_t i = args.size(); i-- > 0;)
        code += "    push.i " + std::to_string(args[i]) + "\n    conv.i.v\n";
    return code + "    call.i " + builtin + " " + std::to_string(args.size()) + "\n    popz.v\n";
}

std::string Set(const std::string& variable, int value)
{
    return "    push.e " + std::to_string(value) + "\n    pop.v.i " + variable + "\n";
}

// Jumps to @skip unless global.back holds the value.
std::string UnlessBack(int value)
{
    return "    push.v global.back\n    push.e " + std::to_string(value) + "\n    set.i.v eq\n    bf @skip\n";
}

} // namespace

TEST(TimeLineEndToEnd, SpeedsOneZeroAndMinusOneAndAnAsynchronousEvent)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string source =
        std::string(R"(
bytecode 17
game_name "timelines"
window 320 240
room_order 0
)") + "code ctl_create\n" +
        Set("global.back", 0) + Set("self.timeline_index", 0) + Set("self.timeline_running", 1) +
        Call("event_perform_async", {70, 5}) + PrintLine("queued") + "    exit.i\nend\n" +
        "code ctl_async\n" + PrintLine("async") + PrintVar("self.async_load") + "    exit.i\nend\n" +
        "code ctl_stop\n" + Set("self.timeline_speed", 0) + Call("alarm_set", {1, 2}) + PrintLine("speed 0") +
        "    exit.i\nend\n" + "code ctl_jump\n" + Set("self.timeline_position", 6) + PrintLine("jump") +
        "    exit.i\nend\n" + "code m0\n" + PrintLine("m0") + UnlessBack(1) + Call("game_end") +
        "@skip:\n    exit.i\nend\n" + "code m2\n" + PrintLine("m2") + UnlessBack(0) +
        Call("alarm_set", {0, 2}) + "@skip:\n    exit.i\nend\n" + "code m5\n" + PrintLine("m5") +
        UnlessBack(0) + Set("global.back", 1) + Set("self.timeline_speed", -1) +
        Set("self.timeline_position", 9) + "@skip:\n    exit.i\nend\n" + "code m9\n" + PrintLine("m9") +
        "    exit.i\nend\n" +
        R"(
timeline tl_main
    moment 0 m0
    moment 2 m2
    moment 5 m5
    moment 9 m9
end
object obj_ctl
    event create 0 ctl_create
    event other 70 ctl_async
    event alarm 0 ctl_stop
    event alarm 1 ctl_jump
end
room first speed=60
    instance obj_ctl 0 0
end
)";
    const RunResult r = RunGame(source);
    EXPECT_EQ(r.code, 0) << r.out;
    // Speed 1 from 0 runs m0 and, two steps later, m2; m2's alarm stops the
    // timeline (speed 0) at position 4, where nothing runs until the jump to
    // 6 runs m5; m5 turns it round (speed -1 from 9), which runs m9, m5, m2
    // and m0 on the way down. The asynchronous event queued in the Create
    // event runs at the asynchronous stage of the first step, after its
    // timeline stage, with its map as async_load.
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"queued", "m0", "async", "5", "m2", "speed 0", "jump",
                                                     "m5", "m9", "m5", "m2", "m0"}))
        << r.out;
}
