// The remote debugger on the real executable: a built game with its
// debug-information file announces itself to the project's own debugger
// client (tests/peers/txdebug.py) on the loopback interface, waits for it,
// and is then driven through the packet protocol: game data, breakpoints in
// a script, the paused state with its call stack, locals, globals and
// instance record, watches, stepping, the profiler's tree and the end of the
// connection while the game runs on.
#include "TestSupport/TestGameCode.h"
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestHttpServer.h"
#include "TestSupport/TestPeer.h"
#include "TestSupport/TestRoomEndGame.h"
#include "TestSupport/TestWholeBinary.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace gamesrc;

namespace
{

// global.sum = argument0 + argument1; return global.sum. Offsets: 0, 8, 16,
// 20, 28, 36. Its source has the assignment on line 3 and the return on
// line 4 (character positions 25 and 49).
const char* kScript = R"(
code txs_Script_scr_add args=2
    push.v argument.argument0
    push.v argument.argument1
    add.v.v
    pop.v.v global.sum
    push.v global.sum
    ret.v
end
script txs_Script_scr_add txs_Script_scr_add
debug_source txs_Script_scr_add "function scr_add(a, b)\n{\n    global.sum = a + b;\n    return global.sum;\n}\n"
debug_lines txs_Script_scr_add 0 25 28 49
)";

// Each step: counter += 1, a list grows, scr_add(counter, 2) into
// global.r; at 300 steps the game prints its state and ends.
std::string Game(int debugPort)
{
    const std::string step =
        "    push.v global.counter\n    push.e 1\n    add.i.v\n    pop.v.v global.counter\n" +
        Do("ds_list_add", {V("global.list"), V("global.counter")}) +
        Do("txs_Script_scr_add", {V("global.counter"), I(2)}, "global.r") +
        "    push.v global.counter\n" + I(300) + "    set.v.v lt\n    bt @going\n" + PrintVar("global.sum") +
        Do("game_end", {}) + "@going:\n";
    const std::string create = I(0) + "    pop.v.v global.counter\n" + I(0) + "    pop.v.v global.sum\n" +
                               Do("ds_list_create", {}, "global.list") +
                               Do("json_parse", {S("{\\\"a\\\":5,\\\"b\\\":\\\"text\\\"}")}, "global.st") +
                               Do("variable_struct_set", {V("global.st"), S("me"), V("global.st")}) +
                               Do("array_create", {I(3), I(7)}, "global.arr") + PrintLine("created");
    return "\nbytecode 17\ndebug_disabled 0\ngame_name \"dbg\"\nwindow 320 240\ndebugger_port " + std::to_string(debugPort) +
           "\nroom_order 0\n" + kScript + "code ctl_create\n" + create + "    exit.i\nend\ncode ctl_step\n" +
           step + "    exit.i\nend\n" +
           "object obj_ctl\n    event create 0 ctl_create\n    event step 0 ctl_step\nend\n"
           "room first speed=60\n    instance obj_ctl 0 0\nend\n";
}

// The JSON text of a client reply line, without its "REPLY ".
std::string ReplyOf(TestPeer& client, const std::string& command)
{
    client.Send(command);
    std::string line;
    if (!client.WaitFor("REPLY ", &line))
        return "";
    return line.substr(6);
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Status replies with the profiler on until one carries a measured frame
// (each reply takes the frames counted since the one before); "" when none
// came before the hang guard.
std::string ProfiledStatus(TestPeer& client)
{
    const auto deadline = TestGuardDeadline();
    while (std::chrono::steady_clock::now() < deadline)
    {
        const std::string status = ReplyOf(client, "status 1");
        if (status.empty())
            return "";
        if (!Has(status, "\"profiler\": {\"frames\": 0}"))
            return status;
    }
    return "";
}

// options.ini's [Linux] lines for the debugger's time limits, which are
// wall time: a loaded machine may take many times longer than a quiet one
// for the tool's answer to the greeting or for a watch, so a test that is
// not about a limit gives it the tests' guard, which only a hang reaches.
// The limits that `more` (further lines) sets are its own.
std::string DebuggerLimits(const std::string& more = "")
{
    std::string lines;
    for (const char* key : {"DebuggerHandshakeTimeout=", "DebuggerFragmentMaxTime="})
    {
        if (!Has(more, key))
            lines += key + std::to_string(TestGuard().count()) + "\n";
    }
    return lines + more;
}

std::string OptionsIni(const std::string& dir, int announcePort)
{
    const std::string path = dir + "/options.ini";
    std::ofstream(path) << "[Linux]\ndebugIP=127.0.0.1:" << announcePort << "\n" << DebuggerLimits();
    return path;
}

// A watch that is not about the request's time, in a game where that time
// is short for the watches that are: asked again while the time ended it
// (it reads or stores the same each time), until the guard.
std::string AnsweredWatch(TestPeer& client, const std::string& command)
{
    const auto deadline = TestGuardDeadline();
    std::string answer = ReplyOf(client, command);
    while (Has(answer, "Unable to evaluate") && std::chrono::steady_clock::now() < deadline)
        answer = ReplyOf(client, command);
    return answer;
}

} // namespace

TEST(DebuggerEndToEnd, AClientStopsAtABreakpointReadsTheStateStepsAndLetsTheGameFinish)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const int debugPort = TestPeer::FreePort(SOCK_STREAM);
    const int announcePort = TestPeer::FreePort(SOCK_DGRAM);
    char pattern[] = "/tmp/talvexion_dbg_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    TestGameOptions options;
    options.bundleFiles.push_back({"options.ini", OptionsIni(dir, announcePort)});

    TestPeer client({TestPeer::Python(), TestPeer::Script("txdebug.py")});
    ASSERT_TRUE(client.Started());
    client.Send("announce " + std::to_string(announcePort));
    ASSERT_TRUE(client.WaitFor("ANNOUNCE listening"));

    std::string gameData, paused, watch, afterStep, profile, status, batch, ping, zrdebug, instance, list,
        stepped, setElement, structText, arrayText, selfId = "0";
    const TestGameRun run = RunTestGame(
        Game(debugPort), kTestGameGuardMs,
        [&]
        {
            // The announcement: the 12-byte header, then "TXD:Ping".
            std::string line;
            ASSERT_TRUE(client.WaitFor("PING ", &line)) << client.Transcript();
            EXPECT_EQ(line.substr(line.size() - 16), "5458443a50696e67");
            client.Send("connect " + std::to_string(debugPort));
            ASSERT_TRUE(client.WaitFor("CONNECTED ok", nullptr)) << client.Transcript();
            gameData = ReplyOf(client, "gamedata");
            zrdebug = ReplyOf(client, "zrdebug");
            ping = ReplyOf(client, "ping");
            batch = ReplyOf(client, "batch");
            // The script stops at its return (offset 28, line 4).
            client.Send("break txs_Script_scr_add 28");
            ASSERT_TRUE(client.WaitFor("BREAK sent"));
            client.Send("waitpaused");
            std::string where;
            ASSERT_TRUE(client.WaitFor("PAUSED ", &where)) << client.Transcript();
            EXPECT_EQ(where, "PAUSED txs_Script_scr_add 28");
            paused = ReplyOf(client, "paused 127");
            watch = ReplyOf(client, "watch counter sum nosuchvariable");
            std::smatch self;
            if (std::regex_search(paused, self, std::regex(R"("self": \{"instance": ([0-9]+)\})")))
                selfId = self[1];
            instance = ReplyOf(client, "instances " + selfId + " 99999999");
            // The struct (which holds itself) and the array the globals name.
            std::smatch ref;
            if (std::regex_search(paused, ref, std::regex(R"re("kind": 6, "objectKind": 0, "v": "([0-9a-f]+)")re")))
                structText = ReplyOf(client, "objects " + std::string(ref[1]) + " 1234");
            if (std::regex_search(paused, ref, std::regex(R"re("kind": 2, "v": "([0-9a-f]+)")re")))
                arrayText = ReplyOf(client, "arrays " + std::string(ref[1]) + " 5678");
            list = ReplyOf(client, "container 0 0 -1");
            setElement = ReplyOf(client, "setelem 0 0 0 0 real 77");
            // Out of the script: the next stop is back in the step event.
            client.Send("break txs_Script_scr_add 28 clear");
            ASSERT_TRUE(client.WaitFor("BREAK sent"));
            client.Send("step 2");
            ASSERT_TRUE(client.WaitFor("SENT step"));
            client.Send("waitpaused");
            ASSERT_TRUE(client.WaitFor("PAUSED ", &stepped)) << client.Transcript();
            afterStep = ReplyOf(client, "paused 80");
            // Running with the profiler on for a while, then its tree.
            client.Send("run");
            ASSERT_TRUE(client.WaitFor("SENT run"));
            ReplyOf(client, "status 1");
            profile = ProfiledStatus(client);
            status = ReplyOf(client, "status 0");
            // A client that leaves mid-session leaves the game running.
            client.Send("close");
            ASSERT_TRUE(client.WaitFor("CLOSED"));
        },
        options);
    std::filesystem::remove_all(dir);

    EXPECT_EQ(run.code, 0) << run.out << client.Transcript();
    // The game ran to its end after the client went.
    const std::vector<std::string> printed = run.Printed();
    ASSERT_FALSE(printed.empty()) << run.out;
    EXPECT_EQ(printed.back(), "302") << run.out;
    EXPECT_TRUE(Has(run.out, "Debugger connected")) << run.out;
    EXPECT_TRUE(Has(run.out, "Debugger disconnected")) << run.out;
    EXPECT_TRUE(Has(run.out, "[DbgServer]" + std::to_string(debugPort))) << run.out;

    EXPECT_TRUE(Has(gameData, "\"txs_Script_scr_add\"")) << gameData;
    EXPECT_TRUE(Has(gameData, "\"obj_ctl\"")) << gameData;
    EXPECT_TRUE(Has(gameData, "[3, 0, \"ctl_step\"]")) << gameData;
    EXPECT_TRUE(Has(gameData, "\"size\": 40")) << gameData;
    EXPECT_TRUE(Has(zrdebug, "\"length\"")) << zrdebug;
    EXPECT_EQ(ping, "{\"bytes\": 16, \"command\": 15, \"word\": 4294967295}");
    EXPECT_TRUE(Has(batch, "\"count\": 2, \"first\": 1")) << batch;
    EXPECT_TRUE(Has(batch, "\"second\": 15, \"word\": 4294967295")) << batch;

    // Stopped at the return of scr_add(counter, 2): global.sum is counter + 2,
    // the arguments are counter and 2, the caller is the step event.
    std::smatch m;
    EXPECT_TRUE(Has(paused, "\"code\": \"txs_Script_scr_add\"")) << paused;
    EXPECT_TRUE(Has(paused, "\"offset\": 28")) << paused;
    ASSERT_TRUE(std::regex_search(watch, m, std::regex(R"(\[7, \{"kind": 0, "v": ([0-9.]+)\}\])"))) << watch;
    const double counter = std::stod(m[1]);
    EXPECT_GE(counter, 1.0);
    EXPECT_TRUE(Has(watch, "[8, {\"kind\": 0, \"v\": " + std::to_string(int(counter) + 2) + ".0}]")) << watch;
    EXPECT_TRUE(Has(watch, "[9, {\"kind\": 1, \"v\": \"Unable to evaluate\"}]")) << watch;
    EXPECT_TRUE(Has(paused, "\"code\": \"ctl_step\"")) << paused;
    EXPECT_TRUE(Has(paused, "\"args\": [{\"kind\": 0, \"v\": " + std::to_string(int(counter)) + ".0}")) << paused;
    EXPECT_NE(selfId, "0") << paused;
    EXPECT_TRUE(Has(instance, "\"id\": " + selfId)) << instance;
    EXPECT_TRUE(Has(instance, "{\"missing\": 99999999}")) << instance;
    // The list holds 1 .. counter; more than 50 elements dump nothing with -1.
    EXPECT_TRUE(Has(list, "\"size\": " + std::to_string(int(counter)))) << list;
    EXPECT_EQ(setElement, "{\"done\": 1}");
    EXPECT_TRUE(Has(structText, "\"a\": {\"kind\": 0, \"v\": 5.0}")) << structText << paused;
    EXPECT_TRUE(Has(structText, "\"b\": {\"kind\": 1, \"v\": \"text\"}")) << structText;
    EXPECT_TRUE(Has(structText, "\"me\": {\"kind\": 6")) << structText;
    EXPECT_TRUE(Has(structText, "}, null]")) << structText; // never given out
    EXPECT_TRUE(Has(arrayText, "[[{\"kind\": 0, \"v\": 7.0}, {\"kind\": 0, \"v\": 7.0}, {\"kind\": 0, \"v\": 7.0}], []]"))
        << arrayText;

    // Stepping out of the script stopped in the step event.
    EXPECT_TRUE(Has(stepped, "PAUSED ctl_step")) << stepped << client.Transcript();
    EXPECT_TRUE(Has(afterStep, "\"code\": \"ctl_step\"")) << afterStep;

    // The profiler's tree: the frames, the step root and the script's code
    // (kind 1) and builtin (kind 0) markers.
    EXPECT_TRUE(Has(profile, "\"frames\": ")) << profile;
    EXPECT_FALSE(Has(profile, "\"profiler\": {\"frames\": 0}")) << profile;
    EXPECT_TRUE(Has(profile, "\"key\": 600021")) << profile;
    EXPECT_TRUE(Has(status, "\"paused\": 0")) << status;
}

namespace
{

// The step event written out with its source: line 1 counts, line 2 calls
// scr_add (offsets 24 to 59), line 3 ends the game at 300 (offset 60 on);
// global.stop turns 1 at counter 150. The object may have more events,
// with their code.
std::string SteppingGame(int debugPort, int majorVersion, const std::string& moreCode = "",
                         const std::string& moreEvents = "")
{
    const std::string step = R"(
code ctl_step
    push.v global.counter
    push.e 1
    add.i.v
    pop.v.v global.counter
    push.i 2
    conv.i.v
    push.v global.counter
    call.i txs_Script_scr_add 2
    pop.v.v global.r
    push.v global.counter
    push.i 300
    conv.i.v
    set.v.v lt
    bt @going
)" + PrintVar("global.sum") + Do("game_end", {}) +
                             "@going:\n    push.v global.counter\n" + I(150) + "    set.v.v lt\n    bt @done\n" + I(1) +
                             "    pop.v.v global.stop\n@done:\n    exit.i\nend\n"
                             "debug_source ctl_step \"global.counter += 1;\\nglobal.r = scr_add(global.counter, "
                             "2);\\nif (global.counter >= 300) game_end();\\n\"\n"
                             "debug_lines ctl_step 0 0 24 21 60 60\n";
    const std::string create = I(0) + "    pop.v.v global.counter\n" + I(0) + "    pop.v.v global.sum\n" + I(0) +
                               "    pop.v.v global.stop\n" + PrintLine("created");
    return "\nbytecode 17\ndebug_disabled 0\ngame_name \"dbg\"\nmajor_version " +
           std::to_string(majorVersion) + "\nwindow 320 240\ndebugger_port " + std::to_string(debugPort) +
           "\nroom_order 0\n" + kScript + "code ctl_create\n" + create + "    exit.i\nend\n" + step +
           moreCode + "object obj_ctl\n    event create 0 ctl_create\n    event step 0 ctl_step\n" +
           moreEvents +
           "end\n"
           "room first speed=60\n    instance obj_ctl 0 0\nend\n";
}

std::string Paused(TestPeer& client)
{
    client.Send("waitpaused");
    std::string line;
    client.WaitFor("PAUSED ", &line);
    return line;
}

std::string OptionsFile(const std::string& dir, const std::string& text)
{
    const std::string path = dir + "/options.ini";
    std::ofstream(path) << text;
    return path;
}

// Once the game's debug server is up, the client connects and reads the
// game data (which the address lookups of its commands need). how: "early"
// for a client that answers the greeting as it connects, so that a short
// time-out for the answer cannot pass before it has come.
void ConnectWhenServing(TestPeer& client, int debugPort, const std::string& how = "")
{
    ASSERT_TRUE(TestGameRun_WaitForOutputLine("[DbgServer]" + std::to_string(debugPort)));
    client.Send("connect " + std::to_string(debugPort) + (how.empty() ? "" : " " + how));
    ASSERT_TRUE(client.WaitFor("CONNECTED ok", nullptr)) << client.Transcript();
    ReplyOf(client, "gamedata");
}

// The game runs to its end (it prints 302), then the client leaves.
void LeaveAfterTheEnd(TestPeer& client)
{
    ASSERT_TRUE(TestGameRun_WaitForPrinted("302")) << client.Transcript();
    client.Send("close");
    ASSERT_TRUE(client.WaitFor("CLOSED"));
}

// The breakpoint at `at` is cleared, the stopped game goes on to its end,
// and the client leaves.
void ClearRunAndLeave(TestPeer& client, const std::string& at)
{
    client.Send("break " + at + " clear");
    client.Send("run");
    ASSERT_TRUE(client.WaitFor("SENT run"));
    LeaveAfterTheEnd(client);
}

// What a test of a game with options.ini's NewDebugger on needs: a free
// debug port and that options.ini in a folder of its own, which goes with it.
struct NewDebuggerGame
{
    int debugPort = TestPeer::FreePort(SOCK_STREAM);
    std::string dir;
    TestGameOptions options;

    // more: further lines of options.ini's [Linux] section (the time
    // limits it does not set are the guard's, DebuggerLimits).
    explicit NewDebuggerGame(const std::string& more = "")
    {
        char pattern[] = "/tmp/talvexion_dbg_XXXXXX";
        dir = mkdtemp(pattern);
        options.bundleFiles.push_back(
            {"options.ini", OptionsFile(dir, "[Linux]\nNewDebugger=1\n" + DebuggerLimits(more))});
    }
    ~NewDebuggerGame() { std::filesystem::remove_all(dir); }
};

} // namespace

TEST(DebuggerEndToEnd, StepsIntoOverAndOutConditionsRefusedAddressesRestartAndALeavingClient)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const NewDebuggerGame setup;
    const int debugPort = setup.debugPort;

    TestPeer client({TestPeer::Python(), TestPeer::Script("txdebug.py")});
    ASSERT_TRUE(client.Started());
    std::vector<std::string> stops;
    std::string watchStop, status, running, condition, restarted;
    const TestGameRun run = RunTestGame(
        SteppingGame(debugPort, 2), kTestGameGuardMs,
        [&]
        {
            // The game waits for the debugger: the client finds the port in
            // the header it gave and connects when the server is up.
            ConnectWhenServing(client, debugPort);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            // An address that is no instruction start, one outside every
            // code block and an unknown command change nothing.
            client.Send("break txs_Script_scr_add 2");
            client.Send("breakaddr 10 set");
            client.Send("raw dec011be2c0000001000000005000000");
            client.Send("break ctl_step 24");
            ASSERT_TRUE(client.WaitFor("SENT raw"));
            stops.push_back(Paused(client));
            for (const char* kind : {"0", "1", "2", "1"})
            {
                client.Send(std::string("step ") + kind);
                client.WaitFor("SENT step");
                stops.push_back(Paused(client));
            }
            // A condition that reads global.stop: false until counter 150.
            client.Send("break ctl_step 24 clear");
            client.Send("condition stop");
            std::string hex;
            ASSERT_TRUE(client.WaitFor("CONDITION ", &hex));
            client.Send("break txs_Script_scr_add 28 set " + hex.substr(10));
            client.Send("run");
            ASSERT_TRUE(client.WaitFor("SENT run"));
            running = ReplyOf(client, "status 0");
            watchStop = Paused(client);
            condition = ReplyOf(client, "watch counter stop");
            // A restart: the game starts again, the breakpoint stays.
            client.Send("break txs_Script_scr_add 28 clear");
            client.Send("break txs_Script_scr_add 0");
            client.Send("restart");
            ASSERT_TRUE(client.WaitFor("SENT restart"));
            restarted = Paused(client);
            status = ReplyOf(client, "status 0");
            // The client leaves while the game is paused: the game runs on.
            client.Send("close");
            ASSERT_TRUE(client.WaitFor("CLOSED"));
        },
        setup.options);

    EXPECT_EQ(run.code, 0) << run.out << client.Transcript();
    EXPECT_TRUE(Has(run.out, "Waiting for debugger to connect...")) << run.out;
    EXPECT_TRUE(Has(run.out, "ProcessDebugPacket called with unknown command 5")) << run.out;
    ASSERT_FALSE(run.Printed().empty()) << run.out;
    EXPECT_EQ(run.Printed().back(), "302") << run.out;
    const std::vector<std::string> expected = {
        "PAUSED ctl_step 24",           // the breakpoint on line 2
        "PAUSED txs_Script_scr_add 0",  // into the call
        "PAUSED txs_Script_scr_add 28", // over to the script's next line
        "PAUSED ctl_step 52",           // out, back after the call
        "PAUSED ctl_step 60",           // over to line 3
    };
    EXPECT_EQ(stops, expected) << client.Transcript();
    EXPECT_TRUE(Has(running, "\"paused\": 0")) << running;
    EXPECT_EQ(watchStop, "PAUSED txs_Script_scr_add 28") << client.Transcript();
    EXPECT_TRUE(Has(condition, "[7, {\"kind\": 0, \"v\": 151.0}]")) << condition;
    EXPECT_TRUE(Has(condition, "[8, {\"kind\": 0, \"v\": 1.0}]")) << condition;
    EXPECT_EQ(restarted, "PAUSED txs_Script_scr_add 0") << client.Transcript();
    EXPECT_TRUE(Has(status, "[2, \"Game restarted\"]")) << status;
    EXPECT_TRUE(Has(status, "\"console\": \"\"")) << status; // no log in this protocol
}

// The debugger's restart sent while the game is paused in a Clean Up event
// that room_restart runs at the room's end: the room starts again, and then
// the game restarts (it does not only answer "Game restarted").
TEST(DebuggerEndToEnd, ARestartWhilePausedInACleanUpAtARoomsEndRestartsTheGame)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const NewDebuggerGame setup;
    const std::string header = "\nbytecode 17\ndebug_disabled 0\ngame_name \"dbg\"\nmajor_version 2\n"
                               "window 320 240\ndebugger_port " +
                               std::to_string(setup.debugPort) + "\ncode txs_Script_held\n" +
                               PrintLine("held") +
                               "    push.i 0\n    conv.i.v\n    ret.v\nend\nscript txs_Script_held "
                               "txs_Script_held\n";
    const std::string source =
        RoomEndCommandGame(header, Call("room_restart"), Do("txs_Script_held", {}), "");

    TestPeer client({TestPeer::Python(), TestPeer::Script("txdebug.py")});
    ASSERT_TRUE(client.Started());
    std::string held;
    const TestGameRun run = RunTestGame(
        source, kTestGameGuardMs,
        [&]
        {
            // The game waits for its breakpoints before its first room.
            ConnectWhenServing(client, setup.debugPort);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            client.Send("break txs_Script_held 0");
            ASSERT_TRUE(client.WaitFor("BREAK sent"));
            held = Paused(client);
            client.Send("restart");
            ASSERT_TRUE(client.WaitFor("SENT restart"));
            // The game ends itself three steps into its second run.
            ASSERT_TRUE(TestGameRun_WaitForPrinted("end of the run")) << client.Transcript();
            client.Send("close");
            ASSERT_TRUE(client.WaitFor("CLOSED"));
        },
        setup.options);

    EXPECT_EQ(run.code, 0) << run.out << client.Transcript();
    EXPECT_EQ(held, "PAUSED txs_Script_held 0") << client.Transcript();
    EXPECT_EQ(run.Printed(),
              (std::vector<std::string>{"room 0 runs=1 visits=1", "held", "room 0 runs=1 visits=2",
                                        "game end", "room 0 runs=2 visits=1", "end of the run", "game end"}))
        << run.out << client.Transcript();
}

namespace
{

// The end-step event reads global.counter (offset 36) inside a try block
// whose catch prints "caught".
const char* kTryEvent = R"(
code ctl_end
    local e
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
    push.v global.counter
    popz.v
    call.i "@@try_unhook@@" 0
    popz.v
    exit.i
@catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
)";

// Sets the one breakpoint of CODE at OFFSET with the condition fragment
// that "condition WORDS" makes, after clearing the one before when it
// stood elsewhere (a breakpoint set again takes its new condition).
void Conditional(TestPeer& client, const std::string& at, const std::string& words,
                 const std::string& before = "")
{
    if (!before.empty())
        client.Send("break " + before + " clear");
    client.Send("condition " + words);
    std::string hex;
    ASSERT_TRUE(client.WaitFor("CONDITION ", &hex)) << client.Transcript();
    client.Send("break " + at + " set " + hex.substr(10));
    ASSERT_TRUE(client.WaitFor("BREAK sent")) << client.Transcript();
}

// Sets the condition at the breakpoint AT (in place of the one there), lets
// the game run on to it and gives the error it stopped with; where it
// paused goes to stops.
std::string StopOnCondition(TestPeer& client, const std::string& at, const std::string& words,
                            std::vector<std::string>& stops)
{
    Conditional(client, at, words, at);
    client.Send("run");
    client.WaitFor("SENT run");
    stops.push_back(Paused(client));
    std::string error;
    client.WaitFor("STOPERROR ", &error);
    return error;
}

} // namespace

// A condition's value is read as a real inside the capture of its errors:
// what is no number, what raises and what throws stop the game at the
// breakpoint with the error for the debugger, the game runs on when let,
// and a throw never reaches the game's own catch.
TEST(DebuggerEndToEnd, ConditionsThatAreNoNumberOrRaiseStopTheGameWithTheirErrorAndTheGameRunsOn)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const NewDebuggerGame setup;
    const int debugPort = setup.debugPort;
    TestPeer client({TestPeer::Python(), TestPeer::Script("txdebug.py")});
    ASSERT_TRUE(client.Started());
    struct Stop
    {
        std::string where, error;
    };
    std::vector<Stop> stops;
    const auto stop = [&]
    {
        Stop s;
        s.where = Paused(client);
        client.WaitFor("STOPERROR ", &s.error);
        stops.push_back(s);
    };
    const auto run = [&]
    {
        client.Send("run");
        client.WaitFor("SENT run");
    };
    const std::string script = "txs_Script_scr_add 28", tried = "ctl_end 36";
    const TestGameRun game = RunTestGame(
        SteppingGame(debugPort, 2, kTryEvent + PrintLine("caught") + "    exit.i\nend\n",
                     "    event step 2 ctl_end\n"),
        90000,
        [&]
        {
            ConnectWhenServing(client, debugPort);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            // Each condition is set while the game stands at the one before.
            Conditional(client, script, "string yes");
            stop();
            Conditional(client, script, "call variable_global_get nosuchglobal", script);
            run();
            stop();
            Conditional(client, tried, "call @@throw@@ boom", script);
            run();
            stop();
            // A condition that calls the code it stops in: 1 + 2 stops.
            Conditional(client, script, "call txs_Script_scr_add 1 2", tried);
            run();
            stop();
            // A string that reads as 0.25 never stops the game.
            Conditional(client, script, "string 0.25", script);
            run();
            LeaveAfterTheEnd(client);
        },
        setup.options);

    EXPECT_EQ(game.code, 0) << game.out << client.Transcript();
    EXPECT_EQ(game.Printed(), std::vector<std::string>({"created", "302"})) << game.out;
    ASSERT_EQ(stops.size(), 4u) << client.Transcript();
    const char* where[] = {"PAUSED txs_Script_scr_add 28", "PAUSED txs_Script_scr_add 28",
                           "PAUSED ctl_end 36", "PAUSED txs_Script_scr_add 28"};
    const char* error[] = {"STOPERROR \"unable to convert string \\\"yes\\\" to number\"",
                           "STOPERROR \"REAL argument incorrect type undefined\"",
                           "STOPERROR \"Unable to find a handler for exception boom", "STOPERROR \"\""};
    for (size_t i = 0; i < stops.size(); ++i)
    {
        EXPECT_EQ(stops[i].where, where[i]) << i << client.Transcript();
        EXPECT_EQ(stops[i].error.rfind(error[i], 0), 0u) << i << " " << stops[i].error;
    }
}

// Watches and conditions are bytes from the client: code that would take
// stack entries never pushed, a break word, a with-block left open, a word
// shorter than its handler reads and a loop without end answer "Unable to
// evaluate" as watches, between frames
// and with the game stopped, and stop the game at the breakpoint with a
// non-empty error as conditions (as bytes that are no fragment at all do);
// the runner answers throughout and the game ends as it would.
TEST(DebuggerEndToEnd, FragmentsThatWouldBreakTheStackOrNeverEndAreRefusedAndTheGameEndsWell)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    // (The loop ends at its instruction budget, however slow the machine.)
    const NewDebuggerGame setup("DebuggerFragmentMaxTime=600000\n");
    const int debugPort = setup.debugPort;
    TestPeer client({TestPeer::Python(), TestPeer::Script("txdebug.py")});
    ASSERT_TRUE(client.Started());

    const std::vector<std::string> hostile = {"not-dup", "pushv-rem", "break",   "pushenv",
                                              "loop",    "pushl-e",   "pushg-e", "pushb-e"};
    std::vector<std::string> running, stopped, stops, errors;
    std::string runningWatch, stoppedWatch, afterStops;
    const std::string script = "txs_Script_scr_add 28";
    const TestGameRun game = RunTestGame(
        SteppingGame(debugPort, 2), kTestGameGuardMs,
        [&]
        {
            ConnectWhenServing(client, debugPort);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            // A breakpoint command lets the game start; the watches run
            // between frames.
            client.Send("break " + script + " clear");
            ASSERT_TRUE(client.WaitFor("BREAK sent"));
            for (const std::string& words : hostile)
                running.push_back(ReplyOf(client, "watchcode " + words));
            runningWatch = ReplyOf(client, "watch counter");
            // The same with the game stopped inside the script.
            client.Send("break " + script);
            ASSERT_TRUE(client.WaitFor("BREAK sent"));
            stops.push_back(Paused(client));
            client.WaitFor("STOPERROR ");
            for (const std::string& words : hostile)
                stopped.push_back(ReplyOf(client, "watchcode " + words));
            stoppedWatch = ReplyOf(client, "watch sum");
            // As conditions: each stops the game with its error.
            for (const char* words : {"code not-dup", "code pushv-rem", "code loop"})
                errors.push_back(StopOnCondition(client, script, words, stops));
            // Bytes that are no fragment at all.
            client.Send("break " + script + " clear");
            client.Send("break " + script +
                        " set 5e1fa3c4007b19d2e8f04c6a9b31d75508ee2a61c3f9047db2165e8a0c73f1b4");
            ASSERT_TRUE(client.WaitFor("BREAK sent"));
            client.Send("run");
            client.WaitFor("SENT run");
            stops.push_back(Paused(client));
            std::string error;
            client.WaitFor("STOPERROR ", &error);
            errors.push_back(error);
            afterStops = ReplyOf(client, "watch counter");
            ClearRunAndLeave(client, script);
        },
        setup.options);

    EXPECT_EQ(game.code, 0) << game.out << client.Transcript();
    EXPECT_EQ(game.Printed(), std::vector<std::string>({"created", "302"})) << game.out;
    const std::string refused = "[[7, {\"kind\": 1, \"v\": \"Unable to evaluate\"}]]";
    ASSERT_EQ(running.size(), hostile.size()) << client.Transcript();
    ASSERT_EQ(stopped.size(), hostile.size()) << client.Transcript();
    for (size_t i = 0; i < hostile.size(); ++i)
    {
        EXPECT_EQ(running[i], refused) << hostile[i] << client.Transcript();
        EXPECT_EQ(stopped[i], refused) << hostile[i] << client.Transcript();
    }
    EXPECT_TRUE(Has(runningWatch, "[7, {\"kind\": 0, \"v\": ")) << runningWatch;
    EXPECT_TRUE(Has(stoppedWatch, "[7, {\"kind\": 0, \"v\": ")) << stoppedWatch;
    EXPECT_TRUE(Has(afterStops, "[7, {\"kind\": 0, \"v\": ")) << afterStops;
    EXPECT_EQ(stops, std::vector<std::string>(5, "PAUSED " + script)) << client.Transcript();
    ASSERT_EQ(errors.size(), 4u) << client.Transcript();
    const char* error[] = {
        "STOPERROR \"Malformed code in breakpoint condition: instruction at 00000000 takes an entry the "
        "stack "
        "does not hold\"",
        "STOPERROR \"Malformed code in breakpoint condition: instruction at 00000000 takes an entry the "
        "stack "
        "does not hold\"",
        "STOPERROR \"Code fragment stopped after 5000000 instructions (DebuggerFragmentMaxInstructions)\"",
        "STOPERROR \"Malformed "};
    for (size_t i = 0; i < errors.size(); ++i)
        EXPECT_EQ(errors[i].rfind(error[i], 0), 0u) << i << " " << errors[i];
}

TEST(DebuggerEndToEnd, TheOlderProtocolSendsTheAverageRateAndTheLog)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const NewDebuggerGame setup;
    const int debugPort = setup.debugPort;
    TestPeer client({TestPeer::Python(), TestPeer::Script("txdebug.py")});
    ASSERT_TRUE(client.Started());
    std::string first, paused, profile;
    const TestGameRun run = RunTestGame(
        SteppingGame(debugPort, 1), kTestGameGuardMs,
        [&]
        {
            ASSERT_TRUE(TestGameRun_WaitForOutputLine("[DbgServer]" + std::to_string(debugPort)));
            client.Send("version 1");
            client.Send("connect " + std::to_string(debugPort));
            ASSERT_TRUE(client.WaitFor("CONNECTED ok", nullptr)) << client.Transcript();
            paused = ReplyOf(client, "status 1");
            ReplyOf(client, "gamedata");
            client.Send("break txs_Script_scr_add 28");
            first = Paused(client);
            client.Send("break txs_Script_scr_add 28 clear");
            client.Send("run");
            ASSERT_TRUE(client.WaitFor("SENT run"));
            ReplyOf(client, "status 1");
            profile = ProfiledStatus(client);
            client.Send("close");
            ASSERT_TRUE(client.WaitFor("CLOSED"));
        },
        setup.options);
    EXPECT_EQ(run.code, 0) << run.out << client.Transcript();
    EXPECT_EQ(first, "PAUSED txs_Script_scr_add 28") << client.Transcript();
    // The log since the last reply travels in the console block.
    EXPECT_TRUE(Has(paused, "\"console\": \"")) << paused;
    EXPECT_TRUE(Has(paused, "Debugger connected")) << paused;
    EXPECT_TRUE(Has(paused, "\"fps_average\": ")) << paused;
    EXPECT_FALSE(Has(paused, "\"samples\"")) << paused;
    // Each measured frame's tree came with the totals.
    EXPECT_TRUE(Has(profile, "\"records\": 1")) << profile;
}

namespace
{

// A game that prints "created" in its first step and then ends; built as a
// debugging build or, by default, as a release build.
std::string StartGame(int debugPort, bool debugging)
{
    return std::string("\nbytecode 17\n") + (debugging ? "debug_disabled 0\n" : "") +
           "game_name \"dbg\"\nwindow 320 240\ndebugger_port " + std::to_string(debugPort) +
           "\nroom_order 0\ncode ctl_step\n" + PrintLine("created") + Do("game_end", {}) +
           "    exit.i\nend\nobject obj_ctl\n    event step 0 ctl_step\nend\n"
           "room first speed=60\n    instance obj_ctl 0 0\nend\n";
}

} // namespace

TEST(DebuggerEndToEnd, ADebuggingBuildWaitsForItsDebuggerAndAReleaseBuildOpensNoServer)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const int debugPort = TestPeer::FreePort(SOCK_STREAM);
    // Without NewDebugger in options.ini (which sets only the time limits):
    // the header alone turns the debugger on in a version-2 game, and no
    // game code runs before the debugger has let it.
    char pattern[] = "/tmp/talvexion_dbg_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    TestGameOptions limits;
    limits.bundleFiles.push_back({"options.ini", OptionsFile(dir, "[Linux]\n" + DebuggerLimits())});
    TestPeer client({TestPeer::Python(), TestPeer::Script("txdebug.py")});
    ASSERT_TRUE(client.Started());
    const TestGameRun debugging =
        RunTestGame(StartGame(debugPort, true), kTestGameGuardMs,
                    [&]
                    {
                        ASSERT_TRUE(TestGameRun_WaitForOutputLine("Waiting for debugger to connect..."));
                        client.Send("connect " + std::to_string(debugPort));
                        ASSERT_TRUE(client.WaitFor("CONNECTED ok", nullptr)) << client.Transcript();
                        // A breakpoint command with no breakpoints lets the game start.
                        client.Send("raw dec011be2c000000140000000900000000000000");
                        ASSERT_TRUE(client.WaitFor("SENT raw"));
                        ASSERT_TRUE(TestGameRun_WaitForPrinted("created")) << client.Transcript();
                        client.Send("close");
                        ASSERT_TRUE(client.WaitFor("CLOSED"));
                    },
                    limits);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(debugging.code, 0) << debugging.out << client.Transcript();
    EXPECT_TRUE(Has(debugging.out, "Start debug server2")) << debugging.out;
    const size_t connected = debugging.out.find("Debugger connected");
    const size_t created = debugging.out.find("created");
    ASSERT_NE(connected, std::string::npos) << debugging.out;
    ASSERT_NE(created, std::string::npos) << debugging.out;
    EXPECT_LT(connected, created) << debugging.out;
    EXPECT_EQ(debugging.Printed(), std::vector<std::string>{"created"}) << debugging.out;

    // The builder's default header is a release build: no server, no wait.
    const TestGameRun release = RunTestGame(StartGame(debugPort, false));
    EXPECT_EQ(release.code, 0) << release.out;
    EXPECT_FALSE(Has(release.out, "Start debug server2")) << release.out;
    EXPECT_FALSE(Has(release.out, "Waiting for debugger")) << release.out;
    EXPECT_EQ(release.Printed(), std::vector<std::string>{"created"}) << release.out;
}

// A client that connects and never answers the greeting holds the debug
// server's one place only until the handshake's time-out (here 3 s from
// options.ini): the runner closes it with one log line, and the tool that
// connects next (answering as it connects, so that its answer is there
// before the time-out could pass) is greeted, attached and reads the state.
TEST(DebuggerEndToEnd, AClientThatNeverAnswersTheGreetingLeavesThePlaceToTheTool)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const NewDebuggerGame setup("DebuggerHandshakeTimeout=3000\n");
    const int debugPort = setup.debugPort;
    TestPeer client({TestPeer::Python(), TestPeer::Script("txdebug.py")});
    ASSERT_TRUE(client.Started());
    std::string status, gameData;
    const TestGameRun run = RunTestGame(
        SteppingGame(debugPort, 2), kTestGameGuardMs,
        [&]
        {
            ASSERT_TRUE(TestGameRun_WaitForOutputLine("[DbgServer]" + std::to_string(debugPort)));
            client.Send("silent " + std::to_string(debugPort));
            ASSERT_TRUE(client.WaitFor("SILENT greeted", nullptr)) << client.Transcript();
            ASSERT_TRUE(client.WaitFor("SILENT closed", nullptr)) << client.Transcript();
            // The tool answers as it connects: its answer is there before
            // the short time-out can pass, however loaded the machine.
            client.Send("connect " + std::to_string(debugPort) + " early");
            ASSERT_TRUE(client.WaitFor("CONNECTED ok", nullptr)) << client.Transcript();
            status = ReplyOf(client, "status 0");
            gameData = ReplyOf(client, "gamedata");
            // The game may start: no breakpoint, run.
            client.Send("break txs_Script_scr_add 28 clear");
            ASSERT_TRUE(client.WaitFor("BREAK sent"));
            client.Send("run");
            ASSERT_TRUE(client.WaitFor("SENT run"));
            client.Send("close");
            ASSERT_TRUE(client.WaitFor("CLOSED"));
        },
        setup.options);
    EXPECT_EQ(run.code, 0) << run.out << client.Transcript();
    EXPECT_EQ(Occurrences(run.out, "did not answer the greeting within 3000 ms"), 1u) << run.out;
    EXPECT_TRUE(Has(run.out, "Debugger connected")) << run.out;
    EXPECT_TRUE(Has(status, "\"paused\"")) << status;
    EXPECT_TRUE(Has(gameData, "\"txs_Script_scr_add\"")) << gameData;
    ASSERT_FALSE(run.Printed().empty()) << run.out;
    EXPECT_EQ(run.Printed().back(), "302") << run.out;
}

// Watches that would hold the runner: builtins that take long called
// without end (one watch, and a thousand in one request), a string that
// doubles without end, arrays of 64 MiB, and the dialogs that wait for a
// click. Each request is answered within its time (1 s by default) and
// memory (64 MiB here), the runner answers a ping right after it, and the
// game keeps its state and ends as it would; as conditions, the same stop
// the game with the limit's error. The conditions stopped by memory run in a
// game of their own whose time limit is out of reach, so which limit ends
// them does not depend on how fast the machine runs them.
TEST(DebuggerEndToEnd, WatchesAndConditionsEndWithinTheirRequestsTimeAndMemoryAndOpenNoDialog)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const NewDebuggerGame setup("DebuggerFragmentMaxMemory=67108864\nDebuggerFragmentMaxTime=1000\n");
    const int debugPort = setup.debugPort;
    TestPeer client({TestPeer::Python(), TestPeer::Script("txdebug.py")});
    ASSERT_TRUE(client.Started());

    const std::vector<std::string> holding = {
        "1 loop call string_repeat x 10000000", "1000 loop call string_repeat x 10000000",
        "1 doubling ab",                        "1 loop call array_create 4194304",
        "1 call show_message hello",            "1 call show_question sure",
        "1 call get_string name x",             "1 call get_integer number 5",
        // Each surface is 512 MiB the driver would hold: the first passes
        // the budget and is never made.
        "1 loop call surface_create 8192 8192"};
    std::vector<std::string> answers, pings, errors, stops;
    std::string before, after;
    const std::string script = "txs_Script_scr_add 28";
    const TestGameRun game = RunTestGame(
        SteppingGame(debugPort, 2), kTestGameGuardMs,
        [&]
        {
            ConnectWhenServing(client, debugPort);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            client.Send("break " + script + " clear");
            ASSERT_TRUE(client.WaitFor("BREAK sent"));
            before = AnsweredWatch(client, "watch counter");
            for (const std::string& watch : holding)
            {
                answers.push_back(ReplyOf(client, "watchfrag " + watch));
                pings.push_back(ReplyOf(client, "ping"));
            }
            after = AnsweredWatch(client, "watch counter");
            // As a condition at the script's return.
            errors.push_back(StopOnCondition(client, script, "loop call string_repeat x 10000000", stops));
            ClearRunAndLeave(client, script);
        },
        setup.options);
    EXPECT_EQ(game.code, 0) << game.out << client.Transcript();
    EXPECT_EQ(game.Printed(), std::vector<std::string>({"created", "302"})) << game.out;

    const NewDebuggerGame memorySetup("DebuggerFragmentMaxMemory=67108864\nDebuggerFragmentMaxTime=600000\n");
    TestPeer memoryClient({TestPeer::Python(), TestPeer::Script("txdebug.py")});
    ASSERT_TRUE(memoryClient.Started());
    const TestGameRun memoryGame = RunTestGame(
        SteppingGame(memorySetup.debugPort, 2), kTestGameGuardMs,
        [&]
        {
            ConnectWhenServing(memoryClient, memorySetup.debugPort);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            for (const char* words : {"doubling ab", "loop call surface_create 8192 8192"})
                errors.push_back(StopOnCondition(memoryClient, script, words, stops));
            ClearRunAndLeave(memoryClient, script);
        },
        memorySetup.options);
    EXPECT_EQ(memoryGame.code, 0) << memoryGame.out << memoryClient.Transcript();
    EXPECT_EQ(memoryGame.Printed(), std::vector<std::string>({"created", "302"})) << memoryGame.out;

    ASSERT_EQ(answers.size(), holding.size()) << client.Transcript();
    const std::string refused = "{\"kind\": 1, \"v\": \"Unable to evaluate\"}";
    for (size_t i = 0; i < holding.size(); ++i)
    {
        const size_t count = holding[i].rfind("1000 ", 0) == 0 ? 1000 : 1;
        size_t found = 0;
        for (size_t at = answers[i].find(refused); at != std::string::npos; at = answers[i].find(refused, at + 1))
            ++found;
        EXPECT_EQ(found, count) << holding[i] << " " << answers[i].substr(0, 300);
        EXPECT_EQ(pings[i], "{\"bytes\": 16, \"command\": 15, \"word\": 4294967295}") << holding[i];
    }
    // The game ran on between the watches and kept its state.
    EXPECT_TRUE(Has(before, "[7, {\"kind\": 0, \"v\": ")) << before;
    EXPECT_TRUE(Has(after, "[7, {\"kind\": 0, \"v\": ")) << after;
    EXPECT_EQ(stops, std::vector<std::string>(3, "PAUSED " + script))
        << client.Transcript() << memoryClient.Transcript();
    ASSERT_EQ(errors.size(), 3u) << client.Transcript() << memoryClient.Transcript();
    EXPECT_EQ(errors[0], "STOPERROR \"Code fragment stopped: the debugger's request took more than 1000 ms "
                         "(DebuggerFragmentMaxTime)\"");
    EXPECT_EQ(errors[1], "STOPERROR \"Code fragment stopped: the debugger's request would allocate more than "
                         "67108864 bytes (DebuggerFragmentMaxMemory)\"");
    // The surface's pixels are the driver's, counted against the same budget.
    EXPECT_EQ(errors[2], errors[1]);
}

// Smaller faults of watches, conditions and the connection, in one session
// stopped in scr_add: a breakpoint set again takes its new condition; a
// builtin called through a method with fewer arguments than it reads is an
// error (no instance made); names the game never uses read as not set and
// store nothing (no member added to the stopped instance); a read by
// reference is refused and changes nothing; and a client whose bytes make
// no packet within the handshake's time-out loses the one place to the next
// tool.
TEST(DebuggerEndToEnd, SmallerFragmentFaultsAndAClientSendingGarbageLeaveTheGameAsItWas)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const NewDebuggerGame setup("DebuggerHandshakeTimeout=3000\n");
    const int debugPort = setup.debugPort;
    TestPeer client({TestPeer::Python(), TestPeer::Script("txdebug.py")});
    TestPeer next({TestPeer::Python(), TestPeer::Script("txdebug.py")});
    ASSERT_TRUE(client.Started());
    ASSERT_TRUE(next.Started());
    const std::string script = "txs_Script_scr_add 28";
    const std::vector<std::string> watches = {
        "callv:instance_create_depth:0",     // x, y, depth and object never pushed
        "i:0 call:instance_number:1",        // still the one obj_ctl
        "i:5 G:no_such_a g:no_such_b",       // another unknown name
        "g:no_such_a",                       // the one written
        "i:5 SELF:no_such_c self:no_such_c", // on the stopped instance
        "i:5 G:no_such_a g:counter",         // a known name after the write
        "ref:counter",                       // by reference
        "g:counter",                         // still a number
    };
    std::vector<std::string> results;
    std::string stop, before, after, paused, gone, nextStatus;
    const TestGameRun run = RunTestGame(
        SteppingGame(debugPort, 2), kTestGameGuardMs,
        [&]
        {
            // Its answer is there before the short time-out could pass.
            ConnectWhenServing(client, debugPort, "early");
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            // Never true, then set again with a condition that is.
            Conditional(client, script, "string 0.25");
            Conditional(client, script, "asm i:1");
            stop = Paused(client);
            client.WaitFor("STOPERROR ");
            paused = ReplyOf(client, "paused 0");
            std::smatch self;
            std::string selfId = "0";
            if (std::regex_search(paused, self, std::regex(R"("self": \{"instance": ([0-9]+)\})")))
                selfId = self[1];
            before = ReplyOf(client, "instances " + selfId);
            for (const std::string& steps : watches)
                results.push_back(ReplyOf(client, "watchasm " + steps));
            after = ReplyOf(client, "instances " + selfId);
            // Garbage: the runner closes the connection, the game runs on,
            // and the next tool gets the place.
            client.Send("raw 13370000deadbeef67617262616765212121");
            client.Send("waitclosed");
            ASSERT_TRUE(client.WaitFor("GONE", nullptr)) << client.Transcript();
            next.Send("connect " + std::to_string(debugPort) + " early");
            ASSERT_TRUE(next.WaitFor("CONNECTED ok", nullptr)) << next.Transcript();
            nextStatus = ReplyOf(next, "status 0");
            LeaveAfterTheEnd(next);
        },
        setup.options);

    EXPECT_EQ(run.code, 0) << run.out << client.Transcript();
    EXPECT_EQ(run.Printed(), std::vector<std::string>({"created", "302"})) << run.out;
    EXPECT_EQ(stop, "PAUSED " + script) << client.Transcript();
    const std::string refused = "[[7, {\"kind\": 1, \"v\": \"Unable to evaluate\"}]]";
    ASSERT_EQ(results.size(), watches.size()) << client.Transcript();
    const std::vector<bool> evaluates = {false, true, false, false, false, true, false, true};
    for (size_t i = 0; i < watches.size(); ++i)
    {
        if (!evaluates[i])
        {
            EXPECT_EQ(results[i], refused) << watches[i];
        }
        else
        {
            EXPECT_TRUE(Has(results[i], "[[7, {\"kind\": 0, \"v\": ")) << watches[i] << " " << results[i];
        }
    }
    EXPECT_EQ(results[1], "[[7, {\"kind\": 0, \"v\": 1.0}]]");
    EXPECT_TRUE(Has(before, "\"variables\"")) << before;
    EXPECT_EQ(after, before);
    EXPECT_EQ(Occurrences(run.out, "sent no debugger packet within 3000 ms"), 1u) << run.out;
    EXPECT_TRUE(Has(run.out, "Debugger disconnected")) << run.out;
    EXPECT_TRUE(Has(nextStatus, "\"paused\": 0")) << nextStatus;
}

namespace
{

// A step event whose second line, global.gcount += 1 (offsets 36 to 60),
// runs inside a try whose catch prints the error and starts both counters
// again: a condition may store anything in the variables the line reads,
// and the game goes on whatever the line raises. global.finish set ends it.
std::string ConditionTargetGame(int debugPort)
{
    return "\nbytecode 17\ndebug_disabled 0\ngame_name \"fuzz\"\nmajor_version 2\nwindow 320 240\n"
           "debugger_port " +
           std::to_string(debugPort) + "\nroom_order 0\ncode ctl_create\n" + I(0) +
           "    pop.v.v global.counter\n" + I(0) + "    pop.v.v global.gcount\n" + I(0) +
           "    pop.v.v global.finish\n" + I(1) + "    pop.v.v self.mine\n" +
           Do("json_parse", {S("{\\\"a\\\":5}")}, "global.st") + Do("array_create", {I(3), I(7)}, "global.arr") +
           PrintLine("created") + R"(    exit.i
end
code ctl_step
    local e
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
    push.v global.gcount
    push.e 1
    add.i.v
    pop.v.v global.gcount
    push.v global.counter
    push.e 1
    add.i.v
    pop.v.v global.counter
    call.i "@@try_unhook@@" 0
    popz.v
    push.v global.finish
    push.i 1
    conv.i.v
    set.v.v eq
    bf @going
)" + PrintLine("finished") +
           Do("game_end", {}) + R"(@going:
    exit.i
@catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
)" + I(0) + "    pop.v.v global.gcount\n" +
           I(0) + "    pop.v.v global.counter\n    exit.i\nend\n"
                  "debug_source ctl_step \"try {\\nglobal.gcount += 1; global.counter += 1;\\n} catch (e) {}\\n\"\n"
                  "debug_lines ctl_step 0 0 36 6\n"
                  "object obj_ctl\n    event create 0 ctl_create\n    event step 0 ctl_step\nend\n"
                  "room first speed=60\n    instance obj_ctl 0 0\nend\n";
}

// Runs txcondfuzz.py's seed for that many conditions against the game,
// then a health check: a new tool connects, sets global.finish by a watch,
// and the game (no breakpoint set any more) must run on to its end.
void RandomConditions(const std::string& seed, int count)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    // The conditions meet every budget, the request's time among them.
    const NewDebuggerGame setup("DebuggerFragmentMaxTime=1000\n");
    const int debugPort = setup.debugPort;
    std::string done, finish;
    // A hang guard only: a loaded machine serves a few conditions a second.
    const int waitMs = 480000 + count * 1000;
    const TestGameRun run = RunTestGame(
        ConditionTargetGame(debugPort), waitMs,
        [&]
        {
            ASSERT_TRUE(TestGameRun_WaitForOutputLine("[DbgServer]" + std::to_string(debugPort)));
            TestPeer fuzzer({TestPeer::Python(), TestPeer::Script("txcondfuzz.py"), std::to_string(debugPort),
                             "ctl_step", "36", seed, std::to_string(count)});
            ASSERT_TRUE(fuzzer.Started());
            // It reports every 500 conditions, and when it ends.
            std::string line;
            while (fuzzer.WaitFor("FUZZ ", &line, 600000) && line.rfind("FUZZ sent ", 0) == 0)
                line.clear();
            done = line;
            ASSERT_TRUE(fuzzer.WaitForExit(kTestGuardMs)) << fuzzer.Transcript();
            // Started now: the client ends itself after 300 seconds.
            TestPeer tool({TestPeer::Python(), TestPeer::Script("txdebug.py")});
            ASSERT_TRUE(tool.Started());
            tool.Send("connect " + std::to_string(debugPort));
            ASSERT_TRUE(tool.WaitFor("CONNECTED ok", nullptr)) << tool.Transcript();
            ReplyOf(tool, "gamedata");
            finish = AnsweredWatch(tool, "watchasm i:1 G:finish g:finish");
            ASSERT_TRUE(TestGameRun_WaitForPrinted("finished")) << tool.Transcript();
            tool.Send("close");
            tool.WaitFor("CLOSED");
        },
        setup.options);
    EXPECT_EQ(run.code, 0) << "seed " << seed << "\n" << run.out;
    EXPECT_EQ(done, "FUZZ done " + std::to_string(count)) << "seed " << seed << "\n" << run.out;
    EXPECT_EQ(finish, "[[7, {\"kind\": 0, \"v\": 1.0}]]") << "seed " << seed;
    EXPECT_FALSE(Has(run.out, "underflow")) << "seed " << seed << "\n" << run.out;
    ASSERT_FALSE(run.Printed().empty()) << run.out;
    EXPECT_EQ(run.Printed().front(), "created") << run.out;
    EXPECT_EQ(run.Printed().back(), "finished") << run.out;
}

} // namespace

// Many random conditions on the breakpoint of global.gcount += 1, as a
// fragment fuzzer sends them (txcondfuzz.py: stores of every kind of value
// into the variables the line reads, array and struct literals, builtins
// called directly, through methods and through script_execute with too few
// or too many arguments, reads by reference, names the game never uses,
// operators; which builtins they reach follows from the seed alone, never
// from how many steps a loaded machine's game has run): whatever the
// conditions do, the runner stays up, serves the next tool, and the game
// ends when told to.
TEST(DebuggerEndToEnd, ManyRandomConditionsOnOneBreakpointLeaveTheRunnerServingAndTheGameRunning)
{
    TEST_SKIP_LONG_GAME_IN_WHOLE_BINARY_RUN();
    // A sanitized runner, many times slower, runs a shorter stretch of the
    // same sequence within the test's time.
#if TALVEXION_SANITIZED
    RandomConditions("1", 300);
#else
    RandomConditions("1", 1500);
#endif
}

// Longer runs (bench/debugger_conditions.sh): TALVEXION_CONDITION_SEEDS
// names seeds and counts ("7:4000 8:4000"); without it the test does
// nothing.
TEST(DebuggerEndToEnd, TheSeedsAndCountsTheEnvironmentNames)
{
    const char* seeds = getenv("TALVEXION_CONDITION_SEEDS");
    if (seeds == nullptr || seeds[0] == '\0')
        GTEST_SKIP() << "TALVEXION_CONDITION_SEEDS is not set";
    std::istringstream words(seeds);
    std::string word;
    while (words >> word)
    {
        const size_t colon = word.find(':');
        ASSERT_NE(colon, std::string::npos) << word;
        RandomConditions(word.substr(0, colon), std::stoi(word.substr(colon + 1)));
    }
}

// Tools that come one right after the other: each closes its connection and
// the next connects at once, 20 times with the game running, 20 with it
// paused between frames and 20 with it stopped at a breakpoint, so that the
// runner finds the close and the next connect in one pass. Every tool is
// greeted, attached and answered; none is refused, and the game ends when
// the last one tells it to.
TEST(DebuggerEndToEnd, AToolThatConnectsAsTheLastOneLeavesIsServedTheGameRunningPausedOrStopped)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const NewDebuggerGame setup;
    const int debugPort = setup.debugPort;
    const std::string port = std::to_string(debugPort);
    TestPeer client({TestPeer::Python(), TestPeer::Script("txdebug.py")});
    ASSERT_TRUE(client.Started());
    std::vector<std::string> rounds;
    std::string finish;
    const TestGameRun run = RunTestGame(
        ConditionTargetGame(debugPort), kTestGameGuardMs,
        [&]
        {
            ConnectWhenServing(client, debugPort);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            // A breakpoint command lets the game start.
            client.Send("break ctl_step 36 clear");
            ASSERT_TRUE(client.WaitFor("BREAK sent"));
            client.Send("close");
            ASSERT_TRUE(client.WaitFor("CLOSED"));
            for (const char* mode : {"run", "pause", "break ctl_step 36"})
            {
                client.Send("reconnect " + port + " 20 " + mode);
                std::string line;
                ASSERT_TRUE(client.WaitFor("RECONNECTED ", &line)) << client.Transcript();
                rounds.push_back(line + " (" + mode + ")");
            }
            client.Send("connect " + port);
            ASSERT_TRUE(client.WaitFor("CONNECTED ok", nullptr)) << client.Transcript();
            finish = ReplyOf(client, "watchasm i:1 G:finish g:finish");
            ASSERT_TRUE(TestGameRun_WaitForPrinted("finished")) << client.Transcript();
            client.Send("close");
            ASSERT_TRUE(client.WaitFor("CLOSED"));
        },
        setup.options);
    EXPECT_EQ(run.code, 0) << run.out << client.Transcript();
    const std::vector<std::string> served = {"RECONNECTED served=20 refused=0 (run)",
                                             "RECONNECTED served=20 refused=0 (pause)",
                                             "RECONNECTED served=20 refused=0 (break ctl_step 36)"};
    EXPECT_EQ(rounds, served) << client.Transcript();
    EXPECT_EQ(Occurrences(run.out, "Client Refused"), 0u) << run.out;
    // The first tool, the 60 and the last one.
    EXPECT_EQ(Occurrences(run.out, "Debugger connected"), 62u) << run.out;
    EXPECT_EQ(finish, "[[7, {\"kind\": 0, \"v\": 1.0}]]") << client.Transcript();
    EXPECT_EQ(run.Printed(), std::vector<std::string>({"created", "finished"})) << run.out;
}

namespace
{

// global.gcount += 1 at offsets 0 to 24 of the step, then at count 30 a
// show_message dialog (announced by printing "dialog"); at count 90 the
// game prints the count and ends.
std::string DialogGame(int debugPort)
{
    return "\nbytecode 17\ndebug_disabled 0\ngame_name \"dlg\"\nmajor_version 2\nwindow 320 240\n"
           "debugger_port " +
           std::to_string(debugPort) + "\nroom_order 0\ncode ctl_create\n" + I(0) + "    pop.v.v global.gcount\n" +
           PrintLine("created") + "    exit.i\nend\ncode ctl_step\n" +
           "    push.v global.gcount\n    push.e 1\n    add.i.v\n    pop.v.v global.gcount\n"
           "    push.v global.gcount\n" +
           I(30) + "    set.v.v eq\n    bf @nodialog\n" + PrintLine("dialog") + Do("show_message", {S("wait")}) +
           "@nodialog:\n    push.v global.gcount\n" + I(90) + "    set.v.v eq\n    bf @going\n" +
           PrintVar("global.gcount") + Do("game_end", {}) +
           "@going:\n    exit.i\nend\n"
           "object obj_ctl\n    event create 0 ctl_create\n    event step 0 ctl_step\nend\n"
           "room first speed=60\n    instance obj_ctl 0 0\nend\n";
}

// The game's blocking message box (480 x 240, the game's window is 320 x
// 240) once it is shown; 0 when none showed within the guard.
unsigned long MessageBoxWindow()
{
    TestXClient x;
    Display* d = x.Display();
    unsigned long found = 0;
    TestWaitUntil(
        [&]
        {
            Window root, parent;
            Window* children = nullptr;
            unsigned int count = 0;
            const TestXErrorScope scope(d); // a window of a game that just ended may be gone
            if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) != 0)
            {
                for (unsigned int i = 0; i < count && found == 0; ++i)
                {
                    XWindowAttributes a;
                    if (XGetWindowAttributes(d, children[i], &a) != 0 && a.map_state == IsViewable &&
                        a.width == 480 && a.height == 240)
                        found = children[i];
                }
                if (children != nullptr)
                    XFree(children);
            }
            return found != 0;
        },
        kTestGuardMs, 50);
    return found;
}

} // namespace

// The game stops in its own show_message while a breakpoint whose
// condition is never true stands at the first instruction of the count;
// the "Debugger Thread" serves the client meanwhile: it clears that
// breakpoint and sets one further on. Once the dialog is closed by a click
// on its OK button, the game stops only at the new breakpoint, runs its
// instruction once when let, and counts to its end: the cleared
// breakpoint's word is the game's own again.
TEST(DebuggerEndToEnd, BreakpointsChangedWhileTheGameWaitsInItsDialogLeaveTheGamesOwnCode)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    NewDebuggerGame setup;
    setup.options.headless = false;
    const int debugPort = setup.debugPort;
    TestPeer client({TestPeer::Python(), TestPeer::Script("txdebug.py")});
    ASSERT_TRUE(client.Started());
    std::string ping, stop;
    const TestGameRun run = RunTestGame(
        DialogGame(debugPort), kTestGameGuardMs,
        [&]
        {
            ConnectWhenServing(client, debugPort);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            Conditional(client, "ctl_step 0", "asm i:0");
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            ASSERT_TRUE(TestGameRun_WaitForPrinted("dialog")) << client.Transcript();
            const unsigned long box = MessageBoxWindow();
            ASSERT_NE(box, 0u);
            client.Send("break ctl_step 0 clear");
            ASSERT_TRUE(client.WaitFor("BREAK sent"));
            client.Send("break ctl_step 24 set");
            ASSERT_TRUE(client.WaitFor("BREAK sent"));
            // Answered by the debugger thread after the two commands.
            ping = ReplyOf(client, "ping");
            const std::string click = "xdotool mousemove --window " + std::to_string(box) +
                                      " 240 210 click 1 >/dev/null 2>&1";
            ASSERT_EQ(std::system(click.c_str()), 0);
            stop = Paused(client);
            client.Send("break ctl_step 24 clear");
            ASSERT_TRUE(client.WaitFor("BREAK sent"));
            client.Send("run");
            ASSERT_TRUE(client.WaitFor("SENT run"));
            ASSERT_TRUE(TestGameRun_WaitForPrinted("90")) << client.Transcript();
            client.Send("close");
            client.WaitFor("CLOSED");
        },
        setup.options);
    EXPECT_EQ(run.code, 0) << run.out << client.Transcript();
    EXPECT_EQ(ping, "{\"bytes\": 16, \"command\": 15, \"word\": 4294967295}");
    EXPECT_EQ(stop, "PAUSED ctl_step 24") << client.Transcript();
    EXPECT_EQ(run.Printed(), std::vector<std::string>({"created", "dialog", "90"})) << run.out;
    EXPECT_FALSE(Has(run.out, "underflow")) << run.out;
}

namespace
{

// The step event's first line, global.hits += 1 (offset 0), runs 667 times
// a step; after 20 steps the game prints the hits and ends. Its begin-step
// event prints "first step" in the first one.
std::string HotLineGame(int debugPort)
{
    return "\nbytecode 17\ndebug_disabled 0\ngame_name \"hot\"\nmajor_version 2\nwindow 320 240\n"
           "debugger_port " +
           std::to_string(debugPort) + "\nroom_order 0\ncode ctl_create\n" + I(0) +
           "    pop.v.v global.hits\n" + I(0) + "    pop.v.v global.i\n" + I(0) +
           "    pop.v.v global.steps\n" + PrintLine("created") +
           "    exit.i\nend\ncode ctl_step\n@loop:\n"
           "    push.v global.hits\n    push.e 1\n    add.i.v\n    pop.v.v global.hits\n"
           "    push.v global.i\n    push.e 1\n    add.i.v\n    pop.v.v global.i\n    push.v global.i\n" +
           I(667) + "    set.v.v lt\n    bt @loop\n" + I(0) + "    pop.v.v global.i\n" +
           "    push.v global.steps\n    push.e 1\n    add.i.v\n    pop.v.v global.steps\n    push.v "
           "global.steps\n" +
           I(20) + "    set.v.v eq\n    bf @going\n" + PrintVar("global.hits") + Do("game_end", {}) +
           "@going:\n    exit.i\nend\ncode ctl_begin\n    push.v global.steps\n" + I(0) +
           "    set.v.v eq\n    bf @later\n" + PrintLine("first step") + "@later:\n    exit.i\nend\n" +
           "object obj_ctl\n    event create 0 ctl_create\n    event step 1 ctl_begin\n"
           "    event step 0 ctl_step\nend\n"
           "room first speed=60\n    instance obj_ctl 0 0\nend\n";
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// A false condition that takes 50 ms (sleep(50); 0) on a line the game runs
// 667 times a step keeps each step in its conditions for half a minute. The
// debugger is served between them once they have taken a frame's time: a
// ping is answered, a pause stops the game at that breakpoint (and a run
// lets it go on), and a clear takes the breakpoint out, after which the
// game runs its 20 steps to their end.
TEST(DebuggerEndToEnd, SlowConditionsOnAHotLineLeaveTheDebuggerServed)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const NewDebuggerGame setup;
    const int debugPort = setup.debugPort;
    TestPeer client({TestPeer::Python(), TestPeer::Script("txdebug.py")});
    ASSERT_TRUE(client.Started());
    std::string ping, stop, pingAfterClear;
    const TestGameRun run = RunTestGame(
        HotLineGame(debugPort), kTestGameGuardMs,
        [&]
        {
            ConnectWhenServing(client, debugPort);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            Conditional(client, "ctl_step 0", "asm i:50 call:sleep:1 popz i:0");
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            // The begin step's line comes in the frame whose step event then
            // spends half a minute in its conditions: what is sent now
            // arrives while they run.
            ASSERT_TRUE(TestGameRun_WaitForPrinted("first step")) << client.Transcript();
            auto start = std::chrono::steady_clock::now();
            ping = ReplyOf(client, "ping");
            printf("measured: %.3f s to answer a ping\n", SecondsSince(start));
            start = std::chrono::steady_clock::now();
            client.Send("pause");
            ASSERT_TRUE(client.WaitFor("SENT pause"));
            stop = Paused(client);
            printf("measured: %.3f s to stop on a pause\n", SecondsSince(start));
            // The run goes on with the conditions of the same step, where
            // the clear then arrives.
            client.Send("run");
            ASSERT_TRUE(client.WaitFor("SENT run"));
            start = std::chrono::steady_clock::now();
            client.Send("break ctl_step 0 clear");
            ASSERT_TRUE(client.WaitFor("BREAK sent"));
            pingAfterClear = ReplyOf(client, "ping");
            printf("measured: %.3f s to answer a clear and a ping after it\n", SecondsSince(start));
            ASSERT_TRUE(TestGameRun_WaitForPrinted("13340")) << client.Transcript();
            printf("measured: %.3f s from the clear to the game's end\n", SecondsSince(start));
            client.Send("close");
            client.WaitFor("CLOSED");
        },
        setup.options);
    EXPECT_EQ(run.code, 0) << run.out << client.Transcript();
    EXPECT_EQ(run.Printed(), std::vector<std::string>({"created", "first step", "13340"})) << run.out;
    const std::string pong = "{\"bytes\": 16, \"command\": 15, \"word\": 4294967295}";
    EXPECT_EQ(ping, pong);
    EXPECT_EQ(stop, "PAUSED ctl_step 0") << client.Transcript();
    EXPECT_EQ(pingAfterClear, pong);
}

namespace
{

// The create event makes a ds_map holding k: v (printing its index) and
// asks the HTTP server for /text; the reply's asynchronous event prints
// "reply", shows a message box, prints "after the dialog" once it is closed
// and ends the game.
std::string AsyncDialogGame(int debugPort, const std::string& url)
{
    return "\nbytecode 17\ndebug_disabled 0\ngame_name \"adlg\"\nmajor_version 2\nwindow 320 240\n"
           "debugger_port " +
           std::to_string(debugPort) + "\nroom_order 0\ncode ctl_create\n" +
           Do("ds_map_create", {}, "global.m") + Do("ds_map_add", {V("global.m"), S("k"), S("v")}) +
           PrintVar("global.m") + Do("http_get", {S(url)}, "global.req") +
           "    exit.i\nend\ncode ctl_http\n" + PrintLine("reply") +
           Do("show_message", {S("the reply came")}) + PrintLine("after the dialog") + Do("game_end", {}) +
           "    exit.i\nend\n"
           "object obj_ctl\n    event create 0 ctl_create\n    event other 62 ctl_http\nend\n"
           "room first speed=60\n    instance obj_ctl 0 0\nend\n";
}

} // namespace

// An HTTP reply's asynchronous event shows a message box while a debugger
// is attached: the "Debugger Thread" serves the client meanwhile, and a
// request for a ds_map's contents (which takes the ds lock) is answered
// while the box is up. Once the player presses OK the game goes on past
// its dialog and ends by itself: the asynchronous stage holds no lock
// while the game's event runs, so the main thread and the debugger thread
// never wait for each other.
TEST(DebuggerEndToEnd, AMapRequestWhileAnAsynchronousEventShowsADialogIsAnsweredAndTheGameEnds)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestHttpServer server;
    ASSERT_GT(server.Port(), 0);
    NewDebuggerGame setup;
    setup.options.headless = false;
    const int debugPort = setup.debugPort;
    TestPeer client({TestPeer::Python(), TestPeer::Script("txdebug.py")});
    ASSERT_TRUE(client.Started());
    std::string map, contents, ping;
    const TestGameRun run = RunTestGame(
        AsyncDialogGame(debugPort, server.Url("/text")), kTestGameGuardMs,
        [&]
        {
            ConnectWhenServing(client, debugPort);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            // The breakpoints (none) let the game start.
            client.Send("break ctl_http 0 clear");
            ASSERT_TRUE(client.WaitFor("BREAK sent"));
            ASSERT_TRUE(TestGameRun_WaitForPrintedLines(
                [&](const std::vector<std::string>& lines)
                {
                    if (lines.size() < 2)
                        return false;
                    map = lines[0];
                    return true;
                },
                30000))
                << client.Transcript();
            const unsigned long box = MessageBoxWindow();
            ASSERT_NE(box, 0u);
            const auto start = std::chrono::steady_clock::now();
            contents = ReplyOf(client, "container 1 " + map + " 0");
            printf("measured: %.3f s to answer the map request while the dialog is up\n",
                   SecondsSince(start));
            ping = ReplyOf(client, "ping");
            const std::string click =
                "xdotool mousemove --window " + std::to_string(box) + " 240 210 click 1 >/dev/null 2>&1";
            ASSERT_EQ(std::system(click.c_str()), 0);
            ASSERT_TRUE(TestGameRun_WaitForPrinted("after the dialog")) << client.Transcript();
            client.Send("close");
            client.WaitFor("CLOSED");
        },
        setup.options);
    EXPECT_EQ(run.code, 0) << run.out << client.Transcript();
    EXPECT_EQ(run.Printed(), std::vector<std::string>({map, "reply", "after the dialog"})) << run.out;
    EXPECT_EQ(contents, "{\"index\": " + map +
                            ", \"items\": [[\"k\", \"v\"]], \"kind\": 1, \"n\": 1, \"size\": 1, "
                            "\"start\": 0}")
        << client.Transcript();
    EXPECT_EQ(ping, "{\"bytes\": 16, \"command\": 15, \"word\": 4294967295}");
}

namespace
{

// A listener on the loopback interface whose queue of connections is full
// (a backlog of 0 holds one): a further connect to it waits, as the kernel
// drops its SYN. Or, with fill false, an ordinary listener that takes
// connections and never says anything on them.
struct Listener
{
    int fd = -1;
    int port = 0;
    std::vector<int> fillers;

    explicit Listener(bool fill)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, fill ? 0 : 16) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port = ntohs(address.sin_port);
        for (int i = 0; fill && i < 8; ++i)
        {
            const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            fillers.push_back(c);
            connect(c, reinterpret_cast<sockaddr*>(&address), sizeof address);
            pollfd item{c, POLLOUT, 0};
            // One that does not connect at once waits in the kernel: full.
            if (poll(&item, 1, 300) != 1)
                break;
        }
    }
    ~Listener()
    {
        for (int c : fillers)
            close(c);
        if (fd >= 0)
            close(fd);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
};

} // namespace

// Builtins that wait inside one call (a sleep, a connect to a listener that
// never takes it or never greets, also after the game's connect time-out
// was raised by the watch itself) wait no longer than the request's time
// (1 s): each watch is answered, a ping after it too, and the game's code
// and state are as before. Sleeps run between frames and while the game is
// stopped at a breakpoint.
TEST(DebuggerEndToEnd, WatchesThatWaitInsideOneBuiltinEndWithTheirRequestsTime)
{
    TEST_SKIP_LONG_GAME_IN_WHOLE_BINARY_RUN();
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const NewDebuggerGame setup("DebuggerFragmentMaxTime=1000\n");
    const int debugPort = setup.debugPort;
    TestPeer client({TestPeer::Python(), TestPeer::Script("txdebug.py")});
    ASSERT_TRUE(client.Started());
    const Listener full(true), silent(false);
    ASSERT_GT(full.port, 0);
    ASSERT_GT(silent.port, 0);
    const std::string connectFull = "i:" + std::to_string(full.port) +
                                    " s:127.0.0.1 i:0 call:network_create_socket:1 call:network_connect_raw:3";
    const std::vector<std::string> waits = {
        connectFull,
        "i:134000 i:0 call:network_set_config:2 popz " + connectFull,
        "i:" + std::to_string(silent.port) +
            " s:127.0.0.1 i:0 call:network_create_socket:1 call:network_connect:3",
    };
    const std::string refused = "[[7, {\"kind\": 1, \"v\": \"Unable to evaluate\"}]]";
    const std::string pong = "{\"bytes\": 16, \"command\": 15, \"word\": 4294967295}";
    std::vector<std::string> answers, pings;
    std::string stop;
    const std::string script = "txs_Script_scr_add 28";
    const TestGameRun run = RunTestGame(
        SteppingGame(debugPort, 2), kTestGameGuardMs,
        [&]
        {
            ConnectWhenServing(client, debugPort);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            client.Send("break " + script + " clear");
            ASSERT_TRUE(client.WaitFor("BREAK sent"));
            for (const std::string& watch : waits)
            {
                const auto start = std::chrono::steady_clock::now();
                answers.push_back(ReplyOf(client, "watchasm " + watch));
                const auto took = std::chrono::steady_clock::now() - start;
                pings.push_back(ReplyOf(client, "ping"));
                printf("measured: %.2f s to answer %s\n", std::chrono::duration<double>(took).count(),
                       watch.c_str());
            }
            for (int i = 0; i < 25; ++i)
            {
                answers.push_back(ReplyOf(client, "watchasm i:3000 call:sleep:1"));
                pings.push_back(ReplyOf(client, "ping"));
            }
            // Stopped at the script's return.
            client.Send("break " + script + " set");
            ASSERT_TRUE(client.WaitFor("BREAK sent"));
            stop = Paused(client);
            for (int i = 0; i < 5; ++i)
            {
                answers.push_back(ReplyOf(client, "watchasm i:3000 call:sleep:1"));
                pings.push_back(ReplyOf(client, "ping"));
            }
            ClearRunAndLeave(client, script);
        },
        setup.options);
    EXPECT_EQ(run.code, 0) << run.out << client.Transcript();
    EXPECT_EQ(run.Printed(), std::vector<std::string>({"created", "302"})) << run.out;
    EXPECT_EQ(stop, "PAUSED " + script) << client.Transcript();
    EXPECT_EQ(answers, std::vector<std::string>(waits.size() + 30, refused)) << client.Transcript();
    EXPECT_EQ(pings, std::vector<std::string>(waits.size() + 30, pong));
    EXPECT_FALSE(Has(run.out, "underflow")) << run.out;
}

// Builtins that compute inside one call for longer than the request's time
// (1 s): a count of a 64 KiB text in an 8 MiB one that matches it almost
// everywhere compares for hours, with little memory. The builtin asks the
// request's budget as it works: the watch answers "Unable to evaluate"
// within its time, a ping after it too, and the game then runs to its end.
// The watches are served while the game waits for its breakpoints.
// (MEASURE_WATCH in the environment names the steps of one more watch to
// time, for measurements by hand; DebuggerFragmentMaxMemory comes from
// MEASURE_MEMORY.)
TEST(DebuggerEndToEnd, WatchesThatComputeLongInsideOneBuiltinEndWithTheirRequestsTime)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const char* memory = getenv("MEASURE_MEMORY");
    const NewDebuggerGame setup("DebuggerFragmentMaxTime=1000\n" +
                                (memory != nullptr ? std::string("DebuggerFragmentMaxMemory=") + memory + "\n"
                                                   : std::string()));
    const int debugPort = setup.debugPort;
    TestPeer client({TestPeer::Python(), TestPeer::Script("txdebug.py")});
    ASSERT_TRUE(client.Started());
    // The text below, then the pattern: the count's arguments, the
    // pattern on top.
    const std::string text = "i:8388608 s:a call:string_repeat:2";
    const std::string pattern = "i:65536 s:a call:string_repeat:2 s:b add";
    std::vector<std::string> watches = {text + " " + pattern + " call:string_count:2",
                                        text + " " + pattern + " call:string_pos:2"};
    if (getenv("MEASURE_WATCH") != nullptr)
        watches.push_back(getenv("MEASURE_WATCH"));
    const std::string refused = "[[7, {\"kind\": 1, \"v\": \"Unable to evaluate\"}]]";
    const std::string pong = "{\"bytes\": 16, \"command\": 15, \"word\": 4294967295}";
    std::vector<std::string> answers, pings;
    const TestGameRun run = RunTestGame(
        HotLineGame(debugPort), kTestGameGuardMs,
        [&]
        {
            ConnectWhenServing(client, debugPort);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            for (const std::string& watch : watches)
            {
                const auto start = std::chrono::steady_clock::now();
                answers.push_back(ReplyOf(client, "watchasm " + watch));
                printf("measured: %.3f s to answer %s\n", SecondsSince(start), watch.c_str());
                pings.push_back(ReplyOf(client, "ping"));
            }
            client.Send("break ctl_step 0 clear");
            ASSERT_TRUE(client.WaitFor("BREAK sent"));
            ASSERT_TRUE(TestGameRun_WaitForPrinted("13340")) << client.Transcript();
            client.Send("close");
            client.WaitFor("CLOSED");
        },
        setup.options);
    EXPECT_EQ(run.code, 0) << run.out << client.Transcript();
    EXPECT_EQ(run.Printed(), std::vector<std::string>({"created", "first step", "13340"})) << run.out;
    EXPECT_EQ(answers, std::vector<std::string>(watches.size(), refused)) << client.Transcript();
    EXPECT_EQ(pings, std::vector<std::string>(watches.size(), pong));
}

namespace
{

// The runner prints the memory manager's total (a watch calling
// debug_event "DumpMemory"), asked again while the request's short time
// ended the watch before the total was printed.
void DumpMemory(TestPeer& client)
{
    const std::string key = "Total memory used = ";
    const size_t before = Occurrences(TestGameRun_Output(), key);
    const auto deadline = TestGuardDeadline();
    do
        ReplyOf(client, "watchasm s:DumpMemory call:debug_event:1");
    while (Occurrences(TestGameRun_Output(), key) == before && std::chrono::steady_clock::now() < deadline);
}

} // namespace

// Watches stopped with a 10 MB string on their stacks (by the request's
// time, by the instruction budget inside a script they called, by the
// request's memory, by an error) give it back: the memory manager's total
// after eight of them is where it was (they would have kept 80 MB). A condition that would leave a
// string under its result at every evaluation is refused when it is first
// met, and stops the game with that error.
TEST(DebuggerEndToEnd, StoppedWatchesGiveBackWhatTheyHeldAndAConditionThatWouldLeakIsRefused)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const NewDebuggerGame setup("DebuggerFragmentMaxTime=200\nDebuggerFragmentMaxInstructions=200000\n"
                                "DebuggerFragmentMaxMemory=67108864\n");
    const int debugPort = setup.debugPort;
    TestPeer client({TestPeer::Python(), TestPeer::Script("txdebug.py")});
    ASSERT_TRUE(client.Started());
    const std::string forever = R"(code txs_Script_forever
@top:
    b @top
end
script txs_Script_forever txs_Script_forever
)";
    const std::string holding = "i:10000000 s:x call:string_repeat:2 ";
    const std::vector<std::string> stopped = {
        holding + "i:100000 call:sleep:1 add",
        holding + "call:txs_Script_forever:0 add",
        holding + "i:100000000 s:x call:string_repeat:2 add",
        holding + "g:never_set_anywhere add",
    };
    std::vector<std::string> answers;
    std::string stop, error;
    const std::string script = "txs_Script_scr_add 28";
    const TestGameRun run = RunTestGame(
        SteppingGame(debugPort, 2, forever), kTestGameGuardMs,
        [&]
        {
            ConnectWhenServing(client, debugPort);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            client.Send("break " + script + " clear");
            ASSERT_TRUE(client.WaitFor("BREAK sent"));
            // A first round makes what the runner keeps once made (the
            // stack maps of the code, the pools' blocks, what the dump of
            // the totals keeps for the next).
            DumpMemory(client);
            for (int round = 0; round < 3; ++round)
            {
                if (round == 1)
                    DumpMemory(client);
                for (const std::string& watch : stopped)
                    answers.push_back(ReplyOf(client, "watchasm " + watch));
            }
            DumpMemory(client);
            std::vector<std::string> stops;
            error = StopOnCondition(client, script, "asm " + holding + "i:0", stops);
            stop = stops.empty() ? "" : stops[0];
            ClearRunAndLeave(client, script);
        },
        setup.options);
    EXPECT_EQ(run.code, 0) << run.out << client.Transcript();
    EXPECT_EQ(run.Printed(), std::vector<std::string>({"created", "302"})) << run.out;
    const std::string refused = "[[7, {\"kind\": 1, \"v\": \"Unable to evaluate\"}]]";
    EXPECT_EQ(answers, std::vector<std::string>(3 * stopped.size(), refused)) << client.Transcript();
    const std::vector<int64_t> totals = run.MemoryTotals();
    // (The three dumps, then the runner's own figure at its end.)
    ASSERT_GE(totals.size(), 3u) << run.out;
    EXPECT_LT(totals[2] - totals[1], int64_t(4) << 20) << totals[1] << " then " << totals[2];
    EXPECT_EQ(stop, "PAUSED " + script) << client.Transcript();
    EXPECT_NE(error.find("ends with entries left under its result"), std::string::npos) << error;
}

namespace
{

// The source text of a code block and its line table: each pair is a code
// offset and the (1-based) line of the source it starts.
std::string DebugSource(const std::string& code, const std::string& source,
                        const std::vector<std::pair<int, int>>& lines)
{
    std::vector<size_t> starts = {0};
    std::string escaped;
    for (size_t i = 0; i < source.size(); ++i)
    {
        if (source[i] == '\n')
            starts.push_back(i + 1);
        escaped += source[i] == '\n' ? std::string("\\n") : std::string(1, source[i]);
    }
    std::string text = "debug_source " + code + " \"" + escaped + "\"\ndebug_lines " + code;
    for (const auto& [offset, line] : lines)
        text += " " + std::to_string(offset) + " " + std::to_string(starts[size_t(line - 1)]);
    return text + "\n";
}

// Each step of obj_ctl runs its code in the nested ways a step can go
// through: a with-block's body (w), the Destroy event of the victim it
// destroys (d), a sort's comparison function (k counts the comparisons of
// the step's sort and its direct call); at 300 steps it prints w, d and k
// and ends. The offsets of each line are in the comments.
std::string NestedRunsGame(int debugPort)
{
    const std::string step =
        "code ctl_step\n"
        // 0: global.counter += 1;
        "    push.v global.counter\n    push.e 1\n    add.i.v\n    pop.v.v global.counter\n"
        // 24: with (global.victim) {
        "    push.v global.victim\n    push.e -9\n    pushenv @with_end\n@with_body:\n"
        // 40: global.w += 1;
        "    push.v global.w\n    push.e 1\n    add.i.v\n    pop.v.v global.w\n"
        // 64: global.w += 10;
        "    push.v global.w\n" +
        I(10) +
        "    add.v.v\n    pop.v.v global.w\n"
        // 96: }
        "@with_end:\n    popenv @with_body\n"
        // 100: instance_destroy(global.victim); (116: after the call)
        "    push.v global.victim\n    call.i instance_destroy 1\n    popz.v\n" +
        // 120: global.victim = instance_create_depth(0, 0, 0, obj_victim);
        Do("instance_create_depth", {I(0), I(0), I(0), I(1)}, "global.victim") +
        // 184: global.arr = array_create(5, 0); global.k = 0;
        Do("array_create", {I(5), I(0)}, "global.arr") + I(0) + "    pop.v.v global.k\n" +
        // 244: array_sort(global.arr, scr_compare); (272: after the call)
        "    push.i scr_compare\n    conv.i.v\n    push.v global.arr\n    call.i array_sort 2\n"
        "    popz.v\n" +
        // 276: global.r = scr_compare(2, 1);
        Do("scr_compare", {I(2), I(1)}, "global.r") +
        // 316: if (global.counter >= 300) { ... game_end(); }
        "    push.v global.counter\n" + I(300) + "    set.v.v lt\n    bt @going\n" + PrintVar("global.w") +
        PrintVar("global.d") + PrintVar("global.k") + Do("game_end", {}) + "@going:\n    exit.i\nend\n" +
        DebugSource("ctl_step",
                    "global.counter += 1;\n"
                    "with (global.victim) {\n"
                    "    global.w += 1;\n"
                    "    global.w += 10;\n"
                    "}\n"
                    "instance_destroy(global.victim);\n"
                    "global.victim = instance_create_depth(0, 0, 0, obj_victim);\n"
                    "global.arr = array_create(5, 0); global.k = 0;\n"
                    "array_sort(global.arr, scr_compare);\n"
                    "global.r = scr_compare(2, 1);\n"
                    "if (global.counter >= 300) { show(); game_end(); }\n",
                    {{0, 1},
                     {24, 2},
                     {40, 3},
                     {64, 4},
                     {96, 5},
                     {100, 6},
                     {120, 7},
                     {184, 8},
                     {244, 9},
                     {276, 10},
                     {316, 11}});
    // 0: global.d += 1; 24: global.d += 100;
    const std::string destroy =
        "code victim_destroy\n    push.v global.d\n    push.e 1\n    add.i.v\n    pop.v.v global.d\n"
        "    push.v global.d\n" +
        I(100) + "    add.v.v\n    pop.v.v global.d\n    exit.i\nend\n" +
        DebugSource("victim_destroy", "global.d += 1;\nglobal.d += 100;\n", {{0, 1}, {24, 2}});
    // 0: global.k += 1; 24: return a - b;
    const std::string compare =
        "code scr_compare args=2\n    push.v global.k\n    push.e 1\n    add.i.v\n    pop.v.v global.k\n"
        "    push.v argument.argument0\n    push.v argument.argument1\n    sub.v.v\n    ret.v\nend\n"
        "script scr_compare scr_compare\n" +
        DebugSource("scr_compare",
                    "function scr_compare(a, b)\n{\n    global.k += 1;\n    return a - b;\n}\n",
                    {{0, 3}, {24, 4}});
    const std::string create = I(0) + "    pop.v.v global.counter\n" + I(0) + "    pop.v.v global.w\n" +
                               I(0) + "    pop.v.v global.d\n" + I(0) + "    pop.v.v global.k\n" +
                               Do("instance_create_depth", {I(0), I(0), I(0), I(1)}, "global.victim") +
                               PrintLine("created");
    return "\nbytecode 17\ndebug_disabled 0\ngame_name \"nested\"\nmajor_version 2\nwindow 320 240\n"
           "debugger_port " +
           std::to_string(debugPort) + "\nroom_order 0\n" + compare + "code ctl_create\n" + create +
           "    exit.i\nend\n" + step + destroy +
           "object obj_ctl\n    event create 0 ctl_create\n    event step 0 ctl_step\nend\n"
           "object obj_victim\n    event destroy 0 victim_destroy\nend\n"
           "room first speed=60\n    instance obj_ctl 0 0\nend\n";
}

// One way a step goes: from the breakpoint `from`, a step of `kind` with a
// conditional breakpoint at `at`; where it stops with a true, a false and a
// slow false condition there.
struct StepWay
{
    const char* name;
    std::string from;
    int kind;
    std::string at;
    std::vector<std::string> stops;
};

} // namespace

// A step stops at its place whatever a breakpoint's condition there says,
// inside the nested runs a step meets (a with-block's body, a Destroy event
// instance_destroy runs, an array_sort comparison, a script called
// directly): into and over onto a line whose breakpoint has a true, a false
// or a slow false condition, and out onto one. A breakpoint in the code a
// step runs over stops the game when its condition is true, once, and ends
// the step; a slow condition there keeps deciding after the debugger was
// served between conditions. The game prints what it prints without a
// debugger. (A step lost in a run would leave the game going: the
// breakpoint at the step event's start then stops it in the next step.)
TEST(DebuggerEndToEnd, AStepStopsAtItsPlaceWhateverTheConditionThereInEveryNestedRun)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const NewDebuggerGame setup;
    const int debugPort = setup.debugPort;
    TestPeer client({TestPeer::Python(), TestPeer::Script("txdebug.py")});
    ASSERT_TRUE(client.Started());

    const std::string conditions[3] = {"asm i:1", "asm i:0", "asm i:20 call:sleep:1 popz i:0"};
    auto all = [](const std::string& stop) { return std::vector<std::string>(3, stop); };
    const std::vector<StepWay> ways = {
        {"into a with body", "ctl_step 24", 0, "ctl_step 40", all("ctl_step 40")},
        {"over in a with body", "ctl_step 40", 1, "ctl_step 64", all("ctl_step 64")},
        {"into a Destroy event", "ctl_step 100", 0, "victim_destroy 0", all("victim_destroy 0")},
        {"over in a Destroy event", "victim_destroy 0", 1, "victim_destroy 24", all("victim_destroy 24")},
        {"out of a Destroy event", "victim_destroy 24", 2, "ctl_step 116", all("ctl_step 116")},
        {"into a comparison", "ctl_step 244", 0, "scr_compare 0", all("scr_compare 0")},
        {"over in a comparison", "scr_compare 0", 1, "scr_compare 24", all("scr_compare 24")},
        {"out of a comparison", "scr_compare 24", 2, "ctl_step 272", all("ctl_step 272")},
        {"into a script", "ctl_step 276", 0, "scr_compare 0", all("scr_compare 0")},
        // A breakpoint in the code stepped over stops only when its
        // condition is true.
        {"over a destroy",
         "ctl_step 100",
         1,
         "victim_destroy 0",
         {"victim_destroy 0", "ctl_step 120", "ctl_step 120"}},
        {"over a sort",
         "ctl_step 244",
         1,
         "scr_compare 0",
         {"scr_compare 0", "ctl_step 276", "ctl_step 276"}},
        {"over a script",
         "ctl_step 276",
         1,
         "scr_compare 0",
         {"scr_compare 0", "ctl_step 316", "ctl_step 316"}},
    };
    std::vector<std::string> stops, expected;
    std::string laterStop, laterK;
    double slowest = 0;
    const TestGameRun run = RunTestGame(
        NestedRunsGame(debugPort), 180000,
        [&]
        {
            ConnectWhenServing(client, debugPort);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            // The breakpoint at the step event's start stops the game first,
            // so that the one at `from` stops it where a step first reaches
            // it (a comparison's lines are reached by the sort and by the
            // direct call); then `from` gives way to the one at the step
            // event's start and the conditional one at `next`.
            std::string at;
            auto stopAtThenSet =
                [&](const std::string& from, const std::string& next, const std::string& condition)
            {
                for (const std::string& stop : {std::string("ctl_step 0"), from})
                {
                    if (!at.empty())
                        client.Send("break " + at + " clear");
                    client.Send("break " + stop);
                    if (!at.empty())
                        client.Send("run");
                    stops.push_back(Paused(client));
                    expected.push_back("PAUSED " + stop);
                    at = stop;
                }
                client.Send("break " + from + " clear");
                client.Send("break ctl_step 0");
                Conditional(client, next, condition);
                at = next;
            };
            for (const StepWay& way : ways)
            {
                for (int c = 0; c < 3; ++c)
                {
                    stopAtThenSet(way.from, way.at, conditions[c]);
                    const auto start = std::chrono::steady_clock::now();
                    client.Send("step " + std::to_string(way.kind));
                    ASSERT_TRUE(client.WaitFor("SENT step")) << client.Transcript();
                    stops.push_back(Paused(client));
                    slowest = std::max(slowest, SecondsSince(start));
                    expected.push_back("PAUSED " + way.stops[size_t(c)]);
                    EXPECT_EQ(stops.back(), expected.back()) << way.name << " with " << conditions[c];
                }
            }
            // Over a sort whose comparison's slow condition is true from its
            // fourth call on (the game's k counts the calls before it): the
            // conditions take longer than a frame each, so the debugger is
            // served between them, and the step goes on with them deciding.
            stopAtThenSet("ctl_step 244", "scr_compare 0", "asm i:20 call:sleep:1 popz g:k i:-2 add");
            client.Send("step 1");
            ASSERT_TRUE(client.WaitFor("SENT step")) << client.Transcript();
            laterStop = Paused(client);
            laterK = ReplyOf(client, "watch k");
            printf("measured: %.3f s for the slowest of the table's steps to stop\n", slowest);
            client.Send("break " + at + " clear");
            client.Send("break ctl_step 0 clear");
            client.Send("run");
            ASSERT_TRUE(client.WaitFor("SENT run"));
            ASSERT_TRUE(TestGameRun_WaitForPrinted("30300", 90000)) << client.Transcript();
            client.Send("close");
            ASSERT_TRUE(client.WaitFor("CLOSED"));
        },
        setup.options);
    EXPECT_EQ(run.code, 0) << run.out << client.Transcript();
    EXPECT_EQ(stops, expected) << client.Transcript();
    EXPECT_EQ(laterStop, "PAUSED scr_compare 0") << client.Transcript();
    EXPECT_EQ(laterK, "[[7, {\"kind\": 0, \"v\": 3.0}]]") << client.Transcript();
    // 300 steps of w += 11 and d += 101; k: the last step's sort of five
    // made 8 comparisons, and the direct call one more.
    EXPECT_EQ(run.Printed(), std::vector<std::string>({"created", "3300", "30300", "9"})) << run.out;
}

// A game that keeps a text of 64 MiB in a global, then fills its memory
// with arrays and keeps them too (under an address-space limit): the
// debugger reads the global in the paused state and in a watch. A reply
// that cannot hold the text has it cut to 255 characters; the game is
// never ended by what the debugger reads, and runs on to its end.
TEST(DebuggerEndToEnd, ReadingALargeValueOfAGameThatFilledItsMemoryAnswersItCutAndTheGameRunsOn)
{
    TEST_SKIP_LONG_GAME_IN_WHOLE_BINARY_RUN();
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "a sanitized runner reserves its shadow memory: no address-space limit leaves it room";
#endif
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    NewDebuggerGame setup;
    setup.options.addressSpaceLimitKb = 1024L * 1024;
    const std::string fill = "@more:\n" + I(100) +
                             "    call.i array_create 1\n    push.v global.list\n"
                             "    call.i ds_list_add 2\n    popz.v\n    b @more\n";
    // Before the first step's events: the text, then the fill, kept.
    const std::string fillCode = "code ctl_fill\n    local e\n    push.v global.counter\n" + I(0) +
                                 "    set.v.v eq\n    bf @filled\n" +
                                 Do("string_repeat", {S("x"), I(64 << 20)}, "global.big") +
                                 Do("ds_list_create", {}, "global.list") + TryCatch(fill, "") +
                                 PrintLine("kept") + "@filled:\n    exit.i\nend\n";
    TestPeer client({TestPeer::Python(), TestPeer::Script("txdebug.py")});
    ASSERT_TRUE(client.Started());
    std::string paused, watch, ping;
    const std::string script = "txs_Script_scr_add 28";
    const TestGameRun game = RunTestGame(
        SteppingGame(setup.debugPort, 2, fillCode, "    event step 1 ctl_fill\n"), kTestGameGuardMs,
        [&]
        {
            ConnectWhenServing(client, setup.debugPort);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            client.Send("break " + script + " set");
            ASSERT_TRUE(client.WaitFor("BREAK sent"));
            ASSERT_EQ(Paused(client), "PAUSED " + script) << client.Transcript();
            paused = ReplyOf(client, "paused 8");
            watch = ReplyOf(client, "watch big");
            ping = ReplyOf(client, "ping");
            ClearRunAndLeave(client, script);
        },
        setup.options);
    const std::string tail = game.out.substr(game.out.size() > 4000 ? game.out.size() - 4000 : 0);
    EXPECT_EQ(game.code, 0) << tail << client.Transcript();
    EXPECT_EQ(game.Printed(), std::vector<std::string>({"created", "kept", "302"})) << tail;
    const std::string cut = "{\"kind\": 1, \"v\": \"" + std::string(255, 'x') + "\"}";
    EXPECT_EQ(Occurrences(paused, cut), 1u) << paused.substr(0, 600);
    EXPECT_EQ(Occurrences(watch, cut), 1u) << watch.substr(0, 600);
    EXPECT_FALSE(Has(paused + watch, std::string(256, 'x')));
    EXPECT_EQ(ping, "{\"bytes\": 16, \"command\": 15, \"word\": 4294967295}");
}
