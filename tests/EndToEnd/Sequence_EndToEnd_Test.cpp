// Sequences on the real executable: a sequence placed on a room layer plays
// its graphic, parameter, colour, nested-sequence, group, sprite-frames and
// clip-mask tracks (read back from the window's pixels), its broadcast
// messages and moments reach the game in order, its instance tracks make,
// drive and take over instances, and it survives being destroyed from its
// own events, a change of room and a game save and load.
#include "TestSupport/TestGameCapture.h"
#include "TestSupport/TestGameCode.h"
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestGoldenImage.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gamesrc;

namespace
{

const std::string kFixtures = std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Sprite/fixtures/";

std::string Code(const std::string& name, const std::string& body)
{
    return "code " + name + "\n" + body + "    exit.i\nend\n";
}

// half.png: 8 x 8, quadrants red, green / blue, white.
constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000, kWhite = 0xFFFFFFFF;
constexpr uint32_t kBlack = 0xFF000000;

void Quadrants(TestImage& image, int x, int y, int scale, const uint32_t colours[4])
{
    const int h = 4 * scale;
    image.FillRect(x, y, h, h, colours[0]);
    image.FillRect(x + h, y, h, h, colours[1]);
    image.FillRect(x, y + h, h, h, colours[2]);
    image.FillRect(x + h, y + h, h, h, colours[3]);
}

// A window of 160 x 120 titled `title` showing, on a black room, the
// element "shown" that plays `sequence` at (x, y); `assets` declares the
// sprites and sequences. The picture is ready at step 10; the game ends at
// step 600.
std::string PixelGame(const std::string& title, const std::string& assets, const std::string& sequence, int x,
                      int y)
{
    return "bytecode 17\ngame_name \"" + title + "\"\ndisplay_name \"" + title +
           "\"\nwindow 160 120\nroom_order 0\ngame_speed 60\n" +
           Code("start", Call("alarm_set", {0, 10}) + Call("alarm_set", {1, 600})) +
           Code("ready", PrintLine("ready")) + Code("quit", Call("game_end")) + assets + R"(
object obj_clock
    event create 0 start
    event alarm 0 ready
    event alarm 1 quit
end
room first width=160 height=120 speed=60 colour=0
    layer "seq" type=assets depth=10
    asset_sequence "shown" )" +
           sequence + " " + std::to_string(x) + " " + std::to_string(y) + R"(
    layer "inst" depth=0
    instance obj_clock 0 0 layer=inst
end
)";
}

} // namespace

TEST(SequenceEndToEnd, GraphicParameterColourAndNestedTracksDraw)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string source =
        PixelGame("Sequence pixels", "sprite spr_half\n    frame \"" + kFixtures + "half.png\"\nend\n" + R"(
sequence "inner" length=60 loop=loop
    track GraphicTrack "leaf"
    key 0 spr_half length=60 stretch=1
    track RealTrack "position" parent=0 subtype=position
    key 0 0 length=60 stretch=1
    channel 1 70
end
sequence "pic" length=60 loop=loop speed=60
    track GraphicTrack "plain"
    key 0 spr_half length=60 stretch=1
    track RealTrack "position" parent=0 subtype=position
    key 0 10 length=60 stretch=1
    channel 1 20
    track GraphicTrack "red and big"
    key 0 spr_half length=60 stretch=1
    track RealTrack "scale" parent=2 subtype=scale
    key 0 2 length=60 stretch=1
    channel 1 2
    track RealTrack "position" parent=2 subtype=position
    key 0 60 length=60 stretch=1
    channel 1 0
    track ColourTrack "tint" parent=2 subtype=blend_multiply
    key 0 0xFF0000FF length=60 stretch=1
    track GraphicTrack "hidden" invisible=1
    key 0 spr_half length=60 stretch=1
    track SequenceTrack "nested"
    key 0 inner length=60 stretch=1
end
)",
                  "pic", 40, 30);
    TestImage image;
    const TestGameRun run = RunTestGameAndCapture(source, "Sequence pixels", &image);
    EXPECT_EQ(run.code, 0) << run.out;
    TestImage expected(160, 120, kBlack);
    const uint32_t plain[4] = {kRed, kGreen, kBlue, kWhite};
    const uint32_t red[4] = {kRed, kBlack, kBlack, kRed};
    // The plain track at the element (40, 30) plus (10, 20); the hidden one
    // at the element itself draws nothing; the red one twice as large at
    // (100, 30); the nested sequence's leaf at (40, 100).
    Quadrants(expected, 50, 50, 1, plain);
    Quadrants(expected, 100, 30, 2, red);
    Quadrants(expected, 40, 100, 1, plain);
    EXPECT_TRUE(TestImage_Matches("sequence-tracks", image, expected, 2)) << run.out;
}

// The event members of a play-once sequence of ten frames run for every
// step until it finishes (the begin-step member once more, as it runs
// before the update that finishes it), its broadcast messages reach the
// instances with a Broadcast Message event with their map as event_data,
// and its moments run with the sequence instance as self, after the
// messages of the same update; the clean-up member runs when the room ends.
TEST(SequenceEndToEnd, MessagesMomentsAndEventMembersInOrder)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string source =
        std::string(R"(
bytecode 17
game_name "sequence events"
room_order 0
game_speed 60
)") + Code("seq_create", PrintLine("create")) +
        Code("seq_begin", PrintLine("begin")) + Code("seq_step", PrintLine("step")) +
        Code("seq_end", PrintLine("end")) + Code("seq_clean", PrintLine("clean up")) +
        Code("seq_moment", PrintLine("moment") + PrintVar("self.headPosition")) +
        Code("listen", Do("ds_map_find_value", {V("self.event_data"), S("message")}, "global.m") +
                           Do("ds_map_find_value", {V("self.event_data"), S("event_type")}, "global.t") +
                           PrintVar("global.t") + PrintVar("global.m")) +
        Code("start", Call("alarm_set", {0, 20})) + Code("quit", Call("game_end")) + R"(
script seq_create seq_create
script seq_begin seq_begin
script seq_step seq_step
script seq_end seq_end
script seq_clean seq_clean
script seq_moment seq_moment
sequence "talk" length=10 loop=once speed=1 speed_type=frames
    message 2 "hi" "there"
    message 5 "five"
    moment 3 seq_moment
    event create seq_create
    event step_begin seq_begin
    event step seq_step
    event step_end seq_end
    event cleanup seq_clean
end
object obj_listener
    event create 0 start
    event alarm 0 quit
    event other 76 listen
end
room first speed=60
    layer "seq" type=assets depth=10
    asset_sequence "talker" talk 0 0
    layer "inst" depth=0
    instance obj_listener 0 0 layer=inst
end
)";
    const TestGameRun run = RunTestGame(source);
    EXPECT_EQ(run.code, 0) << run.out;
    const std::vector<std::string> printed = run.Printed();
    std::vector<std::string> expected = {"create"};
    // Steps 1 and 2: the head moves 0 -> 1 -> 2. Step 3 (2 -> 3) passes the
    // messages at 2; step 4 (3 -> 4) the moment at 3; step 6 the message at 5.
    for (int step = 1; step <= 10; ++step)
    {
        expected.push_back("begin");
        if (step == 3)
            for (const char* m : {"hi", "there"})
            {
                expected.push_back("sequence event");
                expected.push_back(m);
            }
        if (step == 4)
        {
            expected.push_back("moment");
            expected.push_back("4");
        }
        if (step == 6)
        {
            expected.push_back("sequence event");
            expected.push_back("five");
        }
        if (step < 10)
        {
            expected.push_back("step");
            expected.push_back("end");
        }
    }
    expected.push_back("clean up");
    EXPECT_EQ(printed, expected) << run.out;
}

// A listener that destroys the message's event_data and makes a map of its
// own (the same index comes again): the game's map outlives the dispatch.
TEST(SequenceEndToEnd, AMapTheGameMakesInABroadcastEventIsTheGames)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string source =
        std::string(R"(
bytecode 17
game_name "sequence event maps"
room_order 0
game_speed 60
)") + Code("listen", Do("ds_map_destroy", {V("self.event_data")}) + Do("ds_map_create", {}, "global.mine") +
                           Do("ds_map_add", {V("global.mine"), S("kept"), I(7)})) +
        Code("start", Call("alarm_set", {0, 20})) +
        Code("check", Do("ds_map_find_value", {V("global.mine"), S("kept")}, "global.k") + PrintVar("global.k") +
                          Call("game_end")) +
        R"(
sequence "talk" length=10 loop=once speed=1 speed_type=frames
    message 2 "hi"
end
object obj_listener
    event create 0 start
    event alarm 0 check
    event other 76 listen
end
room first speed=60
    layer "seq" type=assets depth=10
    asset_sequence "talker" talk 0 0
    layer "inst" depth=0
    instance obj_listener 0 0 layer=inst
end
)";
    const TestGameRun run = RunTestGame(source);
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(run.Printed(), (std::vector<std::string>{"7"})) << run.out;
}

namespace
{

// obj_puppet (object 0) says when it is made and destroyed; obj_ctl
// (object 1) runs the test's alarms; more declarations may follow.
std::string PuppetGame(const std::string& code, const std::string& sequenceLoop, const std::string& ctlEvents,
                       const std::string& more = "")
{
    return std::string(R"(
bytecode 17
game_name "sequence puppets"
room_order 0 1
game_speed 60
)") + Code("puppet_create", PrintLine("puppet made")) +
           Code("puppet_destroy", PrintLine("puppet gone")) +
           Code("puppet_clean", PrintLine("puppet cleaned")) + code +
           R"(
sequence "dance" length=40 loop=)" +
           sequenceLoop + R"( speed=1 speed_type=frames
    track InstanceTrack "dancer"
    key 0 obj_puppet length=20
    track RealTrack "position" parent=0 subtype=position
    key 0 5 length=20 stretch=1
    channel 1 7
end
object obj_puppet
    event create 0 puppet_create
    event destroy 0 puppet_destroy
    event cleanup 0 puppet_clean
end
object obj_ctl persistent=1
)" + ctlEvents +
           R"(
end
room first speed=60
    layer "seq" type=assets depth=10
    asset_sequence "dancing" dance 100 50
    layer "inst" depth=0
    instance obj_ctl 0 0 layer=inst
end
room second speed=60
    layer "inst" depth=0
end
)" + more;
}

} // namespace

// An instance track makes its instance on the element's layer at the first
// update and places it every step at the element's position plus the
// track's; while its key is at the head the instance is visible, after it
// the instance is hidden but still the sequence's. A script may destroy
// it: the sequence plays on without it.
TEST(SequenceEndToEnd, InstanceTracksMakePlaceHideAndOutliveTheirInstances)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string show =
        PrintVar("0.x") + PrintVar("0.y") + PrintVar("0.visible") + PrintVar("0.in_sequence");
    const std::string code =
        Code("ctl_create", Call("alarm_set", {0, 5}) + Call("alarm_set", {1, 25}) +
                               Call("alarm_set", {2, 26}) + Call("alarm_set", {3, 45})) +
        Code("at5", Do("instance_number", {I(0)}, "global.n") + PrintVar("global.n") + show +
                        Do("layer_get_all_elements", {S("seq")}, "global.all") +
                        Do("array_length", {V("global.all")}, "global.n") + PrintVar("global.n") +
                        PrintVar("1.in_sequence")) +
        Code("at25", show) +
        Code("at26", Do("instance_destroy", {I(0)}) + Do("instance_number", {I(0)}, "global.n") +
                         PrintVar("global.n")) +
        Code("at45", Do("layer_get_all_elements", {S("seq")}, "global.all") +
                         Do("array_length", {V("global.all")}, "global.n") + PrintVar("global.n") +
                         Call("game_end"));
    const std::string events = R"(    event create 0 ctl_create
    event alarm 0 at5
    event alarm 1 at25
    event alarm 2 at26
    event alarm 3 at45)";
    const TestGameRun run = RunTestGame(PuppetGame(code, "once", events));
    EXPECT_EQ(run.code, 0) << run.out;
    const std::vector<std::string> expected = {"puppet made",
                                               // Step 5: one puppet at (100 + 5, 50 + 7), shown, the
                                               // sequence's, on the sequence's layer beside the element; the
                                               // controller is nobody's.
                                               "1", "105", "57", "1", "1", "2", "0",
                                               // Step 25: past its key, hidden, still the sequence's.
                                               "105", "57", "0", "1",
                                               // Step 26: destroyed by the script.
                                               "puppet gone", "puppet cleaned", "0",
                                               // Step 45: the finished sequence is still on its layer, alone.
                                               "1"};
    EXPECT_EQ(run.Printed(), expected) << run.out;
}

// Leaving the room in the middle of a sequence removes its element; the
// instance its instance track made goes with the room (its clean-up runs,
// not its destroy event, as for any instance the room end takes); coming
// back starts the sequence again from its beginning with a new instance.
TEST(SequenceEndToEnd, ARoomChangeInTheMiddleReleasesTheSequenceAndItsInstances)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string code =
        Code("ctl_create", Call("alarm_set", {0, 5})) +
        Code("leave", Do("sequence_instance_exists", {I(0)}, "global.e") + PrintVar("global.e") +
                          PrintLine("leaving") + Call("room_goto", {1}) + Call("alarm_set", {1, 3})) +
        Code("away", Do("instance_number", {I(0)}, "global.n") + PrintVar("global.n") +
                         Do("sequence_instance_exists", {I(0)}, "global.e") + PrintVar("global.e") +
                         Call("room_goto", {0}) + Call("alarm_set", {2, 4})) +
        Code("back", Do("instance_number", {I(0)}, "global.n") + PrintVar("global.n") + PrintVar("0.x") +
                         Call("game_end"));
    const std::string events = R"(    event create 0 ctl_create
    event alarm 0 leave
    event alarm 1 away
    event alarm 2 back)";
    const TestGameRun run = RunTestGame(PuppetGame(code, "loop", events));
    EXPECT_EQ(run.code, 0) << run.out;
    const std::vector<std::string> expected = {"puppet made", "1", "leaving", "puppet cleaned", "0", "0",
                                               "puppet made", "1", "105",
                                               // The game's end takes the second one.
                                               "puppet cleaned"};
    EXPECT_EQ(run.Printed(), expected) << run.out;
}

// A moment that destroys its own element: the sequence's destroy and
// clean-up members run, the instance its instance track made goes with it,
// and the other moment met in the same update still runs, finding no
// element. A step member that destroys its own (script-made) sequence: the
// element stays, plays nothing and gets no more step calls.
TEST(SequenceEndToEnd, SequencesDestroyedFromTheirOwnEvents)
{
    namespace c = gamesrc::calls;
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const c::Arg dropper{"    push.i seq_drop\n    conv.i.v\n"};
    const std::string source =
        std::string(R"(
bytecode 17
game_name "sequence destroyed"
room_order 0
game_speed 60
)") + Code("puppet_create", PrintLine("puppet made")) +
        Code("puppet_destroy", PrintLine("puppet gone")) +
        Code("seq_kill", PrintLine("kill") + c::Do("layer_sequence_destroy", {c::V("self.elementID")})) +
        Code("seq_after", PrintLine("after") + PrintVar("self.elementID")) +
        Code("seq_destroyed", PrintLine("destroyed")) + Code("seq_clean", PrintLine("cleaned")) +
        Code("seq_drop", PrintLine("drop") + c::Do("sequence_destroy", {c::V("self.sequence")})) +
        Code("ctl_create",
             Call("alarm_set", {0, 10}) + c::Into("global.s", "sequence_create", {}) +
                 c::Do("variable_struct_set", {c::V("global.s"), c::S("length"), c::I(10)}) +
                 c::Into("global.m", "method", {c::I(-1), dropper}) +
                 c::Do("variable_struct_set", {c::V("global.s"), c::S("event_step"), c::V("global.m")}) +
                 c::Into("global.q", "variable_struct_get", {c::V("global.s"), c::S("length")}) +
                 PrintVar("global.q") +
                 c::Do("layer_sequence_create", {c::S("seq"), c::I(0), c::I(0), c::V("global.s")})) +
        Code("ctl_check", c::Into("global.e", "sequence_exists", {c::V("global.s")}) + PrintVar("global.e") +
                              c::Into("global.n", "instance_number", {c::I(0)}) + PrintVar("global.n") +
                              c::Into("global.all", "layer_get_all_elements", {c::S("seq")}) +
                              c::Into("global.n", "array_length", {c::V("global.all")}) +
                              PrintVar("global.n") + Call("game_end")) +
        R"(
script seq_kill seq_kill
script seq_after seq_after
script seq_destroyed seq_destroyed
script seq_clean seq_clean
script seq_drop seq_drop
sequence "bye" length=10 loop=loop speed=1 speed_type=frames
    track InstanceTrack "dancer"
    key 0 obj_puppet length=10
    moment 2 seq_kill
    moment 2.5 seq_after
    event destroy seq_destroyed
    event cleanup seq_clean
end
object obj_puppet
    event create 0 puppet_create
    event destroy 0 puppet_destroy
end
object obj_ctl
    event create 0 ctl_create
    event alarm 0 ctl_check
end
room first speed=60
    layer "seq" type=assets depth=10
    asset_sequence "killer" bye 0 0
    layer "inst" depth=0
    instance obj_ctl 0 0 layer=inst
end
)";
    const TestGameRun run = RunTestGame(source);
    EXPECT_EQ(run.code, 0) << run.out;
    const std::vector<std::string> expected = {
        // The length written by name goes through the sequence's property.
        "10", "puppet made",
        // Step 1: the step member of the script-made sequence destroys it.
        "drop",
        // Step 3 (head 2 -> 3): the moments at 2 and 2.5.
        "kill", "destroyed", "cleaned", "puppet gone", "after", "-1",
        // Step 10: the script-made sequence is no more; neither is the
        // puppet; the script-made element is the layer's only one.
        "0", "0", "1"};
    EXPECT_EQ(run.Printed(), expected) << run.out;
}

// A create member that destroys the element being created: the element's
// instance goes with it (its clean-up member runs), and the next element,
// which the pool gives the same record, starts and plays its own instance.
TEST(SequenceEndToEnd, AnElementDestroyedByItsCreateMemberTakesItsInstanceAlong)
{
    namespace c = gamesrc::calls;
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string source =
        std::string(R"(
bytecode 17
game_name "sequence gone at once"
room_order 0
game_speed 60
)") + Code("boom_create", PrintLine("made") + c::Do("layer_sequence_destroy", {c::V("self.elementID")})) +
        Code("boom_clean", PrintLine("cleaned")) +
        Code("ctl_create",
             c::Into("global.a", "layer_sequence_create", {c::S("seq"), c::I(0), c::I(0), c::S("boom")}) +
                 c::Into("global.x", "layer_sequence_exists", {c::S("seq"), c::V("global.a")}) +
                 PrintVar("global.x") +
                 c::Into("global.b", "layer_sequence_create", {c::S("seq"), c::I(0), c::I(0), c::S("calm")}) +
                 c::Into("global.p", "layer_sequence_is_paused", {c::V("global.b")}) + PrintVar("global.p") +
                 c::Into("global.l", "layer_sequence_get_length", {c::V("global.b")}) + PrintVar("global.l") +
                 Call("game_end")) +
        R"(
script boom_create boom_create
script boom_clean boom_clean
sequence "boom" length=10 speed=1 speed_type=frames
    event create boom_create
    event cleanup boom_clean
end
sequence "calm" length=7 speed=1 speed_type=frames
end
object obj_ctl
    event create 0 ctl_create
end
room first speed=60
    layer "seq" type=assets depth=10
    layer "inst" depth=0
    instance obj_ctl 0 0 layer=inst
end
)";
    const TestGameRun run = RunTestGame(source);
    EXPECT_EQ(run.code, 0) << run.out;
    const std::vector<std::string> expected = {"made", "cleaned", "0", "0", "7"};
    EXPECT_EQ(run.Printed(), expected) << run.out;
}

// A game save keeps the instances a sequence made with their flags (they
// still say in_sequence) but not the sequence elements of its layers: after
// the load the room plays no sequence and the saved instance has no owning
// sequence instance.
TEST(SequenceEndToEnd, AGameSaveKeepsTheSequenceInstancesFlagsButNotItsElements)
{
    namespace c = gamesrc::calls;
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string code =
        Code("ctl_create", Call("alarm_set", {0, 5})) +
        // The save holds alarm 2 (which reports after the load) and not
        // alarm 1 (which loads).
        Code("save", Call("alarm_set", {2, 6}) + c::Do("game_save", {c::S("seq.sav")}) + PrintLine("saved") +
                         Call("alarm_set", {1, 3})) +
        Code("load", c::Do("game_load", {c::S("seq.sav")})) +
        Code("loaded",
             c::Into("global.n", "instance_number", {c::I(0)}) + PrintVar("global.n") + PrintVar("0.x") +
                 PrintVar("0.in_sequence") + c::Into("global.t", "typeof", {c::V("0.sequence_instance")}) +
                 PrintVar("global.t") + c::Into("global.e", "sequence_instance_exists", {c::I(0)}) +
                 PrintVar("global.e") + c::Into("global.all", "layer_get_all_elements", {c::S("seq")}) +
                 c::Into("global.n", "array_length", {c::V("global.all")}) + PrintVar("global.n") +
                 Call("game_end"));
    const std::string events = R"(    event create 0 ctl_create
    event alarm 0 save
    event alarm 1 load
    event alarm 2 loaded)";
    const TestGameRun run = RunTestGame(PuppetGame(code, "loop", events));
    EXPECT_EQ(run.code, 0) << run.out;
    // After the load: the saved puppet where it stood, still flagged, with no
    // owner; no sequence plays and the layer holds the puppet alone. The
    // game's end cleans it up.
    const std::vector<std::string> expected = {"puppet made", "saved", "1", "105",           "1",
                                               "undefined",   "0",     "1", "puppet cleaned"};
    EXPECT_EQ(run.Printed(), expected) << run.out;
}

// An instance track's channel given an instance by id: the instance it made
// goes, and the given one is placed and shown by the track from then on but
// is not the sequence's to destroy.
TEST(SequenceEndToEnd, AnOverrideGivesAnInstanceTrackAnotherInstance)
{
    namespace c = gamesrc::calls;
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string code =
        Code("stand_create", PrintLine("stand made")) +
        Code("ctl_create",
             Call("alarm_set", {0, 3}) + Call("alarm_set", {1, 6}) + Call("alarm_set", {2, 9})) +
        Code("swap",
             c::Into("global.st", "instance_create_depth", {c::I(0), c::I(0), c::I(0), c::I(2)}) +
                 c::Into("global.si", "variable_instance_get", {c::I(0), c::S("sequence_instance")}) +
                 c::Do("sequence_instance_override_object", {c::V("global.si"), c::I(0), c::V("global.st")}) +
                 c::Into("global.n", "instance_number", {c::I(0)}) + PrintVar("global.n")) +
        Code("look", PrintVar("2.x") + PrintVar("2.y") + PrintVar("2.visible") + PrintVar("2.in_sequence")) +
        Code("leave", Call("room_goto", {1}) + Call("alarm_set", {3, 2})) +
        Code("away",
             c::Into("global.n", "instance_number", {c::I(2)}) + PrintVar("global.n") + Call("game_end"));
    const std::string events = R"(    event create 0 ctl_create
    event alarm 0 swap
    event alarm 1 look
    event alarm 2 leave
    event alarm 3 away)";
    const std::string stand = R"(
object obj_stand persistent=1
    event create 0 stand_create
end
)";
    const TestGameRun run = RunTestGame(PuppetGame(code, "loop", events, stand));
    EXPECT_EQ(run.code, 0) << run.out;
    // The stand is persistent: it goes on into the next room, as the
    // sequence does not destroy what it was given.
    const std::vector<std::string> expected = {
        "puppet made", "stand made", "puppet gone", "puppet cleaned", "0", "105", "57", "1", "1", "1"};
    EXPECT_EQ(run.Printed(), expected) << run.out;
}

// A group track moves the graphic track under it; a sprite with a sequence
// of its own shows the frame its sprite-frames track gives; a clip mask
// shows its subject only where its mask has pixels.
TEST(SequenceEndToEnd, GroupsSpriteFramesAndClipMasksDraw)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string source =
        PixelGame("Sequence clips",
                  "sprite spr_half\n    frame \"" + kFixtures + "half.png\"\nend\n" +
                      "sprite spr_ring\n    frame \"" + kFixtures + "ring.png\"\nend\n" +
                      "sequence \"walking\" sprite_only=1 length=4 speed=1 speed_type=frames loop=loop\n"
                      "    track SpriteFramesTrack \"frames\"\n    key 0 2 length=4\nend\n" +
                      "sprite spr_walk version=2\n    frames \"" + kFixtures +
                      "walk.png\" 4\n    sequence use walking\nend\n" +
                      R"(
sequence "clips" length=60 loop=loop speed=60
    track GroupTrack "group"
    track RealTrack "position" parent=0 subtype=position
    key 0 10 length=60 stretch=1
    channel 1 10
    track GraphicTrack "framed" parent=0
    key 0 spr_walk length=60 stretch=1
    track ClipMaskTrack "clip"
    track ClipMask_Mask "mask" parent=3
    track GraphicTrack "ring" parent=4
    key 0 spr_ring length=60 stretch=1
    track RealTrack "position" parent=5 subtype=position
    key 0 60 length=60 stretch=1
    channel 1 20
    track RealTrack "scale" parent=5 subtype=scale
    key 0 4 length=60 stretch=1
    channel 1 4
    track ClipMask_Subject "subject" parent=3
    track GraphicTrack "half" parent=8
    key 0 spr_half length=60 stretch=1
    track RealTrack "position" parent=9 subtype=position
    key 0 60 length=60 stretch=1
    channel 1 20
    track RealTrack "scale" parent=9 subtype=scale
    key 0 4 length=60 stretch=1
    channel 1 4
end
)",
                  "clips", 0, 0);
    TestImage image;
    const TestGameRun run = RunTestGameAndCapture(source, "Sequence clips", &image);
    EXPECT_EQ(run.code, 0) << run.out;
    TestImage expected(160, 120, kBlack);
    // The walk sprite's frame 2 (a blue square at (2, 2)) at the group's
    // (10, 10).
    expected.FillRect(12, 12, 4, 4, kBlue);
    // The half sprite four times as large at (60, 20), only on the ring's
    // four-pixel border.
    const uint32_t quadrant[4] = {kRed, kGreen, kBlue, kWhite};
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (x < 4 || x >= 28 || y < 4 || y >= 28)
                expected.FillRect(60 + x, 20 + y, 1, 1, quadrant[(y >= 16 ? 2 : 0) + (x >= 16 ? 1 : 0)]);
    EXPECT_TRUE(TestImage_Matches("sequence-clips", image, expected, 2)) << run.out;
}

namespace
{

// An update's records (broadcast messages, then moments) outlive what an
// earlier one took away. The element "killer" is updated first: its
// moments at 2 and 2.5 run `kill` and `later` (its messages at 2 and 2.5
// reach obj_ctl's listener `hear`); the element "victim" has a moment at 2
// that says its element id. Each case's code runs under the collector's
// stress mode and lets a collection run after what it did.
struct RecordCase
{
    const char* name;
    std::string kill;                  // the killer's moment at 2
    std::string hear;                  // the listener, for each message
    bool messages;                     // the killer has its two messages
    std::vector<std::string> expected; // after the victim's own id ("ID": that id)
};

std::string RecordGame(const RecordCase& c)
{
    namespace k = gamesrc::calls;
    return std::string(R"(
bytecode 17
game_name "sequence records"
room_order 0
game_speed 60
)") + Code("killer_create", "    push.v self.sequence\n    pop.v.v global.ks\n") +
           Code("victim_create",
                "    push.v self.elementID\n    pop.v.v global.victim\n" + PrintVar("global.victim")) +
           Code("kill", c.kill + k::Do("gc_collect", {})) + Code("later", PrintLine("later")) +
           Code("victim_moment", PrintLine("victim") + PrintVar("self.elementID")) +
           Code("hear", k::Into("global.m", "ds_map_find_value", {k::V("self.event_data"), k::S("message")}) +
                            PrintVar("global.m") + c.hear + k::Do("gc_collect", {})) +
           Code("start", Call("alarm_set", {0, 6})) + Code("quit", Call("game_end")) + R"(
script killer_create killer_create
script victim_create victim_create
script kill kill
script later later
script victim_moment victim_moment
sequence "killer" length=10 loop=once speed=1 speed_type=frames
)" + (c.messages ? "    message 2 \"a\"\n    message 2.5 \"b\"\n" : "") +
           R"(    moment 2 kill
    moment 2.5 later
    event create killer_create
end
sequence "victim" length=10 loop=once speed=1 speed_type=frames
    moment 2 victim_moment
    event create victim_create
end
object obj_ctl
    event create 0 start
    event alarm 0 quit
    event other 76 hear
end
room first speed=60
    layer "seq" type=assets depth=10
    asset_sequence "first" killer 0 0
    asset_sequence "second" victim 0 0
    layer "inst" depth=0
    instance obj_ctl 0 0 layer=inst
end
)";
}

} // namespace

// Each record runs once, after what the records before it did: a later
// moment whose element an earlier moment or a listener destroyed still
// runs (its element gone: -1), and records whose keys were replaced run as
// they were met; nothing freed is read.
TEST(SequenceEndToEnd, LaterRecordsOfAnUpdateOutliveWhatEarlierOnesTookAway)
{
    namespace k = gamesrc::calls;
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string destroyVictim = k::Do("layer_sequence_destroy", {k::V("global.victim")});
    auto replace = [](const char* member)
    {
        return k::Into("global.none", "array_create", {k::I(0)}) +
               k::Do("variable_struct_set", {k::V("global.ks"), k::S(member), k::V("global.none")});
    };
    const std::vector<RecordCase> cases = {
        {"plain moments", PrintLine("kill"), "", false, {"kill", "later", "victim", "ID"}},
        {"a moment that destroys the other element",
         PrintLine("kill") + destroyVictim,
         "",
         false,
         {"kill", "later", "victim", "-1"}},
        {"a listener that destroys the other element",
         PrintLine("kill"),
         destroyVictim,
         true,
         {"a", "b", "kill", "later", "victim", "-1"}},
        {"a moment that replaces the moments",
         PrintLine("kill") + replace("momentKeyframes"),
         "",
         false,
         {"kill", "later", "victim", "ID"}},
        {"a listener that replaces the messages",
         PrintLine("kill"),
         replace("messageEventKeyframes"),
         true,
         {"a", "b", "kill", "later", "victim", "ID"}},
    };
    for (const RecordCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestGameOptions options;
        options.environment = {"TALVEXION_GC_STRESS=1"};
        const TestGameRun run = RunTestGame(RecordGame(c), kTestGameGuardMs, {}, options);
        EXPECT_EQ(run.code, 0) << run.out;
        const std::vector<std::string> printed = run.Printed();
        ASSERT_FALSE(printed.empty()) << run.out;
        std::vector<std::string> expected = {printed[0]};
        for (const std::string& line : c.expected)
            expected.push_back(line == "ID" ? printed[0] : line);
        EXPECT_EQ(printed, expected) << run.out;
    }
}

// The instances of a sequence's instance tracks are drawn by their own Draw
// events from inside the sequence's draw. One whose Draw destroys the
// sequence's element (and lets a collection run) ends that draw: the other
// track's instance is not drawn from the element that went, the element and
// both its instances are gone, and the game plays on.
TEST(SequenceEndToEnd, ADrawEventThatDestroysItsSequenceEndsTheSequencesDraw)
{
    namespace c = gamesrc::calls;
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string source =
        std::string(R"(
bytecode 17
game_name "sequence draw"
room_order 0
game_speed 60
)") + Code("stage_create", "    push.v self.elementID\n    pop.v.v global.el\n") +
        Code("first_draw", PrintLine("first draw") + c::Do("layer_sequence_destroy", {c::V("global.el")}) +
                               c::Do("gc_collect", {})) +
        Code("second_draw", PrintLine("second draw")) + Code("first_gone", PrintLine("first gone")) +
        Code("second_gone", PrintLine("second gone")) + Code("ctl_create", Call("alarm_set", {0, 5})) +
        Code("ctl_check", c::Into("global.n", "instance_number", {c::I(0)}) + PrintVar("global.n") +
                              c::Into("global.n", "instance_number", {c::I(1)}) + PrintVar("global.n") +
                              c::Into("global.x", "layer_sequence_exists", {c::S("seq"), c::V("global.el")}) +
                              PrintVar("global.x") + Call("game_end")) +
        R"(
script stage_create stage_create
sequence "stage" length=20 loop=loop speed=1 speed_type=frames
    track InstanceTrack "first"
    key 0 obj_first length=20
    track InstanceTrack "second"
    key 0 obj_second length=20
    event create stage_create
end
object obj_first
    event draw 0 first_draw
    event destroy 0 first_gone
end
object obj_second
    event draw 0 second_draw
    event destroy 0 second_gone
end
object obj_ctl
    event create 0 ctl_create
    event alarm 0 ctl_check
end
room first speed=60
    layer "seq" type=assets depth=10
    asset_sequence "shown" stage 0 0
    layer "inst" depth=0
    instance obj_ctl 0 0 layer=inst
end
)";
    TestGameOptions options;
    options.environment = {"TALVEXION_GC_STRESS=1"};
    const TestGameRun run = RunTestGame(source, kTestGameGuardMs, {}, options);
    EXPECT_EQ(run.code, 0) << run.out;
    const std::vector<std::string> printed = run.Printed();
    // The draw of the element ends with the Draw event that destroyed it,
    // whichever track it walks first.
    ASSERT_FALSE(printed.empty()) << run.out;
    std::vector<std::string> expected;
    if (printed[0] == "second draw")
        expected.push_back("second draw");
    for (const char* line : {"first draw", "first gone", "second gone", "0", "0", "0"})
        expected.push_back(line);
    EXPECT_EQ(printed, expected) << run.out;
}

// sequence_instance_override_object on a sequence instance before its first
// update: the instances its walk over the tracks makes (here the other
// track's) have their Create events once the walk is done, through a door;
// each track's instance is made once. The object and its replacement are
// read as numbers in the argument phase, a struct through its valueOf.
TEST(SequenceEndToEnd, AnOverrideBeforeTheFirstUpdateMakesEachInstanceOnce)
{
    namespace c = gamesrc::calls;
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    for (const bool byStruct : {false, true})
    {
        SCOPED_TRACE(byStruct ? "a struct with valueOf" : "an object index");
        const std::string object = byStruct ? "global.vs" : "global.obj";
        const std::string source =
            std::string(R"(
bytecode 17
game_name "sequence override"
room_order 0
game_speed 60
)") + "code to_puppet\n    push.i 0\n    conv.i.v\n    ret.v\nend\nscript to_puppet to_puppet\n" +
            Code("puppet_create", PrintLine("puppet made")) + Code("stand_create", PrintLine("stand made")) +
            Code("ctl_create",
                 "    call.i \"@@NewObject@@\" 0\n    pop.v.v global.helper\n"
                 "    push.i to_puppet\n    conv.i.v\n    push.v global.helper\n    call.i method 2\n" +
                     c::S("valueOf").code + "    call.i \"@@NewObject@@\" 2\n    pop.v.v global.vs\n" +
                     "    push.i 0\n    conv.i.v\n    pop.v.v global.obj\n" +
                     c::Into("global.el", "layer_sequence_create",
                             {c::S("seq"), c::I(0), c::I(0), c::S("pair")}) +
                     c::Into("global.si", "layer_sequence_get_instance", {c::V("global.el")}) +
                     c::Do("sequence_instance_override_object",
                           {c::V("global.si"), c::V(object), c::V("global.obj")}) +
                     PrintLine("overridden") + Call("alarm_set", {0, 5})) +
            Code("ctl_check", c::Into("global.n", "instance_number", {c::I(0)}) + PrintVar("global.n") +
                                  c::Into("global.n", "instance_number", {c::I(1)}) + PrintVar("global.n") +
                                  Call("game_end")) +
            R"(
sequence "pair" length=20 loop=loop speed=1 speed_type=frames
    track InstanceTrack "puppet"
    key 0 obj_puppet length=20
    track InstanceTrack "stand"
    key 0 obj_stand length=20
end
object obj_puppet
    event create 0 puppet_create
end
object obj_stand
    event create 0 stand_create
end
object obj_ctl
    event create 0 ctl_create
    event alarm 0 ctl_check
end
room first speed=60
    layer "seq" type=assets depth=10
    layer "inst" depth=0
    instance obj_ctl 0 0 layer=inst
end
)";
        const TestGameRun run = RunTestGame(source);
        EXPECT_EQ(run.code, 0) << run.out;
        const std::vector<std::string> expected = {"stand made", "overridden", "puppet made", "1", "1"};
        EXPECT_EQ(run.Printed(), expected) << run.out;
    }
}
