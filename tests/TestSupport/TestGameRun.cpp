/*
 * Runs a game given as source text in a child process and collects what it printed. RunTestGame
 * builds the game files in a temporary directory, forks the runner with its output sent to files,
 * calls whileRunning in the parent, then polls until the child ends or the deadline passes. The
 * wait functions reread the output file named by g_RunningOutput, so they belong inside a
 * whileRunning callback, and only one game can be followed at a time. The gamesrc functions
 * compose source text for such games.
 */
#include "TestSupport/TestGameRun.h"

#include "TestSupport/TestExec.h"
#include "TestSupport/TestWait.h"
#include "gamebuilder/Source.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// The standard output of the game that runs now.
std::string g_RunningOutput;

} // namespace

// Every check reads the file again from its start, so a line printed before the call counts too.
// The whole line must match, and a timeout below kTestGuardMs is raised to it.
bool TestGameRun_WaitForOutputLine(const std::string& line, int timeoutMs)
{
    return TestWaitUntil(
        [&]
        {
            std::ifstream in(g_RunningOutput, std::ios::binary);
            for (std::string printed; std::getline(in, printed);)
            {
                if (printed == line)
                    return true;
            }
            return false;
        },
        std::max(timeoutMs, kTestGuardMs), 20);
}

std::string TestGameRun_Output()
{
    std::ifstream in(g_RunningOutput, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool TestGameRun_WaitForPrinted(const std::string& text, int timeoutMs)
{
    return TestGameRun_WaitForOutputLine("> " + text, timeoutMs);
}

namespace
{

// The lines after "> " of a game's output.
std::vector<std::string> PrintedLines(std::istream& in)
{
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
    {
        if (line.rfind("> ", 0) == 0)
            lines.push_back(line.substr(2));
    }
    return lines;
}

} // namespace

// done gets all the lines printed so far, without their "> ", not just those new since the last
// check.
bool TestGameRun_WaitForPrintedLines(const std::function<bool(const std::vector<std::string>&)>& done,
                                     int timeoutMs)
{
    return TestWaitUntil(
        [&]
        {
            std::ifstream in(g_RunningOutput, std::ios::binary);
            return done(PrintedLines(in));
        },
        std::max(timeoutMs, kTestGuardMs), 20);
}

std::vector<std::string> TestGameRun::Printed() const
{
    std::istringstream in(out);
    return PrintedLines(in);
}

std::vector<int64_t> TestGameRun::MemoryTotals() const
{
    std::vector<int64_t> totals;
    const std::string key = "Total memory used = ";
    // strtoll stops at the first character that is not part of the number, so text after it does
    // no harm.
    for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1))
        totals.push_back(std::strtoll(out.c_str() + at + key.size(), nullptr, 10));
    return totals;
}

TestGameRun RunTestGame(const std::string& source, int timeoutMs, const std::function<void()>& whileRunning,
                        const TestGameOptions& options)
{
    char pattern[] = "/tmp/talvexion_game_XXXXXX";
    const std::string root = mkdtemp(pattern);
    const std::string run = root + "/run";
    fs::create_directories(run + "/assets");
    fs::create_directories(root + "/home");
    TestExec_PlaceProgram(std::string(TALVEXION_BINARY_DIR) + "/talvexion", run + "/talvexion");
    auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::ofstream(run + "/assets/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    std::vector<TestGameFile> games = {{"game.unx", source}};
    games.insert(games.end(), options.moreGames.begin(), options.moreGames.end());
    for (const TestGameFile& entry : games)
    {
        // The first entry is told by its address, not its name. With options.gameFile set, that
        // ready-made file takes its place and the source is never parsed, so no debug or audio
        // group files are written for it.
        if (&entry == &games.front() && !options.gameFile.empty())
        {
            fs::copy_file(options.gameFile, run + "/assets/game.unx");
            continue;
        }
        const gamebuilder::GameFile game = gamebuilder::ParseSource(entry.source);
        write(entry.name, game.Build());
        // The debug-information file beside the game, as tvxbuild writes it.
        if (!game.debug.Empty())
            write(entry.name.substr(0, entry.name.rfind('.')) + ".zrdebug", game.BuildDebugFile());
        // Only the first game's audio group files sit beside it in the bundle.
        if (&entry == &games.front())
        {
            for (const auto& [group, bytes] : game.BuildAudioGroupFiles())
                write("audiogroup" + std::to_string(group) + ".dat", bytes);
        }
    }
    // copy_file without options throws when the target exists, so a bundle file cannot replace one
    // written above.
    for (const auto& [name, path] : options.bundleFiles)
        fs::copy_file(path, run + "/assets/" + name);
    // Everything the child needs is made before the fork (see TestExec): the
    // child only points its output at the files, leaves the directory and
    // runs the runner.
    std::vector<std::string> args = {run + "/talvexion"};
    if (options.headless)
        args.push_back("-headless");
    if (!options.audio)
        args.push_back("-noaudio");
    args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
    // The shell takes the runner's path as $0 and the other arguments as $@. Its exec keeps the
    // process id, so the limit, the signals and the memory usage below all concern the runner
    // itself.
    if (options.addressSpaceLimitKb > 0)
        args.insert(args.begin(),
                    {"/bin/sh", "-c",
                     "ulimit -v " + std::to_string(options.addressSpaceLimitKb) + " && exec \"$0\" \"$@\""});
    // HOME comes first so that an entry in options.environment can override it: TestExec lets the
    // later one win.
    std::vector<std::string> environment = {"HOME=" + root + "/home"};
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    const TestExec program(std::move(args), environment);
    const std::string outPath = run + "/stdout.txt";
    // O_CLOEXEC closes these descriptors at the exec, while the copies that dup2 makes as 1 and 2
    // do not carry the flag and stay open.
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open((run + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2(out, 1);
        dup2(err, 2);
        chdir("/");
        program.Exec();
    }
    close(out);
    close(err);
    TestGameRun result;
    if (pid < 0)
    {
        result.out = "fork failed";
        fs::remove_all(root);
        return result;
    }
    // Set before whileRunning is called, so the time the callback takes counts against it.
    const auto deadline = TestGuardDeadline(std::max(timeoutMs, kTestGameGuardMs));
    g_RunningOutput = outPath;
    if (whileRunning)
        whileRunning();
    for (;;)
    {
        int status = 0;
        rusage usage{};
        // WNOHANG gives 0 while the game still runs. The child is checked before the deadline, so
        // a game that ended during a long callback still reports its own code. wait4 also gives
        // the usage of this child rather than of all children.
        if (wait4(pid, &status, WNOHANG, &usage) == pid)
        {
            // An exit with 3 gives 3; an end by signal 11 gives 128 + 11 = 139, from which the
            // report below takes the 11 back.
            result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            result.peakMemoryKb = usage.ru_maxrss;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline)
        {
            // The second wait reaps the killed child. result.code keeps its initial value here,
            // and what the game printed until then is still returned.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ifstream in(outPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A game ended by a signal may not have flushed what it printed; what
    // the C library, the graphics driver or the runner's last words wrote
    // to the error stream tells why, for a failure's report.
    if (result.code > 128)
    {
        std::ifstream errors(run + "/stderr.txt", std::ios::binary);
        text << "\n--- the error stream of the game, ended by signal " << result.code - 128 << " ---\n"
             << errors.rdbuf();
    }
    result.out = text.str();
    // Only now, as the output files read above lie inside this directory.
    fs::remove_all(root);
    return result;
}

namespace gamesrc
{

// Writes the "> " that Printed and TestGameRun_WaitForPrinted look for: PrintLine("ready") is what
// a wait for "ready" sees. The text goes between the quotes as it is.
std::string PrintLine(const std::string& text)
{
    return "    push.s \"> " + text + "\"\n    conv.s.v\n    call.i show_debug_message 1\n    popz.v\n";
}

std::string PrintVar(const std::string& variable)
{
    return "    push.s \"> \"\n    conv.s.v\n    push.v " + variable +
           "\n    call.i string 1\n    add.v.v\n    call.i show_debug_message 1\n    popz.v\n";
}

// more lands at the top level of the source and create inside the code block, which gets its
// exit.i here. Each must end with a newline when not empty, or the next keyword would join its
// last line.
std::string CreateEventGame(const std::string& name, const std::string& create, const std::string& more)
{
    return std::string("bytecode 17\ngame_name \"") + name + R"("
window 320 240
room_order 0
)" + more + R"(code ctl_create
)" + create +
           R"(    exit.i
end
object obj_ctl
    event create 0 ctl_create
end
room first speed=60
    instance obj_ctl 0 0
end
)";
}

std::string Call(const std::string& builtin, const std::vector<int>& args)
{
    std::string code;
    // Arguments are pushed last to first, so the first ends on top of the stack: {1, 2} pushes 2,
    // then 1, then calls with a count of 2.
    for (size_t i = args.size(); i-- > 0;)
        code += "    push.i " + std::to_string(args[i]) + "\n    conv.i.v\n";
    return code + "    call.i " + builtin + " " + std::to_string(args.size()) + "\n    popz.v\n";
}

namespace calls
{

Arg S(const std::string& text)
{
    return {"    push.s \"" + text + "\"\n    conv.s.v\n"};
}

Arg I(int value)
{
    return {"    push.i " + std::to_string(value) + "\n    conv.i.v\n"};
}

Arg V(const std::string& variable)
{
    return {"    push.v " + variable + "\n"};
}

std::string Into(const std::string& target, const std::string& builtin, const std::vector<Arg>& args)
{
    std::string code;
    for (size_t i = args.size(); i-- > 0;)
        code += args[i].code;
    code += "    call.i " + builtin + " " + std::to_string(args.size()) + "\n";
    return code + (target.empty() ? "    popz.v\n" : "    pop.v.v " + target + "\n");
}

std::string Do(const std::string& builtin, const std::vector<Arg>& args)
{
    return Into("", builtin, args);
}

} // namespace calls

} // namespace gamesrc
