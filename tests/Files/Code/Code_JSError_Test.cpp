// Error objects, arguments objects and the elements of objects of class
// Array and Arguments, with their index and element-store checks.
#include "Files/Code/Code_JSCall.h"
#include "Files/Code/Code_JSError.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_MemberMap.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/Code_VMStack.h"
#include "Files/Code/VM_TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vmtest;

namespace
{

// Writable and configurable but not enumerable. The tests compare flags for equality, so a member
// that also came out enumerable would fail, not just one that lacks a bit.
constexpr uint32_t kHidden = RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;

RValue ObjectValue(ZrObjectBase* o)
{
    RValue v;
    RValue_SetObject(&v, o);
    return v;
}

RValue UndefinedValue()
{
    RValue v;
    RValue_SetUndefined(&v);
    return v;
}

// A missing member and a member of the wrong kind come back as different marker texts, so a failed
// comparison shows which of the two happened and a null pointer is not followed.
std::string Text(const RValue* v)
{
    if (v == nullptr)
        return "<missing>";
    if ((v->kind & KIND_MASK) != KIND_STRING || v->str == nullptr)
        return "<not a string>";
    return v->str->Text();
}

GameOptions LanguageOptions()
{
    GameOptions options;
    options.languageBuiltins = true;
    return options;
}

class JSErrors : public ::testing::Test
{
protected:
    // The code entry does nothing but exit. The Game is there to set up the runtime, with the
    // language builtins switched on, and the tests call the C++ functions directly while no script
    // is running.
    JSErrors() : game("code main\n    exit.i\nend\n", LanguageOptions()) {}
    Game game;
};

TEST_F(JSErrors, ErrorObjectsCarryMessageNameCallStackAndAConstructorRecord)
{
    struct Case
    {
        BuiltinFn constructor;
        const char* name;
    };
    const Case cases[] = {
        {ReferenceErrorConstructor, "ReferenceError"},
        {SyntaxErrorConstructor, "SyntaxError"},
        {RangeErrorConstructor, "RangeError"},
        {TypeErrorConstructor, "TypeError"},
        {URIErrorConstructor, "URIError"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RValue message = Str("went wrong");
        Value error;
        c.constructor(error.v, nullptr, nullptr, 1, &message);
        // The caller's reference goes before the error is examined, so the message check further
        // down also shows that the error object keeps the text alive by itself.
        RValue_Free(&message);
        ASSERT_EQ(error.Kind(), KIND_OBJECT);
        ZrObjectBase* o = error.v.obj;
        // The five constructors share the class name "Error"; the name member is what tells a
        // RangeError from a TypeError.
        EXPECT_STREQ(o->m_className, "Error");
        EXPECT_EQ(o->m_prototype, nullptr);
        EXPECT_EQ(Text(Member(o, "message")), "went wrong");
        EXPECT_EQ(Text(Member(o, "name")), c.name);
        // The constructor is called from C++ with no script frame to describe, which gives this
        // fixed text. An error made inside running code names the code entry instead, as in
        // "main:-1".
        EXPECT_EQ(Text(Member(o, "callstack")), "allocated_outside_vm:-1");
        EXPECT_EQ(Member(o, "message")->flags, 0u);
        // Member 0 holds a record object whose constructor member points back at the error itself,
        // so the two objects refer to each other. Both links carry the hidden attributes, while
        // message has none at all.
        const RValue* record = o->PeekMember(0);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->flags, kHidden);
        ASSERT_EQ(record->kind & KIND_MASK, KIND_OBJECT);
        const RValue* constructor = Member(record->obj, "constructor");
        ASSERT_NE(constructor, nullptr);
        EXPECT_EQ(constructor->obj, o);
        EXPECT_EQ(constructor->flags, kHidden);
    }
    Value empty;
    // With no arguments the message is still created, as empty text. Text() would return
    // "<missing>" if the member had been left out.
    JS_CreateError("RangeError", nullptr, &empty.v, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(Text(Member(empty.v.obj, "message")), "");
}

void ThrowReferenceBuiltin(RValue&, CInstance*, CInstance*, int, RValue*)
{
    JS_ThrowReferenceError("no such thing");
}

TEST(JSErrorsInCode, AThrownReferenceErrorIsCaughtByTheScript)
{
    GameOptions options = LanguageOptions();
    options.builtins.push_back({"throw_reference", ThrowReferenceBuiltin, 0});
    // The hook is installed before the call that throws. The throw then continues at @catch with
    // the thrown value on the stack, where pop.v.v moves it into local e; the script unhooks,
    // finishes the catch and returns e. If the builtin came back normally, exit.i would end the
    // code before @catch and no error object would be returned.
    Game game(R"(
code main
    local e
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
    call.i throw_reference 0
    popz.v
    exit.i
@catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
    push.l.v local.e
    ret.v
end
)",
              options);
    Value caught;
    game.Run("main", &caught.v);
    ASSERT_EQ(caught.Kind(), KIND_OBJECT);
    EXPECT_EQ(Text(Member(caught.v.obj, "message")), "no such thing");
    EXPECT_EQ(Text(Member(caught.v.obj, "name")), "ReferenceError");
    EXPECT_EQ(Text(Member(caught.v.obj, "callstack")), "main:-1\n");
    EXPECT_EQ(caught.v.obj->m_prototype, nullptr);
}

TEST_F(JSErrors, TheThrowersThrowAnErrorOfTheirClass)
{
    struct Case
    {
        void (*thrower)();
        const char* name;
        const char* message;
    };
    // The lambdas capture nothing, so they convert to plain function pointers.
    // JS_ThrowUnimplemented takes no text: its class and message are fixed, and the last row
    // spells them out.
    const Case cases[] = {
        {[] { JS_ThrowReferenceError("r"); }, "ReferenceError", "r"},
        {[] { JS_ThrowSyntaxError("s"); }, "SyntaxError", "s"},
        {[] { JS_ThrowRangeError("g"); }, "RangeError", "g"},
        {[] { JS_ThrowUnimplemented(); }, "ReferenceError", "unimplemented function"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string report;
        try
        {
            c.thrower();
        }
        catch (const ZrTXSException& e)
        {
            report = e.Message();
        }
        // Nobody catches it here: the report names the error's call stack,
        // and the thrown object stays the pending value.
        EXPECT_EQ(report, "Unable to find a handler for exception \nallocated_outside_vm:-1\n");
        // The C++ exception carries just the report, so the thrown object has to be read from
        // VM_Resume. The loop does not reset that value between rounds, and so a later row also
        // shows that a new throw replaces the object left by the one before.
        ASSERT_EQ(VM_Resume.value.kind & KIND_MASK, KIND_OBJECT);
        EXPECT_EQ(Text(Member(VM_Resume.value.obj, "name")), c.name);
        EXPECT_EQ(Text(Member(VM_Resume.value.obj, "message")), c.message);
        EXPECT_TRUE(JS_ExceptionInFlight());
    }
}

// --- Arguments objects ---

ZrObjectBase* FunctionOfLength(double length)
{
    // The native function is made with length 0 and SetMember then puts the wanted number in its
    // place. JS_CreateArguments reads this member to decide how far to pad.
    ZrObjectBase* f = NewNativeFunction([](RValue&, CInstance*, CInstance*, int, RValue*) {}, 0, false);
    SetMember(f, "length", Real(length));
    return f;
}

TEST_F(JSErrors, AnArgumentsObjectIsPaddedToTheCalleesLength)
{
    ZrObjectBase* callee = FunctionOfLength(3);
    RValue given[1] = {Str("one")};
    Value arguments;
    // One argument for a callee of length 3 gives a length member of 1 but a store of 3 slots:
    // length counts what was passed, the store also holds the padding. The final parameter selects
    // strict mode, which leaves out the callee member.
    JS_CreateArguments(&arguments.v, callee, 1, given, false);
    RValue_Free(&given[0]);
    ASSERT_EQ(arguments.Kind(), KIND_OBJECT);
    ZrObjectBase* o = arguments.v.obj;
    EXPECT_STREQ(o->m_className, "Arguments");
    EXPECT_EQ(o->GetOwnPropertyFn(), ArgumentsGetOwnProperty);
    const RValue* length = Member(o, "length");
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length->real, 1.0);
    EXPECT_EQ(length->flags, kHidden);
    const RValue* store = o->PeekMember(1);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->obj->m_memberCount, 3u);
    const RValue* calleeMember = Member(o, "callee");
    ASSERT_NE(calleeMember, nullptr);
    EXPECT_EQ(calleeMember->obj, callee);
    EXPECT_EQ(calleeMember->flags, kHidden);

    struct Read
    {
        const char* name;
        uint32_t kind;
    };
    // Slots 1 and 2 are padding and read as undefined, whereas a name that is no element and no
    // member reads as unset. Checking the kind keeps these two outcomes apart.
    const Read reads[] = {
        {"0", KIND_STRING},
        {"1", KIND_UNDEFINED},
        {"2", KIND_UNDEFINED},
        // Past the elements, or not an index: an ordinary member lookup.
        {"5", KIND_UNSET},
        {"-1", KIND_UNSET},
        {"99999999999", KIND_UNSET},
        {"length", KIND_REAL},
    };
    for (const Read& r : reads)
    {
        SCOPED_TRACE(r.name);
        RValue v;
        JS_GetOwnPropertyOf(o, &v, r.name);
        EXPECT_EQ(v.kind & KIND_MASK, r.kind);
    }
    RValue first;
    JS_GetOwnPropertyOf(o, &first, "0");
    EXPECT_EQ(Text(&first), "one");

    // Strict code has no callee.
    Value strict;
    JS_CreateArguments(&strict.v, callee, 0, nullptr, true);
    EXPECT_EQ(Member(strict.v.obj, "callee"), nullptr);
}

TEST_F(JSErrors, ArgumentsElementsAreWrittenInsideTheStoreOnly)
{
    ZrObjectBase* callee = FunctionOfLength(0);
    RValue given[2] = {Real(1), Real(2)};
    Value arguments;
    JS_CreateArguments(&arguments.v, callee, 2, given, false);
    ZrObjectBase* o = arguments.v.obj;
    ZrObjectBase* store = o->PeekMember(1)->obj;

    RValue nine = Real(9);
    // The general setter has to end up in the element store for an object of this class. With two
    // arguments and a callee length of 0 the store has slots 0 and 1, so "1" is the last name that
    // counts as an element.
    JS_SetProperty(o, &nine, "1", false);
    RValue v;
    JS_GetOwnPropertyOf(o, &v, "1");
    EXPECT_EQ(v.real, 9.0);
    // Past the end the name is an ordinary member; the store keeps its size.
    ArgumentsSetProperty(o, &nine, "7");
    EXPECT_EQ(store->m_memberCount, 2u);
    EXPECT_EQ(store->PeekMember(7), nullptr);
    JS_GetOwnPropertyOf(o, &v, "7");
    EXPECT_EQ(v.real, 9.0);

    RValue deleted;
    // Deleting an element leaves its slot in place, and it reads as undefined afterwards, not
    // unset. Index 2 lies just past the two slots and answers 0, unlike an unknown name on a plain
    // object, whose deletion answers 1.
    JS_DeleteProperty(o, &deleted, "0", false);
    EXPECT_EQ(deleted.real, 1.0);
    JS_GetOwnPropertyOf(o, &v, "0");
    EXPECT_EQ(v.kind, KIND_UNDEFINED);
    JS_DeleteProperty(o, &deleted, "2", false);
    EXPECT_EQ(deleted.real, 0.0);

    // An object of the class without a store behaves as an ordinary one.
    ZrObjectBase* bare = AllocObject(4, KIND_UNSET, OBJECT_KIND_STRUCT);
    // The object gets the class name and the read hook but no member 1, so the handlers must check
    // for the store before they use it and fall back to an ordinary member called "0".
    JS_SetStandardHooks(bare);
    bare->m_className = "Arguments";
    bare->SetGetOwnPropertyFn(ArgumentsGetOwnProperty);
    ArgumentsSetProperty(bare, &nine, "0");
    JS_GetOwnPropertyOf(bare, &v, "0");
    EXPECT_EQ(v.real, 9.0);
    JS_DeleteProperty(bare, &deleted, "0", false);
    EXPECT_EQ(deleted.real, 0.0);
}

// A script function whose code asks for an arguments object finds it in
// member 0 of its locals.
int32_t g_SeenLength = -1;
// Both numbers stay at -1 if the builtin is not reached or finds no arguments object, which no
// real count can equal.
int32_t g_SeenElements = -1;

void PeekArgumentsBuiltin(RValue&, CInstance*, CInstance*, int, RValue*)
{
    // This looks at the locals of the frame that is executing, so it gives a meaningful answer
    // just when a script calls it.
    ZrObjectBase* locals = VM_Locals(VM_CurrentExec);
    const RValue* arguments = locals != nullptr ? locals->PeekMember(0) : nullptr;
    if (arguments == nullptr || (arguments->kind & KIND_MASK) != KIND_OBJECT)
        return;
    g_SeenLength = int32_t(Member(arguments->obj, "length")->real);
    g_SeenElements = int32_t(arguments->obj->PeekMember(1)->obj->m_memberCount);
}

TEST(JSArgumentsInCode, AScriptFunctionThatAsksForThemGetsItsArgumentsObject)
{
    GameOptions options = LanguageOptions();
    options.builtins.push_back({"peek_arguments", PeekArgumentsBuiltin, 0});
    Game game(R"(
code txs_Script_f flags=arguments
    call.i peek_arguments 0
    popz.v
    exit.i
end
script txs_Script_f txs_Script_f
)",
              options);
    Value method;
    ASSERT_TRUE(VM_MakeMethodForIndex(&method.v, 100000));
    // The method expects three arguments and gets one. The call pads the list first and builds the
    // arguments object from the padded list, so length is 3 here, while JS_CreateArguments called
    // directly with one argument gives 1.
    SetMember(method.v.obj, "length", Real(3));
    RValue given[1] = {Real(5)};
    Value result;
    g_SeenLength = g_SeenElements = -1;
    EXPECT_EQ(JS_CallFunctionObject(nullptr, nullptr, &result.v, method.v.obj, 1, given), 0);
    // The call was padded to the function's length before the object was made.
    EXPECT_EQ(g_SeenLength, 3);
    EXPECT_EQ(g_SeenElements, 3);
}

// --- Objects of class Array ---

ZrObjectBase* ArrayObject(bool withStore)
{
    // An array in this sense is a struct whose class name is "Array" and whose elements live in a
    // second object held in member 1. The store starts with a count of 0; leaving it out gives the
    // case of an array object that has no elements.
    ZrObjectBase* o = AllocObject(4, KIND_UNSET, OBJECT_KIND_STRUCT);
    JS_SetStandardHooks(o);
    o->m_className = "Array";
    if (withStore)
    {
        ZrObjectBase* store = AllocObject(0, KIND_UNSET, OBJECT_KIND_STRUCT);
        *o->GetOrCreateMember(1) = ObjectValue(store);
    }
    return o;
}

TEST_F(JSErrors, ArrayElementsGrowAndReadOnlyInsideTheirCount)
{
    ZrObjectBase* array = ArrayObject(true);
    ZrObjectBase* store = array->PeekMember(1)->obj;
    RValue one = Real(1);
    RValue six = Real(6);
    ArraySetProperty(array, &one, "0");
    ArraySetProperty(array, &six, "5");
    EXPECT_EQ(store->m_memberCount, 6u);

    RValue arrayValue = ObjectValue(array);
    struct Read
    {
        const char* name;
        RValue key;
        uint32_t kind;
        double value;
    };
    // Writes to 0 and 5 made the count 6, the highest index plus one. The key 5.7 is cut to 5 and
    // finds 6, key 3 falls in the gap, and key 6 is the first one past the end. The value column
    // is compared for real results alone.
    const std::vector<Read> reads = {
        {"first", Real(0), KIND_REAL, 1},
        {"a real key is truncated", Real(5.7), KIND_REAL, 6},
        {"a gap reads undefined", Real(3), KIND_UNDEFINED, 0},
        {"past the end", Real(6), KIND_UNDEFINED, 0},
        {"negative", Real(-1), KIND_UNDEFINED, 0},
        {"far negative", Real(-1e300), KIND_UNDEFINED, 0},
        {"undefined key", UndefinedValue(), KIND_UNDEFINED, 0},
    };
    for (const Read& r : reads)
    {
        SCOPED_TRACE(r.name);
        Value out;
        // The result starts as the real number -5, so a read that returned true without writing
        // its output would show up as the wrong kind or value.
        RValue_SetReal(&out.v, -5);
        EXPECT_TRUE(JS_GetIndexedProperty(&arrayValue, &r.key, &out.v));
        EXPECT_EQ(out.Kind(), r.kind);
        if (r.kind == KIND_REAL)
        {
            EXPECT_EQ(out.v.real, r.value);
        }
    }

    // Length.
    Value length;
    ArrayGetLength(length.v, AsInstancePointer(array), nullptr, 0, nullptr);
    EXPECT_EQ(length.v.real, 6.0);
    RValue two = Real(2);
    Value ignored;
    // Shrinking to 2 drops the elements from index 2 upwards, so index 5, which held 6 before,
    // reads as undefined.
    ArraySetLength(ignored.v, AsInstancePointer(array), nullptr, 1, &two);
    EXPECT_EQ(store->m_memberCount, 2u);
    Value gone;
    RValue five = Real(5);
    EXPECT_TRUE(JS_GetIndexedProperty(&arrayValue, &five, &gone.v));
    EXPECT_EQ(gone.Kind(), KIND_UNDEFINED);
    Value isArray;
    ArrayIsArray(isArray.v, nullptr, nullptr, 1, &arrayValue);
    EXPECT_EQ(isArray.v.real, 1.0);
    RValue plain = ObjectValue(AllocObject(0, KIND_UNSET, OBJECT_KIND_STRUCT));
    ArrayIsArray(isArray.v, nullptr, nullptr, 1, &plain);
    EXPECT_EQ(isArray.v.real, 0.0);

    // A far index moves the end without making the slots in between.
    RValue far = Real(7);
    // 2147483646 is one below the largest 32-bit signed integer, so the count of index plus one
    // still fits. The store keeps few real entries, because filling the gap would take about two
    // billion slots.
    ArraySetProperty(array, &far, "2147483646");
    EXPECT_EQ(store->m_memberCount, 2147483647u);
    EXPECT_LT(store->m_members->Count(), 10);
    // A name beyond any index is an ordinary member.
    ArraySetProperty(array, &far, "99999999999");
    RValue member;
    JS_GetOwnPropertyOf(array, &member, "99999999999");
    EXPECT_EQ(member.real, 7.0);
}

TEST_F(JSErrors, AnArrayObjectWithoutAStoreHasNoElements)
{
    ZrObjectBase* array = ArrayObject(false);
    RValue arrayValue = ObjectValue(array);
    RValue zero = Real(0);
    Value out;
    EXPECT_TRUE(JS_GetIndexedProperty(&arrayValue, &zero, &out.v));
    EXPECT_EQ(out.Kind(), KIND_UNDEFINED);
    RValue one = Real(1);
    ArraySetIndexed(&arrayValue, &zero, &one);
    // With no store to write to, the value becomes an ordinary member named "0". It can be read
    // back by that name, but the length stays 0 because it is not an element.
    ArraySetProperty(array, &one, "0");
    RValue member;
    JS_GetOwnPropertyOf(array, &member, "0");
    EXPECT_EQ(member.real, 1.0);
    Value length;
    ArrayGetLength(length.v, AsInstancePointer(array), nullptr, 0, nullptr);
    EXPECT_EQ(length.v.real, 0.0);
    RValue deleted;
    JS_DeleteProperty(array, &deleted, "0", false);
    EXPECT_EQ(deleted.real, 0.0);
}

TEST_F(JSErrors, IndexedReadsOfOtherObjectsNameAMember)
{
    ZrObjectBase* o = AllocObject(4, KIND_UNSET, OBJECT_KIND_STRUCT);
    SetMember(o, "width", Real(3));
    RValue value = ObjectValue(o);
    RValue key = Str("width");
    RValue unknown = Str("no_member_called_this");
    Value out;
    // For an object that is not an array the key's text is used as a member name. An unknown name,
    // or a base value that is not an object, makes the call return false, whereas an array returns
    // true and undefined for an index it does not have.
    EXPECT_TRUE(JS_GetIndexedProperty(&value, &key, &out.v));
    EXPECT_EQ(out.v.real, 3.0);
    Value none;
    EXPECT_FALSE(JS_GetIndexedProperty(&value, &unknown, &none.v));
    RValue number = Real(1);
    EXPECT_FALSE(JS_GetIndexedProperty(&number, &key, &none.v));
    RValue_Free(&key);
    RValue_Free(&unknown);
}

} // namespace
