#include "Talvexion.h"

#include "Files/Buffer/Buffer_Gif.h"
#include "Files/Buffer/Buffer_Graphics.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Debug/Debug_Main.h"
#include "Files/Runner/Runner_Console.h"
#include "Files/Support/Support_DebugLink.h"
#include "Files/Support/Support_Profiler.h"
#include "Files/Tags/TagManager.h"
#include "Files/TimeLine/Sequence_Load.h"
#include "Files/TimeLine/Sequence_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Support/Support_Random.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GCCollect.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Variable_BuiltIn.h"
#include "Files/Background/Background_Main.h"
#include "Files/Run/Variable_BuiltIn_Accessors.h"
#include "Files/Graphics_API/Image_Main.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Extension/Extension_Services.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_Text.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Platform.h"
#include "Files/Graphics/Graphics_BuiltinImage.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Splash.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/Image_Main.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_Main.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Networking/Http_Request.h"
#include "Files/Networking/Network_Main.h"
#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Collision.h"
#include "Files/Run/Run_Deferred.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Files/Runner/Runner_LoadGame.h"
#include "Files/Runner/Runner_Uncaught.h"
#include "Files/Script/Script_Main.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Linux/Support_Platform.h"
#include "Platform/Clock/Clock.h"
#include "Files/Support/Support_CRC32.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_HighScore.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Files/Extension/Extension_DLL.h"
#include "Linux/TalvexionM.h"
#include "Linux/X11_DialogM.h"
#include "Linux/Window/Window.h"
#include "Linux/Window/X11_DriverGuardM.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Files/Steam/Steam_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Libraries.h"

#include <cstdlib>
#include <unistd.h>
#include <ctime>

std::string g_CommandLine;
bool g_bRestart = false;
char* g_pNextGameName = nullptr;
int64_t g_GameStartTime = 0;

namespace
{

// Frames the bundle's splash image is shown for.
constexpr int32_t kSplashFrames = 180;

// The memory manager's error callback: an allocation that fails becomes a
// script error that try/catch can see.
void MemoryErrorToRuntimeError(const char* text, int)
{
    RuntimeErrorText(text);
}

// Audio start-up opens the output device before anything of the game runs.
bool InitAudioAndRunGlobals()
{
    Audio_Init();
    Run_ResetGlobals();
    return true;
}

// The sounds of the default group become playable once everything else of
// the game is prepared.
bool PrepareSounds()
{
    Audio_PrepareSounds();
    return true;
}

// The instances extension initialisation and finalisation functions run as:
// in no room and no list, so the collector reclaims each once the call that
// used it is over.
ZrObjectBase* MakeExtensionInstance(bool forFinalisation)
{
    return CInstance::New(0, forFinalisation ? 0 : g_InternalObjectIndex, false, 0.0f, 0.0f);
}

// The render state the game starts with is kept at the bottom of the GPU
// state stack.
bool PushInitialRenderState()
{
    g_RenderStateManager.Push();
    return true;
}

// The steps of the game's preparation, in their order: audio start-up and
// the run globals' reset, extensions ("Extension_Prepare() ", cannot fail),
// scripts ("Script_Prepare() ", "Failed to compile the scripts."),
// timelines, objects and rooms, sequences (no line, "Failed to
// prepare Sequences"), the sounds (no line) and the first render state
// ("InitGraphics() ").
constexpr PrepareStep kPrepareSteps[] = {
    {nullptr, InitAudioAndRunGlobals, nullptr},
    {"Extension_Prepare() ", Extension_Prepare, nullptr},
    {"Script_Prepare() ", Script_Prepare, "Failed to compile the scripts."},
    {"TimeLine_Prepare() ", TimeLine_Prepare, "Failed to compile the actions in the time lines."},
    {"Object_Prepare() ", Object_Prepare, "Failed to compile the actions in the objects."},
    {"Room_Prepare() ", Room_Prepare, "Failed to compile the actions in the objects."},
    {nullptr, Sequence_BindEventFunctions, "Failed to prepare Sequences"},
    {nullptr, PrepareSounds, nullptr},
    {"InitGraphics() ", PushInitialRenderState, nullptr},
};

} // namespace

void Runner_InstallExtensionServices()
{
    DsMap_InstallExtensionServices();
    Buffer_InstallExtensionServices();
    Http_InstallExtensionServices();
    Network_InstallExtensionServices();
    g_ExtensionInstanceHooks.make = MakeExtensionInstance;
    Run_ExtensionInit = Extension_CallInit;
    Run_ExtensionFinal = Extension_CallFinal;
    // Game end puts the text drawing state back.
    Run_TextReset = Text_Reset;
    // The platform builtins read every mouse device through the input layer.
    g_PlatformLaterServices.windowMouseX = IO_GetMouseRawX;
    g_PlatformLaterServices.windowMouseY = IO_GetMouseRawY;
}

bool Runner_InitCore()
{
    MemoryErrorCallback = MemoryErrorToRuntimeError;
    Runner_InstallExtensionServices();
    // Each game of an -exit chain starts with the GUI settings and the pause
    // event of its own.
    DisplayGui_Reset();
    g_bPaused = g_bPauseRequested = false;
    BuiltinImage_Init(BuiltinImage_DefaultTable());
    Timing_Init();
    CRC32_InitTable();
    Draw_InitCircleTables();
    // The platform-builtins hook is empty on this platform.
    Window_Init();
    // The image decoders' state, and the PNG decoder for the window's icon.
    Image_Init();
    try
    {
        Particle_ResetAll();
        Command_InitGlobals();
        Path_Init();
        // The highscore table is set up and loaded when its builtins are
        // registered, once the save area is known.
        Run_ClearLoopCounters();
        Run_ClearDeferredQueues();
        Variable_BuiltIn_Init();
        InitCameraFunctions();
        // ProcessMessages: nothing on this platform.
    }
    catch (const ZrTXSException& e)
    {
        Runner_ReportUncaught(e);
    }
    return true;
}

void Runner_StartSequence()
{
    try
    {
        // The error form is the error layer's dialog request (its text and
        // ignore flag), which the dialog window shows.
        g_pDebugLog->Output("Create Error Form\n");
        g_pDebugLog->Output(
            "\n***************************************\n*     Vesk Games Runner v%d.%d(%d)[r%d]    "
            "*\n***************************************\t \n",
            1, 0, 999, 32908);
        RunnerLoadGame();
        g_GameStartTime = int64_t(time(nullptr));

        g_pDebugLog->Output("Get Resolution\n");
        GameFile_PreScan(g_LoadedGame.image, g_LoadedGame.size);

        g_pDebugLog->Output("Create Window\n");
        Window().create(g_HeaderWindowWidth, g_HeaderWindowHeight);

        g_pDebugLog->Output("Init Graphics\n");
        // The first programs compiled on the new context are the driver's
        // next large requests for memory after the context itself.
        bool graphicsUp = false;
        X11_WithDriverGuard([&] { graphicsUp = Runner_InitGraphics(); });
        if (!graphicsUp)
            return;
        g_pDebugLog->Output("IO Init\n");
        IO_Init();
        g_pDebugLog->Output("Process Messages\n"); // nothing to process on this platform
        g_pDebugLog->Output("Splash!\n");          // no platform splash: the bundle's comes later
        g_pDebugLog->Output("Start Frame\n");
        GR_StartFrame();
        g_pDebugLog->Output("Part Create Textures\n");
        Particle_InitShapeTextures();
        g_pDebugLog->Output("Debug Init Remote Interface\n");
        g_pDebugLog->Output("VM Init\n");
        Debug_ClearBreakpoints();
        Debug_StartServer();
        if (Debug_ServerExists() && !g_Debugger.version2)
        {
            // The older protocol carries the log with every status reply.
            g_pLogForwarder = Debug_AppendOutput;
            g_bForwardLogToDebugger = true;
        }

        g_pDebugLog->Output("Create Load Form\n");
        g_pDebugLog->Output("Do The Work\n");
        if (!LoadAndStartGame())
            g_bGamePreparationFailed = true;
        // Skeleton data that could not be read while loading is raised.
        if (g_SpineErrorCount > 0)
            RuntimeError("Spine Errors Detected: %d errors found - last error:\n%s\n see console output for "
                         "further errors",
                         g_SpineErrorCount, g_SpineErrorBuffer);
    }
    catch (const ZrTXSException& e)
    {
        Runner_ReportUncaught(e);
    }
}

bool Runner_InitGraphics()
{
    g_pDebugLog->Output("GR_D3D_Init()\n");
    if (!GR_D3D_Init(Window().nativeWindow(), g_HeaderWindowWidth, g_HeaderWindowHeight, g_HeaderInfoFlags))
        return false;
    Graphics_InstallRunServices();
    Graphics_InstallChunkReaders();
    Shader_InstallChunkReaders();
    Background_InstallChunkReaders();
    Font_InstallChunkReaders();
    Layer_InstallDrawServices();
    Buffer_InstallGraphicsServices();
    Audio_InstallOverlayViews();
    Sprite_InitTextures();
    Background_InitTextures();
    GR_PrepareDriverForDrawing();
    return true;
}

bool LoadAndStartGame()
{
    srand(unsigned(time(nullptr)));
    CRC32_InitTable();
    if (!LoadGameData())
    {
        g_pMainLog->Output("Failed to load the game\n");
        return false;
    }
    Variable_InitDefinedFlags();
    g_pDebugLog->Output("PrepareGame()\n");
    if (!PrepareGame())
    {
        g_bGamePreparationFailed = true;
        return true;
    }
    g_pDebugLog->Output("Run_Start\n");
    Run_Start();
    Audio_QueueSystemStatusEvent();
    return true;
}

bool PrepareGame_RunSteps(const PrepareStep* steps, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        const PrepareStep& step = steps[i];
        if (step.run == nullptr)
            continue;
        if (step.logLine != nullptr)
            g_pDebugLog->Output("%s\n", step.logLine);
        if (!step.run())
        {
            if (step.failureMessage != nullptr)
                ShowMessage(step.failureMessage);
            return false;
        }
    }
    g_pDebugLog->Output("Finished PrepareGame() \n");
    return true;
}

bool PrepareGame()
{
    return PrepareGame_RunSteps(kPrepareSteps, sizeof kPrepareSteps / sizeof kPrepareSteps[0]);
}

void Runner_PreShutdown()
{
    try
    {
        IO_Shutdown();
        Profiler::DumpAtExit();
    }
    catch (const ZrTXSException& e)
    {
        Runner_ReportUncaught(e);
    }
}

void Runner_Shutdown()
{
    try
    {
        // Every audio thread stops first: the mixing thread reads samples
        // that lie in the game file and in buffers, which go below, and no
        // thread may outlive the statics it uses.
        Audio_Quit();
        Gestures_Reset();
        DebugServer_Destroy();
        Network_Shutdown();
        Steam_Shutdown();
        Sequence_FreeAll();
        // Files a game left open reach the save area, then the highscores.
        FileFunctions_Shutdown();
        HighScore_Save();
        Builtin_FreeAll();
        MotionGrid_FreeAll();
        Room_Reset();
        InstanceIdMap_Clear();
        Collision_FreeTree();
        Collision_FreeStageState();
        Run_ClearCarriedInstances();
        ObjectLists_Free();
        Object_Shutdown();
        Particle_Shutdown();
        // Frozen vertex buffers let their GL objects go while GL is up.
        VertexBuffer_ReleaseGLBuffers();
        // Sprites, backgrounds, fonts and the default font give back their
        // textures while the texture table still holds them.
        Sprite_Free();
        Background_Shutdown();
        Font_Shutdown();
        Text_Shutdown();
        VertexFormat_FreeAll();
        Graphics_Shutdown();
        GR_Texture_FreeAll();
        Script_FreeAll();
        // The pending exception, the unhandled-exception handler and the
        // object layer's prototypes belong to the game that ends.
        JS_ResetExceptionState();
        JS_ResetGlobalReferences();
        Variable_Free();
        // Tag names point into the game data file.
        TagManager_Reset();
        // Fonts, the file builtins and timelines.
        Runner_FreeGameFile();
        Profiler::Free();
        GR_Finish();
        // The window is forgotten when it is released after this.
        Http_Shutdown(); // the running transfers are abandoned before their entries go
        Async_FreeAll(); // no entry outlives its game's maps
        Push_FreeAll();
        // The VM's debugger hook is freed here.
        Gif_FreeAll();
        Buffer_FreeAll();
        VertexBuffer_FreeAll();
        // The collector's first dispose pass: the batch the collector
        // thread may still hold is finished.
        GC_RunDisposeQueue();
        DS_FreeAll();
        // The final collection reclaims everything the ended game made; the
        // collector thread stops before the storage it uses goes.
        GC_ForgetGlobalObject();
        GC_FinalCollect();
        GC_RunDisposeQueue();
        GC_ResetGenerations();
        GC_StopThread();
    }
    catch (const ZrTXSException& e)
    {
        Runner_ReportUncaught(e);
    }
}

void Runner_ShowSplash()
{
    if (!LoadSave_BundleFileExists("splash.png"))
        return;
    g_bShowingSplash = true;
    for (int32_t frame = 0; frame < kSplashFrames; ++frame)
    {
        GR_StartFrame();
        Splash_Draw(1);
        GR_EndFrame(true);
        X11_ProcessPendingEvents();
    }
    Splash_Draw(-1);
    g_bShowingSplash = false;
}

void Runner_GameChange()
{
    // Starting another game also clears the error layer's aborting flag.
    Error_ClearAborting();
    if (g_pNextGameName == nullptr)
        return;
    g_CommandLine = Runner_RestartCommandLine(g_pNextGameName);
    g_bRestart = true;
    MemFree(g_pNextGameName);
    g_pNextGameName = nullptr;
}

int TalvexionMain(int argc, char** argv)
{
    g_pMainLog->Output("\n***************************************\n*     Vesk Games Linux Runner V1.3    "
                       "*\n***************************************\t \n");
    g_CommandLine = Runner_JoinArguments(argc, argv);
    g_pMainLog->Output("CommandLine: %s\n", g_CommandLine.c_str());

    const std::string exe = Platform_GetExePath();
    const size_t slash = exe.rfind('/');
    if (slash != std::string::npos)
    {
        const std::string directory = slash == 0 ? "/" : exe.substr(0, slash);
        if (chdir(directory.c_str()) != 0)
            g_pMainLog->Output("Unable to change to the directory %s\n", directory.c_str());
    }

    g_bRestart = true;
    while (g_bRestart)
    {
        MemoryManager::Init();
        g_pMainLog->Output("MemoryManager allocated: %d\n", int(MemoryManager::TotalAllocated()));
        // Each game of an -exit chain works out its own save area and
        // caption.
        LoadSave_ResetSavePrePend();
        MemFree(g_pIniDisplayName);
        g_pIniDisplayName = nullptr;

        Runner_ParseCommandLine(g_CommandLine.c_str());
        g_bRestart = false;
        if (!Runner_InitCore())
            return 0;
        Runner_StartSequence();
        Runner_ShowSplash();

        // The game ends once its loop has; a restart asked as it ends
        // starts it again.
        do
        {
            while (g_bGameRunning)
            {
                Window().drainEvents();
                if (Dialog_IsOpen())
                    Dialog_Tick(&g_Dialog);
                Run_Frame();
                if (g_bSwapAfterFrame)
                    Window().swapBuffers();
            }
        } while (Run_EndGame());
        // Whatever the game loaded stays loaded for the leak check at exit.
        Platform_PinLoadedLibraries();
        Runner_PreShutdown();
        Runner_Shutdown();
        Window().release();
        if (g_pExitGameName != nullptr)
        {
            g_pNextGameName = g_pExitGameName;
            g_pExitGameName = nullptr;
        }
        // A game that could not be prepared ends the process with an error,
        // the -exit chain with it.
        if (g_bGamePreparationFailed)
        {
            MemFree(g_pNextGameName);
            g_pNextGameName = nullptr;
            return 1;
        }
        Runner_GameChange();
        Command_FreeGlobals();
    }
    // The native function records go with the process; their libraries
    // stay open until it ends.
    DLL_FreeAll();
    return 0;
}
