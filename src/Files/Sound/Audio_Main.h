// The sound system's start-up and teardown as the runner's start and
// shutdown sequences call them, and the AL error check that every audio
// step uses.
#pragma once

class SoundHardware;

// The sound interface object; null before Audio_Init and after Audio_Quit.
extern SoundHardware* g_pSoundHardware;

// Game preparation: creates the sound interface object and initialises it
// (the output device opens and its context becomes current). With -noaudio
// the options' audio flag is cleared and nothing is opened.
void Audio_Init();
// The shutdown sequence: every audio thread (mixing, decoders, sync
// groups) is stopped and joined and the device closed, before the game's
// data that sounds play from is freed.
void Audio_Quit();

// At start-up (App_InstallServices): the readers of the SOND, AUDO and AGRP
// chunks join the game data file's chunk pass.
void Audio_InstallServices();

// The pending AL error of the calling thread (0 for none), logged as
// "OpenAL error: %d (%s)\n" with the text, or "OpenAL error: %d\n" without.
int Audio_CheckALError(const char* text);
