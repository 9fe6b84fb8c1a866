// Voices and playback: choosing a voice (idle, new or stolen by priority),
// setting up its source for the three kinds of play, binding the sound,
// deferred and immediate stops, pause, resume and the playing queries.
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Sound/Audio_Internal.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/ZrOpenAL/ZrOpenAL.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

namespace
{

// Logs the format with the pending AL error, when there is one.
void LogPendingError(const char* format)
{
    // Reading the error also clears it, so each call reports what was raised since the last check.
    // The format must take exactly one integer.
    const ALenum error = alGetError();
    if (error != AL_NO_ERROR)
        g_pMainLog->Output(format, error);
}

ALint SourceState(const SoundVoice* voice)
{
    // Zero equals none of the AL source states, so every comparison fails if the query writes
    // nothing.
    ALint state = 0;
    alGetSourcei(Audio_VoiceSource(voice), AL_SOURCE_STATE, &state);
    return state;
}

// The name a log line gives a sound: an asset's name, else "<undefined>".
const char* LogName(int32_t soundId)
{
    if (soundId >= 0 && soundId < g_Audio.names.Count() && g_Audio.names[soundId] != nullptr)
        return g_Audio.names[soundId];
    return "<undefined>";
}

// Steps 1 to 5 of every play: the sound, its group, a voice, and the
// voice's new play. Null with *result set when the play cannot go on.
SoundVoice* StartPlay(int32_t soundId, float priority, int32_t groupFailure, SoundAsset** sound,
                      int32_t* result)
{
    // The failures differ: -1 when audio is off or no voice can be had, 0 for an unknown sound,
    // and the caller's groupFailure for an unloaded group (-1 from Audio_PlaySimpleSound, 0 from
    // the other two).
    if (g_bAudioOff || !Audio_Available())
    {
        *result = -1;
        return nullptr;
    }
    *sound = Audio_LookupSound(soundId);
    if (*sound == nullptr)
    {
        g_pMainLog->Output("Error: no sound exists for soundid %d\n", soundId);
        *result = 0;
        return nullptr;
    }
    if (!AudioGroup_IsLoaded((*sound)->groupId))
    {
        g_pMainLog->Output("%s: Audio Group %d is not loaded\n", LogName(soundId), (*sound)->groupId);
        *result = groupFailure;
        return nullptr;
    }
    // This comes last because Audio_GetVoice may stop another sound to make room; a request that
    // fails the checks above must not cost a playing sound its voice.
    SoundVoice* voice = Audio_GetVoice(soundId, priority);
    if (voice == nullptr)
    {
        *result = -1;
        return nullptr;
    }
    return voice;
}

void FillVoice(SoundVoice* voice, int32_t soundId, int32_t loop, float priority)
{
    // The fresh id cuts off callers who still hold the id of the voice's previous play:
    // Audio_FindVoice no longer matches it. The active flag is left for Audio_BindVoiceBuffer to
    // set.
    voice->instanceId = g_Audio.nextInstanceId++;
    voice->soundId = soundId;
    voice->loop = loop > 0;
    voice->priority = priority;
    voice->gain = 1.0f;
    voice->rampEndTime = 0;
    // A voice chosen while idle may still carry the marks of a stop, and a
    // stolen decoded voice (its channel still ending) its old emitter.
    voice->stopCountdown = 0;
    voice->beingStopped = false;
    if (voice->emitter != nullptr)
        Audio_EmitterRemoveVoice(voice->emitter, voice);
}

void PauseVoice(SoundVoice* voice)
{
    // Null is ordinary input: Audio_PauseSound passes on the result of Audio_FindVoice unchecked.
    if (voice == nullptr || !voice->active || Audio_LookupSound(voice->soundId) == nullptr)
        return;
    if (voice->decoded)
    {
        // The Ogg player knows its channels by source index, so the source's own state is not
        // consulted for a decoded voice.
        g_OggAudio.Pause(voice->sourceIndex);
        return;
    }
    if (SourceState(voice) != AL_PLAYING)
        return;
    alSourcePause(Audio_VoiceSource(voice));
    const ALenum error = alGetError();
    if (error != AL_NO_ERROR)
        g_pMainLog->Output("Error pausing sound %d error code %d\n", voice->soundId, error);
}

void ResumeVoice(SoundVoice* voice)
{
    if (voice == nullptr || !voice->active || Audio_LookupSound(voice->soundId) == nullptr)
        return;
    if (voice->decoded)
    {
        g_OggAudio.Resume(voice->sourceIndex, voice->listenerMask);
        return;
    }
    // Only a paused source continues where it was; alSourcePlay on a playing or stopped one would
    // start it again from the beginning.
    if (SourceState(voice) != AL_PAUSED)
        return;
    // The mask is not part of the play call, so it is set immediately before it, here as in
    // Audio_BindVoiceBuffer.
    alSetNextSourceMask(voice->listenerMask);
    alSourcePlay(Audio_VoiceSource(voice));
    const ALenum error = alGetError();
    if (error != AL_NO_ERROR)
        g_pMainLog->Output("Error resuming sound %d error code %d\n", voice->soundId, error);
}

} // namespace

void Audio_ResolveBundlePath(SoundAsset* sound)
{
    // A path is resolved once and then kept. If the mapping fails or the file is absent,
    // bundlePath stays null and the next play tries again.
    if (!sound->streamedFromFile || sound->bundlePath != nullptr || sound->fileName == nullptr)
        return;
    char path[kLoadSavePathMax];
    if (LoadSave_MapBundlePath(path, sizeof path, 0, sound->fileName) == 0 &&
        LoadSave_BundleFileExists(sound->fileName))
        sound->bundlePath = MemCopyText(path);
}

uint32_t Audio_VoiceSource(const SoundVoice* voice)
{
    // 0 stands for "no source"; Audio_PushVoiceGain and the deferred stop test for it before they
    // touch AL.
    if (voice == nullptr || g_Audio.sources == nullptr || voice->sourceIndex < 0 ||
        voice->sourceIndex >= g_Audio.channelCount)
        return 0;
    return g_Audio.sources[voice->sourceIndex];
}

float Audio_VoiceSoundGain(const SoundVoice* voice)
{
    const SoundAsset* sound = Audio_LookupSound(voice->soundId);
    // A sound that no longer exists contributes a neutral factor, leaving the voice's own gain as
    // it is.
    return sound != nullptr ? SoundAsset_Gain(sound) : 1.0f;
}

void Audio_PushVoiceGain(SoundVoice* voice)
{
    // A voice counting down to a stop is skipped, so its source keeps the zero gain that
    // Audio_StopVoice gave it.
    if (!voice->active || voice->stopCountdown != 0 || Audio_VoiceSource(voice) == 0)
        return;
    // The gains multiply: a sound at 0.5, an instance at 0.5 and an emitter at 0.8 give the source
    // 0.2.
    float gain = Audio_VoiceSoundGain(voice) * voice->gain;
    if (voice->emitter != nullptr)
        gain *= voice->emitter->gain;
    alSourcef(Audio_VoiceSource(voice), AL_GAIN, gain);
}

SoundVoice* Audio_FindVoice(int32_t instanceId)
{
    for (SoundVoice* voice : g_Audio.voices)
    {
        // A voice with a stop pending is no longer found, so its instance id already counts as
        // ended for pause, resume, stop and the queries.
        if (voice->active && voice->stopCountdown == 0 && voice->instanceId == instanceId)
            return voice;
    }
    return nullptr;
}

// Tries four sources in order: the voice a play queue already has, the first reusable voice, a new
// voice while under the limit, and last the voice with the lowest priority below the requested
// one. Null means that all four failed. The caller still has to fill and bind the voice it gets.
SoundVoice* Audio_GetVoice(int32_t soundId, float priority)
{
    if (g_bAudioOff)
        return nullptr;
    const SoundAsset* sound = Audio_LookupSound(soundId);
    const bool decoded = Audio_IsDecoded(sound);
    if (sound != nullptr && sound->playQueue)
    {
        // A queue goes back to its own voice even when that is idle, because its buffers are
        // queued on that voice's source.
        for (SoundVoice* voice : g_Audio.voices)
        {
            if (voice->stopCountdown == 0 && voice->soundId == soundId)
                return voice;
        }
    }
    const int32_t count = g_Audio.voices.Count();
    for (int32_t i = 0; i < count; ++i)
    {
        SoundVoice* voice = g_Audio.voices[i];
        if (Audio_IsQueueId(voice->soundId))
        {
            // A queue voice with buffers still on its source is not free for other sounds, even
            // when it is idle.
            ALint queued = 0;
            alGetSourcei(Audio_VoiceSource(voice), AL_BUFFERS_QUEUED, &queued);
            if (queued > 0)
                continue;
        }
        if (!voice->active)
            return voice;
        // An active decoded voice is released by its decoder, so the source state does not make it
        // reusable here.
        if (voice->decoded)
            continue;
        const ALint state = SourceState(voice);
        // The source ran out by itself while the voice was still marked active. Releasing it first
        // drops the old emitter link and buffer before the new play.
        if (state == AL_INITIAL || state == AL_STOPPED)
        {
            Audio_ReleaseVoice(voice);
            return voice;
        }
    }
    if (count < g_Audio.voiceLimit)
    {
        SoundVoice* voice = new SoundVoice;
        // Voice n gets source n, so the list may only grow during play. With 126 voices the next
        // one takes index 126; with 127 the default limit is reached and stealing begins.
        voice->sourceIndex = count;
        voice->listenerMask = g_Audio.defaultListenerMask;
        if (g_Audio.voices.Add(voice) == nullptr)
        {
            delete voice;
            return nullptr;
        }
        return voice;
    }
    SoundVoice* best = nullptr;
    for (int32_t i = 0; i < count; ++i)
    {
        SoundVoice* voice = g_Audio.voices[i];
        // Stopping a decoded voice only asks the decoder to end its channel and does not release
        // the voice at once, so a sound that plays straight from an AL buffer may not take it. A
        // decoded sound may.
        if (!decoded && voice->decoded)
            continue;
        // Both comparisons are strict. A request at 5 against voices at 3, 1 and 1 takes the first
        // 1; against voices at 5 and 7 it gets nothing. Voices in a deferred stop sit at -1e9 and
        // so go first.
        if (voice->priority < priority && (best == nullptr || voice->priority < best->priority))
            best = voice;
    }
    if (best != nullptr)
        Audio_StopVoice(best, true);
    return best;
}

bool Audio_BindVoiceBuffer(SoundAsset* sound, SoundVoice* voice)
{
    if (g_bAudioOff)
        return false;
    const ALuint source = Audio_VoiceSource(voice);
    bool ok = false;
    if (sound->playQueue)
    {
        // The queue's buffers are already on the source, so nothing is attached here and playing
        // is enough.
        alSetNextSourceMask(voice->listenerMask);
        alSourcePlay(source);
        ok = true;
    }
    else
    {
        // The Ogg player reads the file through the sound's record, so the path has to be there
        // before PlaySound is called.
        Audio_ResolveBundlePath(sound);
        if (Audio_IsDecoded(sound))
        {
            // Looping is handed to the decoder here, whereas a buffered sound uses AL_LOOPING. A
            // return of -1 means that the play did not start.
            ok = g_OggAudio.PlaySound(voice->sourceIndex, sound, voice->loop, voice->listenerMask, -1,
                                      sound->startOffset) != -1;
        }
        else if (sound->alBuffer >= 1)
        {
            alSourcei(source, AL_BUFFER, sound->alBuffer);
            alBufferLabel(ALuint(sound->alBuffer), sound->fileName != nullptr ? sound->fileName : "");
            LogPendingError("Error setting audio sample buffer %d\n");
            // Written for both cases, because the source keeps the looping setting of its previous
            // play.
            alSourcei(source, AL_LOOPING, voice->loop ? 1 : 0);
            if (sound->startOffset > 0.0f)
            {
                // A start from stopped rewinds the source: held paused, it
                // keeps the offset through the play below.
                alSourcePause(source);
                alSourcef(source, AL_SEC_OFFSET, sound->startOffset);
                Audio_CheckALError("set track position offset failed");
            }
            alSetNextSourceMask(voice->listenerMask);
            alSourcePlay(source);
            ok = true;
        }
    }
    if (!ok)
    {
        // Undoes the link that Audio_PlaySound made before binding, so the emitter does not keep a
        // voice that never started.
        if (voice->emitter != nullptr)
            Audio_EmitterRemoveVoice(voice->emitter, voice);
        return false;
    }
    voice->beingStopped = false;
    // Pause, resume and the playing query go by this stored flag, while Audio_StopVoice asks the
    // sound itself.
    voice->decoded = Audio_IsDecoded(sound);
    voice->active = true;
    return true;
}

int32_t Audio_PlaySimpleSound(int32_t soundId, int32_t loop, float priority)
{
    SoundAsset* sound = nullptr;
    int32_t result = -1;
    SoundVoice* voice = StartPlay(soundId, priority, -1, &sound, &result);
    if (voice == nullptr)
        return result;
    const ALuint source = Audio_VoiceSource(voice);
    // A queue that is already playing is refused rather than restarted. The test precedes
    // FillVoice so that the running play keeps its instance id.
    if (sound->playQueue && SourceState(voice) == AL_PLAYING)
        return -1;
    FillVoice(voice, soundId, loop, priority);
    LogPendingError("Error before playing sample %d\n");
    // A reused voice may still carry the mask of an earlier play.
    voice->listenerMask = g_Audio.defaultListenerMask;
    alSourcef(source, AL_MAX_DISTANCE, 100000.0f);
    alSourcef(source, AL_GAIN, SoundAsset_Gain(sound));
    alSourcef(source, AL_PITCH, sound->pitch);
    // Relative to the listener and at the origin, the sound stays centred on the listener wherever
    // that moves, with no falloff over distance.
    alSourcei(source, AL_SOURCE_RELATIVE, 1);
    alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSource3f(source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    Audio_BindVoiceBuffer(sound, voice);
    LogPendingError("Error playing simple sound %d\n");
    return voice->instanceId;
}

int32_t Audio_PlaySoundAt(int32_t soundId, float x, float y, float z, float falloffReference,
                          float falloffMaximum, float falloffFactor, int32_t loop, float priority)
{
    SoundAsset* sound = nullptr;
    int32_t result = -1;
    SoundVoice* voice = StartPlay(soundId, priority, 0, &sound, &result);
    if (voice == nullptr)
        return result;
    const ALuint source = Audio_VoiceSource(voice);
    FillVoice(voice, soundId, loop, priority);
    LogPendingError("Error prior to playing sample %d\n");
    // Back to world coordinates, since Audio_PlaySimpleSound may have left this source relative to
    // the listener.
    alSourcei(source, AL_SOURCE_RELATIVE, 0);
    alSourcef(source, AL_GAIN, SoundAsset_Gain(sound));
    alSourcef(source, AL_PITCH, sound->pitch);
    LogPendingError("Error setting audio sample buffer %d\n");
    alSourcef(source, AL_MAX_DISTANCE, falloffMaximum);
    alSourcei(source, AL_DISTANCE_MODEL, Audio_SourceDistanceModel());
    LogPendingError("Error playing sample %d\n");
    alSourcef(source, AL_REFERENCE_DISTANCE, falloffReference);
    alSourcef(source, AL_ROLLOFF_FACTOR, falloffFactor);
    // No emitter is bound, so the position is set once here and the sound stands still; zero
    // velocity adds no Doppler shift of its own.
    alSource3f(source, AL_POSITION, x, y, z);
    alSource3f(source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    LogPendingError("Error updating audio sample position %d\n");
    Audio_BindVoiceBuffer(sound, voice);
    return voice->instanceId;
}

int32_t Audio_PlaySound(int32_t emitterIndex, int32_t soundId, int32_t loop, float priority)
{
    if (g_bAudioOff || !Audio_Available())
        return -1;
    LogPendingError("Error prior to playing sample 2 %d\n");
    AudioEmitter* emitter = Audio_Emitter(emitterIndex);
    // An index outside the table fails silently, while an inactive emitter is logged; both return
    // -1.
    if (emitterIndex < 0 || emitterIndex >= g_Audio.emitters.Count())
        return -1;
    if (emitter == nullptr || !emitter->active)
    {
        g_pMainLog->Output("Audio_PlaySound Attempting to play sound on inactive emitter %d\n", emitterIndex);
        return -1;
    }
    SoundAsset* sound = nullptr;
    int32_t result = -1;
    SoundVoice* voice = StartPlay(soundId, priority, 0, &sound, &result);
    if (voice == nullptr)
        return result;
    const ALuint source = Audio_VoiceSource(voice);
    FillVoice(voice, soundId, loop, priority);
    // Must follow FillVoice, which detaches the voice from any emitter and would drop this link,
    // and must precede the binding, which removes the link again on failure.
    Audio_EmitterAddVoice(emitter, voice);
    LogPendingError("Error prior to playing sample %d\n");
    alSourcei(source, AL_SOURCE_RELATIVE, 0);
    alSourcef(source, AL_MAX_DISTANCE, emitter->falloffMaximum);
    alSourcei(source, AL_DISTANCE_MODEL, Audio_SourceDistanceModel());
    // The instance gain was just set to 1, so this equals the product Audio_PushVoiceGain would
    // compute: a sound at 0.5 on an emitter at 0.5 gives 0.25.
    alSourcef(source, AL_GAIN, SoundAsset_Gain(sound) * emitter->gain);
    alSourcef(source, AL_PITCH, sound->pitch * emitter->pitch);
    alSourcef(source, AL_REFERENCE_DISTANCE, emitter->falloffReference);
    alSourcef(source, AL_ROLLOFF_FACTOR, emitter->falloffFactor);
    alSource3f(source, AL_POSITION, emitter->x, emitter->y, emitter->z);
    alSource3f(source, AL_VELOCITY, emitter->vx, emitter->vy, emitter->vz);
    Audio_BindVoiceBuffer(sound, voice);
    LogPendingError("Error playing sample %d\n");
    return voice->instanceId;
}

// ---- Stopping ----------------------------------------------------------------------

void Audio_StopVoice(SoundVoice* voice, bool immediate)
{
    if (voice == nullptr)
        return;
    if (!immediate)
    {
        // A second request must not restart a countdown that is already running.
        if (voice->stopCountdown != 0)
            return;
        // A deferred stop only silences the source, which runs on while the voice stays active
        // until the countdown ends. The very low priority lets Audio_GetVoice steal it before
        // others in the meantime.
        voice->stopCountdown = 1;
        voice->gain = 0.0f;
        voice->priority = -1e9f;
        if (const ALuint source = Audio_VoiceSource(voice))
            alSourcef(source, AL_GAIN, 0.0f);
        return;
    }
    // An idle voice has nothing to stop, except that an idle queue voice may still hold queued
    // buffers, which the release below flushes.
    if (!voice->active && !Audio_IsQueueId(voice->soundId))
        return;
    // Set before the decoder is asked, so that Audio_StopSound skips the voice while its channel
    // is still ending.
    voice->beingStopped = true;
    const SoundAsset* sound = Audio_LookupSound(voice->soundId);
    if (Audio_IsDecoded(sound))
    {
        // The decoder releases the voice once its channel has ended.
        g_OggAudio.Stop(voice->sourceIndex);
        return;
    }
    alSourceStop(Audio_VoiceSource(voice));
    const ALenum error = alGetError();
    if (error != AL_NO_ERROR)
        g_pMainLog->Output("Error stopping sound %d error code %d\n", voice->soundId, error);
    Audio_ReleaseVoice(voice);
}

void Audio_ReleaseVoice(SoundVoice* voice)
{
    if (voice == nullptr)
        return;
    voice->active = false;
    voice->stopCountdown = 0;
    voice->beingStopped = false;
    if (voice->emitter != nullptr)
        Audio_EmitterRemoveVoice(voice->emitter, voice);
    // The sound id outlives the release, which is how an idle voice can still be recognised as
    // belonging to a queue.
    if (Audio_IsQueueId(voice->soundId))
        Audio_FlushQueueBuffers(voice, voice->soundId, true);
    // AL rejects a buffer change on a playing or paused source, so Audio_StopVoice stops the
    // source first. Detaching also matters for the buffer, which cannot be deleted while a source
    // holds it.
    alSourcei(Audio_VoiceSource(voice), AL_BUFFER, 0);
}

void Audio_StopSound(int32_t id)
{
    // Instance ids start at 400001 and name one play; a lower id names a sound and reaches every
    // voice playing it. So 400001 stops a single voice, while 3 stops all voices of asset 3.
    if (id >= AUDIO_INSTANCE_THRESHOLD)
    {
        Audio_StopVoice(Audio_FindVoice(id), false);
        return;
    }
    for (SoundVoice* voice : g_Audio.voices)
    {
        if (voice->soundId != id || voice->beingStopped || voice->stopCountdown != 0)
            continue;
        // An idle queue voice has no tick to count a deferred stop down: its
        // queue is emptied at once.
        if (voice->active)
            Audio_StopVoice(voice, false);
        else if (Audio_IsQueueId(id))
            Audio_StopVoice(voice, true);
    }
}

void Audio_StopAll(bool immediate)
{
    // An immediate stop is passed to idle voices too, so that queues still waiting on them are
    // emptied.
    for (SoundVoice* voice : g_Audio.voices)
    {
        // A deferred stop of an idle voice would carry its countdown into
        // the voice's next play and end that play two ticks in.
        if (!immediate && !voice->active)
            continue;
        Audio_StopVoice(voice, immediate);
    }
}

// ---- Pause and resume ------------------------------------------------------------------

void Audio_PauseSound(int32_t id)
{
    if (id >= AUDIO_INSTANCE_THRESHOLD)
    {
        PauseVoice(Audio_FindVoice(id));
        return;
    }
    for (SoundVoice* voice : g_Audio.voices)
    {
        // Unlike the instance path through Audio_FindVoice, this does not leave out voices with a
        // stop pending.
        if (voice->active && voice->soundId == id)
            PauseVoice(voice);
    }
}

void Audio_ResumeSound(int32_t id)
{
    if (id >= AUDIO_INSTANCE_THRESHOLD)
    {
        ResumeVoice(Audio_FindVoice(id));
        return;
    }
    for (SoundVoice* voice : g_Audio.voices)
    {
        if (voice->active && voice->soundId == id)
            ResumeVoice(voice);
    }
}

void Audio_PauseAll()
{
    for (SoundVoice* voice : g_Audio.voices)
        PauseVoice(voice);
}

void Audio_ResumeAll()
{
    for (SoundVoice* voice : g_Audio.voices)
        ResumeVoice(voice);
}

// ---- Queries -------------------------------------------------------------------------

bool Audio_IsVoicePlaying(const SoundVoice* voice)
{
    if (voice == nullptr || !voice->active || Audio_LookupSound(voice->soundId) == nullptr)
        return false;
    // A decoded voice counts as playing for as long as it is active, paused or not.
    if (voice->decoded)
        return true;
    const ALint state = SourceState(voice);
    // Paused counts as playing here too; Audio_IsPaused tells the two apart.
    return state == AL_PLAYING || state == AL_PAUSED;
}

bool Audio_IsPlaying(int32_t id)
{
    if (id >= AUDIO_INSTANCE_THRESHOLD)
        return Audio_IsVoicePlaying(Audio_FindVoice(id));
    for (const SoundVoice* voice : g_Audio.voices)
    {
        // The countdown is tested here because Audio_IsVoicePlaying ignores it; for an instance id
        // Audio_FindVoice has already done so.
        if (voice->soundId == id && voice->stopCountdown == 0 && Audio_IsVoicePlaying(voice))
            return true;
    }
    return false;
}

bool Audio_IsPaused(int32_t id)
{
    if (id >= AUDIO_INSTANCE_THRESHOLD)
    {
        const SoundVoice* voice = Audio_FindVoice(id);
        return voice != nullptr && SourceState(voice) == AL_PAUSED;
    }
    for (const SoundVoice* voice : g_Audio.voices)
    {
        // One paused voice is enough, even if other voices of the same sound are playing.
        if (voice->active && voice->soundId == id && SourceState(voice) == AL_PAUSED)
            return true;
    }
    return false;
}
