// Every instance gets its Clean Up once in each life, however the life
// ends: destroyed by its own Clean Up or by a Game End event, persistent or
// not, active or deactivated, as its room ends by room_goto or room_restart
// or as the game ends by game_end or game_restart.
//
// One game per ending. Each scene is an instance of an object of its own on
// a layer of its own in the first room; its Create prints "create <scene>"
// and its Clean Up "cleanup <scene>". A scene destroys itself from its
// Clean Up or from its Game End event, by instance_destroy() of itself,
// instance_destroy of its object or layer_destroy_instances of its layer.
// The deactivated scenes are deactivated as the first room starts; two
// steps later the ending is asked, and any later room or game ends itself
// with game_end two steps in.
#include "TestSupport/TestGameCode.h"
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestRoomEndGame.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{

using namespace gamesrc;

enum class Site
{
    CleanUp,
    GameEnd
};
enum class Way
{
    Self,
    Object,
    Layer
};

struct Scene
{
    Site site;
    Way way;
    bool persistent;
    bool deactivated;
    int object; // its object's index (obj_ctl is 0)

    std::string Name() const
    {
        static const char* const kWays[] = {"self", "object", "layer"};
        return std::string(site == Site::CleanUp ? "cleanup" : "gameend") + "/" + kWays[int(way)] +
               (persistent ? "/persistent" : "/plain") + (deactivated ? "/deactivated" : "/active");
    }
    std::string Layer() const { return "L" + std::to_string(object); }
    std::string Destroying() const
    {
        switch (way)
        {
        case Way::Self:
            return Call("instance_destroy");
        case Way::Object:
            return Call("instance_destroy", {object});
        case Way::Layer:
            return Do("layer_destroy_instances", {S(Layer())});
        }
        return "";
    }
};

std::vector<Scene> Scenes()
{
    std::vector<Scene> scenes;
    for (const Site site : {Site::CleanUp, Site::GameEnd})
        for (const Way way : {Way::Self, Way::Object, Way::Layer})
            for (const bool persistent : {false, true})
                for (const bool deactivated : {false, true})
                    scenes.push_back({site, way, persistent, deactivated, int(scenes.size()) + 1});
    return scenes;
}

// The game whose first room (or first game) ends by the builtin `ending`.
std::string CleanUpGame(const std::string& ending, const std::vector<Scene>& scenes)
{
    std::string objects, sceneLayers;
    std::string source = R"(bytecode 17
game_name "cleanup"
display_name "Clean Up test"
window 320 240
room_order 0 1
)" + RunsAndVisits() + "code ctl_room_start\n" +
                         AddOne("global.visits") + UnlessFirstRoomOfFirstGame();
    for (const Scene& scene : scenes)
    {
        const std::string n = std::to_string(scene.object);
        if (scene.deactivated)
            source += Call("instance_deactivate_object", {scene.object});
        const std::string destroying = scene.Destroying();
        objects += "code s" + n + "_create\n" + PrintLine("create " + scene.Name()) + "    exit.i\nend\n";
        objects += "code s" + n + "_cleanup\n" + PrintLine("cleanup " + scene.Name()) +
                   (scene.site == Site::CleanUp ? destroying : "") + "    exit.i\nend\n";
        objects += "code s" + n + "_game_end\n" + (scene.site == Site::GameEnd ? destroying : "") +
                   "    exit.i\nend\n";
        objects += "object obj_s" + n + " persistent=" + (scene.persistent ? "1" : "0") +
                   "\n    event create 0 s" + n + "_create\n    event cleanup 0 s" + n +
                   "_cleanup\n    event other 3 s" + n + "_game_end\nend\n";
        sceneLayers += "    layer " + scene.Layer() + " depth=" + n + "\n    instance obj_s" + n +
                       " 0 0 layer=" + scene.Layer() + "\n";
    }
    source += Call("alarm_set", {0, 2}) + "    exit.i\n@later:\n" + Call("alarm_set", {1, 2}) +
              "    exit.i\nend\ncode ctl_ending\n" + ending + "    exit.i\nend\ncode ctl_over\n" +
              Call("game_end") + "    exit.i\nend\n";
    source += R"(object obj_ctl
    event other 2 ctl_game_start
    event other 4 ctl_room_start
    event alarm 0 ctl_ending
    event alarm 1 ctl_over
end
)" + objects;
    source += "room first speed=60\n    layer Ctl depth=0\n    instance obj_ctl 0 0 layer=Ctl\n" +
              sceneLayers +
              "end\nroom second speed=60\n    layer Ctl depth=0\n    instance obj_ctl 0 0 layer=Ctl\nend\n";
    return source;
}

} // namespace

TEST(CleanUpEndToEnd, EveryInstanceGetsOneCleanUpInEachLifeHoweverItEnds)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    struct Ending
    {
        const char* builtin;
        // How many lives a scene has: a second one where the room or the
        // game starts again and makes it anew (a persistent instance that
        // is carried into the restarted room is not made again).
        int (*lives)(const Scene&);
    };
    const Ending endings[] = {
        {"room_goto", [](const Scene&) { return 1; }},
        {"room_restart", [](const Scene& s) { return s.persistent && !s.deactivated ? 1 : 2; }},
        {"game_end", [](const Scene&) { return 1; }},
        {"game_restart", [](const Scene&) { return 2; }},
    };
    const std::vector<Scene> scenes = Scenes();
    for (const Ending& ending : endings)
    {
        SCOPED_TRACE(ending.builtin);
        const std::string call =
            std::string(ending.builtin) == "room_goto" ? Call("room_goto", {1}) : Call(ending.builtin);
        const TestGameRun r = RunTestGame(CleanUpGame(call, scenes));
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
        // Each scene's own lines, in order.
        std::map<std::string, std::vector<std::string>> lines;
        for (const std::string& line : r.Printed())
        {
            const size_t blank = line.find(' ');
            if (blank != std::string::npos)
                lines[line.substr(blank + 1)].push_back(line.substr(0, blank));
        }
        for (const Scene& scene : scenes)
        {
            std::vector<std::string> expected;
            for (int life = 0; life < ending.lives(scene); ++life)
            {
                expected.push_back("create");
                expected.push_back("cleanup");
            }
            EXPECT_EQ(lines[scene.Name()], expected) << scene.Name();
        }
    }
}
