/*
 * Holds the sound system's shared state, answers whether audio may be used and what time it is,
 * and tears the state down. The reset frees voices first, then emitters, sounds, recorders and the
 * listener, and ends by putting the settings and clocks back. It expects the AL sources to be
 * released already, since it frees only the table of their names.
 */
#include "Files/Sound/Audio_State.h"

#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Files/Sound/Audio_Internal.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Sound_DataServices.h"
#include "Platform/Clock/Clock.h"
#include "Platform/MemoryManager.h"

AudioState g_Audio;
SoundDataServices g_SoundDataServices;

bool Audio_Available()
{
    return g_bOptionAudioEnabled && !g_bAudioOff;
}

int64_t Audio_Now()
{
    return g_Audio.clock != nullptr ? g_Audio.clock() : Timing_Time();
}

void Audio_ResetState()
{
    // Whatever Audio_Shutdown did not free (a game without the sound system
    // still read its sound table).
    AudioGroup_DestroyAll();
    for (SoundVoice* voice : g_Audio.voices)
        delete voice;
    g_Audio.voices.Resize(0);
    for (AudioEmitter* emitter : g_Audio.emitters)
    {
        // The voices are already deleted, so these lists hold dangling pointers and are emptied
        // before the emitters are freed.
        if (emitter != nullptr)
            emitter->voices.Resize(0);
    }
    Audio_FreeEmitters();
    Audio_FreeRuntimeSounds();
    Audio_FreeAssets();
    for (char* name : g_Audio.recorderNames)
        MemFree(name);
    g_Audio.recorderNames.Resize(0);
    for (AudioRecorder* recorder : g_Audio.recorders)
    {
        if (recorder != nullptr)
        {
            MemFree(recorder->deviceName);
            delete recorder;
        }
    }
    g_Audio.recorders.Resize(0);
    g_Audio.rampingSounds.Resize(0);
    delete g_Audio.listener;
    g_Audio.listener = nullptr;
    MemFree(g_Audio.sources);
    g_Audio.sources = nullptr;
    g_Audio.suspended = false;
    g_Audio.channelCount = 128;
    // With 127 voices over 128 channels, the highest source index is 126, inside the source table.
    g_Audio.voiceLimit = 127;
    g_Audio.falloffModel = 0;
    g_Audio.defaultListenerMask = 1;
    g_Audio.audioClock = 0;
    g_Audio.mixerStartTime = 0;
}
