// The accessors of the builtin-variable table (the game's view of instances,
// rooms, the game state and the platform) and the lists that register them.
// Only the Variable_BuiltIn*.cpp files include this header.
#pragma once

#include "Files/Code/Variable_BuiltIn.h"

#include <cstdint>

// --- The registration lists, in id order ---
// Each group file defines GV_<name> (and SV_<name> for writable variables).

#define BUILTIN_ACCESSOR_DECLARE_RO_N(name, text) bool GV_##name(CInstance*, int32_t, RValue*);
// Each writable row yields two free functions with the same signature, so one table record can
// hold both as the same kind of pointer. The name argument is pasted into the identifiers and the
// text argument is dropped here: RW(x, "x") becomes bool GV_x(CInstance*, int32_t, RValue*); and
// bool SV_x(CInstance*, int32_t, RValue*);. The definition must match these parameters exactly,
// because a different list would compile as an overload and leave the declared function undefined
// at link time. Turning an RO row into RW therefore also needs an SV_ function in the group file.
#define BUILTIN_ACCESSOR_DECLARE_RW_N(name, text)                                                            \
    bool GV_##name(CInstance*, int32_t, RValue*);                                                            \
    bool SV_##name(CInstance*, int32_t, RValue*);
// The list takes the macros to apply as its parameters, so one set of rows can produce
// declarations here and something else elsewhere. The first argument of a row is the accessor's
// identifier, the second the variable's name as a string. Nothing separates the rows, so the macro
// passed in must bring its own semicolon or comma. Row order is id order: a row put in the middle
// moves the id of every row after it. Each row but the last needs its trailing backslash, and a //
// comment inside would swallow the rows that follow.
#define BUILTIN_INSTANCE_VARIABLES(RO, RW)                                                                   \
    RW(x, "x")                                                                                               \
    RW(y, "y")                                                                                               \
    RW(xprevious, "xprevious")                                                                               \
    RW(yprevious, "yprevious")                                                                               \
    RW(xstart, "xstart")                                                                                     \
    RW(ystart, "ystart")                                                                                     \
    RW(hspeed, "hspeed")                                                                                     \
    RW(vspeed, "vspeed")                                                                                     \
    RW(direction, "direction")                                                                               \
    RW(speed, "speed")                                                                                       \
    RW(friction, "friction")                                                                                 \
    RW(gravity, "gravity")                                                                                   \
    RW(gravity_direction, "gravity_direction")                                                               \
    RO(in_collision_tree, "in_collision_tree")                                                               \
    RO(object_index, "object_index")                                                                         \
    RO(id, "id")                                                                                             \
    RW(alarm, "alarm")                                                                                       \
    RW(solid, "solid")                                                                                       \
    RW(visible, "visible")                                                                                   \
    RW(persistent, "persistent")                                                                             \
    RW(depth, "depth")                                                                                       \
    RO(bbox_left, "bbox_left")                                                                               \
    RO(bbox_right, "bbox_right")                                                                             \
    RO(bbox_top, "bbox_top")                                                                                 \
    RO(bbox_bottom, "bbox_bottom")                                                                           \
    RW(sprite_index, "sprite_index")                                                                         \
    RW(image_index, "image_index")                                                                           \
    RW(image_single, "image_single")                                                                         \
    RO(image_number, "image_number")                                                                         \
    RO(sprite_width, "sprite_width")                                                                         \
    RO(sprite_height, "sprite_height")                                                                       \
    RO(sprite_xoffset, "sprite_xoffset")                                                                     \
    RO(sprite_yoffset, "sprite_yoffset")                                                                     \
    RW(image_xscale, "image_xscale")                                                                         \
    RW(image_yscale, "image_yscale")                                                                         \
    RW(image_angle, "image_angle")                                                                           \
    RW(image_alpha, "image_alpha")                                                                           \
    RW(image_blend, "image_blend")                                                                           \
    RW(image_speed, "image_speed")                                                                           \
    RW(mask_index, "mask_index")                                                                             \
    RO(path_index, "path_index")                                                                             \
    RW(path_position, "path_position")                                                                       \
    RW(path_positionprevious, "path_positionprevious")                                                       \
    RW(path_speed, "path_speed")                                                                             \
    RW(path_scale, "path_scale")                                                                             \
    RW(path_orientation, "path_orientation")                                                                 \
    RW(path_endaction, "path_endaction")                                                                     \
    RW(timeline_index, "timeline_index")                                                                     \
    RW(timeline_position, "timeline_position")                                                               \
    RW(timeline_speed, "timeline_speed")                                                                     \
    RW(timeline_running, "timeline_running")                                                                 \
    RW(timeline_loop, "timeline_loop")                                                                       \
    RO(async_load, "async_load")                                                                             \
    RO(event_data, "event_data")                                                                             \
    RO(iap_data, "iap_data")                                                                                 \
    RW(phy_rotation, "phy_rotation")                                                                         \
    RW(phy_position_x, "phy_position_x")                                                                     \
    RW(phy_position_y, "phy_position_y")                                                                     \
    RW(phy_angular_velocity, "phy_angular_velocity")                                                         \
    RW(phy_linear_velocity_x, "phy_linear_velocity_x")                                                       \
    RW(phy_linear_velocity_y, "phy_linear_velocity_y")                                                       \
    RW(phy_speed_x, "phy_speed_x")                                                                           \
    RW(phy_speed_y, "phy_speed_y")                                                                           \
    RW(phy_angular_damping, "phy_angular_damping")                                                           \
    RW(phy_linear_damping, "phy_linear_damping")                                                             \
    RW(phy_bullet, "phy_bullet")                                                                             \
    RW(phy_fixed_rotation, "phy_fixed_rotation")                                                             \
    RW(phy_active, "phy_active")                                                                             \
    RO(phy_mass, "phy_mass")                                                                                 \
    RO(phy_inertia, "phy_inertia")                                                                           \
    RO(phy_com_x, "phy_com_x")                                                                               \
    RO(phy_com_y, "phy_com_y")                                                                               \
    RO(phy_speed, "phy_speed")                                                                               \
    RO(phy_dynamic, "phy_dynamic")                                                                           \
    RO(phy_kinematic, "phy_kinematic")                                                                       \
    RO(phy_sleeping, "phy_sleeping")                                                                         \
    RO(phy_position_xprevious, "phy_position_xprevious")                                                     \
    RO(phy_position_yprevious, "phy_position_yprevious")                                                     \
    RO(phy_collision_points, "phy_collision_points")                                                         \
    RO(phy_collision_x, "phy_collision_x")                                                                   \
    RO(phy_collision_y, "phy_collision_y")                                                                   \
    RO(phy_col_normal_x, "phy_col_normal_x")                                                                 \
    RO(phy_col_normal_y, "phy_col_normal_y")                                                                 \
    RO(display_aa, "display_aa")                                                                             \
    RO(delta_time, "delta_time")                                                                             \
    RO(webgl_enabled, "webgl_enabled")                                                                       \
    RW(layer, "layer")                                                                                       \
    RO(in_sequence, "in_sequence")                                                                           \
    RO(sequence_instance, "sequence_instance")

// The room, view and background group (room, room_first ... view_camera) is
// the rooms layer's; its accessors live in Variable_BuiltIn_Room.cpp.
#define BUILTIN_GLOBAL_VARIABLES(RO, RW, ALIAS)                                                              \
    RO(argument_relative, "argument_relative")                                                               \
    RW(argument, "argument")                                                                                 \
    RW(argument0, "argument0")                                                                               \
    RW(argument1, "argument1")                                                                               \
    RW(argument2, "argument2")                                                                               \
    RW(argument3, "argument3")                                                                               \
    RW(argument4, "argument4")                                                                               \
    RW(argument5, "argument5")                                                                               \
    RW(argument6, "argument6")                                                                               \
    RW(argument7, "argument7")                                                                               \
    RW(argument8, "argument8")                                                                               \
    RW(argument9, "argument9")                                                                               \
    RW(argument10, "argument10")                                                                             \
    RW(argument11, "argument11")                                                                             \
    RW(argument12, "argument12")                                                                             \
    RW(argument13, "argument13")                                                                             \
    RW(argument14, "argument14")                                                                             \
    RW(argument15, "argument15")                                                                             \
    RO(argument_count, "argument_count")                                                                     \
    RO(debug_mode, "debug_mode")                                                                             \
    RO(pointer_invalid, "pointer_invalid")                                                                   \
    RO(pointer_null, "pointer_null")                                                                         \
    RO(undefined, "undefined")                                                                               \
    RO(NaN, "NaN")                                                                                           \
    RO(infinity, "infinity")                                                                                 \
    RW(room, "room")                                                                                         \
    RO(room_first, "room_first")                                                                             \
    RO(room_last, "room_last")                                                                               \
    RW(transition_kind, "transition_kind")                                                                   \
    RW(transition_steps, "transition_steps")                                                                 \
    RW(score, "score")                                                                                       \
    RW(lives, "lives")                                                                                       \
    RW(health, "health")                                                                                     \
    RO(game_id, "game_id")                                                                                   \
    RO(game_display_name, "game_display_name")                                                               \
    RO(game_project_name, "game_project_name")                                                               \
    RO(game_save_id, "game_save_id")                                                                         \
    RO(working_directory, "working_directory")                                                               \
    RO(temp_directory, "temp_directory")                                                                     \
    RO(program_directory, "program_directory")                                                               \
    RO(instance_count, "instance_count")                                                                     \
    RO(instance_id, "instance_id")                                                                           \
    RW(room_width, "room_width")                                                                             \
    RW(room_height, "room_height")                                                                           \
    RW(room_caption, "room_caption")                                                                         \
    RW(room_speed, "room_speed")                                                                             \
    RW(room_persistent, "room_persistent")                                                                   \
    RW(background_color, "background_color")                                                                 \
    RW(background_showcolor, "background_showcolor")                                                         \
    ALIAS(background_color, "background_colour")                                                             \
    ALIAS(background_showcolor, "background_showcolour")                                                     \
    RW(background_visible, "background_visible")                                                             \
    RW(background_foreground, "background_foreground")                                                       \
    RW(background_index, "background_index")                                                                 \
    RW(background_x, "background_x")                                                                         \
    RW(background_y, "background_y")                                                                         \
    RO(background_width, "background_width")                                                                 \
    RO(background_height, "background_height")                                                               \
    RW(background_htiled, "background_htiled")                                                               \
    RW(background_vtiled, "background_vtiled")                                                               \
    RW(background_xscale, "background_xscale")                                                               \
    RW(background_yscale, "background_yscale")                                                               \
    RW(background_hspeed, "background_hspeed")                                                               \
    RW(background_vspeed, "background_vspeed")                                                               \
    RW(background_blend, "background_blend")                                                                 \
    RW(background_alpha, "background_alpha")                                                                 \
    RW(view_enabled, "view_enabled")                                                                         \
    RO(view_current, "view_current")                                                                         \
    RW(view_visible, "view_visible")                                                                         \
    RW(view_xview, "view_xview")                                                                             \
    RW(view_yview, "view_yview")                                                                             \
    RW(view_wview, "view_wview")                                                                             \
    RW(view_hview, "view_hview")                                                                             \
    RW(view_xport, "view_xport")                                                                             \
    RW(view_yport, "view_yport")                                                                             \
    RW(view_wport, "view_wport")                                                                             \
    RW(view_hport, "view_hport")                                                                             \
    RW(view_angle, "view_angle")                                                                             \
    RW(view_hborder, "view_hborder")                                                                         \
    RW(view_vborder, "view_vborder")                                                                         \
    RW(view_hspeed, "view_hspeed")                                                                           \
    RW(view_vspeed, "view_vspeed")                                                                           \
    RW(view_object, "view_object")                                                                           \
    RW(view_surface_id, "view_surface_id")                                                                   \
    RW(view_camera, "view_camera")                                                                           \
    RO(mouse_x, "mouse_x")                                                                                   \
    RO(mouse_y, "mouse_y")                                                                                   \
    RW(mouse_button, "mouse_button")                                                                         \
    RW(mouse_lastbutton, "mouse_lastbutton")                                                                 \
    RW(keyboard_key, "keyboard_key")                                                                         \
    RW(keyboard_lastkey, "keyboard_lastkey")                                                                 \
    RW(keyboard_lastchar, "keyboard_lastchar")                                                               \
    RW(keyboard_string, "keyboard_string")                                                                   \
    RW(cursor_sprite, "cursor_sprite")                                                                       \
    RW(show_score, "show_score")                                                                             \
    RW(show_lives, "show_lives")                                                                             \
    RW(show_health, "show_health")                                                                           \
    RW(caption_score, "caption_score")                                                                       \
    RW(caption_lives, "caption_lives")                                                                       \
    RW(caption_health, "caption_health")                                                                     \
    RO(fps, "fps")                                                                                           \
    RO(fps_real, "fps_real")                                                                                 \
    RO(current_time, "current_time")                                                                         \
    RO(current_year, "current_year")                                                                         \
    RO(current_month, "current_month")                                                                       \
    RO(current_day, "current_day")                                                                           \
    RO(current_weekday, "current_weekday")                                                                   \
    RO(current_hour, "current_hour")                                                                         \
    RO(current_minute, "current_minute")                                                                     \
    RO(current_second, "current_second")                                                                     \
    RO(event_type, "event_type")                                                                             \
    RO(event_number, "event_number")                                                                         \
    RO(event_object, "event_object")                                                                         \
    RO(event_action, "event_action")                                                                         \
    RW(error_occurred, "error_occurred")                                                                     \
    RW(error_last, "error_last")                                                                             \
    RO(application_surface, "application_surface")                                                           \
    RW(font_texture_page_size, "font_texture_page_size")

// The platform layer's own read-only variables, added last.
#define BUILTIN_PLATFORM_VARIABLES(RO)                                                                       \
    RO(os_type, "os_type")                                                                                   \
    RO(os_device, "os_device")                                                                               \
    RO(os_version, "os_version")                                                                             \
    RO(os_browser, "os_browser")                                                                             \
    RO(browser_width, "browser_width")                                                                       \
    RO(browser_height, "browser_height")

// Expands to nothing, because an alias row brings no accessor of its own. Its first argument names
// functions that an earlier row already declares, and only the string differs:
// ALIAS(background_color, "background_colour") stands for a second spelling served by
// GV_background_color and SV_background_color, which come from the RW(background_color,
// "background_color") row. An alias thus needs no new definition in a group file, but the row it
// points to must stay, and must stay writable if the alias is to be written through the same
// setter.
#define BUILTIN_ACCESSOR_DECLARE_ALIAS(fn, name)
// These three expansions declare the accessors of all the lists, so a new row is declared here
// without further edits; it still needs its definition, or the link fails wherever the function is
// used. No semicolon follows the calls since each declaration ends with its own. Only the global
// list takes a third macro, as it alone has alias rows, and the platform list takes just the
// read-only one. A name entered twice passes unnoticed here, because C++ allows the same function
// to be declared again, so the compiler does not guard against duplicate rows.
BUILTIN_INSTANCE_VARIABLES(BUILTIN_ACCESSOR_DECLARE_RO_N, BUILTIN_ACCESSOR_DECLARE_RW_N)
BUILTIN_GLOBAL_VARIABLES(BUILTIN_ACCESSOR_DECLARE_RO_N, BUILTIN_ACCESSOR_DECLARE_RW_N,
                         BUILTIN_ACCESSOR_DECLARE_ALIAS)
BUILTIN_PLATFORM_VARIABLES(BUILTIN_ACCESSOR_DECLARE_RO_N)

// Builds the table: every record of the instance, global and platform
// variables in id order (on every start of a game).
void Variable_BuiltIn_Init();
// Adds the records of the instance list and has to run before Variable_BuiltIn_AddGlobalVars,
// which takes the instance count before adding its own records. That count is the boundary between
// the two groups: ids below it belong to instance variables, those from it on to global and
// platform ones. Adding the groups the other way round, or adding an instance record after the
// count is taken, would put variables on the wrong side of it. A new instance variable therefore
// belongs in BUILTIN_INSTANCE_VARIABLES, not at the end of a later list.
void Variable_BuiltIn_AddInstanceVars();
// Records the instance fields that the float instance variables read (x, y
// ...), by name, for the interpreter's direct reads; AddInstanceVars does.
void Variable_BuiltIn_AddFloatFields();
// Records the instance count, then adds the global and platform variables.
void Variable_BuiltIn_AddGlobalVars();
