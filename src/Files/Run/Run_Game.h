// Moving the game from room to room, and starting and ending it. Starting a
// room builds the running room from its resource (or takes back a
// persistent room kept from an earlier visit), brings the persistent
// instances of the previous room along and runs the creation events, the
// game start event, the room's creation code and the room start event.
// Ending a room runs the room end (and game end) events, sets the
// persistent instances aside for the next room and keeps or destroys the
// room. Also the run globals.
// Main thread only.
#pragma once

#include <cstdint>

template <typename T> class TArray;

class CInstance;
class CRoom;

// Starts room n: the kept room of that index, or a new copy of its
// resource. A room index that names no slot of the room table starts
// nothing (no room runs).
void StartRoom(int32_t roomIndex, bool gameStart);
// Ends the running room; nothing without one. No room runs afterwards. The
// persistent instances its active list holds once the end events have run
// are carried into the next room; as the game ends none is, and the room
// is destroyed even when it is persistent: everything ends with it.
void EndRoom(bool gameEnding);
// EndRoom(false), then StartRoom(roomIndex, false). A command asked while
// the room ended is later than the switch and wins: another room is
// started instead; the game's end, a quit or a restart is left pending
// after the room started (true then), for the caller to carry out at once.
bool SwitchRoom(int32_t roomIndex);
// Builds the per-event object lists, runs the game-start initialisation
// (native extensions) and enters the first room of the room order (or the
// room a pending command names). When the initialisation fails no room
// starts, "Extension initialisation failed: the game ends." is logged and
// the game ends with an error (the process's exit code is non-zero);
// returns false then.
bool StartGame();
// Ends the running room with the game-end events, destroys every kept room
// and runs the extensions' final functions. A script exception that
// escapes is reported as uncaught. A game that has ended is not ended again
// (nothing happens until StartGame has run).
void EndGame();
// While EndGame runs (the game's end or a restart): a change of room that
// its events ask for is refused.
bool Run_EndingGame();

// The game could not be loaded, prepared or started: the runner ends the
// process with a non-zero code after the teardown.
extern bool g_bGamePreparationFailed;

// The extensions' init and final functions, installed by the extensions
// layer; nothing runs while null. Init returning false refuses to start the
// game.
extern bool (*Run_ExtensionInit)();
extern bool (*Run_ExtensionFinal)();
// The assets layer's text state reset at game end (current font, alignment,
// draw colour and alpha); nothing while null.
extern void (*Run_TextReset)();

// --- Kept rooms: slot n holds room n while it runs and a persistent room n
// between visits. ---

int32_t Run_KeptRoomCount();
CRoom* Run_KeptRoom(int32_t index);
// Destroys every kept room and frees the table.
void Run_FreeKeptRooms();
// A loaded game's rooms replace the table: no room runs, every room kept
// so far is destroyed (in version-2 mode its views first let go of their
// cameras, which the load has just replaced) and the table becomes the
// given table (null for an empty slot), which it takes over.
void Run_ReplaceKeptRooms(TArray<CRoom*>&& table);

// --- The persistent instances carried from the room that ended to the
// next, with the name of the layer each was on. ---

int32_t Run_CarriedCount();
CInstance* Run_CarriedAt(int32_t index);
const char* Run_CarriedLayerName(int32_t index);
bool Run_IsCarriedInstanceId(int32_t id);
// Runner shutdown: deletes the instances still carried and frees the list.
void Run_ClearCarriedInstances();

// --- Run globals ---

struct RunGlobals
{
    // Score, lives, health, their captions and the cursor sprite are the
    // game state's (Run_GameState.h).
    int32_t transitionKind;
    int32_t viewCurrent;
    int32_t stepCounter; // completed steps since the game started
    bool drawingEnabled;
};
extern RunGlobals g_RunGlobals;

// Runner core initialisation: every run global to its start value.
void Command_InitGlobals();
// While a game is prepared: score 0, lives -1, cursor sprite -1, step
// counter 0, transition kind 0.
void Run_ResetGlobals();
// The end of main: frees the captions and forgets the rest.
void Command_FreeGlobals();
