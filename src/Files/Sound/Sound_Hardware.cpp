#include "Files/Sound/Sound_Hardware.h"

#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/ZrOpenAL/ALu.h"
#include "Files/Sound/ZrOpenAL/ZrOpenAL.h"
#include "Files/Support/Support_Console.h"

namespace
{

// The start-up state: whether it ran, and what it made.
bool g_Initialised = false;
ALCdevice* g_Device = nullptr;
ALCcontext* g_Context = nullptr;

} // namespace

bool ALStartup_Init(int* argumentCount, char** arguments)
{
    if (g_Initialised || (argumentCount == nullptr) != (arguments == nullptr))
        return false;
    ALCdevice* device = alcOpenDevice(nullptr);
    if (device == nullptr)
        return false;
    ALCcontext* context = alcCreateContext(device, nullptr);
    if (context == nullptr || !alcMakeContextCurrent(context))
    {
        alcDestroyContext(context);
        alcCloseDevice(device);
        return false;
    }
    g_Device = device;
    g_Context = context;
    g_Initialised = true;
    return true;
}

void ALStartup_Shutdown()
{
    if (!g_Initialised)
        return;
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(g_Context);
    alcCloseDevice(g_Device);
    g_Context = nullptr;
    g_Device = nullptr;
    g_Initialised = false;
}

bool ALStartup_IsInitialised()
{
    return g_Initialised;
}

int SoundHardware::Init()
{
    if (g_bAudioOff)
        return 0;
    int count = 0;
    char* list[1] = {nullptr};
    ALStartup_Init(&count, list);
    const ALenum error = alGetError();
    if (error != AL_NO_ERROR)
        g_pMainLog->Output("AL Error : %08x(%d)\n", unsigned(error), error);
    return 0;
}

void SoundHardware::Quit()
{
    // The decoder threads make AL calls: they end before the context goes.
    g_OggAudio.Shutdown();
    ALStartup_Shutdown();
    // The next game of an -exit chain starts with the mixer's clocks at 0.
    ALu_Reset();
    ZrAL_SetAudioClock(0);
}
