/*
 * Applies the "Linux" section of options.ini to the runner's global settings.
 * Runner_ReadOptionsIni looks up one key at a time, and an absent key leaves its setting as it
 * was. The order matters in places: extensions get the file before the remaining keys are read,
 * and debugIP comes after NewDebugger so that it can override it. Texts that are kept are copied
 * into blocks of their own, so they do not depend on the IniFile.
 */
#include "Files/Runner/Runner_CommandLine.h"

#include "Files/Code/Code_RuntimeError.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_IniFile.h"
#include "Files/Support/Support_Settings.h"
#include "Platform/MemoryManager.h"

#include <cstdlib>
#include <cstring>

namespace
{
constexpr char kSection[] = "Linux";

// Takes a length so that part of a value can be copied, such as the host before a colon; the
// terminator is added here.
char* CopyBytes(const char* text, size_t length)
{
    char* copy = static_cast<char*>(MemAllocNoClear(length + 1));
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}


// "True" and "False", else the truth of the base-10 value; an absent key
// leaves the setting as it was.
void ReadOrientation(const IniFile& ini, const char* key, bool* setting)
{
    const IniKey* k = ini.FindKey(kSection, key);
    if (k == nullptr)
        return;
    // The comparison is case-sensitive; any other spelling goes through the number conversion.
    if (strcmp(k->value, "True") == 0)
        *setting = true;
    else if (strcmp(k->value, "False") == 0)
        *setting = false;
    else
        *setting = Text_Base10(k->value) != 0;
}
// A positive byte count, factor or time; an absent key, or one below 1, leaves
// the setting as it was.
void ReadBound(const IniFile& ini, const char* key, int64_t* setting)
{
    const IniKey* k = ini.FindKey(kSection, key);
    if (k == nullptr)
        return;
    // strtoll stops at the first character that is no digit: "12kb" gives 12, while "abc" gives 0
    // and is ignored like "-5". A value too large for the type is clamped to its maximum.
    const long long value = strtoll(k->value, nullptr, 10);
    if (value >= 1)
        *setting = int64_t(value);
}
} // namespace

// Does nothing on this platform; the orientation flags still keep what was read.
void Platform_SetAllowedOrientations(bool, bool, bool, bool) {}

void Runner_ReadOptionsIni(const IniFile& ini)
{
    if (const IniKey* k = ini.FindKey(kSection, "DisplayName"))
    {
        MemFree(g_pIniDisplayName);
        g_pIniDisplayName = CopyBytes(k->value, strlen(k->value));
        g_pMainLog->Output("INI DisplayName=%s\n", g_pIniDisplayName);
    }

    // Before graphics start: a library's PreGraphicsInitialisation, per section.
    Extension_PreGraphicsInit(ini);

    ReadOrientation(ini, "OrientLandscape", &g_bOrientLandscape);
    ReadOrientation(ini, "OrientLandscapeFlipped", &g_bOrientLandscapeFlipped);
    ReadOrientation(ini, "OrientPortrait", &g_bOrientPortrait);
    ReadOrientation(ini, "OrientPortraitFlipped", &g_bOrientPortraitFlipped);
    // The parameter order differs from the reading order above: both unflipped flags come first,
    // then both flipped ones.
    Platform_SetAllowedOrientations(g_bOrientLandscape, g_bOrientPortrait, g_bOrientLandscapeFlipped,
                                    g_bOrientPortraitFlipped);

    ReadBound(ini, "HttpMaxResponseSize", &g_Settings.optionsIni.httpMaxResponseBytes);
    ReadBound(ini, "UnzipMaxTotalSize", &g_Settings.optionsIni.unzipMaxTotalBytes);
    ReadBound(ini, "UnzipMaxRatio", &g_Settings.optionsIni.unzipMaxRatio);
    ReadBound(ini, "SocketSendQueueSize", &g_Settings.optionsIni.socketSendQueueBytes);
    ReadBound(ini, "DebuggerHandshakeTimeout", &g_Settings.optionsIni.debuggerHandshakeTimeoutMs);
    ReadBound(ini, "DebuggerFragmentMaxInstructions",
              &g_Settings.optionsIni.debuggerFragmentMaxInstructions);
    ReadBound(ini, "DebuggerFragmentMaxTime", &g_Settings.optionsIni.debuggerFragmentMaxTimeMs);
    ReadBound(ini, "DebuggerFragmentMaxMemory", &g_Settings.optionsIni.debuggerFragmentMaxMemoryBytes);
    ReadBound(ini, "VMStackMaxSize", &g_Settings.optionsIni.vmStackMaxBytes);
    ReadBound(ini, "ArrayMaxLength", &g_Settings.optionsIni.arrayMaxLength);

    if (const IniKey* k = ini.FindKey(kSection, "Debug"))
    {
        // Can only switch these on: a zero leaves both as they were, whereas Trace and NewDebugger
        // below also switch off.
        if (Text_Base10(k->value) != 0)
        {
            g_DebugOverlayFlags = 2;
            g_bPhysicsAssertHook = true;
        }
    }
    if (const IniKey* k = ini.FindKey(kSection, "Trace"))
        g_bScriptTrace = Text_Base10(k->value) != 0;
    if (const IniKey* k = ini.FindKey(kSection, "NewDebugger"))
        g_bDebuggerRequested = Text_Base10(k->value) != 0;

    if (const IniKey* k = ini.FindKey(kSection, "debugIP"))
    {
        const char* value = k->value;
        // Splits at the last colon: "devbox:6502" gives host "devbox" and port 6502. Without a
        // colon the whole value is the host and the port keeps its earlier value.
        const char* colon = strrchr(value, ':');
        MemFree(g_pDebuggerHost);
        if (colon != nullptr)
        {
            g_pDebuggerHost = CopyBytes(value, static_cast<size_t>(colon - value));
            g_DebuggerPort = Text_Base10(colon + 1);
        }
        else
        {
            g_pDebuggerHost = CopyBytes(value, strlen(value));
        }
        // Naming a host is itself a request for the debugger, even when NewDebugger was 0.
        g_bDebuggerRequested = true;
        g_pMainLog->Output("debugIP=%s Port=%d\n", g_pDebuggerHost, g_DebuggerPort);
    }
}
