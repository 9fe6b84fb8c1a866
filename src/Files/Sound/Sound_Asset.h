// SoundAsset: the record of one playable sound, whichever table holds it
// (sound assets from the game data file, buffer sounds, play queues,
// streams). The sound system owns the tables, fills the records and frees
// them; the Ogg Vorbis player (Audio_Ogg.h) reads a record's data or file
// and fills in its stream information.
#pragma once

#include <atomic>
#include <cstdint>

struct SoundVoice;

struct SoundAsset
{
    // The sound's file name from the SOND entry; for a stream, the resolved
    // path of its file. Owned.
    char* fileName = nullptr;
    // Current gain. The sync groups' threads read it while they mix: it is
    // written and read through SoundAsset_SetGain and SoundAsset_Gain.
    float gain = 1.0f;
    float pitch = 1.0f;
    // The sound's AUDO entry (a 32-bit length, then the bytes); null when none.
    const uint8_t* dataEntry = nullptr;
    int32_t bufferIndex = -1;
    int32_t dataIndex = 0;
    // AL buffer of an uncompressed sound.
    int32_t alBuffer = 0;
    float rampStartGain = 0.0f;
    float rampTargetGain = 0.0f;
    // Microseconds of Timing_Time; an end time of 0 means no ramp.
    int64_t rampStartTime = 0;
    int64_t rampEndTime = 0;
    // Played by the Ogg Vorbis player from a file in the bundle.
    bool streamedFromFile = false;
    // Played by the Ogg Vorbis player from compressed bytes in memory.
    bool compressed = false;
    bool decompressOnLoad = false;
    // Streams only: destroyed by the game, freed once no decoder plays it.
    bool destroyed = false;
    const uint8_t* compressedData = nullptr;
    int32_t compressedSize = 0;
    // The resolved path of the sound's file; owned.
    char* bundlePath = nullptr;
    // Seconds; -1 until known.
    float length = -1.0f;
    int32_t sampleRate = 0;
    int32_t channels = 1;
    float startOffset = 0.0f;
    int32_t groupId = 0;
    int32_t queueDataType = 0;
    int32_t queueChannels = 0;
    SoundVoice* queueVoice = nullptr;
    bool playQueue = false;
    // Frames of the whole stream, once its stream information is read.
    int64_t totalSamples = 0;
};

inline float SoundAsset_Gain(const SoundAsset* sound)
{
    return std::atomic_ref<float>(const_cast<float&>(sound->gain)).load(std::memory_order_relaxed);
}

inline void SoundAsset_SetGain(SoundAsset* sound, float gain)
{
    std::atomic_ref<float>(sound->gain).store(gain, std::memory_order_relaxed);
}

// The end of a gain ramp of the given milliseconds from now, computed in
// 64 bits (a long ramp's microseconds do not fit in 32).
inline int64_t SoundAsset_RampEndTime(int64_t now, int32_t milliseconds)
{
    return now + int64_t(milliseconds) * 1000;
}
