// Sync groups: the group's thread mixes its sounds into one stream on its
// own (flat, 48 kHz) source, which the test plays through the mixer by hand
// and compares with the sum of Tremor's own decoding of each sound.
#include "Files/Sound/Audio_Ogg.h"

#include "Files/Sound/Sound_OggTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using soundtest::FirstDifference;
using soundtest::LogCapture;
using soundtest::ManualContext;
using soundtest::Pump;
using soundtest::ReferenceDecode;
using soundtest::AudioStopsFirst;
using soundtest::TestSound;
using soundtest::WaitFor;

// The tests drive the sync groups of the shared g_OggAudio as a caller would: a group is created,
// sounds are added by PlaySound with source index -1 and the group's number, and PlaySyncGroup
// hands the work to the group's thread. Pump then draws samples from the group's source, and
// FirstDifference or a sample loop compares them with the reference decoding. Since the thread
// acts later than the call that asks for something, source states are polled with WaitFor, and its
// log messages are polled with Update called on each round. The fixture initialises the player
// before a test body and shuts it down after it.
constexpr int kSources = 128; // 32 channels per group

// A default-constructed table for Update, which is called here to bring out log messages and to
// let groups finish. No test in this fixture binds a voice or waits for one to be released.
OggVoiceAccess NoVoices()
{
    OggVoiceAccess a;
    return a;
}

// Takes an int so that a sum is limited before it is narrowed: 30000 + 30000 = 60000 gives 32767.
// The range is symmetric, so -40000 gives -32767, and even a lone -32768 becomes -32767.
int16_t Clamp(int v)
{
    return int16_t(v > 32767 ? 32767 : (v < -32767 ? -32767 : v));
}

struct SyncTest : ::testing::Test
{
    // Being a member, the context exists before SetUp and outlives TearDown, so Init and Shutdown
    // both run while there is a mixer.
    ManualContext al;
    LogCapture log;
    // Zeros do as source names because these tests play nothing by source index. The vector lives
    // as long as the fixture, so the pointer given to Init stays valid until after Shutdown.
    std::vector<uint32_t> names = std::vector<uint32_t>(kSources, 0);

    void SetUp() override { g_OggAudio.Init(4, kSources, names.data()); }
    void TearDown() override { g_OggAudio.Shutdown(); }

    // Looks the channel up by group, with -1 in place of a source index. A failed lookup is
    // recorded but does not end the test; the default channel state's source is then returned.
    ALuint Source(int group)
    {
        OggChannelState channel;
        EXPECT_TRUE(g_OggAudio.FindChannel(-1, group, &channel));
        return channel.source;
    }
    ALint State(ALuint source)
    {
        // 0 is none of OpenAL's source states, so a query that fails matches no state a test waits
        // for.
        ALint state = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        return state;
    }
    // Starts the group and waits until its source plays.
    ALuint Play(int group)
    {
        // A true result means that the request was taken, not that sound is out: the source starts
        // later, on the group's thread, hence the wait before the source is handed to Pump.
        EXPECT_TRUE(g_OggAudio.PlaySyncGroup(group));
        const ALuint source = Source(group);
        EXPECT_TRUE(WaitFor([&] { return State(source) == AL_PLAYING; }, 5000));
        return source;
    }
};

TEST_F(SyncTest, LoopingSoundsOfDifferentLengthsStayAlignedToTheGroup)
{
    TestSound three("sync3s.ogg", false), two("sync2s.ogg", false);
    // Declared after the sounds and so destroyed before them. TearDown runs once the body's locals
    // are gone, which would be too late for sounds that a group's thread is still reading.
    const AudioStopsFirst stopFirst;
    const std::vector<int16_t> a = ReferenceDecode(soundtest::DataPath("sync3s.ogg"));
    const std::vector<int16_t> b = ReferenceDecode(soundtest::DataPath("sync2s.ogg"));
    ASSERT_EQ(a.size(), 144000u);
    ASSERT_EQ(b.size(), 96000u);
    const int group = g_OggAudio.CreateSyncGroup(true);
    // The result is the sound's place in the group, counted from 0. The loop argument is false for
    // both sounds, yet they repeat: the flag given to CreateSyncGroup decides.
    EXPECT_EQ(g_OggAudio.PlaySound(-1, &three.asset, false, 1, group, 0.0f), 0);
    EXPECT_EQ(g_OggAudio.PlaySound(-1, &two.asset, false, 1, group, 0.0f), 1);
    const ALuint source = Play(group);
    EXPECT_TRUE(g_OggAudio.IsSyncGroupPlaying(group));

    // The two-second sound starts over at 2 s and 4 s, the other at 3 s.
    const std::vector<int16_t> heard = Pump(al, source, 4 * 48000 + 4096, 0, true);
    std::vector<int16_t> want;
    // Each sound wraps at its own length while the group's count runs on. At i = 200000 the
    // three-second sound is at 200000 - 144000 = 56000 and the two-second one at 200000 - 2 *
    // 96000 = 8000.
    for (size_t i = 0; i < heard.size(); ++i)
        want.push_back(Clamp(a[i % a.size()] + b[i % b.size()]));
    EXPECT_EQ(FirstDifference(heard, want), -1);
    const float position = g_OggAudio.GetSyncGroupPosition(group);
    // 196096 samples were drawn, about 4.09 s. The position counts from the group's start and does
    // not wrap with either sound; the upper bound leaves it about half a second ahead of what was
    // heard.
    EXPECT_GT(position, 4.0f);
    EXPECT_LT(position, 4.6f);
    // Messages of the thread are seen after an update, so without this call the check for their
    // absence would prove little.
    g_OggAudio.Update(NoVoices());
    EXPECT_FALSE(log.Contains("fails")); // no underrun message of any kind
}

TEST_F(SyncTest, LoudSoundsClampAtPlusAndMinus32767)
{
    TestSound one("loud48.ogg", false), two("loud48.ogg", false);
    const AudioStopsFirst stopFirst;
    const std::vector<int16_t> a = ReferenceDecode(soundtest::DataPath("loud48.ogg"));
    const int group = g_OggAudio.CreateSyncGroup(false);
    g_OggAudio.PlaySound(-1, &one.asset, false, 1, group, 0.0f);
    g_OggAudio.PlaySound(-1, &two.asset, false, 1, group, 0.0f);
    const std::vector<int16_t> heard = Pump(al, Play(group), 48000, 0, true);
    int low = 0, high = 0;
    for (size_t i = 0; i < heard.size(); ++i)
    {
        // The sum is formed in int, so 2 * 20000 = 40000 reaches Clamp whole instead of wrapping.
        ASSERT_EQ(heard[i], Clamp(2 * a[i])) << i;
        low = std::min(low, int(heard[i]));
        high = std::max(high, int(heard[i]));
    }
    // Shows that both limits were really reached; a quieter file would satisfy the loop above
    // without ever clamping.
    EXPECT_EQ(high, 32767);
    EXPECT_EQ(low, -32767);
}

TEST_F(SyncTest, ASilentSoundRaisedLaterJoinsAtTheGroupsPosition)
{
    TestSound three("sync3s.ogg", false), two("sync2s.ogg", false);
    const AudioStopsFirst stopFirst;
    const std::vector<int16_t> a = ReferenceDecode(soundtest::DataPath("sync3s.ogg"));
    const std::vector<int16_t> b = ReferenceDecode(soundtest::DataPath("sync2s.ogg"));
    // Set before the group starts, so that the first four blocks of 8192 must hold the other sound
    // alone.
    SoundAsset_SetGain(&two.asset, 0.0f);
    const int group = g_OggAudio.CreateSyncGroup(true);
    g_OggAudio.PlaySound(-1, &three.asset, false, 1, group, 0.0f);
    g_OggAudio.PlaySound(-1, &two.asset, false, 1, group, 0.0f);
    const ALuint source = Play(group);
    std::vector<int16_t> heard = Pump(al, source, 4 * 8192, 0, true);
    EXPECT_EQ(FirstDifference(heard, std::vector<int16_t>(a.begin(), a.begin() + 4 * 8192)), -1);

    // Raised to full gain: from the next block the group mixes it in at the
    // group's frame count, not from its own start.
    SoundAsset_SetGain(&two.asset, 1.0f);
    const std::vector<int16_t> later = Pump(al, source, 6 * 8192, 0, true);
    heard.insert(heard.end(), later.begin(), later.end());
    // Blocks queued before the change are heard first; after the block that
    // ramps it in, every sample is the sum at the group's position.
    const size_t tail = heard.size() - 2 * 8192;
    // Ten blocks make 81920 samples, so this covers 65536 to 81919. Both files are still in their
    // first pass there; a sound that had started from its own beginning when raised would be far
    // behind index i and fail.
    for (size_t i = tail; i < heard.size(); ++i)
        ASSERT_EQ(heard[i], Clamp(a[i % a.size()] + b[i % b.size()])) << i;
}

TEST_F(SyncTest, PlayWhilePlayingAndEndedGroupsStayPlayingUntilStopped)
{
    TestSound shortSound("short48.ogg", false);
    const AudioStopsFirst stopFirst;
    const int group = g_OggAudio.CreateSyncGroup(false);
    EXPECT_FALSE(g_OggAudio.PlaySyncGroup(group)); // nothing added yet
    g_OggAudio.PlaySound(-1, &shortSound.asset, false, 1, group, 0.0f);
    const ALuint source = Play(group);
    // The second request also returns true. It is the thread that ignores it, which shows only in
    // the log.
    EXPECT_TRUE(g_OggAudio.PlaySyncGroup(group));
    ASSERT_TRUE(WaitFor(
        [&]
        {
            g_OggAudio.Update(NoVoices());
            return log.Contains("): OggSyncThread already playing, ignoring new play request\n");
        },
        5000));
    // The sound (0.05 s) ends; the group goes on with silent blocks.
    const std::vector<int16_t> heard = Pump(al, source, 4 * 8192, 0, true);
    // 0.05 s at 48 kHz is 2400 samples, so the remaining 30368 must be zero.
    EXPECT_EQ(std::vector<int16_t>(heard.begin() + 2400, heard.end()),
              std::vector<int16_t>(4 * 8192 - 2400, 0));
    EXPECT_TRUE(g_OggAudio.IsSyncGroupPlaying(group));
    g_OggAudio.StopSyncGroup(group);
    // The group counts as stopped as soon as StopSyncGroup returns, while its source stops later,
    // so the state below has to be waited for.
    EXPECT_FALSE(g_OggAudio.IsSyncGroupPlaying(group));
    ASSERT_TRUE(WaitFor([&] { return State(source) == AL_STOPPED; }, 5000));
}

TEST_F(SyncTest, PauseAndResume)
{
    TestSound sound("sync2s.ogg", false);
    const AudioStopsFirst stopFirst;
    const std::vector<int16_t> b = ReferenceDecode(soundtest::DataPath("sync2s.ogg"));
    const int group = g_OggAudio.CreateSyncGroup(false);
    g_OggAudio.PlaySound(-1, &sound.asset, false, 1, group, 0.0f);
    const ALuint source = Play(group);
    std::vector<int16_t> heard = Pump(al, source, 8192, 0, true);
    g_OggAudio.PauseSyncGroup(group);
    ASSERT_TRUE(WaitFor([&] { return State(source) == AL_PAUSED; }, 5000));
    // 256 frames of two-channel output make 512 zeros.
    EXPECT_EQ(al.Mix(256), std::vector<int16_t>(512, 0));
    g_OggAudio.ResumeSyncGroup(group);
    ASSERT_TRUE(WaitFor([&] { return State(source) == AL_PLAYING; }, 5000));
    const std::vector<int16_t> more = Pump(al, source, 8192, 0, true);
    heard.insert(heard.end(), more.begin(), more.end());
    // Joining the two halves shows that the pause neither dropped nor repeated a sample, though
    // the mixer ran on for 256 frames in between.
    EXPECT_EQ(FirstDifference(heard, std::vector<int16_t>(b.begin(), b.begin() + 2 * 8192)), -1);
}

TEST_F(SyncTest, SoundsThatDoNotFitAreRefused)
{
    // A 33rd sound for 32 channels.
    TestSound sound("short48.ogg", false);
    const AudioStopsFirst stopFirst;
    const int group = g_OggAudio.CreateSyncGroup(false);
    // The 128 sources over the 4 given to Init leave 32 channels. One asset may be added
    // repeatedly; each time it takes a channel of its own.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(g_OggAudio.PlaySound(-1, &sound.asset, false, 1, group, 0.0f), i);
    EXPECT_FALSE(log.Contains("Too many sounds"));
    g_OggAudio.PlaySound(-1, &sound.asset, false, 1, group, 0.0f);
    // This refusal is logged by the PlaySound call itself, so no update or wait is needed, unlike
    // for the sounds refused below.
    EXPECT_TRUE(log.Contains("Too many sounds added to sync group, not adding this one.\n"));

    // Another format than the first sound's is not mixed in.
    TestSound mono("sync2s.ogg", false), stereo("sync_other.ogg", false);
    // A guard of its own for the two new sounds: the first guard was declared before them and is
    // destroyed after them.
    const AudioStopsFirst stopBeforeMixed;
    const std::vector<int16_t> b = ReferenceDecode(soundtest::DataPath("sync2s.ogg"));
    const int mixed = g_OggAudio.CreateSyncGroup(false);
    g_OggAudio.PlaySound(-1, &mono.asset, false, 1, mixed, 0.0f);
    g_OggAudio.PlaySound(-1, &stereo.asset, false, 1, mixed, 0.0f);
    const std::vector<int16_t> heard = Pump(al, Play(mixed), 8192, 0, true);
    EXPECT_EQ(FirstDifference(heard, std::vector<int16_t>(b.begin(), b.begin() + 8192)), -1);
    ASSERT_TRUE(WaitFor(
        [&]
        {
            g_OggAudio.Update(NoVoices());
            return log.Contains(
                "Sync group sound sync_other.ogg is not in the group's format (48000 Hz, 1 channels)\n");
        },
        5000));

    // Nor a stream without samples, which has no position to keep.
    g_OggAudio.DestroySyncGroup(mixed);
    TestSound empty("empty.ogg", false);
    const AudioStopsFirst stopBeforeEmpty;
    const int withEmpty = g_OggAudio.CreateSyncGroup(true);
    g_OggAudio.PlaySound(-1, &mono.asset, false, 1, withEmpty, 0.0f);
    g_OggAudio.PlaySound(-1, &empty.asset, false, 1, withEmpty, 0.0f);
    const std::vector<int16_t> alone = Pump(al, Play(withEmpty), 8192, 0, true);
    EXPECT_EQ(FirstDifference(alone, std::vector<int16_t>(b.begin(), b.begin() + 8192)), -1);
    ASSERT_TRUE(WaitFor(
        [&]
        {
            g_OggAudio.Update(NoVoices());
            return log.Contains("Sync group sound empty.ogg holds no samples\n");
        },
        5000));

    // Operations on groups that do not exist.
    EXPECT_EQ(g_OggAudio.PlaySound(-1, &sound.asset, false, 1, 99, 0.0f), 0);
    // -1 means that there is no such group, as a real position is never negative. The 0 from
    // PlaySound above is also what a first successful add returns, so that result does not tell
    // the two apart.
    EXPECT_EQ(g_OggAudio.GetSyncGroupPosition(99), -1.0f);
    EXPECT_FALSE(g_OggAudio.IsSyncGroupPlaying(-1));
    EXPECT_FALSE(g_OggAudio.PlaySyncGroup(99));
}

TEST_F(SyncTest, AGroupWhoseSoundCannotBeOpenedFinishesAndIsDestroyed)
{
    TestSound garbage("tone22_stereo16.wav", false);
    const AudioStopsFirst stopFirst;
    const int group = g_OggAudio.CreateSyncGroup(false);
    g_OggAudio.PlaySound(-1, &garbage.asset, false, 1, group, 0.0f);
    // Starting succeeds because the file is opened later, on the thread. The failure shows when
    // the group vanishes and its position becomes -1.
    EXPECT_TRUE(g_OggAudio.PlaySyncGroup(group));
    ASSERT_TRUE(WaitFor(
        [&]
        {
            g_OggAudio.Update(NoVoices());
            return g_OggAudio.GetSyncGroupPosition(group) == -1.0f;
        },
        5000));
    EXPECT_TRUE(log.Contains("failed to open stream file!"));
    // Its slot is the next group's.
    EXPECT_EQ(g_OggAudio.CreateSyncGroup(true), group);
}

TEST_F(SyncTest, DestroyingPlayingGroupsJoinsTheirThreads)
{
    // One sound is read from memory and the other from its file, and all three groups share both
    // assets.
    TestSound a("sync3s.ogg", false), b("sync2s.ogg", true);
    const AudioStopsFirst stopFirst;
    int groups[3];
    for (int& g : groups)
    {
        g = g_OggAudio.CreateSyncGroup(true);
        g_OggAudio.PlaySound(-1, &a.asset, false, 1, g, 0.0f);
        g_OggAudio.PlaySound(-1, &b.asset, false, 1, g, 0.0f);
        // Waits for the source to play, so the groups are destroyed while their threads are at
        // work.
        Play(g);
    }
    EXPECT_EQ(g_OggAudio.SyncGroupsInUse(), 3);
    g_OggAudio.DestroySyncGroup(groups[1]);
    EXPECT_FALSE(g_OggAudio.IsSyncGroupPlaying(groups[1]));
    // The middle group was destroyed, so getting its number back shows that a freed slot is filled
    // before a new one is used.
    EXPECT_EQ(g_OggAudio.CreateSyncGroup(false), groups[1]);
    // The rest go with the player's shutdown (TearDown).
}

} // namespace
