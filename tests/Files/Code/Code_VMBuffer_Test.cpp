// Pre-decoded code: the handler choice, the offset map, the shared decoding
// of blocks over the same words, and the code that decoding refuses.
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_VMBuffer.h"
#include "Files/Code/VM_TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace vmtest;

namespace
{

// Owned words for a buffer made by hand.
uint8_t* Words(std::initializer_list<uint32_t> words)
{
    uint8_t* bytes = new uint8_t[words.size() * 4];
    size_t i = 0;
    for (uint32_t w : words)
        memcpy(bytes + 4 * i++, &w, 4);
    return bytes;
}

TEST(VMDecode, FrequentShapesGetTheirSpecialisedHandlers)
{
    Game game(R"(
code txs_Script_s
    exit.i
end
code main locals=1
    local a
    push.e 1
    conv.i.v
    pop.v.v local.a
    push.e 1
    conv.i.v
    pop.v.v self.a
    push.v self.a
    push.v stack.a
    popz.v
    push.e 1
    conv.i.v mode=1
    call.i record 0
    call.i txs_Script_s 0
    call.i 499999 0
    call.i 500000 0
    call.i 100000 0
    call.v 0
    call.i "@@NewObject@@" 0
    call.i "@@NewTXSArray@@" 0
    push.s "n"
    conv.s.v
    call.i "@@NewObject@@" 2
    push.s "t"
    conv.s.v
    popz.v
    ret.v
    push.s "u"
    conv.s.v
end
script txs_Script_s txs_Script_s
)");
    CCode* code = game.Code("main");
    ASSERT_TRUE(DecodeCodeBuffer(code->m_bytecode));
    const VMHandler expected[] = {
        VM_Handlers[VM_SLOT_PUSH],
        DoConvIntToVar,
        DoPopLocal,
        VM_Handlers[VM_SLOT_PUSH],
        DoConvIntToVar,
        DoPopInstance,
        DoPushInstance,
        DoPushStackMember,
        VM_Handlers[VM_SLOT_POPZ],
        VM_Handlers[VM_SLOT_PUSH],
        VM_Handlers[VM_SLOT_CONV],
        DoCallBuiltin,
        DoCallScript,
        DoCall,
        DoCall,
        DoCallScript,
        DoCallValue,
        DoCallStructLiteral,
        DoCallArrayLiteral,
        // A struct literal's last name joined to its call (which keeps its
        // own handler for a branch to it).
        DoPushStringThenStructLiteral,
        DoConvStringToVar,
        DoCallStructLiteral,
        // A string constant made a value at once, unless the pair ends the
        // code.
        DoPushStringValue,
        DoConvStringToVar,
        VM_Handlers[VM_SLOT_POPZ],
        DoReturnValue,
        DoPushString,
        DoConvStringToVar,
    };
    const VMHandler* handlers = code->m_bytecode->m_handlers;
    for (size_t k = 0; k < std::size(expected); ++k)
        EXPECT_EQ(handlers[k], expected[k]) << "instruction " << k;
    // One spare null slot past the last instruction.
    EXPECT_EQ(handlers[std::size(expected)], nullptr);
}

TEST(VMDecode, TheOffsetMapNamesInstructionStartsOnly)
{
    // push.d (12 bytes), push.e (4), popz.i, popz.d
    uint8_t* words =
        Words({VM_MakeWord(VM_OP_PUSH, VM_TYPE_DOUBLE, 0, 0), 0, 0,
               VM_MakeWord(VM_OP_PUSH, VM_TYPE_IMMEDIATE, 0, 1), VM_MakeWord(VM_OP_POPZ, VM_TYPE_INT, 0, 0),
               VM_MakeWord(VM_OP_POPZ, VM_TYPE_DOUBLE, 0, 0)});
    VMBuffer buffer(24, 0, 0, words);
    ASSERT_TRUE(DecodeCodeBuffer(&buffer));
    const int32_t expected[] = {0, -1, -1, 1, 2, 3, 0};
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(buffer.OffsetMap()[i], expected[i]) << i;
    EXPECT_EQ(VMBuffer_IndexAt(&buffer, 4), -1);
    EXPECT_EQ(VMBuffer_IndexAt(&buffer, 2), -1);
    EXPECT_EQ(VMBuffer_IndexAt(&buffer, 12), 1);
    // At each instruction's word: where the code goes on after it (the next
    // instruction's offset and index), the last one going on at the end.
    const VMGoOn* goOn = VM_DecodedHeaderOf(buffer.m_handlers)->goOn;
    const struct
    {
        int32_t word, pc, nextIndex;
    } after[] = {{0, 12, 1}, {3, 16, 2}, {4, 20, 3}, {5, 24, 4}};
    for (const auto& a : after)
    {
        EXPECT_EQ(goOn[a.word].pc, a.pc) << a.word;
        EXPECT_EQ(goOn[a.word].nextIndex, a.nextIndex) << a.word;
    }
}

TEST(VMDecode, AnEmptyBufferHasOneNullHandlerAndOneMapEntry)
{
    VMBuffer buffer(0, 0, 0, nullptr);
    ASSERT_TRUE(DecodeCodeBuffer(&buffer));
    EXPECT_EQ(buffer.m_handlers[0], nullptr);
    EXPECT_EQ(buffer.OffsetMap()[0], 0);
}

TEST(VMDecode, BlocksOverTheSameWordsShareOneDecoding)
{
    Game game(R"(
code txs_Script_outer
    push.e 1
    conv.i.v
    ret.v
    entry txs_Script_inner
    push.e 2
    conv.i.v
    ret.v
end
)");
    CCode* outer = game.Code("txs_Script_outer");
    CCode* inner = game.Code("txs_Script_inner");
    ASSERT_EQ(outer->m_bytecode->m_words, inner->m_bytecode->m_words);
    EXPECT_EQ(inner->m_startOffset, 12);
    Value a, b;
    ExecuteCode(outer, nullptr, nullptr, &a.v, nullptr, 0, nullptr);
    ExecuteCode(inner, nullptr, nullptr, &b.v, nullptr, 0, nullptr);
    EXPECT_EQ(a.v.real, 1);
    EXPECT_EQ(b.v.real, 2);
    EXPECT_EQ(outer->m_bytecode->m_handlers, inner->m_bytecode->m_handlers);
    EXPECT_EQ(outer->m_bytecode->OffsetMap(), inner->m_bytecode->OffsetMap());
    EXPECT_EQ(DecodedCodeCache_Find(outer->m_bytecode->m_words), outer->m_bytecode);
}

TEST(VMDecode, TheCacheForgetsADecodingThatIsFreed)
{
    uint8_t* words =
        Words({VM_MakeWord(VM_OP_PUSH, VM_TYPE_IMMEDIATE, 0, 1), VM_MakeWord(VM_OP_POPZ, VM_TYPE_INT, 0, 0)});
    auto owner = std::make_unique<VMBuffer>(8, 0, 0, words, true);
    auto borrower = std::make_unique<VMBuffer>(8, 0, 0, words, true);
    ASSERT_TRUE(DecodeCodeBuffer(owner.get()));
    ASSERT_TRUE(DecodeCodeBuffer(borrower.get()));
    EXPECT_EQ(borrower->m_handlers, owner->m_handlers);

    // A buffer that only borrowed the decoding leaves the cache alone.
    VMBuffer::FreeDecoded(borrower.get());
    EXPECT_EQ(borrower->m_handlers, nullptr);
    EXPECT_EQ(DecodedCodeCache_Find(words), owner.get());
    ASSERT_TRUE(DecodeCodeBuffer(borrower.get()));

    // The owner goes first: the cache no longer names it, and the borrower
    // keeps a working decoding.
    const int32_t before = DecodedCodeCache_Count();
    owner.reset();
    EXPECT_EQ(DecodedCodeCache_Find(words), nullptr);
    EXPECT_EQ(DecodedCodeCache_Count(), before - 1);
    EXPECT_EQ(borrower->m_handlers[1], VM_Handlers[VM_SLOT_POPZ]);
    EXPECT_EQ(borrower->OffsetMap()[1], 1);

    // A new buffer over the same words decodes them afresh.
    VMBuffer fresh(8, 0, 0, words, true);
    ASSERT_TRUE(DecodeCodeBuffer(&fresh));
    EXPECT_NE(fresh.m_handlers, borrower->m_handlers);
    EXPECT_EQ(DecodedCodeCache_Find(words), &fresh);
    borrower.reset();
    VMBuffer::FreeDecoded(&fresh);
    delete[] words;
}

struct Refusal
{
    const char* body;
    const char* reason;
};

TEST(VMDecode, MalformedCodeIsRefusedBeforeItRuns)
{
    const Refusal cases[] = {
        // b -2 from offset 24 lands inside the push.d operand.
        {"push.d 1.5\nb -2\nexit.i",
         "instruction at 00000018 branches into the middle of an instruction or outside the code"},
        {"b 100\nexit.i",
         "instruction at 0000000c branches into the middle of an instruction or outside the code"},
        {"b -10\nexit.i",
         "instruction at 0000000c branches into the middle of an instruction or outside the code"},
        {".word 0xC0000000", "instruction at 0000000c runs past the end of the code"},
        {".word 0xC0000000\n.word 0", "instruction at 0000000c runs past the end of the code"},
        {".word 0x81000000\nexit.i", "instruction at 0000000c lacks its operand"},
        {".word 0x19020000\nexit.i", "instruction at 0000000c lacks its operand"},
        // push.l, push.g and push.b read their variable word whatever type1
        // says: with type e their operand flag brings no bytes, at the end
        // of the code or before another instruction.
        {".word 0xC10F0000", "instruction at 0000000c lacks its operand"},
        {".word 0xC20F0000", "instruction at 0000000c lacks its operand"},
        {".word 0xC30F0000\nexit.i", "instruction at 0000000c lacks its operand"},
        {".word 0xC2080000\nexit.i", "instruction at 0000000c lacks its operand"},
    };
    for (const Refusal& c : cases)
    {
        SCOPED_TRACE(c.body);
        Game game(std::string("code main\n    call.i record 0\n    popz.v\n") + c.body + "\nend\n");
        EXPECT_EQ(game.RunError("main"), std::string("Malformed code in main: ") + c.reason);
        // Nothing of the block ran.
        EXPECT_TRUE(Recorded().empty());
    }
}

TEST(VMDecode, ABranchToTheEndLeavesTheBlock)
{
    Game game(R"(
code main
    push.e 4
    conv.i.v
    b @end
    call.i record 0
    popz.v
@end:
end
)");
    Value result;
    game.Run("main", &result.v);
    EXPECT_TRUE(Recorded().empty());
    EXPECT_EQ(result.v.real, 4);
}

TEST(VMDecode, ConditionalBranches)
{
    Game game(R"(
code main
    push.b true
    bt @taken
    call.i record 0
    popz.v
@taken:
    push.b true
    bf @end
    push.e 1
    conv.i.v
    call.i record 1
    popz.v
@end:
    exit.i
end
)");
    Value result;
    game.Run("main", &result.v);
    ASSERT_EQ(Recorded().size(), 1u);
    EXPECT_EQ(Recorded()[0].arguments.size(), 1u);
}

} // namespace
