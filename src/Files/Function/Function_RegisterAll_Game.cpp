// The "Game.." group: the game builtin family. Its members are registered
// by the files of their name prefixes (moving, places, motion planning,
// collisions, instances, positions, rooms, the game itself, and the shape
// tests of the maths family); this registrar then puts them into the
// family's table order.
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_BuiltinOrder.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_GameBuiltins.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_RegisterAll.h"

namespace
{

const BuiltinOrderRow kGameFamily[] = {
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

} // namespace

void Game_RegisterFamily()
{
    const int first = Builtin_Count();
    Game_RegisterMoveFunctions();
    Game_RegisterPlaceFunctions();
    Game_RegisterMotionFunctions();
    Game_RegisterDistanceFunctions();
    Game_RegisterPathFunctions();
    Game_RegisterMpFunctions();
    Game_RegisterCollisionFunctions();
    Game_RegisterInstanceFunctions();
    Game_RegisterPositionFunctions();
    Game_RegisterRoomFunctions();
    Game_RegisterGameFunctions();
    Math_RegisterShapeFunctions();
    Builtin_Arrange(first, kGameFamily, int(sizeof kGameFamily / sizeof kGameFamily[0]));
}
