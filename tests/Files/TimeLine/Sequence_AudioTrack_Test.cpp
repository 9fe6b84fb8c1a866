// Audio tracks against a recording audio layer: the emitter made at the
// first update, the sound started when the head enters its key (with the
// offset into the sound, forward and backward), kept while the head moves
// on in the direction it was started in, started again when the head
// reverses or stands still, stopped when the head leaves the key or the
// track is hidden, and the emitter's gain, pitch and place while it plays.
#include "Files/Function/Function_ValueSupport.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Layers_TestSupport.h"
#include "Files/TimeLine/Sequence_Manager.h"
#include "Files/TimeLine/Sequence_Update.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using fntest::Value;
using namespace objtest;

namespace
{

std::vector<std::string> g_calls;
int32_t g_nextSound = 100;

std::string Num(float v)
{
    char text[32];
    snprintf(text, sizeof text, "%g", double(v));
    return text;
}

void Log(const std::string& line)
{
    g_calls.push_back(line);
}

// The audio layer as the calls it receives; sounds are 100 upward.
struct RecordingAudio
{
    SequenceAudioServices saved = g_SequenceAudio;
    RecordingAudio()
    {
        g_calls.clear();
        g_nextSound = 100;
        SequenceAudioServices& a = g_SequenceAudio;
        a.createEmitter = [] { return Log("emitter"), int32_t(7); };
        a.freeEmitter = [](int32_t e) { Log("free emitter " + std::to_string(e)); };
        a.setEmitterPosition = [](int32_t e, float x, float y, float z)
        { Log("position " + std::to_string(e) + " " + Num(x) + " " + Num(y) + " " + Num(z)); };
        a.setEmitterGain = [](int32_t e, float g) { Log("gain " + std::to_string(e) + " " + Num(g)); };
        a.setEmitterPitch = [](int32_t e, float p) { Log("pitch " + std::to_string(e) + " " + Num(p)); };
        a.playSound = [](int32_t e, int32_t s, int32_t loop, float priority)
        {
            Log("play " + std::to_string(s) + " on " + std::to_string(e) + " loop " + std::to_string(loop) +
                " priority " + Num(priority));
            return g_nextSound++;
        };
        a.stopSound = [](int32_t id) { Log("stop " + std::to_string(id)); };
        a.isPaused = [](int32_t) { return false; };
        a.pauseSound = [](int32_t id) { Log("pause " + std::to_string(id)); };
        a.resumeSound = [](int32_t id) { Log("resume " + std::to_string(id)); };
        a.setTrackPos = [](int32_t id, float seconds)
        { Log("seek " + std::to_string(id) + " " + Num(seconds)); };
    }
    ~RecordingAudio() { g_SequenceAudio = saved; }
    // The calls since the last look.
    std::vector<std::string> Take()
    {
        std::vector<std::string> calls;
        calls.swap(g_calls);
        return calls;
    }
};

// One frame a step; the key covers frames 2 to 6; half volume.
const char* kGame = R"(
bytecode 17
major_version 2
room_order 0
sequence "talk" length=20 loop=loop speed=1 speed_type=frames volume=0.5
    track AudioTrack "voice"
    key 2 4 length=5 mode=0
    track RealTrack "gain" parent=0 subtype=gain
    key 0 0.8 length=20
    track RealTrack "pitch" parent=0 subtype=pitch
    key 0 1.5 length=20
end
room r0
    layer "seq" depth=0
end
)";

using Calls = std::vector<std::string>;

// While it plays, every update sets the emitter's gain (track gain x
// instance volume x sequence volume), pitch and place.
Calls Playing(int32_t sound, const std::string& x = "30", const std::string& y = "40")
{
    (void)sound;
    return {"gain 7 0.4", "pitch 7 1.5", "position 7 " + x + " " + y + " 0"};
}

Calls Join(Calls a, const Calls& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(SequenceAudioTracks, SoundsFollowTheHeadThroughTheirKey)
{
    LayerGame g(kGame);
    RecordingAudio audio;
    const double e = fntest::Call("layer_sequence_create", {"seq", 30, 40, "talk"}).Real();
    auto update = [&] { Sequence_UpdateElements(Run_Room); };

    // The first update (head 0 -> 1) makes the emitter; nothing plays yet.
    update();
    EXPECT_EQ(audio.Take(), (Calls{"emitter"}));
    // Head 1 -> 2 enters the key: a looping sound from its start.
    update();
    EXPECT_EQ(audio.Take(), Join({"play 4 on 7 loop 1 priority 1", "seek 100 0"}, Playing(100)));
    // Head 2 -> 3: the same sound plays on.
    update();
    EXPECT_EQ(audio.Take(), Playing(100));
    // Backward (3 -> 2): started again, key time + length - 1 - head frames
    // into the sound.
    fntest::Call("layer_sequence_headdir", {e, -1});
    update();
    EXPECT_EQ(audio.Take(), Join({"stop 100", "play 4 on 7 loop 1 priority 1", "seek 101 4"}, Playing(101)));
    // A head that stands still starts it again too.
    fntest::Call("layer_sequence_speedscale", {e, 0});
    update();
    EXPECT_EQ(audio.Take(), Join({"stop 101", "play 4 on 7 loop 1 priority 1", "seek 102 4"}, Playing(102)));
    // Forward again at twice the speed from frame 2.5: the offset in frames
    // is divided by playback speed x speed scale.
    fntest::Call("layer_sequence_speedscale", {e, 2});
    fntest::Call("layer_sequence_headdir", {e, 1});
    fntest::Call("layer_sequence_headpos", {e, 1.5});
    update();
    EXPECT_EQ(audio.Take(),
              Join({"stop 102", "play 4 on 7 loop 1 priority 1", "seek 103 0.75"}, Playing(103)));
    // Out of the key: stopped; nothing more while the head is outside.
    fntest::Call("layer_sequence_headpos", {e, 9});
    update();
    EXPECT_EQ(audio.Take(), (Calls{"stop 103"}));
    update();
    EXPECT_EQ(audio.Take(), Calls{});
    // Moving the element moves the emitter.
    fntest::Call("layer_sequence_headpos", {e, 2});
    fntest::Call("layer_sequence_x", {e, 50});
    update();
    EXPECT_EQ(audio.Take(), Join({"play 4 on 7 loop 1 priority 1", "seek 104 1"}, Playing(104, "50")));
    // A hidden track plays nothing and stops what it played.
    const Value instance = fntest::Call("layer_sequence_get_instance", {e});
    const Value sequence = fntest::Call("sequence_get", {0});
    const Value tracks = fntest::Call("variable_struct_get", {sequence, "tracks"});
    Value voice;
    RValue_Copy(&voice.Raw(), &tracks.Raw().arr->items[0]);
    fntest::Call("variable_struct_set", {voice, "visible", 0});
    fntest::Call("layer_sequence_headpos", {e, 3});
    update();
    EXPECT_EQ(audio.Take(), (Calls{"stop 104"}));
    fntest::Call("variable_struct_set", {voice, "visible", 1});

    // Pausing pauses the sound; removing the element frees the emitter.
    fntest::Call("layer_sequence_speedscale", {e, 1});
    fntest::Call("layer_sequence_headpos", {e, 3});
    update();
    audio.Take();
    fntest::Call("layer_sequence_pause", {e});
    EXPECT_EQ(audio.Take(), (Calls{"pause 105"}));
    fntest::Call("layer_sequence_destroy", {e});
    const Calls last = audio.Take();
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back(), "free emitter 7");
    (void)instance;
}

// A sound index that names no sound (-1) plays nothing; an instance that
// finishes stops what it plays.
TEST(SequenceAudioTracks, NoSoundNoPlayAndFinishingStops)
{
    LayerGame g(R"(
bytecode 17
major_version 2
room_order 0
sequence "once" length=4 loop=once speed=1 speed_type=frames
    track AudioTrack "voice"
    key 0 3 length=8
    track AudioTrack "silent"
    key 0 -1 length=8
end
room r0
    layer "seq" depth=0
end
)");
    RecordingAudio audio;
    fntest::Call("layer_sequence_create", {"seq", 0, 0, "once"});
    Sequence_UpdateElements(Run_Room); // 0 -> 1
    Sequence_UpdateElements(Run_Room); // 1 -> 2
    Sequence_UpdateElements(Run_Room); // 2 -> 3
    audio.Take();
    Sequence_UpdateElements(Run_Room); // 3 -> 4: finished
    const Calls calls = audio.Take();
    int plays = 0, stops = 0;
    for (const std::string& c : calls)
    {
        plays += c.rfind("play", 0) == 0 ? 1 : 0;
        stops += c == "stop 100" ? 1 : 0;
    }
    EXPECT_EQ(plays, 0) << ::testing::PrintToString(calls);
    EXPECT_EQ(stops, 1) << ::testing::PrintToString(calls);
}
