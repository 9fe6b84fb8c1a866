// Distances, directions, dot products, angle_difference and the weak
// references.
#include "Function_ValueSupport.h"

#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_WeakRef.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{

using fntest::ArrayOf;
using fntest::Call;
using fntest::CallError;
using fntest::ObjectValue;
using fntest::Value;

struct GeometryCase
{
    const char* name;
    std::vector<Value> args;
    double expected; // NaN: the result must be NaN
    // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign of a zero needs a check of its own. True
    // asks for a set sign bit while expected stays a plain 0.0.
    bool negativeZero = false;
};

// Results are compared exactly, without a tolerance, so each expected value has to carry the
// rounding of its builtin. A distance of 0.1 is written as double(0.1f), which is not the double
// 0.1, while the dot_product row with the same input expects the double product 0.1 * 0.1. A new
// row must be written in the precision its function really works in.
TEST(Geometry, ResultsFollowTheSinglePrecisionFormulas)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<GeometryCase> cases = {
        {"point_distance", {0, 0, 3, 4}, 5.0},
        {"point_distance", {1, 1, 1, 1}, 0.0},
        // Floats: 1e8 + 1 is 1e8 again.
        {"point_distance", {1e8, 0, 1e8 + 1, 0}, 0.0},
        {"point_distance", {0.1, 0, 0, 0}, double(0.1f)},
        {"point_distance_3d", {0, 0, 0, 1, 2, 2}, 3.0},
        {"point_distance_3d", {1, 1, 1, 1, 1, 1}, 0.0},
        // Directions are counter-clockwise on the screen, whose y points down.
        {"point_direction", {0, 0, 1, 0}, 0.0, true},
        {"point_direction", {0, 0, 0, -1}, 90.0},
        {"point_direction", {0, 0, -1, 0}, 180.0},
        {"point_direction", {0, 0, 0, 1}, 270.0},
        {"point_direction", {5, 5, 5, 5}, 0.0},
        {"point_direction", {0, 0, 1, 1}, 315.0},
        {"point_direction", {0, 0, 1, -1}, 45.0},
        {"point_direction", {0, 0, nan, 1}, nan},
        // The float cosine of 90 degrees is about -4.4e-8: the product's
        // fraction is below 1e-4 and its integer part, -0, is the result.
        {"lengthdir_x", {10, 90}, 0.0, true},
        {"lengthdir_y", {10, 90}, -10.0},
        {"lengthdir_x", {10, 0}, 10.0},
        {"lengthdir_y", {10, 270}, 10.0},
        // Just below a whole number does not snap.
        {"lengthdir_x", {10, 60}, double(4.9999995f)},
        {"lengthdir_x", {10, 180}, -10.0},
        {"lengthdir_y", {2, 30}, double(-(sinf(30.0f * 3.1415927f / 180.0f) * 2.0f))},
        {"dot_product", {1, 2, 3, 4}, 11.0},
        {"dot_product", {0.1, 0, 0.1, 0}, 0.1 * 0.1},
        {"dot_product_3d", {1, 2, 3, 4, 5, 6}, 32.0},
        {"dot_product_normalised", {1, 0, 0, 1}, 0.0},
        {"dot_product_normalized", {2, 0, 5, 0}, 1.0},
        {"dot_product_normalised", {1, 0, -3, 0}, -1.0},
        {"dot_product_normalised", {0, 0, 1, 0}, nan},
        {"dot_product_3d_normalised", {0, 0, 2, 0, 0, 7}, 1.0},
        {"dot_product_3d_normalized", {1, 0, 0, 0, 1, 0}, 0.0},
        {"dot_product_3d_normalized", {0, 0, 0, 0, 1, 0}, nan},
        // In [-180, 180).
        {"angle_difference", {10, 350}, 20.0},
        {"angle_difference", {350, 10}, -20.0},
        {"angle_difference", {180, 0}, -180.0},
        {"angle_difference", {0, 180}, -180.0},
        {"angle_difference", {720, 0}, 0.0},
        {"angle_difference", {-90, 90}, -180.0},
        {"angle_difference", {45.5, -45.5}, 91.0},
    };
    for (const GeometryCase& c : cases)
    {
        const Value r = fntest::CallArgs(c.name, c.args);
        // The assertion leaves the whole test, so the rows after a result of the wrong kind are
        // not run.
        ASSERT_EQ(r.Kind(), KIND_REAL) << c.name;
        // NaN is unequal even to itself, so EXPECT_EQ could never pass for these rows. The
        // continue also skips the sign check, because the sign bit of a NaN carries no meaning
        // here.
        if (std::isnan(c.expected))
        {
            EXPECT_TRUE(std::isnan(r.Real())) << c.name << " " << r.Real();
            continue;
        }
        // The failure text reads the first two arguments, so a new row needs at least two.
        EXPECT_EQ(r.Real(), c.expected)
            << c.name << " " << fntest::TextOf(c.args[0]) << ", " << fntest::TextOf(c.args[1]);
        // For non-zero results this follows from the equality above; it matters for zeros. Without
        // the flag a zero must be positive, as for angle_difference (720, 0), and with it
        // negative, as for lengthdir_x (10, 90).
        EXPECT_EQ(std::signbit(r.Real()), c.negativeZero || std::signbit(c.expected)) << c.name;
    }
    // The precision of lengthdir_x (10, 60) is that of floats.
    EXPECT_NE(Call("lengthdir_x", {10, 60}).Real(), 5.0);
}

TEST(Geometry, ArgumentsAreReadAsNumbers)
{
    EXPECT_EQ(CallError("point_distance", {Value("a"), 0, 0, 0}),
              "point_distance argument 1 incorrect type (string) expecting a Number (ZrGF)");
    // angle_difference is registered with one argument and reads two.
    EXPECT_EQ(CallError("angle_difference", {10}),
              "angle_difference argument 2 incorrect type (undefined) expecting a Number (ZrGF)");
    EXPECT_EQ(CallError("dot_product", {1, 2, 3}),
              "dot_product argument 4 incorrect type (undefined) expecting a Number (ZrGR)");
    // Strings that hold a number, both integer kinds and bools are all taken as coordinates. The
    // points are (3, 0) and (0, 1), so the squares add up to 9 + 1 = 10.
    EXPECT_EQ(
        Call("point_distance", {Value("3"), Value::Int32(0), Value::Int64(0), Value::Bool(true)}).Real(),
        double(sqrtf(10.0f)));
}

// --- Weak references ---

TEST(WeakRefBuiltins, ReadUndefinedOnceTheirTargetIsRetired)
{
    ZrObjectBase* target = fntest::NewPlainStruct();
    const Value weak = Call("weak_ref_create", {ObjectValue(target)});
    ASSERT_EQ(weak.Kind(), KIND_OBJECT);
    // Must hold before the static_cast below, which does no check at run time; on another kind of
    // object, ref would point at the wrong type.
    ASSERT_EQ(weak.Raw().obj->m_kind, OBJECT_KIND_WEAKREF);
    const CWeakRef* ref = static_cast<const CWeakRef*>(weak.Raw().obj);
    EXPECT_EQ(ref->Target(), target);
    EXPECT_EQ(target->WeakRefCount(), 1u);
    Value alive = Call("weak_ref_alive", {weak});
    EXPECT_EQ(alive.Kind(), KIND_BOOL);
    EXPECT_EQ(alive.Real(), 1.0);
    EXPECT_EQ(Call("instanceof", {weak}).Text(), "weakref");

    // Its script face: the member "ref" reads the target.
    RValue read;
    // Starting from undefined means that the object found below can only have come from
    // GetMemberRef.
    RValue_SetUndefined(&read);
    weak.Raw().obj->GetMemberRef(Variable_FindInstance("ref"), &read);
    ASSERT_EQ(read.kind, KIND_OBJECT);
    EXPECT_EQ(read.obj, target);

    // The collector retires the target.
    target->Free(false);
    alive = Call("weak_ref_alive", {weak});
    // A retired target still gives a bool, now 0. Undefined is kept for arguments that are no weak
    // reference, which ArgumentErrors checks.
    EXPECT_EQ(alive.Kind(), KIND_BOOL);
    EXPECT_EQ(alive.Real(), 0.0);
    // read still holds the target from the first read. Without this reset, a GetMemberRef that
    // wrote nothing would leave the old pointer in place.
    RValue_SetUndefined(&read);
    weak.Raw().obj->GetMemberRef(Variable_FindInstance("ref"), &read);
    EXPECT_EQ(read.kind, KIND_UNDEFINED);
    EXPECT_EQ(Call("weak_ref_any_alive", {ArrayOf({weak})}).Real(), 0.0);

    // Any object may be the target: a weak reference to a weak reference.
    ZrObjectBase* second = fntest::NewPlainStruct();
    const Value inner = Call("weak_ref_create", {ObjectValue(second)});
    const Value outer = Call("weak_ref_create", {inner});
    // The target of outer is the reference object inner, not the struct that inner refers to:
    // links are not followed.
    EXPECT_EQ(static_cast<const CWeakRef*>(outer.Raw().obj)->Target(), inner.Raw().obj);
    EXPECT_EQ(Call("weak_ref_alive", {outer}).Real(), 1.0);
    second->Free(false);
}

TEST(WeakRefBuiltins, ArgumentErrors)
{
    const Value s = ObjectValue(fntest::NewPlainStruct());
    struct Case
    {
        const char* name;
        std::vector<Value> args;
        const char* message;
    };
    // The rows pin the argument counts: exactly one for weak_ref_create and weak_ref_alive, one to
    // three for weak_ref_any_alive, where none and four both raise.
    const std::vector<Case> cases = {
        {"weak_ref_create", {}, "incorrect number of arguments to weak_ref_create"},
        {"weak_ref_create", {s, s}, "incorrect number of arguments to weak_ref_create"},
        {"weak_ref_create", {5}, "invalid argument passed to weak_ref_create"},
        {"weak_ref_create", {fntest::OfKind(KIND_OBJECT)}, "invalid argument passed to weak_ref_create"},
        {"weak_ref_alive", {}, "incorrect number of arguments to weak_ref_alive"},
        {"weak_ref_alive", {s, s}, "incorrect number of arguments to weak_ref_alive"},
        {"weak_ref_any_alive", {}, "incorrect number of arguments to weak_ref_any_alive"},
        {"weak_ref_any_alive",
         {ArrayOf({1}), 0, 1, 2},
         "incorrect number of arguments to weak_ref_any_alive"},
        {"weak_ref_any_alive", {s}, "first argument to weak_ref_any_alive is not an array"},
        {"weak_ref_any_alive", {ArrayOf({})}, "array passed to weak_ref_any_alive is invalid"},
        {"weak_ref_any_alive", {fntest::OfKind(KIND_ARRAY)}, "array passed to weak_ref_any_alive is invalid"},
    };
    for (const Case& c : cases)
    {
        // ADD_FAILURE is reached only if the call returns, so a builtin that accepts bad arguments
        // fails the row instead of passing unnoticed.
        try
        {
            fntest::CallArgs(c.name, c.args);
            ADD_FAILURE() << c.name << " raised nothing";
        }
        catch (const ZrTXSException& e)
        {
            EXPECT_STREQ(e.Message(), c.message) << c.name;
        }
    }
    // Anything but a weak reference is not alive or dead.
    EXPECT_EQ(Call("weak_ref_alive", {s}).Kind(), KIND_UNDEFINED);
    // The same 5 makes weak_ref_create raise, but weak_ref_alive answers undefined without an
    // error.
    EXPECT_EQ(Call("weak_ref_alive", {5}).Kind(), KIND_UNDEFINED);
}

TEST(WeakRefBuiltins, AnyAliveLooksAtTheClippedRange)
{
    ZrObjectBase* dies = fntest::NewPlainStruct();
    const Value dead = Call("weak_ref_create", {ObjectValue(dies)});
    dies->Free(false);
    // Nothing in this test frees this struct, so its reference serves as the live one.
    const Value live = Call("weak_ref_create", {ObjectValue(fntest::NewPlainStruct())});
    // The order matters to the rows below: index 0 is dead and index 1 is live, so the result
    // tells which elements a range reached.
    const Value pair = ArrayOf({dead, live});

    struct Case
    {
        std::vector<Value> args;
        int expected; // 1 true, 0 false, -1 undefined
    };
    // After the array come the start and the count. An element that is no weak reference makes the
    // result undefined on either side of a live one, so finding a live reference does not settle
    // the answer. A range is cut to the array: -5 with count 2 covers -5 and -4, nothing is left,
    // and the result is undefined. From -1 with the largest count both elements remain, and the
    // live one gives 1.
    const std::vector<Case> cases = {
        {{ArrayOf({live})}, 1},
        {{ArrayOf({dead})}, 0},
        {{pair}, 1},
        {{ArrayOf({5})}, -1},
        {{ArrayOf({live, 5})}, -1},
        {{ArrayOf({5, live})}, -1},
        {{pair, 0, 1}, 0},
        {{pair, 1}, 1},
        {{pair, 1, 1}, 1},
        {{pair, 2}, -1},    // start at the length
        {{pair, 7}, -1},    // and past it
        {{pair, 0, 0}, -1}, // an empty range
        {{pair, -1, 2}, 0}, // -1 .. 0: the first element only
        {{pair, -5, 2}, -1},
        {{pair, 1, 2147483647}, 1}, // no overflow of start + count
        {{pair, -1, 2147483647}, 1},
    };
    for (const Case& c : cases)
    {
        const Value r = fntest::CallArgs("weak_ref_any_alive", c.args);
        // An undefined result has no number to compare, so only its kind is checked.
        if (c.expected < 0)
        {
            EXPECT_EQ(r.Kind(), KIND_UNDEFINED) << c.args.size();
            continue;
        }
        EXPECT_EQ(r.Kind(), KIND_BOOL);
        EXPECT_EQ(r.Real(), double(c.expected));
    }
}

} // namespace
