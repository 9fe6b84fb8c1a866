// The mixer beside OpenAL Soft's own rendering of the same sources, where
// the two are built alike: linear interpolation between frames, the gains
// of the distance models, per-side routing of stereo sources, and the sum
// of several sources. OpenAL Soft renders through its loopback device; the
// comparison is skipped where the library or its loopback is missing.
#include "Files/Sound/Sound_TestSupport.h"
#include "Files/Sound/ZrOpenAL/ZrOpenAL_Objects.h"
#include "TestSupport/OpenALSoftLoopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

using soundtest::ManualContext;

constexpr int kFrames = 4800;

// A source set up the same way on both sides.
struct SourceSpec
{
    ALenum format;
    ALsizei frequency;
    const void* data;
    ALsizei bytes;
    bool flat; // stereo direct to the outputs / no spatialisation
    float gain = 1.0f;
    float x = 0, y = 0, z = 0; // relative position
    ALenum model = AL_NONE;
};

std::vector<int16_t> Ours(const std::vector<SourceSpec>& specs)
{
    ManualContext al;
    for (const SourceSpec& spec : specs)
    {
        ALuint b = 0, s = 0;
        alGenBuffers(1, &b);
        alBufferData(b, spec.format, spec.data, spec.bytes, spec.frequency);
        alGenSources(1, &s);
        alSourcei(s, AL_NO_SPATIALISATION, spec.flat ? 1 : 0);
        alSourcei(s, AL_SOURCE_RELATIVE, 1);
        alSource3f(s, AL_POSITION, spec.x, spec.y, spec.z);
        alSourcei(s, AL_DISTANCE_MODEL, spec.model);
        alSourcef(s, AL_GAIN, spec.gain);
        alSourcei(s, AL_BUFFER, ALint(b));
        alSourcePlay(s);
    }
    std::vector<int16_t> out;
    for (int i = 0; i < kFrames / 800; ++i)
    {
        const std::vector<int16_t> block = al.Mix(800);
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

bool Theirs(const std::vector<SourceSpec>& specs, std::vector<int16_t>* out)
{
    OpenALSoftLoopback soft;
    if (!soft.Open())
        return false;
    const int32_t linear = soft.Resampler("Linear");
    if (linear < 0)
        return false;
    for (const SourceSpec& spec : specs)
    {
        uint32_t b = 0, s = 0;
        soft.GenBuffers(1, &b);
        soft.BufferData(b, spec.format, spec.data, spec.bytes, spec.frequency);
        soft.GenSources(1, &s);
        soft.Sourcei(s, OpenALSoftLoopback::kSourceResampler, linear);
        soft.Sourcei(s, OpenALSoftLoopback::kDirectChannels, spec.flat ? 1 : 0);
        soft.Sourcei(s, AL_SOURCE_RELATIVE, 1);
        soft.Source3f(s, AL_POSITION, spec.x, spec.y, spec.z);
        soft.Sourcef(s, AL_GAIN, spec.gain);
        soft.Sourcei(s, AL_BUFFER, int32_t(b));
        soft.SourcePlay(s);
    }
    soft.DistanceModel(specs.empty() ? AL_NONE : specs[0].model);
    if (soft.GetError() != AL_NO_ERROR)
        return false;
    out->assign(size_t(kFrames) * 2, 0);
    soft.Render(out->data(), kFrames);
    return true;
}

double Rms(const std::vector<int16_t>& v, int channel, size_t from)
{
    double sum = 0;
    size_t n = 0;
    for (size_t i = from * 2 + size_t(channel); i < v.size(); i += 2, ++n)
        sum += double(v[i]) * double(v[i]);
    return std::sqrt(sum / double(n));
}

// The largest difference of the two renderings once OpenAL Soft's output
// delay (its limiter looks ahead about a millisecond) is taken out: the
// smallest over the delays up to 128 frames.
int Difference(const std::vector<int16_t>& ours, const std::vector<int16_t>& theirs, int* lag)
{
    int best = 1 << 30;
    for (int d = 0; d <= 128; ++d)
    {
        int worst = 0;
        for (size_t i = 0; (i + size_t(d)) * 2 < theirs.size(); ++i)
            for (size_t c = 0; c < 2; ++c)
                worst =
                    std::max(worst, std::abs(int(ours[i * 2 + c]) - int(theirs[(i + size_t(d)) * 2 + c])));
        if (worst < best)
            best = worst, *lag = d;
    }
    return best;
}

std::vector<int16_t> Sine(int frames, int channels, double cyclesPerFrame, double amplitude)
{
    std::vector<int16_t> v(size_t(frames) * size_t(channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v[size_t(i * channels + c)] =
                int16_t(amplitude * std::sin(2 * M_PI * cyclesPerFrame * (c + 1) * i));
    return v;
}

TEST(MixerBesideOpenALSoft, StereoSourcesInterpolatedAndRoutedPerSide)
{
    // 24 kHz and 36 kHz stereo tones, left and right at different pitches,
    // resampled to 48 kHz with linear interpolation. (Rates whose step
    // OpenAL Soft's 12-bit fraction holds exactly: at other rates the two
    // positions drift apart by the rounding of the step.)
    for (ALsizei rate : {24000, 36000})
    {
        const std::vector<int16_t> tone = Sine(kFrames, 2, 300.0 / rate, 12000);
        const std::vector<SourceSpec> specs = {
            {AL_FORMAT_STEREO16, rate, tone.data(), ALsizei(tone.size() * 2), true, 0.5f}};
        std::vector<int16_t> theirs;
        if (!Theirs(specs, &theirs))
            GTEST_SKIP() << "OpenAL Soft's loopback device is not available";
        const std::vector<int16_t> ours = Ours(specs);
        // The two differ in fraction precision (14 bits here, 12 there) and
        // by OpenAL Soft's dither: a few steps of 16 bits.
        int lag = 0;
        EXPECT_LE(Difference(ours, theirs, &lag), 4) << rate << " Hz";
        EXPECT_LE(lag, 64);
    }
}

TEST(MixerBesideOpenALSoft, DistanceModelsAttenuateAlike)
{
    const std::vector<int16_t> tone = Sine(kFrames, 1, 440.0 / 48000, 16000);
    // Straight ahead, both sides hear a source alike on either mixer; the
    // centre pan of the two differs by a constant, so each level is taken
    // relative to the same source at its reference distance.
    auto levels = [&](ALenum model, float distance, double* ours, double* theirs)
    {
        std::vector<SourceSpec> specs = {
            {AL_FORMAT_MONO16, 48000, tone.data(), ALsizei(tone.size() * 2), false}};
        specs[0].z = -distance;
        specs[0].model = model;
        std::vector<int16_t> soft;
        if (!Theirs(specs, &soft))
            return false;
        const std::vector<int16_t> mine = Ours(specs);
        EXPECT_NEAR(Rms(mine, 0, 512), Rms(mine, 1, 512), 1.0);
        *ours = Rms(mine, 0, 512) + Rms(mine, 1, 512);
        *theirs = Rms(soft, 0, 512) + Rms(soft, 1, 512);
        return true;
    };
    struct Case
    {
        ALenum model;
        float distance;
    };
    const Case cases[] = {{AL_INVERSE_DISTANCE_CLAMPED, 4.0f},
                          {AL_INVERSE_DISTANCE_CLAMPED, 0.5f},
                          {AL_INVERSE_DISTANCE, 2.5f},
                          {AL_EXPONENT_DISTANCE, 3.0f},
                          {AL_LINEAR_DISTANCE_CLAMPED, 2.0f}};
    for (const Case& c : cases)
    {
        double ourRef = 0, theirRef = 0, ours = 0, theirs = 0;
        if (!levels(c.model, 1.0f, &ourRef, &theirRef) || !levels(c.model, c.distance, &ours, &theirs))
            GTEST_SKIP() << "OpenAL Soft's loopback device is not available";
        EXPECT_NEAR(ours / ourRef, theirs / theirRef, 0.01) << std::hex << c.model << " at " << c.distance;
    }
}

TEST(MixerBesideOpenALSoft, SourcesAddUp)
{
    const std::vector<int16_t> a = Sine(kFrames, 2, 200.0 / 48000, 6000);
    const std::vector<int16_t> b = Sine(kFrames, 2, 330.0 / 48000, 5000);
    const std::vector<SourceSpec> specs = {
        {AL_FORMAT_STEREO16, 48000, a.data(), ALsizei(a.size() * 2), true, 0.75f},
        {AL_FORMAT_STEREO16, 48000, b.data(), ALsizei(b.size() * 2), true, 1.0f}};
    std::vector<int16_t> theirs;
    if (!Theirs(specs, &theirs))
        GTEST_SKIP() << "OpenAL Soft's loopback device is not available";
    const std::vector<int16_t> ours = Ours(specs);
    int lag = 0;
    EXPECT_LE(Difference(ours, theirs, &lag), 3);
}

} // namespace
