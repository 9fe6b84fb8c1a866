// Calls and returns: builtins, scripts, method values and extension
// functions, and the script frames that script calls push on the VM stack.
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_GCHeld.h"
#include "Files/Code/Code_InstanceLookup.h"
#include "Files/Code/Code_JSCall.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/Code_VMAccess.h"
#include "Files/Code/Code_VMServices.h"
#include "Files/Code/Code_VMStackMap.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_Profiler.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"

#include <cstddef>
#include <cstring>

#include <emmintrin.h>

namespace
{

constexpr int32_t kInlineArguments = 16;

inline int32_t CallArgumentCount(uint32_t word)
{
    return int32_t(word & 0xFFFF);
}

// The arguments of a native call as an aligned RValue array: the stack
// itself when its entries are aligned, otherwise a copy that goes back onto
// the stack after the call. The copy is what the call reads and changes, so
// it is a root while the call runs.
class NativeArguments
{
public:
    NativeArguments(uint8_t* at, int32_t count) : m_at(at), m_count(count)
    {
        m_values = reinterpret_cast<RValue*>(at);
        if (count == 0 || VMStack_Aligned(at))
            return;
        RValue* copy = count <= kInlineArguments
                           ? m_inline
                           : static_cast<RValue*>(MemAllocNoClear(sizeof(RValue) * size_t(count)));
        if (copy == nullptr)
            return;
        memcpy(static_cast<void*>(copy), at, sizeof(RValue) * size_t(count));
        m_values = copy;
        m_held.Hold(copy, count);
    }
    ~NativeArguments()
    {
        if (m_values == reinterpret_cast<RValue*>(m_at))
            return;
        memcpy(m_at, static_cast<const void*>(m_values), sizeof(RValue) * size_t(m_count));
        if (m_values != m_inline)
            MemFree(m_values);
    }
    NativeArguments(const NativeArguments&) = delete;
    NativeArguments& operator=(const NativeArguments&) = delete;

    RValue* Get() const { return m_values; }

private:
    uint8_t* m_at;
    int32_t m_count;
    RValue* m_values;
    RValue m_inline[kInlineArguments];
    GCRootScope m_held;
};

// Marks the builtin call that the bytecode makes with its arguments at `at`,
// the top of the caller's stack while the call lasts.
class NativeCallScope
{
public:
    NativeCallScope(VMExec* context, const void* function, uint8_t* at, int32_t count)
        : m_saved(VM_NativeCall), m_live(context, at)
    {
        VM_NativeCall = {context, function, at, count};
    }
    ~NativeCallScope() { VM_NativeCall = m_saved; }
    NativeCallScope(const NativeCallScope&) = delete;
    NativeCallScope& operator=(const NativeCallScope&) = delete;

private:
    VMNativeCall m_saved;
    VMLiveStackScope m_live;
};

class BuiltinNameScope
{
public:
    explicit BuiltinNameScope(const char* name) : m_saved(CurrentBuiltinName) { CurrentBuiltinName = name; }
    ~BuiltinNameScope() { CurrentBuiltinName = m_saved; }

private:
    const char* m_saved;
};

// Releases `count` value entries at `at` and leaves them undefined.
void ReleaseEntries(uint8_t* at, int64_t count)
{
    for (int64_t i = 0; i < count; ++i)
        VMStack_FreeEntry(at + 16 * i);
}

// Pops the arguments of a call that cannot run and pushes undefined in
// their place.
uint8_t* ReplaceArgumentsWithUndefined(uint8_t* sp, int32_t count)
{
    ReleaseEntries(sp, count);
    sp += 16 * int64_t(count) - 16;
    VMStack_StoreUndefined(sp);
    return sp;
}

// Pops the arguments and pushes the result.
uint8_t* FinishNativeCall(uint8_t* sp, int64_t argumentBytes, RValue* result)
{
    sp += argumentBytes - 16;
    VMStack_Store(sp, result);
    return sp;
}

__attribute__((noinline, cold)) bool ArgumentsMissing(VMExec* context, int64_t entries)
{
    FatalError(context, "DoCall :: %lld arguments requested but the stack holds fewer",
               static_cast<long long>(entries));
    return false;
}

// Whether the running code's stack holds `entries` (0 or more) whole value
// entries at sp: entries <= depth / 16, the division rounding towards zero,
// without dividing on every call.
inline bool ArgumentsPresent(VMExec* context, const uint8_t* sp, int64_t entries)
{
    const int64_t depth = VMStack_Depth(context, sp);
    if (__builtin_expect(16 * entries <= depth, 1) || (entries == 0 && depth > -16))
        return true;
    return ArgumentsMissing(context, entries);
}

// Releases the argument entries of a finished call, which the result then
// pops (so they are not rewritten).
inline void ReleasePoppedArguments(const uint8_t* at, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        VMStack_ReleaseEntry(at + 16 * int64_t(i));
}

__attribute__((noinline, cold)) uint8_t* BuiltinMissing(VMExec* context, uint8_t* sp, int32_t index)
{
    FatalError(context, "DoCall :: function index %d is not a registered builtin", index);
    return sp;
}

// A builtin that raises leaves its call at once: its arguments, which the
// call would have released after it, are recorded for the run loop that
// catches the exception (VM_ReleaseFailedCall). Costs nothing on the way
// through.
__attribute__((noinline, cold)) void RecordFailedCall(VMExec* context, uint8_t* sp, int32_t argc,
                                                      const ZrTXSException& exception)
{
    VM_FailedCall = VMFailedCall{context, sp, argc, exception.Serial()};
}

// The call itself, under the builtin's name, the native-call record and,
// when asked, a null collector owner. The result is a root while the
// builtin runs: it may make its result first and then more objects, or run
// game code, where a collection can run.
inline void InvokeBuiltin(const BuiltinEntry* entry, BuiltinFn function, RValue& result, VMExec* context,
                          uint8_t* sp, int32_t argc, RValue* args, bool pushOwner)
{
    GCRootScope heldResult(&result);
    BuiltinNameScope name(entry->name);
    const CodeDoorClosed body(entry->name);
    NativeCallScope call(context, reinterpret_cast<const void*>(function), sp, argc);
    try
    {
        if (pushOwner)
        {
            GCOwnerScope owner(nullptr);
            function(result, AsInstancePointer(context->self), AsInstancePointer(context->other), argc, args);
        }
        else
            function(result, AsInstancePointer(context->self), AsInstancePointer(context->other), argc, args);
    }
    catch (const ZrTXSException& exception)
    {
        RecordFailedCall(context, sp, argc, exception);
        throw;
    }
}

// A builtin of BUILTIN_FLAG_LEAN_CALL: under its name only.
inline void InvokeLeanBuiltin(const BuiltinEntry* entry, BuiltinFn function, RValue& result, VMExec* context,
                              uint8_t* sp, int32_t argc, RValue* args)
{
    BuiltinNameScope name(entry->name);
    const CodeDoorClosed body(entry->name);
    try
    {
        function(result, AsInstancePointer(context->self), AsInstancePointer(context->other), argc, args);
    }
    catch (const ZrTXSException& exception)
    {
        RecordFailedCall(context, sp, argc, exception);
        throw;
    }
}

// Arguments that do not start on an 8-byte boundary go to the builtin as an
// aligned copy, which returns to the stack afterwards.
__attribute__((noinline)) void InvokeBuiltinWithCopiedArguments(const BuiltinEntry* entry, BuiltinFn function,
                                                                RValue& result, VMExec* context, uint8_t* sp,
                                                                int32_t argc, bool pushOwner)
{
    NativeArguments args(sp, argc);
    InvokeBuiltin(entry, function, result, context, sp, argc, args.Get(), pushOwner);
}

// After a builtin ran with its argc arguments at sp: the running context
// and the string scratch as every builtin call leaves them, then the
// arguments popped and the result pushed. The first `taken` arguments were
// taken over by the builtin's own code and hold nothing to release.
__attribute__((always_inline)) inline uint8_t* EndBuiltinCall(VMExec* context, uint8_t* sp, int32_t argc,
                                                              RValue* result, int32_t taken = 0)
{
    VM_CurrentExec = context;
    ResetStringScratch();
    uint8_t* rest = sp + 16 * int64_t(taken);
    if (__builtin_expect(VM_Resume.requested, 0))
    {
        // The resume drops these entries with everything else below the try
        // record's position (or with the whole stack of a context it
        // leaves): their references go now.
        RValue_Free(result);
        ReleaseEntries(rest, argc - taken);
        return sp;
    }
    ReleasePoppedArguments(rest, argc - taken);
    return FinishNativeCall(sp, 16 * int64_t(argc), result);
}

__attribute__((always_inline)) inline uint8_t* CallBuiltin(uint32_t word, uint8_t* sp, VMExec* context, int32_t index,
                                                        bool pushOwner)
{
    const int32_t argc = CallArgumentCount(word);
    if (!ArgumentsPresent(context, sp, argc))
        return sp;
    if (__builtin_expect(uint32_t(index) >= uint32_t(g_Builtins.Count()), 0))
        return BuiltinMissing(context, sp, index);
    const BuiltinEntry* entry = &g_Builtins[index];
    const BuiltinFn function = entry->function;
    if (__builtin_expect(function == nullptr, 0))
        return BuiltinMissing(context, sp, index);
    RValue result;
    RValue_SetUndefined(&result);
    // While the profiler samples, the call is one marker (the marker is left
    // to its run's end when the builtin throws).
    const bool profiled = g_ProfilerSampling;
    if (__builtin_expect(profiled, 0))
        Profiler::Push(PROFILE_KIND_BUILTIN, index);
    if (__builtin_expect(VMStack_Aligned(sp), 1) || argc == 0)
    {
        // Most builtins take the general call: it stays the straight path.
        if (__builtin_expect((entry->flags & BUILTIN_FLAG_LEAN_CALL) != 0, 0))
            InvokeLeanBuiltin(entry, function, result, context, sp, argc, reinterpret_cast<RValue*>(sp));
        else
            InvokeBuiltin(entry, function, result, context, sp, argc, reinterpret_cast<RValue*>(sp), pushOwner);
    }
    else
        InvokeBuiltinWithCopiedArguments(entry, function, result, context, sp, argc, pushOwner);
    if (__builtin_expect(profiled, 0))
        Profiler::Pop();
    return EndBuiltinCall(context, sp, argc, &result);
}

uint8_t* CallExtension(uint32_t word, uint8_t* sp, VMExec* context, int32_t index)
{
    const int32_t argc = CallArgumentCount(word);
    if (!ArgumentsPresent(context, sp, argc))
        return sp;
    RValue result;
    RValue_SetUndefined(&result);
    {
        GCRootScope heldResult(&result);
        const VMLiveStackScope live(context, sp);
        NativeArguments args(sp, argc);
        const CodeDoorClosed body("an extension function");
        if (g_InterpreterHostServices.extensionCall != nullptr)
            g_InterpreterHostServices.extensionCall(AsInstancePointer(context->self),
                                                    AsInstancePointer(context->other),
                                                    index - VM_EXTENSION_INDEX_BASE, argc, args.Get(), &result);
    }
    VM_CurrentExec = context;
    ReleaseEntries(sp, argc);
    return FinishNativeCall(sp, 16 * int64_t(argc), &result);
}

// The third piece of the callee's state below: locals null, then borrowed
// and the pending slot count.
inline uint64_t CalleeLocalsWord(int32_t borrowed, int32_t pending)
{
    return uint64_t(uint32_t(borrowed)) | (uint64_t(uint32_t(pending)) << 32);
}

// The script's call entry brought up to date: its block checked, decoded
// and its start found. False when the call cannot run; the arguments have
// then been replaced by an undefined result (after the error a malformed
// block or a missing script raises).
__attribute__((noinline)) bool ResolveCallee(CScript* script, int32_t argc, uint8_t** sp, VMExec* context)
{
    if (script == nullptr)
    {
        FatalError(context, "call to non-existent script\n");
        *sp = ReplaceArgumentsWithUndefined(*sp, argc);
        return false;
    }
    CCode* code = script->GetCode();
    VMBuffer* buffer = code != nullptr ? code->m_bytecode : nullptr;
    if (buffer == nullptr || buffer->m_size == 0)
    {
        *sp = ReplaceArgumentsWithUndefined(*sp, argc);
        return false;
    }
    if (VM_TraceFlag)
        g_pDebugLog->Output("script call = %s\n", script->m_name != nullptr ? script->m_name : "");

    if (buffer->m_handlers == nullptr)
    {
        VMDecodeError decodeError = {VMDecodeError::CutOff, 0, -1};
        if (!DecodeCodeBuffer(buffer, &decodeError))
        {
            FatalError(context, "Malformed code in %s: instruction at %08x %s", VM_CodeName(code),
                       uint32_t(decodeError.offset), VMDecodeError_Text(decodeError));
            *sp = ReplaceArgumentsWithUndefined(*sp, argc);
            return false;
        }
    }
    const int32_t startIndex = VMBuffer_IndexAt(buffer, code->m_startOffset);
    if (startIndex < 0)
    {
        FatalError(context, "Malformed code in %s: start offset %08x is not an instruction", VM_CodeName(code),
                   uint32_t(code->m_startOffset));
        *sp = ReplaceArgumentsWithUndefined(*sp, argc);
        return false;
    }
    ScriptCallEntry& entry = script->m_callEntry;
    entry.code = code;
    // A block that starts at its end is left at once: such a call always
    // takes the whole way (the quick call moves only to an instruction).
    entry.epoch = code->m_startOffset < VM_DecodedHeaderOf(buffer->m_handlers)->length ? VM_CallEntryEpoch : 0;
    entry.buffer = buffer;
    entry.handlers = reinterpret_cast<void*>(buffer->m_handlers);
    entry.startPc = code->m_startOffset;
    entry.startIndex = startIndex;
    entry.arguments = code->m_arguments;
    entry.quickEpoch = (code->m_flags & CODE_FLAG_CONSTRUCTOR) == 0 && !g_ProfilerSampling ? entry.epoch : 0;
    entry.calleeLocals = (code->m_flags & VM_CODE_FLAG_NO_LOCALS) != 0 ? CalleeLocalsWord(1, -1)
                                                                      : CalleeLocalsWord(0, code->m_locals);
    return true;
}

// Whether the script's call entry still describes its block and that
// block's decoding (a block's bytecode, start and argument count never
// change; its decoding may be given back and made again, and the block
// deleted, which starts a new epoch).
inline bool CallEntryCurrent(const CScript* script)
{
    const ScriptCallEntry& entry = script->m_callEntry;
    return entry.epoch == VM_CallEntryEpoch && entry.code == script->m_code;
}

// The same for a call that may take the quick way: the entry also says the
// block is no constructor's.
inline bool QuickCallEntryCurrent(const CScript* script)
{
    const ScriptCallEntry& entry = script->m_callEntry;
    return entry.quickEpoch == VM_CallEntryEpoch && entry.code == script->m_code;
}

// The same while the profiler samples, when no entry says so (so that
// every quick call comes to the whole one, which marks it).
inline bool ProfiledCallEntryCurrent(const CScript* script)
{
    const ScriptCallEntry& entry = script->m_callEntry;
    return CallEntryCurrent(script) && (entry.code->m_flags & CODE_FLAG_CONSTRUCTOR) == 0;
}

// The caller's state of a context and of a frame: the same fields in the
// same order, from self to localsGeneration. A call saves it and its return
// restores it as one block, and a call writes the callee's state in the
// same 16-byte pieces, so that the next call's block read is served from
// those stores instead of waiting for them to reach the cache. The pc,
// which the run loop writes before every instruction, moves on its own.
constexpr size_t kCallerStateBytes = offsetof(VMExec, localsGeneration) + 4 - offsetof(VMExec, self);
static_assert(kCallerStateBytes == 52);
static_assert(offsetof(VMFrame, callerLocalsGeneration) + 4 - offsetof(VMFrame, callerSelf) == kCallerStateBytes);
#define TVX_SAME_PLACE(field, callerField)                                                                     \
    static_assert(offsetof(VMExec, field) - offsetof(VMExec, self) ==                                          \
                  offsetof(VMFrame, callerField) - offsetof(VMFrame, callerSelf))
TVX_SAME_PLACE(other, callerOther);
TVX_SAME_PLACE(code, callerCode);
TVX_SAME_PLACE(buffer, callerBuffer);
TVX_SAME_PLACE(locals, callerLocals);
TVX_SAME_PLACE(localsBorrowed, callerLocalsBorrowed);
TVX_SAME_PLACE(pendingLocals, callerPendingLocals);
TVX_SAME_PLACE(localsGeneration, callerLocalsGeneration);
#undef TVX_SAME_PLACE

inline void CopyCallerState(void* to, const void* from)
{
    auto* t = static_cast<uint8_t*>(to);
    const auto* f = static_cast<const uint8_t*>(from);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t), _mm_loadu_si128(reinterpret_cast<const __m128i*>(f)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 16), _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 32), _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 32)));
    memcpy(t + 48, f + 48, 4);
}

inline __m128i TwoWords(uint64_t low, uint64_t high)
{
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// The callee's self, other, code, buffer and locals, in the pieces that
// CopyCallerState moves (the generation is set by VM_LocalsChanged). A
// callee that runs with the caller's self and other (SameSelf) leaves
// their piece as it is.
template <bool SameSelf>
inline void SetCalleeState(VMExec* context, ZrObjectBase* self, ZrObjectBase* other, CCode* code, VMBuffer* buffer,
                           ZrObjectBase* locals, uint64_t localsWord)
{
    auto* t = reinterpret_cast<uint8_t*>(&context->self);
    if constexpr (!SameSelf)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t),
                         TwoWords(reinterpret_cast<uintptr_t>(self), reinterpret_cast<uintptr_t>(other)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 16),
                     TwoWords(reinterpret_cast<uintptr_t>(code), reinterpret_cast<uintptr_t>(buffer)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 32),
                     TwoWords(reinterpret_cast<uintptr_t>(locals), localsWord));
}

__attribute__((noinline, cold)) uint8_t* CallPastTheBound(VMExec* context)
{
    FatalError(context, "VM stack overflow in %s", VM_CodeName(context->code));
    return context->stackStart;
}

// Script calls. self is the callee's self (the frame keeps the caller's).
// *entered tells whether the callee now runs; when it does not, the
// arguments have been replaced by an undefined result. Inlined into its few
// callers: the script call of compiled code then makes no second call.
// A call given locals owns them (the return frees them) when ownsLocals is
// set; a call without them whose locals are made pending gets
// pendingSlots slots (-1: as many as its code declares).
//
// Quick (for calls without locals of their own): a call that would need
// anything besides its own stores (an error, the callee's decoding, the
// trace line, a bigger stack, arguments moved onto an 8-byte boundary)
// returns null before it changes anything, and the caller makes the call
// through the whole one instead. The common call then calls nothing, and
// its handler saves no registers. SameSelf: self is the caller's. Checked:
// the caller has made sure that the script exists and that its arguments
// are on the stack. Profiled (quick only): the call is made while the
// profiler samples, and it is one marker.
template <bool Quick, bool SameSelf = false, bool Checked = false, bool NextIndexSet = false, bool Resolved = false,
          bool Profiled = false>
__attribute__((always_inline)) inline uint8_t* EnterScript(CScript* script, int32_t argc, uint8_t* sp,
                                                           VMExec* context, ZrObjectBase* locals,
                                                           ZrObjectBase* self, bool* entered,
                                                           int32_t pendingSlots = -1, bool ownsLocals = false)
{
    *entered = false;
    if constexpr (Quick)
    {
        if (!Checked && (argc < 0 || 16 * int64_t(argc) > VMStack_Depth(context, sp) || script == nullptr))
            return nullptr;
        // (Code runs only inside ExecuteCode, whose base frame stays below
        // every call: a running context always has a frame.) A
        // constructor's call sets self's prototype (a call of its own).
        if constexpr (Profiled)
        {
            if (!ProfiledCallEntryCurrent(script) || VM_TraceFlag)
                return nullptr;
        }
        else if (!Resolved && (!QuickCallEntryCurrent(script) || VM_TraceFlag))
        {
            return nullptr;
        }
    }
    else
    {
        if (argc < 0 || !ArgumentsPresent(context, sp, argc))
            return sp;
        // The calls' locals have taken the runs past the stack's bound
        // (VM_HoldCallLocals made every call entry stale, so that quick
        // calls come here too).
        if (__builtin_expect(VM_HeldBytes > VM_StackLimit(), 0))
            return CallPastTheBound(context);
        if (__builtin_expect(script != nullptr && CallEntryCurrent(script), 1))
        {
            if (VM_TraceFlag)
                g_pDebugLog->Output("script call = %s\n", script->m_name != nullptr ? script->m_name : "");
        }
        else if (!ResolveCallee(script, argc, &sp, context))
        {
            return sp;
        }
    }
    const ScriptCallEntry& callee = script->m_callEntry;
    CCode* code = callee.code;
    VMBuffer* buffer = callee.buffer;

    // Room below the arguments for the frame, the gap and the callee's
    // first entries.
    constexpr int64_t kRoom = int64_t(sizeof(VMFrame)) + VM_STACK_GAP + 2 * int64_t(VM_STACK_MARGIN);
    // A branch, not a conditional move: the frame's address then waits for
    // no load of the entry where the call brings all the arguments.
    int32_t n = argc;
    if (callee.arguments > argc)
    {
        n = callee.arguments;
        __asm__ volatile("" : "+r"(n));
    }
    if constexpr (!Quick)
    {
        // Made before anything is written, with the padding (and up to 7
        // bytes of alignment) on top.
        sp = VM_EnsureStack(context, sp, 16 * int64_t(n - argc) + 8 + kRoom);
        if (sp == nullptr)
            return context->stackStart;
    }

    uint8_t* argumentsEnd = sp + 16 * int64_t(argc);
    // The arguments move towards the top to make room for the missing
    // ones, and onto an 8-byte boundary for the code that reads them.
    auto* arguments = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(argumentsEnd - 16 * int64_t(n)) &
                                                 ~uintptr_t(7));
    if constexpr (Quick)
    {
        if (arguments - context->block < kRoom || (arguments != sp && argc > 0))
            return nullptr;
    }
    else if (arguments != sp && argc > 0)
    {
        memmove(arguments, sp, 16 * size_t(argc));
    }
    for (int32_t i = argc; i < n; ++i)
        VMStack_StoreUndefined(arguments + 16 * int64_t(i));

    // The arguments are 8-byte aligned, and so is a frame's size.
    auto* frame = reinterpret_cast<VMFrame*>(arguments - sizeof(VMFrame));
    frame->marker = VM_FRAME_MARKER;
    // Read once: the frame's stores could otherwise be the context's.
    const int32_t callerPc = context->pc;
    frame->callerPc = callerPc;
    CopyCallerState(&frame->callerSelf, &context->self);
    frame->argumentCount = n;
    // (The quick form is only made with a frame to return to.)
    frame->previousDistance =
        Quick || context->frame != nullptr
            ? int32_t(reinterpret_cast<uint8_t*>(context->frame) - arguments) + int32_t(sizeof(VMFrame))
            : 0;
    frame->argumentsEndDistance = int32_t(argumentsEnd - arguments) + int32_t(sizeof(VMFrame));
    frame->tryRecords = nullptr;
    // Only a constructor's call changes self's prototype (the quick form
    // makes none).
    if constexpr (Quick)
        frame->savedPrototype = nullptr;
    else
        frame->savedPrototype =
            (code->m_flags & CODE_FLAG_CONSTRUCTOR) != 0 && self != nullptr ? self->m_prototype : nullptr;
    frame->callerHandlers = context->handlers;
    const int32_t callerNextIndex =
        NextIndexSet ? context->nextIndex : VM_DecodedOf(context)->offsetMap[uint32_t(callerPc) >> 2];
    if constexpr (Quick)
    {
        // With the flags the quick call leaves clear, in one store.
        static_assert(offsetof(VMFrame, flags) == offsetof(VMFrame, callerNextIndex) + 4);
        const uint64_t indexAndFlags = uint32_t(callerNextIndex);
        memcpy(&frame->callerNextIndex, &indexAndFlags, 8);
    }
    else
    {
        frame->callerNextIndex = callerNextIndex;
    }

    // What may raise an error (a constructor's statics, made on first use;
    // the profiler's marker, whose tree may grow) comes before the running
    // code becomes the callee's: an error then leaves the caller at its call
    // instruction, as every error does (Code_VMStackMap tells its stack so).
    bool constructs = false;
    ZrObjectBase* constructing = nullptr;
    if constexpr (!Quick)
    {
        constructs = (code->m_flags & CODE_FLAG_CONSTRUCTOR) != 0 && self != nullptr;
        if (constructs)
            constructing = code->GetMethodPrototype();
    }
    bool profiled = Profiled;
    if constexpr (!Quick)
        profiled = g_ProfilerSampling;
    if (__builtin_expect(profiled, 0))
        Profiler::Push(PROFILE_KIND_CODE, code->m_index & 0x7FFFFFFF);

    context->pc = callee.startPc;
    context->frame = frame;
    context->arguments = reinterpret_cast<RValue*>(arguments);
    context->argumentCount = n;
    context->handlers = static_cast<VMHandler*>(callee.handlers);
    context->nextIndex = callee.startIndex;
    // The quick call has made sure of the room below the callee's stack
    // start, where it leaves the stack pointer.
    if constexpr (Quick)
        VM_MarkMovedInRange(context);
    else
        VM_MarkMoved(context);
    CurrentArrayOwner = int64_t(reinterpret_cast<intptr_t>(self));

    // Locals are made when the code first touches one (VM_Locals).
    uint64_t localsWord = callee.calleeLocals;
    if constexpr (Quick)
    {
        if (pendingSlots >= 0 && localsWord != CalleeLocalsWord(1, -1))
            localsWord = CalleeLocalsWord(0, pendingSlots);
    }
    else
    {
        if ((code->m_flags & VM_CODE_FLAG_NO_LOCALS) != 0)
            locals = nullptr;
        if (locals != nullptr)
            localsWord = CalleeLocalsWord(ownsLocals ? 0 : 1, -1);
        else if (localsWord != CalleeLocalsWord(1, -1) && pendingSlots >= 0)
            localsWord = CalleeLocalsWord(0, pendingSlots);
    }
    SetCalleeState<SameSelf>(context, self, context->other, code, buffer, locals, localsWord);
    if constexpr (!Quick)
    {
        frame->flags = (code->m_flags & CODE_FLAG_CONSTRUCTOR) != 0 || (locals != nullptr && ownsLocals)
                           ? VM_FRAME_FLAG_WHOLE_RETURN
                           : 0u;
        if (__builtin_expect(profiled, 0))
            frame->flags |= VM_FRAME_FLAG_WHOLE_RETURN | VM_FRAME_FLAG_PROFILED;
    }
    else if constexpr (Profiled)
    {
        // Its return pops the marker, and then may still be quick.
        frame->flags = VM_FRAME_FLAG_PROFILED;
    }
    VM_LocalsChanged(context);
    if constexpr (!Quick)
    {
        if (constructs)
            self->m_prototype = constructing;
    }
    ++context->callDepth;
    uint8_t* const stackStart = reinterpret_cast<uint8_t*>(frame) - VM_STACK_GAP;
    VM_SetStackStart(context, stackStart);
    static_assert(VM_STACK_GAP == 64);
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(stackStart), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(stackStart + 16), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(stackStart + 32), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(stackStart + 48), zero);
    *entered = true;
    return stackStart;
}

// A call without locals of its own, through the whole EnterScript.
__attribute__((noinline)) uint8_t* EnterScriptAllTheWay(CScript* script, int32_t argc, uint8_t* sp,
                                                        VMExec* context, ZrObjectBase* self, int32_t pendingSlots)
{
    bool entered = false;
    if (!g_ProfilerSampling && script != nullptr && ProfiledCallEntryCurrent(script))
    {
        // An entry brought up to date while the profiler sampled may take
        // the quick way again.
        script->m_callEntry.quickEpoch = VM_CallEntryEpoch;
    }
    return EnterScript<false>(script, argc, sp, context, nullptr, self, &entered, pendingSlots);
}

// The same. While the profiler samples, no call entry lets a call be quick,
// so every such call comes here: it takes the quick entry with its marker
// when it can (NextIndexSet and Run as for CallScriptQuickly).
template <bool NextIndexSet, bool Run>
__attribute__((noinline)) uint8_t* EnterScriptWhole(CScript* script, int32_t argc, uint8_t* sp, VMExec* context,
                                                    ZrObjectBase* self, int32_t pendingSlots)
{
    if (__builtin_expect(g_ProfilerSampling, 0))
    {
        bool entered = false;
        if (uint8_t* top = EnterScript<true, false, false, NextIndexSet, false, true>(
                script, argc, sp, context, nullptr, self, &entered, pendingSlots))
        {
            if constexpr (Run)
            {
                const ScriptCallEntry& callee = script->m_callEntry;
                return VM_RunMovedTo(context, static_cast<VMHandler*>(callee.handlers), callee.startPc, top);
            }
            return top;
        }
    }
    return EnterScriptAllTheWay(script, argc, sp, context, self, pendingSlots);
}

// A call without locals of its own: the quick one, or else the whole one.
// NextIndexSet: the context's nextIndex is already the caller's next
// instruction's (the handler set the position as the run loop would).
// Resolved: the caller has also made sure that the script's call entry is
// current, that no trace line is due and that the code constructs nothing.
// Run: the quick call also runs the callee's first instruction
// (VM_RunMovedTo), for handlers that only the run loop dispatches.
template <bool SameSelf = false, bool Checked = false, bool NextIndexSet = false, bool Resolved = false,
          bool Run = false>
inline uint8_t* CallScriptQuickly(CScript* script, int32_t argc, uint8_t* sp, VMExec* context,
                                  ZrObjectBase* self, int32_t pendingSlots = -1)
{
    bool entered = false;
    if (uint8_t* top = EnterScript<true, SameSelf, Checked, NextIndexSet, Resolved>(
            script, argc, sp, context, nullptr, self, &entered, pendingSlots))
    {
        if constexpr (Run)
        {
            const ScriptCallEntry& callee = script->m_callEntry;
            return VM_RunMovedTo(context, static_cast<VMHandler*>(callee.handlers), callee.startPc, top);
        }
        return top;
    }
    return EnterScriptWhole<NextIndexSet, Run>(script, argc, sp, context, self, pendingSlots);
}

ZrObjectBase* ObjectOf(const RValue* v)
{
    const uint32_t kind = v->kind & KIND_MASK;
    return kind == KIND_OBJECT || kind == KIND_PTR ? static_cast<ZrObjectBase*>(v->ptr) : nullptr;
}

// An own member by a name whose id the cache keeps (every call of a
// function value asks for the same two names), null when the object has
// none. The lookup makes no cell: a method object without members (what
// method() makes) costs no member-map search and gains no unset "length"
// member by being called.
const RValue* MemberByCachedName(ZrObjectBase* object, VariableIdCache* cache, const char* name)
{
    if (object->m_members == nullptr)
        return nullptr;
    const int32_t id = Variable_FindInstanceCached(cache, name);
    if (id < 0)
        return nullptr;
    return object->PeekMember(id);
}

VariableIdCache g_BoundArgsId;
VariableIdCache g_LengthId;

// The bound arguments of a method: the elements of the array held by
// member 1 of its "[[BoundArgs]]" object.
RefDynamicArrayOfRValue* BoundArguments(CScriptRef* method)
{
    const RValue* bound = MemberByCachedName(method, &g_BoundArgsId, "[[BoundArgs]]");
    if (bound == nullptr || (bound->kind & KIND_MASK) != KIND_OBJECT || bound->obj == nullptr)
        return nullptr;
    const RValue* list = bound->obj->PeekMember(1);
    if (list == nullptr || (list->kind & KIND_MASK) != KIND_ARRAY || list->arr == nullptr ||
        list->arr->length == 0)
        return nullptr;
    return list->arr;
}

// Inserts the bound arguments in front of the call's own, whose first entry
// is at *first; the slots of the self and function entries are reused first.
// Returns false when the stack could not make room.
bool InsertBoundArguments(VMExec* context, uint8_t** sp, uint8_t** first, int32_t* argc,
                          RefDynamicArrayOfRValue* bound)
{
    const int64_t count = bound->length;
    uint8_t* start = *first - 16 * count;
    if (start < *sp)
    {
        const ptrdiff_t offset = *first - *sp;
        uint8_t* moved = VM_EnsureStack(context, start, VM_STACK_MARGIN * 2);
        if (moved == nullptr)
            return false;
        const ptrdiff_t delta = moved - start;
        *sp += delta;
        *first = *sp + offset;
        start = moved;
    }
    GCOwnerScope owner(nullptr);
    for (int64_t i = 0; i < count; ++i)
    {
        RValue copy;
        copy.kind = KIND_UNDEFINED;
        copy.flags = 0;
        copy.i64 = 0;
        RValue_Copy(&copy, &bound->items[i]);
        VMStack_Store(start + 16 * i, &copy);
    }
    *first = start;
    if (start < *sp)
        *sp = start;
    *argc += int32_t(count);
    return true;
}

// Pads the arguments at first (count of them) up to `wanted` by moving them
// towards the top.
bool PadArguments(VMExec* context, uint8_t** sp, uint8_t** first, int32_t* argc, int32_t wanted)
{
    if (wanted <= *argc)
        return true;
    const int64_t extra = int64_t(wanted) - *argc;
    const ptrdiff_t offset = *first - *sp;
    uint8_t* moved = VM_EnsureStack(context, *sp, 16 * extra + VM_STACK_MARGIN * 2);
    if (moved == nullptr)
        return false;
    *sp = moved;
    *first = moved + offset;
    uint8_t* start = *first - 16 * extra;
    memmove(start, *first, 16 * size_t(*argc));
    for (int64_t i = *argc; i < wanted; ++i)
        VMStack_StoreUndefined(start + 16 * i);
    *first = start;
    if (start < *sp)
        *sp = start;
    *argc = wanted;
    return true;
}

int32_t DeclaredLength(CScriptRef* method)
{
    const RValue* length = MemberByCachedName(method, &g_LengthId, "length");
    if (length == nullptr || (length->kind & KIND_MASK) == KIND_UNSET ||
        (length->kind & KIND_MASK) == KIND_UNDEFINED)
        return 0;
    return ValueToInt32(length);
}

// A native method called through call.v: its arguments at first (argc of
// them, below argumentsEnd), the result in their place. Kept out of
// CallValue, whose script path then keeps its values in registers.
__attribute__((noinline)) uint8_t* CallNativeMethod(CScriptRef* method, ZrObjectBase* self, uint8_t* sp,
                                                    uint8_t* first, int32_t argc, uint8_t* argumentsEnd,
                                                    VMExec* context)
{
    RValue result;
    RValue_SetUndefined(&result);
    {
        // The method and its bound self may be held by nothing but the
        // function entry the call has let go of.
        ZrObjectBase* const held[] = {method, self};
        GCRootScope heldCall(&result);
        heldCall.HoldObjects(held, 2);
        GCOwnerScope owner(nullptr);
        NativeCallScope call(context,
                             method->m_native != nullptr
                                 ? reinterpret_cast<const void*>(method->m_native)
                                 : reinterpret_cast<const void*>(method->m_nativePtrArgs),
                             first, argc);
        NativeArguments args(first, argc);
        if (method->m_native != nullptr)
        {
            method->m_native(result, AsInstancePointer(self), AsInstancePointer(context->other), argc,
                             args.Get());
        }
        else
        {
            RValue* inlinePointers[kInlineArguments];
            RValue** pointers =
                argc <= kInlineArguments
                    ? inlinePointers
                    : static_cast<RValue**>(MemAllocNoClear(sizeof(RValue*) * size_t(argc)));
            if (pointers != nullptr)
            {
                for (int32_t i = 0; i < argc; ++i)
                    pointers[i] = &args.Get()[i];
                method->m_nativePtrArgs(self, context->other, &result, argc, pointers);
                if (pointers != inlinePointers)
                    MemFree(pointers);
            }
        }
    }
    VM_CurrentExec = context;
    if (VM_Resume.requested)
    {
        RValue_Free(&result);
        ReleaseEntries(first, argc);
        return sp;
    }
    ReleaseEntries(first, argc);
    uint8_t* top = argumentsEnd - 16;
    VMStack_Store(top, &result);
    return top;
}

// callv whose entries are not all on the stack: the error, the stack as it is.
__attribute__((noinline, cold)) uint8_t* CallValueWithoutEntries(uint8_t* sp, VMExec* context, int64_t entries)
{
    ArgumentsMissing(context, entries);
    return sp;
}

// callv: the function value on top, the self value below it, the arguments
// below that, all present (CallValue has checked). Every case; CallValue
// takes the common one itself.
__attribute__((noinline)) uint8_t* CallValueInGeneral(int32_t argc, uint8_t* sp, VMExec* context)
{
    RValue function, selfValue;
    VMStack_Load(&function, sp);
    VMStack_Load(&selfValue, sp + 16);

    ScopedRValue made;
    ZrObjectBase* methodObject = nullptr;
    const uint32_t kind = function.kind & KIND_MASK;
    if (kind == KIND_REAL || kind == KIND_INT32 || kind == KIND_INT64 || kind == KIND_BOOL)
    {
        const int32_t n = ValueToInt32(&function);
        if (!VM_MakeMethodForIndex(&made.v, n))
        {
            RuntimeError("attempting to call invalid function with script index %d", n);
            return sp;
        }
        methodObject = made.v.obj;
    }
    else if (kind == KIND_OBJECT && function.obj != nullptr && function.obj->m_kind == OBJECT_KIND_SCRIPTREF)
    {
        methodObject = function.obj;
    }
    else if (kind == KIND_UNSET)
    {
        VM_ThrowReferenceError("Invalid callv target");
        return sp;
    }
    else
    {
        if (VM_BadRefsIgnore)
        {
            VMStack_FreeEntry(sp);
            return sp + 16;
        }
        VM_ReportTypeError("Invalid callv target #2");
        return sp;
    }
    CScriptRef* method = static_cast<CScriptRef*>(methodObject);
    const bool native =
        method->m_script == nullptr && (method->m_native != nullptr || method->m_nativePtrArgs != nullptr);
    if (method->m_script == nullptr && !native)
    {
        VM_ReportTypeError("Invalid callv target #1");
        return sp;
    }
    // (Bound arguments, which a builtin made into a method never has, come
    // after this.)
    if (native && !Builtin_ArgumentsSuffice(method->m_name, method->m_nativeArgc, argc))
        return sp;

    // Self: the bound one, else the self entry (an object, or a target id).
    ZrObjectBase* self = context->self;
    RefDynamicArrayOfRValue* bound = nullptr;
    if ((method->m_boundSelf.kind & KIND_MASK) == KIND_OBJECT && method->m_boundSelf.obj != nullptr)
    {
        self = method->m_boundSelf.obj;
        bound = BoundArguments(method);
    }
    else if (ZrObjectBase* object = ObjectOf(&selfValue))
    {
        self = object;
    }
    else if ((selfValue.kind & KIND_MASK) != KIND_OBJECT && (selfValue.kind & KIND_MASK) != KIND_PTR)
    {
        const int32_t id = ValueToInt32(&selfValue);
        ZrObjectBase* found = FindTargetInstance(context->self, context->other, id);
        if (found != nullptr)
            self = found;
        else if (native)
        {
            RuntimeError("Unable to get object for index %d\n", id);
            self = nullptr;
        }
    }

    // The function and self entries leave the stack; their slots may take
    // bound arguments.
    VMStack_FreeEntry(sp);
    VMStack_FreeEntry(sp + 16);
    uint8_t* first = sp + 32;
    if (bound != nullptr && !InsertBoundArguments(context, &sp, &first, &argc, bound))
        return context->stackStart;

    // The bound arguments may have grown the stack: the end of the
    // arguments is found from where they are now.
    if (native)
        return CallNativeMethod(method, self, sp, first, argc, first + 16 * int64_t(argc), context);

    CScript* script = method->m_script;
    CCode* code = script->GetCode();
    ZrObjectBase* locals = nullptr;
    // A call's own locals object with nothing around it, freed by the
    // return: made when the code first touches a local, as for a script
    // call. One that encloses the method's scope, or that outlives the call,
    // is made now.
    const bool pendingLocals = code != nullptr &&
                               (code->m_flags & (VM_CODE_FLAG_NO_LOCALS | VM_CODE_FLAG_KEEP_LOCALS)) == 0 &&
                               (method->m_scope.kind & KIND_MASK) != KIND_OBJECT;
    if (!pendingLocals && (code == nullptr || (code->m_flags & VM_CODE_FLAG_NO_LOCALS) == 0))
    {
        locals = VM_CreateLocals(g_VariCounts.maxLocals);
        if ((method->m_scope.kind & KIND_MASK) == KIND_OBJECT)
            locals->m_freePrev = method->m_scope.obj;
    }
    if (!PadArguments(context, &sp, &first, &argc, DeclaredLength(method)))
        return context->stackStart;
    // The return frees a locals object made for this call, unless the code
    // keeps its locals.
    const bool ownsLocals =
        locals != nullptr && code != nullptr && (code->m_flags & VM_CODE_FLAG_KEEP_LOCALS) == 0;
    bool entered = false;
    uint8_t* result = EnterScript<false>(script, argc, first, context, locals, self, &entered,
                                  pendingLocals ? g_VariCounts.maxLocals : -1, ownsLocals);
    if (locals != nullptr && !entered)
    {
        GC_ForgetObject(locals);
        locals->Free(true);
    }
    else if (locals != nullptr)
    {
        // Counted for the call, also when the code keeps them past it.
        VM_HoldCallLocals(context);
    }
    return result;
}

// Whether call.v may run a script method the quick way, the method's own
// part: a script with code, no enclosing scope, locals that die with the
// call. When its call entry is also current and the code constructs
// nothing, the method remembers that at this epoch (m_quickEpoch), so that
// the next call tests that one field. Out of line: a method's first call
// (and the first after code was given back) comes here.
__attribute__((noinline)) bool QuickCallableMethod(CScriptRef* method)
{
    CScript* script = method->m_script;
    CCode* code = script != nullptr ? script->GetCode() : nullptr;
    if (code == nullptr || (method->m_scope.kind & KIND_MASK) == KIND_OBJECT ||
        (code->m_flags & VM_CODE_FLAG_KEEP_LOCALS) != 0)
        return false;
    if (CallEntryCurrent(script) && (code->m_flags & CODE_FLAG_CONSTRUCTOR) == 0 && !g_ProfilerSampling)
        method->m_quickEpoch = VM_CallEntryEpoch;
    return true;
}

// callv of a script method whose own record answers what the general path
// asks of it: the function entry holds a method object with a script, no
// members (so no bound arguments and no declared length) and no enclosing
// scope; self is the bound one or the object in the self entry; the code
// makes no locals object at the call (its locals wait for the first use, or
// it has none). What method() makes for a script, called on a struct, is
// this. Everything else, and every error, goes through CallValueInGeneral,
// which gives these calls the same self, arguments and locals. present:
// entries the caller knows to be on the stack at sp (0 for none known).
// function: the object the caller has just put in the function entry, or
// null to read it there. NextIndexSet: a joined handler of the run loop
// makes the call (VM_CallValueEntered). Run: only the run loop's decoded
// handlers make it (not the debug loop's), so a quick call also runs the
// callee's first instruction.
template <bool NextIndexSet = false, bool Run = NextIndexSet>
inline uint8_t* CallValue(uint32_t word, uint8_t* sp, VMExec* context, int32_t present = 0,
                          ZrObjectBase* function = nullptr)
{
    const int32_t argc = CallArgumentCount(word);
    // (At least the two entries, so never none.)
    if (argc + 2 > present && __builtin_expect(16 * (int64_t(argc) + 2) > VMStack_Depth(context, sp), 0))
        return CallValueWithoutEntries(sp, context, int64_t(argc) + 2);
    ZrObjectBase* object = function;
    if (object == nullptr && (VMStack_KindWord(sp) & KIND_MASK) == KIND_OBJECT)
        object = static_cast<ZrObjectBase*>(VMStack_Ptr(sp));
    if (object != nullptr && object->m_kind == OBJECT_KIND_SCRIPTREF)
    {
        auto* method = static_cast<CScriptRef*>(object);
        // A self entry that holds an object, or nothing to release: a
        // string, array or pointer there goes the general way.
        const uint32_t selfKind = VMStack_KindWord(sp + 16);
        const bool selfIsObject = (selfKind & KIND_MASK) == KIND_OBJECT;
        ZrObjectBase* self = (method->m_boundSelf.kind & KIND_MASK) == KIND_OBJECT ? method->m_boundSelf.obj
                             : selfIsObject ? static_cast<ZrObjectBase*>(VMStack_Ptr(sp + 16))
                                            : nullptr;
        if (self != nullptr && method->m_members == nullptr &&
            (selfIsObject || (!RValue_IsRefKind(selfKind) && (selfKind & KIND_MASK) != KIND_PTR)))
        {
            // The function entry holds an object, which releases nothing;
            // so does the self entry. Both lie below the arguments, where
            // the call's frame goes. The script exists (it has code) and its
            // arguments were found below the two entries. Code without
            // locals keeps none whatever the pending count (its call entry
            // says so).
            if (method->m_quickEpoch == VM_CallEntryEpoch && !VM_TraceFlag)
                return CallScriptQuickly<false, true, NextIndexSet, true, Run>(
                    method->m_script, argc, sp + 32, context, self, g_VariCounts.maxLocals);
            if (QuickCallableMethod(method))
                return CallScriptQuickly<false, true, NextIndexSet, false, Run>(
                    method->m_script, argc, sp + 32, context, self, g_VariCounts.maxLocals);
        }
    }
    return CallValueInGeneral(argc, sp, context);
}

} // namespace

// --- Handlers ---

uint8_t* DoCallBuiltin(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    return CallBuiltin(word, sp, context, VMStack_I32(operand), true);
}

namespace
{

// Whether the call.i of the struct or array literal builtin (Builtin) may
// go without the general builtin call: not while the profiler samples (the
// builtin's marker), nor with arguments off the 8-byte grid (the copy), a
// stack that lacks them (the error) or an index that no longer names this
// builtin.
template <BuiltinFn Builtin>
__attribute__((always_inline)) inline bool LiteralCallIsPlain(uint32_t word, const uint8_t* sp,
                                                              const uint8_t* operand, const VMExec* context)
{
    const int32_t index = VMStack_I32(operand);
    return __builtin_expect(!g_ProfilerSampling && VMStack_Aligned(sp) &&
                                16 * int64_t(CallArgumentCount(word)) <= VMStack_Depth(context, sp) &&
                                uint32_t(index) < uint32_t(g_Builtins.Count()) &&
                                g_Builtins[index].function == Builtin,
                            1);
}

// A plain call of the literal builtin, whose literal Make builds straight
// from the argument entries: what the builtin's lean call does (under its
// name, the result in place of the arguments, their references released
// once, the same end when the literal raises an error) without the general
// call's set-up.
template <void (*Make)(RValue*, CInstance*, int, RValue*)>
__attribute__((always_inline)) inline uint8_t* CallLiteral(uint32_t word, uint8_t* sp, const uint8_t* operand,
                                                           VMExec* context)
{
    const int32_t argc = CallArgumentCount(word);
    RValue result;
    {
        BuiltinNameScope name(g_Builtins[VMStack_I32(operand)].name);
        try
        {
            Make(&result, AsInstancePointer(context->self), argc, reinterpret_cast<RValue*>(sp));
        }
        catch (const ZrTXSException& exception)
        {
            RecordFailedCall(context, sp, argc, exception);
            throw;
        }
    }
    return EndBuiltinCall(context, sp, argc, &result);
}

} // namespace

// A struct literal takes over the arguments it can (JS_TakeStructLiteral):
// while its names are constants met before nothing is left to release;
// the rest are released as the builtin's call releases them.
uint8_t* DoCallStructLiteral(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    if (!LiteralCallIsPlain<F_NewObject>(word, sp, operand, context))
        return DoCallBuiltin(word, sp, operand, context);
    const int32_t argc = CallArgumentCount(word);
    RValue result;
    int32_t taken;
    {
        BuiltinNameScope name(g_Builtins[VMStack_I32(operand)].name);
        try
        {
            taken = JS_TakeStructLiteral(&result, argc, reinterpret_cast<RValue*>(sp));
        }
        catch (const ZrTXSException& exception)
        {
            // (What it took holds nothing on the stack by then.)
            RecordFailedCall(context, sp, argc, exception);
            throw;
        }
    }
    if (__builtin_expect(taken == argc, 1))
    {
        // Nothing ran that could ask for a resume, nothing is left to release.
        VM_CurrentExec = context;
        ResetStringScratch();
        return FinishNativeCall(sp, 16 * int64_t(argc), &result);
    }
    return EndBuiltinCall(context, sp, argc, &result, taken);
}

uint8_t* DoCallArrayLiteral(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    if (!LiteralCallIsPlain<F_NewTXSArray>(word, sp, operand, context))
        return DoCallBuiltin(word, sp, operand, context);
    return CallLiteral<JS_NewArrayLiteral>(word, sp, operand, context);
}

VMHandler VM_BuiltinCallHandler(int32_t index)
{
    if (uint32_t(index) < uint32_t(g_Builtins.Count()))
    {
        if (g_Builtins[index].function == F_NewObject)
            return DoCallStructLiteral;
        if (g_Builtins[index].function == F_NewTXSArray)
            return DoCallArrayLiteral;
    }
    return DoCallBuiltin;
}

uint8_t* DoCallValue(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    return CallValue<false, true>(word, sp, context);
}

uint8_t* VM_CallValueEntered(uint32_t word, uint8_t* sp, VMExec* context, int32_t present, ZrObjectBase* function)
{
    return CallValue<true>(word, sp, context, present, function);
}

uint8_t* DoCallScript(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    CScript* script = Script_Get(VMStack_I32(operand) - VM_SCRIPT_INDEX_BASE);
    return CallScriptQuickly<true, false, false, false, true>(script, CallArgumentCount(word), sp, context, context->self);
}

uint8_t* VM_CallScriptEntered(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    CScript* script = Script_Get(VMStack_I32(operand) - VM_SCRIPT_INDEX_BASE);
    return CallScriptQuickly<true, false, true, false, true>(script, CallArgumentCount(word), sp, context, context->self);
}

namespace
{

// call.i of a script index, or of the index on top of the stack.
__attribute__((noinline)) uint8_t* CallScriptIndex(uint32_t word, uint8_t* sp, VMExec* context, int32_t index)
{
    int32_t argc = CallArgumentCount(word);
    int32_t scriptIndex = index - VM_SCRIPT_INDEX_BASE;
    if (index == VM_SCRIPT_INDEX_FROM_STACK)
    {
        if (argc < 1 || !ArgumentsPresent(context, sp, argc))
        {
            FatalError(context, "DoCall :: Execution Engine type error");
            return sp;
        }
        RValue top;
        VMStack_Load(&top, sp);
        scriptIndex = GetArgInt32(&top, 0) - VM_SCRIPT_INDEX_BASE;
        VMStack_FreeEntry(sp);
        sp += 16;
        --argc;
    }
    return VM_CallScript(Script_Get(scriptIndex), argc, sp, context, nullptr);
}

__attribute__((noinline)) uint8_t* CallOfNoType(uint8_t* sp, VMExec* context)
{
    FatalError(context, "DoCall :: Execution Engine type error");
    return sp;
}

} // namespace

uint8_t* DoCall(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    switch (VM_Type1(word))
    {
    case VM_TYPE_INT:
    {
        const int32_t index = VMStack_I32(operand);
        if (index < VM_SCRIPT_INDEX_BASE)
            return CallBuiltin(word, sp, context, index, false);
        if (index >= VM_EXTENSION_INDEX_BASE)
            return CallExtension(word, sp, context, index);
        return CallScriptIndex(word, sp, context, index);
    }
    case VM_TYPE_VARIABLE:
        return CallValue(word, sp, context);
    default:
        return CallOfNoType(sp, context);
    }
}

uint8_t* VM_CallScript(CScript* script, int32_t argumentCount, uint8_t* sp, VMExec* context,
                       ZrObjectBase* locals)
{
    bool entered = false;
    return EnterScript<false>(script, argumentCount, sp, context, locals, context->self, &entered);
}

namespace
{

// The end of every return: the caller's arguments and stack start are back,
// and the array owner is the caller's when its context is the current one
// (Running: the context is the one whose code runs now, as in a return
// instruction's handler). Returns where the result goes (the end of the
// callee's arguments).
template <bool Running = false>
__attribute__((always_inline)) inline uint8_t* LeaveFrame(VMExec* context, const VMFrame* frame,
                                                           VMFrame* previous)
{
    uint8_t* argumentsEnd = reinterpret_cast<uint8_t*>(const_cast<VMFrame*>(frame)) + frame->argumentsEndDistance;
    RValue* arguments = nullptr;
    int32_t argumentCount = 0;
    // Every frame, the base one too, sits right below its call's arguments.
    if (__builtin_expect(previous != nullptr, 1))
    {
        arguments = VM_FrameArguments(previous);
        argumentCount = previous->argumentCount;
        VM_SetStackStart(context, reinterpret_cast<uint8_t*>(previous) - VM_STACK_GAP);
    }
    else
    {
        VM_SetStackStart(context, context->block + context->stackSize);
    }
    context->arguments = arguments;
    context->argumentCount = argumentCount;
    // An exception may leave calls of a context that is not the current
    // one, whose array owner is not the program-wide one.
    if (Running || context == VM_CurrentExec)
        CurrentArrayOwner = int64_t(reinterpret_cast<intptr_t>(context->self));
    return argumentsEnd;
}

// The common return (below).
template <bool Running = false>
__attribute__((always_inline)) inline uint8_t* QuickReturn(VMExec* context, VMHandler** toHandlers = nullptr,
                                                           int32_t* toPc = nullptr);

// The return's whole work.
__attribute__((noinline)) uint8_t* ReturnFromScriptWhole(VMExec* context)
{
    VMFrame* frame = context->frame;
    VM_CheckFrame(frame);
    if ((frame->flags & VM_FRAME_FLAG_PROFILED) != 0)
    {
        Profiler::Pop();
        frame->flags &= ~VM_FRAME_FLAG_PROFILED;
        // A quick call's frame is left the quick way when it can be.
        if (uint8_t* end = QuickReturn(context))
            return end;
    }
    --context->callDepth;
    VM_ReleaseFrameHeld(context, frame);
    if (frame->callerBuffer == nullptr)
        return reinterpret_cast<uint8_t*>(frame) + sizeof(VMFrame);
    if ((context->code->m_flags & CODE_FLAG_CONSTRUCTOR) != 0 && context->self != nullptr)
        context->self->m_prototype = frame->savedPrototype;

    // The caller's locals replace the callee's below, so only owned locals
    // need the call.
    if (context->locals != nullptr && context->localsBorrowed == 0)
        VM_FreeOwnedLocals(context);
    // Self, other, code, buffer and locals are the caller's again. Its
    // locals object is the one it had; the cells it cached under its
    // generation are still its own (cells stay where they are for the
    // object's life, and the object outlives its caller's frame).
    CopyCallerState(&context->self, &frame->callerSelf);
    context->pc = frame->callerPc;
    VM_MarkMoved(context);
    VMFrame* const previous = VM_PreviousFrame(frame);
    context->frame = previous;

    // The caller continues after its call instruction, which is where an
    // instruction starts (or the end of its code).
    // The caller's decoding is usually still the one it called from, and
    // then the index saved with the frame is the offset map's.
    VMBuffer* buffer = context->buffer;
    VMHandler* handlers = buffer->m_handlers;
    if (__builtin_expect(handlers != nullptr && handlers == frame->callerHandlers, 1))
    {
        context->handlers = handlers;
        context->nextIndex = frame->callerNextIndex;
    }
    else
    {
        if (handlers == nullptr)
            DecodeCodeBuffer(buffer);
        context->handlers = buffer->m_handlers;
        context->nextIndex = VM_DecodedOf(context)->offsetMap[uint32_t(context->pc) >> 2];
    }

    // Try records still on the frame go with it.
    if (__builtin_expect(frame->tryRecords != nullptr, 0))
        VM_FreeTryRecords(frame);

    // The context's own arguments (read once: the stores into the values
    // could otherwise be the count's).
    RValue* const arguments = context->arguments;
    const int32_t argumentCount = context->argumentCount;
    for (int32_t i = 0; i < argumentCount; ++i)
        RValue_Free(&arguments[i]);
    return LeaveFrame(context, frame, previous);
}

// The common return, with its own stores only: from a script call (not the
// base frame) that made no constructor call, owns no locals object, holds
// no try record and was handed only arguments without counted references,
// back to an instruction of the decoding its caller called from (not the
// end of its code). Returns null when the whole return is needed, before it
// changes anything. The plain arguments stay as they are below the stack
// pointer, where no instruction reads them (the collector scans the whole
// stack block, as it does every entry left there). Calls nothing, so its
// callers save no registers for it.
template <bool Running>
__attribute__((always_inline)) inline uint8_t* QuickReturn(VMExec* context, VMHandler** toHandlers, int32_t* toPc)
{
    // (A running context always has a frame: ExecuteCode's base frame.)
    VMFrame* frame = context->frame;
    if (__builtin_expect(frame->marker != VM_FRAME_MARKER, 0))
        return nullptr;
    // The flag stands for the base frame (no caller buffer), a constructor's
    // call, owned locals, try records and a caller's decoding given back
    // since the call (VM_FramesLeaveDecoding); a profiled call's marker is
    // popped by the whole return.
    if ((frame->flags & (VM_FRAME_FLAG_WHOLE_RETURN | VM_FRAME_FLAG_PROFILED)) != 0 ||
        frame->callerPc >= VM_DecodedHeaderOf(frame->callerHandlers)->length)
        return nullptr;
    const RValue* const arguments = context->arguments;
    const int32_t argumentCount = context->argumentCount;
    for (int32_t i = 0; i < argumentCount; ++i)
        if (RValue_IsRefKind(arguments[i].kind))
            return nullptr;
    --context->callDepth;
    CopyCallerState(&context->self, &frame->callerSelf);
    const int32_t callerPc = frame->callerPc;
    context->pc = callerPc;
    // The caller goes on at an instruction, and the result goes right below
    // the end of the call's arguments, inside the caller's stack (the call
    // found its arguments there).
    VM_MarkMovedInRange(context);
    // A call's frame (not the base frame) always has one before it.
    VMFrame* const previous =
        reinterpret_cast<VMFrame*>(reinterpret_cast<uint8_t*>(frame) + frame->previousDistance);
    context->frame = previous;
    VMHandler* const callerHandlers = frame->callerHandlers;
    context->handlers = callerHandlers;
    context->nextIndex = frame->callerNextIndex;
    if (toHandlers != nullptr)
    {
        *toHandlers = callerHandlers;
        *toPc = callerPc;
    }
    return LeaveFrame<Running>(context, frame, previous);
}

// The whole return of running code (VM_ReturnInRun).
__attribute__((noinline)) uint8_t* ReturnFromScriptRunning(VMExec* context)
{
    const bool grown = (context->frame->flags & VM_FRAME_FLAG_STACK_GROWN) != 0;
    uint8_t* end = ReturnFromScriptWhole(context);
    if (__builtin_expect(grown, 0))
        return VM_StackAfterReturn(context, end);
    return end;
}

} // namespace

void VM_ProfilerSamplingStarted()
{
    ++VM_CallEntryEpoch;
}

uint8_t* VM_ReturnFromScript(VMExec* context)
{
    if (uint8_t* end = QuickReturn(context))
        return end;
    return ReturnFromScriptWhole(context);
}

uint8_t* VM_ReturnInRun(VMExec* context)
{
    if (uint8_t* end = QuickReturn(context))
        return end;
    return ReturnFromScriptRunning(context);
}

namespace
{

inline void StoreResult(uint8_t* at, const RValue& value)
{
    VMStack_Store(at, &value);
}
inline void StoreResult(uint8_t* at, double result)
{
    VMStack_StoreReal(at, result);
}

template <bool Run, typename Result>
__attribute__((always_inline)) inline uint8_t* ReturnWith(VMExec* context, Result result,
                                                          const uint8_t* rest);

template <bool Run, typename Result>
__attribute__((noinline)) uint8_t* ReturnWithWhole(VMExec* context, Result result)
{
    VMFrame* frame = context->frame;
    if (frame->marker == VM_FRAME_MARKER && frame->flags == VM_FRAME_FLAG_PROFILED)
    {
        // A quick call made while the profiler sampled: once its marker is
        // closed, its return may be quick too.
        Profiler::Pop();
        frame->flags = 0;
        return ReturnWith<Run>(context, result, context->stackStart);
    }
    uint8_t* top = ReturnFromScriptRunning(context) - 16;
    StoreResult(top, result);
    return top;
}

// Only return instructions' handlers come here, in the context that runs.
// The whole return is out of line, so that the quick one saves no
// registers. Run: the quick return also runs the caller's next instruction
// (VM_RunMovedTo), for handlers that only the run loop dispatches. rest:
// the callee's stack position under what it returns; entries it left there
// go back first.
template <bool Run, typename Result>
__attribute__((always_inline)) inline uint8_t* ReturnWith(VMExec* context, Result result, const uint8_t* rest)
{
    if (__builtin_expect(rest != context->stackStart, 0))
        VM_DropLeftovers(context, rest, context->currentPc, 1);
#if !defined(NDEBUG) || defined(TALVEXION_SANITIZED)
    if (context != VM_CurrentExec)
    {
        g_pMainLog->Output("VM return: the returning context is not the running one\n");
        abort();
    }
#endif
    VMHandler* handlers = nullptr;
    int32_t pc = 0;
    if (uint8_t* end = QuickReturn<true>(context, &handlers, &pc))
    {
        StoreResult(end - 16, result);
        if constexpr (Run)
            return VM_RunMovedTo(context, handlers, pc, end - 16);
        return end - 16;
    }
    return ReturnWithWhole<Run>(context, result);
}

} // namespace

uint8_t* VM_ReturnWithValue(VMExec* context, RValue value, const uint8_t* rest)
{
    return ReturnWith<true>(context, value, rest);
}

// A real result stays a floating-point value on its way to the stack.
uint8_t* VM_ReturnWithReal(VMExec* context, double result, const uint8_t* rest)
{
    return ReturnWith<true>(context, result, rest);
}

namespace
{

// ret of every type and from the base frame, and ret.v whose return needs
// the whole work.
__attribute__((noinline)) uint8_t* ReturnInGeneral(uint32_t word, uint8_t* sp, VMExec* context)
{
    const int type = VM_Type1(word);
    // The returned entry becomes a whole value, whatever its type.
    RValue value;
    int32_t size = 0;
    switch (type)
    {
    case VM_TYPE_VARIABLE:
        size = 16;
        break;
    case VM_TYPE_DOUBLE:
    case VM_TYPE_LONG:
    case VM_TYPE_STRING:
        size = 8;
        break;
    case VM_TYPE_FLOAT:
    case VM_TYPE_INT:
    case VM_TYPE_BOOL:
        size = 4;
        break;
    default:
        break;
    }
    if (size > 0)
        VMStack_ToValue(&value, sp, type);
    else
        RValue_SetUndefined(&value);
    sp += size;
    if (sp != context->stackStart)
        VM_DropLeftovers(context, sp, context->currentPc, size > 0 ? 1 : 0);
    if (context->callDepth <= 0)
    {
        // The value returned is all the run leaves.
        VM_JumpToEnd(context);
        sp = context->stackStart - 16;
        VMStack_Store(sp, &value);
        return sp;
    }
    uint8_t* top = ReturnFromScriptRunning(context) - 16;
    VMStack_Store(top, &value);
    return top;
}

} // namespace

namespace
{

// ret.v: from a script call (what compiled scripts return with) the value
// on top goes back at once.
template <bool Run> inline uint8_t* ReturnTopValue(uint32_t word, uint8_t* sp, VMExec* context)
{
    if (__builtin_expect(context->callDepth > 0, 1))
    {
        RValue value;
        VMStack_Load(&value, sp);
        if constexpr (Run)
            return VM_ReturnWithValue(context, value, sp + 16);
        else
            return ReturnWith<false>(context, value, sp + 16);
    }
    return ReturnInGeneral(word, sp, context);
}

} // namespace

uint8_t* DoRet(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    if (VM_Type1(word) == VM_TYPE_VARIABLE)
        return ReturnTopValue<false>(word, sp, context);
    return ReturnInGeneral(word, sp, context);
}

uint8_t* DoReturnValue(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    return ReturnTopValue<true>(word, sp, context);
}

uint8_t* DoExit(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)word;
    (void)operand;
    // What the code left on its stack goes with it.
    if (sp != context->stackStart)
        VM_DropLeftovers(context, sp, context->currentPc, 0);
    if (context->callDepth > 0)
    {
        uint8_t* top = VM_ReturnInRun(context) - 16;
        VMStack_StoreUndefined(top);
        return top;
    }
    // The block ends and leaves the result as it was.
    VM_JumpToEnd(context);
    return context->stackStart;
}

bool VM_MakeMethodForIndex(RValue* result, int32_t index)
{
    BuiltinFn function = nullptr;
    const char* name = nullptr;
    CScript* script = nullptr;
    int argc = -1;
    if (index >= 0 && index < Builtin_Count())
    {
        BuiltinEntry* entry = nullptr;
        GetBuiltinEntry(index, &entry, &function, &argc);
        name = entry != nullptr ? entry->name : nullptr;
    }
    else if (index >= VM_SCRIPT_INDEX_BASE && (script = Script_Get(index - VM_SCRIPT_INDEX_BASE)) != nullptr)
    {
        name = script->m_name;
    }
    else
    {
        return false;
    }
    result->flags = 0;
    MakeMethodValue(result);
    CScriptRef* method = static_cast<CScriptRef*>(result->obj);
    method->m_className = "method";
    method->m_prototype = g_pFunctionPrototype;
    GC_WriteBarrier(method, g_pFunctionPrototype);
    method->m_script = script;
    method->m_native = function;
    method->m_name = name;
    if (function != nullptr)
        method->m_nativeArgc = argc;
    if (script != nullptr)
    {
        // A script made to construct (its code index carries the constructor
        // flag) may be used with new; its statics are what it constructs from.
        if (CCode* code = script->GetCode())
        {
            if ((code->m_flags & CODE_FLAG_CONSTRUCTOR) != 0)
                method->m_flags |= OBJECT_FLAG_CONSTRUCTOR;
            if (script->m_staticStruct == nullptr)
                script->m_staticStruct = code->GetMethodPrototype();
        }
        method->m_constructPrototype = script->m_staticStruct;
        GC_WriteBarrier(method, script->m_staticStruct);
    }
    return true;
}

void VM_CallMethod(ZrObjectBase* self, ZrObjectBase* other, RValue* result, int32_t argumentCount,
                   const RValue* method, RValue** arguments)
{
    ScopedRValue made;
    const uint32_t kind = method->kind & KIND_MASK;
    if (kind == KIND_REAL || kind == KIND_INT32 || kind == KIND_INT64 || kind == KIND_BOOL)
    {
        const int32_t n = ValueToInt32(method);
        if (!VM_MakeMethodForIndex(&made.v, n))
        {
            RuntimeError("attempting to call invalid function with script index %d", n);
            return;
        }
        method = &made.v;
    }
    if ((method->kind & KIND_MASK) != KIND_OBJECT || method->obj == nullptr ||
        method->obj->m_kind != OBJECT_KIND_SCRIPTREF)
    {
        RuntimeError("argument is not a method, unable to call");
        return;
    }
    // Native code calling a method may be called by it again (a sort whose
    // comparator sorts).
    if (!VM_NativeNestingAllowed(VM_CurrentExec != nullptr ? VM_CurrentExec->code : nullptr))
        return;
    RValue_Free(result);
    CScriptRef* function = static_cast<CScriptRef*>(method->obj);
    if (function->m_script == nullptr && function->m_native == nullptr &&
        function->m_nativePtrArgs != nullptr)
    {
        if ((function->m_boundSelf.kind & KIND_MASK) == KIND_OBJECT)
            self = function->m_boundSelf.obj;
        // What the caller's arguments point at is the caller's to hold.
        ZrObjectBase* const held[] = {function, self, other};
        GCRootScope heldCall(result);
        heldCall.HoldObjects(held, 3);
        const CodeDoorClosed body(function->m_name);
        function->m_nativePtrArgs(self, other, result, argumentCount, arguments);
        return;
    }
    const int32_t count = argumentCount > 0 ? argumentCount : 0;
    GCHeldValues<kInlineArguments> copies;
    if (!copies.Reserve(count))
        return;
    for (int32_t i = 0; i < count; ++i)
        copies.Add(*arguments[i]);
    JS_CallFunctionObject(self, other, result, function, count, copies.Data());
}
