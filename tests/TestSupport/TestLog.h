// The main log's lines while the scope lives.
#pragma once

#include "Files/Support/Support_Console.h"

#include <string>

// The previous log is saved before the constructor's body replaces it, so nested captures restore
// correctly when they end in reverse order.
struct MainLogCapture
{
    TErrStreamConsole console;
    tagIConsole* old = g_pMainLog;
    MainLogCapture() { g_pMainLog = &console; }
    ~MainLogCapture() { g_pMainLog = old; }
    MainLogCapture(const MainLogCapture&) = delete;
    MainLogCapture& operator=(const MainLogCapture&) = delete;
    std::string Text() const { return console.Text(); }
};
