/*
 * Formats printf-style lines and passes them to the installed sink, dropping them before any
 * formatting work when there is none.
 */
#include "Platform/Platform_Log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

PlatformLogServices g_PlatformLogServices = {nullptr};

void Platform_LogText(const char* text)
{
    if (void (*write)(const char*) = g_PlatformLogServices.writeText)
        write(text);
}

void Platform_Log(const char* format, ...)
{
    if (g_PlatformLogServices.writeText == nullptr)
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < 0)
        return;
    // The length excludes the terminator, so 511 characters still fit the buffer and 512 do not.
    if (size_t(length) < sizeof text)
    {
        Platform_LogText(text);
        return;
    }
    // A long path: formatted again at its full length.
    std::string longer(size_t(length) + 1, '\0');
    // The first vsnprintf consumed args, so the list must be started again.
    va_start(args, format);
    vsnprintf(longer.data(), longer.size(), format, args);
    va_end(args);
    Platform_LogText(longer.c_str());
}
