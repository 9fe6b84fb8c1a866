// Declarative builtin bindings. A builtin is written as an ordinary function
// whose parameter list declares its script arguments by type, and
// Builtin_Bind<F> turns it into a BuiltinFn that reads them with the
// argument accessors (which report a wrong kind by the builtin's name) and
// stores what it returns in the result:
//
//     double InstanceCreateDepth(float x, float y, int32_t depth, int32_t object);
//     RegisterBuiltin("instance_create_depth", Builtin_Bind<InstanceCreateDepth>, 4);
//
// Every argument is read, left to right, before the function runs, but
// for the lazy ones it declares (BuiltinLazyArg, below): those a builtin
// reads only on some paths, or after something the conversion could see
// (a random draw, a check that refuses the call). Reading a struct as a
// number or a text runs game code (its valueOf or toString), which may
// destroy anything of the game's: so a body that has found or taken
// something never runs game code through a conversion, every such
// conversion is made while the arguments are read or at a lazy read, and
// what a body looks up it looks up after them.
//
// Parameter types: double, float, int32_t, uint32_t, int64_t, bool,
// const char* (text valid until the string scratch is rewound), const
// RValue& (the argument as it is: for a body that stores it or tests its
// kind, never one that converts it), BuiltinPlain (the argument made a
// plain value before the body: a struct as the number or text the body
// would convert it to, also by the kind an earlier argument picks),
// BuiltinThing (a thing named by a handle, looked up once every argument is
// read, and refused when the handle no longer names what it named as the
// call began), ObjectOrTarget (below; TargetObject, its resolved form, is
// in Code_InstanceLookupArg.h) and BuiltinLazyArg<T> (an argument read as a
// T only where and when the function asks, through the builtin's own door;
// one it never asks for is never converted). A first parameter of type
// BuiltinCall& gives the call itself (result, self, other, argc, args) for
// builtins that need them or take a variable number of arguments; what
// such a body reads of args itself it reads before it looks anything up,
// or it makes them plain first (BuiltinPlainArgs, as a hand-written
// builtin does), or it reads one where it needs it through its door
// (BuiltinReadArg), holding nothing it looked up, and finds what it needs
// again (Builtin_ReadThenFind).
// Arguments the caller did not pass read as undefined, as BuiltinArgs does.
//
// Return types: void (the result is left as the caller set it), double
// (real), bool (bool), int64_t (int64), const char* (a new string; null
// gives undefined), std::string (a new string) and RValue (moved into the
// result).
#pragma once

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_GCHeld.h"
#include "Files/Code/Code_RValue.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

// The arguments padded with undefined values up to N: a builtin reads its
// arguments by index and the accessors do not check the count; a call with
// fewer arguments than a builtin reads (a method value or script_execute can
// make one) therefore sees the missing ones as undefined, so the accessors
// report them by name instead of reading past the caller's array.
template <int N> class BuiltinArgs
{
public:
    // args itself when it holds N arguments; otherwise a copy of its argc
    // values (not owned: the caller's array keeps them alive) followed by
    // undefined values up to N.
    RValue* Get(RValue* args, int argc)
    {
        if (argc >= N)
            return args;
        int i = 0;
        for (; i < argc; ++i)
            m_values[i] = args[i];
        for (; i < N; ++i)
            RValue_SetUndefined(&m_values[i]);
        return m_values;
    }

private:
    RValue m_values[N > 0 ? N : 1];
};

struct BuiltinCall
{
    RValue& result;
    CInstance* self;
    CInstance* other;
    int argc;
    RValue* args; // at least as many as the function declares
};

// The caller's self and other, for argument kinds resolved against them.
struct BuiltinCallSite
{
    CInstance* self;
    CInstance* other;
};

// An argument naming the object a builtin works on: a struct or instance
// value names its own object; any other value is read as a target number
// (self, other, all, global, an object index or an instance id).
struct ObjectOrTarget
{
    bool isObject;        // the value is a struct or instance value
    ZrObjectBase* object; // its object (which a null object value leaves null)
    int32_t target;       // the target number otherwise
};

// What the arguments read so far gave, for an argument whose reading an
// earlier one decides (the 32-bit integers, by index).
template <int N> struct BuiltinReadState
{
    int32_t ints[N > 0 ? N : 1];
};

// A reader has Read(a, i), or Read(site, a, i) when it needs the caller,
// or Read(state, a, i) when it needs what earlier arguments gave.
template <typename T> struct BuiltinArgReader;
template <> struct BuiltinArgReader<double>
{
    static double Read(RValue* a, int i) { return GetArgReal(a, i); }
};
template <> struct BuiltinArgReader<float>
{
    static float Read(RValue* a, int i) { return GetArgFloat(a, i); }
};
template <> struct BuiltinArgReader<int32_t>
{
    static int32_t Read(RValue* a, int i) { return GetArgInt32(a, i); }
};
template <> struct BuiltinArgReader<uint32_t>
{
    static uint32_t Read(RValue* a, int i) { return GetArgUInt32(a, i); }
};
template <> struct BuiltinArgReader<int64_t>
{
    static int64_t Read(RValue* a, int i) { return GetArgInt64(a, i); }
};
template <> struct BuiltinArgReader<bool>
{
    static bool Read(RValue* a, int i) { return GetArgBool(a, i); }
};
template <> struct BuiltinArgReader<const char*>
{
    static const char* Read(RValue* a, int i) { return GetArgString(a, i); }
};
template <> struct BuiltinArgReader<const RValue&>
{
    static const RValue& Read(RValue* a, int i) { return a[i]; }
};
template <> struct BuiltinArgReader<ObjectOrTarget>
{
    static ObjectOrTarget Read(RValue* a, int i)
    {
        if (RValue_Kind(&a[i]) == KIND_OBJECT)
            return ObjectOrTarget{true, a[i].obj, 0};
        return ObjectOrTarget{false, nullptr, GetArgInt32(a, i)};
    }
};

// An argument made a plain value before the body runs: a struct (whose
// conversion runs game code) becomes the number or the text the body's own
// conversion would make of it, which the accessors then convert without
// running any; any other argument is the argument itself. Value() is what
// the body converts, stores or hands to engine code that converts it.
class BuiltinPlainValue
{
public:
    BuiltinPlainValue(RValue* args, int index, BuiltinWant want) : m_original(&args[index])
    {
        m_made = Builtin_MakePlain(&m_plain, args, index, want);
    }
    BuiltinPlainValue(BuiltinPlainValue&& other) noexcept
        : m_original(other.m_original), m_plain(other.m_plain), m_made(other.m_made)
    {
        other.m_made = false;
    }
    ~BuiltinPlainValue()
    {
        if (m_made)
            RValue_Free(&m_plain);
    }
    BuiltinPlainValue(const BuiltinPlainValue&) = delete;
    BuiltinPlainValue& operator=(const BuiltinPlainValue&) = delete;
    BuiltinPlainValue& operator=(BuiltinPlainValue&&) = delete;

    const RValue& Value() const { return m_made ? m_plain : *m_original; }
    const RValue* Ptr() const { return &Value(); }
    // Whether the argument was made plain (Value() is then its own copy).
    bool Made() const { return m_made; }
    // (So that a body written for the argument as it is takes it as well.)
    operator const RValue&() const { return Value(); }

private:
    const RValue* m_original;
    RValue m_plain;
    bool m_made;
};

// Made for the want W (a number by default: BuiltinPlain<BuiltinWant::Text>
// for a text).
template <BuiltinWant W = BuiltinWant::Number> class BuiltinPlain : public BuiltinPlainValue
{
public:
    BuiltinPlain(RValue* args, int index) : BuiltinPlainValue(args, index, W) {}
};
template <BuiltinWant W> struct BuiltinArgReader<BuiltinPlain<W>>
{
    static BuiltinPlain<W> Read(RValue* a, int i) { return BuiltinPlain<W>(a, i); }
};

// Made for the want that Pick chooses from the 32-bit integer argument K
// read before it (a buffer data type: a text for the string types, a
// number for the others).
template <int K, BuiltinWant (*Pick)(int32_t)> class BuiltinPlainBy : public BuiltinPlainValue
{
public:
    BuiltinPlainBy(RValue* args, int index, int32_t picker) : BuiltinPlainValue(args, index, Pick(picker)) {}
};
template <int K, BuiltinWant (*Pick)(int32_t)> struct BuiltinArgReader<BuiltinPlainBy<K, Pick>>
{
    template <int N> static BuiltinPlainBy<K, Pick> Read(const BuiltinReadState<N>& state, RValue* a, int i)
    {
        static_assert(K < N, "the picking argument is one of the function's");
        return BuiltinPlainBy<K, Pick>(a, i, state.ints[K]);
    }
};

// An argument's text form made in the argument phase: a string as it is,
// any other value as its text (a struct's toString runs there, and those of
// an array's elements), for a body that prints or keeps the text.
class BuiltinText
{
public:
    explicit BuiltinText(const RValue* v)
    {
        RValue_SetUndefined(&m_value);
        SetOwnedStringValue(&m_value, RValue_ToStringRecord(v));
    }
    BuiltinText(BuiltinText&& other) noexcept : m_value(other.m_value) { RValue_SetUndefined(&other.m_value); }
    ~BuiltinText() { RValue_Free(&m_value); }
    BuiltinText(const BuiltinText&) = delete;
    BuiltinText& operator=(const BuiltinText&) = delete;
    BuiltinText& operator=(BuiltinText&&) = delete;

    const RValue& Value() const { return m_value; }
    const char* Text() const { return m_value.str != nullptr ? m_value.str->Text() : ""; }

private:
    RValue m_value;
};
template <> struct BuiltinArgReader<BuiltinText>
{
    static BuiltinText Read(RValue* a, int i) { return BuiltinText(&a[i]); }
};

// The arguments of a builtin that reads them itself, made plain at once
// (each struct as the number, or with Text the text, its conversion gives;
// game code runs here), for a body that looks things up and reads its
// arguments in between: it reads Args() as it would have read its own.
// The copies are held (roots) while the body runs. Every value is copied
// before the first conversion runs, so the values may be the elements of
// an array a conversion empties: the later ones convert as they were.
template <int Inline = 8> class BuiltinPlainArgs
{
public:
    // Arguments the caller did not pass, up to atLeast, read as undefined.
    BuiltinPlainArgs(const RValue* args, int argc, int atLeast = 0, BuiltinWant want = BuiltinWant::Number)
        : BuiltinPlainArgs(args, argc, atLeast, {want})
    {
    }
    // Each position made plain for its own want (a text where the body reads
    // one); positions past the list take its last.
    BuiltinPlainArgs(const RValue* args, int argc, int atLeast, std::initializer_list<BuiltinWant> wants)
    {
        const int count = argc > atLeast ? argc : atLeast;
        // (The builtin's argument phase: a door.)
        const CodeDoor arguments;
        // All of them or the game's error for want of memory: a body reads
        // as many as it was given.
        if (!m_values.Reserve(count))
            MemoryManager::ReportAllocationFailure(sizeof(RValue) * size_t(count));
        for (int i = 0; i < count; ++i)
        {
            RValue* copy = m_values.Add();
            if (copy == nullptr)
                break; // (reported above, where nothing raises)
            if (i < argc)
                RValue_Copy(copy, &args[i]);
        }
        const int made = m_values.Count() < argc ? m_values.Count() : argc;
        for (int i = 0; i < made; ++i)
        {
            const BuiltinWant want = wants.size() == 0 ? BuiltinWant::Number
                                     : size_t(i) < wants.size() ? wants.begin()[i]
                                                                : wants.end()[-1];
            RValue plain;
            if (Builtin_MakePlain(&plain, m_values.Data(), i, want))
            {
                RValue_Free(m_values.At(i));
                *m_values.At(i) = plain;
            }
        }
    }
    RValue* Args() { return m_values.Data(); }
    int Count() const { return m_values.Count(); }

private:
    GCHeldValues<Inline> m_values;
};

// Whether making value plain for want runs game code: a struct, or an
// array that holds one (its elements are converted one by one).
inline bool Builtin_PlainingRunsCode(const RValue* value, BuiltinWant want)
{
    if (want == BuiltinWant::AsIs)
        return false;
    if (RValue_Kind(value) != KIND_ARRAY || value->arr == nullptr)
        return Builtin_ConversionRunsCode(value);
    const RefDynamicArrayOfRValue* array = value->arr;
    for (int32_t i = 0; array->items != nullptr && i < array->length; ++i)
        if (Builtin_ConversionRunsCode(&array->items[i]))
            return true;
    return false;
}

// out (held, undefined) becomes value made plain for want (game code runs
// here, in a door): a struct as its number or text, an array as a new array
// of its elements made so (every element copied before the first converts:
// one may empty the array, and the others convert as they were); any other
// value as it is.
inline void Builtin_MakePlainValue(RValue* out, const RValue* value, BuiltinWant want)
{
    const RefDynamicArrayOfRValue* array = RValue_Kind(value) == KIND_ARRAY ? value->arr : nullptr;
    if (array == nullptr || array->items == nullptr || want == BuiltinWant::AsIs)
    {
        BuiltinPlainArgs<1> plain(value, 1, 0, want);
        RValue_Copy(out, plain.Args());
        return;
    }
    BuiltinPlainArgs<16> elements(array->items, array->length, 0, want);
    RefDynamicArrayOfRValue* made = NewArrayObject();
    RValue_Free(out);
    out->arr = made;
    out->flags = 0;
    out->kind = KIND_ARRAY;
    for (int32_t i = 0; i < elements.Count(); ++i)
        made->Append(&elements.Args()[i]);
}

// A native property's setter (PropertyFn) whose value converts, wrapped so
// that it is given the value made plain for W (Builtin_MakePlainValue) in
// place of the value itself, before it looks anything up: what a struct's
// valueOf or toString does then (destroy anything, empty the array the
// value is) cannot reach what the setter holds, and the setter uses what it
// read. Its self is held (a root) while the value converts. An object of
// the kind Keep is one the setter takes as it is (kBuiltinKeepObjects:
// every object; only an array's elements convert).
constexpr int32_t kBuiltinKeepObjects = -2;
template <PropertyFn Set, BuiltinWant W, int32_t Keep = -1>
RValue* BuiltinPlainSetter(ZrObjectBase* self, ZrObjectBase* other, RValue* result, int argc, RValue** args)
{
    const RValue* value = args[0];
    const bool object = RValue_Kind(value) == KIND_OBJECT && value->obj != nullptr;
    const bool kept = object && (Keep == kBuiltinKeepObjects || (Keep >= 0 && value->obj->m_kind == Keep));
    if (kept || !Builtin_PlainingRunsCode(value, W))
        return Set(self, other, result, argc, args);
    GCHeldValues<2> held;
    RValue* heldSelf = self != nullptr ? held.Add() : nullptr;
    if (heldSelf != nullptr)
        RValue_SetObject(heldSelf, self);
    RValue* plain = held.Add();
    if (plain == nullptr)
        return result;
    Builtin_MakePlainValue(plain, value, W);
    RValue* plainArgs[2] = {plain, args[1]};
    return Set(self, other, result, argc, plainArgs);
}

// A thing a builtin names by a handle argument (an index into a table of
// things). The handle is read, and its thing found, in the argument's turn;
// once every argument is read the thing is looked up again, and Get() is
// null when the handle no longer names the same thing then: it was
// destroyed by what converting a later argument ran, perhaps with a new
// thing taking its index. Traits gives the kind:
//
//     struct Traits
//     {
//         using Thing = ...;
//         static Thing* Find(int32_t index);   // null for none
//         static uint64_t Serial(const Thing*); // differs between any two things ever made
//         static void Refuse(int32_t index);    // optional, below
//     };
//
// A builtin that refuses a handle naming nothing before it reads its later
// arguments has Traits::Refuse raise its error: the binding calls it in the
// handle's turn, so that a refused call converts none of the arguments
// after it (where errors are captured and the error returns, the reading
// goes on and the body refuses the call as well).
template <typename Traits> class BuiltinThing
{
public:
    using Thing = typename Traits::Thing;
    BuiltinThing(int32_t index) : m_index(index), m_thing(Traits::Find(index))
    {
        m_serial = m_thing != nullptr ? Traits::Serial(m_thing) : 0;
    }
    // (Called by the binding once the arguments are read.)
    void Settle()
    {
        Thing* now = Traits::Find(m_index);
        if (now == nullptr || now != m_thing || Traits::Serial(now) != m_serial)
            m_thing = nullptr;
    }
    int32_t Index() const { return m_index; }
    Thing* Get() const { return m_thing; }

private:
    int32_t m_index;
    Thing* m_thing;
    uint64_t m_serial;
};
template <typename Traits> struct BuiltinArgReader<BuiltinThing<Traits>>
{
    static BuiltinThing<Traits> Read(RValue* a, int i)
    {
        BuiltinThing<Traits> thing(GetArgInt32(a, i));
        if constexpr (requires { Traits::Refuse(int32_t{}); })
        {
            if (thing.Get() == nullptr)
                Traits::Refuse(thing.Index());
        }
        return thing;
    }
};

// An argument the function reads only on the paths that need it, and in the
// order it asks (after a random draw, after a check that may refuse the
// call, only for a thing that exists): Get() reads it as a T (Get<U>() as
// a U, for an argument read by its kind), reporting a wrong kind as a
// plain parameter does; Value() is the argument as it is, to test its kind
// without reading it. Valid during the call; a text it gives lasts as long
// as the call's other texts.
//
// Nothing is converted in the argument phase: an argument the body does not
// read runs no game code. Get() converts where the body reads, through the
// builtin's own door (a struct's valueOf or toString runs there, and may
// destroy anything of the game's): the body holds nothing it looked up
// across a Get() and finds what it needs again afterwards. Only a position
// the binding declared lazy opens that door: one made in a body, past the
// argument phase, converts through the body's closed door, and game code
// that runs there is reported.
template <typename T> class BuiltinLazyArg
{
public:
    // Made in the argument phase (the binding's reader) it is a declared
    // position, whose read is a door.
    BuiltinLazyArg(RValue* args, int index)
        : m_args(args), m_index(index), m_declared(g_CodeDoor.closedBy == nullptr)
    {
    }
    template <typename U = T> U Get() const
    {
        if (!m_declared)
            return BuiltinArgReader<U>::Read(m_args, m_index);
        const CodeDoor read;
        return BuiltinArgReader<U>::Read(m_args, m_index);
    }
    const RValue& Value() const { return m_args[m_index]; }

private:
    RValue* m_args;
    int m_index;
    bool m_declared;
};
template <typename T> struct BuiltinArgReader<BuiltinLazyArg<T>>
{
    static BuiltinLazyArg<T> Read(RValue* a, int i) { return BuiltinLazyArg<T>(a, i); }
};

// A builtin that reads its later arguments only for a thing that exists (a
// setter's value, an index into the thing): find() gives the thing, null
// for none; only when there is one does read() read them (through the
// builtin's door: BuiltinLazyArg::Get, BuiltinReadArg), into *values, and
// since their conversions may destroy the thing, or make another under its
// handle, the thing is found again: that is what it gives (null when the
// thing is missing before or after the read).
template <typename Find, typename Read, typename Values>
auto Builtin_ReadThenFind(Find&& find, Read&& read, Values* values) -> decltype(find())
{
    if (find() == nullptr)
        return nullptr;
    *values = read();
    return find();
}
// The same, handing the thing found again and what read() gave to take();
// false when the thing is missing before or after the read.
template <typename Find, typename Read, typename Take>
bool Builtin_ReadFor(Find&& find, Read&& read, Take&& take)
{
    std::remove_cvref_t<decltype(read())> values{};
    auto* thing = Builtin_ReadThenFind(find, read, &values);
    if (thing == nullptr)
        return false;
    take(thing, values);
    return true;
}

// One argument of a hand-written builtin read as a T through a door of the
// builtin's own (a struct's conversion runs its game code here): in its
// argument phase, or where the body reads it holding nothing it looked up
// (it finds what it needs again afterwards). It converts the argument where
// it is, as the binding's reader does: a text it gives is kept for the
// builtin's call (a plain copy made for the read would go with it).
template <typename T> T BuiltinReadArg(RValue* args, int index)
{
    const CodeDoor argument;
    return BuiltinArgReader<T>::Read(args, index);
}

namespace BuiltinBindDetail
{

inline void Store(RValue& r, double v) { RValue_SetReal(&r, v); }
inline void Store(RValue& r, bool v) { RValue_SetBool(&r, v); }
inline void Store(RValue& r, int64_t v) { RValue_SetInt64(&r, v); }
inline void Store(RValue& r, const char* v)
{
    if (v == nullptr)
        RValue_SetUndefined(&r);
    else
        SetStringValue(&r, v);
}
inline void Store(RValue& r, const std::string& v)
{
    SetStringValue(&r, v.c_str());
}
inline void Store(RValue& r, RValue v)
{
    ReleaseValue(&r);
    r = v; // the function's value is handed over, not copied
}

template <typename F> struct Signature;
template <typename R, typename... A> struct Signature<R (*)(A...)>
{
    using Return = R;
    using Params = std::tuple<A...>;
    static constexpr bool kTakesCall = false;
    static constexpr int kArgs = int(sizeof...(A));
};
template <typename R, typename... A> struct Signature<R (*)(BuiltinCall&, A...)>
{
    using Return = R;
    using Params = std::tuple<A...>;
    static constexpr bool kTakesCall = true;
    static constexpr int kArgs = int(sizeof...(A));
};

// How a parameter is held between its reading and the call: as itself,
// but for parameters taken by const reference (a BuiltinPlain, say), held
// as a value the call then binds to; the argument as it is stays a
// reference to the caller's value.
template <typename A>
using Stored = std::conditional_t<std::is_reference_v<A> && !std::is_same_v<std::remove_cvref_t<A>, RValue>,
                                  std::remove_cvref_t<A>, A>;

template <typename T, int N>
T ReadArg(const BuiltinCallSite& site, BuiltinReadState<N>& state, RValue* a, int i)
{
    if constexpr (std::is_same_v<T, int32_t>)
    {
        const int32_t v = BuiltinArgReader<int32_t>::Read(a, i);
        state.ints[i] = v;
        return v;
    }
    else if constexpr (requires { BuiltinArgReader<T>::Read(site, a, i); })
        return BuiltinArgReader<T>::Read(site, a, i);
    else if constexpr (requires { BuiltinArgReader<T>::Read(state, a, i); })
        return BuiltinArgReader<T>::Read(state, a, i);
    else
        return BuiltinArgReader<T>::Read(a, i);
}

// Things named by handles are looked up again once every argument is read.
template <typename T> void SettleArg(T& value)
{
    if constexpr (requires { value.Settle(); })
        value.Settle();
}

template <auto F, typename Sig, size_t... I>
void Invoke(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args, std::index_sequence<I...>)
{
    using Params = typename Sig::Params;
    BuiltinArgs<Sig::kArgs> pad;
    RValue* a = pad.Get(args, argc);
    [[maybe_unused]] const BuiltinCallSite site{self, other};
    [[maybe_unused]] BuiltinReadState<Sig::kArgs> state;
    // Arguments are read left to right (a braced list is evaluated in order),
    // so the first bad one is reported, and an argument an earlier one
    // decides sees what that one gave.
    // The argument phase is a door: converting a struct runs its game code
    // here, before the body holds anything; the body's own door is closed
    // (by the builtin's call).
    auto values = [&] {
        const CodeDoor arguments;
        return std::tuple<Stored<std::tuple_element_t<I, Params>>...>{
            ReadArg<Stored<std::tuple_element_t<I, Params>>>(site, state, a, int(I))...};
    }();
    (SettleArg(std::get<I>(values)), ...);
    auto call = [&](auto&&... v) -> decltype(auto) {
        if constexpr (Sig::kTakesCall)
        {
            BuiltinCall c{result, self, other, argc, a};
            return F(c, std::forward<decltype(v)>(v)...);
        }
        else
        {
            return F(std::forward<decltype(v)>(v)...);
        }
    };
    if constexpr (std::is_void_v<typename Sig::Return>)
        std::apply(call, std::move(values));
    else
        Store(result, std::apply(call, std::move(values)));
}

} // namespace BuiltinBindDetail

template <auto F> void Builtin_Bind(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    using Sig = BuiltinBindDetail::Signature<decltype(F)>;
    BuiltinBindDetail::Invoke<F, Sig>(result, self, other, argc, args,
                                      std::make_index_sequence<size_t(Sig::kArgs)>{});
}
