/*
 * Builds script reference objects with no script, native function or bound self yet, and checks
 * that a builtin call has enough arguments.
 */
#include "Files/Code/Code_ScriptRef.h"

#include "Files/Code/Code_RuntimeError.h"

namespace
{

void SetUnset(RValue* v)
{
    v->i64 = 0;
    v->flags = 0;
    v->kind = KIND_UNSET;
}

} // namespace

CScriptRef::CScriptRef(uint32_t memberCount, uint32_t defaultMemberKind)
    : ZrObjectBase(memberCount, defaultMemberKind), m_script(nullptr), m_quickEpoch(0), m_native(nullptr),
      m_nativePtrArgs(nullptr), m_constructPrototype(nullptr), m_instanceOf(nullptr), m_construct(nullptr),
      m_name(nullptr), m_nativeArgc(-1)
{
    SetUnset(&m_scope);
    SetUnset(&m_boundSelf);
    Register();
    m_kind = OBJECT_KIND_SCRIPTREF;
}

CScriptRef::~CScriptRef() = default;

bool Builtin_ArgumentsSuffice(const char* name, int registered, int argc)
{
    // A negative count turns the check off, and extra arguments pass: with 2 registered, 3 given
    // is accepted and 1 raises the error.
    if (registered < 0 || argc >= registered)
        return true;
    RuntimeError("%s() takes %d arguments, %d given", name != nullptr ? name : "<builtin>", registered, argc);
    return false;
}
