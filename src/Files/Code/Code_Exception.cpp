#include "Files/Code/Code_Exception.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_EventContext.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_JSConvert.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_VMBuffer.h"
#include "Files/Code/Code_VMStackMap.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <new>

namespace
{

bool g_bExceptionInFlight = false;
RValue g_UnhandledHandler = {{0}, 0, KIND_UNDEFINED};

bool IsExceptionStruct(const RValue* v)
{
    return RValue_Kind(v) == KIND_OBJECT && v->obj != nullptr && v->obj->m_className != nullptr &&
           strcmp(v->obj->m_className, "ZrTXSException") == 0;
}

// The string member of an object, or null.
const char* StringMember(const RValue* v, const char* name)
{
    if (RValue_Kind(v) != KIND_OBJECT || v->obj == nullptr)
        return nullptr;
    const int32_t id = Variable_FindInstance(name);
    const RValue* member = id >= 0 ? v->obj->PeekMember(id) : nullptr;
    if (member == nullptr || RValue_Kind(member) != KIND_STRING || member->str == nullptr)
        return nullptr;
    return member->str->Text();
}

ZrObjectBase* HeldObject(const RValue* v)
{
    return RValue_Kind(v) == KIND_OBJECT ? v->obj : nullptr;
}

// The code a try record resumes at: its catch target, else its finally
// target; -1 for none.
int32_t HandlerTarget(const VMTryRecord* record)
{
    if (record == nullptr)
        return -1;
    return record->catchTarget != -1 ? record->catchTarget : record->finallyTarget;
}

// Where a record's try began on its context's stack.
uint8_t* PositionOf(const VMExec* context, const VMTryRecord* record)
{
    return context->block + context->stackSize - record->stackOffset;
}

// Whether the code at pc of the record's frame stands in its try's region
// (-1: where the code stands is not known, which is in every region).
bool InRegion(const VMTryRecord* record, int32_t pc)
{
    return pc < 0 || (pc > record->hookPc && pc < record->regionEnd);
}

// The first record on a call's frame that still takes an exception where
// the call stands: hooked, the code inside its try's region, and the stack
// there still what its try began with. A record above it was left without
// its unhook (the code jumped out of a with-block, a switch or a loop, or
// popped what was under it), or its catch or finally block runs: the
// exception passes it. Null for none.
VMTryRecord* FirstTaker(const VMExec* context, const VMFrame* frame, const VMCallStand& stand)
{
    for (VMTryRecord* record = frame->tryRecords; record != nullptr; record = record->next)
    {
        if (record->state == VM_TRY_HOOKED && InRegion(record, stand.pc) &&
            VM_StandKeeps(stand, PositionOf(context, record), HandlerTarget(record)))
            return record;
    }
    return nullptr;
}

// Takes the head record off the frame for good.
void DropHeadRecord(VMFrame* frame)
{
    VMTryRecord* record = frame->tryRecords;
    frame->tryRecords = record->next;
    VM_FreeTryRecord(record);
}

// A context whose runs an exception may resume in: one with a frame that
// is not being left already (its stack was given back).
bool Searchable(const VMExec* context)
{
    return context->frame != nullptr && context->stackState != VM_STACK_DROPPED;
}

// calleeTop: where the search left the context's calls (VM_DropBelowResume).
bool ResumeAt(VMExec* context, VMTryRecord* record, int32_t target, const uint8_t* calleeTop)
{
    const int32_t index = VMBuffer_IndexAt(context->buffer, target);
    if (index < 0)
        return false;
    uint8_t* const at = PositionOf(context, record);
    // What the try's code pushed since it began is dropped by the resume:
    // its references go back now (once: an earlier resume at this record
    // that the run has not taken yet, whose exception's owed code threw in
    // turn, gave them back).
    if (context->resumeOffset == 0)
        VM_DropBelowResume(context, at, calleeTop);
    // The records the exception passes go.
    while (context->frame->tryRecords != record)
        DropHeadRecord(context->frame);
    // The handler runs with the self and other its try began with (a
    // with-block the exception left had others).
    context->self = record->self;
    context->other = record->other;
    context->pc = target;
    context->nextIndex = index;
    context->resumeOffset = record->stackOffset;
    VM_Resume.context = context;
    VM_Resume.stack = at;
    // The call's own arguments (its frame knows them wherever the stack
    // lies now).
    VM_Resume.argumentCount = context->frame->argumentCount;
    VM_Resume.arguments = VM_FrameArguments(context->frame);
    VM_Resume.requested = true;
    // Every run loop between the code that threw and the one that resumes
    // must look at the resume before its next instruction: each of them
    // leaves, and the resuming one takes its new position. None further
    // out: their loops keep their position in registers, and a mark would
    // have them take it from their context, whose next instruction index
    // only a move of their own sets (the resume is long over when they run
    // their next instruction).
    for (VMExec* running = VM_CurrentExec; running != nullptr && running != context; running = running->outer)
        VM_MarkMoved(running);
    VM_MarkMoved(context);
    return true;
}

// The builtin that the bytecode of the current context calls, at the
// instruction it is at; -1 when the builtin was called some other way.
int32_t CallingPc(const VMExec* context, BuiltinFn function)
{
    if (context == nullptr || context->frame == nullptr || VM_NativeCall.context != context ||
        VM_NativeCall.function != reinterpret_cast<const void*>(function))
        return -1;
    return context->currentPc;
}

// Whether the code at pc (of the frame's code) lies in the record's finally
// block: from its target to the @@finish_finally@@ that ends it (when that
// is not known, anything after the target).
bool InFinallyBlock(VMTryRecord* record, const CCode* code, int32_t pc)
{
    if (record->finallyEnd == VM_TRY_END_NOT_SOUGHT)
        record->finallyEnd = VM_FinallyBlockEnd(code, record->finallyTarget);
    return pc >= record->finallyTarget && (record->finallyEnd < 0 || pc <= record->finallyEnd);
}

// Where the stack of the bytecode that calls the running builtin stands
// once the call has taken its arguments.
const uint8_t* CallTop()
{
    return VM_NativeCall.arguments + 16 * int64_t(VM_NativeCall.count);
}

// The records at the frame's head that the code at pc, with its stack at
// top, has left go, from the head down: tries whose region it stands
// outside of or whose stack it popped (a jump out of a with-block, a switch
// or a loop leaves a try without its unhook), and finally blocks it left
// (by a break, a continue or a goto), which let their exceptions go. What
// stays are the records of the tries the code is inside, so a call holds
// one record for each of them however many tries it left.
void DropLeftRecords(VMExec* context, int32_t pc, const uint8_t* top)
{
    VMFrame* frame = context->frame;
    for (VMTryRecord* record = frame->tryRecords; record != nullptr; record = frame->tryRecords)
    {
        bool left = false;
        if (record->state == VM_TRY_HOOKED)
            left = !InRegion(record, pc) || PositionOf(context, record) < top;
        else if (record->state == VM_TRY_FINALLY)
            left = !InFinallyBlock(record, context->code, pc);
        if (!left)
            return;
        DropHeadRecord(frame);
    }
}

// The text of a thrown value for the uncaught report.
char* ValueText(const RValue* value)
{
    ScopedRValue text;
    if (JS_ToString(&text.v, value) == JS_STATUS_DONE && RValue_Kind(&text.v) == KIND_STRING)
        return DuplicateString(text.v.str != nullptr ? text.v.str->Text() : "");
    // A value without a string form (a struct without toString) shows its
    // value text.
    char* out = nullptr;
    RValue_ToNewString(&out, value, 256);
    return out;
}

[[noreturn]] void EndProcess(int32_t code)
{
    GameExitCode = code;
    fflush(nullptr);
    exit(code);
}

} // namespace

// --- ZrTXSException ---

namespace
{

std::string MessageOf(const RValue* value)
{
    if (RValue_Kind(value) == KIND_STRING)
        return value->str != nullptr ? value->str->Text() : "";
    const char* message = StringMember(value, "message");
    return message != nullptr ? message : "";
}

} // namespace

namespace
{

uint64_t g_ExceptionSerial = 0;

} // namespace

// The value is held (a root on the main thread, where every collection
// runs) from the start; the holder's one place is made inside it, so it is
// always there.
ZrTXSException::ZrTXSException(const RValue& value) : m_serial(++g_ExceptionSerial)
{
    m_value.Add();
    Assign(value);
}

ZrTXSException::ZrTXSException(const char* message)
    : m_message(message != nullptr ? message : ""), m_serial(++g_ExceptionSerial)
{
    RValue* v = m_value.Add();
    v->flags = 0;
    MakeStringValue(v, m_message.c_str());
}

ZrTXSException::ZrTXSException(const ZrTXSException& other)
    : m_message(other.m_message), m_serial(++g_ExceptionSerial)
{
    m_value.Add(other.m_value[0]);
}

ZrTXSException::~ZrTXSException() = default;

void ZrTXSException::Assign(const RValue& value)
{
    RValue copy = RValue_Unset();
    RValue_Copy(&copy, &value);
    RValue_Free(&m_value[0]);
    m_value[0] = copy;
    m_message = MessageOf(&m_value[0]);
}

// --- Pending exception ---

bool JS_ExceptionInFlight()
{
    return g_bExceptionInFlight;
}

JSInFlightKept::JSInFlightKept()
{
    if (__builtin_expect(!g_bExceptionInFlight, 1))
        return;
    m_kept = true;
    m_uncaught = std::uncaught_exceptions();
    m_value.Add(VM_Resume.value);
}

JSInFlightKept::~JSInFlightKept()
{
    if (__builtin_expect(!m_kept, 1))
        return;
    if (!VM_Resume.requested && std::uncaught_exceptions() <= m_uncaught)
    {
        RValue_Free(&VM_Resume.value);
        VM_Resume.value = m_value[0];
        RValue_SetUndefined(&m_value[0]);
        g_bExceptionInFlight = true;
    }
}

bool JS_LeavingForHandler()
{
    return VM_Resume.requested;
}

JSLeavingHeld::JSLeavingHeld()
{
    if (__builtin_expect(!VM_Resume.requested, 1))
        return;
    m_held = true;
    m_inFlight = g_bExceptionInFlight;
    m_uncaught = std::uncaught_exceptions();
    m_context = VM_Resume.context;
    m_stack = VM_Resume.stack;
    m_argumentCount = VM_Resume.argumentCount;
    m_arguments = VM_Resume.arguments;
    *m_value.Add() = VM_Resume.value; // the reference moves here
    RValue_SetUndefined(&VM_Resume.value);
    VM_Resume.requested = false;
    VM_Resume.context = nullptr;
    g_bExceptionInFlight = false;
}

JSLeavingHeld::~JSLeavingHeld()
{
    if (__builtin_expect(!m_held, 1))
        return;
    // The handler's run and the runs between still stand where the
    // exception left them (marked to look at the resume), whatever the owed
    // code ran in runs of its own.
    if (VM_Resume.requested || std::uncaught_exceptions() > m_uncaught)
        return;
    RValue_Free(&VM_Resume.value);
    VM_Resume.value = m_value[0];
    RValue_SetUndefined(&m_value[0]);
    VM_Resume.context = m_context;
    VM_Resume.stack = m_stack;
    VM_Resume.argumentCount = m_argumentCount;
    VM_Resume.arguments = m_arguments;
    VM_Resume.requested = true;
    g_bExceptionInFlight = m_inFlight;
}

const RValue* JS_UnhandledHandler()
{
    return &g_UnhandledHandler;
}

void JS_ResetExceptionState()
{
    g_bExceptionInFlight = false;
    RValue_Free(&VM_Resume.value);
    VM_Resume.requested = false;
    VM_Resume.context = nullptr;
    if (ZrObjectBase* held = HeldObject(&g_UnhandledHandler))
        GC_RemoveRoot(held);
    RValue_Free(&g_UnhandledHandler);
}

void JS_ThrowValue(const RValue* value)
{
    // The value may be the pending one itself: copy before releasing.
    RValue copy = RValue_Unset();
    RValue_Copy(&copy, value);
    RValue_Free(&VM_Resume.value);
    VM_Resume.value = copy;
    g_bExceptionInFlight = true;
    JS_DispatchException();
}

void JS_DispatchException()
{
    // The search looks before it leaves anything: without a handler every
    // script call stays where it is, so the report names the place of the
    // throw, and the runs that the exception then leaves return from their
    // calls once, as they unwind.
    //
    // Every call the search leaves, and every context it passes, gives back
    // what it holds on the stack as it is left (Code_VMStackMap): the
    // innermost call of each context stopped in the middle of an
    // instruction, and the calls under it stand at their call instructions.
    //
    // In each context the first call (from the innermost) with a record
    // that still takes the exception decides: its catch or finally takes
    // it, or (a try without either) the context has no handler.
    VMExec* const current = VM_CurrentExec;
    for (VMExec* context = VM_HasTryHandler() ? current : nullptr; context != nullptr;
         context = context->outer)
    {
        if (!Searchable(context))
            continue;
        VM_CheckFrame(context->frame);
        VMCallStand stand;
        VM_StandOfInnermost(context, &stand);
        VMTryRecord* taker = FirstTaker(context, context->frame, stand);
        const uint8_t* calleeTop = nullptr;
        while (taker == nullptr && context->callDepth > 0)
        {
            VM_StandOfCaller(context, context->frame, &stand);
            VM_DropInnermostCall(context, calleeTop);
            calleeTop = VM_ReturnFromScript(context);
            VM_CheckFrame(context->frame);
            taker = FirstTaker(context, context->frame, stand);
        }
        const int32_t target = HandlerTarget(taker);
        if (target != -1 && ResumeAt(context, taker, target, calleeTop))
            return;
        // The exception leaves this context for one further out: its
        // arguments go back now, before a call further out that may own
        // the array they came from is returned from.
        VM_DropLeftRun(context, calleeTop);
        VM_GiveBackArguments(context);
    }
    VM_CurrentExec = current;
    VM_Resume.requested = false;

    if (IsExceptionStruct(&VM_Resume.value))
        throw ZrTXSException(VM_Resume.value);
    // The value's toString is game code: what it throws and catches
    // replaces the pending value, so the report keeps its own, a root
    // while it is made.
    GCHeldValue held(VM_Resume.value);
    const RValue& thrown = held[0];
    char* text = ValueText(&thrown);
    struct FreeText
    {
        char* p;
        ~FreeText() { MemFree(p); }
    } freeText{text};
    const char* callstack = StringMember(&thrown, "callstack");
    if (callstack != nullptr)
        RuntimeError("Unable to find a handler for exception %s\n%s\n", text != nullptr ? text : "",
                     callstack);
    else
        RuntimeError("Unable to find a handler for exception %s\n", text != nullptr ? text : "");
}

bool VM_HasTryHandler()
{
    for (VMExec* context = VM_CurrentExec; context != nullptr; context = context->outer)
    {
        if (!Searchable(context))
            continue;
        const VMFrame* frame = context->frame;
        VM_CheckFrame(frame);
        VMCallStand stand;
        VM_StandOfInnermost(context, &stand);
        const VMTryRecord* taker = FirstTaker(context, frame, stand);
        for (int32_t depth = context->callDepth; taker == nullptr && depth > 0; --depth)
        {
            const VMFrame* caller = VM_PreviousFrame(frame);
            if (caller == nullptr)
                break;
            VM_CheckFrame(caller);
            VM_StandOfCaller(context, frame, &stand);
            frame = caller;
            taker = FirstTaker(context, frame, stand);
        }
        if (HandlerTarget(taker) != -1)
            return true;
    }
    return false;
}

void JS_HandlerStarts(VMExec* context)
{
    VMTryRecord* record = context->frame != nullptr ? context->frame->tryRecords : nullptr;
    if (record == nullptr || record->state != VM_TRY_HOOKED || HandlerTarget(record) != context->pc)
        return;
    if (record->catchTarget != -1)
    {
        record->state = VM_TRY_TAKEN;
        return;
    }
    // The finally block holds its exception while it runs: nothing is in
    // flight meanwhile, and a block left before its end lets it go.
    record->state = VM_TRY_FINALLY;
    record->unhookOwed = true;
    RValue_Free(&record->held);
    RValue_Copy(&record->held, &VM_Resume.value);
    g_bExceptionInFlight = false;
}

bool JS_CatchNativeException(const ZrTXSException& exception)
{
    JS_ThrowValue(&exception.Value());
    return VM_Resume.requested;
}

void VM_MakeExceptionObject(ZrTXSException* exception, ZrObjectBase* self, ZrObjectBase* other,
                            const char* message, const char* longMessage, const char* script, int32_t line,
                            char** stackLines, int32_t count)
{
    (void)self;
    (void)other;
    RValue value = RValue_Unset();
    ConstructPlainObject(&value, nullptr, nullptr, 0, nullptr);
    ZrObjectBase* error = value.obj;
    GCOwnerScope owner(error);
    error->m_className = "ZrTXSException";
    error->SetMemberString("message", message != nullptr ? message : "", 0);
    error->SetMemberString("longMessage", longMessage != nullptr ? longMessage : "", 0);
    error->SetMemberString("script", script != nullptr ? script : "", 0);
    error->SetMemberReal("line", double(line), 0);

    ScopedRValue stack;
    stack.v.arr = NewArrayObject();
    stack.v.flags = 0;
    stack.v.kind = KIND_ARRAY;
    for (int32_t i = 0; i < count; ++i)
    {
        ScopedRValue entry;
        SetStringValue(&entry.v, stackLines != nullptr && stackLines[i] != nullptr ? stackLines[i] : "");
        stack.v.arr->Append(&entry.v);
        if (stackLines != nullptr)
            MemFree(stackLines[i]);
    }
    MemFree(stackLines);
    error->SetMemberValue("stacktrace", &stack.v, 0);

    ZrObjectBase* prototype = AllocObject(Variable_StructMemberCapacity(), KIND_UNSET, OBJECT_KIND_STRUCT);
    prototype->m_prototype = nullptr;
    prototype->m_className = "[[ZrTXSException]]";
    prototype->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    prototype->SetGetOwnPropertyFn(JS_GetOwnProperty);
    {
        GCOwnerScope prototypeOwner(prototype);
        prototype->SetMemberObject("toString", NewNativeFunction(MethodToString, 0, false),
                                   RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
    }
    error->m_prototype = prototype;
    GC_WriteBarrier(error, prototype);
    exception->Assign(value);
}

// --- The uncaught-exception path ---

void ReportUnhandledException(const RValue* value)
{
    // The handler and a toString run through a door: the report ends the
    // process, so nothing its callers hold is used again, and it holds its
    // own values as roots.
    const CodeDoor reporting;
    // The value, the handler and its result are roots while the report is
    // made: the handler and a toString are game code, and may collect.
    GCHeldValues<3> held;
    RValue& thrown = *held.Add();
    thrown = RValue_Unset();
    if (value != nullptr)
        RValue_Copy(&thrown, value);
    if (JS_IsCallable(&g_UnhandledHandler))
    {
        RValue& handler = *held.Add(g_UnhandledHandler);
        RValue& result = *held.Add();
        RValue_SetReal(&result, 1.0);
        RValue* arguments[1] = {&thrown};
        try
        {
            VM_CallMethod(g_pGlobalObject, g_pGlobalObject, &result, 1, &handler, arguments);
            g_bErrorsSuppressed = true;
            const int32_t code = ValueToInt32(&result);
            EndProcess(code);
        }
        catch (const ZrTXSException& failure)
        {
            // A handler that fails is not asked again: its own error is
            // reported the ordinary way.
            g_bErrorsSuppressed = false;
            RValue_Free(&thrown);
            RValue_Copy(&thrown, &failure.Value());
        }
        RValue_Free(&handler);
        RValue_Free(&result);
    }

    TErrStreamConsole report;
    if (IsExceptionStruct(&thrown))
    {
        static const char kRule[] =
            "############################################################################################\n";
        static_assert(sizeof kRule - 2 == 92, "a rule of 92 characters");
        report.Output("%s", kRule);
        const char* longMessage = StringMember(&thrown, "longMessage");
        report.Output("%s", longMessage != nullptr ? longMessage : "");
        report.Output("%s", kRule);
        const int32_t id = Variable_FindInstance("stacktrace");
        const RValue* stack = id >= 0 ? thrown.obj->PeekMember(id) : nullptr;
        if (stack != nullptr && RValue_Kind(stack) == KIND_ARRAY && stack->arr != nullptr)
        {
            for (int32_t i = 0; i < stack->arr->length; ++i)
            {
                const RValue* line = &stack->arr->items[i];
                const bool text = RValue_Kind(line) == KIND_STRING && line->str != nullptr;
                report.Output("%s\n", text ? line->str->Text() : "");
            }
        }
    }
    else
    {
        // A toString that fails in turn leaves the text empty.
        char* text = nullptr;
        try
        {
            text = ValueText(&thrown);
        }
        catch (const ZrTXSException&)
        {
            text = nullptr;
        }
        report.Output("%s\n", text != nullptr ? text : "");
        MemFree(text);
    }
    RValue_Free(&thrown);
    Error_Show(report.Text(), true);
    EndProcess(1);
}

// --- Builtins ---

void F_TryHook(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    (void)result;
    (void)self;
    (void)other;
    if (argc < 2)
        return;
    // The targets first, before the frame is looked at: a game file can name
    // this call too, with a struct whose valueOf runs here.
    const int32_t catchTarget = BuiltinReadArg<int32_t>(args, 0);
    const int32_t finallyTarget = BuiltinReadArg<int32_t>(args, 1);
    VMExec* context = VM_CurrentExec;
    // Only a call from the bytecode knows where the stack stands after it.
    const int32_t pc = CallingPc(context, F_TryHook);
    if (pc < 0 || VM_NativeCall.arguments == nullptr)
        return;
    VM_CheckFrame(context->frame);
    for (const int32_t target : {catchTarget, finallyTarget})
    {
        if (target != -1 && VMBuffer_IndexAt(context->buffer, target) < 0)
        {
            FatalError(context, "@@try_hook@@ :: target %d is not an instruction of %s", target,
                       VM_CodeName(context->code));
            return;
        }
    }
    // The tries and finally blocks the code left go first.
    uint8_t* const at = VM_NativeCall.arguments + 16 * int64_t(argc);
    DropLeftRecords(context, pc, at);
    auto* record = static_cast<VMTryRecord*>(MemAlloc(sizeof(VMTryRecord)));
    if (record == nullptr)
        return;
    record->next = context->frame->tryRecords;
    record->self = context->self;
    record->other = context->other;
    record->stackOffset = VM_OffsetFromEnd(context, at);
    record->catchTarget = catchTarget;
    record->finallyTarget = finallyTarget;
    // Its region ends at the first of its handlers that follows it.
    record->hookPc = pc;
    record->regionEnd = INT32_MAX;
    for (const int32_t target : {catchTarget, finallyTarget})
    {
        if (target > pc && target < record->regionEnd)
            record->regionEnd = target;
    }
    record->finallyEnd = VM_TRY_END_NOT_SOUGHT;
    record->state = VM_TRY_HOOKED;
    record->unhookOwed = false;
    RValue_SetUndefined(&record->held);
    context->frame->tryRecords = record;
    // The return frees what is left of them.
    context->frame->flags |= VM_FRAME_FLAG_WHOLE_RETURN;
}

void F_TryUnhook(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    (void)result;
    (void)self;
    (void)other;
    (void)argc;
    (void)args;
    VMExec* context = VM_CurrentExec;
    if (context == nullptr || context->frame == nullptr)
        return;
    VMFrame* frame = context->frame;
    VM_CheckFrame(frame);
    // The tries the code left without their unhook lie above this one's
    // record: they go with it, and self and other come from its own. (Only
    // a call from the bytecode tells where the code stands.)
    const int32_t pc = CallingPc(context, F_TryUnhook);
    if (pc >= 0)
        DropLeftRecords(context, pc, CallTop());
    for (VMTryRecord* record = frame->tryRecords; record != nullptr; record = frame->tryRecords)
    {
        if (record->state == VM_TRY_FINALLY && !record->unhookOwed)
        {
            // An unhook past a finally block: the code left it.
            DropHeadRecord(frame);
            continue;
        }
        context->self = record->self;
        context->other = record->other;
        if (record->state == VM_TRY_FINALLY)
        {
            // The start of its finally block: the record stays till the
            // block's end.
            record->unhookOwed = false;
            return;
        }
        // The end of the try's region, or the start of its catch block.
        DropHeadRecord(frame);
        return;
    }
}

void F_Throw(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    (void)result;
    (void)self;
    (void)other;
    RValue undefined;
    RValue_SetUndefined(&undefined);
    // (The thrown value's text, a struct's toString, is made on purpose
    // here: a door. Nothing is held; the throw leaves this call.)
    const CodeDoor thrown;
    JS_ThrowValue(argc >= 1 ? &args[0] : &undefined);
}

void F_FinishCatch(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    (void)result;
    (void)self;
    (void)other;
    (void)argc;
    (void)args;
    g_bExceptionInFlight = false;
    VM_Resume.context = nullptr;
}

void F_FinishFinally(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    (void)self;
    (void)other;
    (void)argc;
    (void)args;
    VMExec* context = VM_CurrentExec;
    const int32_t pc = CallingPc(context, F_FinishFinally);
    if (pc < 0)
        return;
    VMFrame* frame = context->frame;
    VM_CheckFrame(frame);
    // The tries and finally blocks the code left go first; a finally block
    // that ends with no exception (one that runs after its try ended
    // normally, or one inside a block that runs for an exception) passes
    // nothing on.
    DropLeftRecords(context, pc, CallTop());
    VMTryRecord* record = frame->tryRecords;
    if (record == nullptr || record->state != VM_TRY_FINALLY ||
        (record->finallyEnd >= 0 && record->finallyEnd != pc))
        return;
    // The block's own end: its exception goes on.
    frame->tryRecords = record->next;
    RValue_Free(&VM_Resume.value);
    VM_Resume.value = record->held;
    RValue_SetUndefined(&record->held);
    VM_FreeTryRecord(record);
    g_bExceptionInFlight = true;
    JS_DispatchException();
    RValue_Free(&result);
    RValue_Copy(&result, &VM_Resume.value);
}

void F_ExceptionUnhandledHandler(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    (void)self;
    (void)other;
    RValue undefined;
    RValue_SetUndefined(&undefined);
    const RValue* handler = argc >= 1 ? &args[0] : &undefined;
    ScopedRValue made;
    switch (RValue_Kind(handler))
    {
    case KIND_REAL:
    case KIND_INT32:
    case KIND_INT64:
    case KIND_BOOL:
    {
        const int32_t index = ValueToInt32(handler);
        const bool valid = index >= 0 && (index < Builtin_Count() ||
                                          (index >= VM_SCRIPT_INDEX_BASE && Script_Exists(index)));
        if (!valid || !VM_MakeMethodForIndex(&made.v, index))
        {
            RuntimeError("attempting to call invalid function with script index %d", index);
            return;
        }
        handler = &made.v;
        break;
    }
    case KIND_UNDEFINED:
        break;
    case KIND_OBJECT:
        if (handler->obj == nullptr || handler->obj->m_kind != OBJECT_KIND_SCRIPTREF)
        {
            RuntimeError("argument needs to be callable");
            return;
        }
        break;
    case KIND_STRING:
    case KIND_NULL:
    case KIND_UNSET:
        RuntimeError("argument needs to be callable");
        return;
    default:
        RuntimeError("unhandled type for JS_IsCallable %d", int(RValue_Kind(handler)));
        RuntimeError("argument needs to be callable");
        return;
    }
    if (ZrObjectBase* old = HeldObject(&g_UnhandledHandler))
        GC_RemoveRoot(old);
    if (ZrObjectBase* held = HeldObject(handler))
        GC_AddRoot(held);
    RValue previous = g_UnhandledHandler;
    RValue_SetUndefined(&g_UnhandledHandler);
    RValue_Copy(&g_UnhandledHandler, handler);
    RValue_Free(&result);
    result = previous;
}
