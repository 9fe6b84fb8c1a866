// Consoles: every diagnostic line of the runner goes through one of these.
#pragma once

#include "Platform/Platform_Array.h"

#include <cstdarg>
#include <cstddef>

struct tagIConsole
{
    virtual ~tagIConsole() = default;
    // Every console answers true; kept for the interface's shape.
    virtual bool IsAvailable() { return true; }
    virtual int Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

// Discards everything.
struct DummyConsole final : tagIConsole
{
    int Output(const char*, ...) override __attribute__((format(printf, 2, 3))) { return 0; }
};

// Collects text in memory, so an error report can be built piece by piece
// and then used as one string.
struct TErrStreamConsole final : tagIConsole
{
    static constexpr int kInitialCapacity = 102400;
    static constexpr int kScratchSize = 16384;

    TErrStreamConsole();
    ~TErrStreamConsole() override;
    TErrStreamConsole(const TErrStreamConsole&) = delete;
    TErrStreamConsole& operator=(const TErrStreamConsole&) = delete;

    int Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));

    const char* Text() const { return m_text.Data(); }
    void Clear();
    int Capacity() const { return m_text.Capacity(); }

private:
    TArray<char> m_text; // the text and its terminating NUL
};

// vsnprintf into buffer (size bytes, at least 64). A text that does not fit
// is cut between two UTF-8 characters and ends with a note of the cut,
// " ... (cut: N bytes in all)", then the line break when the format ends
// with one, all within the buffer. The length of what buffer holds, or
// vsnprintf's negative result (buffer then empty).
int Console_FormatBounded(char* buffer, size_t size, const char* format, va_list args);

// The process-wide logs. Both discard until the host installs its console
// (Console_Install): then the main log prints, and the debug log discards
// everything unless -debugoutput is given.
extern tagIConsole* g_pMainLog;
// Sends the platform files' log lines (Platform_Log) to the main log, as it
// stands at each line; once at start-up.
void Console_InstallPlatformLog();

// text and a line break, of any length: a console formats into a bounded
// buffer, so a text longer than 1,024 bytes goes out in pieces of 1,023
// with the line break after the last one.
void Console_OutputLine(tagIConsole* console, const char* text);
extern tagIConsole* g_pDebugLog;
extern DummyConsole g_DummyConsole;
