// The container, chunk placement, deliberate damage and the string table.
#include "GameImage.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using gamebuilder::BuildFromSource;
using gamebuilder_test::GameImage;

namespace
{

// The smallest source that fills every chunk the tests need: push.s refers into the string table,
// self.x gives a variable entry, and the script and glob lines point to the code block. It ends
// with a line break, so tests can append further source lines directly.
const char* kSmallGame = R"(
game_name "Small"
code txs_Script_a
  push.s "hi"
  pop.v.s self.x
end
script txs_Script_a txs_Script_a
glob txs_Script_a
)";

GameImage Build(const std::string& source)
{
    return GameImage(BuildFromSource(source));
}

// Gives the error text of a failed build, or "no error", which matches none of the searched
// messages and so fails the check that uses it.
std::string ErrorOf(const std::string& source)
{
    try
    {
        BuildFromSource(source);
    }
    catch (const gamebuilder::Error& e)
    {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST(GameBuilderContainer, MagicLengthAndChunksCoverTheFile)
{
    GameImage img = Build(kSmallGame);
    // The least a file can have before its bytes are read: 8 bytes of container header and 8 of a
    // chunk header.
    ASSERT_GE(img.Size(), 16u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(img.Bytes().data()), 4), "FORM");
    // The container length leaves out the magic and the length field itself, hence the 8.
    EXPECT_EQ(img.U32(4), img.Size() - 8);
    // Keeps the end of the last chunk. It starts behind the container header, and ending at the
    // file size shows that no bytes follow the last payload.
    size_t end = 8;
    for (const auto& c : img.Chunks())
        end = c.payload + c.length;
    EXPECT_EQ(end, img.Size());
    // The builder's own order, not the order of the source lines. FUNC is present although the
    // code calls no function.
    const std::vector<std::string> expected = {"GEN8", "SCPT", "GLOB", "CODE", "VARI", "FUNC", "STRG"};
    EXPECT_EQ(img.Tags(), expected);
    // A file with nothing but a header still has its string table.
    EXPECT_EQ(Build("").Tags(), (std::vector<std::string>{"GEN8", "STRG"}));
}

TEST(GameBuilderContainer, OrderOmitAndRawChunks)
{
    struct Case
    {
        std::string extra;
        std::vector<std::string> tags;
    };
    // In the third row three CODE chunks exist, the game's own and two raw ones. The order line
    // names CODE twice and so takes two of them; the third stays in its usual place after GLOB.
    const Case cases[] = {
        // Raw chunks with known tags take their usual place, unknown ones go last.
        {"chunk ZZZZ 01020304\nchunk TPAG 00000000\nchunk OPTN",
         {"GEN8", "OPTN", "SCPT", "GLOB", "TPAG", "CODE", "VARI", "FUNC", "STRG", "ZZZZ"}},
        {"order STRG GEN8", {"STRG", "GEN8", "SCPT", "GLOB", "CODE", "VARI", "FUNC"}},
        // Each entry of the order takes one chunk; the remaining ones of a tag keep their place.
        {"order CODE GEN8 CODE\nchunk CODE 00000000\nchunk CODE",
         {"CODE", "GEN8", "CODE", "SCPT", "GLOB", "CODE", "VARI", "FUNC", "STRG"}},
        {"omit FUNC VARI\nomit SCPT", {"GEN8", "GLOB", "CODE", "STRG"}},
        {"omit GEN8", {"SCPT", "GLOB", "CODE", "VARI", "FUNC", "STRG"}},
    };
    for (const Case& c : cases)
    {
        GameImage img = Build(std::string(kSmallGame) + c.extra);
        EXPECT_EQ(img.Tags(), c.tags) << c.extra;
        // Moving, adding or dropping chunks must also update the container length.
        EXPECT_EQ(img.U32(4), img.Size() - 8) << c.extra;
    }
    // Hex digits may be split by spaces, so 0102 03 is three bytes. The length stays 3, with no
    // padding counted in, and a tag without digits gives an empty chunk.
    GameImage raw = Build("chunk ABCD 0102 03\nchunk ABCE");
    EXPECT_EQ(raw.Chunk("ABCD").length, 3u);
    EXPECT_EQ(raw.U8(raw.Chunk("ABCD").payload + 2), 3);
    EXPECT_EQ(raw.Chunk("ABCE").length, 0u);

    // Naming a chunk that does not exist is an error for both order and omit, so a mistyped tag
    // does not pass unnoticed.
    EXPECT_NE(ErrorOf("order ROOM").find("order names ROOM, which the file does not hold"),
              std::string::npos);
    EXPECT_NE(ErrorOf("omit ROOM").find("omit ROOM"), std::string::npos);
    // Something still points into the omitted chunk.
    EXPECT_NE(ErrorOf(std::string(kSmallGame) + "omit STRG").find("refers into STRG"), std::string::npos);
    // The VARI entry for self.x stores the file offset of its first use, which lies in CODE. With
    // CODE gone there is no valid offset to write.
    EXPECT_NE(ErrorOf(std::string(kSmallGame) + "omit CODE").find("VARI refers into CODE"),
              std::string::npos);
}

// Damage is applied to a finished file, so each row must change the one thing it names and leave
// the other fields as they were.
TEST(GameBuilderContainer, DeliberateDamage)
{
    // The size of the undamaged file. The checks that compare against it capture it by reference,
    // so it has to outlive the loop below.
    const size_t size = Build(kSmallGame).Size();
    struct Case
    {
        std::string extra;
        std::function<void(const GameImage&)> check;
    };
    // Truncating to 20 bytes leaves both headers and 4 bytes of the first payload, while the
    // container length still tells the old size. Walking the chunks must then throw, as it must
    // when CODE claims 0x7fffffff bytes. The poke offset counts from the start of the payload.
    const Case cases[] = {
        {"malform magic reversed",
         [](const GameImage& i)
         {
             EXPECT_EQ(std::string(reinterpret_cast<const char*>(i.Bytes().data()), 4), "MROF");
             EXPECT_EQ(i.U32(4), i.Size() - 8);
         }},
        {"malform magic \"XFRM\"", [](const GameImage& i)
         { EXPECT_EQ(std::string(reinterpret_cast<const char*>(i.Bytes().data()), 4), "XFRM"); }},
        {"malform container_length 5", [](const GameImage& i) { EXPECT_EQ(i.U32(4), 5u); }},
        {"malform append 00",
         [&](const GameImage& i)
         {
             EXPECT_EQ(i.Size(), size + 1);
             EXPECT_EQ(i.U32(4), size - 8); // the length still counts the container only
         }},
        {"malform truncate 20",
         [&](const GameImage& i)
         {
             EXPECT_EQ(i.Size(), 20u);
             EXPECT_EQ(i.U32(4), size - 8);
             EXPECT_THROW(i.Chunks(), std::out_of_range);
         }},
        {"malform chunk_length CODE 0x7fffffff",
         [&](const GameImage& i)
         {
             EXPECT_EQ(i.Size(), size);
             EXPECT_THROW(i.Chunks(), std::out_of_range);
         }},
        {"malform poke SCPT 4 0xdeadbeef",
         [](const GameImage& i) { EXPECT_EQ(i.U32(i.Chunk("SCPT").payload + 4), 0xDEADBEEFu); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.extra);
        c.check(Build(std::string(kSmallGame) + c.extra));
    }
    // A poke writes four bytes: from offset 6 it would end at 10, beyond the 8 bytes of GLOB.
    EXPECT_NE(ErrorOf(std::string(kSmallGame) + "malform poke GLOB 6 1")
                  .find("outside the GLOB payload of 8 bytes"),
              std::string::npos);
    EXPECT_NE(ErrorOf(std::string(kSmallGame) + "malform truncate 100000").find("beyond"), std::string::npos);
    EXPECT_NE(ErrorOf("malform poke ROOM 0 1").find("no ROOM chunk"), std::string::npos);
}

// The text Same serves as game name, display name, code name and pushed string, and must be stored
// once with every reference leading to it.
TEST(GameBuilderStrings, ReferencesResolveToDeduplicatedTexts)
{
    GameImage img = Build(R"(
string "first"
game_name "Same"
display_name "Same"
config_name null
code Same
  push.s "Same"
  push.s "tab\there \"q\" \x41"
  push.s "first"
end
)");
    const auto gen8 = img.Chunk("GEN8").payload;
    EXPECT_EQ(img.U32(gen8 + 0x08), 0u); // null config name
    EXPECT_EQ(img.Ref(gen8 + 0x28), "Same");
    // Compares the stored offsets and not the texts, since two separate copies would read the
    // same.
    EXPECT_EQ(img.U32(gen8 + 0x28), img.U32(gen8 + 0x64)); // one text for both
    auto entries = img.CodeEntries(false);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(img.U32(entries[0].entryAt), img.U32(gen8 + 0x28));

    // "first" is declared first, so it is entry 0; every text appears once.
    const auto strg = img.Chunk("STRG");
    const uint32_t count = img.U32(strg.payload);
    std::set<std::string> texts;
    for (uint32_t i = 0; i < count; ++i)
    {
        // The table is a count followed by one file offset per string. Each offset must be a
        // multiple of 4 and point behind the offset list but still inside the chunk.
        const uint32_t at = img.U32(strg.payload + 4 + 4 * i);
        EXPECT_EQ(at % 4, 0u);
        EXPECT_GE(at, strg.payload + 4 + 4 * count);
        EXPECT_LT(at, strg.payload + strg.length);
        // insert reports false for a text already in the set, which is how a duplicate is found.
        EXPECT_TRUE(texts.insert(img.StringEntry(i)).second) << img.StringEntry(i);
    }
    EXPECT_EQ(img.StringEntry(0), "first");
    EXPECT_EQ(count, texts.size());

    // push.s carries the table index of its text.
    auto ins = img.Instructions(entries[0].bytecodeAt, entries[0].length);
    ASSERT_EQ(ins.size(), 3u);
    EXPECT_EQ(img.StringEntry(img.U32(ins[0] + 4)), "Same");
    EXPECT_EQ(img.StringEntry(img.U32(ins[1] + 4)), "tab\there \"q\" A");
    // The operand is an index and not a file offset, so "first" as entry 0 gives 0.
    EXPECT_EQ(img.U32(ins[2] + 4), 0u);
}

// Bytes above 0x7F must reach the file unchanged, neither escaped nor converted: two bytes for the
// accented letter and three for the snowman.
TEST(GameBuilderStrings, Utf8TextPassesThrough)
{
    GameImage img = Build("game_name \"Caf\xC3\xA9 \xE2\x98\x83\"");
    EXPECT_EQ(img.Ref(img.Chunk("GEN8").payload + 0x28), "Caf\xC3\xA9 \xE2\x98\x83");
    // Searches the whole table, because the position of the text among the other strings is not
    // part of what is tested.
    bool found = false;
    for (uint32_t i = 0; i < img.U32(img.Chunk("STRG").payload); ++i)
        found = found || img.StringEntry(i) == "Caf\xC3\xA9 \xE2\x98\x83";
    EXPECT_TRUE(found);
}
