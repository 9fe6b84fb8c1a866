// What the operator, conversion and comparison handlers share: the operand
// classes of the typed operations, reading stack entries as whole values for
// the ECMAScript-style operations, the result entry, and the decode-time
// choice of specialised handlers. Only the interpreter's own sources include
// this header.
#pragma once

#include "Files/Code/Code_VMStack.h"

#include <cstdint>

// Reads the entry of `type` at p as a value: d and f become KIND_REAL, i
// and l KIND_REAL holding the integer as a double, b KIND_BOOL, v the value
// itself and s a KIND_STRING (the references of v and s pass to out), type
// 9 (u) undefined and every other type KIND_UNSET; the last two take no
// stack space. Returns the position after the entry.
uint8_t* VM_StackEntryToValue(RValue* out, int type, uint8_t* p);

// A comparison kind of the specialised handlers applied to the difference
// of two reals, within the compare epsilon e.
template <int Kind> inline bool VM_RealCompare(double diff, double e)
{
    if constexpr (Kind == VM_CMP_LT)
        return diff < -e;
    else if constexpr (Kind == VM_CMP_LE)
        return diff <= e;
    else if constexpr (Kind == VM_CMP_EQ)
        return -e <= diff && diff <= e;
    else if constexpr (Kind == VM_CMP_NE)
        return diff < -e || diff > e;
    else if constexpr (Kind == VM_CMP_GE)
        return diff >= -e;
    else
        return diff > e;
}

// The same comparisons for handlers that have both operands: each kind
// tests one difference (VM_CompareDifference) against e itself, not -e, so
// that the epsilon is compared as it is read. Negating a difference is exact
// (b - a is -(a - b) but for the sign of a zero, which compares equal), so
// VM_DifferenceHolds<Kind>(VM_CompareDifference<Kind>(a, b), e) is
// VM_RealCompare<Kind>(a - b, e) for every a, b and e; the difference is
// not a number exactly when a - b is not, and then no kind holds.
template <int Kind> inline double VM_CompareDifference(double a, double b)
{
    if constexpr (Kind == VM_CMP_LT || Kind == VM_CMP_GE)
        return b - a;
    else
        return a - b;
}
template <int Kind> inline bool VM_DifferenceHolds(double d, double e)
{
    if constexpr (Kind == VM_CMP_LT || Kind == VM_CMP_GT)
        return d > e;
    else if constexpr (Kind == VM_CMP_LE || Kind == VM_CMP_GE)
        return d <= e;
    else if constexpr (Kind == VM_CMP_EQ)
        return __builtin_fabs(d) <= e;
    else
        return __builtin_fabs(d) > e;
}

// Releases what a value taken off the stack holds (strings, arrays, owned
// pointers) and leaves it undefined.
inline void VM_ReleaseTaken(RValue* v)
{
    const uint32_t kind = v->kind & KIND_MASK;
    if (kind == KIND_STRING || kind == KIND_ARRAY || kind == KIND_PTR)
        ReleaseValue(v);
    RValue_SetUndefined(v);
}

// Values a handler has taken off the stack and owns until it ends, also
// when an error unwinds it.
struct VMTakenValues
{
    RValue v[2];
    VMTakenValues()
    {
        RValue_SetUndefined(&v[0]);
        RValue_SetUndefined(&v[1]);
    }
    ~VMTakenValues()
    {
        VM_ReleaseTaken(&v[0]);
        VM_ReleaseTaken(&v[1]);
    }
    VMTakenValues(const VMTakenValues&) = delete;
    VMTakenValues& operator=(const VMTakenValues&) = delete;
};

// --- Operand classes of the typed operations ---

enum VMOperandClass : uint8_t
{
    VM_CLASS_D,    // double
    VM_CLASS_I,    // int32
    VM_CLASS_L,    // int64
    VM_CLASS_S,    // string
    VM_CLASS_F,    // float entry
    VM_CLASS_B,    // bool entry
    VM_CLASS_NONE, // accepted by no operator
    // A value entry of a kind no operator takes; raised once both operands
    // are off the stack.
    VM_CLASS_ARRAY,
    VM_CLASS_POINTER,
    VM_CLASS_UNDEFINED,
    VM_CLASS_MALFORMED,
};

struct VMOperand
{
    uint8_t cls;
    bool fromValue; // read from a v entry
    union
    {
        double d;
        int32_t i;
        int64_t l;
        float f;
        RefString* s;
    };
};

// The messages of a handler for a value entry it cannot use; index 0 is the
// right operand (operand 1), index 1 the left one (operand 2).
struct VMOperandTexts
{
    const char* array[2];
    const char* pointer[2];
    const char* undefined[2];
    const char* malformed[2];
};

// Reads the entry of `type` at p into o; a v entry is classified by its
// whole kind word and kept in *hold (as is an s entry's string), so that the
// handler releases it. Types above 6 take no space and give no class.
// Returns the position after the entry.
inline uint8_t* VM_ReadOperand(VMOperand* o, uint8_t* p, int type, RValue* hold)
{
    o->fromValue = false;
    switch (type)
    {
    case VM_TYPE_DOUBLE:
        o->cls = VM_CLASS_D;
        o->d = VMStack_F64(p);
        return p + 8;
    case VM_TYPE_FLOAT:
        o->cls = VM_CLASS_F;
        o->f = VMStack_F32(p);
        return p + 4;
    case VM_TYPE_INT:
        o->cls = VM_CLASS_I;
        o->i = VMStack_I32(p);
        return p + 4;
    case VM_TYPE_LONG:
        o->cls = VM_CLASS_L;
        o->l = VMStack_I64(p);
        return p + 8;
    case VM_TYPE_BOOL:
        o->cls = VM_CLASS_B;
        o->i = VMStack_I32(p);
        return p + 4;
    case VM_TYPE_STRING:
        o->cls = VM_CLASS_S;
        o->s = static_cast<RefString*>(VMStack_Ptr(p));
        hold->str = o->s;
        hold->flags = 0;
        hold->kind = KIND_STRING;
        return p + 8;
    case VM_TYPE_VARIABLE:
        VMStack_Load(hold, p);
        o->fromValue = true;
        switch (hold->kind)
        {
        case KIND_REAL:
        case KIND_BOOL:
            o->cls = VM_CLASS_D;
            o->d = hold->real;
            break;
        case KIND_INT32:
            o->cls = VM_CLASS_I;
            o->i = hold->i32;
            break;
        case KIND_INT64:
            o->cls = VM_CLASS_L;
            o->l = hold->i64;
            break;
        case KIND_STRING:
            o->cls = VM_CLASS_S;
            o->s = hold->str;
            break;
        case KIND_ARRAY:
            o->cls = VM_CLASS_ARRAY;
            break;
        case KIND_PTR:
            o->cls = VM_CLASS_POINTER;
            break;
        case KIND_UNDEFINED:
            o->cls = VM_CLASS_UNDEFINED;
            break;
        default:
            o->cls = VM_CLASS_MALFORMED;
            break;
        }
        return p + 16;
    default:
        o->cls = VM_CLASS_NONE;
        return p;
    }
}

// Raises the message for an operand of an error class (FatalError); when
// that returns the operand keeps a class no operator accepts. which: 0 for
// the right operand, 1 for the left.
void VM_RaiseOperandClass(VMOperand* o, int which, const VMOperandTexts& texts, VMExec* context);
inline void VM_CheckOperandClass(VMOperand* o, int which, const VMOperandTexts& texts, VMExec* context)
{
    if (__builtin_expect(o->cls > VM_CLASS_NONE, 0))
        VM_RaiseOperandClass(o, which, texts, context);
}

// The text of a string operand; null records and null texts read as "".
inline const char* VM_StringText(const RefString* s)
{
    return s != nullptr && s->text != nullptr ? s->text : "";
}

// --- Result entries ---

enum VMResultKind : uint8_t
{
    VM_RESULT_D,
    VM_RESULT_I,
    VM_RESULT_L,
    VM_RESULT_S,
    VM_RESULT_B,
    VM_RESULT_NONE, // an error stopped the context; the entry has no value
};

struct VMResult
{
    uint8_t kind;
    union
    {
        double d;
        int32_t i;
        int64_t l;
        RefString* s;
    };
};

// Pushes the result below `base` (the position above both operands): a v
// entry when asValue (either operand was a v entry), else an entry of the
// result's own kind. Returns the new top.
uint8_t* VM_PushResult(uint8_t* base, bool asValue, const VMResult& r);

inline uint8_t* VM_PushRealValue(uint8_t* base, double d)
{
    base -= 16;
    VMStack_StoreReal(base, d);
    return base;
}

// The number a conversion of the object layer produced (KIND_REAL, or
// KIND_INT64 for large hexadecimal text), by its value.
inline double VM_NumberOf(const RValue* v)
{
    return (v->kind & KIND_MASK) == KIND_INT64 ? double(v->i64) : v->real;
}

// Integer quotients and remainders that wrap where the machine would trap:
// the most negative value divided by -1 gives itself, and remainder 0.
inline int32_t VM_Quotient32(int32_t a, int32_t b)
{
    return b == -1 ? int32_t(0u - uint32_t(a)) : a / b;
}
inline int32_t VM_Remainder32(int32_t a, int32_t b)
{
    return b == -1 ? 0 : a % b;
}
inline int64_t VM_Quotient64(int64_t a, int64_t b)
{
    return b == -1 ? int64_t(0ull - uint64_t(a)) : a / b;
}
inline int64_t VM_Remainder64(int64_t a, int64_t b)
{
    return b == -1 ? 0 : a % b;
}

// --- Specialised handlers ---

// Operand shapes with handlers of their own, named left then right: VI is a
// value entry beneath an int32 entry (add.i.v), IV the other way round.
enum VMFastShape
{
    VM_FAST_VV,
    VM_FAST_VI,
    VM_FAST_IV,
    VM_FAST_II,
    VM_FAST_DD,
    VM_FAST_SHAPES
};
// The shape of a word's two types, or -1.
int VM_FastShapeOf(uint32_t word);
// What follows add, sub or mul and runs at once with it: nothing, ret.v,
// pop.v.v into a local (VM_IsLocalStore), or that store and the
// instruction after it (which the pre-decoder bounds as it bounds branches
// that run their targets, VM_LetBranchesRunTheirTargets).
enum VMArithmeticThen
{
    VM_ARITHMETIC_ALONE,
    VM_ARITHMETIC_THEN_RETURN,
    VM_ARITHMETIC_THEN_LOCAL_STORE,
    VM_ARITHMETIC_THEN_LOCAL_STORE_AND_RUN
};
// add, sub and mul in the typed mode for one shape: the real (or int32)
// case inline, everything else through the general handler, and what
// follows where it is joined (only a value result is).
VMHandler VM_ArithmeticFastHandler(uint8_t slot, int shape, VMArithmeticThen then);
// Whether the instruction at offset is ret.v.
bool VM_IsReturnOfValue(const uint8_t* words, int32_t offset, int32_t size);
// Whether the instruction at offset is pop.v.v into a local, whole, by an
// immediate target (DoPopLocal's shape).
bool VM_IsLocalStore(const uint8_t* words, int32_t offset, int32_t size);

// A handler for the instruction at `offset` specialised for its shape (and,
// for comparisons, for the branch that follows), or null for the general
// one. The code has been checked to hold whole instructions up to size.
VMHandler VM_ChooseOperatorHandler(const uint8_t* words, int32_t offset, int32_t size);
// A handler for the run of instructions that begins at `offset` (two pushes
// and the operator that takes them), or null.
VMHandler VM_ChooseFusedHandler(const uint8_t* words, int32_t offset, int32_t size);

// What each push of a fused run reads.
enum VMFusedLeaf
{
    LEAF_LOCAL,         // push.l.v or push.v local.x: 8 bytes
    LEAF_ARGUMENT,      // push.v argument.argumentN: 8 bytes
    LEAF_INSTANCE,      // push.v self.x or push.v other.x: 8 bytes
    LEAF_SELF_FIELD,    // push.v self.x of a builtin instance variable kept in a
                        // float field of the instance (x, y ...): 8 bytes
    LEAF_CONSTANT,      // push.e or push.i.e: 4 bytes, an int32 entry
    LEAF_INT32,         // push.i N: 8 bytes, an int32 entry
    LEAF_DOUBLE,        // push.d N: 12 bytes, a double entry
    LEAF_CONSTANT_CONV, // push.e or push.i.e, conv.i.v: 8 bytes, a value entry
    LEAF_INT32_CONV,    // push.i N, conv.i.v: 12 bytes, a value entry
    LEAF_KINDS
};
constexpr bool VM_IsConstantLeaf(int leaf)
{
    return leaf >= LEAF_CONSTANT;
}
constexpr int VM_FusedLeafSize(int leaf)
{
    return leaf == LEAF_CONSTANT ? 4 : leaf == LEAF_DOUBLE || leaf == LEAF_INT32_CONV ? 12 : 8;
}

// One push of a fused run as the pre-decoder read it.
struct VMFusedOperand
{
    uint8_t leaf;     // VMFusedLeaf
    int32_t target;   // LEAF_INSTANCE: self or other (LEAF_SELF_FIELD: self)
    int32_t id;       // the variable id of a local, argument or instance variable
    double constant;  // the number of a constant leaf
};

// A run of two pushes, then a comparison and its bt/bf, or add/sub/mul
// whose result is stored whole into a local or an instance variable of self
// or other (and an unconditional branch after the store). Fused handlers
// do these at once when both operands are reals (the store into an
// instance variable through its own handler).
struct VMFusedRun
{
    enum Kind : uint8_t
    {
        COMPARE,
        STORE,
        STORE_THEN_BRANCH
    };
    Kind kind;
    uint8_t op;      // VM_CMP_* of a comparison, the operator's slot otherwise
    bool jumpIfTrue; // the comparison's branch is bt
    VMFusedOperand a, b;
    int32_t storeTarget; // VM_TARGET_LOCAL, VM_TARGET_SELF or VM_TARGET_OTHER
    int32_t storeId;  // the variable stored into
    int32_t branchAt; // offset of the branch, -1 for none
    int32_t end;      // offset after the run
};
// Describes the fused run at offset when it is one of those shapes.
bool VM_DescribeFusedRun(const uint8_t* words, int32_t offset, int32_t size, VMFusedRun* out);

// After the pre-decoder chose the handlers (the branches checked): the
// handlers that run the instruction where they go on at once (a joined
// compare-and-branch, level 1; a plain b and a store into a local followed
// by b, level 2) keep doing so only where that instruction's handler does
// not (level 1) or is at most of level 1 (level 2), and where they cannot
// go on at the end of the code. So no instruction runs more than two more
// this way.
void VM_LetBranchesRunTheirTargets(const uint8_t* words, int32_t size, VMHandler* handlers,
                                   const int32_t* offsetMap, const int32_t* starts, int32_t count);
// A handler's level as above, 0 for one that runs nothing more.
int VM_BranchRunLevel(VMHandler handler);
// b, then the instruction at the target (what the pre-decoder puts in place
// of DoBranch).
uint8_t* DoBranchThenRun(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);

// Whole loops of fused runs: the runs from a loop's top, each falling through
// to the next or leaving the loop, until one branches back to the top.
// VM_FindLoops gives each such top a handler that runs the loop itself while
// every operand is a real, and returns the loop records it made (null when
// none; freed with MemFree). handlers and starts are the decoding's.
struct VMLoopTable;
VMLoopTable* VM_FindLoops(const uint8_t* words, int32_t size, VMHandler* handlers, const int32_t* starts,
                          int32_t count);
// Runs of push.l in a row, 2 to VM_PUSH_LOCAL_RUN_MAX of them, or 1 to
// VM_PUSH_LOCAL_RUN_MAX followed by push.v stack.x (thenMember), in one
// handler (the pre-decoder gives it to the first of each run; null for a
// single push.l alone). A run pushes at most 64 bytes before the run loop
// checks the stack again, well inside the reserve below the stack's low mark.
// thenCall (only with thenMember): the call.v right after the member read (a
// method called on the holder) runs at once too.
constexpr int VM_PUSH_LOCAL_RUN_MAX = 4;
VMHandler VM_PushLocalRunHandler(int count, bool thenMember, bool thenCall = false);
// The loop handler the pre-decoder puts at a loop's top.
uint8_t* DoLoop(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context);
