// Files, ini files, JSON, highscores, machine-bound maps and HTTP on the
// real executable: one game writes and reads a text file, keeps a setting
// in an ini file, converts a map to JSON and back, ranks two scores and
// saves a map for this machine only; another fetches a page from a local
// server and reads its event map.
#include "TestSupport/TestGameCode.h"
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestHttpServer.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gamesrc;

namespace
{

std::string Game(const std::string& name, const std::string& create, const std::string& async)
{
    return "\nbytecode 17\ngame_name \"" + name + "\"\nwindow 320 240\nroom_order 0\n" + "code ctl_create\n" +
           create + "    exit.i\nend\ncode ctl_async\n" + async + "    exit.i\nend\n" +
           "object obj_ctl\n    event create 0 ctl_create\n    event other 62 ctl_async\nend\n"
           "room first speed=60\n    instance obj_ctl 0 0\nend\n";
}

} // namespace

TEST(FilesEndToEnd, TextIniJsonHighscoresAndSecureMaps)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string create =
        // A text file written with a line end and read back line by line.
        Do("file_text_open_write", {S("notes/day.txt")}, "global.f") +
        Do("file_text_write_string", {V("global.f"), S("first line")}) +
        Do("file_text_writeln", {V("global.f")}) + Do("file_text_write_real", {V("global.f"), I(42)}) +
        Do("file_text_close", {V("global.f")}) + Do("file_text_open_read", {S("notes/day.txt")}, "global.f") +
        Do("file_text_read_string", {V("global.f")}, "global.v") + PrintVar("global.v") +
        Do("file_text_readln", {V("global.f")}) + Do("file_text_read_real", {V("global.f")}, "global.v") +
        PrintVar("global.v") + Do("file_text_close", {V("global.f")}) +
        // A setting kept in an ini file.
        Do("ini_open", {S("settings.ini")}) +
        Do("ini_write_string", {S("player"), S("name"), S("it's \\\"me\\\"")}) + Do("ini_close", {}) +
        Do("ini_open", {S("settings.ini")}) +
        Do("ini_read_string", {S("player"), S("name"), S("?")}, "global.v") + PrintVar("global.v") +
        Do("ini_close", {}) +
        // A map through JSON and back.
        Do("json_decode", {S("{\\\"hp\\\":[3,4],\\\"who\\\":\\\"hero\\\"}")}, "global.m") +
        Do("ds_map_find_value", {V("global.m"), S("who")}, "global.v") + PrintVar("global.v") +
        Do("json_encode", {V("global.m")}, "global.v") + Do("json_decode", {V("global.v")}, "global.m2") +
        Do("ds_map_find_value", {V("global.m2"), S("hp")}, "global.l") +
        Do("ds_list_find_value", {V("global.l"), I(1)}, "global.v") + PrintVar("global.v") +
        // Highscores: the better score ranks first.
        Do("highscore_add", {S("ann"), I(50)}) + Do("highscore_add", {S("bob"), I(70)}) +
        Do("highscore_name", {I(1)}, "global.v") + PrintVar("global.v") +
        // A map bound to this machine.
        Do("ds_map_secure_save", {V("global.m"), S("secure.dat")}) +
        Do("ds_map_secure_load", {S("secure.dat")}, "global.m3") +
        Do("ds_map_find_value", {V("global.m3"), S("who")}, "global.v") + PrintVar("global.v") +
        Do("file_exists", {S("NOTES/DAY.TXT")}, "global.v") + PrintVar("global.v") + Call("game_end");
    const TestGameRun r = RunTestGame(Game("files", create, ""));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.Printed(),
              (std::vector<std::string>{"first line", "42", "it's \"me\"", "hero", "4", "bob", "hero", "1"}))
        << r.out;
}

TEST(FilesEndToEnd, AnHttpRequestEndsInItsEventWithTheResponse)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestHttpServer server;
    ASSERT_GT(server.Port(), 0);
    const std::string create =
        Do("http_get", {S(server.Url("/text"))}, "global.req") + PrintLine("requested");
    const std::string async =
        Do("ds_map_find_value", {V("self.async_load"), S("id")}, "global.v") + "    push.v global.v\n" +
        "    push.v global.req\n    set.v.v eq\n    bf @other\n" +
        Do("ds_map_find_value", {V("self.async_load"), S("result")}, "global.v") + PrintVar("global.v") +
        Do("ds_map_find_value", {V("self.async_load"), S("http_status")}, "global.v") + PrintVar("global.v") +
        Do("ds_map_find_value", {V("self.async_load"), S("status")}, "global.v") + PrintVar("global.v") +
        Call("game_end") + "@other:\n";
    const TestGameRun r = RunTestGame(Game("http", create, async));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"requested", "hello", "200", "0"})) << r.out;
}
