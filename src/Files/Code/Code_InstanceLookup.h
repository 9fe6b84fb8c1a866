// How the interpreter reaches instances. An instance is a ZrObjectBase
// (ObjectKind 1); everything the variable access and the calls need of the
// instance layer goes through the functions below. The instance layer
// (Files/Object) gives them their bodies; its InstanceIterator is the walk
// behind them for callers that need more than a visit.
#pragma once

#include <cstdint>

class ZrObjectBase;

// Called for each instance a target names; returning false stops the walk.
using InstanceVisitor = bool (*)(ZrObjectBase* instance, void* user);

// Results of Instance_VisitTarget besides a count of visited instances.
constexpr int32_t INSTANCE_TARGET_DESTROYED = -1; // an instance id whose instance is destroyed
constexpr int32_t INSTANCE_TARGET_NO_ROOM = -2;   // -3 while no room is current

// The instances that a variable-access target names, in order:
// -3 the current room's active instances that are neither destroyed nor
// deactivated; 0..99999 the instances of that object and its descendants
// that are neither destroyed nor deactivated, followed by those created or
// activated during the current step; 100000 and above the instance of that
// id when it exists and is not destroyed (a deactivated one counts).
// Returns the number visited, or one of the results above.
int32_t Instance_VisitTarget(int32_t target, InstanceVisitor visit, void* user);

// The first instance a target names, as the instance iteration yields it:
// -1 self, -2 other, -5 the global object, -3, object indices and instance
// ids as above; null when there is none.
ZrObjectBase* FindTargetInstance(ZrObjectBase* self, ZrObjectBase* other, int32_t target);

// False for an instance that is destroyed or deactivated; true for every
// other object.
bool Instance_IsActive(ZrObjectBase* object);

// The name of the object with that index, or "<undefined>".
const char* Object_GetName(int32_t objectIndex);
// True when an object has that index.
bool Object_Exists(int32_t objectIndex);
// The id of an instance; -1 for anything that is not an instance.
int32_t Instance_GetId(ZrObjectBase* instance);
// The name of an instance's object; null when the object is not an instance
// or its object has no name.
const char* Instance_GetObjectName(ZrObjectBase* instance);
