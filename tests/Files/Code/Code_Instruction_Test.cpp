/*
 * Pins the bit layout of instruction words by building words, reading their fields back and
 * comparing both with fixed values. A word has its opcode in the top byte, two type nibbles below
 * it and 16 bits for an immediate or a comparison mode; branches and variable operands divide
 * their bits differently and have tests of their own. The last tests cover the distances between
 * linked variable references and the translation of words from the old opcode numbering. The tests
 * share no state and can run in any order.
 */
#include "Files/Code/Code_Instruction.h"

#include <gtest/gtest.h>

#include <string>

TEST(CodeInstruction, OpcodeTable)
{
    struct Case
    {
        uint8_t opcode;
        const char* name;
        // Forms of one instruction share a slot: pop and popv both use 5, and call and callv share
        // 25 and even the name.
        uint8_t slot;
        // How many type suffixes follow the name when it is written out, as the two in pop.v.i.
        int suffixes;
        bool operand;
    };
    const Case cases[] = {
        {VM_OP_PUSH, "push", 0, 1, true},
        {VM_OP_PUSHV, "pushv", 0, 1, false},
        {VM_OP_PUSH_LOCAL, "push.l", 1, 1, true},
        {VM_OP_PUSH_GLOBAL, "push.g", 2, 1, true},
        {VM_OP_PUSH_BUILTIN, "push.b", 3, 1, true},
        {VM_OP_PUSH_I, "push.i", 4, 1, false},
        {VM_OP_POP, "pop", 5, 2, true},
        {VM_OP_POPV, "popv", 5, 2, false},
        {VM_OP_DUP, "dup", 6, 1, false},
        {VM_OP_CONV, "conv", 7, 2, false},
        {VM_OP_MUL, "mul", 8, 2, false},
        {VM_OP_DIV, "div", 9, 2, false},
        {VM_OP_REM, "rem", 10, 2, false},
        {VM_OP_MOD, "mod", 11, 2, false},
        {VM_OP_ADD, "add", 12, 2, false},
        {VM_OP_SUB, "sub", 13, 2, false},
        {VM_OP_AND, "and", 14, 2, false},
        {VM_OP_OR, "or", 15, 2, false},
        {VM_OP_XOR, "xor", 16, 2, false},
        {VM_OP_NEG, "neg", 17, 2, false},
        {VM_OP_NOT, "not", 18, 2, false},
        {VM_OP_SHL, "shl", 19, 2, false},
        {VM_OP_SHR, "shr", 20, 2, false},
        {VM_OP_SET, "set", 21, 2, false},
        {VM_OP_B, "b", 22, 0, false},
        {VM_OP_BT, "bt", 23, 0, false},
        {VM_OP_BF, "bf", 24, 0, false},
        {VM_OP_CALL, "call", 25, 1, true},
        {VM_OP_CALLV, "call", 25, 1, false},
        {VM_OP_PUSHENV, "pushenv", 26, 0, false},
        {VM_OP_POPENV, "popenv", 27, 0, false},
        {VM_OP_RET, "ret", 28, 1, false},
        {VM_OP_EXIT, "exit", 29, 1, false},
        {VM_OP_POPZ, "popz", 30, 1, false},
        {VM_OP_BREAK, "break", 31, 0, true},
    };
    for (const Case& c : cases)
    {
        // The type nibbles stay 0, which matters for break: with type 0 it has an operand, while
        // VM_BREAK_WORD, with type 15, is a lone word of 4 bytes.
        uint32_t word = uint32_t(c.opcode) << 24;
        EXPECT_STREQ(VM_OpcodeName(c.opcode, word), c.name) << std::hex << int(c.opcode);
        EXPECT_EQ(VM_OpcodeSlot(c.opcode), c.slot) << c.name;
        EXPECT_EQ(VM_SuffixCount(c.opcode), c.suffixes) << c.name;
        EXPECT_EQ(VM_HasOperand(word), c.operand) << c.name;
    }
    EXPECT_STREQ(VM_OpcodeName(0x9F, 0x9F000000u), "unknown");
    EXPECT_STREQ(VM_OpcodeName(0x01, 0x01000000u), "unknown");
}

TEST(CodeInstruction, BreakSubCodesNameThemselves)
{
    const char* names[] = {"break",    "chkindex",   "pushaf",    "popaf",    "pushac",
                           "setowner", "isstaticok", "setstatic", "savearef", "restorearef"};
    // Sub-codes count downwards from 0, so the negated code is the index: -5 is names[5],
    // "setowner".
    for (int sub = 0; sub >= -9; --sub)
        EXPECT_STREQ(VM_OpcodeName(VM_OP_BREAK, VM_MakeWord(VM_OP_BREAK, 15, 15, sub)), names[-sub]);
    // A sub-code without a name of its own falls back to "break", as the positive 7 below does.
    EXPECT_STREQ(VM_OpcodeName(VM_OP_BREAK, VM_MakeWord(VM_OP_BREAK, 15, 15, VM_BREAK_ISNULLISH)), "break");
    EXPECT_STREQ(VM_OpcodeName(VM_OP_BREAK, VM_MakeWord(VM_OP_BREAK, 15, 15, 7)), "break");
    EXPECT_EQ(VM_MakeWord(VM_OP_BREAK, VM_TYPE_IMMEDIATE, VM_TYPE_IMMEDIATE, 0), VM_BREAK_WORD);
}

TEST(CodeInstruction, TypesSizesAndLengths)
{
    const char* suffixes[16] = {".d", ".f", ".i", ".l", ".b", ".v", ".s", ".ds",
                                ".~", ".u", "",   "",   "",   "",   "",   ".e"};
    // Bytes that follow the word in the code; the next table has the bytes the value takes on the
    // stack. They differ where the code holds only a reference: a variable has a 4-byte operand
    // but a 16-byte entry. Type 15 is the reverse, with no operand because its value sits in the
    // word, and a 4-byte entry.
    const int operand[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    const int entry[16] = {8, 4, 4, 8, 4, 16, 8, 8, 0, 0, 0, 0, 0, 0, 0, 4};
    for (int t = 0; t < 16; ++t)
    {
        EXPECT_STREQ(VM_TypeSuffix(t), suffixes[t]) << t;
        EXPECT_EQ(VM_OperandSize(t), operand[t]) << t;
        EXPECT_EQ(VM_StackEntrySize(t), entry[t]) << t;
        // Only the low nibble names the type.
        EXPECT_EQ(VM_OperandSize(t | 0xF0), operand[t]) << t;
    }
    // The letter is the suffix without its dot, and it is empty for a type that has no suffix.
    EXPECT_STREQ(VM_TypeLetter(VM_TYPE_DEBUGSTR), "ds");
    EXPECT_STREQ(VM_TypeLetter(12), "");

    struct Case
    {
        uint32_t word;
        int length;
    };
    // The word takes 4 bytes and the operand is added to it: pushing a double is 4 + 8 = 12, an
    // int 4 + 4 = 8. Instructions that take no operand, such as popv and the branches, stay at 4
    // whatever their type nibbles say.
    const Case cases[] = {
        {VM_MakeWord(VM_OP_PUSH, VM_TYPE_DOUBLE, 0, 0), 12},
        {VM_MakeWord(VM_OP_PUSH, VM_TYPE_INT, 0, 0), 8},
        {VM_MakeWord(VM_OP_PUSH, VM_TYPE_IMMEDIATE, 0, 5), 4},
        {VM_MakeWord(VM_OP_PUSH, VM_TYPE_DEBUGSTR, 0, 0), 8},
        {VM_MakeWord(VM_OP_POP, VM_TYPE_VARIABLE, VM_TYPE_VARIABLE, -7), 8},
        {VM_MakeWord(VM_OP_POPV, VM_TYPE_VARIABLE, VM_TYPE_DOUBLE, -1), 4},
        {VM_MakeWord(VM_OP_PUSH_I, VM_TYPE_IMMEDIATE, 0, -1), 4},
        {VM_MakeBranch(VM_OP_B, -3), 4},
        {VM_BREAK_WORD, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VM_InstructionLength(c.word), c.length) << std::hex << c.word;
}

TEST(CodeInstruction, FieldsRoundTrip)
{
    uint32_t w = VM_MakeModeWord(VM_OP_SET, VM_TYPE_INT, VM_TYPE_VARIABLE, VM_CMP_GE);
    // From the top: opcode 15, second type 5, first type 2, comparison 05, and an unused zero
    // byte.
    EXPECT_EQ(w, 0x15520500u);
    EXPECT_EQ(VM_Type1(w), VM_TYPE_INT);
    EXPECT_EQ(VM_Type2(w), VM_TYPE_VARIABLE);
    EXPECT_EQ(VM_Mode(w), VM_CMP_GE);
    // The low 16 bits are signed, so 0x8000 reads back as -32768.
    EXPECT_EQ(VM_Immediate(VM_MakeWord(VM_OP_PUSH_I, 15, 0, -32768)), -32768);

    // Offsets are 23-bit signed numbers, and the list holds both limits. -1 is stored as 0x7FFFFF
    // and has to be sign-extended from bit 22 when it is read.
    const int32_t offsets[] = {0, 1, -1, 0x3FFFFF, -0x400000, -17};
    for (int32_t o : offsets)
    {
        uint32_t b = VM_MakeBranch(VM_OP_BF, o);
        EXPECT_EQ(VM_Opcode(b), VM_OP_BF);
        EXPECT_EQ(VM_BranchOffset(b), o);
        // Bit 23 (the struct form of pushenv) lies outside the offset.
        EXPECT_EQ(VM_BranchOffset(b | 0x800000u), o);
    }
    EXPECT_TRUE(VM_BranchOffsetFits(-0x400000));
    // One past the upper limit: it would set bit 22 and read back as -0x400000.
    EXPECT_FALSE(VM_BranchOffsetFits(0x400000));

    // Bit 15 of the immediate turns a dup into a swap. The low bits then hold the size of the top
    // part, 3, and the bits from 11 up the size of the part below it, 2.
    uint32_t dup = VM_MakeWord(VM_OP_DUP, VM_TYPE_VARIABLE, 0, 0x8000 | 3 | (2 << 11));
    EXPECT_TRUE(VM_DupIsSwap(dup));
    EXPECT_EQ(VM_DupSwapTop(dup), 3);
    EXPECT_EQ(VM_DupSwapBelow(dup), 2);
    // A plain dup stores one less than its count, so 4 means 5.
    EXPECT_EQ(VM_DupCount(VM_MakeWord(VM_OP_DUP, VM_TYPE_INT, 0, 4)), 5);

    // The low byte is the depth, 5, and the high byte a signed adjustment: 0xFE is -2.
    uint32_t swap = VM_MakeWord(VM_OP_POP, VM_TYPE_IMMEDIATE, VM_TYPE_INT, 0xFE05);
    EXPECT_EQ(VM_PopSwapDepth(swap), 5);
    EXPECT_EQ(VM_PopSwapAdjust(swap), -2);
    EXPECT_TRUE(VM_PopEnvIsExit(0xBBF00000u));
    EXPECT_FALSE(VM_PopEnvIsExit(VM_MakeBranch(VM_OP_POPENV, -4)));
    EXPECT_TRUE(VM_PushEnvIsStruct(VM_MakeBranch(VM_OP_PUSHENV, 2) | 0x800000u));

    // The count takes the low 13 bits and the flags the top three, so 0xFFFF splits into 0x1FFF
    // and 7.
    EXPECT_EQ(VM_MakeArgumentWord(3, VM_CODE_FLAG_NO_LOCALS), 0x8003);
    EXPECT_EQ(VM_ArgumentWordCount(0xFFFF), 0x1FFF);
    EXPECT_EQ(VM_ArgumentWordFlags(0xFFFF), 7);
}

TEST(CodeInstruction, VariableOperand)
{
    // Plain access: no index, target in the immediate.
    const uint32_t plain = VM_VAR_NO_INDEX | VM_VAR_TARGET_IMMEDIATE;
    EXPECT_FALSE(VM_VarReadPopsIndex(plain));
    EXPECT_FALSE(VM_VarWritePopsIndex(plain));
    EXPECT_FALSE(VM_VarTargetOnStack(plain));
    // Bits 31 and 28: indexed by reference for a write; a read pops the index, a write does not.
    const uint32_t forWrite = VM_VAR_NO_INDEX | VM_VAR_BY_REFERENCE;
    EXPECT_TRUE(VM_VarForWrite(forWrite));
    EXPECT_TRUE(VM_VarReadPopsIndex(forWrite));
    EXPECT_FALSE(VM_VarWritePopsIndex(forWrite));
    EXPECT_TRUE(VM_VarTargetOnStack(forWrite));
    // Array access pops both.
    EXPECT_TRUE(VM_VarReadPopsIndex(0));
    EXPECT_TRUE(VM_VarWritePopsIndex(0));

    const uint32_t word = VM_MakeWord(VM_OP_PUSH, VM_TYPE_VARIABLE, 0, 5);
    // The instance-id bit adds 100000 to the immediate, 5 here, since ids of that size do not fit
    // into its 16 bits.
    EXPECT_EQ(VM_VarImmediateTarget(word, plain | VM_VAR_INSTANCE_ID), 100005);
    EXPECT_EQ(VM_VarImmediateTarget(VM_MakeWord(VM_OP_PUSH, 5, 0, VM_TARGET_STATIC), plain), -16);
}

TEST(CodeInstruction, ChainDistanceAndFixup)
{
    struct Case
    {
        uint32_t operand;
        bool oldFormat;
        int32_t distance;
    };
    // Bits above the sign bit are not part of the distance: 0xA0000010 gives 16 in both formats.
    // 0x0FFFFFFC fills bit 27, so its low 28 bits read as -4.
    const Case cases[] = {
        {0xA0000010u, false, 16},         {0xA7FFFFF8u, false, 0x7FFFFF8},
        {0xA8000000u, false, -0x8000000}, // bit 27 is the sign in the current format
        {0x0FFFFFFCu, false, -4},         {0xA0000010u, true, 16},
        {0x08000000u, true, 0x8000000},   // ... but a magnitude bit in the old one
        {0x10000000u, true, -0x10000000}, // where bit 28 is the sign
    };
    for (const Case& c : cases)
        EXPECT_EQ(VM_VarChainDistance(c.operand, c.oldFormat), c.distance) << std::hex << c.operand;

    // The fix-up keeps bits 27-31 and writes 27 bits of id.
    EXPECT_EQ(VM_VarFixup(0xB8000010u, 100003), 0xB8000000u | 100003u);
    // An id wider than 27 bits is cut so that it cannot reach the kept bits: 0x0FFFFFFF becomes
    // 0x07FFFFFF, and together with the kept 0xA0000000 that makes 0xA7FFFFFF.
    EXPECT_EQ(VM_VarFixup(0xA0000010u, 0x0FFFFFFF), 0xA7FFFFFFu);
    EXPECT_EQ(VM_VarId(VM_VarFixup(0xF8000000u, 100000)), 100000u);
}

TEST(CodeInstruction, OldOpcodeRemap)
{
    for (uint32_t old = 0; old < 32; ++old)
    {
        // 1 to 16 move up by 4, the six comparisons 17 to 22 all become 21, 23 to 30 move down by
        // 1, and 0 and 31 stay.
        uint32_t expected = old == 0 ? 0 : old <= 16 ? old + 4 : old <= 22 ? 21 : old <= 30 ? old - 1 : 31;
        EXPECT_EQ(VM_OldOpcodeRemap[old], expected) << old;
    }
    struct Case
    {
        uint32_t oldWord;
        uint32_t newWord;
    };
    // Only the low five bits of the opcode byte are remapped; the top three carry over. 0x41 is
    // 0x40 + 1 and becomes 0x40 + 5 = 0x45, and 0xDA is 0xC0 + 26 and becomes 0xC0 + 25 = 0xD9.
    // Six comparisons share one new opcode, so which one it was moves into bits 8 to 15 as the old
    // opcode less 16: 0x11 gives 1 and 0x16 gives 6.
    const Case cases[] = {
        {0x11550000u, 0x15550100u},                             // first comparison: set, kind 1
        {0x16220000u, 0x15220600u},                             // last comparison: kind 6
        {0x1152AB00u, 0x15520100u},                             // bits 8-15 are rewritten
        {0x17000000u, 0x16000000u}, {0xB7000005u, 0xB6000005u}, // b keeps its offset
        {0x1F000000u, 0x1F000000u}, {0xFFFF0000u, 0xFFFF0000u},
        {0x41250008u, 0x45250008u}, // pop keeps its flag bits and fields
        {0xC0050001u, 0xC0050001u}, {0xDA020002u, 0xD9020002u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VM_RemapOldWord(c.oldWord), c.newWord) << std::hex << c.oldWord;
}
