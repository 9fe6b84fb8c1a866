// The runner host's program-wide state brought back to what it is at
// start-up (see Code_State.h for when).
#pragma once

// In order: the game data file with options.ini, the languages and the
// debug information; the chunk pass's record; the asynchronous requests;
// the save area and the sandbox lists; the kept command-line tokens; the
// logs' files and forwarding; the native extensions; the window pump's
// flags.
void Host_ResetState();
