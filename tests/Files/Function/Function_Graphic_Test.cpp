// The graphics and resource families: their registration in the tables'
// order with the tables' counts, the texture scale, the colour arithmetic
// and the display settings.
#include "Function_TestSupport.h"

#include "Files/Code/Code_BuiltinOrder.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics_API/Image_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Runner/Runner_GameFile.h"

#include <gtest/gtest.h>

#include <string>

using namespace fntest;

namespace
{

// Registers four names in an order that differs from the table rows, all with the count 9, so that
// both a moved entry and a replaced count can be seen.
void Register(BuiltinFn fn)
{
    RegisterBuiltin("c", fn, 9);
    RegisterBuiltin("a", fn, 9);
    RegisterBuiltin("x", fn, 9);
    RegisterBuiltin("b", fn, 9);
}

// A builtin with the right signature and no effect; the arrange test needs something to register
// but does not call it.
void Nothing(RValue&, CInstance*, CInstance*, int, RValue*)
{
}

} // namespace

// Entries named by the rows come out in row order with the rows' counts: a, b, c. The row
// "missing" matches no entry and adds none, "x" has no row and follows the others with its own
// count 9, and "before" keeps its place because it lies below the first index.
TEST(BuiltinArrange, PutsEntriesIntoTheTableOrderWithItsCounts)
{
    EXPECT_EQ(RegisteredBy([] {
                  RegisterBuiltin("before", Nothing, 1);
                  // The count at this moment is the index the next entry will get, here 1, so the
                  // arranging starts just after "before".
                  const int first = Builtin_Count();
                  Register(Nothing);
                  const BuiltinOrderRow rows[] = {{"a", 1}, {"missing", 7}, {"b", 2}, {"c", -1}};
                  Builtin_Arrange(first, rows, 4);
              }),
              (Table{{"before", 1}, {"a", 1}, {"b", 2}, {"c", -1}, {"x", 9}}));
}

TEST(GraphicFamily, DisplayRowsComeFirstInTheirOrder)
{
    const Table table = RegisteredBy(Graphic_RegisterFamily);
    // This has to stop the test when it fails, since the copy below takes 15 entries from the
    // start of the table.
    ASSERT_GE(table.size(), 15u);
    const Table head(table.begin(), table.begin() + 15);
    EXPECT_EQ(head, (Table{{"display_get_width", 0},
                           {"display_get_height", 0},
                           {"display_get_frequency", 0},
                           {"display_get_orientation", 0},
                           {"display_reset", 2},
                           {"display_mouse_get_x", 0},
                           {"display_mouse_get_y", 0},
                           {"display_mouse_set", 2},
                           {"draw_enable_drawevent", 1},
                           {"display_set_windows_alternate_sync", 1},
                           {"display_set_ui_visibility", 1},
                           {"display_set_timing_method", 1},
                           {"display_get_timing_method", 0},
                           {"display_set_sleep_margin", 1},
                           {"display_get_sleep_margin", 0}}));
}

// Colours hold red in the low byte, green in the next and blue above them, so 0x123456 has blue
// 0x12, green 0x34 and red 0x56.
TEST(GraphicFamily, ColourArithmetic)
{
    Graphic_RegisterFamily();
    EXPECT_EQ(Call("make_colour_rgb", {255, 255, 255}).Real(), 16777215.0);
    // A channel is neither clamped nor masked: red 256 runs over into the green byte, and the
    // result is 256.
    EXPECT_EQ(Call("make_color_rgb", {256, 0, 0}).Real(), 256.0);
    // Halfway between 0 and 255 is 127.5, and the channel comes out as 0x80, which is 128.
    EXPECT_EQ(Call("merge_colour", {0, 0xFFFFFF, 0.5}).Real(), double(0x808080));
    // Merging a colour with itself must give it back unchanged, whatever the amount.
    EXPECT_EQ(Call("merge_colour", {0x123456, 0x123456, 0.3}).Real(), double(0x123456));
    EXPECT_EQ(Call("colour_get_blue", {0x123456}).Real(), double(0x12));
    EXPECT_EQ(Call("color_get_green", {0x123456}).Real(), double(0x34));
    EXPECT_EQ(Call("colour_get_red", {0x123456}).Real(), double(0x56));
    EXPECT_EQ(Call("make_colour_hsv", {0, 0, 300}).Real(), double(0xFFFFFF)); // value clamped to 255
    EXPECT_EQ(Call("colour_get_value", {0x0000FF}).Real(), 255.0);
    // A grey has three equal channels and therefore no saturation.
    EXPECT_EQ(Call("colour_get_saturation", {0x808080}).Real(), 0.0);
    EXPECT_NE(CallError("draw_path", {99, 0, 0, 1}).find("Trying to drawn non-existing path."), std::string::npos);
}

TEST(GraphicFamily, TextureScaleTakesPowersOfTwoOnly)
{
    Graphic_RegisterFamily();
    Call("texture_global_scale", {4});
    EXPECT_EQ(Image_GetTextureScale(), 4);
    // 3 is positive but no power of two; 0 and -2 are not positive. A refused value must leave the
    // scale at the 4 set above.
    for (int bad : {3, 0, -2})
    {
        EXPECT_NE(CallError("texture_global_scale", {bad})
                      .find("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)"),
                  std::string::npos)
            << bad;
        EXPECT_EQ(Image_GetTextureScale(), 4);
    }
    // The scale is global, so it is put to 1 for the tests that follow.
    Call("texture_global_scale", {1});
}

TEST(GraphicFamily, DisplaySettings)
{
    Graphic_RegisterFamily();
    EXPECT_EQ(Call("display_get_frequency").Real(), 60.0);
    EXPECT_EQ(Call("display_get_timing_method").Real(), 0.0);
    Call("display_set_timing_method", {1});
    EXPECT_EQ(Call("display_get_timing_method").Real(), 1.0);
    // An unknown timing method is ignored without an error and the 1 stays.
    Call("display_set_timing_method", {5});
    EXPECT_EQ(Call("display_get_timing_method").Real(), 1.0);
    // The level is clamped instead of ignored: -1 becomes 0 and 7 becomes 1.
    Call("draw_set_swf_aa_level", {-1});
    EXPECT_EQ(Call("draw_get_swf_aa_level").Real(), 0.0);
    Call("draw_set_swf_aa_level", {7});
    EXPECT_EQ(Call("draw_get_swf_aa_level").Real(), 1.0);
    Call("display_set_sleep_margin", {25});
    EXPECT_EQ(Call("display_get_sleep_margin").Real(), 25.0);
    EXPECT_EQ(g_SleepMargin, 25);
    EXPECT_EQ(Call("display_set_ui_visibility", {3}).Real(), 0.0);
    Call("draw_enable_drawevent", {Value::Bool(false)});
    EXPECT_FALSE(g_RunDrawEvents);
}

// The registered names depend on g_GameFile.version2Mode, so the family is registered once in each
// mode. The flag is global; its old value is saved first and put back at the end.
TEST(ResourceFamily, RowsComeInTheTableOrderForTheGamesMode)
{
    const bool v2 = g_GameFile.version2Mode;
    g_GameFile.version2Mode = true;
    Table table = RegisteredBy(Resource_RegisterFamily);
    // The lambda holds the table by reference, so after the second registration the same lambda
    // searches the new table. It returns -1 for a name that is not there.
    auto at = [&](const std::string& name) {
        for (size_t i = 0; i < table.size(); ++i)
            if (table[i].first == name)
                return int(i);
        return -1;
    };
    // Textures, then scripts, paths, timelines, objects, rooms, asset lookup and tags.
    EXPECT_LT(at("texture_debug_messages"), at("script_exists"));
    EXPECT_LT(at("script_execute_ext"), at("path_exists"));
    EXPECT_LT(at("path_shift"), at("timeline_exists"));
    EXPECT_LT(at("timeline_max_moment"), at("object_exists"));
    EXPECT_LT(at("object_event_add"), at("room_exists"));
    EXPECT_LT(at("room_set_camera"), at("asset_get_index"));
    // Here the neighbours are checked exactly: asset_get_type directly follows asset_get_index,
    // and the tag builtins start directly after it.
    EXPECT_EQ(table[size_t(at("asset_get_index")) + 1], (std::pair<std::string, int>{"asset_get_type", 1}));
    EXPECT_EQ(table[size_t(at("asset_get_type")) + 1], (std::pair<std::string, int>{"tag_get_asset_ids", 2}));
    EXPECT_EQ(table.back(), (std::pair<std::string, int>{"asset_clear_tags", -1}));
    EXPECT_EQ(table[size_t(at("script_execute"))].second, -1);

    // Without the version 2 mode, texture_prefetch and room_get_camera are not registered, while
    // the tag builtins still are.
    g_GameFile.version2Mode = false;
    table = RegisteredBy(Resource_RegisterFamily);
    EXPECT_EQ(at("texture_prefetch"), -1);
    EXPECT_EQ(at("room_get_camera"), -1);
    EXPECT_NE(at("asset_has_any_tag"), -1);
    g_GameFile.version2Mode = v2;
}
