// The highscore family.
#pragma once

// Sets the table up, loads "hiscore.dat" from the save area and registers
// the highscore builtins.
void InitHighScoreFunctions();
