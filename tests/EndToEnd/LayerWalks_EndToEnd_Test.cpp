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

namespace
{

// The lines the game printed that hold a letter, sorted (one frame's draw
// events, in whatever order the layers now have).
std::vector<std::string> Sorted(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

struct ReAddCase
{
    const char* actor; // its draw event does the action
    std::string action;
};

// Layers l1 (depth 60) to l6 (10), drawn in that order, with one instance
// of a1 .. a5 on l1 .. l5 and one of z on l6. Each object's draw event of
// the subtype prints its name; each actor's event then does its action,
// every time: puts its instance back on the layer it stands on, or on l6,
// still ahead. obj_ctl (on lctl, depth 0) prints "frame" in its step and
// ends the game at its sixth. A guard keeps a walk that visits the same
// instances again and again finite: past 40 visits in a frame the actions
// stop.
std::string ReAddGame(int subtype, const std::vector<ReAddCase>& actors)
{
    std::string source = "bytecode 17\ngame_name \"layer re-adds\"\nwindow 160 120\nmajor_version 2\n"
                         "room_order 0\ngame_speed 60\n";
    source += Block("ctl_create", I(0) + "    pop.v.v global.steps\n" + I(0) + "    pop.v.v global.visits\n");
    source += Block("ctl_step", PrintLine("frame") + I(0) + "    pop.v.v global.visits\n" +
                                    "    push.v global.steps\n" + I(1) + "    add.v.v\n    pop.v.v global.steps\n" +
                                    "    push.v global.steps\n    push.i 6\n    set.i.v eq\n    bf @go_on\n" +
                                    Call("game_end") + "@go_on:\n");
    const std::string count = "    push.v global.visits\n" + I(1) + "    add.v.v\n    pop.v.v global.visits\n";
    const std::string guard = "    push.v global.visits\n    push.i 40\n    set.i.v lt\n    bf @stop\n";
    for (const ReAddCase& a : actors)
        source += Block(std::string("draw_") + a.actor,
                        PrintLine(a.actor) + count + guard + a.action + "@stop:\n");
    source += Block("draw_z", PrintLine("z"));
    source += "object obj_ctl\n    event create 0 ctl_create\n    event step 0 ctl_step\nend\n";
    for (const ReAddCase& a : actors)
        source += std::string("object obj_") + a.actor + "\n    event draw " + std::to_string(subtype) + " draw_" +
                  a.actor + "\nend\n";
    source += "object obj_z\n    event draw " + std::to_string(subtype) + " draw_z\nend\n";
    source += "room first width=160 height=120 speed=60\n";
    for (int l = 1; l <= 6; ++l)
        source += "    layer l" + std::to_string(l) + " depth=" + std::to_string(70 - 10 * l) + "\n";
    source += "    layer lctl depth=0\n    instance obj_ctl 0 0 layer=lctl\n";
    for (size_t i = 0; i < actors.size(); ++i)
        source += std::string("    instance obj_") + actors[i].actor + " 0 0 layer=l" + std::to_string(i + 1) + "\n";
    source += "    instance obj_z 0 0 layer=l6\nend\n";
    return source;
}

} // namespace

// A draw event that puts its instance back on the layer it stands on, or
// on a layer still to be drawn, leaves the walk to end: each instance's
// event runs once a frame, the moved one on its new layer from the next
// frame on.
TEST(LayerWalksEndToEnd, EachInstancesDrawEventsRunOnceAFrameWhateverLayerItPutsItselfOnInThem)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::vector<ReAddCase> actors = {
        {"a1", V("self.layer") + "    pop.v.v self.layer\n"},
        {"a2", Do("layer_get_id", {S("l2")}, "self.layer")},
        {"a3", Do("layer_add_instance", {V("self.layer"), V("self.id")})},
        {"a4", Do("layer_get_id", {S("l6")}, "self.layer")},
        {"a5", Do("layer_add_instance", {S("l6"), V("self.id")})},
    };
    const std::vector<std::string> once = {"a1", "a2", "a3", "a4", "a5", "z"};
    // Draw, Draw Begin, Draw GUI, Post Draw.
    for (const int subtype : {0, 72, 64, 77})
    {
        SCOPED_TRACE(subtype);
        const TestGameRun run = RunTestGame(ReAddGame(subtype, actors));
        ASSERT_EQ(run.code, 0) << run.out;
        const std::vector<std::vector<std::string>> frames = Frames(run.Printed());
        ASSERT_GE(frames.size(), 4u) << run.out;
        for (size_t f = 0; f < frames.size(); ++f)
            EXPECT_EQ(Sorted(frames[f]), once) << "frame " << f << "\n" << run.out;
        // From the frame after the move on, the moved ones are drawn on l6.
        const std::vector<std::string>& last = frames.back();
        ASSERT_EQ(last.size(), once.size()) << run.out;
        EXPECT_EQ(std::vector<std::string>(last.begin(), last.begin() + 3),
                  (std::vector<std::string>{"a1", "a2", "a3"}))
            << run.out;
    }
}

namespace
{

// Layer main (depth 0) holds obj_r, obj_g and obj_b, drawn by their sprite
// (the walker's red, green and blue frames, four times as large: a 16 x 16
// square at (8, 8) of each 32 x 32 picture) at x 0, 40 and 80, and a sprite
// element after them, its white frame at x 120 (made by obj_ctl's Create
// event, as an element joins a layer after its instances). Their Draw GUI events print
// their letters. obj_ctl, on layer ctl below them (depth 100, drawn first),
// does `act` once in its event of the subtype and prints, in its Draw End
// event, the colour of each square's middle, in that order; its step prints
// "frame" and ends the game at its fifth.
std::string DeactivateGame(int subtype, const std::string& act)
{
    std::string source = std::string("bytecode 17\ngame_name \"layer deactivations\"\nwindow 160 120\n"
                                     "major_version 2\nroom_order 0\ngame_speed 60\n") +
                         "sprite spr_walk\n    frames \"" + TALVEXION_SOURCE_DIR +
                         "/tests/Files/Sprite/fixtures/walk.png\" 4\nend\n";
    const std::string sprite = Do("layer_sprite_create", {S("main"), I(120), I(0), I(0)}, "global.sprite") +
                               Do("layer_sprite_index", {V("global.sprite"), I(3)}) +
                               Do("layer_sprite_speed", {V("global.sprite"), I(0)}) +
                               Do("layer_sprite_xscale", {V("global.sprite"), I(4)}) +
                               Do("layer_sprite_yscale", {V("global.sprite"), I(4)});
    source += Block("ctl_create",
                    I(0) + "    pop.v.v global.done\n" + I(0) + "    pop.v.v global.steps\n" + sprite);
    source += Block("ctl_step", PrintLine("frame") + "    push.v global.steps\n" + I(1) +
                                    "    add.v.v\n    pop.v.v global.steps\n" +
                                    "    push.v global.steps\n    push.i 5\n    set.i.v eq\n    bf @go_on\n" +
                                    Call("game_end") + "@go_on:\n");
    source += Block("ctl_act", Once(act));
    std::string probes;
    for (const int x : {16, 56, 96, 136})
        probes += Do("draw_getpixel", {I(x), I(16)}, "global.p") + PrintVar("global.p");
    source += Block("ctl_probe", probes);
    const char* letters[] = {"r", "g", "b"};
    for (int k = 0; k < 3; ++k)
    {
        const std::string l = letters[k];
        source += Block("make_" + l, "    push.e 0\n    pop.v.i self.image_speed\n    push.e " + std::to_string(k) +
                                         "\n    pop.v.i self.image_index\n    push.e 4\n"
                                         "    pop.v.i self.image_xscale\n    push.e 4\n    pop.v.i self.image_yscale\n");
        source += Block("gui_" + l, PrintLine(l));
    }
    source += "object obj_ctl\n    event create 0 ctl_create\n    event step 0 ctl_step\n    event draw " +
              std::to_string(subtype) + " ctl_act\n    event draw 73 ctl_probe\nend\n";
    for (const char* l : letters)
        source += std::string("object obj_") + l + " sprite=0\n    event create 0 make_" + l +
                  "\n    event draw 64 gui_" + l + "\nend\n";
    source += "room first width=160 height=120 speed=60 colour=0\n    layer ctl depth=100\n"
              "    instance obj_ctl 0 100 layer=ctl\n    layer main depth=0\n"
              "    instance obj_r 0 0 layer=main\n    instance obj_g 40 0 layer=main\n"
              "    instance obj_b 80 0 layer=main\nend\n";
    return source;
}

} // namespace

// A Draw Begin or Draw event that deactivates instances of a layer still to
// be drawn hides those and only those: every other instance and element of
// the layer is drawn in that frame and after, and gets its Draw GUI event.
TEST(LayerWalksEndToEnd, ADrawEventThatDeactivatesInstancesLeavesTheRestOfTheirLayerDrawn)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string red = "255", green = "65280", blue = "16711680", white = "16777215", none = "0";
    struct Case
    {
        const char* name;
        int subtype; // of obj_ctl's acting event: 72 Draw Begin, 0 Draw
        std::string act;
        std::vector<std::string> drawn; // the four middles, then the Draw GUI letters
    };
    const Case cases[] = {
        {"Draw Begin deactivates r", 72, Call("instance_deactivate_object", {1}), {none, green, blue, white, "b", "g"}},
        {"Draw Begin deactivates g", 72, Call("instance_deactivate_object", {2}), {red, none, blue, white, "b", "r"}},
        {"Draw Begin deactivates b", 72, Call("instance_deactivate_object", {3}), {red, green, none, white, "g", "r"}},
        {"Draw deactivates r", 0, Call("instance_deactivate_object", {1}), {none, green, blue, white, "b", "g"}},
        {"Draw Begin deactivates the region of r", 72, Call("instance_deactivate_region", {0, 0, 31, 31, 1, 1}),
         {none, green, blue, white, "b", "g"}},
        {"Draw Begin deactivates all but itself", 72, Call("instance_deactivate_all", {1}),
         {none, none, none, white}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const TestGameRun run = RunTestGame(DeactivateGame(c.subtype, c.act));
        ASSERT_EQ(run.code, 0) << run.out;
        const std::vector<std::vector<std::string>> frames = Frames(run.Printed());
        ASSERT_GE(frames.size(), 3u) << run.out;
        for (size_t f = 0; f < frames.size(); ++f)
        {
            std::vector<std::string> frame = frames[f];
            ASSERT_GE(frame.size(), 4u) << "frame " << f << "\n" << run.out;
            std::sort(frame.begin() + 4, frame.end());
            EXPECT_EQ(frame, c.drawn) << "frame " << f << "\n" << run.out;
        }
    }
}

// instance_deactivate_layer and instance_activate_layer reach every instance
// of the layer, whatever the same stage deactivated or activated before:
// obj_ctl's step deactivates or activates one instance of layer side (four
// obj_s) and then the whole layer, and counts the active ones in its next
// step; once it deactivates all but itself and activates its own layer
// main (four obj_t and itself) again.
TEST(LayerWalksEndToEnd, ActivatingOrDeactivatingALayerReachesEveryInstanceWhateverTheStageDidBefore)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string countS = Do("instance_number", {I(2)}, "global.p") + PrintVar("global.p");
    const std::string countT = Do("instance_number", {I(1)}, "global.p") + PrintVar("global.p");
    auto at = [](int step, const std::string& body)
    {
        const std::string skip = "@not" + std::to_string(step);
        return "    push.v global.steps\n    push.i " + std::to_string(step) + "\n    set.i.v eq\n    bf " + skip +
               "\n" + body + skip + ":\n";
    };
    auto one = [](const char* builtin, int k)
    { return Do(builtin, {V("global.s" + std::to_string(k))}); };
    std::string find;
    for (int k = 0; k < 4; ++k)
        find += Do("instance_find", {I(2), I(k)}, "global.s" + std::to_string(k));
    const std::string step =
        "    push.v global.steps\n" + I(1) + "    add.v.v\n    pop.v.v global.steps\n" +
        at(1, find + countS + one("instance_deactivate_object", 0) + Do("instance_deactivate_layer", {S("side")})) +
        at(2, countS + one("instance_activate_object", 2) + Do("instance_activate_layer", {S("side")})) +
        at(3, countS + one("instance_deactivate_object", 3) + Do("instance_deactivate_layer", {S("side")})) +
        at(4, countS + one("instance_activate_object", 0) + Do("instance_activate_layer", {S("side")})) +
        at(5, countS + Call("instance_deactivate_all", {1}) + Do("instance_activate_layer", {S("main")})) +
        at(6, countT + countS + Call("instance_activate_all")) +
        at(7, countS + Do("instance_deactivate_layer", {S("side")})) +
        at(8, countS + Do("instance_activate_layer", {S("side")})) + at(9, countS + Call("game_end"));
    std::string source = "bytecode 17\ngame_name \"layer activations\"\nmajor_version 2\nroom_order 0\n"
                         "game_speed 60\n";
    source += Block("ctl_create", I(0) + "    pop.v.v global.steps\n") + Block("ctl_step", step);
    source += "object obj_ctl\n    event create 0 ctl_create\n    event step 0 ctl_step\nend\n"
              "object obj_t\nend\nobject obj_s\nend\n"
              "room first speed=60\n    layer main depth=0\n    instance obj_ctl 0 0 layer=main\n";
    for (int k = 0; k < 4; ++k)
        source += "    instance obj_t " + std::to_string(10 * k) + " 0 layer=main\n";
    source += "    layer side depth=10\n";
    for (int k = 0; k < 4; ++k)
        source += "    instance obj_s " + std::to_string(10 * k) + " 0 layer=side\n";
    source += "end\n";
    const TestGameRun run = RunTestGame(source);
    ASSERT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(run.Printed(), (std::vector<std::string>{"4", "0", "4", "0", "4", "4", "0", "4", "0", "4"})) << run.out;
}
