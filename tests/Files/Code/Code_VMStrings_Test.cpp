// Strings built by the add operator: a result that only the stack holds
// grows in place, a string that a variable (or anything else) also holds is
// never changed, and every count comes out exactly.
#include "Files/Code/VM_TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace vmtest;

namespace
{

TEST(VMStrings, AddGrowsOnlyAStringNoValueElseHolds)
{
    Game game(R"(
code main locals=3
    local a
    local b
    local c
    push.s "x"
    push.s "y"
    add.s.s
    pop.v.s local.a
    push.l.v local.a
    push.s "z"
    add.s.v
    pop.v.v local.b
    push.l.v local.a
    push.s "1"
    add.s.v
    push.s "2"
    add.s.v
    push.l.v local.a
    add.v.v
    pop.v.v local.c
    push.l.v local.a
    push.l.v local.b
    push.l.v local.c
    push.s "y"
    push.s "y"
    add.s.s
    conv.s.v
    call.i record 4
    popz.v
    exit.i
end
)");
    EXPECT_EQ(game.RunError("main"), "");
    ASSERT_EQ(Recorded().size(), 1u);
    const std::vector<RValue>& args = Recorded()[0].arguments;
    ASSERT_EQ(args.size(), 4u);
    // record gets its arguments top first.
    EXPECT_STREQ(args[0].str->Text(), "yy");
    EXPECT_STREQ(args[1].str->Text(), "xy12xy");
    EXPECT_STREQ(args[2].str->Text(), "xyz");
    EXPECT_STREQ(args[3].str->Text(), "xy") << "a variable's string was changed by an add";
    EXPECT_NE(args[1].str, args[3].str);
    EXPECT_NE(args[2].str, args[3].str);
    for (const RValue& v : args)
    {
        // The recorded copy holds the only reference left (the locals went
        // with the frame); the constants table holds none of these.
        EXPECT_EQ(v.str->refs, 1) << v.str->Text();
        EXPECT_EQ(v.str->length, int32_t(std::strlen(v.str->Text())));
    }
    ClearRecorded();
}

TEST(VMStrings, ALongChainOfAddsGivesEveryByteOnceInOrder)
{
    // 40 adds of a 17-byte constant onto a result the stack holds: the text
    // outgrows every small block on the way.
    std::string body = "code main\n    push.s \"start\"\n";
    std::string expected = "start";
    for (int i = 0; i < 40; ++i)
    {
        const std::string piece = "piece-" + std::to_string(1000 + i) + "-abcdef";
        body += "    push.s \"" + piece + "\"\n    add.s.s\n";
        expected += piece;
    }
    body += "    conv.s.v\n    call.i record 1\n    popz.v\n    exit.i\nend\n";
    Game game(body);
    EXPECT_EQ(game.RunError("main"), "");
    ASSERT_EQ(Recorded().size(), 1u);
    const RValue& text = Recorded()[0].arguments[0];
    EXPECT_EQ(std::string(text.str->Text()), expected);
    EXPECT_EQ(text.str->length, int32_t(expected.size()));
    EXPECT_EQ(text.str->refs, 1);
    ClearRecorded();
}

TEST(VMStrings, AddsOntoAConstantCopyItAndLeaveTheConstantAsItIs)
{
    // s = "ab"; s += "x" in the stack form and in the variable form, then the
    // constant is pushed again: an add that appended to the table's record in
    // place would show in every later push of it.
    Game game(R"(
code main locals=1
    local s
    push.s "ab"
    push.s "x"
    add.s.s
    conv.s.v
    push.s "ab"
    conv.s.v
    pop.v.v local.s
    push.l.v local.s
    push.s "y"
    add.s.v
    pop.v.v local.s
    push.l.v local.s
    push.s "ab"
    conv.s.v
    call.i record 3
    popz.v
    exit.i
end
)");
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE(run);
        EXPECT_EQ(game.RunError("main"), "");
        ASSERT_EQ(Recorded().size(), 1u);
        const std::vector<RValue>& args = Recorded()[0].arguments;
        ASSERT_EQ(args.size(), 3u);
        EXPECT_EQ(DescribeArguments(Recorded()[0]), "kind 1 \"ab\"; kind 1 \"aby\"; kind 1 \"abx\"");
        EXPECT_TRUE(args[0].str->IsConstant());
        EXPECT_EQ(args[0].str->length, 2);
        EXPECT_EQ(args[1].str->refs, 1);
        EXPECT_EQ(args[2].str->refs, 1);
        ClearRecorded();
    }
}

} // namespace
