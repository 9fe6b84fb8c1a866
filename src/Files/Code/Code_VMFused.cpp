// Specialised handlers for runs of instructions that compiled code emits
// over and over:
//
//   push a, push b, set k, bt/bf           compare and branch (and the
//                                          instruction where it goes on)
//   push a, push b, add/sub/mul            arithmetic
//   push a, push b, add/sub/mul, pop local arithmetic into a local (and
//                                          the instruction after it)
//   push a, push b, add/sub/mul, pop local, b    the same, then the branch
//                                                (and the instruction there)
//   b                                            the branch and the
//                                                instruction there
//   push a, push b, add/sub/mul, call script     the call at once
//   push a, push b, add/sub/mul, ret.v           the return at once
//   push variable, ret.v                         the return at once
//
// (String constants made values, push.s K, conv.s.v, and the same pair
// followed by a struct literal's call.i, are joined in Code_VMPush.cpp;
// the literal calls' own handlers are in Code_VMCall.cpp.)
//
// where each push reads a local (push.l.v, or push.v local.x), an argument
// (push.v argument.argumentN), an instance variable of self or other
// (push.v self.x, push.v other.x) or a constant (push.e, push.i.e, push.i,
// push.d, and push.e or push.i followed by conv.i.v), in whichever of these
// shapes a compiler emits. The pre-decoder puts
// one of these at the first push; the instructions after it keep their own
// handlers. When both operands are reals (or constants) the handler does the
// whole run and moves past it; in every other case it runs only the first
// push, through the handler that would otherwise stand there, and the rest
// follows one instruction at a time. So the result is always that of the
// single instructions. A whole run that leaves the stack as it found it (a
// compare and branch, a store) goes on at once with the instruction where
// it ends (VM_GoOnAt, or VM_JumpAndRun where the pre-decoder let it), so
// that a body of such runs passes from handler to handler without the run
// loop.
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Epsilon.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/Code_VMAccess.h"
#include "Files/Code/Code_VMOperators.h"

#include <algorithm>
#include <array>
#include <functional>
#include <cstring>
#include <utility>

namespace
{

enum FusedOp
{
    OP_ADD,
    OP_SUB,
    OP_MUL,
};

inline uint32_t WordAt(const uint8_t* p)
{
    uint32_t w;
    memcpy(&w, p, 4);
    return w;
}

template <int L> constexpr int LeafBytes()
{
    return VM_FusedLeafSize(L);
}

// How an instance variable leaf finds its member: only at the slot guessed
// for its id (no search, so the handler's quick body calls nothing), or
// also by a search (the out-of-line body that a missed guess leads to).
enum MemberLookup
{
    GUESSED_ONLY,
    SEARCHED
};

// The own member cell of holder (self or other, maybe null) for the id of
// no builtin instance variable: at the guessed slot only, or also by a
// search (VM_OwnInstanceMember with its tests of target and id made by the
// caller).
template <int Lookup> __attribute__((always_inline)) inline RValue* OwnMember(const ZrObjectBase* holder, int32_t id)
{
    if (holder == nullptr)
        return nullptr;
    if constexpr (Lookup == SEARCHED)
        return VM_PeekMember(holder, id);
    else
        return holder->m_members != nullptr ? VM_GuessedMember(holder->m_members, id) : nullptr;
}

// The leaf's number when it is a real (or a constant); false otherwise
// (with GUESSED_ONLY also for an instance variable not at its guessed slot).
// Always inline: every fused handler's quick body is built around it.
template <int L, int Lookup = SEARCHED>
__attribute__((always_inline)) inline bool LeafValue(const uint8_t* at, const VMExec* context, double* out)
{
    if constexpr (L == LEAF_CONSTANT || L == LEAF_CONSTANT_CONV)
    {
        *out = double(VM_Immediate(WordAt(at)));
        return true;
    }
    else if constexpr (L == LEAF_INT32 || L == LEAF_INT32_CONV)
    {
        *out = double(int32_t(WordAt(at + 4)));
        return true;
    }
    else if constexpr (L == LEAF_DOUBLE)
    {
        memcpy(out, at + 4, sizeof(double));
        return true;
    }
    else if constexpr (L == LEAF_LOCAL)
    {
        const RValue* member = VM_CachedLocal(context, int32_t(VM_VarId(WordAt(at + 4))));
        if (member == nullptr || member->kind != KIND_REAL)
            return false;
        *out = member->real;
        return true;
    }
    else if constexpr (L == LEAF_SELF_FIELD)
    {
        // The pre-decoder saw a builtin instance variable with a float field;
        // the table still decides, as the push's getter would.
        const float* field = VM_FloatFieldOf(context->self, int32_t(VM_VarId(WordAt(at + 4))));
        if (field == nullptr)
            return false;
        *out = double(*field);
        return true;
    }
    else if constexpr (L == LEAF_INSTANCE)
    {
        const ZrObjectBase* holder = VM_SelfOrOther(context, VM_Immediate(WordAt(at)));
        const int32_t id = int32_t(VM_VarId(WordAt(at + 4)));
        if (uint32_t(id) < uint32_t(context->argumentIdBase - 2))
        {
            // A builtin instance variable (never a member) that reads a
            // field of the instance (x, y ...): that field, as the push's
            // getter reads it.
            const float* field = VM_FloatFieldOf(holder, id);
            if (field == nullptr)
                return false;
            *out = double(*field);
            return true;
        }
        const RValue* member = OwnMember<Lookup>(holder, id);
        if (member == nullptr || member->kind != KIND_REAL)
            return false;
        *out = member->real;
        return true;
    }
    else
    {
        const int32_t number = VM_ArgumentNumber(WordAt(at + 4), context);
        if (uint32_t(number) >= uint32_t(context->argumentCount))
            return false;
        const RValue* argument = &context->arguments[number];
        if (argument->kind != KIND_REAL)
            return false;
        *out = argument->real;
        return true;
    }
}

// The word of the instruction whose operand starts at `operand`: every
// loop hands a handler the operand right after its word. The handlers below
// read it again on their way out instead of keeping it in a register all
// through their quick body.
inline uint32_t OwnWord(const uint8_t* operand)
{
    return WordAt(operand - 4);
}

// Runs only the first push, as its own handler would. It takes the
// handler's arguments in their places (the word it reads again), so that a
// handler's quick body moves none of them; GCC would otherwise drop the
// unused first one and shift the others.
#if defined(__clang__)
#define FUSED_KEEPS_ARGUMENTS __attribute__((noinline))
#else
#define FUSED_KEEPS_ARGUMENTS __attribute__((noipa))
#endif
FUSED_KEEPS_ARGUMENTS uint8_t* FirstOnly(uint32_t, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    const uint32_t word = OwnWord(operand);
    return VM_Handlers[VM_Slot(word)](word, sp, operand, context);
}

// Each handler below has a quick body, in which instance variables are
// read only at their guessed slots, and the same body with searches, out of
// line, which a missed guess leads to (for pairs with an instance variable).
// The searching bodies, like FirstOnly, take the handler's arguments in
// their places (none of them reads the word), so that the quick body keeps
// the stack, operand and context where the next handler takes them.
template <int A, int B> constexpr bool HasInstanceLeaf()
{
    return A == LEAF_INSTANCE || B == LEAF_INSTANCE;
}

// What the pushes' own reads of an instance variable leave behind, set once
// a handler has read both leaves (where one fails, the push that runs alone
// sets them itself).
template <int A, int B> __attribute__((always_inline)) inline void LeaveWhatInstanceReadsLeave()
{
    if constexpr (HasInstanceLeaf<A, B>() || A == LEAF_SELF_FIELD || B == LEAF_SELF_FIELD)
    {
        ArrayIndexError.set = false;
        g_bVariableNoInstance = false;
    }
}

// Run: the instruction where the comparison goes on (the branch target or
// the one after the branch) runs at once (VM_JumpAndRun). These handlers
// leave the stack as they found it, which the loop checked after the
// instruction before.
template <int A, int B, int Kind, bool JumpIfTrue, bool Run, int Lookup = GUESSED_ONLY>
uint8_t* CompareBranch(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);

template <int A, int B, int Kind, bool JumpIfTrue, bool Run>
FUSED_KEEPS_ARGUMENTS uint8_t* CompareBranchSearched(uint32_t word, uint8_t* sp, const uint8_t* operand,
                                                     VMExec* context)
{
    return CompareBranch<A, B, Kind, JumpIfTrue, Run, SEARCHED>(word, sp, operand, context);
}

template <int A, int B, int Kind, bool JumpIfTrue, bool Run, int Lookup>
uint8_t* CompareBranch(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    const uint8_t* first = operand - 4;
    const uint8_t* second = first + LeafBytes<A>();
    double a, b;
    if (__builtin_expect(LeafValue<A, Lookup>(first, context, &a) && LeafValue<B, Lookup>(second, context, &b), 1))
    {
        LeaveWhatInstanceReadsLeave<A, B>();
        const double diff = VM_CompareDifference<Kind>(a, b);
        // No comparison holds for a difference that is not a number, so
        // only one that does not hold needs that test.
        const bool holds = VM_DifferenceHolds<Kind>(diff, g_MathEpsilon);
        if (__builtin_expect(holds || diff == diff, 1))
        {
            // Where it goes on, as a distance from the first push: the
            // instruction's address follows from that without the code's.
            constexpr int32_t kBranchAt = LeafBytes<A>() + LeafBytes<B>() + 4;
            int32_t distance = kBranchAt + 4;
            if (holds == JumpIfTrue)
                distance = kBranchAt + 4 * VM_BranchOffset(WordAt(first + kBranchAt));
            const int32_t target = context->currentPc + distance;
            if constexpr (Run)
                return VM_JumpAndRunFrom(context, target, first + distance, sp);
            return VM_GoOnFrom(context, target, first + distance, sp);
        }
    }
    if constexpr (Lookup == GUESSED_ONLY && HasInstanceLeaf<A, B>())
        return CompareBranchSearched<A, B, Kind, JumpIfTrue, Run>(0, sp, operand, context);
    return FirstOnly(0, sp, operand, context);
}

template <int Op> inline double Apply(double a, double b)
{
    if constexpr (Op == OP_ADD)
        return a + b;
    else if constexpr (Op == OP_SUB)
        return a - b;
    else
        return a * b;
}

// What follows the operator and runs at once, as the instruction at its own
// offset: THEN_NOTHING, THEN_CALL (a call of a script that takes the result
// as its last argument) or THEN_RETURN (ret.v, the script returns the
// result).
enum ArithmeticThen
{
    THEN_NOTHING,
    THEN_CALL,
    THEN_RETURN
};

template <int A, int B, int Op, int Then, int Lookup = GUESSED_ONLY>
uint8_t* Arithmetic(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);

template <int A, int B, int Op, int Then>
FUSED_KEEPS_ARGUMENTS uint8_t* ArithmeticSearched(uint32_t word, uint8_t* sp, const uint8_t* operand,
                                                  VMExec* context)
{
    return Arithmetic<A, B, Op, Then, SEARCHED>(word, sp, operand, context);
}

template <int A, int B, int Op, int Then, int Lookup>
uint8_t* Arithmetic(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    const uint8_t* first = operand - 4;
    const uint8_t* second = first + LeafBytes<A>();
    double a, b;
    if (__builtin_expect(LeafValue<A, Lookup>(first, context, &a) && LeafValue<B, Lookup>(second, context, &b), 1))
    {
        LeaveWhatInstanceReadsLeave<A, B>();
        const int32_t next = context->currentPc + LeafBytes<A>() + LeafBytes<B>() + 4;
        if constexpr (Then == THEN_RETURN)
            return VM_ReturnRealAt(context, next, sp, Apply<Op>(a, b));
        sp -= 16;
        VMStack_StoreReal(sp, Apply<Op>(a, b));
        if constexpr (Then == THEN_CALL)
        {
            // When the call enters no script the code goes on after it.
            const VMDecodedHeader* code = VM_DecodedOf(context);
            const uint8_t* call = code->words + next;
            VM_EnterInstructionAt(context, code, next);
            return VM_CallScriptEntered(WordAt(call), sp, call + 4, context);
        }
        VM_JumpTo(context, next);
        return sp;
    }
    if constexpr (Lookup == GUESSED_ONLY && HasInstanceLeaf<A, B>())
        return ArithmeticSearched<A, B, Op, Then>(0, sp, operand, context);
    return FirstOnly(0, sp, operand, context);
}

// A push followed by ret.v: the push through its own handler, then the
// return at once.
template <VMHandler Push>
uint8_t* PushThenReturn(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    const int32_t next = context->pc;
    sp = Push(word, sp, operand, context);
    if (__builtin_expect(context->pc != next || VM_Resume.requested, 0))
        return sp;
    return VM_ReturnAt(context, next, sp);
}

// A string argument returned at once: the copy takes its own reference
// before the return releases the arguments.
__attribute__((noinline)) uint8_t* ArgumentThenReturnCounted(const RValue* argument, VMExec* context,
                                                             const uint8_t* sp)
{
    RValue value;
    value.kind = argument->kind;
    value.flags = argument->flags;
    CopyValuePayload(&value, argument);
    context->currentPc = context->pc;
    return VM_ReturnWithValue(context, value, sp);
}

// push.v argument.argumentN followed by ret.v in a script call: when the
// push's own fast read applies (the argument exists and is no array, struct
// or unset value), a copy of the argument is returned at once; otherwise
// both run as the pair above.
uint8_t* ArgumentThenReturn(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    const int32_t number = VM_ArgumentNumber(WordAt(operand), context);
    if (__builtin_expect(uint32_t(number) < uint32_t(context->argumentCount) && context->callDepth > 0, 1))
    {
        const RValue* argument = &context->arguments[number];
        const uint32_t kind = argument->kind;
        // A value without a counted reference (no array or struct either)
        // is copied as it is; a string takes a reference.
        if (__builtin_expect(!RValue_IsRefKind(kind) && (kind & KIND_MASK) != KIND_UNSET, 1))
        {
            RValue value;
            memcpy(static_cast<void*>(&value), argument, sizeof value);
            context->currentPc = context->pc;
            return VM_ReturnWithValue(context, value, sp);
        }
        if ((kind & KIND_MASK) == KIND_STRING)
            return ArgumentThenReturnCounted(argument, context, sp);
    }
    return PushThenReturn<Push>(word, sp, operand, context);
}

// What follows the store into a local: nothing taken along, the
// instruction after the store, an unconditional branch (the end of a loop
// body) taken at once, or that branch and the instruction at its target.
enum StoreThen
{
    STORE_ONLY,
    STORE_THEN_RUN,
    STORE_THEN_BRANCH,
    STORE_THEN_BRANCH_AND_RUN
};

template <int A, int B, int Op, int Then, int Lookup = GUESSED_ONLY>
uint8_t* ArithmeticToLocal(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);

template <int A, int B, int Op, int Then>
FUSED_KEEPS_ARGUMENTS uint8_t* ArithmeticToLocalSearched(uint32_t word, uint8_t* sp, const uint8_t* operand,
                                                         VMExec* context)
{
    return ArithmeticToLocal<A, B, Op, Then, SEARCHED>(word, sp, operand, context);
}

template <int A, int B, int Op, int Then, int Lookup>
uint8_t* ArithmeticToLocal(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    const uint8_t* first = operand - 4;
    const uint8_t* second = first + LeafBytes<A>();
    const int32_t popPc = context->currentPc + LeafBytes<A>() + LeafBytes<B>() + 4;
    double a, b;
    if (__builtin_expect(LeafValue<A, Lookup>(first, context, &a) && LeafValue<B, Lookup>(second, context, &b), 1))
    {
        LeaveWhatInstanceReadsLeave<A, B>();
        // The store of the local's own handler: a local seen before that
        // holds nothing to release. A store into the first operand's own
        // local (x = x + 1) takes the cell that was just read.
        const uint8_t* pop = second + LeafBytes<B>() + 4;
        const int32_t storeId = int32_t(VM_VarId(WordAt(pop + 4)));
        RValue* member;
        if constexpr (A == LEAF_LOCAL)
        {
            const int32_t firstId = int32_t(VM_VarId(WordAt(first + 4)));
            member = storeId == firstId ? VM_CachedLocal(context, firstId) : VM_CachedLocal(context, storeId);
        }
        else
            member = VM_CachedLocal(context, storeId);
        if (__builtin_expect(member != nullptr && !RValue_IsRefKind(member->kind), 1))
        {
            RValue_SetReal(member, Apply<Op>(a, b));
            if constexpr (Then == STORE_ONLY)
                return VM_GoOnFrom(context, popPc + 8, pop + 8, sp);
            if constexpr (Then == STORE_THEN_RUN)
                return VM_JumpAndRunFrom(context, popPc + 8, pop + 8, sp);
            const int32_t distance = 8 + 4 * VM_BranchOffset(WordAt(pop + 8));
            if constexpr (Then == STORE_THEN_BRANCH_AND_RUN)
                return VM_JumpAndRunFrom(context, popPc + distance, pop + distance, sp);
            return VM_GoOnFrom(context, popPc + distance, pop + distance, sp);
        }
    }
    if constexpr (Lookup == GUESSED_ONLY && HasInstanceLeaf<A, B>())
        return ArithmeticToLocalSearched<A, B, Op, Then>(0, sp, operand, context);
    return FirstOnly(0, sp, operand, context);
}

// add, sub or mul of two leaves, then pop.v.v into an instance variable of
// self or other: the stores of DoPopInstance's quick paths (a member that
// holds no array, object or accessor; x and y through their float stores)
// made at once. Any other store, or a member not at its guessed slot, gets
// the result on the stack and runs the pop as its own instruction.
template <int A, int B, int Op, int Lookup = GUESSED_ONLY>
uint8_t* ArithmeticToInstance(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);

template <int A, int B, int Op>
FUSED_KEEPS_ARGUMENTS uint8_t* ArithmeticToInstanceSearched(uint32_t word, uint8_t* sp, const uint8_t* operand,
                                                            VMExec* context)
{
    return ArithmeticToInstance<A, B, Op, SEARCHED>(word, sp, operand, context);
}

template <int A, int B, int Op, int Lookup>
uint8_t* ArithmeticToInstance(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    const uint8_t* first = operand - 4;
    const uint8_t* second = first + LeafBytes<A>();
    double a, b;
    if (__builtin_expect(LeafValue<A, Lookup>(first, context, &a) && LeafValue<B, Lookup>(second, context, &b), 1))
    {
        LeaveWhatInstanceReadsLeave<A, B>();
        // The pop's offset from the first push.
        constexpr int32_t kPopAt = LeafBytes<A>() + LeafBytes<B>() + 4;
        const uint8_t* pop = first + kPopAt;
        ZrObjectBase* holder = VM_SelfOrOther(context, VM_Immediate(WordAt(pop)));
        const int32_t id = int32_t(VM_VarId(WordAt(pop + 4)));
        const double value = Apply<Op>(a, b);
        if (uint32_t(id) < uint32_t(context->argumentIdBase - 2))
        {
            // A builtin instance variable (never a member): x, y ... through
            // their float stores. The position is read from the context
            // again after the store's call (it stays the same): cheaper than
            // keeping it in a saved register through the call.
            if (VM_StoreFloatOf(holder, id, value))
                return VM_GoOnAt(context, context->currentPc + kPopAt + 8, sp);
        }
        else if (RValue* member = OwnMember<Lookup>(holder, id);
                 member != nullptr && VM_IsPlainMemberKind(member->kind))
        {
            ArrayIndexError.set = false;
            if (RValue_IsRefKind(member->kind))
                ReleaseValue(member);
            RValue_SetReal(member, value);
            return VM_GoOnFrom(context, context->currentPc + kPopAt + 8, pop + 8, sp);
        }
        sp -= 16;
        VMStack_StoreReal(sp, value);
        VM_JumpTo(context, context->currentPc + kPopAt);
        return sp;
    }
    if constexpr (Lookup == GUESSED_ONLY && HasInstanceLeaf<A, B>())
        return ArithmeticToInstanceSearched<A, B, Op>(0, sp, operand, context);
    return FirstOnly(0, sp, operand, context);
}

// --- Tables ---

constexpr int kLeafPairs = LEAF_KINDS * LEAF_KINDS;
constexpr int PairIndex(int a, int b)
{
    return a * LEAF_KINDS + b;
}

template <int Kind, bool JumpIfTrue, bool Run = true> struct CompareTable
{
    template <int Pair> static constexpr VMHandler Pick()
    {
        constexpr int A = Pair / LEAF_KINDS, B = Pair % LEAF_KINDS;
        // Two constants are left to the single instructions.
        if constexpr (VM_IsConstantLeaf(A) && VM_IsConstantLeaf(B))
            return nullptr;
        else
            return CompareBranch<A, B, Kind, JumpIfTrue, Run>;
    }
    template <size_t... Pairs> static constexpr auto Make(std::index_sequence<Pairs...>)
    {
        return std::array<VMHandler, kLeafPairs>{Pick<int(Pairs)>()...};
    }
    static constexpr std::array<VMHandler, kLeafPairs> at = Make(std::make_index_sequence<kLeafPairs>());
};

// What follows the operator: 0 nothing taken along, 1 a store into a
// local, 2 a store into a local, a branch and the instruction at its
// target, 3 a call of a script, 4 a return of the result, 5 a store into a
// local and a branch, 6 a store into a local and the instruction after it,
// 7 a store into an instance variable.
template <int Op, int Then> struct ArithmeticTable
{
    template <int Pair> static constexpr VMHandler Pick()
    {
        constexpr int A = Pair / LEAF_KINDS, B = Pair % LEAF_KINDS;
        if constexpr (VM_IsConstantLeaf(A) && VM_IsConstantLeaf(B))
            return nullptr;
        else if constexpr (Then == 7)
            return ArithmeticToInstance<A, B, Op>;
        else if constexpr (Then == 4)
            return Arithmetic<A, B, Op, THEN_RETURN>;
        else if constexpr (Then == 3)
            return Arithmetic<A, B, Op, THEN_CALL>;
        else if constexpr (Then == 6)
            return ArithmeticToLocal<A, B, Op, STORE_THEN_RUN>;
        else if constexpr (Then == 5)
            return ArithmeticToLocal<A, B, Op, STORE_THEN_BRANCH>;
        else if constexpr (Then == 2)
            return ArithmeticToLocal<A, B, Op, STORE_THEN_BRANCH_AND_RUN>;
        else if constexpr (Then == 1)
            return ArithmeticToLocal<A, B, Op, STORE_ONLY>;
        else
            return Arithmetic<A, B, Op, THEN_NOTHING>;
    }
    template <size_t... Pairs> static constexpr auto Make(std::index_sequence<Pairs...>)
    {
        return std::array<VMHandler, kLeafPairs>{Pick<int(Pairs)>()...};
    }
    static constexpr std::array<VMHandler, kLeafPairs> at = Make(std::make_index_sequence<kLeafPairs>());
};

template <bool JumpIfTrue> VMHandler CompareHandler(int kind, int pair)
{
    switch (kind)
    {
    case VM_CMP_LT:
        return CompareTable<VM_CMP_LT, JumpIfTrue>::at[pair];
    case VM_CMP_LE:
        return CompareTable<VM_CMP_LE, JumpIfTrue>::at[pair];
    case VM_CMP_EQ:
        return CompareTable<VM_CMP_EQ, JumpIfTrue>::at[pair];
    case VM_CMP_NE:
        return CompareTable<VM_CMP_NE, JumpIfTrue>::at[pair];
    case VM_CMP_GE:
        return CompareTable<VM_CMP_GE, JumpIfTrue>::at[pair];
    case VM_CMP_GT:
        return CompareTable<VM_CMP_GT, JumpIfTrue>::at[pair];
    default:
        return nullptr;
    }
}

template <int Then> VMHandler ArithmeticHandler(uint8_t slot, int pair)
{
    switch (slot)
    {
    case VM_OP_ADD:
        return ArithmeticTable<OP_ADD, Then>::at[pair];
    case VM_OP_SUB:
        return ArithmeticTable<OP_SUB, Then>::at[pair];
    case VM_OP_MUL:
        return ArithmeticTable<OP_MUL, Then>::at[pair];
    default:
        return nullptr;
    }
}

// conv.i.v: an int32 entry made a real value.
bool IsIntToValue(const uint8_t* words, int32_t offset, int32_t size)
{
    if (offset + 4 > size)
        return false;
    const uint32_t word = WordAt(words + offset);
    return VM_Slot(word) == VM_SLOT_CONV && !VM_HasOperand(word) && (word & 0xFF0F00u) == 0x520000u;
}

// The leaf an instruction (with a conv.i.v after a constant) is, or -1;
// *entry is the stack type it leaves.
int LeafOf(const uint8_t* words, int32_t offset, int32_t size, int* entry)
{
    if (offset + 4 > size)
        return -1;
    const uint32_t word = WordAt(words + offset);
    const uint8_t opcode = VM_Opcode(word);
    if (opcode == VM_OP_PUSH_LOCAL && VM_Type1(word) == VM_TYPE_VARIABLE && offset + 8 <= size)
    {
        *entry = VM_TYPE_VARIABLE;
        return LEAF_LOCAL;
    }
    if (opcode == VM_OP_PUSH && VM_Type1(word) == VM_TYPE_VARIABLE && offset + 8 <= size &&
        VM_HasOperand(word) &&
        (VM_Immediate(word) == VM_TARGET_ARGUMENT || VM_Immediate(word) == VM_TARGET_LOCAL))
    {
        // A whole argument or local by its immediate target: the local reads
        // as push.l.v does (both name the local by the operand's id).
        const uint32_t op = WordAt(words + offset + 4);
        if (VM_VarIsPlainImmediate(op))
        {
            *entry = VM_TYPE_VARIABLE;
            return VM_Immediate(word) == VM_TARGET_ARGUMENT ? LEAF_ARGUMENT : LEAF_LOCAL;
        }
        return -1;
    }
    if (opcode == VM_OP_PUSH && VM_Type1(word) == VM_TYPE_VARIABLE && offset + 8 <= size &&
        VM_HasOperand(word) &&
        (VM_Immediate(word) == VM_TARGET_SELF || VM_Immediate(word) == VM_TARGET_OTHER) &&
        VM_VarIsPlainImmediate(WordAt(words + offset + 4)))
    {
        *entry = VM_TYPE_VARIABLE;
        const int32_t id = int32_t(VM_VarId(WordAt(words + offset + 4)));
        const bool field = uint32_t(id) < uint32_t(Variable_BuiltIn_InstanceCount()) && g_BuiltinFloatField[id] >= 0;
        return field && VM_Immediate(word) == VM_TARGET_SELF ? LEAF_SELF_FIELD : LEAF_INSTANCE;
    }
    if ((opcode == VM_OP_PUSH && VM_Type1(word) == VM_TYPE_IMMEDIATE) || opcode == VM_OP_PUSH_I)
    {
        if (IsIntToValue(words, offset + 4, size))
        {
            *entry = VM_TYPE_VARIABLE;
            return LEAF_CONSTANT_CONV;
        }
        *entry = VM_TYPE_INT;
        return LEAF_CONSTANT;
    }
    if (opcode == VM_OP_PUSH && VM_Type1(word) == VM_TYPE_INT && VM_HasOperand(word) && offset + 8 <= size)
    {
        if (IsIntToValue(words, offset + 8, size))
        {
            *entry = VM_TYPE_VARIABLE;
            return LEAF_INT32_CONV;
        }
        *entry = VM_TYPE_INT;
        return LEAF_INT32;
    }
    if (opcode == VM_OP_PUSH && VM_Type1(word) == VM_TYPE_DOUBLE && VM_HasOperand(word) && offset + 12 <= size)
    {
        *entry = VM_TYPE_DOUBLE;
        return LEAF_DOUBLE;
    }
    return -1;
}

// pop.v.v into an instance variable of self or other, whole (the shape the
// pre-decoder gives DoPopInstance).
bool IsInstanceStore(const uint8_t* words, int32_t offset, int32_t size)
{
    if (offset + 8 > size)
        return false;
    const uint32_t word = WordAt(words + offset);
    if (VM_Slot(word) != VM_SLOT_POP || (word & 0xFF0000u) != 0x550000u || !VM_HasOperand(word))
        return false;
    const int32_t target = VM_Immediate(word);
    return (target == VM_TARGET_SELF || target == VM_TARGET_OTHER) &&
           VM_VarIsPlainImmediate(WordAt(words + offset + 4));
}

// call.i of a script with its index as the operand (the shape the
// pre-decoder gives DoCallScript).
bool IsScriptCall(const uint8_t* words, int32_t offset, int32_t size)
{
    if (offset + 8 > size)
        return false;
    const uint32_t word = WordAt(words + offset);
    if (VM_Opcode(word) != VM_OP_CALL || VM_Type1(word) != VM_TYPE_INT)
        return false;
    const int32_t index = int32_t(WordAt(words + offset + 4));
    return index >= VM_SCRIPT_INDEX_BASE && index < VM_EXTENSION_INDEX_BASE &&
           index != VM_SCRIPT_INDEX_FROM_STACK;
}

// The two pushes of a run and the operator after them, which takes exactly
// what they leave.
struct RunParts
{
    int a, b; // leaves
    int32_t secondAt, opAt;
    uint32_t op;
};

bool PartsOf(const uint8_t* words, int32_t offset, int32_t size, RunParts* parts)
{
    int typeA = 0, typeB = 0;
    const int a = LeafOf(words, offset, size, &typeA);
    if (a < 0)
        return false;
    const int32_t secondAt = offset + VM_FusedLeafSize(a);
    const int b = LeafOf(words, secondAt, size, &typeB);
    if (b < 0 || (VM_IsConstantLeaf(a) && VM_IsConstantLeaf(b)))
        return false;
    const int32_t opAt = secondAt + VM_FusedLeafSize(b);
    if (opAt + 4 > size)
        return false;
    const uint32_t op = WordAt(words + opAt);
    if (VM_HasOperand(op) || VM_Type2(op) != typeA || VM_Type1(op) != typeB)
        return false;
    *parts = RunParts{a, b, secondAt, opAt, op};
    return true;
}

// What follows the two pushes: a comparison and its branch, or add/sub/mul
// alone, stored into a local or an instance variable (then a branch), or
// handed to a script call.
enum RunEnd
{
    END_NONE,
    END_COMPARE_BF,
    END_COMPARE_BT,
    END_ARITHMETIC,
    END_TO_LOCAL,
    END_TO_LOCAL_BRANCH,
    END_TO_INSTANCE,
    END_TO_INSTANCE_BRANCH,
    END_CALL,
    END_RETURN
};

RunEnd EndOf(const uint8_t* words, int32_t size, const RunParts& parts)
{
    const int32_t opAt = parts.opAt;
    const uint8_t slot = VM_Slot(parts.op);
    if (slot == VM_SLOT_SET)
    {
        if (opAt + 8 > size)
            return END_NONE;
        const uint8_t branch = VM_Opcode(WordAt(words + opAt + 4));
        if (branch == VM_OP_BF)
            return END_COMPARE_BF;
        if (branch == VM_OP_BT)
            return END_COMPARE_BT;
        return END_NONE;
    }
    if ((slot == VM_OP_ADD || slot == VM_OP_SUB || slot == VM_OP_MUL) && VM_Mode(parts.op) == 0)
    {
        if (VM_IsLocalStore(words, opAt + 4, size))
        {
            if (opAt + 16 <= size && VM_Opcode(WordAt(words + opAt + 12)) == VM_OP_B)
                return END_TO_LOCAL_BRANCH;
            return END_TO_LOCAL;
        }
        if (IsInstanceStore(words, opAt + 4, size))
        {
            if (opAt + 16 <= size && VM_Opcode(WordAt(words + opAt + 12)) == VM_OP_B)
                return END_TO_INSTANCE_BRANCH;
            return END_TO_INSTANCE;
        }
        if (IsScriptCall(words, opAt + 4, size))
            return END_CALL;
        if (VM_IsReturnOfValue(words, opAt + 4, size))
            return END_RETURN;
        return END_ARITHMETIC;
    }
    return END_NONE;
}

} // namespace

namespace
{

// The handlers that run the instruction where they go on, each with the
// one that does not, and its level: a compare-and-branch (level 1) may run
// only an instruction whose handler runs none; a b or a store then b
// (level 2) may also run a level 1 one; a store into a local that runs the
// instruction after it (level 3) may also run a level 2 one. So a handler
// never runs more than three more this way.
struct RunningBranch
{
    VMHandler running;
    VMHandler plain;
    int level;
};

template <int Kind, bool JumpIfTrue> void AddComparisons(RunningBranch*& out)
{
    for (int pair = 0; pair < kLeafPairs; ++pair)
        if (CompareTable<Kind, JumpIfTrue>::at[pair] != nullptr)
            *out++ = {CompareTable<Kind, JumpIfTrue>::at[pair], CompareTable<Kind, JumpIfTrue, false>::at[pair], 1};
}

template <bool JumpIfTrue> void AddComparisons(RunningBranch*& out)
{
    AddComparisons<VM_CMP_LT, JumpIfTrue>(out);
    AddComparisons<VM_CMP_LE, JumpIfTrue>(out);
    AddComparisons<VM_CMP_EQ, JumpIfTrue>(out);
    AddComparisons<VM_CMP_NE, JumpIfTrue>(out);
    AddComparisons<VM_CMP_GE, JumpIfTrue>(out);
    AddComparisons<VM_CMP_GT, JumpIfTrue>(out);
}

template <int Op> void AddStores(RunningBranch*& out)
{
    for (int pair = 0; pair < kLeafPairs; ++pair)
        if (ArithmeticTable<Op, 2>::at[pair] != nullptr)
        {
            *out++ = {ArithmeticTable<Op, 2>::at[pair], ArithmeticTable<Op, 5>::at[pair], 2};
            *out++ = {ArithmeticTable<Op, 6>::at[pair], ArithmeticTable<Op, 1>::at[pair], 3};
        }
}

// add, sub or mul of the two entries on the stack, then the store into a
// local and the instruction after it.
void AddStackStores(RunningBranch*& out)
{
    for (uint8_t slot : {uint8_t(VM_OP_ADD), uint8_t(VM_OP_SUB), uint8_t(VM_OP_MUL)})
        *out++ = {VM_ArithmeticFastHandler(slot, VM_FAST_VV, VM_ARITHMETIC_THEN_LOCAL_STORE_AND_RUN),
                  VM_ArithmeticFastHandler(slot, VM_FAST_VV, VM_ARITHMETIC_THEN_LOCAL_STORE), 3};
}

constexpr size_t kMostRunningBranches = size_t(kLeafPairs) * (6 * 2 + 3 * 2) + 3 + 1;

struct RunningBranchTable
{
    RunningBranch entries[kMostRunningBranches];
    size_t count;
};

const RunningBranchTable& RunningBranches()
{
    static const RunningBranchTable table = []
    {
        RunningBranchTable t{};
        RunningBranch* out = t.entries;
        AddComparisons<false>(out);
        AddComparisons<true>(out);
        AddStores<OP_ADD>(out);
        AddStores<OP_SUB>(out);
        AddStores<OP_MUL>(out);
        AddStackStores(out);
        *out++ = {DoBranchThenRun, DoBranch, 2};
        t.count = size_t(out - t.entries);
        std::sort(t.entries, t.entries + t.count, [](const RunningBranch& a, const RunningBranch& b)
                  { return std::less<VMHandler>()(a.running, b.running); });
        return t;
    }();
    return table;
}

// The entry of a handler that runs where it goes on, or null.
const RunningBranch* RunningBranchOf(VMHandler handler)
{
    const RunningBranchTable& table = RunningBranches();
    const RunningBranch* end = table.entries + table.count;
    const RunningBranch* found = std::lower_bound(table.entries, end, handler,
                                                  [](const RunningBranch& entry, VMHandler h)
                                                  { return std::less<VMHandler>()(entry.running, h); });
    return found != end && found->running == handler ? found : nullptr;
}

int RunningLevel(VMHandler handler)
{
    const RunningBranch* entry = RunningBranchOf(handler);
    return entry != nullptr ? entry->level : 0;
}

// Where a handler that runs it may go on from the instruction at offset:
// the branch target, and for a comparison also the instruction after its
// branch; for a store into a local that runs the next instruction, the one
// after the store. False when one of them is the end of the code.
bool ContinuationsOf(const uint8_t* words, int32_t offset, int32_t size, int level, int32_t* targets, int* count)
{
    int32_t branchAt = offset;
    *count = 0;
    RunParts parts;
    const uint8_t slot = VM_Slot(WordAt(words + offset));
    if (level == 3 && (slot == VM_OP_ADD || slot == VM_OP_SUB || slot == VM_OP_MUL))
    {
        // add, sub or mul of the stack's entries, then pop.v.v local.
        targets[(*count)++] = offset + 12;
    }
    else if (level == 3 && PartsOf(words, offset, size, &parts))
    {
        targets[(*count)++] = parts.opAt + 12;
    }
    else
    {
        if (VM_Opcode(WordAt(words + offset)) != VM_OP_B && PartsOf(words, offset, size, &parts))
        {
            if (VM_Slot(parts.op) == VM_SLOT_SET)
            {
                branchAt = parts.opAt + 4;
                targets[(*count)++] = branchAt + 4;
            }
            else
            {
                branchAt = parts.opAt + 12;
            }
        }
        targets[(*count)++] = branchAt + 4 * VM_BranchOffset(WordAt(words + branchAt));
    }
    for (int i = 0; i < *count; ++i)
        if (targets[i] >= size)
            return false;
    return true;
}

} // namespace

int VM_BranchRunLevel(VMHandler handler)
{
    return RunningLevel(handler);
}

uint8_t* DoBranchThenRun(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    return VM_JumpAndRun(context, context->currentPc + 4 * VM_BranchOffset(word), sp);
}

void VM_LetBranchesRunTheirTargets(const uint8_t* words, int32_t size, VMHandler* handlers,
                                   const int32_t* offsetMap, const int32_t* starts, int32_t count)
{
    // Level 1 first: one whose instruction to run has a handler that runs
    // another (of any level), or that may go on at the end of the code,
    // loses it. Then level 2: one whose instruction to run still has a
    // handler of level 2, or that lies at the end, loses it. A level 3
    // handler (a store that runs the instruction after it) where a level 1
    // or 2 one that keeps running goes on gives up its own running instead,
    // so that the branches run as they did before it. Then level 3: one
    // whose instruction to run still has a level 3 handler, or that lies at
    // the end, loses it. Handlers only ever lose this here, so what an
    // earlier pass left holds after the later ones. A whole loop put in
    // later at an instruction hands a round it does not run to the handler
    // it replaced, whose level is the one this pass saw there.
    for (int level = 1; level <= 3; ++level)
    {
        // Comparisons from the last instruction back: one whose
        // continuation comes after it (an if's chain of tests) then sees
        // that one's final form and keeps its own running where that one
        // gave it up, so that every other link of such a chain runs its
        // next one. Branches and stores, whose branches mostly go back (a
        // loop's end), from the first instruction on.
        for (int32_t step = 0; step < count; ++step)
        {
            const int32_t k = level == 1 ? count - 1 - step : step;
            const RunningBranch* entry = RunningBranchOf(handlers[k]);
            if (entry == nullptr || entry->level != level)
                continue;
            int32_t targets[2];
            int n = 0;
            bool keep = ContinuationsOf(words, starts[k], size, level, targets, &n);
            for (int i = 0; i < n && keep; ++i)
            {
                const int targetLevel = RunningLevel(handlers[offsetMap[targets[i] / 4]]);
                keep = targetLevel < level || (level < 3 && targetLevel == 3);
            }
            if (!keep)
            {
                handlers[k] = entry->plain;
                continue;
            }
            for (int i = 0; i < n && level < 3; ++i)
            {
                VMHandler& there = handlers[offsetMap[targets[i] / 4]];
                const RunningBranch* thereEntry = RunningBranchOf(there);
                if (thereEntry != nullptr && thereEntry->level == 3)
                    there = thereEntry->plain;
            }
        }
    }
}

bool VM_IsLocalStore(const uint8_t* words, int32_t offset, int32_t size)
{
    if (offset + 8 > size)
        return false;
    const uint32_t word = WordAt(words + offset);
    if (VM_Slot(word) != VM_SLOT_POP || (word & 0xFFFFFFu) != 0x55FFF9u || !VM_HasOperand(word))
        return false;
    const uint32_t op = WordAt(words + offset + 4);
    return VM_VarStoreIsDirect(op);
}

bool VM_IsReturnOfValue(const uint8_t* words, int32_t offset, int32_t size)
{
    if (offset + 4 > size)
        return false;
    const uint32_t word = WordAt(words + offset);
    return VM_Opcode(word) == VM_OP_RET && VM_Type1(word) == VM_TYPE_VARIABLE;
}

VMHandler VM_ChooseFusedHandler(const uint8_t* words, int32_t offset, int32_t size)
{
    if (offset + 8 <= size)
    {
        // A variable pushed and returned at once.
        const uint32_t word = WordAt(words + offset);
        if (VM_Type1(word) == VM_TYPE_VARIABLE && VM_HasOperand(word) &&
            VM_IsReturnOfValue(words, offset + 8, size))
        {
            int entry = 0;
            if (LeafOf(words, offset, size, &entry) == LEAF_ARGUMENT)
                return ArgumentThenReturn;
            if (VM_Opcode(word) == VM_OP_PUSH)
                return PushThenReturn<Push>;
            if (VM_Opcode(word) == VM_OP_PUSH_LOCAL)
                return PushThenReturn<DoPushLocal>;
        }
    }
    RunParts parts;
    if (!PartsOf(words, offset, size, &parts))
        return nullptr;
    const int pair = PairIndex(parts.a, parts.b);
    const uint8_t slot = VM_Slot(parts.op);
    switch (EndOf(words, size, parts))
    {
    case END_COMPARE_BF:
        return CompareHandler<false>(VM_Mode(parts.op), pair);
    case END_COMPARE_BT:
        return CompareHandler<true>(VM_Mode(parts.op), pair);
    case END_TO_LOCAL_BRANCH:
        return ArithmeticHandler<2>(slot, pair);
    case END_TO_LOCAL:
        // The pre-decoder takes the instruction after the store away again
        // where it would run too long a chain (VM_LetBranchesRunTheirTargets).
        return ArithmeticHandler<6>(slot, pair);
    case END_CALL:
        return ArithmeticHandler<3>(slot, pair);
    case END_RETURN:
        return ArithmeticHandler<4>(slot, pair);
    case END_TO_INSTANCE:
    case END_TO_INSTANCE_BRANCH:
        // The branch after the store keeps a handler of its own.
        return ArithmeticHandler<7>(slot, pair);
    case END_ARITHMETIC:
        return ArithmeticHandler<0>(slot, pair);
    default:
        return nullptr;
    }
}

namespace
{

VMFusedOperand OperandOf(const uint8_t* words, int32_t at, int leaf)
{
    VMFusedOperand operand{uint8_t(leaf), 0, 0, 0.0};
    const uint32_t word = WordAt(words + at);
    switch (leaf)
    {
    case LEAF_LOCAL:
    case LEAF_ARGUMENT:
        operand.id = int32_t(VM_VarId(WordAt(words + at + 4)));
        break;
    case LEAF_INSTANCE:
    case LEAF_SELF_FIELD:
        operand.target = VM_Immediate(word);
        operand.id = int32_t(VM_VarId(WordAt(words + at + 4)));
        break;
    case LEAF_CONSTANT:
        LeafValue<LEAF_CONSTANT>(words + at, nullptr, &operand.constant);
        break;
    case LEAF_CONSTANT_CONV:
        LeafValue<LEAF_CONSTANT_CONV>(words + at, nullptr, &operand.constant);
        break;
    case LEAF_INT32:
        LeafValue<LEAF_INT32>(words + at, nullptr, &operand.constant);
        break;
    case LEAF_INT32_CONV:
        LeafValue<LEAF_INT32_CONV>(words + at, nullptr, &operand.constant);
        break;
    default:
        LeafValue<LEAF_DOUBLE>(words + at, nullptr, &operand.constant);
        break;
    }
    return operand;
}

} // namespace

bool VM_DescribeFusedRun(const uint8_t* words, int32_t offset, int32_t size, VMFusedRun* out)
{
    RunParts parts;
    if (!PartsOf(words, offset, size, &parts))
        return false;
    const RunEnd end = EndOf(words, size, parts);
    out->a = OperandOf(words, offset, parts.a);
    out->b = OperandOf(words, parts.secondAt, parts.b);
    out->op = VM_Slot(parts.op);
    out->jumpIfTrue = false;
    out->storeId = -1;
    out->storeTarget = 0;
    out->branchAt = -1;
    switch (end)
    {
    case END_COMPARE_BF:
    case END_COMPARE_BT:
        if (VM_Mode(parts.op) < VM_CMP_LT || VM_Mode(parts.op) > VM_CMP_GT)
            return false;
        out->kind = VMFusedRun::COMPARE;
        out->op = uint8_t(VM_Mode(parts.op));
        out->jumpIfTrue = end == END_COMPARE_BT;
        out->branchAt = parts.opAt + 4;
        out->end = parts.opAt + 8;
        return true;
    case END_TO_LOCAL:
    case END_TO_LOCAL_BRANCH:
    case END_TO_INSTANCE:
    case END_TO_INSTANCE_BRANCH:
    {
        const bool branch = end == END_TO_LOCAL_BRANCH || end == END_TO_INSTANCE_BRANCH;
        const bool local = end == END_TO_LOCAL || end == END_TO_LOCAL_BRANCH;
        out->storeId = int32_t(VM_VarId(WordAt(words + parts.opAt + 8)));
        out->storeTarget = local ? int32_t(VM_TARGET_LOCAL) : VM_Immediate(WordAt(words + parts.opAt + 4));
        out->kind = branch ? VMFusedRun::STORE_THEN_BRANCH : VMFusedRun::STORE;
        out->branchAt = branch ? parts.opAt + 12 : -1;
        out->end = parts.opAt + (branch ? 16 : 12);
        return true;
    }
    default:
        return false;
    }
}
