// The sound, audio group and audio data chunks as the builder writes them,
// the audio group files, read back with the layouts on their own, and the
// dump tool's view of them.
#include "GameImage.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using gamebuilder_test::GameImage;

namespace
{

// Gives full paths, so the sources below build without a base directory.
std::string Data(const std::string& name)
{
    return std::string(TALVEXION_AUDIO_TESTDATA) + "/" + name;
}

// Reads the raw bytes for comparison with what the builder embedded. A file that cannot be opened
// gives an empty vector, not an error.
std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Four slots with slot 1 empty, and two groups. snd_click names no group and falls into group 0;
// the other two go to group 1, and so into a file of their own. Both larger tests use this source,
// so a change here shifts the expected values in each.
const std::string kSource = "audio_group \"audiogroup_default\"\naudio_group \"music\"\n"
                            "sound snd_click data=\"" +
                            Data("tone11_mono8.wav") + "\" volume=0.5\nsound -\nsound snd_song data=\"" +
                            Data("tone48_mono.ogg") + "\" group=1\nsound snd_theme data=\"" + Data("tone48_1k.wav") +
                            "\" group=1 kind=stream file=\"music/theme.ogg\"\n";

// Builds the source and gives the error as "line: message", or an empty string when the build
// succeeds, so a missing error fails the comparison. Exceptions of other types pass through to the
// test.
std::string BuildError(const std::string& source)
{
    try
    {
        gamebuilder::BuildFromSource(source);
    }
    catch (const gamebuilder::Error& e)
    {
        return std::to_string(e.line()) + ": " + e.message();
    }
    return "";
}

} // namespace

TEST(GameBuilderAudio, SoundsGroupsAndTheirDataTables)
{
    // The model is kept because it is built twice: Build gives the game file, BuildAudioGroupFiles
    // the files of the other groups.
    const gamebuilder::GameFile game = gamebuilder::ParseSource(kSource);
    const GameImage image(game.Build());
    const gamebuilder_test::ImageChunk sond = image.Chunk("SOND");
    ASSERT_EQ(image.U32(sond.payload), 4u);
    // The payload is a count followed by one 4-byte offset per slot, so + 8 is slot 1. An empty
    // slot keeps its place with offset 0, which is why the sounds after it are 2 and 3.
    EXPECT_EQ(image.U32(sond.payload + 8), 0u); // the empty slot
    struct Expected
    {
        uint32_t slot;
        const char* name;
        int32_t kind;
        const char* file;
        float volume;
        // The index counts within a group, not over all sounds: snd_click and snd_song are both 0,
        // each the first of its group, and snd_theme is 1.
        int32_t group, dataIndex;
    } sounds[] = {
        {0, "snd_click", 101, "tone11_mono8.wav", 0.5f, 0, 0},
        {2, "snd_song", 102, "tone48_mono.ogg", 1.0f, 1, 0},
        {3, "snd_theme", 1, "music/theme.ogg", 1.0f, 1, 1},
    };
    for (const Expected& e : sounds)
    {
        // The slot's entry in the offset table: for slot 2 this reads at payload + 12. The fields
        // checked below lie at fixed distances from the record's start.
        const size_t at = image.U32(sond.payload + 4 + 4 * e.slot);
        EXPECT_EQ(image.Ref(at), e.name);
        EXPECT_EQ(image.I32(at + 4), e.kind);
        EXPECT_EQ(image.Ref(at + 12), e.file);
        EXPECT_EQ(image.F32(at + 20), e.volume);
        EXPECT_EQ(image.I32(at + 28), e.group);
        EXPECT_EQ(image.I32(at + 32), e.dataIndex);
    }
    const gamebuilder_test::ImageChunk agrp = image.Chunk("AGRP");
    ASSERT_EQ(image.U32(agrp.payload), 2u);
    EXPECT_EQ(image.Ref(image.U32(agrp.payload + 8)), "music");
    // The game file's AUDO holds group 0's data, whole.
    const gamebuilder_test::ImageChunk audo = image.Chunk("AUDO");
    ASSERT_EQ(image.U32(audo.payload), 1u);
    const size_t entry = image.U32(audo.payload + 4);
    const std::vector<uint8_t> click = FileBytes(Data("tone11_mono8.wav"));
    // Each data entry is a 4-byte size followed by the bytes. The size is asserted first because
    // std::equal reads as many bytes from the image as the file has.
    ASSERT_EQ(image.U32(entry), click.size());
    EXPECT_TRUE(std::equal(click.begin(), click.end(), image.Bytes().begin() + long(entry) + 4));

    // Group 1's file: a container with one AUDO chunk, offsets from its start.
    const auto files = game.BuildAudioGroupFiles();
    // The result is keyed by group number: its one element is found under 1, and group 0 is absent
    // because its data is in the game file.
    ASSERT_EQ(files.size(), 1u);
    const GameImage group(files.at(1));
    EXPECT_EQ(group.Tags(), std::vector<std::string>{"AUDO"});
    const gamebuilder_test::ImageChunk data = group.Chunk("AUDO");
    // 8 bytes of container header and 8 of chunk header. The fixed positions below follow from it:
    // the count at 16, the two offsets at 20 and 24.
    EXPECT_EQ(data.payload, 16u);
    ASSERT_EQ(group.U32(16), 2u);
    const std::vector<uint8_t> song = FileBytes(Data("tone48_mono.ogg"));
    const size_t first = group.U32(20);
    ASSERT_EQ(group.U32(first), song.size());
    EXPECT_TRUE(std::equal(song.begin(), song.end(), group.Bytes().begin() + long(first) + 4));
    // The inner read gets the second entry's offset, the outer one the size stored there.
    EXPECT_EQ(group.U32(group.U32(24)), FileBytes(Data("tone48_1k.wav")).size());
}

// With no audio_group declared, group=3 does not move the data out: both sounds stay in the game
// file and there are no group files. A data_index given in the source is written as it stands,
// even when it lies beyond the two entries.
TEST(GameBuilderAudio, WithoutGroupsEverySoundsDataIsInTheGameFile)
{
    const gamebuilder::GameFile game = gamebuilder::ParseSource("sound a data=\"" + Data("tone11_mono8.wav") +
                                                                "\" group=3\nsound b data=\"" +
                                                                Data("tone48_1k.wav") + "\" data_index=9\n");
    const GameImage image(game.Build());
    EXPECT_EQ(image.U32(image.Chunk("AUDO").payload), 2u);
    const size_t b = image.U32(image.Chunk("SOND").payload + 8);
    EXPECT_EQ(image.I32(b + 32), 9);
    EXPECT_TRUE(game.BuildAudioGroupFiles().empty());
}

// Each source has one line, so every message starts with "1:". The unknown key is compared by its
// beginning (rfind at position 0 matches only there), and the bad kind by its line number alone.
TEST(GameBuilderAudio, DeclarationErrors)
{
    EXPECT_EQ(BuildError("sound a data=\"/no/such/file.wav\"\n"), "1: cannot read sound data file /no/such/file.wav");
    EXPECT_EQ(BuildError("sound a colour=1\n").rfind("1: unknown key 'colour'", 0), 0u);
    EXPECT_EQ(BuildError("sound - x\n"), "1: an empty sound slot takes nothing more");
    EXPECT_EQ(BuildError("audio_group\n"), "1: expected: audio_group <name>|null");
    EXPECT_EQ(BuildError("sound a kind=loud\n").substr(0, 2), "1:");
}

TEST(GameBuilderAudio, TvxdumpShowsSoundsGroupsDataAndGroupFiles)
{
    const gamebuilder::GameFile game = gamebuilder::ParseSource(kSource);
    const std::string base = testing::TempDir() + "tvxdump_audio_" + std::to_string(getpid());
    // Called once for the game file and once for the group file, with the same names each time;
    // each call removes its files before the next one writes them. EXPECT is needed inside, as
    // gtest's ASSERT macros return without a value and the lambda returns a string.
    auto dump = [&](const std::vector<uint8_t>& bytes)
    {
        std::ofstream(base + ".unx", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        const std::string cmd =
            std::string(TALVEXION_BINARY_DIR) + "/tvxdump " + base + ".unx >" + base + ".txt 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream in(base + ".txt");
        std::stringstream text;
        text << in.rdbuf();
        std::remove((base + ".unx").c_str());
        std::remove((base + ".txt").c_str());
        return text.str();
    };
    const std::string out = dump(game.Build());
    for (const std::string& line :
         {std::string("sounds: 4\n"),
          std::string("sound 0 \"snd_click\": kind 101, file \"tone11_mono8.wav\", volume 0.5, group 0, data 0\n"),
          std::string("sound 1: none\n"),
          std::string("sound 3 \"snd_theme\": kind 1, file \"music/theme.ogg\", volume 1, group 1, data 1\n"),
          std::string("audio groups: 2\n"), std::string("audio group 1 \"music\"\n"), std::string("audio data: 1\n"),
          std::string(" bytes, RIFF WAVE\n")})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    // A group file goes through the same tool as a game file, though it holds nothing but AUDO.
    // The chunk therefore starts at offset 8, right after the container's header.
    const std::string group = dump(game.BuildAudioGroupFiles().at(1));
    EXPECT_NE(group.find("AUDO  offset 00000008"), std::string::npos) << group;
    EXPECT_NE(group.find("audio data: 2\n"), std::string::npos) << group;
    EXPECT_NE(group.find("bytes, Ogg Vorbis\n"), std::string::npos) << group;
}
