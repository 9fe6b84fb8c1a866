// The object layer: properties with attributes along prototype chains,
// accessors, descriptors, engine and struct prototypes, function objects,
// and the hidden builtins of object literals, new, typeof and instanceof.
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_JSError.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_MemberMap.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/Code_TestSupport.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Support/Support_Console.h"
#include "Platform/Platform_OpenHashMap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <string>
#include <vector>

using namespace vmtest;

namespace
{

// Together the three bits are the attributes 7 that a plain assignment gives a new property. A
// property defined with 0 is hidden, read-only and fixed.
constexpr uint32_t E = RVALUE_FLAG_ENUMERABLE;
constexpr uint32_t C = RVALUE_FLAG_CONFIGURABLE;
constexpr uint32_t W = RVALUE_FLAG_WRITABLE;

// Goes through the same function that native constructors use as their construct hook, so the
// tests work on objects set up just as scripts would get them.
ZrObjectBase* PlainObject()
{
    RValue v;
    v.flags = 0;
    ConstructPlainObject(&v, nullptr, nullptr, 0, nullptr);
    return v.obj;
}

// The record is copied as it is, without taking a reference on a string or object inside it.
// Whoever made the original value still has to free it.
RValue WithFlags(RValue v, uint32_t flags)
{
    v.flags = flags;
    return v;
}

RValue ObjectValue(ZrObjectBase* o)
{
    RValue v;
    RValue_SetObject(&v, o);
    return v;
}

// Defines a property and asserts it was taken.
void Define(ZrObjectBase* o, const char* name, RValue v, uint32_t flags)
{
    // The define call takes a pointer it may write through, so it gets a local copy. A failed
    // ASSERT returns from this helper but not from the test that called it, which carries on.
    RValue d = WithFlags(v, flags);
    ASSERT_EQ(JS_DefineOwnPropertyOf(o, name, &d, false), JS_DEFINE_DONE);
}

// A value of another kind, booleans included, turns into -999, a number that no test here expects,
// so a wrong kind fails the comparison instead of passing on leftover bits.
double RealOf(const RValue& v)
{
    return (v.kind & KIND_MASK) == KIND_REAL ? v.real : -999.0;
}

// Returns empty text when f finishes without throwing, so comparing the result with a message also
// checks that something was thrown. Exceptions of other types pass through.
std::string ErrorText(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const ZrTXSException& e)
    {
        return e.Message();
    }
    return "";
}

// A ReferenceError that nobody catches: the runtime error that reports it,
// and the error object that was thrown ("name: message").
std::string ThrownError(const std::function<void()>& f)
{
    // The report is the same for whichever error goes uncaught, so it cannot tell one from
    // another. The class and message come from the object left in VM_Resume, which must be read
    // before another throw replaces it.
    const std::string report = ErrorText(f);
    EXPECT_EQ(report, "Unable to find a handler for exception \nallocated_outside_vm:-1\n");
    const RValue& thrown = VM_Resume.value;
    if ((thrown.kind & KIND_MASK) != KIND_OBJECT || thrown.obj == nullptr)
        return "<nothing thrown>";
    const RValue* name = Member(thrown.obj, "name");
    const RValue* message = Member(thrown.obj, "message");
    if (name == nullptr || message == nullptr)
        return "<not an error object>";
    return std::string(name->str->Text()) + ": " + message->str->Text();
}

// Native accessors that remember the self they ran for.
ZrObjectBase* g_GetterSelf = nullptr;
ZrObjectBase* g_SetterSelf = nullptr;
double g_SetterValue = 0;

// The argument count is added to 42, so a property read that correctly passes no arguments gives
// 42 and one stray argument would give 43.
void NativeGetter(RValue& result, CInstance* self, CInstance*, int argc, RValue*)
{
    g_GetterSelf = SelfObject(self);
    RValue_SetReal(&result, 42.0 + argc);
}

// A setter must receive exactly the assigned value. With another argument count -1 is recorded,
// which the tests do not assign.
void NativeSetter(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    g_SetterSelf = SelfObject(self);
    g_SetterValue = argc == 1 ? args[0].real : -1;
}

GameOptions LanguageOptions()
{
    GameOptions options;
    options.languageBuiltins = true;
    return options;
}

class JSObjects : public ::testing::Test
{
protected:
    // The language builtins must be switched on here, because Call() finds the hidden builtins by
    // name among the registered functions.
    JSObjects() : game("code main\n    exit.i\nend\n", LanguageOptions()) {}
    Game game;
};

TEST_F(JSObjects, APropertyTwoPrototypesUpIsReadThroughTheHookWhereItLives)
{
    ZrObjectBase* o = PlainObject();
    ZrObjectBase* p1 = PlainObject();
    ZrObjectBase* p2 = PlainObject();
    o->m_prototype = p1;
    p1->m_prototype = p2;
    Define(p2, "x", Real(7), E | C | W);
    // The hook is a plain function pointer, so the lambda cannot capture. A static local can be
    // used without a capture.
    static ZrObjectBase* askedWith = nullptr;
    // The replacement records which object it was asked for and passes the request on, so the
    // lookup behaves as usual. It should see p2, the holder of x, and not o, where the search
    // began.
    p2->SetGetOwnPropertyFn(
        [](ZrObjectBase* object, RValue* result, const char* name)
        {
            askedWith = object;
            JS_GetOwnProperty(object, result, name);
        });
    RValue found;
    JS_FindProperty(o, &found, "x");
    EXPECT_EQ(RealOf(found), 7.0);
    EXPECT_EQ(askedWith, p2);
    EXPECT_TRUE(JS_HasProperty(o, "x"));
    EXPECT_FALSE(JS_HasProperty(o, "nothing"));
    RValue none;
    JS_FindProperty(o, &none, "nothing");
    EXPECT_EQ(none.kind, KIND_UNSET);

    // A getter found there runs for the object the read started from.
    ZrObjectBase* pair = NewNativeAccessorPair(NativeGetter, NativeSetter);
    Define(p2, "g", ObjectValue(pair), C);
    g_GetterSelf = nullptr;
    RValue read;
    RValue_SetUndefined(&read);
    JS_GetProperty(o, &read, "g");
    EXPECT_EQ(RealOf(read), 42.0);
    EXPECT_EQ(g_GetterSelf, o);
    // A data property read this way is the reader's own copy.
    RValue text = Str("kept text");
    Define(p2, "s", text, E | C | W);
    // The test's reference is dropped and the property on p2 is overwritten below, so afterwards
    // the string lives on just through copy. A result that merely borrowed the property's string
    // would be left pointing at freed text.
    RValue_Free(&text);
    Value copy;
    JS_GetProperty(o, &copy.v, "s");
    RValue replacement = Real(0);
    JS_SetProperty(p2, &replacement, "s", false);
    EXPECT_EQ(copy.Text(), "kept text");
    // JS_FindProperty does not call it.
    RValue raw;
    JS_FindProperty(o, &raw, "g");
    EXPECT_TRUE(JS_IsAccessorPair(&raw));
}

TEST_F(JSObjects, AssigningThroughAnAccessorOnThePrototypeCallsItsSetter)
{
    ZrObjectBase* o = PlainObject();
    ZrObjectBase* p = PlainObject();
    o->m_prototype = p;
    Define(p, "v", ObjectValue(NewNativeAccessorPair(NativeGetter, NativeSetter)), C);
    g_SetterSelf = nullptr;
    RValue five = Real(5);
    JS_SetProperty(o, &five, "v", false);
    // The setter is found on p but runs for o, the object that was assigned to. The lookup that
    // follows confirms that o did not also gain a property of its own that would hide the
    // accessor.
    EXPECT_EQ(g_SetterSelf, o);
    EXPECT_EQ(g_SetterValue, 5.0);
    RValue own;
    JS_GetOwnPropertyOf(o, &own, "v");
    EXPECT_EQ(own.kind, KIND_UNSET);

    // Anything else becomes an own property with attributes 7, and an own
    // data property keeps its attributes.
    JS_SetProperty(o, &five, "plain", false);
    JS_GetOwnPropertyOf(o, &own, "plain");
    EXPECT_EQ(RealOf(own), 5.0);
    EXPECT_EQ(own.flags, E | C | W);
    // Only the writable bit is set here. Had the assignment gone through the path for new
    // properties, the flags would come back as 7 instead of W.
    Define(o, "kept", Real(1), W);
    RValue six = Real(6);
    JS_SetProperty(o, &six, "kept", false);
    JS_GetOwnPropertyOf(o, &own, "kept");
    EXPECT_EQ(RealOf(own), 6.0);
    EXPECT_EQ(own.flags, W);

    // A read-only property refuses, and with the throw flag says so.
    Define(o, "fixed", Real(1), 0);
    JS_SetProperty(o, &six, "fixed", false);
    JS_GetOwnPropertyOf(o, &own, "fixed");
    EXPECT_EQ(RealOf(own), 1.0);
    // The same refusal that was silent a moment ago raises an error once the last argument is
    // true. The value has already been checked to be still 1.
    EXPECT_EQ(ErrorText([&] { JS_SetProperty(o, &six, "fixed", true); }), "NoMessage");
}

TEST_F(JSObjects, CanPutFollowsWritabilitySettersAndExtensibility)
{
    ZrObjectBase* proto = PlainObject();
    Define(proto, "readonly", Real(1), 0);
    Define(proto, "writable", Real(1), W);
    Define(proto, "getonly", ObjectValue(NewNativeAccessorPair(NativeGetter, nullptr)), C);
    ZrObjectBase* o = PlainObject();
    o->m_prototype = proto;
    Define(o, "own_ro", Real(1), E);
    Define(o, "own_rw", Real(1), W);
    struct Case
    {
        const char* name;
        bool extensible;
        bool expected;
    };
    // The first match along the chain decides: a data property by its writable bit, an accessor by
    // whether it has a setter. So the inherited read-only property blocks the assignment although
    // o itself has no such member. Extensibility matters for "missing", which is found nowhere and
    // can be put just while the object still takes new properties.
    const Case cases[] = {
        {"own_ro", true, false},   {"own_rw", false, true},   {"readonly", true, false},
        {"writable", false, true}, {"getonly", false, false}, {"missing", true, true},
        {"missing", false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + (c.extensible ? " extensible" : " sealed"));
        // Each row sets or clears the flag explicitly, so the outcome does not depend on the row
        // before it.
        if (c.extensible)
            o->m_flags |= OBJECT_FLAG_EXTENSIBLE;
        else
            o->m_flags &= ~OBJECT_FLAG_EXTENSIBLE;
        EXPECT_EQ(JS_CanPut(o, c.name), c.expected);
    }
    // An own accessor with a setter can be put.
    ZrObjectBase* withSetter = PlainObject();
    Define(withSetter, "s", ObjectValue(NewNativeAccessorPair(NativeGetter, NativeSetter)), 0);
    EXPECT_TRUE(JS_CanPut(withSetter, "s"));
}

TEST_F(JSObjects, DefiningFollowsTheAttributesOfTheCurrentProperty)
{
    ZrObjectBase* pair = NewNativeAccessorPair(NativeGetter, NativeSetter);
    struct Case
    {
        const char* name;
        RValue current;
        uint32_t currentFlags;
        RValue wanted;
        uint32_t wantedFlags;
        int expected;
    };
    // "Fixed" means not configurable. Such a property may still take a new value while it is
    // writable, but it may not change its attributes in these rows or turn into an accessor. With
    // the configurable bit set the definition goes through, even one like C to E | W that gives up
    // the configurable bit itself.
    const std::vector<Case> cases = {
        {"same value and attributes", Real(1), 0, Real(1), 0, JS_DEFINE_DONE},
        {"fixed becomes configurable", Real(1), 0, Real(1), C, JS_DEFINE_REFUSED},
        {"fixed becomes enumerable", Real(1), 0, Real(1), E, JS_DEFINE_REFUSED},
        {"fixed read-only takes a new value", Real(1), 0, Real(2), 0, JS_DEFINE_REFUSED},
        {"fixed read-only becomes writable", Real(1), 0, Real(1), W, JS_DEFINE_REFUSED},
        {"fixed read-only bool is never the same", testsupport::Bool(true), 0, testsupport::Bool(true), E,
         JS_DEFINE_REFUSED},
        {"fixed writable takes a new value", Real(1), W, Real(2), W, JS_DEFINE_DONE},
        {"fixed data becomes an accessor", Real(1), W, ObjectValue(pair), 0, JS_DEFINE_REFUSED},
        {"configurable data becomes an accessor", Real(1), C, ObjectValue(pair), C | E, JS_DEFINE_DONE},
        {"configurable takes anything", Real(1), C, Real(3), E | W, JS_DEFINE_DONE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZrObjectBase* o = PlainObject();
        Define(o, "p", c.current, c.currentFlags);
        RValue wanted = WithFlags(c.wanted, c.wantedFlags);
        EXPECT_EQ(JS_DefineOwnProperty(o, "p", &wanted, false), c.expected);
        if (c.expected == JS_DEFINE_REFUSED)
        {
            // The descriptor is built afresh because the first call had a mutable pointer to it.
            // The throw flag changes just the returned code here; JS_DefineOwnProperty itself does
            // not raise the error.
            wanted = WithFlags(c.wanted, c.wantedFlags);
            EXPECT_EQ(JS_DefineOwnProperty(o, "p", &wanted, true), JS_DEFINE_REFUSED_THROW);
        }
    }
    // Switching kind keeps the enumerable and configurable bits only where
    // the current property has them.
    ZrObjectBase* o = PlainObject();
    Define(o, "p", Real(1), C);
    // The current property has C and the new one asks for C | E. What remains is the part both
    // have, C, so the enumerable bit is lost even though the definition succeeds.
    RValue accessor = WithFlags(ObjectValue(pair), C | E);
    JS_DefineOwnProperty(o, "p", &accessor, false);
    RValue now;
    JS_GetOwnPropertyOf(o, &now, "p");
    EXPECT_TRUE(JS_IsAccessorPair(&now));
    EXPECT_EQ(now.flags, C);
    // Two accessors: a report.
    RValue other = WithFlags(ObjectValue(NewNativeAccessorPair(NativeGetter, nullptr)), C);
    EXPECT_EQ(ErrorText([&] { JS_DefineOwnProperty(o, "p", &other, false); }),
              "these are both accessors i guess??");
}

TEST_F(JSObjects, ANonExtensibleObjectTakesNoNewProperty)
{
    ZrObjectBase* o = PlainObject();
    o->m_flags &= ~OBJECT_FLAG_EXTENSIBLE;
    RValue d = WithFlags(Real(1), E | C | W);
    // Both calls are refused by return code, and the read afterwards shows that neither attempt
    // left a half-made property behind.
    EXPECT_EQ(JS_DefineOwnProperty(o, "fresh", &d, false), JS_DEFINE_REFUSED);
    EXPECT_EQ(JS_DefineOwnProperty(o, "fresh", &d, true), JS_DEFINE_REFUSED_THROW);
    RValue own;
    JS_GetOwnPropertyOf(o, &own, "fresh");
    EXPECT_EQ(own.kind, KIND_UNSET);
}

TEST_F(JSObjects, DeletingNeedsAConfigurableProperty)
{
    ZrObjectBase* o = PlainObject();
    Define(o, "length", Real(3), C | W);
    Define(o, "fixed", Real(1), W);
    RValue result;
    // The strict flag is on, yet this works, because strictness matters just when the deletion is
    // refused. The result is a boolean, which keeps its 1 or 0 in the real field.
    JS_DeleteProperty(o, &result, "length", true);
    EXPECT_EQ(result.kind, KIND_BOOL);
    EXPECT_EQ(result.real, 1.0);
    RValue own;
    JS_GetOwnPropertyOf(o, &own, "length");
    EXPECT_EQ(own.kind, KIND_UNSET);
    JS_DeleteProperty(o, &result, "fixed", false);
    EXPECT_EQ(result.real, 0.0);
    EXPECT_EQ(ErrorText([&] { JS_DeleteProperty(o, &result, "fixed", true); }),
              "Trying to delete a non-configurable variable in a strict mode script.");
    // A name nobody uses, or a member that is not set, is deleted at once.
    JS_DeleteProperty(o, &result, "name_never_seen_anywhere", true);
    EXPECT_EQ(result.real, 1.0);
}

TEST_F(JSObjects, DescriptorObjectsAndRecords)
{
    ZrObjectBase* function = NewNativeFunction(NativeGetter, 0, false);
    // Builds the kind of object a script would pass as a property descriptor, one member for each
    // pair in the list.
    auto descriptorObject = [](std::vector<std::pair<const char*, RValue>> members)
    {
        ZrObjectBase* o = PlainObject();
        for (auto& m : members)
            SetMember(o, m.first, m.second);
        return ObjectValue(o);
    };
    RValue record;
    // A data descriptor.
    RValue dataObject = descriptorObject({{"value", Real(5)},
                                          {"writable", testsupport::Bool(true)},
                                          {"enumerable", testsupport::Bool(false)}});
    // A return value of 0 means the object was a valid descriptor and 1 means it was not.
    // Attributes that are absent count as false: configurable is not given, and enumerable is
    // given as false, so just W comes out.
    EXPECT_EQ(JS_ToPropertyDescriptor(&record, &dataObject), 0);
    EXPECT_EQ(RealOf(record), 5.0);
    EXPECT_EQ(record.flags, W);
    EXPECT_TRUE(IsDataDescriptor(&record));
    // An accessor descriptor.
    RValue getOnly = descriptorObject({{"get", ObjectValue(function)}, {"configurable", Real(1)}});
    // The number 1 for configurable counts as true. The getter ends up in member 0 of the pair
    // under the kind KIND_ACCESSOR rather than KIND_OBJECT, so code that reads it has to look for
    // that kind.
    EXPECT_EQ(JS_ToPropertyDescriptor(&record, &getOnly), 0);
    EXPECT_TRUE(IsAccessorDescriptor(&record));
    EXPECT_EQ(record.flags, C);
    EXPECT_EQ(record.obj->PeekMember(0)->kind, KIND_ACCESSOR);
    EXPECT_EQ(record.obj->PeekMember(0)->obj, function);
    // Invalid ones.
    RValue notCallable = descriptorObject({{"get", Real(3)}});
    EXPECT_EQ(JS_ToPropertyDescriptor(&record, &notCallable), 1);
    // A descriptor cannot describe data and an accessor at once, so value next to get makes it
    // invalid.
    RValue both = descriptorObject({{"get", ObjectValue(function)}, {"value", Real(1)}});
    EXPECT_EQ(JS_ToPropertyDescriptor(&record, &both), 1);
    RValue number = Real(1);
    EXPECT_EQ(JS_ToPropertyDescriptor(&record, &number), 1);

    // Back to objects.
    RValue data = WithFlags(Real(9), W | E);
    RValue out;
    RValue_SetUndefined(&out);
    JS_FromPropertyDescriptor(&out, &data);
    ASSERT_EQ(out.kind, KIND_OBJECT);
    // Captures out by reference and looks at out.obj when it is called, so after the second
    // conversion below the same lambda reads the new object.
    auto member = [&](const char* name)
    {
        RValue v;
        JS_GetOwnPropertyOf(out.obj, &v, name);
        return v;
    };
    EXPECT_EQ(RealOf(member("value")), 9.0);
    // The members of the resulting object get attributes 7 themselves. The attributes of the
    // property being described show up as the values of writable, enumerable and configurable
    // instead.
    EXPECT_EQ(member("value").flags, E | C | W);
    EXPECT_EQ(member("writable").kind, KIND_BOOL);
    EXPECT_EQ(member("writable").real, 1.0);
    EXPECT_EQ(member("enumerable").real, 1.0);
    EXPECT_EQ(member("configurable").real, 0.0);
    RValue accessor = WithFlags(ObjectValue(NewNativeAccessorPair(NativeGetter, NativeSetter)), C);
    JS_FromPropertyDescriptor(&out, &accessor);
    EXPECT_EQ(member("get").kind, KIND_OBJECT);
    EXPECT_EQ(member("set").kind, KIND_OBJECT);
    EXPECT_EQ(member("configurable").real, 1.0);
    // Unset with no flags is how a property that does not exist is represented. Converting it must
    // overwrite the object still in out with undefined.
    RValue absent;
    absent.kind = KIND_UNSET;
    absent.flags = 0;
    EXPECT_TRUE(IsAbsentDescriptor(&absent));
    JS_FromPropertyDescriptor(&out, &absent);
    EXPECT_EQ(out.kind, KIND_UNDEFINED);

    // Same values: numbers by value, text by content, objects by identity.
    RValue a = Str("t"), b = Str("t");
    EXPECT_TRUE(SameDescriptorValue(&a, &b));
    RValue_Free(&a);
    RValue_Free(&b);
    RValue n1 = Real(1), n2 = Real(1);
    EXPECT_TRUE(SameDescriptorValue(&n1, &n2));
    RValue o1 = ObjectValue(PlainObject()), o2 = ObjectValue(PlainObject());
    EXPECT_FALSE(SameDescriptorValue(&o1, &o2));
    // Two equal booleans do not count as the same value, unlike two equal numbers. A definition
    // that relies on the value being unchanged therefore does not get through for a boolean.
    RValue t1 = testsupport::Bool(true), t2 = testsupport::Bool(true);
    EXPECT_FALSE(SameDescriptorValue(&t1, &t2));
}

// The first argument carries an array index. ARRAY_INDEX_NONE stands for a read without an index;
// with a real index the getter raises an error, because this property is a single value.
RValue* EngineGetter(ZrObjectBase* self, ZrObjectBase*, RValue* result, int, RValue** args)
{
    g_GetterSelf = self;
    if (args[0]->i64 != ARRAY_INDEX_NONE)
        RuntimeError("trying to index a property which is not an array");
    RValue_SetReal(result, 11);
    return result;
}

TEST_F(JSObjects, EngineObjectsOfAClassShareOnePrototype)
{
    static const EngineAccessor table[] = {{"speed_of_thing", EngineGetter, nullptr}};
    ZrObjectBase* slot = nullptr;
    ZrObjectBase* a = AllocObject(4, KIND_UNSET, OBJECT_KIND_STRUCT);
    ZrObjectBase* b = AllocObject(4, KIND_UNSET, OBJECT_KIND_STRUCT);
    // The slot starts as null. The first call creates the prototype and stores it there, and the
    // second call, for another object of the class, finds it filled and links to the same one.
    BuildPrototype(a, &slot, "Thing", "ThingPrototype", table, 1);
    BuildPrototype(b, &slot, "Thing", "ThingPrototype", table, 1);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(a->m_prototype, slot);
    EXPECT_EQ(b->m_prototype, slot);
    EXPECT_EQ(slot->m_prototype, nullptr);
    EXPECT_STREQ(slot->m_className, "ThingPrototype");
    EXPECT_STREQ(a->m_className, "Thing");
    EXPECT_EQ(a->GetOwnPropertyFn(), JS_GetOwnProperty);
    const RValue* toString = Member(slot, "toString");
    ASSERT_NE(toString, nullptr);
    EXPECT_EQ(toString->flags, C | W);
    // The accessor reads for the object; without a setter it is read-only.
    Value read;
    // The id is not found on a itself, so the read goes on to the accessor in the prototype, which
    // runs with a as its self and puts 11 in the result.
    a->GetMemberRef(Variable_FindInstance("speed_of_thing"), &read.v);
    EXPECT_EQ(read.v.real, 11.0);
    EXPECT_EQ(g_GetterSelf, a);
    // Fetches the accessor cell from the prototype directly, so that the write meets the table
    // entry whose setter is null. That has to end in an error and not in replacing the accessor.
    RValue* cell = slot->PeekMember(Variable_FindInstance("speed_of_thing"));
    RValue two = Real(2);
    EXPECT_EQ(ErrorText([&] { WriteValueOrProperty(cell, &two, a, ARRAY_INDEX_NONE); }),
              "Unable to set property");
    // Without a slot there is no prototype.
    ZrObjectBase* lone = AllocObject(4, KIND_UNSET, OBJECT_KIND_STRUCT);
    // Passing no slot means there is nowhere to keep a shared prototype, so none is built and the
    // object stays without one, even though a table is supplied.
    BuildPrototype(lone, nullptr, "Lone", "LonePrototype", table, 1);
    EXPECT_EQ(lone->m_prototype, nullptr);
}

TEST_F(JSObjects, StructsShareAPrototypeWhoseToStringListsTheirMembers)
{
    RValue a, b;
    a.flags = b.flags = 0;
    MakeStructValue(&a);
    MakeStructValue(&b);
    // MakeStructValue creates the object and Object_InitStruct then links it to the prototype, so
    // the calls have to come in this order. Both structs must end up with the same global
    // prototype.
    Object_InitStruct(&a);
    Object_InitStruct(&b);
    ASSERT_NE(g_pStructPrototype, nullptr);
    EXPECT_EQ(a.obj->m_prototype, g_pStructPrototype);
    EXPECT_EQ(b.obj->m_prototype, g_pStructPrototype);
    EXPECT_STREQ(g_pStructPrototype->m_className, "[[Object]]");
    EXPECT_STREQ(a.obj->m_className, "Object");

    Value text;
    MethodToString(text.v, AsInstancePointer(a.obj), nullptr, 0, nullptr);
    // The opening and the closing part each bring their own space, so a struct without members
    // shows two spaces between the braces.
    EXPECT_EQ(text.Text(), "{  }");
    RValue undefined;
    RValue_SetUndefined(&undefined);
    SetMember(a.obj, "b", undefined);
    MethodToString(text.v, AsInstancePointer(a.obj), nullptr, 0, nullptr);
    EXPECT_EQ(text.Text(), "{ b : undefined }");
    // A member that refers back to a struct being turned into text.
    SetMember(b.obj, "back", a);
    // Marks a as being turned into text right now, as it would be if the printing had started
    // there. When b is printed and reaches a, the warning takes its place. The mark has to be
    // removed with the same position, or later texts would still find a in progress.
    const int at = TextVisited_Add(a.obj);
    MethodToString(text.v, AsInstancePointer(b.obj), nullptr, 0, nullptr);
    TextVisited_Remove(at, a.obj);
    EXPECT_EQ(text.Text(), "{ back : \"Warning: recursive struct found\" }");
}

// A linked list of structs printed whole (string(), show_debug_message):
// its first 256 nodes and a mark for the rest, however long it is.
TEST_F(JSObjects, TheTextOfALongChainOfStructsIsCut)
{
    // The expected text is one opening for each level up to the limit, the quoted mark where the
    // next struct would have been, and the same number of closings.
    std::string expected;
    for (int i = 0; i < kMaxValueNesting; ++i)
        expected += "{ next : ";
    expected += "\"Warning: nesting too deep\"";
    for (int i = 0; i < kMaxValueNesting; ++i)
        expected += " }";
    RValue head;
    head.flags = 0;
    RValue_SetReal(&head, 0);
    // The list is built from its tail: the innermost node's next is the number 0, and each new
    // node points at the one made before it. The last node made is the head, 20000 levels above
    // the end and far past the limit.
    for (int i = 0; i < 20000; ++i)
    {
        RValue node;
        node.flags = 0;
        MakeStructValue(&node);
        Object_InitStruct(&node);
        SetMember(node.obj, "next", head);
        head = node;
    }
    char* text = nullptr;
    RValue_ToNewString(&text, &head, 16);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), expected);
    // The text is a buffer that now belongs to the caller and must be released with MemFree. The
    // count checked next has to be back at 0, which shows that the cut path also took its structs
    // off the visited list.
    MemFree(text);
    EXPECT_EQ(TextVisited_Count(), 0);
}

// The untyped first argument is the test's own vector, handed through unchanged by StructToJson. A
// member that should have been skipped would appear in it as an extra entry.
void AddToList(void* json, const char* name, const RValue* value)
{
    static_cast<std::vector<std::string>*>(json)->push_back(std::string(name) + "=" +
                                                            std::to_string(int(value->real)));
}

TEST_F(JSObjects, StructToJsonSkipsUnsetMembersAndFunctions)
{
    ZrObjectBase* o = PlainObject();
    SetMember(o, "kept", Real(1));
    SetMember(o, "method", ObjectValue(NewNativeFunction(NativeGetter, 0, false)));
    // Creates the member without giving it a value. It is then present in the map but unset, so a
    // walk over the members meets it and has to pass over it.
    o->GetOrCreateMemberByName("unset");
    std::vector<std::string> added;
    StructToJson(o, &added, AddToList);
    EXPECT_EQ(added, std::vector<std::string>{"kept=1"});
}

TEST_F(JSObjects, NativeFunctionObjectsAndInstanceTests)
{
    // The second argument becomes the length member and the third decides whether the function can
    // construct. With false the construct hook stays null, which is what the new builtin checks.
    ZrObjectBase* f = NewNativeFunction(NativeGetter, 2, true);
    EXPECT_STREQ(f->m_className, "Function");
    const RValue* length = Member(f, "length");
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length->real, 2.0);
    EXPECT_EQ(length->flags, 0u);
    auto* ref = static_cast<CScriptRef*>(f);
    EXPECT_EQ(ref->m_construct, ConstructPlainObject);
    EXPECT_EQ(ref->m_instanceOf, NativeFunctionInstanceOf);
    EXPECT_EQ(static_cast<CScriptRef*>(NewNativeFunction(NativeGetter, 0, false))->m_construct, nullptr);

    // instanceof tests member 0 against the value's chain, the value excluded.
    ZrObjectBase* prototype = PlainObject();
    ZrObjectBase* instance = PlainObject();
    ZrObjectBase* grandchild = PlainObject();
    instance->m_prototype = prototype;
    grandchild->m_prototype = instance;
    RValue number = Real(1);
    RValue instanceValue = ObjectValue(instance);
    RValue grandValue = ObjectValue(grandchild);
    RValue prototypeValue = ObjectValue(prototype);
    // The hook has three answers: 0 for not an instance, 1 for an instance, and 2 when member 0
    // holds no prototype to compare with. The number gives 0 even though no prototype is set yet,
    // so the value's kind is checked first.
    EXPECT_EQ(NativeFunctionInstanceOf(f, &number), 0);
    EXPECT_EQ(NativeFunctionInstanceOf(f, &instanceValue), 2);
    RValue* slot = f->GetOrCreateMember(0);
    *slot = prototypeValue;
    // For instance the first step up the chain reaches the prototype, for grandchild the second
    // step does. The prototype itself gives 0, because the search starts above the value and not
    // at it.
    EXPECT_EQ(NativeFunctionInstanceOf(f, &instanceValue), 1);
    EXPECT_EQ(NativeFunctionInstanceOf(f, &grandValue), 1);
    EXPECT_EQ(NativeFunctionInstanceOf(f, &prototypeValue), 0);

    // JS_Construct gives the new struct member 0 as prototype.
    RValue made;
    RValue_SetUndefined(&made);
    // The prototype comes from member 0 of the function, which was set above. The construct hook
    // still makes an ordinary struct, so the class name stays "Object".
    JS_Construct(&made, f, nullptr, 0, nullptr);
    ASSERT_EQ(made.kind, KIND_OBJECT);
    EXPECT_EQ(made.obj->m_prototype, prototype);
    EXPECT_STREQ(made.obj->m_className, "Object");
}

// --- Hidden builtins ---

void Call(const char* name, RValue& result, std::vector<RValue> args, ZrObjectBase* self = nullptr)
{
    // Finds the builtin by name and calls it directly, without a script. The self pointer is
    // passed as other as well, so both name the same object in these tests. The arguments are a
    // copy, so a caller cannot see what a builtin does to them; the test of the delete builtin
    // makes the call itself for that reason. If the name is unknown the ASSERT returns and result
    // is left as it was.
    int index = -1;
    ASSERT_TRUE(FindFunctionIndex(name, &index)) << name;
    BuiltinEntry* entry = nullptr;
    BuiltinFn function = nullptr;
    int argc = 0;
    GetBuiltinEntry(index, &entry, &function, &argc);
    function(result, AsInstancePointer(self), AsInstancePointer(self), int(args.size()), args.data());
}

TEST_F(JSObjects, TheHiddenBuiltinsAreRegisteredInTheirOrder)
{
    const char* const names[] = {
        "@@NewTXSObject@@",
        "@@NewTXSArray@@",
        "@@This@@",
        "@@Global@@",
        "@@try_hook@@",
        "@@try_unhook@@",
        "@@throw@@",
        "@@finish_catch@@",
        "@@finish_finally@@",
        "$PRINT",
        "$FAIL",
        "$ERROR",
        "ERROR",
        "testFailed",
        "@@typeof@@",
        "@@new@@",
        "@@delete@@",
        "exception_unhandled_handler",
        "@@instanceof@@",
        "@@Null@@",
        "@@NullObject@@",
        "@@Other@@",
        "@@GetInstance@@",
        "@@GlobalScope@@",
        "@@NewObject@@",
        "@@NewProperty@@",
        "@@CopyStatic@@",
    };
    // Starting from -1, the first name must have index 0 and the 27th index 26. An entry added in
    // between would shift the ones after it. Since previous takes the index actually found, one
    // extra entry is reported once and not again for each later name.
    int previous = -1;
    for (const char* name : names)
    {
        int index = -1;
        ASSERT_TRUE(FindFunctionIndex(name, &index)) << name;
        EXPECT_EQ(index, previous + 1) << name;
        previous = index;
    }
}

TEST_F(JSObjects, TypeOfNamesEveryKind)
{
    ZrObjectBase* method = NewNativeFunction(NativeGetter, 0, false);
    RValue array;
    array.flags = 0;
    array.kind = KIND_ARRAY;
    array.arr = NewArrayObject();
    // A null value and an object value whose pointer is null are different kinds. The table holds
    // both, since both have to be named "object", and the second must not be followed to find its
    // class.
    RValue null;
    null.i64 = 0;
    null.flags = 0;
    null.kind = KIND_NULL;
    struct Case
    {
        RValue value;
        const char* name;
    };
    // The three number kinds share one name, and unset is named like undefined. A function object
    // is an object too, so it has to be told apart before the general answer "object". Arrays and
    // raw pointers have no name of their own here.
    const std::vector<Case> cases = {
        {Real(1), "number"},
        {testsupport::Int32(1), "number"},
        {testsupport::Int64(1), "number"},
        {testsupport::Undefined(), "undefined"},
        {testsupport::Unset(), "undefined"},
        {ObjectValue(method), "function"},
        {ObjectValue(PlainObject()), "object"},
        {ObjectValue(nullptr), "object"},
        {null, "object"},
        {testsupport::Bool(false), "boolean"},
        {array, "[[unknown]]"},
        {testsupport::Ptr(nullptr), "[[unknown]]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Value result;
        Call("@@typeof@@", result.v, {c.value});
        EXPECT_EQ(result.Text(), c.name);
    }
    Value text;
    RValue s = Str("s");
    Call("@@typeof@@", text.v, {s});
    EXPECT_EQ(text.Text(), "string");
    RValue_Free(&s);
    RValue_Free(&array);
}

TEST_F(JSObjects, InstanceOfChecksItsOperands)
{
    ZrObjectBase* f = NewNativeFunction(NativeGetter, 0, true);
    ZrObjectBase* prototype = PlainObject();
    *f->GetOrCreateMember(0) = ObjectValue(prototype);
    ZrObjectBase* instance = PlainObject();
    instance->m_prototype = prototype;

    Value result;
    // The constructor is the first argument and the tested value the second, the reverse of how
    // the expression is written.
    Call("@@instanceof@@", result.v, {ObjectValue(f), ObjectValue(instance)});
    EXPECT_EQ(result.v.kind, KIND_BOOL);
    EXPECT_EQ(result.v.real, 1.0);
    Call("@@instanceof@@", result.v, {ObjectValue(f), Real(3)});
    EXPECT_EQ(result.v.real, 0.0);
    // A null object as the constructor quietly gives false, while a number in the same place
    // raises an error in the table below.
    Call("@@instanceof@@", result.v, {ObjectValue(nullptr), ObjectValue(instance)});
    EXPECT_EQ(result.v.real, 0.0);

    struct Case
    {
        const char* name;
        RValue constructor;
        RValue value;
        const char* message;
    };
    ZrObjectBase* noHook = NewNativeFunction(NativeGetter, 0, false);
    static_cast<CScriptRef*>(noHook)->m_instanceOf = nullptr;
    ZrObjectBase* noPrototype = NewNativeFunction(NativeGetter, 0, false);
    // The rows go one step further each time: not an object, an object but not a function, a
    // function without the hook, and a function whose member 0 holds no prototype. The last one is
    // the case where NativeFunctionInstanceOf answers 2, and the builtin turns that answer into an
    // error.
    const std::vector<Case> cases = {
        {"number", Real(1), ObjectValue(instance),
         "Trying to look for instances of something which isn't an object"},
        {"plain struct", ObjectValue(PlainObject()), ObjectValue(instance),
         "Trying to find instances of something which isn't a function (2)"},
        {"no hook", ObjectValue(noHook), ObjectValue(instance),
         "Trying to find instances of something which isn't a function (1)"},
        {"no prototype", ObjectValue(noPrototype), ObjectValue(instance),
         "Left-hand side of instanceof is not an object"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Value r;
        EXPECT_EQ(ErrorText([&] { Call("@@instanceof@@", r.v, {c.constructor, c.value}); }), c.message);
    }
    // Operands that do not exist throw a ReferenceError, which nobody catches here.
    Value r;
    // The unset operand is the second argument, yet the message says lhs, because the tested value
    // stands on the left in the script. The next call leaves out the constructor and gets rhs.
    EXPECT_EQ(ThrownError(
                  [&] {
                      Call("@@instanceof@@", r.v, {ObjectValue(f), testsupport::Unset()});
                  }),
              "ReferenceError: lhs of instanceof does not exist");
    EXPECT_EQ(ThrownError(
                  [&] {
                      Call("@@instanceof@@", r.v, {testsupport::Unset(), ObjectValue(instance)});
                  }),
              "ReferenceError: rhs of instanceof does not exist");
}

TEST_F(JSObjects, NewConstructsThroughTheConstructHook)
{
    ZrObjectBase* f = NewNativeFunction(NativeGetter, 0, true);
    Value made;
    // The first argument is the function to construct with, and the ones after it are meant for
    // the constructor.
    Call("@@new@@", made.v, {ObjectValue(f), Real(1)});
    ASSERT_EQ(made.Kind(), KIND_OBJECT);
    EXPECT_STREQ(made.v.obj->m_className, "Object");
    EXPECT_EQ(made.v.obj->GetOwnPropertyFn(), JS_GetOwnProperty);

    struct Case
    {
        const char* name;
        RValue constructor;
        const char* message;
    };
    // The three messages separate a function that cannot construct, an object that is no function,
    // and a value that is no object. Here they are runtime errors with their own text; just the
    // unset value below becomes a thrown ReferenceError.
    const std::vector<Case> cases = {
        {"no construct hook", ObjectValue(NewNativeFunction(NativeGetter, 0, false)),
         "Trying to construct something that does not have a constructor"},
        {"plain struct", ObjectValue(PlainObject()), "Trying to construct something that isn't a function"},
        {"number", Real(4), "Trying to construct something which isn't an object"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Value r;
        EXPECT_EQ(ErrorText([&] { Call("@@new@@", r.v, {c.constructor}); }), c.message);
    }
    Value r;
    EXPECT_EQ(ThrownError([&] { Call("@@new@@", r.v, {testsupport::Unset()}); }),
              "ReferenceError: Trying to find a constructor which does not exist");
}

TEST_F(JSObjects, AStructLiteralsNamesAreReadAgainWhenTheTextAtTheirAddressChanges)
{
    // One name record rewritten in place between literals: each literal
    // must get the member its text names now, not the one the address
    // named before.
    RValue name = Str("literal_first");
    // The record's own characters are overwritten, so the address of the name stays the same while
    // its text changes. The check that follows makes sure the replacement fits: the names used are
    // 13 characters long, so strcpy stays inside the buffer.
    char* text = const_cast<char*>(name.str->Text());
    ASSERT_GE(strlen(text), strlen("literal_other"));
    struct Case
    {
        const char* text;
        double value;
    };
    // The second row repeats the name, so it may be answered from what was remembered. The third
    // changes it, the fourth goes back to the first name, and the fifth brings one not seen
    // before. Remembering by address alone would put the third value under literal_first.
    const Case cases[] = {
        {"literal_first", 1}, {"literal_first", 2}, {"literal_other", 3}, {"literal_first", 4}, {"literal_fresh", 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        strcpy(text, c.text);
        Value object;
        Call("@@NewObject@@", object.v, {name, Real(c.value)});
        ASSERT_EQ(object.Kind(), KIND_OBJECT);
        ASSERT_EQ(object.v.obj->m_members->Count(), 1);
        const RValue* member = Member(object.v.obj, c.text);
        ASSERT_NE(member, nullptr);
        EXPECT_EQ(member->real, c.value);
        // The lookup by name and the lookup by the id registered for that name must reach the same
        // slot, which shows that the literal stored the member under the right id.
        EXPECT_EQ(object.v.obj->PeekMember(Variable_GetOrAddInstance(c.text)), member);
    }
    RValue_Free(&name);
}

TEST_F(JSObjects, AStructLiteralHasEachNamedMemberOnceWithTheLastValueGivenForIt)
{
    // Names as the string table gives them (constant records, kept for the
    // process as the table's are), as a counted string and as a number. The
    // literal is made twice, so the second one finds every name cached.
    static std::vector<RefString*> keptConstants;
    auto constant = [](const char* text) {
        RefString* record = RefString::Make(text);
        record->MarkConstant();
        keptConstants.push_back(record);
        RValue v;
        v.str = record;
        v.flags = 0;
        v.kind = KIND_STRING;
        return v;
    };
    const RValue a = constant("literal_a");
    const RValue b = constant("literal_b");
    const RValue c = constant("literal_c");
    RValue counted = Str("literal_counted");
    RValue text = Str("member text");
    Value inner;
    Call("@@NewTXSArray@@", inner.v, {Real(1), Real(2)});
    RefDynamicArrayOfRValue* array = inner.v.arr;
    // The array must start without an owner, or the check below that the literal gives it owner 77
    // would prove nothing.
    ASSERT_EQ(array->owner, 0);
    ZrObjectBase* child = PlainObject();
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE(pass);
        // While this scope lives, 77 is the owner that running code stands for. The first pass
        // changes the array's owner from 0 to 77; in the second pass it already is 77.
        ArrayOwnerScope running(int64_t(77));
        // The reference counts are taken before the literal is made, so the checks inside can
        // expect exactly one more and the checks after it the old number again.
        const int32_t textRefs = text.str->refs;
        const int32_t arrayRefs = array->refs;
        {
            Value literal;
            // The twelve arguments are six pairs of name and value. literal_a appears twice, first
            // with 1 and then with the array, so five members remain. The number 5 used as a name
            // becomes the member "5".
            Call("@@NewObject@@", literal.v,
                 {a, Real(1), b, text, a, inner.v, counted, ObjectValue(child), Real(5), Real(6), c,
                  testsupport::Undefined()});
            ASSERT_EQ(literal.Kind(), KIND_OBJECT);
            ZrObjectBase* o = literal.v.obj;
            EXPECT_STREQ(o->m_className, "Object");
            EXPECT_EQ(o->m_prototype, g_pObjectPrototype);
            EXPECT_EQ(o->GetOwnPropertyFn(), JS_GetOwnProperty);
            ASSERT_NE(o->m_members, nullptr);
            EXPECT_EQ(o->m_members->Count(), 5);
            const RValue* ma = Member(o, "literal_a");
            const RValue* mb = Member(o, "literal_b");
            const RValue* mc = Member(o, "literal_c");
            const RValue* mCounted = Member(o, "literal_counted");
            const RValue* mNumber = Member(o, "5");
            for (const RValue* m : {ma, mb, mc, mCounted, mNumber})
            {
                ASSERT_NE(m, nullptr);
                EXPECT_EQ(m->flags, E | C | W);
            }
            // The second value given for a name replaced the first.
            ASSERT_EQ(ma->kind, KIND_ARRAY);
            EXPECT_EQ(ma->arr, array);
            EXPECT_EQ(array->refs, arrayRefs + 1);
            // The running code claimed the array that had no owner.
            EXPECT_EQ(array->owner, 77);
            ASSERT_EQ(mb->kind, KIND_STRING);
            EXPECT_EQ(mb->str, text.str);
            EXPECT_EQ(text.str->refs, textRefs + 1);
            EXPECT_EQ(mCounted->kind, KIND_OBJECT);
            EXPECT_EQ(mCounted->obj, child);
            EXPECT_EQ(mNumber->real, 6.0);
            EXPECT_EQ(mc->kind, KIND_UNDEFINED);
            // Dropping the struct gives every reference back.
            o->Free(false);
            // The struct has been freed by hand, so the wrapper is set to undefined to keep it
            // from touching the dead object when it goes out of scope.
            literal.v.kind = KIND_UNDEFINED;
        }
        EXPECT_EQ(text.str->refs, textRefs);
        EXPECT_EQ(array->refs, arrayRefs);
    }

    // A struct retired with its small map kept, made again by the next
    // literal: the kept map takes the new members.
    Value first;
    Call("@@NewObject@@", first.v, {a, Real(1), b, Real(2)});
    ZrObjectBase* retired = first.v.obj;
    MemberMap* keptMap = retired->m_members;
    // The argument true retires the struct but keeps its member map, where false was used above.
    // The next literal is expected to get the same object and the same map back, so the map must
    // have been emptied: literal_a from the first use may not be found in it.
    retired->Free(true);
    first.v.kind = KIND_UNDEFINED;
    Value second;
    Call("@@NewObject@@", second.v, {c, Real(3)});
    ASSERT_EQ(second.v.obj, retired);
    EXPECT_EQ(second.v.obj->m_members, keptMap);
    EXPECT_EQ(second.v.obj->m_members->Count(), 1);
    EXPECT_EQ(Member(second.v.obj, "literal_c")->real, 3.0);
    EXPECT_EQ(second.v.obj->PeekMember(Variable_GetOrAddInstance("literal_a")), nullptr);
    RValue_Free(&counted);
    RValue_Free(&text);
}

TEST_F(JSObjects, AnOldStructLiteralRemembersTheYoungObjectsItsMembersHold)
{
    // A literal made where new objects are old (while the game data file
    // loads) that holds young objects: only the write barrier tells a young
    // collection that they are reachable.
    ZrObjectBase* child = PlainObject();
    Value inner;
    Call("@@NewTXSArray@@", inner.v, {Real(1)});
    RefDynamicArrayOfRValue* array = inner.v.arr;
    // Both objects have to be young and the remembered set of generation 0 has to exist, or the
    // checks below would not exercise the barrier.
    ASSERT_EQ(child->m_generation, 0);
    ASSERT_EQ(array->m_generation, 0);
    ASSERT_NE(g_GCGenerations[0].remembered, nullptr);
    RValue childName = Str("literal_old_child");
    RValue arrayName = Str("literal_old_array");
    // Raised around the one call, so that just the literal is created in generation 4. It is put
    // back before the next ASSERT, because a failure there leaves the test and would otherwise
    // leave later objects being made old.
    g_GC.newObjectGeneration = 4;
    Value literal;
    Call("@@NewObject@@", literal.v, {childName, ObjectValue(child), arrayName, inner.v});
    g_GC.newObjectGeneration = 0;
    ASSERT_EQ(literal.Kind(), KIND_OBJECT);
    EXPECT_EQ(literal.v.obj->m_generation, 4);
    // What is recorded is the young object itself and not the old struct that holds it. Flag and
    // set are checked together, since a flag without an entry would mark the object as remembered
    // while the set does not have it.
    for (ZrObjectBase* young : {child, static_cast<ZrObjectBase*>(array)})
    {
        EXPECT_NE(young->m_flags & OBJECT_FLAG_REMEMBERED, 0u);
        EXPECT_NE(g_GCGenerations[0].remembered->Find(young), nullptr);
    }
    EXPECT_EQ(Member(literal.v.obj, "literal_old_child")->obj, child);
    EXPECT_EQ(Member(literal.v.obj, "literal_old_array")->arr, array);
    RValue_Free(&childName);
    RValue_Free(&arrayName);
}

TEST_F(JSObjects, LiteralsAccessorPairsAndScopeReferences)
{
    Value object;
    RValue name = Str("width");
    Call("@@NewObject@@", object.v, {name, Real(3)});
    // The name can be freed as soon as the literal exists, because the struct keeps the member
    // under an id and not under this string.
    RValue_Free(&name);
    ASSERT_EQ(object.Kind(), KIND_OBJECT);
    const RValue* width = Member(object.v.obj, "width");
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->real, 3.0);
    EXPECT_EQ(width->flags, E | C | W);
    Value empty;
    Call("@@NewObject@@", empty.v, {});
    ASSERT_EQ(empty.Kind(), KIND_OBJECT);
    // A struct without members may have no map yet or an empty one. Both are accepted, so code
    // that walks the members has to allow for a null map.
    EXPECT_EQ(empty.v.obj->m_members == nullptr || empty.v.obj->m_members->Count() == 0, true);

    Value array;
    RValue text = Str("b");
    Call("@@NewTXSArray@@", array.v, {Real(1), text});
    // After this the array element holds the remaining reference to the text, so reading it below
    // shows that the array took one of its own.
    RValue_Free(&text);
    ASSERT_EQ(array.Kind(), KIND_ARRAY);
    ASSERT_EQ(array.v.arr->length, 2);
    EXPECT_EQ(array.v.arr->items[0].real, 1.0);
    EXPECT_STREQ(array.v.arr->items[1].str->Text(), "b");

    ZrObjectBase* getter = NewNativeFunction(NativeGetter, 0, false);
    ZrObjectBase* setter = NewNativeFunction(NativeSetter, 0, false);
    Value pair;
    // The setter is passed first and the getter second, but in the pair the getter is member 0 and
    // the setter member 1. Mixing up the two orders would run the setter on a read.
    Call("@@NewProperty@@", pair.v, {ObjectValue(setter), ObjectValue(getter)});
    ASSERT_TRUE(JS_IsAccessorPair(&pair.v));
    EXPECT_EQ(pair.v.obj->PeekMember(0)->obj, getter);
    EXPECT_EQ(pair.v.obj->PeekMember(0)->kind, KIND_ACCESSOR);
    EXPECT_EQ(pair.v.obj->PeekMember(1)->obj, setter);
    Value getOnly;
    Call("@@NewProperty@@", getOnly.v, {testsupport::Undefined(), ObjectValue(getter)});
    EXPECT_EQ(getOnly.v.obj->PeekMember(1)->kind, KIND_UNDEFINED);

    ZrObjectBase* self = PlainObject();
    Value v;
    Call("@@This@@", v.v, {}, self);
    EXPECT_EQ(v.v.obj, self);
    Call("@@Other@@", v.v, {}, self);
    EXPECT_EQ(v.v.obj, self);
    Call("@@Global@@", v.v, {});
    EXPECT_EQ(v.v.obj, g_pGlobalObject);
    Call("@@GlobalScope@@", v.v, {});
    EXPECT_EQ(v.v.obj, g_pGlobalObject);
    Call("@@Null@@", v.v, {});
    EXPECT_EQ(v.Kind(), KIND_NULL);
    Call("@@NullObject@@", v.v, {});
    // The null object is an object value with a null pointer, unlike the null value above, which
    // has a kind of its own. Checking the kind alone is therefore not enough before following the
    // pointer.
    EXPECT_EQ(v.Kind(), KIND_OBJECT);
    EXPECT_EQ(v.v.obj, nullptr);
    // The id -1 means the calling instance. The game in this test has no instance 100123, and the
    // answer for that is a null object and not an error.
    Call("@@GetInstance@@", v.v, {Real(-1)}, self);
    EXPECT_EQ(v.v.obj, self);
    Call("@@GetInstance@@", v.v, {Real(100123)}, self);
    EXPECT_EQ(v.v.obj, nullptr);

    RValue doomed = Str("gone");
    std::vector<RValue> args = {doomed};
    Value deleted;
    int index = -1;
    FindFunctionIndex("@@delete@@", &index);
    BuiltinEntry* entry = nullptr;
    BuiltinFn function = nullptr;
    int argc = 0;
    GetBuiltinEntry(index, &entry, &function, &argc);
    // Called without the helper, because the builtin changes its argument in place and the helper
    // would pass a copy. The string is released by the call, so doomed, which still holds the old
    // pointer, must not be freed again.
    function(deleted.v, nullptr, nullptr, 1, args.data());
    EXPECT_EQ(args[0].kind, KIND_UNDEFINED);
    EXPECT_EQ(deleted.Kind(), KIND_UNDEFINED);
}

TEST_F(JSObjects, TheTestHarnessOutputsNeverReadTheirTextAsAFormat)
{
    TErrStreamConsole log;
    tagIConsole* saved = g_pMainLog;
    // The output goes to a console object that keeps its text. The old log is put back right after
    // the call, before log goes out of scope and leaves the global pointing at nothing.
    g_pMainLog = &log;
    // Used as a format, this text would make the print function look for arguments that were not
    // passed, and %n would even write through one. It has to come out character for character.
    RValue text = Str("50% %s %n done");
    Value r;
    Call("$PRINT", r.v, {text});
    g_pMainLog = saved;
    EXPECT_STREQ(log.Text(), "50% %s %n done");
    for (const char* name : {"$FAIL", "$ERROR", "ERROR", "testFailed"})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(ErrorText([&] { Call(name, r.v, {text}); }), "50% %s %n done");
    }
    RValue_Free(&text);
}

// Scripts that construct: C carries the constructor flag (bit 31 of its code
// index), plain does not.
TEST(JSConstructors, NewTXSObjectMakesTheGlobalOfAScriptAndRunsIt)
{
    GameOptions options;
    options.languageBuiltins = true;
    // The value 0x80000000 is bit 31 with code index 0 below it, which is the first code entry,
    // txs_Script_C. The constructor copies its argument into self.x, so x shows both that the code
    // ran and which object it ran for.
    Game game(R"(
code txs_Script_C args=1
    push.v argument.argument0
    pop.v.v self.x
    exit.i
end
code txs_Script_plain
    exit.i
end
script txs_Script_C 0x80000000
script txs_Script_plain txs_Script_plain
)",
              options);
    Script_Prepare();
    ZrObjectBase* caller = PlainObject();
    Value made;
    // The number 100000 names the first script and 100001 the second. The 8 that follows it
    // becomes argument0 of the constructor. The new object takes the script's name as its class
    // and the script's static struct as its prototype.
    Call("@@NewTXSObject@@", made.v, {Real(100000), Real(8)}, caller);
    ASSERT_EQ(made.Kind(), KIND_OBJECT);
    ZrObjectBase* object = made.v.obj;
    EXPECT_STREQ(object->m_className, "txs_Script_C");
    CScript* script = Script_Get(0);
    ASSERT_NE(script->m_staticStruct, nullptr);
    EXPECT_EQ(object->m_prototype, script->m_staticStruct);
    const RValue* x = Member(object, "x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->real, 8.0);
    // The global C now holds the constructor's method; a second new finds it.
    const RValue* global = game.Global("C");
    ASSERT_NE(global, nullptr);
    ASSERT_EQ(global->kind & KIND_MASK, KIND_OBJECT);
    ZrObjectBase* method = global->obj;
    EXPECT_EQ(method->m_flags & OBJECT_FLAG_CONSTRUCTOR, OBJECT_FLAG_CONSTRUCTOR);
    Value second;
    Call("@@NewTXSObject@@", second.v, {Real(100000), Real(9)}, caller);
    EXPECT_EQ(game.Global("C")->obj, method);
    EXPECT_NE(second.v.obj, object);

    // A function that does not construct.
    Value r;
    // 100001 is a script but lacks the constructor bit, and 5 is not a function at all. The unset
    // value is a third case: it throws a ReferenceError instead of a runtime error.
    EXPECT_EQ(ErrorText([&] { Call("@@NewTXSObject@@", r.v, {Real(100001)}, caller); }),
              "target function for 'new' must be a constructor");
    EXPECT_EQ(ErrorText([&] { Call("@@NewTXSObject@@", r.v, {Real(5)}, caller); }),
              "Trying to construct something that isn't a function");
    EXPECT_EQ(ThrownError([&] { Call("@@NewTXSObject@@", r.v, {testsupport::Unset()}, caller); }),
              "ReferenceError: Trying to find a constructor which does not exist");

    // Statics are copied into the prototype once.
    ZrObjectBase* statics = script->m_staticStruct;
    SetMember(statics, "count", Real(3));
    ZrObjectBase* self = PlainObject();
    ZrObjectBase* prototype = PlainObject();
    self->m_prototype = prototype;
    // The copy goes into the prototype of self, not into self, so that the objects sharing the
    // prototype see the statics.
    Call("@@CopyStatic@@", r.v, {Real(100000)}, self);
    const RValue* count = Member(prototype, "count");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->real, 3.0);
    // With the statics marker set, nothing more is copied.
    *prototype->GetOrCreateMember(JS_STATICS_MARKER_ID) = Real(1);
    // The source is changed to 4, so a second copy would be visible. The prototype must still say
    // 3, because the marker says that its statics are already in place.
    SetMember(statics, "count", Real(4));
    Call("@@CopyStatic@@", r.v, {Real(0)}, self);
    EXPECT_EQ(Member(prototype, "count")->real, 3.0);
}

// Accessors whose functions are scripts run them for the object read or
// written; a setter whose code asks for an arguments object gets one.
TEST(JSScriptAccessors, ScriptGettersAndSettersRunForTheObject)
{
    GameOptions options;
    options.languageBuiltins = true;
    // The getter returns its own self, so the value read tells which object it ran for. The setter
    // passes its argument to a recording builtin, which notes the self as well. Its arguments flag
    // makes the call build an arguments object, and argument0 must still arrive.
    Game game(R"(
code txs_Script_get
    call.i "@@This@@" 0
    ret.v
end
code txs_Script_set args=1 flags=arguments
    push.v argument.argument0
    call.i record 1
    popz.v
    exit.i
end
script txs_Script_get txs_Script_get
script txs_Script_set txs_Script_set
)",
              options);
    Value getter, setter;
    ASSERT_TRUE(VM_MakeMethodForIndex(&getter.v, 100000));
    ASSERT_TRUE(VM_MakeMethodForIndex(&setter.v, 100001));
    Value pair;
    // The setter goes first here too. Both are methods made from script indices, 100000 for the
    // getter and 100001 for the setter.
    Call("@@NewProperty@@", pair.v, {setter.v, getter.v});
    ZrObjectBase* prototype = PlainObject();
    Define(prototype, "p", pair.v, C);
    ZrObjectBase* o = PlainObject();
    o->m_prototype = prototype;

    Value read;
    JS_GetProperty(o, &read.v, "p");
    ASSERT_EQ(read.Kind(), KIND_OBJECT);
    // The accessor lives on the prototype, but the read started from o, and o is what the script
    // must see as its self.
    EXPECT_EQ(read.v.obj, o);

    // Calls recorded earlier are dropped, so the count of 1 below means that the assignment ran
    // the setter once and not twice.
    ClearRecorded();
    RValue five = Real(5);
    JS_SetProperty(o, &five, "p", false);
    ASSERT_EQ(Recorded().size(), 1u);
    EXPECT_EQ(Recorded()[0].arguments[0].real, 5.0);
    EXPECT_EQ(Recorded()[0].self, AsInstancePointer(o));
}

} // namespace
