#include "Files/Sound/Audio_Main.h"

#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Files/Sound/Sound_Hardware.h"
#include "Files/Sound/ZrOpenAL/ZrOpenAL.h"
#include "Files/Support/Support_Console.h"

SoundHardware* g_pSoundHardware = nullptr;

void Audio_Init()
{
    if (g_pSoundHardware == nullptr)
        g_pSoundHardware = new SoundHardware;
    g_pSoundHardware->Init();
    if (g_bAudioOff)
    {
        g_bOptionAudioEnabled = false;
        return;
    }
    // PENDING(audio): with audio available, the listener, the sources
    // (Audio_CreateSources), the inverse distance model and the listener's
    // position and orientation are set up here.
}

void Audio_Quit()
{
    // PENDING(audio): the sound system's own teardown (recorders, voices,
    // sources and sound tables) runs here first.
    if (g_pSoundHardware == nullptr)
        return;
    g_pSoundHardware->Quit();
    delete g_pSoundHardware;
    g_pSoundHardware = nullptr;
}

int Audio_CheckALError(const char* text)
{
    const ALenum error = alGetError();
    if (error == AL_NO_ERROR)
        return 0;
    if (text != nullptr)
        g_pMainLog->Output("OpenAL error: %d (%s)\n", error, text);
    else
        g_pMainLog->Output("OpenAL error: %d\n", error);
    return error;
}
