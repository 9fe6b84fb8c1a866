// A game drawing through the graphics builtins on the real executable under
// Xvfb, read back from its window: each kind of shape and a script-built
// primitive, a sprite drawn plain, scaled and blended, stretched and in part,
// a surface drawn after being cleared as the render target, and text.
#include "TestSupport/TestGameCapture.h"
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestGoldenImage.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace gamesrc;
using namespace gamesrc::calls;

namespace
{

constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kRed = 0xFF0000FF;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kBlue = 0xFFFF0000;
constexpr uint32_t kYellow = 0xFF00FFFF;

std::string Block(const std::string& name, const std::string& body)
{
    return "code " + name + "\n" + body + "    exit.i\nend\n";
}

// An 8 x 8 white PNG (written by the test, so the source stays readable).
std::string WhitePng()
{
    const std::string path = testing::TempDir() + "white8_" + std::to_string(getpid()) + ".png";
    TestImage white(8, 8, kWhite);
    EXPECT_TRUE(TestImage_WritePng(path, white));
    return path;
}

} // namespace

TEST(GraphicsBuiltinsEndToEnd, ShapesSpritesSurfacesAndTextReachTheWindow)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string png = WhitePng();
    const std::string game =
        "bytecode 17\ngame_name \"builtins\"\ndisplay_name \"Builtins test\"\nwindow 160 120\n"
        "major_version 1\nroom_order 0\n"
        "sprite spr_white\n    frame \"" + png + "\"\nend\n"
        "font fnt file=\"/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf\" size=14 first=32 last=127\nend\n" +
        Block("start", Call("alarm_set", {0, 10}) + Call("alarm_set", {1, 600}) +
                           Into("global.surf", "surface_create", {I(16), I(16)})) +
        Block("ready", PrintLine("ready")) + Block("quit", Call("game_end")) +
        Block("draw",
              // Shapes: a red rectangle, a green circle, a blue triangle, a
              // yellow script-built triangle list.
              Call("draw_set_colour", {255}) + Call("draw_rectangle", {4, 4, 23, 23, 0}) +
                  Call("draw_set_colour", {65280}) + Call("draw_circle", {40, 14, 9, 0}) +
                  Call("draw_set_colour", {16711680}) + Call("draw_triangle", {60, 4, 80, 4, 60, 24, 0}) +
                  Call("draw_primitive_begin", {4}) + Call("draw_vertex_colour", {90, 4, 65535, 1}) +
                  Call("draw_vertex_colour", {110, 4, 65535, 1}) + Call("draw_vertex_colour", {90, 24, 65535, 1}) +
                  Call("draw_primitive_end") +
                  // Sprites: plain, scaled twice and blended red, stretched, a part.
                  Do("draw_sprite", {I(0), I(0), I(4), I(40)}) +
                  Do("draw_sprite_ext", {I(0), I(0), I(20), I(40), I(2), I(2), I(0), I(255), I(1)}) +
                  Do("draw_sprite_stretched", {I(0), I(0), I(40), I(40), I(20), I(8)}) +
                  Do("draw_sprite_part", {I(0), I(0), I(0), I(0), I(4), I(4), I(64), I(40)}) +
                  // A surface cleared yellow as the render target, then drawn.
                  Do("surface_set_target", {V("global.surf")}) + Call("draw_clear", {65535}) +
                  Call("surface_reset_target") + Do("draw_surface", {V("global.surf"), I(80), I(40)}) +
                  // Text in white.
                  Call("draw_set_font", {0}) + Call("draw_set_colour", {16777215}) +
                  Do("draw_text", {I(4), I(70), S("HI")})) +
        R"(
object obj
    event create 0 start
    event alarm 0 ready
    event alarm 1 quit
    event draw 0 draw
end
room first width=160 height=120 colour=0
    instance obj 0 0
end
)";
    TestImage image;
    const TestGameRun run = RunTestGameAndCapture(game, "Builtins test", &image);
    EXPECT_EQ(run.code, 0) << run.out;
    ASSERT_EQ(image.width, 160) << run.out;
    struct Probe
    {
        int x, y;
        uint32_t colour;
        const char* what;
    };
    const std::vector<Probe> probes = {
        {13, 13, kRed, "rectangle"},       {2, 2, kBlack, "outside the rectangle"},
        {40, 14, kGreen, "circle"},        {40, 2, kBlack, "outside the circle"},
        {63, 7, kBlue, "triangle"},        {78, 22, kBlack, "outside the triangle"},
        {93, 7, kYellow, "primitive"},     {107, 21, kBlack, "outside the primitive"},
        {7, 43, kWhite, "sprite"},         {13, 43, kBlack, "beside the sprite"},
        {34, 54, kRed, "scaled sprite"},   {37, 43, kBlack, "beside the scaled sprite"},
        {58, 46, kWhite, "stretched"},     {58, 49, kBlack, "below the stretched sprite"},
        {66, 42, kWhite, "sprite part"},   {69, 42, kBlack, "beside the part"},
        {94, 54, kYellow, "surface"},      {97, 44, kBlack, "beside the surface"},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(image.At(p.x, p.y), p.colour) << p.what << " at " << p.x << "," << p.y;
    // The text draws white pixels where it stands, nothing below.
    int white = 0;
    int whiteBelow = 0;
    for (int y = 66; y < 120; ++y)
        for (int x = 0; x < 60; ++x)
            (y < 95 ? white : whiteBelow) += image.At(x, y) == kWhite ? 1 : 0;
    EXPECT_GT(white, 10);
    EXPECT_EQ(whiteBelow, 0);
}

namespace
{

// The body, run in the step whose number (global.n) is step.
std::string At(int step, const std::string& body)
{
    const std::string skip = "@not" + std::to_string(step);
    return "    push.v global.n\n    push.e " + std::to_string(step) + "\n    set.i.v eq\n    bf " + skip + "\n" +
           body + skip + ":\n";
}

std::string PrintCall(const std::string& builtin, const std::vector<Arg>& args)
{
    return Into("global.p", builtin, args) + PrintVar("global.p");
}

} // namespace

// Whatever the target being drawn to (the application surface in a Draw
// event, the back buffer in a Step event or with the application surface
// off, a surface set as the target), screen_save, screen_save_part and
// draw_getpixel read it the right way up, as surface_save, surface_getpixel
// and sprite_create_from_surface read a surface: a red rectangle drawn at the
// top left is at the top left of every file written.
TEST(GraphicsBuiltinsEndToEnd, PicturesReadBackFromAnyTargetStayTheRightWayUp)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    char pattern[] = "/tmp/talvexion_screen_XXXXXX";
    const std::string home = mkdtemp(pattern);
    const std::string saves = home + "/.config/upright/";
    const std::string rectangle = Call("draw_clear", {0}) + Call("draw_set_colour", {255}) +
                                  Call("draw_rectangle", {0, 0, 15, 7, 0});
    const std::string game =
        "bytecode 17\ngame_name \"upright\"\nwindow 64 48\nroom_order 0\n" +
        Block("start", "    push.e 0\n    pop.v.i global.n\n") +
        Block("step", "    push.v global.n\n    push.e 1\n    add.i.v\n    pop.v.v global.n\n" +
                          // The back buffer shows the last frame.
                          At(3, Do("screen_save", {S("step.png")}) +
                                    Do("screen_save_part", {S("step_part.png"), I(0), I(0), I(32), I(24)}) +
                                    PrintCall("draw_getpixel", {I(8), I(4)})) +
                          // A surface as the target, and the application
                          // surface saved as a surface.
                          At(4, Do("surface_set_target", {V("global.s")}) +
                                    Do("screen_save_part", {S("target_part.png"), I(0), I(0), I(32), I(24)}) +
                                    Call("surface_reset_target") +
                                    Do("surface_save", {V("builtin.application_surface"), S("app.png")})) +
                          At(5, Call("application_surface_enable", {0})) +
                          At(8, Do("screen_save", {S("step_off.png")})) + At(9, Call("game_end"))) +
        Block("draw",
              rectangle +
                  // The application surface is the target.
                  At(2, Do("screen_save", {S("draw.png")}) +
                            Do("screen_save_part", {S("draw_part.png"), I(0), I(0), I(32), I(24)}) +
                            PrintCall("draw_getpixel", {I(8), I(4)}) + PrintCall("draw_getpixel", {I(8), I(43)}) +
                            Into("global.s", "surface_create", {I(32), I(24)}) +
                            Do("surface_set_target", {V("global.s")}) + rectangle + Call("surface_reset_target") +
                            Do("surface_save", {V("global.s"), S("surface.png")}) +
                            PrintCall("surface_getpixel", {V("global.s"), I(8), I(4)}) +
                            PrintCall("surface_getpixel", {V("global.s"), I(8), I(19)}) +
                            Into("global.spr", "sprite_create_from_surface",
                                 {V("global.s"), I(0), I(0), I(32), I(24), I(0), I(0), I(0), I(0)}) +
                            Do("sprite_save", {V("global.spr"), I(0), S("sprite.png")})) +
                  // Without the application surface the back buffer is.
                  At(7, Do("screen_save", {S("draw_off.png")}) + PrintCall("draw_getpixel", {I(8), I(4)}))) +
        R"(
object obj
    event create 0 start
    event step 0 step
    event draw 0 draw
end
room first width=64 height=48 colour=0
    instance obj 0 0
end
)";
    TestGameOptions options;
    options.environment = {"HOME=" + home};
    const TestGameRun run = RunTestGame(game, kTestGameGuardMs, {}, options);
    EXPECT_EQ(run.code, 0) << run.out;
    // draw_getpixel in Draw at the rectangle and below it, surface_getpixel
    // at the rectangle and below it, draw_getpixel in Step, in Draw without
    // the application surface.
    EXPECT_EQ(run.Printed(), (std::vector<std::string>{"255", "0", "255", "0", "255", "255"})) << run.out;
    struct Saved
    {
        const char* file;
        int width, height;
    };
    const Saved files[] = {{"draw.png", 64, 48},     {"step.png", 64, 48},        {"draw_part.png", 32, 24},
                           {"step_part.png", 32, 24}, {"target_part.png", 32, 24}, {"app.png", 64, 48},
                           {"draw_off.png", 64, 48},  {"step_off.png", 64, 48},    {"surface.png", 32, 24},
                           {"sprite.png", 32, 24}};
    for (const Saved& saved : files)
    {
        TestImage actual;
        ASSERT_TRUE(TestImage_ReadPng(saves + saved.file, &actual)) << saved.file << "\n" << run.out;
        TestImage expected(saved.width, saved.height, kBlack);
        expected.FillRect(0, 0, 16, 8, kRed);
        EXPECT_TRUE(TestImage_Matches(saved.file, actual, expected, 2));
    }
    std::filesystem::remove_all(home);
}
