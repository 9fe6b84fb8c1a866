// Game saves. game_save_buffer and game_save write the whole state of the
// running game into a buffer (game_save then into a file of the save area):
// the run globals, the global variables, the cameras, every kept room with
// its instances (the running room and the persistent rooms), the instance
// and tile id counters and the virtual keys. game_load_buffer and game_load
// queue a save; it replaces the running game at the start of the next step.
//
// A load reads and checks the whole save before it changes anything: a
// damaged, cut or foreign save is refused with a line on the main log, and
// the game goes on as it was. Main thread only.
#pragma once

#include <cstdint>

class IBuffer;

// The first value of every save.
constexpr int32_t GAME_SAVE_FORMAT_ID = 852;

// The camera block of a save, written and read by the camera manager of the
// graphics layer, which installs these when it starts. check reads the
// block at the position without changing any camera (false: it is damaged
// or cut short); load then replaces every camera with the block's. Without
// them there are no cameras: the block is written empty, and a saved block
// is read past.
struct GameSaveCameraServices
{
    void (*save)(IBuffer* buffer) = nullptr;
    bool (*check)(IBuffer* buffer) = nullptr;
    bool (*load)(IBuffer* buffer) = nullptr;
};
extern GameSaveCameraServices g_GameSaveCameras;

// game_save_buffer: writes the save at the buffer's position. False when
// the index names no buffer, or (nothing written, a line on the main log)
// when a buffer that does not grow cannot hold it. A kept room with a
// physics world raises "ERROR: game_save unavailable for rooms using
// physics" before anything is written.
bool Game_SaveToBuffer(int32_t bufferIndex);
// game_save: the save written whole into the save-area file of the name,
// replacing any old file only once the new one is complete.
void Game_SaveToFile(const char* name);
// game_load_buffer: the buffer's save is applied at the start of the next
// step (a later call replaces it, unless game_load queued a file). The
// buffer cannot be deleted while the load waits. False when ignored.
bool Game_QueueLoadBuffer(int32_t bufferIndex);
// game_load: reads the file (save area first, then the bundle) into a
// buffer of its own, applied at the start of the next step; a second
// game_load before then is ignored.
void Game_QueueLoadFile(const char* name);
// The start of every game step: applies the queued load, if any. True when
// a save replaced the running game.
bool Command_ApplyLoadGame();
// Forgets a queued load and frees game_load's buffer (game end, shutdown).
void Game_ClearPendingLoad();
