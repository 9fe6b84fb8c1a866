// Steam on the real executable: a game with a Steam app id runs with the
// stand-in client library on the library path (scripted through a file),
// and what reaches its scripts through the Steam events (other 69) is
// printed; without the library the same calls give their unavailable
// results and the game runs on.
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gamesrc;
using namespace gamesrc::calls;

namespace
{

std::string StandInFolder()
{
    const std::string path = TALVEXION_STEAM_STANDIN;
    return path.substr(0, path.rfind('/'));
}

// A game of one controller: its create code, its step code and its Steam
// event code.
std::string SteamGame(int appId, const std::string& create, const std::string& step, const std::string& async)
{
    return "bytecode 17\ngame_name \"steamgame\"\nsteam_app_id " + std::to_string(appId) +
           "\nwindow 320 240\nroom_order 0\n"
           "code ctl_create\n" +
           create + "    exit.i\nend\ncode ctl_step\n" + step + "    exit.i\nend\ncode ctl_async\n" + async +
           "    exit.i\nend\n"
           "object obj_ctl\n    event create 0 ctl_create\n    event step 0 ctl_step\n    event other 69 ctl_async\n"
           "end\nroom first speed=60\n    instance obj_ctl 0 0\nend\n";
}

std::string Print(const std::string& builtin, const std::vector<Arg>& args)
{
    return Into("global.r", builtin, args) + PrintVar("global.r");
}

std::string PrintKey(const std::string& key)
{
    return Into("global.k", "ds_map_find_value", {V("self.async_load"), S(key)}) + PrintVar("global.k");
}

} // namespace

TEST(SteamEndToEnd, WithoutTheLibraryEveryCallIsRefusedAndTheGameRunsOn)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string create = Print("steam_initialised", {}) + Print("steam_get_achievement", {S("WIN")}) +
                               Print("steam_get_persona_name", {}) + Print("steam_upload_score", {S("b"), I(1)}) +
                               PrintLine("still running") + Call("game_end");
    const TestGameRun r = RunTestGame(SteamGame(480, create, "", ""));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"0", "-1", "", "-1", "still running"})) << r.out;
    EXPECT_NE(r.out.find("Failed LoadSteamLib() call: Error loading libsteam_api.so"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Not shutting down steam as it is not initialised"), std::string::npos);
}

TEST(SteamEndToEnd, StatsScoresAndWorkshopResultsReachTheGameAsSteamEvents)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestFileArea scripts("SteamScripts");
    const std::string script = scripts.Root() + "/standin.txt";
    TestFileArea::WriteFile(script, "board scores\n"
                                    "entry scores 76561197960287931 900 1\n"
                                    "friend 76561197960287931 \"Rival \\\"Ace\\\"\"\n"
                                    "achievement WIN 0\n"
                                    "callback overlay 1\n");
    TestGameOptions options;
    options.environment = {"LD_LIBRARY_PATH=" + StandInFolder(), "TVX_STEAM_STANDIN_SCRIPT=" + script,
                           "TVX_STEAM_STANDIN_TRACE=1"};
    // Create: Steam runs; ask for a score upload, a download and an item.
    const std::string create = Print("steam_initialised", {}) + Print("steam_get_app_id", {}) +
                               Print("steam_upload_score", {S("scores"), I(500)}) +
                               Print("steam_download_scores", {S("scores"), I(1), I(10)}) +
                               Print("steam_ugc_create_item", {I(480), I(0)}) +
                               "    push.e 0\n    pop.v.i global.events\n";
    // Step: once the stats are ready, unlock the achievement (once).
    const std::string step =
        Into("global.ready", "steam_stats_ready", {}) +
        "    push.v global.ready\n    push.e 1\n    set.i.v eq\n    bf @done\n" +
        Into("global.won", "steam_get_achievement", {S("WIN")}) +
        "    push.v global.won\n    push.e 0\n    set.i.v eq\n    bf @done\n" +
        Print("steam_set_achievement", {S("WIN")}) + Print("steam_is_overlay_activated", {}) + "@done:\n";
    // Each Steam event: its type and the keys that tell what happened.
    const std::string async =
        PrintKey("event_type") + PrintKey("post_id") + PrintKey("num_entries") + PrintKey("entries") +
        PrintKey("published_file_id") +
        "    push.v global.events\n    push.e 1\n    add.i.v\n    pop.v.v global.events\n"
        "    push.v global.events\n    push.e 3\n    set.i.v eq\n    bf @more\n" +
        Call("game_end") + "@more:\n";
    const TestGameRun r = RunTestGame(SteamGame(480, create, step, async), kTestGameGuardMs, {}, options);
    EXPECT_EQ(r.code, 0) << r.out;
    const std::vector<std::string> printed = r.Printed();
    ASSERT_GE(printed.size(), 3u) << r.out;
    EXPECT_EQ(std::vector<std::string>(printed.begin(), printed.begin() + 3),
              (std::vector<std::string>{"1", "480", "1"}))
        << r.out;
    // The three events, each with its five keys (undefined where absent).
    const std::string text = r.out;
    EXPECT_NE(text.find("> leaderboard_upload\n> 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("> leaderboard_download\n> undefined\n> 1\n> {\n\"entries\": [\n{ \"name\":\"Rival "
                        "\\\"Ace\\\"\" , \"score\":900 , \"rank\":1 }\n]}\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("> ugc_create_item\n> undefined\n> undefined\n> undefined\n> 1000\n"), std::string::npos)
        << text;
    // The achievement was set once the stats had come, and stored at the
    // next step; the overlay callback had arrived by then.
    EXPECT_NE(text.find("standin: SetAchievement(\"WIN\")\n"), std::string::npos) << text;
    EXPECT_NE(text.find("StoreStats called"), std::string::npos) << text;
    EXPECT_NE(text.find("Steam overlay now active"), std::string::npos);
    EXPECT_NE(text.find("Steam_Shutdown9"), std::string::npos);
    EXPECT_NE(text.find("standin: SteamAPI_Shutdown()"), std::string::npos);
}
