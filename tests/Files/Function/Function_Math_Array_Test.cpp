// The array builtins: results and the arrays they leave, their messages,
// writes in place, references, equality of nested and cyclic arrays, and
// sorting with comparison functions made from bytecode.
#include "Function_ValueSupport.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Function/Function_Math.h"
#include "Files/Support/Support_Settings.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

using fntest::ArrayOf;
using fntest::Call;
using fntest::CallError;
using fntest::ObjectValue;
using fntest::TextOf;
using fntest::Value;

// Keeps CurrentArrayOwner and the math epsilon as they were.
class ArrayBuiltins : public ::testing::Test
{
protected:
    void SetUp() override { m_owner = CurrentArrayOwner; }
    void TearDown() override
    {
        CurrentArrayOwner = m_owner;
        LastElementArray = nullptr;
        ArrayIndexError = ArrayIndexErrorRecord{};
    }

private:
    int64_t m_owner = 0;
};

struct ResultCase
{
    const char* name;
    std::vector<Value> args;
    const char* result; // text of the result, null for undefined
    const char* after;  // text of argument 0 afterwards, null when not checked
};

TEST_F(ArrayBuiltins, ResultsAndTheArraysTheyLeave)
{
    const std::vector<ResultCase> cases = {
        {"array_length", {ArrayOf({1, 2, 3})}, "3", nullptr},
        {"array_length_1d", {ArrayOf({})}, "0", nullptr},
        {"array_length", {5}, nullptr, nullptr},
        {"array_length", {fntest::OfKind(KIND_ARRAY)}, nullptr, nullptr},
        {"array_length_2d", {ArrayOf({ArrayOf({1, 2}), 3}), 0}, "2", nullptr},
        {"array_length_2d", {ArrayOf({ArrayOf({1, 2}), 3}), 1}, "0", nullptr},
        {"array_length_2d", {ArrayOf({ArrayOf({1})}), -1}, "0", nullptr},
        {"array_length_2d", {ArrayOf({ArrayOf({1})}), 1}, "0", nullptr},
        {"array_length_2d", {5, 0}, "0", nullptr},
        {"array_length_2d", {5, "x"}, "0", nullptr}, // the index is read only for an array
        {"array_height_2d", {ArrayOf({1, 2})}, "2", nullptr},
        {"array_height_2d", {ArrayOf({1, 2}), 0}, "0", nullptr},
        {"array_height_2d", {5}, "0", nullptr},
        {"array_get", {ArrayOf({1, "two"}), 1}, "two", nullptr},
        {"array_set", {ArrayOf({1, 2, 3}), 5, 9}, nullptr, "[ 1,2,3,0,0,9 ]"},
        {"array_set", {ArrayOf({1}), 0, "x"}, nullptr, "[ \"x\" ]"},
        {"array_set_pre", {ArrayOf({1}), 2, "x"}, "x", "[ 1,0,\"x\" ]"},
        {"array_set_post", {ArrayOf({1, 2}), 1, 7}, "2", "[ 1,7 ]"},
        {"array_get_2D", {ArrayOf({ArrayOf({1, 2}), ArrayOf({3})}), 0, 1}, "2", nullptr},
        {"array_set_2D", {ArrayOf({}), 2, 0, "v"}, nullptr, "[ 0,0,[ \"v\" ] ]"},
        {"array_set_2D", {ArrayOf({ArrayOf({1})}), 0, 2, 5}, nullptr, "[ [ 1,0,5 ] ]"},
        {"array_set_2D", {ArrayOf({5}), 0, 1, 7}, nullptr, "[ [ 0,7 ] ]"},
        {"array_set_2D", {fntest::OfKind(KIND_ARRAY), 0, 0, 1}, nullptr, nullptr},
        {"array_set_2D_pre", {ArrayOf({}), 0, 0, 4}, "4", "[ [ 4 ] ]"},
        {"array_set_2D_post", {ArrayOf({ArrayOf({1, 2})}), 0, 1, 9}, "2", "[ [ 1,9 ] ]"},
        {"array_equals", {ArrayOf({1, ArrayOf({2, "a"})}), ArrayOf({1, ArrayOf({2, "a"})})}, "1", nullptr},
        {"array_equals", {ArrayOf({1}), ArrayOf({1, 2})}, "0", nullptr},
        {"array_equals", {ArrayOf({1}), ArrayOf({1.000001})}, "1", nullptr},
        {"array_equals", {ArrayOf({1}), ArrayOf({1.1})}, "0", nullptr},
        {"array_equals", {ArrayOf({ArrayOf({1})}), ArrayOf({ArrayOf({2})})}, "0", nullptr},
        {"array_equals", {ArrayOf({ArrayOf({1})}), ArrayOf({ArrayOf({1, 1})})}, "0", nullptr},
        {"array_equals", {ArrayOf({"a"}), ArrayOf({"b"})}, "0", nullptr},
        {"array_equals", {ArrayOf({}), fntest::OfKind(KIND_ARRAY)}, "1", nullptr},
        {"array_create", {3}, "[ 0,0,0 ]", nullptr},
        {"array_create", {0, "s"}, "[  ]", nullptr},
        {"array_create", {-2, 1}, "[  ]", nullptr},
        {"array_create", {}, "[  ]", nullptr},
        {"array_create", {2, ArrayOf({1})}, "[ [ 1 ],[ 1 ] ]", nullptr},
        {"array_copy", {ArrayOf({1, 2, 3}), 1, ArrayOf({7, 8}), 0, 2}, nullptr, "[ 1,7,8 ]"},
        {"array_copy", {ArrayOf({1}), 3, ArrayOf({7, 8}), 0, 2}, nullptr, "[ 1,0,0,7,8 ]"},
        {"array_copy", {ArrayOf({1, 2, 3}), -1, ArrayOf({7, 8, 9}), 0, 3}, nullptr, "[ 8,9,3 ]"},
        {"array_copy", {ArrayOf({1, 2, 3}), 0, ArrayOf({7, 8}), 1, 5}, nullptr, "[ 8,2,3 ]"},
        {"array_copy", {ArrayOf({1, 2, 3}), 0, ArrayOf({7, 8}), -1, 3}, nullptr, "[ 1,7,8 ]"},
        {"array_copy", {ArrayOf({1}), 0, ArrayOf({5}), 0, 2147483647}, nullptr, "[ 5 ]"},
        {"array_copy", {ArrayOf({1}), 0, ArrayOf({5}), 0, 0}, nullptr, "[ 1 ]"},
        {"array_copy", {ArrayOf({1}), 0, fntest::OfKind(KIND_ARRAY), 0, 3}, nullptr, "[ 1 ]"},
        {"array_resize", {ArrayOf({1, 2, 3}), 1}, nullptr, "[ 1 ]"},
        {"array_resize", {ArrayOf({1}), 3}, nullptr, "[ 1,0,0 ]"},
        {"array_resize", {ArrayOf({1, 2}), -4}, nullptr, "[  ]"},
        {"array_push", {ArrayOf({1}), 2, "x"}, nullptr, "[ 1,2,\"x\" ]"},
        {"array_push", {ArrayOf({1})}, nullptr, "[ 1 ]"},
        {"array_pop", {ArrayOf({1, "b"})}, "b", "[ 1 ]"},
        {"array_pop", {ArrayOf({})}, nullptr, "[  ]"},
        {"array_insert", {ArrayOf({1, 2}), 1, 9, 8}, nullptr, "[ 1,9,8,2 ]"},
        {"array_insert", {ArrayOf({1}), 3, 7}, nullptr, "[ 1,0,0,7 ]"},
        {"array_insert", {ArrayOf({1, 2}), 0, 5}, nullptr, "[ 5,1,2 ]"},
        {"array_insert", {ArrayOf({1, 2}), 2, 5}, nullptr, "[ 1,2,5 ]"},
        {"array_insert", {ArrayOf({1}), 1}, nullptr, "[ 1 ]"},
        {"array_delete", {ArrayOf({1, 2, 3}), 1, 100}, nullptr, "[ 1 ]"},
        {"array_delete", {ArrayOf({1, 2, 3}), 3, 1}, nullptr, "[ 1,2,3 ]"},
        {"array_delete", {ArrayOf({1, 2, 3}), 0, 1}, nullptr, "[ 2,3 ]"},
        {"array_delete", {ArrayOf({1, 2, 3}), 1, 0}, nullptr, "[ 1,2,3 ]"},
        {"array_delete", {ArrayOf({"a", "b", "c", "d"}), 1, 2}, nullptr, "[ \"a\",\"d\" ]"},
        {"array_sort", {ArrayOf({3, 1, 2}), Value::Bool(true)}, nullptr, "[ 1,2,3 ]"},
        {"array_sort", {ArrayOf({3, 1, 2}), Value::Bool(false)}, nullptr, "[ 3,2,1 ]"},
        {"array_sort", {ArrayOf({"b", "a", "c"}), Value::Bool(true)}, nullptr, "[ \"a\",\"b\",\"c\" ]"},
        {"array_sort", {ArrayOf({2, 1}), Value("true")}, nullptr, "[ 1,2 ]"},
        {"array_sort", {ArrayOf({1})}, nullptr, "[ 1 ]"},
    };
    for (const ResultCase& c : cases)
    {
        const std::string what =
            std::string(c.name) + " of " + (c.args.empty() ? "nothing" : TextOf(c.args[0]));
        Value r;
        try
        {
            r = fntest::CallArgs(c.name, c.args);
        }
        catch (const ZrTXSException& e)
        {
            ADD_FAILURE() << what << " raised " << e.Message();
            continue;
        }
        if (c.result == nullptr)
            EXPECT_EQ(r.Kind(), KIND_UNDEFINED) << what;
        else
            EXPECT_EQ(TextOf(r), c.result) << what;
        if (c.after != nullptr)
        {
            EXPECT_EQ(TextOf(c.args[0]), c.after) << what;
        }
    }
}

struct ErrorCase
{
    const char* name;
    std::vector<Value> args;
    const char* message;
};

TEST_F(ArrayBuiltins, OnlyArrayEqualsAnswersWithABool)
{
    EXPECT_EQ(Call("array_equals", {ArrayOf({1}), ArrayOf({1})}).Kind(), KIND_BOOL);
    EXPECT_EQ(Call("array_length", {ArrayOf({1})}).Kind(), KIND_REAL);
    EXPECT_EQ(Call("array_length_2d", {ArrayOf({1}), 0}).Kind(), KIND_REAL);
}

TEST_F(ArrayBuiltins, MessagesOfBadArguments)
{
    const Value noObject = fntest::OfKind(KIND_ARRAY);
    const std::vector<ErrorCase> cases = {
        {"array_get", {5, 0}, "array_get :: argument 0 is not an array 0(00000000)"},
        {"array_get", {"s", 0}, "array_get :: argument 0 is not an array 1(00000001)"},
        {"array_get", {noObject, 0}, "array_get :: takes 2 arguments"},
        {"array_get", {ArrayOf({1, 2}), 2}, "array_get :: Index [2] out of range [2]"},
        {"array_get", {ArrayOf({1, 2}), -1}, "array_get :: Index [-1] out of range [2]"},
        {"array_set", {ArrayOf({1}), 0}, "array_set :: takes 3 arguments"},
        {"array_set", {noObject, 0, 1}, "array_set :: takes 3 arguments"},
        {"array_set", {5, 0, 1}, "array_set :: argument 0 is not an array"},
        {"array_set", {5, 0}, "array_set :: argument 0 is not an array"},
        {"array_set", {}, "array_set :: argument 0 is not an array"},
        {"array_set", {ArrayOf({1}), -1, 1}, "array_set :: variable Index [-1] out of range [1]"},
        {"array_set",
         {ArrayOf({1}), 2147483647, 1},
         "array_set :: variable Index [2147483647] out of range [1]"},
        {"array_set_pre", {ArrayOf({1}), 0, 1, 2}, "array_set_pre :: takes 3 arguments"},
        {"array_set_pre", {5, 0, 1}, "array_set_pre :: argument 0 is not an array"},
        {"array_set_pre", {ArrayOf({}), -3, 1}, "array_set_pre :: variable Index [-3] out of range [0]"},
        {"array_set_post",
         {ArrayOf({1, 2, 3}), 5, 0},
         "array_set_post :: variable Index [5] out of range [3]"},
        {"array_set_post", {ArrayOf({1}), -1, 0}, "array_set_post :: variable Index [-1] out of range [1]"},
        {"array_set_post", {5, 0, 1}, "trying to index a variable which is not an array"},
        {"array_get_2D", {ArrayOf({ArrayOf({1})}), 0}, "array_get_2D :: takes 3 arguments"},
        {"array_get_2D", {noObject, 0, 0}, "array_get_2D :: takes 3 arguments"},
        {"array_get_2D", {5, 0, 0}, "array_get_2D :: argument 0 is not an array"},
        {"array_get_2D", {ArrayOf({1}), 0, 0}, "array_get_2D :: first referenced entry is not an array"},
        {"array_get_2D",
         {ArrayOf({ArrayOf({1})}), 1, 0},
         "array_get_2D :: first referenced entry is not an array"},
        {"array_get_2D",
         {ArrayOf({ArrayOf({1})}), 0, 1},
         "array_get_2d :: variable Index [1] out of range [1]"},
        {"array_set_2D", {ArrayOf({}), 0, 0}, "array_set_2d :: takes 4 arguments"},
        {"array_set_2D", {5, 0, 0, 1}, "array_set_2d :: argument 0 is not an array"},
        {"array_set_2D", {ArrayOf({}), -1, 0, 1}, "array_set_2D :: first referenced entry is not an array"},
        {"array_set_2D", {ArrayOf({}), 0, -1, 1}, "array_set_2d :: variable Index [-1] out of range [0]"},
        {"array_set_2D_pre", {ArrayOf({}), 0, 0}, "array_set_2d_pre :: takes 4 arguments"},
        {"array_set_2D_pre", {5, 0, 0, 1}, "array_set_2d_pre :: argument 0 is not an array"},
        {"array_set_2D_pre",
         {ArrayOf({}), -1, 0, 1},
         "array_set_2D_pre :: first referenced entry is not an array"},
        {"array_set_2D_pre",
         {ArrayOf({}), 0, -2, 1},
         "array_set_2d_pre :: variable Index [-2] out of range [0]"},
        {"array_set_2D_post", {ArrayOf({}), 0, 0}, "array_set_2d_post :: takes 4 arguments"},
        {"array_set_2D_post", {5, 0, 0, 1}, "array_set_2d_post :: argument 0 is not an array"},
        {"array_set_2D_post",
         {ArrayOf({}), -1, 0, 1},
         "array_set_2D_post :: first referenced entry is not an array"},
        {"array_set_2D_post",
         {ArrayOf({ArrayOf({1})}), 0, 3, 9},
         "array_set_2d_post :: variable Index [3] out of range [1]"},
        {"array_equals", {ArrayOf({1})}, "array_equals :: takes 2 arguments"},
        {"array_equals", {5, ArrayOf({1})}, "array_equals :: argument 0 is not an array"},
        {"array_equals", {ArrayOf({1}), 5}, "array_equals :: argument 1 is not an array"},
        {"array_equals", {5, 5}, "array_equals :: argument 0 is not an array"},
        {"array_copy", {ArrayOf({1}), 0, ArrayOf({1}), 0}, "array_copy :: takes 5 arguments"},
        {"array_copy", {5, 0, ArrayOf({1}), 0, 1}, "array_copy :: argument 0 is not an array"},
        {"array_copy", {ArrayOf({1}), 0, 5, 0, 1}, "array_copy :: argument 2 is not an array"},
        {"array_resize", {5, 1}, "array_resize :: argument 0 is not an array"},
        {"array_push", {5, 1}, "array_push :: argument 0 is not an array"},
        {"array_push", {}, "array_push :: argument 0 is not an array"},
        {"array_pop", {5}, "array_pop :: argument 0 is not an array"},
        {"array_insert", {ArrayOf({1}), -1, 2}, "array_insert :: base index cannot be negative"},
        {"array_insert", {5, -1, 2}, "array_insert :: base index cannot be negative"},
        {"array_insert", {5, 0, 1}, "array_insert :: argument 0 is not an array"},
        {"array_insert", {ArrayOf({1})}, "array_insert :: takes at least 2 arguments"},
        {"array_insert",
         {ArrayOf({1}), 2147483647, 1},
         "array_insert :: Index [2147483647] out of range [1]"},
        {"array_delete", {5, -1, 1}, "array_delete :: base index cannot be negative"},
        {"array_delete", {5, 0, -1}, "array_delete :: count delete cannot be negative"},
        {"array_delete", {5, 0, 1}, "array_delete :: argument 0 is not an array"},
        {"array_delete", {ArrayOf({1}), 2, 1}, "array_delete :: index is not within the array bounds"},
        // A later argument of the wrong kind ("x" is no number) is not read
        // once an earlier test has failed.
        {"array_get", {5, "x"}, "array_get :: argument 0 is not an array 0(00000000)"},
        {"array_get_2D", {ArrayOf({ArrayOf({1})}), "x"}, "array_get_2D :: takes 3 arguments"},
        {"array_get_2D", {5, "x", "x"}, "array_get_2D :: argument 0 is not an array"},
        {"array_resize", {5, "x"}, "array_resize :: argument 0 is not an array"},
        {"array_delete", {5, -1, "x"}, "array_delete :: base index cannot be negative"},
        {"array_delete",
         {5, "x", -1},
         "array_delete argument 2 incorrect type (string) expecting a Number (ZrGI32)"},
        {"array_sort", {5, Value::Bool(true)}, "array_sort :: argument 0 is not an array"},
        {"array_sort",
         {ArrayOf({2, 1}), 99999},
         "attempting to call invalid function with script index 99999"},
    };
    for (const ErrorCase& c : cases)
    {
        try
        {
            fntest::CallArgs(c.name, c.args);
            ADD_FAILURE() << c.name << " raised nothing, expected " << c.message;
        }
        catch (const ZrTXSException& e)
        {
            EXPECT_STREQ(e.Message(), c.message) << c.name;
        }
    }
}

TEST_F(ArrayBuiltins, ImmutableArraysRefuseEveryChange)
{
    auto frozen = []
    {
        Value a = ArrayOf({2, 1});
        a.Raw().arr->SetImmutable();
        return a;
    };
    const std::vector<ErrorCase> cases = {
        {"array_resize", {frozen(), 5}, "Unable to resize an immutable array"},
        {"array_insert", {frozen(), 0, 5}, "Unable to resize an immutable array"},
        {"array_delete", {frozen(), 0, 1}, "Unable to resize an immutable array"},
        {"array_sort", {frozen(), Value::Bool(true)}, "Unable to resize an immutable array"},
        {"array_set", {frozen(), 0, 5}, "Unable to write to immutable array"},
        {"array_push", {frozen(), 5}, "Unable to write to immutable array"},
        {"array_copy", {frozen(), 0, ArrayOf({5}), 0, 1}, "Unable to write to immutable array"},
        {"array_set_2D", {frozen(), 0, 0, 5}, "Unable to write to immutable array"},
    };
    for (const ErrorCase& c : cases)
    {
        try
        {
            fntest::CallArgs(c.name, c.args);
            ADD_FAILURE() << c.name << " raised nothing";
        }
        catch (const ZrTXSException& e)
        {
            EXPECT_STREQ(e.Message(), c.message) << c.name;
        }
        EXPECT_EQ(TextOf(c.args[0]), "[ 2,1 ]") << c.name;
    }
    // Pop does not look at the flag.
    const Value a = frozen();
    EXPECT_EQ(Call("array_pop", {a}).Real(), 1.0);
}

TEST_F(ArrayBuiltins, WritesGoIntoTheArrayInPlace)
{
    // Shared by two values and owned by other code: a script's assignment
    // would copy it first, the builtins write into it.
    Value a = ArrayOf({1, 2});
    a.Raw().arr->owner = 12345;
    CurrentArrayOwner = 1;
    const Value b = a;
    ASSERT_EQ(a.Raw().arr->refs, 2);
    Call("array_set", {a, 0, 9});
    Call("array_push", {a, 3});
    Call("array_set_2D", {a, 1, 0, 4});
    Call("array_insert", {a, 0, 0});
    EXPECT_EQ(b.Raw().arr, a.Raw().arr);
    EXPECT_EQ(TextOf(b), "[ 0,9,[ 4 ],3 ]");

    // An array stored by push takes the array's owner, and the owner of the
    // running code is back afterwards.
    // (Moved into the arguments: a copy made here would claim it first.)
    Value inner = ArrayOf({7});
    RefDynamicArrayOfRValue* innerArray = inner.Raw().arr;
    ASSERT_EQ(innerArray->owner, 0);
    std::vector<Value> pushArgs;
    pushArgs.push_back(a);
    pushArgs.push_back(std::move(inner));
    fntest::CallArgs("array_push", pushArgs);
    EXPECT_EQ(innerArray->owner, 12345);
    EXPECT_EQ(CurrentArrayOwner, 1);

    // New arrays belong to the running code.
    const Value made = Call("array_create", {2, "s"});
    EXPECT_EQ(made.Raw().arr->owner, 1);
    EXPECT_EQ(made.Raw().arr->refs, 1);
    // Both elements share the one string record of the argument.
    const Value text("shared");
    RefString* record = text.Raw().str;
    const Value two = Call("array_create", {2, text});
    EXPECT_EQ(record->refs, 3);
    EXPECT_EQ(two.Raw().arr->items[0].str, record);

    Call("@@array_set_owner@@", {Value::Int64(42)});
    EXPECT_EQ(CurrentArrayOwner, 42);
    Call("@@array_set_owner@@", {77.9});
    EXPECT_EQ(CurrentArrayOwner, 77);
}

TEST_F(ArrayBuiltins, CopiesWithinOneArrayReadEachElementBeforeOverwritingIt)
{
    const Value a = ArrayOf({1, 2, 3, 4});
    Call("array_copy", {a, 1, a, 0, 3});
    EXPECT_EQ(TextOf(a), "[ 1,1,2,3 ]");
    // Growing the array moves the source along with it.
    Call("array_copy", {a, 3, a, 0, 4});
    EXPECT_EQ(TextOf(a), "[ 1,1,2,1,1,2,3 ]");
}

// --- References ---

TEST_F(ArrayBuiltins, ReferencesAreFollowedOnlyToLiveCells)
{
    Value a = ArrayOf({5, 6});
    const Value ref = Call("array_get", {a, 0, Value::Bool(true)});
    ASSERT_EQ(ref.Kind(), KIND_PTR);
    EXPECT_EQ(ref.Raw().ptr, &a.Raw().arr->items[0]);
    // The element was made an array to be indexed further.
    EXPECT_EQ(TextOf(a), "[ [  ],6 ]");
    Call("array_set", {ref, 1, 9});
    EXPECT_EQ(TextOf(a), "[ [ 0,9 ],6 ]");
    EXPECT_EQ(Call("array_get", {ref, 1}).Real(), 9.0);
    Call("array_set_2D", {ref, 0, 1, 3});
    EXPECT_EQ(TextOf(a), "[ [ [ 0,3 ],9 ],6 ]");
    EXPECT_EQ(Call("array_get_2D", {ref, 0, 1}).Real(), 3.0);
    EXPECT_EQ(Call("array_set_post", {ref, 1, 4}).Real(), 9.0);

    // A member cell of a live object holding an array.
    ZrObjectBase* holder = fntest::NewPlainStruct();
    RValue* cell = holder->GetOrCreateMemberByName("list");
    const Value list = ArrayOf({1, 2});
    RValue_Copy(cell, &list.Raw());
    EXPECT_EQ(Call("array_get", {Value::Ptr(cell), 1}).Real(), 2.0);

    // Pointers to anything else are no arrays: a value outside every object,
    // an address that is no value at all, and a cell that is gone.
    Value outside = ArrayOf({1});
    const Value toOutside = Value::Ptr(&outside.Raw());
    const Value nowhere = Value::Ptr(reinterpret_cast<void*>(0x1234));
    const Value stale = Call("array_get", {a, 1, Value::Bool(true)});
    Call("array_resize", {a, 0});
    for (const Value* p : {&toOutside, &nowhere, &stale})
    {
        EXPECT_EQ(CallError("array_get", {*p, 0}), "array_get :: argument 0 is not an array 3(00000003)");
        EXPECT_EQ(CallError("array_set", {*p, 0, 1}), "array_set :: argument 0 is not an array");
        EXPECT_EQ(CallError("array_get_2D", {*p, 0, 0}), "array_get_2D :: argument 0 is not an array");
        EXPECT_EQ(CallError("array_set_2D", {*p, 0, 0, 1}), "array_set_2d :: argument 0 is not an array");
        EXPECT_EQ(CallError("array_set_post", {*p, 0, 1}),
                  "trying to index a variable which is not an array");
    }
    EXPECT_EQ(TextOf(outside), "[ 1 ]");
    // The other array builtins take no references at all.
    EXPECT_EQ(Call("array_length", {ref}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(CallError("array_push", {toOutside, 1}), "array_push :: argument 0 is not an array");
}

// --- Equality of nested and cyclic arrays ---

TEST_F(ArrayBuiltins, EqualityWalksDeepAndCyclicArrays)
{
    // Nesting far deeper than a native recursion could follow.
    constexpr int kDepth = 100000;
    auto chain = [](double innermost)
    {
        Value v = ArrayOf({innermost});
        for (int i = 0; i < kDepth; ++i)
            v = ArrayOf({v});
        return v;
    };
    EXPECT_EQ(Call("array_equals", {chain(1), chain(1)}).Real(), 1.0);
    EXPECT_EQ(Call("array_equals", {chain(1), chain(2)}).Real(), 0.0);

    // Arrays that hold themselves.
    auto cycle = [](double first)
    {
        Value v = ArrayOf({first});
        v.Raw().arr->Append(&v.Raw());
        return v;
    };
    const Value a = cycle(1), b = cycle(1), c = cycle(2);
    EXPECT_EQ(Call("array_equals", {a, a}).Real(), 1.0);
    EXPECT_EQ(Call("array_equals", {a, b}).Real(), 1.0);
    EXPECT_EQ(Call("array_equals", {a, c}).Real(), 0.0);
    // a = [1, a] against d = [1, [1, d]]: equal all the way down.
    Value d = ArrayOf({1});
    Value middle = ArrayOf({1});
    middle.Raw().arr->Append(&d.Raw());
    d.Raw().arr->Append(&middle.Raw());
    EXPECT_EQ(Call("array_equals", {a, d}).Real(), 1.0);
}

// --- Sorting with comparison functions ---

// Comparators: ascending and descending by difference; one scaled by its
// self's "sign"; one that empties the global array "target" while the sort
// runs; one that returns nothing (undefined is no comparison).
const char* kComparators = R"(
code txs_Script_ascending args=2
    push.v argument.argument0
    push.v argument.argument1
    sub.v.v
    ret.v
end
code txs_Script_descending args=2
    push.v argument.argument1
    push.v argument.argument0
    sub.v.v
    ret.v
end
code txs_Script_signed args=2
    push.v argument.argument0
    push.v argument.argument1
    sub.v.v
    push.v self.sign
    mul.v.v
    ret.v
end
code txs_Script_emptying args=2
    push.e 0
    conv.i.v
    push.v global.target
    call.i array_resize 2
    popz.v
    push.v argument.argument0
    push.v argument.argument1
    sub.v.v
    ret.v
end
code txs_Script_nothing args=2
    exit.i
end
script txs_Script_ascending txs_Script_ascending
script txs_Script_descending txs_Script_descending
script txs_Script_signed txs_Script_signed
script txs_Script_emptying txs_Script_emptying
script txs_Script_nothing txs_Script_nothing
)";

class ArraySortWithFunctions : public ArrayBuiltins
{
protected:
    void SetUp() override
    {
        ArrayBuiltins::SetUp();
        vmtest::GameOptions options;
        options.builtins.push_back({"array_resize", fntest::Lookup("array_resize"), 2});
        game = std::make_unique<vmtest::Game>(kComparators, options);
    }
    void TearDown() override
    {
        game.reset();
        ArrayBuiltins::TearDown();
    }

    static Value MethodOf(double scriptId, const Value& self = Value())
    {
        return Call("method", {self, Value(scriptId)});
    }

    std::unique_ptr<vmtest::Game> game;
};

TEST_F(ArraySortWithFunctions, MethodsAndFunctionIndicesOrderTheElements)
{
    const Value a = ArrayOf({5, 3, 9, 1, 7, 3});
    Call("array_sort", {a, MethodOf(100000)});
    EXPECT_EQ(TextOf(a), "[ 1,3,3,5,7,9 ]");
    Call("array_sort", {a, MethodOf(100001)});
    EXPECT_EQ(TextOf(a), "[ 9,7,5,3,3,1 ]");
    // A script id as a number is the comparison function too.
    Call("array_sort", {a, 100000});
    EXPECT_EQ(TextOf(a), "[ 1,3,3,5,7,9 ]");

    // A bound self takes self's place while the comparator runs.
    ZrObjectBase* backwards = fntest::NewPlainStruct();
    RValue minusOne = vmtest::Real(-1);
    vmtest::SetMember(backwards, "sign", minusOne);
    Call("array_sort", {a, MethodOf(100002, ObjectValue(backwards))});
    EXPECT_EQ(TextOf(a), "[ 9,7,5,3,3,1 ]");
}

TEST_F(ArraySortWithFunctions, AComparatorThatEmptiesTheArrayLeavesItEmpty)
{
    const Value a = ArrayOf({5, 4, 1, 2, 9});
    RValue target;
    RValue_SetUndefined(&target);
    RValue_Copy(&target, &a.Raw());
    vmtest::SetMember(g_pGlobalObject, "target", target);
    RValue_Free(&target);
    EXPECT_EQ(CallError("array_sort", {a, MethodOf(100003)}), "");
    EXPECT_EQ(TextOf(a), "[  ]");
}

TEST_F(ArraySortWithFunctions, AnInconsistentComparatorStillGivesTheSameElements)
{
    // irandom_range answers at random: the elements come back in some order.
    int random = -1;
    ASSERT_TRUE(FindFunctionIndex("irandom_range", &random));
    Value a = ArrayOf({});
    std::vector<double> expected;
    for (int i = 0; i < 200; ++i)
    {
        const Value e((i * 37) % 101);
        a.Raw().arr->Append(&e.Raw());
        expected.push_back(e.Real());
    }
    for (int round = 0; round < 5; ++round)
    {
        Call("array_sort", {a, Value(random)});
        std::vector<double> got;
        for (int i = 0; i < a.Raw().arr->length; ++i)
            got.push_back(a.Raw().arr->items[i].real);
        std::sort(got.begin(), got.end());
        std::vector<double> want = expected;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }
}

TEST_F(ArraySortWithFunctions, AComparatorThatFailsLeavesTheArrayAsItWas)
{
    const Value a = ArrayOf({3, 1, 2});
    EXPECT_EQ(CallError("array_sort", {a, MethodOf(100004)}), "I32 argument is undefined");
    EXPECT_EQ(TextOf(a), "[ 3,1,2 ]");
}

} // namespace

// Storage for a billion elements (16 GB) is promised by the system at once
// and then taken page by page while every element is set; with less memory
// to be had than the block needs, the request fails at once with the error
// of a failed allocation and nothing is taken. The error is the same
// whether the manager's error callback raises it (the runner's, on the main
// thread) or none is installed (the builtin raises it itself): never an
// empty array, as if the elements had been made.
TEST_F(ArrayBuiltins, StorageTheMachineCannotGiveFailsAtOnce)
{
    struct Bound
    {
        int64_t kept = g_Settings.optionsIni.arrayMaxLength;
        ~Bound() { g_Settings.optionsIni.arrayMaxLength = kept; }
    } bound;
    // A bound above the request: the memory to be had is what refuses it.
    g_Settings.optionsIni.arrayMaxLength = INT32_MAX;
    MemoryManager::SetAvailableBytesSource([] { return uint64_t(1) << 30; });
    void (*savedCallback)(const char*, int) = MemoryErrorCallback;
    for (const bool callback : {true, false})
    {
        if (callback)
        {
            MemoryErrorCallback = [](const char* text, int) { RuntimeErrorText(text); };
        }
        else
        {
            MemoryErrorCallback = nullptr;
        }
        const int64_t before = MemoryManager::TotalAllocated();
        const std::string expected = "Memory allocation failed: Attempting to allocate 16000000000 bytes\n";
        EXPECT_EQ(CallError("array_create", {1e9}), expected) << callback;
        EXPECT_EQ(CallError("array_create", {1e9, "x"}), expected) << callback;
        EXPECT_LT(MemoryManager::TotalAllocated() - before, int64_t(64) << 20);
        // An array that would grow past it keeps what it held; smaller ones
        // are made as before.
        const Value small = Call("array_create", {3, 7});
        EXPECT_EQ(CallError("array_resize", {small, 1e9}), expected) << callback;
        EXPECT_EQ(CallError("array_set", {small, 999999999, 1}), expected) << callback;
        EXPECT_EQ(TextOf(small), "[ 7,7,7 ]") << callback;
        EXPECT_EQ(TextOf(Call("array_create", {5})), "[ 0,0,0,0,0 ]");
    }
    MemoryErrorCallback = savedCallback;
    MemoryManager::SetAvailableBytesSource(nullptr);
}

// Only what a resize adds is checked against the memory to be had: an
// array grown an element at a time past the checked size does not read the
// system's memory figures (several files) for every element it gains.
TEST_F(ArrayBuiltins, GrowingByOneElementDoesNotAskForTheMemoryFiguresEachTime)
{
    static int asked = 0;
    asked = 0;
    MemoryManager::SetAvailableBytesSource(
        []
        {
            ++asked;
            return uint64_t(1) << 40;
        });
    const double elements = double((size_t(64) << 20) / sizeof(RValue));
    const Value array = Call("array_create", {elements, 1});
    EXPECT_EQ(asked, 1);
    for (int i = 0; i < 3; ++i)
        Call("array_push", {array, 2});
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(TextOf(Call("array_length", {array})), std::to_string(int64_t(elements) + 3));
    MemoryManager::SetAvailableBytesSource(nullptr);
}

// No array grows past options.ini's ArrayMaxLength, whichever builtin asks:
// a length at the bound is made, one past it raises the builtin's
// out-of-range error against the bound, and the array keeps what it held.
// The bound is checked before the memory to be had is asked for, so the
// answer is the same on a machine with little memory free (here: a source
// of the figures that says 1 GiB, less than a billion elements need).
TEST_F(ArrayBuiltins, NoBuiltinGrowsAnArrayPastTheLargestLength)
{
    struct Bound
    {
        int64_t kept = g_Settings.optionsIni.arrayMaxLength;
        ~Bound() { g_Settings.optionsIni.arrayMaxLength = kept; }
    } bound;
    struct SmallMachine
    {
        SmallMachine() { MemoryManager::SetAvailableBytesSource([] { return uint64_t(1) << 30; }); }
        ~SmallMachine() { MemoryManager::SetAvailableBytesSource(nullptr); }
    } smallMachine;
    g_Settings.optionsIni.arrayMaxLength = 1000;
    EXPECT_EQ(TextOf(Call("array_length", {Call("array_create", {1000, 5})})), "1000");

    struct Case
    {
        const char* name;
        std::vector<Value> args; // argument 0 is the array that must not grow
        const char* message;
    };
    const Value full = Call("array_create", {1000});
    const std::vector<Case> cases = {
        {"array_create", {1001}, "array_create :: Index [1000] out of range [1000]"},
        {"array_create", {1e9, "x"}, "array_create :: Index [999999999] out of range [1000]"},
        {"array_resize", {ArrayOf({1, 2}), 1001}, "array_resize :: Index [1000] out of range [1000]"},
        {"array_set", {ArrayOf({1, 2}), 1000, 7}, "array_set :: variable Index [1000] out of range [1000]"},
        {"array_set_pre", {ArrayOf({1}), 5000, 7}, "array_set_pre :: variable Index [5000] out of range [1000]"},
        {"array_set_2D", {ArrayOf({ArrayOf({1})}), 0, 1000, 7},
         "array_set_2d :: variable Index [1000] out of range [1000]"},
        {"array_set_2D", {ArrayOf({1}), 1000, 0, 7}, "array_set_2D :: first referenced entry is not an array"},
        {"array_push", {full, 1}, "array_push :: Index [1000] out of range [1000]"},
        {"array_insert", {full, 0, 1}, "array_insert :: Index [1000] out of range [1000]"},
        {"array_insert", {ArrayOf({1, 2}), 1000, 1}, "array_insert :: Index [1000] out of range [1000]"},
        {"array_copy", {ArrayOf({1, 2}), 999, ArrayOf({3, 4}), 0, 2},
         "array_copy :: Index [1000] out of range [1000]"},
    };
    for (const Case& c : cases)
    {
        const std::string before = c.args.empty() ? "" : TextOf(c.args[0]);
        std::string message;
        try
        {
            fntest::CallArgs(c.name, c.args);
        }
        catch (const ZrTXSException& e)
        {
            message = e.Message();
        }
        EXPECT_EQ(message, c.message) << c.name;
        if (std::string(c.name) != "array_create" && std::string(c.name) != "array_copy")
        {
            EXPECT_EQ(TextOf(c.args[0]), before) << c.name;
        }
    }
    EXPECT_EQ(TextOf(Call("array_length", {full})), "1000");
    // At the bound every one of them still works.
    const Value grown = ArrayOf({1});
    Call("array_set", {grown, 998, 2});
    Call("array_push", {grown, 3});
    EXPECT_EQ(TextOf(Call("array_length", {grown})), "1000");
    Call("array_resize", {grown, 1000});
    EXPECT_EQ(TextOf(Call("array_length", {grown})), "1000");
}

// Without options.ini the bound is 2^26 elements (1 GiB of values): one more
// is refused before anything is allocated.
TEST_F(ArrayBuiltins, TheDefaultLargestLengthIsOneGiBOfElements)
{
    struct Bound
    {
        int64_t kept = g_Settings.optionsIni.arrayMaxLength;
        ~Bound() { g_Settings.optionsIni.arrayMaxLength = kept; }
    } bound;
    g_Settings.optionsIni.arrayMaxLength = OptionsIniSettings{}.arrayMaxLength;
    std::string message;
    try
    {
        fntest::CallArgs("array_create", {67108865, 0});
    }
    catch (const ZrTXSException& e)
    {
        message = e.Message();
    }
    EXPECT_EQ(message, "array_create :: Index [67108864] out of range [67108864]");
}
