// The debug-information file: its tables, the code blocks' source and line
// tables, and its damage.
#include "Files/Code/VM_TestSupport.h"
#include "Files/IO/IO_Main.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Runner/Runner_LoadGame.h"
#include "Files/Support/Support_IniFile.h"
#include "Platform/FileSystem/FileSystem_Test.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vmtest;

namespace
{

// Each block has a different mix of debug data: first has none, second has a source and a line
// table, and third has a source alone. The line table belongs to block index 1, so a reader that
// used table position 0 as the block index would give it to first. The null instance entry still
// takes a slot.
const char* kSource = R"(
code first
    exit.i
end
code second
    push.e 1
    popz.i
    exit.i
end
code third
    exit.i
end
debug_source second "line one\n#line chunk 10\nline eleven"
debug_lines second 0 0 4 12
debug_source third "third"
debug_instance "inst0"
debug_instance null
)";

// The block comes from MemAlloc because the loader is given it and the tests don't free it
// themselves. The extra byte keeps the request above zero for empty input; it stays unset and
// isn't part of the size passed on.
uint8_t* Copy(const std::vector<uint8_t>& bytes)
{
    uint8_t* block = static_cast<uint8_t*>(MemAlloc(bytes.size() + 1));
    memcpy(block, bytes.data(), bytes.size());
    return block;
}

// Writes in the host's byte order and without a bounds check, so at + 4 must not pass the end of
// bytes. memcpy lets at be unaligned.
void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t v)
{
    memcpy(bytes.data() + at, &v, 4);
}

// Starts at 8, past the file's own tag and length, and steps from chunk header to chunk header. A
// result of 0 means the tag is absent; the earliest real payload would start at 16.
size_t ChunkPayload(const std::vector<uint8_t>& bytes, const char* tag)
{
    for (size_t at = 8; at + 8 <= bytes.size();)
    {
        uint32_t length;
        memcpy(&length, bytes.data() + at + 4, 4);
        if (memcmp(bytes.data() + at, tag, 4) == 0)
            return at + 8;
        // The stored length leaves out the 8 header bytes: a chunk at 8 with a 20-byte payload
        // puts the next one at 36.
        at += 8 + length;
    }
    return 0;
}

} // namespace

TEST(DebugFile, CodeBlocksTakeTheirSourceAndLineTable)
{
    const gamebuilder::GameFile model = gamebuilder::ParseSource(kSource);
    std::vector<uint8_t> image = model.Build();
    ResetProgramState();
    // The debug file is loaded before the game file's chunks and stays loaded while the CCode
    // objects below are built, as they take their source and line table from it.
    ASSERT_TRUE(DebugFile_Load(Copy(model.BuildDebugFile()), uint32_t(model.BuildDebugFile().size())));
    GameFile_PreScan(image.data(), uint32_t(image.size()));
    GameFile_LoadChunks(image.data(), uint32_t(image.size()));

    EXPECT_EQ(DBGI_GetCodeInfo(0), nullptr);
    ASSERT_NE(DBGI_GetCodeInfo(1), nullptr);
    // The table opens with its own length: the four values that debug_lines gives for second.
    EXPECT_EQ(GameFile_ReadU32(DBGI_GetCodeInfo(1)), 4u);
    // third has a source but no line table, and the indices checked after it lie outside the three
    // blocks. These cases answer null rather than fail.
    EXPECT_EQ(DBGI_GetCodeInfo(2), nullptr);
    EXPECT_EQ(DBGI_GetCodeInfo(3), nullptr);
    EXPECT_EQ(DBGI_GetCodeInfo(-1), nullptr);
    EXPECT_EQ(GameFile_ReadU32(g_DebugFile.inst), 2u);

    CCode second(1, 0);
    EXPECT_STREQ(second.GetSource(), "line one\n#line chunk 10\nline eleven");
    EXPECT_NE(second.m_lineTable, nullptr);
    CCode third(2, 0);
    EXPECT_STREQ(third.GetSource(), "third");
    EXPECT_EQ(third.m_lineTable, nullptr);
    CCode first(0, 0);
    // A block without debug source gives an empty string, so callers get no null pointer here.
    EXPECT_STREQ(first.GetSource(), "");

    Runner_FreeGameFile();
    EXPECT_EQ(DBGI_GetCodeInfo(1), nullptr);
    ResetProgramState();
}

TEST(DebugFile, ASizeMismatchReadsNoChunk)
{
    const gamebuilder::GameFile model = gamebuilder::ParseSource(kSource);
    std::vector<uint8_t> bytes = model.BuildDebugFile();
    // One trailing byte makes the size passed in differ from the built file's. This is answered
    // with false, unlike the damaged offsets in the next test, which throw.
    bytes.push_back(0);
    EXPECT_FALSE(DebugFile_Load(Copy(bytes), uint32_t(bytes.size())));
    EXPECT_EQ(DBGI_GetCodeInfo(1), nullptr);
    EXPECT_EQ(g_GameFile.debugSources, nullptr);
    Runner_FreeGameFile();
}

TEST(DebugFile, OffsetsOutsideTheFileAreLoadErrors)
{
    const gamebuilder::GameFile model = gamebuilder::ParseSource(kSource);
    const std::vector<uint8_t> good = model.BuildDebugFile();
    const size_t dbgi = ChunkPayload(good, "DBGI");
    const size_t scpt = ChunkPayload(good, "SCPT");
    const size_t inst = ChunkPayload(good, "INST");
    // The DBGI payload holds a count, that many block indices (3 here), a second count and then
    // the line table offsets. The first offset is thus at 4 + 12 + 4 = 20 bytes into the payload,
    // and it counts from the start of the file.
    const uint32_t tableAt = GameFile_ReadU32(good.data() + dbgi + 4 + 4 * 3 + 4);
    uint32_t scptRecord;
    memcpy(&scptRecord, good.data() + scpt + 4 + 4 * 1, 4);

    // Each case overwrites one word. Some values also probe 32-bit arithmetic: 0x40000000 entries
    // of 4 bytes come to 2^32, which wraps to 0, and 0xFFFFFFF0 plus 16 wraps to 0 as well. A null
    // message marks the case whose text depends on where the chunk lies.
    const struct
    {
        const char* what;
        size_t at;
        uint32_t value;
        const char* message;
    } cases[] = {
        {"block indices", dbgi, 0x10000000, "DBGI block index table runs past the end of its chunk"},
        {"block offsets", dbgi + 4 + 4 * 3, 1000, "DBGI block offset table runs past the end of its chunk"},
        {"a line table's place", dbgi + 4 + 4 * 3 + 4, 0xFFFFFFF0, "DBGI line table 0 lies outside the file"},
        {"a line table's length", tableAt, 0x40000000, "DBGI line table 0 lies outside the file"},
        {"a source record", scpt + 4 + 4 * 1, 0xFFFFFFF0, "SCPT entry 1 lies outside the file"},
        {"a source text", scptRecord, uint32_t(good.size()), "SCPT entry 1 lies outside the file"},
        {"an instance table", inst, 0x20000000, "INST table runs past the end of its chunk"},
        {"a chunk length", dbgi - 4, 0x7FFFFFFF, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = good;
        PutU32(bytes, c.at, c.value);
        try
        {
            DebugFile_Load(Copy(bytes), uint32_t(bytes.size()));
            ADD_FAILURE() << "loaded";
        }
        catch (const ZrTXSException& e)
        {
            const std::string expected =
                c.message ? std::string("Error on load\ndebug file: ") + c.message + "\n"
                          : "Error on load\ndebug file: chunk at " + std::to_string(dbgi - 8) +
                                " runs past the end of the file\n";
            EXPECT_EQ(std::string(e.Message()), expected);
        }
        // Clears what the failed load left, so the next case starts without it.
        Runner_FreeGameFile();
    }
}

// The game file is found in the bundle with its options.ini beside it; the
// input layer reads its key from that file before the host applies it.
TEST(RunnerLoadGame, OptionsIniBesideTheGameReachesTheInputLayer)
{
    TestFileSystemScope files;
    // Declared after files, so it is destroyed first: the globals are put back while the test file
    // system still stands, even if an assertion ends the test early.
    struct Restore
    {
        ~Restore()
        {
            MemFree(g_pGameFileName);
            g_pGameFileName = nullptr;
            delete g_pOptionsIni;
            g_pOptionsIni = nullptr;
            Runner_FreeGameFile();
            g_IO.clickOnTap = 0;
        }
    } restore;
    TestFileSystem_Put("assets/game.unx", "FORM");
    for (const auto& [ini, expected] :
         {std::pair<std::string, int32_t>{"[IPAD_OPTIONS]\nCLICK_ON_TAP=1\n", 1},
          {"[IPAD_OPTIONS]\nOTHER=1\n", 0},
          {"[Linux]\nCLICK_ON_TAP=1\n", 0}})
    {
        TestFileSystem_Put("assets/options.ini", ini);
        // -1 is neither expected result, so a 0 afterwards shows that the load wrote the setting.
        g_IO.clickOnTap = -1;
        MemFree(g_pGameFileName);
        g_pGameFileName = static_cast<char*>(MemAlloc(16));
        strcpy(g_pGameFileName, "game.unx");
        EXPECT_EQ(RunnerLoadGame(), 0);
        EXPECT_EQ(g_IO.clickOnTap, expected) << ini;
    }
}
