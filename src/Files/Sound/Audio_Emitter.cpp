// Emitters, the listener, the falloff model and listener masks.
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Sound/Audio_Internal.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Sound_DataServices.h"
#include "Files/Sound/ZrOpenAL/ZrOpenAL.h"
#include "Files/Support/Support_Console.h"

namespace
{

// Keeps the emitters and the one listener, and passes their settings on to the AL sources.
// Emitters sit in slots of g_Audio.emitters; freeing one only marks it inactive, and the next
// create reuses it. An emitter lists its voices so that pitch and falloff changes reach sounds
// already playing, while gain and mask changes are just stored. Listener setters record values and
// raise a flag, and Audio_ApplyListener later sends them to AL in one go. The falloff model is
// kept as an index into the table below.
constexpr ALenum kDistanceModels[] = {
    AL_NONE,
    AL_INVERSE_DISTANCE,
    AL_INVERSE_DISTANCE_CLAMPED,
    AL_LINEAR_DISTANCE,
    AL_LINEAR_DISTANCE_CLAMPED,
    AL_EXPONENT_DISTANCE,
    AL_EXPONENT_DISTANCE_CLAMPED,
};

// Reading the error clears it, so in a loop over voices each call reports its own voice's failure.
void LogEmitterError(int32_t index)
{
    if (alGetError() != AL_NO_ERROR)
        g_pMainLog->Output("Error updating audio emitter %d\n", index);
}

// The listener when the index is 0 and it exists.
AudioListener* Listener(int32_t index)
{
    // There is one listener, so any index but 0 gives null and the callers do nothing or return a
    // default.
    return index == 0 ? g_Audio.listener : nullptr;
}

} // namespace

// ---- Emitters ------------------------------------------------------------------------

AudioEmitter* Audio_Emitter(int32_t index)
{
    // Also returns emitters that were freed but keep their slot; ActiveEmitter is the stricter
    // lookup. The result is null without audio, out of range, or for a slot not yet filled.
    if (!Audio_Available())
        return nullptr;
    AudioEmitter** slot = g_Audio.emitters.At(index);
    return slot != nullptr ? *slot : nullptr;
}

namespace
{

AudioEmitter* ActiveEmitter(int32_t index)
{
    AudioEmitter* emitter = Audio_Emitter(index);
    return emitter != nullptr && emitter->active ? emitter : nullptr;
}

// Used for new and reused emitters alike, so each field a former user may have changed is set
// again. Dropping the voice list keeps voices of the former user from following the new one's
// pitch and falloff.
void ResetEmitter(AudioEmitter* e)
{
    e->x = e->y = e->z = 0.0f;
    e->vx = e->vy = e->vz = 0.0f;
    e->falloffReference = 100.0f;
    e->falloffMaximum = 100000.0f;
    e->falloffFactor = 1.0f;
    e->gain = 1.0f;
    e->pitch = 1.0f;
    e->listenerMask = g_Audio.defaultListenerMask;
    e->voices.Resize(0);
    e->active = 1;
}

} // namespace

int32_t Audio_CreateEmitter()
{
    if (!Audio_Available())
        return -1;
    // Takes the first slot that is empty or inactive, so an index is handed out again after its
    // emitter was freed.
    for (int32_t i = 0; i < g_Audio.emitters.Count(); ++i)
    {
        AudioEmitter*& slot = g_Audio.emitters[i];
        if (slot == nullptr)
            slot = new AudioEmitter;
        else if (slot->active)
            continue;
        ResetEmitter(slot);
        return i;
    }
    const int32_t index = g_Audio.emitters.Count();
    // The list grows by eight slots at a time. With 8 active emitters the new one gets index 8,
    // and slots 9 to 15 stay null until later calls fill them.
    if (!g_Audio.emitters.Resize(index + 8))
        return -1;
    // The new slots must be null, because the search above and Audio_FreeEmitters tell an unused
    // slot by that.
    for (int32_t i = index; i < g_Audio.emitters.Count(); ++i)
        g_Audio.emitters[i] = nullptr;
    g_Audio.emitters[index] = new AudioEmitter;
    ResetEmitter(g_Audio.emitters[index]);
    return index;
}

void Audio_FreeEmitter(int32_t index)
{
    AudioEmitter* emitter = Audio_Emitter(index);
    if (emitter == nullptr)
        return;
    // Voices already counting down to a stop are left to finish it.
    for (SoundVoice* voice : emitter->voices)
    {
        if (voice != nullptr && voice->active && voice->stopCountdown == 0 && Audio_VoiceSource(voice) != 0)
            Audio_StopSound(voice->instanceId);
    }
    // The object stays allocated for Audio_CreateEmitter to reuse and is deleted in
    // Audio_FreeEmitters.
    emitter->active = 0;
}

bool Audio_EmitterExists(int32_t index)
{
    return ActiveEmitter(index) != nullptr;
}

int32_t Audio_EmitterCount()
{
    int32_t count = 0;
    // Counts allocated emitters, including freed ones that wait for reuse.
    for (const AudioEmitter* emitter : g_Audio.emitters)
        count += emitter != nullptr ? 1 : 0;
    return count;
}

void Audio_SetEmitterPosition(int32_t index, float x, float y, float z)
{
    if (AudioEmitter* e = Audio_Emitter(index))
    {
        e->x = x;
        e->y = y;
        e->z = z;
    }
}

void Audio_SetEmitterVelocity(int32_t index, float vx, float vy, float vz)
{
    if (AudioEmitter* e = Audio_Emitter(index))
    {
        e->vx = vx;
        e->vy = vy;
        e->vz = vz;
    }
}

void Audio_SetEmitterGain(int32_t index, float gain)
{
    AudioEmitter* e = Audio_Emitter(index);
    // Negative gains and NaN fail this comparison and leave the old value in place.
    if (e != nullptr && gain >= 0.0f)
        e->gain = gain;
}

void Audio_SetEmitterPitch(int32_t index, float pitch)
{
    AudioEmitter* e = Audio_Emitter(index);
    // Written as a negated comparison so that NaN is refused along with negative values.
    if (e == nullptr || !(pitch >= 0.0f))
        return;
    e->pitch = pitch;
    for (SoundVoice* voice : e->voices)
    {
        if (voice == nullptr || !voice->active || voice->stopCountdown != 0 || Audio_VoiceSource(voice) == 0)
            continue;
        const SoundAsset* sound = Audio_LookupSound(voice->soundId);
        if (sound != nullptr)
            alSourcef(Audio_VoiceSource(voice), AL_PITCH, sound->pitch * pitch);
    }
}

void Audio_SetEmitterFalloff(int32_t index, float reference, float maximum, float factor)
{
    AudioEmitter* e = Audio_Emitter(index);
    if (e == nullptr)
        return;
    // Stored as well as sent to the playing voices, so the emitter keeps the values beyond the
    // sounds of the moment.
    e->falloffReference = reference;
    e->falloffMaximum = maximum;
    e->falloffFactor = factor;
    for (SoundVoice* voice : e->voices)
    {
        if (!Audio_IsVoicePlaying(voice))
            continue;
        const ALuint source = Audio_VoiceSource(voice);
        alSourcef(source, AL_MAX_DISTANCE, maximum);
        alSourcef(source, AL_REFERENCE_DISTANCE, reference);
        alSourcef(source, AL_ROLLOFF_FACTOR, factor);
        LogEmitterError(index);
    }
}

void Audio_SetEmitterListenerMask(int32_t index, int32_t mask)
{
    // Voices already attached keep their mask; Audio_EmitterAddVoice copies this one to voices
    // added later.
    if (AudioEmitter* e = Audio_Emitter(index))
        e->listenerMask = mask;
}

float Audio_GetEmitterCoordinate(int32_t index, int32_t coordinate)
{
    const AudioEmitter* e = Audio_Emitter(index);
    if (e == nullptr)
        return 0.0f;
    // Coordinates 0 to 2 are the position and 3 to 5 the velocity, so 4 gives vy. Anything else
    // gives 0.
    const float values[] = {e->x, e->y, e->z, e->vx, e->vy, e->vz};
    return coordinate >= 0 && coordinate < 6 ? values[coordinate] : 0.0f;
}

float Audio_GetEmitterGain(int32_t index)
{
    const AudioEmitter* e = Audio_Emitter(index);
    return e != nullptr ? e->gain : 0.0f;
}

float Audio_GetEmitterPitch(int32_t index)
{
    const AudioEmitter* e = Audio_Emitter(index);
    // A missing emitter reports a pitch of 1, which changes nothing when multiplied in.
    return e != nullptr ? e->pitch : 1.0f;
}

int32_t Audio_GetEmitterListenerMask(int32_t index)
{
    const AudioEmitter* e = Audio_Emitter(index);
    return e != nullptr ? e->listenerMask : 1;
}

// Ties voice and emitter to each other, and the emitter's listener mask replaces the voice's own.
// Slots that are empty or hold an idle voice are reused, so the list does not grow with each sound
// played.
void Audio_EmitterAddVoice(AudioEmitter* emitter, SoundVoice* voice)
{
    voice->emitter = emitter;
    voice->listenerMask = emitter->listenerMask;
    for (SoundVoice*& slot : emitter->voices)
    {
        if (slot == nullptr || !slot->active)
        {
            slot = voice;
            return;
        }
    }
    emitter->voices.Add(voice);
}

void Audio_EmitterRemoveVoice(AudioEmitter* emitter, SoundVoice* voice)
{
    for (SoundVoice*& slot : emitter->voices)
    {
        // The slot is cleared, not removed, so the list keeps its length and a loop over it is not
        // upset.
        if (slot == voice)
            slot = nullptr;
    }
    voice->emitter = nullptr;
}

void Audio_FreeEmitters()
{
    for (AudioEmitter*& emitter : g_Audio.emitters)
    {
        delete emitter;
        emitter = nullptr;
    }
    g_Audio.emitters.Resize(0);
}

// ---- Listener ----------------------------------------------------------------------

void Audio_SetListenerPosition(int32_t index, float x, float y, float z)
{
    if (AudioListener* l = Listener(index))
    {
        l->x = x;
        l->y = y;
        l->z = z;
        l->changed = true;
    }
}

void Audio_SetListenerVelocity(int32_t index, float vx, float vy, float vz)
{
    if (AudioListener* l = Listener(index))
    {
        l->vx = vx;
        l->vy = vy;
        l->vz = vz;
        l->changed = true;
    }
}

void Audio_SetListenerOrientation(int32_t index, float atX, float atY, float atZ, float upX, float upY,
                                  float upZ)
{
    if (AudioListener* l = Listener(index))
    {
        l->atX = atX;
        l->atY = atY;
        l->atZ = atZ;
        l->upX = upX;
        l->upY = upY;
        l->upZ = upZ;
        l->changed = true;
    }
}

// Sends the listener to AL if something changed since the last call, so several setter calls cost
// one update. Without a current context the flag stays up and the values wait for a later call.
void Audio_ApplyListener()
{
    AudioListener* l = g_Audio.listener;
    if (l == nullptr || !l->changed || alcGetCurrentContext() == nullptr)
        return;
    alListener3f(AL_POSITION, l->x, l->y, l->z);
    if (const ALenum error = alGetError(); error != AL_NO_ERROR)
        g_pMainLog->Output("Error setting listener position %d\n", error);
    alListener3f(AL_VELOCITY, l->vx, l->vy, l->vz);
    if (const ALenum error = alGetError(); error != AL_NO_ERROR)
        g_pMainLog->Output("Error setting listener velocity %d\n", error);
    // AL expects one array of six values, the facing direction first and then the up direction.
    const float orientation[6] = {l->atX, l->atY, l->atZ, l->upX, l->upY, l->upZ};
    alListenerfv(AL_ORIENTATION, orientation);
    if (const ALenum error = alGetError(); error != AL_NO_ERROR)
        g_pMainLog->Output("Error setting listener orientation %d\n", error);
    l->changed = false;
}

int32_t Audio_GetListenerData(int32_t index)
{
    const AudioListener* l = Listener(index);
    if (l == nullptr || g_SoundDataServices.mapCreateWith == nullptr)
        return -1;
    return g_SoundDataServices.mapCreateWith(12, "x", double(l->x), nullptr, "y", double(l->y), nullptr, "z",
                                             double(l->z), nullptr, "vx", double(l->vx), nullptr, "vy",
                                             double(l->vy), nullptr, "vz", double(l->vz), nullptr, "lookat_x",
                                             double(l->atX), nullptr, "lookat_y", double(l->atY), nullptr,
                                             "lookat_z", double(l->atZ), nullptr, "up_x", double(l->upX),
                                             nullptr, "up_y", double(l->upY), nullptr, "up_z", double(l->upZ),
                                             nullptr);
}

void Audio_SetMasterGain(int32_t index, float gain)
{
    AudioListener* l = Listener(index);
    if (l == nullptr || g_bAudioOff || !Audio_Available())
        return;
    // Negative gains and NaN become 0. Unlike the position and orientation, the gain goes to AL at
    // once and does not wait for Audio_ApplyListener.
    l->gain = gain > 0.0f ? gain : 0.0f;
    alListenerf(AL_GAIN, l->gain);
}

float Audio_GetMasterGain(int32_t index)
{
    const AudioListener* l = Listener(index);
    return l != nullptr ? l->gain : 0.0f;
}

int32_t Audio_GetListenerInfo(int32_t index)
{
    if (Listener(index) == nullptr || g_SoundDataServices.mapCreateWith == nullptr)
        return -1;
    return g_SoundDataServices.mapCreateWith(3, "name", 0.0, "default", "mask", 1.0, nullptr, "index", 0.0,
                                             nullptr);
}

int32_t Audio_GetDefaultListenerMask()
{
    return g_Audio.defaultListenerMask;
}

void Audio_SetDefaultListenerMask(int32_t mask)
{
    // Read when an emitter is reset or a play queue gets its voice; existing emitters and voices
    // keep the mask they have.
    g_Audio.defaultListenerMask = mask;
}

// ---- Falloff and masks ------------------------------------------------------------

void Audio_SetFalloffModel(int32_t model)
{
    if (g_bAudioOff)
        return;
    // The index is stored even when it is unknown, in which case AL keeps its former model and
    // Audio_SourceDistanceModel returns -1. Model 3, for example, selects AL_LINEAR_DISTANCE.
    g_Audio.falloffModel = model;
    if (model >= 0 && model <= 6)
        alDistanceModel(kDistanceModels[model]);
    else
        g_pMainLog->Output("Attempting to set audio falloff to unknown model\n");
}

int32_t Audio_SourceDistanceModel()
{
    const int32_t model = g_Audio.falloffModel;
    if (model >= 0 && model <= 6)
        return kDistanceModels[model];
    g_pMainLog->Output("Audio falloff is an unknown model\n");
    return -1;
}

int32_t Audio_GetInstanceListenerMask(int32_t instanceId)
{
    // Ids below the threshold name sounds, not playing instances, so they get the default mask of
    // 1.
    if (instanceId < AUDIO_INSTANCE_THRESHOLD)
        return 1;
    const SoundVoice* voice = Audio_FindVoice(instanceId);
    return voice != nullptr ? voice->listenerMask : 1;
}

void Audio_SetInstanceListenerMask(int32_t instanceId, int32_t mask)
{
    if (instanceId < AUDIO_INSTANCE_THRESHOLD)
        return;
    SoundVoice* voice = Audio_FindVoice(instanceId);
    if (voice == nullptr)
        return;
    voice->listenerMask = mask;
    // The source is updated at once, so the change is heard on a sound that is already playing.
    alSourceListenerMask(Audio_VoiceSource(voice), mask);
}
