// Timelines: lists of moments, each a step number with code to run, that an
// instance runs one at a time (timeline_index, timeline_position,
// timeline_speed, timeline_running, timeline_loop). The timeline table, the
// timeline chunk reader, the moment operations, the running of one moment
// and the timeline stage of the game step. Main thread only.
#pragma once

#include "Platform/Platform_Array.h"

#include <cstdint>

class CInstance;

// A moment's slot: a CEvent pointer, a script added at run time as
// script index * 2 + 1 (odd values are scripts), or 0 for none.
using TimeLineSlot = uint64_t;

// A step number and what runs at it.
struct TimeLineMoment
{
    int32_t time;
    TimeLineSlot event;
};

class CTimeLine
{
public:
    CTimeLine() = default;
    virtual ~CTimeLine();
    CTimeLine(const CTimeLine&) = delete;
    CTimeLine& operator=(const CTimeLine&) = delete;

    int32_t GetCount() const { return m_moments.Count(); }
    // The time of moment i; 0 outside 0..count-1.
    int32_t GetTime(int32_t i) const;
    // The slot of moment i; 0 outside the range.
    TimeLineSlot GetEvent(int32_t i) const;
    // The index of the moment with exactly that time; -1 when none.
    int32_t FindMoment(int32_t time) const;
    // A new moment running the script, in time order; nothing when a moment
    // with that time exists.
    void AddMoment(int32_t time, int32_t script);
    // The moment's slot now runs the script (its event is released).
    void SetMomentScript(int32_t index, int32_t script);
    // Removes the moment with exactly that time.
    void ClearMoment(int32_t time);
    // Removes every moment.
    void Clear();

    // 0 for an empty timeline; the count when x is past the last time;
    // else the smallest index whose time is >= x.
    int32_t FirstAtOrAfter(float x) const;
    // -1 for an empty timeline or x before the first time; else the
    // largest index whose time is <= x.
    int32_t LastAtOrBefore(float x) const;

    // Sizes the moments to n (new ones empty at time 0); false when there
    // is no memory for them (the moments are unchanged).
    bool Resize(int32_t n);

    // In ascending time order.
    TArray<TimeLineMoment> m_moments;
};

// Reads the timeline chunk. Every offset is checked against the file; a
// bad one raises "Error on load\nTMLN: ..." and gives false.
bool TimeLine_Load(const uint8_t* payload, uint32_t length);
// Every moment passes the check: true.
bool TimeLine_Prepare();
bool TimeLine_Exists(int32_t index);
CTimeLine* TimeLine_Data(int32_t index);
// The name, or "<undefined>" when the index names no timeline (declared
// with the event context too).
const char* TimeLine_GetName(int32_t index);
// The first index holding a timeline of exactly that name; -1 when none.
int32_t TimeLine_FindByName(const char* name);
// The table's length, holes included / the slots that hold a timeline.
int32_t TimeLine_Number();
int32_t TimeLine_Count();
// A new empty timeline "__newtimeline<n>" at the end of the table; its index.
int32_t TimeLine_Add();
// Deletes the timeline and leaves its slot empty: the other timelines keep
// their indices, so instances that name them go on running them. False
// when the index names no timeline. Safe from a moment of that timeline.
bool TimeLine_Delete(int32_t index);
// Frees every timeline and the table.
void TimeLine_FreeAll();

// Runs moment `moment` of the timeline for self and other as a timeline
// event (event_object = the timeline, event_type = 100000, event_number =
// the moment's time). Nothing while a room command is pending, or when the
// timeline or the moment's slot is missing.
void PerformTimelineMoment(CInstance* self, CInstance* other, int32_t timeline, int32_t moment);

// The timeline stage of the step: every live, active instance of the
// running room that runs a timeline advances it by its speed and runs the
// moments it passes (looping when asked).
void HandleTimelines();

// The sequences' global change stamp (from 1, only growing): the current
// value, and the current value before an increment; the reset puts it back
// to 1.
int32_t Sequence_GetChangeStamp();
int32_t Sequence_NextChangeStamp();
void Sequence_ResetChangeStamp();
// The key of the sequence track map: a counted array of 64-bit entries.
// Its hash (0 for a count of 0 or less) and equality.
uint32_t SequenceTrackMap_KeyHash(const uint64_t* entries, int32_t count);
bool SequenceTrackMap_KeyEqual(const uint64_t* a, int32_t countA, const uint64_t* b, int32_t countB);
