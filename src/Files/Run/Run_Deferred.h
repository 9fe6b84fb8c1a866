// Deferred instance-list changes. Events run while the step walks the
// room's instance lists, so changes that would reorder or relink them (an
// instance's object, its depth in the older room format, its activation, a
// particle system's depth) are queued and applied together between the
// stages of the step by UpdateActiveLists. The instance walks read the
// queues so that instances waiting for a change are still found. Main
// thread only.
#pragma once

#include "Platform/Platform_Array.h"

#include <cstdint>

class CInstance;
class CRoom;

// A queue of instances (object change, depth change, activation). An
// instance that waits in one has the queue's flag (INSTANCE_*_QUEUED), so
// that it joins once and leaves at once; the queues are changed only
// through the functions below, which keep the flags.
using InstanceQueue = TArray<CInstance*>;
extern InstanceQueue Run_ObjectChangeQueue;
extern InstanceQueue Run_DepthChangeQueue;
extern InstanceQueue Run_ActivationQueue;

// Append the instance unless the queue already holds it.
void Run_QueueObjectChange(CInstance* instance);
void Run_QueueDepthChange(CInstance* instance);
void Run_QueueActivation(CInstance* instance);
// Empties the activation queue (the room's lists are not changed).
void Run_ClearActivationQueue();
// Append a particle system index unless queued already.
void Run_QueueParticleSystem(int32_t index);
int32_t Run_ParticleSystemQueueCount();
// Moves a particle system's layer element to its new depth in the running
// room; installed by the particle layer, nothing while null.
extern void (*Run_ParticleSystemMoveToRoom)(int32_t index);

// Applies, in order: the activation queue (the running room's lists), the
// object-change queue (object lists and depth order; entries added while it
// runs are applied too), the depth-change queue and the particle-system
// queue. Every queue ends empty.
void UpdateActiveLists();
// Re-sorts the queued instances that are not deactivated in the running
// room's active list by their new depth (every one unlinked first, then
// each inserted again after the instances of equal depth); in version-2
// mode the instances keep their place, their layers follow the depth.
void Run_ApplyDepthChanges();
// Takes an instance out of the activation, depth-change and object-change
// queues. When the activation queue held anything, the instance also
// leaves the running room's lists.
void Run_RemoveFromDeferredQueues(CInstance* instance);
// Takes every instance of the room's lists out of the three queues in one
// pass (the room is releasing them all).
void Run_RemoveRoomFromDeferredQueues(const CRoom* room);
// Empties the object-change and depth-change queues (core initialisation).
void Run_ClearDeferredQueues();
