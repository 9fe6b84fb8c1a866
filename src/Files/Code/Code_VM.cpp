// Execution contexts, the VM stack and its pool, ExecuteCode and the two run
// loops.
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Variable.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_DebugInfo.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_GCStressMode.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_VMAccess.h"
#include "Files/Code/Code_VMFragment.h"
#include "Files/Code/Code_VMStack.h"
#include "Files/Code/Code_VMStackMap.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/Variable_BuiltIn.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_Profiler.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Thread.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <exception>

VMExec* VM_CurrentExec = nullptr;
int64_t VM_HeldBytes = 0;
uint8_t VM_MemberSlotGuess[VM_MEMBER_SLOT_GUESSES];
VMGivenArguments VM_GivenArguments = {false, nullptr, nullptr, 0};
bool VM_CodeDumpFlag = false;
VMStackBucket VMStackPool;
VMResumeState VM_Resume = {false, nullptr, nullptr, 0, nullptr, {{0}, 0, KIND_UNDEFINED}};
bool (*VM_ExceptionHook)(const ZrTXSException& exception) = JS_CatchNativeException;
void (*VM_StackUnwindHook)(VMExec* context, const uint8_t* keepFrom) = nullptr;
VMNativeCall VM_NativeCall = {nullptr, nullptr, nullptr, 0};
VMDebugState VM_Debug = {false, false, -1, nullptr, -1, 0, false, 0, 0};
VMDebugStringTable VM_DebugStrings = {0, nullptr};

// --- The stack pool: slabs of 1 MB + 32 KB + 16 bytes, each a link to the
// next slab followed by a data area from which 31 blocks of 32 KB, aligned
// to 32 KB, are cut. ---

namespace
{

constexpr size_t kSlabDataBytes = 1048576u + 32768u;
constexpr size_t kSlabBytes = kSlabDataBytes + 16;
constexpr const char* kStackTag = "Files/Code/VM_Exec";

inline void*& SlabLink(void* slab)
{
    return *static_cast<void**>(slab);
}

} // namespace

template <> bool VMStackBucket::Contains(const void* cell) const
{
    const uintptr_t p = reinterpret_cast<uintptr_t>(cell);
    for (void* slab = m_blocks; slab != nullptr; slab = SlabLink(slab))
    {
        const uintptr_t start = reinterpret_cast<uintptr_t>(slab) + 16;
        if (p >= start && p < start + 1048576u)
            return true;
    }
    return false;
}

template <> bool VMStackBucket::AddBlock()
{
    MemoryManager::TagBlock(kSlabDataBytes);
    uint8_t* slab = static_cast<uint8_t*>(MemoryManager::Alloc(kSlabBytes, kStackTag, __LINE__, false));
    if (slab == nullptr)
        return false;
    // The blocks read 0x78 when first handed out; only the bytes around them
    // are written now.
    uint8_t* first =
        reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(slab) + 16 + 32767u) & ~uintptr_t(32767u));
    uint8_t* end = first + size_t(kCellsPerBlock) * kCellSize;
    memset(slab + 16, 0x78, size_t(first - slab) - 16);
    memset(end, 0x78, size_t(slab + 16 + kSlabDataBytes - end));
    SlabLink(slab) = m_blocks;
    m_blocks = slab;
    AddFreshCells(first, kCellsPerBlock);
    return true;
}

namespace
{

#if !defined(TALVEXION_SANITIZED)
// The pool block the last run gave back: runs mostly follow one another
// (an event per instance), so the next one takes it without the pool.
uint8_t* SpareStackBlock = nullptr;
#endif

uint8_t* TakeStackBlock()
{
#if defined(TALVEXION_SANITIZED)
    // Every block is its own allocation, so the sanitizer sees overruns.
    return static_cast<uint8_t*>(MemoryManager::Alloc(VM_STACK_BLOCK_SIZE, kStackTag, __LINE__, false));
#else
    if (uint8_t* spare = SpareStackBlock)
    {
        SpareStackBlock = nullptr;
        return spare;
    }
    static bool registered = false;
    if (!registered)
    {
        MemoryManager::SetVMStackPool(&VMStackPool);
        registered = true;
    }
    return static_cast<uint8_t*>(VMStackPool.Alloc(false));
#endif
}

// stackSize is the size the block was used with: VM_STACK_SIZE for a
// block of the pool, more for one of its own.
void GiveBackStackBlock(uint8_t* block, int32_t stackSize)
{
    if (block == nullptr)
        return;
#if !defined(TALVEXION_SANITIZED)
    if (SpareStackBlock == nullptr && stackSize == VM_STACK_SIZE)
    {
        SpareStackBlock = block;
        return;
    }
#else
    (void)stackSize;
#endif
    if (!VMStackPool.FreeCell(block))
        MemoryManager::Free(block);
}

// Zeroes a small block of a size known here with 16-byte stores: for the
// context and frame that every run of code sets up, a string instruction's
// start-up takes longer than the stores.
template <size_t Bytes> inline void ZeroSmall(void* block)
{
    auto* at = static_cast<char*>(block);
    const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 32
    for (size_t i = 0; i + 16 <= Bytes; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i), zero);
    if constexpr (Bytes % 16 != 0)
    {
        static_assert(Bytes % 8 == 0, "whole words");
        const uint64_t none = 0;
        memcpy(at + Bytes - 8, &none, 8);
    }
}

void ZeroGap(uint8_t* stackStart)
{
    ZeroSmall<VM_STACK_GAP>(stackStart);
}

} // namespace

void VM_FreeTryRecord(VMTryRecord* record)
{
    RValue_Free(&record->held);
    MemFree(record);
}

void VM_FreeTryRecords(VMFrame* frame)
{
    for (VMTryRecord* record = frame->tryRecords; record != nullptr;)
    {
        VMTryRecord* next = record->next;
        VM_FreeTryRecord(record);
        record = next;
    }
    frame->tryRecords = nullptr;
}

ZrObjectBase* VM_MakePendingLocals(VMExec* context)
{
    if (context->callDepth == 0)
    {
        // A run's own locals object (an event's, a callback's) is what its
        // code needs to go on at all, and the catch that takes its errors
        // to store the error: it is the runner's, with a slot a table the
        // game filled and cannot grow still keeps. A script call's is the
        // game's.
        const MemoryShareScope runner(MemoryShare::kRunner);
        context->locals = VM_CreateLocals(context->pendingLocals);
    }
    else
    {
        context->locals = VM_CreateLocals(context->pendingLocals);
    }
    context->localsBorrowed = 0;
    context->pendingLocals = -1;
    // The return frees it.
    if (context->frame != nullptr)
        context->frame->flags |= VM_FRAME_FLAG_WHOLE_RETURN;
    VM_HoldCallLocals(context);
    VM_LocalsChanged(context);
    return context->locals;
}

// --- What the runs hold against the stack's bound ---

namespace
{

void Hold(VMExec* context, int64_t bytes)
{
    context->heldBytes += bytes;
    VM_HeldBytes += bytes;
}

// Everything the context still counts, given back as its run ends.
void ReleaseRunHeld(VMExec* context)
{
    VM_HeldBytes -= context->heldBytes;
    context->heldBytes = 0;
}

constexpr uint32_t kMostHeldUnits = ~uint32_t(0) >> VM_FRAME_HELD_SHIFT;

} // namespace

int64_t VM_LocalsHeldBytes(const CCode* code)
{
    // The object's record with its member map's block, and for each local
    // its cell and its share of the map's table (16-byte entries, kept
    // between three tenths and three fifths full).
    constexpr int64_t kRecord = 128;
    constexpr int64_t kPerLocal = 56;
    const int64_t declared = code != nullptr && code->m_locals > 0 ? code->m_locals : 0;
    return kRecord + kPerLocal * declared;
}

void VM_HoldCallLocals(VMExec* context)
{
    const int64_t bytes = VM_LocalsHeldBytes(context->code);
    if (VMFrame* frame = context->frame)
    {
        // Kept in 16-byte units on the frame, whose return gives back what
        // it finds there (never more than the flags' bits hold).
        const uint32_t held = frame->flags >> VM_FRAME_HELD_SHIFT;
        uint32_t units = uint32_t((bytes + 15) / 16);
        if (units > kMostHeldUnits - held)
            units = kMostHeldUnits - held;
        frame->flags += units << VM_FRAME_HELD_SHIFT;
        frame->flags |= VM_FRAME_FLAG_WHOLE_RETURN;
        Hold(context, int64_t(units) * 16);
    }
    else
    {
        // A context without a frame gives it back when its run ends.
        Hold(context, bytes);
    }
    // Past the bound: every call entry goes stale, so that the next script
    // call, quick ones too, takes the whole way, which raises the overflow.
    if (__builtin_expect(VM_HeldBytes > VM_StackLimit(), 0))
        ++VM_CallEntryEpoch;
}

void VM_ReleaseFrameHeld(VMExec* context, VMFrame* frame)
{
    const int64_t bytes = int64_t(frame->flags >> VM_FRAME_HELD_SHIFT) * 16;
    if (bytes == 0)
        return;
    frame->flags &= (1u << VM_FRAME_HELD_SHIFT) - 1;
    context->heldBytes -= bytes;
    VM_HeldBytes -= bytes;
}

// --- Frames and stack growth ---

VMCodePlace VM_PlaceOf(const CCode* code)
{
    if (code == nullptr)
        return VMCodePlace{nullptr, nullptr, nullptr};
    return VMCodePlace{code->m_name, code->m_lineTable, code->m_sourceCopy};
}

const char* VM_CodeName(const CCode* code)
{
    return code != nullptr && code->m_name != nullptr ? code->m_name : "<unknown>";
}

bool VM_NativeNestingAllowed(const CCode* code)
{
    if (__builtin_expect(!Thread_StackLow(), 1))
        return true;
    FatalError(VM_CurrentExec, "VM stack overflow in %s", VM_CodeName(code));
    return false;
}

void VM_FrameCorrupt(const VMFrame* frame)
{
    g_pMainLog->Output("VM frame corrupt: marker %08x\n", frame != nullptr ? frame->marker : 0u);
    abort();
}

namespace
{

// Moves the context's stack to `to`, a block of toSize bytes: the `kept`
// bytes at the old block's end go to the new block's end, everything in
// them keeps its distance from the stack end, and the pointers into them
// move along: the returned stack pointer, the context's frame, arguments
// and bounds, and the given arguments (VM_GivenArguments). What the runs
// hold changes by the difference of the blocks; the old block goes back.
uint8_t* MoveStack(VMExec* context, uint8_t* sp, uint8_t* to, int64_t toSize, int64_t kept)
{
    uint8_t* old = context->block;
    const int64_t oldSize = context->stackSize;
    memcpy(to + toSize - kept, old + oldSize - kept, size_t(kept));
    const ptrdiff_t delta = (to + toSize) - (old + oldSize);
    auto inOldStack = [&](const void* p)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        return b >= old && b <= old + oldSize;
    };
    if (inOldStack(context->arguments))
        context->arguments =
            reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(context->arguments) + delta);
    if (VM_GivenArguments.set && inOldStack(VM_GivenArguments.arguments))
        VM_GivenArguments.arguments =
            reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(VM_GivenArguments.arguments) + delta);
    context->block = to;
    context->stackSize = int32_t(toSize);
    Hold(context, toSize - oldSize);
    context->frame = reinterpret_cast<VMFrame*>(reinterpret_cast<uint8_t*>(context->frame) + delta);
    context->stackLow = to + VM_STACK_MARGIN;
    VM_SetStackStart(context, context->stackStart + delta);
    GiveBackStackBlock(old, int32_t(oldSize));
    return sp + delta;
}

// After a resume or a return at sp, which dropped what the calls below it had pushed:
// a stack that a deep recursion grew to more than four times what is left
// on it moves to a block of twice that (a pooled one when that is enough),
// so that a run that caught a stack overflow holds what it uses again, not
// the whole bound, and its next calls and runs have the room they had.
uint8_t* ShrinkStack(VMExec* context, uint8_t* sp)
{
    const int64_t oldSize = context->stackSize;
    const int64_t used = context->block + oldSize - sp;
    int64_t newSize = (2 * used + 2 * VM_STACK_MARGIN + VM_STACK_SIZE - 1) / VM_STACK_SIZE * VM_STACK_SIZE;
    if (newSize < VM_STACK_SIZE)
        newSize = VM_STACK_SIZE;
    if (oldSize <= VM_STACK_SIZE || 2 * newSize > oldSize)
        return sp;
    uint8_t* smaller =
        newSize == VM_STACK_SIZE
            ? TakeStackBlock()
            : static_cast<uint8_t*>(MemoryManager::Alloc(size_t(newSize), kStackTag, __LINE__, true));
    if (smaller == nullptr)
        return sp; // it keeps the block it has
    return MoveStack(context, sp, smaller, newSize, used);
}

// While the stack is larger than one step, the running call's return is
// where it may shrink next: the frames that grew it return, or were left
// by an exception that a catch in this call took. (A run's base frame
// gives its block back as the run ends.)
void MarkStackGrown(VMExec* context)
{
    VMFrame* frame = context->frame;
    if (context->stackSize > VM_STACK_SIZE && frame != nullptr && frame->callerBuffer != nullptr)
        frame->flags |= VM_FRAME_FLAG_WHOLE_RETURN | VM_FRAME_FLAG_STACK_GROWN;
}

} // namespace

uint8_t* VM_StackAfterReturn(VMExec* context, uint8_t* end)
{
    // The caller's result goes right below end: it is kept with the rest.
    uint8_t* top = ShrinkStack(context, end - sizeof(RValue)) + sizeof(RValue);
    MarkStackGrown(context);
    return top;
}

uint8_t* VM_GrowStack(VMExec* context, uint8_t* sp, int64_t bytes)
{
    if (sp - context->block >= bytes)
        return sp;
    const int64_t shortBy = bytes - (sp - context->block);
    // The stack at least doubles (in whole steps of VM_STACK_SIZE), so a deep
    // recursion moves its stack a few dozen times in all rather than once
    // per step; up to what the bound leaves it beside everything else the
    // live runs hold (the other runs' stacks, the calls' locals), where the
    // code overflows.
    const int64_t oldSize = context->stackSize;
    const int64_t needed = (shortBy + VM_STACK_SIZE - 1) / VM_STACK_SIZE * VM_STACK_SIZE;
    const int64_t limit = (VM_StackLimit() - (VM_HeldBytes - oldSize)) / VM_STACK_SIZE * VM_STACK_SIZE;
    if (oldSize + needed > limit)
    {
        FatalError(context, "VM stack overflow in %s",
                   VM_CodeName(context->code));
        return nullptr;
    }
    int64_t newSize = oldSize + (needed > oldSize ? needed : oldSize);
    if (newSize > limit)
        newSize = limit;
    uint8_t* grown = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(newSize), kStackTag, __LINE__, true));
    if (grown == nullptr)
    {
        FatalError(context, "VM stack overflow in %s",
                   VM_CodeName(context->code));
        return nullptr;
    }
    // The whole old stack moves to the top of the new block.
    uint8_t* moved = MoveStack(context, sp, grown, newSize, oldSize);
    MarkStackGrown(context);
    return moved;
}

void VM_FramesLeaveDecoding(const VMBuffer* buffer)
{
    VMExec* innermost = VM_CurrentExec;
    while (innermost != nullptr && innermost->inner != nullptr)
        innermost = innermost->inner;
    for (VMExec* context = innermost; context != nullptr; context = context->outer)
        for (VMFrame* frame = context->frame; frame != nullptr; frame = VM_PreviousFrame(frame))
            if (frame->callerBuffer == buffer)
                frame->flags |= VM_FRAME_FLAG_WHOLE_RETURN;
}

bool VM_CatchException(const ZrTXSException& exception)
{
    if (VM_ExceptionHook == nullptr || !VM_HasTryHandler())
        return false;
    return VM_ExceptionHook(exception) && VM_Resume.requested;
}

// --- Run loops ---

// Inline in the batch's run loop, whose registers are saved already.
__attribute__((always_inline)) inline bool VM_NextOfBatch(uint8_t*& sp);

namespace
{

// Sets the stack position that a resume asks for and pushes the thrown value.
uint8_t* ApplyResume(VMExec* context)
{
    // The catch's code runs next: the reserve of the memory manager, given
    // up for the report of a failed allocation, is taken again first.
    MemoryManager::RestoreReserve(false);
    if (VM_StackUnwindHook != nullptr)
        VM_StackUnwindHook(context, VM_Resume.stack);
    uint8_t* sp = VM_Resume.stack - sizeof(RValue);
    RValue value;
    value.kind = VM_Resume.value.kind;
    value.flags = VM_Resume.value.flags;
    if (RValue_IsRefKind(value.kind))
        CopyValuePayload(&value, &VM_Resume.value);
    else
        value.i64 = VM_Resume.value.i64;
    VMStack_Store(sp, &value);
    VM_Resume.requested = false;
    context->arguments = VM_Resume.arguments;
    context->argumentCount = VM_Resume.argumentCount;
    context->resumeOffset = 0;
    JS_HandlerStarts(context);
    sp = ShrinkStack(context, sp);
    // The calls that grew it are gone: what is still too large shrinks as
    // this one and its callers return.
    MarkStackGrown(context);
    return sp;
}

// Between two instructions: the stack must lie between the block's reserve
// and the running code's start. Below the reserve it grows; above the
// start the code popped what it never pushed.
uint8_t* CheckStack(VMExec* context, uint8_t* sp)
{
    if (sp > context->stackStart)
    {
        FatalError(context, "VM stack underflow in %s at %08x",
                   VM_CodeName(context->code), uint32_t(context->currentPc));
        return context->stackStart;
    }
    uint8_t* grown = VM_EnsureStack(context, sp, VM_STACK_MARGIN * 2);
    return grown != nullptr ? grown : sp;
}

enum class LoopExit
{
    Finished,
    Resume
};

// The collector's stress mode owes a collection (an object was made, or
// native code entered game code): it runs before the context's next
// instruction, its stack live from sp.
__attribute__((noinline, cold)) void StressCollectAt(VMExec* context, const uint8_t* sp)
{
    const VMLiveStackScope live(context, sp);
    GC_StressCollect();
}

// The instructions of the context until its code ends at depth 0 or a resume
// for another context is pending. The position of the next instruction and
// the running code's decoding are kept in registers. A handler that moves
// the position (a branch, a call, a return, an error that ends the block),
// changes the decoding or asks for a resume marks the context (moved), and
// the loop then takes them from the context again: after an instruction it
// tests only that mark and the stack range. In a batch (RunEach), the end
// of one run at depth 0 sets up the next one in its place. Under the
// collector's stress mode (Stress), every instruction starts at a safe point
// where the collection owed to the objects made runs.
template <bool Batch, bool Stress = false> LoopExit RunInstructions(VMExec* context, uint8_t*& stack)
{
    uint8_t* sp = stack;
    for (;;)
    {
        context->moved = 0;
        const VMDecodedHeader* code = VM_DecodedOf(context);
        intptr_t index = context->nextIndex;
        int32_t pc = context->pc;
        while (pc < code->length)
        {
        run:
            if constexpr (Stress)
            {
                if (g_GCStress.pending)
                    StressCollectAt(context, sp);
            }
            // index and pc step on to the next instruction before the
            // handler runs: nothing is left to copy after it.
            const uint8_t* at = code->words + pc;
            uint32_t word;
            memcpy(&word, at, 4);
            context->currentPc = pc;
            pc = code->starts[++index];
            context->pc = pc;
            sp = VM_HandlersOf(code)[index - 1](word, sp, at + 4, context);
            if (const int32_t moved = context->moved; __builtin_expect(moved != 0, 0))
            {
                // (The negative marks: the test that found a mark tells
                // it too.)
                static_assert(VM_MOVED_RAN < 0 && VM_MOVED_IN_RANGE < 0 && VM_MOVED > 0);
                if (moved < 0)
                {
                    // Which of the two is read again, so that the common
                    // step keeps nothing more in its registers.
                    if (__atomic_load_n(&context->moved, __ATOMIC_RELAXED) == VM_MOVED_RAN)
                    {
                        // A quick call or return that also ran the
                        // instruction it moved to: what follows any
                        // instruction is left, the stack's bounds (whose
                        // error may end the block) and the end of the code
                        // at the position that instruction left.
                        if (__builtin_expect(VM_StackOutOfRange(context, sp), 0))
                            sp = CheckStack(context, sp);
                        context->moved = 0;
                        code = VM_DecodedOf(context);
                        index = context->nextIndex;
                        pc = context->pc;
                        continue;
                    }
                    context->moved = 0;
                    // A quick call or return: it moved to an instruction
                    // inside the code.
                    code = VM_DecodedOf(context);
                    index = context->nextIndex;
                    pc = context->pc;
#if !defined(NDEBUG) || defined(TALVEXION_SANITIZED)
                    if (VM_Resume.requested || VM_StackOutOfRange(context, sp) || pc >= code->length)
                    {
                        g_pMainLog->Output("VM run loop: a call or return at %08x marked in range is not\n",
                                           uint32_t(context->currentPc));
                        abort();
                    }
#endif
                    goto run;
                }
                context->moved = 0;
                if (__builtin_expect(VM_Resume.requested, 0))
                {
                    if (VM_Resume.context != context)
                    {
                        stack = sp;
                        return LoopExit::Resume;
                    }
                    sp = ApplyResume(context);
                }
                if (__builtin_expect(VM_StackOutOfRange(context, sp), 0))
                    sp = CheckStack(context, sp);
                // The position, and maybe the decoding, come from the
                // context again.
                code = VM_DecodedOf(context);
                index = context->nextIndex;
                pc = context->pc;
                continue;
            }
#if !defined(NDEBUG) || defined(TALVEXION_SANITIZED)
            // Whatever moves the position or asks for a resume must mark
            // the context, or this loop would run on at the old position.
            if (context->pc != pc || VM_DecodedOf(context) != code || VM_Resume.requested)
            {
                g_pMainLog->Output("VM run loop: instruction at %08x moved without a mark\n",
                                   uint32_t(context->currentPc));
                abort();
            }
#endif
            if (__builtin_expect(VM_StackOutOfRange(context, sp), 0))
            {
                sp = CheckStack(context, sp);
                if (context->moved != 0)
                {
                    // An error that ends the block.
                    context->moved = 0;
                    code = VM_DecodedOf(context);
                    index = context->nextIndex;
                    pc = context->pc;
                }
            }
        }
        if (context->callDepth <= 0)
        {
            if constexpr (Batch)
            {
                if (VM_NextOfBatch(sp))
                    continue;
            }
            stack = sp;
            return LoopExit::Finished;
        }
        // A script that runs off its end returns the number 0 (and gives
        // back what it left).
        if (__builtin_expect(sp != context->stackStart, 0))
            VM_DropLeftovers(context, sp, VM_DecodedOf(context)->length, 0);
        sp = VM_ReturnInRun(context) - sizeof(RValue);
        VMStack_StoreReal(sp, 0.0);
    }
}

// Whether the debug loop stops before the instruction at the context's pc.
bool DebugStepStops(VMExec* context)
{
    if (!VM_Debug.connected || VM_Debug.stepMode < 0)
        return false;
    const VMCodePlace place = VM_PlaceOf(context->code);
    if (place.source == nullptr)
        return false;
    const VMLineEntry* entry = DebugInfo_FindEntry(place.lineTable, context->pc);
    const int32_t line = DebugInfo_GetSourceLine(entry, place.source, nullptr);
    int32_t depth = 0;
    for (VMExec* c = VM_CurrentExec; c != nullptr; c = c->outer)
        depth += c->callDepth + 1;
    if (place.source == VM_Debug.stepSource && line == VM_Debug.stepLine)
        return false;
    switch (VM_Debug.stepMode)
    {
    case 0:
        return true;
    case 1:
        return depth <= VM_Debug.stepDepth;
    case 2:
        return place.source != VM_Debug.stepSource && depth <= VM_Debug.stepDepth;
    default:
        return false;
    }
}

LoopExit RunInstructionsDebug(VMExec* context, uint8_t*& sp)
{
    for (;;)
    {
        while (context->pc < VM_DecodedOf(context)->length)
        {
            if (GC_StressOn() && g_GCStress.pending)
                StressCollectAt(context, sp);
            VM_CurrentExec = context;
            const int32_t pc = context->pc;
            const uint8_t* at = VM_DecodedOf(context)->words + pc;
            uint32_t word;
            memcpy(&word, at, 4);
            if (DebugStepStops(context))
            {
                VM_Debug.stepMode = -1;
                word = VM_STEP_BREAK_WORD;
            }
            context->currentPc = pc;
            context->pc = pc + VM_InstructionLength(word);
            ++context->nextIndex;
            sp = VM_Handlers[VM_Slot(word)](word, sp, at + 4, context);
            VM_CurrentExec = context;
            if (__builtin_expect(VM_Debug.fragmentRun, 0))
                sp = VM_FragmentStep(context, sp);
            if (VM_Resume.requested)
            {
                if (VM_Resume.context != context)
                    return LoopExit::Resume;
                sp = ApplyResume(context);
            }
            if (VM_StackOutOfRange(context, sp))
                sp = CheckStack(context, sp);
        }
        if (context->callDepth <= 0)
            return LoopExit::Finished;
        if (sp != context->stackStart)
            VM_DropLeftovers(context, sp, VM_DecodedOf(context)->length, 0);
        sp = VM_ReturnInRun(context) - sizeof(RValue);
        VMStack_StoreReal(sp, 0.0);
    }
}

// A run that ended at its code's end: a value entry on top becomes the
// result (the reference it holds passes to the result), and whatever the
// code left under it goes back.
void TakeRunResult(VMExec* context, RValue* result, uint8_t* sp)
{
    uint8_t* rest = sp;
    if (result != nullptr && sp + sizeof(RValue) <= context->stackStart)
    {
        RValue_Free(result);
        VMStack_Load(result, sp);
        rest = sp + sizeof(RValue);
    }
    if (__builtin_expect(rest < context->stackStart, 0))
        VM_DropLeftovers(context, rest, VM_DecodedOf(context)->length, rest == sp ? 0 : 1);
}

template <LoopExit (*Run)(VMExec*, uint8_t*&)> void RunLoopWith(VMExec* context, RValue* result)
{
    uint8_t* sp = context->stackStart;
    VM_CurrentExec = context;
    VM_SetNativeFloor(context);
    LoopExit exit = LoopExit::Finished;
    for (;;)
    {
        try
        {
            exit = Run(context, sp);
            break;
        }
        catch (const ZrTXSException& exception)
        {
            // A builtin that raised it left its arguments to this loop.
            VM_ReleaseFailedCall(context, exception.Serial());
            if (!VM_CatchException(exception))
                throw;
            if (VM_Resume.context != context)
            {
                exit = LoopExit::Resume;
                break;
            }
            // The resume may have popped script frames of this context.
            sp = ApplyResume(context);
            const int32_t index = VMBuffer_IndexAt(context->buffer, context->pc);
            context->nextIndex = index >= 0 ? index : 0;
        }
    }
    // A run left for a handler in an outer context has no result (and the
    // search for the handler gave back what it held).
    if (exit == LoopExit::Finished)
        TakeRunResult(context, result, sp);
}

// The ordinary loop under the collector's stress mode. Native code enters
// game code here: the run's first instruction collects, once the run holds
// what it was handed (self, other, locals, arguments).
void RunLoopStress(VMExec* context, RValue* result)
{
    GC_StressEnterCode();
    RunLoopWith<RunInstructions<false, true>>(context, result);
    VM_FreeOwnedLocals(context);
}

// RunEach's run loop: the runs of one code for one self after another
// (VM_NextOfBatch between them); under the stress mode with its safe points.
void RunBatchLoop(VMExec* context, RValue* result)
{
    if (GC_StressOn())
    {
        GC_StressEnterCode();
        RunLoopWith<RunInstructions<true, true>>(context, result);
    }
    else
        RunLoopWith<RunInstructions<true>>(context, result);
    VM_FreeOwnedLocals(context);
}

} // namespace

void RunLoop(VMExec* context, RValue* result)
{
    RunLoopWith<RunInstructions<false>>(context, result);
    VM_FreeOwnedLocals(context);
}

void RunLoopDebug(VMExec* context, RValue* result, bool freeLocals)
{
    // (The stress mode's collection as native code enters game code.)
    if (GC_StressOn())
        GC_StressEnterCode();
    RunLoopWith<RunInstructionsDebug>(context, result);
    if (freeLocals)
        VM_FreeOwnedLocals(context);
}

// --- ExecuteCode ---

void VM_GiveBackArguments(VMExec* context)
{
    const int32_t n = context->baseArgumentCount;
    if (n <= 0)
        return;
    // The base arguments keep their distance from the stack end, also when
    // the stack grew.
    auto* arguments = reinterpret_cast<RValue*>(context->block + context->stackSize - 16 - 16 * int64_t(n));
    const int32_t given = context->callerArgumentCount;
    if (given > 0)
        memcpy(static_cast<void*>(context->callerArguments), arguments, sizeof(RValue) * size_t(given));
    for (int32_t i = 0; i < given; ++i)
        RValue_SetUndefined(&arguments[i]);
    for (int32_t i = given; i < n; ++i)
        RValue_Free(&arguments[i]);
    context->baseArgumentCount = 0;
    context->callerArgumentCount = 0;
    context->callerArguments = nullptr;
}

namespace
{

// Puts the program-wide VM state back when a run ends, also when an
// exception that no frame catches leaves it: the context is unlinked, the
// arguments are given back (those the code changed are seen by the
// caller), the caller's array owner is back in place (its arguments are its
// context's again), and the stack block and an owned locals object are
// given back.
// (EndRun does all but giving the block back, which a repeated run keeps;
// inline, as a batch runs it after every run.)
__attribute__((always_inline)) inline void EndRun(VMExec* context, int64_t savedArrayOwner,
                                                  int32_t baseFrameOffset, bool leftEarly)
{
    // A run that an exception leaves, or that a handler further out takes
    // (the search gave its entries back then), gives back what its calls
    // hold on the stack before they are returned from.
    if (__builtin_expect(leftEarly || (VM_Resume.requested && VM_Resume.context != context), 0))
        VM_DropLeftRun(context, nullptr);
    // A context that an exception (or a resume in an outer context, or a
    // fatal error while errors are suppressed) leaves in the middle of
    // script calls returns from each of them, so that their locals, try
    // records, arguments and constructor prototypes are given back as a
    // return would; nothing keeps pointing into its stack afterwards.
    // The frames decide, not the call depth, which a suppressed fatal
    // error sets to 0.
    while (context->frame != nullptr && context->frame->callerBuffer != nullptr)
        VM_ReturnFromScript(context);
    if (VM_StackUnwindHook != nullptr)
        VM_StackUnwindHook(context, context->block + context->stackSize);
    if (VM_Resume.context == context)
    {
        VM_Resume.requested = false;
        VM_Resume.context = nullptr;
    }
    if (VM_NativeCall.context == context)
        VM_NativeCall = VMNativeCall{nullptr, nullptr, nullptr, 0};
    if (context->outer != nullptr)
        context->outer->inner = nullptr;
    VM_CurrentExec = context->outer;
    // (Already done when an exception left the run for a handler further
    // out: the search gave them back as it passed.)
    if (context->baseArgumentCount > 0)
        VM_GiveBackArguments(context);
    CurrentArrayOwner = savedArrayOwner;
    ResetStringScratch();
    // The run loop gave back what it owned; an exception may have
    // left a locals object.
    if (context->locals != nullptr)
        VM_FreeOwnedLocals(context);
    if (baseFrameOffset >= 0)
    {
        VMFrame* base = VM_FrameFromOffset(context, baseFrameOffset);
        VM_FreeTryRecords(base);
        VM_ReleaseFrameHeld(context, base);
    }
}

struct ExecuteScope
{
    VMExec* context;
    int64_t savedArrayOwner;
    int32_t baseFrameOffset = -1; // from the stack end, which survives growth
    // A repeated run keeps its block for the next run (VMRepeatedRun).
    bool keepsBlock = false;
    // Exceptions in flight as the run began: one more as it ends is one
    // that leaves it.
    int uncaught = std::uncaught_exceptions();

    ~ExecuteScope()
    {
        EndRun(context, savedArrayOwner, baseFrameOffset, std::uncaught_exceptions() > uncaught);
        // The run's stack block, and whatever else it still counted.
        ReleaseRunHeld(context);
        if (keepsBlock)
            return;
        GiveBackStackBlock(context->block, context->stackSize);
        context->block = nullptr;
    }
};

// The index of the code's first instruction once its decoding is checked;
// -1, after a fatal error, for malformed code.
int32_t StartIndexOf(CCode* code, VMBuffer* buffer)
{
    // Malformed code is refused before anything is set up. A run's code,
    // decoded at its first run, is what the run needs to start at all: the
    // runner's, as the run's own locals object is (no catch of the run's can
    // take its failure, and a game that keeps a fill still gets its events
    // run); a script called from running code is decoded as the game's.
    VMDecodeError decodeError = {VMDecodeError::CutOff, 0, -1};
    bool decoded = false;
    {
        const MemoryShareScope runner(MemoryShare::kRunner);
        decoded = DecodeCodeBuffer(buffer, &decodeError);
    }
    if (!decoded)
    {
        FatalError(VM_CurrentExec, "Malformed code in %s: instruction at %08x %s", VM_CodeName(code),
                   uint32_t(decodeError.offset), VMDecodeError_Text(decodeError));
        return -1;
    }
    const int32_t startIndex = VMBuffer_IndexAt(buffer, code->m_startOffset);
    if (startIndex < 0)
        FatalError(VM_CurrentExec, "Malformed code in %s: start offset %08x is not an instruction",
                   VM_CodeName(code), uint32_t(code->m_startOffset));
    return startIndex;
}

// The stack bytes a run with n arguments needs beyond its entries.
int64_t BaseBytes(int32_t n)
{
    const int64_t frameBytes = int64_t(sizeof(VMFrame)) + 8 + VM_STACK_GAP;
    return 16 + 16 * int64_t(n) + frameBytes + 2 * VM_STACK_MARGIN;
}

// The n arguments' cells at the end of the context's block.
RValue* ArgumentsAtEnd(const VMExec* context, int32_t n)
{
    return reinterpret_cast<RValue*>(context->block + context->stackSize - 16 - 16 * int64_t(n));
}

// The base frame right below the n arguments at the end of the context's
// block, and the stack above it.
void PlaceBaseFrame(VMExec* context, ExecuteScope* scope, RValue* stackArguments, int32_t n)
{
    uint8_t* end = context->block + context->stackSize;
    // The block and the stack end are 16-byte aligned, so the frame right
    // below the arguments is aligned too.
    auto* frame = reinterpret_cast<VMFrame*>(reinterpret_cast<uint8_t*>(stackArguments) - sizeof(VMFrame));
    ZeroSmall<sizeof(VMFrame)>(frame);
    frame->marker = VM_FRAME_MARKER;
    frame->flags = VM_FRAME_FLAG_WHOLE_RETURN;
    frame->argumentCount = n;
    frame->argumentsEndDistance = int32_t(end - 16 - reinterpret_cast<uint8_t*>(frame));
    scope->baseFrameOffset = int32_t(end - reinterpret_cast<uint8_t*>(frame));
    context->frame = frame;
    context->arguments = stackArguments;
    context->argumentCount = n;
    context->stackLow = context->block + VM_STACK_MARGIN;
    VM_SetStackStart(context, reinterpret_cast<uint8_t*>(frame) - VM_STACK_GAP);
}

// The code's start for self and other above the base frame, and the
// context made the current one.
void EnterCode(VMExec* context, CCode* code, VMBuffer* buffer, int32_t startIndex, ZrObjectBase* self,
               ZrObjectBase* other)
{
    context->self = self;
    context->other = other;
    context->code = code;
    context->buffer = buffer;
    context->pc = code->m_startOffset;
    ZeroGap(context->stackStart);
    context->outer = VM_CurrentExec;
    if (VM_CurrentExec != nullptr)
        VM_CurrentExec->inner = context;
    VM_CurrentExec = context;
    context->handlers = buffer->m_handlers;
    context->nextIndex = startIndex;
}

// The run's locals: borrowed when given, else its own, made when the code
// first touches a local (most event code never does) and freed when the
// run ends.
void SetRunLocals(VMExec* context, ZrObjectBase* locals)
{
    if (locals != nullptr)
    {
        context->locals = locals;
        context->localsBorrowed = 1;
        context->pendingLocals = -1;
        return;
    }
    context->locals = nullptr;
    context->pendingLocals = g_VariCounts.maxLocals > 0 ? g_VariCounts.maxLocals : 0;
    context->localsBorrowed = 0;
}

} // namespace

void ExecuteCode(CCode* code, ZrObjectBase* self, ZrObjectBase* other, RValue* result, ZrObjectBase* locals,
                 int32_t argumentCount, RValue* arguments)
{
    if (code == nullptr || code->m_bytecode == nullptr)
        return;
    // An exception is on its way to a handler in an outer run: everything
    // between the throw and that handler is being left, so the builtin
    // whose run it left starts no further code (a run started now would
    // leave again at its first move, half done).
    if (__builtin_expect(VM_Resume.requested, 0))
        return;
    if (!VM_NativeNestingAllowed(code))
        return;
    CodeDoor_CheckEntry();
    if (VM_TraceFlag)
        g_pDebugLog->Output("script = %s\n", VM_CodeName(code));
    // Whatever runs game code (a stage of the runner, an event, a builtin's
    // callback), its allocations are the game's: a failure raises the error
    // the game can catch.
    const MemoryShareScope gameShare(MemoryShare::kGame);
    // Texts a builtin took before its argument's conversion ran this code
    // outlive the run's own rewinds (ended after the run's scope below).
    const StringScratchLevel scratch;
    VMBuffer* buffer = code->m_bytecode;
    const int32_t startIndex = StartIndexOf(code, buffer);
    if (startIndex < 0)
        return;
    if (argumentCount < 0 || (argumentCount > 0 && arguments == nullptr))
        argumentCount = 0;

    const int32_t n = argumentCount > code->m_arguments ? argumentCount : code->m_arguments;
    const int64_t needed = BaseBytes(n);
    // More arguments than a pooled block holds: one block of its own. The
    // block counts beside what the runs around this one hold.
    const int64_t stackSize =
        needed <= VM_STACK_SIZE ? VM_STACK_SIZE : (needed + VM_STACK_SIZE - 1) / VM_STACK_SIZE * VM_STACK_SIZE;
    if (VM_HeldBytes + stackSize > VM_StackLimit())
    {
        FatalError(VM_CurrentExec, "VM stack overflow in %s", VM_CodeName(code));
        return;
    }
    uint8_t* block = stackSize == VM_STACK_SIZE
                         ? TakeStackBlock()
                         : static_cast<uint8_t*>(MemoryManager::Alloc(size_t(stackSize), kStackTag, __LINE__, false));
    if (block == nullptr)
    {
        FatalError(VM_CurrentExec, "VM stack overflow in %s", VM_CodeName(code));
        return;
    }

    // An exception in flight for a catch block that runs this code stays
    // in flight whatever the run throws and catches itself (ended after the
    // run's own scope below); a finally block's try record holds its own.
    const JSInFlightKept inFlight;
    // Everything before the local cache starts at zero; the cache's cells
    // are read only under a key that matches, and no key matches yet.
    VMExec context;
    ZeroSmall<offsetof(VMExec, localKeys)>(&context);
    VM_ClearLocalCache(&context);
    context.argumentIdBase = 0;
    context.heldBytes = 0;
    context.block = block;
    context.stackSize = int32_t(stackSize);
    RValue* stackArguments = ArgumentsAtEnd(&context, n);
    if (argumentCount > 0)
        memcpy(static_cast<void*>(stackArguments), arguments, sizeof(RValue) * size_t(argumentCount));
    for (int32_t i = argumentCount; i < n; ++i)
        RValue_SetUndefined(&stackArguments[i]);
    context.baseArgumentCount = n;
    context.callerArgumentCount = argumentCount;
    context.callerArguments = arguments;
    ExecuteScope scope{&context, CurrentArrayOwner};
    Hold(&context, stackSize);
    CurrentArrayOwner = int64_t(reinterpret_cast<intptr_t>(self));
    PlaceBaseFrame(&context, &scope, stackArguments, n);
    EnterCode(&context, code, buffer, startIndex, self, other);
    context.argumentIdBase = Variable_BuiltIn_InstanceCount() + 2;
    context.localsGeneration = 1;
    context.generationsMade = 1;
    SetRunLocals(&context, locals);

    if (VM_CodeDumpFlag)
        VM_DisassembleCode(code->m_name, buffer, g_pDebugLog);

    // While the profiler samples, the run is one marker of its code; the
    // markers it leaves open (an exception through a builtin) close with it.
    struct RunMarker
    {
        int32_t depth = -1;
        ~RunMarker()
        {
            if (depth >= 0)
                Profiler::PopTo(depth);
        }
    } marker;
    if (__builtin_expect(g_ProfilerSampling, 0))
    {
        marker.depth = Profiler::Depth();
        Profiler::Push(PROFILE_KIND_CODE, code->m_index & 0x7FFFFFFF);
    }
    if (VM_Debug.debugLoop)
        RunLoopDebug(&context, result, false);
    else if (GC_StressOn())
        RunLoopStress(&context, result);
    else
        RunLoop(&context, result);
}

// --- Repeated runs ---

bool VMRepeatedRun::Prepare(CCode* code)
{
    // Code_Execute's own way for everything but plain bytecode.
    m_code = nullptr;
    if (!(code->m_kind == CODE_KIND_BYTECODE || code->m_kind == CODE_KIND_COMPILED) || code->m_compiled != nullptr ||
        code->m_bytecode == nullptr || code->m_bytecode->m_size <= 0)
        return false;
    const int32_t n = code->m_arguments > 0 ? code->m_arguments : 0;
    if (BaseBytes(n) > VM_STACK_SIZE)
        return false;
    const int32_t startIndex = StartIndexOf(code, code->m_bytecode);
    if (startIndex < 0)
        return true; // refused, as ExecuteCode refuses it
    m_code = code;
    m_framePlaced = false;
    m_argumentIdBase = Variable_BuiltIn_InstanceCount() + 2;
    m_handlers = code->m_bytecode->m_handlers;
    m_startIndex = startIndex;
    m_argumentCount = n;
    return true;
}

namespace
{

// Runs that must be seen (the debug loop, the profiler's markers, the trace
// and the dump) or that were handed arguments take Code_Execute's own way.
// The collector's stress mode is not among them: it must find the faults
// of the way a plain run takes, so its runs take that way, with the
// collection each run owes as it starts (GC_StressEnterCode).
inline bool RunsMustBeSeen()
{
    return VM_GivenArguments.set || VM_Debug.debugLoop || g_ProfilerSampling || VM_TraceFlag ||
           VM_CodeDumpFlag;
}

// The repeated run whose batch runs in the run loop (RunEach).
VMRepeatedRun* RunningBatch = nullptr;

} // namespace

bool VMRepeatedRun::Settled(CCode* code) const
{
    return code == m_code && m_framePlaced && code->m_bytecode->m_handlers == m_handlers;
}

// (StartRun and StartSettledRun are inline: a batch runs them before every
// run.)
__attribute__((always_inline)) inline void VMRepeatedRun::StartRun(ZrObjectBase* self)
{
    VMExec& context = m_context;
    g_bErrorRaised = false;
    context.inner = nullptr;
    context.callDepth = 0;
    context.moved = 0;
    context.stackState = VM_STACK_LIVE;
    context.resumeOffset = 0;
    if (context.generationsMade >= 0x7FFFFFFFu)
    {
        VM_ClearLocalCache(&context);
        context.generationsMade = 0;
    }
    context.localsGeneration = ++context.generationsMade;
    RValue* stackArguments = ArgumentsAtEnd(&context, m_argumentCount);
    for (int32_t i = 0; i < m_argumentCount; ++i)
        RValue_SetUndefined(&stackArguments[i]);
    // All its own: none came from a caller.
    context.baseArgumentCount = m_argumentCount;
    CurrentArrayOwner = int64_t(reinterpret_cast<intptr_t>(self));
}

__attribute__((always_inline)) inline void VMRepeatedRun::StartSettledRun(ZrObjectBase* self,
                                                                         ZrObjectBase* other)
{
    // The context stands as this run starts with it but for self, other,
    // the position, the arguments, the local cache's generation and the
    // call depth and mark (a fatal error that ended a script call while
    // errors were suppressed leaves them off). The base frame and the
    // stack's bounds stand where the last run left them (moved with a grown
    // stack), with the code and its decoding, no inner or outer context and
    // no locals object.
    StartRun(self);
    VMExec& context = m_context;
    context.self = self;
    context.other = other;
    context.pc = m_code->m_startOffset;
    context.nextIndex = m_startIndex;
    ZeroGap(context.stackStart);
    VM_CurrentExec = &context;
    context.pendingLocals = g_VariCounts.maxLocals > 0 ? g_VariCounts.maxLocals : 0;
}

bool VMRepeatedRun::GivesBackGrownBlock()
{
    // A stack that a deep recursion grew goes back when the run ends, as
    // ExecuteCode's does; the next run sets up a pooled block afresh.
    if (m_context.stackSize == VM_STACK_SIZE)
        return false;
    m_framePlaced = false;
    return true;
}

int32_t VMRepeatedRun::BaseFrameOffset() const
{
    return int32_t(m_context.block + m_context.stackSize - reinterpret_cast<const uint8_t*>(m_context.frame));
}

void VMRepeatedRun::Run(CCode* code, ZrObjectBase* self, ZrObjectBase* other, RValue* result)
{
    if (!g_bVMEnabled || code == nullptr)
        return;
    // Game code, whichever way it runs: its allocations are the game's (as
    // in ExecuteCode), but for its decoding on a first run (the runner's).
    const MemoryShareScope gameShare(MemoryShare::kGame);
    // Also Code_Execute's way while other code runs.
    if (VM_CurrentExec != nullptr || RunsMustBeSeen())
    {
        Code_Execute(self, other, code, result, 0);
        return;
    }
    VMExec& context = m_context;
    const bool settled = Settled(code);
    if (__builtin_expect(!settled, 0))
    {
        // The code's decoding is checked again whenever it is not the one
        // checked last (another code, or its decoding given back since).
        if (code != m_code || code->m_bytecode->m_handlers != m_handlers)
        {
            if (!Prepare(code))
            {
                Code_Execute(self, other, code, result, 0);
                return;
            }
            if (m_code == nullptr)
                return;
        }
        if (context.block == nullptr)
        {
            uint8_t* block = TakeStackBlock();
            if (block == nullptr)
            {
                FatalError(VM_CurrentExec, "VM stack overflow in %s", VM_CodeName(code));
                return;
            }
            ZeroSmall<offsetof(VMExec, localKeys)>(&context);
            VM_ClearLocalCache(&context);
            context.block = block;
            context.stackSize = VM_STACK_SIZE;
        }
    }
    // An entry into game code as every other is (Code_Execute's way asks in
    // ExecuteCode).
    CodeDoor_CheckEntry();
    ExecuteScope scope{&context, CurrentArrayOwner};
    scope.keepsBlock = true;
    // (No other run is live: its block is all the runs hold.)
    Hold(&context, context.stackSize);
    if (__builtin_expect(settled, 1))
    {
        scope.baseFrameOffset = BaseFrameOffset();
        StartSettledRun(self, other);
    }
    else
    {
        StartRun(self);
        PlaceBaseFrame(&context, &scope, ArgumentsAtEnd(&context, m_argumentCount), m_argumentCount);
        EnterCode(&context, code, code->m_bytecode, m_startIndex, self, other);
        context.argumentIdBase = m_argumentIdBase;
        SetRunLocals(&context, nullptr);
    }
    m_framePlaced = false;
    if (GC_StressOn())
        RunLoopStress(&context, result);
    else
        RunLoop(&context, result);
    m_framePlaced = true;
    scope.keepsBlock = !GivesBackGrownBlock();
}

bool VMRepeatedRun::BatchMayRun(CCode* code) const
{
    return g_bVMEnabled && code != nullptr && VM_CurrentExec == nullptr && !RunsMustBeSeen() && Settled(code);
}

__attribute__((always_inline)) inline bool VMRepeatedRun::NextOfBatch(uint8_t*& sp)
{
    VMExec& context = m_context;
    // The run ended normally: its result is dropped and it is put back as
    // its scope would put it back.
    {
        ScopedRValue result;
        TakeRunResult(&context, &result.v, sp);
    }
    sp = context.stackStart;
    EndRun(&context, m_savedArrayOwner, m_baseFrameOffset, false);
    m_framePlaced = true;
    ZrObjectBase* self = m_source.next(m_source.user);
    if (self == nullptr)
    {
        m_sourceEnded = true;
        return false;
    }
    // What the run before may have changed of what BatchMayRun asks (the
    // rest stands: the code, no running code, the run that ended normally).
    if (!g_bVMEnabled || RunsMustBeSeen() || m_code->m_bytecode->m_handlers != m_handlers)
    {
        m_held = self;
        return false;
    }
    Code_SetArgumentRelative(0);
    StartSettledRun(self, self);
    m_framePlaced = false;
    // The collector's stress mode collects as each run starts, in the batch
    // as anywhere else (at its first instruction, which the run's self and
    // base frame are in place for).
    if (GC_StressOn())
        GC_StressEnterCode();
    return true;
}

inline bool VM_NextOfBatch(uint8_t*& sp)
{
    return RunningBatch->NextOfBatch(sp);
}

void VMRepeatedRun::RunEach(CCode* code, VMSelfSource source)
{
    // Every run of the batch is game code (as in ExecuteCode), the runs in
    // the batch's own run loop as much as those that take the general way.
    const MemoryShareScope gameShare(MemoryShare::kGame);
    CodeDoor_CheckEntry();
    m_source = source;
    m_sourceEnded = false;
    m_held = nullptr;
    for (;;)
    {
        ZrObjectBase* self = m_held;
        m_held = nullptr;
        if (self == nullptr && !m_sourceEnded)
            self = source.next(source.user);
        if (self == nullptr)
            return;
        Code_SetArgumentRelative(0);
        if (!BatchMayRun(code))
        {
            // The general way: one run as Run makes it.
            ScopedRValue result;
            Run(code, self, self, &result.v);
            continue;
        }
        // Once a run of this code ended normally, the next ones run in one
        // entry of the run loop (NextOfBatch sets each up in its place)
        // until the source ends or a run must take the general way.
        ExecuteScope scope{&m_context, CurrentArrayOwner};
        scope.keepsBlock = true;
        Hold(&m_context, m_context.stackSize);
        scope.baseFrameOffset = BaseFrameOffset();
        m_savedArrayOwner = scope.savedArrayOwner;
        m_baseFrameOffset = scope.baseFrameOffset;
        StartSettledRun(self, self);
        m_framePlaced = false;
        struct Batch
        {
            VMRepeatedRun* outer = RunningBatch;
            explicit Batch(VMRepeatedRun* run) { RunningBatch = run; }
            ~Batch() { RunningBatch = outer; }
        } batch(this);
        ScopedRValue result;
        RunBatchLoop(&m_context, &result.v);
        m_framePlaced = true;
        scope.keepsBlock = !GivesBackGrownBlock();
    }
}

VMRepeatedRun::~VMRepeatedRun()
{
    GiveBackStackBlock(m_context.block, m_context.stackSize);
}

void VM_FreeOwnedLocals(VMExec* context)
{
    if (context->localsBorrowed == 0 && context->locals != nullptr)
    {
        GC_ForgetObject(context->locals);
        context->locals->Free(true);
    }
    context->locals = nullptr;
    context->pendingLocals = -1;
    VM_LocalsChanged(context);
}

void VM_ResetState()
{
    VM_CurrentExec = nullptr;
    VM_HeldBytes = 0;
    VM_GivenArguments = VMGivenArguments{false, nullptr, nullptr, 0};
    memset(VM_MemberSlotGuess, 0, sizeof VM_MemberSlotGuess);
    RValue_Free(&VM_Resume.value);
    VM_Resume = VMResumeState{false, nullptr, nullptr, 0, nullptr, {{0}, 0, KIND_UNDEFINED}};
    VM_BadRefsIgnore = false;
    VM_ResetWithState();
}
