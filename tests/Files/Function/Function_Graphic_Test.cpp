// The graphics and resource families: their registration in the tables'
// order with the tables' counts, the texture scale, the colour arithmetic
// and the display settings.
#include "Function_TestSupport.h"

#include "Files/Code/Code_BuiltinOrder.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics_API/Image_Main.h"
#include "Files/Run/Run_Game.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Runner/Runner_GameFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace fntest;

namespace
{

void Register(BuiltinFn fn)
{
    RegisterBuiltin("c", fn, 9);
    RegisterBuiltin("a", fn, 9);
    RegisterBuiltin("x", fn, 9);
    RegisterBuiltin("b", fn, 9);
}

void Nothing(RValue&, CInstance*, CInstance*, int, RValue*)
{
}

} // namespace

TEST(BuiltinArrange, PutsEntriesIntoTheTableOrderWithItsCounts)
{
    EXPECT_EQ(RegisteredBy([] {
                  RegisterBuiltin("before", Nothing, 1);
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

TEST(GraphicFamily, EveryRowOfTheTableInOrderWithItsCount)
{
    Table expected = {
        {"display_get_width", 0},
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
        {"display_get_sleep_margin", 0},
        {"window_set_visible", 1},
        {"window_get_visible", 0},
        {"window_set_fullscreen", 1},
        {"window_get_fullscreen", 0},
        {"window_set_showborder", 1},
        {"window_get_showborder", 0},
        {"window_set_showicons", 1},
        {"window_get_showicons", 0},
        {"window_set_stayontop", 1},
        {"window_get_stayontop", 0},
        {"window_set_sizeable", 1},
        {"window_get_sizeable", 0},
        {"window_set_caption", 1},
        {"window_get_caption", 0},
        {"window_set_cursor", 1},
        {"window_get_cursor", 0},
        {"window_set_color", 1},
        {"window_set_colour", 1},
        {"window_get_color", 0},
        {"window_get_colour", 0},
        {"window_set_min_width", 1},
        {"window_set_max_width", 1},
        {"window_set_min_height", 1},
        {"window_set_max_height", 1},
        {"window_set_position", 2},
        {"window_set_size", 2},
        {"window_set_rectangle", 4},
        {"window_center", 0},
        {"window_default", 0},
        {"window_get_x", 0},
        {"window_get_y", 0},
        {"window_get_width", 0},
        {"window_get_height", 0},
        {"window_get_visible_rects", 4},
        {"window_mouse_get_x", 0},
        {"window_mouse_get_y", 0},
        {"window_mouse_set", 2},
        {"window_view_mouse_get_x", 1},
        {"window_view_mouse_get_y", 1},
        {"window_view_mouse_set", 3},
        {"window_views_mouse_get_x", 0},
        {"window_views_mouse_get_y", 0},
        {"window_views_mouse_set", 2},
        {"draw_enable_swf_aa", 1},
        {"draw_set_swf_aa_level", 1},
        {"draw_get_swf_aa_level", 0},
        {"screen_save", 1},
        {"screen_save_part", 5},
        {"draw_getpixel", 2},
        {"draw_getpixel_ext", 2},
        {"draw_set_color", 1},
        {"draw_set_colour", 1},
        {"draw_set_alpha", 1},
        {"draw_get_color", 0},
        {"draw_get_colour", 0},
        {"draw_get_alpha", 0},
        {"make_color_rgb", 3},
        {"make_colour_rgb", 3},
        {"make_color_hsv", 3},
        {"make_colour_hsv", 3},
        {"color_get_red", 1},
        {"colour_get_red", 1},
        {"color_get_green", 1},
        {"colour_get_green", 1},
        {"color_get_blue", 1},
        {"colour_get_blue", 1},
        {"color_get_hue", 1},
        {"colour_get_hue", 1},
        {"color_get_saturation", 1},
        {"colour_get_saturation", 1},
        {"color_get_value", 1},
        {"colour_get_value", 1},
        {"merge_color", 3},
        {"merge_colour", 3},
        {"draw_clear", 1},
        {"draw_clear_alpha", 2},
        {"draw_point", 2},
        {"draw_line", 4},
        {"draw_line_width", 5},
        {"draw_rectangle", 5},
        {"draw_roundrect", 5},
        {"draw_roundrect_ext", 7},
        {"draw_triangle", 7},
        {"draw_circle", 4},
        {"draw_ellipse", 5},
        {"draw_arrow", 5},
        {"draw_button", 5},
        {"draw_healthbar", 11},
        {"draw_path", 4},
        {"draw_point_color", 3},
        {"draw_point_colour", 3},
        {"draw_line_color", 6},
        {"draw_line_colour", 6},
        {"draw_line_width_color", 7},
        {"draw_line_width_colour", 7},
        {"draw_rectangle_color", 9},
        {"draw_rectangle_colour", 9},
        {"draw_roundrect_color", 7},
        {"draw_roundrect_colour", 7},
        {"draw_roundrect_color_ext", 9},
        {"draw_roundrect_colour_ext", 9},
        {"draw_triangle_color", 10},
        {"draw_triangle_colour", 10},
        {"draw_circle_color", 6},
        {"draw_circle_colour", 6},
        {"draw_ellipse_color", 7},
        {"draw_ellipse_colour", 7},
        {"draw_get_circle_precision", 0},
        {"draw_set_circle_precision", 1},
        {"draw_primitive_begin", 1},
        {"draw_primitive_begin_texture", 2},
        {"draw_primitive_end", 0},
        {"draw_vertex", 2},
        {"draw_vertex_color", 4},
        {"draw_vertex_colour", 4},
        {"draw_vertex_texture", 4},
        {"draw_vertex_texture_color", 6},
        {"draw_vertex_texture_colour", 6},
        {"sprite_get_uvs", 2},
        {"font_get_uvs", 1},
        {"font_get_info", 1},
        {"font_cache_glyph", 2},
        {"sprite_get_texture", 2},
        {"sprite_get_info", 1},
        {"font_get_texture", 1},
        {"texture_get_width", 1},
        {"texture_get_height", 1},
        {"texture_preload", 1},
        {"texture_set_priority", 2},
        {"texture_get_uvs", 1},
        {"draw_get_font", 0},
        {"draw_set_font", 1},
        {"draw_get_halign", 0},
        {"draw_set_halign", 1},
        {"draw_get_valign", 0},
        {"draw_set_valign", 1},
        {"string_width", 1},
        {"string_height", 1},
        {"string_width_ext", 3},
        {"string_height_ext", 3},
        {"draw_text", 3},
        {"draw_text_ext", 5},
        {"draw_text_transformed", 6},
        {"draw_text_ext_transformed", 8},
        {"draw_text_color", 8},
        {"draw_text_colour", 8},
        {"draw_text_transformed_color", 11},
        {"draw_text_transformed_colour", 11},
        {"draw_text_ext_color", 10},
        {"draw_text_ext_colour", 10},
        {"draw_text_ext_transformed_color", 13},
        {"draw_text_ext_transformed_colour", 13},
        {"texture_global_scale", 1},
        {"draw_self", 0},
        {"draw_sprite", 4},
        {"draw_sprite_ext", 9},
        {"draw_sprite_pos", 11},
        {"draw_sprite_stretched", 6},
        {"draw_sprite_stretched_ext", 8},
        {"draw_sprite_part", 8},
        {"draw_sprite_part_ext", 12},
        {"draw_sprite_general", 16},
        {"draw_sprite_tiled", 4},
        {"draw_sprite_tiled_ext", 8},
        {"shader_enable_corner_id", 1},
        {"surface_create", 2},
        {"surface_create_ext", 3},
        {"surface_resize", 3},
        {"surface_free", 1},
        {"surface_exists", 1},
        {"surface_get_width", 1},
        {"surface_get_height", 1},
        {"surface_get_texture", 1},
        {"surface_get_target", 0},
        {"surface_set_target", 1},
        {"surface_get_target_ext", 1},
        {"surface_set_target_ext", 2},
        {"surface_reset_target", 0},
        {"surface_depth_disable", 1},
        {"surface_get_depth_disable", 0},
        {"draw_surface", 3},
        {"draw_surface_ext", 8},
        {"draw_surface_stretched", 5},
        {"draw_surface_stretched_ext", 7},
        {"draw_surface_part", 7},
        {"draw_surface_part_ext", 11},
        {"draw_surface_general", 15},
        {"draw_surface_tiled", 3},
        {"draw_surface_tiled_ext", 7},
        {"surface_save", 2},
        {"surface_save_part", 6},
        {"surface_getpixel", 3},
        {"surface_getpixel_ext", 3},
        {"surface_copy", 4},
        {"surface_copy_part", 8},
        {"skeleton_animation_set", 1},
        {"skeleton_animation_get", 0},
        {"skeleton_animation_mix", 3},
        {"skeleton_animation_set_ext", 2},
        {"skeleton_animation_get_ext", 1},
        {"skeleton_animation_get_duration", 1},
        {"skeleton_animation_get_frames", 1},
        {"skeleton_animation_clear", 1},
        {"skeleton_skin_set", 2},
        {"skeleton_skin_get", 2},
        {"skeleton_attachment_set", 2},
        {"skeleton_attachment_get", 2},
        {"skeleton_attachment_create", 8},
        {"skeleton_attachment_create_colour", 10},
        {"skeleton_attachment_create_color", 10},
        {"skeleton_collision_draw_set", 1},
        {"skeleton_bone_data_get", 2},
        {"skeleton_bone_data_set", 2},
        {"skeleton_bone_state_get", 2},
        {"skeleton_bone_state_set", 2},
        {"draw_skeleton", 11},
        {"draw_skeleton_time", 11},
        {"draw_skeleton_instance", 4},
        {"draw_skeleton_collision", 9},
        {"draw_enable_skeleton_blendmodes", 1},
        {"draw_get_enable_skeleton_blendmodes", 0},
        {"skeleton_animation_list", 2},
        {"skeleton_skin_list", 2},
        {"skeleton_bone_list", 2},
        {"skeleton_slot_list", 2},
        {"skeleton_slot_data", 2},
        {"skeleton_slot_data_instance", 1},
        {"skeleton_slot_colour_set", 3},
        {"skeleton_slot_color_set", 3},
        {"skeleton_slot_colour_get", 1},
        {"skeleton_slot_color_get", 1},
        {"skeleton_slot_alpha_get", 1},
        {"skeleton_animation_get_frame", 1},
        {"skeleton_animation_set_frame", 2},
        {"skeleton_animation_get_event_frames", 2},
        {"skeleton_get_minmax", 0},
        {"skeleton_get_num_bounds", 0},
        {"skeleton_get_bounds", 1},
        {"skeleton_find_slot", 3},
    };
    EXPECT_EQ(expected.size(), 254u);
    const Table table = RegisteredBy(Graphic_RegisterFamily);
    std::string missing;
    for (const auto& row : expected)
        if (std::find(table.begin(), table.end(), row) == table.end())
            missing += row.first + " ";
    EXPECT_EQ(missing, "");
    EXPECT_EQ(table, expected);
}

TEST(GraphicFamily, ColourArithmetic)
{
    Graphic_RegisterFamily();
    EXPECT_EQ(Call("make_colour_rgb", {255, 255, 255}).Real(), 16777215.0);
    EXPECT_EQ(Call("make_color_rgb", {256, 0, 0}).Real(), 256.0);
    EXPECT_EQ(Call("merge_colour", {0, 0xFFFFFF, 0.5}).Real(), double(0x808080));
    EXPECT_EQ(Call("merge_colour", {0x123456, 0x123456, 0.3}).Real(), double(0x123456));
    EXPECT_EQ(Call("colour_get_blue", {0x123456}).Real(), double(0x12));
    EXPECT_EQ(Call("color_get_green", {0x123456}).Real(), double(0x34));
    EXPECT_EQ(Call("colour_get_red", {0x123456}).Real(), double(0x56));
    EXPECT_EQ(Call("make_colour_hsv", {0, 0, 300}).Real(), double(0xFFFFFF)); // value clamped to 255
    EXPECT_EQ(Call("colour_get_value", {0x0000FF}).Real(), 255.0);
    EXPECT_EQ(Call("colour_get_saturation", {0x808080}).Real(), 0.0);
    EXPECT_NE(CallError("draw_path", {99, 0, 0, 1}).find("Trying to drawn non-existing path."), std::string::npos);
}

TEST(GraphicFamily, TextureScaleTakesPowersOfTwoOnly)
{
    Graphic_RegisterFamily();
    Call("texture_global_scale", {4});
    EXPECT_EQ(Image_GetTextureScale(), 4);
    for (int bad : {3, 0, -2})
    {
        EXPECT_NE(CallError("texture_global_scale", {bad})
                      .find("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)"),
                  std::string::npos)
            << bad;
        EXPECT_EQ(Image_GetTextureScale(), 4);
    }
    Call("texture_global_scale", {1});
}

TEST(GraphicFamily, DisplaySettings)
{
    Graphic_RegisterFamily();
    EXPECT_EQ(Call("display_get_frequency").Real(), 60.0);
    EXPECT_EQ(Call("display_get_timing_method").Real(), 0.0);
    Call("display_set_timing_method", {1});
    EXPECT_EQ(Call("display_get_timing_method").Real(), 1.0);
    Call("display_set_timing_method", {5});
    EXPECT_EQ(Call("display_get_timing_method").Real(), 1.0);
    Call("draw_set_swf_aa_level", {-1});
    EXPECT_EQ(Call("draw_get_swf_aa_level").Real(), 0.0);
    Call("draw_set_swf_aa_level", {7});
    EXPECT_EQ(Call("draw_get_swf_aa_level").Real(), 1.0);
    Call("display_set_sleep_margin", {25});
    EXPECT_EQ(Call("display_get_sleep_margin").Real(), 25.0);
    EXPECT_EQ(g_SleepMargin, 25);
    EXPECT_EQ(Call("display_set_ui_visibility", {3}).Real(), 0.0);
    Call("draw_enable_drawevent", {Value::Bool(false)});
    EXPECT_FALSE(g_RunGlobals.drawingEnabled);
    Call("draw_enable_drawevent", {Value::Bool(true)});
}

TEST(ResourceFamily, RowsComeInTheTableOrderForTheGamesMode)
{
    const bool v2 = g_GameFile.version2Mode;
    g_GameFile.version2Mode = true;
    Table table = RegisteredBy(Resource_RegisterFamily);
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
    EXPECT_EQ(table[size_t(at("asset_get_index")) + 1], (std::pair<std::string, int>{"asset_get_type", 1}));
    EXPECT_EQ(table[size_t(at("asset_get_type")) + 1], (std::pair<std::string, int>{"sequence_length", 2}));
    // The filter and effect rows, between the sequence rows and tags.
    EXPECT_EQ(table[size_t(at("sequence_instance_override_object")) + 1], (std::pair<std::string, int>{"fx_create", 1}));
    EXPECT_EQ(table[size_t(at("fx_set_parameter"))].second, -1);
    EXPECT_EQ(table[size_t(at("layer_fx_is_enabled")) + 1], (std::pair<std::string, int>{"tag_get_asset_ids", 2}));
    EXPECT_EQ(table.back(), (std::pair<std::string, int>{"asset_clear_tags", -1}));
    EXPECT_EQ(table[size_t(at("script_execute"))].second, -1);

    g_GameFile.version2Mode = false;
    table = RegisteredBy(Resource_RegisterFamily);
    EXPECT_EQ(at("texture_prefetch"), -1);
    EXPECT_EQ(at("room_get_camera"), -1);
    EXPECT_EQ(at("sequence_create"), -1);
    EXPECT_EQ(at("animcurve_channel_evaluate"), -1);
    EXPECT_EQ(at("fx_create"), -1);
    EXPECT_EQ(at("layer_set_fx"), -1);
    EXPECT_NE(at("asset_has_any_tag"), -1);
    g_GameFile.version2Mode = v2;
}
