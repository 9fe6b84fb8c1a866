// Helpers of the Ogg Vorbis player's tests: sounds over the generated
// streams, Tremor's own decoding of them for reference, and a pump that
// mixes a decoder-fed source block by block as fast as its decoder keeps up.
#pragma once

#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/Sound_Asset.h"
#include "Files/Sound/Sound_TestSupport.h"
#include "Platform/MemoryManager.h"

#include <tremor/ivorbisfile.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace soundtest
{

// Tremor's own decoding of a whole file: interleaved 16-bit samples.
inline std::vector<int16_t> ReferenceDecode(const std::string& path, int* channels = nullptr)
{
    std::vector<int16_t> samples;
    FILE* file = std::fopen(path.c_str(), "rb");
    OggVorbis_File vf;
    if (file == nullptr || ov_open(file, &vf, nullptr, 0) != 0)
    {
        ADD_FAILURE() << "cannot decode " << path;
        return samples;
    }
    if (channels != nullptr)
        *channels = ov_info(&vf, -1)->channels;
    char chunk[4096];
    int bitstream = 0;
    for (long n; (n = ov_read(&vf, chunk, sizeof chunk, &bitstream)) > 0;)
        samples.insert(samples.end(), reinterpret_cast<int16_t*>(chunk),
                       reinterpret_cast<int16_t*>(chunk + n));
    ov_clear(&vf);
    return samples;
}

// A sound over a generated stream, played from memory (its bytes kept
// here) or from its file.
struct TestSound
{
    SoundAsset asset;
    std::string bytes;

    TestSound(const std::string& name, bool fromFile)
    {
        asset.fileName = MemCopyText(name.c_str());
        if (fromFile)
        {
            asset.streamedFromFile = true;
            asset.compressed = true;
            asset.bundlePath = MemCopyText(DataPath(name).c_str());
        }
        else
        {
            bytes = ReadBytes(DataPath(name));
            asset.compressed = true;
            asset.compressedData = reinterpret_cast<const uint8_t*>(bytes.data());
            asset.compressedSize = int32_t(bytes.size());
        }
    }
    ~TestSound()
    {
        MemFree(asset.fileName);
        MemFree(asset.bundlePath);
    }
    TestSound(const TestSound&) = delete;
    TestSound& operator=(const TestSound&) = delete;
};

// The sounds a test plays are its locals, read by the decoding and sync-group threads while
// they play: declared after them, this stops the audio (joining the threads)
// before they go. The fixture's own shutdown then finds nothing left.
struct AudioStopsFirst
{
    ~AudioStopsFirst() { g_OggAudio.Shutdown(); }
};

// Mixes a decoder-fed source (flat, so each output sample is the stream's
// own) in blocks of 1024 frames, each only once the decoder has refilled
// what the last one used up; the left output channel.
inline std::vector<int16_t> Pump(ManualContext& al, ALuint source, int frames, int64_t streamFrames,
                                 bool looping)
{
    constexpr int kBlock = 1024, kBuffer = 8192;
    std::vector<int16_t> left;
    while (int(left.size()) < frames)
    {
        const int64_t mixed = int64_t(left.size());
        const int64_t bufferStart = mixed - mixed % kBuffer;
        const int64_t remaining = streamFrames - bufferStart;
        int expected = 2;
        if (!looping)
            expected = mixed >= streamFrames ? 0 : (remaining > kBuffer ? 2 : 1);
        const bool ready = WaitFor(
            [&]
            {
                ALint queued = 0, processed = 0;
                alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
                alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
                return processed == 0 && queued >= expected;
            },
            5000);
        if (!ready)
        {
            ALint queued = 0, processed = 0, state = 0;
            alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
            alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
            alGetSourcei(source, AL_SOURCE_STATE, &state);
            ADD_FAILURE() << "the decoder did not refill the source after " << mixed << " frames (" << queued
                          << " queued, " << processed << " processed, state " << std::hex << state << ")";
            break;
        }
        const std::vector<int16_t> block = al.Mix(kBlock);
        for (int i = 0; i < kBlock; ++i)
            left.push_back(block[size_t(i) * 2]);
    }
    left.resize(size_t(frames));
    return left;
}

// The first index where two sample runs differ, -1 when they agree.
inline long FirstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            return long(i);
    return a.size() == b.size() ? -1 : long(std::min(a.size(), b.size()));
}

} // namespace soundtest
