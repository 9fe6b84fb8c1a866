// The mixer, sample by sample: every expected block below is worked out in
// the test from the mixing formulas (interpolation, distance models, cone,
// panning rows, the gain ramp, clamping), not taken from the mixer.
#include "Files/Sound/ZrOpenAL/ALu.h"

#include "Files/Sound/Sound_TestSupport.h"
#include "Files/Sound/ZrOpenAL/ZrOpenAL_Objects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{

using soundtest::ManualContext;

// The gain of each side for a centred source. The squares of the two gains add up to 1 (0.5 +
// 0.5), so a source keeps its power as it is panned.
constexpr float kHalfRoot2 = 0.70710677f;

// A float in [-1, 1) as the device writes it.
int16_t ToOutput(float v)
{
    // 1.0 scales to 32768, one more than 16 bits hold, so the clamp has to come before the cast:
    // converting an out-of-range float to int16_t is undefined. 1.5 becomes 49152 and then 32767.
    // The cast drops the fraction towards zero instead of rounding.
    float x = v * 32768.0f;
    x = x < -32768.0f ? -32768.0f : (x > 32767.0f ? 32767.0f : x);
    return int16_t(x);
}

float S16(int16_t v)
{
    // Dividing by a power of two loses nothing in a float, so S16 followed by ToOutput gives back
    // the same sample. That is why blocks at gain 1 can be compared with tolerance 0.
    return float(v) / 32768.0f;
}

void ExpectNear(const std::vector<int16_t>& got, const std::vector<int16_t>& want, int tolerance,
                const char* what)
{
    // A fatal assertion leaves only this helper and the calling test runs on. It has to come
    // first, since the loop indexes both vectors by the size of one.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
    {
        if (std::abs(int(got[i]) - int(want[i])) > tolerance)
        {
            // Only the first differing sample is reported; a block shifted by one frame would
            // otherwise print a failure for nearly each of its samples.
            ADD_FAILURE() << what << ": sample " << i << " is " << got[i] << ", want " << want[i];
            return;
        }
    }
}

struct MixerTest : ::testing::Test
{
    ManualContext al;
    // Entries are added and not removed, so the bytes handed to alBufferData stay allocated for
    // the whole test. Growth of the outer vector moves the inner ones, but their heap blocks stay
    // where they are and earlier pointers remain valid.
    std::vector<std::vector<uint8_t>> keep; // sample memory of the buffers

    template <typename T> ALuint Buffer(ALenum format, const std::vector<T>& samples, ALsizei frequency)
    {
        // The samples are copied as raw bytes, so one helper serves each sample type and the size
        // passed on below is already in bytes.
        keep.emplace_back(reinterpret_cast<const uint8_t*>(samples.data()),
                          reinterpret_cast<const uint8_t*>(samples.data() + samples.size()));
        ALuint b = 0;
        alGenBuffers(1, &b);
        alBufferData(b, format, keep.back().data(), ALsizei(keep.back().size()), frequency);
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
        return b;
    }
    // A playing source on a buffer; flat (no spatialisation) unless asked.
    ALuint Play(ALuint buffer, bool flat = true)
    {
        // The gain tests pass buffer 0: they read the source through Gains and mix nothing, so no
        // samples are needed.
        ALuint s = 0;
        alGenSources(1, &s);
        alSourcei(s, AL_NO_SPATIALISATION, flat ? 1 : 0);
        alSourcei(s, AL_BUFFER, ALint(buffer));
        alSourcePlay(s);
        return s;
    }
    ALint Geti(ALuint s, ALenum param)
    {
        ALint v = 0;
        alGetSourcei(s, param, &v);
        return v;
    }
    ALuSourceGains Gains(ALuint s)
    {
        // Asks the mixer for the gains directly, without mixing a block, so a property change can
        // be checked at once, with no ramp in between.
        ALuSourceGains g{};
        ALu_SourceGains(al.context, ZrAL_FindSource(al.context, s), &al.device, &g);
        return g;
    }
};

std::vector<int16_t> Ramp(int n, int from, int step)
{
    // The caller keeps from + (n - 1) x step within 16 bits: Ramp(200, 12000, -113) ends at
    // -10487. Neighbouring frames differ by the step, so a read from the wrong frame shows in the
    // output.
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[size_t(i)] = int16_t(from + i * step);
    return v;
}

TEST_F(MixerTest, InterpolatesMono16AtTheBufferRate)
{
    const std::vector<int16_t> data = Ramp(64, -3000, 97);
    Play(Buffer(AL_FORMAT_MONO16, data, 48000));
    // Same rate: sample for sample on both outputs.
    std::vector<int16_t> want;
    // 32 of the 64 frames are mixed, so the end of the buffer plays no part. Being one frame off
    // would show as a difference of 97 against a tolerance of 0.
    for (int i = 0; i < 32; ++i)
        want.insert(want.end(), {data[size_t(i)], data[size_t(i)]});
    ExpectNear(al.Mix(32), want, 0, "48000 Hz");
}

TEST_F(MixerTest, InterpolatesBetweenFramesAtOtherRatesAndPitches)
{
    struct Case
    {
        ALsizei frequency;
        float pitch;
    };
    // The steps are 8192, 24576, 15052, 4915 and 7526 of 16384 per output frame; the last three
    // are cut down from fractions. The fastest case moves 150 frames in 100 outputs, which keeps
    // it inside the 200 frames of data.
    const Case cases[] = {{24000, 1.0f}, {48000, 1.5f}, {44100, 1.0f}, {48000, 0.3f}, {11025, 2.0f}};
    const std::vector<int16_t> data = Ramp(200, 12000, -113);
    for (const Case& c : cases)
    {
        // Each case has a context of its own, so the still playing source of the case before is
        // not added to this one's output.
        ManualContext fresh;
        std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data()),
                                   reinterpret_cast<const uint8_t*>(data.data() + data.size()));
        ALuint b = 0, s = 0;
        alGenBuffers(1, &b);
        alBufferData(b, AL_FORMAT_MONO16, bytes.data(), ALsizei(bytes.size()), c.frequency);
        alGenSources(1, &s);
        alSourcei(s, AL_NO_SPATIALISATION, 1);
        alSourcef(s, AL_PITCH, c.pitch);
        alSourcei(s, AL_BUFFER, ALint(b));
        alSourcePlay(s);

        // The reader: a 14-bit fraction, step = rate ratio x pitch x 16384,
        // each frame cur x (1 - f) + next x f.
        const uint32_t step = uint32_t(double(float(c.frequency) * c.pitch / 48000.0f * 16384.0f));
        std::vector<int16_t> want;
        uint32_t cur = 0, frac = 0;
        for (int i = 0; i < 100; ++i)
        {
            const float f = float(frac) / 16384.0f;
            // The last frame has no successor and is blended with itself, which keeps the index
            // inside the data.
            const uint32_t next = cur + 1 < data.size() ? cur + 1 : cur;
            const int16_t v = ToOutput(S16(data[cur]) * (1.0f - f) + S16(data[next]) * f);
            want.insert(want.end(), {v, v});
            // The whole frames are carried out of the fraction and the low 14 bits stay. At 44100
            // Hz two steps make 30104, which is one frame and a fraction of 13720.
            frac += step;
            cur += frac >> 14;
            frac &= 0x3FFF;
        }
        // One step of tolerance: both sides cut off the fraction of a sample, so a tiny difference
        // in float rounding can move a result to the neighbouring integer.
        ExpectNear(fresh.Mix(100), want, 1, ("rate " + std::to_string(c.frequency)).c_str());
        // The position moved on by the same steps.
        ALint offset = 0;
        alGetSourcei(s, AL_SAMPLE_OFFSET, &offset);
        EXPECT_EQ(uint32_t(offset), cur) << c.frequency;
    }
}

TEST_F(MixerTest, ReadsEveryFormatWithItsScale)
{
    // 8-bit unsigned 192 is +0.5; float 1.5 and -1.5 clamp; stereo keeps its
    // sides apart.
    struct Case
    {
        const char* what;
        ALenum format;
        std::vector<uint8_t> bytes;
        std::vector<int16_t> want; // one stereo frame
    };
    // Gives the samples' bytes in the machine's own order, so that float and 16-bit cases fit the
    // same byte field as the 8-bit ones.
    auto bytesOf = [](const auto& values)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(values.data());
        return std::vector<uint8_t>(p, p + values.size() * sizeof(values[0]));
    };
    // Unsigned 8-bit is centred on 128: (192 - 128) / 128 = 0.5, written as 16384, while 0 gives
    // -1 and -32768. Each buffer holds two equal frames, so blending with the next frame cannot
    // change the value.
    const Case cases[] = {
        {"mono8", AL_FORMAT_MONO8, {192, 192}, {16384, 16384}},
        {"stereo8", AL_FORMAT_STEREO8, {0, 128, 0, 128}, {-32768, 0}},
        {"mono float", AL_FORMAT_MONO_FLOAT32, bytesOf(std::vector<float>{1.5f, 1.5f}), {32767, 32767}},
        {"stereo float",
         AL_FORMAT_STEREO_FLOAT32,
         bytesOf(std::vector<float>{-1.5f, 0.25f, -1.5f, 0.25f}),
         {-32768, 8192}},
        {"stereo16",
         AL_FORMAT_STEREO16,
         bytesOf(std::vector<int16_t>{1000, -2000, 1000, -2000}),
         {1000, -2000}},
    };
    for (const Case& c : cases)
    {
        ManualContext fresh;
        ALuint b = 0, s = 0;
        alGenBuffers(1, &b);
        alBufferData(b, c.format, c.bytes.data(), ALsizei(c.bytes.size()), 48000);
        alGenSources(1, &s);
        alSourcei(s, AL_NO_SPATIALISATION, 1);
        alSourcei(s, AL_BUFFER, ALint(b));
        alSourcePlay(s);
        // The scaled values are exact in a float, so no tolerance is needed even after clamping.
        ExpectNear(fresh.Mix(1), c.want, 0, c.what);
    }
}

TEST_F(MixerTest, PanningTableRows)
{
    struct Row
    {
        int row;
        float left, right;
    };
    // A quarter turn is 128 rows: 0 ahead, 128 right, 256 behind, 384 left. The pan angle runs
    // from 45 degrees at row 0 to 90 at row 128, so row 64 is at 67.5 degrees: cosine 0.3827 on
    // the left, sine 0.9239 on the right. Rows behind the listener mirror those in front, which is
    // why 192 equals 64.
    const Row rows[] = {
        {0, kHalfRoot2, kHalfRoot2},     {128, 0.0f, 1.0f},
        {256, kHalfRoot2, kHalfRoot2},   {384, 1.0f, 0.0f},
        {64, 0.38268343f, 0.92387953f},  {192, 0.38268343f, 0.92387953f},
        {448, 0.92387953f, 0.38268343f},
    };
    for (const Row& r : rows)
    {
        EXPECT_NEAR(al.device.panning[r.row][0], r.left, 1e-6f) << r.row;
        EXPECT_NEAR(al.device.panning[r.row][1], r.right, 1e-6f) << r.row;
        // The output is stereo, so the columns after the first two must carry no gain.
        for (int c = 2; c < 9; ++c)
            EXPECT_EQ(al.device.panning[r.row][c], 0.0f);
    }
    EXPECT_EQ(al.device.speakerMap[0], 0);
    EXPECT_EQ(al.device.speakerMap[1], 1);
}

TEST_F(MixerTest, PositionPansAcrossTheRows)
{
    struct Case
    {
        const char* what;
        float x, y, z;
        float left, right; // gains with attenuation
    };
    // Relative sources, reference distance 1, inverse distance clamped.
    const Case cases[] = {
        {"right", 1, 0, 0, 0.0f, 1.0f},
        {"left", -1, 0, 0, 1.0f, 0.0f},
        {"at the listener", 0, 0, 0, kHalfRoot2, kHalfRoot2},
        {"ahead", 0, 0, -1, kHalfRoot2, kHalfRoot2},
        {"behind, 2 away", 0, 0, 2, kHalfRoot2 / 2, kHalfRoot2 / 2},
        {"straight above, 5 away", 0, 5, 0, kHalfRoot2 / 5, kHalfRoot2 / 5},
        {"ahead right, 4 away", 4, 0, -4, 0.38268343f / 5.6568542f, 0.92387953f / 5.6568542f},
    };
    // Each gain is the pan of the direction times 1 / distance. (4, 0, -4) lies 45 degrees to the
    // right, the pan of row 64, at a distance of the root of 32, 5.657. A source at the listener
    // or straight above has no horizontal direction and gets the centre pan; at distance 0 the
    // clamp to the reference distance keeps the attenuation at 1.
    for (const Case& c : cases)
    {
        const ALuint s = Play(0, false);
        alSourcei(s, AL_SOURCE_RELATIVE, 1);
        alSource3f(s, AL_POSITION, c.x, c.y, c.z);
        const ALuSourceGains g = Gains(s);
        EXPECT_NEAR(g.gains[0], c.left, 1e-5f) << c.what;
        EXPECT_NEAR(g.gains[1], c.right, 1e-5f) << c.what;
        EXPECT_FLOAT_EQ(g.pitchFactor, 1.0f) << c.what;
    }
}

TEST_F(MixerTest, DistanceModels)
{
    // Inverse is ref / (ref + roll x (d - ref)): 1 / (1 + 4) = 0.2 at distance 5. Linear is 1 -
    // roll x (d - ref) / (max - ref): 1 - 4 / 8 = 0.5. Exponent is (d / ref) to the power -roll: 2
    // to the power -2 = 0.25. The clamped models first bring d between ref and max, so 50 counts
    // as 10.
    struct Case
    {
        ALenum model;
        float distance, ref, max, roll;
        float attenuation;
    };
    // The odd rows: a reference beyond the maximum leaves a clamped model without attenuation, a
    // maximum equal to the reference must not divide by zero, and an unknown model value acts like
    // AL_NONE. Linear at distance 20 comes to 1 - 19 / 8, below 0, and is heard as 0.
    const Case cases[] = {
        {AL_INVERSE_DISTANCE, 5, 1, 100, 1, 0.2f},
        {AL_INVERSE_DISTANCE, 5, 1, 100, 0.5f, 1.0f / 3.0f},
        {AL_INVERSE_DISTANCE_CLAMPED, 50, 1, 10, 1, 0.1f},
        {AL_INVERSE_DISTANCE_CLAMPED, 10, 2, 1, 1, 1.0f}, // reference beyond maximum
        {AL_LINEAR_DISTANCE, 5, 1, 9, 1, 0.5f},
        {AL_LINEAR_DISTANCE, 20, 1, 9, 1, 0.0f},
        {AL_LINEAR_DISTANCE, 3, 3, 3, 1, 1.0f}, // maximum equal to reference
        {AL_LINEAR_DISTANCE_CLAMPED, 7, 1, 5, 0.5f, 0.5f},
        {AL_EXPONENT_DISTANCE, 4, 2, 100, 2, 0.25f},
        {AL_EXPONENT_DISTANCE_CLAMPED, 100, 2, 8, 1, 0.25f},
        {AL_NONE, 50, 1, 10, 1, 1.0f},
        {0x4321, 50, 1, 10, 1, 1.0f},
    };
    for (const Case& c : cases)
    {
        // A new source for each case, so no distance setting is left over from the one before.
        const ALuint s = Play(0, false);
        alSourcei(s, AL_SOURCE_RELATIVE, 1);
        alSourcei(s, AL_DISTANCE_MODEL, c.model);
        alSourcef(s, AL_REFERENCE_DISTANCE, c.ref);
        alSourcef(s, AL_MAX_DISTANCE, c.max);
        alSourcef(s, AL_ROLLOFF_FACTOR, c.roll);
        alSource3f(s, AL_POSITION, 0, 0, -c.distance); // ahead: row 0
        const ALuSourceGains g = Gains(s);
        EXPECT_NEAR(g.gains[0], kHalfRoot2 * c.attenuation, 1e-6f)
            << std::hex << c.model << " " << c.distance;
        EXPECT_NEAR(g.gains[1], g.gains[0], 1e-7f);
    }

    // Linear attenuation below 0 is not clamped there, but the minimum gain
    // holds it at 0; the maximum gain caps it.
    const ALuint s = Play(0, false);
    // At distance 9 with rolloff 2 the attenuation is 1 - 2 x 8 / 8 = -1, and the default minimum
    // gain of 0 lifts it to 0.
    alSourcei(s, AL_SOURCE_RELATIVE, 1);
    alSourcei(s, AL_DISTANCE_MODEL, AL_LINEAR_DISTANCE);
    alSourcef(s, AL_MAX_DISTANCE, 9);
    alSourcef(s, AL_ROLLOFF_FACTOR, 2);
    alSource3f(s, AL_POSITION, 0, 0, -9);
    EXPECT_EQ(Gains(s).gains[0], 0.0f);
    alSourcef(s, AL_MIN_GAIN, 0.5f);
    EXPECT_FLOAT_EQ(Gains(s).gains[0], kHalfRoot2 * 0.5f);
    // At the reference distance the attenuation is 1, so the gain of 4 meets only the cap of 0.75.
    alSource3f(s, AL_POSITION, 0, 0, -1);
    alSourcef(s, AL_GAIN, 4.0f);
    alSourcef(s, AL_MAX_GAIN, 0.75f);
    EXPECT_FLOAT_EQ(Gains(s).gains[0], kHalfRoot2 * 0.75f);
    // The listener's gain comes after the source's limits: 0.75 x 0.5 = 0.375, even though the
    // minimum gain is still 0.5. Applied before them, 4 x 0.5 = 2 would be capped to 0.75 again.
    alListenerf(AL_GAIN, 0.5f);
    EXPECT_FLOAT_EQ(Gains(s).gains[0], kHalfRoot2 * 0.375f);
}

TEST_F(MixerTest, ConeShapesTheGainByDirection)
{
    // The angle off the source's axis is compared with the cone angles as they are, not with their
    // halves. At 90 degrees between 60 and 120 the gain is half way from 1 to 0.25, which is
    // 0.625; against the halves it would already be outside, at 0.25. An angle equal to the inner
    // one still counts as inside, so a cone with no width between its edges needs no division.
    struct Case
    {
        const char* what;
        float dx, dy, dz;
        float inner, outer, outerGain;
        float factor;
    };
    // The source is 2 ahead of the listener; (0, 0, 1) points at it.
    const Case cases[] = {
        {"facing the listener", 0, 0, 1, 60, 120, 0.25f, 1.0f},
        {"side on: 90 degrees", 1, 0, 0, 60, 120, 0.25f, 1.0f + (0.25f - 1.0f) * 30.0f / 60.0f},
        {"facing away", 0, 0, -1, 60, 120, 0.25f, 0.25f},
        {"inner equals outer, on the edge", 1, 0, 0, 90, 90, 0.25f, 1.0f},
        {"no direction counts as 90 degrees", 0, 0, 0, 30, 60, 0.5f, 0.5f},
        {"default cone", 0, 0, -1, 360, 360, 0.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        const ALuint s = Play(0, false);
        alSourcei(s, AL_SOURCE_RELATIVE, 1);
        // With no distance attenuation the cone is the only factor on top of the centre pan.
        alSourcei(s, AL_DISTANCE_MODEL, AL_NONE);
        alSource3f(s, AL_POSITION, 0, 0, -2);
        alSource3f(s, AL_DIRECTION, c.dx, c.dy, c.dz);
        alSourcef(s, AL_CONE_INNER_ANGLE, c.inner);
        alSourcef(s, AL_CONE_OUTER_ANGLE, c.outer);
        alSourcef(s, AL_CONE_OUTER_GAIN, c.outerGain);
        EXPECT_NEAR(Gains(s).gains[0], kHalfRoot2 * c.factor, 1e-5f) << c.what;
    }
}

TEST_F(MixerTest, ListenerSpaceAndDoppler)
{
    // Listener facing -z: a source at +x in the world is on the right.
    const ALuint s = Play(0, false);
    // The source is not relative here, so its position goes through the listener's position and
    // orientation. Without a distance model the gains are the pan alone, although the source is 3
    // away.
    alSourcei(s, AL_DISTANCE_MODEL, AL_NONE);
    alSource3f(s, AL_POSITION, 3, 0, 0);
    ALuSourceGains g = Gains(s);
    EXPECT_NEAR(g.gains[0], 0.0f, 1e-6f);
    EXPECT_NEAR(g.gains[1], 1.0f, 1e-6f);
    // Turned to face +x, the same source is straight ahead.
    const float facingX[6] = {1, 0, 0, 0, 1, 0};
    // The first three numbers are the direction faced, the last three the up direction.
    alListenerfv(AL_ORIENTATION, facingX);
    g = Gains(s);
    EXPECT_NEAR(g.gains[0], kHalfRoot2, 1e-6f);
    EXPECT_NEAR(g.gains[1], kHalfRoot2, 1e-6f);
    // Moved along with the listener, nothing changes.
    alListener3f(AL_POSITION, 10, 0, 0);
    alSource3f(s, AL_POSITION, 13, 0, 0);
    EXPECT_NEAR(Gains(s).gains[1], kHalfRoot2, 1e-6f);

    // Approaching at a tenth of the speed of sound raises the pitch by
    // c / (c - v); receding lowers it; a moving listener counts too.
    alSource3f(s, AL_VELOCITY, -34.33f, 0, 0);
    // The source stands at 13 and the listener at 10, so a velocity towards -x approaches. The
    // factors here are 1 / 0.9 = 1.111 approaching, 1 / 1.1 = 0.909 receding, and 1.1 when the
    // listener moves towards a still source.
    EXPECT_NEAR(Gains(s).pitchFactor, 343.3f / (343.3f - 34.33f), 1e-5f);
    alSource3f(s, AL_VELOCITY, 34.33f, 0, 0);
    EXPECT_NEAR(Gains(s).pitchFactor, 343.3f / (343.3f + 34.33f), 1e-5f);
    alSource3f(s, AL_VELOCITY, 0, 0, 0);
    alListener3f(AL_VELOCITY, 34.33f, 0, 0);
    EXPECT_NEAR(Gains(s).pitchFactor, (343.3f + 34.33f) / 343.3f, 1e-5f);
    // Faster than sound is held just below it.
    alListener3f(AL_VELOCITY, 0, 0, 0);
    alSource3f(s, AL_VELOCITY, -1000, 0, 0);
    // The expected 343.3 is c / 1: the source's speed is held one unit below c, so the divisor
    // neither reaches zero nor turns negative.
    EXPECT_NEAR(Gains(s).pitchFactor, 343.3f, 1e-2f);
    // The velocity of -1000 stays set from here on, so the pitch factor of 1 comes from the
    // Doppler factor of 0, and below from the missing spatialisation. The latter also skips
    // panning: both sides get 1, not the centre pan.
    alSourcef(s, AL_DOPPLER_FACTOR, 0.0f);
    EXPECT_FLOAT_EQ(Gains(s).pitchFactor, 1.0f);
    alSourcef(s, AL_DOPPLER_FACTOR, 1.0f);
    alSourcei(s, AL_NO_SPATIALISATION, 1);
    g = Gains(s);
    EXPECT_FLOAT_EQ(g.pitchFactor, 1.0f);
    EXPECT_FLOAT_EQ(g.gains[0], 1.0f);
    EXPECT_FLOAT_EQ(g.gains[1], 1.0f);
}

TEST_F(MixerTest, GainChangesRampOverOneBlockButNotAfterAStart)
{
    // A constant level of 0.5 makes each output sample a direct reading of the gain. 4000 frames
    // outlast the four blocks mixed here.
    const std::vector<int16_t> dc(4000, 16384);
    const ALuint s = Play(Buffer(AL_FORMAT_MONO16, dc, 48000));
    ExpectNear(al.Mix(800), std::vector<int16_t>(1600, 16384), 0, "no fade-in after a start");
    alSourcef(s, AL_GAIN, 0.0f);
    std::vector<int16_t> want;
    for (int k = 0; k < 800; ++k)
    {
        // The ramp starts from the old gain and reaches the new one only at the first frame of the
        // next block: frame 0 is still 16384, frame 400 is 8192 and frame 799 is 20.
        const int16_t v = ToOutput(0.5f * (1.0f - float(k) / 800.0f));
        want.insert(want.end(), {v, v});
    }
    ExpectNear(al.Mix(800), want, 1, "fade to 0");
    ExpectNear(al.Mix(800), std::vector<int16_t>(1600, 0), 0, "silent after the fade");
    // A change below the ramp threshold per frame is not ramped: the old
    // gain holds for the block.
    alSourcef(s, AL_GAIN, 0.00005f);
    ExpectNear(al.Mix(800), std::vector<int16_t>(1600, 0), 0, "tiny change");
}

TEST_F(MixerTest, SourcesAddAndClampAtSixteenBits)
{
    const std::vector<int16_t> loud(100, 30000);
    Play(Buffer(AL_FORMAT_MONO16, loud, 48000));
    Play(Buffer(AL_FORMAT_MONO16, loud, 48000));
    const std::vector<int16_t> quiet(100, -30000);
    // 30000 + 30000 passes the 16-bit limit. The sum is clamped, not wrapped, as wrapping would
    // turn 60000 into -5536.
    ExpectNear(al.Mix(10), std::vector<int16_t>(20, 32767), 0, "clamped high");
    // 1 and 2 are the names of the two loud sources, the first made in this context. Left playing,
    // they would cancel the quiet pair: 60000 - 60000 = 0.
    alSourceStop(1);
    alSourceStop(2);
    Play(Buffer(AL_FORMAT_MONO16, quiet, 48000));
    Play(Buffer(AL_FORMAT_MONO16, quiet, 48000));
    ExpectNear(al.Mix(10), std::vector<int16_t>(20, -32768), 0, "clamped low");
}

TEST_F(MixerTest, ASourceStartedAfterTheLastPassBeginsInsideTheBlock)
{
    al.Mix(800); // sets the last mix time
    const int64_t last = ALu_GetLastMixTime();
    // The start is placed relative to this time, so the test means something only once a pass has
    // set it.
    ASSERT_GT(last, 0);
    // The clock counts microseconds. It has to be moved on before Play, so that the source starts
    // at the later time.
    ZrAL_SetAudioClock(last + 10000); // 10 ms later: 480 frames at 48 kHz
    const std::vector<int16_t> dc(4000, 1000);
    const ALuint s = Play(Buffer(AL_FORMAT_MONO16, dc, 48000));
    const std::vector<int16_t> out = al.Mix(800);
    // 480 silent frames are 960 values; the remaining 640 values are the 320 frames the source
    // plays, at full level from its first one.
    std::vector<int16_t> want(960, 0);
    want.resize(1600, 1000);
    ExpectNear(out, want, 0, "start at frame 480");
    EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 320); // advanced by what it played
}

TEST_F(MixerTest, QueuedBuffersPlayBackToBackThenTheSourceStops)
{
    const ALuint b1 = Buffer(AL_FORMAT_MONO16, std::vector<int16_t>(500, 100), 48000);
    const ALuint b2 = Buffer(AL_FORMAT_MONO16, std::vector<int16_t>(500, 200), 48000);
    const ALuint b3 = Buffer(AL_FORMAT_MONO16, std::vector<int16_t>(500, 300), 48000);
    ALuint s = 0;
    alGenSources(1, &s);
    alSourcei(s, AL_NO_SPATIALISATION, 1);
    const ALuint queue[3] = {b1, b2, b3};
    alSourceQueueBuffers(s, 3, queue);
    alSourcePlay(s);

    // Two values per frame: 500 frames of the first buffer fill 1000 values, and 300 of the second
    // fill the other 600.
    std::vector<int16_t> first(1000, 100);
    first.resize(1600, 200);
    ExpectNear(al.Mix(800), first, 0, "first block");
    // The first buffer is finished and the second is current, with 200 of its frames still to
    // play.
    EXPECT_EQ(Geti(s, AL_BUFFERS_PROCESSED), 1);
    EXPECT_EQ(Geti(s, AL_BUFFER), ALint(b2));
    // 200 frames left of the second buffer, 500 of the third, then 100 silent ones: 1500 queued
    // frames against 1600 mixed.
    std::vector<int16_t> second(400, 200);
    second.resize(1400, 300);
    second.resize(1600, 0); // the queue ran out mid-block
    ExpectNear(al.Mix(800), second, 0, "second block");
    EXPECT_EQ(Geti(s, AL_SOURCE_STATE), AL_STOPPED);
    // After the stop no buffer is current, yet the three stay in the queue, counted as processed,
    // until the program unqueues them.
    EXPECT_EQ(Geti(s, AL_BUFFER), 0);
    EXPECT_EQ(Geti(s, AL_BUFFERS_PROCESSED), 3);
    EXPECT_EQ(Geti(s, AL_BUFFERS_QUEUED), 3);
}

TEST_F(MixerTest, LoopingKeepsToTheCurrentBufferEvenWithAQueue)
{
    const ALuint b1 = Buffer(AL_FORMAT_MONO16, Ramp(300, 0, 10), 48000);
    // The first buffer holds multiples of 10 only, so a single frame taken from this one would
    // show as 7.
    const ALuint b2 = Buffer(AL_FORMAT_MONO16, std::vector<int16_t>(300, 7), 48000);
    ALuint s = 0;
    alGenSources(1, &s);
    alSourcei(s, AL_NO_SPATIALISATION, 1);
    alSourcei(s, AL_LOOPING, 1);
    const ALuint queue[2] = {b1, b2};
    alSourceQueueBuffers(s, 2, queue);
    alSourcePlay(s);
    const std::vector<int16_t> out = al.Mix(800);
    for (int k = 0; k < 800; ++k)
        ASSERT_EQ(out[size_t(k) * 2], (k % 300) * 10) << k;
    EXPECT_EQ(Geti(s, AL_BUFFER), ALint(b1));
    // 800 frames are two rounds of 300 and 200 more. The looping buffer does not count as
    // processed, however often it has been round.
    EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 200);
    EXPECT_EQ(Geti(s, AL_BUFFERS_PROCESSED), 0);
}

TEST_F(MixerTest, DegenerateBuffersNeitherCrashNorHang)
{
    // A one-frame and a three-frame looping buffer read at a very high pitch
    // wrap many times per output frame.
    for (int frames : {1, 3})
    {
        ManualContext fresh;
        std::vector<int16_t> data = Ramp(frames, 1000, 1000);
        ALuint b = 0, s = 0;
        alGenBuffers(1, &b);
        alBufferData(b, AL_FORMAT_MONO16, data.data(), ALsizei(frames * 2), 48000);
        alGenSources(1, &s);
        alSourcei(s, AL_NO_SPATIALISATION, 1);
        alSourcei(s, AL_LOOPING, 1);
        // Each output frame moves 5000 source frames on: 5000 rounds of the one-frame buffer, over
        // 1600 of the three-frame one. The position has to be brought back by whole rounds, not by
        // a single subtraction of the length.
        alSourcef(s, AL_PITCH, 5000.0f);
        alSourcei(s, AL_BUFFER, ALint(b));
        alSourcePlay(s);
        // Blending frames of 1000, 2000 and 3000 cannot leave this range, so a value outside it
        // means a read beyond the buffer.
        for (int16_t v : fresh.Mix(800))
            ASSERT_TRUE(v >= 1000 && v <= 3000) << v;
        ALint state = 0;
        alGetSourcei(s, AL_SOURCE_STATE, &state);
        EXPECT_EQ(state, AL_PLAYING);
    }
    // A buffer never given samples, current through AL_BUFFER, looping: the
    // source stops instead of looping over nothing.
    ALuint b = 0;
    alGenBuffers(1, &b);
    const ALuint s = Play(b);
    // Looping is switched on after the start; the mixer meets it at the next block.
    alSourcei(s, AL_LOOPING, 1);
    ExpectNear(al.Mix(100), std::vector<int16_t>(200, 0), 0, "empty buffer");
    EXPECT_EQ(Geti(s, AL_SOURCE_STATE), AL_STOPPED);
    // An offset far past the end of a single buffer ends the source.
    const ALuint short1 = Buffer(AL_FORMAT_MONO16, std::vector<int16_t>(10, 5), 48000);
    const ALuint t = Play(short1);
    // Set after Play, so the offset moves a source that is already playing; the next block finds
    // nothing left to read.
    alSourcef(t, AL_SAMPLE_OFFSET, 1e9f);
    ExpectNear(al.Mix(10), std::vector<int16_t>(20, 0), 0, "offset past the end");
    EXPECT_EQ(Geti(t, AL_SOURCE_STATE), AL_STOPPED);
}

TEST_F(MixerTest, MaskedAndUnreadableSourcesAdvanceSilently)
{
    // Has to exist before the mixing that writes the message.
    soundtest::LogCapture log;
    const std::vector<int16_t> dc(4000, 1000);
    const ALuint masked = Play(Buffer(AL_FORMAT_MONO16, dc, 48000));
    // 2 is bit 1 alone, which shares nothing with the device's bit 0.
    alSourceListenerMask(masked, 2); // the device listens to bit 0 only
    const std::vector<double> doubles(2000, 0.5);
    const ALuint unreadable = Play(Buffer(AL_FORMAT_MONO_DOUBLE_EXT, doubles, 48000));
    ExpectNear(al.Mix(800), std::vector<int16_t>(1600, 0), 0, "nothing heard");
    // Unheard sources keep their place in time: both have moved by the full 800 frames, just as if
    // they had been mixed.
    EXPECT_EQ(Geti(masked, AL_SAMPLE_OFFSET), 800);
    EXPECT_EQ(Geti(unreadable, AL_SAMPLE_OFFSET), 800);
    EXPECT_TRUE(log.Contains("no mixing function for 1 source channels 8 source bytes\n"));
}

TEST_F(MixerTest, WithoutAContextMixBlockLeavesTheOutputAndTheDeviceGetsSilence)
{
    alcMakeContextCurrent(nullptr);
    // 77 is neither silence nor a mixed value, so it tells an untouched buffer from one filled
    // with zeros.
    std::vector<int16_t> out(20, 77);
    ALu_MixBlock(&al.device, out.data(), 10, true);
    EXPECT_EQ(out, std::vector<int16_t>(20, 77));
    // This call does write: a block that goes on to a device must not carry whatever the memory
    // held before.
    ALu_MixAndAdvance(&al.device, out.data(), 10);
    EXPECT_EQ(out, std::vector<int16_t>(20, 0));
    // Puts the context back, so the fixture ends in the state it began in.
    alcMakeContextCurrent(al.context);
}

} // namespace
