// The interpreter: execution contexts, call frames on the VM stack, the two
// run loops and the instruction handlers.
//
// Every run enters through ExecuteCode, which takes a VM stack block, copies
// the arguments onto it, writes a base frame and hands a context (VMExec) to a
// run loop (a VMRepeatedRun does the same for one run after another, keeping
// its block and context between them). Script calls made by the bytecode
// stay in the same loop: they push a VMFrame on the same stack and switch
// the context to the callee. A builtin that runs code again nests a new
// context; contexts are linked through inner and outer so that exceptions
// and the debugger can walk them.
//
// The VM stack grows downwards and holds typed entries of 4, 8 or 16 bytes;
// the instruction names each entry's type. A 16-byte value entry may sit at
// any 4-byte boundary, so the handlers move values in and out with memcpy
// and hand only 8-byte aligned RValue pointers to the rest of the runtime.
#pragma once

#include "Files/Support/Support_Settings.h"

#include "Files/Code/Code_RValue.h"
#include "Files/Code/Code_VMBuffer.h"
#include "Platform/MemoryManager_Bucket.h"

#include <cstdint>

class CCode;
class CScript;
class ZrObjectBase;
class ZrTXSException;

constexpr uint32_t VM_FRAME_MARKER = 0xAABBCCDDu;
// Usable stack of a pooled block, and the block itself.
constexpr int32_t VM_STACK_SIZE = 16384;
constexpr int32_t VM_STACK_BLOCK_SIZE = 32768;
// A stack grows when fewer bytes than this remain below the stack pointer
// between two instructions; calls also grow it by whatever they need first.
constexpr int32_t VM_STACK_MARGIN = 1024;
// Zeroed bytes kept between a frame and the entries of the code it runs, so
// that code that pops more than it pushed reads harmless zeros (the number
// 0) instead of the frame, and the run loop stops it before the next
// instruction.
constexpr int32_t VM_STACK_GAP = 64;

// Where a try statement stands (VMTryRecord::state).
enum VMTryState : uint8_t
{
    // The code may be inside the try's region: an exception there is its,
    // if the stack still holds what it held when the try began.
    VM_TRY_HOOKED = 0,
    // Its catch block runs for an exception (until the catch unhooks it):
    // it takes no further one.
    VM_TRY_TAKEN = 1,
    // Its finally block runs for an exception, which the record holds
    // until the block's own @@finish_finally@@ passes it on; a block left
    // another way (return, exit, break, continue, a throw) lets it go.
    VM_TRY_FINALLY = 2
};
// VMTryRecord::finallyEnd before it is looked for.
constexpr int32_t VM_TRY_END_NOT_SOUGHT = -2;

// One try statement (made by the exception layer); the list's head lives in
// the frame that was current when the try began. A record leaves the list
// through VM_FreeTryRecord, which lets go of what it holds.
struct VMTryRecord
{
    VMTryRecord* next;
    ZrObjectBase* self;
    ZrObjectBase* other;
    int32_t stackOffset; // distance of the resume stack position from the stack end
    int32_t catchTarget; // code offset, -1 for none
    int32_t finallyTarget;
    // The try's region in its frame's code: after the offset of its
    // @@try_hook@@ call and before regionEnd, its first handler. Code that
    // stands outside it has left the try, with or without its unhook (a
    // jump out of a with-block, a switch or a loop leaves without).
    int32_t hookPc;
    int32_t regionEnd;
    // The code offset of the @@finish_finally@@ that ends its finally block
    // (-1: not known), looked for when the block first needs it.
    int32_t finallyEnd;
    uint8_t state; // VMTryState
    // VM_TRY_FINALLY: the unhook at the block's start is still to come (it
    // keeps the record, which the block's end takes away).
    bool unhookOwed;
    // VM_TRY_FINALLY: the exception the block runs for (a collector root:
    // the interpreter's roots scan the records).
    RValue held;
};
// Unlinked records: what they hold goes with them.
void VM_FreeTryRecord(VMTryRecord* record);

// The record a script call writes on the VM stack directly below its
// arguments: the call's arguments start right after it (so the caller's are
// found after the caller's frame). Frames find one another and the end of
// the arguments by their distance from the frame, which survives the stack
// growing (the whole stack moves as one).
struct VMFrame
{
    uint32_t marker;
    int32_t callerPc;
    // The caller's state that the call replaces and the return gives back,
    // laid out as the context's (from self to localsGeneration), so that
    // both move it as one block.
    ZrObjectBase* callerSelf;
    ZrObjectBase* callerOther;
    CCode* callerCode; // its name, line table and source: VM_PlaceOf
    VMBuffer* callerBuffer; // null in the base frame, which no return may leave
    ZrObjectBase* callerLocals;
    int32_t callerLocalsBorrowed;
    int32_t callerPendingLocals; // see VMExec::pendingLocals
    uint32_t callerLocalsGeneration; // the caller's cached locals are valid again after the return
    // This call's own argument count (the arguments after the frame, with
    // the padding up to what the code declares).
    int32_t argumentCount;
    int32_t previousDistance; // bytes up to the caller's frame; 0 for none (VM_PreviousFrame)
    // Bytes up to the end of this call's arguments (the caller's stack
    // pointer before it pushed them), where the return leaves the result.
    int32_t argumentsEndDistance;
    VMTryRecord* tryRecords;
    ZrObjectBase* savedPrototype; // self's prototype before a constructor call; null for other calls
    // The caller's decoding and the index of its instruction at callerPc in
    // it, so that a return to the same decoding needs no offset-map lookup.
    VMHandler* callerHandlers;
    int32_t callerNextIndex;
    uint32_t flags; // VM_FRAME_FLAG_*
};
// The return needs its whole work: the frame is a run's base frame, the
// call was a constructor's, the callee owns a locals object (given at the
// call, or made when its code first touched a local), a try record was put
// on the frame, or the caller's decoding was given back since the call.
constexpr uint32_t VM_FRAME_FLAG_WHOLE_RETURN = 1u;
// The call opened a profiler marker, which its return closes (such calls
// also take the whole return).
constexpr uint32_t VM_FRAME_FLAG_PROFILED = 2u;
// The stack grew past one step while the call (or one it made) ran, or a
// catch resumed in it on a grown stack: its return, which takes the whole
// way, gives back what the caller no longer uses and passes the mark on to
// the caller while the stack is still larger than one step.
constexpr uint32_t VM_FRAME_FLAG_STACK_GROWN = 4u;
// Bits VM_FRAME_HELD_SHIFT and up of the flags: what the call's locals
// object counts against the stack bound (VM_HeldBytes), in 16-byte units;
// a frame that holds any also takes the whole return, which gives it back.
constexpr int VM_FRAME_HELD_SHIFT = 8;
// While the profiler samples, script calls take the whole way (where they
// are marked): the quick call entries are made stale when sampling starts
// and are not filled in while it lasts.
void VM_ProfilerSamplingStarted();
static_assert(sizeof(VMFrame) % 8 == 0, "arguments right after a frame keep its 8-byte alignment");
// The try records still on a frame go with it (a return, a run's end).
void VM_FreeTryRecords(VMFrame* frame);

// Marks every frame of every running context whose caller runs buffer's
// code for the whole return: that decoding is being given back, and the
// whole return takes the caller's decoding again.
void VM_FramesLeaveDecoding(const VMBuffer* buffer);

// The frame of the call that made this one, null for a context's base frame.
inline VMFrame* VM_PreviousFrame(const VMFrame* frame)
{
    if (frame->previousDistance == 0)
        return nullptr;
    return reinterpret_cast<VMFrame*>(reinterpret_cast<uint8_t*>(const_cast<VMFrame*>(frame)) +
                                      frame->previousDistance);
}
// The arguments of the call a frame belongs to.
inline RValue* VM_FrameArguments(const VMFrame* frame)
{
    return reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(const_cast<VMFrame*>(frame)) + sizeof(VMFrame));
}

// The local-cell cache holds a local's member cell by variable id, valid
// while the context's locals object stays the same (the key carries the
// locals generation). Keys and cells are two arrays of 8-byte entries, so
// that an entry is found by the id's slot alone (an address scale of 8).
constexpr int VM_LOCAL_CACHE_SIZE = 16;

// The execution context of one ExecuteCode run; lives on the native stack.
struct VMExec
{
    VMExec* inner;
    VMExec* outer;
    uint8_t* block;
    // What a script call saves in its frame and its return restores, one
    // contiguous block in the frame's order.
    ZrObjectBase* self;
    ZrObjectBase* other;
    CCode* code;
    VMBuffer* buffer;
    ZrObjectBase* locals; // read it through VM_Locals, which makes a pending one
    int32_t localsBorrowed;
    // A script call's own locals object is made when its code first touches
    // a local: until then locals is null and this holds its slot count (-1
    // when no object is pending).
    int32_t pendingLocals;
    // Member cells of the current locals object by id (localKeys and
    // localCells, entry by entry), so that the local instructions need no
    // member-map lookup once a local was seen. Every change of the locals
    // object starts a new generation (never one handed out before:
    // generationsMade counts them); a return gives the caller's locals
    // object back its own generation, whose cells are still its own.
    uint32_t localsGeneration;
    RValue* arguments;
    int32_t argumentCount;
    VMFrame* frame;
    int32_t stackSize;
    int32_t pc;
    int32_t nextIndex; // index of the next instruction to run
    int32_t callDepth;
    int32_t currentPc;
    // Set by whatever moves the position (pc and nextIndex), changes the
    // decoding (handlers) or asks for a resume while an instruction runs
    // (VM_MarkMoved): the run loop tests only this after an instruction and
    // then takes all of them from the context again.
    int32_t moved;
    // The running code's decoding: the handler array, behind which its
    // record keeps the words, length, offset map and starts (VM_DecodedOf).
    // A call or return changes only this pointer.
    VMHandler* handlers;
    // Bounds that the run loop checks between instructions: below stackLow
    // the stack grows; above stackStart lies the current frame.
    uint8_t* stackLow;
    uint8_t* stackStart;
    uintptr_t stackSpan; // stackStart - stackLow, kept with them (VM_SetStackStart)
    uint32_t generationsMade;
    // What may still be given back of the entries its calls left on the
    // stack when the run ends early (VMStackState).
    uint8_t stackState;
    // A handler's resume in this context is set up and its run loop has not
    // taken it yet (an exception's owed code may run meanwhile): the resume
    // position's distance from the stack end; 0 for none.
    int32_t resumeOffset;
    // The lowest native stack address at which a quick call or return still
    // runs the instruction it moves to itself (set by the run loop): handlers
    // that run the next one this way are tail calls, so the native stack
    // stays where the loop called the first; where the compiler made them
    // calls, the chain stops there.
    uintptr_t nativeFloor;
    // While the context's code waits for native work that may collect (a
    // builtin or an extension function it called, the stress mode's
    // collection before its next instruction): how many bytes from the
    // stack end hold what the code has on its stack (VMLiveStackScope).
    // What lies below is what returned calls and popped entries left, which
    // a collection must not take for roots. 0 when not known: the whole
    // block is read.
    int32_t liveDistance;
    // The arguments of the run (ExecuteCode's, at the stack's end): how
    // many lie there, and the caller's array the first callerArgumentCount
    // of them came from. Those share their references with the caller's
    // array while the run lasts: the run's code may replace them (an
    // assignment to an argument releases what the caller gave), so they
    // are given back to that array once, whichever way the run ends
    // (VM_GiveBackArguments); the rest are the run's own.
    int32_t baseArgumentCount;
    int32_t callerArgumentCount;
    RValue* callerArguments;
    uint64_t localKeys[VM_LOCAL_CACHE_SIZE];
    RValue* localCells[VM_LOCAL_CACHE_SIZE];
    // The variable id of argument0 (the builtin-variable table does not
    // change while code runs).
    int32_t argumentIdBase;
    // What this context counts in VM_HeldBytes while its run lasts: its
    // stack block and the locals objects of its calls.
    int64_t heldBytes;
};

// The context's stack is live from sp to its end until the scope ends: the
// code waits there for native work that may collect (the value before
// comes back afterwards, so nested waits of one context stack up).
class VMLiveStackScope
{
public:
    VMLiveStackScope(VMExec* context, const uint8_t* sp) : m_context(context), m_saved(context->liveDistance)
    {
        context->liveDistance = int32_t(context->block + context->stackSize - sp);
    }
    ~VMLiveStackScope() { m_context->liveDistance = m_saved; }
    VMLiveStackScope(const VMLiveStackScope&) = delete;
    VMLiveStackScope& operator=(const VMLiveStackScope&) = delete;

private:
    VMExec* m_context;
    int32_t m_saved;
};

// The entries on a context's stack (VMExec::stackState): as the code left
// them; the run cut by an error with errors suppressed, where the code
// stopped is not known (its leftovers are not given back, Code_VMStackMap
// gives back what it can tell); or given back already (the run was cut and
// dropped, or left for a handler further out), never to be again.
enum VMStackState : uint8_t
{
    VM_STACK_LIVE = 0,
    VM_STACK_CUT = 1,
    VM_STACK_DROPPED = 2
};

// Tells the context's run loop to take its position and decoding from the
// context again before the next instruction, after it has looked for a
// pending resume and at the stack's bounds.
constexpr int32_t VM_MOVED = 1;
inline void VM_MarkMoved(VMExec* context)
{
    context->moved = VM_MOVED;
}
// The same for the quick script call and return (and the joined string
// push), which call nothing, move to an instruction inside the code (never
// to its end) and leave the stack pointer inside the bounds of the code
// they move to, wherever it stood before: the loop then takes the position
// without those tests. The mark replaces any other, so a handler may run
// such a call or return after its own work only if that work cannot ask for
// a resume (the handlers that join instructions read values and call
// nothing before it, or look at the resume themselves first). One of the
// two negative marks.
constexpr int32_t VM_MOVED_IN_RANGE = -1;
inline void VM_MarkMovedInRange(VMExec* context)
{
    context->moved = VM_MOVED_IN_RANGE;
}
// Left by a quick call or return that ran the instruction it moved to
// itself (VM_RunMovedTo): the loop takes the position that instruction left
// and then does what it does after any instruction (the stack's bounds and
// the end of the code). A resume that instruction asks for, or a move it
// makes, replaces this mark.
constexpr int32_t VM_MOVED_RAN = -2;

// The record of the running code's decoding.
inline const VMDecodedHeader* VM_DecodedOf(const VMExec* context)
{
    return VM_DecodedHeaderOf(context->handlers);
}

// Where a code block is, for error texts, debug_get_callstack and the
// debugger: its name, line table and source. Frames and contexts keep only
// the block (calls then copy three pointers less); these are read from it
// when something asks. Every field is null for a null block.
struct VMCodePlace
{
    const char* name;
    VMBuffer* lineTable;
    const char* source;
};
VMCodePlace VM_PlaceOf(const CCode* code);
// The block's name, "<unknown>" when it has none (for error texts).
const char* VM_CodeName(const CCode* code);

// --- Program-wide state ---

extern VMExec* VM_CurrentExec;

// The current argument array and count: what the argument builtin variables
// read and what a block that Code_Execute runs is given. They are the
// running code's (the current context's arguments; none while no code
// runs), except while a VMArgumentsScope made for that context holds others.
struct VMArguments
{
    RValue* arguments;
    int32_t count;
};
// A scope's arguments and the context they were made current for.
struct VMGivenArguments
{
    bool set;
    const VMExec* context;
    RValue* arguments;
    int32_t count;
};
extern VMGivenArguments VM_GivenArguments;
inline VMArguments VM_CurrentArguments()
{
    const VMExec* context = VM_CurrentExec;
    if (VM_GivenArguments.set && VM_GivenArguments.context == context)
        return {VM_GivenArguments.arguments, VM_GivenArguments.count};
    if (context == nullptr)
        return {nullptr, 0};
    return {context->arguments, context->argumentCount};
}
// Makes arguments and count the current ones until the scope ends, for the
// context that is current now: a block another ExecuteCode run enters sees
// its own, and after it these again.
class VMArgumentsScope
{
public:
    VMArgumentsScope(RValue* arguments, int32_t count) : m_saved(VM_GivenArguments)
    {
        VM_GivenArguments = {true, VM_CurrentExec, arguments, arguments != nullptr ? count : 0};
    }
    ~VMArgumentsScope() { VM_GivenArguments = m_saved; }
    VMArgumentsScope(const VMArgumentsScope&) = delete;
    VMArgumentsScope& operator=(const VMArgumentsScope&) = delete;

private:
    VMGivenArguments m_saved;
};
// -trace, options.ini Trace and debug_event("VMTraceOn"/"VMTraceOff"): "script =
// %s\n" and "script call = %s\n" on the debug log. The setting lives in the
// settings record.
inline bool& VM_TraceFlag = g_Settings.commandLine.scriptTrace;
extern bool VM_CodeDumpFlag; // disassembles every block that ExecuteCode enters
extern VMHandler VM_Handlers[32];
// debug_event "VMBadRefsIgnore" sets it, "VMBadRefsCrash" clears it: while
// set, a holder on the stack that is undefined or unset reads as undefined
// and writes through it do nothing, instead of raising.
extern bool VM_BadRefsIgnore;

// The pool of 32 KB stack blocks.
using VMStackBucket = CBucket<32768u, 1048576u, false>;
extern VMStackBucket VMStackPool;

// The resume that a run loop honours after an exception found a handler:
// the loop of `context` sets its stack to `stack`, pushes a copy of `value`
// and restores the argument count and base. The exception layer sets it.
struct VMResumeState
{
    bool requested;
    VMExec* context;
    uint8_t* stack;
    int32_t argumentCount;
    RValue* arguments;
    RValue value;
};
extern VMResumeState VM_Resume;

// Called by a run loop with a native exception that reached it while some
// frame of some context holds a try record with a catch or finally target;
// sets up VM_Resume and returns true, or returns false to let the exception
// go on. The exception layer's JS_CatchNativeException.
extern bool (*VM_ExceptionHook)(const ZrTXSException& exception);

// Called when entries of a context's VM stack are dropped without the
// instructions that pushed them popping them: a resume at a try record drops
// everything below the resume position, and every context drops its whole
// stack when it ends (after a normal end nothing is left there; an exception
// or a resume in an outer context may leave anything). Everything of
// `context`'s stack below `keepFrom` is gone; the with-block layer frees the
// instance arrays of the records that lay there. Stack addresses change when
// the stack grows, so records are best kept by their distance from the
// stack end (block + stackSize). Null when nobody needs it: the with-blocks
// install it while they keep instance arrays on the heap, and take it away
// with the last one.
extern void (*VM_StackUnwindHook)(VMExec* context, const uint8_t* keepFrom);
// Frees every with-block array left, and takes the hook away.
void VM_ResetWithState();
// No code running: no context, no arguments, no resume pending, bad
// references reported; the with-blocks' arrays freed.
void VM_ResetState();
// With records whose instance array is still allocated (for diagnostics).
int32_t VM_WithHeapArraysLive();
// Calls visit for every instance that a with-block whose instances wait in
// a heap array still has to run (the collector's roots; the saved self and
// other, and a single waiting instance, lie on the VM stack itself).
void VM_ForEachWithInstanceToRun(void (*visit)(const void* instance, void* user), void* user);
// The bytes of the with-block record whose first field lies at top: its
// state there tells how many further instances it holds.
int32_t VM_WithRecordBytes(const uint8_t* top);
// The same for the record that ends at `end` (its saved self lies right
// under it), read from the field above its saved pair.
int32_t VM_WithRecordBytesBelow(const uint8_t* end);

// The builtin call that the bytecode is making: the context, the function
// called and the stack address of argument 0 (the argument array a builtin
// receives may be an aligned copy). Null fields outside such a call; a
// builtin that another builtin calls directly finds the outer call here.
struct VMNativeCall
{
    VMExec* context;
    const void* function;
    uint8_t* arguments;
    int32_t count; // of arguments at `arguments`
};
extern VMNativeCall VM_NativeCall;
// The search that precedes the hook: from VM_CurrentExec outwards, each
// context's frames (without leaving any call) up to the first try record.
bool VM_HasTryHandler();
// A native exception as a throw where the live runs stand: the search, then
// the hook. Run loops hand it what reaches them; work that game code asked
// for and that raised before any code of its own ran (an event that could
// not start: the nesting limit, no stack left for its run) hands it what it
// raised, so that the try around the asking code takes it as it takes the
// errors of a builtin. True when a try record takes it (the resume is set
// up, and the caller returns as after a throw in code it ran); false when
// none does, and the exception goes on.
bool VM_CatchException(const ZrTXSException& exception);

// Debugger stepping as the debug loop reads it (the debugger fills it).
struct VMDebugState
{
    bool connected;
    // Every run takes the debug loop: breakpoints are set or a step is
    // pending (the fast loop runs the pre-decoded handlers and never sees a
    // break word). The profiler's sampling chooses it too.
    bool debugLoop;
    int32_t stepMode; // -1 none, 0 into, 1 over, 2 out
    const char* stepSource;
    int32_t stepLine;
    int32_t stepDepth;
    // A debugger's code fragment runs (in the debug loop, with every run it
    // nests): each instruction takes one of fragmentLeft, out of the
    // fragmentBudget it started with (VM_FragmentStep).
    bool fragmentRun = false;
    int64_t fragmentLeft = 0;
    int64_t fragmentBudget = 0;
};
extern VMDebugState VM_Debug;

// The strings of the code fragment the debugger evaluates (push of type 7).
struct VMDebugStringTable
{
    int32_t count;
    const char* const* texts;
};
extern VMDebugStringTable VM_DebugStrings;

// The context's locals object, made now when the running script's is still
// pending. Null when the code runs without one.
ZrObjectBase* VM_MakePendingLocals(VMExec* context);
inline ZrObjectBase* VM_Locals(VMExec* context)
{
    if (__builtin_expect(context->locals == nullptr && context->pendingLocals >= 0, 0))
        return VM_MakePendingLocals(context);
    return context->locals;
}

// --- Running code ---

// Code that runs code nests on the native stack (a builtin that runs a
// script, a method or an event, which runs the builtin again): before each
// such nesting this asks whether the thread's stack still has room
// (Thread_StackLow), and when it has not raises the stack overflow of the
// code about to run (a FatalError, which a try can catch) instead of running
// off the stack's end. False when it raised (with errors suppressed the
// running context has then been ended).
bool VM_NativeNestingAllowed(const CCode* code);

// Runs the block to completion. The arguments are copied onto the VM stack
// and copied back afterwards, so that arguments the code changed are seen by
// the caller (VM_GiveBackArguments). With locals, the block uses that
// locals object (borrowed).
void ExecuteCode(CCode* code, ZrObjectBase* self, ZrObjectBase* other, RValue* result, ZrObjectBase* locals,
                 int32_t argumentCount, RValue* arguments);
// Gives the run's arguments back: those the caller gave go back over its
// array (with what the code made of them), the others are released, and
// the run holds none afterwards. Once per run, as soon as it is done with
// them: when an exception leaves it for a handler further out (before the
// search returns from the calls it passes, one of which may own the
// caller's array: an event shares its caller's arguments), else as it
// ends. Nothing the second time.
void VM_GiveBackArguments(VMExec* context);
void RunLoop(VMExec* context, RValue* result);
void RunLoopDebug(VMExec* context, RValue* result, bool freeLocals);

// The selves of VMRepeatedRun::RunEach, handed one at a time: next gives
// the next self (null when there is none). It runs between two runs, with
// no code running; it must run none itself.
struct VMSelfSource
{
    ZrObjectBase* (*next)(void* user);
    void* user;
};

// The running batch's step between two runs (VMRepeatedRun::NextOfBatch),
// made inside the batch's own run loop (Code_VM.cpp, where it is defined
// and used).
inline bool VM_NextOfBatch(uint8_t*& sp);

// Runs code for one self after another (the step stages run an object's
// event for each of its instances this way): each run is the one
// Code_Execute makes, while the stack block and the context stay set up
// from one run to the next. Runs made while other code runs, under the
// debug loop or the profiler, and of compiled code take Code_Execute's own
// way.
class VMRepeatedRun
{
public:
    VMRepeatedRun()
    {
        m_context.block = nullptr;
        m_context.heldBytes = 0;
    }
    ~VMRepeatedRun();
    VMRepeatedRun(const VMRepeatedRun&) = delete;
    VMRepeatedRun& operator=(const VMRepeatedRun&) = delete;
    void Run(CCode* code, ZrObjectBase* self, ZrObjectBase* other, RValue* result);
    // Runs the code for each self the source hands, with self as other too,
    // each run as Run makes it and starting with argument_relative off (as
    // an event's run does; the caller puts its own back), its result
    // dropped. Once one run ended normally, the next ones go on in the same
    // entry of the run loop, as long as nothing asks for the general way
    // (the debug loop, the profiler, the trace or dump, another decoding).
    // An error that nothing catches leaves after its run is put back; the
    // source's remaining selves are not run.
    void RunEach(CCode* code, VMSelfSource source);

private:
    // Between two runs of RunEach's run loop: the run that ended is put back
    // and the next self's run set up in its place; false when the source
    // has no more (m_sourceEnded) or the next self must take the general
    // way (m_held).
    friend bool VM_NextOfBatch(uint8_t*& sp);
    bool NextOfBatch(uint8_t*& sp);
    // The last run of this code ended normally and its decoding stands.
    bool Settled(CCode* code) const;
    // Whether the next run of code may go on in a batch's run loop.
    bool BatchMayRun(CCode* code) const;
    // What every run sets up afresh: the error flag, the call depth and
    // mark, the local cache's generation, the arguments unset, self as the
    // array owner.
    void StartRun(ZrObjectBase* self);
    // A run of the settled code: StartRun, and of the rest of what a run
    // sets up, what differs from the last run.
    void StartSettledRun(ZrObjectBase* self, ZrObjectBase* other);
    // The base frame's distance from the stack end.
    int32_t BaseFrameOffset() const;
    // After a run that ended normally: true when its stack grew, which its
    // scope then gives back (the next run starts from a pooled block);
    // false keeps the pooled block for the next run.
    bool GivesBackGrownBlock();
    // Checks code for this way (false: Code_Execute's way) and its decoding
    // (m_code stays null for malformed code, reported as ExecuteCode does).
    bool Prepare(CCode* code);
    CCode* m_code = nullptr; // checked last, with its decoding and start
    const VMHandler* m_handlers = nullptr;
    int32_t m_startIndex = 0;
    int32_t m_argumentCount = 0;
    int32_t m_argumentIdBase = 0; // the builtin-variable table stays as it is while the game runs
    // The last run of m_code ended normally (its base frame stands).
    bool m_framePlaced = false;
    // RunEach's selves (a self its run loop took but left for the general
    // way is held), and what its run loop puts back after each run.
    VMSelfSource m_source = {nullptr, nullptr};
    bool m_sourceEnded = false;
    ZrObjectBase* m_held = nullptr;
    int32_t m_baseFrameOffset = -1;
    int64_t m_savedArrayOwner = 0;
    VMExec m_context;
};

// Calls of scripts from the bytecode: a frame below the arguments at sp,
// the context switched to the callee; returns the callee's stack pointer.
uint8_t* VM_CallScript(CScript* script, int32_t argumentCount, uint8_t* sp, VMExec* context,
                       ZrObjectBase* locals);
// Pops the current script frame; returns the caller's stack pointer with the
// arguments popped.
uint8_t* VM_ReturnFromScript(VMExec* context);
// The same for the return of running code, whose caller goes on next (the
// end of a script's code, exit): a frame marked VM_FRAME_FLAG_STACK_GROWN
// also shrinks the stack (VM_StackAfterReturn). (The search for a handler
// and a run's end leave calls without it: they hold places in the stack.)
uint8_t* VM_ReturnInRun(VMExec* context);
// After a running code's return from a frame marked
// VM_FRAME_FLAG_STACK_GROWN, end being where the return left the caller's
// stack (its result goes right below): a stack that a deep recursion grew
// to more than four times what the caller still uses moves to a smaller
// block, and the caller's frame takes the mark while the stack is larger
// than one step. Returns end on the stack as it is now.
uint8_t* VM_StackAfterReturn(VMExec* context, uint8_t* end);
// The same from a script call (callDepth > 0), with value pushed as the
// call's result; returns the caller's stack pointer. value is taken before
// the return releases the arguments it may come from. rest: the callee's
// stack position under the value it returns (where the ret.v found it);
// what the callee left below goes back (the block ends).
uint8_t* VM_ReturnWithValue(VMExec* context, RValue value, const uint8_t* rest);
uint8_t* VM_ReturnWithReal(VMExec* context, double result, const uint8_t* rest);
// Calls a method value (or a function index) for native code.
void VM_CallMethod(ZrObjectBase* self, ZrObjectBase* other, RValue* result, int32_t argumentCount,
                   const RValue* method, RValue** arguments);
// The method value that the method builtin makes for a function index
// without a bound self: false (result untouched) when the index names no
// builtin and no script.
bool VM_MakeMethodForIndex(RValue* result, int32_t index);

// The bound of what all live runs hold together (VM_HeldBytes): options.ini's
// [Linux] VMStackMaxSize (a whole number of VM_STACK_SIZE steps, at most
// 1 GiB). A run or a call that needs more overflows ("VM stack overflow in
// %s").
inline int64_t VM_StackLimit()
{
    // Frames and try records keep 32-bit distances from the stack end.
    constexpr int64_t kMost = int64_t(INT32_MAX / 2) / VM_STACK_SIZE * VM_STACK_SIZE;
    const int64_t setting = g_Settings.optionsIni.vmStackMaxBytes / VM_STACK_SIZE * VM_STACK_SIZE;
    return setting < VM_STACK_SIZE ? VM_STACK_SIZE : setting > kMost ? kMost : setting;
}

// What every live run holds against VM_StackLimit() together: the stack
// block of each live context (a run that a builtin starts inside another
// counts beside it) and the locals object of each script call in them. It
// rises as a run starts, its stack grows or a call's locals are made, and
// falls as a call returns (or an exception leaves it) and as a run ends.
// Each context keeps its own part (VMExec::heldBytes) and gives back all of
// it when its run ends, so nothing a run held outlives it in the count.
extern int64_t VM_HeldBytes;
// What a call of code counts for its locals object: the object with a
// member for each local the code declares.
int64_t VM_LocalsHeldBytes(const CCode* code);
// Counts the locals object just made for the context's current call
// against the bound, on its frame (VM_FRAME_HELD_SHIFT). Past the bound the
// next script call raises the overflow (every call entry is made stale, so
// that call takes the whole way, which checks); the object is made either
// way, as code (or the debugger) reading a local needs it.
void VM_HoldCallLocals(VMExec* context);
// Gives back what the frame's call holds (the whole return, and a run's end
// for its base frame).
void VM_ReleaseFrameHeld(VMExec* context, VMFrame* frame);
// Makes sure that at least `bytes` lie between the stack block's start and
// sp, growing the stack (the whole stack moves; frame offsets stay valid):
// returns the moved stack pointer, or null after the overflow error when
// the stack would take VM_HeldBytes past VM_StackLimit(). Every pointer into the old stack
// is stale afterwards, but for those this moves with it: the stack
// pointer returned, the context's frame, arguments and bounds, and the
// given arguments (VM_GivenArguments) that lie in it.
uint8_t* VM_GrowStack(VMExec* context, uint8_t* sp, int64_t bytes);
inline uint8_t* VM_EnsureStack(VMExec* context, uint8_t* sp, int64_t bytes)
{
    if (sp - context->block >= bytes)
        return sp;
    return VM_GrowStack(context, sp, bytes);
}
// Sets where the running code's stack starts (just below its frame and the
// gap), keeping the span that the run loop checks in step.
inline void VM_SetStackStart(VMExec* context, uint8_t* start)
{
    context->stackStart = start;
    context->stackSpan = uintptr_t(start - context->stackLow);
}
// Whether sp lies outside [stackLow, stackStart]: the test the run loop
// makes after every instruction (one comparison through stackSpan).
inline bool VM_StackOutOfRange(const VMExec* context, const uint8_t* sp)
{
    return uintptr_t(sp - context->stackLow) > context->stackSpan;
}

// Frames by their offset from the stack end (inline: every script call and
// return takes several).
inline VMFrame* VM_FrameFromOffset(const VMExec* context, int32_t offset)
{
    if (offset < 0)
        return nullptr;
    return reinterpret_cast<VMFrame*>(context->block + context->stackSize - offset);
}
inline int32_t VM_OffsetFromEnd(const VMExec* context, const void* pointer)
{
    return int32_t(context->block + context->stackSize - static_cast<const uint8_t*>(pointer));
}
// A frame whose marker is wrong stops the process.
[[noreturn]] void VM_FrameCorrupt(const VMFrame* frame);
inline void VM_CheckFrame(const VMFrame* frame)
{
    if (__builtin_expect(frame == nullptr || frame->marker != VM_FRAME_MARKER, 0))
        VM_FrameCorrupt(frame);
}

// --- Handlers ---

uint8_t* Push(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoPushLocal(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
// push.v self.x / other.x and push.v stack.x read whole, and pop.v.v self.x /
// other.x: the pre-decoder's handlers for the common case of an own member,
// each handing every other case to Push or Pop.
uint8_t* DoPushInstance(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoPushStackMember(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
// push.v [array]stack.x: an element of the holder's own array member.
uint8_t* DoPushStackElement(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoPopInstance(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
// push.s of a string constant pushed before.
uint8_t* DoPushString(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
// push.s of such a constant and the conv.s.v after it, joined.
uint8_t* DoPushStringValue(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
// The same pair followed by the call.i of a struct literal ("@@NewObject@@"),
// all three joined.
uint8_t* DoPushStringThenStructLiteral(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoPushGlobal(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoPushBuiltin(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoPushI(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* Pop(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoPopLocal(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoDup(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoConv(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoConvIntToVar(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoConvStringToVar(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoMul(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoDiv(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoRem(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoMod(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoAdd(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoSub(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoAnd(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoOr(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoXor(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoNeg(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoNot(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoShl(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoShr(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoSet(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoBranch(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoBranchTrue(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoBranchFalse(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoPushEnv(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoPopEnv(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoCall(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
// call.v and ret.v: what DoCall and DoRet do for them, without the choice of
// type (the decoding gives them to these instructions).
uint8_t* DoCallValue(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
// call.v and the call of a script index, run at once by a handler that has
// set the context as the run loop leaves it for the call
// (VM_EnterInstructionAt), as DoCallValue and DoCallScript run them. present:
// entries the handler knows to be on the stack at sp (it pushed them).
// function: the object the handler has just put in call.v's function entry,
// or null.
uint8_t* VM_CallValueEntered(uint32_t word, uint8_t* sp, VMExec* context, int32_t present,
                             ZrObjectBase* function = nullptr);
uint8_t* VM_CallScriptEntered(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoReturnValue(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoCallBuiltin(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
// call.i of the struct literal ("@@NewObject@@") and array literal
// ("@@NewTXSArray@@") builtins: the literal built from the stack entries
// without the general builtin call (the general call where that would
// show).
uint8_t* DoCallStructLiteral(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoCallArrayLiteral(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
// The handler the pre-decoder gives a call.i of builtin index: one of the
// two above for the literal builtins, DoCallBuiltin for the others.
VMHandler VM_BuiltinCallHandler(int32_t index);
uint8_t* DoCallScript(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoRet(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoExit(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
uint8_t* DoPopNull(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
// Reached through DoPopNull for opcode 0xFF; fromVM: pc stands after the
// break word (a breakpoint then runs the instruction it replaced).
uint8_t* DoBreak(uint32_t word, uint8_t* sp, VMExec* context, bool fromVM);
