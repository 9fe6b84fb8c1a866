/*
 * Ties script-callable functions for ending, restarting, saving, loading, pausing and pacing the
 * game to the engine routines that do the work. The two registration functions at the end map
 * script names to the handlers above them. Some handlers take the raw argument array and write the
 * result themselves, while others are plain typed functions wrapped by Builtin_Bind. The speed
 * pair works on the one frame rate held by g_FrameClock, so a rate set in either unit can be read
 * back in the other.
 */
#include "Files/Function/Function_Game.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_EventContext.h"
#include "Files/Code/Code_VMFragment.h"
#include "Files/Function/Function_GameBuiltins.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Save.h"
#include "Platform/Clock/Clock.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_FrameClock.h"

#include <algorithm>

namespace
{

void F_GameEnd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // Stored before the check below, so a repeated call while the game is ending can still replace
    // the exit code, though it goes no further. With no argument the code keeps its earlier value.
    if (argc >= 1)
        GameExitCode = GetArgInt32(args, 0);
    if (Command_GameEnding())
        return;
    g_pMainLog->Output("###game_end###%d\n", GameExitCode);
    // The game's end scripts run through a door: nothing is held here.
    const CodeDoor endScripts;
    // Must stay after endScripts, whose scope lasts until this call has returned.
    Command_GameEnd();
}

void F_GameRestart(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    Command_GameRestart();
}

// game_save, game_load, game_save_buffer and game_load_buffer set no result.
void GameSave(const char* name)
{
    Game_SaveToFile(name);
}
void GameLoad(const char* name)
{
    Game_QueueLoadFile(name);
}
void GameSaveBuffer(int32_t buffer)
{
    Game_SaveToBuffer(buffer);
}
void GameLoadBuffer(int32_t buffer)
{
    Game_QueueLoadBuffer(buffer);
}

void F_Transition(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
}

// The result is left as the caller set it.
void Sleep(int32_t milliseconds)
{
    // The product wraps in 32 bits, as the millisecond count always did.
    const int32_t microseconds = int32_t(uint32_t(milliseconds) * 1000u);
    // Inside a watch or condition of the debugger the sleep ends with the
    // request's time.
    Timing_Sleep(std::min<int64_t>(microseconds, VM_FragmentTimeLeft()), false);
}

void F_SchedulerResolutionSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {}

void F_SchedulerResolutionGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
}

void GameSetSpeed(BuiltinCall& c, double value, int32_t type)
{
    // Set before the checks so that the error path leaves a defined result too.
    RValue_SetUndefined(&c.result);
    if (value < 0.0)
    {
        RuntimeError("game_set_speed() - game time can't run backwards");
        return;
    }
    // Zero is handled before the type is looked at, which keeps it out of the division below.
    if (value == 0.0)
        g_FrameClock.SetFrameRate(0.0);
    else if (type == 1)
        g_FrameClock.SetFrameRate(1000000.0 / value);
    else if (type == 0)
        g_FrameClock.SetFrameRate(value);
}

double GameGetSpeed(int32_t type)
{
    // Written as a negated comparison so that NaN also returns 0.
    if (!(g_FrameClock.FramesPerSecond() > 0.0))
        return 0.0;
    const double rate = g_FrameClock.GetFrameRate();
    // Unlike the setter, any nonzero type means microseconds here: a rate of 50 gives 20000.
    return type == 0 ? rate : 1000000.0 / rate;
}

} // namespace

void Game_RegisterGameFunctions()
{
    // Registered with -1 rather than a fixed count because the exit code is optional; the handler
    // tests argc itself.
    RegisterBuiltin("game_end", F_GameEnd, -1);
    RegisterBuiltin("game_restart", F_GameRestart, 0);
    RegisterBuiltin("game_load", Builtin_Bind<GameLoad>, 1);
    RegisterBuiltin("game_save", Builtin_Bind<GameSave>, 1);
    RegisterBuiltin("game_save_buffer", Builtin_Bind<GameSaveBuffer>, 1);
    RegisterBuiltin("game_load_buffer", Builtin_Bind<GameLoadBuffer>, 1);
    // Both transition names can share one handler because it ignores its arguments and answers -1.
    RegisterBuiltin("transition_define", F_Transition, 2);
    RegisterBuiltin("transition_exists", F_Transition, 1);
    RegisterBuiltin("sleep", Builtin_Bind<Sleep>, 1);
    RegisterBuiltin("scheduler_resolution_set", F_SchedulerResolutionSet, 1);
    RegisterBuiltin("scheduler_resolution_get", F_SchedulerResolutionGet, 0);
}

void Game_RegisterSpeedFunctions()
{
    // The script passes only value and type; the leading BuiltinCall parameter is not a script
    // argument.
    RegisterBuiltin("game_set_speed", Builtin_Bind<GameSetSpeed>, 2);
    RegisterBuiltin("game_get_speed", Builtin_Bind<GameGetSpeed>, 2);
}
