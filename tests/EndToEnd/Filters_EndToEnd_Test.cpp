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

namespace
{

// A script of the game whose valueOf empties the array global.<array>,
// collects, and gives 1.
std::string EmptyingScript(const std::string& array)
{
    const std::string name = "txs_Script_empty_" + array;
    return "code " + name + " args=0\n" + Do("array_resize", {V("global." + array), I(0)}) +
           Do("gc_collect", {}) + "    push.i 1\n    conv.i.v\n    ret.v\nend\nscript " + name + " " + name +
           "\n";
}

// dest = {valueOf: method(global.helper, the script emptying global.<array>)}.
std::string EmptyingStruct(const std::string& array, const std::string& dest)
{
    return "    push.i txs_Script_empty_" + array +
           "\n    conv.i.v\n    push.v global.helper\n    call.i method 2\n" + S("valueOf").code +
           "    call.i \"@@NewObject@@\" 2\n    pop.v.v " + dest + "\n";
}

} // namespace

// A filter's array parameter holding a struct whose valueOf empties the
// array and collects: given so to fx_set_parameter (the struct converts
// there, once, and the filter keeps the numbers it gave), and put into the
// array a filter keeps after it was stored (the drawing converts nothing:
// the element reads as 0, the array is left as the game made it). Frames
// are drawn with both filters, each over white on its own layer, and the
// game goes on to print "ready".
TEST(FiltersEndToEnd, AFilterArrayWhoseStructEmptiesItIsDrawnWithTheNumbersItHolds)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    auto filter = [](const std::string& fx, const std::string& array, const std::string& layer)
    {
        return Into(fx, "fx_create", {S("tint")}) + Do("fx_set_single_layer", {V(fx), I(1)}) +
               Do("fx_set_parameter", {V(fx), S("u_tint"), V(array)}) +
               Do("layer_set_fx", {S(layer), V(fx)}) + Do("layer_enable_fx", {S(layer), I(1)});
    };
    const std::string create =
        "    call.i \"@@NewObject@@\" 0\n    pop.v.v global.helper\n" + EmptyingStruct("given", "global.s1") +
        EmptyingStruct("kept", "global.s2") +
        Into("global.given", "\"@@NewTXSArray@@\"", {V("global.s1"), I(0), I(1)}) +
        Into("global.kept", "\"@@NewTXSArray@@\"", {I(1), I(1), I(1)}) +
        filter("global.fx1", "global.given", "one") + filter("global.fx2", "global.kept", "two") +
        Do("array_set", {V("global.kept"), I(0), V("global.s2")}) +
        Into("global.shown", "array_length", {V("global.given")}) + PrintVar("global.shown") +
        Call("alarm_set", {0, 10}) + Call("alarm_set", {1, 600});
    const std::string ready = Into("global.shown", "array_length", {V("global.kept")}) +
                              PrintVar("global.shown") + PrintLine("ready");
    const std::string game = "bytecode 17\ngame_name \"filterarrays\"\ndisplay_name \"Filter arrays test\"\n"
                             "window 320 240\nmajor_version 2\nroom_order 0\n" +
                             std::string(kTintFilter) + EmptyingScript("given") + EmptyingScript("kept") +
                             Block("create", create) + Block("ready", ready) +
                             Block("quit", Call("game_end")) +
                             Block("one_draw", Rect(16777215, 10, 10, 59, 59)) +
                             Block("two_draw", Rect(16777215, 100, 10, 149, 59)) + R"(
object obj_ctl
    event create 0 create
    event alarm 0 ready
    event alarm 1 quit
end
object obj_one
    event draw 0 one_draw
end
object obj_two
    event draw 0 two_draw
end
room first width=320 height=240 colour=0
    layer ctl depth=-100
    layer one depth=0
    layer two depth=50
    instance obj_ctl 0 0 layer=ctl
    instance obj_one 0 0 layer=one
    instance obj_two 0 0 layer=two
end
)";
    TestImage image;
    const TestGameRun run = RunTestGameAndCapture(game, "Filter arrays test", &image);
    ASSERT_EQ(run.code, 0) << run.out;
    // The given array emptied as it was stored; the kept one as the game
    // left it, its struct never converted.
    EXPECT_EQ(run.Printed(), (std::vector<std::string>{"0", "3", "ready"})) << run.out;
    TestImage expected(320, 240, kBlack);
    // (1, 0, 1): the struct's 1 and the numbers after it.
    expected.FillRect(10, 10, 50, 50, kMagenta);
    // (0, 1, 1): the struct stored since reads as 0.
    expected.FillRect(100, 10, 50, 50, kCyan);
    EXPECT_TRUE(TestImage_Matches("filter_arrays", image, expected, 2)) << run.out;
}
