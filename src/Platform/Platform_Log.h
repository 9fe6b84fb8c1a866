// Log lines of the platform files (the memory manager, the file layer). They
// go to the runner's main log through a sink that the console installs at
// start-up (Console_InstallPlatformLog); until then, and in programs that
// install none, they are dropped, as the main log's placeholder drops them.
#pragma once

struct PlatformLogServices
{
    // Writes text (one or more whole lines) to the main log.
    void (*writeText)(const char* text);
};
extern PlatformLogServices g_PlatformLogServices;

void Platform_LogText(const char* text);
void Platform_Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
