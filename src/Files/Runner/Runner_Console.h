// The runner's log sink: prints on standard output and appends to the log
// file that -debugoutput names.
#pragma once

#include "Files/Support/Support_Console.h"

#include <string>

struct TConsole final : tagIConsole
{
    static constexpr int kBufferSize = 4096;

    // useDebugOutputFile selects the -debugoutput file, else the -output one.
    explicit TConsole(bool useDebugOutputFile) : m_useDebugOutputFile(useDebugOutputFile) {}

    int Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    int OutputV(const char* format, va_list args);

private:
    bool m_useDebugOutputFile;
};

// File names given with -output and -debugoutput (empty when not given).
extern std::string g_OutputFileName;
extern std::string g_DebugOutputFileName;

// While set, every line is also handed to the attached debugger through
// g_pLogForwarder.
extern bool g_bForwardLogToDebugger;
extern void (*g_pLogForwarder)(const char* text);

extern TConsole g_MainConsole;

// Makes the main log print through g_MainConsole (start-up).
void Console_Install();
// -debugoutput: the debug log becomes a TConsole writing to the same file.
void Console_EnableDebugOutput(const char* fileName);

// Turns each CR LF or LF CR pair into one LF; other bytes are copied.
// Returns the length written to out, which must hold at least len bytes.
size_t Console_NormaliseLineEnds(const char* in, size_t len, char* out);
