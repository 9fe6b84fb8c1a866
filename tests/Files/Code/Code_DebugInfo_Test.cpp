// Source lines of running code and the instruction listing.
#include "Files/Code/Code_DebugInfo.h"
#include "Files/Code/Code_VMBuffer.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using namespace vmtest;

namespace
{

// Checks how a code offset is turned into a source line and how instructions are listed as text. A
// line table is a run of int32 pairs, a code offset and then a source position, in rising offset
// order; DebugInfo_FindEntry picks a pair, and its position is then resolved against the source
// text to a line number, a chunk name or the line itself. The early tests feed these steps by
// hand, a later one takes them through a loaded block, and the last two compare
// VM_DisassembleCode's output with exact text.
TEST(DebugInfo, FindEntryTakesTheLastEntryAtOrBeforeTheOffset)
{
    int32_t table[] = {4, 0, 12, 7, 30, 19};
    VMBuffer buffer(int32_t(sizeof table), 0, 0, reinterpret_cast<uint8_t*>(table), true);
    // Offset 0 lies before the first pair's 4, so no entry covers it. 11 still belongs to the pair
    // at 4, and 500 to the last pair, which has no upper bound.
    EXPECT_EQ(DebugInfo_FindEntry(&buffer, 0), nullptr);
    EXPECT_EQ(DebugInfo_FindEntry(&buffer, 4)->sourcePosition, 0);
    EXPECT_EQ(DebugInfo_FindEntry(&buffer, 11)->sourcePosition, 0);
    EXPECT_EQ(DebugInfo_FindEntry(&buffer, 12)->sourcePosition, 7);
    EXPECT_EQ(DebugInfo_FindEntry(&buffer, 500)->sourcePosition, 19);
    EXPECT_EQ(DebugInfo_FindEntry(nullptr, 4), nullptr);
    // Four bytes are only half a pair, so there is no entry to return, even for offset 4, which
    // the full table finds.
    VMBuffer empty(4, 0, 0, reinterpret_cast<uint8_t*>(table), true);
    EXPECT_EQ(DebugInfo_FindEntry(&empty, 4), nullptr);
}

TEST(DebugInfo, LineMarkersNumberLinesAndNameChunks)
{
    // After the first record, each start is the newline before the line: the newlines at 1 and 3
    // give r[1].start and r[2].start. The #line line itself takes the number it names, 10, and the
    // lines below it count on to 11 and 12 under the same chunk name.
    const char* source = "a\nb\n#line txs_Object_obj_7 10\nc\nd";
    VMLineMarkerTable* table = DebugInfo_ParseLineMarkers(source);
    ASSERT_NE(table, nullptr);
    // The count leaves out the terminator, so r[5] is still a valid record to read.
    ASSERT_EQ(table->count, 5);
    const VMLineMarker* r = table->records;
    EXPECT_EQ(r[0].start, 0);
    EXPECT_EQ(r[0].line, 1);
    EXPECT_EQ(r[0].chunkName, nullptr);
    EXPECT_EQ(r[1].start, 1);
    EXPECT_EQ(r[1].line, 2);
    EXPECT_EQ(r[2].start, 3);
    EXPECT_EQ(r[2].line, 10);
    EXPECT_STREQ(r[2].chunkName, "txs_Object_obj_7");
    EXPECT_EQ(r[3].line, 11);
    EXPECT_STREQ(r[3].chunkName, "txs_Object_obj_7");
    EXPECT_EQ(r[4].line, 12);
    // The terminator: the text's length in code points, the last line, no name.
    EXPECT_EQ(r[5].start, int32_t(strlen(source)));
    EXPECT_EQ(r[5].line, 12);
    EXPECT_EQ(r[5].chunkName, nullptr);
    DebugInfo_FreeLineMarkers(table);
}

TEST(DebugInfo, SourceLinesAndTheirText)
{
    // In code points the two-byte \xC3\xA9 counts once, so the lines begin at 0, 11, 25 and 40: 28
    // falls inside the #line line and 42 inside "third". Position 500 is past the end, which gives
    // line -1 but still the text of the last line.
    static const char source[] = "first line\nsecond \xC3\xA9 line\n#line chunk 40\nthird";
    struct Case
    {
        int32_t position;
        int32_t line;
        const char* chunk;
        const char* text;
    } cases[] = {
        {0, 1, nullptr, "first line"},       {12, 2, nullptr, "second \xC3\xA9 line"},
        {28, 40, "chunk", "#line chunk 40"}, {42, 41, "chunk", "third"},
        {500, -1, nullptr, "third"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.position);
        VMLineEntry entry{0, c.position};
        // A chunk name comes back as memory the caller must release with MemFree; with no #line at
        // or above the position, the pointer stays null.
        char* chunk = nullptr;
        EXPECT_EQ(DebugInfo_GetSourceLine(&entry, source, &chunk), c.line);
        if (c.chunk == nullptr)
            EXPECT_EQ(chunk, nullptr);
        else
            EXPECT_STREQ(chunk, c.chunk);
        MemFree(chunk);
        EXPECT_STREQ(DebugInfo_GetSourceText(&entry, source), c.text);
    }
    EXPECT_EQ(DebugInfo_GetSourceLine(nullptr, source, nullptr), -1);
    EXPECT_STREQ(DebugInfo_GetSourceText(nullptr, source), "<unknown source line>");

    // A line longer than 255 bytes is cut.
    const std::string longLine(400, 'x');
    VMLineEntry entry{0, 3};
    EXPECT_EQ(strlen(DebugInfo_GetSourceText(&entry, longLine.c_str())), 255u);
}

TEST(DebugInfo, ABlockWithDebugInformationKnowsItsLines)
{
    // The newline is at 6 and y at 7, so position 8 is inside the second line, and the lookup
    // gives that whole line, not the rest from 8.
    static const char source[] = "x = 1;\ny = 2;";
    // code offset 0 -> position 0, offset 8 -> position 8 (the second line)
    static const uint32_t lineTable[] = {4, 0, 0, 8, 8};
    static const char* sources[] = {source};
    static const uint8_t* tables[] = {reinterpret_cast<const uint8_t*>(lineTable)};
    {
        Game game("code main\n    push.e 1\n    push.e 2\n    push.e 3\n    exit.i\nend\n");
        // The debug arrays go in after the Game is built and before Code("main") fetches the
        // block, which must already carry its source and line table.
        g_GameFile.debugSources = sources;
        g_GameFile.debugSourceCount = 1;
        g_GameFile.debugLineTables = tables;
        g_GameFile.debugLineTableCount = 1;
        CCode* code = game.Code("main");
        EXPECT_STREQ(code->GetSource(), source);
        ASSERT_NE(code->m_lineTable, nullptr);
        // Each push.e takes 4 bytes, so offset 4 is the second push. It has no pair of its own and
        // falls back to the one at 0; the third push, at 8, has its own.
        EXPECT_EQ(
            DebugInfo_GetSourceLine(DebugInfo_FindEntry(code->m_lineTable, 4), code->GetSource(), nullptr),
            1);
        EXPECT_EQ(
            DebugInfo_GetSourceLine(DebugInfo_FindEntry(code->m_lineTable, 8), code->GetSource(), nullptr),
            2);
        EXPECT_STREQ(DebugInfo_GetSourceText(DebugInfo_FindEntry(code->m_lineTable, 8), code->GetSource()),
                     "y = 2;");
    }
}

// The listing after the instruction's address.
std::vector<std::string> Listing(const VMBuffer* buffer)
{
    TErrStreamConsole console;
    VM_DisassembleCode("main", buffer, &console);
    std::vector<std::string> lines;
    std::istringstream in(console.Text());
    // Cutting after the first "] " drops only the address prefix; a later bracket in an operand
    // stays.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(line.find("] ") + 2));
    return lines;
}

TEST(DebugInfo, TheListingLaysOutBytesMnemonicAndOperand)
{
    Game game(R"(
string "hi"
code main
    push.e -3
    push.d 1.5
    push.s "hi"
    pop.v.v self.x
    call.i record 2
    push.i.e 7
    b @end
    break -5
    break
    popz.v
    ret.i
    push.b true
    push.l -2
    push.v [stacktop]self.y
    call.i 100003 0
    set.i.i le
    add.v.d
    bf @end
@end:
end
)");
    CCode* code = game.Code("main");
    const int32_t x = game.Id("x");
    // The index is looked up because it depends on the registered functions. The expected line
    // prints it as one byte followed by three zero bytes, which holds only for an index below 256.
    int record = -1;
    ASSERT_TRUE(FindFunctionIndex("record", &record));
    char popLine[128];
    // Operand bytes are listed in memory order, lowest first, so the id of x is split into its
    // three low bytes by hand.
    snprintf(popLine, sizeof popLine, "00000018 : ffff5545%02x%02x%02xa0         pop.v.v   $x$", x & 0xFF,
             (x >> 8) & 0xFF, (x >> 16) & 0xFF);
    char callLine[128];
    snprintf(callLine, sizeof callLine, "00000020 : 020002d9%02x000000         call.i    record", record);
    // The hex column is padded to 24 digits, the 12 bytes of push.d, and the mnemonic to ten
    // columns, hence the trailing blanks where there is no operand. Branches show their target: b
    // at 0x2c holds 0x11 words, 0x44 bytes, giving 0x70. A call whose index has no function prints
    // the number.
    const std::vector<std::string> expected = {
        "00000000 : fdff0fc0                 push.e    -3",
        "00000004 : 000000c0000000000000f83f push.d    1.500000",
        "00000010 : 000006c000000000         push.s    \"hi\"",
        popLine,
        callLine,
        "00000028 : 07000f84                 push.i.e  7",
        "0000002c : 110000b6                 b         0x00000070",
        "00000030 : fbffffff                 setowner  -5",
        "00000034 : 0000ffff                 break     0",
        "00000038 : 0000059e                 popz.v    ",
        "0000003c : 0000029c                 ret.i     ",
        "00000040 : 000004c001000000         push.b    true",
        "00000048 : 000003c0feffffffffffffff push.l    -2",
        "00000054 : ffff05c0a1860180         push.v    $unknown$",
        "0000005c : 000002d9a3860100         call.i    100003",
        "00000064 : 00022215                 set.i.i   ",
        "00000068 : 0000050c                 add.v.d   ",
        "0000006c : 010000b8                 bf        0x00000070",
    };
    const std::vector<std::string> lines = Listing(code->m_bytecode);
    // Must stop the test on a mismatch, as the loop indexes lines by the size of expected.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        // The operand of the variable push holds the chain-patched id of y.
        if (expected[i].find("push.v") != std::string::npos)
        {
            EXPECT_EQ(lines[i].substr(lines[i].find("push.v")), "push.v    $unknown$");
            continue;
        }
        EXPECT_EQ(lines[i], expected[i]) << i;
    }
}

TEST(DebugInfo, ACutOffInstructionIsListedAsFarAsItGoes)
{
    // The first word is the push.d of the listing above, which needs eight operand bytes, but only
    // two follow. The bytes present are still printed, and the listing ends there with a single
    // line.
    uint8_t words[] = {0x00, 0x00, 0x00, 0xC0, 0x01, 0x02};
    VMBuffer buffer(6, 0, 0, words, true);
    const std::vector<std::string> lines = Listing(&buffer);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "00000000 : 000000c00102             push.d    <cut off by the end of the code>");
}

} // namespace
