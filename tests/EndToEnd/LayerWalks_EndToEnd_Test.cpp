// The runner's walks over a room's layers and their elements on the real
// executable, with game code that moves, destroys or changes what they walk
// from inside: a Draw or Draw GUI event or a layer's begin script that
// moves its own layer or its own element, destroys another layer or an
// instance still to be drawn, or changes the room; a sequence element's
// create or clean-up member that moves its own layer as the room starts or
// ends. Every layer and element is drawn once a frame, made once and
// released once.
#include "TestSupport/TestGameCode.h"
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace gamesrc;

namespace
{

std::string Block(const std::string& name, const std::string& body)
{
    return "code " + name + "\n" + body + "    exit.i\nend\n";
}

// body, run only the first time the block comes here (global.done).
std::string Once(const std::string& body)
{
    return "    push.v global.done\n    push.i 0\n    set.i.v eq\n    bf @once_done\n" + body + I(1) +
           "    pop.v.v global.done\n@once_done:\n";
}

// The lines printed between one "frame" and the next, frame by frame (the
// lines after the last "frame" are left out: that frame may be cut short
// by the game's end).
std::vector<std::vector<std::string>> Frames(const std::vector<std::string>& printed)
{
    std::vector<std::vector<std::string>> frames;
    bool open = false;
    for (const std::string& line : printed)
    {
        if (line == "frame")
        {
            frames.emplace_back();
            open = true;
        }
        else if (open)
            frames.back().push_back(line);
    }
    if (!frames.empty())
        frames.pop_back();
    return frames;
}

struct DrawCase
{
    const char* name;
    int subtype;                    // of the objects' draw events: 0 Draw, 64 Draw GUI
    const char* actor;              // the object whose event acts ("script": la's begin script)
    std::string action;             // what it does, once
    std::vector<std::string> drawn; // what every frame after the first draws, in order
    // What the first frame draws, in any order, when not those.
    std::vector<std::string> first = {};
};

// Layers la (depth 30), lb (20) and lc (10), drawn in that order, with
// obj_a, obj_b and obj_c on them, whose draw events print their letter;
// the actor's event does the action the first time. obj_ctl prints "frame"
// in its Draw Begin event and ends the game at its fifth step (it is
// persistent: room "other" is laid out the same without it).
std::string DrawGame(const DrawCase& c)
{
    std::string source = "bytecode 17\ngame_name \"layer walks\"\nwindow 160 120\nmajor_version 2\n"
                         "room_order 0 1\ngame_speed 60\n";
    source += Block("ctl_create", I(0) + "    pop.v.v global.done\n" + I(0) + "    pop.v.v global.steps\n" +
                                      (std::string(c.actor) == "script"
                                           ? Do("layer_script_begin", {S("la"), I(0)})
                                           : std::string()));
    source += Block("ctl_step", "    push.v global.steps\n" + I(1) + "    add.v.v\n    pop.v.v global.steps\n" +
                                    "    push.v global.steps\n    push.i 5\n    set.i.v eq\n    bf @go_on\n" +
                                    Call("game_end") + "@go_on:\n");
    source += Block("ctl_frame", PrintLine("frame"));
    source += Block("la_begin", Once(c.action));
    source += "script la_begin la_begin\n";
    for (const char* letter : {"a", "b", "c"})
    {
        const std::string l = letter;
        source += Block("draw_" + l, PrintLine(l) + (l == c.actor ? Once(c.action) : std::string()));
    }
    source += "object obj_ctl persistent=1\n    event create 0 ctl_create\n    event step 0 ctl_step\n"
              "    event draw 72 ctl_frame\nend\n";
    for (const char* letter : {"a", "b", "c"})
        source += std::string("object obj_") + letter + "\n    event draw " + std::to_string(c.subtype) +
                  " draw_" + letter + "\nend\n";
    for (const char* room : {"first", "other"})
        source += std::string("room ") + room +
                  " width=160 height=120 speed=60\n"
                  "    layer la depth=30\n    layer lb depth=20\n    layer lc depth=10\n    layer lctl depth=0\n" +
                  (std::string(room) == "first" ? "    instance obj_ctl 0 0 layer=lctl\n" : "") +
                  "    instance obj_a 0 0 layer=la\n    instance obj_b 0 0 layer=lb\n"
                  "    instance obj_c 0 0 layer=lc\nend\n";
    return source;
}

// The element of the first instance on the layer, moved to another.
std::string MoveFirstElement(const char* from, const char* to)
{
    return Do("layer_get_all_elements", {S(from)}, "global.elements") +
           Do("array_get", {V("global.elements"), I(0)}, "global.element") +
           Do("layer_get_id", {S(to)}, "global.to") + Do("layer_element_move", {V("global.element"), V("global.to")});
}

} // namespace

TEST(LayerWalksEndToEnd, EveryLayerAndElementIsDrawnOnceAFrameWhateverTheDrawingGameCodeMoves)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::vector<std::string> abc = {"a", "b", "c"};
    const DrawCase cases[] = {
        {"a Draw event moves its own layer above the rest", 0, "a", Do("layer_depth", {S("la"), I(-100)}),
         {"b", "c", "a"}},
        {"a Draw event moves its own layer below the rest", 0, "b", Do("layer_depth", {S("lb"), I(100)}),
         {"b", "a", "c"}},
        {"a Draw GUI event moves its own layer above the rest", 64, "a", Do("layer_depth", {S("la"), I(-100)}),
         {"b", "c", "a"}},
        {"a Draw event moves its own element to a layer still to draw", 0, "a", MoveFirstElement("la", "lc"),
         {"b", "a", "c"}},
        {"a Draw event moves its own element to a layer drawn already", 0, "c", MoveFirstElement("lc", "la"),
         {"c", "a", "b"}},
        {"a Draw GUI event moves its own element to a layer still to draw", 64, "a",
         MoveFirstElement("la", "lc"), {"b", "a", "c"}},
        {"a layer's begin script moves its layer above the rest", 0, "script",
         Do("layer_depth", {S("la"), I(-100)}), {"b", "c", "a"}},
        {"a Draw event destroys a layer still to draw", 0, "a", Do("layer_destroy", {S("lb")}), {"a", "c"}},
        // (Object 3 is obj_c.)
        {"a Draw event destroys an instance still to draw", 0, "a", Call("instance_destroy", {3}), {"a", "b"}},
        // No event runs once a change of room is asked: the frame goes on
        // without c's Draw event.
        {"a Draw event changes the room", 0, "b", Call("room_goto", {1}), abc, {"a", "b"}},
    };
    for (const DrawCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const TestGameRun run = RunTestGame(DrawGame(c));
        ASSERT_EQ(run.code, 0) << run.out;
        const std::vector<std::vector<std::string>> frames = Frames(run.Printed());
        ASSERT_GE(frames.size(), 3u) << run.out;
        // The frame the game code acted in draws each layer and element
        // once, as do the frames after it (in their new order).
        std::vector<std::string> first = frames[0];
        std::vector<std::string> want = !c.first.empty() ? c.first : c.drawn;
        std::sort(first.begin(), first.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(first, want) << run.out;
        for (size_t f = 1; f < frames.size(); ++f)
            EXPECT_EQ(frames[f], c.drawn) << "frame " << f << "\n" << run.out;
    }
}

namespace
{

// Sequences q1, q2 and q3 on asset layers s1 (depth 10), s2 (20) and s3
// (30), whose create and clean-up members print "made N" and "released
// N"; q1's member named by `mover` moves s1 below the others. obj_ctl ends
// the game at its third step.
std::string SequenceGame(const std::string& mover)
{
    std::string source = "bytecode 17\ngame_name \"layer element walks\"\nmajor_version 2\nroom_order 0\n"
                         "game_speed 60\n";
    const std::string move = Do("layer_depth", {S("s1"), I(100)});
    for (const char* n : {"1", "2", "3"})
    {
        const std::string k = n;
        source += Block("made_" + k, PrintLine("made " + k) + (k == "1" && mover == "create" ? move : ""));
        source += Block("released_" + k, PrintLine("released " + k) + (k == "1" && mover == "cleanup" ? move : ""));
        source += "script made_" + k + " made_" + k + "\nscript released_" + k + " released_" + k + "\n";
    }
    source += Block("ctl_create", Call("alarm_set", {0, 3})) + Block("ctl_quit", Call("game_end"));
    for (const char* n : {"1", "2", "3"})
    {
        const std::string k = n;
        source += "sequence q" + k + " length=10 loop=loop speed=1 speed_type=frames\n    event create made_" + k +
                  "\n    event cleanup released_" + k + "\nend\n";
    }
    source += "object obj_ctl\n    event create 0 ctl_create\n    event alarm 0 ctl_quit\nend\n"
              "room first speed=60\n";
    for (const char* n : {"1", "2", "3"})
    {
        const std::string k = n;
        source += "    layer s" + k + " type=assets depth=" + k + "0\n    asset_sequence e" + k + " q" + k +
                  " 0 0\n";
    }
    source += "    layer inst depth=0\n    instance obj_ctl 0 0 layer=inst\nend\n";
    return source;
}

} // namespace

TEST(LayerWalksEndToEnd, EveryLayersElementsAreMadeAndReleasedOnceWhateverTheirMembersMove)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    for (const char* mover : {"create", "cleanup"})
    {
        SCOPED_TRACE(mover);
        const TestGameRun run = RunTestGame(SequenceGame(mover));
        ASSERT_EQ(run.code, 0) << run.out;
        std::vector<std::string> printed = run.Printed();
        std::vector<std::string> made(printed.begin(), printed.begin() + std::min<size_t>(3, printed.size()));
        EXPECT_EQ(made, (std::vector<std::string>{"made 1", "made 2", "made 3"})) << run.out;
        std::sort(printed.begin(), printed.end());
        EXPECT_EQ(printed, (std::vector<std::string>{"made 1", "made 2", "made 3", "released 1", "released 2",
                                                     "released 3"}))
            << run.out;
    }
}
