// What the push and pop handlers share: the decoded variable reference and
// member access by name. Only the interpreter's own sources include this.
#pragma once

#include "Files/Code/Code_VMStack.h"

class ZrObjectBase;

// A variable operand taken apart; the index and target entries it names
// have been popped.
struct VMVariableRef
{
    int32_t id;
    int32_t index;
    int32_t target;
    bool byRef;
    bool forWrite;
};

// The text a key names a member by (freed with MemFree); null when the key
// cannot be made a text.
char* VM_KeyText(const RValue* key);
// A member of object (or of its prototype chain) by name into result, which
// holds nothing; unset when there is none. Property objects run their getter.
void VM_GetMemberByName(ZrObjectBase* object, const char* name, RValue* result);
// Writes a member of object by name, creating it.
void VM_SetMemberByName(ZrObjectBase* object, const char* name, const RValue* value);

// The "Variable %s.%s(%d, %d) cannot be resolved." error of a holder that is
// undefined (a type error) or unset (a reference error).
void VM_UnresolvedHolder(VMExec* context, bool unset, int32_t target, int32_t id, int32_t index);
