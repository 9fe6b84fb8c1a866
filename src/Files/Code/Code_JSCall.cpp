/*
 * Calls a function value from native code, choosing between three kinds of body: a script, a
 * native that takes its arguments as an array, and a native that takes an array of pointers to
 * them. JS_CallValue checks that a value is a function and passes it to JS_CallFunctionObject,
 * which roots what the call uses before running the body. Only a script body supplies its own
 * status; the native paths report JS_STATUS_DONE.
 */
#include "Files/Code/Code_JSCall.h"
#include "Files/Code/Code_Door.h"

#include "Files/Code/Code_RuntimeError.h"
#include "Files/Code/Code_Services.h"

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_JSConvert.h"
#include "Files/Code/Code_JSError.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Platform/MemoryManager.h"

#include <cstring>

namespace
{

constexpr int kInlineArgumentPointers = 16;


} // namespace

int JS_CallFunctionObject(ZrObjectBase* self, ZrObjectBase* other, RValue* result, ZrObjectBase* function,
                          int argc, RValue* args)
{
    // A null or non-function object also gives JS_STATUS_DONE, with result left as it was, so the
    // status alone does not prove that something ran.
    if (function == nullptr || function->m_kind != OBJECT_KIND_SCRIPTREF)
        return JS_STATUS_DONE;
    CScriptRef* method = static_cast<CScriptRef*>(function);
    // Replaced before the roots are taken, so that the bound object is the one held during the
    // call.
    if (method->m_boundSelf.kind == KIND_OBJECT)
        self = method->m_boundSelf.obj;
    // The caller may hold the function, self, other and the arguments only
    // in its own frame, and the result is only here until the call returns:
    // the code called may drop every other reference and a collection run.
    ZrObjectBase* const held[] = {function, self, other};
    GCRootScope heldCall;
    heldCall.Hold(args, argc > 0 ? argc : 0);
    heldCall.HoldObjects(held, 3);
    GCRootScope heldResult(result);

    // The call is evaluated before the root scopes close, so they cover the whole script run.
    if (method->m_script != nullptr)
        return g_InterpreterServices.callScriptFunction(self, other, result, method, argc, args);
    if (method->m_native != nullptr)
    {
        if (!Builtin_ArgumentsSuffice(method->m_name, method->m_nativeArgc, argc))
            return JS_STATUS_DONE;
        GCOwnerScope owner(self);
        const CodeDoorClosed body(method->m_name);
        method->m_native(*result, AsInstancePointer(self), AsInstancePointer(other), argc, args);
    }
    else if (method->m_nativePtrArgs != nullptr)
    {
        GCOwnerScope owner(self);
        RValue* inlinePointers[kInlineArgumentPointers];
        RValue** pointers = inlinePointers;
        // 16 arguments still fit the inline array; 17 take a heap block.
        if (argc > kInlineArgumentPointers)
            pointers = static_cast<RValue**>(MemAlloc(sizeof(RValue*) * size_t(argc)));
        if (pointers == nullptr)
            return JS_STATUS_DONE;
        // The pointers lead to the caller's own values, so a write through one changes args.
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
        const CodeDoorClosed body(method->m_name);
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
