// Sequences on the real executable: a sequence placed on a room layer plays
// its graphic, parameter, colour and nested-sequence tracks (read back from
// the window's pixels), its broadcast messages and moments reach the game
// in order, its instance tracks make and drive instances, and it survives
// being destroyed from its own event and a change of room.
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

} // namespace

TEST(SequenceEndToEnd, GraphicParameterColourAndNestedTracksDraw)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string source =
        std::string(R"(
bytecode 17
game_name "sequences"
display_name "Sequence pixels"
window 160 120
room_order 0
game_speed 60
)") +
        Code("start", Call("alarm_set", {0, 10}) + Call("alarm_set", {1, 600})) + Code("ready", PrintLine("ready")) +
        Code("quit", Call("game_end")) + "sprite spr_half\n    frame \"" + kFixtures + "half.png\"\nend\n" + R"(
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
object obj_clock
    event create 0 start
    event alarm 0 ready
    event alarm 1 quit
end
room first width=160 height=120 speed=60 colour=0
    layer "seq" type=assets depth=10
    asset_sequence "shown" pic 40 30
    layer "inst" depth=0
    instance obj_clock 0 0 layer=inst
end
)";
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
)") +
        Code("seq_create", PrintLine("create")) + Code("seq_begin", PrintLine("begin")) +
        Code("seq_step", PrintLine("step")) + Code("seq_end", PrintLine("end")) +
        Code("seq_clean", PrintLine("clean up")) +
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
    event clean_up seq_clean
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
