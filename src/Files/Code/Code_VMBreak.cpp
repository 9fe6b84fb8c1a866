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

VMBreakpoint VM_BreakpointTable[VM_BREAKPOINT_COUNT];
VMDebuggerServices VM_DebuggerServices = {false, false, nullptr, nullptr, nullptr};
RefDynamicArrayOfRValue* SavedElementArray = nullptr;

namespace
{

// The largest index of an array dimension that chkindex lets through, plus one.
constexpr int32_t kIndexLimit = 32000;
// The member of a block's static struct that says its statics are set up.
constexpr int32_t kStaticsReadyId = 99999;

struct BreakpointTableInit
{
    BreakpointTableInit() { VM_InitBreakpoints(); }
} g_BreakpointTableInit;

bool IsEmpty(const VMBreakpoint& entry)
{
    return entry.address == VM_BREAKPOINT_EMPTY || entry.address == nullptr;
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

// Whether the breakpoint at address pauses the game.
bool ShouldPause(const uint8_t* address)
{
    if (!VM_DebuggerServices.serverRunning)
        return true;
    for (const VMBreakpoint& entry : VM_BreakpointTable)
    {
        if (IsEmpty(entry) || entry.address != address)
            continue;
        if (entry.condition == nullptr || VM_DebuggerServices.runCodeFragment == nullptr)
            return true;
        VMBuffer fragment(int32_t(entry.conditionSize), 0, 0, entry.condition, true);
        const double value = VM_DebuggerServices.runCodeFragment(&fragment);
        if (g_bErrorRaised)
        {
            g_bErrorRaised = false;
            return true;
        }
        return value > 0.5;
    }
    return true;
}

// Pauses when the breakpoint says so, then runs the instruction the break
// word stands in for.
uint8_t* Breakpoint(uint8_t* sp, VMExec* context, bool fromVM)
{
    const bool pause = ShouldPause(VM_DecodedOf(context)->words + context->pc - 4);
    if (pause && VM_DebuggerServices.setProfilerPaused != nullptr)
        VM_DebuggerServices.setProfilerPaused(true);
    if (fromVM)
        context->pc -= 4;
    // The instruction run here may move the position like any other.
    VM_MarkMoved(context);
    VM_RemoveBreakpoints();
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
    if (!VM_DebuggerServices.breakpointsSuspended)
        VM_InsertBreakpoints();
    return sp;
}

} // namespace

void VM_InitBreakpoints()
{
    for (VMBreakpoint& entry : VM_BreakpointTable)
        entry = VMBreakpoint{0, VM_BREAKPOINT_EMPTY, 0, nullptr};
}

void VM_InsertBreakpoints()
{
    if (VM_DebuggerServices.breakpointsSuspended)
        return;
    for (const VMBreakpoint& entry : VM_BreakpointTable)
    {
        if (!IsEmpty(entry))
            memcpy(entry.address, &VM_BREAK_WORD, 4);
    }
}

void VM_RemoveBreakpoints()
{
    for (const VMBreakpoint& entry : VM_BreakpointTable)
    {
        if (!IsEmpty(entry))
            memcpy(entry.address, &entry.savedWord, 4);
    }
}

uint8_t* DoBreak(uint32_t word, uint8_t* sp, VMExec* context, bool fromVM)
{
    const int16_t subCode = VM_Immediate(word);
    switch (subCode)
    {
    case VM_BREAK_POINT:
        return Breakpoint(sp, context, fromVM);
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
