#include "Files/Code/Code_State.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Walk.h"
#include "Files/Code/Code_GCCollect.h"
#include "Files/Code/Code_JSCompare.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Support/Support_DebugLink.h"
#include "Files/Support/Support_FrameClock.h"
#include "Files/Support/Support_Profiler.h"
#include "Files/Support/Support_Random.h"
#include "Files/Support/Support_Settings.h"
#include "Platform/Clock/Clock.h"
#include "Platform/MemoryManager.h"
#include "Platform/FileSystem/FileSystem.h"

void Foundation_ResetState()
{
    // The runner's start-up installs the callback that makes a failed
    // allocation the game's error; a program back at its start has none, so
    // that work after a reset fails as before any game ran.
    MemoryErrorCallback = nullptr;
    GC_ResetState();
    ObjectTable_Reset();
    g_VariableInstanceCount = 0;
    g_bGameRunning = false;
    Builtin_FreeAll();
    CurrentBuiltinName = "";
    CodeDoor_Reset();
    CodeWalk_Reset();
    ResetStringScratch();
    CurrentArrayOwner = 0;
    CurrentValueContainer = nullptr;
    LastElementArray = nullptr;
    ArrayIndexError = ArrayIndexErrorRecord{false, 0, 0, 0, 0};
    g_CompareEpsilon = 1e-08;
    Random_SetSeed(0);
    g_SpineErrorCount = 0;
    g_SpineErrorBuffer[0] = '\0';
    g_FrameClock = CFrameClock();
    g_bErrorsSuppressed = false;
    g_ErrorCaughtByCode = nullptr;
    g_bErrorRaised = false;
    Settings_Reset();
    Profiler_ResetState();
    DebugLink_ResetState();
    Clock_Install(nullptr);
    FileSystem_Install(nullptr);
}
