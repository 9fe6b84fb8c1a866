#include "Files/Run/Run_Main.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GCCollect.h"
#include "Files/Code/Code_Object.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_AudioHooks.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_InputHooks.h"
#include "Files/Run/Run_LayerHooks.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Runner/Runner_Uncaught.h"
#include "Platform/Clock/Clock.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_DebugLink.h"
#include "Files/Support/Support_Profiler.h"
#include "Files/Support/Support_Settings.h"
#include "Files/Support/Support_FrameClock.h"
#include "Linux/Window/X11_WindowM.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Thread.h"

#include <algorithm>

int32_t PendingRoomCommand = ROOM_COMMAND_NONE;
RunAudioHooks g_RunAudioHooks = {};
RunLayerHooks g_RunLayerHooks = {};
bool g_bSwapAfterFrame = true;
bool g_bPausedByDebugger = false;
bool g_bFrameTimingWait = true;
Mutex* Run_FrameMutex = nullptr;
RunCounters g_RunCounters = {};
RunGraphicsServices g_RunGraphics;

namespace
{

// Microseconds to wait this frame; 0 when the version-2 clock measures the
// frame instead of pacing it.
int64_t WaitBudget(int64_t now, int32_t rate)
{
    if (g_GameFile.version2Mode && g_FrameClock.FramesPerSecond() <= 0.0)
        return 0;
    const int64_t elapsed = now - g_RunCounters.frameStartTime;
    float w = 1000000.0f / float(rate) - float(elapsed);
    if (w < 0.0f)
        w = 0.0f;
    const int64_t budget = int64_t(w);
    return std::min<int64_t>(budget, 1000000);
}

void CountFrame()
{
    const int64_t t = Timing_Time();
    g_RunCounters.frameStartTime = t;
    if (t < g_RunCounters.secondStartTime)
        g_RunCounters.secondStartTime = t;
    if (t / 1000000 > g_RunCounters.secondStartTime / 1000000)
    {
        g_RunCounters.fps = g_RunCounters.framesThisSecond;
        g_RunCounters.framesThisSecond = 0;
        g_RunCounters.secondStartTime = t;
    }
    ++g_RunCounters.framesThisSecond;
}

} // namespace

int32_t Run_TargetRate()
{
    if (g_GameFile.version2Mode)
        return g_FrameClock.FramesPerSecond() > 0.0 ? int32_t(g_FrameClock.GetFrameRate()) : 60;
    if (Run_Room == nullptr)
        return 60;
    if (Run_Room->m_speed < 1)
        Run_Room->m_speed = 1;
    return Run_Room->m_speed;
}

void Run_ClearLoopCounters()
{
    g_RunCounters = RunCounters{};
}

static bool RunStep();

void Run_Frame()
{
    if (g_DebugLink.resumeBreakpoints != nullptr)
        g_DebugLink.resumeBreakpoints();
    Profiler::Begin();
    ResetStringScratch();
    // The memory manager's reserve, given up for the report of an
    // allocation that failed, comes back for the next one.
    MemoryManager::FrameTick();
    int64_t now = Timing_Time();
    if (now < g_RunCounters.frameStartTime)
        g_RunCounters.frameStartTime = now;
    if (g_GameFile.version2Mode)
        g_FrameClock.Tick();
    const int32_t rate = std::max(Run_TargetRate(), 1);
    const int64_t budget = WaitBudget(now, rate);

    if (g_bFrameTimingWait)
    {
        if (g_RunGraphics.timingBegin != nullptr)
            g_RunGraphics.timingBegin(0xff804040u, "TimingWait");
        if (budget > 0)
        {
            const ProfileScope marker(PROFILE_RoomSpeedSync);
            const int64_t t0 = Timing_Time();
            // The spare time also deletes retired script objects from the
            // object pools' free lists, checking the clock after every 8.
            Run_DeleteRetiredObjects(t0, budget);
            Timing_Sleep(std::max<int64_t>(0, t0 + budget - Timing_Time()), true);
        }
        if (g_RunGraphics.timingEnd != nullptr)
            g_RunGraphics.timingEnd();
    }
    CountFrame();

    // The frame's lock, released on every way out of the frame.
    struct FrameLock
    {
        Mutex* mutex;
        explicit FrameLock(Mutex* m) : mutex(m)
        {
            if (mutex != nullptr)
                mutex->Lock();
        }
        ~FrameLock()
        {
            if (mutex != nullptr)
                mutex->Unlock();
        }
    } frameLock(Run_FrameMutex);
    try
    {
        RunnerStageScope stage("the frame");
        if (g_RunAudioHooks.tick != nullptr)
        {
            const ProfileScope marker(PROFILE_SoundTick);
            g_RunAudioHooks.tick();
        }
        // A game the debugger paused takes no step; the debugger is still
        // served.
        if (!g_bPausedByDebugger && !RunStep())
            return;
        Profiler::EndFrame();
        if (g_DebugLink.poll != nullptr)
            g_DebugLink.poll();
    }
    catch (const ZrTXSException& e)
    {
        Runner_ReportUncaught(e);
    }
}

// One unpaused frame's work: the scene with the game step, then the room
// command; false when the game loop ends.
static bool RunStep()
{
    if (g_DeviceResetCountdown >= 2)
    {
        --g_DeviceResetCountdown;
    }
    else if (g_DeviceResetCountdown == 1)
    {
        if (g_RunGraphics.resetDevice != nullptr)
            g_RunGraphics.resetDevice();
        g_DeviceResetCountdown = 0;
    }
    if (g_RunGraphics.startFrame != nullptr)
        g_RunGraphics.startFrame();
    if (g_ProfilerSampling)
        Profiler::BeginFrame();
    DoAStep();
    if (g_ProfilerSampling)
        Profiler::PopFrame();
    if (g_RunInputHooks.drawVirtualKeys != nullptr)
        g_RunInputHooks.drawVirtualKeys();
    if (g_RunGraphics.endFrame != nullptr)
        g_RunGraphics.endFrame(PendingRoomCommand < 0 && g_RunGlobals.drawingEnabled);
    g_bSwapAfterFrame = PendingRoomCommand < 0;
    return Run_DoRoomCommand();
}

namespace
{

constexpr char kRestartStage[] = "the restart of the game";
constexpr char kRestartQuitDropped[] = "Game restart dropped: the game quits\n";

// Runs fn in the runner's stage: a script exception that nothing caught is
// reported there, so that an error of the game's unhandled-exception
// handler names the stage.
template <typename Fn> bool InStage(const char* stage, Fn fn)
{
    RunnerStageScope scope(stage);
    try
    {
        return fn();
    }
    catch (const ZrTXSException& e)
    {
        Runner_ReportUncaught(e);
    }
}

// Starts the game again after EndGame (a restart).
bool RestartGame()
{
    return InStage(kRestartStage,
                   []
                   {
                       if (g_RunInputHooks.gameRestarted != nullptr)
                           g_RunInputHooks.gameRestarted();
                       // The debugger's suspended breakpoints go back in
                       // here, with the debugger. The game data file is not
                       // read again.
                       return StartGame();
                   });
}

// The game ends for a restart. The events that run as it ends (Room End,
// Game End, Clean Up) may ask for its end, which is later and wins: the
// game stays ended, and the log names the restart dropped. A quit then (an
// error that aborts the game) ends it too.
bool EndGameForRestart()
{
    InStage(kRestartStage,
            []
            {
                EndGame();
                return true;
            });
    if (PendingRoomCommand == ROOM_COMMAND_GAME_END || PendingRoomCommand == ROOM_COMMAND_QUIT)
    {
        g_pMainLog->Output("%s", PendingRoomCommand == ROOM_COMMAND_QUIT
                                     ? kRestartQuitDropped
                                     : "Game restart dropped: the game's end was asked after it\n");
        // The loop ends, and its end finds the game ended.
        g_bGameRunning = false;
        return false;
    }
    return RestartGame();
}

} // namespace

bool Run_DoRoomCommand()
{
    switch (PendingRoomCommand)
    {
    case ROOM_COMMAND_NONE:
        return true;
    case ROOM_COMMAND_GAME_END:
    case ROOM_COMMAND_QUIT:
        g_bGameRunning = false;
        return false;
    case ROOM_COMMAND_RESTART:
        return EndGameForRestart();
    default:
        if (PendingRoomCommand >= 0)
        {
            // The game's end, a quit or a restart asked while the room
            // ended is carried out now, as it would have been without the
            // switch.
            if (InStage("the change of room", [] { return SwitchRoom(PendingRoomCommand); }))
                return Run_DoRoomCommand();
        }
        else
            PendingRoomCommand = ROOM_COMMAND_NONE; // no such command
        return true;
    }
}

bool Run_EndGame()
{
    const int32_t command = PendingRoomCommand;
    InStage("the end of the game",
            []
            {
                EndGame();
                return true;
            });
    if (PendingRoomCommand != ROOM_COMMAND_RESTART)
        return false;
    if (command != ROOM_COMMAND_GAME_END)
    {
        // The window was closed, or an error quits.
        g_pMainLog->Output("%s", kRestartQuitDropped);
        return false;
    }
    g_pMainLog->Output("Game end dropped: the game's restart was asked after it\n");
    g_bGameRunning = true;
    RestartGame();
    return true;
}

void Run_DeleteRetiredObjects(int64_t start, int64_t budget)
{
    for (int32_t kind = 0; kind < OBJECT_KIND_COUNT; ++kind)
    {
        ZrObjectBase* object = ObjectFreeList(kind);
        int32_t count = 0;
        while (object != nullptr)
        {
            ZrObjectBase* next = object->m_freeNext;
            delete object;
            object = next;
            if (++count % 8 == 0 && Timing_Time() - start > budget)
            {
                ObjectFreeList_SetHead(kind, object);
                return;
            }
        }
        ObjectFreeList_SetHead(kind, nullptr);
    }
}

void Run_CollectorSlice()
{
    // The step's "Garbage Collector" timing bar encloses this.
    GC_Collect(-1);
}

void Run_Start()
{
    if (!g_bGameRunning)
    {
        g_bGameRunning = true;
        if (!InStage("the start of the game", StartGame))
            return;
    }
    g_bPausedByDebugger = false;
    const int64_t now = Timing_Time();
    g_RunCounters.frameStartTime = now;
    g_RunCounters.secondStartTime = now;
    g_RunCounters.fps = 0;
    g_RunCounters.framesThisSecond = 0;
    g_pMainLog->Output("**********************************.\n");
    g_pMainLog->Output("Entering main loop.\n");
    g_pMainLog->Output("**********************************.\n");
    g_RunCounters.lastStepTime = now;
    if (g_Settings.header.info.debugFlags == 0)
        Profiler::Init(g_Settings.commandLine.profileDumpFileName, g_Settings.commandLine.profileDumpFrames);
    if (g_DebugLink.waitingForFirstRun != nullptr && g_DebugLink.waitingForFirstRun())
    {
        g_bPausedByDebugger = true;
        g_pMainLog->Output("...Waiting for debugger to connect...\n");
    }
}
