// Recording and playing back input: raw frames of the step state (the
// command line's -record and -playback), and the game's own recordings
// (kbz_*) with the random generator's state, their end event and the
// recordings they refuse.
#include "IO_EventTestSupport.h"
#include "IO_TestSupport.h"

#include "Files/IO/IO_BufferServices.h"
#include "Files/IO/IO_Record.h"
#include "Files/Support/Support_Random.h"
#include "Files/Support/Support_Settings.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestLog.h"

#include <X11/keysym.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// What a step saw of the input that recordings carry.
struct Seen
{
    // Now() and the tests fill a Seen by position, so swapping two fields of the same type would
    // still compile and compare the wrong things.
    bool aDown, aPressed, aReleased, leftDown, leftPressed;
    int32_t x, y, lastKey;
    bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Seen& s)
{
    // Failed comparisons print through this, with the flags as 0 and 1: step 1 of Play() gives "{A
    // 110 left 00 at 10,5 last 65}".
    return out << "{A " << s.aDown << s.aPressed << s.aReleased << " left " << s.leftDown << s.leftPressed
               << " at " << s.x << "," << s.y << " last " << s.lastKey << "}";
}
Seen Now()
{
    // The key is asked for by its upper-case code, although the device sends XK_a with the
    // character 'a'.
    return {IO_KeyDown('A'),       IO_KeyPressed('A'),   IO_KeyReleased('A'), IO_MouseDown(1, 0),
            IO_MousePressed(1, 0), IO_GetMouseRawX(0), IO_GetMouseRawY(0),  IO_GetLastKey()};
}

// Unlike InputTest, this fixture leaves IO_Init to each test, because the raw-frame tests must put
// their command line settings in place first.
class InputRecording : public ::testing::Test
{
protected:
    void SetUp() override
    {
        IO_Reset();
        // Some tests compare the whole drained queue with an exact list, so nothing queued earlier
        // may still be in it.
        DrainQueuedEvents();
    }
    void TearDown() override
    {
        IO_Reset();
        DrainQueuedEvents();
        CommandLineSettings& cl = g_Settings.commandLine;
        // g_Settings outlives the fixture, so a flag left set would carry over into the next
        // test's IO_Init.
        cl.recordInput = cl.playbackInput = false;
        MemFree(cl.inputRecordFileName);
        cl.inputRecordFileName = nullptr;
    }
    static void CommandLine(bool record, bool playback, const std::string& path)
    {
        CommandLineSettings& cl = g_Settings.commandLine;
        cl.recordInput = record;
        cl.playbackInput = playback;
        MemFree(cl.inputRecordFileName);
        // The path is copied because callers pass the temporary from RawPath(), which is gone once
        // this call returns.
        cl.inputRecordFileName = MemCopyText(path.c_str());
    }
    // A scripted player: A pressed in step 1 and held to step 3, the left
    // button clicked in step 4, the pointer moving every step.
    std::vector<Seen> Play(int steps, bool player = true)
    {
        std::vector<Seen> seen;
        for (int s = 0; s < steps; ++s)
        {
            // Without the player the steps still run; what Now() reports then comes from a
            // recording or from what the device was last given.
            if (player)
            {
                // Input reaches the device before IO_Update, so a press shows as an edge in the
                // same step. Eight steps end with s = 7 and the pointer at 70,35.
                device.MoveTo(10 * s, 5 * s);
                if (s == 1)
                    device.KeyPress(XK_a, 'a');
                if (s == 3)
                    device.KeyRelease(XK_a, 'a');
                if (s == 4)
                    device.ButtonPress(1);
                if (s == 5)
                    device.ButtonRelease(1);
            }
            IO_Update();
            seen.push_back(Now());
        }
        return seen;
    }
    std::string RawPath() const { return area.Root() + "/input.raw"; }

    TestFileArea area;
    TestInputDevice device;
    MainLogCapture log;
};

// The inflated bytes of a compressed save-area file.
std::string Inflate(const std::string& compressed)
{
    std::string out(1 << 20, '\0');
    // Goes in as the room in out and comes back as the inflated size. A result over 1 MiB does not
    // fit and is reported like a damaged stream.
    uLongf length = out.size();
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                   reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()) != Z_OK)
        return "<not zlib>";
    out.resize(length);
    return out;
}

std::string Deflate(const std::string& bytes)
{
    // compressBound gives the worst case, so the result fits even when the input does not shrink;
    // resize then cuts the unused tail.
    std::string out(compressBound(bytes.size()), '\0');
    uLongf length = out.size();
    compress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(bytes.data()),
             bytes.size());
    out.resize(length);
    return out;
}

int32_t Word(const std::string& bytes, size_t index)
{
    // The caller must make sure that bytes holds at least 4 * index + 4 bytes, which is 84 for
    // word 20.
    int32_t w = 0;
    memcpy(&w, bytes.data() + 4 * index, 4);
    return w;
}

std::string Words(const std::vector<int32_t>& words)
{
    return std::string(reinterpret_cast<const char*>(words.data()), 4 * words.size());
}

// A recording's header with the flags and frame count, the random state of
// the seed, and no name.
std::string Header(int32_t flags, int32_t frames, uint32_t index = 0)
{
    // These three words, 16 of random state and three more make 22, which puts the frame count at
    // word 20 and the flags at word 21, where the save tests read them.
    std::vector<int32_t> w = {IO_RECORDING_VERSION, 1234, int32_t(index)};
    for (int i = 0; i < 16; ++i)
        w.push_back(i * 7);
    w.push_back(0);
    w.push_back(frames);
    w.push_back(flags);
    std::string bytes = Words(w);
    bytes += "\x04";
    // Added on its own because appending the literal "\x04\0" would stop at the zero. The header
    // is then 4 * 22 + 2 = 90 bytes long.
    bytes += '\0';
    return bytes;
}

} // namespace

TEST_F(InputRecording, RawFramesReplayTheRunWithoutTheDevices)
{
    CommandLine(true, false, RawPath());
    IO_Init();
    const std::vector<Seen> recorded = Play(8);
    // The recording run must be over before its file is measured and before IO_Init starts the
    // playback run.
    IO_Reset();
    EXPECT_EQ(TestFileArea::ReadFile(RawPath()).size(), 8u * IO_RAW_FRAME_BYTES);
    EXPECT_TRUE(recorded[1].aPressed);
    EXPECT_TRUE(recorded[4].leftPressed);

    // Played back, the devices are not read: the player's moves now are
    // ignored and the recorded ones come back, pointer included.
    CommandLine(false, true, RawPath());
    IO_Init();
    device.MoveTo(999, 999);
    device.KeyPress(XK_b, 'b');
    EXPECT_EQ(Play(8, false), recorded);
    EXPECT_FALSE(IO_KeyDown('B'));
    // Past the end only the edges go.
    IO_Update();
    // Step 7 was the last one recorded, so the pointer stays at 70,35 and the last key at 'A', not
    // at the device's 999,999 and B.
    EXPECT_EQ(Now(), (Seen{false, false, false, false, false, 70, 35, 'A'}));
}

TEST_F(InputRecording, PlaybackWinsOverRecordingOfTheSameFile)
{
    CommandLine(true, false, RawPath());
    IO_Init();
    const std::vector<Seen> recorded = Play(3);
    IO_Reset();
    CommandLine(true, true, RawPath());
    IO_Init();
    EXPECT_EQ(Play(3), recorded);
    // Had the second run appended its own steps, there would be six frames.
    EXPECT_EQ(TestFileArea::ReadFile(RawPath()).size(), 3u * IO_RAW_FRAME_BYTES);
}

TEST_F(InputRecording, ATornRawFrameAtTheEndIsNotTaken)
{
    CommandLine(true, false, RawPath());
    IO_Init();
    const std::vector<Seen> recorded = Play(2);
    IO_Reset();
    std::string bytes = TestFileArea::ReadFile(RawPath());
    // This leaves frame 0 whole and frame 1 incomplete. Frame 1 would have moved the pointer to x
    // = 10, so an x of 0 in the second step shows that it was not taken.
    bytes.resize(bytes.size() - 100);
    TestFileArea::WriteFile(RawPath(), bytes);
    CommandLine(false, true, RawPath());
    IO_Init();
    const std::vector<Seen> played = Play(2, false);
    EXPECT_EQ(played[0], recorded[0]);
    EXPECT_EQ(played[1].x, recorded[0].x); // the torn frame changed nothing
}

TEST_F(InputRecording, KeyboardRecordingsHoldTheHeaderAnd773ValuesPerFrame)
{
    IO_Init();
    // Seeded before the recording starts, because the header carries the seed in word 1.
    Random_SetSeed(4242);
    IO_RecordStart(IO_RECORD_KEYBOARD);
    Play(10);
    IO_RecordSave("keys.rec");
    EXPECT_EQ(g_InputRecorder.recordBuffer, -1);
    const std::string bytes = Inflate(TestFileArea::ReadFile(area.SaveArea() + "keys.rec"));
    // This has to stop the test: the marker text is only 10 bytes long, too short for the word
    // reads below.
    ASSERT_NE(bytes, "<not zlib>");
    const size_t header = 4 * 22 + 2; // the words and the missing name's string
    EXPECT_EQ(bytes.size(), header + 10u * 773u * 4u);
    EXPECT_EQ(Word(bytes, 0), IO_RECORDING_VERSION);
    EXPECT_EQ(uint32_t(Word(bytes, 1)), 4242u);
    EXPECT_EQ(Word(bytes, 20), 10); // frames
    EXPECT_EQ(Word(bytes, 21), IO_RECORD_KEYBOARD);
    // The second frame (step 1): last key A, A down and pressed.
    int32_t lastKey;
    memcpy(&lastKey, bytes.data() + header + 773 * 4, 4);
    EXPECT_EQ(lastKey, 'A');
    int32_t aDown, aPressed;
    // Counting a frame's values from 0, key k starts at 2 + 3 * k. For 'A' (65) that is 197 for
    // down and 199 for pressed. The second frame starts at byte 90 + 3092 = 3182, so they lie at
    // bytes 3970 and 3978.
    memcpy(&aDown, bytes.data() + header + 773 * 4 + (2 + 3 * 'A') * 4, 4);
    memcpy(&aPressed, bytes.data() + header + 773 * 4 + (2 + 3 * 'A' + 2) * 4, 4);
    EXPECT_EQ(aDown, 1);
    EXPECT_EQ(aPressed, 1);
}

// A save the file system refuses keeps the recording, so that saving it
// again under another name still gives the whole run.
TEST_F(InputRecording, ARecordingWhoseFileCannotBeWrittenIsKeptForAnotherSave)
{
    IO_Init();
    TestFileArea::WriteFile(area.SaveArea() + "blocker", "a file where a folder would have to be");
    IO_RecordStart(IO_RECORD_KEYBOARD);
    Play(4);
    const int32_t buffer = g_InputRecorder.recordBuffer;
    // The failed save ends the recording but leaves the buffer index as it was. The next save then
    // writes the same four frames, 90 + 4 * 3092 = 12458 bytes.
    IO_RecordSave("blocker/keys.rec");
    EXPECT_EQ(g_InputRecorder.recordBuffer, buffer);
    EXPECT_FALSE(g_InputRecorder.recording);
    IO_RecordSave("keys.rec");
    EXPECT_EQ(g_InputRecorder.recordBuffer, -1);
    const std::string bytes = Inflate(TestFileArea::ReadFile(area.SaveArea() + "keys.rec"));
    EXPECT_EQ(bytes.size(), 4 * 22 + 2 + 4u * 773u * 4u);
    EXPECT_EQ(Word(bytes, 20), 4);
}

TEST_F(InputRecording, MouseFlagsChooseOneOrAllTenDevices)
{
    IO_Init();
    struct Case
    {
        int32_t flags;
        size_t valuesPerFrame;
    };
    // Flags 1 and 2 together give 210 values, not 231. Flag 4 adds the keyboard's 773, so flags 5
    // give 794 values a frame and 90 + 4 * 794 * 4 = 12794 bytes. Flags 0 leave just the header.
    for (const Case c : {Case{1, 21}, Case{2, 210}, Case{3, 210}, Case{5, 21 + 773}, Case{0, 0}})
    {
        IO_RecordStart(c.flags);
        Play(4);
        IO_RecordSave("mice.rec");
        const std::string bytes = Inflate(TestFileArea::ReadFile(area.SaveArea() + "mice.rec"));
        EXPECT_EQ(bytes.size(), 90u + 4u * c.valuesPerFrame * 4u) << c.flags;
    }
}

TEST_F(InputRecording, PlaybackRestoresTheRandomStateAndReplaysToTheEnd)
{
    IO_Init();
    Random_SetSeed(777);
    // One number is drawn so that the state differs from a freshly seeded one; restoring the seed
    // alone would not match it.
    Random_Next();
    const RandomState atStart = g_RandomState;
    IO_RecordStart(IO_RECORD_KEYBOARD | IO_RECORD_MOUSE0);
    const std::vector<Seen> recorded = Play(6);
    IO_RecordSave("run.rec");

    // Reseeding moves the generator elsewhere, so the match below has to come from the recording.
    // The load restores the state, before playback starts.
    Random_SetSeed(1);
    EXPECT_TRUE(IO_PlaybackLoad("run.rec"));
    EXPECT_EQ(memcmp(&g_RandomState, &atStart, sizeof atStart), 0);
    EXPECT_NE(log.Text().find("Found input playback of 6 frames \n"), std::string::npos);
    IO_PlaybackStart();
    device.MoveTo(500, 500);
    EXPECT_EQ(Play(6, false), recorded);
    // Playing the sixth and last frame does not end playback; that happens when a step finds no
    // frame left.
    EXPECT_TRUE(DrainQueuedEvents().empty());
    // Then the recording has run out, once.
    Play(3, false);
    EXPECT_FALSE(g_InputRecorder.playing);
    EXPECT_EQ(DrainQueuedEvents(), (std::vector<QueuedEvent>{{75, "type=ReplayPlaybackStopped"}}));
    EXPECT_NE(log.Text().find("Ending playback as we have reached the end of the buffer"), std::string::npos);
    // The live devices come back.
    EXPECT_EQ(Now().x, 500);
}

TEST_F(InputRecording, UnrecordedPartsKeepTheLiveInput)
{
    IO_Init();
    IO_RecordStart(IO_RECORD_KEYBOARD);
    const std::vector<Seen> recorded = Play(6);
    IO_RecordSave("keys.rec");
    IO_PlaybackLoad("keys.rec");
    IO_PlaybackStart();
    // The recorded player stood at x = 0 in step 0, so 321 can only come from the live device.
    device.MoveTo(321, 123);
    IO_Update();
    EXPECT_EQ(Now().x, 321); // the mouse was not recorded
    EXPECT_EQ(Now().lastKey, recorded[0].lastKey);
}

TEST_F(InputRecording, WhatIsRefusedAndLogged)
{
    IO_Init();
    Platform_GetSavePrePend(); // its first use is logged
    const size_t before = log.Text().size();
    // Seven of the ten calls from here log a line. The silent ones are the first IO_RecordStart,
    // the save to ok.rec and the first IO_PlaybackStart, which is accepted although nothing was
    // loaded.
    IO_RecordSave("nothing.rec");
    IO_RecordStart(4);
    IO_RecordStart(4);
    IO_PlaybackStart();
    IO_PlaybackFrame();
    IO_RecordSave("ok.rec");
    IO_RecordFrame();
    IO_PlaybackStart();
    IO_PlaybackStart();
    IO_RecordStart(4);
    EXPECT_EQ(log.Text().substr(before), "Unable to find RecordBuffer, can't save recording\n"
                          "Input already recording, can't record\n"
                          "Input already recording, can't playback\n"
                          "Recording, can't playback frame\n"
                          "Not recording, can't record frame\n"
                          "Input already playing back\n"
                          "Input already playing back, can't record\n");
}

TEST_F(InputRecording, AMissingRecordingStillStartsAndSaysSoEveryStep)
{
    IO_Init();
    EXPECT_FALSE(IO_PlaybackLoad("absent.rec"));
    IO_PlaybackStart();
    EXPECT_TRUE(g_InputRecorder.playing);
    Play(3, false);
    const std::string text = log.Text();
    EXPECT_NE(text.find("Unable to load file unable to playback input absent.rec\n"), std::string::npos);
    EXPECT_EQ(Occurrences(text, "Unable to find PlayBuffer, can't playback frame\n"), 3u);
}

// Loading a recording again (a title screen that replays its demo each time
// round) frees the one loaded before, and a load that fails leaves none: an
// old recording is neither kept in the buffer table for ever nor replayed
// in place of the one asked for.
TEST_F(InputRecording, ALoadReplacesTheRecordingLoadedBefore)
{
    IO_Init();
    // Counts the occupied entries among indices 0 to 255, so a buffer that is not freed shows as a
    // higher count.
    const auto buffers = []
    {
        int count = 0;
        for (int32_t i = 0; i < 256; ++i)
            count += g_InputBufferServices.get(i) != nullptr ? 1 : 0;
        return count;
    };
    IO_RecordStart(IO_RECORD_KEYBOARD);
    Play(3);
    IO_RecordSave("demo.rec");
    // The baseline is taken after the save has given up the recording's buffer. If loads did not
    // free their predecessor, round 2 would count none + 3.
    const int none = buffers();
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_TRUE(IO_PlaybackLoad("demo.rec"));
        EXPECT_EQ(buffers(), none + 1) << round;
    }
    // The failed load must also drop the demo.rec of the last round, or the steps below would
    // replay it instead of logging a missing buffer.
    EXPECT_FALSE(IO_PlaybackLoad("absent.rec"));
    EXPECT_EQ(g_InputRecorder.playBuffer, -1);
    EXPECT_EQ(buffers(), none);
    IO_PlaybackStart();
    Play(2, false);
    EXPECT_EQ(Occurrences(log.Text(), "Unable to find PlayBuffer, can't playback frame\n"), 2u);
}

TEST_F(InputRecording, DamagedRecordingsAreRefusedAndNeverReadPastTheirEnd)
{
    IO_Init();
    const std::string good = Header(IO_RECORD_KEYBOARD, 2) + std::string(2 * 773 * 4, '\0');
    struct Case
    {
        const char* name;
        std::string file;
        const char* line;
    };
    // The files fail at different depths: no zlib stream, a stream cut to 20 bytes, 40 bytes of
    // the 90-byte header, a wrong version in word 0, and index 99 where Header writes 16 state
    // words.
    const Case cases[] = {
        {"notzlib.rec", "this is not a zlib stream", "Unable to load file unable to playback input notzlib.rec\n"},
        {"torn.rec", Deflate(good).substr(0, 20), "Unable to load file unable to playback input torn.rec\n"},
        {"short.rec", Deflate(good.substr(0, 40)), "Unable to load file unable to playback input short.rec\n"},
        {"version.rec", Deflate(Words({7}) + good.substr(4)), "Version mismatch in input playback 7 to 20817 \n"},
        {"index.rec", Deflate(Header(IO_RECORD_KEYBOARD, 2, 99) + std::string(8, '\0')),
         "Unable to load file unable to playback input index.rec\n"},
        {"empty.rec", "", "Unable to load file unable to playback input empty.rec\n"},
    };
    for (const Case& c : cases)
    {
        TestFileArea::WriteFile(area.SaveArea() + c.name, c.file);
        const RandomState before = g_RandomState;
        const std::string logged = log.Text();
        EXPECT_FALSE(IO_PlaybackLoad(c.name)) << c.name;
        const std::string added = log.Text().substr(logged.size());
        // Only the end is compared, which allows for other lines logged earlier in the same load.
        EXPECT_TRUE(added.ends_with(c.line)) << c.name << ": " << added;
        EXPECT_EQ(g_InputRecorder.playBuffer, -1) << c.name;
        // A refused load must leave the generator alone even when the file's header carries a
        // random state.
        EXPECT_EQ(memcmp(&before, &g_RandomState, sizeof before), 0) << c.name;
    }

    // A recording cut inside its second frame plays its first and ends.
    TestFileArea::WriteFile(area.SaveArea() + "cut.rec", Deflate(good.substr(0, good.size() - 100)));
    // The load accepts the file although its frame count promises more than it holds. Of the
    // second frame 2992 of 3092 bytes remain, so the second step ends playback and queues the
    // event.
    ASSERT_TRUE(IO_PlaybackLoad("cut.rec"));
    IO_PlaybackStart();
    IO_Update();
    EXPECT_TRUE(g_InputRecorder.playing);
    IO_Update();
    EXPECT_FALSE(g_InputRecorder.playing);
    EXPECT_EQ(DrainQueuedEvents(), (std::vector<QueuedEvent>{{75, "type=ReplayPlaybackStopped"}}));
}
