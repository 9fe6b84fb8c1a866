// Reading and writing VM stack entries. Entries sit at 4-byte boundaries, so
// every access goes through memcpy (plain loads and stores on this target)
// and values are worked on in aligned locals. Only the interpreter's own
// sources include this header.
#pragma once

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_VM.h"

#include <cstddef>
#include <cstring>

inline uint32_t VMStack_U32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline int32_t VMStack_I32(const uint8_t* p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline int64_t VMStack_I64(const uint8_t* p)
{
    int64_t v;
    memcpy(&v, p, 8);
    return v;
}
inline double VMStack_F64(const uint8_t* p)
{
    double v;
    memcpy(&v, p, 8);
    return v;
}
inline float VMStack_F32(const uint8_t* p)
{
    float v;
    memcpy(&v, p, 4);
    return v;
}
inline void* VMStack_Ptr(const uint8_t* p)
{
    void* v;
    memcpy(&v, p, sizeof v);
    return v;
}
inline void VMStack_PutI32(uint8_t* p, int32_t v)
{
    memcpy(p, &v, 4);
}
inline void VMStack_PutPtr(uint8_t* p, const void* v)
{
    memcpy(p, &v, sizeof v);
}

inline void VMStack_Load(RValue* out, const uint8_t* p)
{
    memcpy(static_cast<void*>(out), p, sizeof(RValue));
}
inline void VMStack_Store(uint8_t* p, const RValue* v)
{
    memcpy(p, static_cast<const void*>(v), sizeof(RValue));
}
// Stores a copy of a value at p: the bytes as they are, then, for strings,
// arrays and objects, the accounting a copy needs. Kind and flags are in
// place already, so only the payload is written back: reading the local
// whole after its fields were written one by one would stall the store
// buffer on every copy of a string, array or object.
inline void VMStack_StoreCopy(uint8_t* p, const RValue* src)
{
    memcpy(p, static_cast<const void*>(src), sizeof(RValue));
    if (__builtin_expect(RValue_IsRefKind(src->kind), 0))
    {
        if ((src->kind & KIND_MASK) == KIND_OBJECT)
        {
            // An object's copy adds only the collector's barrier for the
            // current owner, which has nothing to do without one.
            if (src->obj != nullptr && g_GC.ownerCount > 0)
                GC_WriteBarrier(GC_CurrentOwner(), src->obj);
            return;
        }
        RValue copy;
        copy.kind = src->kind;
        copy.flags = src->flags;
        CopyValuePayload(&copy, src);
        static_assert(offsetof(RValue, ptr) == 0 && sizeof(copy.ptr) == 8, "the payload leads the value");
        memcpy(p, static_cast<const void*>(&copy.ptr), sizeof(copy.ptr));
    }
}
// The same copy made under no owner, as reads through a holder make it: an
// object then needs no barrier at all.
inline void VMStack_StoreCopyWithoutOwner(uint8_t* p, const RValue* src)
{
    if (__builtin_expect(!RValue_IsRefKind(src->kind) || (src->kind & KIND_MASK) == KIND_OBJECT, 1))
    {
        memcpy(p, static_cast<const void*>(src), sizeof(RValue));
        return;
    }
    GCOwnerScope owner(nullptr);
    VMStack_StoreCopy(p, src);
}
inline uint32_t VMStack_KindWord(const uint8_t* p)
{
    return VMStack_U32(p + 12);
}
inline void VMStack_StoreUndefined(uint8_t* p)
{
    RValue v;
    RValue_SetUndefined(&v);
    VMStack_Store(p, &v);
}
inline void VMStack_StoreReal(uint8_t* p, double d)
{
    RValue v;
    RValue_SetReal(&v, d);
    VMStack_Store(p, &v);
}
inline bool VMStack_Aligned(const void* p)
{
    return (reinterpret_cast<uintptr_t>(p) & 7) == 0;
}
// Releases the value entry at p and leaves it undefined.
// Releases what the value entry at p holds and leaves its bytes as they
// are (for entries that are popped): only strings, arrays and pointers hold
// anything to release, one bit test for the rest.
inline void VMStack_ReleaseEntry(const uint8_t* p)
{
    constexpr uint32_t kHoldsReference = (1u << KIND_STRING) | (1u << KIND_ARRAY) | (1u << KIND_PTR);
    const uint32_t kind = VMStack_KindWord(p);
    if (__builtin_expect(((1u << (kind & 31u)) & kHoldsReference) != 0, 0))
    {
        // A string, the common case, needs only its record.
        if ((kind & KIND_MASK) == KIND_STRING)
        {
            RefString* string;
            memcpy(&string, p, sizeof string);
            if (string != nullptr)
                string->Release();
            return;
        }
        RValue v;
        VMStack_Load(&v, p);
        ReleaseValue(&v);
    }
}

inline void VMStack_FreeEntry(uint8_t* p)
{
    VMStack_ReleaseEntry(p);
    VMStack_StoreUndefined(p);
}

// The entry of `type` at p as a whole value; a string entry's reference
// passes to the value. Types without a value give undefined.
inline void VMStack_ToValue(RValue* out, const uint8_t* p, int type)
{
    switch (type)
    {
    case VM_TYPE_DOUBLE:
        RValue_SetReal(out, VMStack_F64(p));
        break;
    case VM_TYPE_FLOAT:
        RValue_SetReal(out, double(VMStack_F32(p)));
        break;
    case VM_TYPE_INT:
    case VM_TYPE_IMMEDIATE:
        RValue_SetReal(out, double(VMStack_I32(p)));
        break;
    case VM_TYPE_LONG:
        RValue_SetInt64(out, VMStack_I64(p));
        break;
    case VM_TYPE_BOOL:
        RValue_SetBool(out, VMStack_I32(p) != 0);
        break;
    case VM_TYPE_VARIABLE:
        VMStack_Load(out, p);
        break;
    case VM_TYPE_STRING:
    case VM_TYPE_DEBUGSTR:
        out->str = static_cast<RefString*>(VMStack_Ptr(p));
        out->flags = 0;
        out->kind = KIND_STRING;
        break;
    default:
        RValue_SetUndefined(out);
        break;
    }
}

// Moves the running code to the instruction at byte offset target (a branch
// target the decoder checked, or the end of the code).
inline void VM_JumpTo(VMExec* context, int32_t target)
{
    context->pc = target;
    context->nextIndex = VM_DecodedOf(context)->offsetMap[uint32_t(target) >> 2];
    VM_MarkMoved(context);
}

// Runs the ret.v at offset retPc at once, as the instruction there, for a
// handler that joined it to what it did before. No jump first: every return
// sets the position it leaves for (pc, nextIndex) and marks the context.
inline uint8_t* VM_ReturnAt(VMExec* context, int32_t retPc, uint8_t* sp)
{
    const uint8_t* ret = VM_DecodedOf(context)->words + retPc;
    uint32_t word;
    memcpy(&word, ret, 4);
    context->currentPc = retPc;
    context->pc = retPc + 4;
    return DoReturnValue(word, sp, ret + 4, context);
}

// VM_ReturnAt for a handler that computed the ret.v's value as a real and
// has not pushed it (sp is where it would go): a script call returns it at
// once, with the position the ret.v would see.
inline uint8_t* VM_ReturnRealAt(VMExec* context, int32_t retPc, uint8_t* sp, double result)
{
    if (__builtin_expect(context->callDepth > 0, 1))
    {
        context->currentPc = retPc;
        context->pc = retPc + 4;
        return VM_ReturnWithReal(context, result, sp);
    }
    sp -= 16;
    VMStack_StoreReal(sp, result);
    return VM_ReturnAt(context, retPc, sp);
}

// Sets the context as the run loop leaves it while the instruction at byte
// offset `at` runs (currentPc there, pc and nextIndex after it) and marks
// it, so that the loop takes the position from the context afterwards; the
// instruction's index + 1. `at` is the start of an instruction.
inline size_t VM_EnterInstructionAt(VMExec* context, const VMDecodedHeader* code, int32_t at)
{
    // goOn has an entry per word, so an instruction's entry lies at twice
    // its byte offset (no shift), read as one 64-bit word (pc low, index
    // high), whose index needs no sign extension (indices are never
    // negative).
    static_assert(sizeof(VMGoOn) == 8 && offsetof(VMGoOn, nextIndex) == 4, "pc, then the index");
    uint64_t after;
    memcpy(&after, reinterpret_cast<const uint8_t*>(code->goOn) + 2 * size_t(uint32_t(at)), 8);
    const size_t nextIndex = size_t(after >> 32);
    context->currentPc = at;
    context->pc = int32_t(uint32_t(after));
    context->nextIndex = int32_t(nextIndex);
    VM_MarkMoved(context);
    return nextIndex;
}

// Runs the instruction at byte offset target of the decoding code at once,
// as the run loop would run it next (VM_EnterInstructionAt), with mark on
// the context for the loop.
// `at` is that instruction's address (code->words + target), for a handler
// that has it at hand without reading the words' address.
__attribute__((always_inline)) inline uint8_t* VM_RunInstructionFrom(VMExec* context, const VMDecodedHeader* code,
                                                                      int32_t target, const uint8_t* at, uint8_t* sp,
                                                                      int32_t mark)
{
    const size_t nextIndex = VM_EnterInstructionAt(context, code, target);
    context->moved = mark;
    uint32_t word;
    memcpy(&word, at, 4);
    return VM_HandlersOf(code)[nextIndex - 1](word, sp, at + 4, context);
}
__attribute__((always_inline)) inline uint8_t* VM_RunInstructionAt(VMExec* context, const VMDecodedHeader* code,
                                                                    int32_t target, uint8_t* sp, int32_t mark)
{
    return VM_RunInstructionFrom(context, code, target, code->words + size_t(uint32_t(target)), sp, mark);
}

// The native stack pointer, for the bound of VMExec::nativeFloor.
inline uintptr_t VM_NativeStackPointer()
{
#if defined(__x86_64__)
    uintptr_t at;
    __asm__("mov %%rsp, %0" : "=r"(at));
    return at;
#else
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#endif
}

// Lets quick calls and returns run the instruction they move to while the
// native stack stays within 64 KB below the run loop.
inline void VM_SetNativeFloor(VMExec* context)
{
    context->nativeFloor = VM_NativeStackPointer() - 65536;
}

// For a quick call or return, after it moved the running code to the
// instruction at byte offset pc of the decoding handlers (inside the code,
// never its end) and marked it VM_MOVED_IN_RANGE: runs that instruction at
// once, as the run loop would run it next, and leaves the loop the rest
// (VM_MOVED_RAN). Its dispatch then waits for no store into the context. Only
// for handlers that the run loop dispatches from a decoding (the debug loop
// runs the general ones).
__attribute__((always_inline)) inline uint8_t* VM_RunMovedTo(VMExec* context, VMHandler* handlers, int32_t pc,
                                                              uint8_t* sp)
{
    if (__builtin_expect(VM_NativeStackPointer() < context->nativeFloor, 0))
        return sp;
    return VM_RunInstructionAt(context, VM_DecodedHeaderOf(handlers), pc, sp, VM_MOVED_RAN);
}

// Runs the instruction at byte offset target at once, as the run loop would
// run it next (VM_EnterInstructionAt). Only for handlers whose
// continuations the pre-decoder bounded (VM_LetBranchesRunTheirTargets):
// target lies inside the code, and its handler runs at most a bounded chain
// more this way.
inline uint8_t* VM_JumpAndRun(VMExec* context, int32_t target, uint8_t* sp)
{
    return VM_RunInstructionAt(context, VM_DecodedOf(context), target, sp, VM_MOVED);
}

// For a handler that moved the position to the instruction at byte offset
// target without touching the stack or asking for a resume (a joined
// compare and branch, a joined store): runs that instruction at once, as
// the run loop would run it next (VM_RunInstructionAt with VM_MOVED_RAN,
// after which the loop checks the stack and the end of the code), while it
// lies inside the code and the native stack stays above the context's
// floor; otherwise leaves it to the loop (VM_JumpTo). Chains of these are
// tail calls, bounded by the floor where the compiler made them calls.
// Only for handlers that the run loop dispatches from a decoding. `at` is
// that instruction's address, read only when it lies inside the code.
__attribute__((always_inline)) inline uint8_t* VM_GoOnFrom(VMExec* context, int32_t target, const uint8_t* at,
                                                            uint8_t* sp)
{
    const VMDecodedHeader* code = VM_DecodedOf(context);
    if (__builtin_expect(target < code->length && VM_NativeStackPointer() >= context->nativeFloor, 1))
        return VM_RunInstructionFrom(context, code, target, at, sp, VM_MOVED_RAN);
    VM_JumpTo(context, target);
    return sp;
}
// The same for a handler that has only the instruction's offset.
__attribute__((always_inline)) inline uint8_t* VM_GoOnAt(VMExec* context, int32_t target, uint8_t* sp)
{
    return VM_GoOnFrom(context, target, VM_DecodedOf(context)->words + size_t(uint32_t(target)), sp);
}
// VM_JumpAndRun for a handler that knows the address of the instruction at
// target.
inline uint8_t* VM_JumpAndRunFrom(VMExec* context, int32_t target, const uint8_t* at, uint8_t* sp)
{
    return VM_RunInstructionFrom(context, VM_DecodedOf(context), target, at, sp, VM_MOVED);
}

// Moves the running code to its end, which leaves the block.
inline void VM_JumpToEnd(VMExec* context)
{
    VM_JumpTo(context, VM_DecodedOf(context)->length);
}

// --- The local-cell cache of a context ---

// The key's upper half: the current locals generation. Handlers that look
// up several locals take it once.
inline uint64_t VM_LocalKeyBase(const VMExec* context)
{
    return uint64_t(context->localsGeneration) << 32;
}
inline uint64_t VM_LocalKey(const VMExec* context, int32_t id)
{
    return VM_LocalKeyBase(context) | uint32_t(id);
}
// A key that no lookup matches (ids stay below 2^27): what a context's
// entries hold before they are filled.
constexpr uint64_t VM_LOCAL_KEY_NONE = ~uint64_t(0);
// The cached cell of local id, or null. A matching entry always holds a
// cell (only VM_CacheLocal fills entries, never with null), so a hit needs
// no second test.
inline RValue* VM_CachedLocalWithBase(const VMExec* context, uint64_t keyBase, int32_t id)
{
    const uint32_t slot = uint32_t(id) % VM_LOCAL_CACHE_SIZE;
    if (context->localKeys[slot] != (keyBase | uint32_t(id)))
        return nullptr;
    RValue* cell = context->localCells[slot];
#if defined(NDEBUG) && !TALVEXION_SANITIZED
    if (cell == nullptr)
        __builtin_unreachable();
#endif
    return cell;
}
inline RValue* VM_CachedLocal(const VMExec* context, int32_t id)
{
    return VM_CachedLocalWithBase(context, VM_LocalKeyBase(context), id);
}
// Empties a new context's cache.
inline void VM_ClearLocalCache(VMExec* context)
{
    for (uint64_t& key : context->localKeys)
        key = VM_LOCAL_KEY_NONE;
}
inline void VM_CacheLocal(VMExec* context, int32_t id, RValue* cell)
{
    if (cell == nullptr)
        return;
    const uint32_t slot = uint32_t(id) % VM_LOCAL_CACHE_SIZE;
    context->localKeys[slot] = VM_LocalKey(context, id);
    context->localCells[slot] = cell;
}
// Called whenever the context's locals object changes.
inline void VM_LocalsChanged(VMExec* context)
{
    context->localsGeneration = ++context->generationsMade;
}
// Frees the context's locals unless it borrows them, and leaves it without.
void VM_FreeOwnedLocals(VMExec* context);

// The reference and type errors of the object runtime: a "ReferenceError"
// object thrown to the script (JS_ThrowReferenceError), and a runtime error
// with the text.
void VM_ThrowReferenceError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void VM_ReportTypeError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Stack bytes between sp and the start of the running code's stack.
inline int64_t VMStack_Depth(const VMExec* context, const uint8_t* sp)
{
    return context->stackStart - sp;
}
