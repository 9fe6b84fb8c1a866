// Games drawing on the real executable under Xvfb, checked by the pixels of
// the game's window as the X server holds them: draw events in depth order
// into the application surface, two views side by side, the GUI pass in
// window coordinates; and an application surface smaller than the window,
// letterboxed with its aspect kept, with a click mapped through the
// letterbox into the room.
#include "TestSupport/TestGameCapture.h"
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestGoldenImage.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using namespace gamesrc;

namespace
{

constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kRed = 0xFF0000FF;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kBlue = 0xFFFF0000;
constexpr uint32_t kYellow = 0xFF00FFFF;

std::string Block(const std::string& name, const std::string& body)
{
    return "code " + name + "\n" + body + "    exit.i\nend\n";
}

// Shows "ready" after ten steps; ends itself after ten seconds should the
// test never close the window.
std::string Timers()
{
    return Block("start", Call("alarm_set", {0, 10}) + Call("alarm_set", {1, 600})) +
           Block("ready", PrintLine("ready")) + Block("quit", Call("game_end"));
}

} // namespace

TEST(GraphicsEndToEnd, DrawEventsInDepthOrderThroughTwoViewsAndTheGuiOnTop)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string game =
        "bytecode 17\ngame_name \"views\"\ndisplay_name \"Views test\"\nwindow 320 240\n"
        "major_version 1\nroom_order 0\n" +
        Timers() +
        Block("back_draw", Call("draw_set_colour", {255}) + Call("draw_rectangle", {10, 10, 59, 59, 0})) +
        Block("front_draw", Call("draw_set_colour", {65280}) + Call("draw_rectangle", {30, 30, 79, 79, 0})) +
        Block("front_gui",
              Call("draw_set_colour", {16711680}) + Call("draw_rectangle", {300, 220, 309, 229, 0})) +
        R"(
object obj_front depth=-10
    event create 0 start
    event alarm 0 ready
    event alarm 1 quit
    event draw 0 front_draw
    event draw 64 front_gui
end
object obj_back depth=10
    event draw 0 back_draw
end
room first width=320 height=240 colour=0 views_enabled=1
    view 0 visible=1 width=160 height=240 port_width=160 port_height=240
    view 1 visible=1 width=160 height=240 port_x=160 port_width=160 port_height=240
    instance obj_back 0 0
    instance obj_front 0 0
end
)";
    TestImage image;
    const TestGameRun run = RunTestGameAndCapture(game, "Views test", &image);
    EXPECT_EQ(run.code, 0) << run.out;
    TestImage expected(320, 240, kBlack);
    for (int port : {0, 160})
    {
        expected.FillRect(port + 10, 10, 50, 50, kRed);
        expected.FillRect(port + 30, 30, 50, 50, kGreen);
    }
    expected.FillRect(300, 220, 10, 10, kBlue);
    EXPECT_TRUE(TestImage_Matches("views", image, expected, 2)) << run.out;
}

TEST(GraphicsEndToEnd, ASmallerApplicationSurfaceIsLetterboxedAndClicksMapThroughTheLetterbox)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string game =
        "bytecode 17\ngame_name \"letterbox\"\ndisplay_name \"Letterbox test\"\nwindow 320 240\n"
        "info_flags 0x10\nmajor_version 1\nroom_order 0\n" +
        Timers() +
        Block("setup",
              Call("alarm_set", {0, 10}) + Call("alarm_set", {1, 600}) + Call("window_set_colour", {65535}) +
                  "    push.i 160\n    conv.i.v\n    push.i 160\n    conv.i.v\n"
                  "    push.v builtin.application_surface\n    call.i surface_resize 3\n    popz.v\n") +
        Block("draw", Call("draw_set_colour", {255}) + Call("draw_rectangle", {0, 0, 119, 59, 0})) +
        Block("click", PrintLine("click") + PrintVar("builtin.mouse_x") + PrintVar("builtin.mouse_y")) + R"(
object obj
    event create 0 setup
    event alarm 0 ready
    event alarm 1 quit
    event draw 0 draw
    event mouse 53 click
end
room first width=320 height=240 colour=0
    instance obj 0 0
end
)";
    TestImage image;
    const TestGameRun run = RunTestGameAndCapture(
        game, "Letterbox test", &image,
        [](TestXClient&, unsigned long window)
        {
            ASSERT_TRUE(TestX_Xdo("mousemove --window " + std::to_string(window) + " 70 15 click 1"));
            ASSERT_TRUE(TestGameRun_WaitForPrinted("click"));
        });
    EXPECT_EQ(run.code, 0) << run.out;
    // The 320 x 240 room is drawn into the 160 x 160 surface, which fills
    // the window's height 1.5 times larger between bars of the window
    // colour: the room's 120 x 60 rectangle is 60 x 40 in the surface and
    // 90 x 60 in the window.
    TestImage expected(320, 240, kBlack);
    expected.FillRect(0, 0, 40, 240, kYellow);
    expected.FillRect(280, 0, 40, 240, kYellow);
    expected.FillRect(40, 0, 90, 60, kRed);
    EXPECT_TRUE(TestImage_Matches("letterbox", image, expected, 2)) << run.out;
    // (70, 15) in the window is (30, 15) in the picture: 40, 15 in the
    // 320-wide room that the 240-wide picture shows.
    const std::vector<std::string> lines = run.Printed();
    const auto click = std::find(lines.begin(), lines.end(), "click");
    ASSERT_NE(click, lines.end()) << run.out;
    ASSERT_LT(click + 2 - lines.begin(), std::ptrdiff_t(lines.size()));
    EXPECT_EQ(*(click + 1), "40");
    EXPECT_EQ(*(click + 2), "15");
}

TEST(GraphicsEndToEnd, VersionTwoRoomsDrawTheirLayersThroughTheViewCameras)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string game =
        "bytecode 17\ngame_name \"cameras\"\ndisplay_name \"Cameras test\"\nwindow 320 240\n"
        "major_version 2\nroom_order 0\n" +
        Timers() +
        Block("report", "    push.s \"> default camera \"\n    conv.s.v\n"
                        "    call.i camera_get_default 0\n    call.i string 1\n    add.v.v\n"
                        "    call.i show_debug_message 1\n    popz.v\n") +
        Block("back_draw", Call("draw_set_colour", {255}) + Call("draw_rectangle", {10, 10, 59, 59, 0})) +
        Block("front_draw", Call("draw_set_colour", {65280}) + Call("draw_rectangle", {30, 30, 79, 79, 0})) +
        Block("front_gui",
              Call("draw_set_colour", {16711680}) + Call("draw_rectangle", {300, 220, 309, 229, 0})) +
        R"(
object obj_front
    event create 0 start
    event alarm 0 ready
    event alarm 1 quit
    event draw 0 front_draw
    event draw 64 front_gui
    event other 4 report
end
object obj_back
    event draw 0 back_draw
end
room first width=320 height=240 colour=0 views_enabled=1
    view 0 visible=1 width=160 height=240 port_width=160 port_height=240
    view 1 visible=1 x=20 width=160 height=240 port_x=160 port_width=160 port_height=240
    layer front depth=-100
    layer back depth=100
    instance obj_front 0 0 layer=front
    instance obj_back 0 0 layer=back
end
)";
    TestImage image;
    const TestGameRun run = RunTestGameAndCapture(game, "Cameras test", &image);
    EXPECT_EQ(run.code, 0) << run.out;
    // View 0 shows the room from x 0, view 1 from x 20 (its port clips what
    // lies left of that): the front layer's green over the back layer's red.
    TestImage expected(320, 240, kBlack);
    expected.FillRect(10, 10, 50, 50, kRed);
    expected.FillRect(30, 30, 50, 50, kGreen);
    expected.FillRect(160, 10, 40, 50, kRed);
    expected.FillRect(170, 30, 50, 50, kGreen);
    expected.FillRect(300, 220, 10, 10, kBlue);
    EXPECT_TRUE(TestImage_Matches("cameras", image, expected, 2)) << run.out;
    // The default camera is the first camera of the game data pass.
    const std::vector<std::string> lines = run.Printed();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "default camera 0"), lines.end()) << run.out;
}

TEST(GraphicsEndToEnd, AViewCameraComesBackFromAGameSave)
{
    using namespace gamesrc::calls;
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    // The view's camera is moved, saved into a buffer, moved again; the
    // load applied at the start of the next step brings back the saved
    // position under the same id.
    const std::string create = Into("global.cam", "view_get_camera", {I(0)}) +
                               Do("camera_set_view_pos", {V("global.cam"), I(5), I(6)}) +
                               Into("global.saved", "buffer_create", {I(1024), I(1), I(1)}) +
                               Do("alarm_set", {I(0), I(2)}) + Do("game_save_buffer", {V("global.saved")}) +
                               Do("camera_set_view_pos", {V("global.cam"), I(70), I(80)}) +
                               Do("game_load_buffer", {V("global.saved")});
    const std::string report =
        Into("self.cam", "view_get_camera", {I(0)}) + Into("self.vx", "camera_get_view_x", {V("self.cam")}) +
        Into("self.vy", "camera_get_view_y", {V("self.cam")}) + PrintVar("self.cam") +
        PrintVar("global.cam") + PrintVar("self.vx") + PrintVar("self.vy") + Do("game_end", {});
    const std::string game = "bytecode 17\ngame_name \"camera save\"\nwindow 320 240\nmajor_version 2\n"
                             "room_order 0\n" +
                             Block("create", create) + Block("report", report) + R"(
object obj_ctl
    event create 0 create
    event alarm 0 report
end
room first width=320 height=240 views_enabled=1
    view 0 visible=1 width=160 height=120 port_width=320 port_height=240
    layer main depth=0
    instance obj_ctl 0 0 layer=main
end
)";
    const TestGameRun run = RunTestGame(game);
    EXPECT_EQ(run.code, 0) << run.out;
    const std::vector<std::string> printed = run.Printed();
    ASSERT_EQ(printed.size(), 4u) << run.out;
    EXPECT_NE(printed[0], "-1") << run.out;
    EXPECT_EQ(printed[0], printed[1]) << run.out;
    EXPECT_EQ(printed[2], "5") << run.out;
    EXPECT_EQ(printed[3], "6") << run.out;
    EXPECT_EQ(run.out.find("Game load failed"), std::string::npos) << run.out;
}

namespace
{

// Four 8 x 8 tiles in a row: transparent, red, green, blue.
const std::string kTiles = std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Font/fixtures/tiles.png";
// The tile colour at column x of the image repeated from x0 (black where it
// is transparent).
uint32_t TilesAt(int x, int x0)
{
    const uint32_t colours[4] = {kBlack, kRed, kGreen, kBlue};
    return colours[(((x - x0) % 32 + 32) % 32) / 8];
}

// Pixels that are not black inside the rectangle.
int InkIn(const TestImage& image, int x, int y, int w, int h)
{
    int ink = 0;
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i)
            ink += (image.At(i, j) & 0xFFFFFF) != 0 ? 1 : 0;
    return ink;
}

} // namespace

TEST(GraphicsEndToEnd, RoomsWithoutLayersDrawBackgroundsTilesByDepthAndForegrounds)
{
    using namespace gamesrc::calls;
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    // An older game: the options make red the draw colour; a background
    // strip along the top, a foreground over the bottom right, and two tiles
    // of depths 50 and -50 around an instance at depth 0. The instance draws
    // a rectangle in the draw colour and a yellow one in colours of its own;
    // the GUI shows white text in the debug font.
    const std::string game =
        "bytecode 17\ngame_name \"legacy\"\ndisplay_name \"Legacy rooms\"\nwindow 160 120\n"
        "major_version 1\nroom_order 0\noptions new\nconstant \"@@DrawColour\" \"255\"\n"
        "background bg_tiles image=\"" +
        kTiles + "\"\nend\n" + Timers() +
        Block("setup", Call("alarm_set", {0, 10}) + Call("alarm_set", {1, 600}) +
                           Into("global.w", "string_width", {S("@A")}) + PrintVar("global.w")) +
        Block("mid_draw",
              Call("draw_rectangle", {120, 30, 129, 39, 0}) +
                  Call("draw_rectangle_colour", {44, 44, 59, 59, 65535, 65535, 65535, 65535, 0})) +
        Block("gui", Do("draw_text_colour",
                        {I(10), I(70), S("@A"), I(16777215), I(16777215), I(16777215), I(16777215), I(1)})) +
        R"(
object obj_mid depth=0
    event create 0 setup
    event alarm 0 ready
    event alarm 1 quit
    event draw 0 mid_draw
    event draw 64 gui
end
room r0 width=160 height=120 colour=0
    background 0 visible=1 index=0 vtiled=0
    background 3 visible=1 foreground=1 index=0 x=96 y=96 htiled=0 vtiled=0
    tile 40 40 0 left=8 width=8 height=8 xscale=2 yscale=2 depth=50
    tile 48 48 0 left=16 width=8 height=8 xscale=2 yscale=2 depth=-50
    tile 120 100 0 left=8 width=8 height=8 depth=-50
    instance obj_mid 0 0
end
)";
    TestImage image;
    const TestGameRun run = RunTestGameAndCapture(game, "Legacy rooms", &image);
    EXPECT_EQ(run.code, 0) << run.out;
    TestImage expected(160, 120, kBlack);
    for (int x = 0; x < 160; ++x)
        expected.FillRect(x, 0, 1, 8, TilesAt(x, 0)); // the strip, repeated across
    expected.FillRect(40, 40, 16, 16, kRed);          // the deeper tile
    expected.FillRect(44, 44, 16, 16, kYellow);       // the instance over it
    expected.FillRect(48, 48, 16, 16, kGreen);        // the shallower tile over both
    expected.FillRect(120, 30, 10, 10, kRed);         // the options' draw colour
    expected.FillRect(120, 100, 8, 8, kRed);          // a tile ...
    for (int x = 96; x < 128; ++x)
        if (TilesAt(x, 96) != kBlack)
            expected.FillRect(x, 96, 1, 8, TilesAt(x, 96)); // ... under the foreground
    // The text is checked apart: white ink where it stands.
    EXPECT_GT(InkIn(image, 8, 68, 30, 18), 40);
    for (int y = 68; y < 86; ++y)
        for (int x = 8; x < 38; ++x)
            expected.Set(x, y, image.At(x, y));
    EXPECT_TRUE(TestImage_Matches("legacy-room", image, expected, 2)) << run.out;
    // The debug font measures "@A" as its two glyphs' widths.
    const std::vector<std::string> lines = run.Printed();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "24"), lines.end()) << run.out;
}

TEST(GraphicsEndToEnd, LegacyTileLayersDrawTheirTilesMovedByTheLayer)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    // A version-2 room with a black background layer and a layer of legacy
    // tiles offset by (5, 2): red, green at twice the size, half-transparent
    // blue, and a tile lying wholly outside the view.
    const std::string game =
        "bytecode 17\ngame_name \"legacy tiles\"\ndisplay_name \"Legacy tiles\"\nwindow 160 120\n"
        "major_version 2\nroom_order 0\nsprite spr_tiles\n    frame \"" +
        kTiles + "\"\nend\n" + Timers() + R"(
object obj_ctl
    event create 0 start
    event alarm 0 ready
    event alarm 1 quit
end
room r0 width=160 height=120
    layer Back type=background depth=100 sprite=-1 colour=0xFF000000
    layer Old type=legacy_tiles depth=0 x=5 y=2
    legacy_tile 10 10 0 left=8 width=8 height=8
    legacy_tile 30 10 0 left=16 width=8 height=8 xscale=2 yscale=2
    legacy_tile 60 10 0 left=24 width=8 height=8 colour=0x80FFFFFF
    legacy_tile 400 10 0 left=8 width=8 height=8
    layer Inst depth=-10
    instance obj_ctl 0 0 layer=Inst
end
)";
    TestImage image;
    const TestGameRun run = RunTestGameAndCapture(game, "Legacy tiles", &image);
    EXPECT_EQ(run.code, 0) << run.out;
    TestImage expected(160, 120, kBlack);
    expected.FillRect(15, 12, 8, 8, kRed);
    expected.FillRect(35, 12, 16, 16, kGreen);
    expected.FillRect(65, 12, 8, 8, 0xFF800000);
    EXPECT_TRUE(TestImage_Matches("legacy-tiles", image, expected, 2)) << run.out;
}

// A texture page whose image does not decode is drawn every frame for a
// hundred frames: it is decoded, and its failure logged, once; the game goes
// on drawing the rest and ends as it should.
TEST(GraphicsEndToEnd, ADamagedTexturePageIsDecodedAndLoggedOnce)
{
    using namespace gamesrc::calls;
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    // A PNG signature and header for 16 x 16 RGBA pixels, then bytes that
    // are no image data.
    const std::string damagedPng = "89 50 4E 47 0D 0A 1A 0A 00 00 00 0D 49 48 44 52 00 00 00 10 00 00 00 10 08 06 "
                                   "00 00 00 1F F3 FF 61 00 00 00 10 49 44 41 54 DE AD BE EF DE AD BE EF DE AD BE "
                                   "EF DE AD BE EF";
    const std::string game = "bytecode 17\ngame_name \"damaged page\"\nwindow 64 64\nmajor_version 1\n"
                             "room_order 0\n"
                             "texture_page bad data " +
                             damagedPng +
                             "\ntexture_entry e bad 0 0 16 16\n"
                             "sprite spr\n    size 16 16\n    frame entry e\nend\n" +
                             Block("start", Call("alarm_set", {0, 100})) +
                             Block("draw", Do("draw_sprite", {I(0), I(0), I(4), I(4)}) +
                                               Call("draw_rectangle", {30, 30, 40, 40, 0})) +
                             Block("quit", PrintLine("done") + Call("game_end")) + R"(
object obj
    event create 0 start
    event alarm 0 quit
    event draw 0 draw
end
room first width=64 height=64 colour=0
    instance obj 0 0
end
)";
    const TestGameRun run = RunTestGame(game);
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(run.Printed(), std::vector<std::string>{"done"}) << run.out;
    const std::string line = "LoadTextureFromPNG :: a PNG error occured";
    size_t seen = 0;
    for (size_t at = run.out.find(line); at != std::string::npos; at = run.out.find(line, at + 1))
        ++seen;
    EXPECT_EQ(seen, 1u) << run.out.substr(0, 4000);
}
