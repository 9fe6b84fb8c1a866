#include "Files/Code/Code_Door.h"

#include "Files/Code/Code_GCStressMode.h"
#include "Files/Support/Support_Console.h"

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
constexpr CodeDoorMode kBuildMode = CodeDoorMode::Abort;
#else
constexpr CodeDoorMode kBuildMode = CodeDoorMode::Report;
#endif

CodeDoorMode g_Mode = kBuildMode;
int64_t g_Reports = 0;
// A copy of the last closer's name: a builtin's name may be gone by the
// time the report is read (a builtin the game or a test registered).
char g_LastCloser[128];

} // namespace

void CodeDoor_SetMode(CodeDoorMode mode)
{
    g_Mode = mode;
}

CodeDoorMode CodeDoor_Mode()
{
    return g_Mode;
}

void CodeDoor_ModeFromEnvironment()
{
    const char* text = getenv("TALVEXION_DOOR_CHECK");
    if (text != nullptr && strcmp(text, "off") == 0)
        g_Mode = CodeDoorMode::Off;
    else if (text != nullptr && strcmp(text, "report") == 0)
        g_Mode = CodeDoorMode::Report;
    else if (text != nullptr && strcmp(text, "abort") == 0)
        g_Mode = CodeDoorMode::Abort;
    // The stress mode is a checked run too.
    else if (GC_StressOn())
        g_Mode = CodeDoorMode::Abort;
    else
        g_Mode = kBuildMode;
}

void CodeDoor_OpenForCallerHoldingNothing()
{
    CodeDoor_ModeFromEnvironment();
    g_CodeDoor = CodeDoorState{nullptr, false};
}

int64_t CodeDoor_Reports()
{
    return g_Reports;
}

const char* CodeDoor_LastCloser()
{
    return g_LastCloser[0] != '\0' ? g_LastCloser : nullptr;
}

void CodeDoor_Reset()
{
    g_CodeDoor = CodeDoorState{kCodeDoorRunner, true};
    g_Reports = 0;
    g_LastCloser[0] = '\0';
}

void CodeDoor_ReportEntry()
{
    if (g_Mode == CodeDoorMode::Off)
        return;
    ++g_Reports;
    snprintf(g_LastCloser, sizeof g_LastCloser, "%s", g_CodeDoor.closedBy);
    if (g_Mode == CodeDoorMode::Report)
    {
        if (g_Reports <= kCodeDoorReportLines)
            g_pDebugLog->Output("Game code entered with no door open, in %s\n", g_CodeDoor.closedBy);
        return;
    }
    // The log may be a file or a debugger's connection; the abort's line
    // goes where a crash's would, with the native stack that names the
    // function that entered.
    fprintf(stderr, "Game code entered with no door open, in %s\n", g_CodeDoor.closedBy);
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    fflush(stderr);
    abort();
}
