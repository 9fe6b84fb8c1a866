// The header step of both passes for every bytecode version, and the main
// pass's chunk dispatch.
#include "Files/Code/VM_TestSupport.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_FrameClock.h"

#include <gtest/gtest.h>

using namespace vmtest;

namespace
{

// The main log's lines while the scope lives.
struct MainLogCapture
{
    TErrStreamConsole console;
    // Set before the constructor's body runs, so it holds the previous log and not the capturing
    // one. The destructor needs it to put that log back.
    tagIConsole* old = g_pMainLog;
    MainLogCapture() { g_pMainLog = &console; }
    ~MainLogCapture() { g_pMainLog = old; }
    std::string Text() const { return console.Text(); }
};

// Builds and loads the source and returns the error's message, or an empty string if the load
// succeeds. After a failure it resets the program state, so several bad sources can be tried one
// after the other.
std::string LoadError(const std::string& source)
{
    try
    {
        Game game(source);
    }
    catch (const ZrTXSException& e)
    {
        ResetProgramState();
        return e.Message();
    }
    return "";
}

} // namespace

TEST(GameHeader, EveryVersionReadsItsFieldsAndRoomOrder)
{
    struct Case
    {
        int version;
        uint32_t roomOrderAt;
    };
    // The room order follows the other header fields and moves back as versions add to them.
    // Version 10 gains the display name, and the offset goes from 0x64 to 0x68. From 14 on it
    // stays at 0x80.
    const Case cases[] = {{0, 0x2C},  {7, 0x2C},  {8, 0x64},  {9, 0x64},  {10, 0x68},
                          {11, 0x70}, {12, 0x78}, {13, 0x7C}, {14, 0x80}, {17, 0x80}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(GameFile_RoomOrderOffset(uint8_t(c.version)), c.roomOrderAt);
        // The source gives each field a value whatever the version. Where a version's header has
        // no such field, the checks below must find the default instead.
        const std::string source = "bytecode " + std::to_string(c.version) +
                                   "\ngame_name \"hdr\"\nconfig_name \"Cfg\"\ngame_id 77\n"
                                   "last_instance_id 100123\nlast_tile_id 10000456\ndisplay_name \"Shown\"\n"
                                   "window 320 240\ninfo_flags 0x43\nsteam_app_id 480\ndebugger_port 6510\n"
                                   "room_order 4 2 9\ngame_speed 30\n";
        Game game(source);
        EXPECT_EQ(g_GameFile.bytecodeVersion, c.version);
        EXPECT_EQ(g_GameFile.fileFormat, 800);
        EXPECT_STREQ(g_pHeaderGameName, "hdr");
        EXPECT_STREQ(g_GameHeader.configName, "Cfg");
        EXPECT_EQ(g_GameHeader.gameId, 77);
        EXPECT_EQ(g_GameHeader.lastInstanceId, 100123);
        EXPECT_EQ(g_GameHeader.lastTileId, 10000456);
        ASSERT_EQ(g_GameFile.roomOrderCount, 3u);
        EXPECT_EQ(GameFile_RoomOrderEntry(0), 4);
        EXPECT_EQ(GameFile_RoomOrderEntry(2), 9);
        // Three rooms have the positions 0 to 2, and a position past them gives -1.
        EXPECT_EQ(GameFile_RoomOrderEntry(3), -1);
        // Below 8 the word at 0x2C is the room-order count (3 here), which
        // is no version: no version-2 mode.
        EXPECT_EQ(g_GameFile.version2Mode, c.version >= 8);
        EXPECT_EQ(g_bNewerFormatGame, c.version >= 8);
        // Below version 8 the header holds no window size or info flags, so the defaults 800 and 2
        // appear in place of 320 and 0x43.
        EXPECT_EQ(g_HeaderWindowWidth, c.version >= 8 ? 320 : 800);
        EXPECT_EQ(g_HeaderInfoFlags, c.version >= 8 ? 0x43u : 2u);
        EXPECT_STREQ(g_pHeaderDisplayName, c.version >= 10 ? "Shown" : nullptr);
        EXPECT_EQ(g_GameHeader.steamAppId, c.version >= 13 ? 480u : 0u);
        // The port is read from version 14 on, and older headers leave it at 6502. The game speed
        // starts with the same version, and only then does the load set the frame clock.
        EXPECT_EQ(g_GameHeader.debuggerPort, c.version >= 14 ? 6510u : 6502u);
        EXPECT_EQ(g_GameHeader.gameSpeed, c.version >= 14 ? 30.0f : 0.0f);
        if (c.version >= 14)
        {
            EXPECT_EQ(g_FrameClock.FramesPerSecond(), 30.0);
        }
        // The frame clock outlives the loaded game, so the rate of 30 is taken back before the
        // next version is tried.
        g_FrameClock.SetFrameRate(0);
    }
}

TEST(GameHeader, ModeTagDefaultsAndWindowFlags)
{
    {
        Game game("major_version 1\nroom_order 0\n");
        EXPECT_FALSE(g_GameFile.version2Mode);
        EXPECT_STREQ(g_GameHeader.configName, "Default"); // the builder writes "Default" too
    }
    {
        // Here the header has no configuration name at all, so "Default" has to come from the
        // loader. The GEN7 tag gives file format 700 in place of the 800 seen with the usual
        // header.
        Game game("header_tag GEN7\nconfig_name null\n");
        EXPECT_EQ(g_GameFile.fileFormat, 700);
        EXPECT_STREQ(g_GameHeader.configName, "Default");
    }
    {
        Game game("header_tag GENL\n");
        EXPECT_EQ(g_GameFile.fileFormat, 700);
    }
    {
        // The window setting must be on before the load, because the header's flags are adjusted
        // while they are read: 0x1083 loses its lowest bit and becomes 0x1082.
        g_bInAWindow = true;
        Game game("info_flags 0x1083\n");
        g_bInAWindow = false;
        EXPECT_EQ(g_HeaderInfoFlags, 0x1082u); // fullscreen off in a window
        EXPECT_TRUE(g_bExternalBuiltinsOff);
        // The load turned this setting on, and it would stay on for the tests that follow.
        g_bExternalBuiltinsOff = false;
    }
}

TEST(GameHeader, FieldsOutsideTheHeaderAreLoadErrors)
{
    // A header shorter than the fields of its version.
    gamebuilder::GameFile model = gamebuilder::ParseSource("header_tag GENL\nroom_order 1\n");
    // The file keeps a complete GENL header in front, so the container check passes and the short
    // second header gets as far as the field check. Version 17 has its room order at 0x80, far
    // beyond these four bytes.
    model.rawChunks.push_back({"GEN8", std::vector<uint8_t>{0, 17, 0, 0}, 0});
    try
    {
        Game game(model);
        ADD_FAILURE() << "loaded";
    }
    catch (const ZrTXSException& e)
    {
        EXPECT_STREQ(e.Message(),
                     "Error on load\nGEN8: the header is 4 bytes long, too short for its fields\n");
    }
    ResetProgramState();
    // The word at 0x80 is the room count. It is raised to 5 while the header holds only one room,
    // so the list would be read past the chunk's end.
    EXPECT_EQ(LoadError("room_order 1\nmalform poke GEN8 0x80 5\n"),
              "Error on load\nGEN8: the room order (5 rooms) runs past the end of the header\n");
    // The word at 0x28 is the offset of a string, and the new value points far beyond the file.
    EXPECT_EQ(LoadError("malform poke GEN8 0x28 0x7fffffff\n"),
              "Error on load\nGEN8: the string at header offset 0x28 lies outside the file\n");
}

TEST(GameHeader, TheHeaderRegistersEveryBuiltinFamily)
{
    // The game has no code of its own, so the two functions can be found only because the load
    // registered them.
    Game game("room_order 0\n");
    int index = -1;
    EXPECT_TRUE(FindFunctionIndex("sqrt", &index));
    EXPECT_TRUE(FindFunctionIndex("date_current_datetime", &index));
}

TEST(GameFileDispatch, UnknownChunksAreLoggedAndLaterOnesPassQuietly)
{
    // The capture has to be in place before the game is built, since the lines of interest are
    // logged during the load.
    MainLogCapture log;
    Game game("chunk ABCD 01\nchunk SPRT 00 00 00 00\nchunk AGRP 01\nchunk NINE 00\nchunk DAFL 00\n"
              "chunk TPAG 01 00 00 00 00 00 00 00\n");
    // The number is the tag's four bytes read as a little-endian word: "ABCD" is 0x44434241, or
    // 1145258561.
    EXPECT_NE(log.Text().find("unknown Chunk ABCD:1145258561\n"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("Nine-slice resource type not handled yet\n"), std::string::npos);
    EXPECT_EQ(log.Text().find("SPRT"), std::string::npos);
    EXPECT_EQ(log.Text().find("AGRP"), std::string::npos);
    EXPECT_EQ(log.Text().find("DAFL"), std::string::npos);
    // The chunk's first word is the entry count, 1, and one four-byte word follows for that entry.
    EXPECT_EQ(g_GameFile.tpagCount, 1u);
}

TEST(GameFileDispatch, ATexturePageTablePastItsChunkIsALoadError)
{
    // The count claims 9 entries, but the chunk ends right after the count, so the table is
    // refused before an entry is read.
    EXPECT_EQ(LoadError("chunk TPAG 09 00 00 00\n"),
              "Error on load\nTPAG: the entry table runs past the end of the chunk\n");
}
