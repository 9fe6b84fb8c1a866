/*
 * Calls the math builtins by name through the fntest helpers and checks the kind, value or error
 * text that comes back. Functions that depend on their arguments alone are mostly covered by
 * tables. The random builtins are checked by replay: a test seeds, calls the builtins, seeds the
 * generator again with the same number and repeats the draws directly, so the number and order of
 * draws on both sides must agree. The epsilon and the generator are state shared by the tests. The
 * fixture restores only the epsilon, so a test that compares exact draws has to seed first.
 */
#include "Function_TestSupport.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Function/Function_Math.h"
#include "Files/Support/Support_Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{

using fntest::Call;
using fntest::CallError;
using fntest::Value;

constexpr double kPi = 3.141592653589793;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Puts the math epsilon back to its start value after a test that sets it.
class MathBuiltins : public ::testing::Test
{
protected:
    // TearDown also runs when an ASSERT ends the test early, so a changed epsilon does not reach
    // the next test.
    void TearDown() override { Call("math_set_epsilon", {0.00001}); }
};

struct NumberCase
{
    const char* name;
    std::vector<Value> args;
    double expected; // NaN: the result must be NaN
};

TEST_F(MathBuiltins, NumberResultsFollowTheTable)
{
    // Some rows fix choices that are easy to break. The median of an even count is the upper of
    // the two middle values: 1, 2, 3, 4 gives 3. Sorting 3, NaN, 1 gives 1, 3, NaN, so the middle
    // is 3. lerp does not limit its amount: 10 + (0 - 10) * 2 = -10. arcsin takes 1.000001 as 1,
    // because the excess of 1e-6 is within the epsilon of 1e-5.
    const std::vector<NumberCase> cases = {
        // Rounding: halves to the even neighbour.
        {"round", {0.5}, 0.0},
        {"round", {1.5}, 2.0},
        {"round", {2.5}, 2.0},
        {"round", {3.5}, 4.0},
        {"round", {-2.5}, -2.0},
        {"round", {-0.5}, 0.0},
        {"round", {2.6}, 3.0},
        {"round", {1e20}, 1e20}, // beyond int64: already whole
        {"round", {kNaN}, kNaN},
        {"floor", {-1.5}, -2.0},
        {"ceil", {-1.5}, -1.0},
        {"abs", {-3.25}, 3.25},
        {"sign", {kNaN}, -1.0},
        {"sign", {0.0}, 0.0},
        {"sign", {-0.001}, -1.0},
        {"sign", {7.0}, 1.0},
        {"frac", {-1.75}, -0.75},
        {"frac", {2.25}, 0.25},
        {"sqrt", {16.0}, 4.0},
        {"sqrt", {"16"}, 4.0}, // a digit-led string is read as a number
        {"sqr", {-3.0}, 9.0},
        {"exp", {0.0}, 1.0},
        {"ln", {std::exp(2.0)}, 2.0},
        {"ln", {0.0}, -kInf},
        {"ln", {-1.0}, kNaN},
        {"log2", {8.0}, 3.0},
        {"log10", {1000.0}, 3.0},
        {"logn", {2.0, 1024.0}, 10.0},
        {"power", {2.0, 10.0}, 1024.0},
        {"power", {-8.0, 1.0 / 3.0}, kNaN},
        // Trigonometry, snapped to 0 within epsilon.
        {"sin", {kPi}, 0.0},
        {"sin", {kPi / 6}, 0.49999999999999994},
        {"cos", {kPi / 2}, 0.0},
        {"tan", {kPi}, 0.0},
        {"dsin", {30.0}, std::sin(30.0 * kPi / 180.0)},
        {"dcos", {90.0}, 0.0},
        {"dtan", {45.0}, std::tan(45.0 * kPi / 180.0)},
        {"arcsin", {1.000001}, kPi / 2},
        {"arcsin", {0.5}, std::asin(double(0.5f))},
        {"arccos", {-1.000001}, kPi},
        {"darcsin", {0.5}, std::asin(0.5) * 180.0 / kPi},
        {"darccos", {0.0}, 90.0},
        {"arctan", {1.0}, kPi / 4},
        {"darctan", {1.0}, 45.0},
        {"arctan2", {1.0, -1.0}, 3 * kPi / 4},
        {"darctan2", {-1.0, 0.0}, -90.0},
        {"darctan2", {0.0, 1.0}, 0.0},
        {"degtorad", {180.0}, kPi},
        {"radtodeg", {kPi / 2}, 90.0},
        // Variadic and three-argument functions.
        {"mean", {1.0, 2.0, 3.0, 4.0}, 2.5},
        {"mean", {}, 0.0},
        {"median", {1.0, 2.0, 3.0, 4.0}, 3.0},
        {"median", {5.0, -1.0, 3.0}, 3.0},
        {"median", {3.0, kNaN, 1.0}, 3.0}, // NaN sorts above every number
        {"median", {kInf, kNaN, kInf, -kInf}, kInf},
        {"median", {}, 0.0},
        {"min", {}, 0.0},
        {"max", {}, 0.0},
        {"clamp", {5.0, 0.0, 3.0}, 3.0},
        {"clamp", {-5.0, 0.0, 3.0}, 0.0},
        {"clamp", {2.0, 0.0, 3.0}, 2.0},
        {"lerp", {0.0, 10.0, 0.25}, 2.5},
        {"lerp", {10.0, 0.0, 2.0}, -10.0},
    };
    for (const NumberCase& c : cases)
    {
        // Several rows share a function name; the argument count helps to tell them apart in a
        // failure.
        SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(c.args.size()) + " arguments");
        const Value r = fntest::CallArgs(c.name, c.args);
        ASSERT_EQ(r.Kind(), KIND_REAL);
        // NaN and the infinities cannot go through EXPECT_NEAR: inf - inf is NaN, and the
        // tolerance would itself be infinite. For other values the tolerance grows with the
        // expected one: 1e-12 up to a size of 1, but 1e8 for 1e20.
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(r.Real())) << r.Real();
        else if (std::isinf(c.expected))
            EXPECT_EQ(r.Real(), c.expected);
        else
            EXPECT_NEAR(r.Real(), c.expected, 1e-12 * std::max(1.0, std::fabs(c.expected)));
    }
}

TEST_F(MathBuiltins, RoundAndSqrtKeepTheSignOfZero)
{
    // The two functions differ: round turns -0.5 into a positive zero, while sqrt hands a negative
    // zero back. Only signbit can show this, since both zeros compare equal.
    EXPECT_FALSE(std::signbit(Call("round", {-0.5}).Real()));
    const double root = Call("sqrt", {-0.0}).Real();
    EXPECT_EQ(root, 0.0);
    EXPECT_TRUE(std::signbit(root));
}

TEST_F(MathBuiltins, ErrorsCarryTheirMessages)
{
    EXPECT_EQ(CallError("sqrt", {-1.0}), "Cannot apply sqrt to negative number.");
    EXPECT_EQ(CallError("sqrt", {kNaN}), "Cannot apply sqrt to NaN");
    EXPECT_EQ(CallError("arcsin", {1.1}), "Error in function arcsin().");
    EXPECT_EQ(CallError("arcsin", {kNaN}), "Error in function arcsin().");
    EXPECT_EQ(CallError("arccos", {-1.1}), "Error in function arccos().");
    // The degree variants report the name of the radian function, without the leading d.
    EXPECT_EQ(CallError("darcsin", {2.0}), "Error in function arcsin().");
    EXPECT_EQ(CallError("darccos", {kNaN}), "Error in function arccos().");
    EXPECT_EQ(CallError("abs", {"abc"}), "abs argument 1 incorrect type (string) expecting a Number (ZrGR)");
    EXPECT_EQ(CallError("power", {2.0, Value()}),
              "power argument 2 incorrect type (undefined) expecting a Number (ZrGR)");
    // A call with fewer arguments than the builtin reads sees undefined ones.
    EXPECT_EQ(CallError("abs"), "abs argument 1 incorrect type (undefined) expecting a Number (ZrGR)");
    // The first missing argument is the one named, so the second is reported although the third is
    // absent too.
    EXPECT_EQ(CallError("clamp", {1.0}),
              "clamp argument 2 incorrect type (undefined) expecting a Number (ZrGR)");
    EXPECT_EQ(CallError("irandom_range", {1.0}),
              "irandom_range argument 2 incorrect type (undefined) expecting a Number");
}

TEST_F(MathBuiltins, CosineIsTakenInSinglePrecision)
{
    const double single = Call("cos", {1.0}).Real();
    // This many degrees is one radian, so both calls take the cosine of the same angle and differ
    // only in precision.
    const double viaDegrees = Call("dcos", {57.29577951308232}).Real();
    EXPECT_EQ(single, double(cosf(1.0f)));
    EXPECT_NE(single, viaDegrees);
    EXPECT_NEAR(single, viaDegrees, 1e-6);
}

TEST_F(MathBuiltins, EpsilonAcceptsOnlyValuesFromZeroBelowOne)
{
    EXPECT_DOUBLE_EQ(Call("math_get_epsilon").Real(), 0.00001);
    const Value set = Call("math_set_epsilon", {0.0});
    EXPECT_EQ(set.Kind(), KIND_UNDEFINED);
    // Zero is accepted but stored as this small positive minimum, so the epsilon never becomes 0
    // here.
    EXPECT_EQ(Call("math_get_epsilon").Real(), 0.00000000001);
    EXPECT_EQ(Math_GetEpsilon(), 0.00000000001);
    // The upper bound is exclusive, so 1.0 itself is ignored. An ignored value leaves the former
    // epsilon in force and raises no error.
    for (double ignored : {1.0, -0.1, kNaN, 5.0})
    {
        Call("math_set_epsilon", {ignored});
        EXPECT_EQ(Call("math_get_epsilon").Real(), 0.00000000001) << ignored;
    }
    // A tighter epsilon lets small trigonometric results through; a wide
    // one snaps them.
    EXPECT_NE(Call("sin", {1e-6}).Real(), 0.0);
    Call("math_set_epsilon", {0.5});
    // The sine of 0.4 is about 0.389, below the epsilon of 0.5, so it becomes 0.
    EXPECT_EQ(Call("sin", {0.4}).Real(), 0.0);
    EXPECT_DOUBLE_EQ(Call("dcos", {60.0}).Real(), 0.5);
    // The inverse functions accept arguments up to epsilon outside [-1, 1].
    EXPECT_DOUBLE_EQ(Call("darcsin", {1.4}).Real(), 90.0);
    // With an epsilon of 0.5 the limit is 1.5: 1.4 above counts as 1 and gives 90 degrees, while
    // 1.6 is refused.
    EXPECT_EQ(CallError("darcsin", {1.6}), "Error in function arcsin().");
}

TEST_F(MathBuiltins, MinAndMaxReturnTheArgumentItself)
{
    Value r = Call("min", {"5", 3.0});
    EXPECT_EQ(r.Kind(), KIND_REAL);
    EXPECT_EQ(r.Real(), 3.0);
    r = Call("min", {2.0, "5"});
    EXPECT_EQ(r.Kind(), KIND_REAL);
    EXPECT_EQ(r.Real(), 2.0);
    r = Call("max", {2.0, "5"});
    // The string wins by its numeric value but is returned unchanged, as text and not as the
    // number 5.
    EXPECT_EQ(r.Text(), "5");
    // Ties keep the earlier argument, whatever its kind.
    r = Call("max", {Value::Int64(1), 1.0});
    EXPECT_EQ(r.Kind(), KIND_INT64);
    r = Call("min", {1.0, Value::Int32(1)});
    EXPECT_EQ(r.Kind(), KIND_REAL);
    // NaN never replaces and, once current, is never replaced.
    EXPECT_EQ(Call("min", {1.0, kNaN, 0.0}).Real(), 0.0);
    // Comparisons with NaN are false. In the min call 1 therefore stays current past the NaN and
    // then loses to 0; here NaN comes first and 5 cannot displace it.
    EXPECT_TRUE(std::isnan(Call("max", {kNaN, 5.0}).Real()));
    EXPECT_EQ(CallError("max", {1.0, "x"}),
              "max argument 2 incorrect type (string) expecting a Number (ZrGR)");
}

TEST_F(MathBuiltins, RandomBuiltinsReplayTheGeneratorInOrder)
{
    Call("random_set_seed", {1234.0});
    EXPECT_EQ(Call("random_get_seed").Real(), 1234.0);
    const double a = Call("random", {10.0}).Real();
    const double b = Call("random_range", {5.0, 1.0}).Real();
    const Value c = Call("choose", {"x", "y", "z"});

    // From here the three draws are repeated in the order of the calls above; swapping two of the
    // checks would compare different draws.
    Random_SetSeed(1234);
    EXPECT_EQ(a, Random_Real(1.0) * 10.0);
    // The bounds 5 and 1 were given in reverse. The lower one is the base and the span is 4, so
    // the result starts at 1.
    EXPECT_EQ(b, Random_Real(1.0) * 4.0 + 1.0);
    const char* names[] = {"x", "y", "z"};
    EXPECT_EQ(c.Text(), names[Random_Next() % 3]);

    // random draws before it reads its argument: a bad one still uses a draw.
    Random_SetSeed(1234);
    EXPECT_NE(CallError("random", {"x"}), "");
    const double second = Call("random", {1.0}).Real();
    Random_SetSeed(1234);
    // Stands for the draw that the failed call used up; the next one must equal second.
    Random_Real(1.0);
    EXPECT_EQ(second, Random_Real(1.0));

    // The seed is read as unsigned 32 bits.
    Call("random_set_seed", {-1.0});
    EXPECT_EQ(Call("random_get_seed").Real(), 4294967295.0);
}

TEST_F(MathBuiltins, ChooseWithoutArgumentsDrawsNothing)
{
    Call("random_set_seed", {77.0});
    EXPECT_EQ(Call("choose").Real(), 0.0);
    // If choose had used a draw, this would be the second number after seed 77 and not the first.
    const double next = Call("random", {1.0}).Real();
    Random_SetSeed(77);
    EXPECT_EQ(next, Random_Real(1.0));
}

TEST_F(MathBuiltins, RandomizeSeedsFromTheClock)
{
    for (const char* name : {"randomize", "randomise"})
    {
        // The seed cannot be known in advance, so only its range is checked and that
        // random_get_seed returns the same number.
        const double seed = Call(name).Real();
        EXPECT_EQ(Call("random_get_seed").Real(), seed);
        EXPECT_GE(seed, 0.0);
        EXPECT_LE(seed, 4294967295.0);
    }
}

// The 63-bit draw of irandom: low word first, then the high word without its
// top bit.
int64_t Draw63()
{
    // The draws are separate statements because C++ does not fix the order in which the operands
    // of | are evaluated. Clearing the top bit of the high word keeps the result from 0 to 2^63 -
    // 1, so the remainders taken from it are never negative.
    const uint64_t lo = Random_Next();
    const uint64_t hi = Random_Next() & 0x7FFFFFFFu;
    return int64_t((hi << 32) | lo);
}

TEST_F(MathBuiltins, IntegerRandomsStayInsideTheirRange)
{
    bool sawLow = false, sawHigh = false;
    for (int i = 0; i < 400; ++i)
    {
        EXPECT_EQ(Call("irandom", {0.0}).Real(), 0.0);
        const double r = Call("irandom", {-3.0}).Real();
        EXPECT_TRUE(r >= -3.0 && r <= 0.0 && r == std::floor(r)) << r;
        // Both ends belong to the range. Each call picks one of four values, so 400 calls
        // practically cannot miss an end.
        sawLow |= r == -3.0;
        sawHigh |= r == 0.0;
        const double s = Call("irandom_range", {5.0, 2.0}).Real();
        EXPECT_TRUE(s >= 2.0 && s <= 5.0 && s == std::floor(s)) << s;
    }
    EXPECT_TRUE(sawLow && sawHigh);

    Call("random_set_seed", {9.0});
    const double x = Call("irandom", {10.0}).Real();
    const double y = Call("irandom_range", {-5.0, 5.0}).Real();
    Random_SetSeed(9);
    // 0 to 10 are eleven values, hence the remainder by 11; -5 to 5 are eleven as well, moved down
    // by 5.
    EXPECT_EQ(x, double(Draw63() % 11));
    EXPECT_EQ(y, double(-5 + Draw63() % 11));
}

TEST_F(MathBuiltins, IntegerRandomsCoverTheWholeInt64Range)
{
    const int64_t kMax = std::numeric_limits<int64_t>::max();
    const int64_t kMin = std::numeric_limits<int64_t>::min();
    Call("random_set_seed", {5.0});
    const double top = Call("irandom", {Value::Int64(kMax)}).Real();
    const double bottom = Call("irandom", {Value::Int64(kMin)}).Real();
    const double whole = Call("irandom_range", {Value::Int64(kMin), Value::Int64(kMax)}).Real();
    const double upper = Call("irandom_range", {Value::Int64(kMax), Value::Int64(kMax - 3)}).Real();

    // Each of the four calls uses one 63-bit draw. They are stored in call order so that the
    // checks can then stand in any order.
    Random_SetSeed(5);
    const int64_t r1 = Draw63();
    const int64_t r2 = Draw63();
    const int64_t r3 = Draw63();
    const int64_t r4 = Draw63();
    EXPECT_EQ(top, double(r1)); // every 63-bit draw is inside 0..max
    // A negative limit mirrors the draw below zero. Negating cannot overflow, since r2 is at most
    // 2^63 - 1.
    EXPECT_EQ(bottom, double(-r2));
    EXPECT_EQ(whole, double(kMin + r3));
    // The bounds were given in reverse. kMax - 3 to kMax holds four values, and the largest
    // remainder, 3, ends exactly at kMax.
    EXPECT_EQ(upper, double(kMax - 3 + r4 % 4));
    EXPECT_GE(upper, double(kMax - 3));
}

TEST_F(MathBuiltins, ConversionsMakeTheirKinds)
{
    Value r = Call("real", {"3.5"});
    EXPECT_EQ(r.Kind(), KIND_REAL);
    EXPECT_EQ(r.Real(), 3.5);
    r = Call("real", {Value::Int64(7)});
    EXPECT_EQ(r.Kind(), KIND_REAL);
    EXPECT_EQ(r.Real(), 7.0);
    r = Call("bool", {0.6});
    EXPECT_EQ(r.Kind(), KIND_BOOL);
    EXPECT_EQ(r.Real(), 1.0);
    // The threshold is exclusive: 0.6 is true, but 0.5 is false.
    EXPECT_EQ(Call("bool", {0.5}).Real(), 0.0);
    r = Call("int64", {3.9});
    EXPECT_EQ(r.Kind(), KIND_INT64);
    // The fraction is cut off, not rounded: 3.9 becomes 3.
    EXPECT_EQ(r.I64(), 3);
    int target = 0;
    r = Call("ptr", {Value::Ptr(&target)});
    EXPECT_EQ(r.Kind(), KIND_PTR);
    EXPECT_EQ(r.Raw().ptr, &target);

    // Whole reals print without decimals and others with two, but 1e20, which is beyond int64,
    // gets two decimals although it is whole.
    const struct
    {
        Value arg;
        const char* text;
    } strings[] = {
        {3.0, "3"},
        {-12.0, "-12"},
        {3.14159, "3.14"},
        {0.5, "0.50"},
        {1e20, "100000000000000000000.00"},
        {kNaN, "NaN"},
        {kInf, "inf"},
        {-kInf, "-inf"},
        {Value::Int64(-9000000000LL), "-9000000000"},
        {Value::Bool(true), "1"},
        {Value(), "undefined"},
        {"abc", "abc"},
    };
    for (const auto& c : strings)
    {
        r = fntest::CallArgs("string", {c.arg});
        EXPECT_EQ(r.Kind(), KIND_STRING);
        EXPECT_EQ(r.Text(), c.text);
    }
}

TEST(MathForEngine, DegreesToRadians)
{
    EXPECT_EQ(Math_DegToRad(180.0), kPi);
    // Compared exactly, so the order of operations counts: multiplying first can round differently
    // from multiplying by kPi / 180.
    EXPECT_EQ(Math_DegToRad(90.0), (90.0 * kPi) / 180.0);
}

} // namespace
