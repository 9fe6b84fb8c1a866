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

// Takes a variable operand apart into *ref, popping the index (when
// popsIndex) and then the target when the operand says they are on the
// stack; the instance-id bit moves the target into the instance range
// either way. Returns the stack after them.
inline uint8_t* VM_DecodeVariableRef(VMVariableRef* ref, uint32_t word, uint32_t op, uint8_t* sp,
                                     bool popsIndex, bool forWrite)
{
    ref->id = int32_t(VM_VarId(op));
    ref->byRef = VM_VarByReference(op);
    ref->forWrite = forWrite;
    ref->index = ARRAY_INDEX_NONE;
    if (popsIndex)
    {
        ref->index = VMStack_I32(sp);
        sp += 4;
    }
    if (VM_VarTargetOnStack(op))
    {
        ref->target = VMStack_I32(sp);
        sp += 4;
    }
    else
    {
        ref->target = VM_Immediate(word);
    }
    if ((op & VM_VAR_INSTANCE_ID) != 0)
        ref->target += VM_TARGET_INSTANCE_BASE;
    return sp;
}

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
