// Running events: the event record CEvent and how it is read from the game
// data file, the running event's identity (event_object, event_type,
// event_number), the nesting limit, the rule that restricts events while a
// change of room is pending, the event builtins and the long event names of
// error reports. Main thread only.
#pragma once

#include "Files/Code/Code_EventContext.h"
#include "Files/Object/Object_Class.h"
#include "Files/Run/Run_Main.h"
#include <cstdint>

class CCode;
class CInstance;
class CRoom;
extern CRoom* Run_Room; // the running room (Room_Class.h)
class CObject;
class VMRepeatedRun;
class ZrObjectBase;
struct VMSelfSource;

class CEvent
{
public:
    CEvent() = default;
    // Deletes the event's code.
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    // Reads the action list at a file offset {u32 action count, count u32
    // offsets of action records}: the code entry named by the int32 at byte
    // 32 of the first action becomes the event's code. A list without
    // actions, a first action offset of 0 or a code index that names no
    // entry (or a file without code) leaves the event without code. False
    // when the list or its first action lies outside the file.
    bool LoadActions(uint32_t listOffset);
    // Runs the code for self and other with argument_relative cleared,
    // restoring it afterwards; nothing without code.
    void Execute(ZrObjectBase* self, ZrObjectBase* other);

    CCode* m_pCode = nullptr;
    int32_t m_owner = -1; // the object that defines the event
    // The key it was defined under (its owner's map also holds it under the
    // keys it was widened to); kEventKeyUnknown for events made elsewhere.
    static constexpr int64_t kEventKeyUnknown = INT64_MIN;
    int64_t m_key = kEventKeyUnknown;
};

// The running event (-1, 0, 0 when none runs). An inherited event reports
// the object that defines it. A timeline moment reports the timeline, type
// 100000 and its time; a room's creation code type -2 with object and
// number -1.
// They are the fields of the context that error reports name.
inline int32_t& g_EventObject = CurrentEventContext.eventObject;
inline int32_t& g_EventType = CurrentEventContext.eventType;
inline int32_t& g_EventNumber = CurrentEventContext.eventNumber;

// PerformEvent calls in progress; the 33rd nested call fails.
extern int32_t g_EventNesting;
constexpr int32_t EVENT_NESTING_LIMIT = 32;

// Every event stage of the step takes the current value as its stamp and
// increments it; instances made later carry a larger serial and get that
// stage's event from the next step on.
extern int64_t g_DispatchSerial;

// Runs the event (type, subtype) of the object, own or inherited, for self
// and other. Nothing when the object or the event does not exist. The 33rd
// nested call raises "PerformEvent recursion depth failure - check for
// infinite loops, check objects for parenting". The running event and the
// nesting depth are restored also when a script exception leaves the code;
// the exception goes on to the caller.
void PerformEvent(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype);
// PerformEvent under the room-change rule. Exceptions go on to the caller.
void PerformEventObject(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type,
                        int32_t subtype);
// The event of self's object under the room-change rule; nothing when self
// is not an instance or no room runs. A script exception that leaves the
// event is reported as uncaught here.
void PerformEventInstance(CInstance* self, CInstance* other, int32_t type, int32_t subtype);
// Asked by a builtin before it begins to remove or change the instance,
// for each event (of the object objectIndex, type) it would run on the
// way: false, after raising the nesting failure ("PerformEvent recursion
// depth failure ..."), when the event exists, may run and would be nested
// past the limit. The error is raised as an event's start raises it: a try
// around the code that asked takes it, or it is reported as uncaught; it
// never leaves this call. A removal or change whose events cannot start is
// not begun at all, so that the instance stays as it was (alive, its Clean
// Up still owed) and the error reaches the code that asked.
bool Event_MayStart(CInstance* instance, int32_t objectIndex, int32_t type);
// The instance's Clean Up event (PerformEventInstance), once in its life:
// it is marked first (INSTANCE_CLEANED_UP), so that every later way to it
// finds it done, whichever comes first: its destruction, its room's end, the
// game's end, or a removal its own Clean Up or a Game End event asks for.
void PerformCleanUp(CInstance* instance);
// PerformEventInstance (instance, instance, type, subtype) for each
// instance the source hands: a stage's walk of the own-instances list of
// one object, handing only instances that have that object, under the
// room-change rule. The event is that object's GetEvent (type, subtype)
// (looked up once for the list: an object's events are fixed once the game
// is loaded), its code run for them through the stage's repeated run. A
// source whose event has no code is drained all the same.
void PerformEventOfEach(CEvent* event, int32_t type, int32_t subtype, VMRepeatedRun* run, VMSelfSource source);
// The event for every instance of the running room's active list that is
// neither destroyed nor deactivated, with the room-change rule checked
// again for each (an earlier event may have asked for a change of room).
void PerformEventAll(int32_t type, int32_t subtype);
// The room-change rule for an event of that type run for self: false
// without a running room; Clean Up unless an error is ending the game; any
// type while no room command is pending or while the end events run in full
// (EndEventsInFull); while one is pending only Create, Destroy, Alarm,
// Other and PreCreate, and only for a persistent instance or in a
// persistent room.
// Every dispatch asks it, mostly with a room running and nothing pending,
// where any event but Clean Up runs: that case is answered inline.
bool Event_MayRunRestricted(CInstance* self, int32_t type);
inline bool Event_MayRun(CInstance* self, int32_t type)
{
    if (PendingRoomCommand == ROOM_COMMAND_NONE && Run_Room != nullptr && type != EVENT_CLEANUP)
        return true;
    return Event_MayRunRestricted(self, type);
}

// While a room ends, its Room End and Game End events (and the Clean Up of
// the persistent instances at the game's end) run in full, for every
// instance and whatever the events they run in turn: a command one of them
// asks is later than the one the room ends for, and wins, but holds no
// event back until they are done.
extern int32_t g_EndEventsInFull;
class EndEventsInFull
{
public:
    EndEventsInFull() { ++g_EndEventsInFull; }
    ~EndEventsInFull() { --g_EndEventsInFull; }
    EndEventsInFull(const EndEventsInFull&) = delete;
    EndEventsInFull& operator=(const EndEventsInFull&) = delete;
};

// Long names for error reports, in static buffers that the next call
// overwrites.
const char* EventToString(int32_t type, int32_t subtype);
const char* KeyToString(int32_t key);
