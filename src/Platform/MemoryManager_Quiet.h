// Allocations whose failure the caller handles itself, without an error:
// the collector's own tables (a remembered set, its batches of dead
// objects), which must not raise the game's out-of-memory error from inside
// a write barrier or a sweep and have a way on without the memory. While a
// scope stands on a thread, a failed allocation of that thread gives null
// and nothing else: no error callback, no line on the log, and the reserve
// stays where it is.
#pragma once

#include "Platform/MemoryManager.h"

#include <new>

// MemoryManager_GameMayTakeOutside for the runner's own work between events
// (a target the room drawing makes for its frame): whether bytes more taken
// by others leave the unmapped floor that the runner's own blocks leave too,
// half the margin, the other half staying for code that cannot ask. Always
// true without an address-space limit.
bool MemoryManager_RunnerMayTakeOutside(size_t bytes);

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

// What a failed allocation throws while work is done for a request
// (MemoryManager_RequestScope). A std::bad_alloc, so that code which already
// goes on without a block it could not have catches it as it catches the
// library's.
struct MemoryRequestFailure : std::bad_alloc
{
    const char* what() const noexcept override { return "no memory for the request"; }
};

// Work done for a request of the game's, its player's or the debugger's:
// a picture fetched for the game being decoded, the map of an asynchronous
// event, a dialog's answer, a file the game saves or loads in the
// background, a debugger's reply. A failed allocation in it throws
// MemoryRequestFailure out of the allocation (on any thread) instead of
// raising the game's error, so that it fails that request (its event's
// failure status, a cut or missing value) and never ends the game. Its
// blocks take the share of the work around it (the runner's, with its
// cushion, in the asynchronous stage or a debugger's reply), or the one the
// owner names. Allocations whose caller handles null (quiet scopes) still
// give null; work of another share inside it (game code it runs, a
// library) is not the request's (MemoryShareScope). The owner runs the
// work through MemoryManager_DoForRequest, or catches the failure itself
// with the scope inside its try.
class MemoryManager_RequestScope
{
public:
    explicit MemoryManager_RequestScope(MemoryShare share = MemoryManager_Share());
    MemoryManager_RequestScope(const MemoryManager_RequestScope&) = delete;
    MemoryManager_RequestScope& operator=(const MemoryManager_RequestScope&) = delete;

private:
    MemoryShareScope m_share;
};

// Runs work for a request: false when memory failed it (what it made
// before the failure is unwound by its own owners).
template <typename Work>
bool MemoryManager_DoForRequest(Work&& work, MemoryShare share = MemoryManager_Share())
{
    try
    {
        MemoryManager_RequestScope request(share);
        work();
        return true;
    }
    catch (const MemoryRequestFailure&)
    {
        return false;
    }
}
