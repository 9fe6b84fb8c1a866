// Allocations whose failure the caller handles itself, without an error:
// the collector's own tables (a remembered set, its batches of dead
// objects), which must not raise the game's out-of-memory error from inside
// a write barrier or a sweep and have a way on without the memory. While a
// scope stands on a thread, a failed allocation of that thread gives null
// and nothing else: no error callback, no line on the log, and the reserve
// stays where it is.
#pragma once

#include "Platform/MemoryManager.h"

// Whether the calling thread is making the report of a failed allocation
// (the error callback runs): the tables the report adds to keep room for it
// (the object table's last slots), since growing them is what failed.
bool MemoryManager_ReportingFailure();
// Whether a failed allocation was reported to the game in the frame now
// running (from the failure to the end of its frame).
bool MemoryManager_InFailureFrame();

class MemoryManager_QuietScope
{
public:
    MemoryManager_QuietScope();
    ~MemoryManager_QuietScope();
    MemoryManager_QuietScope(const MemoryManager_QuietScope&) = delete;
    MemoryManager_QuietScope& operator=(const MemoryManager_QuietScope&) = delete;
};

// Quiet allocations that are the game's share, whoever makes them
// (MemoryShare::kGame): they leave the runner's cushion, which holds only the
// runner's own work between events. For work done for something the game
// asked for (an HTTP answer, the files of an asynchronous load or save, a
// saved game being loaded), whose failure fails that request (its event's
// failure status, or its line in the log) and never the game; and for
// tables that grow with the game's data (the collector's grey stack, its
// batches of dead objects, its remembered sets), which go on without.
class MemoryManager_GameShareScope
{
public:
    MemoryManager_GameShareScope() = default;
    MemoryManager_GameShareScope(const MemoryManager_GameShareScope&) = delete;
    MemoryManager_GameShareScope& operator=(const MemoryManager_GameShareScope&) = delete;

private:
    MemoryShareScope m_share{MemoryShare::kGame};
    MemoryManager_QuietScope m_quiet;
};
