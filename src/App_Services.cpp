/*
 * Connects the program's subsystems and can return all of them to their start-up state.
 * App_InstallServices fills global tables of function pointers, some directly and some through a
 * subsystem's own install function, so that one layer can call another through a slot.
 * Program_ResetAll walks a fixed table of reset functions and then installs the services again,
 * because the resets go back to a point before installation.
 */
#include "App_Services.h"

#include "Files/Code/Code_Services.h"
#include "Files/Debug/Debug_Main.h"
#include "Files/Code/Code_State.h"
#include "Files/Runner/Runner_State.h"
#include "Files/Code/Code_VMServices.h"
#include "Files/Extension/Extension_Function.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_RegisterAll.h"
#include "Files/Networking/Network_Main.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/IO/IO_Main.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Main.h"
#include "Linux/TalvexionM.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Run/Run_Services.h"
#include "Files/Runner/Runner_Console.h"
#include "Files/Support/Linux/Support_Platform.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_State.h"
#include "Files/Sprite/Assets_State.h"
#include "Files/Steam/Steam_Main.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_DsServices.h"
#include "Files/Support/Support_Settings.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Tags/Asset_Lookup.h"
#include "Files/Tags/TagManager.h"
#include "Files/TimeLine/Sequence_Manager.h"
#include "Files/TimeLine/Sequence_Services.h"

namespace
{

// A function pointer accepts only a function of its exact type, so any conversion of the id or the
// result happens in this call.
int ExtensionArgCount(int32_t id)
{
    return Extension_GetArgCount(id);
}

} // namespace

// Runs again at the end of every Program_ResetAll, so each step added here must bear repeating.
// The plain assignments do, since they store the same address again.
void App_InstallServices()
{
    Console_Install();
    Console_InstallPlatformLog();
    Settings_InstallServices();
    // Only the address is stored: installing runs no frame.
    g_X11ExposeFrame = Run_Frame;
    g_GameFileServices.registerBuiltins = Function_RegisterAll;
    g_GameFileServices.optionsIniRead = IO_ReadIniOptions;
    Interpreter_InstallServices();
    World_InstallServices();
    Assets_InstallServices();
    Layers_InstallServices();
    Sequences_InstallServices();
    Audio_InstallServices();
    Data_InstallServices();
    Physics_InstallServices();
    Network_InstallServices();
    Debugger_InstallServices();
    g_ExtensionServices.findByName = Extension_FindByName;
    g_ExtensionServices.argCount = ExtensionArgCount;
    // Set after Interpreter_InstallServices, so these values stand whatever that call writes to
    // the same table.
    g_InterpreterHostServices.extensionCall = Extension_Call;
    g_InterpreterHostServices.showMessage = ShowMessage;
    TagManager_InstallChunkReader();
    g_AssetLookupServices.findSound = Audio_FindSound;
    // Sequences play their audio tracks on emitters of the audio layer.
    g_SequenceAudio.createEmitter = Audio_CreateEmitter;
    g_SequenceAudio.freeEmitter = Audio_FreeEmitter;
    g_SequenceAudio.setEmitterPosition = Audio_SetEmitterPosition;
    g_SequenceAudio.setEmitterGain = Audio_SetEmitterGain;
    g_SequenceAudio.setEmitterPitch = Audio_SetEmitterPitch;
    g_SequenceAudio.playSound = Audio_PlaySound;
    g_SequenceAudio.stopSound = Audio_StopSound;
    g_SequenceAudio.isPaused = Audio_IsPaused;
    g_SequenceAudio.pauseSound = Audio_PauseSound;
    g_SequenceAudio.resumeSound = Audio_ResumeSound;
    g_SequenceAudio.setTrackPos = Audio_SetTrackPos;
    Steam_InstallServices();
}

namespace
{

// The program-wide state, one home per owner, the latest layer first. Each
// reset leaves its owner as it is before main runs (static initialisation)
// and App_InstallServices.
struct StateHome
{
    const char* owner;
    // Called without a null test, so every entry needs a function.
    void (*reset)();
};
// Array order is run order. World_ResetState, for example, runs before Interpreter_ResetState and
// Foundation_ResetState, so it may still use those two but nothing listed above it. Place a new
// entry above everything its reset relies on.
constexpr StateHome kStateHomes[] = {
    {"steam: the client library, its areas and requests", Steam_ResetState},
    {"debugger: the debug server, breakpoints and stepping", Debugger_ResetState},
    {"physics: fixture and joint tables", Physics_ResetState},
    {"networking: sockets, servers and their settings", Network_ResetState},
    {"data structures and buffers", Data_ResetState},
    {"audio", Audio_ResetState},
    {"input", IO_Reset},
    {"sequences and animation curves", Sequences_ResetState},
    {"layers", Layers_ResetState},
    {"assets: sprites, fonts, text, backgrounds and tilesets", Assets_ResetState},
    {"assets: tags", TagManager_Reset},
    {"graphics: the GPU state, textures, shaders and vertex formats", Graphics_Reset},
    {"instances, objects, rooms and the game loop", World_ResetState},
    {"game data file and runner host", Host_ResetState},
    {"date builtins: the time zone setting", Date_ResetState},
    {"debug builtins: resource counters and switches", Debug_ResetState},
    {"interpreter, variables and scripts", Interpreter_ResetState},
    {"runtime foundation and value model", Foundation_ResetState},
};

} // namespace

// Settings a caller made on top of the installed services must be made again afterwards, as
// FuzzInput::Reset does with its quiet log.
void Program_ResetAll()
{
    for (const StateHome& home : kStateHomes)
        home.reset();
    // Has to follow the loop, since a later reset could clear slots filled earlier.
    App_InstallServices();
}
