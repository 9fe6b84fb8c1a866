// Structs with native valueOf and toString methods for the conversion and
// comparison tests of the object layer.
#pragma once

#include "Code_TestSupport.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_ScriptRef.h"

#include <string>
#include <utility>
#include <vector>

namespace testsupport
{

// Native methods: each returns the value its name says. ReturnMemberN returns
// the member "n" of self, so a test sees which object the call ran for.
inline std::string g_jsCallLog;

inline void ReturnMemberN(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    ZrObjectBase* o = SelfObject(self);
    g_jsCallLog += "n";
    RValue* cell = o != nullptr ? o->FindMemberByName("n") : nullptr;
    if (cell != nullptr)
        RValue_Copy(&result, cell);
}
inline void ReturnSelf(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    g_jsCallLog += "self";
    RValue_SetObject(&result, SelfObject(self));
}
inline void ReturnText7(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    g_jsCallLog += "7";
    SetStringValue(&result, "7");
}
inline void ReturnTextAbc(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    g_jsCallLog += "abc";
    SetStringValue(&result, "abc");
}
inline void ReturnNothing(RValue&, CInstance*, CInstance*, int, RValue*)
{
    g_jsCallLog += "undef";
}

// Owns the structs and method objects a test makes and retires them at the end.
class JSObjects
{
public:
    JSObjects() { g_jsCallLog.clear(); }
    ~JSObjects()
    {
        for (ZrObjectBase* o : m_objects)
            o->Free(false);
    }
    JSObjects(const JSObjects&) = delete;
    JSObjects& operator=(const JSObjects&) = delete;

    // A struct with the given methods, e.g. {{"valueOf", ReturnMemberN}}.
    ZrObjectBase* Struct(std::initializer_list<std::pair<const char*, BuiltinFn>> methods = {})
    {
        ZrObjectBase* s = AllocObject(2, KIND_UNSET, OBJECT_KIND_STRUCT);
        // A struct taken from the pool keeps the hooks of its last use.
        s->SetHooksRecord(nullptr);
        m_objects.push_back(s);
        for (const auto& [name, fn] : methods)
            s->SetMemberObject(name, Method(fn), 6);
        return s;
    }
    ZrObjectBase* Method(BuiltinFn fn)
    {
        CScriptRef* method = new CScriptRef(0, KIND_UNSET);
        method->m_native = fn;
        m_objects.push_back(method);
        return method;
    }
    // A struct whose valueOf returns the number n.
    ZrObjectBase* Number(double n)
    {
        ZrObjectBase* s = Struct({{"valueOf", ReturnMemberN}});
        s->SetMemberReal("n", n, 7);
        return s;
    }

private:
    std::vector<ZrObjectBase*> m_objects;
};

} // namespace testsupport
