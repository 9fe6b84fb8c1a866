/*
 * Checks that starting the sound hardware opens the system's output device and that stopping it
 * releases the device again, first through the ALStartup functions and then through Audio_Init and
 * Audio_Quit. Each test runs over the test backend, which the fixture installs first and removes
 * last. The final test covers the log lines and return values of Audio_CheckALError on a
 * hand-driven context.
 */
#include "Files/Sound/Sound_Hardware.h"

#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Sound_TestSupport.h"
#include "Files/Sound/ZrOpenAL/SystemAL.h"
#include "Files/Sound/ZrOpenAL/SystemAL_Test.h"

#include <gtest/gtest.h>

namespace
{

struct HardwareTest : ::testing::Test
{
    soundtest::LogCapture log;
    bool savedAudioOff = g_bAudioOff;
    bool savedEnabled = g_bOptionAudioEnabled;

    void SetUp() override { SystemALTest::Install(); }
    // Runs after every test, whatever state it left: audio and the device go first, the library
    // must then be unloaded, and only after that is the backend removed. The global flags get back
    // the values they had when the fixture was built.
    void TearDown() override
    {
        Audio_Quit();
        ALStartup_Shutdown();
        EXPECT_FALSE(SystemAL_Loaded());
        SystemALTest::Uninstall();
        g_bAudioOff = savedAudioOff;
        g_bOptionAudioEnabled = savedEnabled;
    }
};

TEST_F(HardwareTest, StartUpOpensTheDeviceOnceAndQuitReleasesEverything)
{
    int count = 0;
    char* list[1] = {nullptr};
    EXPECT_FALSE(ALStartup_Init(&count, nullptr)); // exactly one pointer given
    EXPECT_FALSE(ALStartup_IsInitialised());
    ASSERT_TRUE(ALStartup_Init(&count, list));
    ALCcontext* first = alcGetCurrentContext();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(alcGetString(alcGetContextsDevice(first), ALC_DEVICE_SPECIFIER), "ZrOpenAL Device");
    EXPECT_TRUE(SystemALTest::DeviceOpen());
    EXPECT_FALSE(ALStartup_Init(nullptr, nullptr)); // already initialised
    EXPECT_EQ(alcGetCurrentContext(), first);

    ALStartup_Shutdown();
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
    EXPECT_FALSE(SystemALTest::DeviceOpen());
    EXPECT_TRUE(ALStartup_Init(nullptr, nullptr)); // both null is allowed
}

TEST_F(HardwareTest, AudioInitStartsTheHardwareUnlessAudioIsOff)
{
    g_bAudioOff = false;
    g_bOptionAudioEnabled = true;
    Audio_Init();
    ASSERT_NE(g_pSoundHardware, nullptr);
    EXPECT_FLOAT_EQ(g_pSoundHardware->masterVolume, 1.0f);
    EXPECT_NE(alcGetCurrentContext(), nullptr);
    EXPECT_TRUE(g_bOptionAudioEnabled);
    // A second start-up changes nothing and logs what the first left.
    alDistanceModel(0x1234);
    // 0x1234 is no distance model, so an error is pending here: 40963 is 0xa003, AL_INVALID_VALUE.
    g_pSoundHardware->Init();
    EXPECT_TRUE(log.Contains("AL Error : 0000a003(40963)\n"));
    Audio_Quit();
    EXPECT_EQ(g_pSoundHardware, nullptr);
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
    EXPECT_FALSE(SystemALTest::DeviceOpen());

    // The option flag is still true from the first half, so the last check shows that Audio_Init
    // itself clears it.
    g_bAudioOff = true;
    Audio_Init();
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
    EXPECT_FALSE(SystemALTest::DeviceOpen());
    EXPECT_FALSE(g_bOptionAudioEnabled);
}

TEST_F(HardwareTest, CheckALErrorLogsWithOrWithoutItsText)
{
    soundtest::ManualContext al;
    EXPECT_EQ(Audio_CheckALError("nothing"), 0);
    alDistanceModel(0x1234);
    EXPECT_EQ(Audio_CheckALError("Audio_Init"), AL_INVALID_VALUE);
    EXPECT_TRUE(log.Contains("OpenAL error: 40963 (Audio_Init)\n"));
    alSourcei(0, 0, 0);
    alGetSourcei(999, AL_GAIN, nullptr);
    // With a null text the line ends after the number, without the parentheses.
    EXPECT_EQ(Audio_CheckALError(nullptr), AL_INVALID_VALUE);
    EXPECT_TRUE(log.Contains("OpenAL error: 40963\n"));
}

} // namespace
