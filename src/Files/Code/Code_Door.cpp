#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Walk.h"

#include "Files/Code/Code_GCStressMode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <unistd.h>

const char kCodeDoorRunner[] = "the runner's own work";

CodeDoorState g_CodeDoor{kCodeDoorRunner, true};

namespace
{

// Checked builds stop at the first report: a sanitizer or a debug build
// runs to find faults, not to get past them.
#if TALVEXION_SANITIZED || !defined(NDEBUG)
constexpr CodeCheckMode kBuildMode = CodeCheckMode::Abort;
#else
constexpr CodeCheckMode kBuildMode = CodeCheckMode::Report;
#endif

void WriteToStandardError(const char* line)
{
    fputs(line, stderr);
    fflush(stderr);
}

void (*g_WriteLine)(const char* line) = WriteToStandardError;

// One check's mode and findings. The names are copies: a builtin's name
// may be gone by the time the report is read (a builtin the game or a test
// registered).
struct CodeCheck
{
    const char* environment; // the variable that sets the mode
    const char* finding;     // the line's text before the name
    const char* total;       // the game end's line, with the count
    CodeCheckMode mode;
    int64_t reports;
    char last[128];
    int32_t named; // names that got their line
    char names[kCodeCheckReportLines][96];
};

CodeCheck g_Door{"TALVEXION_DOOR_CHECK", "Game code entered with no door open, in ",
                 "Game code was entered with no door open %lld times\n", kBuildMode, 0, {}, 0, {}};
CodeCheck g_Walk{"TALVEXION_WALK_CHECK", "A walk resumed from a changed list: ",
                 "A walk resumed from a changed list %lld times\n", kBuildMode, 0, {}, 0, {}};

void ModeFromEnvironment(CodeCheck& check)
{
    const char* text = getenv(check.environment);
    if (text != nullptr && strcmp(text, "off") == 0)
        check.mode = CodeCheckMode::Off;
    else if (text != nullptr && strcmp(text, "report") == 0)
        check.mode = CodeCheckMode::Report;
    else if (text != nullptr && strcmp(text, "abort") == 0)
        check.mode = CodeCheckMode::Abort;
    // The stress mode is a checked run too.
    else if (GC_StressOn())
        check.mode = CodeCheckMode::Abort;
    else
        check.mode = kBuildMode;
}

void ResetFindings(CodeCheck& check)
{
    check.reports = 0;
    check.last[0] = '\0';
    check.named = 0;
}

// A finding named name (and, for the line, detail after it).
void Report(CodeCheck& check, const char* name, const char* detail)
{
    if (check.mode == CodeCheckMode::Off)
        return;
    ++check.reports;
    snprintf(check.last, sizeof check.last, "%s", name);
    char line[512];
    snprintf(line, sizeof line, "%s%s%s\n", check.finding, name, detail);
    if (check.mode == CodeCheckMode::Report)
    {
        // The first finding of each name gets its line: a game that enters
        // through the same closed door every step says so once, and the
        // game's end gives the count.
        for (int32_t i = 0; i < check.named; ++i)
            if (strncmp(check.names[i], name, sizeof check.names[i] - 1) == 0)
                return;
        if (check.named == kCodeCheckReportLines)
            return;
        snprintf(check.names[check.named++], sizeof check.names[0], "%s", name);
        g_WriteLine(line);
        return;
    }
    // The abort's line goes where a crash's would, with the native stack
    // that names the function.
    fputs(line, stderr);
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    fflush(stderr);
    abort();
}

void ReportTotal(const CodeCheck& check)
{
    if (check.reports == 0)
        return;
    char line[160];
    snprintf(line, sizeof line, check.total, static_cast<long long>(check.reports));
    g_WriteLine(line);
}

} // namespace

void CodeCheck_SetLineWriter(void (*write)(const char* line))
{
    g_WriteLine = write != nullptr ? write : WriteToStandardError;
}

void CodeCheck_ReportTotals()
{
    ReportTotal(g_Door);
    ReportTotal(g_Walk);
}

void CodeDoor_SetMode(CodeDoorMode mode)
{
    g_Door.mode = mode;
}

CodeDoorMode CodeDoor_Mode()
{
    return g_Door.mode;
}

void CodeDoor_ModeFromEnvironment()
{
    ModeFromEnvironment(g_Door);
}

void CodeDoor_OpenForCallerHoldingNothing()
{
    // Such a caller runs under both checks, each in the mode its
    // environment asks for.
    ModeFromEnvironment(g_Door);
    ModeFromEnvironment(g_Walk);
    g_CodeDoor = CodeDoorState{nullptr, false};
}

int64_t CodeDoor_Reports()
{
    return g_Door.reports;
}

const char* CodeDoor_LastCloser()
{
    return g_Door.last[0] != '\0' ? g_Door.last : nullptr;
}

void CodeDoor_Reset()
{
    g_CodeDoor = CodeDoorState{kCodeDoorRunner, true};
    ResetFindings(g_Door);
}

void CodeDoor_ReportEntry()
{
    Report(g_Door, g_CodeDoor.closedBy, "");
}

uint64_t g_WalkChanges[static_cast<int>(Walked::Count)];
bool g_CodeWalkForgetPlaces = false;

void CodeWalk_SetMode(CodeCheckMode mode)
{
    g_Walk.mode = mode;
}

CodeCheckMode CodeWalk_Mode()
{
    return g_Walk.mode;
}

void CodeWalk_ModeFromEnvironment()
{
    ModeFromEnvironment(g_Walk);
}

int64_t CodeWalk_Reports()
{
    return g_Walk.reports;
}

const char* CodeWalk_LastWalk()
{
    return g_Walk.last[0] != '\0' ? g_Walk.last : nullptr;
}

void CodeWalk_Reset()
{
    ResetFindings(g_Walk);
    g_CodeWalkForgetPlaces = false;
}

void CodeWalk_ReportResume(const char* walk, Walked list)
{
    static const char* const kLists[] = {
        "an object's instances", "the per-event lists",    "the room's instances", "a room's layers",
        "a layer's elements",    "the sequence instances", "a sequence's keys",
    };
    static_assert(sizeof kLists / sizeof kLists[0] == static_cast<size_t>(Walked::Count));
    char detail[96];
    snprintf(detail, sizeof detail, " (%s changed under it)", kLists[static_cast<int>(list)]);
    Report(g_Walk, walk != nullptr ? walk : "a walk of the runner's", detail);
}
