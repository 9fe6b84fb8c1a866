// Loops made only of comparison and arithmetic runs are run whole by the
// handler the pre-decoder puts at their top. The ordinary run loop takes
// it; the debug loop always uses the general handlers, so the same loop runs
// through both, with operands of every kind, and what the loop leaves (or
// the error it raises) must be the same.
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_VMBuffer.h"
#include "Files/Code/Code_VMOperators.h"
#include "Files/Code/VM_TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace vmtest;

namespace
{

// Every loop starts with i = argument0, s = argument1, limit argument2 and
// the instance's cap 40, and records s, then i, when it ends.
const char* kPrologue = R"(
    local i
    local s
    push.v argument.argument0
    pop.v.v local.i
    push.v argument.argument1
    pop.v.v local.s
    push.e 40
    conv.i.v
    pop.v.v self.cap
)";

const char* kEpilogue = R"(
    push.l.v local.i
    push.l.v local.s
    call.i record 2
    popz.v
    exit.i
end
)";

struct LoopForm
{
    const char* name;
    const char* body;
    bool runWhole; // the pre-decoder finds a loop at its top
    // The loop ends only when its comparison holds, so a NaN or a string
    // to compare with would keep it going for ever.
    bool needsComparable = false;
};

const LoopForm kLoops[] = {
    // Tested at the top: locals through push.l.v, typed int32 operators,
    // a compare then bf, the step and a branch back.
    {"top", R"(
@top:
    push.l.v local.i
    push.v argument.argument2
    set.v.v le
    bf @done
    push.l.v local.s
    push.l.v local.i
    add.v.v
    pop.v.v local.s
    push.l.v local.i
    push.i 1
    add.i.v
    pop.v.v local.i
    b @top
@done:
)",
     true},
    // Locals through push.v, int16 constants converted first and the
    // compare the other way round with bt.
    {"reversed", R"(
@top:
    push.v argument.argument2
    push.v local.i
    set.v.v lt
    bt @done
    push.v local.i
    push.v local.s
    add.v.v
    pop.v.v local.s
    push.e 1
    conv.i.v
    push.v local.i
    add.v.v
    pop.v.v local.i
    b @top
@done:
)",
     true, true},
    // Tested at the bottom, entered through a branch to the test: the
    // body's first run is the loop's top, the comparison closes it.
    {"bottom", R"(
    b @test
@body:
    push.l.v local.s
    push.l.v local.i
    sub.v.v
    pop.v.v local.s
    push.l.v local.i
    push.d 0.5
    add.d.v
    pop.v.v local.i
@test:
    push.l.v local.i
    push.v argument.argument2
    set.v.v lt
    bt @body
)",
     true},
    {"bottomonly", R"(
@body:
    push.l.v local.s
    push.i 3
    conv.i.v
    sub.v.v
    pop.v.v local.s
    push.l.v local.i
    push.d 0.5
    add.d.v
    pop.v.v local.i
    push.l.v local.i
    push.v argument.argument2
    set.v.v lt
    bt @body
)",
     true},
    // A condition inside the body that skips a run, and a product.
    {"inner", R"(
@top:
    push.l.v local.i
    push.v argument.argument2
    set.v.v lt
    bf @done
    push.l.v local.i
    push.e 10
    set.i.v gt
    bf @skip
    push.l.v local.s
    push.e 2
    mul.i.v
    pop.v.v local.s
@skip:
    push.l.v local.i
    push.e 1
    add.i.v
    pop.v.v local.i
    b @top
@done:
)",
     true},
    // Two ways out, one through an instance variable of self.
    {"twoexits", R"(
@top:
    push.l.v local.i
    push.v argument.argument2
    set.v.v lt
    bf @done
    push.l.v local.s
    push.v self.cap
    set.v.v ge
    bt @done
    push.l.v local.s
    push.l.v local.i
    add.v.v
    pop.v.v local.s
    push.l.v local.i
    push.e 1
    add.i.v
    pop.v.v local.i
    b @top
@done:
)",
     true},
    // s only stored into: a string or array there is released by the
    // general store first.
    {"storeonly", R"(
@top:
    push.l.v local.i
    push.v argument.argument2
    set.v.v lt
    bf @done
    push.l.v local.i
    push.e 3
    mul.i.v
    pop.v.v local.s
    push.l.v local.i
    push.e 1
    add.i.v
    pop.v.v local.i
    b @top
@done:
)",
     true},
    // Instance variables read and stored whole: self's count and sum,
    // and other's member that the first round makes.
    {"instance", R"(
    push.l.v local.i
    pop.v.v self.n
    push.l.v local.s
    pop.v.v self.acc
@top:
    push.v self.n
    push.v argument.argument2
    set.v.v lt
    bf @done
    push.v self.acc
    push.v self.n
    add.v.v
    pop.v.v self.acc
    push.v self.acc
    push.e 1
    sub.i.v
    pop.v.v other.last
    push.v self.n
    push.e 1
    add.i.v
    pop.v.v self.n
    b @top
@done:
    push.v self.acc
    push.v other.last
    add.v.v
    pop.v.v local.s
    push.v self.n
    pop.v.v local.i
)",
     true},
    // A call in the body: no whole loop.
    {"withcall", R"(
@top:
    push.l.v local.i
    push.v argument.argument2
    set.v.v lt
    bf @done
    push.l.v local.i
    call.i record 1
    popz.v
    push.l.v local.i
    push.e 1
    add.i.v
    pop.v.v local.i
    b @top
@done:
)",
     false},
};

std::string Source()
{
    std::string source;
    for (const LoopForm& form : kLoops)
        source += "code " + std::string(form.name) + " args=3\n" + kPrologue + form.body + kEpilogue;
    return source;
}

std::string RunOnce(Game& game, const std::string& name, const std::vector<RValue>& values, bool debugLoop)
{
    return RunAndDescribe(game, name, NewStruct(), NewStruct(), CopiesOf(values), debugLoop);
}

RValue Int32(int32_t i)
{
    RValue v;
    RValue_SetInt32(&v, i);
    return v;
}

RValue Int64(int64_t i)
{
    RValue v;
    RValue_SetInt64(&v, i);
    return v;
}

RValue Bool(bool b)
{
    RValue v;
    RValue_SetBool(&v, b);
    return v;
}

RValue Undefined()
{
    RValue v;
    RValue_SetUndefined(&v);
    return v;
}

// i, s and the limit: reals the whole loop takes, and every kind that
// sends a run (at the first round or at a later one) to the general path.
std::vector<std::vector<RValue>> Cases()
{
    const double nan = std::nan("");
    return {
        {Real(1), Real(0), Real(20)},
        {Real(25), Real(0), Real(20)},         // no round at all
        {Real(-3.5), Real(1e308), Real(4)},    // s overflows to infinity
        {Real(1), Real(0), Real(20.0000001)},  // within the compare epsilon
        {Real(1), Real(0), Real(19.9999999)},
        {Real(-0.0), Real(-0.0), Real(1)},
        {Real(nan), Real(0), Real(20)},        // NaN compares
        {Real(1), Real(nan), Real(20)},
        {Real(1), Real(0), Real(nan)},
        {Int32(1), Real(0), Real(20)},         // i an int32 until the step
        {Real(1), Int32(7), Real(20)},
        {Real(1), Real(0), Int32(20)},         // the limit never a real
        {Real(1), Int64(5), Real(20)},
        {Bool(true), Real(0), Real(20)},
        {Real(1), Bool(false), Real(20)},
        {Real(1), Str("abc"), Real(20)},       // a string to add to, or to replace
        {Real(1), Real(0), Str("20")},
        {Real(1), Undefined(), Real(20)},
        {Undefined(), Real(0), Real(20)},
    };
}

TEST(VMLoop, TheTopOfEachWholeLoopGetsTheLoopHandler)
{
    Game game(Source());
    for (const LoopForm& form : kLoops)
    {
        VMBuffer* buffer = game.Code(form.name)->m_bytecode;
        ASSERT_TRUE(DecodeCodeBuffer(buffer));
        int loops = 0;
        for (int32_t k = 0; buffer->Starts()[k] < buffer->m_size; ++k)
            loops += buffer->m_handlers[k] == DoLoop;
        EXPECT_EQ(loops, form.runWhole ? 1 : 0) << form.name;
    }
}

TEST(VMLoop, GivesWhatTheGeneralHandlersGive)
{
    Game game(Source());
    auto cases = Cases();
    for (const auto& values : cases)
    {
        const bool comparable = [&]
        {
            for (int k : {0, 2})
                if ((values[k].kind & KIND_MASK) == KIND_STRING ||
                    ((values[k].kind & KIND_MASK) == KIND_REAL && std::isnan(values[k].real)))
                    return false;
            return true;
        }();
        for (const LoopForm& form : kLoops)
        {
            if (form.needsComparable && !comparable)
                continue;
            // The ordinary loop twice: the first run finds the local cells
            // that the fast paths read.
            const std::string general = RunOnce(game, form.name, values, true);
            const std::string first = RunOnce(game, form.name, values, false);
            const std::string second = RunOnce(game, form.name, values, false);
            const std::string what =
                std::string(form.name) + " of " + DescribeValue(values[0]) + ", " + DescribeValue(values[1]) + ", " +
                DescribeValue(values[2]);
            EXPECT_EQ(first, general) << what;
            EXPECT_EQ(second, general) << what;
        }
    }
    for (auto& values : cases)
        for (RValue& v : values)
            RValue_Free(&v);
}

TEST(VMLoop, SpotChecksOfTheResults)
{
    Game game(Source());
    std::vector<RValue> values = {Real(1), Real(0), Real(20)};
    EXPECT_EQ(RunOnce(game, "top", values, false), "kind 0 210; kind 0 21; ");
    EXPECT_EQ(RunOnce(game, "top", values, false), "kind 0 210; kind 0 21; ");
    EXPECT_EQ(RunOnce(game, "reversed", values, false), "kind 0 210; kind 0 21; ");
    // s doubles for i = 11 ... 19.
    std::vector<RValue> one = {Real(1), Real(1), Real(20)};
    EXPECT_EQ(RunOnce(game, "inner", one, false), "kind 0 512; kind 0 20; ");
    // Out through the instance's cap: 0+1+...+9 = 45 >= 40.
    std::vector<RValue> far = {Real(1), Real(0), Real(100)};
    EXPECT_EQ(RunOnce(game, "twoexits", far, false), "kind 0 45; kind 0 10; ");
    std::vector<RValue> text = {Real(1), Str("abc"), Real(4)};
    EXPECT_EQ(RunOnce(game, "storeonly", text, false), "kind 0 9; kind 0 4; ");
    // acc = 0+1+...+19 = 190, other.last = 189.
    EXPECT_EQ(RunOnce(game, "instance", values, false), "kind 0 379; kind 0 20; ");
    RValue_Free(&text[1]);
}

} // namespace
