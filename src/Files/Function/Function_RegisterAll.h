// Registration of every builtin family, once per game, while the header of
// the game data file is read: the registry is complete before any code is
// resolved or run.
#pragma once

// Registers the families in their fixed order, logging each group's label on
// the debug log first, and "Fini" at the end.
void Function_RegisterAll();

// The misc family in its order: event, output, debug, alarm, variable,
// collector, date and speed builtins.
void InitMiscFunctions();

// The game family in its table order (the "Game.." group).
void Game_RegisterFamily();

// The graphics family in its table order (the "Graphic.." group).
void Graphic_RegisterFamily();

// The resource family in its table order (the "Resource.." group).
void Resource_RegisterFamily();
