// Load-time fix-up: variable and function chains written into the bytecode,
// old opcodes remapped, and chunks whose offsets leave the file refused.
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Runner/Runner_CodeFixup.h"
#include "tools/GameImage.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vmtest;
using gamebuilder_test::GameImage;

namespace
{

// Builds game images from assembler-like source, loads them through Game and checks the outcome.
// Intact images are examined for patched operand words or run for their result; for damaged ones
// PutU32 overwrites a word of a copy and LoadError returns the message that loading raises.
// GameImage supplies the chunk and instruction offsets, taken from the undamaged build when an
// image is about to be damaged. Loading changes program-wide state, so a failed load is followed
// by a reset.
uint32_t U32(const std::vector<uint8_t>& image, size_t at)
{
    uint32_t v;
    // memcpy because the offset need not be aligned for a 32-bit read.
    memcpy(&v, image.data() + at, 4);
    return v;
}

void PutU32(std::vector<uint8_t>& image, size_t at, uint32_t v)
{
    memcpy(image.data() + at, &v, 4);
}

// The load error a damaged image gives, "" when it loads.
std::string LoadError(std::vector<uint8_t> image)
{
    try
    {
        Game game(std::move(image));
    }
    catch (const ZrTXSException& e)
    {
        // When the constructor throws, the destructor of game does not run, so what the failed
        // load left behind is reset here before the next one.
        ResetProgramState();
        return e.Message();
    }
    return "";
}

// Instructions 0 to 5 use x in different ways; 6 to 8 refer to record by call, push and call. The
// loops in the test below depend on these positions.
const char* kChains = R"(
code main
    push.v self.x
    push.v [array]self.x
    push.v [stacktop]self.x
    pop.v.v [array,stacktop]self.x
    pop.v.v [ref]self.x
    push.v global.x
    call.i record 0
    push.i record
    call.i record 1
    exit.i
end
)";

TEST(CodeFixup, VariableAndFunctionChainsKeepTheAccessBits)
{
    const std::vector<uint8_t> built = gamebuilder::BuildFromSource(kChains);
    const GameImage view(built);
    const auto entries = view.CodeEntries(false);
    ASSERT_EQ(entries.size(), 1u);
    const std::vector<size_t> instructions = view.Instructions(entries[0].bytecodeAt, entries[0].length);

    // Game gets its own copy, so built keeps the unpatched words to compare with; the instruction
    // offsets hold for both because operands are patched in place.
    Game game(built);
    const std::vector<uint8_t>& image = game.Image();
    const int32_t x = game.Id("x");
    int record = -1;
    ASSERT_TRUE(FindFunctionIndex("record", &record));
    // The variable operands: the builder's access bits, the id below them.
    for (size_t k = 0; k < 6; ++k)
    {
        // The operand is the word after the 4-byte instruction word.
        const uint32_t before = U32(built, instructions[k] + 4);
        const uint32_t after = U32(image, instructions[k] + 4);
        EXPECT_EQ(after & VM_VAR_FIXUP_KEEP_MASK, before & VM_VAR_FIXUP_KEEP_MASK) << k;
        EXPECT_EQ(int32_t(after & VM_VAR_ID_MASK), x) << k;
    }
    // self.x and global.x are separate entries of the same name: one id.
    // The function operands hold the index whole.
    for (size_t k = 6; k < 9; ++k)
        EXPECT_EQ(int32_t(U32(image, instructions[k] + 4)), record) << k;
}

TEST(CodeFixup, AnUnknownFunctionEndsLoading)
{
    std::vector<uint8_t> image =
        gamebuilder::BuildFromSource("code main\n    call.i no_such_builtin 0\n    exit.i\nend\n");
    EXPECT_EQ(LoadError(image), "Error on load\nUnable to find function no_such_builtin\n");
}

TEST(CodeFixup, OldBytecodeIsRemappedAndRuns)
{
    Game game(R"(
bytecode 14
code txs_Script_s args=1
    push.v argument.argument0
    ret.v
end
code main
    push.d 2.5
    pop.v.d global.g
    push.v global.g
    call.i txs_Script_s 1
    call.i record 1
    popz.v
    push.v global.g
    ret.v
end
script txs_Script_s txs_Script_s
)");
    Value result;
    game.Run("main", &result.v);
    // The script returns its argument, so the 2.5 recorded below has passed through global.g and
    // the call, while this result is read from global.g again.
    EXPECT_EQ(result.v.real, 2.5);
    ASSERT_EQ(Recorded().size(), 1u);
    EXPECT_EQ(Recorded()[0].arguments[0].real, 2.5);
    // The words now carry the current opcodes.
    CCode* code = game.Code("main");
    uint32_t first;
    memcpy(&first, code->m_bytecode->m_words, 4);
    EXPECT_EQ(VM_Opcode(first), VM_OP_PUSH);
    // Old entries carry no local count, argument word or start offset.
    CCode* script = game.Code("txs_Script_s");
    EXPECT_EQ(script->m_arguments, 0);
    EXPECT_EQ(script->m_locals, 0);
    EXPECT_EQ(script->m_startOffset, 0);
    EXPECT_EQ(script->m_flags, 0u);
}

TEST(CodeFixup, SmallOldVariableChunksAreStillPatched)
{
    // One and two 12-byte entries: 12 and 24 bytes of variable chunk.
    for (int variables : {1, 2})
    {
        SCOPED_TRACE(variables);
        std::string source = "bytecode 14\ncode main\n    push.d 4\n    pop.v.d global.a\n";
        if (variables == 2)
            source += "    push.v global.a\n    pop.v.v global.b\n    push.v global.b\n";
        else
            source += "    push.v global.a\n";
        source += "    ret.v\nend\n";
        Game game(source);
        // Old chunks have no header, so one entry makes 12 bytes, just as long as the bare header
        // of a newer chunk. That length must not be taken to mean empty.
        EXPECT_EQ(GameImage(game.Image()).Chunk("VARI").length, uint32_t(12 * variables));
        Value result;
        game.Run("main", &result.v);
        EXPECT_EQ(result.v.real, 4);
    }
}

TEST(CodeFixup, ANewVariableChunkWithoutEntriesLeavesEmptyTables)
{
    {
        // The inner block ends this game before the next one loads. The counts stay 0 although the
        // source declares 3 and 5.
        Game game("vari globals=3 instances=0 max_locals=5\ncode main\n    exit.i\nend\n");
        // 12 header bytes and no entry: nothing is read.
        EXPECT_EQ(g_VariCounts.globals, 0);
        EXPECT_EQ(g_VariCounts.maxLocals, 0);
    }
    Game withEntry(
        "vari globals=3 instances=0 max_locals=5\ncode main\n    push.v global.a\n    exit.i\nend\n");
    // One reference adds an entry, and with it the declared counts are taken over.
    EXPECT_EQ(g_VariCounts.globals, 3);
    EXPECT_EQ(g_VariCounts.maxLocals, 5);
    // An instance count of 0 is read as 2.
    EXPECT_EQ(g_VariableInstanceCount, 2);
}

TEST(CodeFixup, ChainsThatLeaveTheCodeAreRefused)
{
    const std::vector<uint8_t> built = gamebuilder::BuildFromSource(kChains);
    const GameImage view(built);
    const auto vari = view.Chunk("VARI");
    const auto func = view.Chunk("FUNC");

    // The first occurrence of the first variable entry points past the file.
    std::vector<uint8_t> image = built;
    // 12 skips the chunk header and 16 leads to the entry's first-occurrence field. The value,
    // file size plus 64, appears unchanged in the message.
    PutU32(image, vari.payload + 12 + 16, uint32_t(image.size()) + 64);
    EXPECT_EQ(LoadError(image), "Error on load\nreference chain of variable x leaves the code at " +
                                    std::to_string(image.size() + 64) + "\n");

    // A chain distance that walks out of the code chunk.
    image = built;
    const auto entries = view.CodeEntries(false);
    const size_t first = view.Instructions(entries[0].bytecodeAt, entries[0].length)[0];
    // Keeps the flag bits of the operand and replaces the distance to the next occurrence with
    // 0x07FFFF00, about 134 million bytes.
    PutU32(image, first + 4, (U32(image, first + 4) & VM_VAR_FLAG_MASK) | 0x07FFFF00u);
    EXPECT_NE(LoadError(image).find("reference chain of variable x leaves the code"), std::string::npos);

    // The function chain's first occurrence pointing into the string table.
    image = built;
    // 4 skips the function count and 8 leads to the first-occurrence field. The target is inside
    // the file, so a check against the file size alone would not catch it.
    PutU32(image, func.payload + 4 + 8, uint32_t(view.Chunk("STRG").payload));
    EXPECT_NE(LoadError(image).find("reference chain of function record leaves the code"), std::string::npos);

    // A function count larger than the chunk.
    image = built;
    PutU32(image, func.payload, 1000);
    EXPECT_EQ(LoadError(image), "Error on load\nfunction chunk lists 1000 functions in " +
                                    std::to_string(func.length) + " bytes\n");
}

TEST(CodeFixup, CodeAndStringTablesThatLeaveTheFileAreRefused)
{
    const std::vector<uint8_t> built =
        gamebuilder::BuildFromSource("string \"s\"\ncode main\n    exit.i\nend\n");
    const GameImage view(built);
    const auto code = view.Chunk("CODE");
    const auto strings = view.Chunk("STRG");
    // The table starts with a count, so the word at 4 is the file offset of entry 0; the cases use
    // it to reach the entry's own fields.
    const size_t entry = U32(built, code.payload + 4);
    struct Case
    {
        // A file offset; value is the word put there and message the exact load error expected.
        size_t at;
        uint32_t value;
        const char* message;
    } cases[] = {
        {code.payload, 1000, "Error on load\nCODE: the entry table runs past the end of the chunk\n"},
        {code.payload + 4, 0xFFFFFF00u, "Error on load\nCODE entry 0: the entry lies outside the file\n"},
        {entry, 0xFFFFFF00u, "Error on load\nCODE entry 0: its name lies outside the file\n"},
        {entry + 4, 0x10000000u, "Error on load\nCODE entry 0: its bytecode lies outside the file\n"},
        {entry + 12, 0x7FFFFF00u, "Error on load\nCODE entry 0: its bytecode lies outside the file\n"},
        {entry + 16, 64, "Error on load\nCODE entry 0: its start offset lies outside its bytecode\n"},
        {strings.payload, 1000, "Error on load\nSTRG: the string table runs past the end of the chunk\n"},
        {strings.payload + 4, 0xFFFFFF00u, "Error on load\nSTRG entry 0 lies outside the file\n"},
        {U32(built, strings.payload + 4), 0x7FFFFFFFu,
         "Error on load\nSTRG entry 0 runs past the end of the file\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        // A fresh copy for each case, so that the error comes from a single damaged word.
        std::vector<uint8_t> image = built;
        PutU32(image, c.at, c.value);
        EXPECT_EQ(LoadError(image), c.message);
    }
}

} // namespace
