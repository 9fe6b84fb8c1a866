#include "Files/Support/Support_Console.h"

#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>

DummyConsole g_DummyConsole;
tagIConsole* g_pMainLog = &g_DummyConsole;
tagIConsole* g_pDebugLog = &g_DummyConsole;

TErrStreamConsole::TErrStreamConsole()
    : m_capacity(kInitialCapacity), m_text(static_cast<char*>(MemAlloc(kInitialCapacity)))
{
    m_text[0] = '\0';
}

TErrStreamConsole::~TErrStreamConsole()
{
    MemFree(m_text);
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
    const size_t len = strlen(m_text);
    if (len + n + 2 >= static_cast<size_t>(m_capacity))
    {
        const int newCapacity = static_cast<int>(n) + m_capacity + 1024;
        char* grown = static_cast<char*>(MemRealloc(m_text, newCapacity));
        if (!grown)
            return 0;
        m_text = grown;
        m_capacity = newCapacity;
    }
    memcpy(m_text + len, scratch, n + 1);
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
