/*
 * Defines the settings record, resets it, and gives the file layer callbacks into it.
 */
#include "Files/Support/Support_Settings.h"

#include "Platform/FileSystem/LoadSave.h"
#include "Platform/MemoryManager.h"

#include <initializer_list>

RunnerSettings g_Settings;

void Settings_Reset()
{
    CommandLineSettings& c = g_Settings.commandLine;
    // An owned text missing from this list would leak, since the assignment below overwrites its
    // pointer.
    for (char** text : {&c.gameFileName, &c.exitGameName, &c.inputRecordFileName, &c.profileDumpFileName,
                        &c.minidumpDir, &c.dirOption, &c.zrDebugPath, &g_Settings.optionsIni.displayName,
                        &g_Settings.optionsIni.debuggerHost})
    {
        MemFree(*text);
        *text = nullptr;
    }
    IniFile* ini = g_Settings.optionsIni.ini;
    g_Settings = RunnerSettings{};
    g_Settings.optionsIni.ini = ini;
}

void Settings_InstallServices()
{
    // Each call reads g_Settings afresh, so later loads and resets need no reinstall.
    g_LoadSaveServices.gameName = [] { return g_Settings.header.gameName; };
    g_LoadSaveServices.fileSandboxOff = [] { return g_Settings.options.fileSandboxOff; };
}
