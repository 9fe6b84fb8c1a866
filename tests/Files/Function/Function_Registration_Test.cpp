// The registration tables of the maths, misc, game and resource families:
// names, argument counts and order, and the names that share one function.
#include "Function_TestSupport.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Resource.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{

using Table = std::vector<std::pair<const char*, int>>;

// The registry as a family's registrar leaves it in an empty registry.
Table Registered(void (*registrar)())
{
    // The registry is shared by the whole process, so it is emptied first and rows left by an
    // earlier family cannot mix with the new ones. It is not emptied again on return, and
    // FunctionOf relies on finding the family still registered.
    Builtin_FreeAll();
    registrar();
    Table table;
    for (int i = 0; i < Builtin_Count(); ++i)
    {
        BuiltinEntry* entry = nullptr;
        BuiltinFn fn = nullptr;
        int argc = 0;
        GetBuiltinEntry(i, &entry, &fn, &argc);
        // A non-fatal check, because gtest allows ASSERT_ macros only in functions that return
        // void. The row is still added after a failure, so the table keeps one row for each index
        // and later rows stay at their places.
        EXPECT_NE(fn, nullptr) << i;
        // Only the pointer to the name is kept, not its text, so the table must be compared before
        // the registry is next emptied. A missing entry gets a name that matches no expected row,
        // and the comparison reports it instead of dereferencing null.
        table.emplace_back(entry != nullptr ? entry->name : "<none>", argc);
    }
    return table;
}

// Compares row by row because Table holds the names as const char*: comparing two vectors with ==
// would compare addresses, and equal names at different addresses would count as different.
void ExpectSameTable(const Table& actual, const Table& expected)
{
    // The loop indexes both tables by the size of expected, so a difference in size has to stop
    // here. The ASSERT leaves only this function; the calling test is marked as failed and goes on
    // with its next statement.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        // Position counts as well as content. If sin and cos traded places, both would still take
        // 1 argument and the count check would pass, but the name check would fail at both
        // positions.
        EXPECT_STREQ(actual[i].first, expected[i].first) << i;
        EXPECT_EQ(actual[i].second, expected[i].second) << expected[i].first;
    }
}

// Looks a name up in the registry as it stands, so a family must be registered at the time of the
// call. An unknown name gives null, so comparing two results says something only when both names
// are registered; the table comparison that runs first in each test checks that.
BuiltinFn FunctionOf(const char* name)
{
    int index = -1;
    if (!FindFunctionIndex(name, &index))
        return nullptr;
    BuiltinEntry* entry = nullptr;
    BuiltinFn fn = nullptr;
    int argc = 0;
    GetBuiltinEntry(index, &entry, &fn, &argc);
    return fn;
}

// Checks the maths family in two steps: the table of names and argument counts first, then the
// functions behind aliases. The second step is needed because Table drops the function pointer, so
// two aliases bound to different functions would pass the first.
TEST(Registration, MathFamilyRegistersItsWholeTableInOrder)
{
    // Registration order is part of what is tested, so a new builtin needs its row here at the
    // position where the registrar adds it. A count of -1 is compared like any other number.
    const Table expected = {
        {"is_bool", 1},
        {"is_real", 1},
        {"is_numeric", 1},
        {"is_string", 1},
        {"is_array", 1},
        {"is_undefined", 1},
        {"is_int32", 1},
        {"is_int64", 1},
        {"is_ptr", 1},
        {"is_vec3", 1},
        {"is_vec4", 1},
        {"is_matrix", 1},
        {"is_struct", 1},
        {"zrAsm", 1},
        {"method", 2},
        {"method_get_index", 1},
        {"method_get_self", 1},
        {"is_method", 1},
        {"is_nan", 1},
        {"is_infinity", 1},
        {"typeof", 1},
        {"instanceof", 1},
        {"array_length", 1},
        {"array_length_1d", 1},
        {"array_length_2d", 2},
        {"array_height_2d", 1},
        {"array_get", 2},
        {"array_set", 3},
        {"array_set_pre", 3},
        {"array_set_post", 3},
        {"array_get_2D", 2},
        {"array_set_2D", 3},
        {"array_set_2D_pre", 3},
        {"array_set_2D_post", 3},
        {"array_equals", 2},
        {"array_create", -1},
        {"array_copy", 5},
        {"array_resize", 2},
        {"array_push", -1},
        {"array_pop", 1},
        {"array_insert", -1},
        {"array_delete", 3},
        {"array_sort", 2},
        {"@@array_set_owner@@", 1},
        {"random", 1},
        {"random_range", 2},
        {"irandom", 1},
        {"irandom_range", 2},
        {"random_set_seed", 1},
        {"random_get_seed", 0},
        {"randomize", 0},
        {"randomise", 0},
        {"abs", 1},
        {"round", 1},
        {"floor", 1},
        {"ceil", 1},
        {"sign", 1},
        {"frac", 1},
        {"sqrt", 1},
        {"sqr", 1},
        {"exp", 1},
        {"ln", 1},
        {"log2", 1},
        {"log10", 1},
        {"sin", 1},
        {"cos", 1},
        {"tan", 1},
        {"arcsin", 1},
        {"arccos", 1},
        {"arctan", 1},
        {"arctan2", 2},
        {"dsin", 1},
        {"dcos", 1},
        {"dtan", 1},
        {"darcsin", 1},
        {"darccos", 1},
        {"darctan", 1},
        {"darctan2", 2},
        {"degtorad", 1},
        {"radtodeg", 1},
        {"power", 2},
        {"logn", 2},
        {"min", -1},
        {"max", -1},
        {"mean", -1},
        {"median", -1},
        {"choose", -1},
        {"clamp", 3},
        {"lerp", 3},
        {"real", 1},
        {"bool", 1},
        {"string", 1},
        {"int64", 1},
        {"ptr", 1},
        {"string_format", 3},
        {"chr", 1},
        {"ansi_char", 1},
        {"ord", 1},
        {"string_length", 1},
        {"string_pos", 2},
        {"string_pos_ext", 3},
        {"string_last_pos", 2},
        {"string_last_pos_ext", 3},
        {"string_copy", 3},
        {"string_char_at", 2},
        {"string_ord_at", 2},
        {"string_byte_length", 1},
        {"string_byte_at", 2},
        {"string_set_byte_at", 3},
        {"string_delete", 3},
        {"string_insert", 3},
        {"string_lower", 1},
        {"string_upper", 1},
        {"string_repeat", 2},
        {"string_letters", 1},
        {"string_digits", 1},
        {"string_lettersdigits", 1},
        {"string_replace", 3},
        {"string_replace_all", 3},
        {"string_count", 2},
        {"string_hash_to_newline", 1},
        {"point_distance", 4},
        {"point_direction", 4},
        {"lengthdir_x", 2},
        {"lengthdir_y", 2},
        {"point_distance_3d", 6},
        {"dot_product", 4},
        {"dot_product_normalised", 4},
        {"dot_product_normalized", 4},
        {"dot_product_3d", 6},
        {"dot_product_3d_normalised", 6},
        {"dot_product_3d_normalized", 6},
        {"math_set_epsilon", 1},
        {"math_get_epsilon", 0},
        {"angle_difference", 1},
        {"weak_ref_create", 1},
        {"weak_ref_alive", 1},
        {"weak_ref_any_alive", -1},
    };
    // Checks the list above, not the registrar: a row lost or doubled while editing is caught here
    // before the comparison can blame the registry. The number has to change together with the
    // rows.
    ASSERT_EQ(expected.size(), 138u);
    // Registered leaves the family in the registry, and the alias checks below look their names up
    // there, so this call must come before them.
    ExpectSameTable(Registered(InitMathFunctions), expected);

    // One function behind two names.
    const std::vector<std::pair<const char*, const char*>> shared = {
        {"array_length", "array_length_1d"},
        {"randomize", "randomise"},
        {"dot_product_normalised", "dot_product_normalized"},
        {"dot_product_3d_normalised", "dot_product_3d_normalized"},
    };
    // Equal pointers mean that one implementation serves both names. For randomize and randomise,
    // FunctionOf finds two different indices, since each has its own row, and both must lead to
    // the same function.
    for (const auto& [a, b] : shared)
        EXPECT_EQ(FunctionOf(a), FunctionOf(b)) << a;
    // The registry outlives the test, so the family is removed here and does not stay visible to
    // whatever test runs next.
    Builtin_FreeAll();
}

// Follows the same two steps as the maths test. The comparison covers every row the registrar
// adds, so a builtin of another subsystem registered along with these would fail on the size.
TEST(Registration, MiscFamilyRegistersItsTableWithoutTheEntriesOfOtherSubsystems)
{
    // The whole table of the family, in its order.
    const Table full = {
        {"event_inherited", 0},
        {"event_perform", 2},
        {"event_perform_async", 2},
        {"event_user", 1},
        {"event_perform_object", 3},
        {"external_define", -1},
        {"external_call", -1},
        {"external_free", 1},
        {"window_handle", 0},
        {"window_device", 0},
        {"show_debug_message", 1},
        {"show_debug_overlay", 1},
        {"debug_event", 1},
        {"debug_get_callstack", 0},
        {"gif_add_surface", -1},
        {"gif_save", 2},
        {"gif_save_buffer", 1},
        {"gif_open", -1},
        {"alarm_set", 2},
        {"alarm_get", 1},
        {"variable_global_exists", 1},
        {"variable_global_get", 1},
        {"variable_global_set", 2},
        {"variable_instance_exists", 2},
        {"variable_instance_get", 2},
        {"variable_instance_set", 3},
        {"variable_instance_get_names", 1},
        {"variable_instance_names_count", 1},
        {"variable_struct_exists", 2},
        {"variable_struct_get", 2},
        {"variable_struct_set", 3},
        {"variable_struct_set_pre", 3},
        {"variable_struct_set_post", 3},
        {"variable_struct_get_names", 1},
        {"variable_struct_names_count", 1},
        {"variable_struct_remove", 2},
        {"gc_collect", 0},
        {"gc_enable", 1},
        {"gc_is_enabled", 0},
        {"gc_get_stats", 0},
        {"gc_target_frame_time", 1},
        {"gc_get_target_frame_time", 1},
        {"clipboard_has_text", 0},
        {"clipboard_set_text", 1},
        {"clipboard_get_text", 0},
        {"date_current_datetime", 0},
        {"date_create_datetime", 6},
        {"date_valid_datetime", 6},
        {"date_inc_year", 2},
        {"date_inc_month", 2},
        {"date_inc_week", 2},
        {"date_inc_day", 2},
        {"date_inc_hour", 2},
        {"date_inc_minute", 2},
        {"date_inc_second", 2},
        {"date_get_year", 1},
        {"date_get_month", 1},
        {"date_get_week", 1},
        {"date_get_day", 1},
        {"date_get_hour", 1},
        {"date_get_minute", 1},
        {"date_get_second", 1},
        {"date_get_weekday", 1},
        {"date_get_day_of_year", 1},
        {"date_get_hour_of_year", 1},
        {"date_get_minute_of_year", 1},
        {"date_get_second_of_year", 1},
        {"date_year_span", 2},
        {"date_month_span", 2},
        {"date_week_span", 2},
        {"date_day_span", 2},
        {"date_hour_span", 2},
        {"date_minute_span", 2},
        {"date_second_span", 2},
        {"date_compare_datetime", 2},
        {"date_compare_date", 2},
        {"date_compare_time", 2},
        {"date_date_of", 1},
        {"date_time_of", 1},
        {"date_datetime_string", 1},
        {"date_date_string", 1},
        {"date_time_string", 1},
        {"date_days_in_month", 1},
        {"date_days_in_year", 1},
        {"date_leap_year", 1},
        {"date_is_today", 1},
        {"date_set_timezone", 1},
        {"date_get_timezone", 0},
        {"game_set_speed", 2},
        {"game_get_speed", 2},
        {"extension_get_string", 2},
    };
    ASSERT_EQ(full.size(), 91u);
    // A reference to the list above, not a filtered copy, so all 91 rows take part in the
    // comparison.
    const Table& expected = full;
    ExpectSameTable(Registered(InitMiscFunctions), expected);

    // The instance and struct forms of an operation share its function.
    const std::vector<std::pair<const char*, const char*>> shared = {
        {"variable_instance_exists", "variable_struct_exists"},
        {"variable_instance_get", "variable_struct_get"},
        {"variable_instance_set", "variable_struct_set"},
        {"variable_instance_get_names", "variable_struct_get_names"},
        {"variable_instance_names_count", "variable_struct_names_count"},
    };
    // The rows of each pair also agree in argument count: exists and get take 2, set takes 3, and
    // the two name queries take 1. The _pre and _post forms of variable_struct_set are not in the
    // pairs, so nothing is claimed about their functions.
    for (const auto& [a, b] : shared)
        EXPECT_EQ(FunctionOf(a), FunctionOf(b)) << a;
    Builtin_FreeAll();
}

} // namespace

// The table is compared in full and in order, with no separate check of the number of rows:
// ExpectSameTable already fails on a size difference. No aliases are compared here, but Registered
// still requires a function behind every row.
TEST(Registration, GameFamilyRegistersEveryBuiltinThatExistsInOrder)
{
    // The table of the game family less the four game-save builtins (they
    // come with game saves).
    const Table expected = {
        {"move_random", 2},
        {"place_free", 2},
        {"place_empty", 2},
        {"place_meeting", 3},
        {"place_snapped", 2},
        {"move_snap", 2},
        {"move_towards_point", 3},
        {"move_contact_solid", 2},
        {"move_contact_all", 2},
        {"move_outside_solid", 2},
        {"move_outside_all", 2},
        {"move_bounce_solid", 1},
        {"move_bounce_all", 1},
        {"move_wrap", 3},
        {"motion_set", 2},
        {"motion_add", 2},
        {"distance_to_point", 2},
        {"distance_to_object", 1},
        {"path_start", 4},
        {"path_end", 0},
        {"mp_linear_step", 4},
        {"mp_linear_path", 5},
        {"mp_linear_step_object", 4},
        {"mp_linear_path_object", 5},
        {"mp_potential_settings", 4},
        {"mp_potential_step", 4},
        {"mp_potential_path", 6},
        {"mp_potential_step_object", 4},
        {"mp_potential_path_object", 6},
        {"mp_grid_create", 6},
        {"mp_grid_destroy", 1},
        {"mp_grid_clear_all", 1},
        {"mp_grid_clear_cell", 3},
        {"mp_grid_clear_rectangle", 5},
        {"mp_grid_add_cell", 3},
        {"mp_grid_get_cell", 3},
        {"mp_grid_add_rectangle", 5},
        {"mp_grid_add_instances", 3},
        {"mp_grid_path", 7},
        {"mp_grid_draw", 1},
        {"mp_grid_to_ds_grid", 1},
        {"collision_point", 5},
        {"collision_point_list", 7},
        {"collision_rectangle", 7},
        {"collision_rectangle_list", 9},
        {"collision_circle", 6},
        {"collision_circle_list", 8},
        {"collision_ellipse", 7},
        {"collision_ellipse_list", 9},
        {"collision_line", 7},
        {"collision_line_list", 9},
        {"instance_find", 2},
        {"instance_exists", 1},
        {"instance_number", 1},
        {"instance_position", 3},
        {"instance_position_list", 4},
        {"instance_nearest", 3},
        {"instance_furthest", 3},
        {"instance_place", 3},
        {"instance_place_list", 5},
        {"instance_create_depth", 4},
        {"instance_create_layer", 4},
        {"instance_copy", 1},
        {"instance_change", 2},
        {"instance_destroy", -1},
        {"position_empty", 2},
        {"position_meeting", 3},
        {"position_destroy", 2},
        {"position_change", 4},
        {"instance_id_get", 1},
        {"instance_deactivate_all", 1},
        {"instance_deactivate_object", 1},
        {"instance_deactivate_region", 6},
        {"instance_activate_all", 0},
        {"instance_activate_object", 1},
        {"instance_activate_region", 5},
        {"room_goto", 1},
        {"room_goto_previous", 0},
        {"room_goto_next", 0},
        {"room_previous", 1},
        {"room_next", 1},
        {"room_restart", 0},
        {"game_end", -1},
        {"game_restart", 0},
        {"game_load", 1},
        {"game_save", 1},
        {"game_save_buffer", 1},
        {"game_load_buffer", 1},
        {"transition_define", 2},
        {"transition_exists", 1},
        {"sleep", 1},
        {"scheduler_resolution_set", 1},
        {"scheduler_resolution_get", 0},
        {"point_in_rectangle", 6},
        {"point_in_triangle", 8},
        {"point_in_circle", 5},
        {"rectangle_in_rectangle", 8},
        {"rectangle_in_triangle", 10},
        {"rectangle_in_circle", 7},
    };
    // The family stays registered when the test ends. Tests that go through Registered are not
    // affected, since it empties the registry before it calls a registrar.
    ExpectSameTable(Registered(Game_RegisterFamily), expected);
}

// Checks only the head of the resource table. The rows after path_shift may grow or change without
// touching this test, while anything inserted before or among the path rows makes it fail.
TEST(Registration, ResourceFamilyBeginsWithThePathRows)
{
    const Table expected = {
        {"path_exists", 1},          {"path_get_name", 1},     {"path_get_length", 1},
        {"path_get_kind", 1},        {"path_get_closed", 1},   {"path_get_precision", 1},
        {"path_get_number", 1},      {"path_get_point_x", 2},  {"path_get_point_y", 2},
        {"path_get_point_speed", 2}, {"path_get_x", 2},        {"path_get_y", 2},
        {"path_get_speed", 2},       {"path_set_kind", 2},     {"path_set_closed", 2},
        {"path_set_precision", 2},   {"path_add", 0},          {"path_duplicate", 1},
        {"path_assign", 2},          {"path_append", 2},       {"path_delete", 1},
        {"path_add_point", 4},       {"path_insert_point", 5}, {"path_change_point", 5},
        {"path_delete_point", 2},    {"path_clear_points", 1}, {"path_reverse", 1},
        {"path_mirror", 1},          {"path_flip", 1},         {"path_rotate", 2},
        {"path_rescale", 3},         {"path_shift", 3},
    };
    Table actual = Registered(InitResourceFunctions);
    // Must come before the resize: on a shorter table resize would not cut but append rows with a
    // null name and a count of 0, and the size check in ExpectSameTable would then pass.
    ASSERT_GE(actual.size(), expected.size());
    actual.resize(expected.size());
    ExpectSameTable(actual, expected);
}
