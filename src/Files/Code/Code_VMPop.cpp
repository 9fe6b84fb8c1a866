// Instructions that take values off the VM stack into variables.
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_InstanceLookup.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_VMAccess.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/Variable_BuiltIn.h"
#include "Platform/MemoryManager.h"

#include <cstring>

namespace
{

inline bool IsUnset(const RValue* v)
{
    return (v->kind & KIND_MASK) == KIND_UNSET;
}

inline void SetUnset(RValue* v)
{
    v->i64 = 0;
    v->flags = 0;
    v->kind = KIND_UNSET;
}

bool IsNumberKind(uint32_t kind)
{
    return kind == KIND_REAL || kind == KIND_INT32 || kind == KIND_INT64 || kind == KIND_BOOL;
}

// Stores into a member with its object as the collector's owner.
void AssignMember(ZrObjectBase* owner, RValue* member, const RValue* value, int32_t index)
{
    GCOwnerScope scope(owner);
    AssignArrayElement(member, value, owner, index);
}

enum class Store
{
    Done,
    Failed
};

// The value of a pop, by type2 (and whether type1 is i, which reads int64
// entries as numbers); false for a type the instruction cannot carry.
bool TakeValue(uint8_t*& sp, int type2, bool intForm, RValue* value)
{
    switch (type2)
    {
    case VM_TYPE_DOUBLE:
        RValue_SetReal(value, VMStack_F64(sp));
        sp += 8;
        return true;
    case VM_TYPE_INT:
        RValue_SetReal(value, double(VMStack_I32(sp)));
        sp += 4;
        return true;
    case VM_TYPE_LONG:
        if (intForm)
            RValue_SetReal(value, double(VMStack_I64(sp)));
        else
            RValue_SetInt64(value, VMStack_I64(sp));
        sp += 8;
        return true;
    case VM_TYPE_BOOL:
        RValue_SetBool(value, VMStack_I32(sp) != 0);
        sp += 4;
        return true;
    case VM_TYPE_VARIABLE:
        VMStack_Load(value, sp);
        sp += 16;
        return true;
    case VM_TYPE_STRING:
        value->str = static_cast<RefString*>(VMStack_Ptr(sp));
        value->flags = 0;
        value->kind = KIND_STRING;
        sp += 8;
        return true;
    default:
        return false;
    }
}

ZrObjectBase* EnclosingLocals(ZrObjectBase* locals)
{
    return locals != nullptr ? locals->m_freePrev : nullptr;
}

// The first locals object of the chain whose slots reach id and whose member id is set.
RValue* FindOuterLocal(ZrObjectBase* locals, int32_t id, ZrObjectBase** owner)
{
    const uint32_t slot = uint32_t(id - VARIABLE_ID_USER_BASE);
    for (; locals != nullptr; locals = EnclosingLocals(locals))
    {
        if (locals->m_memberCount <= slot)
            continue;
        RValue* member = locals->PeekMember(id);
        if (member != nullptr && !IsUnset(member))
        {
            *owner = locals;
            return member;
        }
    }
    return nullptr;
}

Store StoreByTarget(VMExec* context, const VMVariableRef& ref, RValue* holder, RValue* key,
                    const RValue* value)
{
    const int32_t id = ref.id;
    const int32_t index = ref.index;
    switch (ref.target)
    {
    case VM_TARGET_SELF:
        Variable_SetValue_Direct(context->self, id, index, value);
        return Store::Done;
    case VM_TARGET_OTHER:
        Variable_SetValue_Direct(context->other, id, index, value);
        return Store::Done;
    case VM_TARGET_GLOBAL:
        Variable_GlobalSetDirect(id, index, value);
        return Store::Done;
    case VM_TARGET_BUILTIN:
        if (Variable_IsDefined(id))
        {
            Variable_GlobalSetDirect(id, index, value);
            return Store::Done;
        }
        if (VM_IsGlobalBuiltinId(id))
        {
            const BuiltinVariable* variable = Variable_BuiltIn_Record(id);
            if (variable != nullptr && variable->setter != nullptr)
            {
                variable->setter(AsInstancePointer(context->self), index, const_cast<RValue*>(value));
                return Store::Done;
            }
            RuntimeError("unable to set built in variable %s\n", Variable_GetName(id));
            return Store::Failed;
        }
        Variable_SetValue_Direct(context->self, id, index, value);
        return Store::Done;
    case VM_TARGET_LOCAL:
    {
        ZrObjectBase* locals = VM_Locals(context);
        if (locals != nullptr && locals->m_memberCount != 0)
        {
            if (RValue* member = locals->GetOrCreateMember(id))
                AssignMember(locals, member, value, index);
        }
        return Store::Done;
    }
    case VM_TARGET_LOCAL_BY_ID:
        if (Variable_IsDefined(id))
            Variable_GlobalSetDirect(id, index, value);
        else
            Variable_SetValue_Direct(context->self, id, index, value);
        return Store::Done;
    case VM_TARGET_STACK:
    {
        const uint32_t kind = holder->kind & KIND_MASK;
        if (IsNumberKind(kind))
            Variable_SetValue(ValueToInt32(holder), id, index, value);
        else if (kind == KIND_PTR || kind == KIND_OBJECT)
            Variable_SetValue_Direct(static_cast<ZrObjectBase*>(holder->ptr), id, index, value);
        else if (!VM_BadRefsIgnore)
            VM_UnresolvedHolder(context, kind == KIND_UNSET, ref.target, id, index);
        return Store::Done;
    }
    case VM_TARGET_MEMBER:
    {
        const uint32_t kind = holder->kind & KIND_MASK;
        if (kind == KIND_OBJECT && holder->obj != nullptr)
        {
            char* name = VM_KeyText(key);
            if (name == nullptr)
            {
                VM_ReportTypeError("could not convert array-style access key to a string");
                return Store::Done;
            }
            // Accessor pairs call their setter here once the object layer
            // provides them.
            VM_SetMemberByName(holder->obj, name, value);
            MemFree(name);
        }
        else if (kind == KIND_ARRAY)
        {
            // The holder entry's reference goes first, so that an array
            // held only by the variable is written in place.
            RefDynamicArrayOfRValue* original = holder->arr;
            if (original != nullptr)
                original->DecRef();
            RValue array = *holder;
            SetUnset(holder);
            AssignArrayElement(&array, value, nullptr, int32_t(TruncToInt64(key->real)));
            // A copy made for the write took over the reference that was
            // already dropped above.
            if (original != nullptr && array.arr != original)
                original->AddRef();
        }
        else if (!VM_BadRefsIgnore)
        {
            char* name = VM_KeyText(key);
            VM_ReportTypeError("Variable %s[%s](%d, %d) cannot be resolved.", ValueKindName(holder),
                               name != nullptr ? name : "", id, index);
            MemFree(name);
        }
        return Store::Done;
    }
    case VM_TARGET_SCOPE:
        Variable_GlobalSet(id, index, value);
        return Store::Done;
    case VM_TARGET_OUTER_LOCAL:
    {
        if (VM_Locals(context) == nullptr)
            return Store::Done;
        ZrObjectBase* owner = nullptr;
        RValue* member = FindOuterLocal(VM_Locals(context), id, &owner);
        if (member == nullptr)
            return Store::Failed;
        AssignMember(owner, member, value, index);
        return Store::Done;
    }
    case VM_TARGET_OUTER_ARGUMENT:
    {
        const VMOuterArgument outer = VM_DecodeOuterArgument(id);
        if (outer.depth == 0)
        {
            if (outer.slot >= context->argumentCount || context->arguments == nullptr)
                return Store::Failed;
            RValue_Free(&context->arguments[outer.slot]);
            RValue_Copy(&context->arguments[outer.slot], value);
            return Store::Done;
        }
        ZrObjectBase* locals = VM_LocalsAtDepth(VM_Locals(context), outer.depth);
        if (locals == nullptr)
        {
            FatalError(context, "Unable to find any instance for argument scope '%d / %d'", outer.slot,
                       outer.depth);
            return Store::Done;
        }
        ZrObjectBase* elements = VM_ArgumentElements(locals);
        if (elements == nullptr)
            return Store::Failed;
        RValue* element = elements->GetOrCreateMember(outer.slot);
        if (element == nullptr)
            return Store::Failed;
        GCOwnerScope owner(elements);
        RValue_Free(element);
        RValue_Copy(element, value);
        return Store::Done;
    }
    case VM_TARGET_ARGUMENT:
    {
        VMArgumentTarget argument;
        if (!VM_DecodeArgumentTarget(id, index, context->argumentIdBase, &argument) || argument.number < 0 ||
            argument.number >= context->argumentCount || context->arguments == nullptr)
            return Store::Failed;
        AssignArrayElement(&context->arguments[argument.number], value, nullptr, argument.element);
        return Store::Done;
    }
    case VM_TARGET_STATIC:
    {
        if (context->code == nullptr)
            return Store::Done;
        ZrObjectBase* statics = context->code->GetMethodPrototype();
        if (RValue* member = statics->PeekMember(id))
            AssignMember(statics, member, value, index);
        else
            Variable_SetValue_Direct(statics, id, index, value);
        return Store::Done;
    }
    default:
        if (ref.target >= 0)
        {
            Variable_SetValue(ref.target, id, index, value);
            return Store::Done;
        }
        FatalError(context, "Pop :: Execution Error - Variable references invalid object (%d).%s", ref.target,
                   Variable_GetName(id));
        return Store::Done;
    }
}

// Delete mode: the result of deleting the variable (nothing is stored
// anywhere for the targets that have no delete of their own).
bool DeleteByTarget(VMExec* context, const VMVariableRef& ref, RValue* holder, RValue* key)
{
    switch (ref.target)
    {
    case VM_TARGET_LOCAL:
    {
        if (VM_Locals(context) == nullptr)
            return false;
        const RValue* member = VM_Locals(context)->PeekMember(ref.id);
        return member != nullptr && (member->kind & KIND_MASK) == KIND_UNDEFINED;
    }
    case VM_TARGET_MEMBER:
    {
        if ((holder->kind & KIND_MASK) != KIND_OBJECT || holder->obj == nullptr)
            return false;
        ZrObjectBase* object = holder->obj;
        char* name = VM_KeyText(key);
        if (name == nullptr)
        {
            VM_ReportTypeError("could not convert array-style access key to a string");
            return false;
        }
        RValue result;
        RValue_SetBool(&result, false);
        if (DeletePropertyHook hook = object->DeletePropertyFn())
            hook(object, &result, name, false);
        MemFree(name);
        const bool deleted = ValueToBool(&result);
        RValue_Free(&result);
        return deleted;
    }
    case VM_TARGET_SCOPE:
        return Variable_GlobalDelete(ref.id, ref.index);
    case VM_TARGET_OUTER_LOCAL:
    {
        if (VM_Locals(context) == nullptr)
            return false;
        ZrObjectBase* owner = nullptr;
        RValue* member = FindOuterLocal(VM_Locals(context), ref.id, &owner);
        if (member == nullptr)
        {
            FatalError(context, "Pop :: Execution Error - Variable set failed %s - read only variable?",
                       Variable_GetName(ref.id));
            return false;
        }
        if ((member->flags & RVALUE_FLAG_CONFIGURABLE) == 0)
            return false;
        RValue_Free(member);
        return true;
    }
    default:
        return false;
    }
}

// pop.e: moves the top entry of type2 below `depth` bytes of entries and
// then adjusts the stack pointer.
uint8_t* SwapForm(uint32_t word, uint8_t* sp, VMExec* context)
{
    const int type2 = VM_Type2(word);
    const int32_t size = type2 <= VM_TYPE_STRING ? VM_StackEntrySize(type2) : 0;
    const int32_t depth = 4 * VM_PopSwapDepth(word);
    if (depth < 0 || int64_t(depth) + size > VMStack_Depth(context, sp))
    {
        FatalError(context, "Pop :: Execution Error - Instruction malformed");
        return sp;
    }
    uint8_t saved[16];
    memcpy(saved, sp, size_t(size));
    memmove(sp, sp + size, size_t(depth));
    memcpy(sp + depth, saved, size_t(size));
    return sp + 4 * VM_PopSwapAdjust(word);
}

} // namespace

namespace
{
// The error of a store whose element index was out of range.
void ReportStoreIndexError(VMExec* context, const VMVariableRef& ref)
{
    FatalError(context, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
               ArrayIndexError.index, ArrayIndexError.length, ref.target, Variable_GetName(ref.id), ref.id,
               ref.index);
}
} // namespace

uint8_t* Pop(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    const int type1 = VM_Type1(word);
    if (type1 == VM_TYPE_IMMEDIATE)
        return SwapForm(word, sp, context);
    if (type1 != VM_TYPE_INT && type1 != VM_TYPE_VARIABLE)
    {
        FatalError(context, "Pop :: Execution Error - Instruction malformed");
        return sp;
    }
    const int type2 = VM_Type2(word);
    const bool intForm = type1 == VM_TYPE_INT;
    const bool deleteMode = type2 == VM_TYPE_DELETE;
    const bool noValue = type2 == VM_TYPE_UNDEFINED || deleteMode;
    if (noValue && intForm)
    {
        FatalError(context, "Pop :: Execution Engine");
        return sp;
    }
    if (!noValue && type2 != VM_TYPE_DOUBLE && type2 != VM_TYPE_INT && type2 != VM_TYPE_LONG &&
        type2 != VM_TYPE_BOOL && type2 != VM_TYPE_VARIABLE && type2 != VM_TYPE_STRING)
    {
        FatalError(context, "Pop :: Execution Engine");
        return sp;
    }

    RValue value;
    RValue_SetUndefined(&value);
    uint32_t op = 0;
    const bool hasOperand = VM_HasOperand(word);
    if (hasOperand)
        op = VMStack_U32(operand);
    if (intForm)
        TakeValue(sp, type2, true, &value);

    VMVariableRef ref;
    if (hasOperand)
    {
        sp = VM_DecodeVariableRef(&ref, word, op, sp, VM_VarWritePopsIndex(op), false);
    }
    else
    {
        ref = VMVariableRef{-1, ARRAY_INDEX_NONE, VM_Immediate(word), false, false};
    }

    RValue holder, key;
    RValue_SetUndefined(&holder);
    RValue_SetUndefined(&key);
    if (ref.target == VM_TARGET_MEMBER)
    {
        VMStack_Load(&holder, sp);
        VMStack_Load(&key, sp + 16);
        sp += 32;
    }
    else if (ref.target == VM_TARGET_STACK)
    {
        VMStack_Load(&holder, sp);
        sp += 16;
    }
    if (!intForm)
    {
        if (noValue)
            SetUnset(&value);
        else
            TakeValue(sp, type2, false, &value);
    }
    if (ref.byRef)
        value.flags &= ~RVALUE_FLAG_CONFIGURABLE;

    struct Release
    {
        RValue* values[3];
        ~Release()
        {
            for (RValue* v : values)
                RValue_Free(v);
        }
    } release{{&value, &holder, &key}};

    ArrayIndexError.set = false;
    if (deleteMode)
    {
        if ((ref.target == VM_TARGET_STACK || ref.target == VM_TARGET_MEMBER) && IsUnset(&holder))
            VM_ThrowReferenceError("Cannot find variable to delete");
        RValue result;
        RValue_SetBool(&result, DeleteByTarget(context, ref, &holder, &key));
        sp -= 16;
        VMStack_Store(sp, &result);
        return sp;
    }
    if (type2 == VM_TYPE_UNDEFINED && ref.target == VM_TARGET_OUTER_LOCAL)
    {
        // A declaration of an enclosed local: it starts out undefined.
        ZrObjectBase* locals = VM_Locals(context);
        if (ref.id != VARIABLE_ID_USER_BASE && locals != nullptr)
        {
            if (RValue* member = locals->GetOrCreateMember(ref.id))
            {
                RValue undefined;
                RValue_SetUndefined(&undefined);
                AssignMember(locals, member, &undefined, ARRAY_INDEX_NONE);
            }
        }
        return sp;
    }

    const Store stored = StoreByTarget(context, ref, &holder, &key, &value);
    if (ArrayIndexError.set)
        ReportStoreIndexError(context, ref);
    else if (stored == Store::Failed)
        FatalError(context, "Pop :: Execution Error - Variable set failed %s - read only variable?",
                   Variable_GetName(ref.id));
    return sp;
}

namespace
{

__attribute__((noinline)) uint8_t* PopLocalGeneral(uint32_t word, uint8_t* sp, uint32_t op, VMExec* context);

// The local stores that the direct one leaves. The general store is a call
// of its own so that the struct store below saves no registers.
__attribute__((noinline)) uint8_t* PopLocalSlow(uint32_t word, uint8_t* sp, uint32_t op, VMExec* context)
{
    // A struct stored whole into a local seen before that holds no array or
    // property: the standard copy under the locals as owner (the old value
    // released, the collector's barrier for the new one), then the entry
    // popped, which held no reference of its own.
    if (VM_VarStoreIsDirect(op) && (VMStack_KindWord(sp) & KIND_MASK) == KIND_OBJECT)
    {
        ZrObjectBase* owner = VM_Locals(context);
        RValue* member = VM_CachedLocal(context, int32_t(VM_VarId(op)));
        if (member != nullptr && owner != nullptr && owner->m_memberCount != 0 &&
            (member->kind & KIND_MASK) != KIND_ARRAY && !IsPropertyValue(member))
        {
            if (RValue_IsRefKind(member->kind))
                ReleaseValue(member);
            memcpy(static_cast<void*>(member), sp, sizeof(RValue));
            if (member->obj != nullptr)
                GC_WriteBarrier(owner, member->obj);
            return sp + 16;
        }
    }
    return PopLocalGeneral(word, sp, op, context);
}

// The rest of the local store: an index, a target entry, a local not seen
// before, arrays and objects (copy-on-write and the collector's barrier).
uint8_t* PopLocalGeneral(uint32_t word, uint8_t* sp, uint32_t op, VMExec* context)
{
    VMVariableRef ref;
    sp = VM_DecodeVariableRef(&ref, word, op, sp, VM_VarWritePopsIndex(op), false);
    const int32_t id = ref.id;
    const int32_t index = ref.index;
    ZrObjectBase* locals = VM_Locals(context);
    if (locals != nullptr && locals->m_memberCount != 0)
    {
        RValue* member = VM_CachedLocal(context, id);
        if (member == nullptr)
        {
            member = locals->GetOrCreateMember(id);
            if (member != nullptr)
                VM_CacheLocal(context, id, member);
        }
        if (member != nullptr)
        {
            RValue value;
            VMStack_Load(&value, sp);
            ArrayIndexError.set = false;
            AssignMember(locals, member, &value, index);
            RValue_Free(&value);
            // An element the array could not take (a negative index, or one
            // past the largest length) is an error here as for any target.
            if (ArrayIndexError.set)
                ReportStoreIndexError(context, ref);
            return sp + 16;
        }
    }
    VMStack_FreeEntry(sp);
    return sp + 16;
}

inline bool IsPlainKind(uint32_t kind)
{
    kind &= KIND_MASK;
    return kind != KIND_ARRAY && kind != KIND_OBJECT;
}

} // namespace

uint8_t* DoPopInstance(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    // pop.v.v into an instance variable of self or other that the object
    // holds already, neither side an array or object: the value moves into
    // the member with the reference it holds, as the general store's copy
    // and release leave it.
    const int32_t id = int32_t(VM_VarId(VMStack_U32(operand)));
    RValue* member = VM_OwnInstanceMember(context, VM_Immediate(word), id);
    if (__builtin_expect(member != nullptr, 1) && VM_IsPlainMemberKind(member->kind) &&
        VM_IsPlainMemberKind(VMStack_KindWord(sp)))
    {
        ArrayIndexError.set = false;
        if (RValue_IsRefKind(member->kind))
            ReleaseValue(member);
        memcpy(static_cast<void*>(member), sp, sizeof(RValue));
        return sp + 16;
    }
    // A number into a builtin instance variable (x, y ...): its float store
    // or its setter, as the general store runs it; the entry held no
    // reference.
    if (member == nullptr && (VMStack_KindWord(sp) & KIND_MASK) == KIND_REAL)
    {
        RValue value;
        VMStack_Load(&value, sp);
        if (VM_StoreBuiltinFloat(context, VM_Immediate(word), id, value.real))
            return sp + 16;
        ZrObjectBase* object = nullptr;
        if (BuiltinVarSet setter = VM_BuiltinSetter(context, VM_Immediate(word), id, &object))
        {
            ArrayIndexError.set = false;
            setter(AsInstancePointer(object), ARRAY_INDEX_NONE, &value);
            return sp + 16;
        }
    }
    return Pop(word, sp, operand, context);
}

uint8_t* DoPopLocal(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    const uint32_t op = VMStack_U32(operand);
    // No index, the target in the immediate, a local seen before, and no
    // array or object on either side: the value moves into the local with
    // the reference it holds.
    if (__builtin_expect(VM_VarStoreIsDirect(op), 1))
    {
        RValue* member = VM_CachedLocal(context, int32_t(VM_VarId(op)));
        if (__builtin_expect(member == nullptr, 0))
            return PopLocalSlow(word, sp, op, context);
        // Neither side holds a reference (the common store of a number):
        // a copy of the 16 bytes.
        const uint32_t kinds = (1u << (member->kind & 31u)) | (1u << (VMStack_KindWord(sp) & 31u));
        if (__builtin_expect((kinds & 0x46u) == 0, 1))
        {
            memcpy(static_cast<void*>(member), sp, sizeof(RValue));
            return sp + 16;
        }
        if (IsPlainKind(member->kind) && IsPlainKind(VMStack_KindWord(sp)))
        {
            if (RValue_IsRefKind(member->kind))
                ReleaseValue(member);
            memcpy(static_cast<void*>(member), sp, sizeof(RValue));
            return sp + 16;
        }
    }
    return PopLocalSlow(word, sp, op, context);
}
