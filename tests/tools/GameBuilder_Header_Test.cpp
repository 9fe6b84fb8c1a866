// The header chunk: fields by bytecode version and the room-order position.
#include "GameImage.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

using gamebuilder::BuildFromSource;
using gamebuilder_test::GameImage;

namespace
{

// Builds a source that sets the header fields to values easy to tell apart, so a field written at
// the wrong offset shows up in the checks. A negative major leaves the major_version line out and
// the builder's default applies.
std::string HeaderSource(int version, int major)
{
    std::string s = "bytecode " + std::to_string(version) + R"(
debug_disabled 1
config_name "Cfg"
last_instance_id 100123
last_tile_id 10000007
game_id -42
game_name "Proj"
window 1024 600
info_flags 0x1042
display_name "Shown"
steam_app_id 480
debugger_port 7000
room_order 3 1 2
game_speed 30.5
header_bytes 0x18 000102030405060708090a0b0c0d0e0f
header_bytes 0x48 deadbeef
)";
    if (major >= 0)
        s += "major_version " + std::to_string(major) + "\n";
    return s;
}

} // namespace

TEST(GameBuilderHeader, FieldsAndRoomOrderByVersion)
{
    struct Case
    {
        int version;
        int major; // -1: default
        // Offset of the room count from the start of the payload; the room ids follow it as 32-bit
        // words.
        size_t roomOrderAt;
        // True when 40 zero bytes and the speed as a float follow the room ids.
        bool gameSpeed;
    };
    // The rows stand on both sides of each step in the layout: the count moves from 0x2C to 0x64
    // between versions 7 and 8, then on with each field added up to 14. Versions 14 and 17 also
    // come with a major below 2, where the speed block is absent although the version alone would
    // allow it. Version 7 can take major 3 only because three rooms are listed.
    const Case cases[] = {
        {0, -1, 0x2C, false}, {5, -1, 0x2C, false}, {7, 3, 0x2C, false},  {8, 2, 0x64, false},
        {9, -1, 0x64, false}, {10, 2, 0x68, false}, {11, 2, 0x70, false}, {12, 2, 0x78, false},
        {13, 2, 0x7C, false}, {14, 2, 0x80, true},  {14, 1, 0x80, false}, {15, -1, 0x80, true},
        {17, 2, 0x80, true},  {17, 0, 0x80, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("version " + std::to_string(c.version) + " major " + std::to_string(c.major));
        GameImage img(BuildFromSource(HeaderSource(c.version, c.major)));
        const auto gen8 = img.Chunk("GEN8");
        const size_t p = gen8.payload;
        EXPECT_EQ(img.U8(p + 0x00), 1);
        EXPECT_EQ(img.U8(p + 0x01), c.version);
        EXPECT_EQ(img.Ref(p + 0x08), "Cfg");
        EXPECT_EQ(img.I32(p + 0x0C), 100123);
        EXPECT_EQ(img.I32(p + 0x10), 10000007);
        EXPECT_EQ(img.I32(p + 0x14), -42);
        EXPECT_EQ(img.U8(p + 0x18), 0);
        EXPECT_EQ(img.U8(p + 0x27), 0x0F);
        EXPECT_EQ(img.Ref(p + 0x28), "Proj");
        if (c.version >= 8)
        {
            EXPECT_EQ(img.I32(p + 0x2C), c.major < 0 ? 2 : c.major);
            EXPECT_EQ(img.I32(p + 0x3C), 1024);
            EXPECT_EQ(img.I32(p + 0x40), 600);
            EXPECT_EQ(img.U32(p + 0x44), 0x1042u);
            // The bytes de ad be ef are stored in source order, so reading them as a little-endian
            // word turns them round.
            EXPECT_EQ(img.U32(p + 0x48), 0xEFBEADDEu);
        }
        else
            EXPECT_EQ(img.I32(p + 0x2C), 3); // word 11 is the room count
        if (c.version >= 10)
        {
            EXPECT_EQ(img.Ref(p + 0x64), "Shown");
        }
        if (c.version >= 13)
        {
            EXPECT_EQ(img.U32(p + 0x78), 480u);
        }
        if (c.version >= 14)
        {
            EXPECT_EQ(img.U32(p + 0x7C), 7000u);
        }

        // The ids keep the order of the source, 3 1 2, and are not sorted.
        EXPECT_EQ(img.U32(p + c.roomOrderAt), 3u);
        EXPECT_EQ(img.U32(p + c.roomOrderAt + 4), 3u);
        EXPECT_EQ(img.U32(p + c.roomOrderAt + 8), 1u);
        EXPECT_EQ(img.U32(p + c.roomOrderAt + 12), 2u);
        // One count and three ids take 16 bytes. For version 17 that gives 0x80 + 16 = 0x90, the
        // speed at 0xB8 and a payload of 0xBC bytes.
        const size_t roomEnd = c.roomOrderAt + 16;
        if (c.gameSpeed)
        {
            for (size_t k = 0; k < 40; ++k)
                EXPECT_EQ(img.U8(p + roomEnd + k), 0);
            EXPECT_FLOAT_EQ(img.F32(p + roomEnd + 40), 30.5f);
            EXPECT_EQ(gen8.length, roomEnd + 44);
        }
        else
            EXPECT_EQ(gen8.length, roomEnd);
    }
}

TEST(GameBuilderHeader, DefaultsTagAndErrors)
{
    // An empty source still builds a full header from the defaults.
    GameImage img(BuildFromSource(""));
    const size_t p = img.Chunk("GEN8").payload;
    EXPECT_EQ(img.U8(p + 1), 17);
    EXPECT_EQ(img.Ref(p + 0x08), "Default");
    EXPECT_EQ(img.I32(p + 0x2C), 2);
    EXPECT_EQ(img.I32(p + 0x3C), 800);
    EXPECT_EQ(img.I32(p + 0x40), 480);
    EXPECT_EQ(img.U32(p + 0x44), 2u);
    EXPECT_EQ(img.U32(p + 0x7C), 6502u);
    // With no rooms the count is the whole list, so the 40 zero bytes begin at 0x84.
    EXPECT_EQ(img.U32(p + 0x80), 0u);
    EXPECT_FLOAT_EQ(img.F32(p + 0x84 + 40), 60.0f);

    GameImage gen7(BuildFromSource("header_tag GEN7\ngame_name null"));
    EXPECT_EQ(gen7.Tags().front(), "GEN7");
    // A null name is stored as a reference of 0.
    EXPECT_EQ(gen7.U32(gen7.Chunk("GEN7").payload + 0x28), 0u);

    // The fallback text contains none of the phrases searched for below, so a source that builds
    // by mistake fails its check.
    auto error = [](const std::string& src)
    {
        try
        {
            BuildFromSource(src);
        }
        catch (const gamebuilder::Error& e)
        {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // Below version 8 the major version word is the room count and cannot differ from it.
    EXPECT_NE(error("bytecode 7\nroom_order 0\nmajor_version 2").find("room-order count"), std::string::npos);
    EXPECT_NE(error("header_bytes 0x18 00").find("takes 16 bytes"), std::string::npos);
    EXPECT_NE(error("header_bytes 0x20 00").find("no opaque header field"), std::string::npos);
    EXPECT_NE(error("bytecode 256").find("line 1: number 256 out of range"), std::string::npos);
}
