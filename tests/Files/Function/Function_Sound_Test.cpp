// The audio builtins: the family's table in order, what each gives with the
// sound system running, the argument orders, and -noaudio.
#include "Function_TestSupport.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Function/Function_Sound.h"
#include "Files/Sound/Sound_SystemTestSupport.h"
#include "Files/Sound/ZrOpenAL/SystemAL_Test.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace fntest;
using namespace soundsys;

namespace
{

using Table = std::vector<std::pair<const char*, int>>;

// Each row pairs a builtin's name with its argument count, and a row's position is its expected
// index in the builtin registry. The registration test therefore needs the same order here as
// Audio_RegisterBuiltins uses. The no-audio test walks the same rows and builds each call's
// argument list from the count, so a wrong count would also give that test a wrong call.
const Table kFamily = {
    {"audio_listener_position", 3},
    {"audio_listener_velocity", 3},
    {"audio_listener_orientation", 6},
    {"audio_listener_set_position", 4},
    {"audio_listener_set_velocity", 4},
    {"audio_listener_set_orientation", 7},
    {"audio_listener_get_data", 1},
    {"audio_master_gain", 1},
    {"audio_set_master_gain", 2},
    {"audio_get_master_gain", 1},
    {"audio_get_listener_count", 0},
    {"audio_get_listener_info", 1},
    {"audio_get_listener_mask", 0},
    {"audio_set_listener_mask", 1},
    {"audio_falloff_set_model", 1},
    {"audio_emitter_create", 0},
    {"audio_emitter_free", 1},
    {"audio_emitter_exists", 1},
    {"audio_emitter_position", 4},
    {"audio_emitter_velocity", 4},
    {"audio_emitter_gain", 2},
    {"audio_emitter_pitch", 2},
    {"audio_emitter_falloff", 4},
    {"audio_emitter_get_gain", 1},
    {"audio_emitter_get_pitch", 1},
    {"audio_emitter_get_x", 1},
    {"audio_emitter_get_y", 1},
    {"audio_emitter_get_z", 1},
    {"audio_emitter_get_vx", 1},
    {"audio_emitter_get_vy", 1},
    {"audio_emitter_get_vz", 1},
    {"audio_emitter_get_listener_mask", 1},
    {"audio_emitter_set_listener_mask", 2},
    {"audio_play_sound", 3},
    {"audio_play_sound_on", 4},
    {"audio_play_sound_at", 9},
    {"audio_stop_sound", 1},
    {"audio_stop_all", 0},
    {"audio_pause_sound", 1},
    {"audio_resume_sound", 1},
    {"audio_pause_all", 0},
    {"audio_resume_all", 0},
    {"audio_is_playing", 1},
    {"audio_is_paused", 1},
    {"audio_sound_gain", 3},
    {"audio_sound_get_gain", 1},
    {"audio_sound_pitch", 2},
    {"audio_sound_get_pitch", 1},
    {"audio_sound_length", 1},
    {"audio_sound_set_track_position", 2},
    {"audio_sound_get_track_position", 1},
    {"audio_sound_get_listener_mask", 1},
    {"audio_sound_set_listener_mask", 2},
    {"audio_exists", 1},
    {"audio_sound_is_playable", 1},
    {"audio_get_type", 1},
    {"audio_get_name", 1},
    {"audio_system", 0},
    {"audio_system_is_available", 0},
    {"audio_channel_num", 1},
    {"audio_debug", 1},
    {"audio_group_load", 1},
    {"audio_group_unload", 1},
    {"audio_group_is_loaded", 1},
    {"audio_group_load_progress", 1},
    {"audio_group_name", 1},
    {"audio_group_stop_all", 1},
    {"audio_group_set_gain", 3},
    {"audio_create_buffer_sound", 6},
    {"audio_free_buffer_sound", 1},
    {"audio_create_play_queue", 3},
    {"audio_queue_sound", 4},
    {"audio_free_play_queue", 1},
    {"audio_create_stream", 1},
    {"audio_destroy_stream", 1},
    {"audio_get_recorder_count", 0},
    {"audio_get_recorder_info", 1},
    {"audio_start_recording", 1},
    {"audio_stop_recording", 1},
    {"audio_create_sync_group", 1},
    {"audio_destroy_sync_group", 1},
    {"audio_play_in_sync_group", 4},
    {"audio_start_sync_group", 1},
    {"audio_stop_sync_group", 1},
    {"audio_pause_sync_group", 1},
    {"audio_resume_sync_group", 1},
    {"audio_sync_group_get_track_pos", 1},
    {"audio_sync_group_is_playing", 1},
    {"audio_sync_group_debug", 1},
    {"audio_play_music", 2},
    {"audio_stop_music", 0},
    {"audio_pause_music", 0},
    {"audio_resume_music", 0},
    {"audio_music_is_playing", 0},
    {"audio_music_gain", 2},
    {"MCI_command", 1},
};

// Registers the family only when a lookup of one of its names fails. The registration test ends by
// emptying the registry, so whichever test runs next has to be able to fill it again, while a
// filled registry is left alone. Only the success of the lookup matters; the index it writes is
// not read.
void EnsureAudio()
{
    int index;
    if (!FindFunctionIndex("audio_play_sound", &index))
        Audio_RegisterBuiltins();
}

// Calls one builtin by name through the registry, after making sure the family is registered. The
// tests that use CallArgs instead rely on SetUp having done this.
Value A(const char* name, std::initializer_list<Value> args = {})
{
    EnsureAudio();
    return Call(name, args);
}

// A result as the table compares it: a number, a text, or "-" for none.
std::string Shown(const Value& v)
{
    // Undefined is tested first because a builtin that sets no result must stay distinct from one
    // that returns 0, which shows as "0".
    if (v.Kind() == KIND_UNDEFINED)
        return "-";
    // The quotes keep texts apart from the other two forms: an empty text shows as two quote marks
    // and not as "-", and a text holding 1 does not match the number 1.
    if (v.Kind() == KIND_STRING)
        return "\"" + v.Text() + "\"";
    char text[64];
    // The %g format drops trailing zeros, so 1.0 shows as "1" and 0.25 as "0.25". It keeps six
    // significant digits, which is enough for 200000 to print in full; from 1000000 up it would
    // switch to exponent form and expected texts would have to follow.
    std::snprintf(text, sizeof text, "%g", v.Real());
    return text;
}

// The sound system with two sounds and the test capture device.
class AudioBuiltins : public ::testing::Test
{
protected:
    // The test AL layer goes in here, in the constructor, because gtest runs SetUp afterwards and
    // that is where the sound system is created on top of it.
    AudioBuiltins() { SystemALTest::Install(); }
    ~AudioBuiltins() override
    {
        // Teardown mirrors the set-up: the sound system goes first, while the test AL layer is
        // still installed, and only then is the layer removed. The pointer starts as null, so the
        // delete does nothing if SetUp never got as far as creating the system.
        delete audio;
        SystemALTest::Uninstall();
        // The overlay flags are global and the debug builtins change them, so they are cleared
        // here to keep one test's overlay from showing up in the next.
        g_DebugOverlayFlags = 0;
    }
    void SetUp() override
    {
        EnsureAudio();
        audio = new SoundSystem;
        // The order of the two lines fixes the sound indices the tests use: snd_tone is 0 and
        // snd_ogg is 1, which makes 2 the first index with no sound.
        audio->Load(SoundLine("snd_tone", "tone48_1k.wav") + SoundLine("snd_ogg", "tone48_mono.ogg"));
    }
    SoundSystem* audio = nullptr;
    // As a member, the capture exists before the constructor body runs and is destroyed after the
    // destructor body, so it spans the whole life of the sound system.
    soundtest::LogCapture log;
};

} // namespace

// Works on the bare registry, with no sound system, so it is a plain TEST and not part of the
// fixture.
TEST(AudioRegistration, TheFamilyRegistersItsWholeTableInOrder)
{
    // Emptying the registry first makes index 0 the family's first entry and lets the count below
    // cover this family alone, whatever earlier tests registered.
    Builtin_FreeAll();
    Audio_RegisterBuiltins();
    // Pins the expected table itself, so that dropping a builtin from both the table and the
    // registration still fails.
    ASSERT_EQ(kFamily.size(), 96u);
    // This has to be an ASSERT: the loop runs to the registry's count and indexes kFamily with it,
    // so a larger registry would read past the end of the table.
    ASSERT_EQ(Builtin_Count(), int(kFamily.size()));
    for (int i = 0; i < Builtin_Count(); ++i)
    {
        BuiltinEntry* entry = nullptr;
        BuiltinFn fn = nullptr;
        int argc = 0;
        GetBuiltinEntry(i, &entry, &fn, &argc);
        EXPECT_STREQ(entry->name, kFamily[size_t(i)].first) << i;
        EXPECT_EQ(argc, kFamily[size_t(i)].second) << entry->name;
        EXPECT_NE(fn, nullptr) << entry->name;
    }
    // Leaves the registry empty for later tests, which refill it through EnsureAudio.
    Builtin_FreeAll();
}

TEST_F(AudioBuiltins, EachBuiltinGivesItsResult)
{
    // Rows run in order on one sound system; kLast stands for the instance
    // id the last play returned.
    constexpr int kLast = -777;
    // One call and its expected outcome. The result is written in the form Shown produces, or as
    // the word "instance" for a play whose returned id is not known beforehand.
    struct Row
    {
        const char* name;
        std::vector<Value> args;
        std::string result;
    };
    // Rows depend on the ones above them, so inserting or moving one can change later results. For
    // example, the gain of 0.5 set on kLast leaves sound 0 at 1, and audio_group_set_gain on group
    // 0 is what makes sound 1 report 0.5 afterwards. Failure values differ by builtin too: playing
    // unknown sound 42 gives 0, while playing on emitter 5, which was never created, gives -1.
    const std::vector<Row> rows = {
        {"audio_system", {}, "1"},
        {"audio_system_is_available", {}, "1"},
        {"audio_get_listener_count", {}, "1"},
        {"audio_get_listener_mask", {}, "1"},
        {"audio_set_listener_mask", {3}, "-"},
        {"audio_get_listener_mask", {}, "3"},
        {"audio_set_listener_mask", {1}, "-"},
        {"audio_listener_position", {1, 2, 3}, "-"},
        {"audio_listener_velocity", {1, 2, 3}, "-"},
        {"audio_listener_orientation", {0, 0, 1, 0, 1, 0}, "-"},
        {"audio_listener_set_position", {0, 1, 2, 3}, "-"},
        {"audio_listener_set_velocity", {1, 1, 2, 3}, "-"},
        {"audio_listener_set_orientation", {0, 0, 0, 1, 0, 1, 0}, "-"},
        {"audio_listener_get_data", {1}, "-1"},
        {"audio_get_listener_info", {1}, "-1"},
        {"audio_get_master_gain", {0}, "1"},
        {"audio_master_gain", {0.5}, "-"},
        {"audio_get_master_gain", {0}, "0.5"},
        {"audio_set_master_gain", {0, 0.25}, "-"},
        {"audio_get_master_gain", {0}, "0.25"},
        {"audio_get_master_gain", {1}, "0"},
        {"audio_falloff_set_model", {2}, "-"},
        {"audio_emitter_create", {}, "0"},
        {"audio_emitter_exists", {0}, "1"},
        {"audio_emitter_exists", {1}, "0"},
        {"audio_emitter_position", {0, 1, 2, 3}, "-"},
        {"audio_emitter_get_x", {0}, "1"},
        {"audio_emitter_get_y", {0}, "2"},
        {"audio_emitter_get_z", {0}, "3"},
        {"audio_emitter_velocity", {0, 4, 5, 6}, "-"},
        {"audio_emitter_get_vx", {0}, "4"},
        {"audio_emitter_get_vy", {0}, "5"},
        {"audio_emitter_get_vz", {0}, "6"},
        {"audio_emitter_gain", {0, 0.5}, "-"},
        {"audio_emitter_get_gain", {0}, "0.5"},
        {"audio_emitter_pitch", {0, 2}, "-"},
        {"audio_emitter_get_pitch", {0}, "2"},
        {"audio_emitter_falloff", {0, 10, 20, 2}, "-"},
        {"audio_emitter_set_listener_mask", {0, 5}, "-"},
        {"audio_emitter_get_listener_mask", {0}, "5"},
        {"audio_emitter_get_gain", {9}, "0"},
        {"audio_emitter_get_pitch", {9}, "1"},
        {"audio_emitter_get_x", {9}, "0"},
        {"audio_emitter_get_listener_mask", {9}, "1"},
        {"audio_play_sound", {0, 7, 1}, "instance"},
        {"audio_is_playing", {kLast}, "1"},
        {"audio_is_playing", {0}, "1"},
        {"audio_is_paused", {kLast}, "0"},
        {"audio_pause_sound", {kLast}, "-"},
        {"audio_is_paused", {kLast}, "1"},
        {"audio_resume_sound", {kLast}, "-"},
        {"audio_is_paused", {kLast}, "0"},
        {"audio_pause_all", {}, "-"},
        {"audio_is_paused", {0}, "1"},
        {"audio_resume_all", {}, "-"},
        {"audio_sound_gain", {kLast, 0.5, 0}, "-"},
        {"audio_sound_get_gain", {kLast}, "0.5"},
        {"audio_sound_get_gain", {0}, "1"},
        {"audio_sound_get_gain", {99}, "0"},
        {"audio_sound_pitch", {0, 2}, "-"},
        {"audio_sound_get_pitch", {0}, "2"},
        {"audio_sound_get_pitch", {kLast}, "1"},
        {"audio_sound_get_pitch", {99}, "1"},
        {"audio_sound_length", {0}, "1"},
        {"audio_sound_length", {kLast}, "1"},
        {"audio_sound_length", {99}, "-1"},
        {"audio_sound_set_track_position", {0, 0.25}, "-"},
        {"audio_sound_get_track_position", {0}, "0.25"},
        {"audio_sound_get_track_position", {99}, "0"},
        {"audio_sound_get_listener_mask", {kLast}, "1"},
        {"audio_sound_set_listener_mask", {kLast, 2}, "-"},
        {"audio_sound_get_listener_mask", {kLast}, "2"},
        {"audio_sound_get_listener_mask", {0}, "1"},
        {"audio_exists", {0}, "1"},
        {"audio_exists", {kLast}, "1"},
        {"audio_exists", {2}, "0"},
        {"audio_sound_is_playable", {1}, "1"},
        {"audio_get_type", {0}, "0"},
        {"audio_get_type", {99}, "-1"},
        {"audio_get_name", {0}, "\"snd_tone\""},
        {"audio_get_name", {kLast}, "\"snd_tone\""},
        {"audio_get_name", {99}, "\"<undefined>\""},
        {"audio_stop_sound", {kLast}, "-"},
        {"audio_exists", {kLast}, "0"},
        {"audio_play_sound_on", {0, 0, 1, 3}, "instance"},
        {"audio_play_sound_at", {0, 10, 20, 30, 1, 100, 1, 0, 2}, "instance"},
        {"audio_stop_all", {}, "-"},
        {"audio_play_sound", {42, 1, 0}, "0"},
        {"audio_play_sound_on", {5, 0, 0, 1}, "-1"},
        {"audio_channel_num", {8}, "-"},
        {"audio_debug", {1}, "-"},
        {"audio_group_load", {0}, "0"},
        {"audio_group_unload", {0}, "0"},
        {"audio_group_is_loaded", {0}, "1"},
        {"audio_group_is_loaded", {1}, "0"},
        {"audio_group_load_progress", {0}, "100"},
        {"audio_group_name", {0}, "\"<undefined>\""},
        {"audio_group_stop_all", {0}, "-"},
        {"audio_group_set_gain", {0, 0.5, 0}, "-"},
        {"audio_sound_get_gain", {1}, "0.5"},
        {"audio_create_buffer_sound", {7, 4, 8000, 0, 0, 0}, "-1"},
        {"audio_free_buffer_sound", {100000}, "0"},
        {"audio_create_play_queue", {4, 8000, 0}, "200000"},
        {"audio_queue_sound", {200000, 7, 0, 0}, "-1"},
        {"audio_free_play_queue", {200000}, "1"},
        {"audio_free_play_queue", {200000}, "0"},
        {"audio_create_stream", {"none.ogg"}, "-1"},
        {"audio_destroy_stream", {5}, "-1"},
        {"audio_get_recorder_count", {}, "1"},
        {"audio_get_recorder_info", {5}, "-1"},
        {"audio_start_recording", {5}, "-1"},
        {"audio_stop_recording", {3}, "-1"},
        {"audio_create_sync_group", {1}, "0"},
        {"audio_sync_group_is_playing", {0}, "0"},
        {"audio_play_in_sync_group", {0, 0, 0, 0}, "-1"},
        {"audio_play_in_sync_group", {0, 1, 0, 0}, "0"},
        {"audio_start_sync_group", {0}, "-"},
        {"audio_sync_group_is_playing", {0}, "1"},
        {"audio_pause_sync_group", {0}, "-"},
        {"audio_resume_sync_group", {0}, "-"},
        {"audio_stop_sync_group", {0}, "-"},
        {"audio_sync_group_get_track_pos", {7}, "-1"},
        {"audio_sync_group_debug", {0}, "-"},
        {"audio_destroy_sync_group", {0}, "-"},
        {"audio_play_music", {0, 1}, "-"},
        {"audio_stop_music", {}, "-"},
        {"audio_pause_music", {}, "-"},
        {"audio_resume_music", {}, "-"},
        {"audio_music_is_playing", {}, "0"},
        {"audio_music_gain", {1, 0}, "-"},
        {"MCI_command", {"play"}, "\"\""},
        {"audio_emitter_free", {0}, "-"},
        {"audio_emitter_exists", {0}, "0"},
    };
    int32_t last = -1;
    for (const Row& row : rows)
    {
        // The arguments are copied because the table is const and the placeholder is replaced per
        // call.
        std::vector<Value> args = row.args;
        for (Value& a : args)
        {
            // The kind is checked before the value so that text arguments such as "none.ogg" are
            // not read as numbers. Any real argument equal to -777 is replaced, so no row can pass
            // that number as itself.
            if (a.Kind() == KIND_REAL && a.Real() == kLast)
                a = Value(double(last));
        }
        const Value got = CallArgs(row.name, args);
        if (row.result == "instance")
        {
            // Instance ids are checked by range instead of by exact value. The bound sets them
            // apart from the sound indices 0 and 1 and from the play queue id 200000 seen in the
            // rows. The id is then kept for the kLast rows that follow, up to the next play.
            EXPECT_GT(got.Real(), 400000.0) << row.name;
            last = int32_t(got.Real());
        }
        else
        {
            EXPECT_EQ(Shown(got), row.result) << row.name;
        }
    }
    // The whole flag word is compared, so a bit left behind by the earlier audio_debug row would
    // fail here.
    EXPECT_EQ(g_DebugOverlayFlags, 0x20); // the sync-group view replaced the audio view
    EXPECT_TRUE(log.Contains("audio_music_is_playing :: deprecated function\n"));
    EXPECT_TRUE(log.Contains("audio_music_gain :: deprecated function\n"));
    EXPECT_TRUE(log.Contains("audio_play_music :: deprecated function\n"));
}

// Reads the voices behind the returned ids to see which argument landed where. The trailing pair
// is priority then loop for audio_play_sound, but loop then priority for the other two.
TEST_F(AudioBuiltins, PlaysTakeTheirPriorityAndLoopInTheirOwnOrders)
{
    const int32_t simple = int32_t(A("audio_play_sound", {0, 7, 1}).Real());
    // With the arguments 0, 7, 1 a swapped pair would give priority 1, so the 7 is what proves the
    // order; the loop flag would be true either way.
    EXPECT_EQ(Audio_FindVoice(simple)->priority, 7.0f);
    EXPECT_TRUE(Audio_FindVoice(simple)->loop);
    const int32_t emitter = int32_t(A("audio_emitter_create").Real());
    const int32_t on = int32_t(A("audio_play_sound_on", {emitter, 0, 1, 3}).Real());
    EXPECT_EQ(Audio_FindVoice(on)->priority, 3.0f);
    EXPECT_TRUE(Audio_FindVoice(on)->loop);
    // The nine arguments are the sound, x, y, z, the reference distance, the maximum distance, the
    // rolloff factor, loop and priority. The values 10 to 500 are all different, so a shifted
    // argument shows up in the checks below. Loop 0 with priority 4 would turn into a looping
    // voice of priority 0 if the two were swapped.
    const int32_t at = int32_t(A("audio_play_sound_at", {0, 10, 20, 30, 40, 500, 2, 0, 4}).Real());
    const SoundVoice* voice = Audio_FindVoice(at);
    EXPECT_EQ(voice->priority, 4.0f);
    EXPECT_FALSE(voice->loop);
    EXPECT_EQ(SourceOf(voice)->position[1], 20.0f);
    EXPECT_EQ(SourceOf(voice)->referenceDistance, 40.0f);
    EXPECT_EQ(SourceOf(voice)->maxDistance, 500.0f);
    EXPECT_EQ(SourceOf(voice)->rolloffFactor, 2.0f);
    // Compares with the entry held in g_Audio, so the voice must refer to that very emitter and
    // not to another with equal settings.
    EXPECT_EQ(Audio_FindVoice(on)->emitter, g_Audio.emitters[emitter]);
}

TEST_F(AudioBuiltins, WithNoAudioEveryBuiltinButFourLeavesItsResult)
{
    // The flag is raised only after SetUp has loaded the sounds, which is why
    // audio_sound_is_playable can still find sound 0.
    g_bAudioOff = true;
    for (const auto& [name, argc] : kFamily)
    {
        std::vector<Value> args;
        // Every argument is the number 0, even for builtins that take a text elsewhere, such as
        // MCI_command.
        for (int i = 0; i < argc; ++i)
            args.push_back(Value(0));
        const Value got = CallArgs(name, args);
        // The table holds C strings, so the name is copied into a std::string to make the
        // comparisons below look at the characters and not at pointer addresses.
        const std::string n = name;
        if (n == "audio_system_is_available")
            EXPECT_EQ(Shown(got), "1");
        else if (n == "audio_sound_is_playable")
            EXPECT_EQ(Shown(got), "1"); // sound 0 exists
        else if (n == "audio_stop_recording")
            EXPECT_EQ(Shown(got), "-1");
        else if (n == "MCI_command")
            EXPECT_EQ(Shown(got), "\"\"");
        else
            EXPECT_EQ(Shown(got), "-") << name;
    }
    // The loop also called the music builtins that log a deprecation message when audio is on, so
    // with audio off they must return before logging it.
    EXPECT_FALSE(log.Contains("deprecated"));
    // The flag is global and the fixture does not reset it. The checks above are EXPECTs, which
    // carry on after a failure, so this line is still reached and later tests get their audio
    // back.
    g_bAudioOff = false;
}
