// Branches, the break operations (array dimensions, owners, statics, the
// nullish test) and debugger breakpoints written into the bytecode.
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_VMBreakpoints.h"
#include "Files/Code/VM_TestSupport.h"

#include <gtest/gtest.h>

using namespace vmtest;

namespace
{

// Each round adds i to the sum and then raises i, so the loop ends when i is 11, with 1 + 2 + ...
// + 10 = 55. After it, bf on true and bt on false must both fall through, recording 1 and then 55.
// The last b jumps over the call that would record 2, so a third record means that a branch went
// wrong.
TEST(VMBranch, LoopsAndConditionalBranches)
{
    // Sums 1..10 with a backward branch, then takes bt and bf both ways.
    Game game(R"(
code main
    local i
    local sum
    push.e 0
    conv.i.v
    pop.v.v local.sum
    push.e 1
    conv.i.v
    pop.v.v local.i
@top:
    push.l.v local.sum
    push.l.v local.i
    add.v.v
    pop.v.v local.sum
    push.l.v local.i
    push.e 1
    add.i.v
    pop.v.v local.i
    push.l.v local.i
    push.e 10
    set.i.v le
    bt @top
    push.b true
    bf @skip
    push.e 1
    conv.i.v
    call.i record 1
    popz.v
@skip:
    push.b false
    bt @end
    push.l.v local.sum
    call.i record 1
    popz.v
    b @end
    push.e 2
    conv.i.v
    call.i record 1
    popz.v
@end:
    exit.i
end
)");
    InBothLoops(
        [&](bool)
        {
            // Records pile up from run to run, so without this a second pass would find those of
            // the first and miss the count of 2.
            ClearRecorded();
            Value result;
            game.Run("main", &result.v);
            // Asserted rather than expected, because the lines below index into the list.
            ASSERT_EQ(Recorded().size(), 2u);
            EXPECT_EQ(Recorded()[0].arguments[0].real, 1);
            EXPECT_EQ(Recorded()[1].arguments[0].real, 55);
        });
}

// Valid indexes are 0 to 31999, and both ends are tried along with their neighbours outside.
// chkindex leaves the index on the stack, which is why the code can convert and return it
// afterwards.
TEST(VMBreakOps, ChkIndexBounds)
{
    Game game(R"(
code check args=1
    push.v argument.argument0
    conv.v.i
    chkindex
    conv.i.v
    ret.v
end
)");
    Value result;
    game.Run("check", &result.v, nullptr, nullptr, {Real(31999)});
    EXPECT_EQ(result.v.real, 31999);
    game.Run("check", &result.v, nullptr, nullptr, {Real(0)});
    EXPECT_EQ(result.v.real, 0);
    EXPECT_EQ(game.RunError("check", nullptr, {Real(32000)}), "Array index must be < 32000");
    EXPECT_EQ(game.RunError("check", nullptr, {Real(-1)}), "Array index must be positive");
}

// a[1][2] = 7 through pushac and popaf, read back through pushaf twice.
const char* kArrayProgram = R"(
code write args=1
    push.e 7
    conv.i.v
    push.v argument.argument0
    push.e 1
    pushac
    savearef
    push.e 2
    popaf
    restorearef
    exit.i
end
code read args=1
    push.v argument.argument0
    push.e 1
    pushaf
    push.e 2
    pushaf
    ret.v
end
code readout args=1
    push.v argument.argument0
    push.e 5
    pushaf
    ret.v
end
code badholder args=1
    push.e 7
    conv.i.v
    push.v argument.argument0
    push.e 0
    popaf
    exit.i
end
code notarray args=1
    push.v argument.argument0
    push.e 0
    pushac
    popz.v
    exit.i
end
code negative args=1
    push.v argument.argument0
    push.e -1
    pushac
    popz.v
    exit.i
end
)";

// In write, pushac takes the array and index 1 and leaves element 1 ready as the holder for the
// next index. savearef and restorearef bracket the evaluation of that index, and popaf then stores
// 7 at index 2. The later runs use the same array, so they depend on its length of 2 after the
// write.
TEST(VMBreakOps, ArraysOfArraysThroughElementPointers)
{
    Game game(kArrayProgram);
    RValue array;
    // The local has no initial value, so it gets a valid kind before the array is created in it.
    RValue_SetUndefined(&array);
    RValue_CreateRealArray(&array, 1, 5.0);
    // A borrowed pointer for looking inside after the runs. It stays valid as long as array keeps
    // its reference.
    RefDynamicArrayOfRValue* outer = array.arr;

    RValue argument = array;
    // The copy above shares the array without counting it. Every run that is given the array gets
    // a reference of its own, so that releasing the argument leaves the one that RValue_Free gives
    // up at the end.
    outer->AddRef();
    Value result;
    game.Run("write", &result.v, nullptr, nullptr, {argument});
    // pushac grew the outer array and made its element an array; popaf wrote
    // through it; restorearef brought back the array savearef put aside.
    ASSERT_EQ(outer->length, 2);
    ASSERT_EQ(outer->items[1].kind, KIND_ARRAY);
    RefDynamicArrayOfRValue* inner = outer->items[1].arr;
    // Writing index 2 makes the inner array three long, and the elements skipped on the way are
    // filled with 0.
    ASSERT_EQ(inner->length, 3);
    EXPECT_EQ(inner->items[2].real, 7);
    EXPECT_EQ(inner->items[0].real, 0);
    EXPECT_EQ(LastElementArray, outer);
    EXPECT_EQ(SavedElementArray, nullptr);
    // This global outlives the test and points at the array, so it is cleared here and again
    // before the array is freed.
    LastElementArray = nullptr;

    outer->AddRef();
    game.Run("read", &result.v, nullptr, nullptr, {array});
    // The first pushaf fetches the inner array through index 1, and the second fetches its element
    // 2.
    EXPECT_EQ(result.v.real, 7);

    outer->AddRef();
    // Reading does not grow an array as writing does. The number in the second brackets is the
    // current length.
    EXPECT_EQ(game.RunError("readout", nullptr, {array}), "Variable Index [5] out of range [2]");
    outer->AddRef();
    // popaf is given the array itself here, where it needs the element holder that pushac makes.
    EXPECT_EQ(game.RunError("badholder", nullptr, {array}), "Array setup incorrect");
    outer->AddRef();
    // pushac grows the array for an index past its end, but a negative one is refused.
    EXPECT_EQ(game.RunError("negative", nullptr, {array}), "Variable Index [-1] out of range [2]");
    EXPECT_EQ(game.RunError("notarray", nullptr, {Real(3)}), "variable is not an array");
    LastElementArray = nullptr;
    RValue_Free(&array);
}

// At file scope because a builtin is a plain function and cannot capture a local of the test.
int64_t OwnerSeen = 0;
// Notes the owner that is current during the call, which shows that setowner took effect before
// the next instruction. The result is set because the code pops a value after the call.
void OwnerBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    OwnerSeen = CurrentArrayOwner;
    RValue_SetReal(&result, 0);
}

TEST(VMBreakOps, OwnerStaticsAndNullishTest)
{
    Game game(R"(
code owner
    push.e -5
    setowner
    call.i owner 0
    popz.v
    exit.i
end
code statics
    isstaticok
    conv.b.v
    setstatic
    isstaticok
    conv.b.v
    call.i record 2
    popz.v
    exit.i
end
code nullish args=1
    push.v argument.argument0
    break -10
    conv.b.v
    call.i record 2
    popz.v
    exit.i
end
)",
              GameOptions{{{"owner", OwnerBuiltin, 0}}, {}, {}});
    Value result;
    game.Run("owner", &result.v);
    EXPECT_EQ(OwnerSeen, -5);

    // Executed directly, since the static struct of this code object is looked at afterwards.
    CCode* statics = game.Code("statics");
    ExecuteCode(statics, nullptr, nullptr, &result.v, nullptr, 0, nullptr);
    // The owner code calls its own builtin and not record, so this is the first record of the
    // test.
    ASSERT_EQ(Recorded().size(), 1u);
    // Arguments are taken from the top of the stack down, so the value pushed last is argument 0
    // and the earlier one argument 1.
    EXPECT_EQ(Recorded()[0].arguments[1].real, 0); // before setstatic
    EXPECT_EQ(Recorded()[0].arguments[0].real, 1); // after
    ASSERT_NE(statics->m_staticStruct, nullptr);

    // The test leaves the entry beneath the bool.
    ClearRecorded();
    RValue undefined;
    RValue_SetUndefined(&undefined);
    RValue nullPointer;
    RValue_SetPtr(&nullPointer, nullptr);
    int cell = 0;
    RValue pointer;
    RValue_SetPtr(&pointer, &cell);
    // The real 0 shows that the test asks for undefined or a null pointer and not for a false
    // value. The non-null pointer shows that the kind alone does not decide.
    for (const RValue& argument : {undefined, nullPointer, pointer, Real(0)})
        game.Run("nullish", &result.v, nullptr, nullptr, {argument});
    ASSERT_EQ(Recorded().size(), 4u);
    const double expected[] = {1, 1, 0, 0};
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(Recorded()[i].arguments[0].real, expected[i]) << i;
        // Argument 1 is the tested value itself, still of its own kind: undefined, then two
        // pointers, then a real.
        EXPECT_EQ(Recorded()[i].arguments[1].kind, i < 1 ? KIND_UNDEFINED : (i < 3 ? KIND_PTR : KIND_REAL));
    }
}

// --- Breakpoints ---

struct DebuggerStub
{
    // All state is static because the debugger services are plain function pointers with no object
    // to pass along.
    static inline int conditions = 0;
    static inline int pauses = 0;
    static inline int profilerPauses = 0;
    // The fixture does not reset this one, so a test with a conditional breakpoint sets it before
    // running.
    static inline double conditionValue = 0;
    static inline bool conditionFails = false;
    // A restart served at the stop.
    static inline bool suspendAtPause = false;

    // A failing condition is imitated by raising the error flag, and a value is still returned.
    static double RunCondition(VMBuffer*)
    {
        ++conditions;
        if (conditionFails)
            g_bErrorRaised = true;
        return conditionValue;
    }
    static int Paused()
    {
        ++pauses;
        // Suspends from inside the stop, before the interpreter gets the chance to write the break
        // word back.
        if (suspendAtPause)
            VM_SuspendBreakpoints(true);
        return 0;
    }
    // Counts only the start of a pause, not the call that ends it.
    static void ProfilerPaused(bool paused) { profilerPauses += paused ? 1 : 0; }
};

// Runs a three-instruction program with the stub as debugger. The breakpoint table, the services
// and the step state are global, so the constructor sets them up afresh and the destructor puts
// them back for tests outside this fixture.
class VMBreakpoints : public ::testing::Test
{
protected:
    VMBreakpoints() : game("code main\n    push.e 5\n    conv.i.v\n    ret.v\nend\n")
    {
        code = game.Code("main");
        // Points into the live bytecode, so the tests see the break word exactly where the
        // interpreter reads it.
        words = code->m_bytecode->m_words;
        DebuggerStub::conditions = DebuggerStub::pauses = DebuggerStub::profilerPauses = 0;
        DebuggerStub::conditionFails = false;
        DebuggerStub::suspendAtPause = false;
        VM_InitBreakpoints();
        VM_DebuggerServices = VMDebuggerServices{true, DebuggerStub::RunCondition, DebuggerStub::Paused,
                                                 DebuggerStub::ProfilerPaused};
        VM_Debug.connected = true;
        VM_Debug.debugLoop = true;
    }
    ~VMBreakpoints() override
    {
        // Must happen while game still exists, because the breakpoints refer to its bytecode.
        // Members are destroyed only after this body has run.
        VM_DeleteAllBreakpoints();
        VM_InitBreakpoints();
        VM_DebuggerServices = VMDebuggerServices{false, nullptr, nullptr, nullptr};
        VM_Debug.connected = false;
        VM_Debug.debugLoop = false;
        // -1 means that no step is under way.
        VM_Debug.stepMode = -1;
        VM_Debug.stepSource = nullptr;
    }

    // A breakpoint on the conv at offset 4.
    void SetBreakpoint(bool conditional)
    {
        // The second argument is the length of the condition in bytes; 0 with a null pointer makes
        // the breakpoint unconditional.
        ASSERT_TRUE(VM_AddBreakpoint(words + 4, conditional ? 4 : 0, conditional ? condition : nullptr));
    }
    uint32_t WordAtBreakpoint() const
    {
        uint32_t w;
        memcpy(&w, words + 4, 4);
        return w;
    }
    // Returns 5 only if the conv hidden under the break word is still carried out.
    double Run()
    {
        Value result;
        ExecuteCode(code, nullptr, nullptr, &result.v, nullptr, 0, nullptr);
        return result.v.real;
    }

    Game game;
    CCode* code;
    uint8_t* words;
    // The stub ignores the buffer it is given, so conditionValue decides the outcome and not these
    // bytes.
    uint8_t condition[4] = {0, 0, 0x9D, 0x9D};
};

TEST_F(VMBreakpoints, AConditionThatIsFalseRunsTheInstructionWithoutPausing)
{
    SetBreakpoint(true);
    EXPECT_EQ(WordAtBreakpoint(), VM_BREAK_WORD);
    DebuggerStub::conditionValue = 0;
    EXPECT_EQ(Run(), 5);
    EXPECT_EQ(DebuggerStub::conditions, 1);
    EXPECT_EQ(DebuggerStub::pauses, 0);
    EXPECT_EQ(DebuggerStub::profilerPauses, 0);
    // The break word is back in place for the next run.
    EXPECT_EQ(WordAtBreakpoint(), VM_BREAK_WORD);
}

// 0.6 must count as true, though cut to an integer it would be 0. In the second run the value is
// 0, so only the failure can cause the pause.
TEST_F(VMBreakpoints, ATrueOrFailingConditionPauses)
{
    SetBreakpoint(true);
    DebuggerStub::conditionValue = 0.6;
    EXPECT_EQ(Run(), 5);
    EXPECT_EQ(DebuggerStub::pauses, 1);
    EXPECT_EQ(DebuggerStub::profilerPauses, 1);
    DebuggerStub::conditionValue = 0;
    DebuggerStub::conditionFails = true;
    EXPECT_EQ(Run(), 5);
    EXPECT_EQ(DebuggerStub::pauses, 2);
    // The error belongs to the condition and must not leak into the code being debugged.
    EXPECT_FALSE(g_bErrorRaised);
}

// Normally the instruction runs and the break word is put back after it. A suspension during the
// stop has to prevent that, or the code would stop again while breakpoints are off.
TEST_F(VMBreakpoints, SuspendedBreakpointsAreNotWrittenBack)
{
    SetBreakpoint(false);
    DebuggerStub::suspendAtPause = true;
    EXPECT_EQ(Run(), 5);
    EXPECT_EQ(DebuggerStub::pauses, 1);
    EXPECT_EQ(DebuggerStub::conditions, 0);
    EXPECT_NE(WordAtBreakpoint(), VM_BREAK_WORD);
    // Resumed, the word is back.
    VM_SuspendBreakpoints(false);
    EXPECT_EQ(WordAtBreakpoint(), VM_BREAK_WORD);
}

TEST_F(VMBreakpoints, AStepStopsOnceAtABreakpointItReachesWhateverItsCondition)
{
    // A step into that began in other code stops at the first instruction
    // of main, where a conditional breakpoint is.
    ASSERT_TRUE(VM_AddBreakpoint(words, 4, condition));
    // Differs from the step source below, so main counts as code newly stepped into.
    code->m_sourceCopy = "main";
    for (const double value : {0.0, 1.0})
    {
        DebuggerStub::conditionValue = value;
        DebuggerStub::conditions = DebuggerStub::pauses = 0;
        // Set again in each pass, because the stop ends the step and puts -1 here.
        VM_Debug.stepMode = 0;
        VM_Debug.stepSource = "elsewhere";
        VM_Debug.stepLine = 1;
        VM_Debug.stepDepth = 1;
        EXPECT_EQ(Run(), 5) << value;
        // The step and the breakpoint meet at the same instruction but must cause one pause
        // between them, without asking the condition.
        EXPECT_EQ(DebuggerStub::pauses, 1) << value;
        EXPECT_EQ(DebuggerStub::conditions, 0) << value;
        EXPECT_EQ(VM_Debug.stepMode, -1) << value;
    }
    // With no step the condition decides again.
    DebuggerStub::conditionValue = 0;
    DebuggerStub::conditions = DebuggerStub::pauses = 0;
    EXPECT_EQ(Run(), 5);
    EXPECT_EQ(DebuggerStub::pauses, 0);
    EXPECT_EQ(DebuggerStub::conditions, 1);
}

// The break word comes from the assembled program, so no replaced instruction is waiting to be run
// in its place. The value 3 shows that execution went on with the next word.
TEST(VMBreakWord, ABreakWordInTheCodeItselfIsPassedOver)
{
    // Not a breakpoint of the table: the code goes on after it.
    Game game("code main\n    break\n    push.e 3\n    conv.i.v\n    ret.v\nend\n");
    InBothLoops(
        [&](bool)
        {
            Value result;
            game.Run("main", &result.v);
            EXPECT_EQ(result.v.real, 3);
        });
}

} // namespace
