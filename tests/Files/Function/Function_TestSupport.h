// Calls a registered builtin by name with plain values, the way the
// interpreter does: the builtin name set, the string scratch rewound and the
// result preset to undefined.
#pragma once

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_RegisterAll.h"
#include "Files/Support/Support_DebugLink.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace fntest
{

// A value that owns what it holds.
class Value
{
public:
    Value() { RValue_SetUndefined(&m_v); }
    Value(double d) { RValue_SetReal(&m_v, d); }
    Value(int i) { RValue_SetReal(&m_v, double(i)); }
    Value(const char* text)
    {
        m_v.flags = 0;
        MakeStringValue(&m_v, text);
    }
    Value(const std::string& text) : Value(text.c_str()) {}
    static Value Int64(int64_t i)
    {
        Value v;
        RValue_SetInt64(&v.m_v, i);
        return v;
    }
    static Value Int32(int32_t i)
    {
        Value v;
        RValue_SetInt32(&v.m_v, i);
        return v;
    }
    static Value Bool(bool b)
    {
        Value v;
        RValue_SetBool(&v.m_v, b);
        return v;
    }
    static Value Ptr(void* p)
    {
        Value v;
        RValue_SetPtr(&v.m_v, p);
        return v;
    }
    Value(const Value& other)
    {
        RValue_SetUndefined(&m_v);
        RValue_Copy(&m_v, &other.m_v);
    }
    Value(Value&& other) noexcept : m_v(other.m_v) { RValue_SetUndefined(&other.m_v); }
    Value& operator=(const Value& other)
    {
        RValue_Copy(&m_v, &other.m_v);
        return *this;
    }
    ~Value() { RValue_Free(&m_v); }

    RValue& Raw() { return m_v; }
    const RValue& Raw() const { return m_v; }
    uint32_t Kind() const { return RValue_Kind(&m_v); }
    double Real() const { return m_v.real; }
    int64_t I64() const { return m_v.i64; }
    // The text of a string value; "<not a string>" for any other kind.
    std::string Text() const
    {
        if (Kind() != KIND_STRING)
            return "<not a string>";
        return m_v.str != nullptr ? m_v.str->Text() : "";
    }

private:
    RValue m_v;
};

// Registers the families once per test process; the registry is global.
inline void EnsureRegistered()
{
    int index;
    if (!FindFunctionIndex("random", &index))
        InitMathFunctions();
    if (!FindFunctionIndex("date_get_year", &index))
        InitMiscFunctions();
}

inline BuiltinFn Lookup(const char* name)
{
    EnsureRegistered();
    int index = -1;
    if (!FindFunctionIndex(name, &index))
        return nullptr;
    BuiltinEntry* entry = nullptr;
    BuiltinFn fn = nullptr;
    int argc = 0;
    GetBuiltinEntry(index, &entry, &fn, &argc);
    return fn;
}

// Runs the builtin; a runtime error propagates as ZrTXSException. An unknown
// name raises one too, so a typo cannot pass as a result.
inline Value CallArgs(const char* name, const std::vector<Value>& args)
{
    BuiltinFn fn = Lookup(name);
    if (fn == nullptr)
        throw ZrTXSException((std::string("no builtin ") + name).c_str());
    std::vector<RValue> raw;
    raw.reserve(args.size());
    for (const Value& a : args)
        raw.push_back(a.Raw()); // borrowed: args keeps the references
    Value result;
    const char* oldName = CurrentBuiltinName;
    CurrentBuiltinName = name;
    ResetStringScratch();
    try
    {
        fn(result.Raw(), nullptr, nullptr, int(raw.size()), raw.data());
    }
    catch (...)
    {
        CurrentBuiltinName = oldName;
        throw;
    }
    CurrentBuiltinName = oldName;
    return result;
}

inline Value Call(const char* name, std::initializer_list<Value> args = {})
{
    return CallArgs(name, std::vector<Value>(args));
}

// The text of the error the call raised, or "" when it raised none.
inline std::string CallError(const char* name, std::initializer_list<Value> args = {})
{
    try
    {
        CallArgs(name, std::vector<Value>(args));
    }
    catch (const ZrTXSException& e)
    {
        return e.Message();
    }
    return "";
}

// While one stands, the debugger's request being served has spent its time,
// as DebugWorkCheck asks it: long work inside a builtin call ends early.
// Asked() counts the questions since it was made.
class RequestTimeSpent
{
public:
    RequestTimeSpent() : m_saved(g_DebugLink.requestOverTime)
    {
        s_asked = 0;
        g_DebugLink.requestOverTime = []
        {
            ++s_asked;
            return true;
        };
    }
    ~RequestTimeSpent() { g_DebugLink.requestOverTime = m_saved; }
    RequestTimeSpent(const RequestTimeSpent&) = delete;
    RequestTimeSpent& operator=(const RequestTimeSpent&) = delete;
    static int Asked() { return s_asked; }

private:
    bool (*m_saved)();
    static inline int s_asked = 0;
};

// The names and argument counts a family's registrar enters into an empty
// registry, in order; the registry is left empty.
using Table = std::vector<std::pair<std::string, int>>;
inline Table RegisteredBy(void (*registrar)())
{
    Builtin_FreeAll();
    registrar();
    Table table;
    for (int i = 0; i < Builtin_Count(); ++i)
    {
        BuiltinEntry* entry = nullptr;
        BuiltinFn fn = nullptr;
        int argc = 0;
        GetBuiltinEntry(i, &entry, &fn, &argc);
        table.emplace_back(entry != nullptr && fn != nullptr ? entry->name : "<none>", argc);
    }
    Builtin_FreeAll();
    return table;
}

} // namespace fntest
