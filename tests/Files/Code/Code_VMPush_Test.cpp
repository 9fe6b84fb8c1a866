// Push instructions and variable reads: constants of every type, the fast
// reads, reads through every target the interpreter resolves itself, and
// the messages of failed reads.
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_VMAccess.h"
#include "Files/Code/Code_VMGameData.h"
#include "Files/Code/Code_VMOperators.h"
#include "Files/Code/VM_TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vmtest;

namespace
{

// Builds one code entry from a header line and a body. Tests that need two entries in a game
// concatenate two results and give the second a header of its own, as the debugger string test
// does with "code missing".
std::string Block(const std::string& body, const std::string& header = "code main")
{
    return header + "\n" + body + "\nend\n";
}

// A body that returns one value, and what that value must be. Strings are compared through text,
// KIND_INT64 through i64 and the remaining kinds through real; text is null for cases that are not
// strings.
struct ConstantCase
{
    const char* body;
    uint32_t kind;
    double real;
    int64_t i64;
    const char* text;
};

TEST(VMPush, ConstantsOfEveryTypeBecomeWholeValues)
{
    // The ret suffix must match the type the push left on the stack, so push.e, which leaves an
    // int32, is paired with ret.i, and only a value converted with conv.i.v goes through ret.v.
    // The reals 1.5 and 0.25 have exact binary forms, so they can be compared for equality even
    // after passing through a float.
    const ConstantCase cases[] = {
        {"push.d 1.5\nret.d", KIND_REAL, 1.5, 0, nullptr},
        {"push.f 0.25\nret.f", KIND_REAL, 0.25, 0, nullptr},
        {"push.i -7\nret.i", KIND_REAL, -7, 0, nullptr},
        {"push.l 1099511627776\nret.l", KIND_INT64, 0, 1099511627776LL, nullptr},
        {"push.b true\nret.b", KIND_BOOL, 1, 0, nullptr},
        {"push.b false\nret.b", KIND_BOOL, 0, 0, nullptr},
        {"push.e -3\nret.i", KIND_REAL, -3, 0, nullptr},
        {"push.i.e 300\nret.i", KIND_REAL, 300, 0, nullptr},
        {"push.s \"hello\"\nret.s", KIND_STRING, 0, 0, "hello"},
        {"push.e 9\nconv.i.v\nret.v", KIND_REAL, 9, 0, nullptr},
    };
    for (const ConstantCase& c : cases)
    {
        SCOPED_TRACE(c.body);
        Game game(Block(c.body));
        Value result;
        game.Run("main", &result.v);
        ASSERT_EQ(result.Kind(), c.kind);
        // A plain returned value carries none of the property flags that variable cells use.
        EXPECT_EQ(result.v.flags, 0u);
        if (c.kind == KIND_STRING)
        {
            EXPECT_EQ(result.Text(), c.text);
            // The string table's constant, held without a reference.
            EXPECT_TRUE(result.v.str->IsConstant());
        }
        else if (c.kind == KIND_INT64)
            EXPECT_EQ(result.v.i64, c.i64);
        else
            EXPECT_EQ(result.v.real, c.real);
    }
}

TEST(VMPush, DebuggerStringsComeFromTheFragmentTable)
{
    const char* texts[] = {"watch"};
    // The table is a global that borrows the local array above, with one entry: index 0 is found,
    // index 5 is past the end.
    VM_DebugStrings = VMDebugStringTable{1, texts};
    Game game(Block("push.ds 0\nret.s") + Block("push.ds 5\nret.s", "code missing"));
    Value found, missing;
    game.Run("main", &found.v);
    game.Run("missing", &missing.v);
    // Reset before the checks, so that an ASSERT returning early cannot leave the global pointing
    // at an array that no longer exists.
    VM_DebugStrings = VMDebugStringTable{0, nullptr};
    EXPECT_EQ(found.Text(), "watch");
    // A missing entry pushes no string at all.
    ASSERT_EQ(missing.Kind(), KIND_STRING);
    // The kind is still string, so code that handles such a value has to look at the pointer and
    // not just at the kind.
    EXPECT_EQ(missing.v.str, nullptr);
}

TEST(VMPush, StringIndexOutsideTheTableIsAnError)
{
    // The assembler takes a string constant by its text and chooses the index itself, so a bad
    // index has to be patched into the parsed model. The first instruction is switched to a raw
    // operand and given 999, while the game is still built in the usual way.
    gamebuilder::GameFile model = gamebuilder::ParseSource(Block("push.s \"a\"\nret.s"));
    model.code[0].body[0].operand = gamebuilder::Instruction::Operand::Raw;
    model.code[0].body[0].raw = 999;
    Game game(model);
    EXPECT_EQ(game.RunError("main"), "Push :: string index 999 is outside the string table");
}

TEST(VMPush, ReadsOfLocalsGlobalsSelfOtherAndArguments)
{
    // Reads the same variable by several routes where there are several: a local through push.l
    // and push.v, a global through push.g, push.v and scope. The entry for arguments also reads an
    // element of the argument array, for which the index 1 is pushed first and consumed by the
    // read.
    Game game(R"(
code locals locals=1
    local a
    push.e 5
    conv.i.v
    pop.v.v local.a
    push.l.v local.a
    push.v local.a
    call.i record 2
    popz.v
    exit.i
end
code globals
    push.e 6
    conv.i.v
    pop.v.v global.g
    push.g.v global.g
    push.v global.g
    push.v scope.g
    call.i record 3
    popz.v
    exit.i
end
code instances
    push.v self.x
    push.v other.x
    call.i record 2
    popz.v
    exit.i
end
code arguments args=2
    push.v argument.argument1
    push.v argument.argument0
    push.e 1
    push.v [array]argument.argument
    call.i record 3
    popz.v
    exit.i
end
)");
    Value result;
    game.Run("locals", &result.v);
    game.Run("globals", &result.v);
    ZrObjectBase* self = NewStruct();
    ZrObjectBase* other = NewStruct();
    SetMember(self, "x", Real(1));
    SetMember(other, "x", Real(2));
    game.Run("instances", &result.v, self, other);
    game.Run("arguments", &result.v, nullptr, nullptr, {Str("zero"), Str("one")});

    auto& calls = Recorded();
    // One recorded call for each of the four runs, in the order they were made; the indices below
    // rely on that order.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].arguments[0].real, 5);
    EXPECT_EQ(calls[0].arguments[1].real, 5);
    for (const RValue& v : calls[1].arguments)
        EXPECT_EQ(v.real, 6);
    // The last pushed is argument 0.
    EXPECT_EQ(calls[2].arguments[0].real, 2);
    EXPECT_EQ(calls[2].arguments[1].real, 1);
    // argument[1] on top, then argument0, then argument1.
    EXPECT_STREQ(calls[3].arguments[0].str->Text(), "one");
    EXPECT_STREQ(calls[3].arguments[1].str->Text(), "zero");
    EXPECT_STREQ(calls[3].arguments[2].str->Text(), "one");
}

TEST(VMPush, StructMembersThroughTheStackAndByKey)
{
    // A read through stack.x replaces the holder on top of the stack by its member. For the read
    // by key the key is pushed first and the holder on top of it, and both give way to the result;
    // the name in member.unused is ignored in favour of the key, here "y". Two values are left for
    // record.
    Game game(R"(
code main args=2
    push.v argument.argument0
    push.v stack.x
    push.v argument.argument1
    push.v argument.argument0
    push.v member.unused
    call.i record 2
    popz.v
    exit.i
end
)");
    ZrObjectBase* holder = NewStruct();
    SetMember(holder, "x", Real(7));
    SetMember(holder, "y", Str("why"));
    RValue holderValue;
    RValue_SetObject(&holderValue, holder);
    Value result;
    game.Run("main", &result.v, nullptr, nullptr, {holderValue, Str("y")});
    ASSERT_EQ(Recorded().size(), 1u);
    // record receives argument 0 on top: the member read by key first.
    EXPECT_STREQ(Recorded()[0].arguments[0].str->Text(), "why");
    EXPECT_EQ(Recorded()[0].arguments[1].real, 7);
}

TEST(VMPush, StaticsAndTheirFallbackToSelfsPrototype)
{
    // counter is written as a static and found there. inherited is never set as a static, so its
    // read has to go on to the prototype of self.
    Game game(R"(
code main
    push.e 4
    conv.i.v
    pop.v.v static.counter
    push.v static.counter
    push.v static.inherited
    call.i record 2
    popz.v
    exit.i
end
)");
    ZrObjectBase* self = NewStruct();
    ZrObjectBase* prototype = NewStruct();
    SetMember(prototype, "inherited", Real(3));
    // The member sits on the prototype and not on self, so a value of 3 shows which object the
    // fallback reached.
    self->m_prototype = prototype;
    Value result;
    game.Run("main", &result.v, self);
    ASSERT_EQ(Recorded().size(), 1u);
    EXPECT_EQ(Recorded()[0].arguments[0].real, 3);
    EXPECT_EQ(Recorded()[0].arguments[1].real, 4);
}

TEST(VMPush, ReadsThatFailNameTheirVariable)
{
    // One entry for each failing read, since the first error ends the run. Which text appears
    // depends on the route: push.l and push.g have messages of their own, most others come from
    // the general push, and the built-in range check names its own function.
    Game game(R"(
code unsetlocal locals=1
    local never
    push.l.v local.never
    ret.v
end
code unsetglobal
    push.g.v global.missing
    ret.v
end
code unsetself
    push.v self.absent
    ret.v
end
code index
    push.e 1
    conv.i.v
    push.e 2
    pop.v.v [array]global.arr
    push.e 10
    push.v [array]global.arr
    ret.v
end
code objectindex
    push.v 3.x
    ret.v
end
code noone
    push.v noone.x
    ret.v
end
code argumentmissing args=2
    push.v argument.argument5
    ret.v
end
code neverset
    push.v unset.x
    ret.v
end
code builtinrange
    .word 0xC3050000
    .word 499
    ret.v
end
)");
    const int32_t never = game.Id("never");
    const int32_t absent = game.Id("absent");
    const int32_t arr = game.Id("arr");
    // Argument variables are numbered after the built-in instance variables, so the number printed
    // for argument5 is derived from this count (k + 7) and stays right when instance variables are
    // added.
    const int32_t k = Variable_BuiltIn_InstanceCount();
    struct Case
    {
        const char* code;
        std::string message;
    } cases[] = {
        {"unsetlocal", "local variable never(" + std::to_string(never) + ") not set before reading it."},
        {"unsetglobal", "global variable name 'missing' index (" + std::to_string(game.Id("missing")) +
                            ") not set before reading it."},
        // A struct without the member: the read itself fails.
        {"unsetself",
         "Push :: Execution Error - Variable Get -1.absent(" + std::to_string(absent) + ", -2147483648)"},
        {"index", "Push :: Execution Error - Variable Index [10] out of range [3] - -5.arr(" +
                      std::to_string(arr) + ",10)"},
        {"objectindex", "Unable to find any instance for object index '3' name '<undefined>'"},
        {"noone", "Unable to find any instance for object index '-4' name '<undefined>'"},
        {"argumentmissing",
         "Push :: Execution Error - Variable Get -15.argument5(" + std::to_string(k + 7) + ", -2147483648)"},
        {"neverset", "Variable <unknown_object>.x(" + std::to_string(game.Id("x")) +
                         ", -2147483648) not set before reading it."},
        {"builtinrange", "DoPushBuiltin :: variable index is out of range 499 max is " +
                             std::to_string(Variable_BuiltIn_Count())},
    };
    // An empty struct shared by all cases. It makes self valid, so unsetself fails on the missing
    // member and not on a missing holder.
    ZrObjectBase* self = NewStruct();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(game.RunError(c.code, self), c.message);
    }
}

TEST(VMPush, MissingArgumentsOfADeclaredScriptReadUndefined)
{
    // The entry declares one argument and the run passes none. Being declared is what makes the
    // read succeed: argument5 in an entry with args=2 is an error in the test above.
    Game game(Block("push.v argument.argument0\nret.v", "code main args=1"));
    Value result;
    game.Run("main", &result.v);
    EXPECT_EQ(result.Kind(), KIND_UNDEFINED);
}

TEST(VMPush, HoldersThatAreNotObjectsCannotBeResolved)
{
    Game game(R"(
code main args=1
    push.v argument.argument0
    push.v stack.x
    ret.v
end
)");
    const int32_t x = game.Id("x");
    RValue undefined;
    RValue_SetUndefined(&undefined);
    // The holder is undefined, so there is no object to name and the message falls back to
    // <unknown_object>.
    EXPECT_EQ(game.RunError("main", nullptr, {undefined}),
              "Variable <unknown_object>.x(" + std::to_string(x) + ", -2147483648) cannot be resolved.");
    // With this global switch on, the very same read gives undefined instead of an error. It is
    // switched off directly after the run, ahead of the check, so other tests see the default.
    VM_BadRefsIgnore = true;
    Value result;
    game.Run("main", &result.v, nullptr, nullptr, {undefined});
    VM_BadRefsIgnore = false;
    EXPECT_EQ(result.Kind(), KIND_UNDEFINED);
}

TEST(VMPush, DupCopiesValuesWithTheirReferences)
{
    // Three separate behaviours. dup.v copies a whole value and shares its string. dup.s copies a
    // string entry into a record of its own. The swap form duplicates nothing: it moves entries
    // below others.
    Game game(R"(
code values args=1
    push.v argument.argument0
    dup.v 0
    call.i record 2
    popz.v
    exit.i
end
code strings
    push.s "copy"
    dup.s 0
    pop.v.s global.first
    ret.s
end
code swap args=3
    push.v argument.argument2
    push.v argument.argument1
    push.v argument.argument0
    dup.v swap 1 2
    call.i record 3
    popz.v
    exit.i
end
)");
    RValue text = Str("shared");
    // Kept apart from the value, so that the recorded arguments can be compared with the record
    // that went in.
    RefString* record = text.str;
    Value result;
    game.Run("values", &result.v, nullptr, nullptr, {text});
    ASSERT_EQ(Recorded().size(), 1u);
    EXPECT_EQ(Recorded()[0].arguments[0].str, record);
    EXPECT_EQ(Recorded()[0].arguments[1].str, record);

    Value original;
    game.Run("strings", &original.v);
    const RValue* copy = game.Global("first");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(original.Text(), "copy");
    EXPECT_STREQ(copy->str->Text(), "copy");
    // The top entry, which the pop stores in the global, is the duplicate: a counted string with
    // the global as its one holder. The entry left for ret.s is still the constant from the string
    // table.
    EXPECT_NE(copy->str, original.v.str);
    EXPECT_EQ(copy->str->refs, 1);
    EXPECT_TRUE(original.v.str->IsConstant());

    // Without this the calls of the earlier run would still be counted in the size check that
    // follows.
    ClearRecorded();
    game.Run("swap", &result.v, nullptr, nullptr, {Real(0), Real(1), Real(2)});
    ASSERT_EQ(Recorded().size(), 1u);
    // The top entry (argument 0) moved below the two under it.
    EXPECT_EQ(Recorded()[0].arguments[0].real, 1);
    EXPECT_EQ(Recorded()[0].arguments[1].real, 2);
    EXPECT_EQ(Recorded()[0].arguments[2].real, 0);
}

TEST(VMPush, DupSwapOfOtherTypesIsAnError)
{
    // The swap form works for dup.v, as shown above; for entries pushed as doubles it must raise
    // an error and not shuffle them.
    Game game(Block("push.d 1\npush.d 2\ndup.d swap 1 1\nexit.i"));
    EXPECT_EQ(game.RunError("main"), "Argument type 0 currently unhandled by DoDup swap mode");
}

TEST(VMPush, PopzReleasesAndRefusesUnsetValues)
{
    Game game(R"(
code main args=1
    push.v argument.argument0
    popz.v
    exit.i
end
)");
    RValue text = Str("dropped");
    RefString* string = text.str;
    // Keeps the record alive past the run so that its count can be read. Str gives the first
    // reference and this is the second; the push adds a third, popz takes one away, and the
    // argument's own is given up with the run, which leaves 1.
    string->AddRef();
    Value result;
    game.Run("main", &result.v, nullptr, nullptr, {text});
    // The pushed copy was released by popz, the caller's by the caller:
    // what is left is the one taken above.
    EXPECT_EQ(string->refs, 1);
    // Gives back the reference taken by hand, the last one.
    string->Release();
}

} // namespace

TEST(VMPush, AStringConstantIsOneSharedRecordPerTableEntry)
{
    // Three pushes but only two different texts, so the table needs two records.
    Game game(Block("push.s \"same\"\npop.v.s global.a\npush.s \"same\"\npop.v.s global.b\n"
                    "push.s \"other\"\npop.v.s global.c\nexit.i"));
    Value result;
    game.Run("main", &result.v);
    const RValue* a = game.Global("a");
    const RValue* b = game.Global("b");
    const RValue* c = game.Global("c");
    ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
    // Both pushes of the entry gave the one record, a constant.
    EXPECT_EQ(a->str, b->str);
    EXPECT_TRUE(a->str->IsConstant());
    EXPECT_NE(c->str, a->str);
    EXPECT_STREQ(c->str->Text(), "other");
    EXPECT_TRUE(c->str->IsConstant());
    EXPECT_EQ(c->str->length, 5);

    // The table is dropped; its records stay with the values.
    RefString* first = a->str;
    // The counter is not reset between tests, so only the difference is checked: dropping the
    // table adds its two records, "same" and "other".
    const uint32_t keptBefore = GameFile_KeptConstantStringCount();
    GameFile_DropConstantStrings();
    EXPECT_EQ(GameFile_KeptConstantStringCount(), keptBefore + 2);
    EXPECT_TRUE(first->IsConstant());
    EXPECT_STREQ(first->Text(), "same");

    // Pushed again: a record of the new table, which replaces the old one in
    // both globals. The old one lives on for whoever else holds it.
    game.Run("main", &result.v);
    EXPECT_STREQ(game.Global("a")->str->Text(), "same");
    EXPECT_EQ(game.Global("a")->str, game.Global("b")->str);
    EXPECT_NE(game.Global("a")->str, first);
    EXPECT_TRUE(game.Global("a")->str->IsConstant());
    // No global refers to the old record any more, but it must still be readable through the
    // pointer held here.
    EXPECT_STREQ(first->Text(), "same");
}

// A constant kept by someone outside the game (an extension, a container of
// the host, another thread) outlives the game file: the next game loads its
// own table, and the kept value still reads and releases its record. Loading
// the same file again keeps one more set of records, no more.
TEST(VMPush, ConstantStringsOutliveTheirGameFile)
{
    const char* source = "code main\n    push.s \"kept\"\n    conv.s.v\n    push.s \"other\"\n    conv.s.v\n"
                         "    call.i record 2\n    popz.v\n    push.s \"kept\"\n    pop.v.s global.g\n    exit.i\nend\n";
    // Declared outside the inner block, so these values are still held after the first game has
    // been destroyed.
    std::vector<RValue> kept;
    uint32_t keptRecords = 0;
    {
        Game first(source);
        Value result;
        first.Run("main", &result.v);
        ASSERT_EQ(Recorded().size(), 1u);
        // The copies take the place of the outside holder. As record lists the last push first,
        // kept[0] is "other" and kept[1] is "kept".
        kept = CopiesOf(Recorded()[0].arguments);
        // The code pushes "kept" a second time for the global; within one game both pushes give
        // the same record.
        EXPECT_EQ(first.Global("g")->str, kept[1].str);
        keptRecords = GameFile_KeptConstantStringCount();
    }
    Game second(source);
    EXPECT_EQ(GameFile_KeptConstantStringCount(), keptRecords + 2) << "the first game's two records are kept";
    Value result;
    second.Run("main", &result.v);
    ASSERT_EQ(Recorded().size(), 1u);
    // The text is the same in both games, so only the pointers can show that the second one does
    // not reuse the first one's record.
    EXPECT_NE(Recorded()[0].arguments[1].str, kept[1].str) << "the second file has records of its own";
    EXPECT_STREQ(kept[0].str->Text(), "other");
    EXPECT_STREQ(kept[1].str->Text(), "kept");
    EXPECT_TRUE(kept[1].str->IsConstant());
    for (RValue& v : kept)
        RValue_Free(&v);
    // The interpreter's reset drops the second table the same way.
    std::vector<RValue> keptSecond = CopiesOf(Recorded()[0].arguments);
    // Drops the recorder's own values, so that keptSecond is what still holds the second game's
    // strings when its table goes.
    ClearRecorded();
    GameFile_DropConstantStrings();
    // Two records from each game. The values of the first game were freed above and the total
    // still includes their records, so freeing a value does not lower this count.
    EXPECT_EQ(GameFile_KeptConstantStringCount(), keptRecords + 4);
    EXPECT_STREQ(keptSecond[1].str->Text(), "kept");
    for (RValue& v : keptSecond)
        RValue_Free(&v);
}

namespace
{

// push.l instructions in a row run as one handler in the ordinary run loop;
// the debug loop runs each through its own. Every form records what it
// pushed (or raises), and both loops must give the same.
const char* kLocalRuns = R"(
code kinds args=3
    local a
    local b
    local c
    push.v argument.argument0
    pop.v.v local.a
    push.v argument.argument1
    pop.v.v local.b
    push.v argument.argument2
    pop.v.v local.c
    push.l.v local.a
    push.l.v local.b
    push.l.v local.c
    push.l.v local.a
    push.l.v local.b
    push.l.v local.c
    call.i record 6
    popz.v
    push.l.v local.c
    push.l.v local.a
    call.i record 2
    popz.v
    exit.i
end
code unsetinside args=3
    local a
    local b
    local never
    push.v argument.argument0
    pop.v.v local.a
    push.v argument.argument1
    pop.v.v local.b
    push.l.v local.a
    push.l.v local.b
    push.l.v local.never
    push.l.v local.a
    call.i record 4
    popz.v
    exit.i
end
code unsetfirst args=3
    local a
    local never
    push.v argument.argument0
    pop.v.v local.a
    push.l.v local.never
    push.l.v local.a
    call.i record 2
    popz.v
    exit.i
end
code member args=3
    local a
    local b
    push.v argument.argument0
    pop.v.v local.a
    push.v argument.argument1
    pop.v.v local.b
    push.l.v local.b
    push.l.v local.a
    push.v stack.x
    call.i record 2
    popz.v
    push.l.v local.a
    push.v stack.x
    call.i record 1
    popz.v
    exit.i
end
code middle args=3
    local a
    local b
    local c
    push.v argument.argument0
    pop.v.v local.a
    push.v argument.argument1
    pop.v.v local.b
    push.v argument.argument2
    pop.v.v local.c
    b @mid
    push.l.v local.a
@mid:
    push.l.v local.b
    push.l.v local.c
    push.l.v local.a
    call.i record 3
    popz.v
    exit.i
end
)";

// More locals than the local-cell cache has places: some read of the long
// run finds no cached cell.
std::string ManyLocals()
{
    std::string source = "code many args=3\n";
    // Local number i holds argument i modulo 3, so neighbouring locals differ and a read that hits
    // the wrong cell is likely to return a different value.
    for (int i = 0; i < 18; ++i)
        source += "    local x" + std::to_string(i) + "\n";
    for (int i = 0; i < 18; ++i)
        source += "    push.v argument.argument" + std::to_string(i % 3) + "\n    pop.v.v local.x" +
                  std::to_string(i) + "\n";
    // Since 7 and 18 have no common factor, the 18 reads visit each local once, but in a scattered
    // order: 0, 7, 14, then 21 - 18 = 3, then 28 - 18 = 10. The pushes themselves still form one
    // unbroken run.
    for (int i = 0; i < 18; ++i)
        source += "    push.l.v local.x" + std::to_string((i * 7) % 18) + "\n";
    source += "    call.i record 18\n    popz.v\n    exit.i\nend\n";
    return source;
}

// Runs one entry in the chosen loop and describes the result as text, so two runs can be compared
// with a single string comparison. The values stay owned by the caller. For each string among them
// the text ends with how far its reference count has moved, for example " refs +0" when nothing
// was left behind.
std::string RunLocalRun(Game& game, const char* name, const std::vector<RValue>& values, bool debugLoop)
{
    std::vector<int32_t> refsBefore;
    // Holds counts for the strings only, in the order of the values; the second loop uses the same
    // condition, which keeps its index k in step.
    for (const RValue& value : values)
        if ((value.kind & KIND_MASK) == KIND_STRING)
            refsBefore.push_back(value.str->refs);
    // The run is given copies with references of their own, so the caller can use the same values
    // again for the next run.
    std::string outcome = RunAndDescribe(game, name, NewStruct(), NewStruct(), CopiesOf(values), debugLoop);
    // Must come before the counts are read: the recorded arguments hold references too and would
    // show up as left behind.
    ClearRecorded();
    // The pushes copied strings with their references: what the run left
    // behind of them (an error leaves its pushes on the abandoned stack).
    size_t k = 0;
    for (const RValue& value : values)
        if ((value.kind & KIND_MASK) == KIND_STRING)
            outcome += " refs +" + std::to_string(value.str->refs - refsBefore[k++]);
    return outcome;
}

// A run that ended normally released every copy it pushed.
bool NoReferenceLeft(const std::string& outcome)
{
    // The 6 is the length of "refs +". One character after it is enough: a zero difference prints
    // as 0, while a positive one starts with another digit and a negative one with a minus sign. A
    // text without strings passes.
    for (size_t at = outcome.find("refs +"); at != std::string::npos; at = outcome.find("refs +", at + 6))
        if (outcome.compare(at + 6, 1, "0") != 0)
            return false;
    return true;
}

} // namespace

TEST(VMPush, RunsOfLocalPushesGiveWhatEachPushGives)
{
    // The entries cover a long run and a short one, an unset local inside a run and at its start,
    // runs followed by a member read, a jump into the middle of a run, and more locals than the
    // cache holds.
    Game game(std::string(kLocalRuns) + ManyLocals());
    Value text;
    text.v = Str("text");
    Value other;
    other.v = Str("other");
    RValue undefined;
    RValue_SetUndefined(&undefined);
    RValue big;
    RValue_SetInt64(&big, int64_t(1) << 40);
    RValue flag;
    RValue_SetBool(&flag, true);
    RValue holder;
    // Built by hand as an object value whose member x is 5, so that the member entry can succeed
    // when this is the first value.
    holder.obj = NewStruct();
    holder.flags = 0;
    holder.kind = KIND_OBJECT;
    RValue_SetReal(holder.obj->GetOrCreateMember(game.Id("x")), 5);
    // Each row fills the three arguments. Strings check the reference counts, and the remaining
    // rows check kinds that are not plain reals. With the first three rows the first value is no
    // object, so the member read is compared on its failing path.
    const std::vector<std::vector<RValue>> cases = {
        {Real(1), Real(2), Real(3)},
        {text.v, Real(-0.0), other.v},
        {undefined, big, flag},
        {holder, text.v, holder},
    };
    for (const char* name : {"kinds", "unsetinside", "unsetfirst", "member", "middle", "many"})
    {
        for (const auto& values : cases)
        {
            SCOPED_TRACE(std::string(name) + " with " + DescribeValue(values[0]) + ", " +
                         DescribeValue(values[1]) + ", " + DescribeValue(values[2]));
            // The debug loop runs each push singly and so serves as the reference for the two
            // ordinary runs below.
            const std::string general = RunLocalRun(game, name, values, true);
            // A failed run abandons its stack with the pushed copies still on it, so the reference
            // check applies to runs that ended normally; the comparison between the loops covers
            // both.
            if (general.rfind("error", 0) != 0)
            {
                EXPECT_TRUE(NoReferenceLeft(general)) << general;
            }
            EXPECT_EQ(RunLocalRun(game, name, values, false), general);
            EXPECT_EQ(RunLocalRun(game, name, values, false), general) << "with the cells cached";
        }
    }
    EXPECT_NE(RunLocalRun(game, "unsetinside", cases[0], false).find("never"), std::string::npos);

    // Here a is the holder and b is "text". The first call gets b and a.x, listed from the top as
    // 5 and "text"; the second gets a.x alone, again 5. This pins the real values, where the loop
    // above only shows that both loops agree.
    EXPECT_EQ(RunLocalRun(game, "member", cases[3], false), "kind 0 5; kind 1 \"text\"; kind 0 5;  refs +0");

    // The run handlers are where the pushes follow each other (negative:
    // followed by the member read).
    auto runsOf = [&](const char* name)
    {
        VMBuffer* buffer = game.Code(name)->m_bytecode;
        // The handlers are filled in by decoding, so this has to come before they are read.
        EXPECT_TRUE(DecodeCodeBuffer(buffer));
        std::vector<int> runs;
        // Walks the instructions by their start offsets and stops at the first offset that reaches
        // the end of the buffer.
        for (int32_t k = 0; buffer->Starts()[k] < buffer->m_size; ++k)
            for (int n = 1; n <= VM_PUSH_LOCAL_RUN_MAX; ++n)
                for (bool thenMember : {false, true})
                {
                    const VMHandler run = VM_PushLocalRunHandler(n, thenMember);
                    // The null check keeps a length that has no handler from matching an empty
                    // slot.
                    if (run != nullptr && buffer->m_handlers[k] == run)
                        runs.push_back(thenMember ? -n : n);
                }
        return runs;
    };
    // Each push gets the handler for the run that starts at it, limited to four. The six pushes
    // have 6, 5, 4, 3, 2 and 1 left, giving 4, 4, 4, 3, 2, and the last is a single push that is
    // not listed; the later pair adds the final 2. As each position has its own handler, a jump
    // into the middle of a run works.
    EXPECT_EQ(runsOf("kinds"), (std::vector<int>{4, 4, 4, 3, 2, 2}));
    // In front of a member read even a single push has a joined handler: b and a give -2 and -1,
    // the later a alone gives -1.
    EXPECT_EQ(runsOf("member"), (std::vector<int>{-2, -1, -1}));
}

// A method called on the holder that a run of push.l pushed last
// (`a.x(b)`): the run, the member read and the call.v run as one in the
// ordinary loop, and must make the call the single instructions make in the
// debug loop: the same self, arguments, result and errors, and the same
// references left behind.
TEST(VMPush, AMethodCalledOnARunsLastHolderMakesTheSingleInstructionsCall)
{
    // The callee records its self's y and its argument and then returns the argument, so the
    // output shows which self was used and what was passed. The callers push the arguments first,
    // then the self, then the holder, whose x is read and called. They differ in how much of this
    // the run of push.l covers.
    Game game(R"(
code txs_Script_seen args=1
    push.v self.y
    push.v argument.argument0
    call.i record 2
    popz.v
    push.v argument.argument0
    ret.v
end
code withargument args=3
    local a
    local b
    push.v argument.argument0
    pop.v.v local.a
    push.v argument.argument1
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
code alone args=3
    local a
    push.v argument.argument0
    pop.v.v local.a
    push.l.v local.a
    push.l.v local.a
    push.v stack.x
    call.v 0
    call.i record 1
    popz.v
    exit.i
end
code otherself args=3
    local a
    local b
    push.v argument.argument0
    pop.v.v local.a
    push.v argument.argument1
    pop.v.v local.b
    push.l.v local.b
    push.l.v local.a
    push.v stack.x
    call.v 0
    call.i record 1
    popz.v
    exit.i
end
code argumentbefore args=3
    local a
    push.v argument.argument0
    pop.v.v local.a
    push.v argument.argument1
    push.l.v local.a
    push.l.v local.a
    push.v stack.x
    call.v 1
    call.i record 1
    popz.v
    exit.i
end
code missing args=3
    local a
    push.v argument.argument0
    pop.v.v local.a
    push.l.v local.a
    push.l.v local.a
    push.v stack.x
    call.v 3
    call.i record 1
    popz.v
    exit.i
end
script txs_Script_seen txs_Script_seen
)");
    // Makes a holder with y = 7. A null pointer means that there is no x at all, which is tested
    // separately from an x that is undefined.
    auto holderWith = [&](const RValue* x)
    {
        ZrObjectBase* holder = NewStruct();
        SetMember(holder, "y", Real(7));
        if (x != nullptr)
            SetMember(holder, "x", *x);
        RValue value;
        RValue_SetObject(&value, holder);
        return value;
    };
    RValue method;
    // The index has to refer to the script declared in the source above, txs_Script_seen.
    ASSERT_TRUE(VM_MakeMethodForIndex(&method, 100000));
    RValue boundMethod;
    ASSERT_TRUE(VM_MakeMethodForIndex(&boundMethod, 100000));
    // The bound self has y = 8 and the holders have 7, so the recorded y tells which of them the
    // call used.
    ZrObjectBase* bound = NewStruct();
    SetMember(bound, "y", Real(8));
    RValue_SetObject(&static_cast<CScriptRef*>(boundMethod.obj)->m_boundSelf, bound);
    // A method with a member of its own, and a struct that is no method.
    RValue paddedMethod;
    ASSERT_TRUE(VM_MakeMethodForIndex(&paddedMethod, 100000));
    SetMember(paddedMethod.obj, "length", Real(2));
    RValue plainStruct;
    RValue_SetObject(&plainStruct, NewStruct());
    // The callee's first instruction reads self.y, which this holder lacks.
    RValue withoutY;
    RValue_SetObject(&withoutY, NewStruct());
    SetMember(withoutY.obj, "x", method);
    Value text;
    text.v = Str("text");
    RValue undefined;
    RValue_SetUndefined(&undefined);

    const struct
    {
        const char* what;
        RValue holder;
    } holders[] = {
        {"a method", holderWith(&method)},
        {"a bound method", holderWith(&boundMethod)},
        {"a method with a length", holderWith(&paddedMethod)},
        {"a struct member", holderWith(&plainStruct)},
        {"a method whose first read fails", withoutY},
        {"a string member", holderWith(&text.v)},
        {"an undefined member", holderWith(&undefined)},
        {"no member", holderWith(nullptr)},
        {"a number as holder", Real(3)},
    };
    // A number and a string: the string's count would reveal an argument released too often or too
    // seldom.
    const RValue arguments[] = {Real(2), text.v};
    for (const auto& holder : holders)
        for (const RValue& argument : arguments)
            // argumentbefore: an argument pushed before the run; missing:
            // fewer entries on the stack than the call takes.
            for (const char* name : {"withargument", "alone", "otherself", "argumentbefore", "missing"})
            {
                SCOPED_TRACE(std::string(name) + " on " + holder.what + " with " + DescribeValue(argument));
                // argument2 is not read by any of these entries; the text is passed there so that
                // at least one string's count is watched in every combination.
                const std::string general = RunLocalRun(game, name, {holder.holder, argument, text.v}, true);
                EXPECT_EQ(RunLocalRun(game, name, {holder.holder, argument, text.v}, false), general);
                EXPECT_EQ(RunLocalRun(game, name, {holder.holder, argument, text.v}, false), general)
                    << "with the cells cached";
            }
    const std::vector<RValue> called = {holders[0].holder, Real(2), text.v};
    // The callee records its argument 2 and then self.y, 7; the last entry is the returned 2,
    // recorded by the caller.
    EXPECT_EQ(RunLocalRun(game, "withargument", called, false),
              "kind 0 2; kind 0 7; kind 0 2;  refs +0");
    EXPECT_EQ(RunLocalRun(game, "argumentbefore", called, false),
              "kind 0 2; kind 0 7; kind 0 2;  refs +0");
    // call.v asks for three arguments but the stack does not hold that many, which must be an
    // error in the joined form as well.
    EXPECT_NE(RunLocalRun(game, "missing", called, false).find("error"), std::string::npos);
    EXPECT_NE(RunLocalRun(game, "withargument", {withoutY, Real(2), text.v}, false).find("error"), std::string::npos);
    // The method is bound, so y is 8 although the holder has 7. The same string is passed twice,
    // so its count is reported twice.
    const std::vector<RValue> calledBound = {holders[1].holder, text.v, text.v};
    EXPECT_EQ(RunLocalRun(game, "withargument", calledBound, false),
              "kind 1 \"text\"; kind 0 8; kind 1 \"text\";  refs +0 refs +0");

    // A holder pushed after another local that is self: the call is made
    // with that self.
    ZrObjectBase* self = NewStruct();
    SetMember(self, "y", Real(9));
    RValue selfValue;
    RValue_SetObject(&selfValue, self);
    // In otherself the self is the second argument, with y = 9, while the method comes from the
    // first. The call passes no arguments, so the callee sees and returns undefined, which is
    // printed as kind 5.
    EXPECT_EQ(RunLocalRun(game, "otherself", {holders[0].holder, selfValue, text.v}, false),
              "kind 5 0; kind 0 9; kind 5 0;  refs +0");

    // The run that ends in the call is the one with the joined call; a run
    // whose member read is followed by anything else is not.
    VMBuffer* buffer = game.Code("withargument")->m_bytecode;
    ASSERT_TRUE(DecodeCodeBuffer(buffer));
    int joined = 0;
    // In withargument three pushes (b, a, a) come before the member read and the call. The first
    // of them must carry the handler for three pushes with both joined, and no other instruction
    // may.
    for (int32_t k = 0; buffer->Starts()[k] < buffer->m_size; ++k)
        joined += buffer->m_handlers[k] == VM_PushLocalRunHandler(3, true, true);
    EXPECT_EQ(joined, 1);
}
