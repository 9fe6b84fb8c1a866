// The graphics driver's first calls: making the GL context, making it
// current and the first programs compiled on it are the driver's first large
// requests for memory, and a driver that finds none there (a process under
// an address-space limit) may fault or abort instead of failing. Run under
// the guard, such a failure ends the runner with a clear error and exit code
// 1, never the signal.
#pragma once

#include "Platform/MemoryManager.h"
#include <csetjmp>

// While it lives, a fault (SIGSEGV, SIGBUS) or abort (SIGABRT) on the main
// thread jumps back to Jump(); on a thread of the driver's own there is no
// way back, and the runner ends there with the error. The handlers before it
// come back when it ends.
class X11DriverGuard
{
public:
    X11DriverGuard();
    ~X11DriverGuard();
    X11DriverGuard(const X11DriverGuard&) = delete;
    X11DriverGuard& operator=(const X11DriverGuard&) = delete;

    sigjmp_buf& Jump();
};

// The driver faulted: its state is unknown, so nothing of it runs again (no
// exit handlers) and nothing is allocated: the log written so far is flushed,
// "Unable to create the OpenGL context: the graphics driver failed (...)"
// goes straight to the standard output, and the process ends with code 1.
[[noreturn]] void X11_EndForDriverFault();
// The driver answered that it has no context to give: the same error on the
// main log, and exit code 1.
[[noreturn]] void X11_EndForNoContext();

// Runs the driver's calls under the guard, as the driver's work
// (MemoryShare::kLibrary).
template <typename Calls> void X11_WithDriverGuard(Calls&& calls)
{
    X11DriverGuard guard;
    if (sigsetjmp(guard.Jump(), 1) != 0)
        X11_EndForDriverFault();
    const MemoryShareScope library(MemoryShare::kLibrary);
    calls();
}
