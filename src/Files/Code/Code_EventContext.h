// What the interpreter reads and sets of the game loop: the event that is
// running (named by error reports), the names of events, timelines and
// rooms, the pending room command and the exit code. The game loop owns all
// of it; the timeline names come from the timeline table.
#pragma once

#include <cstdint>

// Event type of a timeline moment and of a room's creation code.
constexpr int32_t EVENT_TYPE_TIMELINE = 100000;
constexpr int32_t EVENT_TYPE_ROOM_CREATION = -2;

struct EventContextRecord
{
    int32_t eventType;   // event_type
    int32_t eventNumber; // event_number, or the moment of a timeline
    int32_t eventObject; // event_object, or the timeline's index
    int32_t actionIndex; // event_action
    int32_t roomIndex;   // the current room, -1 before the first
};
extern EventContextRecord CurrentEventContext;

// Long event name ("Create Event" ...); "<unknown event>" until the event
// table exists.
const char* EventToString(int32_t type, int32_t subtype);
// The timeline's name, or "<undefined>" (the timeline table's).
const char* TimeLine_GetName(int32_t index);
// The room's name (the room table's).
#include "Files/Room/Room_Main.h"


// The pending room command lives with the frame tick.
#include "Files/Run/Run_Main.h"

// The exit code of the process: game_end records it, and so does the
// uncaught-exception path before it ends the process.
extern int32_t GameExitCode;
