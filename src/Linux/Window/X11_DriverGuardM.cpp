/*
 * Turns a fatal signal inside a graphics driver call into a jump back to the caller, or into a
 * message and the end of the process. The caller must fill Jump() with sigsetjmp before the
 * guarded call. Saved handlers and jump buffer are shared, so only one guard may be alive at a
 * time.
 */
#include "Linux/Window/X11_DriverGuardM.h"

#include "Files/Support/Support_Console.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{

constexpr char kNoContext[] = "Unable to create the OpenGL context: the graphics driver failed";
constexpr char kFaultHint[] =
    " (it ran out of memory or address space: is the process's address-space limit too small?)\n";
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGABRT};
constexpr int kSignalCount = int(sizeof kSignals / sizeof kSignals[0]);

sigjmp_buf g_jump;
struct sigaction g_previous[kSignalCount];

void WriteAll(const char* text)
{
    for (size_t at = 0, length = strlen(text); at < length;)
    {
        // Uses write, which may be called in a signal handler, unlike stdio; a partial write
        // continues from where it stopped.
        const ssize_t n = write(STDOUT_FILENO, text + at, length - at);
        if (n <= 0)
            return;
        at += size_t(n);
    }
}

[[noreturn]] void WriteFaultAndEnd()
{
    WriteAll(kNoContext);
    WriteAll(kFaultHint);
    _exit(1);
}

// Only the thread that runs game code is inside the guarded driver call;
// a fault on any other thread ends the process at once.
void OnDriverFault(int)
{
    if (MemoryManager::OnMainThread())
        siglongjmp(g_jump, 1);
    WriteFaultAndEnd();
}

} // namespace

X11DriverGuard::X11DriverGuard()
{
    struct sigaction guard{};
    guard.sa_handler = OnDriverFault;
    sigemptyset(&guard.sa_mask);
    // Keeps the signal unblocked in its handler, so leaving by siglongjmp cannot leave it blocked.
    guard.sa_flags = SA_NODEFER;
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &guard, &g_previous[i]);
}

X11DriverGuard::~X11DriverGuard()
{
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
}

sigjmp_buf& X11DriverGuard::Jump()
{
    return g_jump;
}

void X11_EndForDriverFault()
{
    // Earlier output must be flushed here, because _exit discards stdio buffers.
    fflush(stdout);
    WriteFaultAndEnd();
}

void X11_EndForNoContext()
{
    g_pMainLog->Output("%s\n", kNoContext);
    exit(1);
}
