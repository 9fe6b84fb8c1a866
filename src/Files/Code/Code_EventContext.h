// The event that is running (named by error reports) and the exit code of
// the process: the interpreter holds them, the game loop sets them. The
// names of events, timelines and rooms and the room command are reached
// through WorldServices (Code_InstanceLookup.h).
#pragma once

#include <cstdint>

// Event type of a timeline moment and of a room's creation code.
constexpr int32_t EVENT_TYPE_TIMELINE = 100000;
constexpr int32_t EVENT_TYPE_ROOM_CREATION = -2;
// Event type while the runner works outside any event (a stage of the game
// step, a room change, the game's start): an error raised there is reported
// as raised in the record's stage, not in the event that ran last.
constexpr int32_t EVENT_TYPE_RUNNER_STAGE = -3;

struct EventContextRecord
{
    int32_t eventType;   // event_type
    int32_t eventNumber; // event_number, or the moment of a timeline
    int32_t eventObject; // event_object, or the timeline's index
    int32_t actionIndex; // event_action
    int32_t roomIndex;   // the current room, -1 before the first
    const char* stage;   // what the runner does, for EVENT_TYPE_RUNNER_STAGE
};
extern EventContextRecord CurrentEventContext;

// The ds_map index of the data that the running event carries (a gesture's
// position and movement, a sequence's or sprite's broadcast message), -1
// outside such an event: what event_data reads.
extern int32_t g_EventDataMap;






// The exit code of the process: game_end records it, and so does the
// uncaught-exception path before it ends the process.
extern int32_t GameExitCode;
