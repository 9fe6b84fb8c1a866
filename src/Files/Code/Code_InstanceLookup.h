// How the interpreter reaches the world above it: instances (an instance is
// a ZrObjectBase of ObjectKind 1), the names of objects, events, timelines
// and rooms, and the room command. Everything the variable access, the
// calls and the error reports need of the world goes through the functions
// below, which ask the WorldServices that the world installs at start-up
// (World_InstallServices); before that no instance exists and names read
// "<undefined>".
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

// The id of an instance; -1 for anything that is not an instance.
int32_t Instance_GetId(ZrObjectBase* instance);
// The name of an instance's object; null when the object is not an instance
// or its object has no name.
const char* Instance_GetObjectName(ZrObjectBase* instance);

// The name of the object with that index, or "<undefined>"; whether an
// object has that index.
const char* Code_ObjectName(int32_t objectIndex);
bool Code_ObjectExists(int32_t objectIndex);

struct WorldServices
{
    // Instance_VisitTarget, Instance_IsActive, Instance_GetId and
    // Instance_GetObjectName as described above.
    int32_t (*visitTarget)(int32_t target, InstanceVisitor visit, void* user);
    bool (*isActive)(ZrObjectBase* object);
    int32_t (*instanceId)(ZrObjectBase* instance);
    const char* (*instanceObjectName)(ZrObjectBase* instance);
    const char* (*objectName)(int32_t objectIndex);
    bool (*objectExists)(int32_t objectIndex);
    // Long event name ("Create Event" ...); the timeline's and the room's name.
    const char* (*eventName)(int32_t type, int32_t subtype);
    const char* (*timelineName)(int32_t index);
    const char* (*roomName)(int32_t index);
    // An error ended the game: the room command becomes quit.
    void (*quitGame)();
    // game_end has been asked for and not yet carried out.
    bool (*gameEndPending)();
    // A with-block's walk over all instances or an object's (a target of
    // 0 and up): begun as the block starts, it gives the instances that
    // were active then, last to first, each once, also when destroyed
    // meanwhile, and it copies none of them; *count is how many. Next gives
    // null at its end; End lets go of it; Held visits what it has still to
    // give and what it holds a place at, for the collector.
    void* (*withWalkBegin)(int32_t target, int64_t* count);
    ZrObjectBase* (*withWalkNext)(void* walk);
    void (*withWalkEnd)(void* walk);
    void (*withWalkHeld)(void* walk, void (*visit)(const void* instance, void* user), void* user);
};
extern WorldServices g_WorldServices;
