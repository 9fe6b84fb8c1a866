// The runner's sound interface object and the audio start-up beneath it:
// the output device, its ZrOpenAL context and that context made current.
// The sound system creates the object and initialises it (Audio_Init); the
// shutdown sequence quits it, which stops every audio thread.
#pragma once

#include <cstdint>

class SoundHardware
{
public:
    SoundHardware() = default;
    SoundHardware(const SoundHardware&) = delete;
    SoundHardware& operator=(const SoundHardware&) = delete;

    // Opens the output device and makes its context current (ALStartup_Init
    // with no arguments), unless -noaudio turned audio off. A pending AL error
    // afterwards is logged as "AL Error : %08x(%d)\n". Always 0.
    int Init();
    // Stops the Ogg decoder and sync-group threads, makes no context
    // current, destroys the context and closes the device (joining its
    // mixing thread), so a later Init starts afresh.
    void Quit();

    float masterVolume = 1.0f;
};

// The start-up: false when it has run already, when exactly one of the two
// pointers is null, or when the device or its context cannot be had (what
// was made is then released). The arguments are not read otherwise.
bool ALStartup_Init(int* argumentCount, char** arguments);
// Releases what ALStartup_Init made (nothing when it has not run).
void ALStartup_Shutdown();
bool ALStartup_IsInitialised();
