// The movement commands of the calling instance: moving step by step to
// contact or out of other instances, bouncing, snapping, wrapping and
// scattering it, setting its motion towards a point, and measuring
// distances from its bounding box. The free-place test is place_free
// (solid instances) or, for the *_all forms, place_empty with target all.
// A self that is not an instance raises "current self is not an instance"
// and nothing changes. Main thread only.
#pragma once

#include <cstdint>

class CInstance;
class ZrObjectBase;

// free(x, y) of the chosen kind.
bool Command_PlaceCheck(ZrObjectBase* self, bool all, float x, float y);
// Up to maxDistance steps of one pixel in the direction while the next
// place is free (1000 steps for maxDistance <= 0); nothing from a place
// that is not free.
void Command_MoveContact(ZrObjectBase* self, bool all, float direction, float maxDistance);
// Steps of one pixel in the direction while the place is not free.
void Command_MoveOutside(ZrObjectBase* self, bool all, float direction, float maxDistance);
void Command_MoveBounce(ZrObjectBase* self, bool advanced, bool all);
// Each axis with a snap above 0 rounded to a multiple of it.
void Command_MoveSnap(ZrObjectBase* self, float hsnap, float vsnap);
// Whether self lies on the grid (within 0.001 on each axis with a snap).
bool Command_PlaceSnapped(ZrObjectBase* self, double hsnap, double vsnap);
void Command_MoveWrap(ZrObjectBase* self, bool horizontal, bool vertical, float margin);
// Up to 100 random places in the room (keeping self's box inside) until
// one is free; self stays where it was when none is.
void Command_MoveRandom(ZrObjectBase* self, int32_t hsnap, int32_t vsnap);
void Command_MoveTowardsPoint(ZrObjectBase* self, float x, float y, float speed);
// From self's bounding box; 0 inside it.
double Command_DistanceToPoint(ZrObjectBase* self, double x, double y);
// The smallest box distance to a live instance of the target; 1000000
// when there is none.
float Command_DistanceToObject(ZrObjectBase* self, ZrObjectBase* other, int32_t target);
// The gap between two boxes; 1000000 when other is missing, is self or is
// not live.
float Instance_BBoxDistance(CInstance* other, CInstance* self);
