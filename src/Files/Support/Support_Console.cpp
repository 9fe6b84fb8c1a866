/*
 * Routes text to replaceable console objects and keeps formatted output within fixed buffers. Both
 * log pointers start at the same dummy console, so they are never null before another is
 * installed. The error stream console formats into a per-thread scratch through the bounded
 * formatter, then appends the result to one growing text.
 */
#include "Files/Support/Support_Console.h"

#include "Files/Support/Support_UTF8.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Log.h"

#include <cstdio>
#include <cstring>

DummyConsole g_DummyConsole;
tagIConsole* g_pMainLog = &g_DummyConsole;
tagIConsole* g_pDebugLog = &g_DummyConsole;

void Console_InstallPlatformLog()
{
    // Looks up g_pMainLog on each call, so a log swapped in later is used without installing
    // again; "%s" keeps percent signs in the text literal.
    g_PlatformLogServices.writeText = [](const char* text) { g_pMainLog->Output("%s", text); };
}

TErrStreamConsole::TErrStreamConsole()
{
    m_text.Reserve(kInitialCapacity);
    m_text.Add('\0');
}

TErrStreamConsole::~TErrStreamConsole() = default;

void TErrStreamConsole::Clear()
{
    if (m_text.Resize(1))
        m_text[0] = '\0';
}

int TErrStreamConsole::Output(const char* format, ...)
{
    // One scratch per thread: the report builder formats here before appending.
    thread_local char scratch[kScratchSize];
    va_list args;
    va_start(args, format);
    Console_FormatBounded(scratch, sizeof scratch, format, args);
    va_end(args);

    const size_t n = strlen(scratch);

    if (m_text.Empty())
        return 0; // the text never got a block
    // The count includes the terminator: "abc" counts 4, so len is 3 and the new text, bringing
    // its own NUL, starts over the old one.
    const size_t len = size_t(m_text.Count()) - 1;
    if (len + n + 2 >= static_cast<size_t>(m_text.Capacity()) &&
        !m_text.Reserve(static_cast<int>(n) + m_text.Capacity() + 1024))
        return 0;
    m_text.Resize(int32_t(len));
    m_text.Append(scratch, int32_t(n) + 1);
    return static_cast<int>(n);
}

void Console_OutputLine(tagIConsole* console, const char* text)
{
    size_t remaining = strlen(text);
    if (remaining <= 1024)
    {
        console->Output("%s\n", text);
        return;
    }
    char piece[1024];
    // Stops with 1 to 1023 bytes left, so the final call always has text to end with the line
    // break: 2500 goes out as 1023, 1023 and 454.
    while (remaining > 1023)
    {
        memcpy(piece, text, 1023);
        piece[1023] = '\0';
        console->Output("%s", piece);
        text += 1023;
        remaining -= 1023;
    }
    console->Output("%s\n", text);
}

int Console_FormatBounded(char* buffer, size_t size, const char* format, va_list args)
{
    const int n = vsnprintf(buffer, size, format, args);
    if (n < 0)
    {
        buffer[0] = '\0';
        return n;
    }
    if (size_t(n) < size)
        return n;
    // Too long: the note and the format's line break take the end of the
    // buffer, and the text before them ends at a whole character.
    char note[64];
    const int noteLength = snprintf(note, sizeof note, " ... (cut: %d bytes in all)", n);
    const size_t formatLength = strlen(format);
    const bool lineBreak = formatLength > 0 && format[formatLength - 1] == '\n';
    const size_t tail = size_t(noteLength) + (lineBreak ? 1 : 0);
    // For a 1024-byte buffer and 5000 bytes wanted, the note takes 29 and a line break 1, so the
    // cut is made within the first 993.
    const size_t kept = UTF8_CutLength(reinterpret_cast<const uint8_t*>(buffer), size - 1 - tail);
    memcpy(buffer + kept, note, size_t(noteLength));
    size_t length = kept + size_t(noteLength);
    if (lineBreak)
        buffer[length++] = '\n';
    buffer[length] = '\0';
    return int(length);
}
