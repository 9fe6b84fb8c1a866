// The runner's start-up and teardown: core initialisation, the start
// sequence that reads the game and brings every subsystem up, the game's
// preparation, the shutdown steps, and the process entry that runs them
// around the frame loop, once per game of an -exit chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// ---- Run state ------------------------------------------------------------

// The joined command line of this pass; a restart replaces it.
extern std::string g_CommandLine;
// main repeats its pass while this is set (a game named by -exit).
extern bool g_bRestart;
// The game data file to start when this game ends; null for none.
extern char* g_pNextGameName;
// Seconds since the epoch when the game was read.
extern int64_t g_GameStartTime;

// The process entry: the restart loop around the start sequence, the frame
// loop and the teardown. Returns the process's exit code.
int TalvexionMain(int argc, char** argv);

// ---- Steps ----------------------------------------------------------------

// What the extension layer and the platform builtins need of later
// subsystems: the ds and buffer services of the runner interface, the
// instances its initialisation and finalisation functions run as, the game
// start's and end's calls of them, and the input layer's mouse devices.
void Runner_InstallExtensionServices();
// Core initialisation before the game file is read; true.
bool Runner_InitCore();
// Reads the game and brings every subsystem up. An uncaught script
// exception (a load error, say) ends the process.
void Runner_StartSequence();
// Starts graphics on the game window at the header's size ("GR_D3D_Init()"
// on the debug log); false ends the start sequence.
bool Runner_InitGraphics();
// Main chunk pass, preparation and the game's start; false when the chunk
// pass failed. A failed preparation sets g_bGamePreparationFailed.
bool LoadAndStartGame();

// One step of the game's preparation: the debug-log line before it, the
// step, and the message shown when it fails (null: it cannot fail).
struct PrepareStep
{
    const char* logLine;
    bool (*run)();
    const char* failureMessage;
};
// Runs the steps in order, stopping at the first that fails, whose message
// is shown with ShowMessage; "Finished PrepareGame() " is logged on success.
bool PrepareGame_RunSteps(const PrepareStep* steps, size_t count);
// The game's preparation after the chunks are read.
bool PrepareGame();

// The bundle's "splash.png", when it holds one, for 180 presented frames.
void Runner_ShowSplash();

void Runner_PreShutdown();
void Runner_Shutdown();
// Starts the next game when one was named: the command line becomes
// -game "<name>" and the restart flag is set.
void Runner_GameChange();
