// Settings taken from the game data file's header and options chunk while it
// loads; the host's window, file layer and platform functions read them.
#pragma once

#include <cstdint>

// Set from the header while the game data file loads; clear for games of the
// older format, whose texts write line breaks as '#'.
inline bool g_bNewerFormatGame = true;

// Header: the game name (names the save-area folder) and the display name
// (the default window caption); null until the header is read.
inline const char* g_pHeaderGameName = nullptr;
inline const char* g_pHeaderDisplayName = nullptr;

// Header: the window size the game asks for and its info flags.
inline int32_t g_HeaderWindowWidth = 800;
inline int32_t g_HeaderWindowHeight = 480;
inline uint32_t g_HeaderInfoFlags = 2;

// The rest of what the header gives the runner, kept while the game runs.
struct GameHeaderInfo
{
    // Byte 0: non-zero turns the debug server, the debugger messages and the
    // profiler start off; debug_mode reads false when bit 0 is set.
    uint8_t debugFlags = 0;
    // Configuration name (os_get_config): "Default" when the header has none.
    const char* configName = "Default";
    int32_t gameId = 0;
    // Handed to the room layer: the last instance and tile ids the game used.
    int32_t lastInstanceId = 0;
    int32_t lastTileId = 0;
    // Kept, not interpreted: the 16 bytes at 0x18, the word at 0x48 and the
    // 16 bytes at 0x4C.
    uint8_t kept18[16] = {};
    uint32_t kept48 = 0;
    uint8_t kept4C[16] = {};
    uint32_t steamAppId = 0;
    uint32_t debuggerPort = 6502;
    // The game speed of a version-2 header (0 when the header has none).
    float gameSpeed = 0.0f;
    // The 64-bit feature word at 0x70 (bytecode 12 and later); every bit is
    // set for older headers. Bit 57: the colliding object pairs are built
    // even when no object uses physics.
    uint64_t featureFlags = ~0ull;
};
inline GameHeaderInfo g_GameHeader;

// Info-flag bits.
constexpr uint32_t kInfoFlagFullscreen = 0x01;
constexpr uint32_t kInfoFlagVSync = 0x02;
constexpr uint32_t kInfoFlagResizable = 0x40;
constexpr uint32_t kInfoFlagF11Fullscreen = 0x80;
constexpr uint32_t kInfoFlagNoExternalBuiltins = 0x1000;

// Options chunk: the mouse cursor is shown, and the file sandbox is off (game
// file names are then used as they are when they are not in the bundle or
// the save area).
inline bool g_bOptionCursorShown = true;
inline bool g_bOptionFileSandboxOff = false;
// Options chunk: audio is enabled (-noaudio still turns it off at audio
// start-up); every runtime error ends the game, so the error box offers no
// "Ignore"; collision boxes are kept in whole pixels.
inline bool g_bOptionAudioEnabled = false;
inline bool g_bOptionErrorsAlwaysAbort = false;
inline bool g_bOptionIntegerCollisionBoxes = false;
