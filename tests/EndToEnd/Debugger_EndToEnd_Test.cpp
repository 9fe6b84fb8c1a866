// The remote debugger on the real executable: a built game with its
// debug-information file announces itself to the project's own debugger
// client (tests/peers/txdebug.py) on the loopback interface, waits for it,
// and is then driven through the packet protocol: game data, breakpoints in
// a script, the paused state with its call stack, locals, globals and
// instance record, watches, stepping, the profiler's tree and the end of the
// connection while the game runs on.
#include "TestSupport/TestGameCode.h"
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestPeer.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/socket.h>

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
                               Do("ds_list_create", {}, "global.list") + PrintLine("created");
    return "\nbytecode 17\ngame_name \"dbg\"\nwindow 320 240\ndebugger_port " + std::to_string(debugPort) +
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
    if (!client.WaitFor("REPLY ", &line, 30000))
        return "";
    return line.substr(6);
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string OptionsIni(const std::string& dir, int announcePort)
{
    const std::string path = dir + "/options.ini";
    std::ofstream(path) << "[Linux]\ndebugIP=127.0.0.1:" << announcePort << "\n";
    return path;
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
        stepped, setElement, selfId = "0";
    const TestGameRun run = RunTestGame(
        Game(debugPort), 60000,
        [&]
        {
            // The announcement: the 12-byte header, then "TXD:Ping".
            std::string line;
            ASSERT_TRUE(client.WaitFor("PING ", &line, 20000)) << client.Transcript();
            EXPECT_EQ(line.substr(line.size() - 16), "5458443a50696e67");
            client.Send("connect " + std::to_string(debugPort));
            ASSERT_TRUE(client.WaitFor("CONNECTED ok", nullptr, 20000)) << client.Transcript();
            gameData = ReplyOf(client, "gamedata");
            zrdebug = ReplyOf(client, "zrdebug");
            ping = ReplyOf(client, "ping");
            batch = ReplyOf(client, "batch");
            // The script stops at its return (offset 28, line 4).
            client.Send("break txs_Script_scr_add 28");
            ASSERT_TRUE(client.WaitFor("BREAK sent"));
            client.Send("waitpaused");
            std::string where;
            ASSERT_TRUE(client.WaitFor("PAUSED ", &where, 30000)) << client.Transcript();
            EXPECT_EQ(where, "PAUSED txs_Script_scr_add 28");
            paused = ReplyOf(client, "paused 127");
            watch = ReplyOf(client, "watch counter sum nosuchvariable");
            std::smatch self;
            if (std::regex_search(paused, self, std::regex(R"("self": \{"instance": ([0-9]+)\})")))
                selfId = self[1];
            instance = ReplyOf(client, "instances " + selfId + " 99999999");
            list = ReplyOf(client, "container 0 0 -1");
            setElement = ReplyOf(client, "setelem 0 0 0 0 real 77");
            // Out of the script: the next stop is back in the step event.
            client.Send("break txs_Script_scr_add 28 clear");
            ASSERT_TRUE(client.WaitFor("BREAK sent"));
            client.Send("step 2");
            ASSERT_TRUE(client.WaitFor("SENT step"));
            client.Send("waitpaused");
            ASSERT_TRUE(client.WaitFor("PAUSED ", &stepped, 30000)) << client.Transcript();
            afterStep = ReplyOf(client, "paused 80");
            // Running with the profiler on for a while, then its tree.
            client.Send("run");
            ASSERT_TRUE(client.WaitFor("SENT run"));
            ReplyOf(client, "status 1");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            profile = ReplyOf(client, "status 1");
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
