#include "Code_JSTestObjects.h"
#include "Code_TestSupport.h"

#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_InstanceLookupArg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

double Add3(double a, int32_t b, bool c) { return a + b + (c ? 100 : 0); }
const char* Echo(const char* text) { return text; }
bool IsUndefined(const RValue& v) { return RValue_Kind(&v) == KIND_UNDEFINED; }
int64_t ArgCount(BuiltinCall& call) { return call.argc; }
void SetsNothing(double) {}
const char* Nothing() { return nullptr; }

RValue Call(BuiltinFn fn, std::initializer_list<RValue> in)
{
    RValue args[8];
    int n = 0;
    for (const RValue& v : in)
        args[n++] = v;
    RValue result;
    RValue_SetReal(&result, -1.0);
    fn(result, nullptr, nullptr, n, args);
    return result;
}

RValue Real(double d)
{
    RValue v;
    RValue_SetReal(&v, d);
    return v;
}

// A parameter kind that records when it is read, in either reader form.
struct Traced
{
    int index;
};
struct TracedWithSite
{
    int index;
};
std::vector<std::string> g_reads;

ZrObjectBase* g_resolved = nullptr;
ObjectOrTarget g_named{};
void ResolveTarget(TargetObject owner) { g_resolved = owner.object; }
void NameTarget(ObjectOrTarget owner) { g_named = owner; }
void TargetThenNumber(TargetObject, double) {}
void ReadsInOrder(Traced, TracedWithSite, Traced) {}
// Reads its second argument only when the first is true, its third before it.
double ReadsWhenAsked(bool read, BuiltinLazyArg<int32_t> first, BuiltinLazyArg<int32_t> second)
{
    if (!read)
        return -2.0;
    const int32_t b = second.Get();
    return first.Get() + b;
}

} // namespace

template <> struct BuiltinArgReader<Traced>
{
    static Traced Read(RValue*, int i)
    {
        g_reads.push_back("plain " + std::to_string(i));
        return Traced{i};
    }
};
template <> struct BuiltinArgReader<TracedWithSite>
{
    static TracedWithSite Read(const BuiltinCallSite& site, RValue*, int i)
    {
        g_reads.push_back("site " + std::to_string(i) + (site.self != nullptr ? " self" : ""));
        return TracedWithSite{i};
    }
};

namespace
{

TEST(BuiltinBind, ArgumentsAreReadByTypeAndResultsStoredByKind)
{
    RValue r = Call(Builtin_Bind<Add3>, {Real(1.5), Real(2.9), Real(1)});
    EXPECT_EQ(RValue_Kind(&r), KIND_REAL);
    EXPECT_DOUBLE_EQ(r.real, 103.5); // 2.9 read as int32 2

    RValue text;
    MakeStringValue(&text, "hello");
    r = Call(Builtin_Bind<Echo>, {text});
    ASSERT_EQ(RValue_Kind(&r), KIND_STRING);
    EXPECT_STREQ(r.str->text, "hello");
    ReleaseValue(&r);
    ReleaseValue(&text);

    r = Call(Builtin_Bind<ArgCount>, {Real(1), Real(2), Real(3)});
    EXPECT_EQ(RValue_Kind(&r), KIND_INT64);
    EXPECT_EQ(r.i64, 3);

    r = Call(Builtin_Bind<SetsNothing>, {Real(1)});
    EXPECT_DOUBLE_EQ(r.real, -1.0); // void leaves the result alone
    r = Call(Builtin_Bind<Nothing>, {});
    EXPECT_EQ(RValue_Kind(&r), KIND_UNDEFINED);
}

TEST(BuiltinBind, MissingArgumentsReadAsUndefined)
{
    RValue r = Call(Builtin_Bind<IsUndefined>, {});
    EXPECT_EQ(RValue_Kind(&r), KIND_BOOL);
    EXPECT_TRUE(r.real != 0.0);
}

TEST(BuiltinBind, ReadersThatTakeTheCallSiteAreReadInTurnWithTheOthers)
{
    g_reads.clear();
    RValue args[3] = {Real(0), Real(0), Real(0)};
    RValue result;
    Builtin_Bind<ReadsInOrder>(result, reinterpret_cast<CInstance*>(&result), nullptr, 3, args);
    EXPECT_EQ(g_reads, (std::vector<std::string>{"plain 0", "site 1 self", "plain 2"}));
}

// The object an argument names: a struct or instance value names its own
// object; a number is a target, resolved against the caller's self and other
// (TargetObject) or kept as a number (ObjectOrTarget).
TEST(BuiltinBind, ObjectOrTargetArguments)
{
    ZrObjectBase* self = AllocObject(2, KIND_UNSET, OBJECT_KIND_STRUCT);
    ZrObjectBase* other = AllocObject(2, KIND_UNSET, OBJECT_KIND_STRUCT);
    ZrObjectBase* named = AllocObject(2, KIND_UNSET, OBJECT_KIND_STRUCT);
    auto resolve = [&](RValue arg) {
        RValue result;
        g_resolved = reinterpret_cast<ZrObjectBase*>(&result); // not a value it can take
        Builtin_Bind<ResolveTarget>(result, AsInstancePointer(self), AsInstancePointer(other), 1, &arg);
        return g_resolved;
    };
    EXPECT_EQ(resolve(testsupport::Object(named)), named);
    EXPECT_EQ(resolve(Real(-1)), self);
    EXPECT_EQ(resolve(Real(-2.7)), other); // read as an int32, like any target
    EXPECT_EQ(resolve(Real(-5)), g_pGlobalObject);
    EXPECT_EQ(resolve(Real(100000)), nullptr); // no instance by that id

    RValue arg = testsupport::Object(named);
    RValue result;
    Builtin_Bind<NameTarget>(result, nullptr, nullptr, 1, &arg);
    EXPECT_TRUE(g_named.isObject);
    EXPECT_EQ(g_named.object, named);
    arg = Real(3.9);
    Builtin_Bind<NameTarget>(result, nullptr, nullptr, 1, &arg);
    EXPECT_FALSE(g_named.isObject);
    EXPECT_EQ(g_named.target, 3);
    // A null object value is an object value naming nothing, not target 0.
    arg = testsupport::Object(nullptr);
    ASSERT_EQ(RValue_Kind(&arg), KIND_OBJECT);
    Builtin_Bind<NameTarget>(result, nullptr, nullptr, 1, &arg);
    EXPECT_TRUE(g_named.isObject);
    EXPECT_EQ(g_named.object, nullptr);
    EXPECT_EQ(resolve(testsupport::Object(nullptr)), nullptr);

    // A value that is neither an object nor a number is reported as the
    // builtin's argument, before the next argument is read.
    testsupport::RunningBuiltin running("fn");
    RValue bad[2] = {testsupport::OfKind(KIND_UNDEFINED), testsupport::OfKind(KIND_UNDEFINED)};
    EXPECT_EQ(testsupport::ErrorOf([&] { Builtin_Bind<TargetThenNumber>(result, nullptr, nullptr, 2, bad); })
                  .rfind("fn argument 1 incorrect type (undefined)", 0),
              0u);
    EXPECT_EQ(testsupport::ErrorOf([&] { Builtin_Bind<NameTarget>(result, nullptr, nullptr, 0, nullptr); })
                  .rfind("fn argument 1 incorrect type (undefined)", 0),
              0u);

    self->Free(false);
    other->Free(false);
    named->Free(false);
}

TEST(BuiltinBind, LazyArgumentsAreReadOnlyWhenAskedInTheOrderAsked)
{
    testsupport::RunningBuiltin running("fn");
    const RValue bad = testsupport::OfKind(KIND_UNDEFINED);
    RValue r;
    EXPECT_EQ(testsupport::ErrorOf([&] { r = Call(Builtin_Bind<ReadsWhenAsked>, {Real(0), bad, bad}); }), "");
    EXPECT_DOUBLE_EQ(r.real, -2.0);
    r = Call(Builtin_Bind<ReadsWhenAsked>, {Real(1), Real(2.5), Real(40)});
    EXPECT_DOUBLE_EQ(r.real, 42.0);
    EXPECT_EQ(testsupport::ErrorOf([&] { Call(Builtin_Bind<ReadsWhenAsked>, {Real(1), bad, bad}); })
                  .rfind("fn argument 3 incorrect type (undefined)", 0),
              0u);
}

} // namespace

namespace
{

// A table of things for BuiltinThing: index to thing, each with a serial
// of its own.
struct Thing
{
    uint64_t serial;
};
std::vector<Thing*> g_things;
uint64_t g_thingSerial = 0;
struct ThingTable
{
    using Thing = ::Thing;
    static Thing* Find(int32_t index)
    {
        return index >= 0 && index < int32_t(g_things.size()) ? g_things[size_t(index)] : nullptr;
    }
    static uint64_t Serial(const Thing* t) { return t->serial; }
};
void MakeThing(size_t index)
{
    if (g_things.size() <= index)
        g_things.resize(index + 1, nullptr);
    delete g_things[index];
    g_things[index] = new Thing{++g_thingSerial};
}
void DestroyThing(size_t index)
{
    delete g_things[index];
    g_things[index] = nullptr;
}

std::vector<std::string> g_order;
// valueOf of the test's struct: what game code could do (the thing at
// index 0 replaced by a new one), then 7.
void ReplacesThingZero(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    g_order.push_back("valueOf");
    MakeThing(0);
    RValue_SetReal(&result, 7.0);
}
void GivesText(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    g_order.push_back("toString");
    DestroyThing(1);
    SetStringValue(&result, "text");
}

std::string g_body;
std::string Plain(const RValue& v)
{
    if (RValue_Kind(&v) == KIND_STRING)
        return "\"" + std::string(v.str->Text()) + "\"";
    if (RValue_Kind(&v) == KIND_REAL)
        return std::to_string(int(v.real));
    return "kind " + std::to_string(RValue_Kind(&v));
}
void WritesAValue(BuiltinThing<ThingTable> thing, const BuiltinPlain<>& value)
{
    g_order.push_back("body");
    g_body = (thing.Get() != nullptr ? "thing " : "no thing ") + std::to_string(thing.Index()) + ", " +
             Plain(value.Value());
}
BuiltinWant TextForEleven(int32_t type)
{
    return type == 11 ? BuiltinWant::Text : BuiltinWant::Number;
}
void WritesByType(int32_t type, const BuiltinPlainBy<0, TextForEleven>& value)
{
    g_order.push_back("body");
    g_body = Plain(value.Value());
}

// A struct argument is converted while the arguments are read, before the
// body runs: the body gets the plain value (a number, or the text when an
// earlier argument asks for one), never the struct; a thing named by a
// handle is looked up again once every argument is read, and is none when
// what the conversion ran replaced or destroyed it.
TEST(BuiltinBind, StructsAreConvertedBeforeTheBodyAndThingsLookedUpAgain)
{
    testsupport::RunningBuiltin running("fn");
    testsupport::JSObjects objects;
    ZrObjectBase* hostile = objects.Struct({{"valueOf", ReplacesThingZero}, {"toString", GivesText}});
    MakeThing(0);
    MakeThing(1);

    const struct
    {
        const char* what;
        BuiltinFn fn;
        RValue args[2];
        const char* body;
        std::vector<std::string> order;
    } cases[] = {
        {"plain values", Builtin_Bind<WritesAValue>, {Real(0), Real(3)}, "thing 0, 3", {"body"}},
        {"the thing replaced",
         Builtin_Bind<WritesAValue>,
         {Real(0), testsupport::Object(hostile)},
         "no thing 0, 7",
         {"valueOf", "body"}},
        {"another thing",
         Builtin_Bind<WritesAValue>,
         {Real(1), testsupport::Object(hostile)},
         "thing 1, 7",
         {"valueOf", "body"}},
        {"read as text",
         Builtin_Bind<WritesByType>,
         {Real(11), testsupport::Object(hostile)},
         "\"text\"",
         {"toString", "body"}},
        {"read as a number",
         Builtin_Bind<WritesByType>,
         {Real(1), testsupport::Object(hostile)},
         "7",
         {"valueOf", "body"}},
    };
    for (const auto& c : cases)
    {
        MakeThing(1);
        g_order.clear();
        RValue args[2] = {c.args[0], c.args[1]};
        RValue result;
        RValue_SetUndefined(&result);
        c.fn(result, nullptr, nullptr, 2, args);
        EXPECT_EQ(g_body, c.body) << c.what;
        EXPECT_EQ(g_order, c.order) << c.what;
    }
    for (size_t i = 0; i < g_things.size(); ++i)
        DestroyThing(i);
}

// A thing table whose builtins refuse a handle naming nothing before they
// read anything after it.
struct RefusingTable : ThingTable
{
    static void Refuse(int32_t index) { RuntimeError("no thing %d", index); }
};
void RefusedFirst(BuiltinThing<RefusingTable>, double)
{
    g_order.push_back("body");
}
// valueOf of a struct that destroys thing 1, then 7.
void DestroysThingOne(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    g_order.push_back("valueOf");
    DestroyThing(1);
    RValue_SetReal(&result, 7.0);
}
// Reads its value only for a thing that exists, and sets the thing found
// again after the read.
void SetsWhenFound(int32_t index, BuiltinLazyArg<double> value)
{
    g_order.push_back("body");
    g_body = "none";
    Builtin_ReadFor([&] { return ThingTable::Find(index); }, [&] { return value.Get(); },
                    [&](Thing* t, double v)
                    { g_body = "serial " + std::to_string(t->serial) + ", " + std::to_string(int(v)); });
}

// A later argument is read only for a thing that exists, and the thing is
// found again after the read (what the conversion ran may have destroyed or
// replaced it); a thing that refuses a missing handle does so before any
// later argument converts.
TEST(BuiltinBind, LaterArgumentsAreReadOnlyForAThingThatExists)
{
    testsupport::RunningBuiltin running("fn");
    testsupport::JSObjects objects;
    ZrObjectBase* replaces = objects.Struct({{"valueOf", ReplacesThingZero}});
    ZrObjectBase* destroys = objects.Struct({{"valueOf", DestroysThingOne}});
    const struct
    {
        const char* what;
        BuiltinFn fn;
        RValue args[2];
        const char* error;
        std::vector<std::string> order;
    } cases[] = {
        {"found, its value read",
         Builtin_Bind<SetsWhenFound>,
         {Real(0), testsupport::Object(replaces)},
         "",
         {"body", "valueOf"}},
        {"missing, nothing read",
         Builtin_Bind<SetsWhenFound>,
         {Real(5), testsupport::Object(replaces)},
         "",
         {"body"}},
        {"destroyed by the read",
         Builtin_Bind<SetsWhenFound>,
         {Real(1), testsupport::Object(destroys)},
         "",
         {"body", "valueOf"}},
        {"refused first",
         Builtin_Bind<RefusedFirst>,
         {Real(5), testsupport::Object(replaces)},
         "no thing 5",
         {}},
        {"not refused",
         Builtin_Bind<RefusedFirst>,
         {Real(1), testsupport::Object(replaces)},
         "",
         {"valueOf", "body"}},
    };
    for (const auto& c : cases)
    {
        MakeThing(0);
        MakeThing(1);
        g_order.clear();
        g_body.clear();
        RValue args[2] = {c.args[0], c.args[1]};
        RValue result;
        RValue_SetUndefined(&result);
        EXPECT_EQ(testsupport::ErrorOf([&] { c.fn(result, nullptr, nullptr, 2, args); }), c.error) << c.what;
        EXPECT_EQ(g_order, c.order) << c.what;
    }
    // What the body took: the thing as found after the read.
    MakeThing(0);
    const uint64_t before = g_things[0]->serial;
    RValue args[2] = {Real(0), testsupport::Object(replaces)};
    RValue result;
    RValue_SetUndefined(&result);
    Builtin_Bind<SetsWhenFound>(result, nullptr, nullptr, 2, args);
    EXPECT_EQ(g_body, "serial " + std::to_string(before + 1) + ", 7");
    MakeThing(1);
    args[0] = Real(1);
    args[1] = testsupport::Object(destroys);
    Builtin_Bind<SetsWhenFound>(result, nullptr, nullptr, 2, args);
    EXPECT_EQ(g_body, "none");
    for (size_t i = 0; i < g_things.size(); ++i)
        DestroyThing(i);
}

} // namespace
