// The ds_queue_* builtins.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_DS.h"
#include "Files/Support/Support_DsQueue.h"

namespace
{

// Implements the script builtins for first-in, first-out queues, each a CDS_Queue kept in the
// shared container tables under an integer index. A call resolves its index through QueueOf and
// does its one operation only if a queue came back; otherwise it returns a default. Enqueue and
// read also take the raw call, because their argument count varies.
CDS_Queue* QueueOf(int32_t index)
{
    return DS_Require(DsQueue_Find(index));
}

double DsQueueCreate()
{
    return double(DS_NewIndex(DS_KIND_QUEUE, new CDS_Queue()));
}

void DsQueueDestroy(int32_t index)
{
    // Looking the queue up first means DS_Destroy is reached only for an index that names an
    // existing queue.
    if (QueueOf(index) != nullptr)
        DS_Destroy(DS_KIND_QUEUE, index);
}

void DsQueueClear(int32_t index)
{
    if (CDS_Queue* queue = QueueOf(index))
        queue->Clear();
}

void DsQueueCopy(int32_t destination, int32_t source)
{
    CDS_Queue* to = QueueOf(destination);
    const CDS_Queue* from = to != nullptr ? QueueOf(source) : nullptr;
    if (from != nullptr)
        to->Assign(from);
}

double DsQueueSize(int32_t index)
{
    const CDS_Queue* queue = QueueOf(index);
    return queue != nullptr ? double(queue->Size()) : 0.0;
}

double DsQueueEmpty(int32_t index)
{
    const CDS_Queue* queue = QueueOf(index);
    return queue != nullptr && queue->Empty() ? 1.0 : 0.0;
}

// (idx, value, value ...); without a value nothing happens.
void DsQueueEnqueue(BuiltinCall& call, int32_t index)
{
    CDS_Queue* queue = QueueOf(index);
    // The values start behind the index: a call (q, a, b, c) has argc 4 and passes 3 values from
    // args[1]. The index is looked up even when no value follows, so a bad one is still noticed.
    if (queue != nullptr && call.argc > 1)
        queue->EnqueueAll(&call.args[1], call.argc - 1);
}

RValue DsQueueDequeue(int32_t index)
{
    RValue r;
    // Stays the result when there is no queue to take a value from.
    RValue_SetUndefined(&r);
    if (CDS_Queue* queue = QueueOf(index))
        queue->Dequeue(&r);
    // Drops flag bits that were stored with the value, so the script gets its base kind only.
    r.kind &= KIND_MASK;
    return r;
}

RValue DsQueueHead(int32_t index)
{
    const CDS_Queue* queue = QueueOf(index);
    // Only reads the value; DsQueueDequeue is the call that removes one.
    return DS_ValueResult(queue != nullptr ? queue->Head() : nullptr);
}

RValue DsQueueTail(int32_t index)
{
    const CDS_Queue* queue = QueueOf(index);
    return DS_ValueResult(queue != nullptr ? queue->Tail() : nullptr);
}

RValue DsQueueWrite(int32_t index)
{
    const CDS_Queue* queue = QueueOf(index);
    return DS_TextResult(queue != nullptr ? queue->WriteToString() : nullptr);
}

void DsQueueRead(BuiltinCall& call, int32_t index, const char* text)
{
    if (CDS_Queue* queue = QueueOf(index))
        queue->ReadFromString(text, DS_LegacyArg(call));
}

} // namespace

void DS_RegisterQueueFunctions()
{
    RegisterBuiltin("ds_queue_create", Builtin_Bind<DsQueueCreate>, 0);
    RegisterBuiltin("ds_queue_destroy", Builtin_Bind<DsQueueDestroy>, 1);
    RegisterBuiltin("ds_queue_clear", Builtin_Bind<DsQueueClear>, 1);
    RegisterBuiltin("ds_queue_copy", Builtin_Bind<DsQueueCopy>, 2);
    RegisterBuiltin("ds_queue_size", Builtin_Bind<DsQueueSize>, 1);
    RegisterBuiltin("ds_queue_empty", Builtin_Bind<DsQueueEmpty>, 1);
    RegisterBuiltin("ds_queue_enqueue", Builtin_Bind<DsQueueEnqueue>, -1);
    RegisterBuiltin("ds_queue_dequeue", Builtin_Bind<DsQueueDequeue>, 1);
    RegisterBuiltin("ds_queue_head", Builtin_Bind<DsQueueHead>, 1);
    RegisterBuiltin("ds_queue_tail", Builtin_Bind<DsQueueTail>, 1);
    RegisterBuiltin("ds_queue_write", Builtin_Bind<DsQueueWrite>, 1);
    RegisterBuiltin("ds_queue_read", Builtin_Bind<DsQueueRead>, 2);
}
