#include "Files/Function/Function_Game.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_EventContext.h"
#include "Files/Function/Function_GameBuiltins.h"
#include "Files/Function/Function_Target.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_Save.h"
#include "Platform/Clock/Clock.h"
#include "Files/Support/Support_Console.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr double kNoone = -4.0;

double IdOr(const CInstance* instance, double none)
{
    return instance != nullptr ? double(instance->m_id) : none;
}

// --- Instances ---

void F_InstanceCreateDepth(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<4> pad;
    args = pad.Get(args, argc);
    const float x = GetArgFloat(args, 0);
    const float y = GetArgFloat(args, 1);
    const int32_t depth = GetArgInt32(args, 2);
    const int32_t object = GetArgInt32(args, 3);
    RValue_SetReal(&result, IdOr(Command_CreateInstanceDepth(object, depth, nullptr, x, y), -1.0));
}

void F_InstanceCreateLayer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<4> pad;
    args = pad.Get(args, argc);
    const float x = GetArgFloat(args, 0);
    const float y = GetArgFloat(args, 1);
    const int32_t object = GetArgInt32(args, 3);
    CInstance* instance = nullptr;
    if ((args[2].kind & KIND_MASK) == KIND_STRING)
        instance = Command_CreateInstanceLayerByName(object, GetArgString(args, 2), nullptr, x, y);
    else
        instance = Command_CreateInstanceLayer(object, GetArgInt32(args, 2), nullptr, x, y);
    RValue_SetReal(&result, IdOr(instance, kNoone));
}

void F_InstanceCopy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    const bool performEvent = GetArgBool(args, 0);
    RValue_SetReal(&result, IdOr(Command_CopyInstance(self, performEvent), -1.0));
}

void F_InstanceChange(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<2> pad;
    args = pad.Get(args, argc);
    const int32_t object = GetArgInt32(args, 0);
    const bool performEvents = GetArgBool(args, 1);
    Command_ChangeInstance(self, object, performEvents);
}

void F_InstanceDestroy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    const int32_t target = argc >= 1 ? Function_ArgTarget(args, 0) : -1;
    const bool runEvent = argc >= 2 ? GetArgBool(args, 1) : true;
    Instance_Destroy(SelfObject(self), SelfObject(other), target, runEvent);
}

void F_InstanceIdGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    RValue_SetReal(&result, double(Room_InstanceIdAt(GetArgInt32(args, 0))));
}

void F_InstanceDeactivateAll(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    Instance_DeactivateAll(SelfObject(self), GetArgBool(args, 0));
}

void F_InstanceDeactivateObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    Instance_DeactivateObject(SelfObject(self), SelfObject(other), Function_ArgTarget(args, 0));
}

void F_InstanceDeactivateRegion(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<6> pad;
    args = pad.Get(args, argc);
    Instance_DeactivateRegion(SelfObject(self), GetArgFloat(args, 0), GetArgFloat(args, 1),
                              GetArgFloat(args, 2), GetArgFloat(args, 3), GetArgBool(args, 4),
                              GetArgBool(args, 5));
}

void F_InstanceActivateAll(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    Instance_ActivateAll();
}

void F_InstanceActivateObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    Instance_ActivateObject(SelfObject(self), SelfObject(other), Function_ArgTarget(args, 0));
}

void F_InstanceActivateRegion(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<5> pad;
    args = pad.Get(args, argc);
    Instance_ActivateRegion(GetArgFloat(args, 0), GetArgFloat(args, 1), GetArgFloat(args, 2),
                            GetArgFloat(args, 3), GetArgBool(args, 4));
}

// --- Rooms and the game ---

void F_RoomGoto(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    Command_RoomGoto(GetArgInt32(args, 0), g_RunGlobals.transitionKind);
}

void F_RoomGotoPrevious(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    Command_RoomGotoPrevious();
}

void F_RoomGotoNext(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    Command_RoomGotoNext();
}

void F_RoomRestart(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    Command_RoomRestart();
}

void F_RoomPrevious(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    const int32_t room = GetArgInt32(args, 0);
    const bool none = !Room_Exists(room) || room == Room_First();
    RValue_SetReal(&result, none ? -1.0 : double(Room_Previous(room)));
}

void F_RoomNext(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    const int32_t room = GetArgInt32(args, 0);
    const bool none = !Room_Exists(room) || room == Room_Last();
    RValue_SetReal(&result, none ? -1.0 : double(Room_Next(room)));
}

void F_GameEnd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (argc >= 1)
        GameExitCode = GetArgInt32(args, 0);
    if (Command_GameEnding())
        return;
    g_pMainLog->Output("###game_end###%d\n", GameExitCode);
    Command_GameEnd();
}

void F_GameRestart(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    Command_GameRestart();
}

// game_save, game_load, game_save_buffer and game_load_buffer set no result.
void GameSave(const char* name)
{
    Game_SaveToFile(name);
}
void GameLoad(const char* name)
{
    Game_QueueLoadFile(name);
}
void GameSaveBuffer(int32_t buffer)
{
    Game_SaveToBuffer(buffer);
}
void GameLoadBuffer(int32_t buffer)
{
    Game_QueueLoadBuffer(buffer);
}

void F_Transition(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
}

// The result is left as the caller set it.
void Sleep(int32_t milliseconds)
{
    // The product wraps in 32 bits, as the millisecond count always did.
    const int32_t microseconds = int32_t(uint32_t(milliseconds) * 1000u);
    Timing_Sleep(microseconds, false);
}

void F_SchedulerResolutionSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {}

void F_SchedulerResolutionGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
}

// --- Shape tests ---

float Dot(float ax, float ay, float bx, float by)
{
    return ax * bx + ay * by;
}

// Whether the projections of the rectangle and the triangle onto the axis
// are disjoint.
bool Separates(float ax, float ay, const float (&rect)[8], const float (&tri)[6])
{
    float rmin = INFINITY, rmax = -INFINITY, tmin = INFINITY, tmax = -INFINITY;
    for (int i = 0; i < 4; ++i)
    {
        const float p = Dot(ax, ay, rect[2 * i], rect[2 * i + 1]);
        rmin = std::min(rmin, p);
        rmax = std::max(rmax, p);
    }
    for (int i = 0; i < 3; ++i)
    {
        const float p = Dot(ax, ay, tri[2 * i], tri[2 * i + 1]);
        tmin = std::min(tmin, p);
        tmax = std::max(tmax, p);
    }
    return rmax < tmin || tmax < rmin;
}

void F_PointInRectangle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<6> pad;
    args = pad.Get(args, argc);
    const float px = GetArgFloat(args, 0), py = GetArgFloat(args, 1);
    const float x1 = GetArgFloat(args, 2), y1 = GetArgFloat(args, 3);
    const float x2 = GetArgFloat(args, 4), y2 = GetArgFloat(args, 5);
    RValue_SetReal(&result, (x1 <= px && px <= x2 && y1 <= py && py <= y2) ? 1.0 : 0.0);
}

void F_PointInTriangle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<8> pad;
    args = pad.Get(args, argc);
    float v[8];
    for (int i = 0; i < 8; ++i)
        v[i] = GetArgFloat(args, i);
    RValue_SetReal(&result, Geom_PointInTriangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]) ? 1.0 : 0.0);
}

void F_PointInCircle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<5> pad;
    args = pad.Get(args, argc);
    const float px = GetArgFloat(args, 0), py = GetArgFloat(args, 1);
    const float cx = GetArgFloat(args, 2), cy = GetArgFloat(args, 3), r = GetArgFloat(args, 4);
    const float dx = px - cx, dy = py - cy;
    RValue_SetReal(&result, r >= std::sqrt(dx * dx + dy * dy) ? 1.0 : 0.0);
}

void F_RectangleInRectangle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<8> pad;
    args = pad.Get(args, argc);
    float v[8];
    for (int i = 0; i < 8; ++i)
        v[i] = GetArgFloat(args, i);
    const float sx1 = std::min(v[0], v[2]), sx2 = std::max(v[0], v[2]);
    const float sy1 = std::min(v[1], v[3]), sy2 = std::max(v[1], v[3]);
    const float dx1 = std::min(v[4], v[6]), dx2 = std::max(v[4], v[6]);
    const float dy1 = std::min(v[5], v[7]), dy2 = std::max(v[5], v[7]);
    double answer = 2.0;
    if (sx1 >= dx1 && sx2 <= dx2 && sy1 >= dy1 && sy2 <= dy2)
        answer = 1.0;
    else if (sx2 < dx1 || sx1 > dx2 || sy2 < dy1 || sy1 > dy2)
        answer = 0.0;
    RValue_SetReal(&result, answer);
}

void F_RectangleInTriangle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<10> pad;
    args = pad.Get(args, argc);
    const float x1 = GetArgFloat(args, 0), y1 = GetArgFloat(args, 1);
    const float x2 = GetArgFloat(args, 2), y2 = GetArgFloat(args, 3);
    const float tri[6] = {GetArgFloat(args, 4), GetArgFloat(args, 5), GetArgFloat(args, 6),
                          GetArgFloat(args, 7), GetArgFloat(args, 8), GetArgFloat(args, 9)};
    const float rect[8] = {x1, y1, x2, y1, x2, y2, x1, y2};
    int inside = 0;
    for (int i = 0; i < 4; ++i)
    {
        if (Geom_PointInTriangle(rect[2 * i], rect[2 * i + 1], tri[0], tri[1], tri[2], tri[3], tri[4],
                                 tri[5]))
            ++inside;
    }
    double answer = inside == 4 ? 1.0 : 2.0;
    if (inside == 0)
    {
        bool separated = Separates(1.0f, 0.0f, rect, tri) || Separates(0.0f, 1.0f, rect, tri);
        for (int e = 0; e < 3 && !separated; ++e)
        {
            const float ex = tri[(2 * e + 2) % 6] - tri[2 * e];
            const float ey = tri[(2 * e + 3) % 6] - tri[2 * e + 1];
            separated = Separates(-ey, ex, rect, tri);
        }
        answer = separated ? 0.0 : 2.0;
    }
    RValue_SetReal(&result, answer);
}

void F_RectangleInCircle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<7> pad;
    args = pad.Get(args, argc);
    const float x1 = GetArgFloat(args, 0), y1 = GetArgFloat(args, 1);
    const float x2 = GetArgFloat(args, 2), y2 = GetArgFloat(args, 3);
    const float cx = GetArgFloat(args, 4), cy = GetArgFloat(args, 5), r = GetArgFloat(args, 6);
    const float nx = std::min(x2, std::max(x1, cx));
    const float ny = std::min(y2, std::max(y1, cy));
    const float r2 = r * r;
    auto dist2 = [&](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy); };
    double answer = 0.0;
    if (!(dist2(nx, ny) > r2))
    {
        const bool all =
            dist2(x1, y1) <= r2 && dist2(x2, y1) <= r2 && dist2(x2, y2) <= r2 && dist2(x1, y2) <= r2;
        answer = all ? 1.0 : 2.0;
    }
    RValue_SetReal(&result, answer);
}

} // namespace

bool Geom_PointInTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3)
{
    const float ax = x3 - x1, ay = y3 - y1;
    const float bx = x2 - x1, by = y2 - y1;
    const float qx = px - x1, qy = py - y1;
    const float aa = Dot(ax, ay, ax, ay);
    const float ab = Dot(ax, ay, bx, by);
    const float ap = Dot(ax, ay, qx, qy);
    const float bb = Dot(bx, by, bx, by);
    const float bp = Dot(bx, by, qx, qy);
    const float k = 1.0f / (aa * bb - ab * ab);
    const float s = (bb * ap - ab * bp) * k;
    const float t = (aa * bp - ab * ap) * k;
    return s >= 0.0f && t >= 0.0f && s + t < 1.0f;
}

void InitGameFunctions()
{
    RegisterBuiltin("move_random", F_MoveRandom, 2);
    RegisterBuiltin("place_free", F_PlaceFree, 2);
    RegisterBuiltin("place_empty", F_PlaceEmpty, 2);
    RegisterBuiltin("place_meeting", F_PlaceMeeting, 3);
    RegisterBuiltin("place_snapped", F_PlaceSnapped, 2);
    RegisterBuiltin("move_snap", F_MoveSnap, 2);
    RegisterBuiltin("move_towards_point", F_MoveTowardsPoint, 3);
    RegisterBuiltin("move_contact_solid", F_MoveContactSolid, 2);
    RegisterBuiltin("move_contact_all", F_MoveContactAll, 2);
    RegisterBuiltin("move_outside_solid", F_MoveOutsideSolid, 2);
    RegisterBuiltin("move_outside_all", F_MoveOutsideAll, 2);
    RegisterBuiltin("move_bounce_solid", F_MoveBounceSolid, 1);
    RegisterBuiltin("move_bounce_all", F_MoveBounceAll, 1);
    RegisterBuiltin("move_wrap", F_MoveWrap, 3);
    RegisterBuiltin("motion_set", F_MotionSet, 2);
    RegisterBuiltin("motion_add", F_MotionAdd, 2);
    RegisterBuiltin("distance_to_point", F_DistanceToPoint, 2);
    RegisterBuiltin("distance_to_object", F_DistanceToObject, 1);
    RegisterBuiltin("path_start", F_PathStart, 4);
    RegisterBuiltin("path_end", F_PathEnd, 0);
    RegisterBuiltin("mp_linear_step", F_MpLinearStep, 4);
    RegisterBuiltin("mp_linear_path", F_MpLinearPath, 5);
    RegisterBuiltin("mp_linear_step_object", F_MpLinearStepObject, 4);
    RegisterBuiltin("mp_linear_path_object", F_MpLinearPathObject, 5);
    RegisterBuiltin("mp_potential_settings", F_MpPotentialSettings, 4);
    RegisterBuiltin("mp_potential_step", F_MpPotentialStep, 4);
    RegisterBuiltin("mp_potential_path", F_MpPotentialPath, 6);
    RegisterBuiltin("mp_potential_step_object", F_MpPotentialStepObject, 4);
    RegisterBuiltin("mp_potential_path_object", F_MpPotentialPathObject, 6);
    RegisterBuiltin("mp_grid_create", F_MpGridCreate, 6);
    RegisterBuiltin("mp_grid_destroy", F_MpGridDestroy, 1);
    RegisterBuiltin("mp_grid_clear_all", F_MpGridClearAll, 1);
    RegisterBuiltin("mp_grid_clear_cell", F_MpGridClearCell, 3);
    RegisterBuiltin("mp_grid_clear_rectangle", F_MpGridClearRectangle, 5);
    RegisterBuiltin("mp_grid_add_cell", F_MpGridAddCell, 3);
    RegisterBuiltin("mp_grid_get_cell", F_MpGridGetCell, 3);
    RegisterBuiltin("mp_grid_add_rectangle", F_MpGridAddRectangle, 5);
    RegisterBuiltin("mp_grid_add_instances", F_MpGridAddInstances, 3);
    RegisterBuiltin("mp_grid_path", F_MpGridPath, 7);
    RegisterBuiltin("mp_grid_draw", F_MpGridDraw, 1);
    RegisterBuiltin("mp_grid_to_ds_grid", F_MpGridToDsGrid, 1);
    RegisterBuiltin("collision_point", F_CollisionPoint, 5);
    RegisterBuiltin("collision_point_list", F_CollisionPointList, 7);
    RegisterBuiltin("collision_rectangle", F_CollisionRectangle, 7);
    RegisterBuiltin("collision_rectangle_list", F_CollisionRectangleList, 9);
    RegisterBuiltin("collision_circle", F_CollisionCircle, 6);
    RegisterBuiltin("collision_circle_list", F_CollisionCircleList, 8);
    RegisterBuiltin("collision_ellipse", F_CollisionEllipse, 7);
    RegisterBuiltin("collision_ellipse_list", F_CollisionEllipseList, 9);
    RegisterBuiltin("collision_line", F_CollisionLine, 7);
    RegisterBuiltin("collision_line_list", F_CollisionLineList, 9);
    RegisterBuiltin("instance_find", F_InstanceFind, 2);
    RegisterBuiltin("instance_exists", F_InstanceExists, 1);
    RegisterBuiltin("instance_number", F_InstanceNumber, 1);
    RegisterBuiltin("instance_position", F_InstancePosition, 3);
    RegisterBuiltin("instance_position_list", F_InstancePositionList, 4);
    RegisterBuiltin("instance_nearest", F_InstanceNearest, 3);
    RegisterBuiltin("instance_furthest", F_InstanceFurthest, 3);
    RegisterBuiltin("instance_place", F_InstancePlace, 3);
    RegisterBuiltin("instance_place_list", F_InstancePlaceList, 5);
    RegisterBuiltin("instance_create_depth", F_InstanceCreateDepth, 4);
    RegisterBuiltin("instance_create_layer", F_InstanceCreateLayer, 4);
    RegisterBuiltin("instance_copy", F_InstanceCopy, 1);
    RegisterBuiltin("instance_change", F_InstanceChange, 2);
    RegisterBuiltin("instance_destroy", F_InstanceDestroy, -1);
    RegisterBuiltin("position_empty", F_PositionEmpty, 2);
    RegisterBuiltin("position_meeting", F_PositionMeeting, 3);
    RegisterBuiltin("position_destroy", F_PositionDestroy, 2);
    RegisterBuiltin("position_change", F_PositionChange, 4);
    RegisterBuiltin("instance_id_get", F_InstanceIdGet, 1);
    RegisterBuiltin("instance_deactivate_all", F_InstanceDeactivateAll, 1);
    RegisterBuiltin("instance_deactivate_object", F_InstanceDeactivateObject, 1);
    RegisterBuiltin("instance_deactivate_region", F_InstanceDeactivateRegion, 6);
    RegisterBuiltin("instance_activate_all", F_InstanceActivateAll, 0);
    RegisterBuiltin("instance_activate_object", F_InstanceActivateObject, 1);
    RegisterBuiltin("instance_activate_region", F_InstanceActivateRegion, 5);
    RegisterBuiltin("room_goto", F_RoomGoto, 1);
    RegisterBuiltin("room_goto_previous", F_RoomGotoPrevious, 0);
    RegisterBuiltin("room_goto_next", F_RoomGotoNext, 0);
    RegisterBuiltin("room_previous", F_RoomPrevious, 1);
    RegisterBuiltin("room_next", F_RoomNext, 1);
    RegisterBuiltin("room_restart", F_RoomRestart, 0);
    RegisterBuiltin("game_end", F_GameEnd, -1);
    RegisterBuiltin("game_restart", F_GameRestart, 0);
    RegisterBuiltin("game_load", Builtin_Bind<GameLoad>, 1);
    RegisterBuiltin("game_save", Builtin_Bind<GameSave>, 1);
    RegisterBuiltin("game_save_buffer", Builtin_Bind<GameSaveBuffer>, 1);
    RegisterBuiltin("game_load_buffer", Builtin_Bind<GameLoadBuffer>, 1);
    RegisterBuiltin("transition_define", F_Transition, 2);
    RegisterBuiltin("transition_exists", F_Transition, 1);
    RegisterBuiltin("sleep", Builtin_Bind<Sleep>, 1);
    RegisterBuiltin("scheduler_resolution_set", F_SchedulerResolutionSet, 1);
    RegisterBuiltin("scheduler_resolution_get", F_SchedulerResolutionGet, 0);
    RegisterBuiltin("point_in_rectangle", F_PointInRectangle, 6);
    RegisterBuiltin("point_in_triangle", F_PointInTriangle, 8);
    RegisterBuiltin("point_in_circle", F_PointInCircle, 5);
    RegisterBuiltin("rectangle_in_rectangle", F_RectangleInRectangle, 8);
    RegisterBuiltin("rectangle_in_triangle", F_RectangleInTriangle, 10);
    RegisterBuiltin("rectangle_in_circle", F_RectangleInCircle, 7);
}
