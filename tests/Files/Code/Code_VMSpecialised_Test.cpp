// The handlers the pre-decoder puts in place of comparisons, arithmetic and
// whole push-push-operator runs give what the general handlers give. The
// ordinary run loop uses the specialised handlers; the debug loop always
// uses the general table, so the same code runs through both and the
// results (or errors) must match, for operands the fast paths take and for
// those they leave to the general code.
#include "Files/Code/Code_Epsilon.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_VMAccess.h"
#include "Files/Code/Code_VMBuffer.h"
#include "Files/Code/Code_VMOperators.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_MemberMap.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Script/Script_Main.h"
#include "Files/Code/VM_TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

using namespace vmtest;

namespace
{

struct Form
{
    const char* name;
    const char* lines;  // {K} stands for the comparison kind
    const char* branch; // "bt", "bf" or "" (the lines record a bool)
};

const Form kComparisons[] = {
    {"locals", "push.l.v local.a\npush.l.v local.b\nset.v.v {K}", "bf"},
    {"localconst", "push.l.v local.a\npush.e 2\nset.i.v {K}", "bt"},
    {"constlocal", "push.e 2\npush.l.v local.b\nset.v.i {K}", "bf"},
    {"args", "push.v argument.argument0\npush.v argument.argument1\nset.v.v {K}", "bt"},
    {"argconst", "push.v argument.argument0\npush.i.e 2\nset.i.v {K}", "bf"},
    {"localarg", "push.l.v local.a\npush.v argument.argument1\nset.v.v {K}", "bt"},
    {"globals", "push.g.v global.a\npush.g.v global.b\nset.v.v {K}", "bf"},
    {"globalconst", "push.g.v global.a\npush.e 2\nset.i.v {K}", "bt"},
    {"constglobal", "push.e 2\npush.g.v global.b\nset.v.i {K}", "bf"},
    {"ints", "push.g.v global.a\nconv.v.i\npush.e 2\nset.i.i {K}", "bf"},
    {"doubles", "push.g.v global.a\nconv.v.d\npush.g.v global.b\nconv.v.d\nset.d.d {K}", "bt"},
    {"plain", "push.g.v global.a\npush.g.v global.b\nset.v.v {K}\nconv.b.v\ncall.i record 1\npopz.v", ""},
    // Other shapes of the same reads: a local through push.v, typed int32
    // and double constants.
    {"vlocals", "push.v local.a\npush.v local.b\nset.v.v {K}", "bf"},
    {"vlocalint", "push.v local.a\npush.i 2\nset.i.v {K}", "bt"},
    {"doublelocal", "push.d 2.5\npush.l.v local.b\nset.v.d {K}", "bf"},
    {"argdouble", "push.v argument.argument0\npush.d -1.5\nset.d.v {K}", "bt"},
    {"intarg", "push.i 7\npush.v argument.argument1\nset.v.i {K}", "bf"},
    // Instance variables of self and other, and constants made values
    // first.
    {"selfs", "push.v self.a\npush.v self.b\nset.v.v {K}", "bf"},
    {"otherconst", "push.v other.a\npush.e 2\nset.i.v {K}", "bt"},
    {"selfother", "push.v self.a\npush.v other.b\nset.v.v {K}", "bt"},
    {"convlocal", "push.e 2\nconv.i.v\npush.l.v local.b\nset.v.v {K}", "bf"},
    {"vlocalconv", "push.v local.a\npush.i 2\nconv.i.v\nset.v.v {K}", "bt"},
    {"convself", "push.i -3\nconv.i.v\npush.v self.b\nset.v.v {K}", "bf"},
};

const Form kArithmetic[] = {
    {"addlocal", "push.l.v local.a\npush.e 1\nadd.i.v\npop.v.v local.a\npush.l.v local.a", ""},
    {"addlocalbranch",
     "push.l.v local.a\npush.e 1\nadd.i.v\npop.v.v local.a\nb @next\npush.e 9\nconv.i.v\ncall.i record "
     "1\npopz.v\n@next:\npush.l.v local.a",
     ""},
    {"sublocals", "push.l.v local.a\npush.l.v local.b\nsub.v.v\npop.v.v local.b\npush.l.v local.b", ""},
    {"subarg", "push.v argument.argument0\npush.e 1\nsub.i.v", ""},
    {"mullocals", "push.l.v local.a\npush.l.v local.b\nmul.v.v", ""},
    {"constarg", "push.e 5\npush.v argument.argument1\nsub.v.i", ""},
    {"addglobals", "push.g.v global.a\npush.g.v global.b\nadd.v.v", ""},
    {"subglobalconst", "push.g.v global.a\npush.e 3\nsub.i.v", ""},
    {"mulconstglobal", "push.e 3\npush.g.v global.b\nmul.v.i", ""},
    {"addints", "push.g.v global.a\nconv.v.i\npush.e 2\nadd.i.i\nconv.i.v", ""},
    {"subdoubles", "push.g.v global.a\nconv.v.d\npush.g.v global.b\nconv.v.d\nsub.d.d\nconv.d.v", ""},
    {"addvlocals", "push.v local.a\npush.v local.b\nadd.v.v\npop.v.v local.a\npush.v local.a", ""},
    {"addvlocalint", "push.v local.a\npush.i 100000\nadd.i.v\npop.v.v local.a\npush.l.v local.a", ""},
    {"subargdouble", "push.v argument.argument0\npush.d 0.25\nsub.d.v", ""},
    {"mulintlocal", "push.i -3\npush.l.v local.b\nmul.v.i", ""},
    {"addselfs", "push.v self.a\npush.v self.b\nadd.v.v\npop.v.v self.a\npush.v self.a", ""},
    {"mulother", "push.v other.b\npush.e 3\nmul.i.v\npop.v.v other.b\npush.v other.b", ""},
    // Stores into an instance variable: over a member that may hold a
    // string (other.b holds argument0), into a member not made yet, and
    // followed by a branch.
    {"addintoother", "push.v self.b\npush.e 1\nadd.i.v\npop.v.v other.b\npush.v other.b", ""},
    {"subintonew", "push.v self.a\npush.v self.b\nsub.v.v\npop.v.v self.c\npush.v self.c", ""},
    {"addselfsbranch",
     "push.v self.a\npush.v self.b\nadd.v.v\npop.v.v self.a\nb @next\npush.e 9\nconv.i.v\ncall.i record "
     "1\npopz.v\n@next:\npush.v self.a",
     ""},
    {"subconvarg", "push.v argument.argument0\npush.i 7\nconv.i.v\nsub.v.v", ""},
    {"addconvlocal", "push.e 1\nconv.i.v\npush.v local.a\nadd.v.v\npop.v.v local.a\npush.l.v local.a", ""},
    {"selfintolocal", "push.v self.b\npush.v local.a\nsub.v.v\npop.v.v local.b\npush.l.v local.b", ""},
    // Two values that are no run's operands, stored into a local at once
    // (the local holds argument0 or argument1 before).
    {"addglobalsintolocal", "push.g.v global.a\npush.g.v global.b\nadd.v.v\npop.v.v local.a\npush.l.v local.a", ""},
    {"subglobalsintolocal", "push.g.v global.b\npush.g.v global.a\nsub.v.v\npop.v.v local.b\npush.l.v local.b", ""},
    {"mulglobalsintolocal", "push.g.v global.a\npush.g.v global.b\nmul.v.v\npop.v.v local.b\npush.l.v local.b", ""},
    // Stores into a local that run the instruction after them: a joined
    // comparison, a store then b, another such store, a local never set.
    {"addlocalthencompare",
     "push.l.v local.a\npush.e 1\nadd.i.v\npop.v.v local.a\npush.l.v local.a\npush.l.v local.b\nset.v.v "
     "lt\nbf @skip\npush.e 9\nconv.i.v\ncall.i record 1\npopz.v\n@skip:\npush.l.v local.a",
     ""},
    {"addglobalsthenstorebranch",
     "push.g.v global.a\npush.g.v global.b\nadd.v.v\npop.v.v local.a\npush.l.v local.a\npush.e 2\nmul.i.v\npop.v.v "
     "local.b\nb @next\npush.e 9\nconv.i.v\ncall.i record 1\npopz.v\n@next:\npush.l.v local.b",
     ""},
    {"storesinarow",
     "push.g.v global.a\npush.g.v global.b\nadd.v.v\npop.v.v local.a\npush.l.v local.a\npush.e 2\nmul.i.v\npop.v.v "
     "local.b\npush.l.v local.b\npush.l.v local.a\nsub.v.v\npop.v.v local.a\npush.l.v local.a",
     ""},
    {"storethenunset", "push.l.v local.a\npush.e 1\nadd.i.v\npop.v.v local.a\npush.l.v local.never", ""},
    // A store where a joined comparison goes on.
    {"comparethenstore",
     "push.l.v local.a\npush.l.v local.b\nset.v.v lt\nbf @skip\npush.l.v local.a\npush.e 1\nadd.i.v\npop.v.v "
     "local.a\n@skip:\npush.l.v local.a",
     ""},
};

const char* kKinds[] = {"lt", "le", "eq", "ne", "ge", "gt"};

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

const char* kPrologue = R"(
    local a
    local b
    local never
    push.v argument.argument0
    pop.v.v local.a
    push.v argument.argument1
    pop.v.v local.b
    push.v argument.argument0
    pop.v.v global.a
    push.v argument.argument1
    pop.v.v global.b
    push.v argument.argument0
    pop.v.v self.a
    push.v argument.argument1
    pop.v.v self.b
    push.v argument.argument1
    pop.v.v other.a
    push.v argument.argument0
    pop.v.v other.b
)";

std::string Source()
{
    std::string source;
    for (const Form& form : kComparisons)
    {
        for (const char* kind : kKinds)
        {
            source += "code " + std::string(form.name) + "_" + kind + " args=2\n" + kPrologue;
            source += Replace(form.lines, "{K}", kind) + "\n";
            const std::string branch = form.branch;
            if (branch.empty())
            {
                source += "exit.i\nend\n";
                continue;
            }
            // Records 1 when the comparison held, 0 when it did not.
            const bool jumpIfTrue = branch == "bt";
            source += branch + " @jumped\n";
            source += std::string("push.e ") + (jumpIfTrue ? "0" : "1") +
                      "\nconv.i.v\ncall.i record 1\npopz.v\nexit.i\n";
            source += std::string("@jumped:\npush.e ") + (jumpIfTrue ? "1" : "0") +
                      "\nconv.i.v\ncall.i record 1\npopz.v\nexit.i\nend\n";
        }
    }
    for (const Form& form : kArithmetic)
    {
        source += "code " + std::string(form.name) + " args=2\n" + kPrologue;
        source += std::string(form.lines) + "\ncall.i record 1\npopz.v\nexit.i\nend\n";
    }
    return source;
}

// What one run recorded, or the error it raised.
std::string RunOnce(Game& game, const std::string& name, const RValue& a, const RValue& b, bool debugLoop)
{
    // Fresh instances each run, so that a store of one run is not read by
    // the next.
    return RunAndDescribe(game, name, NewStruct(), NewStruct(), CopiesOf({a, b}), debugLoop, DescribeFirstArgument);
}

std::vector<std::pair<RValue, RValue>> OperandPairs()
{
    auto real = [](double d) { return Real(d); };
    auto int32 = [](int32_t i)
    {
        RValue v;
        RValue_SetInt32(&v, i);
        return v;
    };
    auto int64 = [](int64_t i)
    {
        RValue v;
        RValue_SetInt64(&v, i);
        return v;
    };
    auto boolean = [](bool b)
    {
        RValue v;
        RValue_SetBool(&v, b);
        return v;
    };
    RValue undefined;
    RValue_SetUndefined(&undefined);
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    return {
        {real(1), real(2)},        {real(2), real(1)},       {real(2), real(2)},    {real(1), real(1.000001)},
        {real(2.000001), real(2)}, {real(nan), real(nan)},   {real(nan), real(1)},  {real(inf), real(inf)},
        {real(-inf), real(inf)},   {real(-0.0), real(0)},    {int32(3), real(2.5)}, {real(2), int32(2)},
        {int64(5), real(5)},       {boolean(true), real(1)}, {Str("10"), real(9)},  {real(1), Str("abc")},
        {undefined, undefined},    {Str("a"), Str("b")},
    };
}

TEST(VMSpecialised, TheyAreChosenWhenCodeIsDecoded)
{
    Game game(Source());
    std::vector<std::string> names;
    for (const Form& form : kComparisons)
        names.push_back(std::string(form.name) + "_lt");
    for (const Form& form : kArithmetic)
        names.push_back(form.name);
    for (const std::string& name : names)
    {
        VMBuffer* buffer = game.Code(name)->m_bytecode;
        ASSERT_TRUE(DecodeCodeBuffer(buffer));
        int specialised = 0;
        for (int32_t k = 0; buffer->Starts()[k] < buffer->m_size; ++k)
        {
            uint32_t word;
            memcpy(&word, buffer->m_words + buffer->Starts()[k], 4);
            const VMHandler handler = buffer->m_handlers[k];
            if (handler != VM_Handlers[VM_Slot(word)] && handler != DoPopLocal && handler != DoConvIntToVar &&
                handler != DoCallBuiltin && handler != DoCallScript)
                ++specialised;
        }
        EXPECT_GE(specialised, 1) << name;
    }
}

TEST(VMSpecialised, GiveWhatTheGeneralHandlersGive)
{
    Game game(Source());
    auto pairs = OperandPairs();
    std::vector<std::string> names;
    for (const Form& form : kComparisons)
        for (const char* kind : kKinds)
            names.push_back(std::string(form.name) + "_" + kind);
    for (const Form& form : kArithmetic)
        names.push_back(form.name);

    for (const auto& [a, b] : pairs)
    {
        for (const std::string& name : names)
        {
            // Twice through the ordinary loop: the first run fills the
            // local-cell cache that the fast paths read.
            const std::string general = RunOnce(game, name, a, b, true);
            const std::string first = RunOnce(game, name, a, b, false);
            const std::string second = RunOnce(game, name, a, b, false);
            EXPECT_EQ(first, general) << name << " of " << DescribeValue(a) << " and " << DescribeValue(b);
            EXPECT_EQ(second, general) << name << " of " << DescribeValue(a) << " and " << DescribeValue(b);
        }
    }
    for (auto& [a, b] : pairs)
    {
        RValue_Free(&a);
        RValue_Free(&b);
    }
}

// The joined comparisons test the epsilon as it is, in every kind, where the
// single instructions test some kinds against its negation: both must agree
// at the epsilon's own distance, for a zero, a negative, an infinite and a
// not-a-number epsilon too.
TEST(VMSpecialised, ComparisonsAgreeUnderEveryEpsilon)
{
    Game game(Source());
    const double saved = g_MathEpsilon;
    const double epsilons[] = {0.0, 0.5, -1.0, std::nan(""), HUGE_VAL};
    const std::pair<double, double> pairs[] = {{1, 1.5}, {1.5, 1}, {1, 1.25}, {1.25, 1}, {-0.0, 0.0},
                                               {2, 2},   {1, 3},   {3, 1},    {-HUGE_VAL, 1}};
    for (const double epsilon : epsilons)
    {
        g_MathEpsilon = epsilon;
        for (const auto& [x, y] : pairs)
        {
            for (const Form& form : kComparisons)
            {
                for (const char* kind : kKinds)
                {
                    const std::string name = std::string(form.name) + "_" + kind;
                    const RValue a = Real(x), b = Real(y);
                    const std::string general = RunOnce(game, name, a, b, true);
                    EXPECT_EQ(RunOnce(game, name, a, b, false), general)
                        << name << " of " << x << " and " << y << " within " << epsilon;
                    EXPECT_EQ(RunOnce(game, name, a, b, false), general)
                        << name << " of " << x << " and " << y << " within " << epsilon;
                }
            }
        }
    }
    g_MathEpsilon = saved;
}

TEST(VMSpecialised, ACountedLoop)
{
    Game game(R"(
code loop args=1
    local i
    local n
    push.v argument.argument0
    pop.v.v local.n
    push.e 0
    conv.i.v
    pop.v.v local.i
@top:
    push.l.v local.i
    push.l.v local.n
    set.v.v lt
    bf @done
    push.l.v local.i
    push.e 1
    add.i.v
    pop.v.v local.i
    b @top
@done:
    push.l.v local.i
    ret.v
end
)");
    for (bool debugLoop : {false, true})
    {
        VM_Debug.connected = debugLoop;
        Value result;
        game.Run("loop", &result.v, nullptr, nullptr, {Real(1000)});
        VM_Debug.connected = false;
        EXPECT_EQ(result.v.real, 1000);
    }
}

TEST(VMSpecialised, ScriptCallsAndReturnsJoinedToTheirOperands)
{
    // fib with its argument and a local: the subtraction joined with the
    // call, the addition and the pushes joined with the return.
    Game game(R"(
code txs_Script_fib args=1
    push.v argument.argument0
    push.e 2
    set.i.v lt
    bf @recurse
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
code txs_Script_twice args=1
    local t
    push.v argument.argument0
    push.v argument.argument0
    add.v.v
    pop.v.v local.t
    push.l.v local.t
    ret.v
end
code txs_Script_plus args=1
    push.v argument.argument0
    push.e 3
    conv.i.v
    add.v.v
    ret.v
end
code main args=1
    push.v argument.argument0
    push.e 0
    add.i.v
    call.i txs_Script_fib 1
    call.i txs_Script_twice 1
    ret.v
end
code plus args=1
    push.v argument.argument0
    call.i txs_Script_plus 1
    ret.v
end
script txs_Script_fib txs_Script_fib
script txs_Script_twice txs_Script_twice
script txs_Script_plus txs_Script_plus
)");
    RValue int32;
    RValue_SetInt32(&int32, 10);
    std::vector<RValue> arguments = {Real(15), int32, Str("ab"), Str("x")};
    std::vector<std::string> outcomes;
    std::vector<std::string> sums;
    for (const RValue& argument : arguments)
    {
        for (const char* entry : {"main", "plus"})
        {
            std::string results[2];
            for (bool debugLoop : {false, true})
                results[debugLoop] = RunForResult(game, entry, CopiesOf({argument}), debugLoop);
            EXPECT_EQ(results[0], results[1]) << entry << " with " << DescribeValue(argument);
            (strcmp(entry, "main") == 0 ? outcomes : sums).push_back(results[0]);
        }
    }
    EXPECT_EQ(outcomes[0], "kind 0 1220");
    // The addition joined with the return, and its general path.
    EXPECT_EQ(sums[0], "kind 0 18");
    EXPECT_EQ(sums[2], "error: DoAdd :: Execution Error");
    EXPECT_EQ(outcomes[1], "kind 7 110");
    // A string plus an int32 is no typed addition.
    EXPECT_EQ(outcomes[3], "error: DoAdd :: Execution Error");
    for (RValue& v : arguments)
        RValue_Free(&v);
}

TEST(VMSpecialised, AnArgumentPushedAndReturnedAtOnce)
{
    // echo returns its second argument: padded (undefined) when one is
    // given; a string, whose reference must outlive the callee's arguments;
    // a struct, which the fast read leaves to the general push. itself
    // returns its argument at depth 0, where there is no script to leave.
    Game game(R"(
code txs_Script_echo args=2
    push.v argument.argument1
    ret.v
end
code one args=1
    push.v argument.argument0
    call.i txs_Script_echo 1
    ret.v
end
code two args=1
    push.v argument.argument0
    push.e 0
    conv.i.v
    call.i txs_Script_echo 2
    ret.v
end
code itself args=1
    push.v argument.argument0
    ret.v
end
script txs_Script_echo txs_Script_echo
)");
    ZrObjectBase* holder = NewStruct();
    RValue structValue;
    RValue_SetObject(&structValue, holder);
    RValue int32;
    RValue_SetInt32(&int32, 7);
    std::vector<RValue> arguments = {Real(4.5), int32, Str("echo"), structValue};
    for (const char* name : {"one", "two", "itself"})
    {
        for (const RValue& argument : arguments)
        {
            std::string results[2];
            ZrObjectBase* objects[2] = {nullptr, nullptr};
            for (bool debugLoop : {false, true})
            {
                VM_Debug.connected = debugLoop;
                Value result;
                game.Run(name, &result.v, nullptr, nullptr, CopiesOf({argument}));
                VM_Debug.connected = false;
                results[debugLoop] = DescribeValue(result.v);
                if (result.Kind() == KIND_OBJECT)
                    objects[debugLoop] = result.v.obj;
            }
            SCOPED_TRACE(std::string(name) + " of " + DescribeValue(argument));
            EXPECT_EQ(results[0], results[1]);
            EXPECT_EQ(objects[0], objects[1]);
            if (std::string(name) == "one")
                EXPECT_EQ(results[0].rfind("kind 5 ", 0), 0u) << results[0];
            else if ((argument.kind & KIND_MASK) == KIND_OBJECT)
                EXPECT_EQ(objects[0], holder);
            else
                EXPECT_EQ(results[0], DescribeValue(argument));
        }
    }
    // The string still holds the test's own reference.
    EXPECT_STREQ(arguments[2].str->Text(), "echo");
    for (RValue& v : arguments)
        RValue_Free(&v);
}

TEST(VMSpecialised, ReturnsOfComputedResultsAndReturnsToTheEndOfTheCaller)
{
    // plus returns a joined addition of its argument and a constant (so does
    // localplus, from a call that made its locals object), sum an
    // addition of two call results, short an addition that finds one entry
    // on the stack only. tail's last instruction is a call, so its callee
    // returns to the end of tail's code; atend's entry starts at the end of
    // its block. Each runs as a script call and by itself (depth 0).
    Game game(R"(
code txs_Script_plus args=1
    push.v argument.argument0
    push.e 3
    conv.i.v
    add.v.v
    ret.v
end
code txs_Script_localplus args=1
    local t
    push.v argument.argument0
    pop.v.v local.t
    push.l.v local.t
    push.e 3
    conv.i.v
    add.v.v
    ret.v
end
code txs_Script_id args=1
    push.v argument.argument0
    ret.v
end
code txs_Script_sum args=1
    push.v argument.argument0
    call.i txs_Script_id 1
    push.v argument.argument0
    call.i txs_Script_id 1
    add.v.v
    ret.v
end
code txs_Script_short args=1
    push.v argument.argument0
    add.v.v
    ret.v
end
code txs_Script_tail args=1
    push.v argument.argument0
    call.i txs_Script_plus 1
end
code txs_Script_block args=1
    push.v argument.argument0
    ret.v
entry txs_Script_atend args=1
end
code call_plus args=1
    push.v argument.argument0
    call.i txs_Script_plus 1
    ret.v
end
code call_localplus args=1
    push.v argument.argument0
    call.i txs_Script_localplus 1
    ret.v
end
code call_sum args=1
    push.v argument.argument0
    call.i txs_Script_sum 1
    ret.v
end
code call_short args=1
    push.v argument.argument0
    call.i txs_Script_short 1
    ret.v
end
code call_tail args=1
    push.v argument.argument0
    call.i txs_Script_tail 1
    push.v argument.argument0
    call.i txs_Script_tail 1
    add.v.v
    ret.v
end
code call_atend args=1
    push.v argument.argument0
    call.i txs_Script_atend 1
    push.v argument.argument0
    call.i txs_Script_atend 1
    add.v.v
    ret.v
end
script txs_Script_plus txs_Script_plus
script txs_Script_localplus txs_Script_localplus
script txs_Script_id txs_Script_id
script txs_Script_sum txs_Script_sum
script txs_Script_short txs_Script_short
script txs_Script_tail txs_Script_tail
script txs_Script_block txs_Script_block
script txs_Script_atend txs_Script_atend
)");
    RValue int32;
    RValue_SetInt32(&int32, 10);
    std::vector<RValue> arguments = {Real(1.5), int32, Str("ab")};
    std::map<std::string, std::string> outcomes;
    int32_t refs = arguments[2].str->refs;
    for (const char* entry : {"call_plus", "txs_Script_plus", "call_localplus", "call_sum", "txs_Script_sum",
                              "call_short", "txs_Script_short", "call_tail", "call_atend"})
        for (const RValue& argument : arguments)
        {
            std::string results[2];
            for (bool debugLoop : {false, true})
                results[debugLoop] = RunForResult(game, entry, CopiesOf({argument}), debugLoop);
            const std::string where = std::string(entry) + " of " + DescribeValue(argument);
            EXPECT_EQ(results[0], results[1]) << where;
            outcomes[where] = results[0];
            // A run that raised no error leaves the string's references as
            // they were (an error leaves those of the abandoned stack).
            if (results[0].rfind("error", 0) != 0)
            {
                EXPECT_EQ(arguments[2].str->refs, refs) << where;
            }
            refs = arguments[2].str->refs;
        }
    EXPECT_EQ(outcomes["call_plus of kind 0 1.5"], "kind 0 4.5");
    EXPECT_EQ(outcomes["txs_Script_plus of kind 0 1.5"], "kind 0 4.5");
    // The same from a call that made its locals object: the whole return.
    EXPECT_EQ(outcomes["call_localplus of kind 0 1.5"], "kind 0 4.5");
    EXPECT_EQ(outcomes["call_sum of kind 0 1.5"], "kind 0 3");
    EXPECT_EQ(outcomes["txs_Script_sum of kind 0 1.5"], "kind 0 3");
    EXPECT_EQ(outcomes["call_sum of " + DescribeValue(arguments[2])], "kind 1 \"abab\"");
    // A script that runs off its end returns 0, also after a call that was
    // its last instruction, or when it starts at its end.
    EXPECT_EQ(outcomes["call_tail of kind 0 1.5"], "kind 0 0");
    EXPECT_EQ(outcomes["call_atend of kind 0 1.5"], "kind 0 0");
    for (RValue& v : arguments)
        RValue_Free(&v);
}

TEST(VMSpecialised, SpotChecksOfTheResults)
{
    // The equivalence above would also hold for two equally wrong loops.
    Game game(Source());
    const RValue one = Real(1), two = Real(2);
    EXPECT_EQ(RunOnce(game, "locals_lt", one, two, false), "kind 0 1; ");
    EXPECT_EQ(RunOnce(game, "args_ge", one, two, false), "kind 0 0; ");
    EXPECT_EQ(RunOnce(game, "constlocal_eq", one, two, false), "kind 0 1; ");
    EXPECT_EQ(RunOnce(game, "plain_ne", one, two, false), "kind 13 1; ");
    EXPECT_EQ(RunOnce(game, "addlocal", one, two, false), "kind 0 2; ");
    EXPECT_EQ(RunOnce(game, "addlocalbranch", one, two, false), "kind 0 2; ");
    EXPECT_EQ(RunOnce(game, "constarg", one, two, false), "kind 0 3; ");
    EXPECT_EQ(RunOnce(game, "addints", one, two, false), "kind 0 3; ");
    EXPECT_EQ(RunOnce(game, "localconst_le", Real(2.000001), two, false), "kind 0 1; ");
    EXPECT_EQ(RunOnce(game, "selfs_lt", one, two, false), "kind 0 1; ");
    EXPECT_EQ(RunOnce(game, "otherconst_eq", one, two, false), "kind 0 1; ");
    EXPECT_EQ(RunOnce(game, "convself_gt", one, two, false), "kind 0 0; ");
    EXPECT_EQ(RunOnce(game, "addselfs", one, two, false), "kind 0 3; ");
    EXPECT_EQ(RunOnce(game, "mulother", one, two, false), "kind 0 3; ");
    EXPECT_EQ(RunOnce(game, "subconvarg", one, two, false), "kind 0 -6 (sign); ");
    EXPECT_EQ(RunOnce(game, "addconvlocal", one, two, false), "kind 0 2; ");
}

// Instance variables read and written whole through self, other and a
// holder on the stack: the pre-decoded handlers take an own member; members
// not made yet, inherited ones, arrays, and holders that are no object go to
// the general push and pop. Both loops must give the same outcome, and the
// string references must come out exactly.
TEST(VMSpecialised, InstanceVariablesOfSelfOtherAndAHolder)
{
    Game game(R"(
code readself
    push.v self.x
    call.i record 1
    popz.v
    exit.i
end
code copyother
    push.v other.x
    pop.v.v self.y
    push.v self.y
    call.i record 1
    popz.v
    exit.i
end
code overwrite args=1
    push.v argument.argument0
    pop.v.v self.x
    push.v argument.argument0
    pop.v.v self.x
    push.v self.x
    call.i record 1
    popz.v
    exit.i
end
code holder args=1
    push.v argument.argument0
    push.v stack.x
    call.i record 1
    popz.v
    exit.i
end
code within args=1
    push.v argument.argument0
    pushenv struct @end
@body:
    push.v other.x
    push.v self.x
    add.v.v
    pop.v.v self.x
@end:
    popenv @body
    push.v argument.argument0
    push.v stack.x
    call.i record 1
    popz.v
    exit.i
end
)");
    const int32_t x = game.Id("x");
    ASSERT_GE(x, 0);
    // Each case makes fresh self and other (x set or not) for each run.
    struct Case
    {
        const char* code;
        std::function<RValue()> selfX;  // none: no member
        std::function<RValue()> otherX; // none: no member
        std::function<RValue()> argument; // none: no argument
        bool inherited;                 // self's x lives on its prototype
        std::string expected;
    };
    auto real = [](double d) { return [d] { return Real(d); }; };
    auto str = [](const char* t) { return [t] { return Str(t); }; };
    auto array = []
    {
        RValue v;
        RValue_SetUndefined(&v);
        v.kind = KIND_ARRAY;
        v.arr = NewArrayObject();
        return v;
    };
    auto undefined = []
    {
        RValue v;
        RValue_SetUndefined(&v);
        return v;
    };
    auto structWith = [](std::function<RValue()> value)
    {
        return [value]
        {
            ZrObjectBase* holder = NewStruct();
            if (value)
            {
                RValue v = value();
                SetMember(holder, "x", v);
                RValue_Free(&v);
            }
            RValue held;
            RValue_SetObject(&held, holder);
            return held;
        };
    };
    const std::string unsetSelf = "error: Push :: Execution Error - Variable Get -1.x(" + std::to_string(x) +
                                  ", -2147483648)";
    const std::string unsetOther = "error: Push :: Execution Error - Variable Get -2.x(" + std::to_string(x) +
                                   ", -2147483648)";
    const std::string unsetHeld = "error: Push :: Execution Error - Variable Get -9.x(" + std::to_string(x) +
                                  ", -2147483648)";
    const std::vector<Case> cases = {
        {"readself", real(4), nullptr, nullptr, false, "kind 0 4; "},
        {"readself", str("text"), nullptr, nullptr, false, "kind 1 \"text\";  refs 1"},
        {"readself", undefined, nullptr, nullptr, false, "kind 5 0; "},
        {"readself", nullptr, nullptr, nullptr, false, unsetSelf},
        {"readself", real(5), nullptr, nullptr, true, "kind 0 5; "}, // from the prototype
        {"readself", array, nullptr, nullptr, false, "kind 2; "},
        {"copyother", nullptr, real(6), nullptr, false, "kind 0 6; "},
        // other.x and self.y share the string.
        {"copyother", nullptr, str("other"), nullptr, false, "kind 1 \"other\";  refs 2"},
        {"copyother", nullptr, nullptr, nullptr, false, unsetOther},
        {"overwrite", real(1), nullptr, str("new"), false, "kind 1 \"new\";  refs 1"},
        {"overwrite", str("old"), nullptr, real(2), false, "kind 0 2; "},
        {"overwrite", nullptr, nullptr, real(3), false, "kind 0 3; "}, // made by the first store
        {"overwrite", array, nullptr, real(4), false, "kind 0 4; "},
        {"overwrite", real(1), nullptr, array, false, "kind 2; "},
        {"holder", nullptr, nullptr, structWith(real(7)), false, "kind 0 7; "},
        {"holder", nullptr, nullptr, structWith(str("held")), false, "kind 1 \"held\"; "},
        {"holder", nullptr, nullptr, structWith(structWith(real(1))), false, "kind 6; "},
        {"holder", nullptr, nullptr, structWith(array), false, "kind 2; "}, // the general read's copy
        {"holder", nullptr, nullptr, structWith(real(8)), false, "kind 0 8; "}, // read at the guessed slot
        {"holder", nullptr, nullptr, structWith(nullptr), false, unsetHeld},
        {"holder", nullptr, nullptr, undefined, false,
         "error: Variable <unknown_object>.x(" + std::to_string(x) + ", -2147483648) cannot be resolved."},
        {"holder", nullptr, nullptr, real(-1), false, unsetHeld}, // a target id: self, without x
        // In the with body the struct is self and the caller's self other.
        {"within", real(10), nullptr, structWith(real(2)), false, "kind 0 12; "},
        {"within", real(10), nullptr, structWith(str("s")), false,
         "error: unable to convert string \"s\" to float"},
    };
    for (const Case& c : cases)
    {
        std::string outcomes[2];
        for (bool debugLoop : {false, true})
        {
            ZrObjectBase* self = NewStruct();
            ZrObjectBase* other = NewStruct();
            if (c.selfX)
            {
                RValue v = c.selfX();
                ZrObjectBase* owner = self;
                if (c.inherited)
                {
                    owner = NewStruct();
                    self->m_prototype = owner;
                }
                SetMember(owner, "x", v);
                RValue_Free(&v);
            }
            if (c.otherX)
            {
                RValue v = c.otherX();
                SetMember(other, "x", v);
                RValue_Free(&v);
            }
            std::vector<RValue> arguments;
            if (c.argument)
                arguments.push_back(c.argument());
            std::string& outcome = outcomes[debugLoop];
            outcome = RunAndDescribe(game, c.code, self, other, arguments, debugLoop, DescribeFirstArgumentByKind);
            // The members hold exactly their own references: the record's
            // copy is gone with ClearRecorded, so a string member is held by
            // the member alone (and by the string table for a constant).
            for (ZrObjectBase* object : {self, other})
            {
                const RValue* member = object->PeekMember(x);
                if (member != nullptr && (member->kind & KIND_MASK) == KIND_STRING)
                {
                    ClearRecorded();
                    outcome += " refs " + std::to_string(member->str->refs);
                }
            }
        }
        SCOPED_TRACE(std::string(c.code));
        EXPECT_EQ(outcomes[0], outcomes[1]);
        EXPECT_EQ(outcomes[0], c.expected);
    }
}

// Joined compares and stores into instance variables go on at once with the
// instruction after them, so a loop of them runs as one chain of handlers
// (until the native stack's floor sends it back to the run loop): long
// chains (hop, which no whole-loop handler takes because of its b), chains
// that reach the end of the code and runs whose operands are no reals give
// what the general handlers give.
TEST(VMSpecialised, JoinedRunsGoOnAtTheInstructionAfterThem)
{
    Game game(R"(
code walk args=1
@top:
    push.v self.a
    push.v argument.argument0
    set.v.v lt
    bf @done
    push.v self.a
    push.e 1
    add.i.v
    pop.v.v self.a
    push.v self.b
    push.v self.a
    add.v.v
    pop.v.v other.b
    push.v other.b
    push.e 0
    conv.i.v
    set.v.v ge
    bt @top
@done:
    push.v self.a
    call.i record 1
    popz.v
    push.v other.b
    call.i record 1
    popz.v
    exit.i
end
code hop args=1
@top:
    push.v self.a
    push.v argument.argument0
    set.v.v lt
    bf @done
    push.v self.a
    push.d 0.5
    add.d.v
    pop.v.v self.a
    b @next
@next:
    push.v self.a
    push.e 0
    conv.i.v
    set.v.v ge
    bt @top
@done:
    push.v self.a
    call.i record 1
    popz.v
end
code tail args=1
    push.v self.a
    push.v argument.argument0
    set.v.v gt
    bf @end
    push.v self.a
    push.v argument.argument0
    sub.v.v
    pop.v.v self.a
@end:
end
)");
    const int32_t a = game.Id("a");
    ASSERT_GE(a, 0);
    struct Case
    {
        const char* code;
        std::function<RValue()> selfA;
        double argument;
        std::string expected; // what is recorded, then self.a
    };
    auto real = [](double d) { return [d] { return Real(d); }; };
    const Case cases[] = {
        {"walk", real(0), 200000, "kind 0 200000; kind 0 200000; a 200000"},
        {"walk", real(5), 3, "kind 0 5; kind 0 -1 (sign); a 5"}, // not once round
        {"walk", real(-3.5), 0, "kind 0 -2.5 (sign); kind 0 -2.5 (sign); a -2.5"}, // out by the bt
        {"hop", real(0), 100000, "kind 0 100000; a 100000"},
        {"hop", [] { return Str("s"); }, 1, "error: unable to convert string \"s\" to float"},
        {"tail", real(9), 4, "a 5"},   // the store is the code's last instruction
        {"tail", real(2), 4, "a 2"},   // the branch goes to the end
        {"tail", real(NAN), 4, "a nan"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.argument));
        std::string outcomes[2];
        for (bool debugLoop : {false, true})
        {
            ZrObjectBase* self = NewStruct();
            ZrObjectBase* other = NewStruct();
            RValue v = c.selfA();
            SetMember(self, "a", v);
            RValue_Free(&v);
            SetMember(self, "b", Real(0));
            SetMember(other, "b", Real(-1));
            std::string& outcome = outcomes[debugLoop];
            outcome = RunAndDescribe(game, c.code, self, other, {Real(c.argument)}, debugLoop, DescribeFirstArgument);
            if (outcome.rfind("error", 0) != 0)
            {
                const RValue* member = self->PeekMember(a);
                std::ostringstream text;
                text << "a " << member->real;
                outcome += text.str();
            }
        }
        EXPECT_EQ(outcomes[0], outcomes[1]);
        EXPECT_EQ(outcomes[0], c.expected);
    }
}

TEST(VMSpecialised, ElementsOfAHoldersArrayMember)
{
    // holder.x[i] through the stack, with the index from a value and from a
    // constant; the ordinary loop takes the element handler, the debug loop
    // the general read, and both must agree for the elements the handler
    // copies and for every case it hands on.
    Game game(R"(
code element args=2
    push.v argument.argument0
    push.v argument.argument1
    conv.v.i
    push.v [array]stack.x
    call.i record 1
    popz.v
    exit.i
end
code second args=1
    push.v argument.argument0
    push.e 1
    push.v [array]stack.x
    push.v argument.argument0
    push.e 1
    push.v [array]stack.x
    add.v.v
    call.i record 1
    popz.v
    exit.i
end
)");
    const int32_t x = game.Id("x");
    ASSERT_GE(x, 0);
    {
        VMBuffer* buffer = game.Code("element")->m_bytecode;
        ASSERT_TRUE(DecodeCodeBuffer(buffer));
        EXPECT_EQ(buffer->m_handlers[3], DoPushStackElement);
    }
    // The holder's x: 7, "s", an array, a struct, undefined.
    struct Made
    {
        RValue holder;
        RefDynamicArrayOfRValue* array = nullptr; // the holder's x when it is an array
        RefString* text = nullptr;                // its element 1
    };
    auto make = [x](int shape)
    {
        Made made;
        RValue_SetUndefined(&made.holder);
        if (shape == 3)
            return made; // undefined holder
        if (shape == 4)
        {
            made.holder = Real(-1); // a target id: self, which has no x
            return made;
        }
        ZrObjectBase* holder = NewStruct();
        if (shape == 0)
        {
            RValue array;
            RValue_SetUndefined(&array);
            array.kind = KIND_ARRAY;
            array.arr = NewArrayObject();
            RValue element = Real(7);
            array.arr->Append(&element);
            element = Str("s");
            array.arr->Append(&element);
            made.text = element.str;
            RValue_Free(&element);
            RValue inner;
            RValue_SetUndefined(&inner);
            inner.kind = KIND_ARRAY;
            inner.arr = NewArrayObject();
            array.arr->Append(&inner);
            RValue_Free(&inner);
            RValue_SetObject(&element, NewStruct());
            array.arr->Append(&element);
            RValue_SetUndefined(&element);
            array.arr->Append(&element);
            SetMember(holder, "x", array);
            made.array = holder->PeekMember(x)->arr;
            made.array->owner = 0; // no owner yet: the read claims it
            RValue_Free(&array);
        }
        else if (shape == 1)
        {
            SetMember(holder, "x", Real(3));
        }
        RValue_SetObject(&made.holder, holder);
        return made;
    };
    struct Case
    {
        const char* code;
        int shape; // 0: x an array, 1: x a number, 2: no x, 3: undefined, 4: a target id
        double index;
        std::string expected; // "" for an error (both loops' texts must match)
    };
    const std::vector<Case> cases = {
        {"element", 0, 0, "kind 0 7; "},
        {"element", 0, 1, "kind 1 \"s\"; "},
        {"element", 0, 1.75, "kind 1 \"s\"; "},
        {"element", 0, 2, "kind 2; "},
        {"element", 0, 3, "kind 6; "},
        {"element", 0, 4, "kind 5 0; "},
        {"element", 0, 5, ""},
        {"element", 0, -1, ""},
        {"element", 1, 0, ""},
        {"element", 2, 0, ""},
        {"element", 3, 0, ""},
        {"element", 4, 0, ""},
        {"second", 0, 0, "kind 1 \"ss\"; "},
        {"second", 1, 0, ""},
    };
    for (const Case& c : cases)
    {
        std::string outcomes[2];
        for (bool debugLoop : {false, true})
        {
            Made made = make(c.shape);
            std::vector<RValue> arguments = {made.holder};
            if (std::string(c.code) == "element")
                arguments.push_back(Real(c.index));
            std::string& outcome = outcomes[debugLoop];
            outcome = RunAndDescribe(game, c.code, NewStruct(), NewStruct(), arguments, debugLoop,
                                     DescribeFirstArgumentByKind);
            ClearRecorded();
            // The array went to the holder as its owner, and the string
            // element is held by the array alone again.
            if (made.array != nullptr)
            {
                outcome += " owner " + std::string(made.array->owner == int64_t(reinterpret_cast<intptr_t>(
                                                                              made.holder.obj))
                                                       ? "holder"
                                                       : "other");
                outcome += " refs " + std::to_string(made.text->refs);
            }
        }
        SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.shape) + " " + std::to_string(c.index));
        EXPECT_EQ(outcomes[0], outcomes[1]);
        if (!c.expected.empty())
            EXPECT_EQ(outcomes[0], c.expected + " owner holder refs 1");
        else
            EXPECT_NE(outcomes[0].find("error: "), std::string::npos) << outcomes[0];
    }
}

TEST(VMSpecialised, AStructStoredOverALocal)
{
    // pop.v.v local.a of a struct over what the local held: the ordinary
    // loop's local store and the debug loop's general store agree, and the
    // value the struct replaced is released.
    Game game(R"(
code overwrite args=2
    local a
    push.v argument.argument1
    pop.v.v local.a
    push.v argument.argument0
    pop.v.v local.a
    push.l.v local.a
    push.v stack.y
    call.i record 1
    popz.v
    push.v argument.argument0
    pop.v.v local.a
    push.l.v local.a
    push.v stack.y
    call.i record 1
    popz.v
    exit.i
end
)");
    auto structWithY = [](double y)
    {
        ZrObjectBase* holder = NewStruct();
        SetMember(holder, "y", Real(y));
        RValue held;
        RValue_SetObject(&held, holder);
        return held;
    };
    auto array = []
    {
        RValue v;
        RValue_SetUndefined(&v);
        v.kind = KIND_ARRAY;
        v.arr = NewArrayObject();
        return v;
    };
    RValue undefined;
    RValue_SetUndefined(&undefined);
    const std::vector<std::function<RValue()>> before = {
        [] { return Real(1); },        [] { return Str("old"); }, array,
        [&] { return structWithY(2); }, [&] { return undefined; },
    };
    for (size_t k = 0; k < before.size(); ++k)
    {
        std::string outcomes[2];
        for (bool debugLoop : {false, true})
        {
            RValue old = before[k]();
            RefString* text = (old.kind & KIND_MASK) == KIND_STRING ? old.str : nullptr;
            if (text != nullptr)
                text->AddRef(); // kept to look at once the local let it go
            std::string& outcome = outcomes[debugLoop];
            outcome = RunAndDescribe(game, "overwrite", NewStruct(), NewStruct(), {structWithY(5), old}, debugLoop,
                                     DescribeFirstArgument);
            ClearRecorded();
            if (text != nullptr)
            {
                outcome += " refs " + std::to_string(text->refs);
                text->Release();
            }
        }
        SCOPED_TRACE(k);
        EXPECT_EQ(outcomes[0], outcomes[1]);
        EXPECT_EQ(outcomes[0].rfind("kind 0 5; kind 0 5; ", 0), 0u) << outcomes[0];
    }
}

TEST(VMSpecialised, StringConstantsPushedAgain)
{
    // The first push of a constant makes its shared record, every later one
    // takes a reference to it; the ordinary loop's string handler and the
    // debug loop's general push agree, also for a second game file whose
    // table holds other texts at the same indexes.
    const char* sources[] = {
        R"(
code main
    push.s "t"
    conv.s.v
    push.s "u"
    conv.s.v
    push.s "t"
    conv.s.v
    call.i record 3
    popz.v
    push.s "t"
    ret.s
end
)",
        R"(
code main
    push.s "v"
    conv.s.v
    push.s "w"
    conv.s.v
    push.s "v"
    conv.s.v
    call.i record 3
    popz.v
    push.s "v"
    ret.s
end
)"};
    for (const char* source : sources)
    {
        std::string outcomes[2];
        for (bool debugLoop : {false, true})
        {
            Game game(source);
            std::string& outcome = outcomes[debugLoop];
            for (int run = 0; run < 2; ++run)
            {
                ClearRecorded();
                VM_Debug.connected = debugLoop;
                Value result;
                game.Run("main", &result.v);
                VM_Debug.connected = false;
                for (const RecordedCall& call : Recorded())
                    for (const RValue& argument : call.arguments)
                        outcome += DescribeValue(argument) + "; ";
                ClearRecorded();
                // The table's record, shared without references.
                outcome += result.Text() + (result.v.str->IsConstant() ? " constant; " : " counted; ");
            }
        }
        EXPECT_EQ(outcomes[0], outcomes[1]);
        const std::string t = source == sources[0] ? "t" : "v";
        const std::string u = source == sources[0] ? "u" : "w";
        const std::string run = "kind 1 \"" + t + "\"; kind 1 \"" + u + "\"; kind 1 \"" + t + "\"; " + t + " constant; ";
        EXPECT_EQ(outcomes[0], run + run);
    }
}

// The joined runs read an instance variable only at the slot guessed for
// its id and search for it out of line when the guess misses. Self and
// other here keep "a" at different slots, so the reads of one miss the
// guess that the other left: every run must still give what the single
// instructions give.
TEST(VMSpecialised, InstanceOperandsAwayFromTheirGuessedSlots)
{
    Game game(R"(
code txs_Script_sum args=0
    push.v self.a
    push.v other.a
    add.v.v
    ret.v
end
code mixed args=0
    local t
    push.v self.a
    push.v other.a
    sub.v.v
    call.i record 1
    popz.v
    push.v other.a
    push.v self.a
    mul.v.v
    pop.v.v local.t
    push.l.v local.t
    call.i record 1
    popz.v
    push.v self.a
    push.v other.a
    set.v.v lt
    bf @notless
    push.e 1
    conv.i.v
    call.i record 1
    popz.v
@notless:
    push.v other.a
    push.e 2
    set.i.v gt
    bt @greater
    push.e 0
    conv.i.v
    call.i record 1
    popz.v
@greater:
    call.i txs_Script_sum 0
    call.i record 1
    popz.v
    exit.i
end
script txs_Script_sum txs_Script_sum
)");
    ZrObjectBase* self = NewStruct();
    ZrObjectBase* other = NewStruct();
    SetMember(self, "a", Real(3));
    const int32_t id = Variable_FindInstance("a");
    ASSERT_GE(id, 0);
    ASSERT_NE(VM_PeekMember(self, id), nullptr);
    const uint8_t selfSlot = VM_MemberSlotGuess[uint32_t(id) % VM_MEMBER_SLOT_GUESSES];
    // Other holds other numbers first, one of them at the slot of self's
    // "a", so that a read of other.a at self's guess finds another member.
    auto occupied = [&]
    {
        const MemberMap* members = other->m_members;
        return members != nullptr && selfSlot < members->Slots() && members->CellAt(selfSlot) != nullptr;
    };
    for (int i = 0; i < 64 && !occupied(); ++i)
        SetMember(other, ("filler" + std::to_string(i)).c_str(), Real(100 + i));
    SetMember(other, "a", Real(10));
    ASSERT_TRUE(occupied());
    ASSERT_EQ(VM_GuessedMember(other->m_members, id), nullptr) << "other's a sits where self's does";

    std::string outcomes[2];
    for (bool debugLoop : {true, false, false})
        outcomes[debugLoop ? 0 : 1] = RunAndDescribe(game, "mixed", self, other, {}, debugLoop, DescribeFirstArgument);
    EXPECT_EQ(outcomes[1], outcomes[0]);
    EXPECT_EQ(outcomes[0], "kind 0 -7 (sign); kind 0 30; kind 0 1; kind 0 13; ");
    // A non-number at its guessed slot leaves the run to the single
    // instructions, also in the out-of-line body.
    SetMember(other, "a", Str("x"));
    for (bool debugLoop : {true, false})
        outcomes[debugLoop ? 0 : 1] = RunAndDescribe(game, "mixed", self, other, {}, debugLoop, DescribeFirstArgument);
    EXPECT_EQ(outcomes[1], outcomes[0]);
}

// Where the running code stood when "where" was called: the offset of the
// call and the position after it, as the context held them.
std::vector<std::pair<int32_t, int32_t>>& WherePositions()
{
    static std::vector<std::pair<int32_t, int32_t>> positions;
    return positions;
}

void WhereBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    WherePositions().emplace_back(VM_CurrentExec->currentPc, VM_CurrentExec->pc);
    RValue_SetReal(&result, 0);
}

// A b, a store into a local followed by b, and a joined compare-and-branch
// run the instruction where they go on at once, unless that instruction's
// handler would run another (a b or a store then b may still run a
// comparison that does), or they may go on at the end of the code. What
// runs there sees the position the run loop would give it, and both loops
// give the same results and errors.
TEST(VMSpecialised, BranchesRunTheInstructionAtTheirTarget)
{
    GameOptions options;
    options.builtins.push_back({"where", WhereBuiltin, 0});
    Game game(R"(
code branches args=1
    local i
    local never
    push.e 0
    conv.i.v
    pop.v.v local.i
    b @first
    push.e 9
    conv.i.v
    call.i record 1
    popz.v
@first:
    call.i where 0
    popz.v
@top:
    push.l.v local.i
    push.v argument.argument0
    set.v.v lt
    bf @done
    push.l.v local.i
    push.e 1
    add.i.v
    pop.v.v local.i
    b @hop
@hop:
    b @top
@done:
    push.l.v local.i
    call.i record 1
    popz.v
    push.l.v local.i
    push.e 3
    set.i.v gt
    bf @end
    b @unset
    exit.i
@unset:
    push.l.v local.never
    call.i record 1
    popz.v
@end:
    b @out
@out:
end
code selfloop args=0
    local x
@again:
    push.l.v local.x
    push.e 1
    add.i.v
    pop.v.v local.x
    b @again
end
code spin args=0
@spin:
    b @spin
end
code pair args=0
    local x
    b @p
@q:
    push.l.v local.x
    push.e 1
    add.i.v
    pop.v.v local.x
    b @p
@p:
    push.l.v local.x
    push.e 2
    add.i.v
    pop.v.v local.x
    b @q
end
code counted args=1
    local i
    push.e 0
    conv.i.v
    pop.v.v local.i
@top:
    push.l.v local.i
    push.v argument.argument0
    set.v.v lt
    bf @done
    call.i where 0
    popz.v
    push.l.v local.i
    push.e 1
    add.i.v
    pop.v.v local.i
    b @top
@done:
    push.l.v local.i
    call.i record 1
    popz.v
end
)",
              options);

    // The level of each instruction's handler ('.' for none); none may go on
    // at the end of the code, a level 1 one only where the handler is '.',
    // a level 2 one only where it is not '2'.
    auto running = [&](const char* name)
    {
        VMBuffer* buffer = game.Code(name)->m_bytecode;
        EXPECT_TRUE(DecodeCodeBuffer(buffer));
        std::string marks;
        for (int32_t k = 0; buffer->Starts()[k] < buffer->m_size; ++k)
        {
            const int level = VM_BranchRunLevel(buffer->m_handlers[k]);
            marks += level == 0 ? '.' : char('0' + level);
        }
        for (int32_t k = 0; k < int32_t(marks.size()); ++k)
        {
            if (marks[k] == '.')
                continue;
            // The branch is the first b, bt or bf from here on; after bt or
            // bf the code may also go on at the next instruction.
            int32_t at = k;
            uint32_t word;
            for (;; ++at)
            {
                memcpy(&word, buffer->m_words + buffer->Starts()[at], 4);
                if (VM_Opcode(word) == VM_OP_B || VM_Opcode(word) == VM_OP_BT || VM_Opcode(word) == VM_OP_BF)
                    break;
            }
            std::vector<int32_t> continuations = {buffer->Starts()[at] + 4 * VM_BranchOffset(word)};
            if (VM_Opcode(word) != VM_OP_B)
                continuations.push_back(buffer->Starts()[at + 1]);
            for (int32_t target : continuations)
            {
                EXPECT_LT(target, buffer->m_size) << name << " at " << k;
                if (target >= buffer->m_size)
                    continue;
                const char there = marks[buffer->OffsetMap()[target / 4]];
                EXPECT_TRUE(marks[k] == '1' ? there == '.' : there != '2') << name << " at " << k << ": " << marks;
            }
        }
        return marks;
    };
    // b @first, b @top and b @unset; both comparisons would go on at a b
    // that runs its target, the store before b @hop and b @hop itself
    // would run one, b @out goes to the end of the code.
    EXPECT_EQ(running("branches"), "...2...............2.......2.....");
    // A branch to itself, directly or through another one: only the b
    // after the store that loops to itself runs it (that store does not).
    EXPECT_EQ(running("selfloop"), "....2");
    EXPECT_EQ(running("spin"), ".");
    const std::string pair = running("pair");
    EXPECT_EQ(std::count(pair.begin(), pair.end(), '2'), 2) << pair;
    // A counted loop: the comparison runs the call or the push after the
    // loop, the store and b at the bottom (and that b alone) run the
    // comparison.
    EXPECT_EQ(running("counted"), "...1.....2...2...");
    for (double n : {0.0, 3.0})
    {
        std::vector<std::pair<int32_t, int32_t>> positions[2];
        std::string outcomes[2];
        for (bool debugLoop : {true, false})
        {
            WherePositions().clear();
            outcomes[debugLoop ? 0 : 1] =
                RunAndDescribe(game, "counted", nullptr, nullptr, {Real(n)}, debugLoop, DescribeFirstArgument);
            positions[debugLoop ? 0 : 1] = WherePositions();
        }
        EXPECT_EQ(outcomes[1], outcomes[0]) << n;
        EXPECT_EQ(outcomes[1], "kind 0 " + std::to_string(int(n)) + "; ");
        EXPECT_EQ(positions[1], positions[0]) << n;
        EXPECT_EQ(positions[1].size(), size_t(n));
    }

    for (double n : {0.0, 2.0, 5.0})
    {
        std::string outcomes[2];
        std::vector<std::pair<int32_t, int32_t>> positions[2];
        for (bool debugLoop : {true, false})
        {
            WherePositions().clear();
            outcomes[debugLoop ? 0 : 1] =
                RunAndDescribe(game, "branches", nullptr, nullptr, {Real(n)}, debugLoop, DescribeFirstArgument);
            positions[debugLoop ? 0 : 1] = WherePositions();
        }
        EXPECT_EQ(outcomes[1], outcomes[0]) << n;
        EXPECT_EQ(positions[1], positions[0]) << n;
        ASSERT_EQ(positions[1].size(), 1u);
        EXPECT_EQ(positions[1][0].second, positions[1][0].first + 8);
        if (n > 3)
            EXPECT_NE(outcomes[1].find("error: local variable never"), std::string::npos) << outcomes[1];
        else
            EXPECT_EQ(outcomes[1], "kind 0 " + std::to_string(int(n)) + "; ");
    }
}

// An if's chain of joined compares, each going on at the next: every other
// one runs the instruction where it goes on (the last one first, as the
// pre-decoder goes over compares from the end), never one that runs
// another, and the results are those of the debug loop's general handlers.
TEST(VMSpecialised, ChainsOfComparesRunEveryOtherNextOne)
{
    Game game(R"(
code chain args=1
    local r
    push.e 0
    conv.i.v
    pop.v.v local.r
    push.v argument.argument0
    push.i 0
    set.i.v lt
    bt @low
    push.v argument.argument0
    push.i 10
    set.i.v gt
    bf @mid
@low:
    push.e 1
    conv.i.v
    pop.v.v local.r
@mid:
    push.v argument.argument0
    push.i 20
    set.i.v lt
    bt @high
    push.v argument.argument0
    push.i 30
    set.i.v gt
    bf @end
@high:
    push.l.v local.r
    push.e 2
    add.i.v
    pop.v.v local.r
@end:
    push.l.v local.r
    call.i record 1
    popz.v
end
)");
    VMBuffer* buffer = game.Code("chain")->m_bytecode;
    ASSERT_TRUE(DecodeCodeBuffer(buffer));
    // The marks of the four compares' first pushes, in order.
    std::string compares;
    for (int32_t k = 0; buffer->Starts()[k] < buffer->m_size; ++k)
    {
        uint32_t word;
        memcpy(&word, buffer->m_words + buffer->Starts()[k], 4);
        if (VM_Opcode(word) != VM_OP_PUSH || VM_Immediate(word) != VM_TARGET_ARGUMENT)
            continue;
        const int level = VM_BranchRunLevel(buffer->m_handlers[k]);
        compares += level == 0 ? '.' : char('0' + level);
    }
    EXPECT_EQ(compares, ".1.1");

    struct Case
    {
        double argument;
        int result;
    };
    const Case cases[] = {{-5, 3}, {0, 2}, {5, 2}, {10, 2}, {15, 3}, {20, 1}, {25, 1}, {30, 1}, {35, 3}};
    for (const Case& c : cases)
    {
        std::string outcomes[2];
        for (bool debugLoop : {true, false})
            outcomes[debugLoop ? 0 : 1] =
                RunAndDescribe(game, "chain", nullptr, nullptr, {Real(c.argument)}, debugLoop, DescribeFirstArgument);
        EXPECT_EQ(outcomes[1], outcomes[0]) << c.argument;
        EXPECT_EQ(outcomes[1], "kind 0 " + std::to_string(c.result) + "; ") << c.argument;
    }
}

// A store into a local runs the instruction after it at once (level 3)
// only where that instruction's handler runs no store of its kind, and never
// where a comparison or a branch that runs its target goes on: that store
// gives its running up. The results of these forms are in the table above
// (GiveWhatTheGeneralHandlersGive).
TEST(VMSpecialised, StoresIntoLocalsRunTheInstructionAfterThem)
{
    Game game(Source());
    auto marksOf = [&](const std::string& name)
    {
        VMBuffer* buffer = game.Code(name)->m_bytecode;
        EXPECT_TRUE(DecodeCodeBuffer(buffer));
        std::string marks;
        for (int32_t k = 0; buffer->Starts()[k] < buffer->m_size; ++k)
        {
            const int level = VM_BranchRunLevel(buffer->m_handlers[k]);
            marks += level == 0 ? '.' : char('0' + level);
        }
        // Where each store that runs on goes on: after its pop.v.v.
        for (int32_t k = 0; k < int32_t(marks.size()); ++k)
        {
            if (marks[k] != '3')
                continue;
            int32_t at = k;
            uint32_t word;
            for (;; ++at)
            {
                memcpy(&word, buffer->m_words + buffer->Starts()[at], 4);
                if (VM_Slot(word) == VM_SLOT_POP)
                    break;
            }
            EXPECT_LT(at + 1, int32_t(marks.size())) << name;
            if (at + 1 < int32_t(marks.size()))
            {
                EXPECT_NE(marks[at + 1], '3') << name << " at " << k << ": " << marks;
            }
        }
        return marks;
    };
    // The prologue's 16 instructions first. A joined store whose operator
    // is an add, sub or mul of its own (after two global pushes) has its
    // mark there; inside a joined run, the operator's own handler (which
    // runs only when a branch lands on it) is marked too.
    // The store runs the joined comparison after it.
    EXPECT_EQ(marksOf("addlocalthencompare"), "................3...1...........");
    // The store of two globals' sum runs the store then b after it, and
    // that b runs its target.
    EXPECT_EQ(marksOf("addglobalsthenstorebranch"), "..................3.2...2........");
    // Three stores in a row: only the last one runs on.
    EXPECT_EQ(marksOf("storesinarow"), "........................3.3.....");
    // The store runs the push of a local never set, which raises.
    EXPECT_EQ(marksOf("storethenunset"), "................3.......");
    // The comparison runs the store where it goes on, and the store gives
    // its own running up.
    EXPECT_EQ(marksOf("comparethenstore"), "................1...........");
    // A store followed by b runs the b (level 2), as before.
    EXPECT_EQ(marksOf("addlocalbranch"), "................2...2........");

    // Code that adds an entry it never pushed to one it did, and stores the
    // sum: the store is where both loops find the stack run under.
    Game shortOfEntries(R"(
code txs_Script_short args=1 locals=1
    local a
    push.e 0
    conv.i.v
    pop.v.v local.a
    push.l.v local.a
    popz.v
    push.e 1
    conv.i.v
    add.v.v
    pop.v.v local.a
    push.l.v local.a
    call.i record 1
    popz.v
    exit.i
end
code main args=1
    push.v argument.argument0
    call.i txs_Script_short 1
    popz.v
    exit.i
end
script txs_Script_short txs_Script_short
)");
    const std::string general =
        RunAndDescribe(shortOfEntries, "main", nullptr, nullptr, {Real(1)}, true, DescribeFirstArgument);
    EXPECT_NE(general.find("VM stack underflow"), std::string::npos) << general;
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(RunAndDescribe(shortOfEntries, "main", nullptr, nullptr, {Real(1)}, false, DescribeFirstArgument),
                  general);
}

// A literal's value in full: structs by their members "a" to "d"
// and their member count, arrays element by element, strings and arrays
// with the references they hold.
std::string DescribeLiteral(const RValue& v)
{
    switch (v.kind & KIND_MASK)
    {
    case KIND_ARRAY:
    {
        if (v.arr == nullptr)
            return "[null]";
        std::string text = "[";
        for (int32_t i = 0; i < v.arr->length; ++i)
            text += DescribeLiteral(v.arr->items[i]) + (i + 1 < v.arr->length ? ", " : "");
        return text + "] refs " + std::to_string(v.arr->refs);
    }
    case KIND_OBJECT:
    {
        if (v.obj == nullptr)
            return "{null}";
        std::string text = "{";
        for (const char* name : {"a", "b", "c", "d"})
            if (const RValue* member = Member(v.obj, name))
                text += std::string(name) + ": " + DescribeLiteral(*member) + " ";
        const int32_t count = v.obj->m_members != nullptr ? v.obj->m_members->Count() : 0;
        return text + "#" + std::to_string(count) + "}";
    }
    case KIND_STRING:
        return DescribeValue(v) + " refs " + std::to_string(v.str != nullptr ? v.str->refs : 0);
    default:
        return DescribeValue(v);
    }
}

std::string DescribeFirstLiteral(const RecordedCall& call)
{
    return call.arguments.empty() ? "none" : DescribeLiteral(call.arguments[0]);
}

// Struct and array literals and the string constants that name their
// members: the ordinary loop's joined string push and literal handlers give
// what the debug loop's general push, conv.s.v and builtin call give, for
// values of every kind, a name given twice, a literal inside a literal, a
// name that is no string (the error the builtin raises), empty literals
// and a literal made inside a constructor. The arguments' references are
// released once either way (the string argument's count after the run).
TEST(VMSpecialised, StructAndArrayLiterals)
{
    GameOptions options;
    options.languageBuiltins = true;
    // (txs_Script_Maker is code block 8, made a constructor by the script
    // table's flag.)
    Game game(R"(
code pair args=2
    push.v argument.argument1
    push.s "b"
    conv.s.v
    push.v argument.argument0
    push.s "a"
    conv.s.v
    call.i "@@NewObject@@" 4
    call.i record 1
    popz.v
    exit.i
end
code nested args=2
    push.v argument.argument1
    push.v argument.argument0
    call.i "@@NewTXSArray@@" 2
    push.s "b"
    conv.s.v
    push.v argument.argument0
    push.s "a"
    conv.s.v
    call.i "@@NewObject@@" 4
    call.i record 1
    popz.v
    exit.i
end
code array args=2
    push.v argument.argument1
    push.v argument.argument0
    push.s "c"
    conv.s.v
    call.i "@@NewTXSArray@@" 3
    call.i record 1
    popz.v
    exit.i
end
code twice args=2
    push.v argument.argument1
    push.s "a"
    conv.s.v
    push.v argument.argument0
    push.s "a"
    conv.s.v
    call.i "@@NewObject@@" 4
    call.i record 1
    popz.v
    exit.i
end
code inside args=2
    push.v argument.argument1
    push.s "c"
    conv.s.v
    call.i "@@NewObject@@" 2
    push.v argument.argument0
    call.i "@@NewTXSArray@@" 2
    push.s "b"
    conv.s.v
    call.i "@@NewObject@@" 2
    call.i record 1
    popz.v
    exit.i
end
code mixed args=2
    push.e 0
    conv.i.v
    push.s "a"
    conv.s.v
    call.i "@@NewObject@@" 2
    popz.v
    push.v argument.argument1
    push.s "d"
    conv.s.v
    push.v argument.argument0
    push.s "a"
    conv.s.v
    call.i "@@NewObject@@" 4
    call.i record 1
    popz.v
    exit.i
end
code namedbyvalue args=2
    push.v argument.argument1
    push.v argument.argument0
    call.i "@@NewObject@@" 2
    call.i record 1
    popz.v
    exit.i
end
code empty args=2
    call.i "@@NewObject@@" 0
    call.i record 1
    popz.v
    call.i "@@NewTXSArray@@" 0
    call.i record 1
    popz.v
    exit.i
end
code txs_Script_Maker args=2
    push.v argument.argument1
    push.s "b"
    conv.s.v
    push.v argument.argument0
    push.s "a"
    conv.s.v
    call.i "@@NewObject@@" 4
    pop.v.v self.c
    exit.i
end
code construct args=2
    push.v argument.argument1
    push.v argument.argument0
    push.i 100000
    conv.i.v
    call.i "@@NewTXSObject@@" 3
    call.i record 1
    popz.v
    exit.i
end
script txs_Script_Maker 0x80000008
)",
              options);
    Script_Prepare();
    auto array = []
    {
        RValue v;
        RValue_SetUndefined(&v);
        v.kind = KIND_ARRAY;
        v.arr = NewArrayObject();
        return v;
    };
    auto structWithA = []
    {
        ZrObjectBase* holder = NewStruct();
        SetMember(holder, "a", Real(7));
        RValue held;
        RValue_SetObject(&held, holder);
        return held;
    };
    RValue undefined;
    RValue_SetUndefined(&undefined);
    const std::vector<std::function<RValue()>> values = {
        [] { return Real(1.5); }, [] { return Str("text"); }, array, structWithA, [&] { return undefined; },
    };
    // Names that are no strings: an array or undefined raises the error.
    int errors = 0;
    int fresh = 0;
    for (const char* name :
         {"pair", "nested", "array", "twice", "inside", "mixed", "namedbyvalue", "empty", "construct"})
    {
        // (The constructor's code holds its literal.)
        VMBuffer* buffer =
            game.Code(name == std::string("construct") ? "txs_Script_Maker" : name)->m_bytecode;
        ASSERT_TRUE(DecodeCodeBuffer(buffer));
        const VMHandler* decoded = buffer->m_handlers;
        int32_t count = 0;
        while (buffer->Starts()[count] < buffer->m_size)
            ++count;
        const bool structHandler =
            std::find(decoded, decoded + count, DoCallStructLiteral) != decoded + count;
        const bool arrayHandler = std::find(decoded, decoded + count, DoCallArrayLiteral) != decoded + count;
        EXPECT_TRUE(structHandler || arrayHandler) << name;

        for (size_t i = 0; i < values.size(); ++i)
        {
            for (size_t j = 0; j < values.size(); ++j)
            {
                std::string outcomes[2];
                for (bool debugLoop : {false, true})
                {
                    RValue a = values[i]();
                    RValue b = values[j]();
                    std::vector<RefString*> texts;
                    for (const RValue* v : {&a, &b})
                        if ((v->kind & KIND_MASK) == KIND_STRING)
                        {
                            texts.push_back(v->str);
                            v->str->AddRef(); // kept to look at after the run
                        }
                    std::string& outcome = outcomes[debugLoop];
                    // A new variable name leaves the member names of
                    // literals to be found again: "mixed" meets "a" (found
                    // by its first literal) before "d", still to be found.
                    if (name == std::string("mixed"))
                        Variable_GetOrAddInstance(("literal_mixed_" + std::to_string(++fresh)).c_str());
                    outcome = RunAndDescribe(game, name, NewStruct(), NewStruct(), {a, b}, debugLoop,
                                             DescribeFirstLiteral);
                    // The test's own reference and the literal's, none left
                    // on the stack.
                    for (RefString* text : texts)
                        outcome += " refs " + std::to_string(text->refs);
                    ClearRecorded();
                    for (RefString* text : texts)
                        text->Release();
                }
                SCOPED_TRACE(std::string(name) + " " + std::to_string(i) + " " + std::to_string(j));
                EXPECT_EQ(outcomes[0], outcomes[1]);
                const bool raised = outcomes[0].rfind("error: ", 0) == 0;
                if (name == std::string("namedbyvalue"))
                    errors += raised ? 1 : 0;
                else
                    EXPECT_FALSE(raised) << outcomes[0];
            }
        }
    }
    EXPECT_GE(errors, 2);
    // Spot checks of what the ordinary loop made.
    EXPECT_EQ(RunAndDescribe(game, "pair", NewStruct(), NewStruct(), {Real(1), Real(2)}, false,
                             DescribeFirstLiteral),
              "{a: kind 0 1 b: kind 0 2 #2}; ");
    ClearRecorded();
    EXPECT_EQ(RunAndDescribe(game, "twice", NewStruct(), NewStruct(), {Real(1), Real(2)}, false,
                             DescribeFirstLiteral),
              "{a: kind 0 2 #1}; ");
    ClearRecorded();
    EXPECT_EQ(RunAndDescribe(game, "inside", NewStruct(), NewStruct(), {Real(1), Real(2)}, false,
                             DescribeFirstLiteral),
              "{b: [kind 0 1, {c: kind 0 2 #1}] refs 1 #1}; ");
    ClearRecorded();
    EXPECT_EQ(RunAndDescribe(game, "empty", NewStruct(), NewStruct(), {Real(1), Real(2)}, false,
                             DescribeFirstLiteral),
              "{#0}; [] refs 1; ");
    ClearRecorded();
    Variable_GetOrAddInstance("literal_mixed_last");
    EXPECT_EQ(RunAndDescribe(game, "mixed", NewStruct(), NewStruct(), {Str("x"), Real(2)}, false,
                             DescribeFirstLiteral),
              "{a: kind 1 \"x\" refs 1 d: kind 0 2 #2}; ");
    ClearRecorded();
    EXPECT_EQ(RunAndDescribe(game, "construct", NewStruct(), NewStruct(), {Real(1), Str("x")}, false,
                             DescribeFirstLiteral),
              "{c: {a: kind 0 1 b: kind 1 \"x\" refs 1 #2} #1}; ");
    ClearRecorded();
}

} // namespace
