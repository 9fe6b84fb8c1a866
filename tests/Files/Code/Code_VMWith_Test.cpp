// With-blocks: the targets self, other, a value on the stack, a struct and
// the targets that name no instance, break and continue out of the body,
// the messages, and the record of several instances walked from its heap
// array and freed.
#include "Files/Code/Code_VMAccess.h"
#include "Files/Code/VM_TestSupport.h"
#include "VM_OperatorTestSupport.h"

#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

using namespace vmtest;

namespace
{

// A body that records self.x and other.x, around which a target is pushed.
std::string WithProgram(const std::string& name, const std::string& target, const std::string& body = "")
{
    return "code " + name + " args=1\n" + target + R"(
    pushenv @end
@body:
    push.v other.x
    push.v self.x
    call.i record 2
    popz.v
)" + body + R"(
@end:
    popenv @body
    push.v other.x
    push.v self.x
    call.i record 2
    popz.v
    exit.i
end
)";
}

// The recorded (self.x, other.x) pairs of the last run.
std::vector<std::pair<double, double>> Pairs()
{
    std::vector<std::pair<double, double>> pairs;
    for (const RecordedCall& call : Recorded())
        pairs.emplace_back(call.arguments[0].real, call.arguments[1].real);
    return pairs;
}

class VMWith : public ::testing::Test
{
protected:
    void Load(const std::string& source)
    {
        game = std::make_unique<Game>(source);
        self = NewStruct();
        other = NewStruct();
        third = NewStruct();
        SetMember(self, "x", Real(1));
        SetMember(other, "x", Real(2));
        SetMember(third, "x", Real(3));
    }
    std::vector<std::pair<double, double>> Run(const std::string& name, std::vector<RValue> arguments = {})
    {
        ClearRecorded();
        Value result;
        game->Run(name, &result.v, self, other, std::move(arguments));
        return Pairs();
    }
    std::string Error(const std::string& name, std::vector<RValue> arguments = {})
    {
        ClearRecorded();
        Value result;
        try
        {
            game->Run(name, &result.v, self, other, std::move(arguments));
        }
        catch (const ZrTXSException& e)
        {
            return e.Message();
        }
        return "";
    }

    std::unique_ptr<Game> game;
    ZrObjectBase* self = nullptr;
    ZrObjectBase* other = nullptr;
    ZrObjectBase* third = nullptr;
};

using Pair = std::pair<double, double>;
using PairList = std::vector<Pair>;

TEST_F(VMWith, SelfOtherAndTargetsWithoutInstances)
{
    Load(WithProgram("self", "    push.e -1") + WithProgram("builtin", "    push.e -6") +
         WithProgram("other", "    push.e -2") + WithProgram("noone", "    push.e -4") +
         WithProgram("localid", "    push.e -8") + WithProgram("member", "    push.e -10") +
         WithProgram("object", "    push.e 3") + WithProgram("all", "    push.e -3") +
         WithProgram("instance", "    push.i 100001"));
    // self: the body runs once with other made self.
    EXPECT_EQ(Run("self"), (PairList{{1, 1}, {1, 2}}));
    EXPECT_EQ(Run("builtin"), (PairList{{1, 1}, {1, 2}}));
    // other: self and other swap for the body.
    EXPECT_EQ(Run("other"), (PairList{{2, 1}, {1, 2}}));
    // No instance: the body never runs and nothing changes.
    for (const char* name : {"noone", "localid", "member", "object", "all", "instance"})
        EXPECT_EQ(Run(name), (PairList{{1, 2}})) << name;
}

TEST_F(VMWith, AValueOnTheStackAndTheStructForm)
{
    Load(WithProgram("value", "    push.v argument.argument0\n    push.e -9") + R"(
code badstruct args=1
    push.v argument.argument0
    pushenv struct @end
@end:
    popenv exit
    exit.i
end
code global
    push.e -5
    pushenv @end
@end:
    popenv exit
    exit.i
end
code local
    push.e -7
    pushenv @end
@end:
    popenv exit
    exit.i
end
)");
    RValue structValue;
    RValue_SetObject(&structValue, third);
    // A struct value is the one instance.
    EXPECT_EQ(Run("value", {structValue}), (PairList{{3, 1}, {1, 2}}));
    // A number is a target id: -1 is self, -4 and instance ids name none.
    EXPECT_EQ(Run("value", {Real(-1)}), (PairList{{1, 1}, {1, 2}}));
    EXPECT_EQ(Run("value", {Real(-4)}), (PairList{{1, 2}}));
    EXPECT_EQ(Run("value", {Str("-2")}), (PairList{{2, 1}, {1, 2}}));
    EXPECT_EQ(Error("value", {Str("-5")}), "Cannot use global in with statement");
    RValue undefined;
    RValue_SetUndefined(&undefined);
    EXPECT_EQ(Error("value", {undefined}), "invalid with reference");
    EXPECT_EQ(Error("global"), "Cannot use global in with statement");
    EXPECT_EQ(Error("local"), "Cannot use local in with statement");
    EXPECT_EQ(Error("badstruct", {Real(1)}), "FOo");
}

TEST_F(VMWith, TheStructFormRunsTheBodyForTheStruct)
{
    Load(R"(
code structform args=1
    push.v argument.argument0
    pushenv struct @end
@body:
    push.v other.x
    push.v self.x
    call.i record 2
    popz.v
@end:
    popenv @body
    push.v other.x
    push.v self.x
    call.i record 2
    popz.v
    exit.i
end
)");
    RValue structValue;
    RValue_SetObject(&structValue, third);
    EXPECT_EQ(Run("structform", {structValue}), (PairList{{3, 1}, {1, 2}}));
}

TEST_F(VMWith, BreakAndContinueLeaveSelfAndOtherRestored)
{
    Load(R"(
code breaks
    push.e -2
    pushenv @end
@body:
    push.v other.x
    push.v self.x
    call.i record 2
    popz.v
    popenv exit
    b @after
    push.e 99
    call.i record 1
    popz.v
@end:
    popenv @body
@after:
    push.v other.x
    push.v self.x
    call.i record 2
    popz.v
    exit.i
end
code continues
    push.e -2
    pushenv @end
@body:
    push.v other.x
    push.v self.x
    call.i record 2
    popz.v
    b @end
    push.e 99
    conv.i.v
    call.i record 1
    popz.v
@end:
    popenv @body
    push.v other.x
    push.v self.x
    call.i record 2
    popz.v
    exit.i
end
code nested
    push.e -2
    pushenv @outerEnd
@outer:
    push.e -1
    pushenv @innerEnd
@inner:
    push.v other.x
    push.v self.x
    call.i record 2
    popz.v
    popenv exit
    b @outerEnd
@innerEnd:
    popenv @inner
@outerEnd:
    popenv @outer
    push.v other.x
    push.v self.x
    call.i record 2
    popz.v
    exit.i
end
)");
    EXPECT_EQ(Run("breaks"), (PairList{{2, 1}, {1, 2}}));
    EXPECT_EQ(Run("continues"), (PairList{{2, 1}, {1, 2}}));
    // The inner with over self (other's instance) breaks; the outer ends.
    EXPECT_EQ(Run("nested"), (PairList{{2, 2}, {1, 2}}));
}

TEST_F(VMWith, PopEnvWithoutARecordIsRefused)
{
    Load("code stray\n    popenv exit\n    exit.i\nend\n");
    EXPECT_EQ(Error("stray"), "DoPopEnv :: Execution Error - no with-block on the stack");
}

// The record of three or more instances, built as pushenv builds it: the
// instances run from the last to the first, and the array goes at the end
// or when the body is left. (Seventy instances, so that the array is a
// block the memory manager counts.)
TEST(VMWithRecord, InstancesFromTheHeapArrayRunInReverseAndTheArrayIsFreed)
{
    optest::Harness h;
    VMExec* context = h.Context();
    constexpr int n = 70;
    std::vector<ZrObjectBase*> instances;
    for (int i = 1; i <= n; ++i)
        instances.push_back(reinterpret_cast<ZrObjectBase*>(uintptr_t(0x1000 * i)));
    auto* savedSelf = reinterpret_cast<ZrObjectBase*>(0x10);
    auto* savedOther = reinterpret_cast<ZrObjectBase*>(0x20);
    const uint32_t loop = VM_MakeBranch(VM_OP_POPENV, 0);
    const uint32_t exitForm = VM_MakeWord(VM_OP_POPENV, 0, 0xF, 0);
    ASSERT_TRUE(VM_PopEnvIsExit(exitForm));

    for (bool leaveEarly : {false, true})
    {
        std::vector<ZrObjectBase*> order;
        order.reserve(n);
        const int64_t before = MemoryManager::TotalAllocated();
        auto** array = static_cast<ZrObjectBase**>(MemAlloc(n * sizeof(ZrObjectBase*)));
        ASSERT_GT(MemoryManager::TotalAllocated(), before);
        array[0] = nullptr;
        for (int i = 1; i < n; ++i)
            array[i] = instances[i - 1];
        uint8_t* sp = h.Sp() - 40;
        const int64_t state = -1;
        memcpy(sp, &state, 8);
        VMStack_PutPtr(sp + 8, array + n);
        VMStack_PutPtr(sp + 16, array);
        VMStack_PutPtr(sp + 24, savedOther);
        VMStack_PutPtr(sp + 32, savedSelf);
        context->self = instances[n - 1]; // pushenv made the last instance self
        context->other = savedSelf;

        order.push_back(context->self);
        if (leaveEarly)
        {
            sp = DoPopEnv(exitForm, sp, nullptr, context);
        }
        else
        {
            for (;;)
            {
                context->pc = 100;
                sp = DoPopEnv(loop, sp, nullptr, context);
                if (context->pc == 100)
                    break; // the block ended
                order.push_back(context->self);
            }
        }
        EXPECT_EQ(sp, h.Sp());
        EXPECT_EQ(context->self, savedSelf);
        EXPECT_EQ(context->other, savedOther);
        EXPECT_EQ(MemoryManager::TotalAllocated(), before) << (leaveEarly ? "exit form" : "last instance");
        if (!leaveEarly)
        {
            EXPECT_EQ(order, std::vector<ZrObjectBase*>(instances.rbegin(), instances.rend()));
        }
    }
}

TEST(VMWithRecord, TheExitFormSkipsAPendingInstance)
{
    optest::Harness h;
    VMExec* context = h.Context();
    auto* pending = reinterpret_cast<ZrObjectBase*>(0x1000);
    auto* savedSelf = reinterpret_cast<ZrObjectBase*>(0x10);
    auto* savedOther = reinterpret_cast<ZrObjectBase*>(0x20);
    uint8_t* sp = h.Sp() - 32;
    VMStack_PutPtr(sp, pending);
    memset(sp + 8, 0, 8);
    VMStack_PutPtr(sp + 16, savedOther);
    VMStack_PutPtr(sp + 24, savedSelf);
    sp = DoPopEnv(VM_MakeWord(VM_OP_POPENV, 0, 0xF, 0), sp, nullptr, context);
    EXPECT_EQ(sp, h.Sp());
    EXPECT_EQ(context->self, savedSelf);
    EXPECT_EQ(context->other, savedOther);
}

} // namespace
