// The runner's own walks over the game's things, with game code between
// two of their steps that deletes an object, changes a parent, clears an
// event or deletes what the runner handed it: the walk goes on over what
// it still has, each thing once, and the game reaches its end. (The test
// program runs every game with the door check and the walk check
// aborting, so a walk that goes on from a position it held after its list
// changed ends the game at once.)
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestPeer.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>
#include <vector>

using namespace gamesrc;
using namespace gamesrc::calls;

namespace
{

constexpr int kString = 11;

// global.<name> = value
std::string Set(const std::string& name, int value)
{
    return I(value).code + "    pop.v.v global." + name + "\n";
}

// global.<name> += 1
std::string Inc(const std::string& name)
{
    return "    push.v global." + name + "\n    push.e 1\n    add.i.v\n    pop.v.v global." + name + "\n";
}

// Jumps to the label unless global.<variable> equals the number.
std::string Unless(const std::string& variable, int value, const std::string& label)
{
    return "    push.v global." + variable + "\n" + I(value).code + "    set.v.v eq\n    bf @" + label + "\n";
}

// The code once, in the first run of the block that holds it (global.done
// is 0 until then).
std::string Once(const std::string& code)
{
    return Unless("done", 0, "once_done") + Set("done", 1) + code + "@once_done:\n";
}

// Prints "> " and name=value for each (name, global variable) pair.
std::string PrintCounts(const std::vector<std::pair<std::string, std::string>>& counts)
{
    std::string code = "    push.s \"> \"\n    conv.s.v\n";
    for (const auto& [name, variable] : counts)
        code += "    push.s \"" + name + "=\"\n    conv.s.v\n    add.v.v\n    push.v " + variable +
                "\n    call.i string 1\n    add.v.v\n    push.s \" \"\n    conv.s.v\n    add.v.v\n";
    return code + "    call.i show_debug_message 1\n    popz.v\n";
}

std::string Game(const std::string& name, const std::string& globals, const std::string& body)
{
    return "bytecode 17\ngame_name \"" + name + "\"\nwindow 320 240\nroom_order 0\ncode txs_GlobalScript_init\n" +
           Set("done", 0) + Set("frame", 0) + globals + "    exit.i\nend\nglob txs_GlobalScript_init\n" + body;
}

TestGameRun RunGame(const std::string& source)
{
    EXPECT_TRUE(TestX_StartServer()) << TestX_Error();
    return RunTestGame(source);
}

// --- The step's walk of an object's instances ---

// Object indices of the step game, in the order its source declares them.
constexpr int kA = 1;
constexpr int kB = 2;

// Three obj_a and three obj_b instances step three times; the first obj_a
// Step runs the row's code. obj_ctl's End Step prints how many Steps each
// object's instances ran, after the third step.
std::string StepGame(const std::string& action)
{
    const std::string body = "code a_step\n" + Inc("stepsA") + Once(action) + "    exit.i\nend\n" +
                             "code b_step\n" + Inc("stepsB") + "    exit.i\nend\n" + "code ctl_end\n" +
                             Inc("frame") + Unless("frame", 3, "end_done") +
                             PrintCounts({{"A", "global.stepsA"}, {"B", "global.stepsB"}}) + Do("game_end", {}) +
                             "@end_done:\n    exit.i\nend\n" + R"(object obj_p
end
object obj_a parent=obj_p
    event step 0 a_step
end
object obj_b
    event step 0 b_step
end
object obj_ctl
    event step 2 ctl_end
end
room first speed=60
    instance obj_a 10 10
    instance obj_a 20 10
    instance obj_a 30 10
    instance obj_b 10 20
    instance obj_b 20 20
    instance obj_b 30 20
    instance obj_ctl 0 0
end
)";
    return Game("stepwalk", Set("stepsA", 0) + Set("stepsB", 0), body);
}

struct StepRow
{
    const char* name;
    std::string action;
    const char* printed;
};

// object_delete of the stepping object frees the list the step walks: its
// other instances have no object and step no more, the other objects'
// instances step once each in every step. A change of parent leaves the
// instances stepping.
TEST(WalksEndToEnd, AStepThatDeletesOrReparentsItsObjectLeavesEveryOtherInstanceSteppedOnce)
{
    const std::vector<StepRow> rows = {
        {"object_delete", Do("object_delete", {I(kA)}), "A=1 B=9 "},
        {"object_set_parent none", Do("object_set_parent", {I(kA), I(-1)}), "A=9 B=9 "},
        {"object_set_parent other", Do("object_set_parent", {I(kA), I(kB)}), "A=9 B=9 "},
        // The other instances of the object have no Step left to run.
        {"object_event_clear", Do("object_event_clear", {I(kA), I(3), I(0)}), "A=1 B=9 "},
    };
    for (const StepRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        const TestGameRun r = RunGame(StepGame(row.action));
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.Printed(), std::vector<std::string>{row.printed}) << r.out;
    }
}

// --- instance_destroy over several instances ---

constexpr int kBase = 0;
constexpr int kChild = 1;

// Three obj_child instances (whose parent is obj_base) and obj_ctl, whose
// first Step destroys obj_base; the first Destroy runs the row's code. The
// next Step prints how many Destroy events ran and how many instances are
// left (obj_ctl is one).
std::string DestroyGame(const std::string& action)
{
    const std::string body =
        "code child_destroy\n" + Inc("destroyed") + Once(action) + "    exit.i\nend\n" + "code ctl_step\n" +
        Inc("frame") + Unless("frame", 1, "first_done") + Do("instance_destroy", {I(kBase)}) + "    exit.i\n" +
        "@first_done:\n" + Into("global.left", "instance_number", {I(-3)}) +
        PrintCounts({{"destroyed", "global.destroyed"}, {"left", "global.left"}}) + Do("game_end", {}) +
        R"(    exit.i
end
object obj_base
end
object obj_child parent=obj_base
    event destroy 0 child_destroy
end
object obj_ctl
    event step 0 ctl_step
end
room first speed=60
    instance obj_child 10 10
    instance obj_child 20 10
    instance obj_child 30 10
    instance obj_ctl 0 0
end
)";
    return Game("destroywalk", Set("destroyed", 0) + Set("left", -1), body);
}

// Each instance the call meets when it is made is destroyed once, whatever
// a Destroy event does to the object lists the call found them in.
TEST(WalksEndToEnd, ADestroyOverSeveralInstancesThatChangesTheirListsDestroysEachOnce)
{
    const std::vector<StepRow> rows = {
        {"plain", "", "destroyed=3 left=1 "},
        {"object_set_parent none", Do("object_set_parent", {I(kChild), I(-1)}), "destroyed=3 left=1 "},
        {"object_set_parent base", Do("object_set_parent", {I(kChild), I(kBase)}), "destroyed=3 left=1 "},
        // The deleted object's instances have no Destroy event left.
        {"object_delete", Do("object_delete", {I(kChild)}), "destroyed=1 left=1 "},
        // One made meanwhile was not met by the call.
        {"instance_create_depth", Do("instance_create_depth", {I(0), I(0), I(0), I(kChild)}),
         "destroyed=3 left=2 "},
    };
    for (const StepRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        const TestGameRun r = RunGame(DestroyGame(row.action));
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.Printed(), std::vector<std::string>{row.printed}) << r.out;
    }
}

// --- The animation and motion walks ---

// Object indices of the walkers' game.
constexpr int kWalkerA = 0;
constexpr int kWalkerB = 1;
constexpr int kWalkerC = 2;

struct WalkerRow
{
    const char* name;
    std::string doneByA, doneByB, doneByC; // in each walker's event, after it notes its letter
    std::string stepB;                     // obj_b's Step in the second step
    std::string drawB;                     // obj_b's Draw in the first frame
    const char* endOfPath;                 // the End of Path events that ran, in order
    const char* animationEnd;              // the Animation End events of the second step
};

// Three walkers, a, b and c in the room's order, none with a sprite, so
// that each raises Animation End in every step's animation walk, and each
// starting a path of 100 pixels at 50 a step, so that each one's End of
// Path falls in the motion walk of the second step. In the walked event
// of the second step (subtype 8, End of Path, or 7, Animation End) each
// notes its letter, then runs the row's code. obj_ctl counts the steps in
// its Begin Step, which comes after the animation walk, and prints the
// letters in the End Step of the second.
std::string WalkerGame(const WalkerRow& row, int walked)
{
    const std::string inStep = walked == 8 ? "2" : "1";
    const auto event = [&](const std::string& letter, const std::string& code)
    {
        return "code " + letter + "_walked\n" + Unless("frame", std::stoi(inStep), letter + "_done") +
               "    push.v global.ends\n    push.s \"" + letter +
               "\"\n    conv.s.v\n    add.v.v\n    pop.v.v global.ends\n" + code + "@" + letter +
               "_done:\n    exit.i\nend\n";
    };
    const std::string other = "    event other " + std::to_string(walked) + " ";
    const std::string body =
        "code walker_create\n" + Do("path_start", {I(0), I(50), I(0), I(0)}) + "    exit.i\nend\n" +
        event("a", row.doneByA) + event("b", row.doneByB) + event("c", row.doneByC) + "code b_step\n" +
        Unless("frame", 2, "b_step_done") + row.stepB + "@b_step_done:\n    exit.i\nend\n" + "code b_draw\n" +
        Unless("frame", 1, "b_draw_done") + row.drawB + "@b_draw_done:\n    exit.i\nend\n" +
        "code ctl_begin\n" + Inc("frame") + "    exit.i\nend\n" + "code ctl_end\n" +
        Unless("frame", 2, "end_done") + PrintCounts({{"ends", "global.ends"}}) + Do("game_end", {}) +
        "@end_done:\n    exit.i\nend\npath pth_line closed=0\n    point 0 0\n    point 100 0\nend\n" +
        "object obj_a\n    event create 0 walker_create\n" + other + "a_walked\nend\n" +
        "object obj_b\n    event create 0 walker_create\n    event step 0 b_step\n    event draw 0 b_draw\n" +
        other + "b_walked\nend\n" + "object obj_c\n    event create 0 walker_create\n" + other +
        "c_walked\nend\n" + R"(object obj_ctl
    event step 1 ctl_begin
    event step 2 ctl_end
end
room first width=400 height=100 speed=60
    instance obj_ctl 0 0
    instance obj_a 20 20
    instance obj_b 20 40
    instance obj_c 20 60
end
)";
    return Game("walkers", "    push.s \"\"\n    conv.s.v\n    pop.v.v global.ends\n", body);
}

// An instance destroyed or deactivated before its turn in the animation or
// the motion walk, by an earlier event of the walk or earlier in the step
// (its Step, before the motion; its Draw of the frame before, whose dead
// stay in the lists until the next drawing), runs no Animation End or End
// of Path; one that did so to an instance whose turn has passed, or to
// itself in its own event, leaves the others theirs.
TEST(WalksEndToEnd, NoAnimationEndOrEndOfPathRunsOnAnInstanceDestroyedOrDeactivatedBeforeItsTurn)
{
    const std::string destroyC = Do("instance_destroy", {I(kWalkerC)});
    const std::string deactivateC = Do("instance_deactivate_object", {I(kWalkerC)});
    const std::string destroyA = Do("instance_destroy", {I(kWalkerA)});
    const std::string deactivateA = Do("instance_deactivate_object", {I(kWalkerA)});
    const std::string destroySelf = Do("instance_destroy", {});
    const std::string deactivateB = Do("instance_deactivate_object", {I(kWalkerB)});
    const std::vector<WalkerRow> rows = {
        {"nothing", "", "", "", "", "", "ends=abc ", "ends=abc "},
        {"a later one destroyed by another", destroyC, "", "", "", "", "ends=ab ", "ends=ab "},
        {"a later one deactivated by another", deactivateC, "", "", "", "", "ends=ab ", "ends=ab "},
        {"an earlier one destroyed by another", "", "", destroyA, "", "", "ends=abc ", "ends=abc "},
        {"an earlier one deactivated by another", "", "", deactivateA, "", "", "ends=abc ", "ends=abc "},
        {"destroyed by itself in its event", "", destroySelf, "", "", "", "ends=abc ", "ends=abc "},
        {"deactivated by itself in its event", "", deactivateB, "", "", "", "ends=abc ", "ends=abc "},
        // The step's Step comes after the animation walk.
        {"destroyed by itself in its Step", "", "", "", destroySelf, "", "ends=ac ", "ends=abc "},
        {"destroyed by itself in the frame's drawing before", "", "", "", "", destroySelf, "ends=ac ",
         "ends=ac "},
    };
    for (const int walked : {8, 7})
    {
        for (const WalkerRow& row : rows)
        {
            SCOPED_TRACE(std::string(walked == 8 ? "End of Path: " : "Animation End: ") + row.name);
            const TestGameRun r = RunGame(WalkerGame(row, walked));
            EXPECT_EQ(r.code, 0) << r.out;
            EXPECT_EQ(r.Printed(), std::vector<std::string>{walked == 8 ? row.endOfPath : row.animationEnd})
                << r.out;
        }
    }
}

// --- The per-event lists under the step ---

// Seven objects with a Step, one instance each, after obj_x (index 0, no
// Step); the first Step (obj_s0's) runs the row's code in the first step.
// Every Step counts; obj_ctl's End Step prints the first step's count.
std::string EventListGame(const std::string& action)
{
    std::string body = "code s_step\n" + Inc("steps") + "    exit.i\nend\n" + "code s0_step\n" + Inc("steps") +
                       Once(action) + "    exit.i\nend\n" + "code ctl_end\n" + Inc("frame") +
                       Unless("frame", 1, "end_done") + PrintCounts({{"steps", "global.steps"}}) +
                       Do("game_end", {}) + "@end_done:\n    exit.i\nend\nobject obj_x\nend\n";
    std::string room = "room first speed=60\n    instance obj_x 0 0\n";
    for (int i = 0; i < 7; ++i)
    {
        const std::string name = "obj_s" + std::to_string(i);
        body += "object " + name + "\n    event step 0 " + (i == 0 ? "s0_step" : "s_step") + "\nend\n";
        room += "    instance " + name + " 0 0\n";
    }
    body += "object obj_ctl\n    event step 2 ctl_end\nend\n" + room + "    instance obj_ctl 0 0\nend\n";
    return Game("eventlists", Set("steps", 0), body);
}

// Clearing an event or giving an object a parent rebuilds the per-event
// lists in the middle of the step: every object that had its Step when the
// step began runs it once in that step (one whose Step was cleared before
// its turn does not).
TEST(WalksEndToEnd, APerEventListRebuiltInTheStepRunsEveryObjectsStepOnce)
{
    constexpr int kX = 0;
    constexpr int kS0 = 1;
    constexpr int kS3 = 4;
    const std::vector<StepRow> rows = {
        {"clear own", Do("object_event_clear", {I(kS0), I(3), I(0)}), "steps=7 "},
        {"clear a later one", Do("object_event_clear", {I(kS3), I(3), I(0)}), "steps=6 "},
        {"parent with a step", Do("object_set_parent", {I(kX), I(kS0)}), "steps=7 "},
        {"parent of a later one", Do("object_set_parent", {I(kS3), I(kX)}), "steps=7 "},
    };
    for (const StepRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        const TestGameRun r = RunGame(EventListGame(row.action));
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.Printed(), std::vector<std::string>{row.printed}) << r.out;
    }
}

// --- What the runner hands to an event ---

// Makes maps (a few at most) until one takes the index of global.handedmap,
// the map in global.mymap; the lower free indices are taken first.
std::string MapUnderIndex()
{
    std::string code;
    for (int i = 0; i < 4; ++i)
        code += Into("global.mymap", "ds_map_create", {}) +
                "    push.v global.mymap\n    push.v global.handedmap\n    set.v.v eq\n    bt @made\n";
    return code + "@made:\n";
}

// A datagram to itself: its data event deletes the buffer it was handed
// and makes one of its own, which takes the same index, and writes to it;
// it destroys async_load and makes a map of its own too. The next step
// reads what it wrote into both.
TEST(WalksEndToEnd, ABufferMadeInADataEventUnderTheIndexOfTheHandedOneIsTheGames)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const int port = TestPeer::FreePort(SOCK_DGRAM);
    const std::string create =
        Into("global.buf", "buffer_create", {I(64), I(1), I(1)}) +
        Into("global.s", "network_create_socket_ext", {I(1), I(port)}) +
        Do("buffer_write", {V("global.buf"), I(kString), S("to myself")}) +
        Into("global.len", "buffer_tell", {V("global.buf")}) +
        Do("network_send_udp", {V("global.s"), S("127.0.0.1"), I(port), V("global.buf"), V("global.len")});
    const std::string async =
        Into("global.t", "ds_map_find_value", {V("self.async_load"), S("type")}) + Unless("t", 3, "not_data") +
        Into("global.handed", "ds_map_find_value", {V("self.async_load"), S("buffer")}) +
        Do("buffer_delete", {V("global.handed")}) + Into("global.mine", "buffer_create", {I(64), I(1), I(1)}) +
        Do("buffer_write", {V("global.mine"), I(kString), S("mine")}) +
        "    push.v self.async_load\n    pop.v.v global.handedmap\n" +
        Do("ds_map_destroy", {V("self.async_load")}) + MapUnderIndex() +
        Do("ds_map_add", {V("global.mymap"), S("k"), S("kept")}) + Set("frame", 1) + "@not_data:\n";
    const std::string step =
        Unless("frame", 1, "step_done") +
        "    push.v global.mine\n    push.v global.handed\n    set.v.v eq\n    bf @other_index\n" +
        PrintLine("same index") + "@other_index:\n" +
        Do("buffer_seek", {V("global.mine"), I(0), I(0)}) +
        Into("global.read", "buffer_read", {V("global.mine"), I(kString)}) + PrintVar("global.read") +
        "    push.v global.mymap\n    push.v global.handedmap\n    set.v.v eq\n    bf @other_map\n" +
        PrintLine("same map") + "@other_map:\n" +
        Into("global.read", "ds_map_find_value", {V("global.mymap"), S("k")}) + PrintVar("global.read") +
        Do("game_end", {}) + "@step_done:\n";
    const std::string body = "code ctl_create\n" + create + "    exit.i\nend\ncode ctl_async\n" + async +
                             "    exit.i\nend\ncode ctl_step\n" + step + "    exit.i\nend\n" +
                             "object obj_ctl\n    event create 0 ctl_create\n    event other 68 ctl_async\n"
                             "    event step 0 ctl_step\nend\nroom first speed=60\n    instance obj_ctl 0 0\nend\n";
    const TestGameRun r = RunTestGame(Game("handedbuffer", "", body));
    EXPECT_EQ(r.code, 0) << r.out;
    // The game's buffer took the handed one's index, and holds what it
    // wrote; so does its map.
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"same index", "mine", "same map", "kept"})) << r.out;
}

} // namespace
