// Instructions that put values on the VM stack, and popz.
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
#include "Files/Code/Code_VMOperators.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/Variable_BuiltIn.h"
#include "Files/Code/Code_VMGameData.h"
#include "Platform/MemoryManager.h"

#include <cstring>

namespace
{

inline void SetUnset(RValue* v)
{
    v->i64 = 0;
    v->flags = 0;
    v->kind = KIND_UNSET;
}

inline bool IsUnset(const RValue* v)
{
    return (v->kind & KIND_MASK) == KIND_UNSET;
}

// Copies a member into a value that holds nothing.
inline void CopyMember(RValue* out, const RValue* member)
{
    out->kind = member->kind;
    out->flags = member->flags;
    if (RValue_IsRefKind(member->kind))
        CopyValuePayload(out, member);
    else
        out->i64 = member->i64;
}

// Sets CurrentValueContainer for one element access.
class ValueContainerScope
{
public:
    explicit ValueContainerScope(ZrObjectBase* container) { CurrentValueContainer = container; }
    ~ValueContainerScope() { CurrentValueContainer = nullptr; }
};

ZrObjectBase* EnclosingLocals(ZrObjectBase* locals)
{
    return locals != nullptr ? locals->m_freePrev : nullptr;
}

bool IsNumberKind(uint32_t kind)
{
    return kind == KIND_REAL || kind == KIND_INT32 || kind == KIND_INT64 || kind == KIND_BOOL;
}

// The object a holder value names for target -9; null with failed set when
// the read must fail without an error of its own.
ZrObjectBase* InstanceOfHolder(VMExec* context, const RValue* holder, const VMVariableRef& ref, bool* failed)
{
    *failed = false;
    const uint32_t kind = holder->kind & KIND_MASK;
    if (kind == KIND_PTR || kind == KIND_OBJECT)
        return static_cast<ZrObjectBase*>(holder->ptr);
    if (kind == KIND_UNDEFINED || kind == KIND_UNSET)
    {
        if (!VM_BadRefsIgnore)
            VM_UnresolvedHolder(context, kind == KIND_UNSET, ref.target, ref.id, ref.index);
        *failed = true;
        return nullptr;
    }
    const int32_t id = ValueToInt32(holder);
    ZrObjectBase* object = FindTargetInstance(context->self, context->other, id);
    if (object == nullptr)
    {
        if (IsNumberKind(kind) || kind == KIND_STRING)
            RuntimeError("Unable to find instance for object index %d", id);
        else
            RuntimeError("Unable to get object for index %d\n", id);
        *failed = true;
    }
    return object;
}

// Target -10: holder and key on the stack. Returns true when the read did
// not fail.
bool ReadMemberByKey(VMExec* context, const VMVariableRef& ref, RValue* holder, const RValue* key,
                     RValue* result)
{
    SetUnset(result);
    g_bVariableNoInstance = false;
    const uint32_t kind = holder->kind & KIND_MASK;
    if (kind == KIND_ARRAY)
    {
        return ArrayGetElement(result, holder, nullptr, int32_t(TruncToInt64(key->real)), false, false);
    }
    if (kind == KIND_UNDEFINED || kind == KIND_UNSET)
    {
        if (!VM_BadRefsIgnore)
            VM_UnresolvedHolder(context, kind == KIND_UNSET, ref.target, ref.id, ref.index);
        RValue_SetUndefined(result);
        return true;
    }
    ZrObjectBase* object = nullptr;
    if (kind == KIND_PTR || kind == KIND_OBJECT)
    {
        object = static_cast<ZrObjectBase*>(holder->ptr);
    }
    else
    {
        const int32_t id = ValueToInt32(holder);
        object = FindTargetInstance(context->self, context->other, id);
        if (object == nullptr)
        {
            RuntimeError("Unable to get object for index %d\n", id);
            return false;
        }
    }
    if (object != nullptr)
    {
        char* name = VM_KeyText(key);
        if (name != nullptr)
        {
            VM_GetMemberByName(object, name, result);
            MemFree(name);
        }
    }
    if (IsUnset(result))
        RValue_SetUndefined(result);
    return true;
}

// Reads through the targets that do not take holders from the stack.
// Returns false when the read failed.
bool ReadByTarget(VMExec* context, const VMVariableRef& ref, RValue* result)
{
    const int32_t id = ref.id;
    const int32_t index = ref.index;
    switch (ref.target)
    {
    case VM_TARGET_SELF:
        return Variable_GetValue_Direct(context->self, id, index, result, ref.byRef, ref.forWrite);
    case VM_TARGET_OTHER:
        return Variable_GetValue_Direct(context->other, id, index, result, ref.byRef, ref.forWrite);
    case VM_TARGET_NOONE:
        g_bVariableNoInstance = true;
        return false;
    case VM_TARGET_GLOBAL:
        return Variable_GlobalGetDirect(id, index, result, ref.byRef, ref.forWrite);
    case VM_TARGET_BUILTIN:
        if (Variable_IsDefined(id))
            return Variable_GlobalGetDirect(id, index, result, ref.byRef, ref.forWrite);
        if (VM_IsGlobalBuiltinId(id))
        {
            const BuiltinVariable* variable = Variable_BuiltIn_Record(id);
            if (variable == nullptr || variable->getter == nullptr)
                return false;
            return variable->getter(AsInstancePointer(context->self), index, result);
        }
        return Variable_GetValue_Direct(context->self, id, index, result, ref.byRef, ref.forWrite);
    case VM_TARGET_LOCAL:
    {
        ZrObjectBase* locals = VM_Locals(context);
        if (locals == nullptr || locals->m_memberCount == 0)
            return false;
        RValue* member = locals->GetOrCreateMember(id);
        if (member == nullptr)
            return false;
        if (ref.byRef && (member->kind & KIND_MASK) != KIND_ARRAY)
        {
            RValue_Free(member);
            member->arr = NewArrayObject();
            member->flags = 0;
            member->kind = KIND_ARRAY;
            GC_WriteBarrier(locals, member->arr);
        }
        ValueContainerScope container(locals);
        return ArrayGetElement(result, member, locals, index, ref.byRef, ref.forWrite);
    }
    case VM_TARGET_LOCAL_BY_ID:
    {
        ZrObjectBase* locals = VM_Locals(context);
        if (id >= VARIABLE_ID_USER_BASE && locals != nullptr)
        {
            RValue* member = locals->GetOrCreateMember(id);
            if (member != nullptr && ArrayGetElement(result, member, locals, index, false, false) &&
                !IsUnset(result))
                return true;
            RValue_Free(result);
            SetUnset(result);
        }
        if (context->self != nullptr)
            return Variable_GetValue_Direct(context->self, id, index, result, ref.byRef, ref.forWrite);
        return false;
    }
    case VM_TARGET_SCOPE:
        return Variable_GlobalGet(id, index, result);
    case VM_TARGET_OUTER_LOCAL:
    {
        ZrObjectBase* locals = VM_Locals(context);
        if (locals == nullptr)
            return false;
        const uint32_t slot = uint32_t(id - VARIABLE_ID_USER_BASE);
        for (; locals != nullptr; locals = EnclosingLocals(locals))
        {
            if (locals->m_memberCount <= slot)
                continue;
            RValue* member = locals->PeekMember(id);
            if (member == nullptr)
                continue;
            RValue value;
            SetUnset(&value);
            ArrayGetElement(&value, member, locals, index, false, false);
            if (!IsUnset(&value))
            {
                *result = value;
                return true;
            }
            RValue_Free(&value);
        }
        return true;
    }
    case VM_TARGET_OUTER_ARGUMENT:
    {
        const VMOuterArgument outer = VM_DecodeOuterArgument(id);
        if (outer.depth == 0)
        {
            if (outer.slot >= context->argumentCount || context->arguments == nullptr)
                return false;
            CopyMember(result, &context->arguments[outer.slot]);
            return true;
        }
        ZrObjectBase* locals = VM_LocalsAtDepth(VM_Locals(context), outer.depth);
        if (locals == nullptr)
        {
            FatalError(context, "Unable to find any instance for argument scope '%d / %d'", outer.slot,
                       outer.depth);
            return false;
        }
        ZrObjectBase* elements = VM_ArgumentElements(locals);
        if (elements == nullptr)
            return false;
        const RValue* element = elements->PeekMember(outer.slot);
        if (element == nullptr)
            return false;
        CopyMember(result, element);
        return true;
    }
    case VM_TARGET_UNSET:
        return true;
    case VM_TARGET_ARGUMENT:
    {
        VMArgumentTarget argument;
        if (!VM_DecodeArgumentTarget(id, index, context->argumentIdBase, &argument) || argument.number < 0 ||
            argument.number >= context->argumentCount || context->arguments == nullptr)
        {
            RValue_SetUndefined(result);
            return false;
        }
        return ArrayGetElement(result, &context->arguments[argument.number], nullptr, argument.element, ref.byRef,
                               ref.forWrite);
    }
    case VM_TARGET_STATIC:
    {
        if (context->code == nullptr)
            return false;
        ZrObjectBase* statics = context->code->GetMethodPrototype();
        RValue* member = statics->PeekMember(id);
        if (member != nullptr)
        {
            ValueContainerScope container(statics);
            return ArrayGetElement(result, member, statics, index, ref.byRef, ref.forWrite);
        }
        ZrObjectBase* prototype = context->self != nullptr ? context->self->m_prototype : nullptr;
        return Variable_GetValue_Direct(prototype, id, index, result, ref.byRef, ref.forWrite);
    }
    default:
        if (ref.target == VM_TARGET_ALL || ref.target >= 0)
            return Variable_GetByTarget(ref.target, id, index, result, ref.byRef, ref.forWrite);
        return false;
    }
}

// The messages of a read, after it: a failure first, then a value that was
// never set.
void ReportRead(VMExec* context, const VMVariableRef& ref, const RValue* result, bool ok)
{
    if (__builtin_expect(ok && !IsUnset(result), 1))
        return;
    const char* name = Variable_GetName(ref.id);
    if (!ok)
    {
        if (ArrayIndexError.set)
        {
            FatalError(context,
                       "Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                       ArrayIndexError.index, ArrayIndexError.length, ref.target, name, ref.id, ref.index);
        }
        else if (g_bVariableNoInstance)
        {
            FatalError(context, "Unable to find any instance for object index '%d' name '%s'", ref.target,
                       Code_ObjectName(ref.target));
        }
        else
        {
            int32_t target = ref.target;
            if (target == VM_TARGET_SELF && context->self != nullptr &&
                context->self->m_kind == OBJECT_KIND_INSTANCE)
                target = Instance_GetId(context->self);
            FatalError(context, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", target, name, ref.id,
                       ref.index);
        }
        return;
    }
    if (IsUnset(result))
    {
        FatalError(context, "Variable %s.%s(%d, %d) not set before reading it.",
                   Variable_TargetTypeName(context->self, context->other, ref.target), name, ref.id,
                   ref.index);
    }
}

__attribute__((noinline)) uint8_t* PushVariable(uint32_t word, uint8_t* sp, const uint8_t* operand,
                                                VMExec* context)
{
    // Values copied by a read have no owner of their own.
    GCOwnerScope owner(nullptr);
    VMVariableRef ref;
    if (VM_HasOperand(word))
    {
        const uint32_t op = VMStack_U32(operand);
        sp = VM_DecodeVariableRef(&ref, word, op, sp, VM_VarReadPopsIndex(op), VM_VarForWrite(op));
    }
    else
    {
        ref = VMVariableRef{-1, ARRAY_INDEX_NONE, VM_Immediate(word), false, false};
    }

    ArrayIndexError.set = false;
    RValue result;
    SetUnset(&result);
    bool ok = true;
    if (ref.target == VM_TARGET_MEMBER)
    {
        RValue holder, key;
        VMStack_Load(&holder, sp);
        VMStack_Load(&key, sp + 16);
        sp += 16;
        ok = ReadMemberByKey(context, ref, &holder, &key, &result);
        // The key's slot receives the result.
        RValue_Free(&holder);
        RValue_Free(&key);
        VMStack_Store(sp, &result);
    }
    else if (ref.target == VM_TARGET_STACK)
    {
        RValue holder;
        VMStack_Load(&holder, sp);
        g_bVariableNoInstance = false;
        bool failed = false;
        ZrObjectBase* object = InstanceOfHolder(context, &holder, ref, &failed);
        if (!failed && object != nullptr)
            ok = Variable_GetValue_Direct(object, ref.id, ref.index, &result, ref.byRef, ref.forWrite);
        else if (failed && VM_BadRefsIgnore)
            RValue_SetUndefined(&result);
        RValue_Free(&holder);
        VMStack_Store(sp, &result);
        if (failed)
            return sp;
    }
    else
    {
        g_bVariableNoInstance = false;
        ok = ReadByTarget(context, ref, &result);
        sp -= 16;
        VMStack_Store(sp, &result);
    }
    ReportRead(context, ref, &result, ok);
    return sp;
}

__attribute__((noinline)) uint8_t* PushString(uint32_t word, uint8_t* sp, const uint8_t* operand,
                                              VMExec* context)
{
    const uint32_t index = VMStack_U32(operand);
    if (VM_Type1(word) == VM_TYPE_STRING)
    {
        RefString* string = GameFile_ConstantString(index);
        if (string == nullptr)
        {
            FatalError(context, "Push :: string index %u is outside the string table", index);
            return sp;
        }
        sp -= 8;
        VMStack_PutPtr(sp, string);
        return sp;
    }
    RefString* string = nullptr;
    if (VM_DebugStrings.texts != nullptr && index < uint32_t(VM_DebugStrings.count) &&
        VM_DebugStrings.texts[index] != nullptr)
        string = RefString::Make(VM_DebugStrings.texts[index]);
    sp -= 8;
    VMStack_PutPtr(sp, string);
    return sp;
}

} // namespace

// --- Shared with the pop handlers ---

ZrObjectBase* VM_LocalsAtDepth(ZrObjectBase* locals, int32_t depth)
{
    for (int32_t i = 0; i < depth && locals != nullptr; ++i)
        locals = EnclosingLocals(locals);
    return locals;
}

ZrObjectBase* VM_ArgumentElements(ZrObjectBase* locals)
{
    const RValue* arguments = locals != nullptr ? locals->PeekMember(0) : nullptr;
    if (arguments == nullptr || (arguments->kind & KIND_MASK) != KIND_OBJECT || arguments->obj == nullptr)
        return nullptr;
    const RValue* elements = arguments->obj->PeekMember(1);
    if (elements == nullptr || (elements->kind & KIND_MASK) != KIND_OBJECT)
        return nullptr;
    return elements->obj;
}

char* VM_KeyText(const RValue* key)
{
    if ((key->kind & KIND_MASK) == KIND_STRING)
        return DuplicateString(key->str != nullptr ? key->str->Text() : "");
    char* text = nullptr;
    RValue_ToNewString(&text, key, 32);
    return text;
}

void VM_GetMemberByName(ZrObjectBase* object, const char* name, RValue* result)
{
    SetUnset(result);
    const int32_t id = Variable_FindInstance(name);
    if (id < 0)
        return;
    for (ZrObjectBase* o = object; o != nullptr; o = o->m_prototype)
    {
        const RValue* member = o->PeekMember(id);
        if (member != nullptr && !IsUnset(member))
        {
            ReadValueOrProperty(result, member, object, ARRAY_INDEX_NONE);
            return;
        }
    }
}

void VM_SetMemberByName(ZrObjectBase* object, const char* name, const RValue* value)
{
    RValue* member = object->GetOrCreateMemberByName(name);
    if (member == nullptr)
        return;
    GCOwnerScope owner(object);
    AssignArrayElement(member, value, object, ARRAY_INDEX_NONE);
}

void VM_UnresolvedHolder(VMExec* context, bool unset, int32_t target, int32_t id, int32_t index)
{
    const char* kind = Variable_TargetTypeName(context->self, context->other, target);
    const char* name = Variable_GetName(id);
    if (unset)
        VM_ThrowReferenceError("Variable %s.%s(%d, %d) cannot be resolved.", kind, name, id, index);
    else
        VM_ReportTypeError("Variable %s.%s(%d, %d) cannot be resolved.", kind, name, id, index);
}

// --- Handlers ---

uint8_t* Push(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    switch (VM_Type1(word))
    {
    case VM_TYPE_DOUBLE:
    case VM_TYPE_LONG:
        sp -= 8;
        memcpy(sp, operand, 8);
        return sp;
    case VM_TYPE_FLOAT:
    case VM_TYPE_INT:
    case VM_TYPE_BOOL:
        sp -= 4;
        memcpy(sp, operand, 4);
        return sp;
    case VM_TYPE_IMMEDIATE:
        sp -= 4;
        VMStack_PutI32(sp, VM_Immediate(word));
        return sp;
    case VM_TYPE_STRING:
    case VM_TYPE_DEBUGSTR:
        return PushString(word, sp, operand, context);
    case VM_TYPE_VARIABLE:
    {
        // pushv without an operand has no variable word to read.
        if (!VM_HasOperand(word))
            return PushVariable(word, sp, operand, context);
        // argumentN read as a whole: a copy of the argument slot.
        const uint32_t op = VMStack_U32(operand);
        if (VM_VarIsPlainImmediate(op) && VM_Immediate(word) == VM_TARGET_ARGUMENT)
        {
            const int32_t number = VM_ArgumentNumber(op, context);
            if (number >= 0 && number < context->argumentCount)
            {
                const RValue* argument = &context->arguments[number];
                const uint32_t kind = argument->kind & KIND_MASK;
                if (kind != KIND_ARRAY && kind != KIND_OBJECT && kind != KIND_UNSET)
                {
                    sp -= 16;
                    VMStack_StoreCopy(sp, argument);
                    return sp;
                }
            }
        }
        // A local read whole (push.v local.x): what push.l.v copies when the
        // local's cell is known and holds a plain value.
        if (VM_VarIsPlainImmediate(op) && VM_Immediate(word) == VM_TARGET_LOCAL)
        {
            const RValue* member = VM_CachedLocal(context, int32_t(VM_VarId(op)));
            if (member != nullptr && !RValue_IsRefKind(member->kind) && (member->kind & KIND_MASK) != KIND_UNSET)
            {
                memcpy(sp - 16, static_cast<const void*>(member), sizeof(RValue));
                return sp - 16;
            }
        }
        return PushVariable(word, sp, operand, context);
    }
    default:
        return sp;
    }
}

namespace
{

// The copy of holder.x into the holder's entry at sp when the member is one
// that the general read copies as it is (a method or struct value with the
// collector's barrier, under no owner as there); false for the cases the
// general read decides: a property, an array or an unset member.
// WithReferences false: also false for a string (whose copy takes a
// reference), so that the copy calls nothing.
template <bool WithReferences = true> inline bool CopyOwnMember(uint8_t* sp, const RValue* member)
{
    // A method or struct first: the kind a member read before a call holds.
    if ((member->kind & KIND_MASK) == KIND_OBJECT)
    {
        if (IsPropertyValue(member))
            return false;
    }
    else if (!VM_IsPlainMemberKind(member->kind) || (!WithReferences && RValue_IsRefKind(member->kind)))
    {
        return false;
    }
    ArrayIndexError.set = false;
    g_bVariableNoInstance = false;
    // The holder entry held no reference (objects are the collector's).
    if constexpr (WithReferences)
        VMStack_StoreCopyWithoutOwner(sp, member);
    else
        memcpy(sp, static_cast<const void*>(member), sizeof(RValue));
    return true;
}

// The holder's own member found by a search, or the general read.
__attribute__((noinline)) uint8_t* PushStackMemberSearched(uint32_t word, uint8_t* sp, const uint8_t* operand,
                                                           VMExec* context)
{
    const int32_t id = int32_t(VM_VarId(VMStack_U32(operand)));
    if ((VMStack_KindWord(sp) & KIND_MASK) == KIND_OBJECT && id >= context->argumentIdBase - 2)
    {
        ZrObjectBase* object = static_cast<ZrObjectBase*>(VMStack_Ptr(sp));
        const RValue* member = object != nullptr ? VM_PeekMember(object, id) : nullptr;
        if (member != nullptr && CopyOwnMember(sp, member))
            return sp;
    }
    return Push(word, sp, operand, context);
}

// holder.x with the holder (a struct or instance) on the stack and the
// member its own, at the slot guessed for its id: the holder's entry
// receives the copy that the general read makes. False, with nothing done,
// for a search, no object held, a builtin instance variable, a member not
// its own, a property, an array or an unset member: they go the longer way
// (PushStackMemberSearched).
// copied: when not null, receives the object copied (null for another kind).
template <bool WithReferences = true>
inline bool PushStackMemberQuick(uint8_t* sp, const uint8_t* operand, VMExec* context,
                                 ZrObjectBase** copied = nullptr)
{
    const int32_t id = int32_t(VM_VarId(VMStack_U32(operand)));
    if ((VMStack_KindWord(sp) & KIND_MASK) != KIND_OBJECT || id < context->argumentIdBase - 2)
        return false;
    const ZrObjectBase* object = static_cast<ZrObjectBase*>(VMStack_Ptr(sp));
    if (object == nullptr || object->m_members == nullptr)
        return false;
    const RValue* member = VM_GuessedMember(object->m_members, id);
    if (member == nullptr)
        return false;
    if (copied != nullptr)
    {
        // Read before the copy, which the compiler cannot tell apart from the cell.
        const bool isObject = (member->kind & KIND_MASK) == KIND_OBJECT;
        ZrObjectBase* value = member->obj;
        if (!CopyOwnMember<WithReferences>(sp, member))
            return false;
        *copied = isObject ? value : nullptr;
        return true;
    }
    return CopyOwnMember<WithReferences>(sp, member);
}

// The rest of push.l: a local not seen before, a reference kind, or a local
// that was never set.
__attribute__((noinline)) uint8_t* PushLocalSlow(uint8_t* sp, int32_t id, VMExec* context)
{
    const RValue* member = VM_CachedLocal(context, id);
    // A locals object still pending holds nothing yet.
    if (member == nullptr && context->locals != nullptr)
    {
        RValue* cell = context->locals->PeekMember(id);
        if (cell != nullptr && context->locals->m_memberCount != 0)
            VM_CacheLocal(context, id, cell);
        member = cell;
    }
    sp -= 16;
    if (member != nullptr && !IsUnset(member))
    {
        VMStack_StoreCopy(sp, member);
        return sp;
    }
    RValue unset;
    SetUnset(&unset);
    VMStack_Store(sp, &unset);
    FatalError(context, "local variable %s(%d) not set before reading it.", Variable_GetName(id), id);
    return sp;
}

} // namespace

namespace
{

// Kinds by bit (kind mod 32) whose push is more than a copy of the 16
// bytes: strings, arrays and objects (RValue_IsRefKind), and bit 31 for
// KIND_UNSET, which no push copies (no kind of its own has that bit).
constexpr uint32_t kNotPlainPushBits = 0x80000046u;
static_assert((KIND_UNSET & 31u) == 31u && KIND_ITERATOR < 31u, "bit 31 stands for the unset value only");

// push.l of a local whose cached cell holds a string, an array, an object or
// nothing set: the accounting of a copy, or false for the unset value.
inline bool PushCachedRefLocal(uint8_t* sp, const RValue* member)
{
    const uint32_t kind = member->kind & KIND_MASK;
    if (kind == KIND_OBJECT)
    {
        // The copy is in place already; an object adds only the collector's
        // barrier for the current owner (VMStack_StoreCopy).
        if (member->obj != nullptr && g_GC.ownerCount > 0)
            GC_WriteBarrier(GC_CurrentOwner(), member->obj);
        return true;
    }
    if (kind == KIND_UNSET)
        return false;
    VMStack_StoreCopy(sp - 16, member);
    return true;
}

// push.l of a cached local that was set: a plain value copied as it is, a
// string, array or object with the accounting of a copy. False for
// everything else, with nothing done but bytes written below sp.
inline bool PushCachedLocal(uint8_t* sp, uint64_t keyBase, int32_t id, VMExec* context)
{
    const RValue* member = VM_CachedLocalWithBase(context, keyBase, id);
    if (__builtin_expect(member == nullptr, 0))
        return false;
    const uint32_t kind = member->kind;
    memcpy(sp - 16, static_cast<const void*>(member), sizeof(RValue));
    if (__builtin_expect(((1u << (kind & 31u)) & kNotPlainPushBits) == 0, 1))
        return true;
    return PushCachedRefLocal(sp, member);
}

// The kinds (by bit, as kNotPlainPushBits) whose push a run's quick body
// leaves to the full body: strings, arrays and the unset value always, and
// objects while the collector has an owner to give a barrier to (without
// one the copy is all of an object's push). Read once per run: the quick
// body calls nothing, so the collector's owners stay as they are.
inline uint32_t QuickRunLeaves()
{
    return g_GC.ownerCount > 0 ? kNotPlainPushBits : kNotPlainPushBits & ~(1u << KIND_OBJECT);
}

// push.l of a cached local in a run's quick body: the copy, and false (with
// nothing done but bytes written below sp) for a local not cached or a kind
// that `leaves` names.
inline bool PushCachedLocalQuick(uint8_t* sp, uint64_t keyBase, int32_t id, const VMExec* context,
                                 uint32_t leaves)
{
    const RValue* member = VM_CachedLocalWithBase(context, keyBase, id);
    if (__builtin_expect(member == nullptr, 0))
        return false;
    const uint32_t kind = member->kind;
    memcpy(sp - 16, static_cast<const void*>(member), sizeof(RValue));
    return ((1u << (kind & 31u)) & leaves) == 0;
}

// The push.v stack.x at `at` after a run, and the call.v after it (a method
// called on the holder), which runs at once as the instruction at its own
// offset when the member was read the quick way and the stack is where the
// run loop lets an instruction start. Out of line, so that a run's quick
// body keeps few values live and saves no registers.
// pushed: the entries the run left at top.
__attribute__((noinline)) uint8_t* MemberThenCall(uint8_t* top, int32_t at, VMExec* context, int32_t pushed)
{
    const uint8_t* member = VM_DecodedOf(context)->words + at;
    ZrObjectBase* function = nullptr;
    if (__builtin_expect(PushStackMemberQuick<false>(top, member + 4, context, &function), 1))
    {
        if (__builtin_expect(top >= context->stackLow, 1))
        {
            VM_EnterInstructionAt(context, VM_DecodedOf(context), at + 8);
            return VM_CallValueEntered(VMStack_U32(member + 8), top, context, pushed, function);
        }
        // The call.v runs from the loop, after its stack check.
        VM_EnterInstructionAt(context, VM_DecodedOf(context), at);
        return top;
    }
    VM_EnterInstructionAt(context, VM_DecodedOf(context), at);
    return PushStackMemberSearched(VMStack_U32(member), top, member + 4, context);
}

// The end of a run whose pushes all ran: the push.v stack.x after it (and
// the call.v after that), or the position after the last push.
template <int N, bool ThenMember, bool ThenCall>
inline uint8_t* EndOfRun(uint8_t* top, int32_t first, VMExec* context)
{
    if constexpr (ThenCall)
    {
        static_assert(ThenMember, "the call follows the member read");
        return MemberThenCall(top, first + 8 * N, context, N);
    }
    else if constexpr (ThenMember)
    {
        const int32_t at = first + 8 * N;
        const VMDecodedHeader* code = VM_DecodedOf(context);
        const uint8_t* member = code->words + at;
        VM_EnterInstructionAt(context, code, at);
        if (__builtin_expect(PushStackMemberQuick(top, member + 4, context), 1))
            return top;
        return PushStackMemberSearched(VMStack_U32(member), top, member + 4, context);
    }
    VM_EnterInstructionAt(context, VM_DecodedOf(context), first + 8 * (N - 1));
    return top;
}

// Runs of N push.l in a row, each run as its own instruction would run it.
// At the first local that the cached copy does not cover, the code goes on
// at that instruction through its own handler. ThenMember: a push.v stack.x
// follows the run (a member of the holder the run pushed last) and runs at
// once, as the instruction at its own offset; ThenCall: so does the call.v
// after it.
static_assert(16 * VM_PUSH_LOCAL_RUN_MAX < VM_STACK_MARGIN, "a run stays inside the stack's reserve");

template <int N, bool ThenMember, bool ThenCall>
__attribute__((noinline)) uint8_t* PushLocalRunFull(uint32_t word, uint8_t* sp, const uint8_t* operand,
                                                    VMExec* context);

// The quick body calls nothing before its end (so it saves no registers): at
// a local it does not copy itself, the whole run starts again in the full
// body below, which redoes the copies made so far (they changed nothing
// else). Before a method call the holder is pushed twice in a row (as self,
// then for the member read): the second push copies the first one's entry.
template <int N, bool ThenMember, bool ThenCall>
uint8_t* PushLocalRun(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    const uint64_t keyBase = VM_LocalKeyBase(context);
    const uint32_t leaves = QuickRunLeaves();
    for (int i = 0; i < N; ++i)
    {
        const int32_t id = int32_t(VM_VarId(VMStack_U32(operand + 8 * i)));
        if constexpr (ThenCall && N >= 2)
        {
            if (i == N - 1 && id == int32_t(VM_VarId(VMStack_U32(operand + 8 * (i - 1)))))
            {
                memcpy(sp - 16 * (i + 1), sp - 16 * i, 16);
                continue;
            }
        }
        if (__builtin_expect(!PushCachedLocalQuick(sp - 16 * i, keyBase, id, context, leaves), 0))
            return PushLocalRunFull<N, ThenMember, ThenCall>(word, sp, operand, context);
    }
    return EndOfRun<N, ThenMember, ThenCall>(sp - 16 * N, context->currentPc, context);
}

template <int N, bool ThenMember, bool ThenCall>
uint8_t* PushLocalRunFull(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    // No push changes the locals object, so one key base serves the run.
    const uint64_t keyBase = VM_LocalKeyBase(context);
    if (__builtin_expect(!PushCachedLocal(sp, keyBase, int32_t(VM_VarId(VMStack_U32(operand))), context), 0))
        return PushLocalSlow(sp, int32_t(VM_VarId(VMStack_U32(operand))), context);
    sp -= 16;
    const int32_t first = context->currentPc;
    for (int i = 1; i < N; ++i)
    {
        if (__builtin_expect(
                !PushCachedLocal(sp, keyBase, int32_t(VM_VarId(VMStack_U32(operand + 8 * i))), context), 0))
        {
            VM_EnterInstructionAt(context, VM_DecodedOf(context), first + 8 * (i - 1));
            return sp;
        }
        sp -= 16;
    }
    return EndOfRun<N, ThenMember, ThenCall>(sp, first, context);
}

} // namespace

uint8_t* DoPushLocal(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)word;
    const int32_t id = int32_t(VM_VarId(VMStack_U32(operand)));
    if (__builtin_expect(PushCachedLocal(sp, VM_LocalKeyBase(context), id, context), 1))
        return sp - 16;
    return PushLocalSlow(sp, id, context);
}

VMHandler VM_PushLocalRunHandler(int count, bool thenMember, bool thenCall)
{
    if (thenCall && thenMember)
    {
        switch (count)
        {
        case 1:
            return PushLocalRun<1, true, true>;
        case 2:
            return PushLocalRun<2, true, true>;
        case 3:
            return PushLocalRun<3, true, true>;
        default:
            return PushLocalRun<VM_PUSH_LOCAL_RUN_MAX, true, true>;
        }
    }
    switch (count)
    {
    case 1:
        return thenMember ? PushLocalRun<1, true, false> : nullptr;
    case 2:
        return thenMember ? PushLocalRun<2, true, false> : PushLocalRun<2, false, false>;
    case 3:
        return thenMember ? PushLocalRun<3, true, false> : PushLocalRun<3, false, false>;
    default:
        return thenMember ? PushLocalRun<VM_PUSH_LOCAL_RUN_MAX, true, false>
                          : PushLocalRun<VM_PUSH_LOCAL_RUN_MAX, false, false>;
    }
}

uint8_t* DoPushInstance(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    // self.x or other.x read whole: the copy the general read makes of an
    // own member, with its flags.
    const int32_t id = int32_t(VM_VarId(VMStack_U32(operand)));
    const RValue* member = VM_OwnInstanceMember(context, VM_Immediate(word), id);
    if (__builtin_expect(member != nullptr && VM_IsPlainMemberKind(member->kind), 1))
    {
        ArrayIndexError.set = false;
        g_bVariableNoInstance = false;
        sp -= 16;
        VMStack_StoreCopy(sp, member);
        return sp;
    }
    // x, y and the other builtin variables that read a float of the
    // instance: the real the getter would give.
    if (member == nullptr)
    {
        if (const float* field = VM_BuiltinFloatField(context, VM_Immediate(word), id))
        {
            ArrayIndexError.set = false;
            g_bVariableNoInstance = false;
            sp -= 16;
            VMStack_StoreReal(sp, double(*field));
            return sp;
        }
    }
    return Push(word, sp, operand, context);
}

uint8_t* DoPushStackMember(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    if (__builtin_expect(PushStackMemberQuick(sp, operand, context), 1))
        return sp;
    return PushStackMemberSearched(word, sp, operand, context);
}

// holder.x[i] read with the holder (a struct or instance) and the index on
// the stack: the element of the holder's own array member, copied into the
// holder's entry as the general read copies it (the array claimed by the
// holder when it has no owner yet). A builtin instance variable, a member
// the holder does not hold itself or that is not an array, an index out of
// range, an element that is an array, a struct, a property or unset go the
// general way.
uint8_t* DoPushStackElement(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    const int32_t id = int32_t(VM_VarId(VMStack_U32(operand)));
    uint8_t* holder = sp + 4;
    if ((VMStack_KindWord(holder) & KIND_MASK) != KIND_OBJECT || id < context->argumentIdBase - 2)
        return Push(word, sp, operand, context);
    const ZrObjectBase* object = static_cast<ZrObjectBase*>(VMStack_Ptr(holder));
    const RValue* member = object != nullptr && object->m_members != nullptr ? VM_PeekMember(object, id) : nullptr;
    if (member == nullptr || (member->kind & KIND_MASK) != KIND_ARRAY || member->arr == nullptr)
        return Push(word, sp, operand, context);
    RefDynamicArrayOfRValue* array = member->arr;
    const int32_t index = VMStack_I32(sp);
    if (index < 0 || index >= array->length || !VM_IsPlainMemberKind(array->items[index].kind))
        return Push(word, sp, operand, context);
    const RValue* element = &array->items[index];
    if (array->owner == 0)
        array->owner = int64_t(reinterpret_cast<intptr_t>(object));
    ArrayIndexError.set = false;
    g_bVariableNoInstance = false;
    LastElementArray = nullptr;
    VMStack_StoreCopy(holder, element);
    return holder;
}

// push.s of a string table entry pushed before from the file now loaded:
// its constant record, which takes no reference, as GameFile_ConstantString
// hands it out. Anything else (the first push, another file, an index
// outside the table) goes the general way.
namespace
{

// The constant record of push.s's string-table entry when it was pushed
// before from the file now loaded; null where push.s goes the general way.
__attribute__((always_inline)) inline RefString* PushedConstantString(const uint8_t* operand)
{
    const uint32_t index = VMStack_U32(operand);
    if (__builtin_expect(index < g_GameFileConstants.count && GameFile_ConstantStringsCurrent(), 1))
        return g_GameFileConstants.records[index];
    return nullptr;
}

// That record as a string value on the stack, held without a reference as
// push.s and conv.s.v leave it; false, with nothing pushed, where push.s
// goes the general way.
__attribute__((always_inline)) inline bool PushConstantStringValue(const uint8_t* operand, uint8_t** sp)
{
    RefString* string = PushedConstantString(operand);
    if (__builtin_expect(string == nullptr, 0))
        return false;
    RValue value;
    value.str = string;
    value.flags = 0;
    value.kind = KIND_STRING;
    *sp -= 16;
    VMStack_Store(*sp, &value);
    return true;
}

} // namespace

uint8_t* DoPushString(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    if (RefString* string = PushedConstantString(operand))
    {
        sp -= 8;
        VMStack_PutPtr(sp, string);
        return sp;
    }
    return Push(word, sp, operand, context);
}

// push.s as above and the conv.s.v right after it, at once, and the code
// goes on after the conv.s.v (the pre-decoder joins the two only where an
// instruction follows them). The push alone goes the general way (the
// conv.s.v then runs on its own).
uint8_t* DoPushStringValue(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    if (__builtin_expect(!PushConstantStringValue(operand, &sp), 0))
        return Push(word, sp, operand, context);
    // The run loop left pc at the conv.s.v; the position after it lies
    // inside the code, and the stack is checked here as the loop would
    // check it after the conv.s.v.
    const int32_t conv = context->pc;
    const VMGoOn after = VM_DecodedOf(context)->goOn[uint32_t(conv) >> 2];
    context->currentPc = conv;
    context->pc = after.pc;
    context->nextIndex = after.nextIndex;
    if (__builtin_expect(VM_StackOutOfRange(context, sp), 0))
        VM_MarkMoved(context);
    else
        VM_MarkMovedInRange(context);
    return sp;
}

// The same pair naming the last member of a struct literal whose call.i
// follows: the call runs at once, as the instruction at its own offset.
uint8_t* DoPushStringThenStructLiteral(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    if (__builtin_expect(!PushConstantStringValue(operand, &sp), 0))
        return Push(word, sp, operand, context);
    const VMDecodedHeader* code = VM_DecodedOf(context);
    const int32_t callPc = context->pc + 4;
    const uint8_t* call = code->words + callPc;
    VM_EnterInstructionAt(context, code, callPc);
    return DoCallStructLiteral(VMStack_U32(call), sp, call + 4, context);
}

uint8_t* DoPushGlobal(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)word;
    const int32_t id = int32_t(VM_VarId(VMStack_U32(operand)));
    RValue value;
    SetUnset(&value);
    if (g_pGlobalObject != nullptr)
    {
        if (const RValue* member = g_pGlobalObject->PeekMember(id))
            CopyMember(&value, member);
    }
    sp -= 16;
    VMStack_Store(sp, &value);
    if (IsUnset(&value))
        FatalError(context, "global variable name '%s' index (%d) not set before reading it.",
                   Variable_GetName(id), id);
    return sp;
}

uint8_t* DoPushBuiltin(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)word;
    const int32_t id = int32_t(VM_VarId(VMStack_U32(operand)));
    RValue value;
    RValue_SetReal(&value, 0.0);
    const int32_t count = Variable_BuiltIn_Count();
    if (id < count)
    {
        const BuiltinVariable* variable = Variable_BuiltIn_Record(id);
        if (variable != nullptr && variable->getter != nullptr)
            variable->getter(nullptr, ARRAY_INDEX_NONE, &value);
    }
    else
    {
        FatalError(context, "DoPushBuiltin :: variable index is out of range %d max is %d", id, count);
    }
    sp -= 16;
    VMStack_Store(sp, &value);
    return sp;
}

uint8_t* DoPushI(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    (void)context;
    sp -= 4;
    VMStack_PutI32(sp, VM_Immediate(word));
    return sp;
}

uint8_t* DoDup(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    const int type = VM_Type1(word);
    if (type > VM_TYPE_STRING)
        return sp;
    const int64_t entry = VM_StackEntrySize(type);
    if (VM_DupIsSwap(word))
    {
        if (type != VM_TYPE_INT && type != VM_TYPE_VARIABLE)
        {
            RuntimeError("Argument type %d currently unhandled by DoDup swap mode", type);
            return sp;
        }
        const int64_t top = VM_DupSwapTop(word) * entry;
        const int64_t below = VM_DupSwapBelow(word) * entry;
        if (top + below > VMStack_Depth(context, sp))
        {
            FatalError(context, "DoDup :: swap of %lld bytes reaches below the stack",
                       static_cast<long long>(top + below));
            return sp;
        }
        if (top == 0 || below == 0)
            return sp;
        uint8_t* saved = static_cast<uint8_t*>(MemAllocNoClear(size_t(top)));
        if (saved == nullptr)
            return sp;
        memcpy(saved, sp, size_t(top));
        memmove(sp, sp + top, size_t(below));
        memcpy(sp + below, saved, size_t(top));
        MemFree(saved);
        return sp;
    }

    const int64_t count = VM_DupCount(word);
    const int64_t bytes = count * entry;
    if (bytes > VMStack_Depth(context, sp))
    {
        FatalError(context, "DoDup :: %lld entries requested but the stack holds fewer",
                   static_cast<long long>(count));
        return sp;
    }
    sp = VM_EnsureStack(context, sp, bytes + VM_STACK_MARGIN);
    if (sp == nullptr)
        return context->stackStart;
    uint8_t* to = sp - bytes;
    memcpy(to, sp, size_t(bytes));
    if (type == VM_TYPE_VARIABLE)
    {
        for (int64_t i = 0; i < count; ++i)
        {
            RValue v;
            VMStack_Load(&v, to + 16 * i);
            if (RValue_IsRefKind(v.kind))
            {
                CopyValuePayload(&v, &v);
                VMStack_Store(to + 16 * i, &v);
            }
        }
    }
    else if (type == VM_TYPE_STRING)
    {
        for (int64_t i = 0; i < count; ++i)
        {
            const RefString* original = static_cast<const RefString*>(VMStack_Ptr(to + 8 * i));
            VMStack_PutPtr(to + 8 * i, RefString::Make(original != nullptr ? original->text : nullptr));
        }
    }
    return to;
}

uint8_t* DoPopNull(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    if (VM_Opcode(word) == VM_OP_BREAK)
        return DoBreak(word, sp, context, true);
    switch (VM_Type1(word))
    {
    case VM_TYPE_DOUBLE:
    case VM_TYPE_LONG:
        return sp + 8;
    case VM_TYPE_FLOAT:
    case VM_TYPE_INT:
    case VM_TYPE_BOOL:
        return sp + 4;
    case VM_TYPE_VARIABLE:
        if ((VMStack_KindWord(sp) & KIND_MASK) == KIND_UNSET)
            VM_ThrowReferenceError("DoPopNull : Could not find variable");
        VMStack_FreeEntry(sp);
        return sp + 16;
    case VM_TYPE_STRING:
    {
        RefString* string = static_cast<RefString*>(VMStack_Ptr(sp));
        if (string != nullptr)
            string->Release();
        return sp + 8;
    }
    default:
        return sp;
    }
}
