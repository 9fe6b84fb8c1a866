// The kind tests, typeof, instanceof, zrAsm and the method builtins.
#include "Function_ValueSupport.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_InstanceLookup.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_WeakRef.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Script/Script_Main.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace
{

using fntest::ArrayOf;
using fntest::Call;
using fntest::CallError;
using fntest::ObjectValue;
using fntest::OfKind;
using fntest::Value;

// Goes through the weak_ref_create builtin, so the tests see the same object a script would. The
// typeof table expects "struct" for it, while instanceof expects "weakref".
Value NewWeakRefTo(ZrObjectBase* target)
{
    return Call("weak_ref_create", {ObjectValue(target)});
}

// Makes a method value that has nothing to run. It is still a method to the builtins, so
// method_get_index answers it with the real -1 and not with undefined.
Value NewMethodObject()
{
    Value v;
    v.Raw().flags = 0;
    MakeMethodValue(&v.Raw());
    return v;
}

// Builds a 16-element array, the length is_matrix asks for, with the same element in each slot.
// Callers then change the kind of a single slot to see whether one element alone decides the
// answer.
Value Matrix(Value element)
{
    Value m = ArrayOf({});
    for (int i = 0; i < 16; ++i)
        m.Raw().arr->Append(&element.Raw());
    return m;
}

// Each name serves twice: as the builtin to call and as the key looked up in a case's trueFor set.
// A name that stands in a trueFor set but not here is never called, so that expectation would go
// unchecked without any failure.
const char* const kKindTests[] = {"is_bool",      "is_real",   "is_numeric", "is_string", "is_array",
                                  "is_undefined", "is_int32",  "is_int64",   "is_ptr",    "is_vec3",
                                  "is_vec4",      "is_matrix", "is_struct",  "is_method"};

// Runs every value against every name in kKindTests, so a row also checks the tests that must
// answer 0. The bool row, for example, expects 1 from is_bool and is_numeric and 0 from all the
// others.
TEST(KindTests, EachTestAnswersForItsKindsOnly)
{
    // Only the kind tag of slot 7 changes. A lone bool counts as numeric for is_numeric, yet one
    // bool among 16 elements is enough to stop the array from being a matrix.
    Value numbersWithABool = Matrix(Value(1.0));
    numbersWithABool.Raw().arr->items[7].kind = KIND_BOOL;
    // Mixes the two integer kinds: 15 elements stay int32 and slot 3 becomes int64. The array must
    // still pass as a matrix, so the elements need not share one kind.
    Value integers = Matrix(Value::Int32(2));
    integers.Raw().arr->items[3].kind = KIND_INT64;
    struct Case
    {
        const char* what;
        Value value;
        // Names from kKindTests that must answer 1. An empty set means that every test must answer
        // 0, as for unset, null and an instance object.
        std::set<std::string> trueFor;
    };
    // Neighbouring rows mark the borders: the string "1" is not numeric although it reads as a
    // number, 15 reals are one short of a matrix, and a weak reference passes is_struct while an
    // instance object does not, though typeof calls both "struct".
    const std::vector<Case> cases = {
        {"real", Value(1.5), {"is_real", "is_numeric"}},
        {"string", Value("1"), {"is_string"}},
        {"array", ArrayOf({1}), {"is_array"}},
        {"ptr", Value::Ptr(nullptr), {"is_ptr"}},
        {"vec3", OfKind(KIND_VEC3), {"is_vec3"}},
        {"undefined", Value(), {"is_undefined"}},
        {"unset", OfKind(KIND_UNSET), {}},
        {"int32", Value::Int32(3), {"is_int32", "is_numeric"}},
        {"vec4", OfKind(KIND_VEC4), {"is_vec4"}},
        {"vec44", OfKind(KIND_VEC44), {"is_matrix"}},
        {"int64", Value::Int64(4), {"is_int64", "is_numeric"}},
        {"bool", Value::Bool(true), {"is_bool", "is_numeric"}},
        {"null", OfKind(KIND_NULL), {}},
        {"struct", ObjectValue(fntest::NewPlainStruct()), {"is_struct"}},
        {"method", NewMethodObject(), {"is_struct", "is_method"}},
        {"weak reference", NewWeakRefTo(fntest::NewPlainStruct()), {"is_struct"}},
        {"instance", ObjectValue(AllocObject(0, KIND_UNSET, OBJECT_KIND_INSTANCE)), {}},
        {"object value without object", OfKind(KIND_OBJECT), {}},
        {"16 reals", Matrix(Value(1.0)), {"is_array", "is_matrix"}},
        {"16 integers", std::move(integers), {"is_array", "is_matrix"}},
        {"16 numbers and a bool", std::move(numbersWithABool), {"is_array"}},
        {"15 reals", ArrayOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}), {"is_array"}},
    };
    for (const Case& c : cases)
    {
        for (const char* test : kKindTests)
        {
            const Value r = Call(test, {c.value});
            // The answer has to be a real, not a bool value, so the kind is checked before the
            // number.
            EXPECT_EQ(r.Kind(), KIND_REAL) << test;
            // The set's count is 0 or 1, which gives the expected answer directly.
            EXPECT_EQ(r.Real(), c.trueFor.count(test) ? 1.0 : 0.0) << test << " of " << c.what;
        }
    }
    // Without an argument the tests see undefined.
    EXPECT_EQ(Call("is_undefined").Real(), 1.0);
}

// Strings are converted before the check: "1e999" is too large for a double and so reads as
// infinity, while "abc" is no number and gives 0 for both tests. Undefined and an array, even one
// holding a NaN, also give 0. The row 1e308 is still finite, as the largest double is about
// 1.8e308.
TEST(KindTests, NaNAndInfinityReadNumbersQuietly)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        Value value;
        double isNaN, isInfinity;
    };
    const std::vector<Case> cases = {
        {Value(nan), 1, 0},      {Value(inf), 0, 1},        {Value(-inf), 0, 1}, {Value(1e308), 0, 0},
        {Value("abc"), 0, 0},    {Value("1e999"), 0, 1},    {Value(), 0, 0},     {ArrayOf({nan}), 0, 0},
        {Value::Int64(5), 0, 0}, {Value::Bool(true), 0, 0},
    };
    for (const Case& c : cases)
    {
        // Cleared for each row, so that the check at the end of the loop speaks of these two calls
        // and not of an error left by an earlier row or test.
        g_bErrorRaised = false;
        EXPECT_EQ(Call("is_nan", {c.value}).Real(), c.isNaN) << fntest::TextOf(c.value);
        EXPECT_EQ(Call("is_infinity", {c.value}).Real(), c.isInfinity) << fntest::TextOf(c.value);
        // Nothing is raised, and both error flags are as they were.
        EXPECT_FALSE(g_bErrorsSuppressed);
        EXPECT_FALSE(g_bErrorRaised);
    }
}

// Several object kinds share one name: plain structs, instances, weak references and an object
// value without an object are all "struct", and only a method object gets a name of its own. A
// kind number that typeof has no name for gives "unknown" without an error.
TEST(TypeNames, TypeofNamesEveryKind)
{
    struct Case
    {
        Value value;
        const char* name;
    };
    const std::vector<Case> cases = {
        {Value(1.0), "number"},
        {Value("s"), "string"},
        {ArrayOf({}), "array"},
        {Value::Ptr(reinterpret_cast<void*>(0x1234)), "ptr"},
        {OfKind(KIND_VEC3), "vec3"},
        {Value(), "undefined"},
        {ObjectValue(fntest::NewPlainStruct()), "struct"},
        {NewMethodObject(), "method"},
        {ObjectValue(AllocObject(0, KIND_UNSET, OBJECT_KIND_INSTANCE)), "struct"},
        {NewWeakRefTo(fntest::NewPlainStruct()), "struct"},
        {OfKind(KIND_OBJECT), "struct"},
        {Value::Int32(1), "int32"},
        {OfKind(KIND_VEC4), "vec4"},
        {OfKind(KIND_VEC44), "vec44"},
        {Value::Int64(1), "int64"},
        {OfKind(KIND_ACCESSOR), "accessor"},
        {OfKind(KIND_NULL), "null"},
        {Value::Bool(false), "bool"},
        {OfKind(KIND_ITERATOR), "iterator"},
        {OfKind(20), "unknown"},
    };
    for (const Case& c : cases)
    {
        const Value r = Call("typeof", {c.value});
        EXPECT_EQ(r.Kind(), KIND_STRING);
        EXPECT_EQ(r.Text(), c.name);
    }
    // Unset is treated apart from undefined: undefined has a name in the table above, while unset
    // raises an error.
    EXPECT_EQ(CallError("typeof", {OfKind(KIND_UNSET)}), "typeof : argument is unset");
}

// The class name loses "txs_Script" and the one character after it, whatever that is, so
// "txs_Script_Vec2" and "txs_ScriptXVec2" both give "Vec2". With nothing left the answer is an
// empty string. The struct form is recognised after that cut: "txs_Script____struct___17" becomes
// "___struct___17" and then "struct".
TEST(TypeNames, InstanceofNamesClassesAndObjectKinds)
{
    struct Case
    {
        Value value;
        const char* name; // null: undefined
    };
    // Allocated outside the table and wrapped there as a plain object value. It is the object kind
    // that instanceof names here, whereas the typeof table reaches "accessor" through a value
    // kind.
    ZrObjectBase* accessor = AllocObject(2, KIND_UNSET, OBJECT_KIND_ACCESSOR);
    const std::vector<Case> cases = {
        {ObjectValue(fntest::NewPlainStruct("txs_Script_Vec2")), "Vec2"},
        {ObjectValue(fntest::NewPlainStruct("txs_ScriptXVec2")), "Vec2"},
        {ObjectValue(fntest::NewPlainStruct("txs_Script_")), ""},
        {ObjectValue(fntest::NewPlainStruct("txs_Script")), ""},
        {ObjectValue(fntest::NewPlainStruct("___struct___17")), "struct"},
        {ObjectValue(fntest::NewPlainStruct("txs_Script____struct___17")), "struct"},
        {ObjectValue(fntest::NewPlainStruct("Object")), "Object"},
        {ObjectValue(fntest::NewPlainStruct(nullptr)), "<unknown>"},
        {ObjectValue(AllocObject(0, KIND_UNSET, OBJECT_KIND_INSTANCE)), "instance"},
        {ObjectValue(accessor), "accessor"},
        {NewMethodObject(), "function"},
        {NewWeakRefTo(fntest::NewPlainStruct()), "weakref"},
        {ObjectValue(NewArrayObject()), nullptr},
        {OfKind(KIND_OBJECT), nullptr},
        {Value(3.0), nullptr},
        {Value::Ptr(reinterpret_cast<void*>(0x1234)), nullptr},
    };
    for (const Case& c : cases)
    {
        const Value r = Call("instanceof", {c.value});
        // Arrays, numbers, pointers and an object value without an object have no class. They give
        // undefined and raise no error, so the kind is compared and not a text.
        if (c.name == nullptr)
        {
            EXPECT_EQ(r.Kind(), KIND_UNDEFINED) << fntest::TextOf(c.value);
        }
        else
        {
            EXPECT_EQ(r.Text(), c.name);
        }
    }
    // The global object has no class name of its own.
    ZrObjectBase* savedGlobal = g_pGlobalObject;
    g_pGlobalObject = fntest::NewPlainStruct(nullptr);
    EXPECT_EQ(Call("instanceof", {ObjectValue(g_pGlobalObject)}).Text(), "global");
    // Other tests use the same global pointer, so it has to be put back. The check before it is an
    // EXPECT, which does not leave the test when it fails, so this line is reached either way.
    g_pGlobalObject = savedGlobal;

    // The same message stands for two arguments and for none, so it has to be matched for any call
    // that does not pass exactly one.
    EXPECT_EQ(CallError("instanceof", {Value(1), Value(2)}), "too many arguments to instanceof");
    EXPECT_EQ(CallError("instanceof"), "too many arguments to instanceof");
}

// The argument is still read as a string although nothing is done with it. The number 2.5 is
// accepted and gives undefined like a text does, but a missing argument arrives as undefined and
// is refused.
TEST(Assembler, ZrAsmReadsItsTextAndDoesNothing)
{
    EXPECT_EQ(Call("zrAsm", {Value("push.e 1")}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Call("zrAsm", {Value(2.5)}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(CallError("zrAsm"), "zrAsm argument 1 incorrect type (undefined) expecting a String (ZrGS)");
}

// --- Methods ---

// txs_Script_add returns the sum of its two arguments; txs_Script_tag its
// self's "tag".
const char* kMethodGame = R"(
code txs_Script_add args=2
    push.v argument.argument0
    push.v argument.argument1
    add.v.v
    ret.v
end
code txs_Script_tag
    push.v self.tag
    ret.v
end
script txs_Script_add txs_Script_add
script txs_Script_tag txs_Script_tag
)";

// Script ids begin at 100000 in the order of the script lines in kMethodGame, so this id belongs
// to Script_Get(0). Swapping or inserting script lines there would shift both ids.
constexpr double kAddId = 100000;
constexpr double kTagId = 100001;

// Loads kMethodGame anew for each test, since the method builtin resolves ids against the scripts
// of the loaded game. Invoke runs the resulting method through the VM, and MethodOf opens the
// value so that a test can look at the fields behind it.
class Methods : public ::testing::Test
{
protected:
    void SetUp() override { game = std::make_unique<vmtest::Game>(kMethodGame); }
    // The locals of a test body are destroyed before TearDown runs, so the method values are gone
    // by the time the game is taken down.
    void TearDown() override { game.reset(); }

    // Gives the script reference inside a value, or null when the value holds something else. A
    // wrong kind is also recorded as a failed expectation, but the test goes on, so callers need
    // an ASSERT_NE before they use the pointer.
    static CScriptRef* MethodOf(const Value& v)
    {
        EXPECT_EQ(v.Kind(), KIND_OBJECT);
        // The kind is tested first because obj means something only for an object value, and the
        // cast below is valid only once m_kind says script reference.
        if (v.Kind() != KIND_OBJECT || v.Raw().obj == nullptr || v.Raw().obj->m_kind != OBJECT_KIND_SCRIPTREF)
            return nullptr;
        return static_cast<CScriptRef*>(v.Raw().obj);
    }

    // Calls a method value as native code does, for no self.
    static Value Invoke(const Value& method, std::vector<Value> args)
    {
        // VM_CallMethod takes an array of pointers. They point into args, which this function owns
        // by value, so args must not grow or go away until the call has returned.
        std::vector<RValue*> pointers;
        for (Value& a : args)
            pointers.push_back(&a.Raw());
        Value result;
        // The two null pointers mean that the call brings no self. A method that reads self.tag
        // can then only get it from the self it was bound to.
        VM_CallMethod(nullptr, nullptr, &result.Raw(), int32_t(args.size()), &method.Raw(), pointers.data());
        return result;
    }

    std::unique_ptr<vmtest::Game> game;
};

// Follows one method from its fields to its behaviour: an undefined self leaves m_boundSelf unset,
// the id picks the script, and the call then runs that script.
TEST_F(Methods, AnUnboundScriptMethod)
{
    const Value m = Call("method", {Value(), Value(kAddId)});
    CScriptRef* method = MethodOf(m);
    ASSERT_NE(method, nullptr);
    CScript* script = Script_Get(0);
    EXPECT_EQ(method->m_script, script);
    EXPECT_STREQ(method->m_className, "method");
    EXPECT_STREQ(method->m_name, "txs_Script_add");
    EXPECT_EQ(method->m_boundSelf.kind, KIND_UNSET);
    // The shared prototype, made on first use, with its toString.
    ASSERT_NE(g_pFunctionPrototype, nullptr);
    EXPECT_EQ(method->m_prototype, g_pFunctionPrototype);
    EXPECT_STREQ(g_pFunctionPrototype->m_className, "[[Method]]");
    EXPECT_TRUE(g_pFunctionPrototype->HasMember("toString"));
    // The statics that script and code block share, named after the script.
    ASSERT_NE(script->m_staticStruct, nullptr);
    EXPECT_EQ(script->GetCode()->m_staticStruct, script->m_staticStruct);
    // The statics act as the prototype for constructing with this method. They belong to the
    // script and not to the method, which is why the second method further down must show the same
    // pointer.
    EXPECT_EQ(method->m_constructPrototype, script->m_staticStruct);
    EXPECT_STREQ(script->m_staticStruct->m_className, "txs_Script_add");
    // The script's code does not carry the constructor flag here. The test for constructor scripts
    // sets that flag and expects the opposite.
    EXPECT_EQ(method->m_flags & OBJECT_FLAG_CONSTRUCTOR, 0u);

    EXPECT_EQ(Invoke(m, {Value(3), Value(4)}).Real(), 7.0);
    EXPECT_EQ(Call("method_get_index", {m}).Real(), kAddId);
    // The self is stored as unset but handed to scripts as undefined.
    EXPECT_EQ(Call("method_get_self", {m}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Call("typeof", {m}).Text(), "method");
    EXPECT_EQ(Call("instanceof", {m}).Text(), "function");
    EXPECT_EQ(Call("is_struct", {m}).Real(), 1.0);

    // A second method of the script shares the statics.
    const Value again = Call("method", {Value(), Value(kAddId)});
    ASSERT_NE(MethodOf(again), nullptr);
    // Each call to method makes a new object, even for the same id and self. Only the statics are
    // shared.
    EXPECT_NE(MethodOf(again), method);
    EXPECT_EQ(MethodOf(again)->m_constructPrototype, script->m_staticStruct);
}

// The script returns its self's tag, so the text that comes back shows which self a call ran
// under. Invoke passes no self, hence "bound" and "other" can only come from the stored ones.
TEST_F(Methods, BoundSelvesAndRebinding)
{
    ZrObjectBase* bound = fntest::NewPlainStruct();
    RValue tag = vmtest::Str("bound");
    vmtest::SetMember(bound, "tag", tag);
    // Frees only the test's own hold on the string. The member has to stay readable after this, as
    // the calls below still return "bound".
    RValue_Free(&tag);

    const Value m = Call("method", {ObjectValue(bound), Value(kTagId)});
    ASSERT_NE(MethodOf(m), nullptr);
    EXPECT_EQ(Invoke(m, {}).Text(), "bound");
    const Value self = Call("method_get_self", {m});
    ASSERT_EQ(self.Kind(), KIND_OBJECT);
    EXPECT_EQ(self.Raw().obj, bound);
    EXPECT_EQ(Call("method_get_index", {m}).Real(), kTagId);

    // A method given as the function: the same script under a new self.
    ZrObjectBase* other = fntest::NewPlainStruct();
    RValue otherTag = vmtest::Str("other");
    vmtest::SetMember(other, "tag", otherTag);
    RValue_Free(&otherTag);
    const Value rebound = Call("method", {ObjectValue(other), m});
    ASSERT_NE(MethodOf(rebound), nullptr);
    EXPECT_EQ(Invoke(rebound, {}).Text(), "other");
    EXPECT_EQ(Call("method_get_self", {rebound}).Raw().obj, other);
    // Rebinding makes a second method and leaves the first one as it was.
    EXPECT_EQ(Invoke(m, {}).Text(), "bound");
    // Unbound again.
    EXPECT_EQ(Call("method_get_self", {Call("method", {Value(), m})}).Kind(), KIND_UNDEFINED);

    // A method bound to an instance gives the instance's id.
    ZrObjectBase* instance = CInstance::New(100001, -1, false, 0.0f, 0.0f);
    const Value onInstance = Call("method", {ObjectValue(instance), Value(kTagId)});
    const Value id = Call("method_get_self", {onInstance});
    EXPECT_EQ(id.Kind(), KIND_REAL);
    EXPECT_EQ(id.Real(), double(Instance_GetId(instance)));
}

TEST_F(Methods, SelfTargetsThatNameNoInstance)
{
    // The static target gives an unbound method when nothing is found.
    const Value statics = Call("method", {Value(-16), Value(kAddId)});
    ASSERT_NE(MethodOf(statics), nullptr);
    EXPECT_EQ(Call("method_get_self", {statics}).Kind(), KIND_UNDEFINED);
    // Apart from the static target, a number that finds no instance stops the method from being
    // made, so the error appears at creation and not at the first call. A text such as "x" fails
    // earlier, when the argument is read as a number.
    EXPECT_EQ(CallError("method", {Value(-1), Value(kAddId)}), "Unable to find instance for id -1");
    EXPECT_EQ(CallError("method", {Value(100), Value(kAddId)}), "Unable to find instance for id 100");
    EXPECT_EQ(CallError("method", {Value(100123), Value(kAddId)}), "Unable to find instance for id 100123");
    EXPECT_EQ(CallError("method", {Value("x"), Value(kAddId)}),
              "method argument 1 incorrect type (string) expecting a Number (ZrGI32)");
}

// A function number below the script ids picks a builtin. The test asks FindFunctionIndex for it,
// so it does not depend on where the table holds the entry.
TEST_F(Methods, BuiltinsBecomeNativeFunctions)
{
    int random = -1;
    ASSERT_TRUE(FindFunctionIndex("random", &random));
    // A self is passed on purpose: the checks below expect it to be dropped.
    const Value f = Call("method", {ObjectValue(fntest::NewPlainStruct()), Value(random)});
    CScriptRef* function = MethodOf(f);
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function->m_native, fntest::Lookup("random"));
    EXPECT_STREQ(function->m_className, "Function");
    // Returned as the builtin's function object: not bound.
    EXPECT_EQ(function->m_boundSelf.kind, KIND_UNSET);
    EXPECT_EQ(Call("method_get_self", {f}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Call("method_get_index", {f}).Real(), double(random));
    // Two names of one function: the lookup runs from the last entry.
    int length = -1, length1d = -1;
    ASSERT_TRUE(FindFunctionIndex("array_length", &length));
    ASSERT_TRUE(FindFunctionIndex("array_length_1d", &length1d));
    EXPECT_EQ(Call("method_get_index", {Call("method", {Value(), Value(length)})}).Real(), double(length1d));
}

TEST_F(Methods, FunctionsThatNameNothingGiveUndefined)
{
    // Each entry misses for its own reason. The game has two scripts, so 100002 is one past the
    // last. As a 32-bit number -1 has every bit set, the flag bit 0x1000000 included, while
    // INT32_MIN is 0x80000000 with that bit clear, so it has to fail as a code entry instead.
    const std::vector<Value> nothing = {
        Value(100000 + 2),                     // no such script
        Value(0x1000000 + 1),                  // the flag bit
        Value(-1),                             // negative indices have the flag bit
        Value(double(INT32_MIN)),              // or name no code entry
        Value(99999),                          // no script has that code entry
        ObjectValue(fntest::NewPlainStruct()), // not a method
        OfKind(KIND_OBJECT),
    };
    for (const Value& f : nothing)
        EXPECT_EQ(Call("method", {Value(), f}).Kind(), KIND_UNDEFINED) << fntest::TextOf(f);
    // A native function that no script compiles to names no script.
    int random = -1;
    ASSERT_TRUE(FindFunctionIndex("random", &random));
    // Making the native method works; using it as the function argument of another method does
    // not. A script method in the same place would be rebound.
    const Value native = Call("method", {Value(), Value(random)});
    EXPECT_EQ(Call("method", {Value(), native}).Kind(), KIND_UNDEFINED);
    // The method builtins answer undefined for anything but a method.
    for (const Value& v : {Value(1), Value("f"), ArrayOf({}), ObjectValue(fntest::NewPlainStruct())})
    {
        EXPECT_EQ(Call("method_get_index", {v}).Kind(), KIND_UNDEFINED);
        EXPECT_EQ(Call("method_get_self", {v}).Kind(), KIND_UNDEFINED);
    }
    // A method object with nothing to run matches no script and no builtin.
    EXPECT_EQ(Call("method_get_index", {NewMethodObject()}).Real(), -1.0);
    // The C++ function has no undefined to return, so null and a struct that is no method both
    // give -1.
    EXPECT_EQ(Method_GetFunctionIndex(nullptr), -1);
    EXPECT_EQ(Method_GetFunctionIndex(fntest::NewPlainStruct()), -1);
}

TEST_F(Methods, ConstructorScriptsMakeMethodsUsableWithNew)
{
    // The flag has to be on the code before the method is made, because the check is on the method
    // that this very call returns. Without it the same script gives a method whose constructor
    // flag is 0.
    Script_Get(0)->GetCode()->m_flags |= CODE_FLAG_CONSTRUCTOR;
    const Value m = Call("method", {Value(), Value(kAddId)});
    ASSERT_NE(MethodOf(m), nullptr);
    EXPECT_NE(MethodOf(m)->m_flags & OBJECT_FLAG_CONSTRUCTOR, 0u);
}

// A pointer value may have been made from any number: none of these
// builtins looks behind one (a dereference of 0x1234 would crash the test).
TEST(PointerValues, TypeMethodAndWeakReferenceBuiltinsNeverLookBehindThem)
{
    const Value p = Value::Ptr(reinterpret_cast<void*>(0x1234));
    for (const char* test : kKindTests)
        EXPECT_EQ(Call(test, {p}).Real(), std::string(test) == "is_ptr" ? 1.0 : 0.0) << test;
    EXPECT_EQ(Call("instanceof", {p}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Call("method_get_index", {p}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Call("method_get_self", {p}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Call("weak_ref_alive", {p}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Call("weak_ref_any_alive", {ArrayOf({p})}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(CallError("weak_ref_create", {p}), "invalid argument passed to weak_ref_create");
    EXPECT_EQ(CallError("method", {p, Value(100000)}),
              "method argument 1 incorrect type (ptr) expecting a Number (ZrGI32)");
    EXPECT_EQ(CallError("method", {Value(), p}),
              "method argument 2 incorrect type (ptr) expecting a Number (ZrGI32)");
    // 4660 is 0x1234 in decimal (4096 + 512 + 48 + 4), so ptr turns a number into the very address
    // used above.
    EXPECT_EQ(Call("ptr", {Value(4660)}).Raw().ptr, reinterpret_cast<void*>(0x1234));
}

} // namespace
