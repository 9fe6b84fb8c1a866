/*
 * Defines the physics hook table; static initialisation leaves every entry null.
 */
#include "Files/Run/Run_PhysicsHooks.h"

RunPhysicsHooks g_RunPhysicsHooks = {};
