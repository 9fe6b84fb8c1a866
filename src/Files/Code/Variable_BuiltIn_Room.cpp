// The room, view and background builtin variables. The rooms layer gives
// them their behaviour; until then they read undefined and writes are
// accepted without effect, except transition_kind, which is kept.
#include "Files/Code/Variable_BuiltIn_Accessors.h"

namespace
{
// One value for the whole program: both accessors ignore the instance and the array index they are
// given.
int32_t s_TransitionKind = 0;

// Shared body of the getters that have no value to give. It returns true, so the read counts as
// done and yields undefined; false is what Variable_BuiltIn_Get returns for an id it cannot read.
bool ReadsUndefined(RValue* result)
{
    // Reached through Variable_BuiltIn_Get, result is already reset to KIND_UNSET; the release
    // matters to a caller whose result still holds something.
    RValue_Free(result);
    RValue_SetUndefined(result);
    return true;
}
} // namespace

// Gives back the stored integer, which a double holds exactly, so what is read is the rounded
// value and not the one written.
bool GV_transition_kind(CInstance*, int32_t, RValue* result)
{
    BuiltinVar_SetReal(result, s_TransitionKind);
    return true;
}

// The value is rounded and saturated but not checked against a range of kinds: 2.5 is kept as 2,
// -3 as -3, and 1e10 as INT32_MAX.
bool SV_transition_kind(CInstance*, int32_t, RValue* value)
{
    s_TransitionKind = BuiltinVar_AsInteger(value);
    return true;
}

bool GV_room(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

// The value is neither converted nor looked at, so a value of any kind is accepted, and no change
// of room is started.
bool SV_room(CInstance*, int32_t, RValue*)
{
    return true;
}

// Has a getter only, like room_last, instance_count, instance_id, view_current and the
// background's width and height. Adding such a variable with a null setter makes it read-only, and
// Variable_BuiltIn_Set then returns false for it.
bool GV_room_first(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool GV_room_last(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool GV_transition_steps(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

// Unlike the transition kind, the number of steps is not kept: after writing 80, a read still
// gives undefined.
bool SV_transition_steps(CInstance*, int32_t, RValue*)
{
    return true;
}

// Gives undefined and not 0, so the result must not be taken for a count of no instances.
bool GV_instance_count(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

// The array index is ignored, so a read with an index and one without give the same undefined.
bool GV_instance_id(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool GV_room_width(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

// Returning true tells Variable_BuiltIn_Set's caller that the write was handled; false would look
// like a write to a read-only variable.
bool SV_room_width(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_room_height(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_room_height(CInstance*, int32_t, RValue*)
{
    return true;
}

// Gives undefined, not an empty text, so a caller that expects a string must check the kind first.
bool GV_room_caption(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

// A string passed in is neither copied nor released here; it stays the caller's.
bool SV_room_caption(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_room_speed(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

// Has no effect on the pace of the game, and takes zero or negative speeds without complaint.
bool SV_room_speed(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_room_persistent(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_room_persistent(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_background_color(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_background_color(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_background_showcolor(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_background_showcolor(CInstance*, int32_t, RValue*)
{
    return true;
}

// No slot is looked up and the index is not clamped: indexes 0 and 300 both give undefined.
bool GV_background_visible(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

// Because the index is ignored, a write to any slot succeeds, also one out of range.
bool SV_background_visible(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_background_foreground(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_background_foreground(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_background_index(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_background_index(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_background_x(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_background_x(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_background_y(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_background_y(CInstance*, int32_t, RValue*)
{
    return true;
}

// The size can only be read, while the scale variables further down also have setters.
bool GV_background_width(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool GV_background_height(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool GV_background_htiled(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_background_htiled(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_background_vtiled(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_background_vtiled(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_background_xscale(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_background_xscale(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_background_yscale(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_background_yscale(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_background_hspeed(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_background_hspeed(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_background_vspeed(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_background_vspeed(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_background_blend(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

// The colour is not converted or masked, since nothing of it is stored.
bool SV_background_blend(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_background_alpha(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

// The value is not limited to 0..1; a setter that starts to keep it has to decide that itself.
bool SV_background_alpha(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_view_enabled(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_view_enabled(CInstance*, int32_t, RValue*)
{
    return true;
}

// Takes no account of which view is being drawn; the answer is the same at any moment.
bool GV_view_current(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool GV_view_visible(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_view_visible(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_view_xview(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

// The view does not move, and the other view variables are not adjusted to the write.
bool SV_view_xview(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_view_yview(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_view_yview(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_view_wview(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_view_wview(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_view_hview(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_view_hview(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_view_xport(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_view_xport(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_view_yport(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_view_yport(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_view_wport(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_view_wport(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_view_hport(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_view_hport(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_view_angle(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_view_angle(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_view_hborder(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_view_hborder(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_view_vborder(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_view_vborder(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_view_hspeed(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_view_hspeed(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_view_vspeed(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_view_vspeed(CInstance*, int32_t, RValue*)
{
    return true;
}

// Gives undefined rather than a negative number, so a test for "no object" by sign does not fit
// this result.
bool GV_view_object(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_view_object(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_view_surface_id(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

bool SV_view_surface_id(CInstance*, int32_t, RValue*)
{
    return true;
}

bool GV_view_camera(CInstance*, int32_t, RValue* result)
{
    return ReadsUndefined(result);
}

// The camera passed in is not checked for existence, and the view keeps no link to it.
bool SV_view_camera(CInstance*, int32_t, RValue*)
{
    return true;
}
