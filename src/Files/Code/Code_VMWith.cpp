// The with statement. pushenv resolves the target, saves self and other in a
// with record on the VM stack and makes the first instance self (or jumps to
// the popenv when there is none); each popenv makes the next instance self
// and jumps back to the body, and after the last one restores self and
// other and drops the record. The exit form of popenv leaves from inside the
// body (break, return).
//
// The record, from the stack top down, in 8-byte fields:
//   0, saved other, saved self                      no further instance
//   next, 1, saved other, saved self                one further instance
//   -1, cursor, array, saved other, saved self      further instances in a
//                                                   heap array [0, i1, ...]
//   -2, walk, walk, saved other, saved self         further instances that
//                                                   the world's walk gives
// The cursor points one past the next instance to take. The field above
// the saved pair (0, 1, the array or the walk) tells the record's size
// from its bottom too, so that an exception that leaves code whose stack is
// known only from its start can step over the record (Code_VMStackMap).
//
// A block over all instances or an object's takes them through the
// world's walk (WorldServices::withWalkBegin), which copies none of them:
// a game may have filled its memory with the instances its block walks.
// The array form serves the rest (the instances a world without that walk
// names).
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_InstanceLookup.h"
#include "Files/Code/Code_VMOperators.h"
#include "Platform/MemoryManager.h"

#include <unordered_set>
#include <vector>

namespace
{

constexpr int64_t kArrayState = -1;
constexpr int64_t kWalkState = -2;
// The field under `next` while one further instance waits; it becomes the
// 0 of the shorter record when that instance runs.
constexpr int64_t kOneMoreMark = 1;
constexpr int32_t kNoRecordBytes = 24;
constexpr int32_t kOneMoreBytes = 32;
constexpr int32_t kArrayRecordBytes = 40;

inline int64_t Field(const uint8_t* p)
{
    return VMStack_I64(p);
}
inline void PutField(uint8_t* p, int64_t v)
{
    memcpy(p, &v, 8);
}
inline ZrObjectBase* FieldObject(const uint8_t* p)
{
    return static_cast<ZrObjectBase*>(VMStack_Ptr(p));
}

inline void JumpTo(VMExec* context, int32_t target)
{
    VM_JumpTo(context, target);
}
inline int32_t WithTarget(const VMExec* context, uint32_t word)
{
    return context->currentPc + 4 * VM_BranchOffset(word);
}

// The heap arrays and walks of the with records on the VM stacks. A
// record's place is kept as its distance from its stack's end, since a
// stack moves when it grows; when an exception or the end of a run
// discards part of a stack, the arrays and walks of the records that lay
// there are let go.
struct HeapArrayRecord
{
    VMExec* context;
    int64_t distanceFromEnd;
    ZrObjectBase** array; // or null, with a walk
    void* walk;
};
std::vector<HeapArrayRecord> g_HeapArrays;

void LetGo(const HeapArrayRecord& record)
{
    if (record.walk != nullptr)
        g_WorldServices.withWalkEnd(record.walk);
    else
        MemFree(record.array);
}

void FreeUnwoundArrays(VMExec* context, const uint8_t* keepFrom);

// The unwind hook stands while a record is kept: every run's end calls it,
// and almost no run made an array on the heap.
void RecordHeapArray(const HeapArrayRecord& record)
{
    g_HeapArrays.push_back(record);
    VM_StackUnwindHook = FreeUnwoundArrays;
}
void ForgetHeapArray(size_t i)
{
    g_HeapArrays[i] = g_HeapArrays.back();
    g_HeapArrays.pop_back();
    if (g_HeapArrays.empty() && VM_StackUnwindHook == FreeUnwoundArrays)
        VM_StackUnwindHook = nullptr;
}

const uint8_t* StackEnd(const VMExec* context)
{
    return context->block + context->stackSize;
}

// Lets go of a record's array or walk (`state`, either).
void FreeHeapArray(void* state)
{
    for (size_t i = 0; i < g_HeapArrays.size(); ++i)
    {
        const HeapArrayRecord r = g_HeapArrays[i];
        if (r.array == state || r.walk == state)
        {
            ForgetHeapArray(i);
            LetGo(r);
            return;
        }
    }
    MemFree(state);
}

void FreeUnwoundArrays(VMExec* context, const uint8_t* keepFrom)
{
    const int64_t keptDistance = StackEnd(context) - keepFrom;
    for (size_t i = 0; i < g_HeapArrays.size();)
    {
        const HeapArrayRecord r = g_HeapArrays[i];
        if (r.context == context && r.distanceFromEnd > keptDistance)
        {
            ForgetHeapArray(i);
            LetGo(r);
            continue;
        }
        ++i;
    }
}

// Collects the instances a target names, in order; an instance found again
// moves to the end and counts once.
std::vector<ZrObjectBase*> CollectInstances(int32_t target)
{
    std::vector<ZrObjectBase*> found;
    Instance_VisitTarget(
        target,
        [](ZrObjectBase* instance, void* user) -> bool
        {
            static_cast<std::vector<ZrObjectBase*>*>(user)->push_back(instance);
            return true;
        },
        &found);
    if (found.size() < 2)
        return found;
    std::unordered_set<ZrObjectBase*> seen;
    std::vector<ZrObjectBase*> unique;
    for (auto it = found.rbegin(); it != found.rend(); ++it)
    {
        if (seen.insert(*it).second)
            unique.push_back(*it);
    }
    return std::vector<ZrObjectBase*>(unique.rbegin(), unique.rend());
}

// Pushes the record for these instances and makes the first one self.
uint8_t* BeginWith(uint32_t word, uint8_t* sp, VMExec* context, ZrObjectBase* const* instances, size_t n)
{
    ZrObjectBase* oldSelf = context->self;
    ZrObjectBase* oldOther = context->other;
    if (n <= 1)
    {
        sp -= kNoRecordBytes;
        PutField(sp, 0);
        VMStack_PutPtr(sp + 8, oldOther);
        VMStack_PutPtr(sp + 16, oldSelf);
        if (n == 0)
        {
            JumpTo(context, WithTarget(context, word));
            return sp;
        }
        context->self = instances[0];
        context->other = oldSelf;
        return sp;
    }
    if (n == 2)
    {
        sp -= kOneMoreBytes;
        VMStack_PutPtr(sp, instances[1]);
        PutField(sp + 8, kOneMoreMark);
        VMStack_PutPtr(sp + 16, oldOther);
        VMStack_PutPtr(sp + 24, oldSelf);
        context->self = instances[0];
        context->other = oldSelf;
        return sp;
    }
    // The block runs the instances from the last one back to the first.
    auto** array = static_cast<ZrObjectBase**>(MemAlloc(sizeof(ZrObjectBase*) * n));
    if (array == nullptr)
    {
        FatalError(context, "DoPushEnv :: Execution Error - no memory for %d instances", int(n));
        return sp;
    }
    array[0] = nullptr;
    for (size_t i = 1; i < n; ++i)
        array[i] = instances[i - 1];
    sp -= kArrayRecordBytes;
    RecordHeapArray({context, StackEnd(context) - sp, array, nullptr});
    PutField(sp, kArrayState);
    VMStack_PutPtr(sp + 8, array + n);
    VMStack_PutPtr(sp + 16, array);
    VMStack_PutPtr(sp + 24, oldOther);
    VMStack_PutPtr(sp + 32, oldSelf);
    context->self = instances[n - 1];
    context->other = oldSelf;
    return sp;
}

uint8_t* BeginWith(uint32_t word, uint8_t* sp, VMExec* context, const std::vector<ZrObjectBase*>& instances)
{
    return BeginWith(word, sp, context, instances.data(), instances.size());
}

// A block over all instances or an object's, through the world's walk,
// which gives them last to first: the first it gives runs first, as the
// array's last does; two or fewer take the shorter records, in the order
// they were met.
uint8_t* BeginWalk(uint32_t word, uint8_t* sp, VMExec* context, int32_t target)
{
    int64_t count = 0;
    void* walk = g_WorldServices.withWalkBegin(target, &count);
    ZrObjectBase* first = count > 0 ? g_WorldServices.withWalkNext(walk) : nullptr;
    if (count < 3 || first == nullptr)
    {
        ZrObjectBase* met[2] = {nullptr, first};
        if (count == 2)
            met[0] = g_WorldServices.withWalkNext(walk);
        g_WorldServices.withWalkEnd(walk);
        if (met[0] == nullptr)
            return BeginWith(word, sp, context, met + 1, first != nullptr ? 1 : 0);
        return BeginWith(word, sp, context, met, 2);
    }
    ZrObjectBase* oldSelf = context->self;
    ZrObjectBase* oldOther = context->other;
    sp -= kArrayRecordBytes;
    RecordHeapArray({context, StackEnd(context) - sp, nullptr, walk});
    PutField(sp, kWalkState);
    VMStack_PutPtr(sp + 8, walk);
    VMStack_PutPtr(sp + 16, walk);
    VMStack_PutPtr(sp + 24, oldOther);
    VMStack_PutPtr(sp + 32, oldSelf);
    context->self = first;
    context->other = oldSelf;
    return sp;
}

// The record's saved pair back in place; returns the position above it.
uint8_t* EndWith(uint8_t* savedPair, VMExec* context)
{
    context->other = FieldObject(savedPair);
    context->self = FieldObject(savedPair + 8);
    return savedPair + 16;
}

// popenv without a record beneath it (code that left its with-block some
// other way) would read the frame above: refused.
bool RecordFits(VMExec* context, const uint8_t* sp, int32_t bytes)
{
    if (VMStack_Depth(context, sp) >= bytes)
        return true;
    FatalError(context, "DoPopEnv :: Execution Error - no with-block on the stack");
    return false;
}

} // namespace

int32_t VM_WithRecordBytes(const uint8_t* top)
{
    const int64_t state = Field(top);
    return state == 0                                  ? kNoRecordBytes
           : state == kArrayState || state == kWalkState ? kArrayRecordBytes
                                                         : kOneMoreBytes;
}

int32_t VM_WithRecordBytesBelow(const uint8_t* end)
{
    const int64_t above = Field(end - kNoRecordBytes);
    return above == 0 ? kNoRecordBytes : above == kOneMoreMark ? kOneMoreBytes : kArrayRecordBytes;
}

int32_t VM_WithHeapArraysLive()
{
    return int32_t(g_HeapArrays.size());
}

void VM_ForEachWithInstanceToRun(void (*visit)(const void* instance, void* user), void* user)
{
    for (const HeapArrayRecord& r : g_HeapArrays)
    {
        // The instances a walk has still to run, and those it holds a
        // place at.
        if (r.walk != nullptr)
        {
            g_WorldServices.withWalkHeld(r.walk, visit, user);
            continue;
        }
        // The record's cursor points at the running instance's slot; the
        // ones before it, down to the 0 in slot 0, are still to run.
        const uint8_t* record = StackEnd(r.context) - r.distanceFromEnd;
        auto* const* cursor = static_cast<ZrObjectBase* const*>(VMStack_Ptr(record + 8));
        for (ZrObjectBase* const* at = r.array + 1; at < cursor; ++at)
            visit(*at, user);
    }
}

uint8_t* DoPushEnv(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    VMTakenValues taken;
    if (VM_PushEnvIsStruct(word))
    {
        VMStack_Load(&taken.v[0], sp);
        sp += 16;
        if (taken.v[0].kind != KIND_OBJECT)
        {
            RuntimeError("FOo");
            return sp;
        }
        return BeginWith(word, sp, context, &taken.v[0].obj, 1);
    }

    int32_t target = VMStack_I32(sp);
    sp += 4;
    if (target == VM_TARGET_STACK)
    {
        VMStack_Load(&taken.v[0], sp);
        sp += 16;
        switch (taken.v[0].kind)
        {
        case KIND_REAL:
        case KIND_STRING:
        case KIND_INT32:
        case KIND_INT64:
        case KIND_BOOL:
            target = ValueToInt32(&taken.v[0]);
            break;
        case KIND_OBJECT:
        {
            // The object itself: a struct or an instance.
            std::vector<ZrObjectBase*> one;
            if (taken.v[0].obj != nullptr)
                one.push_back(taken.v[0].obj);
            return BeginWith(word, sp, context, one);
        }
        default:
            RuntimeError("invalid with reference");
            return sp;
        }
    }

    if (g_WorldServices.withWalkBegin != nullptr &&
        (target == VM_TARGET_ALL || (target >= 0 && target <= VM_TARGET_OBJECT_LAST)))
        return BeginWalk(word, sp, context, target);
    std::vector<ZrObjectBase*> instances;
    switch (target)
    {
    case VM_TARGET_SELF:
    case VM_TARGET_BUILTIN:
        instances.push_back(context->self);
        break;
    case VM_TARGET_OTHER:
        instances.push_back(context->other);
        break;
    case VM_TARGET_GLOBAL:
        RuntimeError("Cannot use global in with statement");
        return sp;
    case VM_TARGET_LOCAL:
        RuntimeError("Cannot use local in with statement");
        return sp;
    case VM_TARGET_ALL:
        instances = CollectInstances(target);
        break;
    default:
        if (target >= 0 && target <= VM_TARGET_OBJECT_LAST)
        {
            instances = CollectInstances(target);
        }
        else if (target >= VM_TARGET_INSTANCE_BASE)
        {
            instances = CollectInstances(target);
            // A deactivated instance is found by its id but runs no with-block.
            if (!instances.empty() && !Instance_IsActive(instances[0]))
                instances.clear();
        }
        // noone, -8 and every other negative target name no instance.
        break;
    }
    return BeginWith(word, sp, context, instances);
}

uint8_t* DoPopEnv(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    if (!RecordFits(context, sp, kNoRecordBytes))
        return sp;
    const int64_t state = Field(sp);
    if (VM_PopEnvIsExit(word))
    {
        // Leaving from inside the body: the instances not yet run are dropped.
        if (state == kArrayState || state == kWalkState)
        {
            if (!RecordFits(context, sp, kArrayRecordBytes))
                return sp;
            FreeHeapArray(VMStack_Ptr(sp + 16));
            return EndWith(sp + 24, context);
        }
        // (A waiting instance and the mark under it.)
        const int32_t bytes = state == 0 ? kNoRecordBytes : kOneMoreBytes;
        if (!RecordFits(context, sp, bytes))
            return sp;
        return EndWith(sp + bytes - 16, context);
    }
    if (state == 0)
        return EndWith(sp + 8, context);
    if (state == kWalkState)
    {
        if (!RecordFits(context, sp, kArrayRecordBytes))
            return sp;
        void* walk = VMStack_Ptr(sp + 8);
        if (ZrObjectBase* next = g_WorldServices.withWalkNext(walk))
        {
            context->self = next;
            JumpTo(context, WithTarget(context, word));
            return sp;
        }
        FreeHeapArray(walk);
        return EndWith(sp + 24, context);
    }
    if (state == kArrayState)
    {
        if (!RecordFits(context, sp, kArrayRecordBytes))
            return sp;
        auto** cursor = static_cast<ZrObjectBase**>(VMStack_Ptr(sp + 8)) - 1;
        ZrObjectBase* next = *cursor;
        if (next != nullptr)
        {
            VMStack_PutPtr(sp + 8, cursor);
            context->self = next;
            JumpTo(context, WithTarget(context, word));
            return sp;
        }
        FreeHeapArray(VMStack_Ptr(sp + 16));
        return EndWith(sp + 24, context);
    }
    // One further instance: it runs, and the record shrinks to its end.
    if (!RecordFits(context, sp, kOneMoreBytes))
        return sp;
    context->self = FieldObject(sp);
    PutField(sp + 8, 0);
    JumpTo(context, WithTarget(context, word));
    return sp + 8;
}

void VM_ResetWithState()
{
    for (const HeapArrayRecord& r : g_HeapArrays)
        LetGo(r);
    g_HeapArrays.clear();
    if (VM_StackUnwindHook == FreeUnwoundArrays)
        VM_StackUnwindHook = nullptr;
}
