// The collision stage of the step: every pair of overlapping instances whose
// objects have a collision event for each other runs the collision events
// of both sides; a pair that involves a solid instance is put back where
// it was before the step's motion, moved again after the events and put
// back once more when it still overlaps. Main thread only.
#pragma once

#include <cstdint>

void HandleCollision();

// Diagnostics of the last pass (reset when the next one ends): candidate
// pairs met in the tree and pairs that collided.
struct CollisionPassCounts
{
    int32_t testedPairs;
    int32_t collisions;
};
CollisionPassCounts Collision_LastPassCounts();
// The number of the current collision pass.
int32_t Collision_CurrentStamp();
// Frees the stage's pair and keep arrays (shutdown).
void Collision_FreeStageState();
