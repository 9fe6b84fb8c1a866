// Allocations whose failure the caller handles itself, without an error:
// the collector's own tables (a remembered set, its batches of dead
// objects), which must not raise the game's out-of-memory error from inside
// a write barrier or a sweep and have a way on without the memory. While a
// scope stands on a thread, a failed allocation of that thread gives null
// and nothing else: no error callback, no line on the log, and the reserve
// stays where it is.
#pragma once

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
