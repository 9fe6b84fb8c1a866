// CODE entries in both formats, the encoding of every instruction form, the
// old opcode numbering, and the VARI and FUNC reference chains.
#include "GameImage.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <set>

using gamebuilder::BuildFromSource;
using gamebuilder_test::CodeEntryView;
using gamebuilder_test::GameImage;

namespace
{

// Gives the message of the Error that building `source` throws. When nothing is thrown it gives
// "no error", so a caller that searches for the expected text fails and prints that instead of
// passing by accident. Exceptions of other types are not caught here and fail the test by
// themselves.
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

uint32_t Lo(uint64_t v)
{
    return static_cast<uint32_t>(v);
}
uint32_t Hi(uint64_t v)
{
    return static_cast<uint32_t>(v >> 32);
}

// One row per source line. The words are what a build without a bytecode line must give, and `old`
// decides whether OldNumberingRoundTripsThroughTheRemap builds the row again for version 14.
struct Encoding
{
    const char* text;
    std::vector<uint32_t> words; // in the current numbering
    bool old = true;             // can be written for version 14 and older
};

// Every instruction form the assembler knows, with the words it must give.
const std::vector<Encoding>& Encodings()
{
    // Static, so the table is built once and both tests that loop over it share it. Some operands
    // pack two values into the low half of the word: pop.e.v 5 -2 puts 5 in the low byte and -2 in
    // the next, giving 0xFE05, and dup.i swap 3 2 gives 0x8000 + 0x1000 + 3 = 0x9003. A variable
    // or function named once has no further use to point to, so the rest of its operand is zero,
    // as in 0xA0000000 for self.x. The target 100005 is written as 5 in the word, and the
    // operand's top bits become 0xE0000000.
    static const std::vector<Encoding> table = {
        {"push.i 5", {VM_MakeWord(VM_OP_PUSH, VM_TYPE_INT, 0, 0), 5}},
        {"push.i -1", {VM_MakeWord(VM_OP_PUSH, VM_TYPE_INT, 0, 0), 0xFFFFFFFFu}},
        {"push.d 1.5",
         {VM_MakeWord(VM_OP_PUSH, VM_TYPE_DOUBLE, 0, 0), Lo(std::bit_cast<uint64_t>(1.5)),
          Hi(std::bit_cast<uint64_t>(1.5))}},
        {"push.f 0.25", {VM_MakeWord(VM_OP_PUSH, VM_TYPE_FLOAT, 0, 0), std::bit_cast<uint32_t>(0.25f)}},
        {"push.l -2", {VM_MakeWord(VM_OP_PUSH, VM_TYPE_LONG, 0, 0), 0xFFFFFFFEu, 0xFFFFFFFFu}},
        {"push.b true", {VM_MakeWord(VM_OP_PUSH, VM_TYPE_BOOL, 0, 0), 1}},
        {"push.e -3", {VM_MakeWord(VM_OP_PUSH, VM_TYPE_IMMEDIATE, 0, -3)}},
        {"push.ds 7", {VM_MakeWord(VM_OP_PUSH, VM_TYPE_DEBUGSTR, 0, 0), 7}},
        {"push.v self.x", {VM_MakeWord(VM_OP_PUSH, VM_TYPE_VARIABLE, 0, -1), 0xA0000000u}},
        {"push.v [array]global.x", {VM_MakeWord(VM_OP_PUSH, VM_TYPE_VARIABLE, 0, -5), 0x20000000u}},
        {"push.v [array,stacktop]global.x", {VM_MakeWord(VM_OP_PUSH, VM_TYPE_VARIABLE, 0, -5), 0x00000000u}},
        {"push.v [stacktop]other.x", {VM_MakeWord(VM_OP_PUSH, VM_TYPE_VARIABLE, 0, -2), 0x80000000u}},
        {"push.v [array][stacktop][ref]self.x",
         {VM_MakeWord(VM_OP_PUSH, VM_TYPE_VARIABLE, 0, -1), 0x10000000u},
         false},
        {"pop.v.v [ref][stacktop]self.x", {VM_MakeWord(VM_OP_POP, 5, 5, -1), 0x90000000u}, false},
        {"push.v 100005.x", {VM_MakeWord(VM_OP_PUSH, VM_TYPE_VARIABLE, 0, 5), 0xE0000000u}},
        {"push.v 12.x", {VM_MakeWord(VM_OP_PUSH, VM_TYPE_VARIABLE, 0, 12), 0xA0000000u}},
        {"push.v stack.x", {VM_MakeWord(VM_OP_PUSH, VM_TYPE_VARIABLE, 0, -9), 0xA0000000u}},
        {"push.v -10.x", {VM_MakeWord(VM_OP_PUSH, VM_TYPE_VARIABLE, 0, -10), 0xA0000000u}},
        {"push.v argument.argument0", {VM_MakeWord(VM_OP_PUSH, VM_TYPE_VARIABLE, 0, -15), 0xA0000000u}},
        {"pushv.v other", {VM_MakeWord(VM_OP_PUSHV, VM_TYPE_VARIABLE, 0, -2)}},
        {"push.l.v local.i", {VM_MakeWord(VM_OP_PUSH_LOCAL, VM_TYPE_VARIABLE, 0, -7), 0xA0000000u}, false},
        {"push.g.v global.g", {VM_MakeWord(VM_OP_PUSH_GLOBAL, VM_TYPE_VARIABLE, 0, -5), 0xA0000000u}, false},
        {"push.b.v builtin.room",
         {VM_MakeWord(VM_OP_PUSH_BUILTIN, VM_TYPE_VARIABLE, 0, -6), 0xA0000000u},
         false},
        {"push.i.e 300", {VM_MakeWord(VM_OP_PUSH_I, VM_TYPE_IMMEDIATE, 0, 300)}, false},
        {"pop.v.i local.i", {VM_MakeWord(VM_OP_POP, VM_TYPE_VARIABLE, VM_TYPE_INT, -7), 0xA0000000u}},
        {"pop.i.d static.s", {VM_MakeWord(VM_OP_POP, VM_TYPE_INT, VM_TYPE_DOUBLE, -16), 0xA0000000u}},
        {"pop.v.~ outer.k", {VM_MakeWord(VM_OP_POP, VM_TYPE_VARIABLE, VM_TYPE_DELETE, -12), 0xA0000000u}},
        {"pop.e.v 5 -2", {VM_MakeWord(VM_OP_POP, VM_TYPE_IMMEDIATE, VM_TYPE_VARIABLE, 0xFE05)}},
        {"popv.v.d 100", {VM_MakeWord(VM_OP_POPV, VM_TYPE_VARIABLE, VM_TYPE_DOUBLE, 100)}},
        {"dup.v 1", {VM_MakeWord(VM_OP_DUP, VM_TYPE_VARIABLE, 0, 1)}},
        {"dup.i swap 3 2", {VM_MakeWord(VM_OP_DUP, VM_TYPE_INT, 0, 0x8000 | 3 | (2 << 11))}},
        {"conv.i.v", {VM_MakeWord(VM_OP_CONV, VM_TYPE_INT, VM_TYPE_VARIABLE, 0)}},
        {"conv.v.b mode=1", {VM_MakeModeWord(VM_OP_CONV, VM_TYPE_VARIABLE, VM_TYPE_BOOL, 1)}},
        {"add.v.v mode=2", {VM_MakeModeWord(VM_OP_ADD, 5, 5, 2)}},
        {"mul.d.i", {VM_MakeWord(VM_OP_MUL, VM_TYPE_DOUBLE, VM_TYPE_INT, 0)}},
        {"shr.i.i unsigned", {VM_MakeWord(VM_OP_SHR, 2, 2, 0x8000)}},
        {"neg.l.l", {VM_MakeWord(VM_OP_NEG, 3, 3, 0)}},
        {"not.b.b mode=1", {VM_MakeModeWord(VM_OP_NOT, 4, 4, 1)}},
        {"set.i.v lt", {VM_MakeModeWord(VM_OP_SET, 2, 5, VM_CMP_LT)}},
        {"set.s.s ne", {VM_MakeModeWord(VM_OP_SET, 6, 6, VM_CMP_NE)}},
        {"set.v.v gt", {VM_MakeModeWord(VM_OP_SET, 5, 5, VM_CMP_GT)}},
        {"set.v.v seq", {VM_MakeModeWord(VM_OP_SET, 5, 5, VM_CMP_STRICT_EQ)}, false},
        {"set.v.v 11", {VM_MakeModeWord(VM_OP_SET, 5, 5, VM_CMP_IN)}, false},
        {"b 3", {VM_MakeBranch(VM_OP_B, 3)}},
        {"bf -1", {VM_MakeBranch(VM_OP_BF, -1)}},
        {"bt 0", {VM_MakeBranch(VM_OP_BT, 0)}},
        {"call.v 2", {VM_MakeWord(VM_OP_CALLV, VM_TYPE_VARIABLE, 0, 2)}},
        {"call.i 42 3", {VM_MakeWord(VM_OP_CALL, VM_TYPE_INT, 0, 3), 42}},
        {"call.i \"@@NewObject@@\" 1", {VM_MakeWord(VM_OP_CALL, VM_TYPE_INT, 0, 1), 0}},
        {"push.i script_f", {VM_MakeWord(VM_OP_PUSH, VM_TYPE_INT, 0, 0), 0}},
        {"pushenv struct", {0xBA800000u}},
        {"popenv exit", {0xBBF00000u}},
        {"ret.v", {VM_MakeWord(VM_OP_RET, VM_TYPE_VARIABLE, 0, 0)}},
        {"exit.i", {VM_MakeWord(VM_OP_EXIT, VM_TYPE_INT, 0, 0)}},
        {"popz.s", {VM_MakeWord(VM_OP_POPZ, VM_TYPE_STRING, 0, 0)}},
        {"break", {VM_BREAK_WORD}},
        {"break -10", {0xFFFFFFF6u}},
        {"chkindex", {0xFFFFFFFFu}},
        {"setowner", {0xFFFFFFFBu}},
        {"restorearef", {0xFFFFFFF7u}},
        {".word 0x12345678", {0x12345678u}},
    };
    // Returning a reference is sound because the table lives until the program ends, so callers
    // may keep pointers to its rows.
    return table;
}

// Reads the bytecode of an entry as 32-bit words, instruction words and operands alike. The length
// must be a multiple of 4, or the last read goes past the entry. A child entry shares its parent's
// start and length, so for a child this gives the parent's words as well.
std::vector<uint32_t> Words(const GameImage& img, const CodeEntryView& e)
{
    std::vector<uint32_t> w;
    for (uint32_t k = 0; k < e.length; k += 4)
        w.push_back(img.U32(e.bytecodeAt + k));
    return w;
}

} // namespace

// Builds a one-instruction program per row, so the entry's bytecode is that instruction and
// nothing else, and the whole word list can be compared. The trace names the failing row, since
// every row runs through the same lines.
TEST(GameBuilderCode, EveryInstructionForm)
{
    for (const Encoding& e : Encodings())
    {
        SCOPED_TRACE(e.text);
        GameImage img(BuildFromSource(std::string("code c\n  ") + e.text + "\nend\n"));
        auto entries = img.CodeEntries(false);
        // An assertion that ends the test, because entries[0] is read right after it.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(Words(img, entries[0]), e.words);
        // The operand size follows from the word, as the loader steps over it.
        if (std::string(e.text) != ".word 0x12345678")
        {
            // The walker must find one instruction in the range. If it took the operand for
            // shorter than it is, the rest would be counted as another instruction. The .word row
            // is left out because it is an arbitrary value and need not decode to anything.
            EXPECT_EQ(img.Instructions(entries[0].bytecodeAt, entries[0].length).size(), 1u);
        }
    }
}

// Both labels are used before they are defined, so their offsets can only be filled in once the
// later code has been placed.
TEST(GameBuilderCode, PushOfALabelWritesItsByteOffset)
{
    GameImage img(BuildFromSource(R"(
code c
  push.i @there
  push.i @here
@here:
  push.e 1
@there:
  exit.i
end
)"));
    auto e = img.CodeEntries(false);
    ASSERT_EQ(e.size(), 1u);
    // Each push.i takes 8 bytes, a word and its operand. The two of them fill bytes 0 to 15, which
    // puts @here at 16; push.e holds its value inside the word and takes 4 bytes, which puts
    // @there at 20.
    EXPECT_EQ(Words(img, e[0]), (std::vector<uint32_t>{VM_MakeWord(VM_OP_PUSH, VM_TYPE_INT, 0, 0), 20,
                                                       VM_MakeWord(VM_OP_PUSH, VM_TYPE_INT, 0, 0), 16,
                                                       VM_MakeWord(VM_OP_PUSH, VM_TYPE_IMMEDIATE, 0, 1),
                                                       VM_MakeWord(VM_OP_EXIT, VM_TYPE_INT, 0, 0)}));
    // A label that is never defined must stop the build rather than leave a placeholder offset in
    // the file.
    EXPECT_THROW(BuildFromSource("code c\n  push.i @nowhere\nend\n"), gamebuilder::Error);
}

// `inner` opens in the middle of `first`, so it is an entry into the same words and not a block of
// its own. Offsets inside `first`: push.i at 0, push.d at 8, b at 20, push.e at 24 where inner
// starts, and ret.i at 28 under @end, for 32 bytes in all.
TEST(GameBuilderCode, NewFormatEntriesAndChildren)
{
    GameImage img(BuildFromSource(R"(
bytecode 15
code first args=2 flags=arguments|no_locals
  local a
  local b 7
  push.i 5
  push.d 1.5
  b @end
  entry inner args=1 locals=3 flags=keep_locals local=p,q
  local r
  push.e -2
@end:
  ret.i
end
code second locals=9
  exit.i
end
)"));
    auto e = img.CodeEntries(false);
    // The child has its own table entry, directly after its parent and before the next top-level
    // block. The checks below rely on that order.
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].name, "first");
    EXPECT_EQ(e[1].name, "inner");
    EXPECT_EQ(e[2].name, "second");

    EXPECT_EQ(e[0].length, 32u);
    // Without locals= the count comes from the number of local lines, here two, and not from the
    // highest index, which is 7.
    EXPECT_EQ(e[0].locals, 2);
    EXPECT_EQ(e[0].argWord, VM_MakeArgumentWord(2, VM_CODE_FLAG_ARGUMENTS_OBJECT | VM_CODE_FLAG_NO_LOCALS));
    EXPECT_EQ(e[0].start, 0u);
    // The bytecode lies before the entries, so the relative offset is negative,
    // and it counts from the offset field itself.
    EXPECT_LT(e[0].relative, 0);
    // The offset field lies 12 bytes into the entry, so adding the stored value to entryAt + 12
    // must lead back to the bytecode.
    EXPECT_EQ(int64_t(e[0].bytecodeAt), int64_t(e[0].entryAt) + 12 + e[0].relative);
    EXPECT_EQ(img.U32(e[0].bytecodeAt), VM_MakeWord(VM_OP_PUSH, VM_TYPE_INT, 0, 0));
    EXPECT_EQ(img.U32(e[0].bytecodeAt + 4), 5u);
    // The branch follows push.i with 8 bytes and push.d with 12, so its word is at byte 20.
    const uint32_t branch = img.U32(e[0].bytecodeAt + 20);
    EXPECT_EQ(VM_Opcode(branch), VM_OP_B);
    // Branch offsets count words from the branch itself. From byte 20 to @end at byte 28 that is
    // 2; the entry line in between adds no word to the code.
    EXPECT_EQ(e[0].bytecodeAt + 20 + 4 * VM_BranchOffset(branch), e[0].bytecodeAt + 28); // @end

    // The child runs the parent's words from its own start.
    EXPECT_EQ(e[1].bytecodeAt, e[0].bytecodeAt);
    EXPECT_EQ(e[1].length, e[0].length);
    // The start is a byte offset into the shared bytecode: the 24 bytes of push.i, push.d and b
    // come before the child.
    EXPECT_EQ(e[1].start, 24u);
    EXPECT_EQ(e[1].locals, 3);
    EXPECT_EQ(e[1].argWord, VM_MakeArgumentWord(1, VM_CODE_FLAG_KEEP_LOCALS));
    EXPECT_EQ(int64_t(e[1].bytecodeAt), int64_t(e[1].entryAt) + 12 + e[1].relative);

    // A locals= value is taken as given even when no local is named: the count is 9 while the name
    // record of `second` is empty.
    EXPECT_EQ(e[2].locals, 9);
    EXPECT_EQ(e[2].argWord, 0);
    // Blocks are packed without a gap, so `second` begins right behind the 32 bytes of `first`.
    EXPECT_EQ(e[2].bytecodeAt, e[0].bytecodeAt + 32);
    EXPECT_EQ(Words(img, e[2]), std::vector<uint32_t>{VM_MakeWord(VM_OP_EXIT, VM_TYPE_INT, 0, 0)});

    // The local-name table after the FUNC entries: one record per code entry.
    const auto func = img.Chunk("FUNC");
    // The local-name table has no offset of its own. It is found by stepping over the function
    // count and that many 12-byte entries.
    size_t p = func.payload + 4 + 12 * img.U32(func.payload);
    ASSERT_EQ(img.U32(p), 3u);
    p += 4;
    // A local without a number takes the next index, and names from local= come first: p and q
    // take 0 and 1, so the later `local r` gets 2. An explicit number is kept, as with b at 7.
    const std::vector<std::pair<std::string, std::vector<std::pair<uint32_t, std::string>>>> expected = {
        {"first", {{0, "a"}, {7, "b"}}},
        {"inner", {{0, "p"}, {1, "q"}, {2, "r"}}},
        {"second", {}},
    };
    // A record is a count and the block's name, 8 bytes, followed by 8 bytes for each local with
    // its index and name. Nothing marks the end of a record, so `p` has to be moved by the exact
    // sizes or every later read is off.
    for (const auto& [block, locals] : expected)
    {
        EXPECT_EQ(img.U32(p), locals.size());
        EXPECT_EQ(img.Ref(p + 4), block);
        p += 8;
        for (const auto& [index, name] : locals)
        {
            EXPECT_EQ(img.U32(p), index);
            EXPECT_EQ(img.Ref(p + 4), name);
            p += 8;
        }
    }
    // Ending exactly at the chunk's end shows that no record was missed and no padding follows the
    // table.
    EXPECT_EQ(p, func.payload + func.length);
}

// In version 14 an entry is an 8-byte header with its own bytecode right behind it, so entries
// have different sizes and there is no relative offset to follow. The first entry takes 8 + 12 =
// 20 bytes, which is where the second must begin.
TEST(GameBuilderCode, OldFormatEntriesHoldTheirBytecode)
{
    GameImage img(BuildFromSource(R"(
bytecode 14
code first args=2 locals=5
  push.i 5
  ret.i
end
code second
  exit.i
end
)"));
    auto e = img.CodeEntries(true);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].name, "first");
    EXPECT_EQ(e[0].length, 12u);
    EXPECT_EQ(e[0].bytecodeAt, e[0].entryAt + 8);
    EXPECT_EQ(e[1].entryAt, e[0].entryAt + 8 + 12);
    EXPECT_EQ(e[1].length, 4u);
    const auto code = img.Chunk("CODE");
    // The last entry's four bytes must end the chunk, so nothing is stored after the inline code.
    EXPECT_EQ(e[1].bytecodeAt + 4, code.payload + code.length);
    // Old words: push keeps its number, ret moves from slot 28 to 29.
    EXPECT_EQ(img.U32(e[0].bytecodeAt), VM_MakeWord(VM_OP_PUSH, VM_TYPE_INT, 0, 0));
    // The ret word comes after the 8 bytes of push.i. The low five bits of 0x9D are 29, the old
    // slot.
    EXPECT_EQ(img.U32(e[0].bytecodeAt + 8), VM_MakeWord(0x9D, VM_TYPE_INT, 0, 0));
    // No local-name table: FUNC holds entries only (none here).
    EXPECT_EQ(img.Chunk("FUNC").length, 0u);
}

// Builds each line for versions 15 and 14 and passes the old instruction word through
// VM_RemapOldWord, which must give the new word back. This ties the builder's old numbering to the
// remap the VM header defines, so a change to one without the other shows up here.
TEST(GameBuilderCode, OldNumberingRoundTripsThroughTheRemap)
{
    for (const Encoding& e : Encodings())
    {
        // Rows marked as current-only would make the version 14 build throw. A .word line is a raw
        // value without an opcode to renumber, so it has nothing to compare.
        if (!e.old || std::string(e.text).rfind(".word", 0) == 0)
            continue;
        SCOPED_TRACE(e.text);
        const std::string body = std::string("code c\n  ") + e.text + "\nend\n";
        GameImage now(BuildFromSource("bytecode 15\n" + body));
        GameImage old(BuildFromSource("bytecode 14\n" + body));
        auto n = now.CodeEntries(false)[0];
        auto o = old.CodeEntries(true)[0];
        // Renumbering changes the instruction word and never its size, so both builds must have
        // the same length. The operand loop below also needs this, as it uses one length for both
        // files.
        ASSERT_EQ(n.length, o.length);
        const uint32_t newWord = now.U32(n.bytecodeAt);
        const uint32_t oldWord = old.U32(o.bytecodeAt);
        const uint32_t remapped = VM_RemapOldWord(oldWord);
        if (VM_Opcode(newWord) == VM_OP_POPZ)
        {
            // popz has no old slot of its own: slot 31 with popz's flag bits,
            // which the slot-31 handler runs as popz (only 0xFF is break).
            EXPECT_EQ(remapped, newWord | 0x01000000u);
            EXPECT_EQ(VM_Slot(remapped), VM_SLOT_BREAK);
            EXPECT_NE(VM_Opcode(remapped), VM_OP_BREAK);
        }
        else
            EXPECT_EQ(remapped, newWord);
        // The old numbering has no single set instruction with a kind field. Each comparison has
        // its own opcode, 16 plus the kind, and that value fills the whole top byte.
        if (VM_Slot(newWord) == VM_SLOT_SET)
        {
            EXPECT_EQ(oldWord >> 24, 16u + VM_Mode(newWord));
        }
        // Starts at 4 to skip the instruction word. Operands do not depend on the numbering and
        // must be equal word for word.
        for (uint32_t k = 4; k < n.length; k += 4)
            EXPECT_EQ(old.U32(o.bytecodeAt + k), now.U32(n.bytecodeAt + k));
    }
}

// Forms without an old encoding must be refused with the source line, not written as some other
// instruction. The tested line is always the third, after the bytecode and code lines.
TEST(GameBuilderCode, OldFormatRejectsWhatItCannotHold)
{
    struct Case
    {
        const char* line;
        const char* message;
    };
    // The first row gives the full message and most others only its beginning, because the check
    // below is a substring search. The set rows lie on both sides of the old range: js_eq is kind
    // 12, and 0 is not a kind the old form can hold either.
    const Case cases[] = {
        {"push.l.v local.i", "line 3: push.l cannot be written for bytecode version 14 or older"},
        {"push.g.v global.i", "line 3: push.g cannot"},
        {"push.b.v builtin.room", "line 3: push.b cannot"},
        {"push.i.e 1", "line 3: push.i cannot"},
        {"set.v.v js_eq", "line 3: set with comparison kind 12 cannot"},
        {"set.v.v 0", "line 3: set with comparison kind 0 cannot"},
        {"pop.v.v [ref]self.x", "line 3: [ref] access cannot be written"},
        {"entry child", "line 3: entry child: blocks inside another block's code need bytecode version 15"},
    };
    for (const Case& c : cases)
    {
        // The closing `end` is there for the `entry child` row as well; that row has to fail on
        // the entry line itself, before a missing end could matter.
        std::string error = ErrorOf(std::string("bytecode 14\ncode c\n  ") + c.line + "\nend\n");
        EXPECT_NE(error.find(c.message), std::string::npos) << c.line << " -> " << error;
    }
}

namespace
{

// Which variable each instruction of the chain fixture names, and the flag
// bits its operand must keep.
struct Named
{
    const char* line;
    const char* name; // nullptr: names none
    // The target kind under which the current format files the variable. It can differ from the
    // target written in the line: 100005.x is filed under -1, together with self.x.
    int32_t kind;
    // The operand's top bits, which the loader's fixup must leave alone when it puts the id below
    // them.
    uint32_t flags;
    // A false value limits the row to the old build. A true row goes into the old build too,
    // unless BuildChains drops it as a [ref] access or a push.l.v.
    bool current = true; // only in the current format
    // Marks names that belong to FUNC, so the VARI tests skip them and the FUNC test picks them
    // out.
    bool function = false;
};

// The name x appears under several targets and in both blocks, so a chain has to cross from one
// code entry to the next and must not mix targets. In the current format x has five uses under -1,
// two under -5 and one under -7. In the old format, with one entry per name, its seven remaining
// uses form one chain. The function f is used by a call and by a push.i, and both belong to the
// same chain.
const Named kChainCode[] = {
    {"code one", nullptr, 0, 0},
    {"push.v self.x", "x", -1, 0xA0000000u},
    {"push.v global.x", "x", -5, 0xA0000000u},
    {"pop.v.v [array,stacktop]self.x", "x", -1, 0x00000000u},
    {"pop.v.v [array]self.x", "x", -1, 0x20000000u},
    {"call.i f 0", "f", 0, 0, true, true},
    {"push.v [stacktop]self.y", "y", -1, 0x80000000u},
    {"end", nullptr, 0, 0},
    {"code two locals=4", nullptr, 0, 0},
    {"push.l.v local.x", "x", -7, 0xA0000000u, true},
    {"push.v local.x", "x", -7, 0xA0000000u, false},
    {"push.v 100005.x", "x", -1, 0xE0000000u},
    {"push.i f", "f", 0, 0, true, true},
    {"pop.v.v [ref]self.x", "x", -1, 0xB0000000u, true},
    {"push.i 7", nullptr, 0, 0},
    {"push.v global.x", "x", -5, 0xA0000000u},
    {"call.i g 0", "g", 0, 0, true, true},
    {"end", nullptr, 0, 0},
};

// sites[i] and named[i] describe the same instruction, and the chain tests depend on that pairing.
// The pointers in `named` lead into kChainCode, which is static, so they stay valid when the
// fixture is moved.
struct Fixture
{
    GameImage img;
    std::vector<size_t> sites; // instruction offsets in source order
    std::vector<const Named*> named;
};

// Assembles the rows that fit the format and locates each resulting instruction. `extra` goes
// after the bytecode line and before the first block, so its declarations come ahead of any use.
Fixture BuildChains(bool oldFormat, const std::string& extra = "")
{
    std::string src = oldFormat ? "bytecode 14\n" : "bytecode 17\n";
    src += extra;
    std::vector<const Named*> named;
    for (const Named& n : kChainCode)
    {
        // Version 14 rejects [ref] access, so that row is dropped from the old build.
        if (oldFormat && n.current && n.name && !n.function &&
            std::string(n.line).find("[ref]") != std::string::npos)
            continue;
        // push.l.v is rejected by version 14 as well; the plain push.v local.x row stands in for
        // it there.
        if (oldFormat && std::string(n.line).rfind("push.l.v", 0) == 0)
            continue;
        // Keeps that plain row out of the current build, which would otherwise use local.x twice.
        if (!oldFormat && !n.current)
            continue;
        src += std::string(n.line) + "\n";
        // The code and end lines produce no instruction. Leaving them out keeps `named` in step
        // with the instructions found in the file.
        if (std::string(n.line).rfind("code", 0) != 0 && std::string(n.line) != "end")
            named.push_back(&n);
    }
    GameImage img(BuildFromSource(src));
    std::vector<size_t> sites;
    for (const CodeEntryView& e : img.CodeEntries(oldFormat))
        for (size_t at : img.Instructions(e.bytecodeAt, e.length))
            sites.push_back(at);
    // The pairing by index holds only if each kept row gave exactly one instruction. The ASSERT
    // macros cannot be used here because they need a function that returns void.
    EXPECT_EQ(sites.size(), named.size());
    return Fixture{std::move(img), std::move(sites), std::move(named)};
}

// Walks a chain the way the loader does and patches each operand with `id`.
std::set<size_t> WalkVariable(GameImage& img, std::vector<uint8_t>& bytes, size_t first, int32_t count,
                              bool old, uint32_t id)
{
    // A set, so a chain that runs in a circle leaves fewer sites than steps and no longer equals
    // the expected set.
    std::set<size_t> visited;
    size_t pos = first;
    for (int32_t i = 0; i < count; ++i)
    {
        visited.insert(pos);
        // `pos` is the instruction, and its operand is the next word. It is read from the
        // untouched image while patches go into `bytes`, so an earlier patch cannot disturb the
        // walk.
        const uint32_t operand = img.U32(pos + 4);
        // Until the loader replaces it, the low part of the operand holds the distance to the next
        // use, counted from instruction to instruction. The top bits are flags, so
        // VM_VarChainDistance has to strip them first.
        const size_t next = pos + VM_VarChainDistance(operand, old);
        // The id replaces the distance and the flag bits stay, which the tests check afterwards on
        // the patched copy.
        const uint32_t patched = VM_VarFixup(operand, static_cast<int32_t>(id));
        std::memcpy(bytes.data() + pos + 4, &patched, 4);
        pos = next;
    }
    return visited;
}

} // namespace

// Checks the chains in both directions: every VARI entry must reach exactly the instructions that
// name its variable, and every such instruction must be reached by some entry. Neither declared
// variable is used by the code, so score and room also cover entries without a chain.
TEST(GameBuilderCode, VariableChainsCurrentFormat)
{
    Fixture f = BuildChains(false, "var score kind=global id=11\nvar room kind=builtin\n");
    const auto vari = f.img.Chunk("VARI");
    std::vector<uint8_t> patched = f.img.Bytes();
    // Header: one global entry besides score, two self entries (x, y), the largest locals count.
    EXPECT_EQ(f.img.U32(vari.payload), 2u);
    EXPECT_EQ(f.img.U32(vari.payload + 4), 2u);
    // Block `two` asks for 4 locals and block `one` for none, so the maximum is 4.
    EXPECT_EQ(f.img.U32(vari.payload + 8), 4u);
    // After the 12-byte header come entries of 20 bytes, with the name at 0, the kind at 4, the id
    // at 8, the number of uses at 12 and the first use at 16.
    ASSERT_EQ((vari.length - 12) % 20, 0u);
    const size_t count = (vari.length - 12) / 20;
    // Keyed by name and kind, because x alone has an entry for each of three targets.
    std::map<std::pair<std::string, int32_t>, uint32_t> ids;
    std::set<size_t> seen;
    for (size_t k = 0; k < count; ++k)
    {
        const size_t at = vari.payload + 12 + 20 * k;
        const std::string name = f.img.Ref(at);
        const int32_t kind = f.img.I32(at + 4);
        const int32_t occurrences = f.img.I32(at + 12);
        // A different id for each entry, as a loader might hand out, so an operand patched through
        // the wrong chain is noticed.
        const uint32_t id = 100000 + static_cast<uint32_t>(k);
        ids[{name, kind}] = id;
        std::set<size_t> expected;
        for (size_t i = 0; i < f.named.size(); ++i)
            if (f.named[i]->name && !f.named[i]->function && name == f.named[i]->name &&
                kind == f.named[i]->kind)
                expected.insert(f.sites[i]);
        EXPECT_EQ(occurrences, static_cast<int32_t>(expected.size())) << name << " " << kind;
        if (occurrences == 0)
            EXPECT_EQ(f.img.U32(at + 16), 0u);
        else
            EXPECT_EQ(WalkVariable(f.img, patched, f.img.U32(at + 16), occurrences, false, id), expected)
                << name << " " << kind;
        seen.insert(expected.begin(), expected.end());
        // An id given in the declaration is stored as it is.
        if (name == "score")
        {
            EXPECT_EQ(k, 0u); // declared entries come first
            EXPECT_EQ(kind, VM_TARGET_GLOBAL);
            EXPECT_EQ(f.img.I32(at + 8), 11);
        }
        // A builtin variable carries the builtin target in its id field instead of a number of its
        // own.
        if (name == "room")
        {
            EXPECT_EQ(f.img.I32(at + 8), VM_TARGET_BUILTIN);
        }
    }
    // Every variable operand was reached once, and keeps its top bits around its id.
    GameImage after(patched);
    for (size_t i = 0; i < f.named.size(); ++i)
    {
        const Named& n = *f.named[i];
        if (!n.name || n.function)
            continue;
        // Catches uses that no chain reaches; the walks alone would not notice a variable whose
        // entry is missing.
        EXPECT_TRUE(seen.count(f.sites[i])) << n.line;
        const uint32_t operand = after.U32(f.sites[i] + 4);
        EXPECT_EQ(operand & VM_VAR_FIXUP_KEEP_MASK, n.flags) << n.line;
        EXPECT_EQ(VM_VarId(operand), (ids[{n.name, n.kind}])) << n.line;
    }
}

// With one entry per name, x under self, global, local and 100005 is a single chain of seven uses,
// while y has one.
TEST(GameBuilderCode, VariableChainsOldFormat)
{
    Fixture f = BuildChains(true);
    const auto vari = f.img.Chunk("VARI");
    std::vector<uint8_t> patched = f.img.Bytes();
    // 12-byte entries, one per name whatever the target.
    ASSERT_EQ(vari.length, 2u * 12);
    for (size_t k = 0; k < 2; ++k)
    {
        const size_t at = vari.payload + 12 * k;
        const std::string name = f.img.Ref(at);
        std::set<size_t> expected;
        // Unlike in the current format, the kind is left out of the comparison, since the old
        // entry does not separate targets.
        for (size_t i = 0; i < f.named.size(); ++i)
            if (f.named[i]->name && !f.named[i]->function && name == f.named[i]->name)
                expected.insert(f.sites[i]);
        EXPECT_EQ(f.img.I32(at + 4), static_cast<int32_t>(expected.size()));
        EXPECT_EQ(WalkVariable(f.img, patched, f.img.U32(at + 8), f.img.I32(at + 4), true, 100000 + k),
                  expected)
            << name;
    }
    // Only the flag bits are compared here; they must survive the old fixup just as they do the
    // current one.
    GameImage after(patched);
    for (size_t i = 0; i < f.named.size(); ++i)
        if (f.named[i]->name && !f.named[i]->function)
        {
            EXPECT_EQ(after.U32(f.sites[i] + 4) & VM_VAR_FIXUP_KEEP_MASK, f.named[i]->flags)
                << f.named[i]->line;
        }
}

// `function unused` declares a name that no code calls, so the table has three entries: the
// declared one first, then f and g.
TEST(GameBuilderCode, FunctionChainsBothFormats)
{
    for (bool old : {false, true})
    {
        SCOPED_TRACE(old ? "old" : "current");
        Fixture f = BuildChains(old, "function unused\n");
        const auto func = f.img.Chunk("FUNC");
        std::vector<uint8_t> patched = f.img.Bytes();
        // The current chunk starts with a count word. The old one holds entries only, so its count
        // follows from the length, at 12 bytes an entry.
        const size_t base = old ? func.payload : func.payload + 4;
        const size_t count = old ? func.length / 12 : f.img.U32(func.payload);
        ASSERT_EQ(count, 3u);
        EXPECT_EQ(f.img.Ref(base), "unused");
        // A declared but unused function is still written, with zero uses. The loop below
        // therefore starts at 1.
        EXPECT_EQ(f.img.I32(base + 4), 0);
        for (size_t k = 1; k < count; ++k)
        {
            const size_t at = base + 12 * k;
            const std::string name = f.img.Ref(at);
            // Stands for the function index a loader would fill in, 501 or 502 here, so f and g
            // can be told apart.
            const uint32_t index = 500 + static_cast<uint32_t>(k);
            std::set<size_t> expected, visited;
            for (size_t i = 0; i < f.named.size(); ++i)
                if (f.named[i]->function && name == f.named[i]->name)
                    expected.insert(f.sites[i]);
            const int32_t occurrences = f.img.I32(at + 4);
            EXPECT_EQ(occurrences, static_cast<int32_t>(expected.size())) << name;
            // Current files chain the operands themselves; old ones chain the
            // instructions and keep the distance in the word after them.
            size_t pos = f.img.U32(at + 8);
            for (int32_t i = 0; i < occurrences; ++i)
            {
                const size_t word = old ? pos + 4 : pos;
                // Both formats come down to the instruction's own offset, which is what `sites`
                // holds.
                visited.insert(word - 4);
                // The distance counts from `pos`, so operand to operand or instruction to
                // instruction. The two uses of f are 32 bytes apart in the current format and 40
                // in the old one, where the 8-byte header of block `two` lies between them.
                const size_t next = pos + f.img.I32(word);
                // A function operand has no flag bits to keep, so the index overwrites the whole
                // word.
                std::memcpy(patched.data() + word, &index, 4);
                pos = next;
            }
            EXPECT_EQ(visited, expected) << name;
            GameImage after(patched);
            for (size_t site : expected)
                EXPECT_EQ(after.U32(site + 4), index);
        }
    }
}

// The stated header values replace the computed ones, even where they do not match the code:
// self.a is an instance variable, yet instances=0 is written. A given zero counts as given.
TEST(GameBuilderCode, VariCountsCanBeGiven)
{
    GameImage img(BuildFromSource("vari globals=7 instances=0 max_locals=3\ncode c\n  push.v self.a\nend\n"));
    const auto vari = img.Chunk("VARI");
    EXPECT_EQ(img.U32(vari.payload), 7u);
    EXPECT_EQ(img.U32(vari.payload + 4), 0u);
    EXPECT_EQ(img.U32(vari.payload + 8), 3u);
    // The header values do not affect the entries, so self.a still has its 20 bytes after the
    // 12-byte header.
    EXPECT_EQ(vari.length, 12u + 20u);
}
