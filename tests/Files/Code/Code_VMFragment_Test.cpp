// The check of code that comes from outside the game file (the debugger's
// watches and conditions): a table of fragments written as listings and as
// raw words, each let run or refused with the reason the error text gives.
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_VMBuffer.h"
#include "Files/Code/Code_VMFragment.h"
#include "Files/Code/VM_TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace vmtest;

namespace
{

struct Case
{
    const char* listing;
    const char* refusal; // a part of the error text; null when the fragment may run
};

// Fragments a debugger compiles from expressions, and code that keeps the
// stack whole in other ways: all may run.
const Case kSound[] = {
    {"push.v global.x", nullptr},
    {"push.v global.x\n push.e 1\n add.i.v", nullptr},
    {"push.e 2\n conv.i.v\n push.e 3\n conv.i.v\n call.i record 2", nullptr},
    {"push.s \"a\"\n conv.s.v\n push.v global.x\n add.v.v", nullptr},
    {"push.v global.st\n push.v stack.a", nullptr},
    {"push.v global.st\n push.e -9\n push.v [stacktop]self.a", nullptr},
    {"push.v global.arr\n push.e 1\n pushaf\n push.e 2\n chkindex\n pushaf", nullptr},
    {"push.v global.x\n conv.v.b\n bf @else\n push.e 1\n conv.i.v\n b @end\n@else:\n push.e 2\n "
     "conv.i.v\n@end:",
     nullptr},
    {"push.e -1\n pushenv @end\n@body:\n push.v self.x\n popz.v\n@end:\n popenv @body\n push.v global.x",
     nullptr},
    {"push.v global.x\n ret.v", nullptr},
    {"push.e 4\n push.e 5\n add.i.i\n ret.i", nullptr},
    {"push.d 1.5\n push.e 2\n mul.i.d\n conv.d.v", nullptr},
    {"push.v global.x\n dup.v 0\n popz.v", nullptr},
    {"push.e 1\n push.e 2\n dup.i 1\n popz.i\n popz.i\n add.i.i\n conv.i.v", nullptr},
    {"push.v global.x\n push.v global.y\n dup.v swap 1 1\n add.v.v", nullptr},
    {"push.v global.x\n break -10\n popz.i", nullptr},
    {"@top:\n b @top", nullptr}, // sound, but never ends: the budget ends it
    {"push.e 3\n conv.i.v\n pop.v.v global.x\n exit.i", nullptr},
    {"push.v global.f\n push.v global.x\n push.v global.g\n call.v 1", nullptr},
    {"push.v global.x\n push.v global.y\n call.i pair 2", nullptr},
    {"push.e 3\n conv.i.v\n push.v global.x\n call.i pair 2\n popz.v\n push.e 0\n conv.i.v", nullptr},
};

// Fragments that must not run, with the reason.
const Case kRefused[] = {
    {"popz.v", "takes an entry the stack does not hold"},
    {"add.v.v", "takes an entry the stack does not hold"},
    {"push.e 1\n popz.v", "takes an entry of another kind"},
    {"push.d 1\n push.v global.x\n add.v.s", "takes an entry of another kind"},
    {"push.v global.x\n push.s \"a\"\n dup.v 0", "takes an entry of another kind"},
    {"push.v global.x\n call.v 0", "takes an entry the stack does not hold"},
    {"push.v global.x\n call.i record 2", "takes an entry the stack does not hold"},
    {"push.v global.x\n call.i pair 1", "calls a builtin with another number of arguments than it takes"},
    {"call.i pair 0", "calls a builtin with another number of arguments than it takes"},
    {"push.v stack.a", "takes an entry the stack does not hold"},
    {"push.v member.a", "takes an entry the stack does not hold"},
    {"push.e 5\n neg.i.i\n push.v [stacktop]self.a", "number that is not a constant"},
    {"break", "is a break word"},
    {"push.v global.x\n push.e 0\n pushac", "may not hold"},
    {"setstatic", "may not hold"},
    {"push.s \"a\"\n push.s \"b\"\n add.s.s", "may not hold"},
    {"push.e 1\n push.e 2\n shl.i.i", "may not hold"},
    {"push.e -1\n pushenv @end\n@end:\n push.v global.x", "leaves a with-block open"},
    {"push.e -1\n pushenv @end\n exit.i\n@end:\n popenv exit", "leaves a with-block open"},
    {"push.e -1\n pushenv @end\n popz.i\n@end:\n popenv exit", "moves or takes a with-block's record"},
    {"push.v global.x\n pushenv @end\n@end:\n popenv exit", "takes an entry of another kind"},
    {"popenv exit", "takes an entry the stack does not hold"},
    {"push.v global.x\n conv.v.b\n bf @end\n push.e 1\n conv.i.v\n@end:\n push.v global.y\n popz.v",
     "instruction at 00000018 is reached by paths that leave different stacks"},
    {"push.v global.x\n push.e 2", "leaves an entry on top that is not a value"},
    {"push.v global.x\n conv.v.d\n push.d 1", "leaves an entry on top that is not a value"},
    {"push.v global.x\n pop.e.v 8 0", "takes an entry the stack does not hold"},
    // More than the one result at an end: what lies under it would be
    // dropped on every run.
    {"push.v global.x\n push.v global.y", "ends with entries left under its result"},
    {"push.e 3\n conv.i.v\n push.v global.x\n call.i pair 2\n push.e 0\n conv.i.v",
     "ends with entries left under its result"},
    {"push.v global.x\n push.v global.y\n ret.v", "ends with entries left under its result"},
    {"push.v global.x\n exit.i", "ends with entries left under its result"},
    {"push.v global.x\n conv.v.b\n bf @end\n push.e 1\n conv.i.v\n exit.i\n@end:\n push.e 2\n conv.i.v",
     "ends with entries left under its result"},
};

std::string Listing(const Case* cases, size_t n)
{
    std::string source = "bytecode 17\n";
    for (size_t i = 0; i < n; ++i)
        source += "code f" + std::to_string(i) + "\n" + cases[i].listing + "\nend\n";
    return source;
}

// A builtin registered with two arguments.
void PairBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_SetReal(&result, 2.0);
}

void CheckTable(const Case* cases, size_t n)
{
    GameOptions options;
    options.builtins.push_back({"pair", PairBuiltin, 2});
    Game game(Listing(cases, n), options);
    for (size_t i = 0; i < n; ++i)
    {
        CCode* code = game.Code("f" + std::to_string(i));
        ASSERT_NE(code, nullptr) << i;
        std::string error;
        const bool ok = VM_CheckFragment(code->m_bytecode, "watch", &error);
        if (cases[i].refusal == nullptr)
        {
            EXPECT_TRUE(ok) << cases[i].listing << "\n" << error;
            continue;
        }
        EXPECT_FALSE(ok) << cases[i].listing;
        EXPECT_NE(error.find(cases[i].refusal), std::string::npos) << cases[i].listing << "\n" << error;
        EXPECT_EQ(error.rfind("Malformed code in watch: ", 0), 0u) << error;
    }
}

// A buffer owning these words, as the debugger's fragments are held.
std::unique_ptr<VMBuffer> Raw(const std::vector<uint32_t>& words)
{
    auto* bytes = new uint8_t[words.size() * 4 + 1];
    if (!words.empty())
        memcpy(bytes, words.data(), words.size() * 4);
    return std::make_unique<VMBuffer>(int32_t(words.size() * 4), 0, 0, bytes);
}

std::string RawRefusal(const std::vector<uint32_t>& words)
{
    std::unique_ptr<VMBuffer> buffer = Raw(words);
    std::string error;
    if (VM_CheckFragment(buffer.get(), "watch", &error))
        return "";
    return error;
}

} // namespace

TEST(VMFragment, CodeThatKeepsTheStackWholeMayRun)
{
    CheckTable(kSound, sizeof kSound / sizeof kSound[0]);
}

TEST(VMFragment, CodeThatWouldReadOrLeaveTheStackWrongIsRefusedWithItsReason)
{
    CheckTable(kRefused, sizeof kRefused / sizeof kRefused[0]);
}

TEST(VMFragment, RawWordsAreRefusedWhereTheyWouldTakeWhatWasNeverPushed)
{
    const struct
    {
        std::vector<uint32_t> words;
        const char* refusal;
    } cases[] = {
        // not of mode 15 on an empty stack, then a word that takes an entry, then dup.
        {{0x1200FFFFu, 0xD266B00Au, 0x86000000u},
         "instruction at 00000000 takes an entry the stack does not hold"},
        // push.v whose operand pops an index and a target never pushed, then rem.
        {{0xC05500FFu, 0x9E00FFFFu, 0x0A640000u},
         "instruction at 00000000 takes an entry the stack does not hold"},
        {{VM_BREAK_WORD}, "instruction at 00000000 is a break word"},
        {{0xBA000001u}, "instruction at 00000000 takes an entry the stack does not hold"},
        {{0x84FFFFFFu, 0xBA000001u}, "leaves a with-block open"},
        // call.i without its operand, and a branch past the end: the checks of
        // the game file's own code.
        {{0x99020000u}, "instruction at 00000000 lacks its operand"},
        // push.l, push.g and push.b of type e: one word, whose handler would
        // read a variable word past the end.
        {{0xC10F0000u}, "instruction at 00000000 lacks its operand"},
        {{0xC20F0000u}, "instruction at 00000000 lacks its operand"},
        {{0xC30F0000u}, "instruction at 00000000 lacks its operand"},
        {{0xB6000005u}, "branches into the middle of an instruction or outside the code"},
        {{}, "holds no instruction"},
    };
    for (const auto& c : cases)
    {
        const std::string error = RawRefusal(c.words);
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
    }
}

TEST(VMFragment, AStackDeeperThanAFragmentMayBuildIsRefused)
{
    std::vector<uint32_t> words(2000, 0x84000001u); // push.i 1, 2000 times
    EXPECT_NE(RawRefusal(words).find("deeper than a fragment may build"), std::string::npos);
    words.resize(200);
    for (int i = 0; i < 200; ++i)
        words.push_back(0x9E020000u); // popz.i
    EXPECT_EQ(RawRefusal(words), "");
}

TEST(VMFragment, PathsThatMeetKeepAConstantTargetOnlyWhenBothGiveIt)
{
    // Both paths push -1 before the read that takes its target from the
    // stack: the target is known. With 1 on one path it is not.
    const char* same = "push.v global.x\n conv.v.b\n bf @other\n push.e -1\n b @read\n@other:\n push.e -1\n"
                       "@read:\n push.v [stacktop]self.a";
    const char* differ = "push.v global.x\n conv.v.b\n bf @other\n push.e -1\n b @read\n@other:\n push.e 1\n"
                         "@read:\n push.v [stacktop]self.a";
    const Case cases[] = {{same, nullptr}, {differ, "number that is not a constant"}};
    CheckTable(cases, 2);
}

// The code at a try's catch and finally is reached only through the
// exception, with the value thrown on top of what the stack held after the
// hook: it is checked from there as any other code. A hook whose places are
// not constants of the fragment's code leaves code nobody could check.
TEST(VMFragment, TheCodeOfACatchIsCheckedAsTheRestIs)
{
    const std::string hook =
        "push.i -1\n conv.i.v\n push.i @catch\n conv.i.v\n call.i \"@@try_hook@@\" 2\n popz.v\n";
    const std::string unhook = "call.i \"@@try_unhook@@\" 0\n popz.v\n";
    const std::string sound = hook + "push.v global.x\n" + unhook + "b @end\n@catch:\n" + unhook +
                              "call.i \"@@finish_catch@@\" 0\n popz.v\n@end:";
    const std::string takesTooMuch = hook + "push.v global.x\n" + unhook +
                                     "b @end\n@catch:\n popz.v\n popz.v\n" + "push.v global.x\n@end:";
    const std::string breakInCatch =
        hook + "push.v global.x\n popz.v\n" + unhook + "exit.i\n@catch:\n break\n";
    const std::string computedPlaces =
        "push.v global.x\n push.v global.y\n call.i \"@@try_hook@@\" 2\n popz.v\n"
        "push.v global.x";
    const std::string source = "bytecode 17\ncode sound\n" + sound + "\nend\ncode takes\n" + takesTooMuch +
                               "\nend\ncode breaks\n" + breakInCatch + "\nend\ncode computed\n" +
                               computedPlaces + "\nend\n";
    GameOptions options;
    options.languageBuiltins = true;
    Game game(source, options);
    const struct
    {
        const char* name;
        const char* refusal;
    } cases[] = {
        {"sound", nullptr},
        {"takes", "takes an entry the stack does not hold"},
        {"breaks", "is a break word"},
        {"computed", "hangs a try whose catch and finally are not constants of its code"},
    };
    for (const auto& c : cases)
    {
        std::string error;
        const bool ok = VM_CheckFragment(game.Code(c.name)->m_bytecode, "watch", &error);
        if (c.refusal == nullptr)
        {
            EXPECT_TRUE(ok) << c.name << ": " << error;
            continue;
        }
        EXPECT_FALSE(ok) << c.name;
        EXPECT_NE(error.find(c.refusal), std::string::npos) << c.name << ": " << error;
    }
}
