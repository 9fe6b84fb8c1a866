// The per-event object lists that the event stages of the step walk: for
// each event type and subtype the objects that have that event, own or
// inherited, in ascending index order; and the set of colliding object
// pairs that physics bodies take their collision categories from.
#pragma once

#include "Platform/Platform_Array.h"

#include <cstdint>
#include <vector>

constexpr int32_t OBJECT_LIST_TYPES = 15;
constexpr int32_t OBJECT_LIST_SUBTYPES = 256;

// Object indices.
using ObjectEventList = TArray<int32_t>;

// The list of (type, subtype); null outside the table.
const ObjectEventList* ObjectLists_Get(int32_t type, int32_t subtype);

// Builds every list (types 11 and 12 get none; the collision type only has
// its counts cleared), then the colliding pairs (game start, and after
// parents or events change).
void ObjectLists_Build();
// Sets the colliding flag on every object with a collision event and on
// its target; when an object uses physics, or bit 57 of the header's
// feature word is set, also records each pair (larger index << 32 | smaller).
void ObjectLists_BuildCollisionPairs();
bool ObjectLists_HasCollisionPair(int32_t a, int32_t b);
int32_t ObjectLists_CollisionPairCount();
// The other member of every pair that holds the object, in the set's order.
void ObjectLists_CollisionPartners(int32_t object, std::vector<int32_t>* out);
// Frees every list and empties the pair set (shutdown).
void ObjectLists_Free();
