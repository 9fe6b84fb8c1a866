/*
 * Formats each log line once, then passes it to the debugger hook, the debug output file and
 * standard output in turn. Output only wraps OutputV, which does this work. The consoles share
 * global file names that are read on every call, so a name set by Console_EnableDebugOutput
 * applies from the next line.
 */
#include "Files/Runner/Runner_Console.h"

#include <cstdio>
#include <cstring>

std::string g_OutputFileName;
std::string g_DebugOutputFileName;
bool g_bForwardLogToDebugger = false;
void (*g_pLogForwarder)(const char* text) = nullptr;

TConsole g_MainConsole(true);

namespace
{
TConsole g_DebugConsole(true);
}

void Console_Install()
{
    g_pMainLog = &g_MainConsole;
}

void Console_EnableDebugOutput(const char* fileName)
{
    // A null name becomes empty, which stops file output for g_MainConsole as well.
    g_DebugOutputFileName = fileName ? fileName : "";
    g_pDebugLog = &g_DebugConsole;
}

size_t Console_NormaliseLineEnds(const char* in, size_t len, char* out)
{
    size_t o = 0;
    for (size_t i = 0; i < len; ++i)
    {
        const char c = in[i];
        // Only two different bytes pair up: "\r\n\r\n" becomes two line ends, and "\n\n" stays
        // two.
        if ((c == '\r' || c == '\n') && i + 1 < len && (in[i + 1] == '\r' || in[i + 1] == '\n') &&
            in[i + 1] != c)
        {
            out[o++] = '\n';
            ++i;
            continue;
        }
        out[o++] = c;
    }
    return o;
}

int TConsole::OutputV(const char* format, va_list args)
{
    char text[kBufferSize];
    // A longer line is cut at a whole character and says so.
    const int n = Console_FormatBounded(text, sizeof text, format, args);
    if (n < 0)
        return n;
    size_t len = strnlen(text, sizeof text);

    if (g_bForwardLogToDebugger && g_pLogForwarder)
        g_pLogForwarder(text);

    const std::string& fileName = m_useDebugOutputFile ? g_DebugOutputFileName : g_OutputFileName;
    // Both process-wide logs select the -debugoutput file, so the -output name
    // is kept but never written to.
    if (!fileName.empty())
    {
        // If the file cannot be opened, the line still reaches standard output.
        if (FILE* f = fopen(fileName.c_str(), "a+"))
        {
            fwrite(text, 1, len, f);
            fclose(f);
        }
    }

    // Normalising never lengthens the text, so an equal-sized buffer is enough.
    char normalised[kBufferSize];
    size_t outLen = Console_NormaliseLineEnds(text, len, normalised);
    size_t written = fwrite(normalised, 1, outLen, stdout);
    fflush(stdout);
    return static_cast<int>(written);
}

int TConsole::Output(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = OutputV(format, args);
    va_end(args);
    return r;
}
