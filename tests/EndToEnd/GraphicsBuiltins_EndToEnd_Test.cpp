// A game drawing through the graphics builtins on the real executable under
// Xvfb, read back from its window: each kind of shape and a script-built
// primitive, a sprite drawn plain, scaled and blended, stretched and in part,
// a surface drawn after being cleared as the render target, and text.
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestGoldenImage.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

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
    TestXClient client;
    const TestGameRun run = RunTestGame(game, 20000, [&] {
        ASSERT_TRUE(TestGameRun_WaitForPrinted("ready", 10000));
        const unsigned long window = client.FindWindow("Builtins test");
        ASSERT_NE(window, 0u);
        int w = 0, h = 0;
        const std::vector<uint8_t> pixels = client.Capture(window, &w, &h);
        image = TestImage::FromPixels(pixels.data(), w, h);
        client.CloseWithDeleteWindow(window);
    });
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
