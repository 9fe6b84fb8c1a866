// The sound system's records and its one module state: the sound tables,
// the voices over the AL sources, emitters and the listener, recorders,
// audio groups, and the flags and clocks of the audio tick. Everything here
// is read and changed on the main thread, except an audio group's progress,
// which its load thread writes under the group's lock.
#pragma once

#include "Files/Sound/Sound_Asset.h"
#include "Platform/Platform_Array.h"

#include <atomic>
#include <cstdint>

struct AudioEmitter;
struct Thread;
class Mutex;

// One voice per AL source: what it plays, and how.
struct SoundVoice
{
    bool loop = false;
    // Bound to a sound: playing, paused or counting down to a stop.
    bool active = false;
    // 0: no stop pending; 1, 2, 3 during a deferred stop.
    int32_t stopCountdown = 0;
    // The bound sound is played by the Ogg Vorbis player.
    bool decoded = false;
    bool beingStopped = false;
    // Index into the source table; voice n owns source n.
    int32_t sourceIndex = -1;
    int32_t instanceId = 0;
    int32_t soundId = -1;
    float priority = 1.0f;
    float pitch = 1.0f;
    // The instance gain: the current value of its ramp.
    float gain = 1.0f;
    int32_t syncGroup = -1;
    int32_t listenerMask = 1;
    float rampStartGain = 0.0f;
    float rampTargetGain = 0.0f;
    // Microseconds; an end time of 0 means no ramp.
    int64_t rampStartTime = 0;
    int64_t rampEndTime = 0;
    AudioEmitter* emitter = nullptr;
};

struct AudioEmitter
{
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float vx = 0.0f, vy = 0.0f, vz = 0.0f;
    int32_t active = 0;
    float falloffReference = 100.0f;
    float falloffMaximum = 100000.0f;
    float falloffFactor = 1.0f;
    float gain = 1.0f;
    float pitch = 1.0f;
    int32_t listenerMask = 1;
    // Voices playing on the emitter; a slot may be null or hold a voice
    // that ended.
    TArray<SoundVoice*> voices;
};

struct AudioListener
{
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float vx = 0.0f, vy = 0.0f, vz = 0.0f;
    float atX = 0.0f, atY = 0.0f, atZ = 1.0f;
    float upX = 0.0f, upY = 1.0f, upZ = 0.0f;
    float gain = 1.0f;
    // Set by every setter; cleared once pushed to AL.
    bool changed = false;
};

struct ALCdevice_struct;

struct AudioRecorder
{
    int32_t sampleRate = 16000;
    int32_t format = 0;
    char* deviceName = nullptr; // owned
    bool recording = false;
    ALCdevice_struct* device = nullptr;
};

struct AudioGroup
{
    // 0 unloaded, 1 loading, 2 loaded, 3 unloading.
    std::atomic<int32_t> state{0};
    int32_t id = 0;
    int32_t soundCount = 0;
    int32_t listed = 0;
    // Written by the load thread only.
    int32_t prepared = 0;
    // Percent; written by the load thread under lock, read under it.
    int32_t progress = 0;
    // The loaded group file, owned; its AUDO entries are read in place.
    uint8_t* fileImage = nullptr;
    int64_t fileSize = 0;
    char* name = nullptr;
    Thread* loadThread = nullptr;
    Mutex* lock = nullptr;
    // The group's sounds in asset order.
    SoundAsset** sounds = nullptr;
};

constexpr int32_t AUDIO_GROUP_UNLOADED = 0;
constexpr int32_t AUDIO_GROUP_LOADING = 1;
constexpr int32_t AUDIO_GROUP_LOADED = 2;
constexpr int32_t AUDIO_GROUP_UNLOADING = 3;

// Sound ids: assets from 0, buffer sounds, play queues, streams, and the
// playing instances from the threshold up.
constexpr int32_t AUDIO_BUFFER_SOUND_BASE = 100000;
constexpr int32_t AUDIO_QUEUE_BASE = 200000;
constexpr int32_t AUDIO_STREAM_BASE = 300000;
constexpr int32_t AUDIO_INSTANCE_THRESHOLD = 400000;

inline bool Audio_IsQueueId(int32_t id)
{
    return id >= AUDIO_QUEUE_BASE && id < AUDIO_STREAM_BASE;
}

// The AL buffer of a freed buffer sound that a source still held, and the
// pin of the buffer it reads; deleted (and let go) once it can be.
struct AudioRetiredBuffer
{
    int32_t alBuffer = 0;
    void* pin = nullptr;
};

struct AudioState
{
    // Whether the game uses the sound system is the options' audio flag
    // (g_bOptionAudioEnabled); -noaudio is g_bAudioOff.
    bool suspended = false;
    int32_t channelCount = 128;
    int32_t voiceLimit = 127;
    // Source names, one per channel.
    uint32_t* sources = nullptr;
    TArray<SoundVoice*> voices;
    // Never reset: instance ids are not reused for the life of the process.
    int32_t nextInstanceId = AUDIO_INSTANCE_THRESHOLD + 1;
    int32_t falloffModel = 0;
    int32_t defaultListenerMask = 1;

    // The four sound tables and the assets' names.
    TArray<SoundAsset*> assets;
    TArray<char*> names;
    TArray<SoundAsset*> bufferSounds;
    TArray<SoundAsset*> queues;
    TArray<SoundAsset*> streams;
    // Pins of the buffers that buffer sounds play from, by buffer-sound slot.
    TArray<void*> bufferPins;
    TArray<AudioRetiredBuffer> retired;
    // Sounds whose gain ramp runs: the tick advances these and nothing else.
    TArray<SoundAsset*> rampingSounds;

    AudioListener* listener = nullptr;
    TArray<AudioEmitter*> emitters;

    TArray<char*> recorderNames;
    TArray<AudioRecorder*> recorders;

    AudioGroup** groups = nullptr;
    int32_t groupCount = 0;

    // The audio clock and the mixer's start: microseconds of the clock.
    int64_t audioClock = 0;
    int64_t mixerStartTime = 0;
    // The clock (Timing_Time unless a test puts its own in).
    int64_t (*clock)() = nullptr;
};

extern AudioState g_Audio;

// Frees every record of the sound system and brings the state back to its
// start (the instance counter excepted). The AL sources are not touched:
// Audio_Shutdown releases those first.
void Audio_ResetState();
// The clock's now.
int64_t Audio_Now();
