// Small helpers shared by the value-model tests.
#pragma once

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_RValue.h"

#include <cstring>
#include <string>

namespace testsupport
{

inline RValue Real(double d)
{
    RValue v;
    RValue_SetReal(&v, d);
    return v;
}
inline RValue Bool(bool b)
{
    RValue v;
    RValue_SetBool(&v, b);
    return v;
}
inline RValue Int32(int32_t i)
{
    RValue v;
    RValue_SetInt32(&v, i);
    return v;
}
inline RValue Int64(int64_t i)
{
    RValue v;
    RValue_SetInt64(&v, i);
    return v;
}
inline RValue Ptr(void* p)
{
    RValue v;
    RValue_SetPtr(&v, p);
    return v;
}
inline RValue Undefined()
{
    RValue v;
    RValue_SetUndefined(&v);
    return v;
}
inline RValue Unset()
{
    RValue v;
    v.i64 = 0;
    v.flags = 0;
    v.kind = KIND_UNSET;
    return v;
}
inline RValue OfKind(uint32_t kind)
{
    RValue v;
    v.i64 = 0;
    v.flags = 0;
    v.kind = kind;
    return v;
}
inline RValue Object(ZrObjectBase* o)
{
    RValue v;
    RValue_SetObject(&v, o);
    return v;
}
// A string value holding one reference of a new record; release it.
inline RValue String(const char* text)
{
    RValue v;
    v.flags = 0;
    MakeStringValue(&v, text);
    return v;
}

// Runs f and returns the text of the ZrTXSException it raised, or "" when
// it raised none.
template <typename F> std::string ErrorOf(F&& f)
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

// Gives a test an empty object table of its own and puts the process-wide
// one back afterwards. Every object made in the test must be gone by then.
class FreshObjectTable
{
public:
    FreshObjectTable() : m_saved(ObjectTable)
    {
        ObjectTable = ObjectTableRecord{};
    }
    ~FreshObjectTable()
    {
        ObjectTable_Destroy();
        ObjectTable = m_saved;
    }

private:
    ObjectTableRecord m_saved;
};

// Sets the builtin name that argument errors name, for the scope.
class RunningBuiltin
{
public:
    explicit RunningBuiltin(const char* name) : m_old(CurrentBuiltinName) { CurrentBuiltinName = name; }
    ~RunningBuiltin() { CurrentBuiltinName = m_old; }

private:
    const char* m_old;
};

} // namespace testsupport
