// Builtins that remove or change several instances, with an exception out of
// one instance's Destroy or Clean Up event caught by a handler around the
// call: the instance whose event threw is still removed (or changed) whole,
// its Clean Up included; the instances not reached stay as they were; and
// the exception reaches its handler. The same for rooms that end while an
// event of theirs catches such an exception. And an instance that
// instance_change turned into another object is that object for every walk
// at once: counted, found, visited and destroyed as the new one only.
//
// The games print every event as it runs: "D<tag>" (Destroy), "C<tag>"
// (Clean Up), "N<tag>" (the new object's Create), "X<tag>" and "Y<tag>"
// (the new object's Destroy and Clean Up), where the tag is the instance's
// number in its row (1, 2, 3 in the order they were made).
#include "TestSupport/TestGameCode.h"
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

using namespace gamesrc;

std::string Tail(const std::string& out)
{
    return out.substr(out.size() > 8000 ? out.size() - 8000 : 0);
}

// Object indices, in the order the source declares them.
constexpr int kVictim = 0;
constexpr int kChanged = 1;
constexpr int kEnder = 2;

// Which event raises (global.arm_event) and how (global.arm_kind).
constexpr int kNoEvent = 0;
constexpr int kDestroyEvent = 1;
constexpr int kCleanUpEvent = 2;
constexpr int kRuntime = 1;
constexpr int kThrown = 2;

// Prints "> " and the pieces joined: a piece is either text in quotes or
// code that leaves a value on the stack (turned into its string).
std::string PrintJoined(const std::vector<std::string>& pieces)
{
    std::string code = S("> ");
    for (const std::string& piece : pieces)
    {
        if (!piece.empty() && piece[0] == '"')
            code += "    push.s " + piece + "\n    conv.s.v\n";
        else
            code += piece + "    call.i string 1\n";
        code += "    add.v.v\n";
    }
    return code + "    call.i show_debug_message 1\n    popz.v\n";
}

// Three obj_victim instances at (50, 50), the first one's id in global.v1,
// tagged 1, 2, 3 by their Create.
std::string MakeVictims()
{
    std::string code = "    push.i 0\n    conv.i.v\n    pop.v.v global.serial\n";
    for (int i = 0; i < 3; ++i)
        code += Do("instance_create_depth", {I(50), I(50), I(0), I(kVictim)}, i == 0 ? "global.v1" : "");
    return code;
}

std::string Number(int object)
{
    return I(object) + "    call.i instance_number 1\n";
}

// An event that prints its letter and the instance's tag, then raises
// when it is the armed one.
std::string EventCode(const std::string& name, const std::string& letter, int event)
{
    std::string code = "code " + name + "\n" + PrintJoined({"\"" + letter + "\"", V("self.tag")});
    if (event != kNoEvent)
        code += Do("txs_Script_raise", {I(event)});
    return code + "    exit.i\nend\n";
}

// The objects, scripts and events every game here shares. raise(event)
// raises once when that event is armed, after letting global.arm_skip of
// its runs pass: the runtime error of "a" + 1, or the thrown string
// "thrown". enders(event, kind) makes one obj_ender and
// three victims at (50, 50) and arms the event.
const std::string kCommon = R"(code txs_GlobalScript_init
    push.i 0
    conv.i.v
    pop.v.v global.arm_event
    push.i 0
    conv.i.v
    pop.v.v global.arm_kind
    push.i 0
    conv.i.v
    pop.v.v global.arm_skip
    push.i 0
    conv.i.v
    pop.v.v global.serial
    push.i 0
    conv.i.v
    pop.v.v global.visits
    exit.i
end
glob txs_GlobalScript_init
code txs_Script_raise args=1
    push.v global.arm_event
    push.v argument.argument0
    set.v.v eq
    bf @none
    push.v global.arm_skip
    push.i 0
    conv.i.v
    set.v.v gt
    bf @now
    push.v global.arm_skip
    push.i 1
    conv.i.v
    sub.v.v
    pop.v.v global.arm_skip
    b @none
@now:
    push.i 0
    conv.i.v
    pop.v.v global.arm_event
    push.v global.arm_kind
    push.i 1
    conv.i.v
    set.v.v eq
    bf @thrown
    push.s "a"
    conv.s.v
    push.i 1
    conv.i.v
    add.v.v
    pop.v.v global.z
@thrown:
    push.s "thrown"
    conv.s.v
    call.i "@@throw@@" 1
    popz.v
@none:
    push.i 0
    conv.i.v
    ret.v
end
script txs_Script_raise txs_Script_raise
code txs_Script_victims
)" + MakeVictims() + R"(    push.i 0
    conv.i.v
    ret.v
end
script txs_Script_victims txs_Script_victims
code txs_Script_enders args=2
)" + Do("instance_create_depth", {I(0), I(0), I(0), I(kEnder)}) +
                            Do("txs_Script_victims", {}) + R"(    push.v argument.argument0
    pop.v.v global.arm_event
    push.v argument.argument1
    pop.v.v global.arm_kind
    push.i 0
    conv.i.v
    ret.v
end
script txs_Script_enders txs_Script_enders
code victim_create
    push.v global.serial
    push.i 1
    conv.i.v
    add.v.v
    pop.v.v global.serial
    push.v global.serial
    pop.v.v self.tag
    exit.i
end
)" + EventCode("victim_destroy", "D", kDestroyEvent) +
                            EventCode("victim_cleanup", "C", kCleanUpEvent) +
                            EventCode("changed_create", "N", kNoEvent) +
                            EventCode("changed_destroy", "X", kNoEvent) +
                            EventCode("changed_cleanup", "Y", kNoEvent) + R"(code ender_room_end
    local e
)" + PrintLine("room end") + TryCatch(Do("instance_destroy", {I(kVictim)}), PrintLine("caught")) +
                            R"(    exit.i
end
sprite spr_block
    size 16 16
    bbox 0 0 15 15
    frame none
end
object obj_victim sprite=0
    event create 0 victim_create
    event destroy 0 victim_destroy
    event cleanup 0 victim_cleanup
end
object obj_changed sprite=0
    event create 0 changed_create
    event destroy 0 changed_destroy
    event cleanup 0 changed_cleanup
end
object obj_ender
    event other 5 ender_room_end
end
)";

// What a way does to each instance it reaches.
enum class Op
{
    Destroy,     // Destroy, then Clean Up, then removal
    CleanUpOnly, // instance_destroy(obj, false): Clean Up, then removal
    Change       // Destroy, Clean Up, the change, the new object's Create
};

// The order in which a builtin reaches the victims: as they were made, last
// first (a with-block; a layer, which holds its newest instance first), or
// only the first one made.
enum class Reach
{
    Made,
    Reversed,
    First
};

// One builtin over the victims: the lines that call it (inside the row's
// try), the order in which it reaches them and what it does.
struct Way
{
    const char* name;
    std::string run;
    Reach reach;
    Op op;
    bool removesLayer = false; // global.layer goes when nothing stops it
};

// The tags a way reaches, in its order, of count victims.
std::vector<int> Order(const Way& way, int count)
{
    std::vector<int> tags;
    for (int tag = 1; tag <= (way.reach == Reach::First ? 1 : count); ++tag)
        tags.push_back(tag);
    if (way.reach == Reach::Reversed)
        std::reverse(tags.begin(), tags.end());
    return tags;
}

std::vector<Way> Ways()
{
    const std::string withVictims =
        "    push.e " + std::to_string(kVictim) + "\n    pushenv @with_end\n@with_body:\n";
    const std::string withEnd = "@with_end:\n    popenv @with_body\n";
    return {
        {"destroy_object", Do("instance_destroy", {I(kVictim)}), Reach::Made, Op::Destroy},
        {"destroy_id", Do("instance_destroy", {V("global.v1")}), Reach::First, Op::Destroy},
        {"destroy_all", Do("instance_destroy", {I(-3)}), Reach::Made, Op::Destroy},
        {"destroy_no_event", Do("instance_destroy", {I(kVictim), I(0)}), Reach::Made, Op::CleanUpOnly},
        {"with_destroy", withVictims + Do("instance_destroy", {}) + withEnd, Reach::Reversed, Op::Destroy},
        // The same from a script that script_execute runs: a nested run
        // between the handler and the builtin.
        {"destroy_nested", Do("script_execute", {"    push.i txs_Script_destroy_victims\n    conv.i.v\n"}),
         Reach::Made, Op::Destroy},
        {"position_destroy", Do("position_destroy", {I(55), I(55)}), Reach::Made, Op::Destroy},
        {"with_change", withVictims + Do("instance_change", {I(kChanged), I(1)}) + withEnd, Reach::Reversed,
         Op::Change},
        {"position_change", Do("position_change", {I(55), I(55), I(kChanged), I(1)}), Reach::Made,
         Op::Change},
    };
}

// The builtins that remove the instances of a layer: the victims of the
// five-victim rows are on global.layer.
std::vector<Way> LayerWays()
{
    return {
        {"layer_destroy_instances", Do("layer_destroy_instances", {V("global.layer")}), Reach::Reversed,
         Op::Destroy},
        {"layer_destroy", Do("layer_destroy", {V("global.layer")}), Reach::Reversed, Op::Destroy, true},
    };
}

// A table of rows: the rows of "three" make three victims with
// instance_create_depth, and raise at the first run of the armed event;
// those of "five" make five victims on a layer of their own
// (global.layer), let the armed event's first two runs pass, and end their
// summary with "layer=<whether global.layer is still there>".
struct Table
{
    const char* prefix; // of each row's first line and script name
    int count;          // victims
    int skip;           // runs of the armed event that pass
    bool layered() const { return count != 3; }
};
constexpr Table kThree = {"row", 3, 0};
constexpr Table kFive = {"row5", 5, 2};

std::string RowScriptName(const Table& table, const Way& way)
{
    return std::string("txs_Script_") + table.prefix + "_" + way.name;
}

// The script of one way: makes the victims, arms (event, kind), runs the
// way in a try, then prints "caught=<the catch ran> number=<obj_victim
// instances> changed=<obj_changed instances>" and removes what is left
// without its Destroy (so the survivors print their Clean Up).
std::string RowScript(const Table& table, const Way& way)
{
    const std::string name = RowScriptName(table, way);
    std::string make = Do("txs_Script_victims", {});
    std::string layerExists, layerGone;
    std::vector<std::string> summary = {"\"caught=\"",   V("global.caught"), "\" number=\"",
                                        Number(kVictim), "\" changed=\"",    Number(kChanged)};
    if (table.layered())
    {
        make = "    push.i 0\n    conv.i.v\n    pop.v.v global.serial\n" +
               Do("layer_create", {I(-100), S("victims")}, "global.layer");
        for (int i = 0; i < table.count; ++i)
            make += Do("instance_create_layer", {I(50), I(50), V("global.layer"), I(kVictim)},
                       i == 0 ? "global.v1" : "");
        layerExists = V("global.layer") + "    call.i layer_exists 1\n";
        summary.push_back("\" layer=\"");
        summary.push_back(layerExists);
        layerGone = layerExists + "    bf @gone\n" + Do("layer_destroy", {V("global.layer")}) + "@gone:\n";
    }
    return "code " + name + " args=2\n    local e\n" +
           PrintJoined({"\"" + std::string(table.prefix) + " " + way.name + " \"", V("argument.argument0"),
                        "\" \"", V("argument.argument1")}) +
           make + R"(    push.i 0
    conv.i.v
    pop.v.v global.caught
    push.v argument.argument0
    pop.v.v global.arm_event
    push.v argument.argument1
    pop.v.v global.arm_kind
)" + I(table.skip) +
           "    pop.v.v global.arm_skip\n" +
           TryCatch(way.run, "    push.i 1\n    conv.i.v\n    pop.v.v global.caught\n") +
           R"(    push.i 0
    conv.i.v
    pop.v.v global.arm_event
    push.i 0
    conv.i.v
    pop.v.v global.arm_skip
)" + PrintJoined(summary) +
           Do("instance_destroy", {I(kVictim), I(0)}) + Do("instance_destroy", {I(kChanged), I(0)}) +
           layerGone + "    push.i 0\n    conv.i.v\n    ret.v\nend\nscript " + name + " " + name + "\n";
}

struct Row
{
    const Way* way;
    int event;
    int kind;
};

// The lines a row of the table prints when every instance the way reaches
// is removed or changed whole and the way stops at the one whose event
// raised.
std::vector<std::string> Expected(const Table& table, const Row& row)
{
    const int count = table.count;
    int skip = table.skip;
    std::vector<std::string> lines = {std::string(table.prefix) + " " + row.way->name + " " +
                                      std::to_string(row.event) + " " + std::to_string(row.kind)};
    bool raised = false;
    std::vector<int> reached;
    for (const int tag : Order(*row.way, count))
    {
        const std::string t = std::to_string(tag);
        const bool destroyEvent = row.way->op != Op::CleanUpOnly;
        if (destroyEvent)
            lines.push_back("D" + t);
        lines.push_back("C" + t);
        if (row.way->op == Op::Change)
            lines.push_back("N" + t);
        reached.push_back(tag);
        if (row.event == kCleanUpEvent || (row.event == kDestroyEvent && destroyEvent))
        {
            if (skip-- == 0)
            {
                raised = true;
                break;
            }
        }
    }
    const int changed = row.way->op == Op::Change ? int(reached.size()) : 0;
    std::string summary = "caught=" + std::to_string(raised ? 1 : 0) +
                          " number=" + std::to_string(count - int(reached.size())) +
                          " changed=" + std::to_string(changed);
    if (table.layered())
        summary += std::string(" layer=") + (row.way->removesLayer && !raised ? "0" : "1");
    lines.push_back(summary);
    // What is left: the victims not reached, by their making; then the
    // changed ones, in the order they changed.
    for (int tag = 1; tag <= count; ++tag)
    {
        bool was = false;
        for (const int r : reached)
            was = was || r == tag;
        if (!was)
            lines.push_back("C" + std::to_string(tag));
    }
    if (changed > 0)
        for (const int tag : reached)
            lines.push_back("Y" + std::to_string(tag));
    return lines;
}

// Runs the rows one after another in the first room's creation code (no
// instance of the room is the caller, so instance_destroy(all) reaches the
// victims alone) and checks what each printed.
void RunTable(const Table& table, const std::vector<Way>& ways, const std::vector<Row>& rows)
{
    std::string source = "bytecode 17\ngame_name \"removal\"\nwindow 320 240\nroom_order 0\n" + kCommon;
    source += "code txs_Script_destroy_victims\n" + Do("instance_destroy", {I(kVictim)}) +
              "    push.i 0\n    conv.i.v\n    ret.v\nend\nscript txs_Script_destroy_victims "
              "txs_Script_destroy_victims\n";
    std::string walk;
    for (const Way& way : ways)
        source += RowScript(table, way);
    for (const Row& row : rows)
        walk += Do(RowScriptName(table, *row.way), {I(row.event), I(row.kind)});
    source += "code table\n" + walk + Call("game_end") + "    exit.i\nend\n";
    source += "room first speed=60 creation=table\nend\n";

    const TestGameRun r = RunTestGame(source);
    EXPECT_EQ(r.code, 0) << Tail(r.out);
    EXPECT_EQ(r.out.find("ERROR!!!"), std::string::npos) << Tail(r.out);
    // The printed lines by row, each row from its first line on.
    const std::string first = std::string(table.prefix) + " ";
    std::vector<std::vector<std::string>> blocks;
    for (const std::string& line : r.Printed())
    {
        if (line.rfind(first, 0) == 0 || blocks.empty())
            blocks.emplace_back();
        blocks.back().push_back(line);
    }
    ASSERT_EQ(blocks.size(), rows.size()) << Tail(r.out);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(blocks[i], Expected(table, rows[i]));
}

} // namespace

// Every way × (nothing raised, Destroy raises, Clean Up raises) × (runtime
// error, thrown value), one after another in the first room's creation
// code (no instance of the room is the caller, so instance_destroy(all)
// reaches the victims alone).
TEST(InstanceRemovalEndToEnd, AnExceptionOutOfAnEventStopsTheBuiltinAfterThatInstanceIsDoneWhole)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    static const std::vector<Way> ways = Ways();
    std::vector<Row> rows;
    for (const Way& way : ways)
    {
        rows.push_back({&way, kNoEvent, kThrown});
        for (const int event : {kDestroyEvent, kCleanUpEvent})
            for (const int kind : {kRuntime, kThrown})
                rows.push_back({&way, event, kind});
    }
    RunTable(kThree, ways, rows);
}

// Every builtin that removes (or changes) a set of instances, over five
// victims on a layer, with the third one it reaches raising from its
// Destroy (or, for instance_destroy(obj, false), its Clean Up) event and a
// handler around the call: the first three are removed (or changed) whole,
// the fourth and fifth stay as they were with no event run, and the
// exception reaches its handler. layer_destroy keeps its layer then, with
// what it did not reach.
TEST(InstanceRemovalEndToEnd, AnExceptionOutOfTheThirdInstanceStopsEveryRemovalThere)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    std::vector<Way> ways;
    for (const Way& way : Ways())
        if (way.reach != Reach::First)
            ways.push_back(way);
    for (const Way& way : LayerWays())
        ways.push_back(way);
    std::vector<Row> rows;
    for (const Way& way : ways)
        for (const int event : {kDestroyEvent, kCleanUpEvent})
            for (const int kind : {kRuntime, kThrown})
                rows.push_back({&way, event, kind});
    RunTable(kFive, ways, rows);
}

// Rooms that end by room_goto, room_restart and game_end, each with an
// obj_ender whose Room End destroys the three victims inside a try and the
// first one's Destroy (a thrown value, then a runtime error) or Clean Up
// (thrown) raising: the first victim is removed whole, and the two it
// stopped the builtin before still get their Clean Up as the room goes.
TEST(InstanceRemovalEndToEnd, ARoomThatEndsGivesEveryInstanceItsCleanUp)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    std::string source =
        "bytecode 17\ngame_name \"removalrooms\"\nwindow 320 240\nroom_order 0 1\n" + kCommon;
    source += "code first_creation\n" + PrintLine("first room") +
              Do("txs_Script_enders", {I(kDestroyEvent), I(kThrown)}) + Call("room_goto", {1}) +
              "    exit.i\nend\n";
    source += R"(code again_creation
    push.v global.visits
    push.i 1
    conv.i.v
    add.v.v
    pop.v.v global.visits
)" + PrintJoined({"\"second room, visit \"", V("global.visits")}) +
              R"(    push.v global.visits
    push.i 1
    conv.i.v
    set.v.v eq
    bf @last
)" + Do("txs_Script_enders", {I(kDestroyEvent), I(kRuntime)}) +
              Call("room_restart") + "    exit.i\n@last:\n" +
              Do("txs_Script_enders", {I(kCleanUpEvent), I(kThrown)}) + Call("game_end") +
              "    exit.i\nend\n";
    source += "room first speed=60 creation=first_creation\nend\nroom again speed=60 "
              "creation=again_creation\nend\n";

    const TestGameRun r = RunTestGame(source);
    EXPECT_EQ(r.code, 0) << Tail(r.out);
    EXPECT_EQ(r.out.find("ERROR!!!"), std::string::npos) << Tail(r.out);
    const std::vector<std::string> ending = {"room end", "D1", "C1", "caught", "C2", "C3"};
    std::vector<std::string> expected = {"first room"};
    for (const char* next : {"second room, visit 1", "second room, visit 2", ""})
    {
        expected.insert(expected.end(), ending.begin(), ending.end());
        if (*next != '\0')
            expected.push_back(next);
    }
    EXPECT_EQ(r.Printed(), expected) << Tail(r.out);
}

// layer_destroy of a layer that holds the three victims, inside a try, with
// the first one's Destroy throwing: the layer stops there, so it stays,
// holding the two victims it did not reach, alive and with no event run; a
// second layer_destroy then takes them with their events, and the layer.
TEST(InstanceRemovalEndToEnd, ALayerThatStopsAtAThrowerStaysWithWhatItDidNotReach)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    std::string make = "    push.i 0\n    conv.i.v\n    pop.v.v global.serial\n" +
                       Do("layer_create", {I(-100), S("victims")}, "global.layer");
    for (int i = 0; i < 3; ++i)
        make += Do("instance_create_layer", {I(50), I(50), V("global.layer"), I(kVictim)});
    const std::string state = PrintJoined(
        {"\"number=\"", Number(kVictim), "\" layer=\"", V("global.layer") + "    call.i layer_exists 1\n",
         "\" holds=\"", I(kVictim) + V("global.layer") + "    call.i layer_has_instance 2\n"});
    const std::string table =
        "code table\n    local e\n" + make + "    push.i 1\n    conv.i.v\n    pop.v.v global.arm_event\n" +
        "    push.i 2\n    conv.i.v\n    pop.v.v global.arm_kind\n" +
        TryCatch(Do("layer_destroy", {V("global.layer")}), PrintLine("caught")) + state +
        Do("layer_destroy", {V("global.layer")}) + state + Call("game_end") + "    exit.i\nend\n";
    const std::string source = "bytecode 17\ngame_name \"removallayer\"\nwindow 320 240\nroom_order 0\n" +
                               kCommon + table + "room first speed=60 creation=table\nend\n";

    const TestGameRun r = RunTestGame(source);
    EXPECT_EQ(r.code, 0) << Tail(r.out);
    // The layer holds its newest instance first: the third made throws.
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"D3", "C3", "caught", "number=2 layer=1 holds=1", "D2",
                                                     "C2", "D1", "C1", "number=0 layer=0 holds=-1"}))
        << Tail(r.out);
}

// A sequence that goes with the five instances its tracks made, destroyed
// inside a try with the third one's Destroy throwing: the first three are
// removed whole, the fourth and fifth stay, no longer the sequence's, with
// no event run, and the exception reaches the handler.
TEST(InstanceRemovalEndToEnd, ASequenceThatGoesStopsAtTheThrower)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    std::string tracks;
    for (int i = 0; i < 5; ++i)
        tracks +=
            "    track InstanceTrack \"v" + std::to_string(i + 1) + "\"\n    key 0 obj_victim length=60\n";
    const std::string source =
        "bytecode 17\ngame_name \"removalsequence\"\nwindow 320 240\nroom_order 0\n" + kCommon +
        "code ctl_create\n" + Do("layer_sequence_create", {S("seq"), I(50), I(50), I(0)}, "global.seq") +
        Call("alarm_set", {0, 3}) + "    exit.i\nend\ncode ctl_go\n    local e\n" +
        "    push.i 1\n    conv.i.v\n    pop.v.v global.arm_event\n" +
        "    push.i 2\n    conv.i.v\n    pop.v.v global.arm_kind\n" +
        "    push.i 2\n    conv.i.v\n    pop.v.v global.arm_skip\n" +
        TryCatch(Do("layer_sequence_destroy", {V("global.seq")}), PrintLine("caught")) +
        PrintJoined({"\"number=\"", Number(kVictim), "\" in_sequence=\"", V("0.in_sequence")}) +
        Do("instance_destroy", {I(kVictim), I(0)}) + Call("game_end") + "    exit.i\nend\n" +
        "sequence \"five\" length=60 loop=loop speed=1 speed_type=frames\n" + tracks +
        "end\nobject obj_ctl\n    event create 0 ctl_create\n    event alarm 0 ctl_go\nend\n"
        "room first speed=60\n    layer \"seq\" type=assets depth=10\n    layer \"inst\" depth=0\n"
        "    instance obj_ctl 0 0 layer=inst\nend\n";

    const TestGameRun r = RunTestGame(source);
    EXPECT_EQ(r.code, 0) << Tail(r.out);
    EXPECT_EQ(r.out.find("ERROR!!!"), std::string::npos) << Tail(r.out);
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"D1", "C1", "D2", "C2", "D3", "C3", "caught",
                                                     "number=2 in_sequence=0", "C4", "C5"}))
        << Tail(r.out);
}

// instance_change(obj_changed, false) of an obj_victim: before the change
// is applied between the stages, obj_victim has no instance for
// instance_number, instance_exists, instance_find, with and
// instance_destroy, and obj_changed has it for all of them.
TEST(InstanceRemovalEndToEnd, AChangedInstanceIsItsNewObjectForEveryWalk)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    // The counts of a target, on one line: instance_number, instance_exists,
    // whether instance_find(obj, 0) is the instance, and how many times a
    // with-block runs.
    auto counts = [](const std::string& label, int object)
    {
        const std::string with =
            "    push.i 0\n    conv.i.v\n    pop.v.v global.n\n    push.e " + std::to_string(object) +
            "\n    pushenv @" + label + "_end\n@" + label +
            "_body:\n    push.v global.n\n    push.i 1\n    conv.i.v\n    add.v.v\n    pop.v.v "
            "global.n\n@" +
            label + "_end:\n    popenv @" + label + "_body\n";
        return with + PrintJoined({"\"" + label + " number=\"", Number(object), "\" exists=\"",
                                   I(object) + "    call.i instance_exists 1\n", "\" found=\"",
                                   I(0) + I(object) + "    call.i instance_find 2\n" + V("global.v1") +
                                       "    set.v.v eq\n    conv.b.v\n",
                                   "\" with=\"", V("global.n")});
    };
    const std::string table =
        "code table\n" + Do("instance_create_depth", {I(50), I(50), I(0), I(kVictim)}, "global.v1") +
        "    push.v global.v1\n    push.e -9\n    pushenv @change_end\n@change_body:\n" +
        Do("instance_change", {I(kChanged), I(0)}) + "@change_end:\n    popenv @change_body\n" +
        counts("victim", kVictim) + counts("changed", kChanged) + Do("instance_destroy", {I(kVictim)}) +
        PrintLine("victims destroyed") + Do("instance_destroy", {I(kChanged)}) + Call("game_end") +
        "    exit.i\nend\n";
    const std::string source = "bytecode 17\ngame_name \"removalchange\"\nwindow 320 240\nroom_order 0\n" +
                               kCommon + table + "room first speed=60 creation=table\nend\n";

    const TestGameRun r = RunTestGame(source);
    EXPECT_EQ(r.code, 0) << Tail(r.out);
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"victim number=0 exists=0 found=0 with=0",
                                                     "changed number=1 exists=1 found=1 with=1",
                                                     "victims destroyed", "X1", "Y1"}))
        << Tail(r.out);
}
