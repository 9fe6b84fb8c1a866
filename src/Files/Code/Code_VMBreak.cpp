// break: a debugger breakpoint when its immediate is 0, otherwise one of the
// auxiliary operations compiled code uses for multi-dimensional arrays,
// static variables and nullish tests. Also the breakpoint table.
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_VMBreakpoints.h"
#include "Files/Code/Code_VMOperators.h"

#include <cstring>
#include <mutex>
#include <vector>

VMDebuggerServices VM_DebuggerServices = {false, nullptr, nullptr, nullptr};
RefDynamicArrayOfRValue* SavedElementArray = nullptr;

namespace
{

// The largest index of an array dimension that chkindex lets through, plus one.
constexpr int32_t kIndexLimit = 32000;
// The member of a block's static struct that says its statics are set up.
constexpr int32_t kStaticsReadyId = 99999;

// The breakpoints and the state of their words in the code. The mutex
// orders the debugger thread's changes (served while the main thread waits
// in a dialog) with the main thread's; it is never held while game code,
// a condition or the debugger runs.
struct BreakWords
{
    VMBreakpoint table[VM_BREAKPOINT_COUNT];
    // Open VMBreakWordsOut pairs.
    int32_t outDepth = 0;
    bool suspended = false;
    // Whether the break words are written at the table's addresses now.
    bool in = false;
    std::mutex mutex;

    BreakWords()
    {
        for (VMBreakpoint& entry : table)
            entry = VMBreakpoint{0, VM_BREAKPOINT_EMPTY, 0, nullptr};
    }
};
BreakWords g_Words;

bool IsEmpty(const VMBreakpoint& entry)
{
    return entry.address == VM_BREAKPOINT_EMPTY || entry.address == nullptr;
}

bool WantIn()
{
    return g_Words.outDepth == 0 && !g_Words.suspended;
}

// Writes the break words in or the saved words back, as wanted.
void Settle()
{
    const bool want = WantIn();
    if (want == g_Words.in)
        return;
    for (const VMBreakpoint& entry : g_Words.table)
    {
        if (!IsEmpty(entry))
            memcpy(entry.address, want ? &VM_BREAK_WORD : &entry.savedWord, 4);
    }
    g_Words.in = want;
}

// Frees an entry: its saved word goes back first when its break word is in.
void Release(VMBreakpoint& entry)
{
    if (IsEmpty(entry))
        return;
    if (g_Words.in)
        memcpy(entry.address, &entry.savedWord, 4);
    delete[] entry.condition;
    entry = VMBreakpoint{0, VM_BREAKPOINT_EMPTY, 0, nullptr};
}

void SetCondition(VMBreakpoint& entry, uint32_t size, const uint8_t* condition)
{
    delete[] entry.condition;
    entry.conditionSize = 0;
    entry.condition = nullptr;
    if (size > 0 && condition != nullptr)
    {
        entry.condition = new uint8_t[size];
        memcpy(entry.condition, condition, size);
        entry.conditionSize = size;
    }
}

uint8_t* CheckIndex(uint8_t* sp, VMExec* context)
{
    const int32_t index = VMStack_I32(sp);
    if (index < 0)
        FatalError(context, "Array index must be positive");
    else if (index >= kIndexLimit)
        FatalError(context, "Array index must be < %d", kIndexLimit);
    return sp;
}

void RaiseIndexError()
{
    if (ArrayIndexError.set)
        RuntimeError("Variable Index [%d] out of range [%d]", ArrayIndexError.index, ArrayIndexError.length);
}

// pushaf: the array (or the array variable a pointer names) under the index
// is replaced by its element.
uint8_t* PushArrayElement(uint8_t* sp, VMExec* context)
{
    const int32_t index = VMStack_I32(sp);
    sp += 4;
    VMTakenValues taken;
    VMStack_Load(&taken.v[0], sp);
    RValue* holder = &taken.v[0];
    if ((holder->kind & KIND_MASK) == KIND_PTR && holder->ptr != nullptr)
        holder = static_cast<RValue*>(holder->ptr);
    RValue element;
    RValue_SetUndefined(&element);
    ArrayIndexError.set = false;
    ArrayGetElement(&element, holder, context->self, index, false, false);
    VMStack_Store(sp, &element);
    RaiseIndexError();
    return sp;
}

// popaf: value[...][index] through the element pointer pushac left.
uint8_t* PopArrayElement(uint8_t* sp, VMExec* context)
{
    (void)context;
    const int32_t index = VMStack_I32(sp);
    VMTakenValues taken;
    VMStack_Load(&taken.v[0], sp + 4);
    VMStack_Load(&taken.v[1], sp + 20);
    sp += 36;
    const RValue& holder = taken.v[0];
    if ((holder.kind & KIND_MASK) != KIND_PTR || holder.ptr == nullptr)
    {
        RuntimeError("Array setup incorrect");
        return sp;
    }
    ArrayIndexError.set = false;
    {
        RefDynamicArrayOfRValue* owner = LastElementArray;
        if (owner != nullptr)
        {
            GCOwnerScope scope(owner);
            AssignArrayElement(static_cast<RValue*>(holder.ptr), &taken.v[1], nullptr, index);
        }
        else
        {
            AssignArrayElement(static_cast<RValue*>(holder.ptr), &taken.v[1], nullptr, index);
        }
    }
    LastElementArray = nullptr;
    RaiseIndexError();
    return sp;
}

// pushac: the array (or the array variable) under the index becomes a
// pointer to its element, which is made an array when it is none.
uint8_t* PushArrayContainer(uint8_t* sp, VMExec* context)
{
    (void)context;
    const int32_t index = VMStack_I32(sp);
    sp += 4;
    VMTakenValues taken;
    VMStack_Load(&taken.v[0], sp);
    RValue* variable = &taken.v[0];
    if ((variable->kind & KIND_MASK) == KIND_PTR && variable->ptr != nullptr)
        variable = static_cast<RValue*>(variable->ptr);
    if ((variable->kind & KIND_MASK) != KIND_ARRAY)
    {
        RuntimeError("variable is not an array");
        return sp;
    }
    RefDynamicArrayOfRValue* array = variable->arr;
    if (array != nullptr)
        array->ClaimOwner();
    if (index < 0 || array == nullptr)
    {
        RuntimeError("Variable Index [%d] out of range [%d]", index, array != nullptr ? array->length : 0);
        return sp;
    }
    if (index >= array->length && (!array->Resize(index + 1) || index >= array->length))
    {
        RuntimeError("Variable Index [%d] out of range [%d]", index, array->length);
        return sp;
    }
    RValue* element = &array->items[index];
    if ((element->kind & KIND_MASK) != KIND_ARRAY)
    {
        if (RValue_IsRefKind(element->kind))
            ReleaseValue(element);
        element->arr = NewArrayObject();
        element->flags = 0;
        element->kind = KIND_ARRAY;
        GC_WriteBarrier(array, element->arr);
    }
    RValue pointer;
    RValue_SetPtr(&pointer, element);
    VMStack_Store(sp, &pointer);
    LastElementArray = array;
    return sp;
}

uint8_t* IsStaticReady(uint8_t* sp, VMExec* context)
{
    bool ready = false;
    if (context->code != nullptr && context->code->m_staticStruct != nullptr)
    {
        const RValue* cell = context->code->m_staticStruct->PeekMember(kStaticsReadyId);
        ready = cell != nullptr && (cell->kind & KIND_MASK) != KIND_UNSET;
    }
    sp -= 4;
    VMStack_PutI32(sp, ready ? 1 : 0);
    return sp;
}

void SetStaticReady(VMExec* context)
{
    if (context->code == nullptr)
        return;
    ZrObjectBase* statics = context->code->GetMethodPrototype();
    if (statics == nullptr)
        return;
    if (RValue* cell = statics->GetOrCreateMember(kStaticsReadyId))
    {
        RValue_Free(cell);
        RValue_SetReal(cell, 1.0);
    }
}

uint8_t* IsNullish(uint8_t* sp)
{
    const uint32_t kind = VMStack_KindWord(sp) & KIND_MASK;
    const bool nullish = kind == KIND_UNDEFINED || (kind == KIND_PTR && VMStack_Ptr(sp) == nullptr);
    sp -= 4;
    VMStack_PutI32(sp, nullish ? 1 : 0);
    return sp;
}

// The condition of the breakpoint at address: false when no breakpoint is
// there; an empty condition for one without. A copy, so that whatever the
// condition's run does, it runs on bytes of its own.
bool FindCondition(const uint8_t* address, std::vector<uint8_t>* condition)
{
    const std::lock_guard<std::mutex> lock(g_Words.mutex);
    for (const VMBreakpoint& entry : g_Words.table)
    {
        if (IsEmpty(entry) || entry.address != address)
            continue;
        if (entry.condition != nullptr)
            condition->assign(entry.condition, entry.condition + entry.conditionSize);
        return true;
    }
    return false;
}

// Whether the breakpoint at address pauses the game.
bool ShouldPause(const uint8_t* address)
{
    if (!VM_DebuggerServices.serverRunning)
        return true;
    std::vector<uint8_t> condition;
    if (!FindCondition(address, &condition) || condition.empty() ||
        VM_DebuggerServices.runCodeFragment == nullptr)
        return true;
    VMBuffer fragment(int32_t(condition.size()), 0, 0, condition.data(), true);
    const double value = VM_DebuggerServices.runCodeFragment(&fragment);
    if (g_bErrorRaised)
    {
        g_bErrorRaised = false;
        return true;
    }
    return value > 0.5;
}

// Pauses when the breakpoint says so, or always where a step reached its
// place (stepReached), then runs the instruction the break word stands in
// for, once. The step's stop and a breakpoint's condition are two reasons
// to stop: a condition decides only whether its breakpoint stops the game,
// so it is not asked where the step stops anyway (and the stop there is
// one, not one for each reason). From the condition to that instruction
// the game's words are in the code: a condition or a watch that calls the
// code it stopped in comes back to no break word, and what the debugger
// changes meanwhile is put in place when the words go back.
uint8_t* Breakpoint(uint8_t* sp, VMExec* context, bool fromVM, bool stepReached)
{
    const uint8_t* address = VM_DecodedOf(context)->words + context->pc - 4;
    const VMBreakWordsOut out;
    const bool pause = stepReached || ShouldPause(address);
    if (pause && VM_DebuggerServices.setProfilerPaused != nullptr)
        VM_DebuggerServices.setProfilerPaused(true);
    if (fromVM)
        context->pc -= 4;
    // The instruction run here may move the position like any other.
    VM_MarkMoved(context);
    if (pause && VM_Debug.connected && VM_DebuggerServices.pausedLoop != nullptr)
        VM_DebuggerServices.pausedLoop();

    const VMDecodedHeader* code = VM_DecodedOf(context);
    const int32_t pc = context->pc;
    if (pc >= 0 && pc + 4 <= code->length)
    {
        uint32_t word;
        memcpy(&word, code->words + pc, 4);
        context->currentPc = pc;
        context->pc = pc + VM_InstructionLength(word);
        // A break word that is part of the code itself stands for nothing:
        // running it again would only come back here.
        if (!(VM_Opcode(word) == VM_OP_BREAK && VM_Immediate(word) == VM_BREAK_POINT) &&
            context->pc <= code->length)
        {
            VM_CurrentExec = context;
            sp = VM_Handlers[VM_Slot(word)](word, sp, code->words + pc + 4, context);
            VM_CurrentExec = context;
        }
    }
    return sp;
}

} // namespace

void VM_InitBreakpoints()
{
    const std::lock_guard<std::mutex> lock(g_Words.mutex);
    for (VMBreakpoint& entry : g_Words.table)
    {
        delete[] entry.condition;
        entry = VMBreakpoint{0, VM_BREAKPOINT_EMPTY, 0, nullptr};
    }
    g_Words.suspended = false;
    g_Words.in = WantIn();
}

bool VM_AddBreakpoint(uint8_t* address, uint32_t conditionSize, const uint8_t* condition)
{
    if (address == nullptr || address == VM_BREAKPOINT_EMPTY)
        return false;
    const std::lock_guard<std::mutex> lock(g_Words.mutex);
    for (int i = 0; i < VM_BREAKPOINT_USED; ++i)
    {
        VMBreakpoint& entry = g_Words.table[i];
        if (!IsEmpty(entry) && entry.address == address)
        {
            SetCondition(entry, conditionSize, condition);
            return true;
        }
    }
    for (int i = 0; i < VM_BREAKPOINT_USED; ++i)
    {
        VMBreakpoint& entry = g_Words.table[i];
        if (!IsEmpty(entry))
            continue;
        // No other entry has this address, so the word there is the
        // game's own, break words in or out.
        entry.address = address;
        memcpy(&entry.savedWord, address, 4);
        entry.condition = nullptr;
        SetCondition(entry, conditionSize, condition);
        if (g_Words.in)
            memcpy(address, &VM_BREAK_WORD, 4);
        return true;
    }
    return false;
}

void VM_DeleteBreakpoint(const uint8_t* address)
{
    const std::lock_guard<std::mutex> lock(g_Words.mutex);
    for (VMBreakpoint& entry : g_Words.table)
    {
        if (!IsEmpty(entry) && entry.address == address)
            Release(entry);
    }
}

void VM_DeleteAllBreakpoints()
{
    const std::lock_guard<std::mutex> lock(g_Words.mutex);
    for (VMBreakpoint& entry : g_Words.table)
        Release(entry);
}

int32_t VM_BreakpointCount()
{
    const std::lock_guard<std::mutex> lock(g_Words.mutex);
    int32_t n = 0;
    for (const VMBreakpoint& entry : g_Words.table)
        n += IsEmpty(entry) ? 0 : 1;
    return n;
}

void VM_SuspendBreakpoints(bool suspended)
{
    const std::lock_guard<std::mutex> lock(g_Words.mutex);
    g_Words.suspended = suspended;
    Settle();
}

bool VM_BreakpointsSuspended()
{
    const std::lock_guard<std::mutex> lock(g_Words.mutex);
    return g_Words.suspended;
}

void VM_RemoveBreakpoints()
{
    const std::lock_guard<std::mutex> lock(g_Words.mutex);
    ++g_Words.outDepth;
    Settle();
}

void VM_InsertBreakpoints()
{
    const std::lock_guard<std::mutex> lock(g_Words.mutex);
    if (g_Words.outDepth > 0)
        --g_Words.outDepth;
    Settle();
}

uint8_t* DoBreak(uint32_t word, uint8_t* sp, VMExec* context, bool fromVM)
{
    const int16_t subCode = VM_Immediate(word);
    switch (subCode)
    {
    case VM_BREAK_POINT:
        return Breakpoint(sp, context, fromVM, word == VM_STEP_BREAK_WORD);
    case VM_BREAK_CHKINDEX:
        return CheckIndex(sp, context);
    case VM_BREAK_PUSHAF:
        return PushArrayElement(sp, context);
    case VM_BREAK_POPAF:
        return PopArrayElement(sp, context);
    case VM_BREAK_PUSHAC:
        return PushArrayContainer(sp, context);
    case VM_BREAK_SETOWNER:
        CurrentArrayOwner = int64_t(VMStack_I32(sp));
        return sp + 4;
    case VM_BREAK_ISSTATICOK:
        return IsStaticReady(sp, context);
    case VM_BREAK_SETSTATIC:
        SetStaticReady(context);
        return sp;
    case VM_BREAK_SAVEAREF:
        SavedElementArray = LastElementArray;
        return sp;
    case VM_BREAK_RESTOREAREF:
        LastElementArray = SavedElementArray;
        SavedElementArray = nullptr;
        return sp;
    case VM_BREAK_ISNULLISH:
        return IsNullish(sp);
    default:
        FatalError(context, "Unhandled break instruction %08x", uint32_t(int32_t(subCode)));
        return sp;
    }
}
