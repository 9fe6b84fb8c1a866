/*
 * Holds the timelines in an index-addressed table, fills it from the game file's chunk, lets code
 * edit it, and once per step runs the moments that each running instance's position passes. A
 * moment pairs a time with a slot: zero for nothing, an odd value for a script index, an even one
 * for an owned CEvent. Times ascend strictly within a timeline, and both binary searches depend on
 * that. HandleTimelines turns position and speed into a range of moment indices and hands each to
 * PerformTimelineMoment, whose MomentScope defers deletions until the outermost moment ends. The
 * sequence change stamp and track-map key functions at the end share no state with the timelines.
 */
#include "Files/TimeLine/TimeLine_Main.h"

#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_EventContext.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

// The table entry owns both pointers; TimeLine_Delete and TimeLine_FreeAll give them up. A null
// line marks a hole, whatever the name holds.
struct TimeLineEntry
{
    CTimeLine* line;
    char* name; // owned copy
};
// By timeline index; a deleted timeline leaves an empty entry.
TArray<TimeLineEntry> g_Table;

// Moments running now. While one runs, its event (or its whole timeline)
// may be cleared or deleted by its own code: such events and timelines are
// kept until the outermost moment has returned.
int32_t g_MomentDepth = 0;
std::vector<CEvent*> g_RetiredEvents;
std::vector<CTimeLine*> g_RetiredLines;

// The stamp that the next call of Sequence_NextChangeStamp will hand out.
int32_t g_ChangeStamp = 1;

// Both callers come here at depth zero, so a timeline deleted here has ReleaseSlot delete its
// events at once instead of parking them again.
void FlushRetired()
{
    // A deleted timeline releases its events into the lists while it goes.
    while (!g_RetiredLines.empty())
    {
        CTimeLine* line = g_RetiredLines.back();
        // Taken off the list before the delete, so the list never holds a pointer to a destroyed
        // timeline.
        g_RetiredLines.pop_back();
        delete line;
    }
    for (CEvent* event : g_RetiredEvents)
        delete event;
    g_RetiredEvents.clear();
}

// Gives up what a slot owns. Empty and script slots own nothing; an event's address is even
// because of its alignment, which leaves the low bit free as the script tag. The caller must
// overwrite or remove the slot afterwards, since the pointer in it is no longer valid to use.
void ReleaseSlot(TimeLineSlot slot)
{
    if (slot == 0 || (slot & 1) != 0)
        return;
    CEvent* event = reinterpret_cast<CEvent*>(static_cast<uintptr_t>(slot));
    if (g_MomentDepth > 0)
        g_RetiredEvents.push_back(event);
    else
        delete event;
}

// Script 5 becomes 11 and script 0 becomes 1, so a script slot is never mistaken for the empty
// slot. The cast through uint32_t keeps a negative index from spreading its sign into the upper
// half; shifting right by one gives the index back.
TimeLineSlot ScriptSlot(int32_t script)
{
    return (uint64_t(uint32_t(script)) << 1) | 1u;
}

// Grows the table to count entries (the new ones empty); false when there
// is no memory for them.
bool ResizeTable(int32_t count)
{
    return g_Table.Resize(count);
}

// Reads one record at a file offset: a name reference and a moment count, then eight bytes per
// moment holding its time and the offset of its actions. On failure the entry stays partly filled,
// and TimeLine_FreeAll releases it.
bool ReadRecord(int32_t index, uint32_t at)
{
    if (!GameFile_Fits(at, 8))
        return GameFile_LoadFailure("TMLN", "timeline %d lies outside the file", index);
    const uint32_t nameRef = GameFile_U32At(at);
    const char* name = GameFile_StringAt(nameRef);
    if (nameRef != 0 && name == nullptr)
        return GameFile_LoadFailure("TMLN", "the name of timeline %d lies outside the file", index);
    const uint32_t moments = GameFile_U32At(uint64_t(at) + 4);
    // The first test keeps the count within int32_t; the sums are done in 64 bits so that an
    // offset near the top of the range can't wrap and pass the check.
    if (moments > uint32_t(INT32_MAX / 8) || !GameFile_Fits(uint64_t(at) + 8, 8ull * moments))
        return GameFile_LoadFailure("TMLN", "the %u moments of timeline %d run past the end of the file",
                                    moments, index);
    // In the table first, so that a record that fails to read is freed
    // with the table.
    CTimeLine* line = new CTimeLine();
    g_Table[index].line = line;
    MemFree(g_Table[index].name);
    g_Table[index].name = MemCopyText(name);
    line->Clear();
    if (!line->Resize(int32_t(moments)))
        return GameFile_LoadFailure("TMLN", "no memory for the %u moments of timeline %d", moments, index);
    int32_t previous = 0;
    for (uint32_t m = 0; m < moments; ++m)
    {
        const uint64_t pair = uint64_t(at) + 8 + 8ull * m;
        const int32_t time = int32_t(GameFile_U32At(pair));
        // The stage finds moments by searching the times, so they must
        // ascend strictly.
        if (m > 0 && time <= previous)
            return GameFile_LoadFailure(
                "TMLN", "moment %u of timeline %d (time %d) is not after the one before it", m, index, time);
        previous = time;
        CEvent* event = new CEvent();
        // The slot takes ownership before the actions are read, so an event whose loading fails is
        // still released with its timeline.
        line->m_moments[int32_t(m)] = TimeLineMoment{time, reinterpret_cast<uintptr_t>(event)};
        if (!event->LoadActions(GameFile_U32At(pair + 4)))
            return GameFile_LoadFailure(
                "TMLN", "the actions of moment %d of timeline %d lie outside the file", time, index);
    }
    return true;
}

// Restores the running event when a moment ends, also by an exception.
struct MomentScope
{
    // These initialisers save the running event as the scope is built, so the scope must exist
    // before PerformTimelineMoment writes the new values. Scopes nest when a moment leads to
    // another one: each restores its own caller's event, and the flush waits for the outermost.
    int32_t object = g_EventObject;
    int32_t type = g_EventType;
    int32_t number = g_EventNumber;
    MomentScope() { ++g_MomentDepth; }
    ~MomentScope()
    {
        g_EventObject = object;
        g_EventType = type;
        g_EventNumber = number;
        if (--g_MomentDepth == 0)
            FlushRetired();
    }
};

} // namespace

// --- CTimeLine ---

CTimeLine::~CTimeLine()
{
    Clear();
}

// Returns 0 for an index outside the moments, which is also a valid time, so callers that must
// tell the two apart have to check against GetCount first.
int32_t CTimeLine::GetTime(int32_t i) const
{
    const TimeLineMoment* moment = m_moments.At(i);
    return moment != nullptr ? moment->time : 0;
}

TimeLineSlot CTimeLine::GetEvent(int32_t i) const
{
    const TimeLineMoment* moment = m_moments.At(i);
    return moment != nullptr ? moment->event : 0;
}

// Returns -1 when no moment has exactly this time.
int32_t CTimeLine::FindMoment(int32_t time) const
{
    for (int32_t i = 0; i < m_moments.Count(); ++i)
    {
        if (m_moments[i].time == time)
            return i;
    }
    return -1;
}

// Shrinking releases the slots past the new end first, because the array itself knows nothing of
// the events they own.
bool CTimeLine::Resize(int32_t n)
{
    for (int32_t i = n; i < m_moments.Count(); ++i)
        ReleaseSlot(m_moments[i].event);
    return m_moments.Resize(n);
}

// Inserts at the place that keeps the times ascending: adding 5 to the times 0 and 10 puts it at
// index 1. If the time is already taken, the existing moment stays as it is and the new script is
// ignored.
void CTimeLine::AddMoment(int32_t time, int32_t script)
{
    int32_t at = 0;
    while (at < m_moments.Count() && m_moments[at].time < time)
        ++at;
    if (at < m_moments.Count() && m_moments[at].time == time)
        return;
    m_moments.Insert(at, TimeLineMoment{time, ScriptSlot(script)});
}

void CTimeLine::SetMomentScript(int32_t index, int32_t script)
{
    TimeLineMoment* moment = m_moments.At(index);
    if (moment == nullptr)
        return;
    // The old event has to be released before the slot is overwritten, or nothing would own it any
    // more. The moment's time doesn't change, so the order holds.
    ReleaseSlot(moment->event);
    moment->event = ScriptSlot(script);
}

void CTimeLine::ClearMoment(int32_t time)
{
    const int32_t at = FindMoment(time);
    if (at < 0)
        return;
    ReleaseSlot(m_moments[at].event);
    m_moments.RemoveAt(at);
    if (m_moments.Empty())
        Clear();
}

void CTimeLine::Clear()
{
    for (const TimeLineMoment& moment : m_moments)
        ReleaseSlot(moment.event);
    m_moments.Free();
}

// Index of the first moment whose time is not below x, or the count when all lie before it. For
// the times 0, 5, 10 it gives 1 for 4 and for 5, and 3 for 11.
int32_t CTimeLine::FirstAtOrAfter(float x) const
{
    const int32_t count = m_moments.Count();
    if (count <= 0)
        return 0;
    // With this case gone the last moment is known to qualify, so the search can keep its answer
    // between lo and hi.
    if (x > float(m_moments[count - 1].time))
        return count;
    int32_t lo = 0, hi = count - 1;
    while (lo < hi)
    {
        const int32_t mid = lo + (hi - lo) / 2;
        if (float(m_moments[mid].time) >= x)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// Index of the last moment whose time is not above x, or -1 when there is none. For the times 0,
// 5, 10 it gives 0 for 4, 1 for 5 and -1 for -1.
int32_t CTimeLine::LastAtOrBefore(float x) const
{
    const int32_t count = m_moments.Count();
    if (count <= 0 || x < float(m_moments[0].time))
        return -1;
    int32_t lo = 0, hi = count - 1;
    while (lo < hi)
    {
        // Rounds towards hi, unlike the search above. With lo 0 and hi 1, rounding down would give
        // mid 0, and setting lo to mid would then loop forever.
        const int32_t mid = hi - (hi - lo) / 2;
        if (float(m_moments[mid].time) <= x)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

// --- The table ---

bool TimeLine_Load(const uint8_t* payload, uint32_t length)
{
    if (length < 4)
        return GameFile_LoadFailure("TMLN", "the chunk is %u bytes long, too short for its timeline count",
                                    length);
    const uint32_t count = GameFile_ReadU32(payload);
    // Three timelines need 16 bytes: the count and three offsets. Passing this also bounds the
    // count below 2^30, so the casts to int32_t lose nothing. Both length checks come before the
    // old table is freed, so a chunk rejected here leaves it standing.
    if (4 + 4ull * count > length)
        return GameFile_LoadFailure(
            "TMLN", "the timeline table (%u timelines) runs past the end of the chunk", count);
    TimeLine_FreeAll();
    if (!ResizeTable(int32_t(count)))
        return GameFile_LoadFailure("TMLN", "no memory for the table of %u timelines", count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t at = GameFile_ReadU32(payload + 4 + 4ull * i);
        // An offset of zero leaves a hole at that index, so the later timelines keep their
        // numbers.
        if (at != 0 && !ReadRecord(int32_t(i), at))
            return false;
    }
    return true;
}

// Puts the three event globals back as they were, so the caller sees no change; there is no
// failing path.
bool TimeLine_Prepare()
{
    // Every moment's code was checked when the code chunk was read; the
    // running event names each moment in turn as a compile would.
    const int32_t object = g_EventObject, type = g_EventType, number = g_EventNumber;
    for (int32_t i = 0; i < g_Table.Count(); ++i)
    {
        const CTimeLine* line = g_Table[i].line;
        if (line == nullptr)
            continue;
        g_EventObject = i;
        g_EventType = EVENT_TYPE_TIMELINE;
        for (int32_t m = 0; m < line->GetCount(); ++m)
            g_EventNumber = line->GetTime(m);
    }
    g_EventObject = object;
    g_EventType = type;
    g_EventNumber = number;
    return true;
}

bool TimeLine_Exists(int32_t index)
{
    const TimeLineEntry* entry = g_Table.At(index);
    return entry != nullptr && entry->line != nullptr;
}

CTimeLine* TimeLine_Data(int32_t index)
{
    return TimeLine_Exists(index) ? g_Table[index].line : nullptr;
}

// The returned text belongs to the table and lasts until the timeline is deleted or the table
// freed.
const char* TimeLine_GetName(int32_t index)
{
    if (!TimeLine_Exists(index) || g_Table[index].name == nullptr)
        return "<undefined>";
    return g_Table[index].name;
}

// The match is case-sensitive, holes are passed over, and of several timelines with one name the
// lowest index wins.
int32_t TimeLine_FindByName(const char* name)
{
    if (name == nullptr)
        return -1;
    for (int32_t i = 0; i < g_Table.Count(); ++i)
    {
        if (g_Table[i].line != nullptr && g_Table[i].name != nullptr && strcmp(g_Table[i].name, name) == 0)
            return i;
    }
    return -1;
}

// Counts holes too, so it is the bound for walking indices. After deleting one of three timelines
// this gives 3 while TimeLine_Count gives 2.
int32_t TimeLine_Number()
{
    return g_Table.Count();
}

int32_t TimeLine_Count()
{
    int32_t n = 0;
    for (const TimeLineEntry& entry : g_Table)
        n += entry.line != nullptr ? 1 : 0;
    return n;
}

// Appends at the end and doesn't reuse a hole, so an old index kept somewhere can't come to mean
// the new timeline. Returns -1 when the table can't grow.
int32_t TimeLine_Add()
{
    const int32_t index = g_Table.Count();
    char name[48];
    snprintf(name, sizeof name, "__newtimeline%d", index);
    if (!ResizeTable(index + 1))
        return -1;
    g_Table[index].line = new CTimeLine();
    g_Table[index].name = MemCopyText(name);
    return index;
}

bool TimeLine_Delete(int32_t index)
{
    CTimeLine* line = TimeLine_Data(index);
    if (line == nullptr)
        return false;
    // The slot stays as a hole: moving the later timelines down would make
    // every instance and stored index that names one of them run another.
    g_Table[index].line = nullptr;
    MemFree(g_Table[index].name);
    g_Table[index].name = nullptr;
    // The entry is already empty, so lookups fail from here on, while the object and the event
    // being executed live until the outermost moment returns.
    if (g_MomentDepth > 0)
        g_RetiredLines.push_back(line);
    else
        delete line;
    return true;
}

void TimeLine_FreeAll()
{
    for (TimeLineEntry& entry : g_Table)
    {
        CTimeLine* line = entry.line;
        entry.line = nullptr;
        if (line != nullptr && g_MomentDepth > 0)
            g_RetiredLines.push_back(line);
        else
            delete line;
        MemFree(entry.name);
    }
    g_Table.Free();
    // Inside a moment the flush is left to the outermost MomentScope, as the running event may be
    // among those retired.
    if (g_MomentDepth == 0)
        FlushRetired();
}

// --- Running ---

void PerformTimelineMoment(CInstance* self, CInstance* other, int32_t timeline, int32_t moment)
{
    // Tested for every moment, so once one of them requests a room command the remaining moments
    // of the step run nothing.
    if (PendingRoomCommand != ROOM_COMMAND_NONE)
        return;
    const CTimeLine* line = TimeLine_Data(timeline);
    if (line == nullptr)
        return;
    const TimeLineSlot slot = line->GetEvent(moment);
    if (slot == 0)
        return;
    MomentScope scope;
    g_EventObject = timeline;
    g_EventType = EVENT_TYPE_TIMELINE;
    g_EventNumber = line->GetTime(moment);
    ZrObjectBase* s = reinterpret_cast<ZrObjectBase*>(self);
    ZrObjectBase* o = reinterpret_cast<ZrObjectBase*>(other);
    // A moment is one of the frame loop's events.
    const CodeDoorIfRunnerClosed openIfRunnerClosed;
    if ((slot & 1) != 0)
    {
        ScopedRValue result;
        Script_Execute(int32_t(slot >> 1), s, o, 0, &result.v, nullptr);
    }
    else
        reinterpret_cast<CEvent*>(static_cast<uintptr_t>(slot))->Execute(s, o);
}

// Runs one step for each active instance whose timeline is running: choose the moments, run them,
// then advance and perhaps wrap the position. An instance whose creation serial is above the stamp
// taken here sits this step out.
void HandleTimelines()
{
    const int64_t stamp = g_DispatchSerial++;
    RoomListWalk walk("the timelines' walk of the room's instances", Run_Room, RoomList::Active);
    while (CInstance* instance = walk.Next())
    {
        if ((instance->m_instanceFlags & (INSTANCE_DEAD | INSTANCE_DEACTIVATED)) != 0 ||
            (instance->m_instanceFlags & INSTANCE_TIMELINE_RUNNING) == 0 ||
            instance->m_creationSerial > stamp)
            continue;
        PathAndTimelineState* state = instance->m_pPathState;
        if (state == nullptr || state->timelineIndex < 0)
            continue;
        // Index, position and speed are copied because moments can change them. The rest of this
        // step keeps to the copies, so switching to another timeline takes effect in the next
        // step.
        const int32_t index = state->timelineIndex;
        const CTimeLine* line = TimeLine_Data(index);
        if (line == nullptr || line->GetCount() <= 0)
            continue;
        const float p = state->timelinePosition;
        const float v = state->timelineSpeed;
        // The range is fixed before any moment runs; a moment that clears
        // moments or deletes the timeline makes the later ones run nothing.
        if (v >= 0.0f)
        {
            // Forwards the range includes p and excludes p + v, so a moment on the border runs
            // once. With times 0, 5, 10 and speed 1, position 4 gives 1 to 1 and runs nothing;
            // position 5 gives 1 to 2 and runs the moment at 5. At speed zero the range goes from
            // the previous position to the current one, so moments passed by a forward jump in
            // position still run.
            const int32_t from = line->FirstAtOrAfter(v == 0.0f ? state->timelinePreviousPosition : p);
            const int32_t to = line->FirstAtOrAfter(v == 0.0f ? p : p + v);
            for (int32_t m = from; m < to; ++m)
                PerformTimelineMoment(instance, instance, index, m);
        }
        else
        {
            // Backwards the range includes p and excludes p + v, in descending order. From
            // position 5 at speed -1 it goes from index 1 down to, but not including, 0, which
            // runs the moment at 5.
            const int32_t from = line->LastAtOrBefore(p);
            const int32_t to = line->LastAtOrBefore(p + v);
            for (int32_t m = from; m > to; --m)
                PerformTimelineMoment(instance, instance, index, m);
        }
        // (Found again: the moments may have changed the instance.)
        state = instance->m_pPathState;
        if (state == nullptr)
        {
            if (Run_Room == nullptr)
                return;
            continue;
        }
        // A position that a moment has set to another value is kept and not advanced.
        if (state->timelinePosition == p)
            state->timelinePosition = p + v;
        state->timelinePreviousPosition = p;
        if ((instance->m_instanceFlags & INSTANCE_TIMELINE_LOOPS) != 0)
        {
            const CTimeLine* now = TimeLine_Data(index);
            if (now != nullptr && now->GetCount() > 0)
            {
                // Looked up afresh, since the moments may have deleted the timeline or changed its
                // last time. The comparison with it is strict: a position exactly on the last
                // moment must survive until the next step, which runs that moment. The wrap drops
                // any overshoot, so 12 with a last time of 10 becomes 0, not 2.
                const float last = float(now->GetTime(now->GetCount() - 1));
                if (v >= 0.0f && state->timelinePosition > last)
                    state->timelinePosition = 0.0f;
                else if (v < 0.0f && state->timelinePosition < 0.0f)
                    state->timelinePosition = last;
            }
        }
        if (Run_Room == nullptr)
            return;
    }
}

// --- Sequences' change stamp and track-map key ---

int32_t Sequence_GetChangeStamp()
{
    return g_ChangeStamp;
}

// Returns the stamp before raising it: after a reset the first call gives 1, and
// Sequence_GetChangeStamp then gives 2.
int32_t Sequence_NextChangeStamp()
{
    return g_ChangeStamp++;
}

void Sequence_ResetChangeStamp()
{
    g_ChangeStamp = 1;
}

// Folds the low 32 bits of each entry into the hash, shifted by an amount that depends on its
// place, so the order of entries matters. Entry 0 uses s = 7 and mixes v >> 7 with v << 24. An
// empty key hashes to 0.
uint32_t SequenceTrackMap_KeyHash(const uint64_t* entries, int32_t count)
{
    uint32_t h = 0;
    for (int32_t k = 0; k < count; ++k)
    {
        const uint32_t v = uint32_t(entries[k]);
        const uint32_t s = uint32_t(k + 7) % 32;
        // A shift of 32 would be undefined; it contributes nothing.
        const uint32_t left = (31 - s) < 32 ? v << (31 - s) : 0;
        h ^= (v >> s) | left;
    }
    return h;
}

// Compares all 64 bits, which the hash does not: keys that differ only in the upper halves share a
// hash and are told apart here.
bool SequenceTrackMap_KeyEqual(const uint64_t* a, int32_t countA, const uint64_t* b, int32_t countB)
{
    if (countA != countB)
        return false;
    for (int32_t i = 0; i < countA; ++i)
    {
        if (a[i] != b[i])
            return false;
    }
    return true;
}
