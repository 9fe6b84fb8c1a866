/*
 * Brings program-wide runner state back to its start-up values in one call, mixing calls to other
 * modules' release and reset functions with direct assignments to plain globals.
 */
#include "Files/Runner/Runner_State.h"

#include "Files/Code/Code_EventContext.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Function/Function_Platform.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Runner/Runner_Console.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Runner/Runner_LoadGame.h"
#include "Linux/TalvexionM.h"
#include "Platform/FileSystem/LoadSave.h"

void Host_ResetState()
{
    Runner_FreeGameFile();
    GameFile_Reset();
    GameFile_ClearChunkReaders();
    Options_ResetState();
    // The requests are freed while Async_FreeBuffer is still installed; the next lines remove that
    // hook.
    Async_FreeAll();
    Async_FreeBuffer = nullptr; // the buffer layer's, installed with its builtins
    Async_BufferSerial = nullptr;
    g_AsyncLoad = -1;
    g_EventDataMap = -1;
    LoadSave_ResetSavePrePend();
    Sandbox_Clear(g_SandboxReadList);
    Sandbox_Clear(g_SandboxWriteList);
    Runner_ClearParameters();
    g_OutputFileName.clear();
    g_DebugOutputFileName.clear();
    g_bForwardLogToDebugger = false;
    g_pLogForwarder = nullptr;
    // Aimed at the dummy console and not nulled, since callers such as Script_Init log through
    // this pointer without a null test.
    g_pDebugLog = &g_DummyConsole;
    Extension_FreeAll();
    g_bShowingSplash = false;
    g_bPauseRequested = false;
    g_MouseX = g_MouseY = 0;
}
