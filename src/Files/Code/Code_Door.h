// Doors: where native code lets game code run.
//
// Game code (a struct's toString or valueOf, a callback, an event, a
// script) may destroy anything of the game's and make new things under the
// same indices. Native code that runs it must therefore hold nothing it
// looked up while it runs: only its own rooted copies, and things it looks
// up again afterwards. Native code says where it means to run game code by
// opening a door there (CodeDoor); everywhere else a door is closed, by the
// native function that is running (CodeDoorClosed): a builtin's body once
// its arguments are read, a native method or property accessor, the
// runner's own work between events, the drawing of a frame. Every entry
// into game code asks whether a door is open (CodeDoor_CheckEntry); an
// entry through a closed one is reported at once, naming the native
// function that closed it, whether or not what it holds has been touched
// yet.
//
// The doors native code opens:
//  - the argument phase of a builtin (the binding reads and converts every
//    argument in one, BuiltinPlainArgs makes them plain in one), and the
//    read of an argument the builtin declared lazy, where its body reads it
//    holding nothing (BuiltinLazyArg, BuiltinReadArg);
//  - where a builtin runs game code on purpose: a comparator, a script or
//    method it calls, an event it performs, a toString of its own data;
//  - the events of the frame loop: an event dispatched while the runner's
//    own work holds the door closed with its events as doors
//    (CodeDoorClosed's eventsOpen) is a door (CodeDoorIfRunnerClosed, which
//    opens nothing anywhere else: not in a builtin's body, not in a native
//    method);
//  - a program that runs game code as a caller that holds nothing: the
//    test program, the fuzz targets and the tools
//    (CodeDoor_OpenForCallerHoldingNothing).
//
// The check costs one load and a branch at every entry into game code and
// a save and a restore around every builtin call: whole games of builtin
// calls ran about 1% more instructions than without doors (callgrind), and
// no more with the check on than off. So it is on in every build. What a
// report does is the mode: a line on standard error, where a player or a
// game's developer sees it (the default of a release build: the first
// entry of each closer gets its line, and the game's end says how many
// there were in all), or the line and an abort with the native stack (the
// default in sanitized and debug builds, under the collector's stress mode
// and in the tests, so that `make hostile` and `make gcstress` stop at the
// first). TALVEXION_DOOR_CHECK=off, report or abort sets it. The walk check
// (Code_Walk.h) reports in the same modes.
#pragma once

#include <cstdint>

struct CodeDoorState
{
    // Null while a door is open; otherwise the native function that holds
    // it closed (its name as the report gives it).
    const char* closedBy;
    // The closer is the runner's own work, whose events are doors: an event
    // dispatched now opens its own.
    bool eventsOpen;
};

extern CodeDoorState g_CodeDoor;

// What a check of the runner's (the door check, the walk check) does with
// what it finds.
enum class CodeCheckMode : uint8_t
{
    Off,    // nothing is checked
    Report, // a line on standard error for the first finding of each name (at most kCodeCheckReportLines)
    Abort,  // the line, the native stack, and the process ends
};
using CodeDoorMode = CodeCheckMode;

// Lines the report mode writes at most for each check; later findings are
// only counted.
constexpr int32_t kCodeCheckReportLines = 64;

// Where the report mode's lines go: standard error unless a test points it
// elsewhere (null puts standard error back).
void CodeCheck_SetLineWriter(void (*write)(const char* line));
// At the game's end: each check that found anything says how often, on
// standard error (the report mode's count; nothing when there was none).
void CodeCheck_ReportTotals();

void CodeDoor_SetMode(CodeDoorMode mode);
CodeDoorMode CodeDoor_Mode();
// The mode TALVEXION_DOOR_CHECK asks for ("off", "report", "abort"), else
// the build's default. The runner's start-up and the test program call it.
void CodeDoor_ModeFromEnvironment();
// A program that runs game code as a caller that holds nothing (the test
// program, the fuzz targets, the tools): the door check's and the walk
// check's modes from the environment and a door open where the caller
// stands.
// Called at start and again after each return to the start-up state
// (CodeDoor_Reset closes the door for the runner's own work).
void CodeDoor_OpenForCallerHoldingNothing();
// Entries through a closed door so far, and the closer of the last one
// (null when there was none).
int64_t CodeDoor_Reports();
const char* CodeDoor_LastCloser();
// Program state back to its start: the runner's own work holds the door
// closed (events are doors); no reports.
void CodeDoor_Reset();

// Out of line: the report of an entry through a closed door.
void CodeDoor_ReportEntry();

// Every entry into game code asks this first.
inline void CodeDoor_CheckEntry()
{
    if (__builtin_expect(g_CodeDoor.closedBy != nullptr, 0))
        CodeDoor_ReportEntry();
}

// A door: native code that holds nothing it looked up lets game code run
// while the scope stands.
class CodeDoor
{
public:
    CodeDoor() : m_saved(g_CodeDoor) { g_CodeDoor = CodeDoorState{nullptr, false}; }
    ~CodeDoor() { g_CodeDoor = m_saved; }
    CodeDoor(const CodeDoor&) = delete;
    CodeDoor& operator=(const CodeDoor&) = delete;

private:
    CodeDoorState m_saved;
};

// The door closed by a native function while the scope stands (a builtin's
// body, a native method, a property accessor, a stage of the runner).
// eventsOpen: the runner's own work between events, whose dispatched
// events are doors (CodeDoorIfRunnerClosed).
class CodeDoorClosed
{
public:
    explicit CodeDoorClosed(const char* by, bool eventsOpen = false) : m_saved(g_CodeDoor)
    {
        // (A closer without a name still closes.)
        g_CodeDoor = CodeDoorState{by != nullptr ? by : "native code", eventsOpen};
    }
    ~CodeDoorClosed() { g_CodeDoor = m_saved; }
    CodeDoorClosed(const CodeDoorClosed&) = delete;
    CodeDoorClosed& operator=(const CodeDoorClosed&) = delete;

private:
    CodeDoorState m_saved;
};

// Event dispatch: an event the runner's own work dispatches is a door of
// the frame loop; one dispatched from anywhere else (a builtin's body, a
// native method, a walk) opens nothing here and runs through the door its
// caller opened, or is reported. Not a door: native code that means to run
// game code opens a CodeDoor.
class CodeDoorIfRunnerClosed
{
public:
    CodeDoorIfRunnerClosed() : m_saved(g_CodeDoor)
    {
        if (g_CodeDoor.eventsOpen)
            g_CodeDoor = CodeDoorState{nullptr, false};
    }
    ~CodeDoorIfRunnerClosed() { g_CodeDoor = m_saved; }
    CodeDoorIfRunnerClosed(const CodeDoorIfRunnerClosed&) = delete;
    CodeDoorIfRunnerClosed& operator=(const CodeDoorIfRunnerClosed&) = delete;

private:
    CodeDoorState m_saved;
};

// The closer the runner's own work names when it holds no more specific one.
extern const char kCodeDoorRunner[];
