#include "Files/Support/Support_Console.h"

#include "Platform/MemoryManager.h"
#include "Platform/Platform_Log.h"

#include <cstdio>
#include <cstring>

DummyConsole g_DummyConsole;
tagIConsole* g_pMainLog = &g_DummyConsole;
tagIConsole* g_pDebugLog = &g_DummyConsole;

void Console_InstallPlatformLog()
{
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
    vsnprintf(scratch, sizeof scratch, format, args);
    va_end(args);

    const size_t n = strlen(scratch);
    if (m_text.Empty())
        return 0; // the text never got a block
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
