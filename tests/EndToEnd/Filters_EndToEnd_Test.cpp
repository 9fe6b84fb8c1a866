// Layer filters in a whole game on the real executable under Xvfb: a
// filter layer that runs its game shader over everything drawn below it, a
// filter on an instance layer that runs over that layer alone and is blended
// over what lies below, one made at run time with fx_create and
// fx_set_parameter and put on a layer with layer_set_fx and layer_enable_fx,
// and a filter layer
// switched off; each with its own parameter values, read back as pixels.
#include "TestSupport/TestGameCapture.h"
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestGoldenImage.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <string>

using namespace gamesrc;
using namespace gamesrc::calls;

namespace
{

constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kRed = 0xFF0000FF;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kMagenta = 0xFFFF00FF;
constexpr uint32_t kCyan = 0xFFFFFF00;

std::string Block(const std::string& name, const std::string& body)
{
    return "code " + name + "\n" + body + "    exit.i\nend\n";
}

std::string Rect(int colour, int x1, int y1, int x2, int y2)
{
    return Call("draw_set_colour", {colour}) + Call("draw_rectangle", {x1, y1, x2, y2, 0});
}

// A filter that multiplies every pixel's colour by its parameter u_tint.
const char* kTintFilter = R"(
effect_description "tint" "{\"name\":\"tint\",\"type\":\"filter\",\"parameters\":[{\"name\":\"u_tint\",\"type\":\"float\",\"elements\":3,\"default\":[1,1,1]}]}"
shader tint_shader
    attribute in_Position
    attribute in_Colour
    attribute in_TextureCoord
    vertex "attribute vec3 in_Position;"
    vertex "attribute vec4 in_Colour;"
    vertex "attribute vec2 in_TextureCoord;"
    vertex "uniform mat4 tx_Matrices[5];"
    vertex "varying vec2 v_uv;"
    vertex "void main() { gl_Position = tx_Matrices[4] * vec4(in_Position, 1.0); v_uv = in_TextureCoord; }"
    fragment "uniform sampler2D tx_BaseTexture;"
    fragment "uniform vec3 u_tint;"
    fragment "varying vec2 v_uv;"
    fragment "void main() { vec4 c = texture2D(tx_BaseTexture, v_uv); gl_FragColor = vec4(c.rgb * u_tint, c.a); }"
end
)";

} // namespace

TEST(FiltersEndToEnd, FilterLayersRunTheirShadersWithTheirParametersOverWhatTheyCover)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string create =
        Into("global.fx", "fx_create", {S("tint")}) +
        Do("fx_set_parameter", {V("global.fx"), S("u_tint"), I(0), I(1), I(0)}) +
        Do("fx_set_single_layer", {V("global.fx"), I(1)}) + Do("layer_set_fx", {S("late"), V("global.fx")}) +
        Do("layer_enable_fx", {S("late"), I(1)}) +
        Into("global.shown", "fx_get_name", {V("global.fx")}) + PrintVar("global.shown") +
        Into("global.shown", "layer_fx_is_enabled", {S("off")}) + PrintVar("global.shown") +
        Call("alarm_set", {0, 10}) + Call("alarm_set", {1, 600});
    const std::string game =
        "bytecode 17\ngame_name \"filters\"\ndisplay_name \"Filters test\"\nwindow 320 240\n"
        "major_version 2\nroom_order 0\n" +
        std::string(kTintFilter) + Block("create", create) + Block("ready", PrintLine("ready")) +
        Block("quit", Call("game_end")) +
        // Below every filter: white and red.
        Block("back_draw", Rect(16777215, 10, 10, 59, 59) + Rect(255, 70, 10, 119, 59)) +
        // On the single-layer filter's layer: white, over the back's red.
        Block("glow_draw", Rect(16777215, 100, 30, 159, 79)) +
        // On the layer that gets its filter at run time.
        Block("late_draw", Rect(16777215, 10, 100, 59, 149)) +
        // Above every filter: green and white, as drawn.
        Block("top_draw", Rect(65280, 190, 10, 239, 59) + Rect(16777215, 250, 10, 299, 59)) + R"(
object obj_ctl
    event create 0 create
    event alarm 0 ready
    event alarm 1 quit
end
object obj_back
    event draw 0 back_draw
end
object obj_glow
    event draw 0 glow_draw
end
object obj_late
    event draw 0 late_draw
end
object obj_top
    event draw 0 top_draw
end
room first width=320 height=240 colour=0
    layer top depth=-100
    layer off type=effect depth=-90 effect=tint effect_enabled=0
    property real u_tint "0"
    property real u_tint "0"
    property real u_tint "0"
    layer late depth=-80
    layer glow depth=0 effect=tint effect_enabled=1
    property real u_tint "0"
    property real u_tint "1"
    property real u_tint "1"
    layer fx type=effect depth=50 effect=tint effect_enabled=1
    property real u_tint "1"
    property real u_tint "0"
    property real u_tint "1"
    layer back depth=100
    instance obj_ctl 0 0 layer=top
    instance obj_top 0 0 layer=top
    instance obj_late 0 0 layer=late
    instance obj_glow 0 0 layer=glow
    instance obj_back 0 0 layer=back
end
)";
    TestImage image;
    const TestGameRun run = RunTestGameAndCapture(game, "Filters test", &image);
    ASSERT_EQ(run.code, 0) << run.out;
    const std::vector<std::string> printed = run.Printed();
    ASSERT_GE(printed.size(), 2u) << run.out;
    EXPECT_EQ(printed[0], "tint") << run.out;
    EXPECT_EQ(printed[1], "0") << run.out; // the switched-off layer
    TestImage expected(320, 240, kBlack);
    // The everything-below filter (1, 0, 1): white becomes magenta, red
    // stays red.
    expected.FillRect(10, 10, 50, 50, kMagenta);
    expected.FillRect(70, 10, 50, 50, kRed);
    // The single-layer filter (0, 1, 1) turns its layer's white cyan, laid
    // over the (filtered) red below it.
    expected.FillRect(100, 30, 60, 50, kCyan);
    // The filter made at run time (0, 1, 0) on its layer alone.
    expected.FillRect(10, 100, 50, 50, kGreen);
    // Above the filters: as drawn (the switched-off black filter left them).
    expected.FillRect(190, 10, 50, 50, kGreen);
    expected.FillRect(250, 10, 50, 50, kWhite);
    EXPECT_TRUE(TestImage_Matches("filters", image, expected, 2)) << run.out;
}
