// The audio builtin family: the 95 audio_* builtins and MCI_command, thin
// bindings over the sound system (Audio_Sound.h).
#pragma once

// Installs the sound system's chunk readers and its resource counter, and
// registers the family in its table order.
void Audio_RegisterBuiltins();

// The MCI_ builtin (Function_Sound_MCI.cpp), registered last by the family.
void Audio_RegisterMCIBuiltins();
