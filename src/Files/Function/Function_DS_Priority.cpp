// The ds_priority_* builtins.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_DS.h"
#include "Files/Support/Support_DsPriority.h"

namespace
{

// Implements the script builtins for priority queues, each a CDS_Priority held in the shared
// container tables under an integer index. Nearly every call turns its index into a pointer
// through PriorityOf, does one operation on the queue and wraps the outcome for the script; a null
// pointer skips the operation and leaves a default result. Unlike the map builtins, these
// functions take no DsMutexScope themselves. DS_RegisterPriorityFunctions binds them to their
// script names.
CDS_Priority* PriorityOf(int32_t index)
{
    return DS_Require(DsPriority_Find(index));
}

double DsPriorityCreate()
{
    return double(DS_NewIndex(DS_KIND_PRIORITY, new CDS_Priority()));
}

void DsPriorityDestroy(int32_t index)
{
    // The queue must exist, so an index whose queue is already destroyed goes through DS_Require
    // like any other bad one. DsMapDestroy lets that case pass silently.
    if (PriorityOf(index) != nullptr)
        DS_Destroy(DS_KIND_PRIORITY, index);
}

void DsPriorityClear(int32_t index)
{
    if (CDS_Priority* queue = PriorityOf(index))
        queue->Clear();
}

void DsPriorityCopy(int32_t destination, int32_t source)
{
    CDS_Priority* to = PriorityOf(destination);
    // Skipping the second lookup when the first fails keeps a call with two bad indices to one
    // failure, the destination's.
    const CDS_Priority* from = to != nullptr ? PriorityOf(source) : nullptr;
    if (from != nullptr)
        to->Assign(from);
}

double DsPrioritySize(int32_t index)
{
    const CDS_Priority* queue = PriorityOf(index);
    return queue != nullptr ? double(queue->Size()) : 0.0;
}

double DsPriorityEmpty(int32_t index)
{
    const CDS_Priority* queue = PriorityOf(index);
    // A missing queue answers 0, the same as a queue that holds something.
    return queue != nullptr && queue->Empty() ? 1.0 : 0.0;
}

void DsPriorityAdd(int32_t index, const RValue& value, const RValue& priority)
{
    if (CDS_Priority* queue = PriorityOf(index))
        queue->Add(&value, &priority);
}

void DsPriorityChangePriority(int32_t index, const RValue& value, const RValue& priority)
{
    if (CDS_Priority* queue = PriorityOf(index))
        queue->ChangePriority(&value, &priority);
}

RValue DsPriorityFindPriority(int32_t index, const RValue& value)
{
    const CDS_Priority* queue = PriorityOf(index);
    // The stored priority is looked up by value, and a missing queue gives the same result as a
    // null from FindPriority.
    return DS_ValueResult(queue != nullptr ? queue->FindPriority(&value) : nullptr);
}

void DsPriorityDeleteValue(int32_t index, const RValue& value)
{
    if (CDS_Priority* queue = PriorityOf(index))
        queue->DeleteValue(&value);
}

// The removed value; the real 0 when the queue is empty.
RValue DsPriorityDeleteMin(int32_t index)
{
    RValue r;
    // Undefined is the answer when there is no queue, which keeps that case apart from the 0 of an
    // empty one. The kind is returned as DeleteMin leaves it, with no masking as in
    // DsQueueDequeue.
    RValue_SetUndefined(&r);
    if (CDS_Priority* queue = PriorityOf(index))
        queue->DeleteMin(&r);
    return r;
}

RValue DsPriorityFindMin(int32_t index)
{
    const CDS_Priority* queue = PriorityOf(index);
    // Reads the value through a const pointer and leaves the queue as it is, where
    // DsPriorityDeleteMin removes the value it returns.
    return DS_ValueResult(queue != nullptr ? queue->FindMin() : nullptr);
}

RValue DsPriorityDeleteMax(int32_t index)
{
    RValue r;
    // Set up as in DsPriorityDeleteMin: r stays undefined when DeleteMax is not reached.
    RValue_SetUndefined(&r);
    if (CDS_Priority* queue = PriorityOf(index))
        queue->DeleteMax(&r);
    return r;
}

RValue DsPriorityFindMax(int32_t index)
{
    const CDS_Priority* queue = PriorityOf(index);
    return DS_ValueResult(queue != nullptr ? queue->FindMax() : nullptr);
}

RValue DsPriorityWrite(int32_t index)
{
    const CDS_Priority* queue = PriorityOf(index);
    return DS_TextResult(queue != nullptr ? queue->WriteToString() : nullptr);
}

// (idx, text [, legacy]): here the third argument is read as a bool.
void DsPriorityRead(BuiltinCall& call, int32_t index, const char* text)
{
    // With fewer than three arguments the flag is false and args[2] is not touched. The flag is
    // converted before PriorityOf runs, so the queue pointer is used right after its lookup with
    // no conversion in between.
    const bool legacy = call.argc >= 3 && GetArgBool(call.args, 2);
    if (CDS_Priority* queue = PriorityOf(index))
        queue->ReadFromString(text, legacy);
}

} // namespace

void DS_RegisterPriorityFunctions()
{
    // The optional third argument of ds_priority_read is found through call.argc, which is why
    // DsPriorityRead takes the whole call besides its typed parameters.
    RegisterBuiltin("ds_priority_create", Builtin_Bind<DsPriorityCreate>, 0);
    RegisterBuiltin("ds_priority_destroy", Builtin_Bind<DsPriorityDestroy>, 1);
    RegisterBuiltin("ds_priority_clear", Builtin_Bind<DsPriorityClear>, 1);
    RegisterBuiltin("ds_priority_copy", Builtin_Bind<DsPriorityCopy>, 2);
    RegisterBuiltin("ds_priority_size", Builtin_Bind<DsPrioritySize>, 1);
    RegisterBuiltin("ds_priority_empty", Builtin_Bind<DsPriorityEmpty>, 1);
    RegisterBuiltin("ds_priority_add", Builtin_Bind<DsPriorityAdd>, 3);
    RegisterBuiltin("ds_priority_change_priority", Builtin_Bind<DsPriorityChangePriority>, 3);
    RegisterBuiltin("ds_priority_find_priority", Builtin_Bind<DsPriorityFindPriority>, 2);
    RegisterBuiltin("ds_priority_delete_value", Builtin_Bind<DsPriorityDeleteValue>, 2);
    RegisterBuiltin("ds_priority_delete_min", Builtin_Bind<DsPriorityDeleteMin>, 1);
    RegisterBuiltin("ds_priority_find_min", Builtin_Bind<DsPriorityFindMin>, 1);
    RegisterBuiltin("ds_priority_delete_max", Builtin_Bind<DsPriorityDeleteMax>, 1);
    RegisterBuiltin("ds_priority_find_max", Builtin_Bind<DsPriorityFindMax>, 1);
    RegisterBuiltin("ds_priority_write", Builtin_Bind<DsPriorityWrite>, 1);
    RegisterBuiltin("ds_priority_read", Builtin_Bind<DsPriorityRead>, 2);
}
