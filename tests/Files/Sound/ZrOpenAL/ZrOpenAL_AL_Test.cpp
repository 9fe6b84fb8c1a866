/*
 * Drives an OpenAL implementation through its public al and alc calls and checks results, error
 * codes and, where the API shows too little, the source and buffer records themselves. ALTest
 * supplies a context and small helpers that make names and read properties; mixing advances when a
 * test calls Mix. Failures are seen through alGetError, which hands back the calling thread's
 * latest error and clears it, so the order of calls and error checks matters throughout. The
 * ALContext tests do without the fixture and work on a bare device, because they cover creating
 * and destroying a context and calls made with none current.
 */
#include "Files/Sound/ZrOpenAL/ZrOpenAL.h"

#include "Files/Sound/Sound_TestSupport.h"
#include "Files/Sound/ZrOpenAL/ZrOpenAL_Objects.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace
{

using soundtest::ManualContext;

// GoogleTest builds a new fixture for each TEST_F, so the context and the numbering of names start
// afresh. That is why tests may compare names with literals such as 1 and 4.
struct ALTest : ::testing::Test
{
    ManualContext al;
    // Silence shared by the tests as sample data. It holds 64 values of 2 bytes, 128 bytes in all,
    // so a size passed along with it must not exceed 128.
    int16_t samples[64] = {};

    ALuint Source()
    {
        ALuint s = 0;
        alGenSources(1, &s);
        return s;
    }
    // The size is in bytes: the default 64 bytes of 16-bit mono are 32 frames. Any error stays
    // recorded for the calling test to read.
    ALuint Buffer(ALenum format = AL_FORMAT_MONO16, ALsizei size = 64)
    {
        ALuint b = 0;
        alGenBuffers(1, &b);
        alBufferData(b, format, samples, size, 48000);
        return b;
    }
    ALint Geti(ALuint source, ALenum param)
    {
        // A sentinel: a getter that fails leaves it untouched, so a test can tell "nothing
        // written" from a real 0.
        ALint v = -12345;
        alGetSourcei(source, param, &v);
        return v;
    }
    ALfloat Getf(ALuint source, ALenum param)
    {
        ALfloat v = -12345.0f;
        alGetSourcef(source, param, &v);
        return v;
    }
};

TEST_F(ALTest, NamesCountFromOneAndDeletedSourcesComeBackStoppedWithoutBuffers)
{
    ALuint s[3];
    alGenSources(3, s);
    EXPECT_EQ(s[0], 1u);
    EXPECT_EQ(s[2], 3u);
    const ALuint b = Buffer();
    EXPECT_EQ(b, 1u); // buffers are numbered on their own

    // Set before the deletion so that the test can find the same gain on the reused record below.
    alSourcef(s[1], AL_GAIN, 0.25f);
    alSourcei(s[1], AL_BUFFER, ALint(b));
    alSourcePlay(s[1]);
    alDeleteSources(1, &s[1]);
    EXPECT_EQ(Geti(s[1], AL_SOURCE_STATE), -12345); // gone from the list
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);

    // The deleted source let go of its buffer, which can now be deleted.
    alDeleteBuffers(1, &b);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_FALSE(alIsBuffer(b));

    // Handed out again with its name and properties, stopped and empty.
    const ALuint again = Source();
    EXPECT_EQ(again, s[1]);
    EXPECT_EQ(Geti(again, AL_SOURCE_STATE), AL_STOPPED);
    EXPECT_EQ(Geti(again, AL_BUFFER), 0);
    // Read from the record, because the getter can lag behind a gain change until the next mix, as
    // GainShowsAfterTheNextMix shows.
    EXPECT_FLOAT_EQ(ZrAL_FindSource(al.context, again)->gain, 0.25f);
    EXPECT_EQ(Source(), 4u); // a new record takes the next name
}

TEST_F(ALTest, BufferDataChecksSizeFormatPointerAndFrequency)
{
    struct Case
    {
        const char* what;
        ALenum format;
        const void* data;
        ALsizei size, frequency;
        ALenum error;
    };
    // Sizes must be whole frames. Stereo 16-bit has 2 x 2 = 4 bytes a frame, so 6 bytes leave 2
    // over and are refused; 16 bytes of stereo float are two frames of 8.
    const Case cases[] = {
        {"frame of 4 bytes, 6 given", AL_FORMAT_STEREO16, samples, 6, 48000, AL_INVALID_VALUE},
        {"no bytes", AL_FORMAT_MONO16, samples, 0, 48000, AL_INVALID_VALUE},
        {"unknown format", 0x1203, samples, 8, 48000, AL_INVALID_ENUM},
        {"no samples", AL_FORMAT_MONO16, nullptr, 8, 48000, AL_INVALID_VALUE},
        {"no frequency", AL_FORMAT_MONO16, samples, 8, 0, AL_INVALID_VALUE},
        {"stereo float", AL_FORMAT_STEREO_FLOAT32, samples, 16, 22050, AL_NO_ERROR},
        {"double is accepted", AL_FORMAT_MONO_DOUBLE_EXT, samples, 16, 44100, AL_NO_ERROR},
    };
    for (const Case& c : cases)
    {
        ALuint b = 0;
        alGenBuffers(1, &b);
        alBufferData(b, c.format, c.data, c.size, c.frequency);
        // Reading the error also clears it, so one row cannot pass its error on to the next.
        EXPECT_EQ(alGetError(), c.error) << c.what;
    }
    alBufferData(999, AL_FORMAT_MONO16, samples, 8, 48000);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);

    // Two channels of 8 bits make 2-byte frames, so 12 bytes are six frames. The 48000 expected
    // below comes from the helper.
    const ALuint b = Buffer(AL_FORMAT_STEREO8, 12);
    ALint v = 0;
    const std::pair<ALenum, ALint> queries[] = {
        {AL_FREQUENCY, 48000}, {AL_BITS, 8}, {AL_CHANNELS, 2}, {AL_SIZE, 12}};
    for (auto [param, want] : queries)
    {
        alGetBufferi(b, param, &v);
        EXPECT_EQ(v, want) << param;
    }
    alGetBufferi(b, AL_PITCH, &v);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    alGetBufferi(0, AL_SIZE, &v);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    alGetBufferi(b, AL_SIZE, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
}

TEST_F(ALTest, ErrorCellKeepsTheLatestErrorPerThread)
{
    alDistanceModel(0x1234);          // AL_INVALID_VALUE
    // The source is created while the arguments are evaluated, before the failing call. Pitch is
    // refused by the integer setter though alSourcef takes it.
    alSourcei(Source(), AL_PITCH, 1); // AL_INVALID_ENUM, overwrites
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);

    // Another thread's error is its own.
    alDistanceModel(0x1234);
    // Starts at a value that is not AL_NO_ERROR, so the check below also proves that the thread
    // ran.
    ALenum seen = -1;
    std::thread other([&] { seen = alGetError(); });
    // Joining first makes the write to seen complete before it is read here.
    other.join();
    EXPECT_EQ(seen, AL_NO_ERROR);
    // The error is still here: the other thread's alGetError cleared only its own.
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
}

TEST_F(ALTest, QueueAndUnqueue)
{
    const ALuint s = Source();
    ALuint b[3] = {Buffer(), Buffer(), Buffer()};
    alSourceQueueBuffers(s, 3, b);
    EXPECT_EQ(Geti(s, AL_BUFFERS_QUEUED), 3);
    EXPECT_EQ(Geti(s, AL_BUFFER), ALint(b[0])); // the head becomes current

    ALuint out[3] = {};
    alSourceUnqueueBuffers(s, 1, out); // nothing processed yet
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    EXPECT_EQ(Geti(s, AL_BUFFERS_QUEUED), 3);

    // Queued and current buffers cannot be deleted, nor queued elsewhere.
    alDeleteBuffers(1, &b[1]);
    EXPECT_EQ(alGetError(), AL_INVALID_OPERATION);
    EXPECT_TRUE(alIsBuffer(b[1]));
    const ALuint other = Source();
    alSourceQueueBuffers(other, 1, &b[2]);
    EXPECT_EQ(alGetError(), AL_INVALID_OPERATION);
    EXPECT_EQ(Geti(other, AL_BUFFERS_QUEUED), 0);

    alSourceStop(s); // every queued buffer counts as processed
    EXPECT_EQ(Geti(s, AL_BUFFERS_PROCESSED), 3);
    // Buffers leave from the head in queue order. Of three processed ones two go, which leaves
    // b[2] queued and processed.
    alSourceUnqueueBuffers(s, 2, out);
    EXPECT_EQ(out[0], b[0]);
    EXPECT_EQ(out[1], b[1]);
    EXPECT_EQ(Geti(s, AL_BUFFERS_QUEUED), 1);
    EXPECT_EQ(Geti(s, AL_BUFFERS_PROCESSED), 1);
    EXPECT_EQ(Geti(s, AL_BUFFER), 0); // the current one was taken off
    // Only b[0] and b[1] are deleted; b[2] is still queued on s and would be refused.
    alDeleteBuffers(2, b);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(ALTest, BufferOnlyChangesWhileStoppedOrInitial)
{
    const ALuint s = Source();
    const ALuint b = Buffer();
    alSourcei(s, AL_BUFFER, ALint(b));
    alSourcePlay(s);
    // Even taking the buffer off with 0 is refused during playback, and the current buffer stays.
    alSourcei(s, AL_BUFFER, 0);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    EXPECT_EQ(Geti(s, AL_BUFFER), ALint(b));
    alSourceStop(s);
    alSourcei(s, AL_BUFFER, 77); // unknown: no current buffer
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(Geti(s, AL_BUFFER), 0);
}

TEST_F(ALTest, SourcefRangesAndPitchFloor)
{
    struct Case
    {
        ALenum param;
        float value;
        ALenum error;
        float stored;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The last column is what the getter returns afterwards: for a refused value the default, such
    // as 360 for the cone angle, and for an accepted one the value itself, except that a pitch of
    // 0.0005 is raised to the floor of 0.001.
    const Case cases[] = {
        {AL_PITCH, 0.0005f, AL_NO_ERROR, 0.001f},
        {AL_PITCH, -1.0f, AL_INVALID_VALUE, 1.0f},
        {AL_PITCH, nan, AL_INVALID_VALUE, 1.0f},
        {AL_MIN_GAIN, 1.5f, AL_INVALID_VALUE, 0.0f},
        {AL_MAX_GAIN, 0.5f, AL_NO_ERROR, 0.5f},
        {AL_CONE_OUTER_GAIN, 0.25f, AL_NO_ERROR, 0.25f},
        {AL_CONE_INNER_ANGLE, 361.0f, AL_INVALID_VALUE, 360.0f},
        {AL_CONE_OUTER_ANGLE, 90.0f, AL_NO_ERROR, 90.0f},
        {AL_REFERENCE_DISTANCE, -2.0f, AL_INVALID_VALUE, 1.0f},
        {AL_ROLLOFF_FACTOR, 3.0f, AL_NO_ERROR, 3.0f},
        {AL_MAX_DISTANCE, std::numeric_limits<float>::infinity(), AL_INVALID_VALUE, 3.4028235e38f},
        {AL_DOPPLER_FACTOR, 1.5f, AL_INVALID_VALUE, 1.0f},
    };
    for (const Case& c : cases)
    {
        // A new source for each row, so a refused value is compared with an untouched default.
        const ALuint s = Source();
        alSourcef(s, c.param, c.value);
        EXPECT_EQ(alGetError(), c.error) << std::hex << c.param;
        EXPECT_FLOAT_EQ(Getf(s, c.param), c.stored) << std::hex << c.param;
    }
    const ALuint s = Source();
    alSourcef(s, 0x1234, 1.0f);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    // Gain is a single value, so the setter for three floats does not know it.
    alSource3f(s, AL_GAIN, 0, 0, 0);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    alSourcei(s, AL_LOOPING, 2);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alSourcei(s, AL_SOURCE_RELATIVE, 1);
    EXPECT_EQ(Geti(s, AL_SOURCE_RELATIVE), 1);
    EXPECT_EQ(Geti(s, AL_MAX_DISTANCE), 2147483647); // the largest float does not fit
    EXPECT_EQ(Geti(s, AL_SOURCE_TYPE), AL_UNDETERMINED);
    alSourcei(s, AL_DISTANCE_MODEL, 0x4321); // stored unchecked
    EXPECT_EQ(Geti(s, AL_DISTANCE_MODEL), 0x4321);

    // Unknown sources: setters stay silent, getters name the error.
    alSourcef(999, AL_GAIN, 0.5f);
    alSourcei(999, AL_LOOPING, 1);
    // One check covers both setters, since an error from either would still be recorded.
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    // Called for its error alone; the returned sentinel is of no interest.
    Getf(999, AL_GAIN);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    alGetSourcei(s, AL_GAIN, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
}

TEST_F(ALTest, GainShowsAfterTheNextMix)
{
    const ALuint s = Source();
    alSourcei(s, AL_BUFFER, ALint(Buffer()));
    alSourcePlay(s);
    al.Mix(8);
    alSourcef(s, AL_GAIN, 0.5f);
    // The getter still gives the gain used by the last mix, not the 0.5 just set.
    EXPECT_FLOAT_EQ(Getf(s, AL_GAIN), 1.0f);
    al.Mix(8);
    EXPECT_FLOAT_EQ(Getf(s, AL_GAIN), 0.5f);
}

TEST_F(ALTest, OffsetsAreReportedWhilePlayingOrPaused)
{
    // 96000 samples, two seconds at 48000 Hz, so that an offset of 1.5 seconds lies inside the
    // buffer.
    std::vector<int16_t> data(48000 * 2);
    ALuint b = 0;
    alGenBuffers(1, &b);
    alBufferData(b, AL_FORMAT_MONO16, data.data(), ALsizei(data.size() * 2), 48000);
    const ALuint s = Source();
    alSourcei(s, AL_BUFFER, ALint(b));
    alSourcef(s, AL_SEC_OFFSET, 1.5f);
    EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 0); // initial: not reported
    alSourcePause(s);
    // The offset set earlier was kept although not reported: 1.5 x 48000 = 72000 samples.
    EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 72000);
    // The integer getter drops the fraction, 1.5 to 1; the float getter below keeps it.
    EXPECT_EQ(Geti(s, AL_SEC_OFFSET), 1);
    EXPECT_FLOAT_EQ(Getf(s, AL_SEC_OFFSET), 1.5f);
    alSourcef(s, AL_SAMPLE_OFFSET, 4800.7f);
    EXPECT_FLOAT_EQ(Getf(s, AL_SAMPLE_OFFSET), 4800.0f);
    alSourcePlay(s); // from paused: the position is kept
    EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 4800);
    alSourceStop(s);
    alSourcePlay(s); // from stopped: back to the start
    EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 0);
    EXPECT_EQ(Geti(s, AL_BYTE_OFFSET), 0);

    const ALuint empty = Source();
    alSourcef(empty, AL_SEC_OFFSET, 1.0f); // no current buffer
    EXPECT_EQ(alGetError(), AL_INVALID_OPERATION);
}

TEST_F(ALTest, ListenerAndDistanceModel)
{
    alDistanceModel(0x1234);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alDistanceModel(AL_LINEAR_DISTANCE);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    // An orientation is two vectors, six floats, so the three-value setter refuses it and
    // alListenerfv has to be used.
    alListener3f(AL_ORIENTATION, 0, 0, 0);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    const float gain = -1.0f;
    alListenerfv(AL_GAIN, &gain);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alListenerf(AL_GAIN, 0.5f);
    alListener3f(AL_POSITION, 1, 2, 3);
    const float orientation[6] = {0, 0, -1, 0, 1, 0};
    alListenerfv(AL_ORIENTATION, orientation);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_FLOAT_EQ(al.context->listenerGain, 0.5f);
    EXPECT_FLOAT_EQ(al.context->listenerPosition[2], 3.0f);
    EXPECT_EQ(al.context->distanceModel, AL_LINEAR_DISTANCE);
}

TEST_F(ALTest, ExtensionsMaskOwnershipAndLabels)
{
    const ALuint s = Source();
    alSetNextSourceMask(6);
    alSourcePlay(s);
    // Changed after the play call to show that playing took the mask of that moment: the source
    // keeps 6.
    alSetNextSourceMask(1);
    ALCcontext* context = al.context;
    EXPECT_EQ(ZrAL_FindSource(context, s)->listenerMask, 6);
    alSourceListenerMask(s, 8);
    EXPECT_EQ(ZrAL_FindSource(context, s)->listenerMask, 8);

    // A buffer that owns its samples frees them with itself.
    auto* owned = static_cast<int16_t*>(MemAlloc(4096));
    ALuint b = 0;
    alGenBuffers(1, &b);
    alBufferData(b, AL_FORMAT_MONO16, owned, 4096, 22050);
    alBufferOwnsData(b);
    EXPECT_STREQ(ZrAL_FindBuffer(context, b)->label, "test");
    alBufferLabel(b, "boom.wav");
    EXPECT_STREQ(ZrAL_FindBuffer(context, b)->label, "boom.wav");
    // Counted once ownership and label are set, so the difference shows just what the deletion
    // frees.
    const int32_t blocks = MemoryManager::TrackedBlockCount();
    alDeleteBuffers(1, &b);
    // The samples, the label and the record.
    EXPECT_EQ(MemoryManager::TrackedBlockCount(), blocks - 3);
    alBufferOwnsData(b); // gone: nothing happens
    alBufferLabel(0, "x");
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST(ALContext, DestroyFreesTheContextAndNothingRunsWithoutOne)
{
    ALCdevice_struct device;
    ALCcontext* context = alcCreateContext(&device, nullptr);
    EXPECT_EQ(alcGetContextsDevice(context), &device);
    alcMakeContextCurrent(context);
    ALuint names[2];
    alGenSources(2, names);
    ALuint b = 0;
    alGenBuffers(1, &b);
    int16_t data[4] = {};
    alBufferData(b, AL_FORMAT_MONO16, data, 8, 8000);
    // Left queued on purpose: the context is destroyed while a source still holds a buffer.
    alSourceQueueBuffers(names[0], 1, &b);
    alcDestroyContext(context); // the current one: afterwards none is current
    EXPECT_EQ(alcGetCurrentContext(), nullptr);

    ALuint s = 0;
    alGenSources(1, &s);
    // Without a current context no name is written, so the initial 0 stays.
    EXPECT_EQ(s, 0u);
    EXPECT_FALSE(alIsBuffer(b));
    alSourcePlay(1);
    EXPECT_EQ(alGetError(), AL_NO_ERROR); // nothing to record against
    alcDestroyContext(nullptr);

    EXPECT_STREQ(alcGetString(&device, ALC_DEVICE_SPECIFIER), "ZrOpenAL Device");
    EXPECT_EQ(alcGetString(nullptr, ALC_DEVICE_SPECIFIER), nullptr);
    EXPECT_EQ(alcGetError(&device), ALC_NO_ERROR);
    EXPECT_EQ(alcCreateContext(nullptr, nullptr), nullptr);
}

TEST(ALContext, UnsupportedAlcQueriesAreLogged)
{
    soundtest::LogCapture log;
    ALCdevice_struct device;
    ALCint value = -1;
    alcGetIntegerv(&device, 0x1007, 1, &value);
    // An unsupported query leaves the caller's value alone and only logs. The message gives the
    // parameter in decimal: 0x1007 is 4103.
    EXPECT_EQ(value, -1);
    EXPECT_TRUE(log.Contains("ZrOpenAl alcGetIntegerv currently does not support parameter 4103\n"));
    EXPECT_EQ(alcGetString(&device, ALC_CAPTURE_DEVICE_SPECIFIER), nullptr);
    EXPECT_TRUE(
        log.Contains("ZrOpenAl alcGetString currently does not support getting the name of a device\n"));
    alcGetIntegerv(&device, ALC_CAPTURE_SAMPLES, 1, &value);
    // A supported query does write: the 0 replaces the -1 from above.
    EXPECT_EQ(value, 0);
}

} // namespace
