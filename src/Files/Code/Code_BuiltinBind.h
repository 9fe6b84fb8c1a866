// Declarative builtin bindings. A builtin is written as an ordinary function
// whose parameter list declares its script arguments by type, and
// Builtin_Bind<F> turns it into a BuiltinFn that reads them with the
// argument accessors (which report a wrong kind by the builtin's name) and
// stores what it returns in the result:
//
//     double InstanceCreateDepth(float x, float y, int32_t depth, int32_t object);
//     RegisterBuiltin("instance_create_depth", Builtin_Bind<InstanceCreateDepth>, 4);
//
// Parameter types: double, float, int32_t, uint32_t, int64_t, bool,
// const char* (text valid until the string scratch is rewound), const
// RValue& (the argument as it is), ObjectOrTarget (below; TargetObject,
// its resolved form, is in Code_InstanceLookupArg.h) and BuiltinLazyArg<T>
// (an argument read as a T only when the function asks). A first parameter of
// type BuiltinCall& gives the call itself (result, self, other, argc, args)
// for builtins that need them or take a variable number of arguments.
// Arguments the caller did not pass read as undefined, as BuiltinArgs does.
//
// Return types: void (the result is left as the caller set it), double
// (real), bool (bool), int64_t (int64), const char* (a new string; null
// gives undefined), std::string (a new string) and RValue (moved into the
// result).
#pragma once

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_RValue.h"

#include <cstdint>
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

// A reader has Read(a, i), or Read(site, a, i) when it needs the caller.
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

// An argument the function reads only on the paths that need it, and in the
// order it asks: Get() reads it as a T (Get<U>() as a U, for an argument
// read by its kind), reporting a wrong kind as a plain parameter does;
// Value() is the argument as it is. Valid during the call.
template <typename T> class BuiltinLazyArg
{
public:
    BuiltinLazyArg(RValue* args, int index) : m_args(args), m_index(index) {}
    template <typename U = T> U Get() const { return BuiltinArgReader<U>::Read(m_args, m_index); }
    // The argument as it is, to test its kind without reading it.
    const RValue& Value() const { return m_args[m_index]; }

private:
    RValue* m_args;
    int m_index;
};
template <typename T> struct BuiltinArgReader<BuiltinLazyArg<T>>
{
    static BuiltinLazyArg<T> Read(RValue* a, int i) { return BuiltinLazyArg<T>(a, i); }
};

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

template <typename T> T ReadArg(const BuiltinCallSite& site, RValue* a, int i)
{
    if constexpr (requires { BuiltinArgReader<T>::Read(site, a, i); })
        return BuiltinArgReader<T>::Read(site, a, i);
    else
        return BuiltinArgReader<T>::Read(a, i);
}

template <auto F, typename Sig, size_t... I>
void Invoke(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args, std::index_sequence<I...>)
{
    using Params = typename Sig::Params;
    BuiltinArgs<Sig::kArgs> pad;
    RValue* a = pad.Get(args, argc);
    [[maybe_unused]] const BuiltinCallSite site{self, other};
    // Arguments are read left to right (a braced list is evaluated in order),
    // so the first bad one is reported.
    std::tuple<std::tuple_element_t<I, Params>...> values{
        ReadArg<std::tuple_element_t<I, Params>>(site, a, int(I))...};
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
        std::apply(call, values);
    else
        Store(result, std::apply(call, values));
}

} // namespace BuiltinBindDetail

template <auto F> void Builtin_Bind(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    using Sig = BuiltinBindDetail::Signature<decltype(F)>;
    BuiltinBindDetail::Invoke<F, Sig>(result, self, other, argc, args,
                                      std::make_index_sequence<size_t(Sig::kArgs)>{});
}
