/*
 * Defines the program's one Steam hook table.
 */
#include "Files/Run/Run_SteamHooks.h"

// Constant-initialised: process is null before any start-up code runs.
RunSteamHooks g_RunSteamHooks = {};
