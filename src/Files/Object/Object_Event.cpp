/*
 * Finds an object's event, decides whether it may run, and runs its code with the running event's
 * identity and the nesting depth set for that time and put back afterwards. Single dispatches meet
 * in RunEvent, by way of PerformEvent, while PerformEventOfEach sets the same scopes once for a
 * whole list of instances. The room-change rule is asked before PerformEvent, which does not ask
 * it itself, so a caller that goes there directly has to have settled it. Script exceptions either
 * go on to the caller or end here as uncaught reports, depending on the entry point. The last part
 * turns event types and subtypes into readable names.
 */
#include "Files/Object/Object_Event.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_VM.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Runner/Runner_Uncaught.h"
#include "Platform/MemoryManager.h"

#include <cstdio>

int32_t g_EventNesting = 0;
int32_t g_EndEventsInFull = 0;
int64_t g_DispatchSerial = 0;

namespace
{

// Byte offset of the code index inside an action record. The index is four bytes long, so a record
// has to reach at least 36 bytes into the file to be read.
constexpr uint32_t kActionCodeField = 32;
// Types that still run for persistent instances or in a persistent room
// while a room change is pending: Create, Destroy, Alarm, Other, PreCreate.
constexpr uint32_t kPendingRoomTypeMask = 0x4087;
constexpr char kNestingFailure[] =
    "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting";

// The sum is made in 64 bits, so an offset near the top of the 32-bit range cannot wrap round to a
// small number and pass: 0xFFFFFFFE + 4 gives 0x100000002, which is compared as it is. Without a
// loaded file nothing fits, which also keeps the readers from using a null base.
bool FileFits(uint64_t offset, uint64_t bytes)
{
    return g_GameFile.base != nullptr && offset + bytes <= g_GameFile.size;
}

// The running event and the nesting depth are put back when the scope
// ends, also when an exception leaves the event's code.
class RunningEventScope
{
public:
    // The members are initialised before the body runs, so they hold the outer event's values by
    // the time the globals are overwritten. They are plain copies, although the globals are
    // references into the shared event context.
    RunningEventScope(int32_t object, int32_t type, int32_t number)
        : m_object(g_EventObject), m_type(g_EventType), m_number(g_EventNumber)
    {
        g_EventObject = object;
        g_EventType = type;
        g_EventNumber = number;
    }
    // Scopes of nested events end in reverse order, so each puts back what the event around it had
    // set.
    ~RunningEventScope()
    {
        g_EventObject = m_object;
        g_EventType = m_type;
        g_EventNumber = m_number;
    }
    // A copy would put the saved values back a second time, at a moment when another event may be
    // running.
    RunningEventScope(const RunningEventScope&) = delete;
    RunningEventScope& operator=(const RunningEventScope&) = delete;

private:
    int32_t m_object, m_type, m_number;
};

// Counts the event in before the limit is tested, so the depth compared with the limit includes
// the event about to start: 32 passes and 33 fails.
class NestingScope
{
public:
    NestingScope() { ++g_EventNesting; }
    ~NestingScope() { --g_EventNesting; }
    NestingScope(const NestingScope&) = delete;
    NestingScope& operator=(const NestingScope&) = delete;
};

// Turns argument_relative off for a run and puts the former setting back at the end. The old value
// is read in the initialiser, before the body clears it.
class ArgumentRelativeScope
{
public:
    ArgumentRelativeScope() : m_saved(Code_GetArgumentRelative()) { Code_SetArgumentRelative(0); }
    ~ArgumentRelativeScope() { Code_SetArgumentRelative(m_saved ? 1 : 0); }
    ArgumentRelativeScope(const ArgumentRelativeScope&) = delete;
    ArgumentRelativeScope& operator=(const ArgumentRelativeScope&) = delete;

private:
    bool m_saved;
};

} // namespace

// --- CEvent ---

CEvent::~CEvent()
{
    delete m_pCode;
    m_pCode = nullptr;
}

// Follows two offsets, from the list to its first action and from there to the code index, and
// checks each range just before reading it. True means that the data could be read, not that the
// event now has code. It expects an event that holds no code yet, since the pointer is simply set.
bool CEvent::LoadActions(uint32_t listOffset)
{
    if (!FileFits(listOffset, 4))
        return false;
    const uint32_t actions = GameFile_ReadU32(g_GameFile.base + listOffset);
    if (actions == 0)
        return true;
    // The count and the first offset are checked apart because an empty list needs only its four
    // count bytes: one that ends exactly at the end of the file is still valid. The offset is
    // widened before 4 is added so that the addition cannot wrap.
    if (!FileFits(uint64_t(listOffset) + 4, 4))
        return false;
    const uint32_t first = GameFile_ReadU32(g_GameFile.base + listOffset + 4);
    if (first == 0)
        return true;
    if (!FileFits(first, kActionCodeField + 4))
        return false;
    // Read as signed so that a negative index means no code. The sign is tested before the cast to
    // unsigned below, where -1 would become 4294967295.
    const int32_t code = int32_t(GameFile_ReadU32(g_GameFile.base + first + kActionCodeField));
    if (g_GameFile.codePresent && code >= 0 && uint32_t(code) < g_GameFile.codeCount)
        m_pCode = new CCode(code, 0);
    return true;
}

void CEvent::Execute(ZrObjectBase* self, ZrObjectBase* other)
{
    // Tested before the scopes are made, so an event without code leaves argument_relative
    // untouched.
    if (m_pCode == nullptr)
        return;
    ArgumentRelativeScope relative;
    // Receives what the code returns. An event has no use for the value, so it is dropped with the
    // scope.
    ScopedRValue result;
    Code_Run(self, other, m_pCode, &result.v);
}

// --- Dispatch ---

namespace
{

// The event found for (type, subtype), under the nesting limit and as the
// running event. An error raised as it starts (the nesting limit, a native
// or VM stack with no room left for its run) is a throw where the code that
// asked for the event stands: a try around event_user, event_perform or
// instance_create_depth takes it as it takes a builtin's error. (What the
// event's own code throws found its handler, or that it has none, already.)
void RunEvent(CInstance* self, CInstance* other, CEvent* event, int32_t type, int32_t subtype)
{
    MemoryManager::RestoreReserve(false);
    // Stands outside the try, so the depth still counts this event while the handler below runs,
    // and goes down only when the function is left. The running event is set inside the try and is
    // already put back by then.
    NestingScope nesting;
    try
    {
        // Tested before the running event is changed, so this error is raised under the identity
        // of the event that asked for this one. It lies inside the try so that the handler below
        // sees it like any other exception.
        if (g_EventNesting > EVENT_NESTING_LIMIT)
        {
            RuntimeErrorText(kNestingFailure);
            return;
        }
        // The owner is the object that defines the event, while the subtype is the one asked for.
        // If object 5 inherits its Create event from object 2, event_object reads 2 while the code
        // runs for an instance of 5.
        RunningEventScope running(event->m_owner, type, subtype);
        const CodeDoorIfRunnerClosed openIfRunnerClosed;
        event->Execute(SelfObject(self), SelfObject(other));
    }
    catch (const ZrTXSException& e)
    {
        // When the exception is taken here, the function returns normally and the caller goes on
        // as if the event had ended. Otherwise the same exception is thrown on unchanged.
        if (!VM_CatchException(e))
            throw;
    }
}

} // namespace

void PerformEvent(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype)
{
    const CObject* object = Object_Get(objectIndex);
    if (object == nullptr)
        return;
    CEvent* event = object->GetEvent(type, subtype);
    if (event == nullptr)
        return;
    RunEvent(self, other, event, type, subtype);
}

bool Event_MayRunRestricted(CInstance* self, int32_t type)
{
    // Comes first because the last test reads the room's persistent flag through this pointer.
    if (Run_Room == nullptr)
        return false;
    // Clean Up is decided before the pending command is looked at, so a change of room does not
    // hold it back, and neither does an instance that is not persistent.
    if (type == EVENT_CLEANUP)
        return !g_bErrorAborting;
    if (PendingRoomCommand == ROOM_COMMAND_NONE || g_EndEventsInFull > 0)
        return true;
    const CInstance* instance = CInstance::From(self);
    const bool persistent = (instance != nullptr && (instance->m_instanceFlags & INSTANCE_PERSISTENT) != 0) ||
                            Run_Room->m_bPersistent;
    // The range test guards the shift, which is undefined for a negative count or one of 32 and
    // more. Other (7) passes: 0x4087 shifted right by 7 is 0x81, whose lowest bit is set. Step (3)
    // does not: the shift gives 0x810, whose lowest bit is clear.
    return persistent && type >= 0 && type <= EVENT_PRECREATE && ((kPendingRoomTypeMask >> type) & 1u) != 0;
}

void PerformEventObject(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype)
{
    // An event the rule holds back is dropped, not kept for later.
    if (Event_MayRun(self, type))
        PerformEvent(self, other, objectIndex, type, subtype);
}

void PerformEventInstance(CInstance* self, CInstance* other, int32_t type, int32_t subtype)
{
    const CInstance* instance = CInstance::From(self);
    if (instance == nullptr)
        return;
    // Most calls ask for an event the object does not have (Animation End
    // of every instance whose frames wrap): the event map answers that
    // before anything else is looked at, reached through the instance's own
    // object pointer rather than the object table's look-up.
    const CObject* object = instance->m_pObject;
    // The pointer is used only while its index agrees with the instance's object index. If the two
    // differ, the index decides and the object comes from the table.
    if (object == nullptr || object->m_index != instance->m_objectIndex)
        object = Object_Get(instance->m_objectIndex);
    // The cheap tests come first, and the room-change rule is asked only for an event that exists.
    // PerformEvent looks the event up again, which costs little because the map remembers the last
    // entry it found.
    if (object == nullptr || !object->HasEvent(type, subtype) || !Event_MayRun(self, type))
        return;
    try
    {
        PerformEvent(self, other, instance->m_objectIndex, type, subtype);
    }
    catch (const ZrTXSException& e)
    {
        Runner_ReportUncaught(e);
    }
}

bool Event_MayStart(CInstance* instance, int32_t objectIndex, int32_t type)
{
    // Below the limit one more event still fits: at depth 31 it would be the 32nd. At depth 32 it
    // would be the 33rd and fail, so only then are the other tests needed.
    if (g_EventNesting < EVENT_NESTING_LIMIT)
        return true;
    const CObject* object = Object_Get(objectIndex);
    // An event that is missing or held back would not run, so it cannot fail either, and the
    // caller may go on. The look-up uses subtype 0, so the answer holds for that subtype only.
    if (object == nullptr || !object->HasEvent(type, 0) || !Event_MayRun(instance, type))
        return true;
    // Raised as the event's own start raises it: a try around the code that
    // asked takes it (the resume is set up, and the builtin returns as after
    // a throw in code it ran); without one it is reported as uncaught, as
    // the event's would be. The caller's own native code is never left by it.
    try
    {
        RuntimeErrorText(kNestingFailure);
    }
    catch (const ZrTXSException& e)
    {
        if (!VM_CatchException(e))
            Runner_ReportUncaught(e);
    }
    // Reached whether a try took the error or it was reported: in both cases the caller must not
    // begin its change.
    return false;
}

void PerformCleanUp(CInstance* instance)
{
    if (instance == nullptr || (instance->m_instanceFlags & INSTANCE_CLEANED_UP) != 0)
        return;
    // The mark stays even when no event runs after it, because the object has no Clean Up or the
    // rule holds it back. A later call does nothing in those cases too.
    instance->m_instanceFlags |= INSTANCE_CLEANED_UP;
    PerformEventInstance(instance, instance, EVENT_CLEANUP, 0);
}

// The step stages run an object's event for its instances this way: the
// running-event, nesting and argument_relative scopes are set once for
// them (each run starts with argument_relative off all the same), and the
// runs go on in one entry of the run loop where they may.
void PerformEventOfEach(CEvent* event, int32_t type, int32_t subtype, VMRepeatedRun* run, VMSelfSource source)
{
    // No depth is counted and no running event is set here, since no code is going to run. The
    // calls to next are made for their effect on the source alone.
    if (event == nullptr || event->m_pCode == nullptr)
    {
        while (source.next(source.user) != nullptr)
        {
        }
        return;
    }
    // Before the game's code of an event runs, the memory manager's reserve
    // is completed where a failure left it short and memory came back.
    MemoryManager::RestoreReserve(false);
    try
    {
        // Inside the try, unlike in RunEvent: by the time the handler runs, the depth and the
        // running event are both those of the caller again.
        NestingScope nesting;
        if (g_EventNesting > EVENT_NESTING_LIMIT)
        {
            // The error is raised per instance handed over, as separate dispatches would do, for
            // as long as raising it returns. A throw goes straight to the handler below.
            while (source.next(source.user) != nullptr)
                RuntimeErrorText(kNestingFailure);
            return;
        }
        RunningEventScope running(event->m_owner, type, subtype);
        ArgumentRelativeScope relative;
        const CodeDoorIfRunnerClosed openIfRunnerClosed;
        run->RunEach(event->m_pCode, source);
    }
    catch (const ZrTXSException& e)
    {
        // An exception that gets this far is not offered to a try of surrounding code. It is
        // reported at once, and the caller continues normally.
        Runner_ReportUncaught(e);
    }
}

void PerformEventAll(int32_t type, int32_t subtype)
{
    // A command that is already pending stops the whole walk, including event types that
    // persistent instances could still run. One that an event asks for during the walk is judged
    // instance by instance below.
    if ((PendingRoomCommand != ROOM_COMMAND_NONE && g_EndEventsInFull == 0) || Run_Room == nullptr)
        return;
    // The walk goes on from the next instance, not a node: instances outlive
    // the events (the dead, the deactivated and those whose depth changed
    // leave or move in the active list only as the lists are settled, after
    // the walk), and the events only add to the list.
    RoomListWalk walk("the walk of the room's instances for an event of each", Run_Room, RoomList::Active);
    while (CInstance* instance = walk.Next())
    {
        // Read at each visit, because an event run earlier in the walk may have destroyed or
        // deactivated this instance while it stays in the list.
        if ((instance->m_instanceFlags & (INSTANCE_DEAD | INSTANCE_DEACTIVATED)) != 0)
            continue;
        // For Clean Up the answer does not depend on the instance, so a refusal ends the walk. For
        // the other types it does, since a persistent instance may pass where the next one does
        // not, so only that instance is skipped.
        if (type == EVENT_CLEANUP)
        {
            if (Run_Room == nullptr || g_bErrorAborting)
                return;
        }
        else if (!Event_MayRun(instance, type))
        {
            continue;
        }
        // Nothing is caught here: an exception that leaves an event also ends the walk, and the
        // remaining instances do not get theirs.
        PerformEvent(instance, instance, instance->m_objectIndex, type, subtype);
        // The event's code may have left the game without a running room, so this is tested before
        // the walk is asked for the next instance.
        if (Run_Room == nullptr)
            return;
    }
}

// --- Names ---

namespace
{

// The bounds are tested before the table is read, and a null entry marks a gap in the numbering.
// Both give the same text, so callers can pass a subtype unchecked.
const char* NameOrUnknown(const char* const* table, int32_t count, int32_t index)
{
    if (index < 0 || index >= count || table[index] == nullptr)
        return "<unknown>";
    return table[index];
}

// The subtype is the index itself, so the null entries have to stay: removing one would shift the
// names after it. Wheel up, for example, is 60, the last but one of the 62 entries.
const char* MouseName(int32_t subtype)
{
    static const char* const kNames[62] = {"Left Button",
                                           "Right Button",
                                           "Middle Button",
                                           "No Button",
                                           "Left Pressed",
                                           "Right Pressed",
                                           "Middle Pressed",
                                           "Left Released",
                                           "Right Released",
                                           "Middle Released",
                                           "Mouse Enter",
                                           "Mouse Leave",
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           "Joystick 1 Left",
                                           "Joystick 1 Right",
                                           "Joystick 1 Up",
                                           "Joystick 1 Down",
                                           nullptr,
                                           "Joystick 1 Button 1",
                                           "Joystick 1 Button 2",
                                           "Joystick 1 Button 3",
                                           "Joystick 1 Button 4",
                                           "Joystick 1 Button 5",
                                           "Joystick 1 Button 6",
                                           "Joystick 1 Button 7",
                                           "Joystick 1 Button 8",
                                           nullptr,
                                           nullptr,
                                           "Joystick 2 Left",
                                           "Joystick 2 Right",
                                           "Joystick 2 Up",
                                           "Joystick 2 Down",
                                           nullptr,
                                           "Joystick 2 Button 1",
                                           "Joystick 2 Button 2",
                                           "Joystick 2 Button 3",
                                           "Joystick 2 Button 4",
                                           "Joystick 2 Button 5",
                                           "Joystick 2 Button 6",
                                           "Joystick 2 Button 7",
                                           "Joystick 2 Button 8",
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           "Glob Left Button",
                                           "Glob Right Button",
                                           "Glob Middle Button",
                                           "Glob Left Pressed",
                                           "Glob Right Pressed",
                                           "Glob Middle Pressed",
                                           "Glob Left Released",
                                           "Glob Right Released",
                                           "Glob Middle Released",
                                           nullptr,
                                           "Mouse Wheel Up",
                                           "Mouse Wheel Down"};
    return NameOrUnknown(kNames, 62, subtype);
}

// Indexed by subtype like the mouse table. User event 0 is subtype 10 and stands at index 10, and
// the views begin at 40 and 50.
const char* OtherName(int32_t subtype)
{
    static const char* const kNames[59] = {"Outside Room",    "Intersect Boundary",
                                           "Game Start",      "Game End",
                                           "Room Start",      "Room End",
                                           "No More Lives",   "Animation End",
                                           "End Of Path",     "No More Health",
                                           "User Defined 0",  "User Defined 1",
                                           "User Defined 2",  "User Defined 3",
                                           "User Defined 4",  "User Defined 5",
                                           "User Defined 6",  "User Defined 7",
                                           "User Defined 8",  "User Defined 9",
                                           "User Defined 10", "User Defined 11",
                                           "User Defined 12", "User Defined 13",
                                           "User Defined 14", "User Defined 15",
                                           nullptr,           nullptr,
                                           nullptr,           nullptr,
                                           "Close Button",    nullptr,
                                           nullptr,           nullptr,
                                           nullptr,           nullptr,
                                           nullptr,           nullptr,
                                           nullptr,           nullptr,
                                           "Outside View 0",  "Outside View 1",
                                           "Outside View 2",  "Outside View 3",
                                           "Outside View 4",  "Outside View 5",
                                           "Outside View 6",  "Outside View 7",
                                           nullptr,           nullptr,
                                           "Boundary View 0", "Boundary View 1",
                                           "Boundary View 2", "Boundary View 3",
                                           "Boundary View 4", "Boundary View 5",
                                           "Boundary View 6", "Boundary View 7",
                                           "Animation Update"};
    return NameOrUnknown(kNames, 59, subtype);
}

// Async subtypes start at 60, so that is taken off to get the index: 62 gives 2, "HTTP", and 75
// gives 15, the last entry. From 76 on the index is out of range and the name is unknown.
const char* AsyncName(int32_t subtype)
{
    static const char* const kNames[16] = {
        "Image Loaded", "Sound Loaded",    "HTTP",           "Dialog",      "<unknown>", "<unknown>",
        "IAP",          "Cloud",           "Networking",     "Steam",       "Social",    "Push",
        "Save-Load",    "Audio Recording", "Audio Playback", "System Event"};
    return NameOrUnknown(kNames, 16, subtype - 60);
}

} // namespace

// Works in two steps: the switch finds keys with a name of their own, and the ranges after it
// build the names that follow from the key code.
const char* KeyToString(int32_t key)
{
    // Separate from the buffer of EventToString, which passes this result to snprintf as an
    // argument while it fills its own.
    static char buffer[64];
    const char* name = nullptr;
    switch (key)
    {
    case 0:
        name = "<no key>";
        break;
    case 1:
        name = "<any key>";
        break;
    case 8:
        name = "<Backspace>";
        break;
    case 9:
        name = "<Tab>";
        break;
    case 13:
        name = "<Enter>";
        break;
    case 16:
        name = "<Shift>";
        break;
    case 17:
        name = "<Ctrl>";
        break;
    case 18:
        name = "<Alt>";
        break;
    case 27:
        name = "<Escape>";
        break;
    case 32:
        name = "<Space>";
        break;
    case 33:
        name = "<Page Up>";
        break;
    case 34:
        name = "<Page Down>";
        break;
    case 35:
        name = "<End>";
        break;
    case 36:
        name = "<Home>";
        break;
    case 37:
        name = "<Left>";
        break;
    case 38:
        name = "<Up>";
        break;
    case 39:
        name = "<Right>";
        break;
    case 40:
        name = "<Down>";
        break;
    case 45:
        name = "<Insert>";
        break;
    case 46:
        name = "<Delete>";
        break;
    case 106:
        name = "Keypad *";
        break;
    case 107:
        name = "Keypad +";
        break;
    case 109:
        name = "Keypad -";
        break;
    case 110:
        name = "Keypad .";
        break;
    case 111:
        name = "Keypad /";
        break;
    default:
        break;
    }
    // A name found by the switch wins over the ranges. Digits and capital letters have their
    // character as key code, so 65 gives "A-key". Keypad digits count from 96, so 101 gives
    // "Keypad-5", and function keys from 112, so 116 gives "F5".
    if (name != nullptr)
        snprintf(buffer, sizeof buffer, "%s", name);
    else if ((key >= 48 && key <= 57) || (key >= 65 && key <= 90))
        snprintf(buffer, sizeof buffer, "%c-key", char(key));
    else if (key >= 96 && key <= 105)
        snprintf(buffer, sizeof buffer, "Keypad-%d", key - 96);
    else if (key >= 112 && key <= 123)
        snprintf(buffer, sizeof buffer, "F%d", key - 111);
    else
        snprintf(buffer, sizeof buffer, "%s", "<unknown>");
    return buffer;
}

// Dispatches on the type and lets the subtype fill in the detail where the text has one. The text
// is cut to fit the buffer, so a very long object name cannot overrun it.
const char* EventToString(int32_t type, int32_t subtype)
{
    static char buffer[512];
    switch (type)
    {
    case EVENT_CREATE:
        snprintf(buffer, sizeof buffer, "%s", "Create Event");
        break;
    case EVENT_DESTROY:
        snprintf(buffer, sizeof buffer, "%s", "Destroy Event");
        break;
    case EVENT_ALARM:
        snprintf(buffer, sizeof buffer, "Alarm Event for alarm %d", subtype);
        break;
    case EVENT_STEP:
        snprintf(buffer, sizeof buffer, " Step Event%d", subtype);
        break;
    case EVENT_COLLISION:
        // For a collision the subtype is the index of the other object, so its name is looked up
        // in the object table.
        snprintf(buffer, sizeof buffer, "Collision Event with %s", Object_GetName(subtype));
        break;
    case EVENT_KEYBOARD:
        // The key text already carries its own form, so the parts join to, for example, "Keyboard
        // Event for A-key Key".
        snprintf(buffer, sizeof buffer, "%s%s%s", "Keyboard Event for ", KeyToString(subtype), " Key");
        break;
    case EVENT_MOUSE:
        snprintf(buffer, sizeof buffer, "%s%s", "Mouse Event for ", MouseName(subtype));
        break;
    case EVENT_OTHER:
        // Async events share the type Other and are told apart by subtype alone. The table of the
        // other names ends at 58, so the two ranges do not overlap.
        if (subtype >= 60)
            snprintf(buffer, sizeof buffer, "Async Event: %s", AsyncName(subtype));
        else
            snprintf(buffer, sizeof buffer, "%s%s", "Other Event: ", OtherName(subtype));
        break;
    case EVENT_DRAW:
        // The subtype is left out, so the different draw events all read the same.
        snprintf(buffer, sizeof buffer, "%s", "Draw Event");
        break;
    case EVENT_KEYPRESS:
        snprintf(buffer, sizeof buffer, "%s%s%s", "Key Press Event for ", KeyToString(subtype), " Key");
        break;
    case EVENT_KEYRELEASE:
        snprintf(buffer, sizeof buffer, "%s%s%s", "Key Release Event for ", KeyToString(subtype), " Key");
        break;
    case EVENT_PRECREATE:
        snprintf(buffer, sizeof buffer, "%s", "PreCreate Event");
        break;
    // Clean Up (12) and Gesture (13) also come here, as do the special types of timeline moments
    // (100000) and room creation code (-2).
    default:
        snprintf(buffer, sizeof buffer, "%s", "<Unknown Event>");
        break;
    }
    return buffer;
}
