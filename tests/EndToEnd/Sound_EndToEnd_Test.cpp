// Sounds on the real executable: a game plays a second of a 1 kHz tone and
// the tone is found in what the system OpenAL library (OpenAL Soft writing
// a wave file) received; games load an audio group, play a queue of buffers
// and a stream from a file, each reported through its events; and with
// -noaudio the builtins answer without a device.
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestGameCode.h"
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestWaveFile.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using namespace gamesrc;

namespace
{

// Jumps to the label unless the variable holds the value.
std::string Unless(const std::string& variable, int value, const std::string& label)
{
    return "    push.v " + variable + "\n    push.e " + std::to_string(value) + "\n    set.i.v eq\n    bf " + label +
           "\n";
}

std::string Data(const std::string& name)
{
    return std::string(TALVEXION_AUDIO_TESTDATA) + "/" + name;
}

// A game whose one object runs the given create, step and asynchronous
// (other SUBTYPE) code; the sound system is enabled by its options.
std::string Game(const std::string& declarations, const std::string& create, const std::string& step,
                 const std::vector<std::pair<int, std::string>>& async = {})
{
    std::string source = R"(
bytecode 17
game_name "sounds"
window 320 240
room_order 0
options new
option 2 on
)" + declarations + "code ctl_create\n" +
                         create + "    exit.i\nend\ncode ctl_step\n" + step + "    exit.i\nend\n";
    std::string events = "    event create 0 ctl_create\n    event step 0 ctl_step\n";
    for (const auto& [subtype, code] : async)
    {
        const std::string name = "ctl_other" + std::to_string(subtype);
        source += "code " + name + "\n" + code + "    exit.i\nend\n";
        events += "    event other " + std::to_string(subtype) + " " + name + "\n";
    }
    return source + "object obj_ctl\n" + events + "end\nroom first speed=60\n    instance obj_ctl 0 0\nend\n";
}

bool SystemLibraryPresent()
{
    void* library = dlopen("libopenal.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr)
        dlclose(library);
    return library != nullptr;
}

TestGameOptions SilentDevice()
{
    TestGameOptions options;
    options.audio = true;
    options.environment = {"ALSOFT_DRIVERS=no-such-backend", "ALSOFT_CONF=/dev/null"};
    return options;
}

} // namespace

TEST(SoundEndToEnd, AGamePlayingAToneForOneSecondProducesThatTone)
{
    if (!SystemLibraryPresent())
        GTEST_SKIP() << "no system OpenAL library";
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    char pattern[] = "/tmp/talvexion_wave_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    TestFileArea::WriteFile(dir + "/alsoft.conf", TestWaveFile::Configuration(dir + "/out.wav"));
    TestGameOptions options;
    options.audio = true;
    options.environment = {"ALSOFT_CONF=" + dir + "/alsoft.conf"};
    const std::string source =
        Game("sound snd_tone data=\"" + Data("tone48_1k.wav") + "\"\n",
             "    push.e 0\n    pop.v.i global.t\n    push.e 0\n    pop.v.i global.stop\n" +
                 Do("audio_play_sound", {I(0), I(1), I(0)}, "global.id") +
                 Do("audio_sound_length", {I(0)}, "global.len") + PrintVar("global.len") +
                 Do("audio_is_playing", {V("global.id")}, "global.p") + PrintVar("global.p"),
             // Whenever the sound has played out (how soon depends on how
             // busy the machine is), the game notes it and ends 60 steps
             // later, so the library has played the last blocks too; after
             // 30 s it ends anyway, and the test fails on the missing line.
             "    push.v global.t\n    push.e 1\n    add.i.v\n    pop.v.v global.t\n" +
                 Unless("global.stop", 0, "@stopped") + Do("audio_is_playing", {V("global.id")}, "global.p") +
                 Unless("global.p", 0, "@end") + PrintLine("stopped") +
                 "    push.v global.t\n    pop.v.v global.stop\n@stopped:\n" +
                 "    push.v global.t\n    push.v global.stop\n    sub.v.v\n    push.e 60\n    set.i.v ge\n"
                 "    bf @end\n" +
                 Call("game_end") + "@end:\n" + Unless("global.t", 1800, "@go") + Call("game_end") + "@go:\n");
    const TestGameRun r = RunTestGame(source, kTestGameGuardMs, {}, options);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"1", "1", "stopped"})) << r.out;

    const TestWaveFile wave = TestWaveFile::Read(dir + "/out.wav");
    ASSERT_TRUE(wave.complete);
    ASSERT_EQ(wave.channels, 2);
    // The frames where the tone sounds: one second of it.
    const size_t frames = wave.samples.size() / 2;
    size_t first = frames, last = 0;
    for (size_t i = 0; i < frames; ++i)
    {
        if (std::abs(int(wave.samples[2 * i])) > 2000)
        {
            first = std::min(first, i);
            last = i;
        }
    }
    ASSERT_LT(first, last) << "no tone in " << frames << " frames";
    // On a loaded machine the mixer can fall behind the library's real-time
    // writer, which then writes silence until the next block comes: the tone
    // may arrive in pieces, so its content is measured rather than its span.
    // A 1 kHz tone: two zero crossings a millisecond (counted where the wave
    // is steep, not in the dither of any gap), and the same level on both
    // sides of the centred source.
    // A gap is silence around a sample; the step from the tone into a gap is
    // not a crossing of the tone, so only pairs of tone samples are counted,
    // and the tone samples together must make one second, no more: a block
    // played twice would show as more.
    auto inGap = [&](size_t i) {
        for (size_t j = i >= 2 ? i - 2 : 0; j <= std::min(i + 2, frames - 1); ++j)
            if (std::abs(int(wave.samples[2 * j])) >= 300)
                return false;
        return true;
    };
    EXPECT_GE(double(last - first), 48000.0 - 100.0);
    int crossings = 0;
    size_t toneFrames = 0;
    double left = 0.0, right = 0.0;
    for (size_t i = first + 1; i <= last; ++i)
    {
        if (inGap(i))
            continue;
        ++toneFrames;
        const int a = wave.samples[2 * i - 2], b = wave.samples[2 * i];
        crossings += !inGap(i - 1) && (a < 0) != (b < 0) && std::abs(b - a) > 500 ? 1 : 0;
        left += double(b) * b;
        right += double(wave.samples[2 * i + 1]) * wave.samples[2 * i + 1];
    }
    EXPECT_NEAR(double(toneFrames), 48000.0, 100.0);
    EXPECT_NEAR(crossings, 2000, 8);
    EXPECT_NEAR(std::sqrt(left / 48000.0), std::sqrt(right / 48000.0), 50.0);
    EXPECT_GT(std::sqrt(left / 48000.0), 5000.0);
    std::system(("rm -rf " + dir).c_str());
}

TEST(SoundEndToEnd, AnAudioGroupLoadsOnItsThreadAndReportsItsEnd)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string source = Game(
        "audio_group \"audiogroup_default\"\naudio_group \"music\"\nsound snd_song data=\"" + Data("tone48_1k.wav") +
            "\" group=1\n",
        Do("audio_group_load", {I(1)}, "global.ok") + PrintVar("global.ok") +
            Do("audio_play_sound", {I(0), I(1), I(0)}, "global.p") + PrintVar("global.p"),
        "", {{72, Do("ds_map_find_value", {V("self.async_load"), S("group_id")}, "global.g") + PrintVar("global.g") +
                      Do("audio_group_is_loaded", {I(1)}, "global.l") + PrintVar("global.l") +
                      Do("audio_group_load_progress", {I(1)}, "global.pr") + PrintVar("global.pr") +
                      Do("audio_play_sound", {I(0), I(1), I(0)}, "global.id") +
                      Do("audio_is_playing", {V("global.id")}, "global.p") + PrintVar("global.p") +
                      Call("game_end")}});
    const TestGameRun r = RunTestGame(source, kTestGameGuardMs, {}, SilentDevice());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"1", "-1", "1", "1", "100", "1"})) << r.out;
    EXPECT_NE(r.out.find("Audio group 1 -> Loaded\n"), std::string::npos) << r.out;
}

TEST(SoundEndToEnd, AQueueReportsEachBufferAndAStreamPlaysFromItsFile)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    constexpr int kFixed = 0, kS16 = 4, kU16 = 3;
    std::string create = "    push.e 0\n    pop.v.i global.n\n" +
                         Do("audio_create_play_queue", {I(kS16), I(48000), I(0)}, "global.q");
    for (int i = 0; i < 3; ++i)
    {
        const std::string b = "global.b" + std::to_string(i);
        create += Do("buffer_create", {I(4800), I(kFixed), I(1)}, b) +
                  Do("buffer_fill", {V(b), I(0), I(kU16), I(1000 * (i + 1)), I(4800)}) +
                  Do("audio_queue_sound", {V("global.q"), V(b), I(0), I(0)});
    }
    create += Do("audio_play_sound", {V("global.q"), I(1), I(0)}) +
              Do("audio_create_stream", {S("music.ogg")}, "global.s") + PrintVar("global.s") +
              Do("audio_play_sound", {V("global.s"), I(1), I(1)}, "global.sid") +
              Do("audio_sound_length", {V("global.s")}, "global.len") + PrintVar("global.len");
    const std::string async =
        Do("ds_map_find_value", {V("self.async_load"), S("buffer_id")}, "global.qb") + PrintVar("global.qb") +
        Do("ds_map_find_value", {V("self.async_load"), S("queue_shutdown")}, "global.qs") + PrintVar("global.qs") +
        "    push.v global.n\n    push.e 1\n    add.i.v\n    pop.v.v global.n\n" + Unless("global.n", 3, "@wait") +
        Do("audio_is_playing", {V("global.sid")}, "global.p") + PrintVar("global.p") +
        Do("audio_destroy_stream", {V("global.s")}, "global.d") + PrintVar("global.d") + Call("game_end") +
        "@wait:\n";
    TestGameOptions options = SilentDevice();
    options.bundleFiles = {{"music.ogg", Data("tone48_mono.ogg")}};
    const TestGameRun r = RunTestGame(Game("", create, "", {{74, async}}), kTestGameGuardMs, {}, options);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"300000", "1", "0", "0", "1", "0", "2", "0", "1", "1"})) << r.out;
}

TEST(SoundEndToEnd, WithNoAudioTheBuiltinsAnswerWithoutADevice)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string source =
        Game("sound snd_tone data=\"" + Data("tone48_1k.wav") + "\"\n",
             "    push.e 5\n    pop.v.i global.p\n" + Do("audio_play_sound", {I(0), I(1), I(0)}, "global.p") +
                 PrintVar("global.p") + Do("audio_system_is_available", {}, "global.a") + PrintVar("global.a") +
                 Do("audio_sound_is_playable", {I(0)}, "global.e") + PrintVar("global.e") +
                 Do("MCI_command", {S("play")}, "global.m") + PrintVar("global.m") +
                 Do("audio_stop_recording", {I(0)}, "global.r") + PrintVar("global.r") + Call("game_end"),
             "");
    const TestGameRun r = RunTestGame(source);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("libopenal"), std::string::npos) << r.out;
    // The play leaves the result the call began with (undefined).
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"undefined", "1", "1", "", "-1"})) << r.out;
}
