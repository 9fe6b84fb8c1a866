// The steam_* builtins.
#pragma once

// Starts Steam for the game's app id, then registers the steam_* builtins.
void InitSteamFunctions();
