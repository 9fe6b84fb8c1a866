/*
 * Defines the input hook table, null before any code runs.
 */
#include "Files/Run/Run_InputHooks.h"

RunInputHooks g_RunInputHooks = {};
