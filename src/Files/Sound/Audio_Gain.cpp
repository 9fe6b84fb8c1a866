// Gain (at once or as a ramp), pitch, track position and length of sounds
// and of playing instances.
#include "Files/Sound/Audio_Internal.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/ZrOpenAL/ZrOpenAL.h"
#include "Files/Support/Support_Console.h"

#include <algorithm>
#include <cmath>

// ---- Ramps -----------------------------------------------------------------------------

bool Audio_AdvanceRamp(float* gain, float startGain, float targetGain, int64_t startTime, int64_t* endTime,
                       int64_t now)
{
    // The test is strict: at now equal to endTime the ramp still yields its last step and returns
    // false. The end is reported, and endTime cleared, on the first call after that moment. The
    // assignment here lands on targetGain exactly, free of rounding.
    if (now > *endTime)
    {
        *gain = targetGain;
        *endTime = 0;
        return true;
    }
    const double span = double(*endTime - startTime);
    // A ramp of zero length counts as complete, which avoids dividing by zero. Example: from 0.2
    // to 0.8 between times 1000 and 1500, a call at 1250 gives t = 0.5 and a gain of 0.5.
    const double t = span > 0.0 ? double(now - startTime) / span : 1.0;
    *gain = float(double(startGain) + (double(targetGain) - double(startGain)) * t);
    return false;
}

void Audio_TrackRamp(SoundAsset* sound)
{
    // A sound is listed at most once. If a second ramp starts while one runs, its new values are
    // already in the asset and the existing entry serves it. A duplicate would outlive
    // Audio_ForgetRamp, which removes one entry.
    for (SoundAsset* s : g_Audio.rampingSounds)
    {
        if (s == sound)
            return;
    }
    g_Audio.rampingSounds.Add(sound);
}

void Audio_ForgetRamp(SoundAsset* sound)
{
    TArray<SoundAsset*>& list = g_Audio.rampingSounds;
    for (int32_t i = 0; i < list.Count(); ++i)
    {
        if (list[i] == sound)
        {
            // The last entry fills the hole, so removal moves no other entries but the list's
            // order is not kept.
            list[i] = list.Last();
            list.Resize(list.Count() - 1);
            return;
        }
    }
}

// ---- Gain ------------------------------------------------------------------------------

void Audio_ApplySoundGain(int32_t soundId)
{
    // Pushes the product of gains to this sound's voices now, so that an immediate change does not
    // wait for the next tick, which writes source gains as well.
    for (SoundVoice* voice : g_Audio.voices)
    {
        if (voice->soundId == soundId)
            Audio_PushVoiceGain(voice);
    }
}

void Audio_SetGain(int32_t id, float gain, int32_t milliseconds)
{
    if (!Audio_Available())
        return;
    // Written as a negated comparison so that NaN, which fails every comparison, becomes 0 along
    // with negative values. There is no upper limit here.
    if (!(gain >= 0.0f))
        gain = 0.0f;
    const int64_t now = Audio_Now();
    // Ids from the threshold upwards name one playing instance; lower ones name a sound and so
    // affect all of its voices.
    if (id >= AUDIO_INSTANCE_THRESHOLD)
    {
        SoundVoice* voice = Audio_FindVoice(id);
        if (voice == nullptr)
            return;
        if (milliseconds != 0)
        {
            // Only the ramp is recorded here; Audio_TickSounds moves the gain. The start is the
            // gain reached so far, so a ramp begun in the middle of another continues without a
            // jump. No list entry is needed, since the tick visits every voice.
            voice->rampTargetGain = gain;
            voice->rampStartGain = voice->gain;
            voice->rampStartTime = now;
            voice->rampEndTime = SoundAsset_RampEndTime(now, milliseconds);
        }
        else if (gain != voice->gain || voice->rampEndTime != 0)
        {
            // This also runs when the gain is unchanged but a ramp is under way: clearing
            // rampEndTime cancels the ramp, which would otherwise carry the voice on to its old
            // target.
            voice->gain = gain;
            voice->rampEndTime = 0;
            Audio_PushVoiceGain(voice);
        }
        return;
    }
    SoundAsset* sound = Audio_LookupSound(id);
    if (sound == nullptr)
        return;
    if (milliseconds != 0)
    {
        sound->rampTargetGain = gain;
        sound->rampStartGain = SoundAsset_Gain(sound);
        sound->rampStartTime = now;
        sound->rampEndTime = SoundAsset_RampEndTime(now, milliseconds);
        // The tick advances only the sounds in this list, so without the entry the ramp would
        // never move.
        Audio_TrackRamp(sound);
    }
    else if (gain != SoundAsset_Gain(sound) || sound->rampEndTime != 0)
    {
        // The new gain is stored before Audio_ApplySoundGain, which multiplies it into each
        // voice's source. The sound also leaves the ramp list, or the next tick would overwrite
        // the gain with a ramp value.
        SoundAsset_SetGain(sound, gain);
        sound->rampEndTime = 0;
        Audio_ForgetRamp(sound);
        Audio_ApplySoundGain(id);
    }
}

// Gives the gain of the instance or sound alone, not the product sent to the source. During a ramp
// it is the value of the latest tick. An id that names nothing gives 0, the same as silence.
float Audio_GetGain(int32_t id)
{
    if (!Audio_Available())
        return 0.0f;
    if (id >= AUDIO_INSTANCE_THRESHOLD)
    {
        const SoundVoice* voice = Audio_FindVoice(id);
        return voice != nullptr ? voice->gain : 0.0f;
    }
    const SoundAsset* sound = Audio_LookupSound(id);
    return sound != nullptr ? SoundAsset_Gain(sound) : 0.0f;
}

// ---- Pitch -----------------------------------------------------------------------------

void Audio_SetPitch(int32_t id, float pitch)
{
    if (!Audio_Available())
        return;
    pitch = std::clamp(pitch, 0.0039f, 256.0f);
    // NaN compares false with both bounds, so it comes through the clamp unchanged and is replaced
    // here. Zero and negative pitches have already become 0.0039.
    if (std::isnan(pitch))
        pitch = 1.0f;
    if (id >= AUDIO_INSTANCE_THRESHOLD)
    {
        SoundVoice* voice = Audio_FindVoice(id);
        if (voice == nullptr)
            return;
        voice->pitch = pitch;
        alSourcef(Audio_VoiceSource(voice), AL_PITCH, pitch);
        return;
    }
    SoundAsset* sound = Audio_LookupSound(id);
    if (sound == nullptr)
        return;
    sound->pitch = pitch;
    for (SoundVoice* voice : g_Audio.voices)
    {
        // A voice with a stop pending keeps the pitch it has.
        if (voice->active && voice->soundId == id && voice->stopCountdown == 0)
        {
            // A voice without an emitter counts as having emitter pitch 1. Example: emitter pitch
            // 2 and sound pitch 0.5 send 1 to the source.
            const float emitterPitch = voice->emitter != nullptr ? voice->emitter->pitch : 1.0f;
            alSourcef(Audio_VoiceSource(voice), AL_PITCH, emitterPitch * pitch);
        }
    }
}

float Audio_GetPitch(int32_t id)
{
    if (!Audio_Available())
        return 1.0f;
    if (id >= AUDIO_INSTANCE_THRESHOLD)
    {
        // Reads the stored pitch, after clamping, without asking OpenAL; an unknown id gives the
        // neutral 1.
        const SoundVoice* voice = Audio_FindVoice(id);
        return voice != nullptr ? voice->pitch : 1.0f;
    }
    const SoundAsset* sound = Audio_LookupSound(id);
    return sound != nullptr ? sound->pitch : 1.0f;
}

// ---- Track position ----------------------------------------------------------------------

void Audio_SetTrackPos(int32_t id, float seconds)
{
    if (!(seconds >= 0.0f))
        seconds = 0.0f;
    // Queues are turned away first, so the branches below deal only with sounds and instances.
    if (Audio_IsQueueId(id))
    {
        g_pMainLog->Output("Error: audio_sound_set_track_position not supported on sound queues.\n");
        return;
    }
    if (id < AUDIO_INSTANCE_THRESHOLD)
    {
        SoundAsset* sound = Audio_LookupSound(id);
        // For a sound, only the offset is stored and voices already playing are not moved. A
        // position at or past the end is ignored and the old offset stays: 12 on a sound of 10
        // seconds changes nothing. An unknown length of 0 or -1 rejects every position.
        if (sound != nullptr && seconds < Audio_GetSoundLength(id))
            sound->startOffset = seconds;
        return;
    }
    SoundVoice* voice = Audio_FindVoice(id);
    if (voice == nullptr)
        return;
    if (voice->decoded)
    {
        // A decoded voice is moved through its decoder, found by source index, because its source
        // holds only the blocks queued so far and not the whole sound.
        g_OggAudio.Seek(voice->sourceIndex, seconds);
        return;
    }
    if (Audio_IsVoicePlaying(voice))
    {
        alSourcef(Audio_VoiceSource(voice), AL_SEC_OFFSET, seconds);
        Audio_CheckALError("Set track position failed");
    }
}

float Audio_GetTrackPos(int32_t id)
{
    const SoundVoice* voice = nullptr;
    if (id < AUDIO_INSTANCE_THRESHOLD && !Audio_IsQueueId(id))
    {
        const SoundAsset* sound = Audio_LookupSound(id);
        return sound != nullptr ? sound->startOffset : 0.0f;
    }
    if (Audio_IsQueueId(id))
    {
        // A queue is reported through the first voice that plays it and has no stop pending.
        for (const SoundVoice* v : g_Audio.voices)
        {
            if (v->stopCountdown == 0 && v->soundId == id)
            {
                voice = v;
                break;
            }
        }
    }
    else
    {
        voice = Audio_FindVoice(id);
    }
    if (voice == nullptr)
        return 0.0f;
    SoundAsset* sound = Audio_LookupSound(voice->soundId);
    const ALuint source = Audio_VoiceSource(voice);
    // A source that plays a whole buffer, or a queue's buffers, knows its own position. Decoded
    // streams need the calculation below, which also needs the sound's record.
    if (!voice->decoded || sound == nullptr)
    {
        float seconds = 0.0f;
        alGetSourcef(source, AL_SEC_OFFSET, &seconds);
        return seconds;
    }
    if (voice->beingStopped)
        return 0.0f;
    // The sample rate turns frames into seconds, so it is read on demand. While the group's load
    // thread prepares the sound, the record is left alone and the result below may be 0.
    if (sound->sampleRate <= 0 && !AudioGroup_IsLoading(sound->groupId))
        g_OggAudio.ReadSoundInfo(sound);
    ALint sampleOffset = 0;
    alGetSourcei(source, AL_SAMPLE_OFFSET, &sampleOffset);
    Audio_CheckALError("Audio_GetTrackPos");
    OggChannelState channel;
    if (!g_OggAudio.FindChannel(voice->sourceIndex, -1, &channel) || sound->sampleRate <= 0)
        return 0.0f;
    ALint processed = 0;
    alGetSourcei(channel.source, AL_BUFFERS_PROCESSED, &processed);
    // An unknown channel count is taken as 1, which also keeps the next division from being by
    // zero.
    const int32_t channels = sound->channels > 0 ? sound->channels : 1;
    // Samples are two bytes each, so a stereo frame takes 4 bytes and a block holds half as many
    // frames as in mono.
    const int64_t framesPerBuffer = COggAudio::kBlockHalf / (channels * 2);
    // Example: 5 buffers consumed, 1 processed, 4096 frames per buffer and an offset of 1000 give
    // 6 * 4096 + 1000 = 25576 frames, about 0.58 seconds at 44100 Hz. The 64-bit count keeps long
    // playback from overflowing.
    const double frames = double((int64_t(channel.buffersConsumed) + processed) * framesPerBuffer + sampleOffset);
    float position = float(frames / double(sound->sampleRate)) + channel.startSeconds;
    // With a length of 10, a position of 23.5 becomes 3.5 on a looping voice and 10 on any other.
    // An unknown length leaves the position as calculated.
    if (sound->length > 0.0f && position > sound->length)
        position = voice->loop ? std::fmod(position, sound->length) : sound->length;
    return position;
}

float Audio_GetSoundLength(int32_t id)
{
    if (!Audio_Available())
        return -1.0f;
    if (id >= AUDIO_INSTANCE_THRESHOLD)
    {
        const SoundVoice* voice = Audio_FindVoice(id);
        // An instance is answered through the sound it plays.
        id = voice != nullptr ? voice->soundId : -1;
    }
    SoundAsset* sound = Audio_LookupSound(id);
    if (sound == nullptr)
        return -1.0f;
    // A sound that its group's load thread is preparing is left to it.
    if (sound->length > 0.0f || AudioGroup_IsLoading(sound->groupId))
        return sound->length;
    if (Audio_IsDecoded(sound))
    {
        g_OggAudio.ReadSoundInfo(sound);
        return sound->length;
    }
    // With no buffer to measure, the stored length is returned, which is 0 or less at this point.
    if (sound->alBuffer <= 0)
        return sound->length;
    ALint size = 0, bits = 0, channels = 0, frequency = 0;
    const ALuint buffer = ALuint(sound->alBuffer);
    alGetBufferi(buffer, AL_SIZE, &size);
    alGetBufferi(buffer, AL_BITS, &bits);
    alGetBufferi(buffer, AL_CHANNELS, &channels);
    alGetBufferi(buffer, AL_FREQUENCY, &frequency);
    // These checks guard the divisions below: fewer than 8 bits would make bits / 8 zero.
    if (alGetError() != AL_NO_ERROR || channels <= 0 || bits < 8 || frequency <= 0)
        return -1.0f;
    // Example: 176400 bytes in 2 channels of 16 bits are 44100 frames, which is 1 second at 44100
    // Hz.
    const int64_t frames = int64_t(size) / channels / (bits / 8);
    // Kept in the asset, so later calls return early without querying the buffer.
    sound->length = float(double(frames) / double(frequency));
    return sound->length;
}
