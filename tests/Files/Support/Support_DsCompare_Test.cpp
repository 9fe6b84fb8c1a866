// The one comparison of the data structures: numbers within the tolerance,
// the pairs of numeric kinds, strings against numbers without tolerance,
// and the order it gives to mixed kinds.
#include "DS_TestSupport.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_TestSupport.h"
#include "Files/Support/Support_DsCompare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

using fntest::Value;

// One row of the comparison table: DS_CompareValues gets a and b in that order with the row's
// tolerance and must return exactly expected. Order matters, because many pairs do not flip their
// sign when swapped: a NaN under a tolerance, an empty string beside "a", or an array beside a
// number gives 1 from both sides.
struct CompareCase
{
    const char* what;
    Value a, b;
    // Passed with each call, so one table covers both the tolerant comparison and, with 0.0, the
    // strict one.
    double epsilon;
    // Besides -1, 0 and 1 this can be -2, the result for undefined against a number, so a caller
    // that tests for -1 alone does not see that pair as "less".
    int expected;
};

TEST(DsCompare, NumbersStringsAndMixedKinds)
{
    // 1 and 1.000000005 differ by 5e-09, which is below this tolerance, so they compare equal here
    // and give -1 with tolerance 0.0.
    const double eps = 1e-08;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Two separate arrays with the same content. The rows expect 0 for arr against itself but 1
    // for arr against other, so arrays match by identity and not by what they hold.
    const Value arr = fntest::ArrayOf({1});
    const Value other = fntest::ArrayOf({1});
    // Some rows look wrong at first sight. 16777217 is 2^24 + 1, which a float cannot hold; it
    // rounds to 16777216 and so equals the int32 even without tolerance. Pointers order in
    // reverse: 0x10 against 0x20 gives 1.
    const std::vector<CompareCase> cases = {
        {"reals within the tolerance", 1.0, 1.000000005, eps, 0},
        {"reals without tolerance", 1.0, 1.000000005, 0.0, -1},
        {"greater real", 2.0, 1.0, eps, 1},
        {"NaN left", nan, 1.0, eps, 1},
        {"NaN right", 1.0, nan, eps, 1},
        {"NaN without tolerance", nan, 1.0, 0.0, 0},
        {"two infinities", inf, inf, eps, 0},
        {"opposite infinities", inf, -inf, eps, 1},
        {"bool and real", Value::Bool(true), 1.0, eps, 0},
        {"real and int32 as floats", 16777217.0, Value::Int32(16777216), 0.0, 0},
        {"real above int32", 1.5, Value::Int32(1), eps, 1},
        {"int32 below real", Value::Int32(1), 1.5, eps, -1},
        {"real and int64", 5.0, Value::Int64(5), eps, 0},
        {"int64 and real", Value::Int64(7), 3.0, eps, 1},
        {"NaN and int64", nan, Value::Int64(1), eps, 1},
        {"int32 and int64", Value::Int32(3), Value::Int64(5), eps, -1},
        {"bool and int32", Value::Bool(true), Value::Int32(1), eps, 0},
        {"big int64 and int32", Value::Int64(int64_t(1) << 40), Value::Int32(1), eps, 1},
        {"numeric text and real", "10", 10.0, eps, 0},
        {"real and numeric text", 10.0, "10", eps, 0},
        {"text is compared exactly", "10.0000001", 10.0, eps, 1},
        {"smaller text", "9", 10.0, eps, -1},
        {"real above text", 10.0, "9", eps, 1},
        {"text that is no number", "abc", 5.0, eps, 1},
        {"real and text that is no number", 5.0, "abc", eps, 1},
        {"text and int32", "5", Value::Int32(5), eps, 0},
        {"text and int64", "6", Value::Int64(5), eps, 1},
        {"true text and bool", "true", Value::Bool(true), eps, 0},
        {"false text and bool", "false", Value::Bool(true), eps, -1},
        {"strings", "a", "b", eps, -1},
        {"strings reversed", "b", "a", eps, 1},
        {"equal strings", "same", "same", eps, 0},
        {"empty strings", "", "", eps, 0},
        {"empty left", "", "a", eps, 1},
        {"empty right", "a", "", eps, 1},
        {"one array", arr, arr, eps, 0},
        {"two arrays", arr, other, eps, 1},
        {"array and undefined", arr, Value(), eps, 1},
        {"undefined and array", Value(), arr, eps, 1},
        {"array and real", arr, 1.0, eps, 1},
        {"real and array", 1.0, arr, eps, 1},
        {"undefined and zero", Value(), 0.0, eps, -2},
        {"zero and undefined", 0.0, Value(), eps, -2},
        {"undefined and undefined", Value(), Value(), eps, 0},
        {"lower pointer", Value::Ptr(reinterpret_cast<void*>(0x10)),
         Value::Ptr(reinterpret_cast<void*>(0x20)), eps, 1},
        {"higher pointer", Value::Ptr(reinterpret_cast<void*>(0x20)),
         Value::Ptr(reinterpret_cast<void*>(0x10)), eps, -1},
        {"same pointer", Value::Ptr(reinterpret_cast<void*>(0x10)), Value::Ptr(reinterpret_cast<void*>(0x10)),
         eps, 0},
        {"real and pointer", 1.0, Value::Ptr(nullptr), eps, -1},
        {"string and undefined", "a", Value(), eps, 1},
        {"unset and string", fntest::OfKind(KIND_UNSET), "a", eps, 1},
    };
    // The label is printed with a failing row, and the loop goes on to the remaining rows.
    for (const CompareCase& c : cases)
        EXPECT_EQ(DS_CompareValues(&c.a.Raw(), &c.b.Raw(), c.epsilon), c.expected) << c.what;
}

TEST(DsCompare, FlagsDoNotTakePart)
{
    Value flagged(3.0);
    // Sets the flag bit beside the kind, so the two kind fields differ while both values are the
    // real 3. The comparison has to mask flags before it chooses a case by kind.
    flagged.Raw().kind |= KIND_FLAG_MAP;
    const Value plain(3.0);
    EXPECT_EQ(DS_CompareValues(&flagged.Raw(), &plain.Raw(), 1e-08), 0);
}

TEST(DsCompare, UnsetAgainstNumbersArraysAndStructsRaises)
{
    const Value unset = fntest::OfKind(KIND_UNSET);
    // The list starts with unset itself: two unset values raise, whereas two undefined values
    // compare equal. Strings are left out because unset against a string gives 1 in the table
    // above.
    for (const Value& other :
         {unset, Value(1.0), Value::Int32(1), Value::Int64(1), Value::Bool(true), fntest::ArrayOf({})})
    {
        EXPECT_EQ(testsupport::ErrorOf([&] { DS_CompareValues(&unset.Raw(), &other.Raw(), 1e-08); }),
                  "Cannot compare unset variables");
        // The operands are swapped here, since the error must not depend on which side is unset.
        EXPECT_EQ(testsupport::ErrorOf([&] { DS_CompareValues(&other.Raw(), &unset.Raw(), 1e-08); }),
                  "Cannot compare unset variables");
    }
}

} // namespace
