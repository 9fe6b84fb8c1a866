// Loops made only of fused runs, run whole by one handler.
//
// A counted loop compiles to a comparison and its branch, then a few
// arithmetic runs stored into locals or instance variables, the last one
// followed by a branch back to the comparison (or the comparison sits at the
// bottom and branches back to the body). The fused handlers (and the store
// into an instance variable's own handler) already do each run at once;
// between them the run loop still saves the position, checks for a pending
// resume and for the stack's bounds, and reads the position back. None of
// that can change while only such runs over reals execute: they raise
// nothing, leave the stack as it is and call nothing. So the decoder records
// such a loop (the runs from its top until one branches back there) and puts
// DoLoop at the top. DoLoop finds the member cells of the runs' operands and
// stores once, then goes round the loop itself, doing exactly what those
// handlers do. At the first run whose operands are not both reals (or that
// meets NaN in a comparison, or whose store would replace anything but a
// plain value without a reference) it stops and the code goes on at that
// run's start through the ordinary handlers, which give the general result;
// a branch out of the loop moves the code to its target.
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Epsilon.h"
#include "Files/Code/Code_VMAccess.h"
#include "Files/Code/Code_VMOperators.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Platform/MemoryManager.h"

#include <cstring>

namespace
{

constexpr const char* kAllocTag = "Files/Code/VMLoop";
// Longer bodies are left to the single runs.
constexpr int kMaxLoopRuns = 16;

enum LoopCode : uint8_t
{
    // VM_CMP_LT ... VM_CMP_GT for comparisons
    LOOP_ADD = 16,
    LOOP_SUB,
    LOOP_MUL,
};

// Where the code goes after a run.
enum LoopGo : uint8_t
{
    GO_NEXT, // the run after it
    GO_TOP,  // the loop's first run
    GO_RUN,  // another run of the loop (a branch inside the body)
    GO_OUT   // out of the loop
};

struct LoopRun
{
    VMFusedOperand operand[2];
    RValue constant[2]; // a constant operand as the value the run reads
    int32_t storeTarget; // where an arithmetic run stores: a local, self or other
    int32_t storeId;     // and the variable
    int32_t pc;         // the run's first instruction
    int32_t target[2];  // [0] no branch taken, [1] the branch taken: GO_OUT's offset, GO_RUN's run
    uint8_t go[2];      // LoopGo, as target
    uint8_t code;       // LoopCode
    bool jumpIfTrue;
    bool readsInstance;  // an operand is an instance variable
    bool storesInstance; // the store is into one
};

// Where a run finds its operands and its store while the loop runs.
struct LoopCells
{
    const RValue* a;
    const RValue* b;
    RValue* store;
};

} // namespace

struct VMLoopProgram
{
    int32_t count;
    VMHandler fallback; // the top run's own handler
    LoopRun runs[1];    // count of them
};

struct VMLoopTable
{
    VMLoopProgram** at; // by instruction index, null where no loop starts
};

namespace
{

uint32_t WordAt(const uint8_t* words, int32_t offset)
{
    uint32_t w;
    memcpy(&w, words + offset, 4);
    return w;
}

size_t ProgramBytes(int32_t count)
{
    return (offsetof(VMLoopProgram, runs) + sizeof(LoopRun) * size_t(count) + 15) & ~size_t(15);
}

int32_t BranchTarget(const uint8_t* words, int32_t branchAt)
{
    return branchAt + 4 * VM_BranchOffset(WordAt(words, branchAt));
}

// The runs of the loop whose top is at `top` into runs; their count, or 0
// when the code there is no such loop.
int32_t DescribeLoop(const uint8_t* words, int32_t size, int32_t top, LoopRun* runs)
{
    int32_t count = 0;
    bool closed = false;
    for (int32_t pc = top; !closed;)
    {
        VMFusedRun run;
        if (count == kMaxLoopRuns || !VM_DescribeFusedRun(words, pc, size, &run))
            return 0;
        // A builtin variable of self has no cell for the loop to read: the
        // runs' own handlers read it.
        if (run.a.leaf == LEAF_SELF_FIELD || run.b.leaf == LEAF_SELF_FIELD)
            return 0;
        LoopRun& r = runs[count];
        memset(static_cast<void*>(&r), 0, sizeof r);
        r.operand[0] = run.a;
        r.operand[1] = run.b;
        for (int k = 0; k < 2; ++k)
        {
            RValue_SetReal(&r.constant[k], r.operand[k].constant);
            r.readsInstance = r.readsInstance || r.operand[k].leaf == LEAF_INSTANCE;
        }
        r.pc = pc;
        r.storeId = run.storeId;
        r.storeTarget = run.storeTarget;
        r.storesInstance = run.storeTarget == VM_TARGET_SELF || run.storeTarget == VM_TARGET_OTHER;
        r.jumpIfTrue = run.jumpIfTrue;
        r.go[0] = GO_NEXT;
        r.go[1] = GO_OUT;
        r.target[0] = r.target[1] = run.end;
        switch (run.kind)
        {
        case VMFusedRun::COMPARE:
            r.code = run.op;
            r.target[1] = BranchTarget(words, run.branchAt);
            if (r.target[1] == top)
            {
                // At the bottom: back to the top when taken, out when not.
                r.go[1] = GO_TOP;
                r.go[0] = GO_OUT;
                closed = true;
            }
            break;
        case VMFusedRun::STORE:
        case VMFusedRun::STORE_THEN_BRANCH:
            r.code = run.op == VM_OP_ADD ? LOOP_ADD : run.op == VM_OP_SUB ? LOOP_SUB : LOOP_MUL;
            if (run.kind == VMFusedRun::STORE_THEN_BRANCH)
            {
                // The body's end: only a branch back to the top is part
                // of the loop.
                if (BranchTarget(words, run.branchAt) != top)
                    return 0;
                r.go[0] = GO_TOP;
                closed = true;
            }
            break;
        }
        pc = run.end;
        ++count;
    }
    // Branches to the start of another run of the loop stay inside it.
    for (int32_t i = 0; i < count; ++i)
        for (int k = 0; k < 2; ++k)
            if (runs[i].go[k] == GO_OUT)
                for (int32_t j = 0; j < count; ++j)
                    if (runs[j].pc == runs[i].target[k])
                    {
                        runs[i].go[k] = j == 0 ? GO_TOP : j == i + 1 ? GO_NEXT : GO_RUN;
                        runs[i].target[k] = j;
                    }
    return count;
}

// Where a run reads an operand: a constant's own value, a local's cached
// cell, an argument or an own instance variable; null when the run's own
// handler would not find it that way now.
const RValue* OperandCell(const LoopRun& run, int k, VMExec* context)
{
    const VMFusedOperand& operand = run.operand[k];
    switch (operand.leaf)
    {
    case LEAF_LOCAL:
        return VM_CachedLocal(context, operand.id);
    case LEAF_ARGUMENT:
    {
        const int32_t number = operand.id - context->argumentIdBase;
        return uint32_t(number) < uint32_t(context->argumentCount) ? &context->arguments[number] : nullptr;
    }
    case LEAF_INSTANCE:
        return VM_OwnInstanceMember(context, operand.target, operand.id);
    default:
        return &run.constant[k];
    }
}

// Whether a run's store replaces what its cell holds as the store's own
// handler would.
bool StoreTakes(const LoopRun& run, uint32_t kind)
{
    return !RValue_IsRefKind(kind) && (!run.storesInstance || VM_IsPlainMemberKind(kind));
}

inline bool Compare(uint8_t code, double diff, double e)
{
    switch (code)
    {
    case VM_CMP_LT:
        return VM_RealCompare<VM_CMP_LT>(diff, e);
    case VM_CMP_LE:
        return VM_RealCompare<VM_CMP_LE>(diff, e);
    case VM_CMP_EQ:
        return VM_RealCompare<VM_CMP_EQ>(diff, e);
    case VM_CMP_NE:
        return VM_RealCompare<VM_CMP_NE>(diff, e);
    case VM_CMP_GE:
        return VM_RealCompare<VM_CMP_GE>(diff, e);
    default:
        return VM_RealCompare<VM_CMP_GT>(diff, e);
    }
}

} // namespace

VMLoopTable* VM_FindLoops(const uint8_t* words, int32_t size, VMHandler* handlers, const int32_t* starts,
                          int32_t count)
{
    LoopRun runs[kMaxLoopRuns];
    size_t programBytes = 0;
    for (int32_t k = 0; k < count; ++k)
        if (const int32_t n = DescribeLoop(words, size, starts[k], runs))
            programBytes += ProgramBytes(n);
    if (programBytes == 0)
        return nullptr;
    const size_t indexBytes = (sizeof(VMLoopProgram*) * size_t(count) + 15) & ~size_t(15);
    const size_t tableBytes = (sizeof(VMLoopTable) + 15) & ~size_t(15);
    auto* block = static_cast<uint8_t*>(
        MemoryManager::Alloc(tableBytes + indexBytes + programBytes, kAllocTag, __LINE__, true));
    // Without the memory the runs keep their own handlers.
    if (block == nullptr)
        return nullptr;
    auto* table = reinterpret_cast<VMLoopTable*>(block);
    table->at = reinterpret_cast<VMLoopProgram**>(block + tableBytes);
    uint8_t* next = block + tableBytes + indexBytes;
    for (int32_t k = 0; k < count; ++k)
    {
        const int32_t n = DescribeLoop(words, size, starts[k], runs);
        if (n == 0)
            continue;
        auto* program = reinterpret_cast<VMLoopProgram*>(next);
        next += ProgramBytes(n);
        program->count = n;
        program->fallback = handlers[k];
        memcpy(static_cast<void*>(program->runs), runs, sizeof(LoopRun) * size_t(n));
        table->at[k] = program;
        handlers[k] = DoLoop;
    }
    return table;
}

// Whole loops run inside this function for millions of rounds: it starts on
// a cache line of its own and its loop heads on 32-byte boundaries, so that
// changes elsewhere in the program do not move its inner loops across
// fetch-block boundaries (loop heads only where the compiler takes that
// option for one function).
#if defined(__clang__)
#define DO_LOOP_PLACEMENT __attribute__((aligned(64)))
#else
#define DO_LOOP_PLACEMENT __attribute__((aligned(64), optimize("align-loops=32")))
#endif
DO_LOOP_PLACEMENT uint8_t* DoLoop(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    const VMLoopTable* table = VM_DecodedHeaderOf(context->handlers)->loops;
    const VMLoopProgram* program = table->at[VM_DecodedOf(context)->offsetMap[uint32_t(context->currentPc) >> 2]];
    const int32_t count = program->count;
    LoopCells cells[kMaxLoopRuns];
    for (int32_t i = 0; i < count; ++i)
    {
        const LoopRun& run = program->runs[i];
        LoopCells& c = cells[i];
        c.a = OperandCell(run, 0, context);
        c.b = OperandCell(run, 1, context);
        c.store = run.code < LOOP_ADD                     ? nullptr
                  : run.storeTarget == VM_TARGET_LOCAL ? VM_CachedLocal(context, run.storeId)
                                                       : VM_OwnInstanceMember(context, run.storeTarget, run.storeId);
        // A cell not found yet: the top run goes its own way this time
        // (which finds it for the next).
        if (c.a == nullptr || c.b == nullptr || (run.code >= LOOP_ADD && c.store == nullptr))
            return program->fallback(word, sp, operand, context);
    }
    const double e = g_MathEpsilon;
    int32_t i = 0;
    for (;;)
    {
        const LoopRun& run = program->runs[i];
        const LoopCells& c = cells[i];
        if (__builtin_expect(c.a->kind != KIND_REAL || c.b->kind != KIND_REAL, 0))
            break;
        if (run.readsInstance)
        {
            // What the push's own read leaves behind.
            ArrayIndexError.set = false;
            g_bVariableNoInstance = false;
        }
        int taken = 0;
        if (run.code >= LOOP_ADD)
        {
            // The stores of the runs' own handlers: into a local that
            // holds nothing to release, or into an instance variable
            // holding a plain value (no array, object, pointer, accessor
            // or unset value) and nothing to release either.
            const uint32_t kind = c.store->kind;
            if (__builtin_expect(kind != KIND_REAL, 0) && !StoreTakes(run, kind))
                break;
            const double x = c.a->real, y = c.b->real;
            RValue_SetReal(c.store, run.code == LOOP_ADD ? x + y : run.code == LOOP_SUB ? x - y : x * y);
            if (run.storesInstance)
                ArrayIndexError.set = false;
        }
        else
        {
            const double diff = c.a->real - c.b->real;
            if (__builtin_expect(diff != diff, 0))
                break;
            taken = Compare(run.code, diff, e) == run.jumpIfTrue;
        }
        // Each way is its own branch, so that the next run's address is
        // never waiting for a load.
        switch (run.go[taken])
        {
        case GO_NEXT:
            ++i;
            break;
        case GO_TOP:
            i = 0;
            break;
        case GO_RUN:
            i = run.target[taken];
            break;
        default:
            VM_JumpTo(context, run.target[taken]);
            return sp;
        }
    }
    // The run at i goes the ordinary way: the top one through its own
    // handler now, any other from its start.
    if (i == 0)
        return program->fallback(word, sp, operand, context);
    VM_JumpTo(context, program->runs[i].pc);
    return sp;
}
