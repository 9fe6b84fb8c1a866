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

// A persistent instance activated or deactivated as its room ends. The
// room's end carries on the persistent instances its active list holds
// once the end events (Room End, Game End, and the Destroy events they
// cause) have run and their moves between the lists are made; an instance
// that was not carried ends with the room and gets its Clean Up there, even
// when a later event (a Clean Up as the room goes, or a Destroy event it
// causes) activates it. Nothing is carried when the game ends.
//
// Each scene is an actor and a persistent target in the first room. The
// actor activates its target (deactivated as the room started) or
// deactivates it (active) with one builtin, from one of its events, while
// the first room of the first game ends; the target prints "<scene>
// create", "<scene> cleanup" and, in a room after the one it was made in,
// "<scene> start" (it was carried there).
namespace
{

enum class Kind
{
    Activate,
    Deactivate
};
enum class ActSite
{
    RoomEnd,
    CleanUp,
    DestroyAtRoomEnd, // the actor's Room End destroys it, its Destroy acts
    DestroyAtCleanUp, // the actor's Clean Up destroys it, its Destroy acts
    GameEnd
};
enum class Target
{
    Object,
    Id,
    Layer,
    Region,
    All
};

struct ActScene
{
    Kind kind;
    ActSite site;
    Target target;
    int k; // the scene's number: actor obj_a<k>, target obj_t<k>

    int ActorObject() const { return 1 + 2 * k; }
    int TargetObject() const { return 2 + 2 * k; }
    int TargetId() const { return 100500 + k; }
    int X() const { return 8 * k + 4; }
    std::string Name() const
    {
        static const char* const kSites[] = {"roomend", "cleanup", "destroy@roomend", "destroy@cleanup",
                                             "gameend"};
        static const char* const kTargets[] = {"object", "id", "layer", "region", "all"};
        return std::string(kind == Kind::Activate ? "activate" : "deactivate") + "/" + kSites[int(site)] +
               "/" + kTargets[int(target)];
    }
    // The builtin's call.
    std::string Acting() const
    {
        const bool on = kind == Kind::Activate;
        switch (target)
        {
        case Target::Object:
            return Call(on ? "instance_activate_object" : "instance_deactivate_object", {TargetObject()});
        case Target::Id:
            return Call(on ? "instance_activate_object" : "instance_deactivate_object", {TargetId()});
        case Target::Layer:
            return Do(on ? "instance_activate_layer" : "instance_deactivate_layer",
                      {S("T" + std::to_string(k))});
        case Target::Region:
            return on ? Call("instance_activate_region", {X() - 1, 49, 2, 2, 1})
                      : Call("instance_deactivate_region", {X() - 1, 49, 2, 2, 1, 1});
        case Target::All:
            return on ? Call("instance_activate_all") : Call("instance_deactivate_all", {1});
        }
        return "";
    }
};

// The code block `name` running `body` while the first room of the first
// game ends (or starts) only.
std::string FirstRoomOnly(const std::string& name, const std::string& body)
{
    return "code " + name + "\n" + UnlessFirstRoomOfFirstGame() + body + "@later:\n    exit.i\nend\n";
}

// The game whose first room (or first game) ends by the lines `ending`.
std::string ActivationGame(const std::string& ending, const std::vector<ActScene>& scenes)
{
    std::string deactivate, objects, instances;
    for (const ActScene& scene : scenes)
    {
        const std::string n = std::to_string(scene.k);
        if (scene.kind == Kind::Activate)
            deactivate += Call("instance_deactivate_object", {scene.TargetObject()});
        const std::string act = "a" + n + "_act";
        const std::string self = "a" + n + "_destroy_self";
        objects += FirstRoomOnly(act, scene.Acting()) + FirstRoomOnly(self, Call("instance_destroy"));
        std::string events;
        switch (scene.site)
        {
        case ActSite::RoomEnd:
            events = "    event other 5 " + act + "\n";
            break;
        case ActSite::CleanUp:
            events = "    event cleanup 0 " + act + "\n";
            break;
        case ActSite::DestroyAtRoomEnd:
            events = "    event other 5 " + self + "\n    event destroy 0 " + act + "\n";
            break;
        case ActSite::DestroyAtCleanUp:
            events = "    event cleanup 0 " + self + "\n    event destroy 0 " + act + "\n";
            break;
        case ActSite::GameEnd:
            events = "    event other 3 " + act + "\n";
            break;
        }
        objects += "object obj_a" + n + "\n" + events + "end\n";
        // The target: made in the room after global.ends room ends.
        objects += "code t" + n + "_create\n" + PrintLine(scene.Name() + " create") +
                   "    push.v global.ends\n    pop.v.v self.born\n    exit.i\nend\n";
        objects += "code t" + n + "_cleanup\n" + PrintLine(scene.Name() + " cleanup") + "    exit.i\nend\n";
        objects +=
            "code t" + n + "_room_start\n    push.v global.ends\n    push.v self.born\n    set.v.v gt\n" +
            "    bf @made_here\n" + PrintLine(scene.Name() + " start") + "@made_here:\n    exit.i\nend\n";
        objects += "object obj_t" + n + " persistent=1\n    event create 0 t" + n +
                   "_create\n    event cleanup 0 t" + n + "_cleanup\n    event other 4 t" + n +
                   "_room_start\nend\n";
        instances += "    instance obj_a" + n + " " + std::to_string(scene.X()) + " 150 layer=Actors\n";
        instances += "    layer T" + n + " depth=10\n    instance obj_t" + n + " " +
                     std::to_string(scene.X()) + " 50 layer=T" + n +
                     " id=" + std::to_string(scene.TargetId()) + "\n";
    }
    std::string source = R"(bytecode 17
game_name "activation"
display_name "Activation test"
window 320 240
room_order 0 1
code txs_GlobalScript_init
    push.e 0
    pop.v.i global.runs
    push.e 0
    pop.v.i global.visits
    push.e 0
    pop.v.i global.ends
    exit.i
end
glob txs_GlobalScript_init
code ctl_game_start
)" + AddOne("global.runs") +
                         "    push.e 0\n    pop.v.i global.visits\n    exit.i\nend\n"
                         "code ctl_room_start\n" +
                         AddOne("global.visits") + UnlessFirstRoomOfFirstGame() + deactivate +
                         Call("alarm_set", {0, 2}) + "    exit.i\n@later:\n" + Call("alarm_set", {1, 2}) +
                         "    exit.i\nend\ncode ctl_room_end\n" + AddOne("global.ends") +
                         "    exit.i\nend\ncode ctl_ending\n" + ending + "    exit.i\nend\ncode ctl_over\n" +
                         Call("game_end") + "    exit.i\nend\n";
    source += R"(object obj_ctl
    event other 2 ctl_game_start
    event other 4 ctl_room_start
    event other 5 ctl_room_end
    event alarm 0 ctl_ending
    event alarm 1 ctl_over
end
)" + objects;
    // obj_ctl's layer comes first in the active list: its Room End counts
    // the room's end before any actor acts.
    source +=
        "room first speed=60\n    layer Ctl depth=-100\n    instance obj_ctl 0 200 layer=Ctl\n"
        "    layer Actors depth=0\n" +
        instances +
        "end\nroom second speed=60\n    layer Ctl depth=-100\n    instance obj_ctl 0 200 layer=Ctl\nend\n";
    return source;
}

// What a scene's target prints, the game ending by `ending`.
std::vector<std::string> ExpectedActivationLines(const ActScene& scene, const std::string& ending)
{
    const std::vector<std::string> carried = {"create", "start", "cleanup"};
    const std::vector<std::string> ended = {"create", "cleanup"};
    const std::vector<std::string> twice = {"create", "cleanup", "create", "cleanup"};
    if (ending == "game_end")
        return ended;
    if (ending == "game_restart")
        return twice;
    // A change of room: the actor acts before the carrying (at Room End) or
    // after it (at Clean Up); a Game End event does not run.
    const bool acted = scene.site != ActSite::GameEnd;
    const bool before = scene.site == ActSite::RoomEnd || scene.site == ActSite::DestroyAtRoomEnd;
    const bool activeAtCarry = scene.kind == Kind::Activate ? acted && before : !(acted && before);
    if (activeAtCarry)
        return carried;
    // It ends with the first room; room_restart makes it anew.
    return ending == "room_restart" ? twice : ended;
}

std::map<std::string, std::vector<std::string>> LinesBySceneName(const TestGameRun& r)
{
    std::map<std::string, std::vector<std::string>> lines;
    for (const std::string& line : r.Printed())
    {
        const size_t blank = line.rfind(' ');
        if (blank != std::string::npos)
            lines[line.substr(0, blank)].push_back(line.substr(blank + 1));
    }
    return lines;
}

const char* const kEndings[] = {"room_goto", "room_restart", "game_end", "game_restart"};

std::string EndingCall(const std::string& ending)
{
    return ending == "room_goto" ? Call("room_goto", {1}) : Call(ending);
}

void ExpectActivationScenes(const std::vector<ActScene>& scenes, const std::string& ending)
{
    const TestGameRun r = RunTestGame(ActivationGame(EndingCall(ending), scenes));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    auto lines = LinesBySceneName(r);
    for (const ActScene& scene : scenes)
        EXPECT_EQ(lines[scene.Name()], ExpectedActivationLines(scene, ending)) << scene.Name() << "\n"
                                                                               << r.out;
}

} // namespace

// Scenes side by side in one room: each actor reaches only its own target,
// by its object, its id, its layer or a region around it.
TEST(CleanUpEndToEnd, APersistentInstanceActivatedAsItsRoomEndsIsCarriedOrCleanedUpOnce)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    std::vector<ActScene> scenes;
    for (const Kind kind : {Kind::Activate, Kind::Deactivate})
        for (const ActSite site : {ActSite::RoomEnd, ActSite::CleanUp, ActSite::DestroyAtRoomEnd,
                                   ActSite::DestroyAtCleanUp, ActSite::GameEnd})
            for (const Target target : {Target::Object, Target::Id, Target::Layer, Target::Region})
                scenes.push_back({kind, site, target, int(scenes.size())});
    for (const char* ending : kEndings)
    {
        SCOPED_TRACE(ending);
        ExpectActivationScenes(scenes, ending);
    }
}

// instance_activate_all and instance_deactivate_all(true) reach every
// instance of the room: one scene a game. The first is what a pause menu
// does as the player leaves the room from it (its Clean Up activates what
// the pause deactivated).
TEST(CleanUpEndToEnd, ActivatingOrDeactivatingEverythingAsTheRoomEndsLosesNoCleanUp)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    for (const char* ending : kEndings)
        for (const Kind kind : {Kind::Activate, Kind::Deactivate})
            for (const ActSite site : {ActSite::RoomEnd, ActSite::CleanUp})
            {
                const ActScene scene{kind, site, Target::All, 0};
                SCOPED_TRACE(std::string(ending) + " " + scene.Name());
                ExpectActivationScenes({scene}, ending);
            }
}

// Instances made as the room goes, by a Clean Up event of an instance that
// ends with it (a persistent one and a copy of itself), end with the room
// too, each with its own Clean Up: a copy made in a Clean Up has not had one.
// Their Create events keep the rule for events while a change of room is
// pending (only a persistent instance's runs).
TEST(CleanUpEndToEnd, InstancesMadeByCleanUpEventsAsTheRoomEndsGetTheirOwn)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    for (const char* ending : {"room_goto", "game_end"})
    {
        SCOPED_TRACE(ending);
        const std::string source = R"(bytecode 17
game_name "made"
window 320 240
room_order 0 1
code txs_GlobalScript_init
    push.e 0
    pop.v.i global.made
    exit.i
end
glob txs_GlobalScript_init
code ctl_create
)" + Call("alarm_set", {0, 2}) + R"(    exit.i
end
code ctl_alarm
    push.v global.made
    push.e 0
    set.i.v eq
    bf @over
)" + EndingCall(ending) + R"(    exit.i
@over:
)" + Call("game_end") + R"(    exit.i
end
code a_create
)" + PrintLine("a create") + R"(    exit.i
end
code a_cleanup
)" + PrintLine("a cleanup") + R"(    push.v global.made
    push.e 0
    set.i.v eq
    bf @made
    push.e 1
    pop.v.i global.made
)" + Call("instance_create_depth", {0, 0, 0, 2}) + Call("instance_copy", {1}) + R"(@made:
    exit.i
end
code s_create
)" + PrintLine("s create") + R"(    exit.i
end
code s_cleanup
)" + PrintLine("s cleanup") + R"(    exit.i
end
object obj_ctl
    event create 0 ctl_create
    event alarm 0 ctl_alarm
end
object obj_a
    event create 0 a_create
    event cleanup 0 a_cleanup
end
object obj_s persistent=1
    event create 0 s_create
    event cleanup 0 s_cleanup
end
room first
    instance obj_ctl 0 0
    instance obj_a 0 0
end
room second
    instance obj_ctl 0 0
end
)";
        const TestGameRun r = RunTestGame(source);
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
        auto lines = LinesBySceneName(r);
        EXPECT_EQ(lines["a"], (std::vector<std::string>{"create", "cleanup", "cleanup"})) << r.out;
        EXPECT_EQ(lines["s"], (std::vector<std::string>{"create", "cleanup"})) << r.out;
    }
}
