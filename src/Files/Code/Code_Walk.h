// Walks: the runner's own walks over the game's things, and their check.
//
// The runner walks the game's things (an object's instances, the per-event
// object lists, the room's layers and each layer's elements, the sequence
// manager's instances, a sequence's keys, the things it hands to events)
// and runs game code between two steps of a walk: an event, a sequence's
// member or moment, a listener. Game code may destroy, move or reorder
// anything the walk visits, and make new things under the same indices. So
// a walk that runs game code owns what it walks:
//  - a copy of what it will visit, by id and serial (as `with` does), each
//    looked up again before its visit and passed over when it went; or
//  - a place it finds again after every door it opens;
// never a node, pointer or position held across game code. A thing handed
// to an event and taken back afterwards is taken back by its identity
// (index and serial), never by an index the game may have reused.
//
// The check: every list or table a walk can cross counts its changes
// (Walk_Changed, one count per kind of list, so that a walk never holds a
// pointer into a list that may be freed under it). A walk that holds a
// position across game code says so with a CodeWalkHold and, when it goes
// on from that position, Resume: if the list changed meanwhile, that is
// reported at once, naming the walk, as an entry through a closed door is
// (Code_Door.h), in the same modes: a line on standard error in a release
// build, the line, the native stack and an abort in checked builds, under
// the collector's stress mode and in the tests. A walk that finds its place
// again instead asks Changed, finds it, and says Refound; it goes on through
// Resume either way, so a walk that forgets to find its place is reported.
// The counts are per kind, not per list: a change to another list of the
// same kind makes a holding walk find its place again, which costs a
// look-up and is never wrong. TALVEXION_WALK_CHECK=off, report or abort
// sets the mode.
//
// What the check covers: the walks that hold a place in a list of the kinds
// below across game code, each through a CodeWalkHold whose Resume it
// passes whenever it goes on from that place, and the instance iterator
// (Instance_Iterator.cpp), which reports the same way. A walk over a copy
// (WalkScratch) holds no place and needs no hold: it looks each thing up
// again before its visit. Outside its reach are the walks that hold a place
// under a rule of their own list and no hold: the motion stage's and the
// older rooms' scene drawing over the active list (which only grows during
// a stage) and the asynchronous stage's over its requests (only that stage
// unlinks a request under way).
#pragma once

#include "Files/Code/Code_Door.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// The kinds of list a walk of the runner's can cross.
enum class Walked : uint8_t
{
    ObjectInstances, // an object's list of its instances (and its descendants')
    EventLists,      // the per-event lists of the objects that have an event
    Instances,       // the running room's instances, in order or by depth
    RoomLayers,      // a room's list of layers
    LayerElements,   // a layer's list of elements
    Sequences,       // the sequence manager's instances and their element links
    SequenceKeys,    // a sequence's tracks, keyframe stores and keys
    Count
};

extern uint64_t g_WalkChanges[static_cast<int>(Walked::Count)];

// Every change to a list of the kind: an entry added, removed, moved, or
// the list rebuilt or freed.
inline void Walk_Changed(Walked list)
{
    ++g_WalkChanges[static_cast<int>(list)];
}

inline uint64_t Walk_Changes(Walked list)
{
    return g_WalkChanges[static_cast<int>(list)];
}

void CodeWalk_SetMode(CodeCheckMode mode);
CodeCheckMode CodeWalk_Mode();
// The mode TALVEXION_WALK_CHECK asks for, else the build's default (as the
// door check's).
void CodeWalk_ModeFromEnvironment();
// Walks that resumed from a changed list so far, and the last one's name
// (null when there was none).
int64_t CodeWalk_Reports();
const char* CodeWalk_LastWalk();
// No reports (the counts of changes go on: a count is only compared with
// itself).
void CodeWalk_Reset();

// Out of line: the report of a walk that resumed from a changed list.
void CodeWalk_ReportResume(const char* walk, Walked list);

// For the tests of the walks' holds: while set, every hold answers that
// its list did not change, as a walk that forgets to find its place again
// would believe, so the walk goes on from what it held and its Resume
// reports it. Never set outside those tests.
extern bool g_CodeWalkForgetPlaces;

// A position a walk holds in a list of the kind while game code runs.
class CodeWalkHold
{
public:
    CodeWalkHold(const char* walk, Walked list) : m_walk(walk), m_list(list), m_seen(Walk_Changes(list)) {}

    // The walk goes on from the position it held: the list must be as it
    // was when the position was taken.
    void Resume() const
    {
        if (__builtin_expect(Walk_Changes(m_list) != m_seen, 0))
            CodeWalk_ReportResume(m_walk, m_list);
    }
    // The list changed since the position was taken (or last found).
    bool Changed() const { return Walk_Changes(m_list) != m_seen && !g_CodeWalkForgetPlaces; }
    // The walk found its place again, or made the change itself: what it
    // holds is right for the list as it is now.
    void Refound() { m_seen = Walk_Changes(m_list); }

private:
    const char* m_walk;
    Walked m_list;
    uint64_t m_seen;
};

// A walk's scratch list: the copy of what it will visit (ids, or pointers
// with the ids that say whether they still stand), taken before it runs
// game code. One list per level of walks nested through game code, kept
// from walk to walk, so that a walk allocates nothing once the levels have
// grown. The levels are per kind of item; walks live on the native stack,
// so they end in the reverse order of their beginning (an error unwinds
// them too).
template <typename T> class WalkScratch
{
public:
    WalkScratch() : m_items(Level(Depth()++)) { m_items.clear(); }
    ~WalkScratch() { --Depth(); }
    WalkScratch(const WalkScratch&) = delete;
    WalkScratch& operator=(const WalkScratch&) = delete;

    std::vector<T>& Items() { return m_items; }
    const std::vector<T>& Items() const { return m_items; }

private:
    static int32_t& Depth()
    {
        static int32_t depth = 0;
        return depth;
    }
    // A deque: a level keeps its place while deeper ones are added. Never
    // freed (walks may run until the process ends).
    static std::vector<T>& Level(int32_t depth)
    {
        static auto* levels = new std::deque<std::vector<T>>();
        if (size_t(depth) == levels->size())
            levels->emplace_back();
        return (*levels)[size_t(depth)];
    }

    std::vector<T>& m_items;
};
