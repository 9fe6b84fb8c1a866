// Games on the real executable: a game-file builder source is built into
// assets/game.unx beside the runner (a link to the build's), which runs
// headless in a private directory until the game ends itself. The games
// print what their events see with show_debug_message, every such line
// starting with "> "; the helpers below write the code-block lines that do
// so.
#pragma once

#include "TestSupport/TestWait.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct TestGameRun
{
    int code = -1; // -1: it did not end by itself in time (it was killed)
    std::string out;
    // The most memory the game's process held at once (its peak resident
    // size), in kilobytes.
    long peakMemoryKb = 0;
    // The lines the game printed, without their "> ".
    std::vector<std::string> Printed() const;
    // The memory manager's totals the runner printed ("Total memory used =
    // N": debug_event("DumpMemory"), the start and the end), in order.
    std::vector<int64_t> MemoryTotals() const;
};

// A further game built into the bundle beside game.unx: file name, source.
struct TestGameFile
{
    std::string name;
    std::string source;
};

// How a game is run: without -noaudio when audio is on, with these extra
// environment entries ("NAME=value"), these further games in the bundle and
// these arguments after -headless (and -noaudio).
struct TestGameOptions
{
    bool audio = false;
    std::vector<std::string> environment;
    std::vector<TestGameFile> moreGames;
    std::vector<std::string> extraArgs;
    // Files copied into the bundle: {name there, path of the file to copy}.
    std::vector<std::pair<std::string, std::string>> bundleFiles;
    // A game file built beforehand (the demo game), run instead of the source.
    std::string gameFile;
    // When above 0: the runner runs under this address-space limit (in KB),
    // set by `ulimit -v` in the shell that then runs it (sh -c).
    long addressSpaceLimitKb = 0;
    // False: the runner runs without -headless, showing its dialogs on the
    // display (Xvfb).
    bool headless = true;
};

// Builds and runs the source (its audio group files go into the bundle
// beside the game) until it ends by itself. whileRunning, when given,
// runs once the game's process has started (to act on the game as a player
// would); the game is then waited for as before. The further games are
// built into the bundle too and the extra arguments follow -headless
// -noaudio. timeoutMs only guards against a hang (the game is then killed):
// a loaded machine may run a game many times slower than a quiet one, so it
// is never less than kTestGameGuardMs (TestWait.h); a game that runs long
// on its own gives more.
TestGameRun RunTestGame(const std::string& source, int timeoutMs = kTestGameGuardMs,
                        const std::function<void()>& whileRunning = {},
                        const TestGameOptions& options = TestGameOptions());

// While a game of RunTestGame runs (in its whileRunning): waits until the
// game has printed the line ("> " and the text); false after timeoutMs (a
// hang guard, never less than kTestGuardMs: a longer one for a line that
// comes only after long work).
bool TestGameRun_WaitForPrinted(const std::string& text, int timeoutMs = kTestGuardMs);
// The same for a whole line of the game's standard output as it is (for
// games that print without the "> " of the test games).
bool TestGameRun_WaitForOutputLine(const std::string& line, int timeoutMs = kTestGuardMs);
// What the game that runs now has written to its standard output so far
// (every line the runner writes is flushed as it is written).
std::string TestGameRun_Output();
// Waits until what the game has printed so far (the lines after "> ", in
// order) satisfies done: for a player that must not act before the game
// has seen what it did last (a count of lines, a line holding a piece).
bool TestGameRun_WaitForPrintedLines(const std::function<bool(const std::vector<std::string>&)>& done,
                                     int timeoutMs = kTestGuardMs);

namespace gamesrc
{

// The body lines that print "> text" (inside a code block).
std::string PrintLine(const std::string& text);
// The body lines that print "> " and the value of a variable operand.
std::string PrintVar(const std::string& variable);
// The body lines that call a builtin with integer arguments (in order) and
// drop its result.
std::string Call(const std::string& builtin, const std::vector<int>& args = {});
// A game of one room (320 x 240, 60 steps a second) with one instance of
// obj_ctl, whose create event is the code block ctl_create of the body
// lines create; more is further source before it (scripts).
std::string CreateEventGame(const std::string& name, const std::string& create, const std::string& more = "");

// Calls with arguments of any kind, for a test that says
// `using namespace gamesrc::calls;`.
namespace calls
{

// The body lines that push one argument.
struct Arg
{
    std::string code;
};
Arg S(const std::string& text);
Arg I(int value);
Arg V(const std::string& variable);
// Calls the builtin and stores its result into target (dropped when empty).
std::string Into(const std::string& target, const std::string& builtin, const std::vector<Arg>& args);
std::string Do(const std::string& builtin, const std::vector<Arg>& args);

} // namespace calls

} // namespace gamesrc
