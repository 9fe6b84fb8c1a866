// The Ogg Vorbis player's decoder threads, whole-sound decoding and stream
// information, played through the mixer by hand: a flat source at 48 kHz
// hears each decoded sample as it is, so the output is compared with
// Tremor's own decoding of the same file.
#include "Files/Sound/Audio_Ogg.h"

#include "Files/Sound/Sound_OggTestSupport.h"
#include "Files/Sound/ZrOpenAL/ZrOpenAL_Objects.h"
#include "Platform/MemoryManager.h"
#include "TestSupport/TestFileArea.h"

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

constexpr int kSources = 8;

// The voice table the player's update sees: voice n bound to a decoded
// sound while bound[n], released voices counted.
struct Voices
{
    static inline bool bound[kSources] = {};
    static inline int released[kSources] = {};
    static inline std::vector<SoundAsset*> freed;
    static OggVoiceAccess Access(SoundAsset** awaiting = nullptr, int32_t count = 0)
    {
        OggVoiceAccess a;
        a.voiceCount = kSources;
        a.isActive = [](int32_t v) { return bound[v]; };
        a.isDecoded = [](int32_t v) { return bound[v]; };
        a.release = [](int32_t v)
        {
            bound[v] = false;
            ++released[v];
        };
        a.awaitingDeletion = awaiting;
        a.awaitingCount = count;
        a.destroySound = [](SoundAsset* s) { freed.push_back(s); };
        return a;
    }
    static void Reset()
    {
        for (int i = 0; i < kSources; ++i)
            bound[i] = false, released[i] = 0;
        freed.clear();
    }
};

struct OggTest : ::testing::Test
{
    ManualContext al;
    ALuint sources[kSources] = {};
    LogCapture log;

    void SetUp() override
    {
        Voices::Reset();
        alGenSources(kSources, sources);
        for (ALuint s : sources)
            alSourcei(s, AL_NO_SPATIALISATION, 1);
        g_OggAudio.Init(4, kSources, sources);
    }
    void TearDown() override { g_OggAudio.Shutdown(); }

    ALint State(int index)
    {
        ALint state = 0;
        alGetSourcei(sources[index], AL_SOURCE_STATE, &state);
        return state;
    }
    // Plays a sound on a source index and waits for the decoder to start it.
    void Start(int index, TestSound& sound, bool loop, float startSeconds = 0.0f)
    {
        Voices::bound[index] = true;
        g_OggAudio.PlaySound(index, &sound.asset, loop, 1, -1, startSeconds);
        ASSERT_TRUE(WaitFor([&] { return State(index) == AL_PLAYING; }, 5000));
    }
};

TEST_F(OggTest, StreamInformationAndWholeSoundDecoding)
{
    struct Case
    {
        const char* file;
        float length;
        int32_t rate, channels;
        int64_t samples;
    };
    const Case cases[] = {{"tone48_mono.ogg", 1.0f, 48000, 1, 48000},
                          {"tone44_stereo.ogg", 2.0f, 44100, 2, 88200}};
    for (const Case& c : cases)
    {
        for (bool fromFile : {false, true})
        {
            TestSound sound(c.file, fromFile);
            g_OggAudio.ReadSoundInfo(&sound.asset);
            EXPECT_FLOAT_EQ(sound.asset.length, c.length) << c.file;
            EXPECT_EQ(sound.asset.sampleRate, c.rate) << c.file;
            EXPECT_EQ(sound.asset.channels, c.channels) << c.file;
            EXPECT_EQ(sound.asset.totalSamples, c.samples) << c.file;
        }
        // Decoded whole: channels x 2 bytes x frames, Tremor's samples.
        TestSound sound(c.file, false);
        const ALuint b = DecompressOgg(&sound.asset);
        ASSERT_NE(b, 0u) << c.file;
        EXPECT_TRUE(log.Contains(std::string("Decoding ogg ") + c.file + " ...\n"));
        ALint size = 0, frequency = 0, channels = 0;
        alGetBufferi(b, AL_SIZE, &size);
        alGetBufferi(b, AL_FREQUENCY, &frequency);
        alGetBufferi(b, AL_CHANNELS, &channels);
        EXPECT_EQ(size, int64_t(c.channels) * 2 * c.samples);
        EXPECT_EQ(frequency, c.rate);
        EXPECT_EQ(channels, c.channels);
        const std::vector<int16_t> want = ReferenceDecode(soundtest::DataPath(c.file));
        const auto* data = reinterpret_cast<const int16_t*>(ZrAL_FindBuffer(al.context, b)->data);
        EXPECT_EQ(FirstDifference(std::vector<int16_t>(data, data + size / 2), want), -1) << c.file;
        alBufferOwnsData(b);
        alDeleteBuffers(1, &b);
    }

    // A stream without samples has no length and decodes to no buffer.
    TestSound empty("empty.ogg", false);
    g_OggAudio.ReadSoundInfo(&empty.asset);
    EXPECT_EQ(empty.asset.length, 0.0f);
    EXPECT_EQ(empty.asset.totalSamples, 0);
    EXPECT_EQ(DecompressOgg(&empty.asset), 0u);
    EXPECT_TRUE(log.Contains("Ogg stream for empty.ogg holds no samples\n"));
    // Bytes that are not Ogg Vorbis decode to nothing.
    TestSound garbage("tone11_mono8.wav", false);
    EXPECT_EQ(DecompressOgg(&garbage.asset), 0u);
    EXPECT_TRUE(log.Contains("opening ogg stream for tone11_mono8.wav\n"));
    SoundAsset nothing;
    EXPECT_EQ(DecompressOgg(&nothing), 0u);
}

TEST_F(OggTest, FileSoundsAreFoundInTheBundle)
{
    TestFileArea area;
    area.WriteBundleFile("music/theme.ogg", soundtest::ReadBytes(soundtest::DataPath("tone48_mono.ogg")));
    SoundAsset sound;
    sound.streamedFromFile = true;
    sound.fileName = MemCopyText("Music/Theme.ogg");
    g_OggAudio.ReadSoundInfo(&sound);
    ASSERT_NE(sound.bundlePath, nullptr);
    EXPECT_STREQ(sound.bundlePath, "assets/music/theme.ogg");
    EXPECT_FLOAT_EQ(sound.length, 1.0f);

    SoundAsset missing;
    missing.streamedFromFile = true;
    missing.fileName = MemCopyText("nowhere.ogg");
    EXPECT_FALSE(Ogg_ReadStreamInfo(&missing));
    EXPECT_TRUE(log.Contains("can't find file for nowhere.ogg at assets/nowhere.ogg\n"));
    // Never found: nothing to play.
    EXPECT_EQ(g_OggAudio.PlaySound(0, &missing, false, 1, -1, 0.0f), -1);
    EXPECT_TRUE(log.Contains("COggAudio::PlaySound- could not find audio file for sound nowhere.ogg\n"));
    MemFree(sound.fileName);
    MemFree(sound.bundlePath);
    MemFree(missing.fileName);
}

TEST_F(OggTest, SourceIndicesMapOntoFourThreads)
{
    TestSound sound("tone48_mono.ogg", false);
    const AudioStopsFirst stopFirst;
    EXPECT_EQ(g_OggAudio.PlaySound(5, &sound.asset, false, 1, -1, 0.0f), 1); // thread 1, channel 1
    EXPECT_TRUE(g_OggAudio.DecoderStarted(5));
    EXPECT_TRUE(g_OggAudio.DecoderStarted(1));  // the same thread
    EXPECT_FALSE(g_OggAudio.DecoderStarted(4)); // thread 0 has not been used
    OggChannelState channel;
    ASSERT_TRUE(g_OggAudio.FindChannel(5, -1, &channel));
    EXPECT_EQ(channel.source, sources[5]);
    EXPECT_FALSE(g_OggAudio.FindChannel(4, -1, &channel));
    EXPECT_EQ(g_OggAudio.PlaySound(kSources, &sound.asset, false, 1, -1, 0.0f), -1); // no such channel
    // The decoder labels its buffers with the sound.
    ASSERT_TRUE(WaitFor([&] { return State(5) == AL_PLAYING; }, 5000));
    ALint current = 0;
    alGetSourcei(sources[5], AL_BUFFER, &current);
    EXPECT_STREQ(ZrAL_FindBuffer(al.context, ALuint(current))->label, "tone48_mono.ogg");
}

TEST_F(OggTest, MemoryStreamLoopsWithoutAGap)
{
    TestSound sound("tone48_mono.ogg", false);
    const AudioStopsFirst stopFirst;
    const std::vector<int16_t> want = ReferenceDecode(soundtest::DataPath("tone48_mono.ogg"));
    ASSERT_EQ(want.size(), 48000u);
    Start(2, sound, true);
    const std::vector<int16_t> heard = Pump(al, sources[2], 110000, 48000, true);
    std::vector<int16_t> looped;
    for (size_t i = 0; i < heard.size(); ++i)
        looped.push_back(want[i % want.size()]);
    EXPECT_EQ(FirstDifference(heard, looped), -1);
    OggChannelState channel;
    ASSERT_TRUE(g_OggAudio.FindChannel(2, -1, &channel));
    EXPECT_GE(channel.buffersConsumed, 12); // 110000 frames of 8192-frame buffers
    EXPECT_EQ(State(2), AL_PLAYING);
    g_OggAudio.Update(Voices::Access());
    EXPECT_EQ(Voices::released[2], 0);
}

TEST_F(OggTest, FileStreamPlaysOnceAndItsEndReleasesTheVoice)
{
    TestSound sound("tone48_mono.ogg", true);
    const AudioStopsFirst stopFirst;
    const std::vector<int16_t> want = ReferenceDecode(soundtest::DataPath("tone48_mono.ogg"));
    Start(3, sound, false);
    std::vector<int16_t> heard = Pump(al, sources[3], 50000, 48000, false);
    EXPECT_EQ(FirstDifference(std::vector<int16_t>(heard.begin(), heard.begin() + 48000), want), -1);
    EXPECT_EQ(std::vector<int16_t>(heard.begin() + 48000, heard.end()), std::vector<int16_t>(2000, 0));
    // The source stops; the decoder ends the channel; the update releases
    // the voice that played it.
    ASSERT_TRUE(WaitFor(
        [&]
        {
            g_OggAudio.Update(Voices::Access());
            return Voices::released[3] == 1;
        },
        5000));
    ALint queued = -1;
    alGetSourcei(sources[3], AL_BUFFERS_QUEUED, &queued);
    EXPECT_EQ(queued, 0);
    g_OggAudio.Update(Voices::Access());
    EXPECT_EQ(Voices::released[3], 1); // released once
}

TEST_F(OggTest, StartOffsetAndSeekingAPausedStream)
{
    TestSound sound("tone48_mono.ogg", false);
    const AudioStopsFirst stopFirst;
    const std::vector<int16_t> want = ReferenceDecode(soundtest::DataPath("tone48_mono.ogg"));
    // Started 0.5 s in: the decoder seeks to 500 ms before the first block.
    Start(1, sound, false, 0.5f);
    std::vector<int16_t> heard = Pump(al, sources[1], 9216, 24000, false);
    EXPECT_EQ(FirstDifference(heard, std::vector<int16_t>(want.begin() + 24000, want.begin() + 33216)), -1);
    OggChannelState channel;
    ASSERT_TRUE(g_OggAudio.FindChannel(1, -1, &channel));
    EXPECT_FLOAT_EQ(channel.startSeconds, 0.5f);
    ASSERT_TRUE(WaitFor(
        [&]
        {
            g_OggAudio.FindChannel(1, -1, &channel);
            return channel.buffersConsumed == 1;
        },
        5000));

    // Paused, then sought: it stays paused, at the new position.
    g_OggAudio.Pause(1);
    EXPECT_EQ(State(1), AL_PAUSED);
    g_OggAudio.Seek(1, 0.25f);
    ASSERT_TRUE(WaitFor(
        [&]
        {
            g_OggAudio.FindChannel(1, -1, &channel);
            ALint queued = 0;
            alGetSourcei(sources[1], AL_BUFFERS_QUEUED, &queued);
            return channel.buffersConsumed == 0 && queued == 2;
        },
        5000));
    EXPECT_EQ(State(1), AL_PAUSED);
    EXPECT_EQ(al.Mix(64), std::vector<int16_t>(128, 0)); // paused: silent
    g_OggAudio.Resume(1, 1);
    EXPECT_EQ(State(1), AL_PLAYING);
    heard = Pump(al, sources[1], 2048, 36000, false);
    EXPECT_EQ(FirstDifference(heard, std::vector<int16_t>(want.begin() + 12000, want.begin() + 14048)), -1);
}

TEST_F(OggTest, StopEndsTheChannelAndDestroyedSoundsWaitUntilNothingPlaysThem)
{
    TestSound sound("tone44_stereo.ogg", false);
    const AudioStopsFirst stopFirst;
    sound.asset.destroyed = true;
    Start(0, sound, true);
    SoundAsset* awaiting[1] = {&sound.asset};
    g_OggAudio.Update(Voices::Access(awaiting, 1));
    EXPECT_EQ(awaiting[0], &sound.asset); // still played
    EXPECT_TRUE(Voices::freed.empty());

    g_OggAudio.Stop(0);
    ASSERT_TRUE(WaitFor(
        [&]
        {
            g_OggAudio.Update(Voices::Access(awaiting, 1));
            return Voices::released[0] == 1;
        },
        5000));
    EXPECT_EQ(State(0), AL_STOPPED);
    g_OggAudio.Update(Voices::Access(awaiting, 1));
    EXPECT_EQ(awaiting[0], nullptr);
    ASSERT_EQ(Voices::freed.size(), 1u);
    EXPECT_EQ(Voices::freed[0], &sound.asset);
}

TEST_F(OggTest, AnEmptyStreamEndsAtOnceAndReleasesItsVoice)
{
    TestSound empty("empty.ogg", true);
    const AudioStopsFirst stopFirst;
    Voices::bound[4] = true;
    EXPECT_EQ(g_OggAudio.PlaySound(4, &empty.asset, true, 1, -1, 0.0f), 1);
    ASSERT_TRUE(WaitFor(
        [&]
        {
            g_OggAudio.Update(Voices::Access());
            return Voices::released[4] == 1;
        },
        5000));
    EXPECT_NE(State(4), AL_PLAYING);
}

TEST_F(OggTest, BadStreamsReportThroughTheUpdate)
{
    TestSound garbage("tone22_stereo16.wav", false);
    const AudioStopsFirst stopFirst;
    g_OggAudio.PlaySound(6, &garbage.asset, false, 1, -1, 0.0f);
    ASSERT_TRUE(WaitFor(
        [&]
        {
            g_OggAudio.Update(Voices::Access());
            return log.Contains("ThreadIndex:(2): ov_open_callbacks error");
        },
        5000));
    TestSound lost("tone48_mono.ogg", true);
    const AudioStopsFirst stopBeforeLost;
    MemFree(lost.asset.bundlePath);
    lost.asset.bundlePath = MemCopyText("/nonexistent/dir/x.ogg");
    g_OggAudio.PlaySound(2, &lost.asset, false, 1, -1, 0.0f);
    ASSERT_TRUE(WaitFor(
        [&]
        {
            g_OggAudio.Update(Voices::Access());
            return log.Contains("ThreadIndex:(2): Could not open Ogg file /nonexistent/dir/x.ogg\n");
        },
        5000));
}

// The decoder library allocates outside the memory manager and faults
// where it gets nothing: it runs only where its room was had. Under a
// room that leaves the game's share 256 KB (a test's source of the room
// stands for an address-space limit), a stream is not opened: its channel
// ends at once and the update releases its voice, saying why (a stream
// that cannot be opened for any other reason waits for its stop); whole
// sounds are not decoded and stream information is not read. With room
// again the same voice plays and the same sound decodes.
TEST_F(OggTest, TheDecoderRunsOnlyWhereItsRoomWasHad)
{
    TestSound sound("tone44_stereo.ogg", false);
    const AudioStopsFirst stopFirst;
    Start(1, sound, true); // thread 1 started with room
    static int64_t room;
    struct Source
    {
        Source()
        {
            MemoryManager::SetAddressRoomSource([] { return room; });
        }
        ~Source() { MemoryManager::SetAddressRoomSource(nullptr); }
    } source;
    room = int64_t(1) << 40;
    MemoryManager::FrameTick(); // the runner's cushion held (32 MB)
    TestSound info("tone48_mono.ogg", false);
    {
        // The cushion and the margin (32 MB) besides 256 KB; the test's own
        // blocks meanwhile take the runner's cushion, as the decoder thread's do.
        room = (int64_t(64) << 20) + (int64_t(256) << 10);
        const MemoryShareScope runner(MemoryShare::kRunner);
        Voices::bound[5] = true;
        EXPECT_EQ(g_OggAudio.PlaySound(5, &sound.asset, true, 1, -1, 0.0f), 1);
        ASSERT_TRUE(WaitFor(
            [&]
            {
                g_OggAudio.Update(Voices::Access());
                return Voices::released[5] == 1;
            },
            5000));
        EXPECT_TRUE(log.Contains("ThreadIndex:(1): No memory to decode Ogg stream tone44_stereo.ogg\n"));
        EXPECT_NE(State(5), AL_PLAYING);
        EXPECT_EQ(State(1), AL_PLAYING); // a stream that had its room plays on
        EXPECT_EQ(DecompressOgg(&sound.asset), 0u);
        EXPECT_TRUE(log.Contains("No memory to decode ogg tone44_stereo.ogg\n"));
        g_OggAudio.ReadSoundInfo(&info.asset);
        EXPECT_EQ(info.asset.sampleRate, 0);
    }

    room = int64_t(1) << 40;
    MemoryManager::FrameTick();
    Start(5, sound, true);
    const ALuint b = DecompressOgg(&sound.asset);
    EXPECT_NE(b, 0u);
    alBufferOwnsData(b);
    alDeleteBuffers(1, &b);
    g_OggAudio.ReadSoundInfo(&info.asset);
    EXPECT_EQ(info.asset.sampleRate, 48000);
}

TEST_F(OggTest, ShutdownJoinsEveryThreadAndInitStartsAfresh)
{
    TestSound a("tone48_mono.ogg", false), b("tone44_stereo.ogg", true);
    const AudioStopsFirst stopFirst;
    Start(0, a, true);
    Start(1, b, true);
    Start(7, a, true);
    g_OggAudio.Shutdown();
    EXPECT_FALSE(g_OggAudio.DecoderStarted(0));
    ALint queued = -1;
    alGetSourcei(sources[0], AL_BUFFERS_QUEUED, &queued);
    EXPECT_EQ(queued, 0);
    EXPECT_EQ(State(0), AL_STOPPED);
    g_OggAudio.Init(4, kSources, sources);
    Start(0, a, false);
}

} // namespace
