// The game builtins: game end, restart, save and load, the game speed,
// transitions, sleep and the scheduler (game_*, transition_*, sleep,
// scheduler_*).
#pragma once

// Registers them in their order; the game family (Game_RegisterFamily) puts
// them at their place in its table.
void Game_RegisterGameFunctions();

// game_set_speed and game_get_speed, in that order (their place in the misc
// family).
void Game_RegisterSpeedFunctions();
