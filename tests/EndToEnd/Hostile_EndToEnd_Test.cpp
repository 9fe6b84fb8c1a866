// Games that try to reach outside their save area through symbolic links a
// user's tool (or anything else) left in it: every builtin that writes or
// reads files goes through a link to a folder outside and through links to
// files outside, and the outside stays as it was. A game whose HTTP server
// misbehaves keeps stepping while its transfers run.
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestHttpServer.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace gamesrc;
using namespace gamesrc::calls;
namespace fs = std::filesystem;

namespace
{

std::map<std::string, std::string> Tree(const std::string& dir)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
    {
        std::stringstream bytes;
        if (entry.is_regular_file())
            bytes << std::ifstream(entry.path(), std::ios::binary).rdbuf();
        // Small files by their bytes, others by their size (a failure prints them).
        const std::string text = bytes.str();
        tree[fs::relative(entry.path(), dir).string()] =
            text.size() <= 64 ? text : std::to_string(text.size()) + " bytes";
    }
    return tree;
}

// The writing builtins, each writing the file `name` (a folder is made for
// directory_create).
std::string Writes(const std::string& prefix)
{
    auto n = [&](const char* file) { return S(prefix + file); };
    return Into("global.f", "file_text_open_write", {n("text.txt")}) +
           Do("file_text_write_string", {V("global.f"), S("x")}) + Do("file_text_close", {V("global.f")}) +
           Into("global.f", "file_bin_open", {n("bin.bin"), I(1)}) +
           Do("file_bin_write_byte", {V("global.f"), I(7)}) + Do("file_bin_close", {V("global.f")}) +
           Into("global.v", "file_copy", {S("mine.txt"), n("copy.txt")}) + PrintVar("global.v") +
           Into("global.v", "file_rename", {S("mine.txt"), n("moved.txt")}) + PrintVar("global.v") +
           Into("global.v", "directory_create", {n("dir")}) + PrintVar("global.v") +
           Do("ini_open", {n("set.ini")}) + Do("ini_write_string", {S("a"), S("b"), S("c")}) + Do("ini_close", {}) +
           Do("buffer_save", {V("global.b"), n("buffer.bin")}) +
           Do("buffer_save_async", {V("global.b"), n("async.bin"), I(0), I(1)}) +
           Do("screen_save", {n("screen.png")}) + Do("surface_save", {V("global.s"), n("surface.png")}) +
           Do("sprite_save", {V("global.spr"), I(0), n("sprite.png")}) + Do("game_save", {n("game.sav")}) +
           Do("ds_map_secure_save", {V("global.m"), n("secure.dat")});
}

// The reading builtins on a file that exists outside.
std::string Reads(const std::string& name)
{
    return Into("global.v", "file_exists", {S(name)}) + PrintVar("global.v") +
           Into("global.v", "file_text_open_read", {S(name)}) + PrintVar("global.v") +
           Into("global.v", "file_bin_open", {S(name), I(0)}) + PrintVar("global.v") +
           Into("global.v", "buffer_load", {S(name)}) + PrintVar("global.v") +
           Into("global.v", "file_delete", {S(name)}) + PrintVar("global.v") +
           Into("global.v", "file_copy", {S(name), S("taken.txt")}) + PrintVar("global.v");
}

} // namespace

TEST(HostileEndToEnd, LinksOutOfTheSaveAreaReachNothingOutside)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    char pattern[] = "/tmp/talvexion_links_XXXXXX";
    const std::string root = mkdtemp(pattern);
    const std::string home = root + "/home", outside = root + "/outside";
    const std::string save = home + "/.config/links/";
    fs::create_directories(save);
    fs::create_directories(outside);
    std::ofstream(outside + "/secret.txt") << "secret";
    std::ofstream(save + "mine.txt") << "mine";
    fs::create_directory_symlink(outside, save + "link");
    fs::create_directory_symlink("/etc", save + "linketc");
    fs::create_symlink(outside + "/secret.txt", save + "linkfile");
    // Links to files that do not exist yet outside: writing must not make them.
    for (const char* file : {"text.txt", "bin.bin", "copy.txt", "moved.txt", "dir", "set.ini", "buffer.bin",
                             "async.bin", "screen.png", "surface.png", "sprite.png", "game.sav", "secure.dat"})
        fs::create_symlink(outside + "/" + file, save + "fl_" + file);
    fs::create_symlink(outside + "/hiscore.dat", save + "hiscore.dat");
    const auto before = Tree(outside);

    const std::string create =
        Into("global.s", "surface_create", {I(8), I(8)}) +
        Into("global.spr", "sprite_create_from_surface",
             {V("global.s"), I(0), I(0), I(8), I(8), I(0), I(0), I(0), I(0)}) +
        Into("global.b", "buffer_create", {I(4), I(1), I(1)}) + Do("buffer_write", {V("global.b"), I(1), I(65)}) +
        Into("global.m", "ds_map_create", {}) + Writes("link/") + Writes("fl_") +
        Do("highscore_add", {S("eve"), I(5)}) + PrintLine("reads") + Reads("link/secret.txt") + Reads("linkfile") +
        Into("global.v", "file_text_open_read", {S("linketc/passwd")}) + PrintVar("global.v") +
        Into("global.v", "buffer_load", {S("linketc/passwd")}) + PrintVar("global.v") +
        Into("global.v", "file_text_open_read", {S("mine.txt")}) + PrintVar("global.v");
    // Both asynchronous saves have answered before the game ends.
    const std::string async = "    push.v global.answers\n    push.e 1\n    add.i.v\n    pop.v.v global.answers\n"
                              "    push.v global.answers\n    push.e 2\n    set.i.v lt\n    bt @wait\n" +
                              PrintLine("saved") + Call("game_end") + "@wait:\n";
    const std::string source = "\nbytecode 17\ngame_name \"links\"\nwindow 64 64\nroom_order 0\n"
                               "code ctl_create\n    push.e 0\n    pop.v.i global.answers\n" +
                               create + "    exit.i\nend\ncode ctl_async\n" + async + "    exit.i\nend\n" +
                               "object obj_ctl\n    event create 0 ctl_create\n    event other 72 ctl_async\nend\n"
                               "room first speed=60\n    instance obj_ctl 0 0\nend\n";
    TestGameOptions options;
    options.environment = {"HOME=" + home};
    const TestGameRun r = RunTestGame(source, kTestGameGuardMs, {}, options);
    EXPECT_EQ(r.code, 0) << r.out;
    // Per writing pass: file_copy -1, file_rename 0, directory_create 0.
    // Per file read: file_exists 0, file_text_open_read -1, file_bin_open
    // -1, buffer_load -1, file_delete 0, file_copy -1. Then /etc through a
    // link: -1 twice; a file of the save area itself still opens (slot 1).
    const std::vector<std::string> writes = {"-1", "0", "0"};
    const std::vector<std::string> reads = {"0", "-1", "-1", "-1", "0", "-1"};
    std::vector<std::string> expected = writes;
    expected.insert(expected.end(), writes.begin(), writes.end());
    expected.push_back("reads");
    expected.insert(expected.end(), reads.begin(), reads.end());
    expected.insert(expected.end(), reads.begin(), reads.end());
    expected.insert(expected.end(), {"-1", "-1", "1", "saved"});
    EXPECT_EQ(r.Printed(), expected) << r.out;

    EXPECT_EQ(Tree(outside), before);
    std::stringstream mine;
    mine << std::ifstream(save + "mine.txt").rdbuf();
    EXPECT_EQ(mine.str(), "mine");
    EXPECT_FALSE(fs::exists(save + "taken.txt"));
    EXPECT_NE(r.out.find(save.substr(0, save.size() - 1) + "/link leads outside "), std::string::npos) << r.out;
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

// Responses are bounded to 4 MiB by options.ini; an endless body, a huge
// announced length and an endless file download fail with their HTTP
// status, a drip arrives whole, and while a silent server holds the last
// request the game goes on stepping (120 more steps) and ends itself.
TEST(HostileEndToEnd, AGameKeepsItsPaceWhileItsServerMisbehaves)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestHttpServer server("", "tests/peers/hostile_http_server.py");
    ASSERT_GT(server.Port(), 0);
    char pattern[] = "/tmp/talvexion_hostile_XXXXXX";
    const std::string root = mkdtemp(pattern);
    std::ofstream(root + "/options.ini") << "[Linux]\nHttpMaxResponseSize=4194304\n";

    const std::string create = "    push.e 0\n    pop.v.i global.steps\n    push.e 0\n    pop.v.i global.events\n"
                               "    push.e 0\n    pop.v.i global.after\n" +
                               Do("http_get", {S(server.Url("/endless"))}) + Do("http_get", {S(server.Url("/huge"))}) +
                               Do("http_get", {S(server.Url("/drip"))}) +
                               Do("http_get_file", {S(server.Url("/endless")), S("dl/endless.bin")}) +
                               Do("http_get", {S(server.Url("/silent"))});
    const std::string step = "    push.v global.steps\n    push.e 1\n    add.i.v\n    pop.v.v global.steps\n"
                             "    push.v global.events\n    push.e 4\n    set.i.v lt\n    bt @done\n"
                             "    push.v global.after\n    push.e 1\n    add.i.v\n    pop.v.v global.after\n"
                             "    push.v global.after\n    push.e 120\n    set.i.v eq\n    bf @done\n" +
                             PrintLine("stepping on") + Call("game_end") + "@done:\n";
    // The first event (the endless body, 4 MiB at most 1 MiB a step) comes
    // after four steps at the least.
    const std::string async = "    push.v global.events\n    push.e 1\n    add.i.v\n    pop.v.v global.events\n" +
                              Into("global.v", "ds_map_find_value", {V("self.async_load"), S("status")}) +
                              PrintVar("global.v") +
                              Into("global.v", "ds_map_find_value", {V("self.async_load"), S("http_status")}) +
                              PrintVar("global.v") +
                              "    push.v global.events\n    push.e 1\n    set.i.v eq\n    bf @skip\n"
                              "    push.v global.steps\n    push.e 4\n    set.i.v ge\n    bf @skip\n" +
                              PrintLine("paced") + "@skip:\n";
    const std::string source = "\nbytecode 17\ngame_name \"hostile\"\nwindow 64 64\nroom_order 0\n"
                               "code ctl_create\n" + create + "    exit.i\nend\ncode ctl_step\n" + step +
                               "    exit.i\nend\ncode ctl_async\n" + async + "    exit.i\nend\n" +
                               "object obj_ctl\n    event create 0 ctl_create\n    event step 0 ctl_step\n"
                               "    event other 62 ctl_async\nend\n"
                               "room first speed=60\n    instance obj_ctl 0 0\nend\n";
    TestGameOptions options;
    options.bundleFiles = {{"options.ini", root + "/options.ini"}};
    const TestGameRun r = RunTestGame(source, kTestGameGuardMs, {}, options);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"-1", "200", "paced", "-1", "200", "0", "200", "-1", "200",
                                                     "stepping on"}))
        << r.out;
    EXPECT_NE(r.out.find("is larger than 4194304 bytes"), std::string::npos) << r.out;
    std::error_code ignored;
    fs::remove_all(root, ignored);
}
