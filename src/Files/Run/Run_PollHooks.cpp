/*
 * Defines the polling hook table, whose two entries start null.
 */
#include "Files/Run/Run_PollHooks.h"

RunPollHooks g_RunPollHooks = {};
