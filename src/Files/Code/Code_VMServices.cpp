#include "Files/Code/Code_VMServices.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_JSConvert.h"
#include "Files/Code/Code_JSError.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/Code_Services.h"
#include "Files/Code/Code_EventContext.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_VMFragment.h"
#include "Files/Code/Code_VMGameData.h"
#include "Files/Code/Code_Epsilon.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Variable_BuiltIn.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"

#include <cstring>

InterpreterHostServices g_InterpreterHostServices = {};

namespace
{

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
    // Held until the run has it: its arguments object is made before.
    const GCRootObject heldLocals(locals);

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


// An accessor's script function on self: the getter (value null) into
// result, or the setter with the value.
void CallAccessorFunction(ZrObjectBase* self, CScriptRef* function, RValue* out, const RValue* value)
{
    const int argc = value != nullptr ? 1 : 0;
    CCode* code = function->m_script->GetCode();
    if (code == nullptr)
        return;
    ZrObjectBase* locals = VM_CreateLocals(g_VariCounts.maxLocals);
    if (RValue_Kind(&function->m_scope) == KIND_OBJECT)
        locals->m_freePrev = function->m_scope.obj;
    // Held until the run has it: its arguments object is made before.
    const GCRootObject heldLocals(locals);
    struct RetireLocals
    {
        ZrObjectBase* locals;
        bool retire;
        ~RetireLocals()
        {
            if (retire)
            {
                GC_ForgetObject(locals);
                locals->Free(true);
            }
        }
    } retire{locals, (code->m_flags & VM_CODE_FLAG_KEEP_LOCALS) == 0};
    if ((code->m_flags & VM_CODE_FLAG_ARGUMENTS_OBJECT) != 0)
    {
        RValue arguments = RValue_Unset();
        JS_CreateArguments(&arguments, function, argc, value, false);
        RValue* cell = locals->GetOrCreateMember(0);
        if (cell != nullptr)
        {
            *cell = arguments;
            GC_WriteBarrier(locals, arguments.obj);
        }
    }
    RValue argument;
    RValue_SetUndefined(&argument);
    if (value != nullptr)
        RValue_Copy(&argument, value);
    struct ReleaseArgument
    {
        RValue* v;
        ~ReleaseArgument() { RValue_Free(v); }
    } release{&argument};
    GCOwnerScope owner(self);
    ExecuteCode(code, self, self, out, locals, argc, argc > 0 ? &argument : nullptr);
    return;
}

// Whether a word of a VM stack may be an object's address: objects lie
// 8-byte aligned in the user half of the address space, above its first
// pages. (The collector keeps only what is a registered object.)
inline bool MayPointAtObject(uint64_t word)
{
    constexpr uint64_t kLowest = 0x10000;
    constexpr uint64_t kBeyond = uint64_t(1) << 47;
    return (word & 7) == 0 && word - kLowest < kBeyond - kLowest;
}

// One chain of contexts, from the innermost outwards.
template <typename Root, typename RootLocals>
void GreyChain(VMExec* innermost, const Root& root, const RootLocals& rootLocals,
               void (*greyValue)(const RValue* value))
{
    for (VMExec* context = innermost; context != nullptr; context = context->outer)
    {
        root(context->self);
        root(context->other);
        rootLocals(context->locals);
        uint8_t* const block = context->block;
        const int32_t size = context->stackSize;
        if (block == nullptr || size < int32_t(sizeof(void*)))
            continue;
        // Every word that may point at an object is taken, not only the
        // payloads of value entries: a with record keeps the self and other
        // it goes back to, and the instance it runs next, as bare pointers.
        // Only the live part is read where the context told where it ends:
        // below it lie the words of calls that returned and of entries that
        // were popped, whose objects nothing holds any more.
        const int32_t live = context->liveDistance;
        const int32_t from = live > 0 && live <= size ? size - live : 0;
        for (int32_t at = from; at + int32_t(sizeof(void*)) <= size; at += 4)
        {
            uint64_t word;
            memcpy(&word, block + at, sizeof word);
            if (MayPointAtObject(word))
                root(reinterpret_cast<const void*>(uintptr_t(word)));
        }
        const uint8_t* const end = block + size;
        const VMFrame* frame = context->frame;
        for (int count = 0; count < 100000 && frame != nullptr; ++count)
        {
            const uint8_t* at = reinterpret_cast<const uint8_t*>(frame);
            if (at < block || at + sizeof(VMFrame) > end || frame->marker != VM_FRAME_MARKER)
                break;
            root(frame->callerSelf);
            root(frame->callerOther);
            root(frame->savedPrototype);
            rootLocals(frame->callerLocals);
            for (const VMTryRecord* record = frame->tryRecords; record != nullptr; record = record->next)
            {
                root(record->self);
                root(record->other);
                greyValue(&record->held); // the exception a finally block runs for
            }
            if (frame->previousDistance <= 0 || frame->previousDistance > end - at)
                break;
            frame = VM_PreviousFrame(frame);
        }
    }
}

// What running code holds: every context's self, other and locals (with the
// enclosing locals they link to), the callers recorded in its frames and try
// records (and the exceptions that finally blocks hold there), the values
// and with records on its stack, and the instances its with-blocks still
// have to run. Stack entries carry no type of their own, so the stack is
// read as words at every 4-byte position, from its live top where that is
// known (VMExec::liveDistance) to its end; the collector keeps only
// pointers to registered objects.
void GreyRoots(void (*rootObject)(const void* object, void* user),
               void (*rootLocalsObject)(ZrObjectBase* locals, void* user), void (*greyValue)(const RValue* value),
               void* user)
{
    greyValue(&VM_Resume.value); // the exception being thrown or caught
    auto root = [&](const void* p) { rootObject(p, user); };
    auto rootLocals = [&](ZrObjectBase* locals) { rootLocalsObject(locals, user); };
    // The running chain, then each chain a debugger fragment set aside.
    GreyChain(VM_CurrentExec, root, rootLocals, greyValue);
    for (int32_t i = 0; i < VM_SetAsideCount(); ++i)
        GreyChain(VM_SetAsideContext(i), root, rootLocals, greyValue);
    // The instances with-blocks still have to run from their heap arrays.
    VM_ForEachWithInstanceToRun(rootObject, user);
}


int32_t FindVariable(const char* name)
{
    return Variable_FindInstance(name);
}

} // namespace

void Interpreter_InstallServices()
{
    g_InterpreterServices.reportError = Error_Report;
    g_InterpreterServices.findVariable = FindVariable;
    g_InterpreterServices.getOrAddVariable = Variable_GetOrAddInstance;
    g_InterpreterServices.variableName = Variable_GetName;
    g_InterpreterServices.findBuiltinVariable = Variable_BuiltIn_Find;
    g_InterpreterServices.callScriptFunction = CallScriptFunction;
    g_InterpreterServices.callAccessorFunction = CallAccessorFunction;
    g_InterpreterServices.greyRoots = GreyRoots;
    g_InterpreterServices.callStackText = VM_GetCallStackText;
    g_InterpreterServices.throwValue = JS_ThrowValue;
    g_InterpreterServices.findScript = Script_Find;
}

void Interpreter_ResetState()
{
    VM_ResetState();
    GameFile_DropConstantStrings();
    JS_ResetExceptionState();
    Script_FreeAll();
    CodeList_Free();
    Variable_ResetState();
    Error_ResetState();
    CurrentEventContext = EventContextRecord{0, 0, -1, 0, -1, nullptr};
    GameExitCode = 0;
    g_bVariableNoInstance = false;
    g_MathEpsilon = kMathEpsilonDefault;
}
