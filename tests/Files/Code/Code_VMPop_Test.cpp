// Pop instructions and variable writes.
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_MemberMap.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Support/Support_Settings.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace vmtest;

namespace
{

// Wraps instruction lines into one named code entry for the test assembler. The body's lines are
// already joined with newlines by the caller. A game with a second entry appends another Block
// with its own header, as "code byid" below, because the default header would name both entries
// main.
std::string Block(const std::string& body, const std::string& header = "code main")
{
    return header + "\n" + body + "\nend\n";
}

// The raw words of a variable instruction with an operand that names an id
// directly (not through the variable chunk): word, then operand.
std::string RawVariable(uint8_t opcode, int type1, int type2, int target, uint32_t operand)
{
    // Each line takes 21 characters (four spaces, ".word ", "0x", eight digits and the newline),
    // so both lines and the terminator need 43 of the 96 bytes.
    char text[96];
    snprintf(text, sizeof text, "    .word 0x%08x\n    .word 0x%08x\n",
             VM_MakeWord(opcode, type1, type2, target), operand);
    return text;
}

// One body and the value it must leave in global x. The kind decides which field is compared: i64
// for KIND_INT64 and real for the other kinds, so the field that is not read is just set to 0.
struct TypedPop
{
    const char* body;
    uint32_t kind;
    double real;
    int64_t i64;
};

TEST(VMPop, ValuesOfEveryTypeBecomeWholeValues)
{
    // The second type letter is the type lying on the stack. An i as the first letter does not
    // narrow the value: 2 to the power 40 popped with pop.i.l arrives as the real 1099511627776,
    // far beyond an int32, and pop.i.d keeps the fraction of 2.5. An int popped as a bool is
    // normalised, so 3 is stored as 1.
    const TypedPop cases[] = {
        {"push.d 1.5\npop.v.d global.x", KIND_REAL, 1.5, 0},
        {"push.i -4\npop.v.i global.x", KIND_REAL, -4, 0},
        {"push.l 1099511627776\npop.v.l global.x", KIND_INT64, 0, 1099511627776LL},
        {"push.l 1099511627776\npop.i.l global.x", KIND_REAL, 1099511627776.0, 0},
        {"push.b true\npop.v.b global.x", KIND_BOOL, 1, 0},
        {"push.i 3\npop.v.b global.x", KIND_BOOL, 1, 0},
        {"push.e 2\nconv.i.v\npop.v.v global.x", KIND_REAL, 2, 0},
        {"push.d 2.5\npop.i.d global.x", KIND_REAL, 2.5, 0},
    };
    for (const TypedPop& c : cases)
    {
        SCOPED_TRACE(c.body);
        Game game(Block(std::string(c.body) + "\nexit.i"));
        Value result;
        game.Run("main", &result.v);
        const RValue* x = game.Global("x");
        // An ASSERT leaves the whole test function, so a failure here also skips the later cases;
        // the trace above tells which body it was.
        ASSERT_NE(x, nullptr);
        ASSERT_EQ(x->kind & KIND_MASK, c.kind);
        if (c.kind == KIND_INT64)
            EXPECT_EQ(x->i64, c.i64);
        else
            EXPECT_EQ(x->real, c.real);
    }
}

// Follows string ownership through a pop into a global, a push of that global and a pop into a
// member of self. The pushed copy must hand its reference on or give it up; a leaked one would
// leave the count above 2, a missing one below it.
TEST(VMPop, AStringKeepsExactlyTheVariablesReference)
{
    // A string made by the code (counted) and a constant of the string table
    // (shared without references) go through the same pops.
    Game game(Block("push.s \"ke\"\npush.s \"pt\"\nadd.s.s\npop.v.s global.text\npush.v global.text\n"
                    "pop.v.v self.copy\npush.s \"kept\"\npop.v.s global.constant\npush.v global.constant\n"
                    "pop.v.v self.constantCopy\nexit.i"));
    ZrObjectBase* self = NewStruct();
    Value result;
    game.Run("main", &result.v, self);
    const RValue* text = game.Global("text");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text->str->Text(), "kept");
    // The global and self's member share the one string.
    EXPECT_EQ(text->str->refs, 2);
    // Compares the pointers, since a second string with the same text would pass a comparison of
    // characters while breaking the sharing.
    EXPECT_EQ(Member(self, "copy")->str, text->str);
    const RValue* constant = game.Global("constant");
    ASSERT_NE(constant, nullptr);
    EXPECT_STREQ(constant->str->Text(), "kept");
    EXPECT_TRUE(constant->str->IsConstant());
    EXPECT_EQ(Member(self, "constantCopy")->str, constant->str);
}

TEST(VMPop, WritesThroughTheInterpretersOwnTargets)
{
    // Every target gets a different number from 1 to 8, so a write that lands in the wrong holder
    // shows up as a wrong value instead of passing by chance. The local, the static and the
    // argument cannot be looked up from outside after the run, so the code reads them back itself
    // and hands them to record.
    Game game(R"(
code main locals=1 args=1
    local a
    push.e 1
    conv.i.v
    pop.v.v self.s
    push.e 2
    conv.i.v
    pop.v.v other.o
    push.e 3
    conv.i.v
    pop.v.v local.a
    push.e 4
    conv.i.v
    pop.v.v static.st
    push.e 5
    conv.i.v
    pop.v.v argument.argument0
    push.e 6
    conv.i.v
    pop.v.v localid.byid
    push.e 7
    conv.i.v
    pop.v.v scope.g
    push.e 8
    conv.i.v
    pop.v.v builtin.defined
    push.l.v local.a
    push.v static.st
    push.v argument.argument0
    call.i record 3
    popz.v
    exit.i
end
)");
    ZrObjectBase* self = NewStruct();
    ZrObjectBase* other = NewStruct();
    Value result;
    RValue argument = Real(0);
    game.Run("main", &result.v, self, other, {argument});
    EXPECT_EQ(Member(self, "s")->real, 1);
    EXPECT_EQ(Member(other, "o")->real, 2);
    // -8 writes self's member when no global of that id is defined, and -6
    // does the same for a name that is no builtin variable.
    EXPECT_EQ(Member(self, "byid")->real, 6);
    EXPECT_EQ(Member(self, "defined")->real, 8);
    // No object on the way had a member g, so the write through scope ended by creating the
    // global.
    ASSERT_NE(game.Global("g"), nullptr);
    EXPECT_EQ(game.Global("g")->real, 7);
    // A global set through the scope chain is enumerable, configurable and writable.
    EXPECT_EQ(game.Global("g")->flags, 7u);
    // record lists the value pushed last as argument 0, so the order is reversed against the
    // pushes: the argument's 5, the static's 4, then the local's 3.
    ASSERT_EQ(Recorded().size(), 1u);
    EXPECT_EQ(Recorded()[0].arguments[0].real, 5);
    EXPECT_EQ(Recorded()[0].arguments[1].real, 4);
    EXPECT_EQ(Recorded()[0].arguments[2].real, 3);
}

TEST(VMPop, ElementWritesGrowArraysAndRefuseNegativeIndices)
{
    // For an element write the value is pushed first and the index lies on top of it. In grow the
    // local starts unset: the write at index 2 makes an array of three elements, and the write at
    // index 5 extends it to 5 + 1 = 6 without losing element 2. The entry named negative uses a
    // global of the same name, which is never written.
    Game game(R"(
code grow locals=1
    local list
    push.e 1
    conv.i.v
    push.e 2
    pop.v.v [array]local.list
    push.e 9
    conv.i.v
    push.e 5
    pop.v.v [array]local.list
    push.l.v local.list
    ret.v
end
code negative
    push.e 9
    conv.i.v
    push.e -1
    pop.v.v [array]global.list
    exit.i
end
)");
    Value list;
    game.Run("grow", &list.v);
    ASSERT_EQ(list.Kind(), KIND_ARRAY);
    EXPECT_EQ(list.v.arr->length, 6);
    EXPECT_EQ(list.v.arr->items[2].real, 1);
    EXPECT_EQ(list.v.arr->items[5].real, 9);

    const int32_t id = game.Id("list");
    // The range is [0] because the global holds no array yet, so it has no elements. The id inside
    // the message is assigned by the game, which is why it is looked up and not written as a
    // number.
    EXPECT_EQ(game.RunError("negative"),
              "Pop :: Execution Error - Variable Index [-1] out of range [0] - -5.list(" +
                  std::to_string(id) + ",-1)");
}

// An element write past options.ini's ArrayMaxLength is refused as an
// index out of range, into a global as into a local, and the array keeps
// what it held; a write at the last index allowed still grows it.
TEST(VMPop, ElementWritesPastTheLargestLengthAreOutOfRange)
{
    // Saves the process-wide limit when it is constructed and puts it back on leaving the test.
    // Being a destructor, this also happens when an ASSERT returns early, so later tests keep the
    // normal limit. It must be constructed before the limit is changed below.
    struct Bound
    {
        int64_t kept = g_Settings.optionsIni.arrayMaxLength;
        ~Bound() { g_Settings.optionsIni.arrayMaxLength = kept; }
    } bound;
    // With a limit of 100 elements the last index allowed is 99.
    g_Settings.optionsIni.arrayMaxLength = 100;
    Game game(R"(
code global
    push.e 1
    conv.i.v
    push.e 99
    pop.v.v [array]global.list
    push.e 2
    conv.i.v
    push.e 100
    pop.v.v [array]global.list
    exit.i
end
code local locals=1
    local list
    push.e 1
    conv.i.v
    push.e 3
    pop.v.v [array]local.list
    push.e 2
    conv.i.v
    push.i 100000
    pop.v.v [array]local.list
    exit.i
end
)");
    const int32_t id = game.Id("list");
    EXPECT_EQ(game.RunError("global"), "Pop :: Execution Error - Variable Index [100] out of range [100] - -5.list(" +
                                           std::to_string(id) + ",100)");
    const RValue* list = game.Global("list");
    // The global outlives the failed run, so the effect of the first write can be inspected: 99 +
    // 1 = 100 elements, unchanged by the refused write at 100.
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(RValue_Kind(list), KIND_ARRAY);
    EXPECT_EQ(list->arr->length, 100);
    const std::string local = game.RunError("local");
    // The local array has only 3 + 1 = 4 elements at this point, yet the message says [100]: for
    // an index past the limit the range printed is the limit, not the current length. In the
    // global case above both numbers happen to be 100. The start and the end are compared
    // separately, leaving out the variable id between them.
    EXPECT_EQ(local.rfind("Pop :: Execution Error - Variable Index [100000] out of range [100] - -7.list(", 0), 0u)
        << local;
    EXPECT_EQ(local.substr(local.size() - 8), ",100000)") << local;
}

// Getter for the fps variable registered below. It can be read, as 60, but it is registered with a
// null pointer in the setter's place, so the write in the test has nothing to call and must raise
// an error.
bool ReadOnly(CInstance*, int32_t, RValue* result)
{
    RValue_SetReal(result, 60);
    return true;
}

TEST(VMPop, MalformedPopsAndWritesThatCannotHappen)
{
    GameOptions options;
    options.globalVariables.push_back({"fps", ReadOnly, nullptr});
    // One entry for each way a pop can fail, since an error ends the run it happens in. The .word
    // lines put raw instruction words into the code where the test needs a form given by its bits.
    Game game(R"(
code builtin
    push.e 1
    conv.i.v
    pop.v.v builtin.fps
    exit.i
end
code malformed
    .word 0x05000000
    exit.i
end
code engine
    push.f 1
    pop.v.f global.x
    exit.i
end
code intdelete
    .word 0x4582FFFB
    .word 0xA0000000
    exit.i
end
code all
    push.e 1
    conv.i.v
    pop.v.v all.x
    exit.i
end
code argument args=1
    push.e 1
    conv.i.v
    pop.v.v argument.argument5
    exit.i
end
)",
              options);
    EXPECT_EQ(game.RunError("builtin"), "unable to set built in variable fps\n");
    EXPECT_EQ(game.RunError("malformed"), "Pop :: Execution Error - Instruction malformed");
    // A float on the stack is no source that pop.v accepts, although push.f itself is fine. It
    // ends in the same general message as the raw pair in intdelete, so the text alone does not
    // tell the two apart.
    EXPECT_EQ(game.RunError("engine"), "Pop :: Execution Engine");
    EXPECT_EQ(game.RunError("intdelete"), "Pop :: Execution Engine");
    EXPECT_EQ(game.RunError("all"), "Pop :: Execution Error - Variable references invalid object (-3).x");
    EXPECT_EQ(game.RunError("argument"),
              "Pop :: Execution Error - Variable set failed argument5 - read only variable?");
}

TEST(VMPop, ObjectIndexAndInstanceWritesNeedInstances)
{
    // The game has no instances, so neither number can be resolved. The messages differ: the one
    // for 3 has a name part, the one for 100007 has none.
    Game game(Block("push.e 1\nconv.i.v\npop.v.v 3.x\nexit.i") +
              Block("push.e 1\nconv.i.v\npop.v.v 100007.x\nexit.i", "code byid"));
    EXPECT_EQ(game.RunError("main"), "Unable to find any instance for object index '3' name '(null)'");
    EXPECT_EQ(game.RunError("byid"), "Unable to find any instance for object index '100007'");
}

TEST(VMPop, WritesThroughHoldersOnTheStack)
{
    // The holder is popped first, so it is pushed last. For stack.x the order is value, holder;
    // for a write by key it is value, key, holder. The name in member.unused has no effect: the
    // key from the stack, "named", is the member that gets written.
    Game game(R"(
code stack args=1
    push.e 1
    conv.i.v
    push.v argument.argument0
    pop.v.v stack.x
    exit.i
end
code bykey args=2
    push.e 2
    conv.i.v
    push.v argument.argument1
    push.v argument.argument0
    pop.v.v member.unused
    exit.i
end
)");
    ZrObjectBase* holder = NewStruct();
    RValue holderValue;
    RValue_SetObject(&holderValue, holder);
    Value result;
    game.Run("stack", &result.v, nullptr, nullptr, {holderValue});
    EXPECT_EQ(Member(holder, "x")->real, 1);
    game.Run("bykey", &result.v, nullptr, nullptr, {holderValue, Str("named")});
    ASSERT_NE(Member(holder, "named"), nullptr);
    EXPECT_EQ(Member(holder, "named")->real, 2);

    // An array holder takes the key as an element index.
    RValue array;
    array.flags = 0;
    RValue_CreateRealArray(&array, 2, 0.0, 0.0);
    // The same code as for the struct now writes element 1 of a two-element array. The result is
    // read through the test's own value, so the write must reach the array that was passed in and
    // not a copy of it.
    game.Run("bykey", &result.v, nullptr, nullptr, {array, Real(1)});
    EXPECT_EQ(array.arr->items[1].real, 2);
}

// Traced from the bottom up, the stack 7, 1, 2, 3 becomes 7, 3, 1, 2, and the two popz.i then
// uncover the 3. The 7 is there to catch a move that goes too far: a 3 placed below it would make
// the code return 7.
TEST(VMPop, SwapFormMovesTheTopEntryBelowOthers)
{
    // pop.e.v 2 0: the top value moves below 8 bytes (two int32 entries).
    Game game(R"(
code main
    push.e 7
    conv.i.v
    push.e 1
    push.e 2
    push.e 3
    conv.i.v
    pop.e.v 2 0
    popz.i
    popz.i
    ret.v
end
)");
    Value result;
    game.Run("main", &result.v);
    // After the shuffle the two int32 entries are on top; below them the
    // moved value 3, then 7.
    EXPECT_EQ(result.v.real, 3);
}

TEST(VMPop, DeletesReportWhatTheyDid)
{
    Game game(R"(
code main locals=2 args=1
    local gone
    push.v argument.argument0
    pop.v.v local.gone
    push.e 1
    conv.i.v
    pop.v.v scope.g
    pop.v.~ local.gone
    pop.v.~ scope.g
    pop.v.~ outerarg.x
    call.i record 3
    popz.v
    pop.v.u outer.declared
    exit.i
end
)");
    // Passed as the argument and stored in local.gone, because deleting a local succeeds here on
    // account of its value being undefined.
    RValue undefined;
    RValue_SetUndefined(&undefined);
    Value result;
    game.Run("main", &result.v, nullptr, nullptr, {undefined});
    ASSERT_EQ(Recorded().size(), 1u);
    const auto& args = Recorded()[0].arguments;
    // Deletes push bools: -13 false, -11 true (the global was configurable), -7 true (undefined).
    EXPECT_EQ(args[0].kind & KIND_MASK, KIND_BOOL);
    EXPECT_EQ(args[0].real, 0);
    EXPECT_EQ(args[1].real, 1);
    EXPECT_EQ(args[2].real, 1);
    // The delete has to remove the global itself, not merely set it to undefined.
    EXPECT_EQ(game.Global("g"), nullptr);
}

TEST(VMPop, EnclosingLocalsAreFoundAlongTheChain)
{
    // Reads shared before overwriting it, so record gets the old 1 while the enclosing object ends
    // up with 5. The delete result is pushed later and is therefore argument 0.
    Game game(R"(
code main
    push.v outer.shared
    push.e 5
    conv.i.v
    pop.v.v outer.shared
    pop.v.~ outer.locked
    call.i record 2
    popz.v
    pop.v.u outer.fresh
    exit.i
end
)");
    const int32_t shared = game.Id("shared");
    const int32_t locked = game.Id("locked");
    const int32_t fresh = game.Id("fresh");
    ZrObjectBase* outer = VM_CreateLocals(64);
    ZrObjectBase* inner = VM_CreateLocals(64);
    // This link is what the interpreter follows from the current locals to the enclosing ones.
    inner->m_freePrev = outer;
    RValue_SetReal(outer->GetOrCreateMember(shared), 1);
    RValue* lockedCell = outer->GetOrCreateMember(locked);
    RValue_SetReal(lockedCell, 9);
    // Only the writable bit is set, so the cell is not configurable and a delete must refuse it.
    lockedCell->flags = RVALUE_FLAG_WRITABLE;
    Value result;
    // Calls the interpreter directly in order to hand in inner as the current locals.
    ExecuteCode(game.Code("main"), nullptr, nullptr, &result.v, inner, 0, nullptr);
    ASSERT_EQ(Recorded().size(), 1u);
    // Deleting a non-configurable enclosing local gives false and keeps it.
    EXPECT_EQ(Recorded()[0].arguments[0].real, 0);
    EXPECT_EQ(lockedCell->real, 9);
    EXPECT_EQ(Recorded()[0].arguments[1].real, 1);
    EXPECT_EQ(outer->PeekMember(shared)->real, 5);
    // A declaration makes the current locals' member undefined.
    ASSERT_NE(inner->PeekMember(fresh), nullptr);
    EXPECT_EQ(inner->PeekMember(fresh)->kind & KIND_MASK, KIND_UNDEFINED);
    // Both objects were made by hand for this test, so they are taken from the collector and then
    // freed here, the inner one before the outer one it points to.
    GC_ForgetObject(inner);
    inner->Free(true);
    GC_ForgetObject(outer);
    outer->Free(true);
}

TEST(VMPop, EnclosingArgumentsByDepth)
{
    // id 0x0001: argument 1 at depth 0; id 0x0100: argument 0 one scope up.
    const std::string source =
        "code main args=2\n" +
        RawVariable(VM_OP_PUSH, VM_TYPE_VARIABLE, 0, VM_TARGET_OUTER_ARGUMENT, 0xA0000001u) +
        RawVariable(VM_OP_POP, VM_TYPE_VARIABLE, VM_TYPE_VARIABLE, VM_TARGET_OUTER_ARGUMENT, 0xA0000000u) +
        "    exit.i\nend\ncode deep\n" +
        RawVariable(VM_OP_PUSH, VM_TYPE_VARIABLE, 0, VM_TARGET_OUTER_ARGUMENT, 0xA0000100u) +
        "    ret.v\nend\n";
    Game game(source);
    std::vector<RValue> arguments = {Real(10), Str("moved")};
    Value result;
    // The arguments are passed as a pointer to the vector's elements, so the pop changes the
    // caller's own value: the 10 is replaced by the string, which then has two holders, one for
    // each element. The loop below gives both references back.
    ExecuteCode(game.Code("main"), nullptr, nullptr, &result.v, nullptr, 2, arguments.data());
    // argument0 now holds a copy of argument1, seen by the caller.
    EXPECT_STREQ(arguments[0].str->Text(), "moved");
    EXPECT_EQ(arguments[0].str, arguments[1].str);
    EXPECT_EQ(arguments[1].str->refs, 2);
    for (RValue& v : arguments)
        RValue_Free(&v);
    // Started on its own, the entry has no enclosing scope, so depth 1 cannot be found.
    EXPECT_EQ(game.RunError("deep"), "Unable to find any instance for argument scope '0 / 1'");
}

TEST(VMPop, ThePopLocalHandlerStoresWithAndWithoutIndex)
{
    // The argument is stored in local.a twice. The second store replaces a cell that already holds
    // the very same string, so releasing the old value must not destroy the new one. The element
    // write then creates the array in local.b.
    Game game(R"(
code main locals=2 args=1
    local a
    local b
    push.v argument.argument0
    pop.v.v local.a
    push.v argument.argument0
    pop.v.v local.a
    push.e 4
    conv.i.v
    push.e 1
    pop.v.v [array]local.b
    push.l.v local.a
    push.l.v local.b
    call.i record 2
    popz.v
    exit.i
end
)");
    RValue text = Str("local");
    RefString* string = text.str;
    Value result;
    game.Run("main", &result.v, nullptr, nullptr, {text});
    ASSERT_EQ(Recorded().size(), 1u);
    EXPECT_EQ(Recorded()[0].arguments[0].arr->items[1].real, 4);
    EXPECT_EQ(Recorded()[0].arguments[1].str, string);
}

} // namespace

// The values follow from m = 1 and the argument "x": b is 2, c is 1 + 2 = 3 and f copies it, d is
// 4 and p copies it, a becomes "xy" and m becomes 1 + 10 = 11. A read or write through a stale
// cell would change one of these.
TEST(VMPop, CellsTakenBeforeTheirMapGrowsStayTheOnesWrittenAndRead)
{
    // The first locals (and self's first members) sit in their map's own
    // block, and the run keeps their cells (the local cache, the guessed
    // member slots). Later members grow the maps; the kept cells must still
    // be the members' cells for the writes and reads after the growth, in
    // both run loops.
    Game game(R"(
code grow args=1
    local a
    local b
    local c
    local d
    local e
    local f
    push.v argument.argument0
    pop.v.v local.a
    push.e 2
    conv.i.v
    pop.v.v local.b
    push.v self.m
    push.l.v local.b
    add.v.v
    pop.v.v local.c
    push.e 4
    conv.i.v
    pop.v.v local.d
    push.e 5
    conv.i.v
    pop.v.v self.n
    push.e 6
    conv.i.v
    pop.v.v local.e
    push.l.v local.e
    pop.v.v self.o
    push.l.v local.d
    pop.v.v self.p
    push.l.v local.c
    pop.v.v local.f
    push.l.v local.a
    push.s "y"
    conv.s.v
    add.v.v
    pop.v.v local.a
    push.v self.m
    push.e 10
    add.i.v
    pop.v.v self.m
    push.l.v local.a
    push.l.v local.b
    push.l.v local.f
    push.v self.m
    push.v self.p
    call.i record 5
    popz.v
    exit.i
end
)");
    std::string outcomes[2];
    for (bool debugLoop : {false, true})
    {
        // A new self for each loop, because growth happens only once per map; a struct reused from
        // the first pass would already be grown.
        ZrObjectBase* self = NewStruct();
        SetMember(self, "m", Real(1));
        outcomes[debugLoop] = RunAndDescribe(game, "grow", self, NewStruct(), {Str("x")}, debugLoop);
        ASSERT_NE(self->m_members, nullptr);
        // Guards the test's premise: self starts with m and gains n, o and p, and these four must
        // be more than the block holds. If the block is ever enlarged, the code needs more
        // members.
        EXPECT_GT(self->m_members->Count(), MemberMap::kBlockCells) << "self's map grew";
        ClearRecorded();
    }
    // The arguments come last pushed first.
    const std::string text = "kind 0 4; kind 0 11; kind 0 3; kind 0 2; kind " + std::to_string(KIND_STRING) + " \"xy\"; ";
    // Both loops are compared with a fixed text and not just with each other, so an error common
    // to both is noticed too.
    EXPECT_EQ(outcomes[0], text);
    EXPECT_EQ(outcomes[1], text);
}
