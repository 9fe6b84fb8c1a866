// One game step: its stages in their fixed order, each followed by the
// deferred instance-list changes and an early return once a room command
// is pending; and the stages that run the step, alarm and animation events
// and move the instances. Main thread only.
//
// The asynchronous stage walks the event list holding its lock and the ds
// lock, and runs each event with neither held: an event's blocking dialog
// serves the debugger from its thread, which takes the ds lock. An error
// raised outside any event (a block of the runner's own that no memory was
// left for) is reported as raised in its stage, "ERROR in\nthe drawing of
// the room\n(outside any event):", not in the event that ran last; one
// raised in the game's unhandled-exception handler as raised in "the
// unhandled-exception handler during" that stage, the start, the restart and
// the end of the game and the change of room among them.
#pragma once

#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_EventContext.h"
#include "Platform/MemoryManager.h"

#include <cstdint>

class CInstance;

// One game step of the running room; nothing without one.
void DoAStep();

// The runner works through a stage of its own, outside any event (a stage
// of the game step, a room change, the game's start): the report of an
// error raised there (a block of the runner's that no memory was left for)
// names the stage, not the event that ran last. The events it runs name
// themselves and put the stage back. Set moves on to the next stage; the
// running event of before comes back when the scope ends. The stage's
// allocations are the runner's (MemoryShare::kRunner): they may take the
// room that the game's leave, so that the runner's work between events
// goes on for a game that filled its memory and keeps it; the game code
// the stage runs is the game's again.
class RunnerStageScope
{
public:
    explicit RunnerStageScope(const char* stage);
    ~RunnerStageScope();
    // (The stage names the closed door as well.)
    void Set(const char* stage)
    {
        CurrentEventContext.stage = stage;
        g_CodeDoor.closedBy = stage;
    }
    RunnerStageScope(const RunnerStageScope&) = delete;
    RunnerStageScope& operator=(const RunnerStageScope&) = delete;

private:
    int32_t m_type, m_number, m_object;
    const char* m_stage;
    MemoryShareScope m_share{MemoryShare::kRunner};
    // The runner's own work holds the door closed; the events it dispatches
    // are doors.
    CodeDoorClosed m_door;
};

// Step events of subtype 0 (step), 1 (begin step) or 2 (end step) for every
// live, active instance that existed when the stage began.
void HandleStep(int32_t subtype);
// Counts the alarms of instances whose object has that alarm event down and
// runs the event of each alarm that reaches 0 (an alarm at 0 becomes -1
// without firing).
void HandleAlarm();
// Moves every instance of the active list by its speed. False: no physics
// world stepped instead.
bool HandleInstanceMovement(bool anyPath);
// The asynchronous stage: runs the per-step work of every active request;
// a completed one is unlinked, its event runs with its map as async_load
// (the map is destroyed afterwards) and it is deleted; an HTTP transfer in
// progress reports its progress as an HTTP event. The list is walked
// holding "HttpMutex", then the ds mutex; the events run with neither held.
void HandleAsyncRequests();
// The asynchronous Other event (60..75, not 65) for every live, active
// instance whose object has it. Script exceptions go on to the caller.
void HandleAsyncEvent(int32_t subtype);
// Advances the image index by the image speed: in version-2 games scaled by
// the sprite's playback speed (frames per game frame, or frames per second
// over the game's frame rate). With a sprite, wrapping past either end of
// its frames raises Animation End; an instance without a sprite has no
// frames to wrap and raises nothing.
void Instance_AdvanceAnimation(CInstance* instance);

// The event stages' walk: visit runs for each instance of each object that
// has the event (type, subtype), own or inherited, through the object's own
// instances; the next instance is taken before visit runs (an instance may
// destroy itself), and the object count is read again after each object.
using ListedInstanceVisit = void (*)(CInstance* instance, void* user);
void ForEachListedInstance(int32_t type, int32_t subtype, ListedInstanceVisit visit, void* user);
// The same with any callable taking the instance.
template <typename Fn> void ForEachListed(int32_t type, int32_t subtype, Fn fn)
{
    ForEachListedInstance(
        type, subtype, [](CInstance* instance, void* user) { (*static_cast<Fn*>(user))(instance); }, &fn);
}
// Whether the step's walks pass over the instance: destroyed or
// deactivated (by an event earlier in the walk, or earlier in the step:
// destroyed instances stay in the lists until the drawing removes them).
bool Walk_PassesOver(const CInstance* instance);
// Whether a stage with that stamp leaves the instance out: passed over by
// the walks, or made during the stage.
bool Dispatch_Skips(const CInstance* instance, int64_t stamp);
