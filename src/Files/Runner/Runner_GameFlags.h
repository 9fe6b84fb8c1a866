// Flags taken from the game data file's header while it loads.
#pragma once

// Set from the header while the game data file loads; clear for games of the
// older format, whose texts write line breaks as '#'.
inline bool g_bNewerFormatGame = true;
