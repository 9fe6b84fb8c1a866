// Particle systems in whole games on the real executable under Xvfb: systems
// on layers and on layers made for their depth, the two draw orders,
// automatic drawing and updating switched off (and part_system_drawit), the
// built-in effects below and above the room's drawing, sprite particles
// animated, stretched over their life and still, a shape replaced by the
// game's own image, emitter bursts and streams counted through the
// builtins, a seeded game drawing the same picture on every run; and systems carried across a room change or ended
// by it, with the effects cleared at the new room's start and by
// effect_clear.
#include "TestSupport/TestGameCapture.h"
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestGoldenImage.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace gamesrc;
using namespace gamesrc::calls;

namespace
{

constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kRed = 0xFF0000FF;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kBlue = 0xFFFF0000;
constexpr uint32_t kYellow = 0xFF00FFFF;
constexpr uint32_t kWhite = 0xFFFFFFFF;

std::string Block(const std::string& name, const std::string& body)
{
    return "code " + name + "\n" + body + "    exit.i\nend\n";
}

Arg R(const std::string& real)
{
    return {"    push.d " + real + "\n    conv.d.v\n"};
}

// Prints what the builtin returns.
std::string Print(const std::string& builtin, const std::vector<Arg>& args)
{
    return Into("global.shown", builtin, args) + PrintVar("global.shown");
}

// A type of 16 x 16 squares (the square shape at a quarter size) of one
// colour that lives far longer than the test.
std::string SquareType(const std::string& name, int colour)
{
    return Into(name, "part_type_create", {}) + Do("part_type_shape", {V(name), I(2)}) +
           Do("part_type_size", {V(name), R("0.25"), R("0.25"), I(0), I(0)}) +
           Do("part_type_colour1", {V(name), I(colour)}) + Do("part_type_life", {V(name), I(100000), I(100000)});
}

// A type drawn with the walker's frames at four times their size.
std::string SpriteType(const std::string& name, int animate, int stretch)
{
    return SquareType(name, 16777215) + Do("part_type_sprite", {V(name), I(0), I(animate), I(stretch), I(0)}) +
           Do("part_type_size", {V(name), I(4), I(4), I(0), I(0)});
}

std::string Particle(const std::string& system, const std::string& type, int x, int y)
{
    return Do("part_particles_create", {V(system), I(x), I(y), V(type), I(1)});
}

// The room of the picture. Systems: 0 on the back layer (red, persistent),
// 1 on the front layer (blue), 2 and 3 at depth 0 old-to-new and
// new-to-old, 4 not drawn, 5 not drawn automatically but by the draw event,
// 6 not updated (a moving square stays), 7 updated until "ready" (its
// square has moved on), 8 an emitter burst over an ellipse, 9 a stream of
// short-lived particles; 10 and 11 are the effects' systems, frozen.
std::string PictureGame()
{
    const std::string setup =
        Do("random_set_seed", {I(7)}) + SquareType("global.red", 255) + SquareType("global.blue", 16711680) +
        SquareType("global.green", 65280) + SquareType("global.mover", 65535) +
        Do("part_type_speed", {V("global.mover"), I(2), I(2), I(0), I(0)}) +
        SquareType("global.short", 65280) + Do("part_type_life", {V("global.short"), I(5), I(5)}) +
        // On layers, the front one above the back one.
        Into("global.back", "part_system_create_layer", {S("back"), I(1)}) +
        Into("global.front", "part_system_create_layer", {S("front"), I(0)}) +
        Particle("global.back", "global.red", 40, 40) + Particle("global.front", "global.blue", 48, 48) +
        // Draw orders.
        Into("global.old", "part_system_create", {}) + Particle("global.old", "global.red", 100, 40) +
        Particle("global.old", "global.blue", 108, 48) + Into("global.new", "part_system_create", {}) +
        Do("part_system_draw_order", {V("global.new"), I(0)}) + Particle("global.new", "global.red", 160, 40) +
        Particle("global.new", "global.blue", 168, 48) +
        // Automatic drawing off: one never drawn, one drawn by the draw event.
        Into("global.hidden", "part_system_create", {}) + Do("part_system_automatic_draw", {V("global.hidden"), I(0)}) +
        Particle("global.hidden", "global.green", 220, 40) + Into("global.drawn", "part_system_create", {}) +
        Do("part_system_automatic_draw", {V("global.drawn"), I(0)}) +
        Particle("global.drawn", "global.green", 280, 40) +
        // Automatic updating off, and on.
        Into("global.frozen", "part_system_create", {}) +
        Do("part_system_automatic_update", {V("global.frozen"), I(0)}) +
        Particle("global.frozen", "global.mover", 40, 120) + Into("global.moving", "part_system_create", {}) +
        Particle("global.moving", "global.mover", 40, 160) +
        // An emitter's burst over an ellipse and a stream.
        Into("global.emit", "part_system_create", {}) + Into("global.e", "part_emitter_create", {V("global.emit")}) +
        Do("part_emitter_region", {V("global.emit"), V("global.e"), I(200), I(300), I(100), I(170), I(1), I(0)}) +
        Do("part_emitter_burst", {V("global.emit"), V("global.e"), V("global.green"), I(50)}) +
        Into("global.stream", "part_system_create", {}) +
        Do("part_system_automatic_draw", {V("global.stream"), I(0)}) +
        Into("global.s", "part_emitter_create", {V("global.stream")}) +
        Do("part_emitter_region", {V("global.stream"), V("global.s"), I(0), I(10), I(0), I(10), I(0), I(0)}) +
        Do("part_emitter_stream", {V("global.stream"), V("global.s"), V("global.short"), I(2)}) +
        // A star below the room's drawing (hidden by the white bar) and one
        // above it, their systems frozen.
        Do("effect_create_below", {I(6), I(100), I(200), I(0), I(255)}) +
        Do("effect_create_above", {I(6), I(160), I(200), I(0), I(16711680)}) +
        Do("part_system_automatic_update", {I(10), I(0)}) + Do("part_system_automatic_update", {I(11), I(0)}) +
        // Sprite particles (the walker's frames red, green, blue, white at 4
        // times their size) in a system updated twice by hand: animated
        // (frame 2), stretched over a life of 8 (frame 1), not animated
        // (frame 0); and the snow shape, which the game replaces by its own
        // image.
        Into("global.sprites", "part_system_create", {}) +
        Do("part_system_automatic_update", {V("global.sprites"), I(0)}) + SpriteType("global.animated", 1, 0) +
        SpriteType("global.stretched", 1, 1) + Do("part_type_life", {V("global.stretched"), I(8), I(8)}) +
        SpriteType("global.still", 0, 0) + Particle("global.sprites", "global.animated", 110, 110) +
        Particle("global.sprites", "global.stretched", 150, 110) + Particle("global.sprites", "global.still", 110, 150) +
        Do("part_system_update", {V("global.sprites")}) + Do("part_system_update", {V("global.sprites")}) +
        SquareType("global.snow", 16777215) + Do("part_type_shape", {V("global.snow"), I(13)}) +
        Do("part_type_size", {V("global.snow"), I(2), I(2), I(0), I(0)}) +
        Particle("global.sprites", "global.snow", 150, 230) +
        Call("alarm_set", {0, 10}) + Call("alarm_set", {1, 600});
    const std::string ready = Do("part_system_automatic_update", {V("global.moving"), I(0)}) +
                              Print("part_particles_count", {V("global.emit")}) +
                              Print("part_particles_count", {V("global.stream")}) +
                              Print("part_particles_count", {I(10)}) + Print("part_particles_count", {I(11)}) +
                              Print("part_system_get_layer", {V("global.back")}) +
                              Print("layer_get_id", {S("back")}) + PrintLine("ready");
    const std::string draw = Call("draw_set_colour", {16777215}) + Call("draw_rectangle", {80, 180, 200, 220, 0}) +
                             Do("part_system_drawit", {V("global.drawn")});
    return "bytecode 17\ngame_name \"particles\"\ndisplay_name \"Particles test\"\nwindow 320 240\n"
           "major_version 2\nroom_order 0\n" +
           Block("setup", setup) + Block("ready", ready) + Block("draw", draw) + Block("quit", Call("game_end")) +
           "sprite spr_walk\n    origin 4 4\n    frames \"" + TALVEXION_SOURCE_DIR +
           "/tests/Files/Sprite/fixtures/walk.png\" 4\nend\n"
           // The walker's green frame (entry 1) as the game's own snow.
           "embedded_image \"my pt_shape_snow image\" __sprite0_1\n" +
           R"(
object obj_ctl
    event create 0 setup
    event alarm 0 ready
    event alarm 1 quit
    event draw 0 draw
end
room first width=320 height=240 colour=0
    layer front depth=-100
    layer main depth=0
    layer back depth=100
    instance obj_ctl 0 0 layer=main
end
)";
}

// The x of the first pixel of the colour in row y, -1 when there is none.
int FirstInRow(const TestImage& image, int y, uint32_t colour)
{
    for (int x = 0; x < image.width; ++x)
        if (image.At(x, y) == colour)
            return x;
    return -1;
}

int CountColour(const TestImage& image, int x0, int y0, int x1, int y1, uint32_t colour)
{
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            n += image.At(x, y) == colour ? 1 : 0;
    return n;
}

} // namespace

TEST(ParticlesEndToEnd, SystemsOnLayersInTheirOrdersWithEffectsAndTheSamePictureEveryRun)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string game = PictureGame();
    TestImage image;
    const TestGameRun run = RunTestGameAndCapture(game, "Particles test", &image);
    ASSERT_EQ(run.code, 0) << run.out;
    const std::vector<std::string> printed = run.Printed();
    ASSERT_GE(printed.size(), 7u) << run.out;
    EXPECT_EQ(printed[0], "50") << run.out; // the burst
    EXPECT_EQ(printed[1], "10") << run.out; // two a step, living five steps
    EXPECT_EQ(printed[2], "1") << run.out;  // one star each
    EXPECT_EQ(printed[3], "1") << run.out;
    EXPECT_EQ(printed[4], printed[5]) << run.out; // the back system is on the back layer
    EXPECT_NE(printed[4], "-1") << run.out;

    // The front layer's blue over the back layer's red.
    EXPECT_EQ(image.At(34, 34), kRed);
    EXPECT_EQ(image.At(44, 44), kBlue);
    EXPECT_EQ(image.At(54, 54), kBlue);
    // Old-to-new draws the newer blue on top, new-to-old the older red.
    EXPECT_EQ(image.At(104, 44), kBlue);
    EXPECT_EQ(image.At(164, 44), kRed);
    EXPECT_EQ(image.At(94, 34), kRed);
    EXPECT_EQ(image.At(174, 54), kBlue);
    // Automatic drawing off: not drawn, unless the game draws the system.
    EXPECT_EQ(image.At(220, 40), kBlack);
    EXPECT_EQ(image.At(280, 40), kGreen);
    // The system without automatic update kept its square where it was
    // made; the updated one moved its square 2 pixels a step to the right.
    // (The square shape's texture has a soft edge: the tests look at the
    // squares' first full pixels and middles.)
    const int frozen = FirstInRow(image, 120, kYellow);
    EXPECT_GE(frozen, 31);
    EXPECT_LE(frozen, 34);
    EXPECT_EQ(image.At(40, 120), kYellow);
    const int moved = FirstInRow(image, 160, kYellow);
    EXPECT_GT(moved, frozen + 16);
    EXPECT_EQ(image.At(moved + 7, 160), kYellow) << moved;
    // The burst's squares lie inside the ellipse's box (grown by half a
    // square), and there are many of them.
    EXPECT_GT(CountColour(image, 192, 92, 308, 178, kGreen), 16 * 16 * 4);
    // (Left of it only the green sprite frame and the game's snow image.)
    EXPECT_EQ(CountColour(image, 0, 92, 190, 178, kGreen), 16 * 16 + 8 * 8);
    // The star below the room's drawing is hidden by the white bar, the one
    // above it is drawn over it.
    EXPECT_EQ(image.At(100, 200), kWhite);
    EXPECT_EQ(image.At(160, 200), kBlue);
    // Sprite particles: the frame of their age, of their age stretched over
    // their life, and the first; each 16 x 16 around its particle.
    EXPECT_EQ(image.At(110, 110), kBlue);
    EXPECT_EQ(image.At(103, 103), kBlue);
    EXPECT_EQ(image.At(101, 110), kBlack);
    EXPECT_EQ(image.At(150, 110), kGreen);
    EXPECT_EQ(image.At(110, 150), kRed);
    // The game's own snow image (its 4 x 4 green square at (2, 2) of 8 x 8,
    // held at (32, 32) and twice as large) instead of the built-in snow.
    EXPECT_EQ(CountColour(image, 90, 170, 98, 178, kGreen), 64);
    EXPECT_EQ(CountColour(image, 100, 221, 200, 240, kBlack), 100 * 19);

    // The same game again: the same picture.
    TestImage again;
    const TestGameRun second = RunTestGameAndCapture(game, "Particles test", &again);
    ASSERT_EQ(second.code, 0) << second.out;
    EXPECT_TRUE(TestImage_Matches("particles-again", again, image, 0));
}

TEST(ParticlesEndToEnd, SystemsFollowTheRoomChangeOrEndWithTheRoomAndEffectsAreCleared)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    // Room one: a persistent system on layer "keep", one that is not on
    // layer "gone", one made without a layer, and two effects. Room two has
    // no layer "keep": the persistent system is put on a new layer of that
    // name; the other layer system ends; the effects' particles are gone.
    const std::string one =
        SquareType("global.red", 255) + Into("global.keep", "part_system_create_layer", {S("keep"), I(1)}) +
        Into("global.gone", "part_system_create_layer", {S("gone"), I(0)}) +
        Into("global.free", "part_system_create", {}) + Particle("global.keep", "global.red", 10, 10) +
        Particle("global.gone", "global.red", 10, 10) + Particle("global.free", "global.red", 10, 10) +
        Do("effect_create_below", {I(3), I(50), I(50), I(0), I(255)}) +
        Do("effect_create_above", {I(0), I(50), I(50), I(0), I(255)}) +
        Print("part_particles_count", {I(3)}) + Print("part_particles_count", {I(4)}) + Do("room_goto_next", {});
    const std::string two =
        Print("part_system_exists", {V("global.keep")}) + Print("part_system_exists", {V("global.gone")}) +
        Print("part_system_exists", {V("global.free")}) + Print("part_particles_count", {V("global.keep")}) +
        Print("part_particles_count", {V("global.free")}) +
        Into("global.layer", "part_system_get_layer", {V("global.keep")}) +
        Print("layer_get_name", {V("global.layer")}) + Print("layer_get_depth", {V("global.layer")}) +
        Print("part_system_exists", {I(3)}) + Print("part_particles_count", {I(3)}) +
        Print("part_particles_count", {I(4)}) + Do("effect_create_above", {I(6), I(50), I(50), I(2), I(255)}) +
        Print("part_particles_count", {I(4)}) + Do("effect_clear", {}) + Print("part_particles_count", {I(4)}) +
        Print("part_system_exists", {I(4)}) + Do("game_end", {});
    const std::string game = "bytecode 17\ngame_name \"particle rooms\"\nmajor_version 2\nroom_order 0 1\n" +
                             Block("one", one) +
                             Block("two", two) + R"(
object obj_one
    event other 4 one
end
object obj_two
    event other 4 two
end
room first
    layer keep depth=40
    layer gone depth=20
    layer main depth=0
    instance obj_one 0 0 layer=main
end
room second
    layer main depth=0
    instance obj_two 0 0 layer=main
end
)";
    const TestGameRun run = RunTestGame(game);
    ASSERT_EQ(run.code, 0) << run.out;
    const std::vector<std::string> printed = run.Printed();
    const std::vector<std::string> expected = {
        "75", "21",              // room one: the effects' particles
        "1",  "0",  "1", "1", "1", // keep and free live on with their particles, gone ended
        "keep", "40",            // keep on a new layer of its name at its depth
        "1",  "0",  "0",         // the effect systems live on, their particles cleared
        "1",  "0",  "1",         // a star made and cleared again
    };
    EXPECT_EQ(printed, expected) << run.out;
}
