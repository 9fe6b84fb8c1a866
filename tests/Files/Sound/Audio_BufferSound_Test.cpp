// Buffer sounds over the game's buffers (and the pins that keep them in
// place), play queues with their events, streams, and recording.
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Sound/Sound_SystemTestSupport.h"
#include "Files/Sound/ZrOpenAL/SystemAL_Test.h"
#include "TestSupport/TestFileArea.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace soundsys;

namespace
{

constexpr int32_t kFixed = 0, kGrow = 1, kFast = 3;
// The sample format decides how bytes become frames: 960 bytes of mono kS16 are 480 frames, while
// mono kU8 has one frame per byte. kF32 serves only to be refused.
constexpr int32_t kU8 = 1, kS16 = 4, kF32 = 8;
constexpr int32_t kMono = 0, kStereo = 1;

// A fixed buffer of n bytes, all of them written.
int32_t FilledBuffer(int32_t bytes, int32_t type = kFixed, uint8_t value = 0x40)
{
    const int32_t index = Buffer_Create(bytes, type, 1);
    IBuffer* b = Buffer_Get(index);
    for (int32_t i = 0; i < bytes; ++i)
        b->m_pData[i] = value;
    // Writing through m_pData does not count as use, so the used size is set by hand. A fixed
    // buffer with nothing used is refused as having no data, as a case below shows.
    b->m_UsedSize = bytes;
    return index;
}

// Gives the message of the runtime error that f raises, or an empty string when it raises none, so
// one comparison catches both a missing error and a wrong one.
std::string RuntimeErrorOf(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const ZrTXSException& e)
    {
        return e.Message();
    }
    return "";
}

} // namespace

TEST(AudioBufferSounds, LengthsOffsetsAndTheirRefusals)
{
    SoundSystem audio;
    soundtest::LogCapture log;
    // One second of 16-bit stereo at 44100: 44100 frames times 2 channels times 2 bytes.
    const int32_t big = FilledBuffer(176400);
    const int32_t stereo = Audio_CreateBufferSound(big, kS16, 44100, 0, 0, kStereo);
    EXPECT_EQ(stereo, 100000);
    EXPECT_NEAR(Audio_GetSoundLength(stereo), 1.0f, 1e-6);
    // From offset 100 with length 0: the rest of the used part.
    const int32_t rest = Audio_CreateBufferSound(big, kU8, 44100, 100, 0, kMono);
    // 8-bit mono has one byte per frame, so 176400 - 100 = 176300 frames, close to 4 seconds. The
    // size of the AL buffer is read as well, to show that this much really was handed over.
    EXPECT_NEAR(Audio_GetSoundLength(rest), 176300.0 / 44100.0, 1e-4);
    ALint size = 0;
    alGetBufferi(ALuint(Audio_LookupSound(rest)->alBuffer), AL_SIZE, &size);
    EXPECT_EQ(size, 176300);
    // The rate is held to 1000 ... 48000.
    EXPECT_EQ(Audio_LookupSound(Audio_CreateBufferSound(big, kU8, 96000, 0, 1000, kMono))->sampleRate, 48000);
    EXPECT_EQ(Audio_GetType(stereo), 0);
    EXPECT_FALSE(Audio_Exists(stereo)); // buffer sounds are not "existing" sounds

    const struct
    {
        int32_t buffer, type, offset, length;
        // Matched as a part of the log, so a line may stop before text that varies, such as the
        // buffer id after "not queueing data, buffer ".
        const char* line;
    } refused[] = {
        {77, kS16, 0, 0, "audio_create_buffer_sound: Invalid buffer id: 77\n"},
        {Buffer_Create(16, kGrow, 1), kS16, 0, 0, "audio_create_buffer_sound: unsupported buffer type (buffer_grow)\n"},
        {Buffer_Create(16, kFixed, 1), kS16, 0, 0, "audio_create_buffer_sound: not queueing data, buffer "},
        {FilledBuffer(100), kS16, 50, 51,
         "audio_create_buffer_sound: not enough data in buffer to create sound with offset 50 length 51"},
        {FilledBuffer(100), kS16, 0, -4,
         "audio_create_buffer_sound: not enough data in buffer to create sound with offset 0 length -4"},
    };
    for (const auto& r : refused)
    {
        // Bad buffers and ranges give -1 and a log line; here 50 + 51 = 101 runs one byte past the
        // 100 used. A wrong format or channel count raises a runtime error instead, as checked
        // after the loop.
        EXPECT_EQ(Audio_CreateBufferSound(r.buffer, r.type, 8000, r.offset, r.length, kMono), -1) << r.line;
        EXPECT_TRUE(log.Contains(r.line)) << r.line;
        // A refused sound leaves its buffer free to go.
        if (IBuffer* b = Buffer_Get(r.buffer))
        {
            EXPECT_EQ(b->m_Users, 0);
        }
    }
    EXPECT_EQ(RuntimeErrorOf([&] { Audio_CreateBufferSound(big, kF32, 8000, 0, 0, kMono); }),
              "audio_create_buffer_sound: unsupported format (use buffer_u8,buffer_s16)");
    EXPECT_EQ(RuntimeErrorOf([&] { Audio_CreateBufferSound(big, kS16, 8000, 0, 0, 3); }),
              "audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d");
    // One pin for each of the three sounds made over this buffer and still alive. The two calls
    // that raised an error must not have left a pin behind.
    EXPECT_EQ(Buffer_Get(big)->m_Pins, 3);
}

TEST(AudioBufferSounds, TheBufferStaysInPlaceWhileItsSoundExists)
{
    SoundSystem audio;
    const int32_t buffer = FilledBuffer(48000 * 2, kFixed, 0x20);
    const int32_t sound = Audio_CreateBufferSound(buffer, kS16, 48000, 0, 0, kMono);
    ASSERT_EQ(sound, 100000);
    // The pointer is fetched before the free because Buffer_Get no longer finds the buffer
    // afterwards, although the object lives on through the sound's pin.
    IBuffer* b = Buffer_Get(buffer);
    EXPECT_EQ(b->m_Users, 1);
    EXPECT_EQ(b->m_Pins, 1);
    const uint8_t* memory = b->m_pData;
    const int32_t id = Audio_PlaySimpleSound(sound, 1, 1.0f);
    // 1024 of 48000 frames, so the sound is far from its end and the mixer still needs the memory.
    audio.Mix(1024);
    EXPECT_TRUE(Audio_IsPlaying(id));
    // The game cannot move the memory away under the mixer: a resize is
    // refused and a free leaves the buffer alive until the sound goes.
    EXPECT_FALSE(b->Resize(16));
    Buffer_Free(buffer);
    EXPECT_EQ(Buffer_Get(buffer), nullptr);
    audio.Mix(1024);
    EXPECT_EQ(b->m_pData, memory);
    // Frees the sound and with it the last hold on the buffer, so b must not be used after this
    // call. It also ends the playing voice, and a second free finds nothing and gives 0.
    EXPECT_EQ(Audio_FreeBufferSound(sound), 1);
    EXPECT_FALSE(Audio_IsPlaying(id));
    EXPECT_EQ(Audio_FreeBufferSound(sound), 0);
}

TEST(AudioPlayQueues, EachPlayedBufferIsReportedInOrderAndFreed)
{
    SoundSystem audio;
    const int32_t queue = Audio_CreatePlayQueue(kS16, 48000, kMono);
    // Ids tell the kinds apart by range: buffer sounds start at 100000, queues at 200000, streams
    // at 300000, and the instances returned by queueing lie above 400000.
    EXPECT_EQ(queue, 200000);
    EXPECT_TRUE(Audio_Exists(250000)); // any queue id "exists"
    std::vector<int32_t> buffers;
    int32_t instance = -1;
    for (int i = 0; i < 3; ++i)
    {
        buffers.push_back(FilledBuffer(960, kFixed, uint8_t(0x10 * (i + 1))));
        const int32_t got = Audio_QueueBufferSound(queue, buffers.back(), 0, 0);
        EXPECT_GT(got, 400000);
        // The first buffer sets the instance id; the later ones must join the same instance.
        EXPECT_TRUE(instance == -1 || got == instance);
        instance = got;
    }
    // Queueing only stores the data. The queue does not sound until it is played.
    EXPECT_FALSE(Audio_IsPlaying(queue));
    const int32_t played = Audio_PlaySimpleSound(queue, 0, 1.0f);
    EXPECT_GT(played, 0);
    EXPECT_EQ(Audio_PlaySimpleSound(queue, 0, 1.0f), -1); // already playing
    // Each buffer is 960 bytes, or 480 frames, so the queue ends at frame 1440 and 1500 frames
    // pass all of it.
    audio.Mix(1500); // past the whole queue: 3 x 480 frames
    // Mixing uses up the buffers; the tick then takes them off the queue and posts their events,
    // so it has to come between Mix and DrainEvents.
    audio.Tick();
    const std::vector<AudioEvent> events = DrainEvents();
    ASSERT_EQ(events.size(), 3u);
    for (size_t i = 0; i < events.size(); ++i)
    {
        EXPECT_EQ(events[i].kind, 74);
        EXPECT_EQ(events[i].Number("queue_id"), double(queue));
        EXPECT_EQ(events[i].Number("buffer_id"), double(buffers[i]));
        // 0 marks a buffer that was played. Buffers dropped by freeing or stopping the queue carry
        // 1.
        EXPECT_EQ(events[i].Number("queue_shutdown"), 0.0);
        // Once reported, a buffer is no longer held by the queue, so the game may free or reuse
        // it.
        EXPECT_EQ(Buffer_Get(buffers[i])->m_Users, 0);
    }
    // Queued again and played again, the queue plays on the same voice.
    const SoundVoice* voice = g_Audio.voices[0];
    Audio_QueueBufferSound(queue, buffers[0], 0, 0);
    EXPECT_GT(Audio_PlaySimpleSound(queue, 0, 1.0f), 0);
    EXPECT_EQ(g_Audio.voices[0], voice);
    EXPECT_EQ(g_Audio.voices.Count(), 1);
}

TEST(AudioPlayQueues, FreeingAQueueReportsWhatWasStillQueued)
{
    SoundSystem audio;
    soundtest::LogCapture log;
    const int32_t queue = Audio_CreatePlayQueue(kU8, 8000, kStereo);
    EXPECT_TRUE(log.Contains("create queue 200000\n"));
    const int32_t a = FilledBuffer(800), b = FilledBuffer(800);
    Audio_QueueBufferSound(queue, a, 0, 0);
    Audio_QueueBufferSound(queue, b, 0, 0);
    // The queue never played, so the events come from the free itself, in queueing order and with
    // no Mix or Tick.
    EXPECT_EQ(Audio_FreePlayQueue(queue), 1);
    const std::vector<AudioEvent> events = DrainEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Number("buffer_id"), double(a));
    EXPECT_EQ(events[1].Number("buffer_id"), double(b));
    for (const AudioEvent& e : events)
    {
        EXPECT_EQ(e.Number("queue_shutdown"), 1.0);
        EXPECT_EQ(e.Number("queue_id"), double(queue));
    }
    EXPECT_EQ(Buffer_Get(a)->m_Users, 0);
    // The id is dead from here on: freeing it again gives 0, and queueing to it gives -1 with a
    // log line.
    EXPECT_EQ(Audio_FreePlayQueue(queue), 0);
    EXPECT_EQ(Audio_QueueBufferSound(queue, a, 0, 0), -1);
    EXPECT_TRUE(log.Contains("audio_queue_buffer_sound : Invalid queue id: 200000\n"));
    EXPECT_EQ(RuntimeErrorOf([] { Audio_CreatePlayQueue(kF32, 8000, kMono); }),
              "audio_create_play_queue: unsupported format (use buffer_u8,buffer_s16)");
    EXPECT_EQ(RuntimeErrorOf([] { Audio_CreatePlayQueue(kU8, 8000, -1); }),
              "audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d");
}

TEST(AudioPlayQueues, AFreedBufferSoundStillQueuedKeepsItsBufferUntilItsSourceLetsGo)
{
    SoundSystem audio;
    const int32_t queue = Audio_CreatePlayQueue(kS16, 48000, kMono);
    const int32_t buffer = FilledBuffer(960);
    // Queueing makes a buffer sound of its own behind the scenes. It is the first in this system
    // and so gets id 100000.
    Audio_QueueBufferSound(queue, buffer, 0, 0);
    // The game frees the buffer sound under the queue (its id is 100000).
    EXPECT_EQ(Audio_FreeBufferSound(100000), 1);
    // The free succeeded, but the queue still needs the data, so the pin has to stay.
    EXPECT_EQ(Buffer_Get(buffer)->m_Pins, 1);
    EXPECT_EQ(Audio_PlaySimpleSound(queue, 0, 1.0f) > 0, true);
    // 600 frames pass the 480 in the buffer, so the source has finished with it before the tick.
    audio.Mix(600);
    audio.Tick(); // played: unqueued, so its AL buffer and pin can go
    EXPECT_EQ(Buffer_Get(buffer)->m_Pins, 0);
    const std::vector<AudioEvent> events = DrainEvents();
    ASSERT_EQ(events.size(), 1u);
    // The buffer sound was freed before its data was played, so the event can no longer name the
    // buffer and carries -1.
    EXPECT_EQ(events[0].Number("buffer_id"), -1.0);
}

TEST(AudioStreams, StreamsComeFromTheSaveAreaOrTheBundle)
{
    // Declared before the sound system and so destroyed after it, which keeps the files in place
    // as long as streams may be reading them.
    TestFileArea files;
    SoundSystem audio;
    soundtest::LogCapture log;
    const std::string ogg = soundtest::ReadBytes(soundtest::DataPath("tone48_mono.ogg"));
    // The same data goes to both areas under different names, so each name can be found in only
    // one of them.
    files.WriteBundleFile("music.ogg", ogg);
    TestFileArea::WriteFile(files.SaveArea() + "/saved.ogg", ogg);
    const int32_t bundle = Audio_CreateStream("music.ogg");
    const int32_t saved = Audio_CreateStream("saved.ogg");
    EXPECT_EQ(bundle, 300000);
    EXPECT_EQ(saved, 300001);
    EXPECT_TRUE(log.Contains("create stream 300000\n"));
    EXPECT_EQ(Audio_GetType(bundle), 1);
    EXPECT_NEAR(Audio_GetSoundLength(saved), 1.0f, 1e-3);
    EXPECT_EQ(Audio_CreateStream("nothing.ogg"), -1);
    EXPECT_TRUE(log.Contains("audio_create_stream : could not file file 'nothing.ogg'\n"));

    // A playing stream is stopped and destroyed; the decoder frees it once
    // its channel has ended.
    const int32_t id = Audio_PlaySimpleSound(bundle, 1, 1.0f);
    EXPECT_GT(id, 0);
    EXPECT_EQ(Audio_DestroyStream(bundle), 1);
    // Destruction has two stages. At once the sound can no longer be looked up or played, though
    // Audio_Exists still reports its id; the slot empties later.
    EXPECT_EQ(Audio_LookupSound(bundle), nullptr);
    EXPECT_TRUE(Audio_Exists(bundle)); // its slot is kept until then
    EXPECT_EQ(Audio_PlaySimpleSound(bundle, 0, 1.0f), 0);
    // The channel ends in its own time, so this polls for the slot to clear and ticks on each
    // round to let the system finish the stream.
    EXPECT_TRUE(soundtest::WaitFor(
        [&]
        {
            audio.Tick();
            return g_Audio.streams[0] == nullptr;
        },
        5000));
    EXPECT_FALSE(Audio_Exists(bundle));
    // A destroyed stream and an id from the queue range are both refused with -1.
    EXPECT_EQ(Audio_DestroyStream(bundle), -1);
    EXPECT_EQ(Audio_DestroyStream(200000), -1);
    EXPECT_TRUE(log.Contains("audio_destroy_stream : Invalid stream id: 200000\n"));
}

TEST(AudioRecording, RecordedSamplesArriveAsEventsOverATenthOfASecond)
{
    // The test devices go in before the sound system opens and come out after it has closed. The
    // inner block exists so that the system is destroyed before Uninstall.
    SystemALTest::Install();
    {
        SoundSystem audio;
        soundtest::LogCapture log;
        // With one recorder the only valid index is 0, so 1 and 2 below are both out of range.
        ASSERT_EQ(Audio_EnumerateRecorders(), 1);
        EXPECT_EQ(Audio_GetRecorderInfo(1), -1);
        EXPECT_TRUE(log.Contains("audio_get_recorder_info: device 1 no longer attached\n"));
        EXPECT_EQ(Audio_StartRecording(2), -1);
        EXPECT_TRUE(log.Contains("audio_start_recording: device 2 out of range\n"));
        const int32_t recorder = Audio_StartRecording(0);
        EXPECT_EQ(recorder, 0);
        EXPECT_EQ(SystemALTest::CaptureDeviceName(), "Test Capture");
        EXPECT_EQ(Audio_StartRecording(0), -1);
        EXPECT_TRUE(log.Contains("audio_start_recording: device 0 already recording\n"));

        // The capture device takes the system's samples 1024 at a time.
        std::vector<int16_t> samples(2048);
        // A rising ramp makes every sample different, so the comparison at the end notices lost or
        // swapped blocks. The largest value, 2047 * 3 = 6141, fits in 16 bits.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = int16_t(i * 3);
        // Asks the capture device how many samples are waiting without taking them.
        auto available = [&]
        {
            ALCint n = 0;
            alcGetIntegerv(g_Audio.recorders[0]->device, ALC_CAPTURE_SAMPLES, 1, &n);
            return n;
        };
        SystemALTest::PushCaptureSamples(samples.data(), 1024);
        // The samples arrive on the device's own time. Ticking before they are there would make
        // the checks on events depend on luck.
        ASSERT_TRUE(soundtest::WaitFor([&] { return available() == 1024; }, 5000));
        audio.Tick();
        EXPECT_TRUE(DrainEvents().empty()); // less than a tenth of a second
        SystemALTest::PushCaptureSamples(samples.data() + 1024, 1024);
        ASSERT_TRUE(soundtest::WaitFor([&] { return available() == 2048; }, 5000));
        audio.Tick();
        const std::vector<AudioEvent> events = DrainEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, 73);
        EXPECT_EQ(events[0].Number("channel_index"), 0.0);
        // 2048 samples of 2 bytes: the first block was held back, not lost, and both arrive in one
        // event.
        EXPECT_EQ(events[0].Number("data_len"), 4096.0);
        // The tick took everything from the device, so nothing is reported twice.
        EXPECT_EQ(available(), 0);
        // The event's buffer holds the samples (the game's event frees it;
        // the drain here leaves it).
        const IBuffer* recorded = Buffer_Get(int32_t(events[0].Number("buffer_id")));
        ASSERT_NE(recorded, nullptr);
        EXPECT_EQ(recorded->m_UsedSize, 4096);
        EXPECT_EQ(std::memcmp(recorded->m_pData, samples.data(), 4096), 0);
        EXPECT_EQ(Audio_StopRecording(recorder), 0);
        // The recorder was already stopped, so the second call gives -1 and logs it.
        EXPECT_EQ(Audio_StopRecording(recorder), -1);
        EXPECT_TRUE(log.Contains("audio_stop_recording : recorder 0 is not currently recording\n"));
    }
    SystemALTest::Uninstall();
}

TEST(AudioBufferSounds, ASoundThatEndedOnAnEmitterLetsItsBufferGo)
{
    SoundSystem audio;
    const int32_t buffer = FilledBuffer(960);
    const int32_t sound = Audio_CreateBufferSound(buffer, kS16, 48000, 0, 0, kMono);
    const int32_t emitter = Audio_CreateEmitter();
    ASSERT_GT(Audio_PlaySound(emitter, sound, 0, 1.0f), 0);
    audio.Mix(1024); // past its 480 frames
    // Lets the system see that the sound has ended and detach its data. Unlike the buffer freed
    // while still queued, this one then loses its pin as soon as the sound is freed.
    audio.Tick();
    EXPECT_EQ(Audio_FreeBufferSound(sound), 1);
    EXPECT_EQ(Buffer_Get(buffer)->m_Pins, 0);
    EXPECT_EQ(g_Audio.retired.Count(), 0);
}

TEST(AudioPlayQueues, StoppingAQueueThatIsNotPlayingEmptiesItAtOnce)
{
    SoundSystem audio;
    const int32_t queue = Audio_CreatePlayQueue(kS16, 48000, kMono);
    const int32_t a = FilledBuffer(960), b = FilledBuffer(960);
    Audio_QueueBufferSound(queue, a, 0, 0);
    Audio_QueueBufferSound(queue, b, 0, 0);
    // The queue holds data but has not been played, so no source has to finish first, and the
    // events are there without Mix or Tick. They look like those of a freed queue, yet the queue
    // itself stays usable.
    Audio_StopSound(queue);
    const std::vector<AudioEvent> events = DrainEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].Number("buffer_id"), double(b));
    EXPECT_EQ(events[1].Number("queue_shutdown"), 1.0);
    // Queued and played again, it sounds.
    Audio_QueueBufferSound(queue, a, 0, 0);
    ASSERT_GT(Audio_PlaySimpleSound(queue, 0, 1.0f), 0);
    // The buffer's bytes are all 0x40, so each 16-bit sample is 0x4040 = 16448. A level above 0
    // shows that this data reached the output.
    EXPECT_GT(Rms(audio.Mix(256), 0), 0.0);
}
