#include "Files/Code/Code_JSCall.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_JSConvert.h"
#include "Files/Code/Code_JSError.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Runner/Runner_CodeFixup.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"

#include <cstring>

namespace
{

constexpr int kInlineArgumentPointers = 16;

// The declared argument count of a function object (its "length" member).
int32_t DeclaredLength(CScriptRef* method)
{
    const RValue* length = method->FindMemberByName("length");
    if (length == nullptr)
        return 0;
    const uint32_t kind = length->kind & KIND_MASK;
    if (kind == KIND_REAL)
        return int32_t(TruncToInt64(length->real));
    if (kind == KIND_INT32)
        return length->i32;
    if (kind == KIND_INT64)
        return int32_t(length->i64);
    return 0;
}

// Script functions run in the interpreter with a locals object of their
// own, enclosed by the function's captured scope.
int CallScriptFunction(ZrObjectBase* self, ZrObjectBase* other, RValue* result, CScriptRef* method, int argc,
                       RValue* args)
{
    CCode* code = method->m_script->GetCode();
    if (code == nullptr)
        return JS_STATUS_DONE;
    ZrObjectBase* locals = VM_CreateLocals(g_VariCounts.maxLocals);
    if ((method->m_scope.kind & KIND_MASK) == KIND_OBJECT)
        locals->m_freePrev = method->m_scope.obj;

    // Missing arguments up to the declared count are undefined.
    const int32_t declared = DeclaredLength(method);
    int32_t count = argc > 0 ? argc : 0;
    RValue* arguments = args;
    if (declared > count)
    {
        arguments = static_cast<RValue*>(MemAlloc(sizeof(RValue) * size_t(declared)));
        if (arguments == nullptr)
        {
            GC_ForgetObject(locals);
            locals->Free(true);
            return JS_STATUS_DONE;
        }
        if (count > 0)
            memcpy(static_cast<void*>(arguments), args, sizeof(RValue) * size_t(count));
        for (int32_t i = count; i < declared; ++i)
            RValue_SetUndefined(&arguments[i]);
    }
    struct Finish
    {
        RValue* given;
        RValue* padded;
        int32_t givenCount;
        int32_t paddedCount;
        ZrObjectBase* locals;
        bool freeLocals;
        ~Finish()
        {
            if (padded != given)
            {
                // The given arguments come back (the code may have changed
                // them); values left in the padding slots are released.
                if (givenCount > 0)
                    memcpy(static_cast<void*>(given), padded, sizeof(RValue) * size_t(givenCount));
                for (int32_t i = givenCount; i < paddedCount; ++i)
                    RValue_Free(&padded[i]);
                MemFree(padded);
            }
            if (freeLocals)
            {
                GC_ForgetObject(locals);
                locals->Free(true);
            }
        }
    } finish{args,   arguments,
             count,  declared > count ? declared : count,
             locals, (code->m_flags & (VM_CODE_FLAG_ARGUMENTS_OBJECT | VM_CODE_FLAG_KEEP_LOCALS)) == 0};
    if (declared > count)
        count = declared;
    if ((code->m_flags & VM_CODE_FLAG_ARGUMENTS_OBJECT) != 0)
    {
        // The arguments object lives in member 0 of the call's locals, where
        // the enclosing-argument accesses find it.
        RValue made;
        made.i64 = 0;
        made.flags = 0;
        made.kind = KIND_UNSET;
        JS_CreateArguments(&made, method, count, arguments, false);
        if (RValue* cell = locals->GetOrCreateMember(0))
        {
            RValue_Free(cell);
            *cell = made;
            GC_WriteBarrier(locals, made.obj);
        }
    }
    ExecuteCode(code, self, other, result, locals, count, arguments);
    return VM_Resume.requested ? JS_STATUS_RESUME : JS_STATUS_DONE;
}

} // namespace

int JS_CallFunctionObject(ZrObjectBase* self, ZrObjectBase* other, RValue* result, ZrObjectBase* function,
                          int argc, RValue* args)
{
    if (function == nullptr || function->m_kind != OBJECT_KIND_SCRIPTREF)
        return JS_STATUS_DONE;
    CScriptRef* method = static_cast<CScriptRef*>(function);
    if (method->m_boundSelf.kind == KIND_OBJECT)
        self = method->m_boundSelf.obj;

    if (method->m_script != nullptr)
        return CallScriptFunction(self, other, result, method, argc, args);
    if (method->m_native != nullptr)
    {
        GCOwnerScope owner(self);
        method->m_native(*result, AsInstancePointer(self), AsInstancePointer(other), argc, args);
    }
    else if (method->m_nativePtrArgs != nullptr)
    {
        GCOwnerScope owner(self);
        RValue* inlinePointers[kInlineArgumentPointers];
        RValue** pointers = inlinePointers;
        if (argc > kInlineArgumentPointers)
            pointers = static_cast<RValue**>(MemAlloc(sizeof(RValue*) * size_t(argc)));
        if (pointers == nullptr)
            return JS_STATUS_DONE;
        for (int i = 0; i < argc; ++i)
            pointers[i] = &args[i];
        struct FreeOnExit
        {
            RValue** p;
            RValue** keep;
            ~FreeOnExit()
            {
                if (p != keep)
                    MemFree(p);
            }
        } freeOnExit{pointers, inlinePointers};
        method->m_nativePtrArgs(self, other, result, argc, pointers);
    }
    return JS_STATUS_DONE;
}

int JS_CallValue(ZrObjectBase* self, RValue* result, const RValue* value, int argc, RValue* args)
{
    if ((value->kind & KIND_MASK) != KIND_OBJECT || value->obj == nullptr ||
        value->obj->m_kind != OBJECT_KIND_SCRIPTREF)
        return JS_STATUS_FAILED;
    return JS_CallFunctionObject(self, self, result, value->obj, argc, args);
}
