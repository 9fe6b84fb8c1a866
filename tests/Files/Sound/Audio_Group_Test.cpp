// Sound assets from the SOND, AUDO and AGRP chunks, and audio groups that
// load their files on their own thread.
#include "Files/Code/Code_Exception.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Sound/Sound_SystemTestSupport.h"
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestLog.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace soundsys;

namespace
{

// Groups and sounds are numbered in the order of their lines. Sound 0 is in the default group 0,
// sounds 1 and 2 are in group 1, and group 2 has no sounds, which the tests use as a case of its
// own.
const std::string kGroups = "audio_group \"audiogroup_default\"\naudio_group \"music\"\naudio_group \"empty\"\n" +
                            SoundLine("snd_click", "tone22_stereo16.wav") +
                            SoundLine("snd_song", "tone48_1k.wav", "group=1") +
                            SoundLine("snd_theme", "tone48_mono.ogg", "group=1 kind=decompress");

// The sound system over a bundle that holds the game's group files.
struct GroupGame
{
    // With writeGroups false the bundle has no group files, so a test can check a missing one or
    // write its own.
    explicit GroupGame(const std::string& source, bool writeGroups = true)
    {
        if (writeGroups)
        {
            // The builder returns the files by group number, and the name has to be "audiogroup",
            // the number and ".dat", as the loader looks for it: group 1 is read from
            // audiogroup1.dat.
            for (const auto& [group, bytes] : gamebuilder::ParseSource(source).BuildAudioGroupFiles())
                files.WriteBundleFile("audiogroup" + std::to_string(group) + ".dat",
                                      std::string(bytes.begin(), bytes.end()));
        }
        audio.Load(source);
    }
    // Ticks until the group is loaded (its thread ends on its own).
    bool TickUntilLoaded(int32_t group)
    {
        // The limit of 5000 turns a load that never ends into a false result, which fails the
        // caller's ASSERT_TRUE instead of hanging the test.
        return soundtest::WaitFor(
            [&]
            {
                audio.Tick();
                return AudioGroup_IsLoaded(group);
            },
            5000);
    }
    // Members are built in this order and destroyed in reverse, so the file area is there before
    // the sound system and outlives it.
    TestFileArea files;
    SoundSystem audio;
};

// Returns the message of the load error, or an empty string if nothing was thrown. An accepted
// file thus fails the comparison with the expected text. Exceptions of other types pass through.
std::string LoadError(const std::function<void()>& read)
{
    try
    {
        read();
    }
    catch (const ZrTXSException& e)
    {
        return e.Message();
    }
    return "";
}

} // namespace

TEST(AudioSounds, KindsNamesAndLookups)
{
    SoundSystem audio;
    // The ids follow the lines, and "sound -" takes id 1 without making an asset. That is why the
    // count is 7 while a lookup of 1 finds nothing.
    audio.Load(SoundLine("snd_a", "tone48_1k.wav") + "sound -\n" +
               SoundLine("snd_stream", "tone48_mono.ogg", "kind=stream file=\"music/theme.ogg\"") +
               SoundLine("snd_ogg", "tone48_mono.ogg") + SoundLine("snd_whole", "tone48_mono.ogg", "kind=103") +
               SoundLine("snd_a", "tone22_stereo16.wav", "volume=0.25") + SoundLine("snd_odd", "tone48_1k.wav", "kind=150"));
    ASSERT_EQ(g_Audio.assets.Count(), 7);
    const SoundAsset* wav = Audio_LookupSound(0);
    EXPECT_FALSE(wav->compressed || wav->streamedFromFile || wav->decompressOnLoad);
    EXPECT_GT(wav->alBuffer, 0);
    EXPECT_EQ(Audio_LookupSound(1), nullptr);
    const SoundAsset* stream = Audio_LookupSound(2);
    EXPECT_TRUE(stream->streamedFromFile && stream->compressed);
    EXPECT_STREQ(stream->fileName, "music/theme.ogg");
    EXPECT_EQ(stream->compressedData, nullptr); // played from its file, not its bytes
    const SoundAsset* ogg = Audio_LookupSound(3);
    EXPECT_TRUE(ogg->compressed && !ogg->streamedFromFile);
    EXPECT_NE(ogg->compressedData, nullptr);
    // A compressed sound keeps its bytes and has no buffer, as it is decoded while it plays. The
    // decompressed one below is the opposite: it has a buffer and no longer counts as compressed.
    EXPECT_EQ(ogg->alBuffer, 0);
    const SoundAsset* whole = Audio_LookupSound(4);
    EXPECT_TRUE(whole->decompressOnLoad && !whole->compressed);
    EXPECT_GT(whole->alBuffer, 0); // decoded once, at preparation
    EXPECT_EQ(Audio_LookupSound(5)->gain, 0.25f);
    EXPECT_FALSE(Audio_IsDecoded(Audio_LookupSound(6)));
    // The id equal to the count finds nothing; names find the last match.
    EXPECT_EQ(Audio_LookupSound(7), nullptr);
    // Sounds 0 and 5 are both called snd_a, and the search gives 5. A change to stop at the first
    // match would change which sound a game gets.
    EXPECT_EQ(Audio_FindSound("snd_a"), 5);
    EXPECT_EQ(Audio_FindSound("snd_none"), -1);
    EXPECT_STREQ(Audio_GetName(3), "snd_ogg");
    EXPECT_STREQ(Audio_GetName(1), "<undefined>");
    // An instance id is accepted as well and gives the name of its sound.
    EXPECT_STREQ(Audio_GetName(Audio_PlaySimpleSound(0, 1, 1.0f)), "snd_a");
    EXPECT_EQ(Audio_GetType(2), 1);
    EXPECT_EQ(Audio_GetType(1), -1);
    EXPECT_FALSE(Audio_Exists(1));
    EXPECT_TRUE(Audio_Exists(6));
    EXPECT_FALSE(Audio_Exists(7));
    EXPECT_FALSE(Audio_Exists(-1));
    EXPECT_FALSE(Audio_Exists(100000));
}

TEST(AudioSounds, OffsetsAndLengthsOutsideTheFileAreRefusedBeforeUse)
{
    SoundSystem audio;
    const std::string sound = SoundLine("snd_a", "tone48_1k.wav");
    // A poke names a chunk, an offset in it and the value to write there. In SOND, offset 0 holds
    // the count, 4 the offset of the first entry and, with a single sound, 8 is where that entry
    // starts, with its name. The other values lie far past the end of the small file, while the
    // count of 1000 needs a table longer than the chunk.
    const struct
    {
        const char* what;
        std::string damage;
        std::string error;
    } cases[] = {
        {"a sound entry", "malform poke SOND 4 0x7ffffff0\n", "Error on load\nSOND: sound 0 lies outside the file\n"},
        {"a sound count", "malform poke SOND 0 1000\n",
         "Error on load\nSOND: the entry table runs past the end of the chunk\n"},
        {"a name", "malform poke SOND 8 0x7ffffff0\n", "Error on load\nSOND: a name of sound 0 lies outside the file\n"},
        {"a group", "audio_group \"g\"\nmalform poke AGRP 4 0x7ffffff0\n",
         "Error on load\nAGRP: audio group 0 lies outside the file\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // One sound system takes all the cases and the valid load further down, so a refused load
        // must leave it able to load again.
        EXPECT_EQ(LoadError([&] { audio.Load(sound + c.damage); }), c.error);
    }
    // Data entries: an offset or a length beyond the file leaves the chunk
    // unread (the game file's reader raises its load error).
    for (const char* damage : {"malform poke AUDO 4 0x7ffffff0\n", "malform poke AUDO 8 0x7ffffff0\n"})
    {
        SCOPED_TRACE(damage);
        // The image is built and walked by hand here, because the check is on what the chunk's
        // reader itself returns. The cast is needed as the walker takes a pointer to non-const
        // bytes.
        const std::vector<uint8_t> image = gamebuilder::ParseSource(sound + damage).Build();
        GameFileChunk chunk;
        GameFileChunkWalker walker(const_cast<uint8_t*>(image.data()), uint32_t(image.size()));
        while (walker.Next(&chunk))
        {
            if (chunk.tag == GameFile_Tag("AUDO"))
            {
                EXPECT_FALSE(Audio_WAVs(chunk.payload, chunk.length, image.data(), image.size(), 0));
            }
        }
    }
    // A data index beyond the table leaves the sound without data.
    audio.Load(SoundLine("snd_a", "tone48_1k.wav", "data_index=5"));
    EXPECT_EQ(Audio_LookupSound(0)->dataEntry, nullptr);
    EXPECT_EQ(Audio_LookupSound(0)->alBuffer, 0);
    EXPECT_EQ(Audio_PlaySimpleSound(0, 0, 1.0f) > 0, true); // plays, silently
}

// A file without its audio data, whose sounds of the default group point
// at entries of it, says so at load: the game runs, those sounds are
// silent. A sound of another group (its data in the group's file), one
// without data, and a file with its data say nothing.
TEST(AudioSounds, AFileWithoutItsAudioDataSaysSoAtLoad)
{
    // Only snd_a and snd_b count towards the 2 in the message: snd_song belongs to group 1, and
    // snd_none has no data to miss.
    const std::string sounds = "audio_group \"audiogroup_default\"\naudio_group \"music\"\n" +
                               SoundLine("snd_a", "tone48_1k.wav") +
                               SoundLine("snd_b", "tone22_stereo16.wav") +
                               SoundLine("snd_song", "tone48_1k.wav", "group=1") + "sound snd_none\n";
    for (const bool withData : {false, true})
    {
        SCOPED_TRACE(withData);
        // The capture starts before the game is built, so it holds what the load writes; the inner
        // block ends the game before the text is read.
        MainLogCapture log;
        {
            vmtest::Game game(sounds + (withData ? "" : "omit AUDO\n"));
        }
        if (withData)
            EXPECT_EQ(log.Text().find("AUDO: "), std::string::npos) << log.Text();
        else
            EXPECT_NE(
                log.Text().find("AUDO: the game data file has no audio data: the 2 sounds that play from it "
                                "will be silent\n"),
                std::string::npos)
                << log.Text();
    }
}

TEST(AudioGroups, GroupZeroIsAlwaysLoadedAndOthersWaitForTheirFile)
{
    GroupGame game(kGroups);
    // Group 0 has nothing to start, so the call returns false although the group is loaded. False
    // therefore does not by itself mean a failure.
    EXPECT_FALSE(AudioGroup_StartLoad(0));
    EXPECT_TRUE(AudioGroup_IsLoaded(0));
    EXPECT_EQ(AudioGroup_GetProgress(0), 100);
    EXPECT_FALSE(AudioGroup_IsLoaded(1));
    // The valid numbers are 0 to 2. Those outside answer as not loaded, with progress 0 and the
    // name "<undefined>".
    EXPECT_FALSE(AudioGroup_IsLoaded(3));
    EXPECT_FALSE(AudioGroup_IsLoaded(-1));
    EXPECT_EQ(AudioGroup_GetProgress(9), 0);
    EXPECT_STREQ(AudioGroup_GetName(1), "music");
    EXPECT_STREQ(AudioGroup_GetName(5), "<undefined>");
    EXPECT_FALSE(AudioGroup_StartLoad(2)); // no sounds
    // The group's sounds have no data until the group is loaded.
    EXPECT_EQ(Audio_LookupSound(1)->dataEntry, nullptr);
    EXPECT_GT(Audio_PlaySimpleSound(0, 0, 1.0f), 0);
    // A sound of a group that is not loaded is refused with -1, unlike a sound of a loaded group
    // that has no data, which plays silently.
    EXPECT_EQ(Audio_PlaySimpleSound(1, 0, 1.0f), -1);
}

TEST(AudioGroups, ALoadRunsOnItsThreadAndEndsInOneEvent)
{
    GroupGame game(kGroups);
    soundtest::LogCapture log;
    ASSERT_TRUE(AudioGroup_StartLoad(1));
    EXPECT_TRUE(log.Contains("Audio group 1 -> Loading...\n"));
    EXPECT_FALSE(AudioGroup_IsLoaded(1));
    EXPECT_FALSE(AudioGroup_StartLoad(1)); // not unloaded
    ASSERT_TRUE(game.TickUntilLoaded(1));
    EXPECT_TRUE(log.Contains("Audio group 1 -> Loaded\n"));
    EXPECT_EQ(AudioGroup_GetProgress(1), 100);
    // The group gives one event for the whole load, not one for each of its two sounds. By then
    // both have their buffers, so a game may play them as soon as it gets the event.
    const std::vector<AudioEvent> events = DrainEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, 72);
    EXPECT_EQ(events[0].values.at("type"), "audiogroup_load");
    EXPECT_EQ(events[0].Number("group_id"), 1.0);
    EXPECT_GT(Audio_LookupSound(1)->alBuffer, 0);
    EXPECT_GT(Audio_LookupSound(2)->alBuffer, 0);
    EXPECT_GT(Audio_PlaySimpleSound(1, 1, 1.0f), 0);
}

TEST(AudioGroups, AnUnloadSilencesTheGroupAndFinishesOnceNothingOfItPlays)
{
    GroupGame game(kGroups);
    ASSERT_TRUE(AudioGroup_StartLoad(1));
    ASSERT_TRUE(game.TickUntilLoaded(1));
    DrainEvents();
    // The song is started first so that it takes voice 0. After the unload it is examined through
    // that slot, since a stopping sound is no longer found by its id.
    const int32_t song = Audio_PlaySimpleSound(1, 1, 1.0f);
    const int32_t click = Audio_PlaySimpleSound(0, 1, 1.0f);
    soundtest::LogCapture log;
    EXPECT_TRUE(AudioGroup_Unload(1));
    EXPECT_TRUE(log.Contains("Audio group 1 -> Unloading...\n"));
    EXPECT_EQ(SourceOf(Audio_FindVoice(click))->gain, 1.0f);
    EXPECT_EQ(g_Audio.voices[0]->gain, 0.0f); // the group's sound is silenced at once
    // The group is already unloading, and only a loaded group can be unloaded.
    EXPECT_FALSE(AudioGroup_Unload(1));
    // The song's source has not stopped yet after one tick, so its buffer may still be in use and
    // the group has to wait. The two ticks after it let the stop arrive and the unload finish.
    game.audio.Tick();
    EXPECT_FALSE(log.Contains("Audio group 1 -> Unloaded\n"));
    game.audio.Tick(); // the stop reaches the source
    game.audio.Tick();
    EXPECT_TRUE(log.Contains("Audio group 1 -> Unloaded\n"));
    EXPECT_FALSE(Audio_IsPlaying(song));
    EXPECT_TRUE(Audio_IsPlaying(click));
    // An unloaded sound has -1 as its buffer, not the 0 of a sound that never had one, so code
    // that tests for a buffer must ask for a value above 0.
    EXPECT_EQ(Audio_LookupSound(1)->alBuffer, -1);
    EXPECT_EQ(Audio_LookupSound(1)->dataEntry, nullptr);
    // Loading again reuses the group's thread.
    ASSERT_TRUE(AudioGroup_StartLoad(1));
    ASSERT_TRUE(game.TickUntilLoaded(1));
    EXPECT_GT(Audio_PlaySimpleSound(1, 0, 1.0f), 0);
}

TEST(AudioGroups, MissingAndMalformedGroupFilesLeaveTheGroupUnloaded)
{
    GroupGame game(kGroups, false);
    soundtest::LogCapture log;
    // A missing file is noticed before the thread takes over: the call itself returns false and no
    // event has to be awaited.
    EXPECT_FALSE(AudioGroup_StartLoad(1));
    EXPECT_TRUE(log.Contains("Failed to load audiogroup1.dat\n"));
    const std::vector<uint8_t> good = gamebuilder::ParseSource(kGroups).BuildAudioGroupFiles().at(1);
    // Copies the valid file and overwrites four bytes at the given offset, so each case differs
    // from a good file in one value.
    auto with = [&](size_t at, uint32_t value)
    {
        std::string bytes(good.begin(), good.end());
        std::memcpy(bytes.data() + at, &value, 4);
        return bytes;
    };
    // The tag lies at offset 8 and the chunk size at 12. The XOR flips the case of the four
    // letters, which makes the tag "audo". The entry case points two bytes before the end of the
    // file, where a four-byte value no longer fits, and ten bytes end in the middle of the tag.
    const struct
    {
        const char* what;
        std::string bytes;
    } bad[] = {
        {"no AUDO tag", with(8, 0x4F445541u ^ 0x20202020u)},
        {"a chunk size of 0", with(12, 0)},
        {"a chunk past the file", with(12, uint32_t(good.size()))},
        {"an entry past the file", with(20, uint32_t(good.size()) - 2)},
        {"a length past the file", with(24, 0x7fffffffu)},
        {"too short", std::string(good.begin(), good.begin() + 10)},
    };
    for (const auto& b : bad)
    {
        SCOPED_TRACE(b.what);
        game.files.WriteBundleFile("audiogroup1.dat", b.bytes);
        EXPECT_FALSE(AudioGroup_StartLoad(1));
        EXPECT_TRUE(log.Contains("Format error loading audiogroup1.dat\n"));
        EXPECT_FALSE(AudioGroup_IsLoaded(1));
        // A refused file puts the group back to unloaded, not into a state between. This is what
        // lets the next case, or a game with a repaired file, start a load again.
        EXPECT_EQ(g_Audio.groups[1]->state.load(), AUDIO_GROUP_UNLOADED);
    }
}

TEST(AudioGroups, GroupGainAndStopReachEverySoundOfTheGroup)
{
    GroupGame game(kGroups);
    ASSERT_TRUE(AudioGroup_StartLoad(1));
    ASSERT_TRUE(game.TickUntilLoaded(1));
    // The group's gain is written to each of its sounds, so it is read back from sounds 1 and 2;
    // sound 0 belongs to another group and keeps 1.0.
    Audio_SetGroupGain(1, 0.5f, 0);
    EXPECT_EQ(Audio_GetGain(1), 0.5f);
    EXPECT_EQ(Audio_GetGain(2), 0.5f);
    EXPECT_EQ(Audio_GetGain(0), 1.0f);
    // One instance inside the group and one outside it show that the stop reaches only the group's
    // own.
    const int32_t a = Audio_PlaySimpleSound(1, 1, 1.0f);
    const int32_t b = Audio_PlaySimpleSound(0, 1, 1.0f);
    Audio_StopGroup(1);
    EXPECT_EQ(Audio_FindVoice(a), nullptr); // stopping: no longer found by its id
    EXPECT_NE(Audio_FindVoice(b), nullptr);
}
