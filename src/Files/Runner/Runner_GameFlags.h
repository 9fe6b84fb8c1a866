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
