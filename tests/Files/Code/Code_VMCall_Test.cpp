// Calls and returns: builtins, scripts, method values and extension
// functions; argument padding, results, frames and stack growth.
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_JSCall.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/Code_VMBuffer.h"
#include "Files/Code/Code_VMServices.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/Code_VariableByName.h"
#include "Files/Code/Code_TestSupport.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_Profiler.h"
#include "Platform/Clock/Clock_Test.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"
#include "TestSupport/TestScopedValue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>

using namespace vmtest;

namespace
{

// What the probe builtin saw.
struct Probe
{
    int32_t argumentCount = -1;
    std::string builtinName;
    int32_t ownerCount = -1;
    ZrObjectBase* owner = nullptr;
    int32_t stackSize = 0;
    int32_t callDepth = 0;
    ZrObjectBase* self = nullptr;
    ZrObjectBase* prototype = nullptr;
    int64_t arrayOwner = 0;
};
Probe g_Probe;

void ProbeBuiltin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    (void)other;
    (void)args;
    g_Probe.argumentCount = VM_CurrentArguments().count;
    g_Probe.builtinName = CurrentBuiltinName;
    g_Probe.ownerCount = g_GC.ownerCount;
    g_Probe.owner = GC_CurrentOwner();
    g_Probe.stackSize = VM_CurrentExec != nullptr ? VM_CurrentExec->stackSize : 0;
    g_Probe.callDepth = VM_CurrentExec != nullptr ? VM_CurrentExec->callDepth : 0;
    g_Probe.self = SelfObject(self);
    g_Probe.prototype = g_Probe.self != nullptr ? g_Probe.self->m_prototype : nullptr;
    g_Probe.arrayOwner = CurrentArrayOwner;
    RValue_SetReal(&result, double(argc));
}

// Returns a new string made from its first argument.
void EchoBuiltin(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc > 0 && (args[0].kind & KIND_MASK) == KIND_STRING)
        SetStringValue(&result, args[0].str->Text());
}

GameOptions ProbeOptions()
{
    GameOptions options;
    options.builtins.push_back({"probe", ProbeBuiltin, -1});
    options.builtins.push_back({"echo", EchoBuiltin, 1});
    return options;
}

TEST(VMCall, BuiltinsGetTheirArgumentsAndReplaceThemWithTheResult)
{
    Game game(R"(
code main args=1
    push.e 2
    conv.i.v
    push.v argument.argument0
    call.i echo 2
    ret.v
end
code probe
    call.i probe 0
    ret.v
end
)",
              ProbeOptions());
    RValue text = Str("echoed");
    RefString* string = text.str;
    string->AddRef();
    Value result;
    const int32_t owners = g_GC.ownerCount;
    game.Run("main", &result.v, nullptr, nullptr, {text});
    EXPECT_EQ(result.Text(), "echoed");
    EXPECT_NE(result.v.str, string);
    // The copy the call popped was released: only the reference taken above is left.
    EXPECT_EQ(string->refs, 1);
    string->Release();

    game.Run("probe", &result.v);
    EXPECT_EQ(result.v.real, 0);
    EXPECT_EQ(g_Probe.builtinName, "probe");
    // A null owner is pushed around the call and popped after it.
    EXPECT_EQ(g_Probe.ownerCount, owners + 1);
    EXPECT_EQ(g_Probe.owner, nullptr);
    EXPECT_EQ(g_GC.ownerCount, owners);
    EXPECT_STREQ(CurrentBuiltinName, "");
}

// What a builtin saw of its arguments: aligned values whatever the stack's
// alignment, and the native-call record pointing at the stack's entries.
struct TakenArguments
{
    bool aligned = false;
    bool recordIsTheArguments = false;
    bool recordHoldsTheArguments = false;
    std::string kinds;
};
TakenArguments g_Taken;

// Moves its first argument into the result (leaving the argument undefined)
// and notes the kinds of all of them.
void TakeFirstBuiltin(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    g_Taken.aligned = (reinterpret_cast<uintptr_t>(args) & 7) == 0;
    g_Taken.recordIsTheArguments = VM_NativeCall.arguments == reinterpret_cast<uint8_t*>(args);
    g_Taken.recordHoldsTheArguments =
        VM_NativeCall.arguments != nullptr && VM_NativeCall.context == VM_CurrentExec &&
        memcmp(VM_NativeCall.arguments, static_cast<const void*>(args), sizeof(RValue) * size_t(argc)) == 0;
    g_Taken.kinds.clear();
    for (int i = 0; i < argc; ++i)
        g_Taken.kinds += std::to_string(args[i].kind & KIND_MASK) + " ";
    if (argc == 0)
        return;
    result = args[0];
    RValue_SetUndefined(&args[0]);
}

TEST(VMCall, BuiltinArgumentsOnAnAlignedAndAMisalignedStackAreReleasedOnce)
{
    GameOptions options;
    options.builtins.push_back({"take_first", TakeFirstBuiltin, -1});
    // The same call with a 4-byte entry under its arguments and without.
    Game game(R"(
code aligned args=2
    push.v argument.argument1
    push.v argument.argument0
    push.v argument.argument1
    call.i take_first 3
    ret.v
end
code misaligned args=2
    push.i 7
    push.v argument.argument1
    push.v argument.argument0
    push.v argument.argument1
    call.i take_first 3
    ret.v
end
)",
              options);
    struct Case
    {
        const char* script;
        bool misaligned;
    };
    for (const Case& c : {Case{"aligned", false}, Case{"misaligned", true}})
    {
        SCOPED_TRACE(c.script);
        RValue text = Str("kept");
        RefString* string = text.str;
        string->AddRef();
        RValue array;
        RValue_SetUndefined(&array);
        array.kind = KIND_ARRAY;
        array.arr = NewArrayObject();
        RefDynamicArrayOfRValue* held = array.arr;
        held->AddRef();
        Value result;
        game.Run(c.script, &result.v, nullptr, nullptr, {array, text});
        ASSERT_FALSE(g_bErrorRaised);
        EXPECT_TRUE(g_Taken.aligned);
        // The record names the stack's entries; a misaligned stack's
        // builtin gets an aligned copy of them.
        EXPECT_TRUE(g_Taken.recordHoldsTheArguments);
        EXPECT_EQ(g_Taken.recordIsTheArguments, !c.misaligned);
        EXPECT_EQ(g_Taken.kinds, "1 2 1 ");
        EXPECT_EQ(result.Text(), "kept");
        // The taken string went into the result; the other two arguments
        // were released once each.
        EXPECT_EQ(result.v.str, string);
        EXPECT_EQ(string->refs, 2);
        EXPECT_EQ(held->refs, 1);
        RValue_Free(&result.v);
        EXPECT_EQ(string->refs, 1);
        string->Release();
        RValue_Free(&array);
    }
}

// Gives the text of its first argument: a kind without one is an error
// that names the builtin.
void TextOfBuiltin(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    SetStringValue(&result, GetArgString(args, 0));
}

TEST(VMCall, ALeanBuiltinIsCalledUnderItsNameWithoutTheCallRecordAndTheNullOwner)
{
    // The same probe registered twice, once lean: both get the same
    // arguments and give the same result; only the lean one finds the
    // outer call record and collector owner.
    GameOptions options = ProbeOptions();
    options.builtins.push_back({"lean_probe", ProbeBuiltin, -1, BUILTIN_FLAG_LEAN_CALL});
    options.builtins.push_back({"lean_take_first", TakeFirstBuiltin, -1, BUILTIN_FLAG_LEAN_CALL});
    options.builtins.push_back({"lean_text", TextOfBuiltin, 1, BUILTIN_FLAG_LEAN_CALL});
    Game game(R"(
code plain args=2
    push.v argument.argument1
    push.v argument.argument0
    call.i probe 2
    ret.v
end
code lean args=2
    push.v argument.argument1
    push.v argument.argument0
    call.i lean_probe 2
    ret.v
end
code lean_take args=2
    push.v argument.argument1
    push.v argument.argument0
    call.i lean_take_first 2
    ret.v
end
code lean_text args=1
    push.v argument.argument0
    call.i lean_text 1
    ret.v
end
)",
              options);
    ZrObjectBase* outerOwner = AllocObject(0, KIND_UNSET, OBJECT_KIND_STRUCT);
    const VMNativeCall outerCall = VM_NativeCall;
    for (const char* script : {"plain", "lean"})
    {
        SCOPED_TRACE(script);
        const bool lean = strcmp(script, "lean") == 0;
        g_Probe = Probe{};
        RValue text = Str("argument");
        Value result;
        GCOwnerScope owner(outerOwner);
        const int32_t owners = g_GC.ownerCount;
        // The run takes the arguments' references.
        game.Run(script, &result.v, nullptr, nullptr, {Real(1), text});
        ASSERT_FALSE(g_bErrorRaised);
        EXPECT_EQ(result.v.real, 2.0);
        EXPECT_EQ(g_Probe.builtinName, lean ? "lean_probe" : "probe");
        EXPECT_EQ(g_Probe.ownerCount, lean ? owners : owners + 1);
        EXPECT_EQ(g_Probe.owner, lean ? outerOwner : nullptr);
        EXPECT_EQ(g_GC.ownerCount, owners);
    }
    // The record of a lean call is the outer one: it keeps none of its own.
    RValue text = Str("taken");
    RefString* string = text.str;
    Value taken;
    game.Run("lean_take", &taken.v, nullptr, nullptr, {text, Real(2)});
    EXPECT_FALSE(g_Taken.recordHoldsTheArguments);
    EXPECT_EQ(VM_NativeCall.context, outerCall.context);
    EXPECT_EQ(taken.v.str, string);

    // Its errors name it, and its name goes when the error leaves it.
    Value shown;
    EXPECT_EQ(testsupport::ErrorOf([&] {
                  game.Run("lean_text", &shown.v, nullptr, nullptr, {testsupport::Undefined()});
              }).rfind("lean_text argument 1 incorrect type (undefined)", 0),
              0u);
    EXPECT_STREQ(CurrentBuiltinName, "");
    game.Run("lean_text", &shown.v, nullptr, nullptr, {Real(12)});
    EXPECT_EQ(shown.Text(), "12");

    // A replaced builtin is no longer known to be lean.
    int index = -1;
    ASSERT_TRUE(FindFunctionIndex("lean_probe", &index));
    EXPECT_EQ(g_Builtins[index].flags, BUILTIN_FLAG_LEAN_CALL);
    ReplaceBuiltin("lean_probe", ProbeBuiltin);
    EXPECT_EQ(g_Builtins[index].flags, 0u);
    outerOwner->Free(false);
}

TEST(VMCall, ScriptsPadTheirArgumentsAndReturnTheirResult)
{
    Game game(R"(
code txs_Script_three args=3
    push.v argument.argument2
    push.v argument.argument0
    call.i record 2
    popz.v
    push.v argument.argument0
    ret.v
end
code txs_Script_fallsoff
    push.e 1
    conv.i.v
    popz.v
end
code main
    push.s "first"
    pop.v.s global.tmp
    push.v global.tmp
    call.i txs_Script_three 1
    call.i txs_Script_fallsoff 0
    call.i record 2
    popz.v
    call.i probe 0
    ret.v
end
script txs_Script_three txs_Script_three
script txs_Script_fallsoff txs_Script_fallsoff
)",
              ProbeOptions());
    Value result;
    game.Run("main", &result.v);
    ASSERT_EQ(Recorded().size(), 2u);
    // Inside the script: argument0 given, argument2 padded with undefined.
    EXPECT_STREQ(Recorded()[0].arguments[0].str->Text(), "first");
    EXPECT_EQ(Recorded()[0].arguments[1].kind & KIND_MASK, KIND_UNDEFINED);
    // Back in main: the script's result, and 0 from the script that ran off its end.
    EXPECT_EQ(Recorded()[1].arguments[0].real, 0);
    EXPECT_EQ(Recorded()[1].arguments[0].kind & KIND_MASK, KIND_REAL);
    EXPECT_STREQ(Recorded()[1].arguments[1].str->Text(), "first");
    // The caller's argument count is back after the calls.
    EXPECT_EQ(g_Probe.argumentCount, 0);
    EXPECT_EQ(g_Probe.callDepth, 0);
}

// The run loop keeps the running code's decoding in registers. A call into
// other code that starts at the very offset where the caller goes on, and a
// return to a caller that goes on where the callee's next instruction would
// have been, still change the code that runs.
TEST(VMCall, CallsAndReturnsSwitchCodeAtTheSameOffset)
{
    Game game(R"(
code block
    push.e 7
    push.e 7
entry txs_Script_b
    push.e 40
    conv.i.v
    call.i txs_Script_c 0
    add.v.v
    ret.v
end
code txs_Script_c
    push.e 100
    conv.i.v
    popz.v
    push.e 1
    conv.i.v
    ret.v
end
code main
    call.i txs_Script_b 0
    push.e 2
    conv.i.v
    add.v.v
    ret.v
end
script txs_Script_b txs_Script_b
script txs_Script_c txs_Script_c
)",
              ProbeOptions());
    // main goes on at 8, where txs_Script_b starts; txs_Script_b goes on at
    // 24, right after txs_Script_c's ret at 20.
    Value result;
    game.Run("main", &result.v);
    EXPECT_EQ(ValueToInt32(&result.v), 43);
}

// What the forget builtin does to the caller's decoding while a callee runs.
enum class CallerDecoding
{
    Kept,
    GivenBack,
    MadeAgain
};
CallerDecoding g_ForgetMode = CallerDecoding::Kept;
VMBuffer* g_ForgetBuffer = nullptr;

void ForgetBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    if (g_ForgetMode != CallerDecoding::Kept)
        VMBuffer::FreeDecoded(g_ForgetBuffer);
    if (g_ForgetMode == CallerDecoding::MadeAgain)
        DecodeCodeBuffer(g_ForgetBuffer);
    RValue_SetReal(&result, 0);
}

TEST(VMCall, ReturnsFindTheCallersNextInstructionWhateverHappenedToItsDecoding)
{
    GameOptions options;
    options.builtins.push_back({"forget", ForgetBuiltin, 0});
    // Two calls at different offsets of main, each followed by instructions
    // whose results show where main went on.
    Game game(R"(
code txs_Script_f
    call.i forget 0
    popz.v
    push.e 1
    conv.i.v
    ret.v
end
code main
    push.e 100
    conv.i.v
    call.i txs_Script_f 0
    add.v.v
    push.e 10
    conv.i.v
    mul.v.v
    call.i txs_Script_f 0
    push.e 3
    conv.i.v
    add.v.v
    add.v.v
    ret.v
end
script txs_Script_f txs_Script_f
)",
              options);
    // One block run again and again, so that the buffer whose decoding the
    // builtin gives back is the one that runs.
    CCode* main = game.Code("main");
    g_ForgetBuffer = main->m_bytecode;
    for (CallerDecoding mode : {CallerDecoding::Kept, CallerDecoding::GivenBack, CallerDecoding::MadeAgain,
                                CallerDecoding::Kept})
    {
        g_ForgetMode = mode;
        Value result;
        ExecuteCode(main, nullptr, nullptr, &result.v, nullptr, 0, nullptr);
        EXPECT_EQ(ValueToInt32(&result.v), (100 + 1) * 10 + 1 + 3) << int(mode);
        EXPECT_NE(g_ForgetBuffer->m_handlers, nullptr) << int(mode);
    }
    g_ForgetMode = CallerDecoding::Kept;
    g_ForgetBuffer = nullptr;
}

TEST(VMCall, ArgumentCountInsideAPaddedScript)
{
    Game game(R"(
code txs_Script_three args=3
    call.i probe 0
    ret.v
end
code main
    push.e 1
    conv.i.v
    call.i txs_Script_three 1
    ret.v
end
script txs_Script_three txs_Script_three
)",
              ProbeOptions());
    Value result;
    game.Run("main", &result.v);
    EXPECT_EQ(g_Probe.argumentCount, 3);
    EXPECT_EQ(g_Probe.callDepth, 1);
}

TEST(VMCall, TypedReturnsFromScriptsAreWholeValues)
{
    // Before the return the argument slot holds a string; the returned int
    // must not leave its kind word behind.
    Game game(R"(
code txs_Script_int args=1
    push.i 42
    ret.i
end
code txs_Script_bool
    push.b true
    ret.b
end
code txs_Script_long
    push.l -5
    ret.l
end
code txs_Script_string
    push.s "typed"
    ret.s
end
code txs_Script_immediate
    ret.e
end
code main
    push.s "sta"
    push.s "le"
    add.s.s
    pop.v.s global.arg
    push.v global.arg
    call.i txs_Script_int 1
    call.i txs_Script_bool 0
    call.i txs_Script_long 0
    call.i txs_Script_string 0
    call.i txs_Script_immediate 0
    call.i record 5
    popz.v
    exit.i
end
script txs_Script_int txs_Script_int
script txs_Script_bool txs_Script_bool
script txs_Script_long txs_Script_long
script txs_Script_string txs_Script_string
script txs_Script_immediate txs_Script_immediate
)");
    Value result;
    game.Run("main", &result.v);
    ASSERT_EQ(Recorded().size(), 1u);
    const auto& r = Recorded()[0].arguments;
    EXPECT_EQ(r[0].kind, uint32_t(KIND_UNDEFINED));
    EXPECT_EQ(r[1].kind, uint32_t(KIND_STRING));
    EXPECT_STREQ(r[1].str->Text(), "typed");
    EXPECT_EQ(r[2].kind, uint32_t(KIND_INT64));
    EXPECT_EQ(r[2].i64, -5);
    EXPECT_EQ(r[3].kind, uint32_t(KIND_BOOL));
    EXPECT_EQ(r[3].real, 1);
    EXPECT_EQ(r[4].kind, uint32_t(KIND_REAL));
    EXPECT_EQ(r[4].flags, 0u);
    EXPECT_EQ(r[4].real, 42);
    // The argument the int script received was released with its frame: the
    // global holds the string.
    EXPECT_STREQ(game.Global("arg")->str->Text(), "stale");
    EXPECT_EQ(game.Global("arg")->str->refs, 1);
}

TEST(VMCall, ExitReturnsUndefinedFromScriptsAndLeavesTheResultAtTheTop)
{
    Game game(R"(
code txs_Script_quit
    push.e 3
    conv.i.v
    exit.i
end
code main
    call.i txs_Script_quit 0
    ret.v
end
code outer
    push.e 3
    conv.i.v
    exit.i
end
script txs_Script_quit txs_Script_quit
)");
    Value result;
    game.Run("main", &result.v);
    EXPECT_EQ(result.Kind(), KIND_UNDEFINED);
    Value untouched;
    RValue_SetReal(&untouched.v, 77);
    game.Run("outer", &untouched.v);
    EXPECT_EQ(untouched.v.real, 77);
}

TEST(VMCall, CallsThatCannotHappen)
{
    Game game(R"(
code missing
    push.e 1
    conv.i.v
    call.i 100005 1
    ret.v
end
code badtype
    .word 0x99000000
    ret.v
end
code badbuiltin
    call.i 4000 0
    ret.v
end
code toomany
    call.i record 3
    ret.v
end
)");
    EXPECT_EQ(game.RunError("missing"), "call to non-existent script\n");
    EXPECT_EQ(game.RunError("badtype"), "DoCall :: Execution Engine type error");
    EXPECT_EQ(game.RunError("badbuiltin"), "DoCall :: function index 4000 is not a registered builtin");
    EXPECT_EQ(game.RunError("toomany"), "DoCall :: 3 arguments requested but the stack holds fewer");

    // With errors suppressed the missing script's call leaves undefined.
    g_bErrorsSuppressed = true;
    Value result;
    game.Run("missing", &result.v);
    g_bErrorsSuppressed = false;
    EXPECT_EQ(result.Kind(), KIND_UNDEFINED);
    EXPECT_TRUE(g_bErrorRaised);
}

TEST(VMCall, ScriptIndexTakenFromTheStack)
{
    Game game(R"(
code txs_Script_target args=1
    push.v argument.argument0
    ret.v
end
code main
    push.s "through"
    pop.v.s global.tmp
    push.v global.tmp
    push.i 100000
    conv.i.v
    call.i 499999 2
    ret.v
end
script txs_Script_target txs_Script_target
)");
    Value result;
    game.Run("main", &result.v);
    EXPECT_EQ(result.Text(), "through");
}

TEST(VMCall, ExtensionFunctionsFromIndex500000)
{
    Game game(R"(
code main
    push.e 5
    conv.i.v
    call.i 500000 1
    push.e 6
    conv.i.v
    call.i 500003 1
    call.i record 2
    ret.v
end
)");
    // Ids 0 and 3 bound to the test library's builtin-signature function,
    // which gives 100 x its argument count + the sum of its arguments.
    auto* package = new CExtensionPackage();
    package->ResizeFiles(1);
    CExtensionFile* file = package->File(0);
    Extension_SetString(&file->m_fileName, TALVEXION_TEST_EXTENSION);
    file->ResizeFunctions(2);
    for (int32_t i = 0; i < 2; ++i)
    {
        Extension_SetString(&file->Function(i)->m_name, i == 0 ? "ext_a" : "ext_b");
        Extension_SetString(&file->Function(i)->m_externalName, "ext_builtin");
        file->Function(i)->m_id = i * 3;
        file->Function(i)->m_argCount = 1;
    }
    Extension_AddPackage(package);
    Extension_Prepare();
    Value result;
    game.Run("main", &result.v);
    Extension_FreeAll();
    ASSERT_EQ(Recorded().size(), 1u);
    EXPECT_EQ(Recorded()[0].arguments[0].real, 106);
    EXPECT_EQ(Recorded()[0].arguments[1].real, 105);

    // Without a package bound the call leaves undefined and raises nothing.
    game.Run("main", &result.v);
    EXPECT_EQ(Recorded().size(), 2u);
    EXPECT_EQ(Recorded()[1].arguments[0].kind & KIND_MASK, KIND_UNDEFINED);
}

// A source whose scripts s0 .. s69 each call the next with eight arguments
// and then record their own first argument.
std::string NestedSource(int depth)
{
    std::string source;
    for (int i = 0; i < depth; ++i)
    {
        source += "code txs_Script_s" + std::to_string(i) + " args=8\n";
        if (i + 1 < depth)
        {
            for (int a = 0; a < 8; ++a)
                source += "    push.e " + std::to_string(i + 1) + "\n    conv.i.v\n";
            source += "    call.i txs_Script_s" + std::to_string(i + 1) + " 8\n    popz.v\n";
        }
        else
        {
            source += "    call.i probe 0\n    popz.v\n";
        }
        source += "    push.v argument.argument0\n    call.i record 1\n    popz.v\n";
        source += "    push.v argument.argument7\n    ret.v\nend\n";
        source += "script txs_Script_s" + std::to_string(i) + " txs_Script_s" + std::to_string(i) + "\n";
    }
    source += "code main\n    push.e 0\n    conv.i.v\n    call.i txs_Script_s0 1\n    ret.v\nend\n";
    return source;
}

TEST(VMCall, SeventyNestedCallsGrowTheStackWithoutDisturbingFrames)
{
    Game game(NestedSource(70), ProbeOptions());
    Value result;
    game.Run("main", &result.v);
    EXPECT_GT(g_Probe.stackSize, VM_STACK_SIZE);
    EXPECT_EQ(g_Probe.callDepth, 70);
    ASSERT_EQ(Recorded().size(), 70u);
    // The innermost records first; every level still sees its own arguments.
    for (int i = 0; i < 70; ++i)
        EXPECT_EQ(Recorded()[i].arguments[0].real, 69 - i) << i;
    // s0 was called with one argument: its argument7 is padding.
    EXPECT_EQ(result.Kind(), KIND_UNDEFINED);
}

// down(n) returns n through n nested calls of itself; forever(n) never
// stops calling itself (keeping a local, as most scripts do); `caught` runs
// forever inside a try and returns what its catch received; `deep` returns
// down(200000).
const std::string kRecursion = R"(
code txs_Script_down args=1
    push.v argument.argument0
    push.e 0
    set.i.v gt
    bf @bottom
    push.v argument.argument0
    push.e 1
    sub.i.v
    call.i txs_Script_down 1
    push.e 1
    add.i.v
    ret.v
@bottom:
    push.e 0
    conv.i.v
    ret.v
end
code txs_Script_forever args=1 locals=1
    local x
    push.v argument.argument0
    pop.v.v local.x
    push.l.v local.x
    push.e 1
    add.i.v
    call.i txs_Script_forever 1
    ret.v
end
code down args=1
    push.v argument.argument0
    call.i txs_Script_down 1
    ret.v
end
code deep
    push.i 200000
    conv.i.v
    call.i txs_Script_down 1
    ret.v
end
code runaway
    push.e 0
    conv.i.v
    call.i txs_Script_forever 1
    ret.v
end
script txs_Script_down txs_Script_down
script txs_Script_forever txs_Script_forever
)" + CatchingCode("caught", "", "    push.e 0\n    conv.i.v\n    call.i txs_Script_forever 1\n");

GameOptions RecursionOptions()
{
    GameOptions options = ProbeOptions();
    options.languageBuiltins = true;
    return options;
}

// Script calls nest as deep as the stack's bound allows: 200,000 calls give
// their result in both run loops. A run of one code after another keeps
// its stack block for the next run, but not one that such a recursion
// grew: that goes back when the run ends.
TEST(VMCall, DeepRecursionCompletes)
{
    Game game(kRecursion, RecursionOptions());
    InBothLoops(
        [&](bool debugLoop)
        {
            SCOPED_TRACE(debugLoop ? "debug loop" : "run loop");
            EXPECT_EQ(RunForResult(game, "down", {Real(200000)}, debugLoop), DescribeValue(Real(200000)));
            EXPECT_EQ(VM_CurrentExec, nullptr);
        });
    CCode* deep = game.Code("deep");
    const int64_t before = MemoryManager::TotalAllocated();
    VMRepeatedRun run;
    for (int i = 0; i < 2; ++i)
    {
        Value result;
        run.Run(deep, nullptr, nullptr, &result.v);
        EXPECT_EQ(DescribeValue(result.v), DescribeValue(Real(200000)));
        // The grown stack held 200,000 frames of more than 100 bytes.
        EXPECT_LT(MemoryManager::TotalAllocated() - before, int64_t(1) << 20);
    }
}

// Recursion without end meets the stack's bound (options.ini's
// VMStackMaxSize) and ends with the stack overflow, a runtime error that a
// try around the first call catches; the frames it left are given back
// with their locals. At the default bound as at a small one, which a deep
// recursion then meets too.
TEST(VMCall, RunawayRecursionEndsInTheStackOverflow)
{
    Game game(kRecursion, RecursionOptions());
    // A run first, so that the block a run keeps for the next is taken.
    Value warm;
    game.Run("down", &warm.v, nullptr, nullptr, {Real(1)});
    const int64_t defaultBound = g_Settings.optionsIni.vmStackMaxBytes;
    EXPECT_EQ(defaultBound, int64_t(128) << 20);
    for (int64_t bound : {defaultBound, int64_t(1) << 20})
    {
        SCOPED_TRACE(bound);
        g_Settings.optionsIni.vmStackMaxBytes = bound;
        const int32_t locals = LiveLocals();
        const int32_t inUse = VMStackPool.m_inUse;
        EXPECT_EQ(game.RunError("runaway"), "VM stack overflow in txs_Script_forever");
        EXPECT_EQ(VM_CurrentExec, nullptr);

        Value caught;
        game.Run("caught", &caught.v);
        ASSERT_EQ(caught.Kind(), KIND_OBJECT);
        const RValue* message = Member(caught.v.obj, "message");
        ASSERT_NE(message, nullptr);
        ASSERT_EQ(message->kind & KIND_MASK, KIND_STRING);
        EXPECT_STREQ(message->str->Text(), "VM stack overflow in txs_Script_forever");
        EXPECT_EQ(LiveLocals(), locals);
        EXPECT_EQ(VMStackPool.m_inUse, inUse);
    }
    g_Settings.optionsIni.vmStackMaxBytes = int64_t(1) << 20;
    EXPECT_EQ(game.RunError("down", nullptr, {Real(200000)}), "VM stack overflow in txs_Script_down");
    // The bound is whole steps of the stack, from one step up to the most
    // that the frames' 32-bit distances reach.
    const std::pair<int64_t, int64_t> bounds[] = {
        {1, VM_STACK_SIZE},
        {VM_STACK_SIZE + 100, VM_STACK_SIZE},
        {int64_t(3) << 20, int64_t(3) << 20},
        {int64_t(5) << 30, int64_t(INT32_MAX / 2) / VM_STACK_SIZE * VM_STACK_SIZE},
    };
    for (const auto& [setting, limit] : bounds)
    {
        g_Settings.optionsIni.vmStackMaxBytes = setting;
        EXPECT_EQ(VM_StackLimit(), limit) << setting;
    }
    g_Settings.optionsIni.vmStackMaxBytes = defaultBound;
    EXPECT_EQ(game.RunError("down", nullptr, {Real(200000)}), "");
}

// wide(a0 .. a19) sets its 50 locals and calls itself with 20 of them, for
// ever; keep(m) keeps its locals past the call (a closure's way) and calls
// itself through the method m, for ever. Each notes the peaks first.
std::string HeavyRecursion()
{
    std::string wide = "code txs_Script_wide args=20\n";
    for (int i = 0; i < 50; ++i)
        wide += "    local x" + std::to_string(i) + "\n";
    wide += "    call.i peak 0\n    popz.v\n";
    for (int i = 0; i < 50; ++i)
        wide += "    push.v argument.argument0\n    pop.v.v local.x" + std::to_string(i) + "\n";
    for (int i = 0; i < 20; ++i)
        wide += "    push.l.v local.x" + std::to_string(i) + "\n";
    wide += "    call.i txs_Script_wide 20\n    ret.v\nend\n";
    std::string startWide = "code wide\n";
    for (int i = 0; i < 20; ++i)
        startWide += "    push.e 0\n    conv.i.v\n";
    startWide += "    call.i txs_Script_wide 20\n    ret.v\nend\n";
    return wide + startWide + R"(
code txs_Script_keep args=1 flags=keep_locals
    local y
    call.i peak 0
    popz.v
    push.v argument.argument0
    pop.v.v local.y
    push.v argument.argument0
    push.i -1
    conv.i.v
    push.v argument.argument0
    call.v 1
    ret.v
end
code keep args=1
    push.v argument.argument0
    call.i txs_Script_keep 1
    ret.v
end
script txs_Script_wide txs_Script_wide
script txs_Script_keep txs_Script_keep
)";
}

GameOptions HeldOptions()
{
    GameOptions options = RecursionOptions();
    options.builtins.push_back({"peak", PeakBuiltin, 0});
    options.builtins.push_back({"held", HeldBuiltin, 0});
    return options;
}

// What a recursion holds counts against the stack's bound, its calls'
// locals objects with their frames: a script of 20 arguments and 50 locals
// calling itself for ever, and a function keeping its locals past its calls
// through method calls, end in the stack overflow with what they held at
// most within the bound (and one call's locals past it), and with what the
// memory manager gave out for them within half as much again (the pools
// grow by whole blocks). The runs hold nothing once they have ended.
TEST(VMCall, ARunawayRecursionHoldsNoMoreThanTheBound)
{
    Game game(HeavyRecursion(), HeldOptions());
    constexpr int64_t kBound = int64_t(4) << 20;
    ScopedValue<int64_t> bound(g_Settings.optionsIni.vmStackMaxBytes, kBound);
    struct Case
    {
        const char* run;
        const char* script;
        bool method;
    };
    const Case cases[] = {{"wide", "txs_Script_wide", false}, {"keep", "txs_Script_keep", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.run);
        std::vector<RValue> arguments;
        if (c.method)
        {
            RValue method;
            ASSERT_TRUE(VM_MakeMethodForIndex(&method, VM_SCRIPT_INDEX_BASE + Script_Find(c.script)));
            arguments.push_back(method);
        }
        g_HeldSeen = {};
        const int64_t before = MemoryManager::TotalAllocated();
        EXPECT_EQ(game.RunError(c.run, nullptr, std::move(arguments)), std::string("VM stack overflow in ") + c.script);
        EXPECT_EQ(VM_HeldBytes, 0);
        EXPECT_EQ(VM_CurrentExec, nullptr);
        const int64_t callLocals = VM_LocalsHeldBytes(game.Code(c.script));
        EXPECT_LE(g_HeldSeen.peakHeld, kBound + callLocals);
        EXPECT_GT(g_HeldSeen.peakHeld, kBound - kBound / 8);
        EXPECT_LT(g_HeldSeen.peakAllocated - before, kBound + kBound / 2);
    }
}

// An overflow caught inside the run gives back everything the calls it
// left held: the runs hold as much after the catch as before the try
// ("held" notes both). Many such overflows, caught there or leaving runs
// that native code started (a repeated run, as the events of instances
// are run), leave nothing counted, so a deep recursion afterwards still
// has the whole bound.
TEST(VMCall, CaughtOverflowsGiveBackAllTheyHeld)
{
    // The run's own locals are made before "held" first looks.
    Game game(kRecursion + CatchingCode("caughtHeld", "",
                                        "    push.e 0\n    conv.i.v\n    pop.v.v local.e\n    call.i held 0\n"
                                        "    popz.v\n    push.e 0\n    conv.i.v\n    call.i txs_Script_forever 1\n",
                                        "    call.i held 0\n    popz.v\n"),
              HeldOptions());
    {
        ScopedValue<int64_t> bound(g_Settings.optionsIni.vmStackMaxBytes, int64_t(1) << 20);
        InBothLoops(
            [&](bool debugLoop)
            {
                for (int i = 0; i < 25; ++i)
                {
                    SCOPED_TRACE(std::string(debugLoop ? "debug loop " : "run loop ") + std::to_string(i));
                    g_HeldSeen = {};
                    Value caught;
                    game.Run("caughtHeld", &caught.v);
                    ASSERT_EQ(caught.Kind(), KIND_OBJECT);
                    EXPECT_STREQ(Member(caught.v.obj, "message")->str->Text(),
                                 "VM stack overflow in txs_Script_forever");
                    ASSERT_EQ(g_HeldSeen.count, 2);
                    EXPECT_GT(g_HeldSeen.held[0], 0);
                    EXPECT_EQ(g_HeldSeen.held[1], g_HeldSeen.held[0]);
                    EXPECT_EQ(VM_HeldBytes, 0);

                    VMRepeatedRun run;
                    std::string error;
                    try
                    {
                        Value result;
                        run.Run(game.Code("runaway"), nullptr, nullptr, &result.v);
                    }
                    catch (const ZrTXSException& e)
                    {
                        error = e.Message();
                    }
                    EXPECT_EQ(error, "VM stack overflow in txs_Script_forever");
                    EXPECT_EQ(VM_HeldBytes, 0);
                }
            });
    }
    InBothLoops(
        [&](bool debugLoop)
        {
            SCOPED_TRACE(debugLoop ? "debug loop" : "run loop");
            EXPECT_EQ(RunForResult(game, "down", {Real(200000)}, debugLoop), DescribeValue(Real(200000)));
            EXPECT_EQ(VM_HeldBytes, 0);
        });
}

// sink(n) calls itself n levels deep, then trap(), which catches the
// overflow of a recursion without end and returns it; each level returns
// what the one below gave. sinkThenRun(n): sink(n), then "held", then
// leaf() in a run of its own (as an event or a callback asked for by a
// builtin is run), whose result it returns.
const std::string kSinkAndRun =
    kRecursion +
    CatchingCode("txs_Script_trap", "", "    push.e 0\n    conv.i.v\n    call.i txs_Script_forever 1\n") +
    R"(
code txs_Script_sink args=1
    push.v argument.argument0
    push.e 0
    set.i.v gt
    bf @bottom
    push.v argument.argument0
    push.e 1
    sub.i.v
    call.i txs_Script_sink 1
    ret.v
@bottom:
    call.i txs_Script_trap 0
    ret.v
end
code txs_Script_leaf
    push.e 7
    conv.i.v
    ret.v
end
code sinkThenRun args=1
    push.v argument.argument0
    call.i txs_Script_sink 1
    popz.v
    call.i held 0
    popz.v
    push.i txs_Script_leaf
    conv.i.v
    call.i nested 1
    ret.v
end
script txs_Script_trap txs_Script_trap
script txs_Script_sink txs_Script_sink
script txs_Script_leaf txs_Script_leaf
)";

// A stack that a recursion grew to the bound shrinks as the calls return,
// wherever the overflow was caught: in the call right above the run's own
// code, or deep down, with the levels above it returning one by one (the
// common quick return too). Back at the run's own level it holds one step
// again, and the next run asked for from there has the room it needs,
// round after round.
TEST(VMCall, AStackGrownByACaughtOverflowShrinksAsTheCallsReturn)
{
    GameOptions options = HeldOptions();
    options.builtins.push_back({"nested", NestedRunBuiltin, -1});
    Game game(kSinkAndRun, options);
    ScopedValue<int64_t> bound(g_Settings.optionsIni.vmStackMaxBytes, int64_t(1) << 20);
    InBothLoops(
        [&](bool debugLoop)
        {
            for (int levels : {0, 3, 200, 3000})
            {
                for (int round = 0; round < 3; ++round)
                {
                    SCOPED_TRACE(std::string(debugLoop ? "debug loop, " : "run loop, ") +
                                 std::to_string(levels) + " levels, round " + std::to_string(round));
                    g_HeldSeen = {};
                    EXPECT_EQ(RunForResult(game, "sinkThenRun", {Real(levels)}, debugLoop),
                              DescribeValue(Real(7)));
                    ASSERT_EQ(g_HeldSeen.count, 1);
                    // One step of stack and what the run's own calls hold.
                    EXPECT_LT(g_HeldSeen.held[0], 2 * VM_STACK_SIZE);
                    EXPECT_EQ(VM_HeldBytes, 0);
                }
            }
        });
}

void FailBuiltin(RValue&, CInstance*, CInstance*, int, RValue*)
{
    RuntimeError("failed on purpose");
}

// The report of an error deep in a recursion shows the innermost and the
// outermost 500 calls and counts those between; a shallower one shows
// every call.
TEST(VMCall, TheReportOfADeepErrorShowsBothEndsOfTheStack)
{
    GameOptions options = RecursionOptions();
    options.builtins.push_back({"fail", FailBuiltin, 0});
    Game game(R"(
code txs_Script_failing args=1
    push.v argument.argument0
    push.e 0
    set.i.v gt
    bf @bottom
    push.v argument.argument0
    push.e 1
    sub.i.v
    call.i txs_Script_failing 1
    ret.v
@bottom:
    call.i fail 0
    ret.v
end
script txs_Script_failing txs_Script_failing
)" + CatchingCode("main", "args=1", "    push.v argument.argument0\n    call.i txs_Script_failing 1\n"),
              options);
    // The lines: the failing code's own, then one per call of failing (depth
    // + 1 of them, the last made from main).
    struct Case
    {
        int depth;
        std::vector<std::pair<int32_t, std::string>> lines; // index, text
        int32_t count;
    };
    const Case cases[] = {
        {998, {{0, "txs_Script_failing (line -1)"}, {998, "txs_Script_failing"}, {999, "main"}}, 1000},
        {999,
         {{0, "txs_Script_failing (line -1)"},
          {499, "txs_Script_failing"},
          {500, "... 1 calls not shown ..."},
          {501, "txs_Script_failing"},
          {1000, "main"}},
         1001},
        {5000, {{499, "txs_Script_failing"}, {500, "... 4002 calls not shown ..."}, {1000, "main"}}, 1001},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.depth);
        Value caught;
        game.Run("main", &caught.v, nullptr, nullptr, {Real(c.depth)});
        ASSERT_EQ(caught.Kind(), KIND_OBJECT);
        const RValue* stack = Member(caught.v.obj, "stacktrace");
        ASSERT_NE(stack, nullptr);
        ASSERT_EQ(stack->kind & KIND_MASK, KIND_ARRAY);
        ASSERT_EQ(stack->arr->length, c.count);
        for (const auto& [index, text] : c.lines)
            EXPECT_STREQ(stack->arr->items[index].str->Text(), text.c_str()) << index;
    }
}

// The stack grows at a call of a native method whose bound arguments do
// not fit below the stack pointer; the native result still lands in the
// slot of the call's last argument on the moved stack.
TEST(VMCall, BoundArgumentsThatGrowTheStackLeaveTheResultOnTheMovedStack)
{
    Game game(R"(
code main args=1
    push.e 7
    conv.i.v
    push.e -1
    conv.i.v
    push.v argument.argument0
    call.v 1
    ret.v
end
)",
              ProbeOptions());
    int probeIndex = -1;
    ASSERT_TRUE(FindFunctionIndex("probe", &probeIndex));
    RValue method;
    ASSERT_TRUE(VM_MakeMethodForIndex(&method, probeIndex));
    auto* function = static_cast<CScriptRef*>(method.obj);
    RValue_SetObject(&function->m_boundSelf, NewStruct());
    // More bound arguments than a fresh stack holds below its first entries.
    constexpr int kBound = 1100;
    RValue bound;
    bound.flags = 0;
    bound.kind = KIND_ARRAY;
    bound.arr = NewArrayObject();
    for (int i = 0; i < kBound; ++i)
    {
        RValue e = Real(i);
        bound.arr->Append(&e);
    }
    ZrObjectBase* holder = NewStruct();
    RValue_Copy(holder->GetOrCreateMember(1), &bound);
    RValue holderValue;
    RValue_SetObject(&holderValue, holder);
    SetMember(function, "[[BoundArgs]]", holderValue);
    RValue_Free(&bound);
    InBothLoops(
        [&](bool debugLoop)
        {
            SCOPED_TRACE(debugLoop ? "debug loop" : "run loop");
            RValue copy;
            RValue_SetUndefined(&copy);
            RValue_Copy(&copy, &method);
            EXPECT_EQ(RunForResult(game, "main", {copy}, debugLoop), DescribeValue(Real(kBound + 1)));
            EXPECT_GT(g_Probe.stackSize, VM_STACK_SIZE);
        });
    RValue_Free(&method);
}

TEST(VMCall, ACallGrowsTheStackByWhatItsPaddingNeeds)
{
    // 3000 declared arguments need 48 KB of padding: more than is left at
    // any depth of a fresh stack.
    Game game(R"(
code txs_Script_wide args=3000
    push.e 2999
    push.v [array]argument.argument
    call.i probe 0
    popz.v
    ret.v
end
code main
    push.e 1
    conv.i.v
    call.i txs_Script_wide 1
    ret.v
end
code direct args=3000
    push.e 2999
    push.v [array]argument.argument
    ret.v
end
script txs_Script_wide txs_Script_wide
)",
              ProbeOptions());
    Value result;
    game.Run("main", &result.v);
    EXPECT_EQ(result.Kind(), KIND_UNDEFINED);
    EXPECT_EQ(g_Probe.argumentCount, 3000);
    EXPECT_GE(g_Probe.stackSize, 3000 * 16);
    // A block entered directly with that many arguments gets a stack large enough.
    Value direct;
    game.Run("direct", &direct.v);
    EXPECT_EQ(direct.Kind(), KIND_UNDEFINED);
}

TEST(VMCall, MethodValuesThroughCallv)
{
    Game game(R"(
code txs_Script_m args=1
    call.i probe 0
    popz.v
    push.v argument.argument0
    ret.v
end
code main args=3
    push.v argument.argument2
    push.v argument.argument0
    push.v argument.argument1
    call.v 1
    ret.v
end
script txs_Script_m txs_Script_m
)",
              ProbeOptions());
    ZrObjectBase* stackSelf = NewStruct();
    RValue selfValue;
    RValue_SetObject(&selfValue, stackSelf);
    const int32_t lengthId = Variable_GetOrAddInstance("length");
    ASSERT_GE(lengthId, 0);

    // An unbound method takes self from the stack.
    RValue method;
    ASSERT_TRUE(VM_MakeMethodForIndex(&method, 100000));
    Value result;
    game.Run("main", &result.v, nullptr, nullptr, {selfValue, method, Str("passed")});
    EXPECT_EQ(result.Text(), "passed");
    EXPECT_EQ(g_Probe.self, stackSelf);

    // A method bound to a struct runs with that struct as self.
    ZrObjectBase* bound = NewStruct();
    RValue_SetObject(&static_cast<CScriptRef*>(method.obj)->m_boundSelf, bound);
    game.Run("main", &result.v, nullptr, nullptr, {selfValue, method, Str("bound")});
    EXPECT_EQ(result.Text(), "bound");
    EXPECT_EQ(g_Probe.self, bound);
    // Reading its declared length added no member to it.
    EXPECT_EQ(method.obj->PeekMember(lengthId), nullptr);

    // A builtin called by its function index receives the stack self.
    int probeIndex = -1;
    ASSERT_TRUE(FindFunctionIndex("probe", &probeIndex));
    game.Run("main", &result.v, nullptr, nullptr, {selfValue, Real(probeIndex), Str("x")});
    EXPECT_EQ(g_Probe.self, stackSelf);
    EXPECT_EQ(result.v.real, 1);
}

// What a callee sees of its call, as text: self, the arguments, the call
// depth, its locals and the array owner.
std::vector<std::string> g_CallsSeen;

std::string EntryText(const RValue& v)
{
    switch (v.kind & KIND_MASK)
    {
    case KIND_STRING:
        return std::string("s:") + v.str->Text();
    case KIND_REAL:
        return "r:" + std::to_string(v.real);
    case KIND_UNDEFINED:
        return "undefined";
    default:
        return "kind " + std::to_string(v.kind & KIND_MASK);
    }
}

void CallSeenBuiltin(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    const VMExec* context = VM_CurrentExec;
    const VMArguments current = VM_CurrentArguments();
    std::string text = "self " + std::to_string(reinterpret_cast<uintptr_t>(SelfObject(self))) + " args " +
                       std::to_string(current.count) + " (" + std::to_string(context->argumentCount) + ")";
    for (int32_t i = 0; i < current.count; ++i)
        text += " " + EntryText(current.arguments[i]);
    text += " depth " + std::to_string(context->callDepth) + " pending " + std::to_string(context->pendingLocals) +
            " locals " + (context->locals != nullptr ? "yes" : "no") + " owner " +
            std::to_string(CurrentArrayOwner == int64_t(reinterpret_cast<intptr_t>(SelfObject(self))));
    g_CallsSeen.push_back(text);
    RValue_SetUndefined(&result);
}

// call.v takes a method made by method() for a script straight from its own
// record; a method with any member goes the general way. Both must make the
// same call: the same self (bound, from the stack, or the caller's), the
// same arguments with their padding, locals made at first use (or none),
// the same result and the same stack. Each case runs once with the plain
// method and once with a twin that carries an undefined "length" member.
TEST(VMCall, CallvOfAPlainScriptMethodMakesTheGeneralPathsCall)
{
    GameOptions options;
    options.builtins.push_back({"callseen", CallSeenBuiltin, 0});
    Game game(R"(
code txs_Script_pending args=2 locals=1
    local a
    call.i callseen 0
    popz.v
    push.v argument.argument1
    pop.v.v local.a
    call.i callseen 0
    popz.v
    push.l.v local.a
    ret.v
end
code txs_Script_none args=2 flags=no_locals
    call.i callseen 0
    popz.v
    push.v argument.argument1
    ret.v
end
code txs_Script_keep args=2 flags=keep_locals locals=1
    local a
    call.i callseen 0
    popz.v
    push.v argument.argument0
    ret.v
end
code main1 args=3
    push.s "below"
    conv.s.v
    push.v argument.argument2
    push.v argument.argument0
    push.v argument.argument1
    call.v 1
    call.i callseen 0
    popz.v
    call.i record 2
    ret.v
end
code main3 args=3
    push.v argument.argument2
    push.v argument.argument2
    push.v argument.argument2
    push.v argument.argument0
    push.v argument.argument1
    call.v 3
    ret.v
end
script txs_Script_pending txs_Script_pending
script txs_Script_none txs_Script_none
script txs_Script_keep txs_Script_keep
)",
              options);
    ZrObjectBase* runSelf = NewStruct();
    ZrObjectBase* stackSelf = NewStruct();
    ZrObjectBase* boundSelf = NewStruct();
    RValue stackSelfValue;
    RValue_SetObject(&stackSelfValue, stackSelf);
    RValue undefinedValue;
    RValue_SetUndefined(&undefinedValue);
    const RValue selfEntries[] = {stackSelfValue, undefinedValue, Real(12345)};

    for (int32_t index = 100000; index <= 100002; ++index)
        for (bool bound : {false, true})
            for (const RValue& selfEntry : selfEntries)
                for (const char* entry : {"main1", "main3"})
                {
                    std::vector<std::string> seen[2];
                    std::string results[2];
                    std::vector<std::string> recorded[2];
                    for (int twin = 0; twin < 2; ++twin)
                    {
                        Value method;
                        ASSERT_TRUE(VM_MakeMethodForIndex(&method.v, index));
                        if (bound)
                            RValue_SetObject(&static_cast<CScriptRef*>(method.v.obj)->m_boundSelf, boundSelf);
                        if (twin == 1)
                        {
                            RValue nothing;
                            RValue_SetUndefined(&nothing);
                            SetMember(method.v.obj, "length", nothing);
                        }
                        g_CallsSeen.clear();
                        ClearRecorded();
                        Value result;
                        try
                        {
                            game.Run(entry, &result.v, runSelf, nullptr, {selfEntry, method.v, Str("arg")});
                            results[twin] = EntryText(result.v);
                        }
                        catch (const ZrTXSException& e)
                        {
                            results[twin] = std::string("error ") + e.Message();
                        }
                        seen[twin] = g_CallsSeen;
                        for (const RecordedCall& call : Recorded())
                            for (const RValue& argument : call.arguments)
                                recorded[twin].push_back(EntryText(argument));
                    }
                    const std::string where = std::string(entry) + " index " + std::to_string(index) +
                                              (bound ? " bound" : " unbound") + " self entry " +
                                              EntryText(selfEntry);
                    EXPECT_EQ(seen[0], seen[1]) << where;
                    EXPECT_EQ(results[0], results[1]) << where;
                    EXPECT_EQ(recorded[0], recorded[1]) << where;
                    // An undefined self entry names no instance: the same error either way.
                    if (!bound && (selfEntry.kind & KIND_MASK) == KIND_UNDEFINED)
                    {
                        EXPECT_EQ(results[0], "error I32 argument is undefined") << where;
                        continue;
                    }
                    ASSERT_FALSE(seen[0].empty()) << where << ": " << results[0];
                    // The self the callee ran with.
                    const ZrObjectBase* expected = bound ? boundSelf
                                                   : (selfEntry.kind & KIND_MASK) == KIND_OBJECT ? stackSelf
                                                                                                  : runSelf;
                    EXPECT_EQ(seen[0][0].rfind("self " + std::to_string(reinterpret_cast<uintptr_t>(expected)), 0),
                              0u)
                        << where << ": " << seen[0][0];
                }
}

// A script call that needs nothing besides its own stores goes the quick
// way; one whose arguments must move onto an 8-byte boundary, one under the
// trace, one into a constructor and the first call of a script (its entry
// is filled then) go the whole way. The callee must see the same call and
// the caller get the same result and stack either way.
TEST(VMCall, EveryWayIntoAScriptMakesTheSameCall)
{
    GameOptions options;
    options.builtins.push_back({"callseen", CallSeenBuiltin, 0});
    Game game(R"(
code txs_Script_s args=2 locals=1
    local a
    call.i callseen 0
    popz.v
    push.v argument.argument0
    pop.v.v local.a
    push.l.v local.a
    ret.v
end
code aligned args=1
    push.s "below"
    conv.s.v
    push.v argument.argument0
    call.i txs_Script_s 1
    call.i record 2
    ret.v
end
code moved args=1
    push.s "below"
    conv.s.v
    push.e 7
    push.v argument.argument0
    call.i txs_Script_s 1
    call.i record 1
    popz.v
    popz.i
    call.i record 1
    ret.v
end
script txs_Script_s txs_Script_s
)",
              options);
    ZrObjectBase* self = NewStruct();
    auto run = [&](const char* entry, bool trace)
    {
        ScopedValue<bool> traced(VM_TraceFlag, trace);
        g_CallsSeen.clear();
        ClearRecorded();
        Value result;
        game.Run(entry, &result.v, self, nullptr, {Str("arg")});
        std::string text = EntryText(result.v) + " |";
        for (const std::string& seen : g_CallsSeen)
            text += " " + seen;
        for (const RecordedCall& call : Recorded())
            for (const RValue& argument : call.arguments)
                text += " " + EntryText(argument);
        return text;
    };
    // The first run fills the script's entry; the second finds it.
    const std::string first = run("aligned", false);
    const std::string quick = run("aligned", false);
    EXPECT_EQ(first, quick);
    EXPECT_NE(quick.find("args 2 (2) s:arg undefined depth 1"), std::string::npos) << quick;
    EXPECT_NE(quick.find("s:arg s:below"), std::string::npos) << quick;
    EXPECT_EQ(run("aligned", true), quick);
    // Below a 4-byte entry the argument moves; the entry stays for the caller.
    const std::string moved = run("moved", false);
    EXPECT_EQ(moved.substr(moved.find('|')), quick.substr(quick.find('|')));
}

// A caller of txs_Script_<callee> with two arguments (its own argument1 and
// argument2), which then looks at itself (callseen) and records the result
// below its own local.
std::string CallerOf(const std::string& callee)
{
    return "code main_" + callee + R"( args=3 locals=1
    local k
    push.e 4
    conv.i.v
    pop.v.v local.k
    push.v argument.argument2
    push.v argument.argument1
    call.i txs_Script_)" +
           callee + R"( 2
    call.i callseen 0
    popz.v
    push.l.v local.k
    call.i record 2
    ret.v
end
)";
}

// A return that needs only its own stores goes the quick way; one that must
// release a counted argument (the first, or one after a plain argument
// that the quick way had already let go), free the callee's locals object
// (made while the call ran), free a try record left on the callee's frame
// or leave the base frame goes the whole way. Either way the caller must
// find itself as it was (self, arguments, call depth, locals, array owner),
// get the callee's result, and every reference the callee held must be
// given back. Both run loops, each kind of return instruction.
TEST(VMCall, EveryWayOutOfAScriptLeavesTheSameCaller)
{
    GameOptions options;
    options.languageBuiltins = true;
    options.builtins.push_back({"callseen", CallSeenBuiltin, 0});
    Game game(R"(
code txs_Script_argument args=2 flags=no_locals
    call.i callseen 0
    popz.v
    push.v argument.argument1
    ret.v
end
code txs_Script_builtin args=2 flags=no_locals
    push.v argument.argument1
    call.i record 1
    ret.v
end
code txs_Script_locals args=2 locals=1
    local a
    push.v argument.argument1
    pop.v.v local.a
    call.i callseen 0
    popz.v
    push.l.v local.a
    ret.v
end
code txs_Script_tried args=2 flags=no_locals
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
    call.i callseen 0
    popz.v
    push.v argument.argument1
    ret.v
@catch:
    exit.i
end
script txs_Script_argument txs_Script_argument
script txs_Script_builtin txs_Script_builtin
script txs_Script_locals txs_Script_locals
script txs_Script_tried txs_Script_tried
)" + CallerOf("argument") + CallerOf("builtin") + CallerOf("locals") + CallerOf("tried"),
              options);
    ZrObjectBase* self = NewStruct();
    const std::string selfText = "self " + std::to_string(reinterpret_cast<uintptr_t>(self));
    struct Case
    {
        const char* first;
        const char* second; // null: a number
    };
    const Case cases[] = {{nullptr, nullptr}, {"one", nullptr}, {nullptr, "two"}, {"one", "two"}};
    // And all of it again while the profiler samples, when every call is a
    // marker that its return closes, whichever way it goes.
    const ScopedValue<void (*)()> started(g_ProfilerServices.samplingStarted, VM_ProfilerSamplingStarted);
    struct ProfilerOff
    {
        ~ProfilerOff() { Profiler_ResetState(); }
    } off;
    for (bool profiled : {false, true})
    {
        if (profiled)
        {
            Profiler::Init(nullptr, 0);
            Profiler::SetEnabled(true);
            Profiler::Begin();
        }
        for (bool debugLoop : {false, true})
            for (const char* callee : {"argument", "builtin", "locals", "tried"})
                for (const Case& c : cases)
                {
                    RValue mine = Str("mine");
                    RValue first = c.first != nullptr ? Str(c.first) : Real(1);
                    RValue second = c.second != nullptr ? Str(c.second) : Real(2);
                    std::vector<RefString*> strings;
                    for (const RValue& v : {mine, first, second})
                        if ((v.kind & KIND_MASK) == KIND_STRING)
                        {
                            v.str->AddRef();
                            strings.push_back(v.str);
                        }
                    g_CallsSeen.clear();
                    const int32_t locals = LiveLocals();
                    const std::string outcome = RunAndDescribe(game, std::string("main_") + callee, self,
                                                               nullptr, {mine, first, second}, debugLoop);
                    const std::string where = std::string(callee) + (debugLoop ? " debug loop" : "") +
                                              (profiled ? " profiled" : "") + " " + EntryText(first) + " " +
                                              EntryText(second);
                    EXPECT_EQ(Profiler::Depth(), 0) << where;
                    const std::string callerArguments = " args 3 (3) s:mine " + EntryText(first) + " " +
                                                        EntryText(second) + " depth 0 pending -1";
                    ASSERT_FALSE(g_CallsSeen.empty()) << where << ": " << outcome;
                    EXPECT_EQ(g_CallsSeen.back(), selfText + callerArguments + " locals yes owner 1")
                        << where;
                    // The callee's result lies below the caller's local; the
                    // builtin shape returns what record returned (its argument
                    // count) after recording its argument1.
                    const std::string expected = std::string(callee) == "builtin"
                                                     ? DescribeValue(second) + "; kind 0 4; kind 0 1; "
                                                     : "kind 0 4; " + DescribeValue(second) + "; ";
                    EXPECT_EQ(outcome, expected) << where;
                    // The callee's locals object (made when it first touched a
                    // local) and the caller's are gone with their calls.
                    EXPECT_EQ(LiveLocals(), locals) << where;
                    if (std::string(callee) != "builtin")
                    {
                        ASSERT_EQ(g_CallsSeen.size(), 2u) << where;
                        EXPECT_EQ(g_CallsSeen[0].rfind(selfText + " args 2 (2) " + EntryText(first) + " " +
                                                           EntryText(second) + " depth 1",
                                                       0),
                                  0u)
                            << where << ": " << g_CallsSeen[0];
                    }
                    ClearRecorded();
                    for (RefString* string : strings)
                    {
                        EXPECT_EQ(string->refs, 1) << where << ": " << string->Text();
                        string->Release();
                    }
                }
    }
}

// A script that returns with a try record still on its frame gives the
// record back with the frame, whichever return instruction it ends with:
// a run that makes such calls keeps no more blocks than one whose callees
// make no try record.
TEST(VMCall, AReturnGivesBackTheTryRecordsLeftOnItsFrame)
{
    GameOptions options;
    options.languageBuiltins = true;
    Game game(R"(
code txs_Script_tried args=1 flags=no_locals
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
    push.v argument.argument0
    ret.v
@catch:
    exit.i
end
code txs_Script_exits flags=no_locals
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
@catch:
    exit.i
end
code txs_Script_plain args=1 flags=no_locals
    push.v argument.argument0
    ret.v
end
code txs_Script_plainexit flags=no_locals
    exit.i
end
code tried
    push.e 3
    conv.i.v
    call.i txs_Script_tried 1
    call.i txs_Script_exits 0
    popz.v
    ret.v
end
code plain
    push.e 3
    conv.i.v
    call.i txs_Script_plain 1
    call.i txs_Script_plainexit 0
    popz.v
    ret.v
end
script txs_Script_tried txs_Script_tried
script txs_Script_exits txs_Script_exits
script txs_Script_plain txs_Script_plain
script txs_Script_plainexit txs_Script_plainexit
)",
              options);
    for (bool debugLoop : {false, true})
    {
        auto blocksKept = [&](const char* entry)
        {
            Value result;
            game.Run(entry, &result.v);
            const int32_t before = MemoryManager::TrackedBlockCount();
            game.Run(entry, &result.v);
            EXPECT_EQ(result.v.real, 3) << entry;
            return MemoryManager::TrackedBlockCount() - before;
        };
        VM_Debug.connected = debugLoop;
        const int32_t plain = blocksKept("plain");
        const int32_t tried = blocksKept("tried");
        VM_Debug.connected = false;
        EXPECT_EQ(tried, plain) << (debugLoop ? "debug loop" : "");
    }
}

TEST(VMCall, CallvTargetsThatCannotBeCalled)
{
    Game game(R"(
code main args=2
    push.v argument.argument0
    push.v argument.argument1
    call.v 0
    ret.v
end
code short args=1
    push.v argument.argument0
    call.v 2
    ret.v
end
)");
    RValue self;
    RValue_SetUndefined(&self);
    // The function, self and two arguments, of which the stack holds one.
    EXPECT_EQ(game.RunError("short", nullptr, {Real(1)}), "DoCall :: 4 arguments requested but the stack holds fewer");
    EXPECT_EQ(game.RunError("main", nullptr, {self, Str("not callable")}), "Invalid callv target #2");
    EXPECT_EQ(game.RunError("main", nullptr, {self, Real(99999)}),
              "attempting to call invalid function with script index 99999");
    ZrObjectBase* plain = NewStruct();
    RValue plainValue;
    RValue_SetObject(&plainValue, plain);
    EXPECT_EQ(game.RunError("main", nullptr, {self, plainValue}), "Invalid callv target #2");
    VM_BadRefsIgnore = true;
    EXPECT_EQ(game.RunError("main", nullptr, {self, Str("ignored")}), "");
    VM_BadRefsIgnore = false;
}

TEST(VMCall, ConstructorsSeeTheStaticStructAsPrototype)
{
    Game game(R"(
code txs_Script_ctor
    call.i probe 0
    ret.v
end
code main
    call.i txs_Script_ctor 0
    ret.v
end
script txs_Script_ctor txs_Script_ctor
)",
              ProbeOptions());
    CScript* script = Script_Get(0);
    ASSERT_NE(script, nullptr);
    delete script->m_code;
    script->m_code = new CCode(int32_t(uint32_t(script->m_codeIndex) | CODE_FLAG_CONSTRUCTOR), 0);
    ZrObjectBase* self = NewStruct();
    ZrObjectBase* before = NewStruct();
    self->m_prototype = before;
    Value result;
    game.Run("main", &result.v, self);
    EXPECT_EQ(g_Probe.self, self);
    EXPECT_EQ(g_Probe.prototype, script->m_code->m_staticStruct);
    EXPECT_EQ(self->m_prototype, before);
}

// A call reads what it needs of the callee from the script's call entry;
// every change of what the entry describes is seen by the next call.
TEST(VMCall, ACallFollowsTheScriptsCodeBlockAndItsDecoding)
{
    Game game(R"(
code txs_Script_target args=2
    push.e 1
    conv.i.v
    push.v argument.argument1
    call.i record 2
    popz.v
    push.e 1
    conv.i.v
    ret.v
end
code txs_Script_other
    push.e 2
    conv.i.v
    call.i record 1
    popz.v
    push.e 2
    conv.i.v
    ret.v
end
code main
    push.e 7
    conv.i.v
    call.i txs_Script_target 1
    ret.v
end
script txs_Script_target txs_Script_target
script txs_Script_other txs_Script_other
)");
    CScript* script = Script_Get(Script_Find("txs_Script_target"));
    CScript* other = Script_Get(Script_Find("txs_Script_other"));
    ASSERT_NE(script, nullptr);
    ASSERT_NE(other, nullptr);
    auto run = [&](double wanted, size_t arguments)
    {
        ClearRecorded();
        Value result;
        game.Run("main", &result.v);
        EXPECT_EQ(result.v.real, wanted);
        ASSERT_EQ(Recorded().size(), 1u);
        EXPECT_EQ(Recorded()[0].arguments.size(), arguments);
        if (arguments == 2)
        {
            // argument1 is the padding the entry's argument count asks for.
            EXPECT_EQ(Recorded()[0].arguments[0].kind & KIND_MASK, KIND_UNDEFINED);
        }
    };
    run(1, 2);
    run(1, 2);

    // The decoding given back: the next call decodes again.
    VMBuffer::FreeDecoded(script->GetCode()->m_bytecode);
    run(1, 2);
    EXPECT_NE(script->GetCode()->m_bytecode->m_handlers, nullptr);

    // Another block in its place, also one that takes the old block's
    // address: the call runs the new block's code.
    const int32_t ownIndex = script->m_codeIndex;
    delete script->m_code;
    script->m_code = new CCode(other->m_codeIndex, 0);
    run(2, 1);
    delete script->m_code;
    script->m_code = new CCode(ownIndex, 0);
    run(1, 2);

    // No block: the call gives undefined, and a block again runs.
    CCode* kept = script->m_code;
    script->m_code = nullptr;
    ClearRecorded();
    Value result;
    game.Run("main", &result.v);
    EXPECT_EQ(result.v.kind & KIND_MASK, KIND_UNDEFINED);
    EXPECT_TRUE(Recorded().empty());
    script->m_code = kept;
    run(1, 2);
}

// call.v remembers, on the method, that it may call it the quick way. Every
// later change must reach the next call, through the plain call.v and the
// call joined to a run's member read, in both run loops: a member added to
// the method and removed again, a self bound and unbound, the code's
// decoding given back, another code block, a constructor's block, the trace.
TEST(VMCall, AMethodCalledAgainSeesWhatChangedSinceItsLastCall)
{
    GameOptions options = ProbeOptions();
    options.builtins.push_back({"callseen", CallSeenBuiltin, 0});
    Game game(R"(
code txs_Script_m args=1
    call.i callseen 0
    popz.v
    call.i probe 0
    popz.v
    push.v self.y
    push.v argument.argument0
    call.i record 2
    popz.v
    push.v argument.argument0
    ret.v
end
code txs_Script_block args=1
    push.v argument.argument0
    ret.v
entry txs_Script_atend args=1
end
code txs_Script_other
    push.e 5
    conv.i.v
    call.i record 1
    popz.v
    push.e 5
    conv.i.v
    ret.v
end
code plain args=3
    push.v argument.argument2
    push.v argument.argument0
    push.v argument.argument1
    call.v 1
    call.i record 1
    popz.v
    exit.i
end
code joined args=3
    local a
    local b
    push.v argument.argument0
    pop.v.v local.a
    push.v argument.argument2
    pop.v.v local.b
    push.l.v local.b
    push.l.v local.a
    push.l.v local.a
    push.v stack.x
    call.v 1
    call.i record 1
    popz.v
    exit.i
end
script txs_Script_m txs_Script_m
script txs_Script_other txs_Script_other
script txs_Script_block txs_Script_block
script txs_Script_atend txs_Script_atend
)",
              options);
    CScript* script = Script_Get(Script_Find("txs_Script_m"));
    CScript* other = Script_Get(Script_Find("txs_Script_other"));
    ASSERT_NE(script, nullptr);
    ASSERT_NE(other, nullptr);
    const int32_t ownIndex = script->m_codeIndex;
    ZrObjectBase* holder = NewStruct();
    SetMember(holder, "y", Real(7));
    ZrObjectBase* bound = NewStruct();
    SetMember(bound, "y", Real(8));
    RValue holderValue;
    RValue_SetObject(&holderValue, holder);
    const std::string holderText = "self " + std::to_string(reinterpret_cast<uintptr_t>(holder));
    const std::string boundText = "self " + std::to_string(reinterpret_cast<uintptr_t>(bound));
    const std::string plainCall = "kind 0 2; kind 0 7; kind 0 2;  | " + holderText + " args 1 (1) r:2.000000";

    TErrStreamConsole log;
    ScopedValue<tagIConsole*> debugLog(g_pDebugLog, &log);
    for (bool debugLoop : {false, true})
        for (const char* entry : {"plain", "joined"})
        {
            SCOPED_TRACE(std::string(entry) + (debugLoop ? " debug loop" : ""));
            Value method;
            ASSERT_TRUE(VM_MakeMethodForIndex(&method.v, 100000));
            auto* ref = static_cast<CScriptRef*>(method.v.obj);
            SetMember(holder, "x", method.v);
            // Each state is called three times: the first call after a change
            // fills the script's entry, the second finds the method quick,
            // the third takes what the method remembers.
            auto expectCalls = [&](const std::string& wanted, const char* what)
            {
                for (int k = 0; k < 3; ++k)
                {
                    g_CallsSeen.clear();
                    g_Probe = Probe{};
                    std::string text = RunAndDescribe(game, entry, nullptr, nullptr,
                                                      {holderValue, method.v, Real(2)}, debugLoop);
                    for (const std::string& seen : g_CallsSeen)
                        text += " | " + seen.substr(0, seen.find(" depth"));
                    EXPECT_EQ(text, wanted) << what << ", call " << k;
                }
            };
            expectCalls(plainCall, "made");

            // A bound self, then none again.
            RValue_SetObject(&ref->m_boundSelf, bound);
            expectCalls("kind 0 2; kind 0 8; kind 0 2;  | " + boundText + " args 1 (1) r:2.000000", "bound");
            ref->m_boundSelf.kind = KIND_UNSET;
            ref->m_boundSelf.ptr = nullptr;
            expectCalls(plainCall, "unbound");

            // The decoding given back and made again.
            VMBuffer::FreeDecoded(script->GetCode()->m_bytecode);
            expectCalls(plainCall, "decoded again");

            // Another block in the script's place, then its own again.
            delete script->m_code;
            script->m_code = new CCode(other->m_codeIndex, 0);
            expectCalls("kind 0 5; kind 0 5; ", "another block");
            delete script->m_code;
            script->m_code = new CCode(ownIndex, 0);
            expectCalls(plainCall, "its own block");
            EXPECT_EQ(g_Probe.prototype, nullptr);

            // A constructor's block: self has its statics as prototype while
            // the call runs, and its own again after it.
            delete script->m_code;
            script->m_code = new CCode(int32_t(uint32_t(ownIndex) | CODE_FLAG_CONSTRUCTOR), 0);
            expectCalls(plainCall, "a constructor");
            EXPECT_EQ(g_Probe.self, holder);
            EXPECT_EQ(g_Probe.prototype, script->m_code->m_staticStruct);
            EXPECT_EQ(holder->m_prototype, nullptr);
            delete script->m_code;
            script->m_code = new CCode(ownIndex, 0);
            expectCalls(plainCall, "no constructor");
            EXPECT_EQ(g_Probe.prototype, nullptr);

            // The trace names every call.
            log.Clear();
            {
                ScopedValue<bool> trace(VM_TraceFlag, true);
                expectCalls(plainCall, "traced");
            }
            const std::string traced = log.Text();
            size_t lines = 0;
            for (size_t at = traced.find("script call = txs_Script_m\n"); at != std::string::npos;
                 at = traced.find("script call = txs_Script_m\n", at + 1))
                ++lines;
            EXPECT_EQ(lines, 3u) << traced;
            log.Clear();
            expectCalls(plainCall, "not traced");
            EXPECT_STREQ(log.Text(), "");

            // A declared length pads the arguments; once removed, it does not.
            SetMember(method.v.obj, "length", Real(3));
            expectCalls("kind 0 2; kind 0 7; kind 0 2;  | " + holderText + " args 3 (3) r:2.000000 undefined undefined",
                        "a length");
            Variable_RemoveMember(method.v.obj, "length");
            expectCalls(plainCall, "the length removed");
        }

    // A callee that fails (self.y of a holder without y): the same error in
    // both loops, on every call.
    {
        Value method;
        ASSERT_TRUE(VM_MakeMethodForIndex(&method.v, 100000));
        ZrObjectBase* bare = NewStruct();
        SetMember(bare, "x", method.v);
        RValue bareValue;
        RValue_SetObject(&bareValue, bare);
        for (const char* entry : {"plain", "joined"})
        {
            const std::string general =
                RunAndDescribe(game, entry, nullptr, nullptr, {bareValue, method.v, Real(2)}, true);
            EXPECT_EQ(general.rfind("error", 0), 0u) << entry << ": " << general;
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(RunAndDescribe(game, entry, nullptr, nullptr, {bareValue, method.v, Real(2)}, false),
                          general)
                    << entry << ", call " << k;
        }
    }

    // A method whose script's entry starts at the end of its block: its
    // call is never remembered as quick, and every call gives the first's
    // outcome.
    for (bool debugLoop : {false, true})
    {
        Value method;
        ASSERT_TRUE(VM_MakeMethodForIndex(&method.v, VM_SCRIPT_INDEX_BASE + Script_Find("txs_Script_atend")));
        std::string outcomes[3];
        for (std::string& outcome : outcomes)
            outcome = RunAndDescribe(game, "plain", nullptr, nullptr, {holderValue, method.v, Real(2)}, debugLoop);
        EXPECT_EQ(outcomes[0], "kind 0 0; ");
        EXPECT_EQ(outcomes[1], outcomes[0]);
        EXPECT_EQ(outcomes[2], outcomes[0]);
    }
}

TEST(VMCall, MethodsCalledFromNativeCode)
{
    Game game(R"(
code txs_Script_add args=2
    call.i probe 0
    popz.v
    push.v argument.argument1
    ret.v
end
script txs_Script_add txs_Script_add
)",
              ProbeOptions());
    ZrObjectBase* self = NewStruct();
    RValue method;
    ASSERT_TRUE(VM_MakeMethodForIndex(&method, 100000));
    RValue one = Real(1), two = Str("second");
    RValue* arguments[] = {&one, &two};
    Value result;
    VM_CallMethod(self, self, &result.v, 2, &method, arguments);
    EXPECT_EQ(result.Text(), "second");
    EXPECT_EQ(g_Probe.self, self);
    // The copies made for the call are released: the caller's value and the
    // result hold the string.
    EXPECT_EQ(result.v.str, two.str);
    EXPECT_EQ(two.str->refs, 2);

    // A function index is made into a method first.
    RValue index = Real(100000);
    VM_CallMethod(self, self, &result.v, 2, &index, arguments);
    EXPECT_EQ(result.Text(), "second");
    try
    {
        RValue bad = Real(100001);
        VM_CallMethod(self, self, &result.v, 0, &bad, nullptr);
        ADD_FAILURE() << "no error";
    }
    catch (const ZrTXSException& e)
    {
        EXPECT_STREQ(e.Message(), "attempting to call invalid function with script index 100001");
    }
    try
    {
        RValue text = Str("text");
        VM_CallMethod(self, self, &result.v, 0, &text, nullptr);
        RValue_Free(&text);
        ADD_FAILURE() << "no error";
    }
    catch (const ZrTXSException& e)
    {
        EXPECT_STREQ(e.Message(), "argument is not a method, unable to call");
    }
    RValue_Free(&two);
}

TEST(VMCall, ScriptFunctionObjectsPadToTheirLength)
{
    Game game(R"(
code txs_Script_f
    call.i probe 0
    popz.v
    push.v argument.argument2
    ret.v
end
script txs_Script_f txs_Script_f
)",
              ProbeOptions());
    RValue method;
    ASSERT_TRUE(VM_MakeMethodForIndex(&method, 100000));
    RValue length = Real(3);
    method.obj->SetMemberValue("length", &length, 0);
    RValue arguments[] = {Real(1)};
    Value result;
    EXPECT_EQ(JS_CallFunctionObject(nullptr, nullptr, &result.v, method.obj, 1, arguments), 0);
    EXPECT_EQ(g_Probe.argumentCount, 3);
    EXPECT_EQ(result.Kind(), KIND_UNDEFINED);
}

TEST(VMCall, LocalsOfEachCallStayApart)
{
    // Both scripts use a local of the same name (so of the same id); the
    // outer one makes its locals object only after the inner call returned.
    Game game(R"(
code txs_Script_inner locals=1
    local x
    push.s "inner"
    pop.v.s local.x
    push.l.v local.x
    ret.v
end
code txs_Script_outer locals=1
    local x
    call.i txs_Script_inner 0
    pop.v.v local.x
    call.i txs_Script_inner 0
    popz.v
    push.l.v local.x
    push.e 1
    conv.i.v
    pop.v.v local.x
    call.i txs_Script_inner 0
    push.l.v local.x
    call.i record 2
    ret.v
end
code main
    call.i txs_Script_outer 0
    ret.v
end
script txs_Script_inner txs_Script_inner
script txs_Script_outer txs_Script_outer
)");
    Value result;
    game.Run("main", &result.v);
    ASSERT_EQ(Recorded().size(), 1u);
    // The outer local kept its own value across the inner calls.
    EXPECT_EQ(Recorded()[0].arguments[0].real, 1);
    EXPECT_STREQ(Recorded()[0].arguments[1].str->Text(), "inner");
}

ZrObjectBase* g_LocalsSeen = nullptr;
int32_t g_PendingSeen = 0;
uint32_t g_SlotsSeen = 0;
std::string g_ClassSeen;

void LocalsProbe(RValue&, CInstance*, CInstance*, int, RValue*)
{
    static int calls = 0;
    // The first call (before any local was touched) must see none.
    if (VM_CurrentExec->locals == nullptr)
    {
        EXPECT_EQ(VM_CurrentExec->pendingLocals, 3) << calls;
    }
    g_LocalsSeen = VM_CurrentExec->locals;
    g_PendingSeen = VM_CurrentExec->pendingLocals;
    if (g_LocalsSeen != nullptr)
    {
        g_SlotsSeen = g_LocalsSeen->m_memberCount;
        g_ClassSeen = g_LocalsSeen->m_className;
    }
    ++calls;
}

TEST(VMCall, AScriptMakesItsLocalsObjectWhenItFirstNeedsIt)
{
    GameOptions options;
    options.builtins.push_back({"localsprobe", LocalsProbe, 0});
    Game game(R"(
code txs_Script_s locals=3
    local a
    call.i localsprobe 0
    popz.v
    push.e 1
    conv.i.v
    pop.v.v local.a
    call.i localsprobe 0
    popz.v
    push.l.v local.a
    ret.v
end
code main
    call.i txs_Script_s 0
    ret.v
end
script txs_Script_s txs_Script_s
)",
              options);
    Value result;
    game.Run("main", &result.v);
    EXPECT_EQ(result.v.real, 1);
    // After the store the object exists with the block's three slots.
    ASSERT_NE(g_LocalsSeen, nullptr);
    EXPECT_EQ(g_SlotsSeen, 3u);
    EXPECT_EQ(g_ClassSeen, "Locals");
    EXPECT_EQ(g_PendingSeen, -1);
}

} // namespace

// The VM trace: -trace and debug_event("VMTraceOn") switch the same trace,
// which writes each code run and each script call on the debug log;
// "VMTraceOff" stops it.
TEST(VMCall, TheTraceThatTraceAndDebugEventSwitch)
{
    Builtin_FreeAll();
    Misc_RegisterDebugFunctions();
    int index = -1;
    ASSERT_TRUE(FindFunctionIndex("debug_event", &index));
    BuiltinEntry* entry = nullptr;
    BuiltinFn debugEvent = nullptr;
    int argc = 0;
    GetBuiltinEntry(index, &entry, &debugEvent, &argc);
    GameOptions options;
    options.builtins.push_back({"debug_event", debugEvent, 1});
    Game game(R"(
code txs_Script_one
    push.e 1
    conv.i.v
    ret.v
end
code main
    call.i txs_Script_one 0
    popz.v
    push.s "VMTraceOn"
    conv.s.v
    call.i debug_event 1
    popz.v
    call.i txs_Script_one 0
    popz.v
    push.s "VMTraceOff"
    conv.s.v
    call.i debug_event 1
    popz.v
    call.i txs_Script_one 0
    popz.v
    exit.i
end
script txs_Script_one txs_Script_one
)",
              options);
    TErrStreamConsole log;
    ScopedValue<tagIConsole*> debugLog(g_pDebugLog, &log);
    ScopedValue<bool> trace(VM_TraceFlag, false);
    Value result;
    game.Run("main", &result.v);
    EXPECT_STREQ(log.Text(), "script call = txs_Script_one\n");

    // The setting -trace writes (Runner_CommandLine_Test): the run itself and
    // both calls before "VMTraceOff".
    log.Clear();
    g_bScriptTrace = true;
    game.Run("main", &result.v);
    EXPECT_STREQ(log.Text(), "script = main\nscript call = txs_Script_one\nscript call = txs_Script_one\n");
    EXPECT_FALSE(VM_TraceFlag);
}

TEST(VMCall, ACallersLocalsAreItsOwnAgainAfterEachKindOfCall)
{
    // The callees set locals of the same ids in locals objects of their own
    // (made when first touched, also for a call through a method value);
    // after each return the caller reads and writes its own again.
    Game game(R"(
code txs_Script_inner locals=2
    local a
    local b
    push.e 20
    conv.i.v
    pop.v.v local.a
    push.s "inner"
    pop.v.s local.b
    push.l.v local.a
    ret.v
end
code txs_Script_outer locals=2
    local a
    local b
    push.e 10
    conv.i.v
    pop.v.v local.a
    call.i txs_Script_inner 0
    pop.v.v local.b
    push.l.v local.a
    push.l.v local.b
    add.v.v
    ret.v
end
code main locals=2
    local a
    local b
    push.e 1
    conv.i.v
    pop.v.v local.a
    push.s "mine"
    pop.v.s local.b
    call.i txs_Script_outer 0
    call.i record 1
    popz.v
    push.i -1
    conv.i.v
    push.i txs_Script_inner
    conv.i.v
    call.v 0
    call.i record 1
    popz.v
    push.l.v local.a
    push.l.v local.b
    call.i record 2
    popz.v
    push.l.v local.a
    push.e 1
    add.i.v
    pop.v.v local.a
    push.l.v local.a
    call.i record 1
    popz.v
    exit.i
end
script txs_Script_inner txs_Script_inner
script txs_Script_outer txs_Script_outer
)");
    for (bool debugLoop : {false, true})
    {
        ClearRecorded();
        VM_Debug.connected = debugLoop;
        Value result;
        game.Run("main", &result.v, NewStruct());
        VM_Debug.connected = false;
        ASSERT_EQ(Recorded().size(), 4u);
        EXPECT_EQ(Recorded()[0].arguments[0].real, 30);
        EXPECT_EQ(Recorded()[1].arguments[0].real, 20);
        // The last pushed is the first argument.
        EXPECT_STREQ(Recorded()[2].arguments[0].str->Text(), "mine");
        EXPECT_EQ(Recorded()[2].arguments[1].real, 1);
        EXPECT_EQ(Recorded()[3].arguments[0].real, 2);
    }
    ClearRecorded();
}

namespace
{

// The current arguments as the argument builtin variables and a block that
// Code_Execute runs see them, one line per "seen" call.
std::vector<std::string> g_ArgumentsSeen;
CCode* g_Block = nullptr;

void ArgumentsSeenBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    const VMArguments current = VM_CurrentArguments();
    std::string text = std::to_string(current.count) + ":";
    for (int32_t i = 0; i < current.count; ++i)
        text += " " + EntryText(current.arguments[i]);
    g_ArgumentsSeen.push_back(text);
    RValue_SetUndefined(&result);
}

// Runs the block as an event run from a builtin is run.
void RunBlockBuiltin(RValue& result, CInstance* self, CInstance* other, int, RValue*)
{
    // (Runs game code on purpose: a door.)
    const CodeDoor door;
    Code_Execute(SelfObject(self), SelfObject(other), g_Block, &result);
}

// Calls the method made for script id argument 0 with the other arguments.
void CallMethodBuiltin(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    // (Runs game code on purpose: a door.)
    const CodeDoor door;
    Value method;
    if (VM_MakeMethodForIndex(&method.v, GetArgInt32(args, 0)))
        JS_CallValue(SelfObject(self), &result, &method.v, argc - 1, args + 1);
}

void FunctionIndexBuiltin(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    int index = -1;
    FindFunctionIndex(args[0].str->Text(), &index);
    RValue_SetReal(&result, index);
}

bool ExtensionSeesArguments(CInstance* self, CInstance* other, int32_t, int32_t argc, RValue* args,
                            RValue* result)
{
    ArgumentsSeenBuiltin(*result, self, other, argc, args);
    return true;
}

} // namespace

// Builtins, extensions and blocks run from them see the arguments of the
// code that calls them: a script's own while it runs and its caller's again
// after it returns (also through with-blocks, nested runs, method calls and
// a resumed catch); a builtin run by script_execute sees the arguments it
// was given, their count and array together. Both run loops see the same.
TEST(VMCall, EveryCallSeesTheArgumentsOfTheCodeRunningIt)
{
    GameOptions options;
    options.languageBuiltins = true;
    options.builtins.push_back({"seen", ArgumentsSeenBuiltin, 0});
    options.builtins.push_back({"runblock", RunBlockBuiltin, -1});
    options.builtins.push_back({"callmethod", CallMethodBuiltin, -1});
    options.builtins.push_back({"functionindex", FunctionIndexBuiltin, 1});
    Game game(R"(
code txs_Script_inner args=2
    call.i seen 0
    popz.v
    call.i runblock 0
    popz.v
    push.e 0
    ret.v
end
code txs_Script_thrower args=1
    call.i seen 0
    popz.v
    push.v argument.argument0
    call.i "@@throw@@" 1
    popz.v
    exit.i
end
code block
    call.i seen 0
    popz.v
    exit.i
end
code calls args=3
    call.i seen 0
    popz.v
    push.e 5
    conv.i.v
    call.i txs_Script_inner 1
    popz.v
    call.i seen 0
    popz.v
    call.i runblock 0
    popz.v
    exit.i
end
code executes args=3
    push.e 7
    conv.i.v
    push.i 100000
    conv.i.v
    call.i script_execute 2
    popz.v
    call.i seen 0
    popz.v
    push.e 9
    conv.i.v
    push.e 8
    conv.i.v
    push.s "seen"
    conv.s.v
    call.i functionindex 1
    call.i script_execute 3
    popz.v
    push.e 4
    conv.i.v
    push.s "runblock"
    conv.s.v
    call.i functionindex 1
    call.i script_execute 2
    popz.v
    call.i seen 0
    popz.v
    exit.i
end
code without
    push.e 5
    conv.i.v
    push.e 4
    conv.i.v
    push.s "runblock"
    conv.s.v
    call.i functionindex 1
    call.i script_execute 3
    popz.v
    call.i seen 0
    popz.v
    exit.i
end
code within args=3
    push.v argument.argument2
    pushenv struct @end
@body:
    call.i seen 0
    popz.v
    push.e 6
    conv.i.v
    call.i txs_Script_inner 1
    popz.v
    call.i seen 0
    popz.v
@end:
    popenv @body
    call.i seen 0
    popz.v
    exit.i
end
code methods args=3
    push.e 3
    conv.i.v
    push.i 100000
    conv.i.v
    call.i callmethod 2
    popz.v
    call.i seen 0
    popz.v
    push.e 2
    conv.i.v
    call.i 500000 1
    popz.v
    exit.i
end
code caught args=3
    local e
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
    push.e 1
    conv.i.v
    call.i txs_Script_thrower 1
    popz.v
    call.i "@@try_unhook@@" 0
    popz.v
    exit.i
@catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
    call.i seen 0
    popz.v
    exit.i
end
script txs_Script_inner txs_Script_inner
script txs_Script_thrower txs_Script_thrower
)",
              options);
    g_Block = game.Code("block");
    ScopedValue<bool (*)(CInstance*, CInstance*, int32_t, int32_t, RValue*, RValue*)> extension(
        g_InterpreterHostServices.extensionCall, ExtensionSeesArguments);
    const std::string own = "3: r:1.000000 s:two kind 6";
    const std::string inner = "2: r:5.000000 undefined";
    struct Case
    {
        const char* entry;
        std::vector<std::string> seen;
        bool arguments = true;
    };
    const Case cases[] = {
        // A script call, the block its builtin runs, the caller's again.
        {"calls", {own, inner, inner, own, own}},
        // script_execute of a script; of builtins: their own arguments.
        {"executes",
         {"2: r:7.000000 undefined", "2: r:7.000000 undefined", own, "2: r:8.000000 r:9.000000",
          "1: r:4.000000", own}},
        // The same where the running code has no arguments.
        {"without", {"2: r:4.000000 r:5.000000", "0:"}, false},
        {"within", {own, "2: r:6.000000 undefined", "2: r:6.000000 undefined", own, own}},
        // A method called from a builtin; an extension function.
        {"methods", {"2: r:3.000000 undefined", "2: r:3.000000 undefined", own, own}},
        {"caught", {"1: r:1.000000", own}},
    };
    RValue text = Str("two");
    RefString* string = text.str;
    ZrObjectBase* holder = NewStruct();
    for (const Case& c : cases)
        for (bool debugLoop : {false, true})
        {
            SCOPED_TRACE(std::string(c.entry) + (debugLoop ? " debug loop" : ""));
            g_ArgumentsSeen.clear();
            RValue object;
            RValue_SetObject(&object, holder);
            RValue textCopy;
            RValue_SetUndefined(&textCopy);
            RValue_Copy(&textCopy, &text);
            std::vector<RValue> arguments = {Real(1), textCopy, object};
            if (!c.arguments)
            {
                RValue_Free(&arguments[1]);
                arguments.clear();
            }
            const std::string outcome = RunAndDescribe(game, c.entry, nullptr, nullptr, arguments, debugLoop);
            EXPECT_EQ(outcome.rfind("error", 0), std::string::npos) << outcome;
            EXPECT_EQ(g_ArgumentsSeen, c.seen);
            // No code runs: no arguments; every copy of the string went.
            EXPECT_EQ(VM_CurrentArguments().arguments, nullptr);
            EXPECT_EQ(VM_CurrentArguments().count, 0);
            EXPECT_FALSE(VM_GivenArguments.set);
            EXPECT_EQ(string->refs, 1);
        }
    RValue_Free(&text);
}

// A quick call runs the callee's first instruction, and a quick return the
// caller's next one, without going back to the run loop first. What the
// loop does after every instruction must still follow that one: the
// callee running off its end, an instruction that pops more than its code
// pushed (the error names that instruction), the caller's code ending
// right after it, a first instruction that is itself a call, and a chain of
// returns each running the caller's ret.v, deeper than any native stack
// would hold as calls. Both run loops give the same.
TEST(VMCall, TheInstructionACallOrReturnMovesToIsFollowedAsAnyOther)
{
    Game game(R"(
code txs_Script_one flags=no_locals
    push.e 41
    conv.i.v
    ret.v
end
code txs_Script_offend args=1 flags=no_locals
    push.v argument.argument0
end
code txs_Script_popfirst flags=no_locals
    popz.v
    push.e 1
    conv.i.v
    ret.v
end
code txs_Script_callfirst flags=no_locals
    call.i txs_Script_one 0
    push.e 1
    conv.i.v
    add.v.v
    ret.v
end
code txs_Script_deep args=1 flags=no_locals
    push.v argument.argument0
    push.e 0
    set.i.v gt
    bf @bottom
    push.v argument.argument0
    push.e 1
    sub.i.v
    call.i txs_Script_deep 1
    ret.v
@bottom:
    push.s "bottom"
    conv.s.v
    ret.v
end
code offend
    push.e 7
    conv.i.v
    call.i txs_Script_offend 1
    call.i record 1
    ret.v
end
code popfirst
    call.i txs_Script_popfirst 0
    call.i record 1
    ret.v
end
code popafter
    call.i txs_Script_one 0
    set.v.v eq
    ret.v
end
code endafter
    push.e 3
    conv.i.v
    call.i record 1
    popz.v
    call.i txs_Script_one 0
    popz.v
end
code callfirst
    call.i txs_Script_callfirst 0
    call.i record 1
    ret.v
end
code deep
    push.i 5000
    conv.i.v
    call.i txs_Script_deep 1
    call.i record 1
    ret.v
end
script txs_Script_one txs_Script_one
script txs_Script_offend txs_Script_offend
script txs_Script_popfirst txs_Script_popfirst
script txs_Script_callfirst txs_Script_callfirst
script txs_Script_deep txs_Script_deep
)");
    struct Case
    {
        const char* entry;
        std::string outcome;
    };
    const Case cases[] = {
        {"offend", DescribeValue(Real(0)) + "; "},
        {"popfirst", "error: VM stack underflow in txs_Script_popfirst at 00000000"},
        {"popafter", "error: VM stack underflow in popafter at 00000008"},
        {"endafter", DescribeValue(Real(3)) + "; "},
        {"callfirst", DescribeValue(Real(42)) + "; "},
        {"deep", "kind 1 \"bottom\"; "},
    };
    for (const Case& c : cases)
        for (int round = 0; round < 2; ++round) // the second finds the call entries filled
            for (bool debugLoop : {false, true})
            {
                const std::string outcome = RunAndDescribe(game, c.entry, nullptr, nullptr, {}, debugLoop);
                EXPECT_EQ(outcome, c.outcome) << c.entry << (debugLoop ? " debug loop" : "") << " round " << round;
            }
}

namespace
{

// Throws its argument, or 77 without one: as the throw instruction does
// (a resume to the catch), or as a native routine that fails does.
bool g_RaiseNative = false;
void RaiseBuiltin(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue value = argc >= 1 ? args[0] : Real(77);
    if (g_RaiseNative)
        throw ZrTXSException(value);
    JS_ThrowValue(&value);
    RValue_SetReal(&result, 0);
}

} // namespace

// The instruction that a quick call or return runs at once may throw: the
// callee's first one, the caller's next one, or a block it runs in a run of
// its own. The catch in the caller then goes on where it starts, with the
// thrown value and with the code after it run once, as when the loop ran
// that instruction itself; with nothing to catch it, the error leaves the
// run. Both kinds of throw, both run loops.
TEST(VMCall, AThrowFromTheInstructionACallOrReturnRanReachesTheCatch)
{
    GameOptions options;
    options.languageBuiltins = true;
    options.builtins.push_back({"raise", RaiseBuiltin, -1});
    options.builtins.push_back({"runblock", RunBlockBuiltin, -1});
    const auto caller = [](const std::string& name, const std::string& body)
    {
        return "code " + name + R"( args=1
    local e
    local a
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
)" + body + R"(
    call.i record 1
    popz.v
    call.i "@@try_unhook@@" 0
    popz.v
    exit.i
@catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
    push.l.v local.e
    call.i record 1
    popz.v
    push.e 5
    conv.i.v
    call.i record 1
    popz.v
    exit.i
end
)";
    };
    Game game(R"(
code txs_Script_raisefirst flags=no_locals
    call.i raise 0
    popz.v
    push.e 1
    conv.i.v
    ret.v
end
code txs_Script_two flags=no_locals
    push.e 2
    conv.i.v
    ret.v
end
code txs_Script_runfirst flags=no_locals
    call.i runblock 0
    popz.v
    push.e 1
    conv.i.v
    ret.v
end
code block
    push.e 3
    conv.i.v
    call.i raise 1
    popz.v
    exit.i
end
code uncaught
    call.i txs_Script_raisefirst 0
    call.i record 1
    ret.v
end
script txs_Script_raisefirst txs_Script_raisefirst
script txs_Script_two txs_Script_two
script txs_Script_runfirst txs_Script_runfirst
)" + caller("first", "    call.i txs_Script_raisefirst 0") +
                  caller("after", "    call.i txs_Script_two 0\n    call.i raise 1") +
                  caller("nested", "    call.i txs_Script_runfirst 0") +
                  caller("method", R"(    push.v argument.argument0
    pop.v.v local.a
    push.l.v local.a
    push.l.v local.a
    push.v stack.x
    call.v 0)"),
              options);
    g_Block = game.Code("block");
    struct Case
    {
        const char* entry;
        std::string outcome;
    };
    const std::string five = DescribeValue(Real(5)) + "; ";
    const Case cases[] = {
        {"first", DescribeValue(Real(77)) + "; " + five},
        {"after", DescribeValue(Real(2)) + "; " + five},
        {"nested", DescribeValue(Real(3)) + "; " + five},
        {"method", DescribeValue(Real(77)) + "; " + five},
    };
    // The method is a member of the holder that "method" gets.
    Value method;
    ASSERT_TRUE(VM_MakeMethodForIndex(&method.v, VM_SCRIPT_INDEX_BASE + Script_Find("txs_Script_raisefirst")));
    ZrObjectBase* holder = NewStruct();
    SetMember(holder, "x", method.v);
    RValue holderValue;
    RValue_SetObject(&holderValue, holder);
    for (bool native : {false, true})
    {
        ScopedValue<bool> raiseNative(g_RaiseNative, native);
        for (const Case& c : cases)
            for (int round = 0; round < 2; ++round) // the second finds the call entries filled
                for (bool debugLoop : {false, true})
                    EXPECT_EQ(RunAndDescribe(game, c.entry, nullptr, nullptr, {holderValue}, debugLoop), c.outcome)
                        << c.entry << (native ? " native" : "") << (debugLoop ? " debug loop" : "") << " round "
                        << round;
        for (bool debugLoop : {false, true})
        {
            const std::string outcome = RunAndDescribe(game, "uncaught", nullptr, nullptr, {}, debugLoop);
            EXPECT_EQ(outcome.rfind("error", 0), 0u) << outcome << (native ? " native" : "");
            EXPECT_EQ(VM_CurrentExec, nullptr);
        }
    }
    g_Block = nullptr;
}

// A decoding given back by code that a builtin runs in a run of its own
// (the innermost one) still sends the returns of the outer run's calls into
// it the whole way: they find the caller's next instruction and decode it
// again where it was not made again, in both run loops.
TEST(VMCall, ReturnsOfAnOuterRunFindTheirCallerWhenAnInnerRunGaveBackItsDecoding)
{
    GameOptions options;
    options.builtins.push_back({"forget", ForgetBuiltin, 0});
    options.builtins.push_back({"runblock", RunBlockBuiltin, -1});
    Game game(R"(
code block
    call.i forget 0
    popz.v
    exit.i
end
code txs_Script_f flags=no_locals
    call.i runblock 0
    popz.v
    push.e 1
    conv.i.v
    ret.v
end
code txs_Script_g flags=no_locals
    call.i txs_Script_f 0
    push.e 20
    conv.i.v
    add.v.v
    ret.v
end
code main
    push.e 100
    conv.i.v
    call.i txs_Script_g 0
    add.v.v
    push.e 10
    conv.i.v
    mul.v.v
    call.i txs_Script_g 0
    add.v.v
    ret.v
end
script txs_Script_f txs_Script_f
script txs_Script_g txs_Script_g
)",
              options);
    g_Block = game.Code("block");
    // One block run again and again, so that the buffer given back is the
    // one that runs.
    CCode* main = game.Code("main");
    VMBuffer* buffers[] = {main->m_bytecode, Script_Get(Script_Find("txs_Script_g"))->GetCode()->m_bytecode};
    for (VMBuffer* given : buffers)
        for (CallerDecoding mode : {CallerDecoding::Kept, CallerDecoding::GivenBack, CallerDecoding::MadeAgain})
            for (bool debugLoop : {false, true})
            {
                const std::string where = std::string(given == buffers[0] ? "main " : "script ") +
                                          std::to_string(int(mode)) + (debugLoop ? " debug loop" : "");
                g_ForgetBuffer = given;
                g_ForgetMode = mode;
                VM_Debug.connected = debugLoop;
                Value result;
                ExecuteCode(main, nullptr, nullptr, &result.v, nullptr, 0, nullptr);
                VM_Debug.connected = false;
                EXPECT_EQ(ValueToInt32(&result.v), (100 + 21) * 10 + 21) << where;
                // The return into it took the decoding again.
                EXPECT_NE(given->m_handlers, nullptr) << where;
            }
    g_ForgetMode = CallerDecoding::Kept;
    g_ForgetBuffer = nullptr;
    g_Block = nullptr;
}

namespace
{

// How far below g_NativeTop the native stack reached where the builtin ran.
uintptr_t g_NativeTop = 0;
uintptr_t g_NativeDepth = 0;
void NativeDepthBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    g_NativeDepth = g_NativeTop - reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    RValue_SetReal(&result, 0);
}

} // namespace

// Quick calls each running their callee's first instruction, which leads to
// the next call: where the compiler made those handlers calls of each other
// (builds without optimisation, sanitizers), the native stack must stay
// near the run loop however deep the script calls go, and the calls still
// give their results.
TEST(VMCall, ChainsOfCallsRunAtOnceKeepTheNativeStackNearTheLoop)
{
    GameOptions options;
    options.builtins.push_back({"nativedepth", NativeDepthBuiltin, 0});
    Game game(R"(
code txs_Script_down args=1 flags=no_locals
    push.v argument.argument0
    push.e 0
    set.i.v gt
    bf @bottom
    push.v argument.argument0
    push.e 1
    sub.i.v
    call.i txs_Script_down 1
    ret.v
@bottom:
    call.i nativedepth 0
    ret.v
end
code main
    push.i 20000
    conv.i.v
    call.i txs_Script_down 1
    call.i record 1
    ret.v
end
script txs_Script_down txs_Script_down
)",
              options);
    // Every call after the first finds the script's entry filled.
    for (bool debugLoop : {false, true})
    {
        g_NativeTop = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        g_NativeDepth = 0;
        EXPECT_EQ(RunAndDescribe(game, "main", nullptr, nullptr, {}, debugLoop), DescribeValue(Real(0)) + "; ");
        EXPECT_GT(g_NativeDepth, 0u);
        EXPECT_LT(g_NativeDepth, 128u * 1024) << (debugLoop ? "debug loop" : "");
    }
}

namespace
{

// One microsecond of the test clock per call.
void TickBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    TestClock_Advance(1);
    RValue_SetUndefined(&result);
}

uint32_t BlockWord(const std::vector<uint8_t>& block, size_t at)
{
    uint32_t w = 0;
    memcpy(&w, block.data() + at, 4);
    return w;
}

struct Measured
{
    uint32_t calls = 0;
    uint32_t time = 0;
    bool operator==(const Measured&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Measured& m)
{
    return out << m.calls << " calls " << m.time << " us";
}

// A test's profiler: the test clock, sampling started as the VM starts it,
// and the profiler's state reset at the end.
struct ProfilerUnderTest
{
    TestClockScope clock;
    const ScopedValue<void (*)()> started{g_ProfilerServices.samplingStarted, VM_ProfilerSamplingStarted};
    ~ProfilerUnderTest() { Profiler_ResetState(); }
};

// The profiler's tree from a status reply's block, by the path of keys
// from the root ("/k1/k2").
std::map<std::string, Measured> TreeOf(const std::vector<uint8_t>& block)
{
    std::map<std::string, Measured> tree;
    if (block.size() < 20)
        return tree;
    const uint32_t count = BlockWord(block, 16);
    auto at = [&](uint32_t node, uint32_t field)
    { return BlockWord(block, 20 + size_t(node) * 20 + field * 4); };
    std::function<void(uint32_t, const std::string&)> walk = [&](uint32_t node, const std::string& path)
    {
        for (int32_t child = int32_t(at(node, 3)); child > 0 && uint32_t(child) < count;
             child = int32_t(at(uint32_t(child), 4)))
        {
            const std::string name = path + "/" + std::to_string(at(uint32_t(child), 0));
            tree[name] = Measured{at(uint32_t(child), 1), at(uint32_t(child), 2)};
            walk(uint32_t(child), name);
        }
    };
    if (count >= 2)
        walk(0, "");
    return tree;
}

} // namespace

// While the profiler samples, every script call is one marker under its
// caller's, whichever way it is made (call.v of a method, call.i, in
// either run loop), though no call entry lets a call be quick then: the
// tree of a recursion has its exact counts and times (each leaf's builtin
// moves the clock on by one microsecond), the results are the unprofiled
// ones, and no marker is left open. Once sampling ends, calls may be quick
// again.
TEST(VMCall, WhileTheProfilerSamplesEveryScriptCallIsOneMarker)
{
    GameOptions options;
    options.builtins.push_back({"tick", TickBuiltin, 0});
    Game game(R"(
code txs_Script_fib args=1
    push.v argument.argument0
    push.e 2
    set.i.v lt
    bf @recurse
    call.i tick 0
    popz.v
    push.v argument.argument0
    ret.v
@recurse:
    push.v argument.argument0
    push.e 1
    sub.i.v
    call.i txs_Script_fib 1
    push.v argument.argument0
    push.e 2
    sub.i.v
    call.i txs_Script_fib 1
    add.v.v
    ret.v
end
code main args=3
    push.v argument.argument2
    push.v argument.argument0
    push.v argument.argument1
    call.v 1
    ret.v
end
script txs_Script_fib txs_Script_fib
)",
              options);
    ProfilerUnderTest profiler;
    int tick = -1;
    ASSERT_TRUE(FindFunctionIndex("tick", &tick));
    const std::string fibKey = std::to_string(100000 + game.Code("txs_Script_fib")->m_index);
    const std::string mainKey = std::to_string(100000 + game.Code("main")->m_index);
    const std::string tickKey = std::to_string(tick);
    RValue selfValue;
    RValue_SetObject(&selfValue, NewStruct());
    RValue method;
    ASSERT_TRUE(VM_MakeMethodForIndex(&method, 100000));
    const CScript* script = Script_Get(0);
    ASSERT_NE(script, nullptr);

    // fib(n) as the tree must show it: a node per call path.
    std::map<std::string, Measured> expected;
    std::function<uint32_t(int, const std::string&)> fib = [&](int n, const std::string& caller)
    {
        const std::string path = caller + "/" + fibKey;
        ++expected[path].calls;
        uint32_t leaves = 1;
        if (n < 2)
            expected[path + "/" + tickKey] =
                Measured{expected[path + "/" + tickKey].calls + 1, expected[path + "/" + tickKey].time + 1};
        else
            leaves = fib(n - 1, path) + fib(n - 2, path);
        expected[path].time += leaves;
        return leaves;
    };
    const uint32_t leaves = fib(8, "/" + mainKey);
    expected["/" + mainKey] = Measured{1, leaves};

    for (bool debugLoop : {false, true})
    {
        const ScopedValue<bool> loop(VM_Debug.debugLoop, debugLoop);
        const char* where = debugLoop ? "debug loop" : "run loop";
        Value plain;
        game.Run("main", &plain.v, nullptr, nullptr, {selfValue, method, Real(8)});
        ASSERT_EQ(plain.v.real, 21) << where;
        // The unprofiled runs left the entry quick.
        EXPECT_EQ(script->m_callEntry.quickEpoch, VM_CallEntryEpoch) << where;

        Profiler::Init(nullptr, 0);
        Profiler::SetEnabled(true);
        Profiler::Begin();
        ASSERT_TRUE(g_ProfilerSampling);
        Value profiled;
        game.Run("main", &profiled.v, nullptr, nullptr, {selfValue, method, Real(8)});
        EXPECT_EQ(profiled.v.real, 21) << where;
        EXPECT_EQ(Profiler::Depth(), 0) << where;
        Profiler::EndFrame();
        std::vector<uint8_t> block;
        Profiler::SendToDebugger(block);
        EXPECT_EQ(TreeOf(block), expected) << where;

        Profiler::SetEnabled(false);
        Value after;
        game.Run("main", &after.v, nullptr, nullptr, {selfValue, method, Real(8)});
        EXPECT_EQ(after.v.real, 21) << where;
        EXPECT_EQ(script->m_callEntry.quickEpoch, VM_CallEntryEpoch) << where;
    }
}

// Struct and array literals have handlers of their own in the run loop;
// while the profiler samples they are builtin markers all the same, in
// either loop, with their results.
TEST(VMCall, WhileTheProfilerSamplesLiteralsAreBuiltinMarkers)
{
    GameOptions options;
    options.languageBuiltins = true;
    Game game(R"(
code main
    push.e 2
    conv.i.v
    push.e 1
    conv.i.v
    call.i "@@NewTXSArray@@" 2
    push.s "a"
    conv.s.v
    call.i "@@NewObject@@" 2
    call.i record 1
    popz.v
    exit.i
end
)",
              options);
    ProfilerUnderTest profiler;
    int newObject = -1;
    int newArray = -1;
    ASSERT_TRUE(FindFunctionIndex("@@NewObject@@", &newObject));
    ASSERT_TRUE(FindFunctionIndex("@@NewTXSArray@@", &newArray));
    const std::string mainKey = "/" + std::to_string(100000 + game.Code("main")->m_index);
    for (bool debugLoop : {false, true})
    {
        const ScopedValue<bool> loop(VM_Debug.debugLoop, debugLoop);
        const char* where = debugLoop ? "debug loop" : "run loop";
        Profiler::Init(nullptr, 0);
        Profiler::SetEnabled(true);
        Profiler::Begin();
        ASSERT_TRUE(g_ProfilerSampling);
        ClearRecorded();
        Value result;
        game.Run("main", &result.v);
        EXPECT_EQ(Profiler::Depth(), 0) << where;
        Profiler::EndFrame();
        std::vector<uint8_t> block;
        Profiler::SendToDebugger(block);
        const std::map<std::string, Measured> tree = TreeOf(block);
        for (int index : {newObject, newArray})
        {
            const auto found = tree.find(mainKey + "/" + std::to_string(index));
            ASSERT_NE(found, tree.end()) << where << " " << index;
            EXPECT_EQ(found->second.calls, 1u) << where << " " << index;
        }
        Profiler::SetEnabled(false);
        ASSERT_EQ(Recorded().size(), 1u) << where;
        const RValue& made = Recorded()[0].arguments[0];
        ASSERT_EQ(made.kind & KIND_MASK, KIND_OBJECT) << where;
        const RValue* a = Member(made.obj, "a");
        ASSERT_NE(a, nullptr) << where;
        ASSERT_EQ(a->kind & KIND_MASK, KIND_ARRAY) << where;
        EXPECT_EQ(a->arr->length, 2) << where;
        ClearRecorded();
    }
}
