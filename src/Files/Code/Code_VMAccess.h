// What the push and pop handlers share: the decoded variable reference and
// member access by name. Only the interpreter's own sources include this.
#pragma once

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_MemberMap.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_VMStack.h"
#include "Files/Code/Variable_BuiltIn.h"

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

// --- Targets that say more through the variable id ---

// Target -15: `argument` itself (the id after the builtin instance
// variables, argumentIdBase - 1) names argument number `index` whole; the
// ids from argumentIdBase name argument0, argument1, ... with the index as
// the element. False for any other id.
struct VMArgumentTarget
{
    int32_t number;
    int32_t element;
};
inline bool VM_DecodeArgumentTarget(int32_t id, int32_t index, int32_t argumentIdBase, VMArgumentTarget* out)
{
    if (id == argumentIdBase - 1)
    {
        *out = VMArgumentTarget{index, ARRAY_INDEX_NONE};
        return true;
    }
    if (id >= argumentIdBase)
    {
        *out = VMArgumentTarget{id - argumentIdBase, index};
        return true;
    }
    return false;
}

// The argument number of an argumentN operand with an immediate target
// (negative or past the count when it names none).
inline int32_t VM_ArgumentNumber(uint32_t op, const VMExec* context)
{
    return int32_t(VM_VarId(op)) - context->argumentIdBase;
}

// --- Instance variables of self and other, read and written whole ---

// The own member cell of the variable that self (target -1) or other (-2)
// names by id, when the general read or write would reach exactly this cell:
// an object is there, the id is no builtin instance variable (those run
// their getter or setter) and the object holds the member itself (not its
// prototype or the code's statics, and not yet to be created). Null
// otherwise, and then the general path decides.
// Where the member maps last held each id (by id modulo the table's size):
// the slot of the map's entries to look at first. Any content is safe: a
// guess counts only when that entry of the object's own map, now, holds the
// id (a map holds each id once), so added or removed members, a grown or
// replaced map, or another object never give a wrong cell. Main thread only.
constexpr int32_t VM_MEMBER_SLOT_GUESSES = 256;
extern uint8_t VM_MemberSlotGuess[VM_MEMBER_SLOT_GUESSES];

// The cell of id in the member map when the slot guessed for id holds it;
// null when the guess does not hold (the member may still be there).
inline RValue* VM_GuessedMember(const MemberMap* members, int32_t id)
{
    return members->CellIfSlotHolds(VM_MemberSlotGuess[uint32_t(id) % VM_MEMBER_SLOT_GUESSES], id);
}

// ZrObjectBase::PeekMember for the instructions that read a member on every
// execution (self.k, stack.x): the same cell, found at the slot guessed for
// its id without a search where the guess holds.
inline RValue* VM_PeekMember(const ZrObjectBase* object, int32_t id)
{
    const MemberMap* members = object->m_members;
    if (members == nullptr)
        return nullptr;
    if (RValue* guessed = VM_GuessedMember(members, id))
        return guessed;
    int32_t slot = 0;
    RValue* cell = members->FindWithSlot(id, &slot);
    if (cell != nullptr && slot < VM_MEMBER_SLOT_GUESSES)
        VM_MemberSlotGuess[uint32_t(id) % VM_MEMBER_SLOT_GUESSES] = uint8_t(slot);
    return cell;
}

// The object that target names when it is self (-1) or other (-2); null
// for any other target.
__attribute__((always_inline)) inline ZrObjectBase* VM_TargetObject(const VMExec* context, int32_t target)
{
    return target == VM_TARGET_SELF ? context->self : target == VM_TARGET_OTHER ? context->other : nullptr;
}
// The instance (self or other) whose own member id a read takes; null for
// other targets and for the builtin instance variables.
inline ZrObjectBase* VM_OwnInstanceHolder(const VMExec* context, int32_t target, int32_t id)
{
    // argumentIdBase lies two past the builtin instance variables.
    return id < context->argumentIdBase - 2 ? nullptr : VM_TargetObject(context, target);
}
inline RValue* VM_OwnInstanceMember(const VMExec* context, int32_t target, int32_t id)
{
    ZrObjectBase* object = VM_OwnInstanceHolder(context, target, id);
    return object != nullptr ? VM_PeekMember(object, id) : nullptr;
}
// The object that a target known to be self (-1) or other (-2) names (the
// joined handlers' leaves and stores, which the pre-decoder gives only
// these two targets).
__attribute__((always_inline)) inline ZrObjectBase* VM_SelfOrOther(const VMExec* context, int32_t target)
{
    return target == VM_TARGET_SELF ? context->self : context->other;
}
// The float field of holder that the getter of the builtin instance
// variable id (known to be one) would read (g_BuiltinFloatField), when
// holder is an instance; null otherwise (the general read decides).
__attribute__((always_inline)) inline const float* VM_FloatFieldOf(const ZrObjectBase* holder, int32_t id)
{
    const int32_t offset = g_BuiltinFloatField[id];
    if (offset < 0 || holder == nullptr || holder->m_kind != OBJECT_KIND_INSTANCE)
        return nullptr;
    return reinterpret_cast<const float*>(reinterpret_cast<const char*>(holder) + offset);
}
// The float field of self (target -1) or other (-2) that a builtin instance
// variable's getter would read (g_BuiltinFloatField), when that object is
// an instance; null otherwise (the general read decides).
__attribute__((always_inline)) inline const float* VM_BuiltinFloatField(const VMExec* context, int32_t target,
                                                                        int32_t id)
{
    if (uint32_t(id) >= uint32_t(context->argumentIdBase - 2))
        return nullptr;
    return VM_FloatFieldOf(VM_TargetObject(context, target), id);
}
// A real stored into the builtin instance variable id (known to be one) of
// holder through its float store (g_BuiltinFloatStore), as the setter would
// store it; false, with nothing done, where the variable has no such store
// or holder is no instance (the setter decides).
__attribute__((always_inline)) inline bool VM_StoreFloatOf(ZrObjectBase* holder, int32_t id, double value)
{
    const BuiltinFloatStore store = g_BuiltinFloatStore[id];
    if (store == nullptr || holder == nullptr || holder->m_kind != OBJECT_KIND_INSTANCE)
        return false;
    ArrayIndexError.set = false;
    store(AsInstancePointer(holder), float(value));
    return true;
}
// The same for the builtin instance variable that self (target -1) or
// other (-2) names by id; false for any other id or target.
inline bool VM_StoreBuiltinFloat(const VMExec* context, int32_t target, int32_t id, double value)
{
    if (uint32_t(id) >= uint32_t(context->argumentIdBase - 2))
        return false;
    return VM_StoreFloatOf(VM_TargetObject(context, target), id, value);
}
// The builtin instance variable that self or other names by id, when that
// object is an instance with the variable's setter: the setter the general
// store would run; null otherwise.
inline BuiltinVarSet VM_BuiltinSetter(const VMExec* context, int32_t target, int32_t id, ZrObjectBase** object)
{
    if (uint32_t(id) >= uint32_t(context->argumentIdBase - 2))
        return nullptr;
    ZrObjectBase* holder = VM_TargetObject(context, target);
    if (holder == nullptr || holder->m_kind != OBJECT_KIND_INSTANCE)
        return nullptr;
    const BuiltinVariable* variable = Variable_BuiltIn_Record(id);
    if (variable == nullptr)
        return nullptr;
    *object = holder;
    return variable->setter;
}
// A member whose value a read copies and a write replaces as plain bytes
// (with a string's reference): no array (element rules, owners), no object
// (properties, the collector's barrier), no pointer that may own what it
// points at, and no unset value (an error to read).
inline bool VM_IsPlainMemberKind(uint32_t kind)
{
    kind &= KIND_MASK;
    return kind != KIND_ARRAY && kind != KIND_OBJECT && kind != KIND_ACCESSOR && kind != KIND_PTR &&
           kind != KIND_UNSET;
}

// Target -13: the id packs the argument's slot (bits 0-7) and how many
// enclosing functions up it lives (bits 8-15; 0 is the running one).
struct VMOuterArgument
{
    int32_t slot;
    int32_t depth;
};
constexpr VMOuterArgument VM_DecodeOuterArgument(int32_t id)
{
    return VMOuterArgument{id & 0xFF, (id >> 8) & 0xFF};
}

// Target -6 reaches a global builtin variable by an id below this limit.
constexpr int32_t VM_BUILTIN_ID_LIMIT = 10000;
inline bool VM_IsGlobalBuiltinId(int32_t id)
{
    return id >= 0 && id < VM_BUILTIN_ID_LIMIT && id >= Variable_BuiltIn_InstanceCount() &&
           id < Variable_BuiltIn_Count();
}

// The locals object `depth` links up the enclosing chain, or null.
ZrObjectBase* VM_LocalsAtDepth(ZrObjectBase* locals, int32_t depth);
// The element object of the arguments object a locals object holds, or null.
ZrObjectBase* VM_ArgumentElements(ZrObjectBase* locals);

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
