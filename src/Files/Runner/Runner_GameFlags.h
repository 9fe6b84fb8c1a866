// The names under which the host and the world read the header and options
// chunk settings; the settings themselves live in the settings record
// (g_Settings.header and g_Settings.options).
#pragma once

#include "Files/Support/Support_Settings.h"

inline bool& g_bNewerFormatGame = g_Settings.header.newerFormatGame;
inline const char*& g_pHeaderGameName = g_Settings.header.gameName;
inline const char*& g_pHeaderDisplayName = g_Settings.header.displayName;
inline int32_t& g_HeaderWindowWidth = g_Settings.header.windowWidth;
inline int32_t& g_HeaderWindowHeight = g_Settings.header.windowHeight;
inline uint32_t& g_HeaderInfoFlags = g_Settings.header.infoFlags;
inline GameHeaderInfo& g_GameHeader = g_Settings.header.info;

inline bool& g_bOptionCursorShown = g_Settings.options.cursorShown;
inline bool& g_bOptionFileSandboxOff = g_Settings.options.fileSandboxOff;
inline bool& g_bOptionAudioEnabled = g_Settings.options.audioEnabled;
inline bool& g_bOptionErrorsAlwaysAbort = g_Settings.options.errorsAlwaysAbort;
inline bool& g_bOptionIntegerCollisionBoxes = g_Settings.options.integerCollisionBoxes;
