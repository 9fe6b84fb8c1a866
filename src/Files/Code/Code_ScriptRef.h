// CScriptRef: the method and function object behind every callable
// KIND_OBJECT value. It runs script code or a native routine, optionally with
// a bound self.
#pragma once

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Object.h"

class CScript;

// (function object, value) -> 0 not an instance, 1 an instance, 2 no prototype to test.
using InstanceOfHook = int (*)(ZrObjectBase* function, const RValue* value);
// (result, function object, self, argument count, arguments), for new.
using ConstructHook = void (*)(RValue* result, ZrObjectBase* function, ZrObjectBase* self, int argc,
                               RValue* args);

class CScriptRef final : public ZrObjectBase
{
public:
    CScriptRef(uint32_t memberCount, uint32_t defaultMemberKind);
    ~CScriptRef() override;

    CScript* m_script;                  // script function; null for native functions
    // The call entry epoch at which call.v found this method callable the
    // quick way (a script whose call entry is current, no constructor, no
    // enclosing scope, locals that die with the call); 0 when it has not.
    // It stays true while the epoch does: a method's script and scope are
    // set only when it is made, and a new code block or a decoding given
    // back starts a new epoch. Code that ever gave a made method another
    // script or scope would have to clear it.
    uint64_t m_quickEpoch;
    BuiltinFn m_native;                 // native routine with the builtin signature
    PropertyFn m_nativePtrArgs;         // native routine taking argument pointers
    RValue m_scope;                     // KIND_OBJECT: locals of the enclosing function
    RValue m_boundSelf;                 // KIND_OBJECT: self of every call
    ZrObjectBase* m_constructPrototype; // prototype of constructed structs, holds the statics
    InstanceOfHook m_instanceOf;
    ConstructHook m_construct;
    const char* m_name; // not owned
    // A registered builtin made into a method: the number of arguments it
    // reads whatever the call gives (-1: it reads what it is given; see
    // Builtin_ArgumentsSuffice).
    int32_t m_nativeArgc;
};

// A builtin reads the arguments it was registered with (registered; -1
// reads what it is given), whatever a call gives: a call from native code
// (script_execute, a method made of a builtin) that gives fewer raises
// "<name>() takes N arguments, M given" and answers false.
bool Builtin_ArgumentsSuffice(const char* name, int registered, int argc);
