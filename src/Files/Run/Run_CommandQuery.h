// The collision and instance queries behind collision_*, instance_position,
// instance_place, instance_nearest, instance_furthest, instance_number,
// instance_find, instance_exists, place_*, position_empty and
// position_meeting. A query walks instance lists directly or searches the
// collision tree, then asks the instance's own tests. Targets: -3 all, an
// object index (with its descendants) or an instance id; other values find
// nothing. Dead and deactivated instances are skipped; without a running
// room nothing is found.
//
// The single-result forms return the first instance found or null; with a
// results array every instance found is appended to it in the order found.
// A shape test may run game code: it poses a skeleton with its instance,
// whose Animation Update event runs and to which the animation's events go.
// So a query finds its candidates first (a list or the tree, with no game
// code while it holds a node) and tests them from a copy, each with a door
// open (Instance_WalkCopy.h); game code there may start another query.
// A caller holds nothing across a query that it does not look up again
// afterwards (a list, a path, a grid by its index). Main thread only.
#pragma once

#include "Platform/Platform_Array.h"

#include <cstdint>

class CInstance;
class CObject;
class ZrObjectBase;

using CollisionResults = TArray<CInstance*>;

constexpr int32_t COLLISION_SEARCH_TREE = 1;
constexpr int32_t COLLISION_TEST_DIRECT = 2;
constexpr int32_t COLLISION_NO_RESULT = -1;

// Self as an instance; null after raising "current self is not an
// instance" for a struct or the global object.
CInstance* Command_SelfInstance(ZrObjectBase* self);

// Tree or direct for the target, entering untracked instances into the
// tree as the target becomes tracked.
int32_t Collision_PrepareTarget(int32_t target, CObject** object);

CInstance* Command_CollisionPoint(ZrObjectBase* self, int32_t target, bool precise, bool notMe,
                                  CollisionResults* results, float x, float y);
CInstance* Command_CollisionRectangle(ZrObjectBase* self, int32_t target, bool precise, bool notMe,
                                      CollisionResults* results, float x1, float y1, float x2, float y2);
CInstance* Command_CollisionEllipse(ZrObjectBase* self, int32_t target, bool precise, bool notMe,
                                    CollisionResults* results, float x1, float y1, float x2, float y2);
CInstance* Command_CollisionLine(ZrObjectBase* self, int32_t target, bool precise, bool notMe,
                                 CollisionResults* results, float x1, float y1, float x2, float y2);
// The point test with precise masks.
CInstance* Command_InstancePosition(int32_t target, CollisionResults* results, float x, float y);
// Self moved to (x, y) for the test and back. Self that is not an instance
// raises "current self is not an instance" and finds nothing (place), is
// not met (meeting), and is empty and free (empty, free).
CInstance* Command_InstancePlace(ZrObjectBase* self, int32_t target, CollisionResults* results, float x,
                                 float y);
bool Command_PlaceMeeting(ZrObjectBase* self, int32_t target, float x, float y);
bool Command_PlaceEmpty(ZrObjectBase* self, int32_t target, float x, float y);
// Only solid instances count.
bool Command_PlaceFree(ZrObjectBase* self, float x, float y);
// position_meeting: -1 and -2 name self and other.
bool Command_PositionMeeting(ZrObjectBase* self, ZrObjectBase* other, int32_t target, float x, float y);
bool Command_PositionOccupied(int32_t target, float x, float y);
// By squared distance from the point; the first of equals in walk order
// wins. Instance ids, -1 and -2 give none.
CInstance* Command_InstanceNearest(int32_t target, float x, float y);
CInstance* Command_InstanceFurthest(int32_t target, float x, float y);
// Live instances of the target, counting those an object change or an
// activation is bringing in before it is applied.
int32_t Command_InstanceNumber(int32_t target);
// instance_number, instance_exists and instance_find on raw values: -1
// and -2 name self and other.
int32_t Instance_Number(ZrObjectBase* self, ZrObjectBase* other, int32_t target);
bool Instance_Exists(ZrObjectBase* self, ZrObjectBase* other, int32_t target);
// The id of the n-th live instance the target names, or -4.
int32_t Instance_Find(ZrObjectBase* self, ZrObjectBase* other, int32_t target, int32_t n);

// The ids of the instances found, in the order found or, when ordered,
// by their squared distance from the origin (equal distances in no defined
// order).
void Collision_ResultIds(const CollisionResults& found, bool ordered, float originX, float originY,
                         TArray<int32_t>* ids);
