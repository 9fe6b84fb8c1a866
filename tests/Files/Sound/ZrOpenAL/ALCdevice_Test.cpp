// The output and capture devices over the test backend of the system
// library, which shows exactly what reached it.
#include "Files/Sound/ZrOpenAL/ALCdevice.h"

#include "Files/Sound/Sound_TestSupport.h"
#include "Files/Sound/ZrOpenAL/SystemAL.h"
#include "Files/Sound/ZrOpenAL/SystemAL_Test.h"
#include "Platform/Clock/Clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

using soundtest::WaitFor;

// Opens a device over the test backend and plays a known ramp through it. The samples stay in the
// fixture so that tests can compare them with what the backend received.
struct DeviceTest : ::testing::Test
{
    soundtest::LogCapture log;
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    std::vector<int16_t> samples;
    ALuint buffer = 0;

    void Open(const SystemALTest::Options& options = SystemALTest::Options())
    {
        SystemALTest::Install(options);
        device = alcOpenDevice(nullptr);
        ASSERT_NE(device, nullptr);
        context = alcCreateContext(device, nullptr);
        alcMakeContextCurrent(context);
    }
    // The context is released before its device. A test that closes the device itself must set the
    // pointer to null, or it would be closed twice here. Closing must also have unloaded the
    // system library before the backend is removed.
    void TearDown() override
    {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
        if (device != nullptr)
            alcCloseDevice(device);
        EXPECT_FALSE(SystemAL_Loaded());
        SystemALTest::Uninstall();
        ALu_Reset();
    }
    // A flat (unspatialised) source playing frames of a 48 kHz ramp.
    ALuint PlayRamp(int frames)
    {
        samples.resize(size_t(frames));
        // Climbs by 16 from -16000 to 15984 over 2000 frames and then repeats, which stays within
        // 16 bits and makes a shifted or missing block show up.
        for (int i = 0; i < frames; ++i)
            samples[size_t(i)] = int16_t((i % 2000) * 16 - 16000);
        alGenBuffers(1, &buffer);
        alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), frames * 2, 48000);
        ALuint s = 0;
        alGenSources(1, &s);
        // Without spatialisation each mono sample reaches both output channels unchanged, so the
        // output can be compared exactly.
        alSourcei(s, AL_NO_SPATIALISATION, 1);
        alSourcei(s, AL_BUFFER, ALint(buffer));
        alSourcePlay(s);
        return s;
    }
    ALint State(ALuint s)
    {
        ALint state = 0;
        alGetSourcei(s, AL_SOURCE_STATE, &state);
        return state;
    }
};

TEST_F(DeviceTest, MixedBlocksReachTheSystemLibraryAfterFourBlocksOfSilence)
{
    Open();
    EXPECT_TRUE(log.Contains("Opened libopenal.so...\n"));
    EXPECT_TRUE(log.Contains("alcCreateContext : 0x"));
    EXPECT_TRUE(log.Contains("alcCaptureSamples : 0x"));
    EXPECT_TRUE(log.Contains("g_context is set as current\n"));
    EXPECT_FALSE(log.Contains("Falling back"));
    EXPECT_STREQ(alcGetString(device, ALC_DEVICE_SPECIFIER), "ZrOpenAL Device");
    // Four 800-frame blocks of silence are queued and playing at the start.
    EXPECT_EQ(SystemALTest::QueuedBuffers(), 4);
    EXPECT_EQ(SystemALTest::BufferDataCalls(), 4);
    EXPECT_TRUE(SystemALTest::SourcePlaying());

    const ALuint s = PlayRamp(48000);
    std::vector<int16_t> heard;
    ASSERT_EQ(SystemALTest::Play(4, &heard), 4);
    // A block is 800 stereo frames, or 1600 values. These four were queued before the source
    // started, so they hold none of the ramp.
    EXPECT_EQ(heard, std::vector<int16_t>(4 * 1600, 0));
    // The source ran dry: the device refills all four and plays it again.
    ASSERT_TRUE(SystemALTest::WaitUntilRefilled(4, 5000));
    EXPECT_TRUE(WaitFor([] { return SystemALTest::SourcePlaying(); }, 5000));
    heard.clear();
    ASSERT_EQ(SystemALTest::Play(4, &heard), 4);
    ASSERT_EQ(heard.size(), size_t(4 * 1600));
    // Four blocks of 800 frames, with sample i expected on the left and on the right.
    for (size_t i = 0; i < 3200; ++i)
    {
        ASSERT_EQ(heard[i * 2], samples[i]) << i;
        ASSERT_EQ(heard[i * 2 + 1], samples[i]) << i;
    }
    ASSERT_TRUE(SystemALTest::WaitUntilRefilled(4, 5000));
    ALint offset = 0;
    alGetSourcei(s, AL_SAMPLE_OFFSET, &offset);
    // Four blocks heard and four more mixed ahead by the last refill make 6400 frames, although
    // only 3200 of the ramp have been played.
    EXPECT_EQ(offset, 8 * 800); // advanced by every block mixed
    EXPECT_EQ(State(s), AL_PLAYING);

    alcCloseDevice(device);
    device = nullptr;
    EXPECT_FALSE(SystemALTest::DeviceOpen());
}

TEST_F(DeviceTest, ABlockTheLibraryRefusesDoesNotAdvanceTheSources)
{
    SystemALTest::Options options;
    options.bufferDataFailsLater = true;
    Open(options);
    const ALuint s = PlayRamp(48000);
    // Playing one block frees its buffer, and the refill of that buffer is the upload that gets
    // refused.
    ASSERT_EQ(SystemALTest::Play(1, nullptr), 1);
    ASSERT_TRUE(WaitFor([&] { return log.Contains("Error buffering data in mixing loop\n"); }, 5000));
    ALint offset = -1;
    alGetSourcei(s, AL_SAMPLE_OFFSET, &offset);
    // The source stays at its start, so the refused block's samples are not skipped.
    EXPECT_EQ(offset, 0);
}

TEST_F(DeviceTest, FallsBackToTheClockPacedDeviceWhenTheSystemOutputCannotBeSetUp)
{
    struct Case
    {
        const char* what;
        SystemALTest::Options options;
        const char* line;
    };
    // Starts from the default options and changes one, so each case fails at a single stage.
    auto with = [](auto change)
    {
        SystemALTest::Options o;
        change(o);
        return o;
    };
    // The cases run from loading the library to generating the source and buffers. When the
    // context cannot be made current it does exist, hence the logged pointer in place of (nil).
    const Case cases[] = {
        {"no library", with([](auto& o) { o.libraryMissing = true; }),
         "dlopen failed to open libopenal.so, there will be no sound!\n"},
        {"an entry point missing", with([](auto& o) { o.missingEntryPoint = 9; }), "alSourceStop : (nil)\n"},
        {"no device", with([](auto& o) { o.deviceFails = true; }), "g_device is (nil)\n"},
        {"no context", with([](auto& o) { o.contextFails = true; }), "g_context is (nil)\n"},
        {"context not current", with([](auto& o) { o.makeCurrentFails = true; }), "g_context is 0x"},
        {"no source", with([](auto& o) { o.genFails = true; }), "Error generating sources + buffers\n"},
    };
    for (const Case& c : cases)
    {
        // A fresh capture for each case, so a line logged by an earlier one cannot satisfy the
        // check. It gives the log back to the fixture's capture at the end of the pass.
        soundtest::LogCapture caseLog;
        SystemALTest::Install(c.options);
        ALCdevice* fallback = alcOpenDevice(nullptr);
        EXPECT_TRUE(caseLog.Contains(c.line)) << c.what << "\n" << caseLog.Text();
        EXPECT_TRUE(caseLog.Contains(
            "Could not initialize audio output device.  Falling back to use dummy output.\n"))
            << c.what;
        EXPECT_NE(dynamic_cast<ALCdevice_null*>(fallback), nullptr) << c.what;
        EXPECT_FALSE(SystemALTest::DeviceOpen()) << c.what; // nothing of the system's is left open
        EXPECT_FALSE(SystemAL_Loaded()) << c.what;
        alcCloseDevice(fallback);
    }
    // Leaves a backend with default options in place for TearDown to remove.
    SystemALTest::Install();
}

TEST_F(DeviceTest, TheSilentDeviceAdvancesSourcesByTheClock)
{
    SystemALTest::Options options;
    options.libraryMissing = true;
    const int64_t start = Timing_Time(); // before the device's clock starts
    Open(options);
    const ALuint s = PlayRamp(4800); // 0.1 s: three blocks of 1600 frames
    // Three blocks of 33.3 ms make 100 ms, and the bound of 99000 microseconds below leaves 1 ms
    // of slack.
    ASSERT_TRUE(WaitFor([&] { return State(s) == AL_STOPPED; }, 5000));
    // Blocks are mixed no faster than the clock allows: 33.3 ms each.
    EXPECT_GE(Timing_Time() - start, 99000);
    ALint current = -1;
    alGetSourcei(s, AL_BUFFER, &current);
    EXPECT_EQ(current, ALint(buffer)); // a single buffer stays current
}

TEST_F(DeviceTest, CaptureRecordsIntoARingThatKeepsWhatFits)
{
    Open();
    const ALCchar* list = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list, "Test Capture");
    // The list is a run of zero-terminated names closed by an empty one, so a second zero here
    // means there is just one name.
    EXPECT_EQ(list[std::strlen(list) + 1], '\0');

    EXPECT_EQ(alcCaptureOpenDevice("No Such Device", 44100, AL_FORMAT_STEREO16, 100), nullptr);
    // The 100 asked for does not limit what is kept: 2048 samples are waiting further down. Counts
    // are single 16-bit values, not stereo frames.
    ALCdevice* capture = alcCaptureOpenDevice("Test Capture", 44100, AL_FORMAT_STEREO16, 100);
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(SystemALTest::CaptureDeviceName(), "Test Capture");
    alcCaptureStart(capture);
    EXPECT_TRUE(SystemALTest::Capturing());

    std::vector<int16_t> voice(3000);
    for (size_t i = 0; i < voice.size(); ++i)
        voice[i] = int16_t(i * 7);
    // Of the 3000 samples two whole chunks of 1024 are taken, and 952 stay pending in the system
    // device.
    SystemALTest::PushCaptureSamples(voice.data(), int(voice.size()));
    auto available = [&]
    {
        ALCint n = -1;
        alcGetIntegerv(capture, ALC_CAPTURE_SAMPLES, 1, &n);
        return n;
    };
    // Taken from the system device 1024 samples at a time.
    ASSERT_TRUE(WaitFor([&] { return available() == 2048; }, 5000));
    std::vector<int16_t> got(1024);
    alcCaptureSamples(capture, got.data(), 1024);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), voice.begin()));
    EXPECT_EQ(available(), 1024);

    // Nothing read: the 64000-byte ring fills to 63999 bytes and drops the
    // rest.
    std::vector<int16_t> more(40 * 1024, 1);
    // 952 + 40960 samples are now pending, which is 40 whole chunks with 952 left over, so the
    // wait below can end.
    SystemALTest::PushCaptureSamples(more.data(), int(more.size()));
    // Once the device has taken every whole chunk of what was pushed,
    // whatever it keeps is in.
    ASSERT_TRUE(WaitFor([&] { return SystemALTest::PendingCaptureSamples() < 1024; }, 30000));
    // 63999 bytes hold 31999 whole 16-bit samples, including the 1024 left unread above.
    EXPECT_EQ(available(), 31999);

    // Capture was never stopped explicitly, so closing has to end it as well as release the system
    // device.
    EXPECT_EQ(alcCaptureCloseDevice(capture), AL_TRUE);
    EXPECT_EQ(SystemALTest::CaptureDeviceName(), "");
    EXPECT_FALSE(SystemALTest::Capturing());
}

} // namespace
