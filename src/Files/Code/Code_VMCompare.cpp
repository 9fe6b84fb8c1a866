// set: the two top entries compared in one of fifteen ways into a bool; its
// specialised forms, alone and joined with the bt or bf that follows; and the
// pre-decoder's choice of specialised operator handlers.
#include "Files/Code/Code_Epsilon.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_JSCompare.h"
#include "Files/Code/Code_JSConvert.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_VMOperators.h"
#include "Files/Code/Code_Variable.h"

#include <cmath>
#include <cstring>

// Compares the two top stack entries and replaces them with a 4-byte bool, trying cheap paths
// before a complete one. VM_ChooseOperatorHandler picks a FastSet or FastSetBranch instance by
// operand shape; that instance falls back to DoSet when FastCompare declines, and DoSet passes
// what its own shortcut cannot decide to GeneralSet. There, kinds 1 to 6 go through
// ReadCompareOperand and CompareTyped, and the later kinds through CompareScript. The stack grows
// towards lower addresses, so sp points at the right operand and the left one lies above it in
// memory. The numeric tests of kinds 1 to 6 share g_MathEpsilon, read at each comparison, so the
// fast and general paths have to apply it alike.
double g_MathEpsilon = kMathEpsilonDefault;

namespace
{

// --- Operand classes of the comparisons ---

enum CompareClass : uint8_t
{
    CC_D,
    CC_F,
    CC_I,
    CC_L,
    CC_B,
    CC_S,
    CC_REF, // array, pointer or object
    CC_U,   // undefined
    CC_BAD,
};

// cls tells which union member is live: d for CC_D, f for CC_F, i for CC_I and CC_B, l for CC_L
// and CC_REF, s for CC_S. CC_U and CC_BAD set none, so the union must not be read for them.
struct CompareOperand
{
    uint8_t cls;
    // Arrays share CC_REF with pointers and objects; this flag keeps them apart because ordered
    // comparisons reject arrays only.
    bool isArray;
    union
    {
        double d;
        float f;
        int32_t i;
        int64_t l;
        RefString* s;
    };
};

// Reads one entry; a v entry is kept in *hold so that its references go
// when the handler ends.
uint8_t* ReadCompareOperand(CompareOperand* o, uint8_t* p, int type, RValue* hold)
{
    o->isArray = false;
    switch (type)
    {
    case VM_TYPE_DOUBLE:
        o->cls = CC_D;
        o->d = VMStack_F64(p);
        return p + 8;
    case VM_TYPE_FLOAT:
        o->cls = CC_F;
        o->f = VMStack_F32(p);
        return p + 4;
    case VM_TYPE_INT:
        o->cls = CC_I;
        o->i = VMStack_I32(p);
        return p + 4;
    case VM_TYPE_LONG:
        o->cls = CC_L;
        o->l = VMStack_I64(p);
        return p + 8;
    case VM_TYPE_BOOL:
        o->cls = CC_B;
        o->i = VMStack_I32(p);
        return p + 4;
    case VM_TYPE_STRING:
        o->cls = CC_S;
        o->s = static_cast<RefString*>(VMStack_Ptr(p));
        // The entry's string is handed to hold as a string value, so it is let go in the same way
        // as one that came from a v entry.
        hold->str = o->s;
        hold->flags = 0;
        hold->kind = KIND_STRING;
        return p + 8;
    case VM_TYPE_VARIABLE:
        VMStack_Load(hold, p);
        switch (hold->kind)
        {
        case KIND_REAL:
        case KIND_BOOL:
            // A bool inside a value entry carries its payload as a double and so counts as CC_D.
            // Only an entry of the bool stack type becomes CC_B, which matters for the bool rules
            // in CompareTyped and CompareNumbers.
            o->cls = CC_D;
            o->d = hold->real;
            break;
        case KIND_STRING:
            o->cls = CC_S;
            o->s = hold->str;
            break;
        case KIND_INT32:
            o->cls = CC_I;
            o->i = hold->i32;
            break;
        case KIND_INT64:
            o->cls = CC_L;
            o->l = hold->i64;
            break;
        case KIND_ARRAY:
        case KIND_PTR:
        case KIND_OBJECT:
            o->cls = CC_REF;
            o->isArray = hold->kind == KIND_ARRAY;
            o->l = hold->i64;
            break;
        case KIND_UNDEFINED:
            o->cls = CC_U;
            break;
        default:
            // Kinds not listed above, null and unset among them, end here and make GeneralSet
            // raise the malformed variable error.
            o->cls = CC_BAD;
            break;
        }
        return p + 16;
    case VM_TYPE_UNDEFINED:
        o->cls = CC_U;
        // An undefined entry takes no bytes on the stack, so the pointer does not move and hold is
        // left untouched.
        return p;
    default:
        o->cls = CC_BAD;
        return p;
    }
}

// --- Tests ---

// A difference against the epsilon.
inline bool TestDifference(int kind, double diff, double e)
{
    // With e = 0.01, a difference of 0.005 passes LE, EQ and GE and fails LT, NE and GT, while
    // 0.02 passes only NE, GE and GT. The bounds themselves count as equal. The default case is
    // GT, so callers must have limited kind to 1 to 6.
    switch (kind)
    {
    case VM_CMP_LT:
        return diff < -e;
    case VM_CMP_LE:
        return diff <= e;
    case VM_CMP_EQ:
        return -e <= diff && diff <= e;
    case VM_CMP_NE:
        return diff < -e || diff > e;
    case VM_CMP_GE:
        return diff >= -e;
    default:
        return diff > e;
    }
}

// An exact order (r < 0: a before b).
inline bool TestOrder(int kind, int64_t r)
{
    // No epsilon applies here: string order and reference identity are exact. As in
    // TestDifference, the default case stands for GT.
    switch (kind)
    {
    case VM_CMP_LT:
        return r < 0;
    case VM_CMP_LE:
        return r <= 0;
    case VM_CMP_EQ:
        return r == 0;
    case VM_CMP_NE:
        return r != 0;
    case VM_CMP_GE:
        return r >= 0;
    default:
        return r > 0;
    }
}

inline bool IsIntegerClass(uint8_t c)
{
    return c == CC_I || c == CC_L || c == CC_B;
}
inline bool IsNumberClass(uint8_t c)
{
    return c == CC_D || c == CC_F || IsIntegerClass(c);
}
inline int64_t IntegerOf(const CompareOperand& o)
{
    // Bool and int32 both live in i and are widened, so that mixed integer operands can be
    // subtracted as int64.
    return o.cls == CC_L ? o.l : int64_t(o.i);
}
inline double DoubleOf(const CompareOperand& o)
{
    switch (o.cls)
    {
    case CC_D:
        return o.d;
    case CC_F:
        return double(o.f);
    case CC_L:
        return double(o.l);
    default:
        return double(o.i);
    }
}

// Two numbers: the difference, as an int64 between integers and as a double
// otherwise, against the epsilon.
bool CompareNumbers(int kind, const CompareOperand& a, const CompareOperand& b)
{
    const double e = g_MathEpsilon;
    // Integers are subtracted before any conversion to double. Large int64 neighbours such as
    // 9007199254740993 and 9007199254740992 would round to the same double, but their int64
    // difference is still 1.
    if (IsIntegerClass(a.cls) && IsIntegerClass(b.cls))
    {
        const int64_t x = IntegerOf(a);
        const int64_t y = IntegerOf(b);
        int64_t diff;
        // A difference beyond int64 keeps its sign.
        if (__builtin_sub_overflow(x, y, &diff))
            return TestDifference(kind, x > y ? 9.2233720368547758e18 : -9.2233720368547758e18, e);
        return TestDifference(kind, double(diff), e);
    }
    const double x = DoubleOf(a);
    const double y = DoubleOf(b);
    double diff = x - y;
    if (std::isnan(diff))
    {
        // Infinities of opposite sign subtract to an infinity, so a not-a-number difference
        // between two of them means equal signs, and they count as equal. Two not-a-number doubles
        // get twice the epsilon, which with a positive epsilon makes NE, GE and GT hold. Any other
        // not-a-number difference makes every kind false, NE included.
        if (std::isinf(x) && std::isinf(y))
            diff = 0.0;
        else if (a.cls == CC_D && b.cls == CC_D && std::isnan(x) && std::isnan(y))
            diff = 2.0 * e;
        else
            return false;
    }
    else if ((a.cls == CC_B && b.cls == CC_D) || (a.cls == CC_D && b.cls == CC_B))
    {
        // Against a double, a bool ignores a fractional difference: true against 1.5 gives -0.5,
        // which is cut to 0 and so counts as equal. The difference is cut, not the operand.
        diff = double(TruncToInt32(diff));
    }
    return TestDifference(kind, diff, e);
}

// A string against a number: the string becomes a number of the other
// side's kind. False when it did not convert and the comparison is decided
// without it (result in *decided).
bool ConvertStringOperand(int kind, CompareOperand* s, const CompareOperand& other, bool* decided)
{
    // Only the ordered kinds ask the converter to report a bad string. For EQ and NE a string that
    // is not a number is an ordinary answer, not an error.
    const bool report = kind != VM_CMP_EQ && kind != VM_CMP_NE;
    // The text must be fetched before the switch, because writing the number overwrites s->s in
    // the same union. The reference itself stays in the caller's hold value, so the text remains
    // usable and is still let go.
    const char* text = VM_StringText(s->s);
    bool failed = false;
    switch (other.cls)
    {
    case CC_D:
    case CC_F:
        // A string facing a float becomes a double rather than a float; CompareTyped then widens
        // the float side to match.
        s->d = VM_StringToReal(text, report, &failed);
        s->cls = CC_D;
        break;
    case CC_I:
    case CC_L:
        s->l = VM_StringToInt64(text, report, &failed);
        s->cls = CC_L;
        break;
    default:
        s->i = VM_StringToBool(text, report, &failed) ? 1 : 0;
        s->cls = CC_B;
        break;
    }
    // An unconvertible string differs from every number, so NE is true and EQ false. For the
    // ordered kinds a failure does not stop here: the comparison goes on with whatever number the
    // converter returned.
    if (failed && !report)
    {
        *decided = kind == VM_CMP_NE;
        return false;
    }
    return true;
}

// strcmp, where a missing string equals an empty or missing one and is
// greater than any other, whichever side it is on.
int CompareStrings(const RefString* a, const RefString* b)
{
    const bool aMissing = a == nullptr || a->text == nullptr;
    const bool bMissing = b == nullptr || b->text == nullptr;
    if (aMissing || bMissing)
    {
        const bool aEmpty = aMissing || a->text[0] == '\0';
        const bool bEmpty = bMissing || b->text[0] == '\0';
        // The missing side cannot be passed to strcmp, so this is settled first. Missing against
        // "" gives 0; missing against "a" gives 1, in either operand order.
        return aEmpty && bEmpty ? 0 : 1;
    }
    return strcmp(a->text, b->text);
}

void RaiseMalformed(int which, VMExec* context)
{
    FatalError(context, "%s", which == 1 ? "DoSet :1: Malformed variable" : "DoSet :2: Malformed variable");
}

// Kinds 1 to 6. a is the left operand (beneath the top), b the right one.
bool CompareTyped(int kind, CompareOperand& a, CompareOperand& b, VMExec* context)
{
    // Arrays may be tested for equality but not ordered. The one ordered pairing let through is an
    // array on the left with undefined on the right, which reaches the last return and gives
    // false.
    const bool ordered = kind != VM_CMP_EQ && kind != VM_CMP_NE;
    if (ordered && (b.isArray || (a.isArray && b.cls != CC_U)))
    {
        FatalError(context, "illegal array use");
        return false;
    }
    // A string against a number becomes a number of the other side's kind.
    bool converted = false;
    if (a.cls == CC_S && IsNumberClass(b.cls))
    {
        bool decided = false;
        if (!ConvertStringOperand(kind, &a, b, &decided))
            return decided;
        converted = true;
    }
    else if (b.cls == CC_S && IsNumberClass(a.cls))
    {
        bool decided = false;
        if (!ConvertStringOperand(kind, &b, a, &decided))
            return decided;
        converted = true;
    }
    // This runs after the string step, so a converted string is treated here as a number. Two
    // strings never convert and are compared as text further down.
    if (IsNumberClass(a.cls) && IsNumberClass(b.cls))
    {
        const bool withFloat = a.cls == CC_F || b.cls == CC_F;
        if (converted && withFloat)
        {
            // A float meets only a string, which is now a double.
            CompareOperand x = a, y = b;
            x.d = DoubleOf(a);
            y.d = DoubleOf(b);
            x.cls = y.cls = CC_D;
            return CompareNumbers(kind, x, y);
        }
        const bool boolWithLong = (a.cls == CC_B && b.cls == CC_L) || (a.cls == CC_L && b.cls == CC_B);
        // Without a converted string, a float matches no number, not even another float, and a
        // bool entry matches no int64: only NE is true for such pairs, whatever their values.
        if (withFloat || boolWithLong)
            return kind == VM_CMP_NE;
        return CompareNumbers(kind, a, b);
    }
    if (a.cls == CC_S && b.cls == CC_S)
        return TestOrder(kind, CompareStrings(a.s, b.s));
    if (a.cls == CC_REF && b.cls == CC_REF)
    {
        // References compare by their 64-bit payload, not by contents. Subtracting as unsigned
        // avoids the undefined behaviour of signed overflow.
        const int64_t diff = int64_t(uint64_t(a.l) - uint64_t(b.l));
        return TestOrder(kind, diff);
    }
    if (a.cls == CC_U && b.cls == CC_U)
        return kind == VM_CMP_EQ || kind == VM_CMP_LE || kind == VM_CMP_GE;
    // Classes that do not go together, such as a string and a reference or undefined and a number,
    // are simply different: NE is true and every other kind false.
    return kind == VM_CMP_NE;
}

inline bool IsUnset(const RValue* v)
{
    return (v->kind & KIND_MASK) == KIND_UNSET;
}

struct CompareOutcome
{
    bool push; // false: a script exception resumes elsewhere, nothing is pushed
    bool value;
};

// Kinds 7 to 15 through the object layer.
CompareOutcome CompareScript(int kind, RValue* a, RValue* b)
{
    const char* unsetA;
    const char* unsetB;
    switch (kind)
    {
    case VM_CMP_IN:
        unsetA = "could not find variable before 'in'";
        unsetB = "could not find variable after 'in'";
        break;
    case VM_CMP_JS_EQ:
    case VM_CMP_JS_NE:
        unsetA = "could not find variable before comparison";
        unsetB = "could not find variable after comparison";
        break;
    case VM_CMP_STRICT_EQ:
    case VM_CMP_STRICT_NE:
        unsetA = "could not find variable before '==='/'!=='";
        unsetB = "could not find variable after '==='/'!=='";
        break;
    default:
        unsetA = unsetB = "could not find lhs variable on assignment";
        break;
    }
    // Both operands are checked for unset before any object-layer call, since those calls may run
    // script. The left one is checked first, so it is the one named when both are unset.
    if (IsUnset(a))
    {
        VM_ThrowReferenceError("%s", unsetA);
        return {false, false};
    }
    if (IsUnset(b))
    {
        VM_ThrowReferenceError("%s", unsetB);
        return {false, false};
    }

    RValue result;
    RValue_SetUndefined(&result);
    int status = JS_STATUS_DONE;
    switch (kind)
    {
    case VM_CMP_JS_LT:
    case VM_CMP_JS_GE:
        // Both kinds ask whether a < b. GE is not a plain negation: when a side is not a number
        // the comparison yields undefined, and both a < b and a >= b must come out false.
        status = JS_AbstractRelationalComparison(&result, a, b, true);
        break;
    case VM_CMP_JS_GT:
    case VM_CMP_JS_LE:
        // a > b is asked as b < a, with the operands swapped. The false flag tells the comparison
        // that its second argument is the script's left operand, so that a is still converted to a
        // primitive first.
        status = JS_AbstractRelationalComparison(&result, b, a, false);
        break;
    case VM_CMP_JS_EQ:
    case VM_CMP_JS_NE:
    {
        // The result starts as a real 0 because result.real is read below without a look at its
        // kind; a call that leaves it alone therefore counts as not equal.
        RValue_SetReal(&result, 0.0);
        status = JS_AbstractEqualityComparison(&result, a, b);
        if (status == JS_STATUS_RESUME)
            return {false, false};
        const bool equal = result.real != 0.0;
        return {true, kind == VM_CMP_JS_EQ ? equal : !equal};
    }
    case VM_CMP_STRICT_EQ:
        return {true, JS_StrictEqualityComparison(a, b)};
    case VM_CMP_STRICT_NE:
        return {true, !JS_StrictEqualityComparison(a, b)};
    default: // in
    {
        // The right side is checked before the left one is converted, so a bad right operand never
        // triggers the left operand's string conversion. The error paths still push false, which
        // keeps the stack depth the same as after a normal comparison.
        if ((b->kind & KIND_MASK) != KIND_OBJECT || b->obj == nullptr)
        {
            JS_ReportTypeError("right-hand side of in operator must be an object");
            return {true, false};
        }
        ScopedRValue name;
        status = JS_ToString(&name.v, a);
        if (status == JS_STATUS_RESUME)
            return {false, false};
        if (status != JS_STATUS_DONE || (name.v.kind & KIND_MASK) != KIND_STRING)
        {
            JS_ReportTypeError("could not convert left-hand side of in operator to a string");
            return {true, false};
        }
        return {true, JS_HasProperty(b->obj, VM_StringText(name.v.str))};
    }
    }
    if (status == JS_STATUS_RESUME)
        return {false, false};
    // Three states come out of the comparison: real 1, real 0 and undefined. The last makes both
    // flags false, so all four ordered kinds answer false for it.
    const bool isTrue = (result.kind & KIND_MASK) == KIND_REAL && result.real != 0.0;
    const bool isFalse = (result.kind & KIND_MASK) == KIND_REAL && result.real == 0.0;
    switch (kind)
    {
    case VM_CMP_JS_LT:
    case VM_CMP_JS_GT:
        return {true, isTrue};
    default: // <= and >=: false, but not undefined
        return {true, isFalse};
    }
}

__attribute__((noinline)) uint8_t* GeneralSet(uint32_t word, uint8_t* sp, VMExec* context)
{
    const int kind = VM_Mode(word);
    if (kind >= VM_CMP_JS_LT)
    {
        // The top entry has the first type field and is the right operand, so it goes to v[1]. The
        // second read must start where the first one ended, because entry sizes depend on the
        // type.
        VMTakenValues taken;
        uint8_t* p = VM_StackEntryToValue(&taken.v[1], VM_Type1(word), sp);
        uint8_t* base = VM_StackEntryToValue(&taken.v[0], VM_Type2(word), p);
        const CompareOutcome outcome = CompareScript(kind, &taken.v[0], &taken.v[1]);
        // The operands are already off the stack and no bool replaces them, so the returned top is
        // 4 bytes higher than after a pushed result.
        if (!outcome.push)
            return base;
        base -= 4;
        VMStack_PutI32(base, outcome.value ? 1 : 0);
        return base;
    }
    VMTakenValues taken;
    CompareOperand a, b;
    uint8_t* p = ReadCompareOperand(&b, sp, VM_Type1(word), &taken.v[1]);
    uint8_t* base = ReadCompareOperand(&a, p, VM_Type2(word), &taken.v[0]);
    // Each error below leaves this false in place and it is still pushed, so the stack keeps its
    // expected shape after FatalError.
    bool value = false;
    if (b.cls == CC_BAD)
        RaiseMalformed(1, context);
    else if (a.cls == CC_BAD)
        RaiseMalformed(2, context);
    else if (kind < VM_CMP_LT)
        FatalError(context, "DoSet :: Execution Error - comparison kind %d", kind);
    else
        value = CompareTyped(kind, a, b, context);
    base -= 4;
    VMStack_PutI32(base, value ? 1 : 0);
    return base;
}

// --- Specialised forms ---

// The common cases of a shape: two reals (a not-a-number difference is left
// to the general code), or two int32. Returns the bytes the two operands
// take, 0 when the general code must decide.
template <int Kind, int Shape> inline int FastCompare(const uint8_t* sp, bool* out)
{
    double diff;
    int size;
    if constexpr (Shape == VM_FAST_VV)
    {
        // Both value entries must be plain reals. A bool or integer value, or one holding a
        // reference, is declined here, so the fast path never has a reference to release.
        if (VMStack_KindWord(sp) != KIND_REAL || VMStack_KindWord(sp + 16) != KIND_REAL)
            return 0;
        diff = VMStack_F64(sp + 16) - VMStack_F64(sp);
        size = 32;
    }
    else if constexpr (Shape == VM_FAST_VI)
    {
        // The right operand is a 4-byte int on top, so the left value starts at sp + 4; the two
        // take 4 + 16 = 20 bytes. The next shape is the mirror image, with the int at sp + 16.
        if (VMStack_KindWord(sp + 4) != KIND_REAL)
            return 0;
        diff = VMStack_F64(sp + 4) - double(VMStack_I32(sp));
        size = 20;
    }
    else if constexpr (Shape == VM_FAST_IV)
    {
        if (VMStack_KindWord(sp) != KIND_REAL)
            return 0;
        diff = double(VMStack_I32(sp + 16)) - VMStack_F64(sp);
        size = 20;
    }
    else if constexpr (Shape == VM_FAST_II)
    {
        // Widening first keeps the subtraction from overflowing: 2147483647 against -1 gives
        // 2147483648, which a double also holds exactly.
        diff = double(int64_t(VMStack_I32(sp + 4)) - int64_t(VMStack_I32(sp)));
        size = 8;
    }
    else
    {
        diff = VMStack_F64(sp + 8) - VMStack_F64(sp);
        size = 16;
    }
    // Two equal infinities land here as well, since their difference is not a number.
    // CompareNumbers calls them equal, so a result computed here would disagree with it. *out
    // stays unset whenever 0 is returned.
    if (__builtin_expect(diff != diff, 0))
        return 0;
    *out = VM_RealCompare<Kind>(diff, g_MathEpsilon);
    return size;
}

template <int Kind, int Shape>
uint8_t* FastSet(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    bool value;
    const int size = FastCompare<Kind, Shape>(sp, &value);
    // FastCompare changes neither the stack nor sp when it declines, so DoSet can start over from
    // the same state.
    if (__builtin_expect(size == 0, 0))
        return DoSet(word, sp, operand, context);
    // Drops both operands and makes room for the bool in one step: two value entries move sp by 32
    // - 4 = 28, two ints by 8 - 4 = 4.
    sp += size - 4;
    VMStack_PutI32(sp, value ? 1 : 0);
    return sp;
}

// set joined with the bt (JumpIfTrue) or bf that follows it: the bool is not
// pushed, the branch is taken at once. The branch word is the next word.
template <int Kind, int Shape, bool JumpIfTrue>
uint8_t* FastSetBranch(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    bool value;
    const int size = FastCompare<Kind, Shape>(sp, &value);
    if (__builtin_expect(size != 0, 1))
    {
        // No bool was written, so the full operand size goes. The slow path below pops the bool
        // that DoSet pushed, and both ways reach the branch with the same stack.
        sp += size;
    }
    else
    {
        sp = DoSet(word, sp, operand, context);
        // An error that ended the context, or a script exception that
        // resumes elsewhere: the branch does not run.
        if (context->pc != context->currentPc + 4 || VM_Resume.requested)
            return sp;
        value = VMStack_I32(sp) != 0;
        sp += 4;
    }
    // Offsets count words from the branch, not from the set. With the set at 100 the branch is at
    // 104: an untaken branch goes on at 108, and one with offset 3 goes to 104 + 12 = 116.
    const int32_t branchPc = context->currentPc + 4;
    int32_t target = branchPc + 4;
    if (value == JumpIfTrue)
    {
        uint32_t branch;
        memcpy(&branch, operand, 4);
        target = branchPc + 4 * VM_BranchOffset(branch);
    }
    VM_JumpTo(context, target);
    return sp;
}

template <int Kind> struct SetTables
{
    // The shape number is the index into these arrays, so the entries of all three must stay in
    // the order of the VM_FAST_ constants.
    static constexpr VMHandler plain[VM_FAST_SHAPES] = {
        FastSet<Kind, VM_FAST_VV>, FastSet<Kind, VM_FAST_VI>, FastSet<Kind, VM_FAST_IV>,
        FastSet<Kind, VM_FAST_II>, FastSet<Kind, VM_FAST_DD>,
    };
    static constexpr VMHandler jumpIfFalse[VM_FAST_SHAPES] = {
        FastSetBranch<Kind, VM_FAST_VV, false>, FastSetBranch<Kind, VM_FAST_VI, false>,
        FastSetBranch<Kind, VM_FAST_IV, false>, FastSetBranch<Kind, VM_FAST_II, false>,
        FastSetBranch<Kind, VM_FAST_DD, false>,
    };
    static constexpr VMHandler jumpIfTrue[VM_FAST_SHAPES] = {
        FastSetBranch<Kind, VM_FAST_VV, true>, FastSetBranch<Kind, VM_FAST_VI, true>,
        FastSetBranch<Kind, VM_FAST_IV, true>, FastSetBranch<Kind, VM_FAST_II, true>,
        FastSetBranch<Kind, VM_FAST_DD, true>,
    };
};

template <int Kind> VMHandler ChooseSet(int shape, int branch)
{
    if (branch == VM_OP_BF)
        return SetTables<Kind>::jumpIfFalse[shape];
    if (branch == VM_OP_BT)
        return SetTables<Kind>::jumpIfTrue[shape];
    // Reached with branch 0, when no bt or bf follows: the bool is pushed for whatever instruction
    // comes next.
    return SetTables<Kind>::plain[shape];
}

uint32_t WordAt(const uint8_t* words, int32_t offset)
{
    uint32_t w;
    // Copying the bytes reads the word without assuming that its address is aligned for a
    // uint32_t.
    memcpy(&w, words + offset, 4);
    return w;
}

} // namespace

uint8_t* DoSet(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    // Two value entries holding reals, the most common comparison.
    if ((word & 0x00FF0000u) == ((VM_TYPE_VARIABLE << 20) | (VM_TYPE_VARIABLE << 16)) &&
        VMStack_KindWord(sp) == KIND_REAL && VMStack_KindWord(sp + 16) == KIND_REAL)
    {
        // The kind is checked here because the shortcut tests only entry types. Script kinds and
        // not-a-number differences go on to GeneralSet with the stack unchanged. Reals hold no
        // references, so the operands can be overwritten without any release.
        const int kind = VM_Mode(word);
        const double diff = VMStack_F64(sp + 16) - VMStack_F64(sp);
        if (kind >= VM_CMP_LT && kind <= VM_CMP_GT && diff == diff)
        {
            VMStack_PutI32(sp + 28, TestDifference(kind, diff, g_MathEpsilon) ? 1 : 0);
            return sp + 28;
        }
    }
    return GeneralSet(word, sp, context);
}

VMHandler VM_ChooseOperatorHandler(const uint8_t* words, int32_t offset, int32_t size)
{
    // Fused handlers are tried first; only when there is none are the single-instruction and
    // set-with-branch forms considered.
    if (VMHandler fused = VM_ChooseFusedHandler(words, offset, size))
        return fused;
    const uint32_t word = WordAt(words, offset);
    // The code below takes the word at offset + 4 to be the next instruction, which holds only
    // when this one carries no operand of its own.
    if (VM_HasOperand(word))
        return nullptr;
    const int shape = VM_FastShapeOf(word);
    if (shape < 0)
        return nullptr;
    const uint8_t slot = VM_Slot(word);
    if (slot == VM_SLOT_SET)
    {
        int branch = 0;
        // The following word is read only if it lies wholly inside the code. With size 8 and
        // offset 4 the sum is 12, so a set in the last word gets the plain form.
        if (offset + 8 <= size)
        {
            const uint32_t next = WordAt(words, offset + 4);
            if (VM_Opcode(next) == VM_OP_BT || VM_Opcode(next) == VM_OP_BF)
                branch = VM_Opcode(next);
        }
        switch (VM_Mode(word))
        {
        case VM_CMP_LT:
            return ChooseSet<VM_CMP_LT>(shape, branch);
        case VM_CMP_LE:
            return ChooseSet<VM_CMP_LE>(shape, branch);
        case VM_CMP_EQ:
            return ChooseSet<VM_CMP_EQ>(shape, branch);
        case VM_CMP_NE:
            return ChooseSet<VM_CMP_NE>(shape, branch);
        case VM_CMP_GE:
            return ChooseSet<VM_CMP_GE>(shape, branch);
        case VM_CMP_GT:
            return ChooseSet<VM_CMP_GT>(shape, branch);
        default:
            // The script comparisons have no specialised form, since they may convert operands,
            // throw or resume elsewhere.
            return nullptr;
        }
    }
    // add, sub and mul in the typed mode 0. A store into a local takes the
    // instruction after it along, unless the pre-decoder takes that away
    // again (VM_LetBranchesRunTheirTargets).
    if ((slot == VM_OP_ADD || slot == VM_OP_SUB || slot == VM_OP_MUL) && VM_Mode(word) == 0)
    {
        // The following instruction is looked at for a return first, then for a local store; if it
        // is neither, the arithmetic runs alone.
        VMArithmeticThen then = VM_ARITHMETIC_ALONE;
        if (VM_IsReturnOfValue(words, offset + 4, size))
            then = VM_ARITHMETIC_THEN_RETURN;
        else if (VM_IsLocalStore(words, offset + 4, size))
            then = VM_ARITHMETIC_THEN_LOCAL_STORE_AND_RUN;
        return VM_ArithmeticFastHandler(slot, shape, then);
    }
    return nullptr;
}
