// The sound system's start-up, channel count, per-frame tick and teardown.
#include "Files/Sound/Audio_Main.h"

#include "Files/Run/Run_AudioHooks.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Files/Sound/Audio_Internal.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Sound_DataServices.h"
#include "Files/Sound/Sound_Hardware.h"
#include "Files/Sound/ZrOpenAL/ALu.h"
#include "Files/Sound/ZrOpenAL/ZrOpenAL.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

// Created by the first Audio_Init and deleted by Audio_Quit; null outside that span.
SoundHardware* g_pSoundHardware = nullptr;

namespace
{

// Gives Audio_StopAll the argument-free form that the stopAll hook takes.
void StopAllImmediately()
{
    Audio_StopAll(true);
}

// This and the two functions below let the Ogg code reach voices by index through OggVoiceAccess.
// An index outside the voice list answers false, or does nothing in ReleaseVoice, so a stale index
// is harmless after the list has shrunk.
bool VoiceActive(int32_t voice)
{
    return voice >= 0 && voice < g_Audio.voices.Count() && g_Audio.voices[voice]->active;
}

bool VoiceDecoded(int32_t voice)
{
    return voice >= 0 && voice < g_Audio.voices.Count() && g_Audio.voices[voice]->decoded;
}

void ReleaseVoice(int32_t voice)
{
    if (voice >= 0 && voice < g_Audio.voices.Count())
        Audio_ReleaseVoice(g_Audio.voices[voice]);
}

// Deletes the sources (their buffers detached first) and frees the voices,
// which nothing may point at afterwards.
void FreeSourcesAndVoices()
{
    if (g_Audio.sources != nullptr)
    {
        // OpenAL refuses to delete a buffer that is attached to a source, so detaching here lets
        // the buffers be deleted later.
        for (int32_t i = 0; i < g_Audio.channelCount; ++i)
            alSourcei(g_Audio.sources[i], AL_BUFFER, 0);
        alDeleteSources(g_Audio.channelCount, g_Audio.sources);
        MemFree(g_Audio.sources);
        // Null marks the sources as gone, so a second call skips this block.
        g_Audio.sources = nullptr;
    }
    // Emitters and queues outlive the voices, for instance when the channel count changes, so
    // their pointers are cleared before the voices are deleted.
    for (AudioEmitter* emitter : g_Audio.emitters)
    {
        if (emitter != nullptr)
            emitter->voices.Resize(0);
    }
    for (SoundAsset* queue : g_Audio.queues)
    {
        if (queue != nullptr)
            queue->queueVoice = nullptr;
    }
    for (SoundVoice* voice : g_Audio.voices)
        delete voice;
    g_Audio.voices.Resize(0);
}

} // namespace

void Audio_InstallServices()
{
    // The readers must be registered before the game file is read, since its chunks are handed out
    // by tag.
    GameFile_SetChunkReader(GameFile_Tag("SOND"), Audio_ReadSOND);
    GameFile_SetChunkReader(GameFile_Tag("AUDO"), Audio_ReadAUDO, nullptr, Audio_AUDOMissing);
    GameFile_SetChunkReader(GameFile_Tag("AGRP"), Audio_ReadAGRP);
}

void Audio_Init()
{
    // The object is reused if this is called again without Audio_Quit in between.
    if (g_pSoundHardware == nullptr)
        g_pSoundHardware = new SoundHardware;
    g_pSoundHardware->Init();
    // With audio off the function leaves before the hooks are set, so the runner gets no tick or
    // stop function from here.
    if (g_bAudioOff)
    {
        g_bOptionAudioEnabled = false;
        return;
    }
    // The hooks can be set before the system is ready, because Audio_Tick returns at once while
    // audio is unavailable.
    g_RunAudioHooks.tick = Audio_Tick;
    g_RunAudioHooks.stopAll = StopAllImmediately;
    if (Audio_Available())
        Audio_InitSystem();
}

void Audio_InitSystem()
{
    if (g_Audio.listener == nullptr)
        g_Audio.listener = new AudioListener;
    Audio_CreateSources(g_Audio.voiceLimit + 1);
    alDistanceModel(AL_INVERSE_DISTANCE);
    alListener3f(AL_POSITION, 0.0f, 0.0f, 0.0f);
    // The first three values are the direction the listener faces (+z), the last three its up
    // direction (+y).
    const float orientation[6] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f};
    alListenerfv(AL_ORIENTATION, orientation);
    Audio_CheckALError("Audio_Init");
}

void Audio_Quit()
{
    Audio_Shutdown();
    // What a game without the sound system read (its sound table) goes too.
    Audio_ResetState();
    // The hooks are cleared before the hardware object goes, so nothing can call into the sound
    // system through them afterwards.
    g_RunAudioHooks = RunAudioHooks{};
    if (g_pSoundHardware == nullptr)
        return;
    g_pSoundHardware->Quit();
    delete g_pSoundHardware;
    g_pSoundHardware = nullptr;
}

int Audio_CheckALError(const char* text)
{
    // Reading the error also clears it, so each call reports what has gone wrong since the
    // previous read. The code is returned as well as logged, and 0 means no error.
    const ALenum error = alGetError();
    if (error == AL_NO_ERROR)
        return 0;
    if (text != nullptr)
        g_pMainLog->Output("OpenAL error: %d (%s)\n", error, text);
    else
        g_pMainLog->Output("OpenAL error: %d\n", error);
    return error;
}

void Audio_CreateSources(int32_t count)
{
    if (count < 0)
        count = 0;
    g_Audio.channelCount = count;
    g_Audio.voiceLimit = count - 1;
    // One entry more than needed is allocated, so even a count of 0 asks for a block of some size.
    // The previous array is not freed here: a caller replacing the sources must run
    // FreeSourcesAndVoices first.
    g_Audio.sources = static_cast<uint32_t*>(MemAlloc(sizeof(uint32_t) * size_t(count + 1)));
    alGenSources(count, g_Audio.sources);
    // A failure is logged and start-up goes on.
    if (const ALenum error = alGetError(); error != AL_NO_ERROR)
        g_pMainLog->Output("Error creating audio sources %d\n", error);
    // The Ogg code is given the same source array, so the sources must have been generated by now.
    g_OggAudio.Init(4, count, g_Audio.sources);
    g_Audio.voiceLimit = count;
    Audio_CheckALError("Audio_CreateSources");
}

void Audio_SetChannelCount(int32_t count)
{
    if (!Audio_Available())
        return;
    // The count is held between 2 and 1048576, then rounded up to a multiple of 4: 1 becomes 2 and
    // then 4, 5 becomes 8, and 8 stays. The upper limit is itself a multiple of 4, so rounding
    // cannot exceed it.
    count = count < 2 ? 2 : count;
    if (count > (1 << 20))
        count = 1 << 20;
    count = (count + 3) / 4 * 4;
    // Compared after rounding, so asking for 6 when 8 channels exist does not cut off what is
    // playing.
    if (count == g_Audio.channelCount)
        return;
    g_pMainLog->Output("Audio setting channel count to %d\n", count);
    if (!g_bAudioOff)
        Audio_StopAll(true);
    // The decoder threads go with the sources they feed; sync groups keep
    // their own sources and stay.
    g_OggAudio.ShutdownDecoders();
    // The old sources and voices go before the new ones are made, because Audio_CreateSources
    // overwrites the array pointer.
    FreeSourcesAndVoices();
    Audio_CreateSources(count);
}

void Audio_Tick()
{
    if (!Audio_Available() || g_Audio.suspended)
        return;
    // The time is read once, so the audio clock and all ramps of this tick agree on it.
    const int64_t now = Audio_Now();
    // Zero means that no tick has run yet; the start time is taken from the first one.
    if (g_Audio.mixerStartTime == 0)
    {
        g_Audio.mixerStartTime = now;
        ALu_SetLastMixTimeIfZero(now);
    }
    g_Audio.audioClock = now;
    ZrAL_SetAudioClock(now);
    AudioGroup_Update();
    Audio_ApplyListener();
    Audio_CheckALError("Audio_Tick Start");
    OggVoiceAccess access;
    // The table is rebuilt each tick, because the voice count and the stream list's address can
    // change between ticks.
    access.voiceCount = g_Audio.voices.Count();
    access.isActive = VoiceActive;
    access.isDecoded = VoiceDecoded;
    access.release = ReleaseVoice;
    access.awaitingDeletion = g_Audio.streams.Data();
    access.awaitingCount = g_Audio.streams.Count();
    access.destroySound = Audio_FreeSoundAsset;
    g_OggAudio.Update(access);
    Audio_TickSounds(now);
    // Comes after Audio_TickSounds, which releases voices whose sources have stopped and so may
    // free buffers that could not be deleted before.
    Audio_RetryRetiredBuffers();
    Audio_CheckALError("Audio_Tick End");
}

void Audio_TickSounds(int64_t now)
{
    // Sound ramps: only the sounds that have one are visited.
    TArray<SoundAsset*>& ramps = g_Audio.rampingSounds;
    // Walks backwards because a finished entry is replaced by the last one, which has then already
    // been advanced in this tick.
    for (int32_t i = ramps.Count() - 1; i >= 0; --i)
    {
        SoundAsset* sound = ramps[i];
        float gain = 0.0f;
        const bool ended = Audio_AdvanceRamp(&gain, sound->rampStartGain, sound->rampTargetGain,
                                             sound->rampStartTime, &sound->rampEndTime, now);
        // Stored before the entry is dropped, so the step that ends the ramp still sets the exact
        // target gain.
        SoundAsset_SetGain(sound, gain);
        if (ended || sound->rampEndTime == 0)
        {
            ramps[i] = ramps.Last();
            ramps.Resize(ramps.Count() - 1);
        }
    }
    for (SoundVoice* voice : g_Audio.voices)
    {
        if (!voice->active)
            continue;
        if (const int32_t c = voice->stopCountdown; c != 0)
        {
            // Counts the ticks of a pending stop: 1 becomes 2, then 2 becomes 3 and the voice is
            // stopped for good. A voice still active at 3 returns to 0. While the count runs, the
            // gain code below is skipped and the source is left alone.
            voice->stopCountdown = c >= 3 ? 0 : c + 1;
            if (c + 1 == 3)
                Audio_StopVoice(voice, true);
            continue;
        }
        // An end time of 0 means no ramp. Without this test Audio_AdvanceRamp would treat it as
        // long past and overwrite the gain with an old target.
        if (voice->rampEndTime > 0)
            Audio_AdvanceRamp(&voice->gain, voice->rampStartGain, voice->rampTargetGain, voice->rampStartTime,
                              &voice->rampEndTime, now);
        if (const ALuint source = Audio_VoiceSource(voice))
        {
            // Written every tick, so changes from sound ramps and emitters reach the source
            // without a separate push. Example: sound 0.5, voice 0.8 and emitter 0.5 give 0.2.
            float gain = Audio_VoiceSoundGain(voice) * voice->gain;
            if (voice->emitter != nullptr)
                gain *= voice->emitter->gain;
            alSourcef(source, AL_GAIN, gain);
        }
    }
    for (int32_t e = 0; e < g_Audio.emitters.Count(); ++e)
    {
        AudioEmitter* emitter = g_Audio.emitters[e];
        if (emitter == nullptr || !emitter->active)
            continue;
        // The slot is taken by reference so that it can be emptied in place; entries are not
        // removed, which would disturb this loop.
        for (SoundVoice*& slot : emitter->voices)
        {
            SoundVoice* voice = slot;
            if (voice == nullptr)
                continue;
            if (Audio_IsVoicePlaying(voice))
            {
                const ALuint source = Audio_VoiceSource(voice);
                alSource3f(source, AL_POSITION, emitter->x, emitter->y, emitter->z);
                alSource3f(source, AL_VELOCITY, emitter->vx, emitter->vy, emitter->vz);
                if (alGetError() != AL_NO_ERROR)
                    g_pMainLog->Output("Error updating audio emitter %d\n", e);
                continue;
            }
            // Its source has stopped: the voice is let go, and with it the
            // buffer the source held (a buffer sound's can then be freed).
            Audio_ReleaseVoice(voice);
            slot = nullptr;
        }
    }
    Audio_DrainRecorders();
    for (int32_t slot = 0; slot < g_Audio.queues.Count(); ++slot)
    {
        if (g_Audio.queues[slot] == nullptr)
            continue;
        // A queue's id is its slot number plus the base, so slot 2 is AUDIO_QUEUE_BASE + 2.
        const int32_t queueId = AUDIO_QUEUE_BASE + slot;
        for (SoundVoice* voice : g_Audio.voices)
        {
            if (voice->stopCountdown == 0 && voice->soundId == queueId)
            {
                Audio_FlushQueueBuffers(voice, queueId, false);
                // One voice is served per queue, the first without a pending stop.
                break;
            }
        }
    }
}

void Audio_Shutdown()
{
    if (!Audio_Available())
        return;
    Audio_StopAllRecorders();
    if (!g_bAudioOff)
        Audio_StopAll(true);
    // Ogg playback is shut down while its sources still exist, before FreeSourcesAndVoices deletes
    // them.
    g_OggAudio.Shutdown();
    AudioGroup_DestroyAll();
    FreeSourcesAndVoices();
    Audio_FreeRuntimeSounds();
    // The asset table goes last, since tearing down the groups still walks the sound records it
    // owns.
    Audio_FreeAssets();
}

void Audio_Suspend()
{
    g_pMainLog->Output("Suspending Audio...\n");
    // Only the flag changes: Audio_Tick then returns at once, so ramps, emitters, queues and group
    // loads stop being serviced until Audio_Resume.
    g_Audio.suspended = true;
    g_pMainLog->Output("Audio Suspended\n");
}

void Audio_Resume()
{
    if (g_Audio.suspended)
        g_Audio.suspended = false;
}

void Audio_QueueSystemStatusEvent()
{
    // Without the function that creates the event's map there is nothing to send, so no event is
    // queued.
    if (g_SoundDataServices.mapCreateWith == nullptr)
        return;
    Async_QueueEvent(
        g_SoundDataServices.mapCreateWith(2, "event_type", 0.0, "audio_system_status", "status", 0.0, "available"),
        75);
}
