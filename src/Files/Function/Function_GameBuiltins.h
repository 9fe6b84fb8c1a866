// The members of the game builtin family, one file per name prefix
// (move_*, place_*, motion_*, distance_*, path_start and path_end, mp_*,
// collision_*, instance_*, position_*, room changes, game_* and the rest):
// each file registers its own builtins, and Game_RegisterFamily puts them
// into the family's table order.
#pragma once

#include "Files/Code/Code_Builtin.h"

// Function_Move.cpp
extern const BuiltinFn F_MoveRandom, F_MoveSnap, F_MoveTowardsPoint, F_MoveContactSolid, F_MoveContactAll,
    F_MoveOutsideSolid, F_MoveOutsideAll, F_MoveBounceSolid, F_MoveBounceAll, F_MoveWrap;
// Function_Place.cpp
extern const BuiltinFn F_PlaceFree, F_PlaceEmpty, F_PlaceMeeting, F_PlaceSnapped;
// Function_Motion.cpp
extern const BuiltinFn F_MotionSet, F_MotionAdd;
// Function_Distance.cpp
extern const BuiltinFn F_DistanceToPoint, F_DistanceToObject;
// Function_Path.cpp
extern const BuiltinFn F_PathStart, F_PathEnd;
// Function_MotionPlanning.cpp
extern const BuiltinFn F_MpLinearStep, F_MpLinearPath, F_MpLinearStepObject, F_MpLinearPathObject,
    F_MpPotentialSettings, F_MpPotentialStep, F_MpPotentialPath, F_MpPotentialStepObject,
    F_MpPotentialPathObject, F_MpGridCreate, F_MpGridDestroy, F_MpGridClearAll, F_MpGridClearCell,
    F_MpGridClearRectangle, F_MpGridAddCell, F_MpGridGetCell, F_MpGridAddRectangle, F_MpGridAddInstances,
    F_MpGridPath, F_MpGridDraw, F_MpGridToDsGrid;
// Function_Collision.cpp
extern const BuiltinFn F_CollisionPoint, F_CollisionPointList, F_CollisionRectangle, F_CollisionRectangleList,
    F_CollisionCircle, F_CollisionCircleList, F_CollisionEllipse, F_CollisionEllipseList, F_CollisionLine,
    F_CollisionLineList;
// Function_Instance.cpp
extern const BuiltinFn F_InstanceFind, F_InstanceExists, F_InstanceNumber, F_InstancePosition,
    F_InstancePositionList, F_InstanceNearest, F_InstanceFurthest, F_InstancePlace, F_InstancePlaceList;
// Function_Position.cpp
extern const BuiltinFn F_PositionEmpty, F_PositionMeeting, F_PositionDestroy, F_PositionChange;

// The path rows of the resource family (path_exists to path_shift), in
// their order.
void Resource_RegisterPathFunctions();

// The family's registrars, one per file.
void Game_RegisterMoveFunctions();
void Game_RegisterPlaceFunctions();
void Game_RegisterMotionFunctions();
void Game_RegisterDistanceFunctions();
void Game_RegisterPathFunctions();
void Game_RegisterMpFunctions();
void Game_RegisterCollisionFunctions();
void Game_RegisterInstanceFunctions();
void Game_RegisterPositionFunctions();
void Game_RegisterRoomFunctions();
