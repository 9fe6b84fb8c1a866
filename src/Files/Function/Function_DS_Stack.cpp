// The ds_stack_* builtins.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_DS.h"
#include "Files/Support/Support_DsStack.h"

namespace
{

// Implements the script builtins for last-in, first-out stacks, each a CDS_Stack kept in the
// shared container tables under an integer index. As with queues, StackOf turns the index into a
// pointer, and a null skips the operation and yields the default result. Push and read look at the
// raw call because their argument count varies.
CDS_Stack* StackOf(int32_t index)
{
    return DS_Require(DsStack_Find(index));
}

double DsStackCreate()
{
    return double(DS_NewIndex(DS_KIND_STACK, new CDS_Stack()));
}

void DsStackDestroy(int32_t index)
{
    // An index without a stack stops here, so DS_Destroy only sees existing ones.
    if (StackOf(index) != nullptr)
        DS_Destroy(DS_KIND_STACK, index);
}

void DsStackClear(int32_t index)
{
    if (CDS_Stack* stack = StackOf(index))
        stack->Clear();
}

void DsStackCopy(int32_t destination, int32_t source)
{
    CDS_Stack* to = StackOf(destination);
    const CDS_Stack* from = to != nullptr ? StackOf(source) : nullptr;
    if (from != nullptr)
        to->Assign(from);
}

double DsStackSize(int32_t index)
{
    const CDS_Stack* stack = StackOf(index);
    return stack != nullptr ? double(stack->Size()) : 0.0;
}

double DsStackEmpty(int32_t index)
{
    const CDS_Stack* stack = StackOf(index);
    return stack != nullptr && stack->Empty() ? 1.0 : 0.0;
}

// (idx, value, value ...): without a value the call counts as one with a
// bad index.
void DsStackPush(BuiltinCall& call, int32_t index)
{
    // This test comes before the index is looked up, so a push without values raises even on an
    // existing stack. DsQueueEnqueue does nothing in the same case.
    if (call.argc < 2)
    {
        DS_RaiseNoIndex();
        return;
    }
    CDS_Stack* stack = StackOf(index);
    if (stack != nullptr)
        stack->PushAll(&call.args[1], call.argc - 1);
}

RValue DsStackPop(int32_t index)
{
    RValue r;
    // Gives the call a defined result when no stack is found.
    RValue_SetUndefined(&r);
    if (CDS_Stack* stack = StackOf(index))
        stack->Pop(&r);
    // Removes flag bits kept with the stored value, as DsQueueDequeue does, so that only the base
    // kind reaches the script.
    r.kind &= KIND_MASK;
    return r;
}

RValue DsStackTop(int32_t index)
{
    const CDS_Stack* stack = StackOf(index);
    // Leaves the value on the stack; DsStackPop takes it off.
    return DS_ValueResult(stack != nullptr ? stack->Top() : nullptr);
}

RValue DsStackWrite(int32_t index)
{
    const CDS_Stack* stack = StackOf(index);
    return DS_TextResult(stack != nullptr ? stack->WriteToString() : nullptr);
}

void DsStackRead(BuiltinCall& call, int32_t index, const char* text)
{
    if (CDS_Stack* stack = StackOf(index))
        stack->ReadFromString(text, DS_LegacyArg(call));
}

} // namespace

void DS_RegisterStackFunctions()
{
    // ds_stack_push is registered with -1 because it accepts any number of values; DsStackPush
    // checks the count itself.
    RegisterBuiltin("ds_stack_create", Builtin_Bind<DsStackCreate>, 0);
    RegisterBuiltin("ds_stack_destroy", Builtin_Bind<DsStackDestroy>, 1);
    RegisterBuiltin("ds_stack_clear", Builtin_Bind<DsStackClear>, 1);
    RegisterBuiltin("ds_stack_copy", Builtin_Bind<DsStackCopy>, 2);
    RegisterBuiltin("ds_stack_size", Builtin_Bind<DsStackSize>, 1);
    RegisterBuiltin("ds_stack_empty", Builtin_Bind<DsStackEmpty>, 1);
    RegisterBuiltin("ds_stack_push", Builtin_Bind<DsStackPush>, -1);
    RegisterBuiltin("ds_stack_pop", Builtin_Bind<DsStackPop>, 1);
    RegisterBuiltin("ds_stack_top", Builtin_Bind<DsStackTop>, 1);
    RegisterBuiltin("ds_stack_write", Builtin_Bind<DsStackWrite>, 1);
    RegisterBuiltin("ds_stack_read", Builtin_Bind<DsStackRead>, 2);
}
