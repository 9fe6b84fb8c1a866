// The arithmetic, bitwise, logical and unary operators.
//
// Every handler has a typed operation, which works on the entry kinds the
// compiler gave and keeps integers in integers, and ECMAScript-style
// operations chosen by the operator mode. The handlers begin with the common
// shapes (two numbers of the same kind); everything else goes to the general
// code out of line.
#include "Files/Code/Code_VMOperators.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_JSConvert.h"
#include "Files/Support/Support_String.h"
#include "Platform/MemoryManager.h"

#include <climits>
#include <cmath>
#include <cstring>

// --- Shared pieces ---

uint8_t* VM_StackEntryToValue(RValue* out, int type, uint8_t* p)
{
    // Reads one entry and returns the position just above it: the stack grows downward, so popping
    // adds the entry's size, 4, 8 or 16 bytes. The numeric types all become reals, so the script
    // operators built on this meet one kind of number. An int64 beyond 2^53 in magnitude may be
    // rounded on the way.
    switch (type)
    {
    case VM_TYPE_DOUBLE:
        RValue_SetReal(out, VMStack_F64(p));
        return p + 8;
    case VM_TYPE_FLOAT:
        RValue_SetReal(out, double(VMStack_F32(p)));
        return p + 4;
    case VM_TYPE_INT:
        RValue_SetReal(out, double(VMStack_I32(p)));
        return p + 4;
    case VM_TYPE_LONG:
        RValue_SetReal(out, double(VMStack_I64(p)));
        return p + 8;
    case VM_TYPE_BOOL:
        out->real = double(VMStack_I32(p));
        out->flags = 0;
        out->kind = KIND_BOOL;
        return p + 4;
    case VM_TYPE_VARIABLE:
        // A value entry is loaded as it stands, whatever kind it holds, so an unset value inside
        // it reaches the script operators unset and is caught there by IsUnset.
        VMStack_Load(out, p);
        return p + 16;
    case VM_TYPE_STRING:
        out->str = static_cast<RefString*>(VMStack_Ptr(p));
        out->flags = 0;
        out->kind = KIND_STRING;
        return p + 8;
    // An undefined operand has no bytes on the stack: the position comes back unchanged and the
    // next operand is read from the same place.
    case VM_TYPE_UNDEFINED:
        RValue_SetUndefined(out);
        return p;
    default:
        // A type with no case here also takes no bytes and yields an unset value. The script
        // operators test for that kind before any conversion and turn it into a ReferenceError.
        out->i64 = 0;
        out->flags = 0;
        out->kind = KIND_UNSET;
        return p;
    }
}

// which picks the text: 0 is the right operand, the one popped first, and 1 the left. In most of
// the tables the texts with :1: therefore speak of the right-hand side.
void VM_RaiseOperandClass(VMOperand* o, int which, const VMOperandTexts& texts, VMExec* context)
{
    const char* text;
    switch (o->cls)
    {
    case VM_CLASS_ARRAY:
        text = texts.array[which];
        break;
    case VM_CLASS_POINTER:
        text = texts.pointer[which];
        break;
    case VM_CLASS_UNDEFINED:
        text = texts.undefined[which];
        break;
    default:
        text = texts.malformed[which];
        break;
    }
    // The class is cleared before the error is raised. Should the call return, the operand is
    // neither a number nor a string for the code that follows, so no operation can be chosen for
    // it.
    o->cls = VM_CLASS_NONE;
    FatalError(context, "%s", text);
}

// Pushes a typed operator's result below base, the position above the popped operands. As a value
// it takes 16 bytes whatever its kind; otherwise its size follows the kind, 8 bytes for a double,
// int64 or string and 4 for an int32 or bool. A string's reference moves from r into the entry.
uint8_t* VM_PushResult(uint8_t* base, bool asValue, const VMResult& r)
{
    if (asValue)
    {
        RValue v;
        // The whole 8-byte payload is cleared first, because an int32 result fills only half of it
        // and an undefined one writes none of it.
        v.i64 = 0;
        v.flags = 0;
        switch (r.kind)
        {
        case VM_RESULT_D:
            v.real = r.d;
            v.kind = KIND_REAL;
            break;
        case VM_RESULT_I:
            v.i32 = r.i;
            v.kind = KIND_INT32;
            break;
        case VM_RESULT_L:
            v.i64 = r.l;
            v.kind = KIND_INT64;
            break;
        case VM_RESULT_S:
            v.str = r.s;
            v.kind = KIND_STRING;
            break;
        case VM_RESULT_B:
            // A bool inside a value is kept as the real 1.0 or 0.0, while a typed bool entry is an
            // int32. VM_StackEntryToValue makes the same change when it reads one.
            v.real = r.i != 0 ? 1.0 : 0.0;
            v.kind = KIND_BOOL;
            break;
        default:
            v.kind = KIND_UNDEFINED;
            break;
        }
        base -= 16;
        VMStack_Store(base, &v);
        return base;
    }
    switch (r.kind)
    {
    case VM_RESULT_D:
        base -= 8;
        memcpy(base, &r.d, 8);
        return base;
    case VM_RESULT_L:
        base -= 8;
        memcpy(base, &r.l, 8);
        return base;
    case VM_RESULT_S:
        base -= 8;
        VMStack_PutPtr(base, r.s);
        return base;
    case VM_RESULT_I:
    case VM_RESULT_B:
        base -= 4;
        VMStack_PutI32(base, r.i);
        return base;
    // An operation that failed still pushes something, here an int32 0 and in the value form
    // undefined, so later instructions find an entry where the result was due.
    default:
        base -= 4;
        VMStack_PutI32(base, 0);
        return base;
    }
}

namespace
{

// --- Results and operands ---

inline VMResult ResultD(double d)
{
    VMResult r;
    r.kind = VM_RESULT_D;
    r.d = d;
    return r;
}
inline VMResult ResultI(int32_t i)
{
    VMResult r;
    r.kind = VM_RESULT_I;
    r.i = i;
    return r;
}
inline VMResult ResultL(int64_t l)
{
    VMResult r;
    r.kind = VM_RESULT_L;
    r.l = l;
    return r;
}
inline VMResult ResultS(RefString* s)
{
    VMResult r;
    r.kind = VM_RESULT_S;
    r.s = s;
    return r;
}
inline VMResult ResultB(bool b)
{
    VMResult r;
    r.kind = VM_RESULT_B;
    r.i = b ? 1 : 0;
    return r;
}
inline VMResult ResultNone()
{
    VMResult r;
    r.kind = VM_RESULT_NONE;
    r.l = 0;
    return r;
}

// Packs two operand classes into one number so that a switch can select on both. Classes must stay
// below 16 for pairs to be distinct: Pair(1, 2) is 18 and Pair(2, 1) is 33. It is constexpr
// because the results serve as case labels.
constexpr int Pair(int left, int right)
{
    return left * 16 + right;
}

// The gate for the helpers below: AsDouble and AsInt64 treat a class they do not test for as an
// int64, so callers check with this first. Bools are not numbers here.
inline bool IsNumberClass(uint8_t c)
{
    return c == VM_CLASS_D || c == VM_CLASS_I || c == VM_CLASS_L;
}
inline double AsDouble(const VMOperand& o)
{
    switch (o.cls)
    {
    case VM_CLASS_D:
        return o.d;
    case VM_CLASS_I:
        return double(o.i);
    default:
        return double(o.l);
    }
}
// An integer operand (I or L) as an int64.
inline int64_t AsInt64(const VMOperand& o)
{
    return o.cls == VM_CLASS_I ? int64_t(o.i) : o.l;
}
// Any number operand as an int64, a double truncated toward zero.
inline int64_t Truncated64(const VMOperand& o)
{
    return o.cls == VM_CLASS_D ? TruncToInt64(o.d) : AsInt64(o);
}

// Keeps the low 32 bits, so 4294967297 becomes 1. Going through unsigned types makes the cut plain
// modular arithmetic.
inline int32_t Wrap32(int64_t v)
{
    return int32_t(uint32_t(uint64_t(v)));
}
// This and the five helpers after it compute in unsigned types, since signed overflow is undefined
// in C++. The result wraps: Add32(2147483647, 1) gives -2147483648.
inline int64_t Add64(int64_t a, int64_t b)
{
    return int64_t(uint64_t(a) + uint64_t(b));
}
inline int64_t Sub64(int64_t a, int64_t b)
{
    return int64_t(uint64_t(a) - uint64_t(b));
}
inline int64_t Mul64(int64_t a, int64_t b)
{
    return int64_t(uint64_t(a) * uint64_t(b));
}
inline int32_t Add32(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) + uint32_t(b));
}
inline int32_t Sub32(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) - uint32_t(b));
}
inline int32_t Mul32(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) * uint32_t(b));
}

// Builds the four text pairs of a VMOperandTexts in the order array, pointer, undefined,
// malformed, each pair holding the right operand's text and then the left's. The name is joined by
// literal concatenation, so it must be a string literal.
#define VM_OPERAND_TEXTS(name)                                                                               \
    {                                                                                                        \
        {name " :1: illegal array use", name " :2: illegal array use"},                                      \
            {name " :1: illegal pointer use", name " :2: illegal pointer use"},                              \
            {name " :1: undefined value", name " :2: undefined value"},                                      \
            {name " :1: Malformed variable", name " :2: Malformed variable"},                                \
    }

// What a two-operand handler says about operands it cannot use.
struct OperatorInfo
{
    VMOperandTexts texts;
    // Raised when the classes of the two operands have no operation listed, after any string
    // parsing has been done.
    const char* notListed;
    const char* stringText; // a string operand that is not a number
    // The same when the right operand came from a v entry (div and rem name
    // the operand there).
    const char* stringTextRightValue;
};

// The two string texts are null for add and mul because TypedArithmeticResult never parses strings
// as numbers up front for these operators. Sending them through ParseStringOperand would hand a
// null to a %s format.
const OperatorInfo kAddInfo = {VM_OPERAND_TEXTS("DoAdd"), "DoAdd :: Execution Error", nullptr, nullptr};
const OperatorInfo kSubInfo = {VM_OPERAND_TEXTS("DoSub"), "DoSub:: Execution Error",
                               "DoSub :: Execution Engine - Cannot operate on string type",
                               "DoSub :: Execution Engine - Cannot operate on string type"};
const OperatorInfo kMulInfo = {{{"illegal array use", "Variable is malformed"},
                                {"illegal pointer use", "illegal pointer use"},
                                {"undefined value", "undefined value"},
                                {"Variable is malformed", "Variable is malformed"}},
                               "DoMul :: Execution Error",
                               nullptr,
                               nullptr};
// Here the text for a right operand out of a v entry differs from the general one (:1: in place of
// ::). ParseStringOperand chooses between them; rem has the same split.
const OperatorInfo kDivInfo = {VM_OPERAND_TEXTS("DoDiv"), "DoDiv :: Execution Error",
                               "DoDiv :: Execution Engine - Cannot operate on string type",
                               "DoDiv :1: Execution Engine - Cannot operate on string type"};
const OperatorInfo kRemInfo = {VM_OPERAND_TEXTS("DoRem"), "DoRem :: Execution Error",
                               "DoRem :: Execution Engine - Cannot operate on string type",
                               "DoRem :1: Execution Engine - Cannot operate on string type"};
const OperatorInfo kModInfo = {VM_OPERAND_TEXTS("DoMod"), "DoMod :: Execution Error",
                               "DoMod :: Execution Engine - Cannot operate on string type",
                               "DoMod :: Execution Engine - Cannot operate on string type"};
const OperatorInfo kAndInfo = {VM_OPERAND_TEXTS("DoAnd"), "DoAnd :: Execution Error",
                               "DoAnd :: Execution Engine - Cannot operate on string type",
                               "DoAnd :: Execution Engine - Cannot operate on string type"};
const OperatorInfo kOrInfo = {VM_OPERAND_TEXTS("DoOr"), "DoOr :: Execution Error",
                              "DoOr :: Execution Engine - Cannot operate on string type",
                              "DoOr :: Execution Engine - Cannot operate on string type"};
const OperatorInfo kXorInfo = {VM_OPERAND_TEXTS("DoXor"), "DoXor :: Execution Error",
                               "DoXor :: Execution Engine - Cannot operate on string type",
                               "DoXor :: Execution Engine - Cannot operate on string type"};
const OperatorInfo kShlInfo = {{{"DoShl :: illegal array use", "DoShl :2: illegal array use"},
                                {"DoShl :: illegal pointer use", "DoShl :2: illegal pointer use"},
                                {"DoShl :: undefined value", "DoShl :2: undefined value"},
                                {"DoShl :: Malformed variable", "DoShl :2: Malformed variable"}},
                               "DoShl :: Execution Error",
                               "DoShl :: Execution Engine - Cannot operate on string type",
                               "DoShl :: Execution Engine - Cannot operate on string type"};
const OperatorInfo kShrInfo = {VM_OPERAND_TEXTS("DoShr"), "DoShr :: Execution Error",
                               "DoShr :: Execution Engine - Cannot operate on string type",
                               "DoShr :: Execution Engine - Cannot operate on string type"};

const VMOperandTexts kNegTexts = VM_OPERAND_TEXTS("DoNeg");
const VMOperandTexts kNotTexts = {{"DoNot :: illegal array use", "DoNot :: illegal array use"},
                                  {"DoNot :: Malformed variable", "DoNot :: Malformed variable"},
                                  {"DoNot :: Malformed variable", "DoNot :: Malformed variable"},
                                  {"DoNot :: Malformed variable", "DoNot :: Malformed variable"}};

#undef VM_OPERAND_TEXTS

// Both operands off the stack (the right one first), their error classes
// raised in that order.
struct TypedOperands
{
    // Holds the values taken off the stack for as long as the operands are in use; it is declared
    // before them because the constructor hands its slots out, slot 0 to the right operand and
    // slot 1 to the left. ConcatenateRecords relies on that numbering.
    VMTakenValues taken;
    VMOperand right;
    VMOperand left;
    uint8_t* base; // the position above both operands
    bool asValue;

    TypedOperands(uint32_t word, uint8_t* sp, const OperatorInfo& info, VMExec* context)
    {
        // The right operand lies at sp and the left one above it, so the left can only be found
        // once the size of the right is known.
        uint8_t* p = VM_ReadOperand(&right, sp, VM_Type1(word), &taken.v[0]);
        base = VM_ReadOperand(&left, p, VM_Type2(word), &taken.v[1]);
        // One operand out of a v entry is enough to make the result a value; two typed entries
        // give a typed result.
        asValue = right.fromValue || left.fromValue;
        // Both entries are read before either class is checked, so base is already the position
        // above both of them when an error is raised.
        VM_CheckOperandClass(&right, 0, info.texts, context);
        VM_CheckOperandClass(&left, 1, info.texts, context);
    }
};

// A string operand of the operators that read strings as numbers becomes a
// double; one that is not a number is reported and stays a string.
void ParseStringOperand(VMOperand* o, bool right, const OperatorInfo& info, VMExec* context)
{
    if (o->cls != VM_CLASS_S)
        return;
    // Only the flag tells a text that is no number from one that reads as zero, so the class
    // changes to D only when it stayed false.
    bool failed = false;
    const double d = VM_StringToReal(VM_StringText(o->s), true, &failed);
    if (!failed)
    {
        o->cls = VM_CLASS_D;
        o->d = d;
        return;
    }
    // The operand keeps its string class here. As the operators that parse strings list no string
    // pair, the caller then ends in NotListed and the result is an empty one.
    FatalError(context, "%s", right && o->fromValue ? info.stringTextRightValue : info.stringText);
}

VMResult NotListed(const OperatorInfo& info, VMExec* context)
{
    FatalError(context, "%s", info.notListed);
    return ResultNone();
}

VMResult DivideByZero(const char* text, VMExec* context)
{
    FatalError(context, "%s", text);
    return ResultNone();
}

// --- Arithmetic ---

enum class Arith
{
    Add,
    Sub,
    Mul,
    Div,
    Rem,
    Mod
};

// Two number operands (D, I or L): a double operation when either is a
// double, else int64 when either is an int64, else int32; integers wrap.
VMResult NumberArithmetic(Arith op, const VMOperand& l, const VMOperand& r, VMExec* context)
{
    // The wider class wins. An int32 3 and a double 0.5 add to 3.5 as doubles, while an int32 and
    // an int64 are both widened to 64 bits. Callers must have checked both classes with
    // IsNumberClass.
    if (l.cls == VM_CLASS_D || r.cls == VM_CLASS_D)
    {
        const double a = AsDouble(l);
        const double b = AsDouble(r);
        switch (op)
        {
        case Arith::Add:
            return ResultD(a + b);
        case Arith::Sub:
            return ResultD(a - b);
        case Arith::Mul:
            return ResultD(a * b);
        // No zero test for doubles: the quotient follows IEEE rules, so 1.0 / 0.0 is infinity.
        // Only the integer branches below raise the division error.
        case Arith::Div:
            return ResultD(a / b);
        default:
        {
            // Just mod arrives here, since rem goes to IntegerQuotient. A double divisor counts as
            // zero when its magnitude is below 1e-10, so 5.0 mod 1e-11 raises the error; an
            // integer divisor must be exactly 0.
            const bool zero = r.cls == VM_CLASS_D ? std::fabs(b) < 1e-10 : AsInt64(r) == 0;
            if (zero)
                return DivideByZero("DoMod :: Divide by zero", context);
            return ResultD(std::fmod(a, b));
        }
        }
    }
    if (l.cls == VM_CLASS_L || r.cls == VM_CLASS_L)
    {
        const int64_t a = AsInt64(l);
        const int64_t b = AsInt64(r);
        switch (op)
        {
        case Arith::Add:
            return ResultL(Add64(a, b));
        case Arith::Sub:
            return ResultL(Sub64(a, b));
        case Arith::Mul:
            return ResultL(Mul64(a, b));
        case Arith::Div:
            // The zero test has to come before the quotient, as integer division by zero is
            // undefined. The same order holds in each integer case below.
            if (b == 0)
                return DivideByZero("DoDiv :: Divide by zero", context);
            return ResultL(VM_Quotient64(a, b));
        default:
            if (b == 0)
                return DivideByZero("DoMod :: Divide by zero", context);
            return ResultL(VM_Remainder64(a, b));
        }
    }
    // Neither a double nor an int64 is present, so both operands are int32 and their i members can
    // be read directly.
    const int32_t a = l.i;
    const int32_t b = r.i;
    switch (op)
    {
    case Arith::Add:
        return ResultI(Add32(a, b));
    case Arith::Sub:
        return ResultI(Sub32(a, b));
    case Arith::Mul:
        return ResultI(Mul32(a, b));
    case Arith::Div:
        if (b == 0)
            return DivideByZero("DoDiv :: Divide by zero", context);
        return ResultI(VM_Quotient32(a, b));
    default:
        if (b == 0)
            return DivideByZero("DoMod :: Divide by zero", context);
        return ResultI(VM_Remainder32(a, b));
    }
}

// rem: the integer quotient, with each pair's own truncation and result.
VMResult IntegerQuotient(const VMOperand& l, const VMOperand& r, const OperatorInfo& info, VMExec* context)
{
    // Runs before the zero test, whose AsInt64 would otherwise read an operand that holds no
    // integer.
    if (!IsNumberClass(l.cls) || !IsNumberClass(r.cls))
        return NotListed(info, context);
    // A double below 1 in magnitude divides by zero once truncated.
    const bool zero = r.cls == VM_CLASS_D ? TruncToInt32(std::fabs(r.d)) == 0 : AsInt64(r) == 0;
    if (zero)
        return DivideByZero("DoRem :: Divide by zero", context);
    // The pair decides both the width of the division and the class of the result. With doubles
    // 7.9 and 2.9 the operands truncate to 7 and 2, and the quotient 3 comes back as the double
    // 3.0; with int32 7 and 2 the result is the int32 3.
    switch (Pair(l.cls, r.cls))
    {
    case Pair(VM_CLASS_D, VM_CLASS_D):
        return ResultD(double(VM_Quotient64(TruncToInt64(l.d), TruncToInt64(r.d))));
    case Pair(VM_CLASS_D, VM_CLASS_I):
        return ResultD(double(VM_Quotient64(TruncToInt64(l.d), r.i)));
    // A double divided by an int64 gives an int64, while the opposite order below gives a double.
    // Merging the two cases would change the class of the entry pushed.
    case Pair(VM_CLASS_D, VM_CLASS_L):
        return ResultL(VM_Quotient64(TruncToInt64(l.d), r.l));
    // An int32 on the left keeps the division in 32 bits, so the double divisor is truncated to an
    // int32 and not to an int64 as in the other double cases.
    case Pair(VM_CLASS_I, VM_CLASS_D):
        return ResultD(double(VM_Quotient32(l.i, TruncToInt32(r.d))));
    case Pair(VM_CLASS_I, VM_CLASS_I):
        return ResultI(VM_Quotient32(l.i, r.i));
    case Pair(VM_CLASS_L, VM_CLASS_D):
        return ResultD(double(VM_Quotient64(l.l, TruncToInt64(r.d))));
    default: // I with L, L with I or L
        return ResultL(VM_Quotient64(AsInt64(l), AsInt64(r)));
    }
}

// count copies of text in a new string; none for a count of 0 or less.
VMResult RepeatString(const char* text, int32_t count, VMExec* context)
{
    // The total is worked out in 64 bits and compared with the limit before it is narrowed to
    // int32 for the allocation: a length of 100000 repeated 100000 times would not fit in 32 bits.
    // A count of 0 or less gives a total of 0 and so an empty string.
    const size_t length = strlen(text);
    const uint64_t total = count > 0 ? uint64_t(length) * uint64_t(count) : 0;
    if (total > uint64_t(kMaxStringBytes))
    {
        FatalError(context, "DoMul :: Execution Error - string of %llu bytes is too long",
                   static_cast<unsigned long long>(total));
        return ResultNone();
    }
    RefString* out = RefString::Allocate(int32_t(total));
    if (out == nullptr)
    {
        FatalError(context, "DoMul :: Execution Error - string of %llu bytes is too long",
                   static_cast<unsigned long long>(total));
        return ResultNone();
    }
    char* at = out->text;
    // The test on length spares a pointless walk when an empty text is repeated a great many
    // times. For "ab" and 3 the loop copies 2 bytes at offsets 0, 2 and 4.
    for (int32_t i = 0; i < count && length > 0; ++i, at += length)
        memcpy(at, text, length);
    return ResultS(out);
}

// The text of left followed by the text of right, in a new record; null
// when the joined text would be longer than a string holds. When the memory
// is not there the memory manager has reported it, and the result is "".
RefString* Concatenate(const char* left, size_t a, const char* right, size_t b)
{
    // Tested before the narrowing to int32 below. A null result means too long and nothing else,
    // so callers may report that error on seeing it; failed memory takes the other way out.
    if (a + b > kMaxStringBytes)
        return nullptr;
    RefString* out = RefString::Allocate(int32_t(a + b));
    if (out == nullptr)
        return RefString::Make("");
    memcpy(out->text, left, a);
    memcpy(out->text + a, right, b);
    return out;
}

// The error of a join whose text would not fit a string: raised, never
// answered with an empty text.
void ReportJoinTooLong(size_t a, size_t b, VMExec* context)
{
    const unsigned long long total = static_cast<unsigned long long>(a) + b;
    // The typed add has a context to raise the error in; ScriptAdd is not given one and passes
    // null.
    if (context != nullptr)
        FatalError(context, "DoAdd :: Execution Error - string of %llu bytes is too long", total);
    else
        RuntimeError("DoAdd :: Execution Error - string of %llu bytes is too long", total);
}

// A missing record or one without text counts as empty, so the joins need no separate null checks
// for lengths.
size_t TextLength(const RefString* s)
{
    return s != nullptr && s->text != nullptr ? size_t(s->length) : 0;
}

// left + right of two string operands; leftHold is the taken value that
// holds left's reference. A left record that only that value holds (a result
// of the previous operator, not a variable's string) takes the right text in
// place when its block has room: no other value can see the change. The
// reference then moves from leftHold to the result. Null when the joined
// text would be too long for a string.
RefString* ConcatenateRecords(RefString* left, RefString* right, RValue* leftHold)
{
    // Each condition guards the append in place. left != right keeps s + s from reading the text
    // it is extending, leftHold->str == left shows that the taken value really carries this
    // record, and the size test keeps the length within the int32 TryAppend takes. If TryAppend
    // declines, the texts are copied into a new record.
    const size_t b = TextLength(right);
    if (left != nullptr && left != right && leftHold->str == left && b < size_t(INT32_MAX) &&
        left->TryAppend(VM_StringText(right), int32_t(b)))
    {
        // Gives up the hold so that the reference is not released along with the taken values: the
        // returned pointer now carries it to the pushed result.
        leftHold->str = nullptr;
        return left;
    }
    return Concatenate(VM_StringText(left), TextLength(left), VM_StringText(right), b);
}

VMResult TypedArithmeticResult(Arith op, TypedOperands& o, const OperatorInfo& info, VMExec* context)
{
    VMOperand& l = o.left;
    VMOperand& r = o.right;
    // Add and mul give strings a meaning of their own, joining, adding to a number or repeating,
    // so theirs must still be strings further down. For the others "6" becomes the double 6.0
    // here, right operand first.
    if (op != Arith::Add && op != Arith::Mul)
    {
        ParseStringOperand(&r, true, info, context);
        ParseStringOperand(&l, false, info, context);
    }
    // Sent off before the general number case because rem truncates its operands and divides, and
    // NumberArithmetic would treat it as mod.
    if (op == Arith::Rem)
        return IntegerQuotient(l, r, info, context);
    if (IsNumberClass(l.cls) && IsNumberClass(r.cls))
        return NumberArithmetic(op, l, r, context);
    if (op == Arith::Add)
    {
        bool failed = false;
        switch (Pair(l.cls, r.cls))
        {
        case Pair(VM_CLASS_D, VM_CLASS_S):
        {
            // The string's number counts by its whole part only.
            const double n = VM_StringToReal(VM_StringText(r.s), true, &failed);
            // With 2.5 on the left and "3.7" on the right, the text reads as 3.7, truncates to 3,
            // and the sum is 5.5.
            return ResultD(l.d + double(TruncToInt32(n)));
        }
        // The text is read as an int64 and cut to 32 bits before the wrapping add, so the result
        // stays an int32: 1 plus a text that reads as 4294967297 gives 2.
        case Pair(VM_CLASS_I, VM_CLASS_S):
            return ResultI(Add32(l.i, Wrap32(VM_StringToInt64(VM_StringText(r.s), true, &failed))));
        case Pair(VM_CLASS_L, VM_CLASS_S):
            return ResultL(Add64(l.l, VM_StringToInt64(VM_StringText(r.s), true, &failed)));
        // The left operand's hold is slot 1 of the taken values. Passing it lets a chain such as a
        // + b + c extend the first result instead of copying it at each step.
        case Pair(VM_CLASS_S, VM_CLASS_S):
        {
            RefString* joined = ConcatenateRecords(l.s, r.s, &o.taken.v[1]);
            if (joined == nullptr)
            {
                ReportJoinTooLong(TextLength(l.s), TextLength(r.s), context);
                return ResultNone();
            }
            return ResultS(joined);
        }
        // Add pairs a string only with a string or number on its left. A string on the left with a
        // number on the right ends here, as does a bool on either side.
        default:
            return NotListed(info, context);
        }
    }
    // Repetition needs the count on the left: 3 * "ab" gives "ababab", and a double count is
    // truncated first, so 2.9 gives two copies. An int64 count or a string on the left is not
    // listed.
    if (op == Arith::Mul)
    {
        if (Pair(l.cls, r.cls) == Pair(VM_CLASS_D, VM_CLASS_S))
            return RepeatString(VM_StringText(r.s), TruncToInt32(l.d), context);
        if (Pair(l.cls, r.cls) == Pair(VM_CLASS_I, VM_CLASS_S))
            return RepeatString(VM_StringText(r.s), l.i, context);
    }
    return NotListed(info, context);
}

__attribute__((noinline)) uint8_t* TypedArithmetic(Arith op, const OperatorInfo& info, uint32_t word,
                                                   uint8_t* sp, VMExec* context)
{
    // o lives until the result has been pushed. The operands' string pointers lean on the values
    // it took, so the result must be computed while it is still in scope.
    TypedOperands o(word, sp, info, context);
    const VMResult result = TypedArithmeticResult(op, o, info, context);
    return VM_PushResult(o.base, o.asValue, result);
}

// --- ECMAScript-style operations ---

inline bool IsUnset(const RValue* v)
{
    // The mask drops bits of the kind word outside the kind itself, so the test compares only the
    // kind.
    return (v->kind & KIND_MASK) == KIND_UNSET;
}

// Both operands as values, the right one first.
struct ScriptOperands
{
    // The references below are bound to the slots of this array, right to 0 and left to 1, so the
    // names and the taken values are the same storage. A slot is filled by VM_StackEntryToValue,
    // which has numbers already turned into reals.
    VMTakenValues taken;
    RValue& right = taken.v[0];
    RValue& left = taken.v[1];
    uint8_t* base;

    ScriptOperands(uint32_t word, uint8_t* sp)
    {
        uint8_t* p = VM_StackEntryToValue(&right, VM_Type1(word), sp);
        base = VM_StackEntryToValue(&left, VM_Type2(word), p);
    }
};

// The ReferenceError of an operand that names no variable.
void ThrowUnset(const char* text)
{
    VM_ThrowReferenceError("%s", text);
}

// JS_ToNumber of v into *out; a failure is reported with failText and goes
// on with NaN. False when the handler must stop at once (a handler outside
// the conversion resumes).
bool ToNumber(const RValue* v, const char* failText, double* out)
{
    // n starts out undefined, so if the conversion fails without writing a number the kind test
    // below picks the NaN marker instead of reading a payload that means nothing.
    RValue n;
    RValue_SetUndefined(&n);
    const int status = JS_ToNumber(&n, v, false);
    if (status == JS_STATUS_RESUME)
        return false;
    if (status != JS_STATUS_DONE)
        RuntimeErrorText(failText);
    *out = (n.kind & KIND_MASK) == KIND_INT64 || (n.kind & KIND_MASK) == KIND_REAL ? VM_NumberOf(&n)
                                                                                   : JS_NaNMarker();
    return true;
}

// JS_ToInt32 (or JS_ToUint32) of v as its 32 bits.
bool ToInt32Bits(const RValue* v, bool asUnsigned, const char* failText, uint32_t* out)
{
    // Works like ToNumber, with false meaning stop at once, but a conversion that leaves no real
    // counts as 0 here and not as NaN.
    RValue n;
    RValue_SetUndefined(&n);
    const int status = asUnsigned ? JS_ToUint32(&n, v) : JS_ToInt32(&n, v);
    if (status == JS_STATUS_RESUME)
        return false;
    if (status != JS_STATUS_DONE)
        RuntimeErrorText(failText);
    // An unsigned result goes through int64 because its upper half does not fit an int32:
    // 4294967295.0 truncates to that number and then becomes the bits 0xFFFFFFFF.
    const double d = (n.kind & KIND_MASK) == KIND_REAL ? n.real : 0.0;
    *out = asUnsigned ? uint32_t(TruncToInt64(d)) : uint32_t(TruncToInt32(d));
    return true;
}

// The remainder of ECMAScript's % operator.
double ScriptRemainder(double l, double r)
{
    // A NaN on either side, an infinite dividend or a zero divisor (of either sign) has no
    // remainder. Unlike the typed mod, a zero divisor raises no error here.
    if (std::isnan(l) || std::isnan(r) || std::isinf(l) || r == 0.0)
        return JS_NaNMarker();
    // Returning l itself keeps the sign of a zero: -0 % 5 stays -0. A finite number modulo
    // infinity is the number unchanged.
    if (std::isinf(r) || l == 0.0)
        return l;
    // fmod takes its sign from the dividend, as the script operator does: -7 % 3 is -1.
    return std::fmod(l, r);
}

struct ScriptArithmeticTexts
{
    const char* unsetLeft;
    const char* unsetRight;
    const char* leftNumber;
    const char* rightNumber;
};

const ScriptArithmeticTexts kScriptSubTexts = {
    "could not find variable before '-'", "could not find variable after '-'",
    "Could not convert left-hand-side of subtraction operator to a number",
    "Could not convert right-hand-side of subtraction operator to a number"};
const ScriptArithmeticTexts kScriptMulTexts = {
    "could not find lhs variable on multiply", "could not find lhs variable on multiply",
    "Could not convert left-hand-side of '*' operator to a number",
    "Could not convert right-hand-side of '*' operator to a number"};
const ScriptArithmeticTexts kScriptDivTexts = {
    "could not find lhs variable on div", "could not find lhs variable on div",
    "Could not convert left-hand-side of '*' operator to a number",
    "Could not convert right-hand-side of '*' operator to a number"};
const ScriptArithmeticTexts kScriptModTexts = {
    "could not find lhs variable on mod", "could not find lhs variable on mod",
    "Could not convert left-hand-side of '%' operator to a number",
    "Could not convert right-hand-side of '%' operator to a number"};
// Used only by mode 2 of add, where strings are converted to numbers and never joined.
const ScriptArithmeticTexts kScriptNumericAddTexts = {
    "could not find variable before '+'", "could not find variable after '+'",
    "Could not convert left-hand-side of add operator to a number # 2",
    "Could not convert right-hand-side of add operator to a number # 2"};

// sub, mul, div, mod and the numeric addition: both operands as numbers.
__attribute__((noinline)) uint8_t* ScriptNumberArithmetic(Arith op, const ScriptArithmeticTexts& texts,
                                                          uint32_t word, uint8_t* sp)
{
    // Building o pops both operands; from here on each early return hands back o.base, the
    // position above them, with no result pushed.
    ScriptOperands o(word, sp);
    // Both unset tests come before the first conversion, so a missing variable on the right is
    // reported without the left having been converted.
    if (IsUnset(&o.left))
    {
        ThrowUnset(texts.unsetLeft);
        return o.base;
    }
    if (IsUnset(&o.right))
    {
        ThrowUnset(texts.unsetRight);
        return o.base;
    }
    double a = 0.0, b = 0.0;
    // The left side is converted first, and the || keeps the right one from being converted at all
    // when the left asks to stop. Conversions of objects may run script code, so this order can be
    // observed.
    if (!ToNumber(&o.left, texts.leftNumber, &a) || !ToNumber(&o.right, texts.rightNumber, &b))
        return o.base;
    double r;
    switch (op)
    {
    case Arith::Add:
        r = a + b;
        break;
    case Arith::Sub:
        r = a - b;
        break;
    case Arith::Mul:
        r = a * b;
        break;
    // Plain double division, so a zero divisor gives infinity or NaN without an error, as script
    // code expects.
    case Arith::Div:
        r = a / b;
        break;
    default:
        r = ScriptRemainder(a, b);
        break;
    }
    return VM_PushRealValue(o.base, r);
}

// ECMAScript addition: primitives first; a string on either side joins the
// texts, otherwise the numbers add.
__attribute__((noinline)) uint8_t* ScriptAdd(uint32_t word, uint8_t* sp)
{
    ScriptOperands o(word, sp);
    if (IsUnset(&o.left))
    {
        ThrowUnset("could not find variable before '+' operator");
        return o.base;
    }
    if (IsUnset(&o.right))
    {
        ThrowUnset("could not find variable after '+' operator");
        return o.base;
    }
    // These own what the conversions produce, separately from the operands in o, and clean up on
    // each of the early returns below.
    ScopedRValue pl, pr;
    // Primitives must come first because an object's primitive may be a string, which decides
    // between joining and adding. The empty hint leaves the choice of conversion to the object.
    int status = F_JS_ToPrimitive(&pl.v, &o.left, JS_HINT_NONE);
    if (status == JS_STATUS_RESUME)
        return o.base;
    if (status != JS_STATUS_DONE)
        RuntimeErrorText("Could not convert left-hand-side of add operator to a primitive");
    status = F_JS_ToPrimitive(&pr.v, &o.right, JS_HINT_NONE);
    if (status == JS_STATUS_RESUME)
        return o.base;
    if (status != JS_STATUS_DONE)
        RuntimeErrorText("Could not convert right-hand-side of add operator to a primitive");

    // One string is enough: 1 + "2" joins to "12", while 1 + 2 goes on to the numeric addition at
    // the end. Both sides are then turned into text, left first.
    if ((pl.v.kind & KIND_MASK) == KIND_STRING || (pr.v.kind & KIND_MASK) == KIND_STRING)
    {
        ScopedRValue sl, sr;
        if (JS_ToString(&sl.v, &pl.v) == JS_STATUS_RESUME || JS_ToString(&sr.v, &pr.v) == JS_STATUS_RESUME)
            return o.base;
        // A conversion to text that ended without a string counts as an empty text of length 0, so
        // the record pointer is read only when the kind says there is one.
        const bool leftText = (sl.v.kind & KIND_MASK) == KIND_STRING;
        const bool rightText = (sr.v.kind & KIND_MASK) == KIND_STRING;
        const char* a = leftText ? VM_StringText(sl.v.str) : "";
        const char* b = rightText ? VM_StringText(sr.v.str) : "";
        const size_t aBytes = leftText ? TextLength(sl.v.str) : 0;
        const size_t bBytes = rightText ? TextLength(sr.v.str) : 0;
        RValue result;
        result.i64 = 0;
        result.flags = 0;
        // The new record's reference is moved into the entry by the store below; result is a plain
        // value, not a scoped one, so nothing releases it here.
        result.str = Concatenate(a, aBytes, b, bBytes);
        if (result.str == nullptr)
        {
            ReportJoinTooLong(aBytes, bBytes, nullptr);
            // After the error the entry still needs a valid record, since its kind will say
            // string. The fresh empty one fills that place if the call returns.
            result.str = RefString::Make("");
        }
        result.kind = KIND_STRING;
        uint8_t* top = o.base - 16;
        VMStack_Store(top, &result);
        return top;
    }
    double a = 0.0, b = 0.0;
    // Neither primitive is a string here, so booleans, null and undefined become numbers: true + 1
    // is 2.
    if (!ToNumber(&pl.v, "Could not convert left-hand-side of add operator to a number", &a) ||
        !ToNumber(&pr.v, "Could not convert right-hand-side of add operator to a number", &b))
        return o.base;
    return VM_PushRealValue(o.base, a + b);
}

inline bool TypedMode(uint32_t word)
{
    // Only mode 1 selects the script operation for sub, mul, div and mod. The bitwise handlers
    // differ and take any mode but 0 as a script one, and add and the unary handlers look at modes
    // 1 and 2 themselves.
    return VM_Mode(word) != 1;
}

} // namespace

// --- Arithmetic handlers ---

// The shapes tested first: both operands value entries holding reals, both
// doubles, or both int32.
#define VM_SHAPE(type2, type1) ((uint32_t(type2) << 20) | (uint32_t(type1) << 16))
// Because the mode bits are part of the mask and the shapes below leave them 0, a word in a script
// mode can never match. One comparison thus checks both types and the mode.
constexpr uint32_t kShapeMask = 0x00FF0F00u; // both types and the operator mode
// The left operand's type comes first in VM_SHAPE and lands in bits 20 to 23, the right one's in
// bits 16 to 19.
constexpr uint32_t kShapeVV = VM_SHAPE(VM_TYPE_VARIABLE, VM_TYPE_VARIABLE);
constexpr uint32_t kShapeDD = VM_SHAPE(VM_TYPE_DOUBLE, VM_TYPE_DOUBLE);
constexpr uint32_t kShapeII = VM_SHAPE(VM_TYPE_INT, VM_TYPE_INT);

// Works in place: the right operand is at sp, the left above it, and the result overwrites the
// left, so the return value pops just the right entry (16, 8 or 4 bytes). Two value entries
// qualify only when both hold reals. If they do not, nothing has been changed and control drops
// out of the macro to the general code after it.
#define VM_ARITHMETIC_FAST_PATHS(realOp, intOp)                                                              \
    const uint32_t shape = word & kShapeMask;                                                                \
    if (shape == kShapeVV)                                                                                   \
    {                                                                                                        \
        if (VMStack_KindWord(sp) == KIND_REAL && VMStack_KindWord(sp + 16) == KIND_REAL)                     \
        {                                                                                                    \
            VMStack_StoreReal(sp + 16, realOp(VMStack_F64(sp + 16), VMStack_F64(sp)));                       \
            return sp + 16;                                                                                  \
        }                                                                                                    \
    }                                                                                                        \
    else if (shape == kShapeDD)                                                                              \
    {                                                                                                        \
        const double r = realOp(VMStack_F64(sp + 8), VMStack_F64(sp));                                       \
        memcpy(sp + 8, &r, 8);                                                                               \
        return sp + 8;                                                                                       \
    }                                                                                                        \
    else if (shape == kShapeII)                                                                              \
    {                                                                                                        \
        VMStack_PutI32(sp + 4, intOp(VMStack_I32(sp + 4), VMStack_I32(sp)));                                 \
        return sp + 4;                                                                                       \
    }

namespace
{
// These three exist as functions so that the macro can take the operation as an argument, as it
// takes Add32, Sub32 and Mul32 for the integers.
inline double RealAdd(double a, double b)
{
    return a + b;
}
inline double RealSub(double a, double b)
{
    return a - b;
}
inline double RealMul(double a, double b)
{
    return a * b;
}
} // namespace

uint8_t* DoAdd(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    VM_ARITHMETIC_FAST_PATHS(RealAdd, Add32)
    switch (VM_Mode(word))
    {
    // Mode 1 may join texts and mode 2 always adds numbers: for "1" and "2" the first gives "12"
    // and the second 3.
    case 1:
        return ScriptAdd(word, sp);
    case 2:
        return ScriptNumberArithmetic(Arith::Add, kScriptNumericAddTexts, word, sp);
    default:
        return TypedArithmetic(Arith::Add, kAddInfo, word, sp, context);
    }
}

uint8_t* DoSub(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    VM_ARITHMETIC_FAST_PATHS(RealSub, Sub32)
    if (!TypedMode(word))
        return ScriptNumberArithmetic(Arith::Sub, kScriptSubTexts, word, sp);
    return TypedArithmetic(Arith::Sub, kSubInfo, word, sp, context);
}

uint8_t* DoMul(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    VM_ARITHMETIC_FAST_PATHS(RealMul, Mul32)
    if (!TypedMode(word))
        return ScriptNumberArithmetic(Arith::Mul, kScriptMulTexts, word, sp);
    return TypedArithmetic(Arith::Mul, kMulInfo, word, sp, context);
}

uint8_t* DoDiv(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    // Only two real values take the short way. An int32 pair must reach NumberArithmetic for its
    // zero test, and the real quotient needs none, which matches the double case there.
    const uint32_t shape = word & kShapeMask;
    if (shape == kShapeVV && VMStack_KindWord(sp) == KIND_REAL && VMStack_KindWord(sp + 16) == KIND_REAL)
    {
        VMStack_StoreReal(sp + 16, VMStack_F64(sp + 16) / VMStack_F64(sp));
        return sp + 16;
    }
    if (!TypedMode(word))
        return ScriptNumberArithmetic(Arith::Div, kScriptDivTexts, word, sp);
    return TypedArithmetic(Arith::Div, kDivInfo, word, sp, context);
}

uint8_t* DoRem(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    // There is no script form of this operator, so the mode is not consulted and no shape is tried
    // first.
    return TypedArithmetic(Arith::Rem, kRemInfo, word, sp, context);
}

uint8_t* DoMod(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    if (!TypedMode(word))
        return ScriptNumberArithmetic(Arith::Mod, kScriptModTexts, word, sp);
    return TypedArithmetic(Arith::Mod, kModInfo, word, sp, context);
}

// --- Bitwise and logical operators ---

namespace
{

enum class Bitwise
{
    And,
    Or,
    Xor,
    Shl,
    Shr
};

inline int64_t Bitwise64(Bitwise op, int64_t a, int64_t b)
{
    // The default is xor, so the two shifts must not be sent here; they have their own helpers
    // below.
    switch (op)
    {
    case Bitwise::And:
        return a & b;
    case Bitwise::Or:
        return a | b;
    default:
        return a ^ b;
    }
}
inline int32_t Bitwise32(Bitwise op, int32_t a, int32_t b)
{
    // Widening both sides copies their sign bits, the operation works bit by bit, and the cut
    // keeps the low half, so the answer is the same as in 32 bits.
    return int32_t(Bitwise64(op, a, b));
}

inline int64_t ShiftLeft64(int64_t a, int64_t count)
{
    // The count is masked to 0..63, because shifting by the full width or more is undefined in
    // C++. A count of 65 shifts by 1, and -1 shifts by 63.
    return int64_t(uint64_t(a) << (count & 63));
}
inline int32_t ShiftLeft32(int32_t a, int64_t count)
{
    return int32_t(uint32_t(a) << (count & 31));
}
// The right shifts copy the sign bit in; the unsigned flag then clears only
// the top bit.
inline int64_t ShiftRight64(int64_t a, int64_t count, bool clearTop)
{
    // With clearTop, -8 shifted by 1 is first -4, whose top bit is then cleared, giving
    // 9223372036854775804. Even a count of 0 clears the top bit of a negative number.
    const int64_t r = a >> (count & 63);
    return clearTop ? (r & INT64_MAX) : r;
}
inline int32_t ShiftRight32(int32_t a, int64_t count, bool clearTop)
{
    const int32_t r = a >> (count & 31);
    return clearTop ? (r & INT32_MAX) : r;
}

VMResult AndOrXor(Bitwise op, const VMOperand& l, const VMOperand& r, const OperatorInfo& info,
                  VMExec* context)
{
    if (IsNumberClass(l.cls) && IsNumberClass(r.cls))
    {
        // Doubles are truncated, combined as int64 and turned back into a double: 6.9 and 3 become
        // 6 & 3, and the result is 2.0.
        if (l.cls == VM_CLASS_D || r.cls == VM_CLASS_D)
            return ResultD(double(Bitwise64(op, Truncated64(l), Truncated64(r))));
        if (l.cls == VM_CLASS_L || r.cls == VM_CLASS_L)
            return ResultL(Bitwise64(op, AsInt64(l), AsInt64(r)));
        return ResultI(Bitwise32(op, l.i, r.i));
    }
    switch (Pair(l.cls, r.cls))
    {
    // Two bools combine as truth values, so any nonzero entry counts as true and the result is 0
    // or 1. For xor, the comparison with 0 on both sides makes 2 and 1 equal, hence false.
    case Pair(VM_CLASS_B, VM_CLASS_B):
        switch (op)
        {
        case Bitwise::And:
            return ResultB(l.i != 0 && r.i != 0);
        case Bitwise::Or:
            return ResultB(l.i != 0 || r.i != 0);
        default:
            return ResultB((l.i != 0) != (r.i != 0));
        }
    // Either order is accepted, and the two references sort out which side is the number. Given
    // 6.0 and a bool entry holding 2, and yields 2.0, while or sees no 1 and leaves 6.0.
    case Pair(VM_CLASS_D, VM_CLASS_B):
    case Pair(VM_CLASS_B, VM_CLASS_D):
    {
        const VMOperand& number = l.cls == VM_CLASS_D ? l : r;
        const VMOperand& flag = l.cls == VM_CLASS_B ? l : r;
        // and takes the bool entry's whole int32, or only a 1.
        if (op == Bitwise::And)
            return ResultD(double(TruncToInt64(number.d) & int64_t(flag.i)));
        if (op == Bitwise::Or)
            return ResultD(double(TruncToInt64(number.d) | int64_t(flag.i == 1 ? 1 : 0)));
        // Xor of a double and a bool has no listed operation, just as a bool paired with an int32
        // or int64 has none.
        return NotListed(info, context);
    }
    default:
        return NotListed(info, context);
    }
}

VMResult Shift(Bitwise op, bool clearTop, const VMOperand& l, const VMOperand& r, const OperatorInfo& info,
               VMExec* context)
{
    if (!IsNumberClass(l.cls) || !IsNumberClass(r.cls))
        return NotListed(info, context);
    const bool left = op == Bitwise::Shl;
    // A double count loses its fraction here; the mask to the width of the shift is applied later,
    // in the shift helpers.
    const int64_t count = Truncated64(r);
    switch (l.cls)
    {
    case VM_CLASS_D:
    {
        // A double on the left is always shifted in 64 bits, and the result returns to a double
        // whatever the class of the count.
        const int64_t a = TruncToInt64(l.d);
        return ResultD(double(left ? ShiftLeft64(a, count) : ShiftRight64(a, count, clearTop)));
    }
    case VM_CLASS_I:
        if (r.cls == VM_CLASS_D)
            return ResultD(double(left ? ShiftLeft32(l.i, count) : ShiftRight32(l.i, count, clearTop)));
        // The class of the count sets the width for an int32 on the left. 1 shifted left by an
        // int32 40 uses 40 & 31 = 8 and gives 256; by an int64 40 it is widened first and gives
        // 1099511627776.
        if (r.cls == VM_CLASS_I)
            return ResultI(left ? ShiftLeft32(l.i, count) : ShiftRight32(l.i, count, clearTop));
        return ResultL(left ? ShiftLeft64(l.i, count) : ShiftRight64(l.i, count, clearTop));
    default:
        if (r.cls == VM_CLASS_D)
            return ResultD(double(left ? ShiftLeft64(l.l, count) : ShiftRight64(l.l, count, clearTop)));
        return ResultL(left ? ShiftLeft64(l.l, count) : ShiftRight64(l.l, count, clearTop));
    }
}

__attribute__((noinline)) uint8_t* TypedBitwise(Bitwise op, const OperatorInfo& info, uint32_t word,
                                                uint8_t* sp, VMExec* context)
{
    TypedOperands o(word, sp, info, context);
    // Strings are turned into doubles before the operation is chosen, so "6" & 3 takes the double
    // case and gives 2.0.
    ParseStringOperand(&o.right, true, info, context);
    ParseStringOperand(&o.left, false, info, context);
    // The shifts go their own way because their result class depends on which side is which; the
    // unsigned flag has an effect on the right shift alone.
    const VMResult result = op == Bitwise::Shl || op == Bitwise::Shr
                                ? Shift(op, VM_ShrUnsigned(word), o.left, o.right, info, context)
                                : AndOrXor(op, o.left, o.right, info, context);
    return VM_PushResult(o.base, o.asValue, result);
}

struct ScriptBitwiseTexts
{
    const char* unsetLeft;
    const char* unsetRight;
    const char* leftNumber;
    const char* rightNumber;
};

const ScriptBitwiseTexts kScriptAndTexts = {
    "could not find variable before '&'", "could not find variable after '&'",
    "DoAdd - could not convert lhs expr to a number", "DoAdd - could not convert rhs expr to a number"};
const ScriptBitwiseTexts kScriptOrTexts = {
    "could not find variable before '|'", "could not find variable after '|'",
    "DoOr - could not convert lhs expr to a number", "DoOr - could not convert rhs expr to a number"};
const ScriptBitwiseTexts kScriptXorTexts = {
    "could not find variable before '^'", "could not find variable after '^'",
    "DoXor - could not convert lhs expr to a number", "DoXor - could not convert rhs expr to a number"};
const ScriptBitwiseTexts kScriptShlTexts = {
    "could not find variable before '<<'", "could not find variable after '<<'",
    "DoOr - could not convert lhs expr to a number", "DoOr - could not convert rhs expr to a number"};
const ScriptBitwiseTexts kScriptShrTexts = {
    "could not find variable before '>>'", "could not find variable after '>>'",
    "DoOr - could not convert lhs expr to a number #2", "DoOr - could not convert rhs expr to a number #2"};
const ScriptBitwiseTexts kScriptShrUnsignedTexts = {
    "could not find variable before '>>'", "could not find variable after '>>'",
    "DoOr - could not convert lhs expr to a number #1", "DoOr - could not convert rhs expr to a number #1"};

// The ECMAScript operations on 32-bit integers; the result is a real.
__attribute__((noinline)) uint8_t* ScriptBitwise(Bitwise op, uint32_t word, uint8_t* sp)
{
    // Separates the two right shifts once. The flag picks the error texts, the conversion of the
    // left operand and the kind of shift further down, and the three must agree.
    const bool logicalShift = op == Bitwise::Shr && VM_ShrUnsigned(word);
    const ScriptBitwiseTexts* texts;
    switch (op)
    {
    case Bitwise::And:
        texts = &kScriptAndTexts;
        break;
    case Bitwise::Or:
        texts = &kScriptOrTexts;
        break;
    case Bitwise::Xor:
        texts = &kScriptXorTexts;
        break;
    case Bitwise::Shl:
        texts = &kScriptShlTexts;
        break;
    default:
        texts = logicalShift ? &kScriptShrUnsignedTexts : &kScriptShrTexts;
        break;
    }
    ScriptOperands o(word, sp);
    if (IsUnset(&o.left))
    {
        ThrowUnset(texts->unsetLeft);
        return o.base;
    }
    if (IsUnset(&o.right))
    {
        ThrowUnset(texts->unsetRight);
        return o.base;
    }
    uint32_t a = 0, b = 0;
    // The left side is read as unsigned only for the logical shift, where the sign bit is to be an
    // ordinary bit. The right side of either right shift is read as unsigned, though only its low
    // 5 bits count in the end.
    if (!ToInt32Bits(&o.left, logicalShift, texts->leftNumber, &a) ||
        !ToInt32Bits(&o.right, op == Bitwise::Shr, texts->rightNumber, &b))
        return o.base;
    double r;
    switch (op)
    {
    case Bitwise::And:
        r = double(int32_t(a & b));
        break;
    case Bitwise::Or:
        r = double(int32_t(a | b));
        break;
    case Bitwise::Xor:
        r = double(int32_t(a ^ b));
        break;
    case Bitwise::Shl:
        // Shifted as unsigned and then read as signed, so 1 << 31 is -2147483648, and a count of
        // 33 shifts by 1.
        r = double(int32_t(a << (b & 31)));
        break;
    default:
        // The left bits decide the sign of the answer: 0xFFFFFFFF shifted by 0 is 4294967295 in
        // the logical form and -1 in the other, which also copies the sign bit in.
        r = logicalShift ? double(a >> (b & 31)) : double(int32_t(a) >> (b & 31));
        break;
    }
    return VM_PushRealValue(o.base, r);
}

} // namespace

uint8_t* DoAnd(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    // Two int32 entries of mode 0 are combined in place: the result takes the left entry at sp + 4
    // and the right one is popped.
    if ((word & kShapeMask) == kShapeII)
    {
        VMStack_PutI32(sp + 4, VMStack_I32(sp + 4) & VMStack_I32(sp));
        return sp + 4;
    }
    // Any nonzero mode means the script operation here, unlike the arithmetic handlers, whose
    // TypedMode singles out mode 1.
    if (VM_Mode(word) != 0)
        return ScriptBitwise(Bitwise::And, word, sp);
    return TypedBitwise(Bitwise::And, kAndInfo, word, sp, context);
}

uint8_t* DoOr(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    if ((word & kShapeMask) == kShapeII)
    {
        VMStack_PutI32(sp + 4, VMStack_I32(sp + 4) | VMStack_I32(sp));
        return sp + 4;
    }
    if (VM_Mode(word) != 0)
        return ScriptBitwise(Bitwise::Or, word, sp);
    return TypedBitwise(Bitwise::Or, kOrInfo, word, sp, context);
}

uint8_t* DoXor(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    // This handler and the two shifts test no shape first, so a pair of int32 entries passes
    // through TypedBitwise like the others.
    if (VM_Mode(word) != 0)
        return ScriptBitwise(Bitwise::Xor, word, sp);
    return TypedBitwise(Bitwise::Xor, kXorInfo, word, sp, context);
}

uint8_t* DoShl(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    if (VM_Mode(word) != 0)
        return ScriptBitwise(Bitwise::Shl, word, sp);
    return TypedBitwise(Bitwise::Shl, kShlInfo, word, sp, context);
}

uint8_t* DoShr(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    if (VM_Mode(word) != 0)
        return ScriptBitwise(Bitwise::Shr, word, sp);
    return TypedBitwise(Bitwise::Shr, kShrInfo, word, sp, context);
}

// --- Unary operators ---

namespace
{

inline double FlipSign(double d)
{
    // Flipping the sign bit differs from subtracting from 0 at zero: 0.0 becomes -0.0, where 0.0 -
    // 0.0 would stay 0.0. The bits are moved with memcpy because reading a double through an
    // integer pointer is not allowed.
    uint64_t bits;
    memcpy(&bits, &d, 8);
    bits ^= 0x8000000000000000ull;
    memcpy(&d, &bits, 8);
    return d;
}
inline float FlipSign(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, 4);
    bits ^= 0x80000000u;
    memcpy(&f, &bits, 4);
    return f;
}

enum class Unary
{
    Neg,
    Not
};

inline double UnaryOfNumber(Unary op, double d)
{
    // The bitwise not works on the whole part: 5.7 truncates to 5, and ~5 gives -6.0.
    return op == Unary::Neg ? FlipSign(d) : double(~TruncToInt64(d));
}

// A string (from an s entry, or the string of a v entry) becomes a real
// value entry of 16 bytes at `at`; the string is released.
uint8_t* UnaryString(Unary op, RefString* s, uint8_t* at, VMExec* context)
{
    // The string is handed to a taken value, so it stays readable for the parsing below and is let
    // go on either way out.
    RValue held;
    held.str = s;
    held.flags = 0;
    held.kind = KIND_STRING;
    VMTakenValues taken;
    taken.v[0] = held;
    // The entry holds no reference any more before anything can fail.
    VMStack_StoreReal(at, 0.0);
    bool failed = false;
    const double d = VM_StringToReal(VM_StringText(s), true, &failed);
    if (failed)
    {
        FatalError(context, "%s",
                   op == Unary::Neg ? "DoNeg :: Execution Engine - Cannot operate on string type"
                                    : "DoNot :: Execution Engine - Cannot operate on string type");
        // On failure the entry at `at` keeps the real 0.0 written above, so the caller still
        // returns a complete value entry.
        return at;
    }
    VMStack_StoreReal(at, UnaryOfNumber(op, d));
    return at;
}

__attribute__((noinline)) uint8_t* TypedUnaryValue(Unary op, uint8_t* sp, VMExec* context)
{
    // A copy of the entry is changed and written back at the end with the same kind. No reference
    // is taken for it, so the string case passes its record on to UnaryString, which takes over
    // the entry.
    RValue v;
    VMStack_Load(&v, sp);
    switch (v.kind)
    {
    case KIND_INT32:
        // The negation is done in unsigned arithmetic, so the smallest int32, -2147483648, wraps
        // to itself instead of overflowing.
        v.i32 = op == Unary::Neg ? int32_t(0u - uint32_t(v.i32)) : ~v.i32;
        break;
    case KIND_INT64:
        v.i64 = op == Unary::Neg ? int64_t(0ull - uint64_t(v.i64)) : ~v.i64;
        break;
    case KIND_REAL:
    case KIND_BOOL:
        v.real = UnaryOfNumber(op, v.real);
        break;
    case KIND_STRING:
        return UnaryString(op, v.str, sp, context);
    default:
    {
        // Only the class is filled in, as that is the one member VM_RaiseOperandClass reads. Index
        // 0 is right because there is a single operand, and after the error the entry is left as
        // it was.
        VMOperand o;
        o.cls = v.kind == KIND_ARRAY       ? VM_CLASS_ARRAY
                : v.kind == KIND_PTR       ? VM_CLASS_POINTER
                : v.kind == KIND_UNDEFINED ? VM_CLASS_UNDEFINED
                                           : VM_CLASS_MALFORMED;
        VM_RaiseOperandClass(&o, 0, op == Unary::Neg ? kNegTexts : kNotTexts, context);
        return sp;
    }
    }
    VMStack_Store(sp, &v);
    return sp;
}

// neg and not of the typed operation: in place, keeping the entry's kind
// (an s entry becomes a real value entry).
uint8_t* TypedUnary(Unary op, uint32_t word, uint8_t* sp, VMExec* context)
{
    // The operand of a unary instruction is described by the first type field, the one that names
    // the right operand of a binary one.
    switch (VM_Type1(word))
    {
    case VM_TYPE_INT:
    {
        const int32_t i = VMStack_I32(sp);
        VMStack_PutI32(sp, op == Unary::Neg ? int32_t(0u - uint32_t(i)) : ~i);
        return sp;
    }
    case VM_TYPE_BOOL:
    {
        const int32_t i = VMStack_I32(sp);
        // Not is a logical one for a bool entry, 0 to 1 and anything else to 0, where the int32
        // case above flips the bits. Neg treats both alike.
        VMStack_PutI32(sp, op == Unary::Neg ? int32_t(0u - uint32_t(i)) : (i == 0 ? 1 : 0));
        return sp;
    }
    case VM_TYPE_LONG:
    {
        const int64_t l = VMStack_I64(sp);
        const int64_t r = op == Unary::Neg ? int64_t(0ull - uint64_t(l)) : ~l;
        memcpy(sp, &r, 8);
        return sp;
    }
    case VM_TYPE_DOUBLE:
    {
        const double r = UnaryOfNumber(op, VMStack_F64(sp));
        memcpy(sp, &r, 8);
        return sp;
    }
    case VM_TYPE_FLOAT:
    {
        const float f = VMStack_F32(sp);
        // A float is truncated to an int32 for the not, in place of the int64 used for a double,
        // so that the result stays a 4-byte entry.
        const float r = op == Unary::Neg ? FlipSign(f) : float(~TruncToInt32(double(f)));
        memcpy(sp, &r, 4);
        return sp;
    }
    case VM_TYPE_VARIABLE:
        return TypedUnaryValue(op, sp, context);
    case VM_TYPE_STRING:
        // The 8-byte entry becomes a 16-byte value entry.
        return UnaryString(op, static_cast<RefString*>(VMStack_Ptr(sp)), sp - 8, context);
    // A type without a case has its entry left alone, and no error is raised.
    default:
        return sp;
    }
}

__attribute__((noinline)) uint8_t* ScriptNeg(uint32_t word, uint8_t* sp, bool plus)
{
    // Holds the popped operand while it is converted. One function serves unary minus and, with
    // plus set, the unary plus, which is the conversion to a number and nothing more.
    VMTakenValues taken;
    uint8_t* base = VM_StackEntryToValue(&taken.v[0], VM_Type1(word), sp);
    if (IsUnset(&taken.v[0]))
    {
        ThrowUnset(plus ? "could not find lhs variable in unary - #2"
                        : "could not find lhs variable in unary-");
        return base;
    }
    double n = 0.0;
    if (!ToNumber(&taken.v[0], "Unary - could not convert expr to a number", &n))
        return base;
    // A NaN is replaced by the marker, so its sign is not flipped. Any other number is negated
    // directly, which turns 0 into -0.
    if (!plus)
        n = std::isnan(n) ? JS_NaNMarker() : -n;
    return VM_PushRealValue(base, n);
}

__attribute__((noinline)) uint8_t* ScriptNot(uint32_t word, uint8_t* sp, bool bitwise)
{
    VMTakenValues taken;
    uint8_t* base = VM_StackEntryToValue(&taken.v[0], VM_Type1(word), sp);
    if (IsUnset(&taken.v[0]))
    {
        ThrowUnset(bitwise ? "could not find lhs variable in binary not"
                           : "could not find lhs variable in logical not");
        return base;
    }
    // The two forms push different entries: the logical not a 4-byte int32 of 0 or 1, the bitwise
    // not below a 16-byte value holding a real.
    if (!bitwise)
    {
        base -= 4;
        VMStack_PutI32(base, JS_ToBoolean(&taken.v[0]) ? 0 : 1);
        return base;
    }
    uint32_t bits = 0;
    if (!ToInt32Bits(&taken.v[0], false, "Unary ~ could not convert expr to a number", &bits))
        return base;
    // The bits are read as signed before they are inverted, so ~0 is -1 and not 4294967295.
    return VM_PushRealValue(base, double(~int32_t(bits)));
}

} // namespace

uint8_t* DoNeg(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    // Modes 1 and 2 share one routine, the second being unary plus. DoNot divides its modes in the
    // same way, 1 for the logical and 2 for the bitwise form.
    switch (VM_Mode(word))
    {
    case 1:
        return ScriptNeg(word, sp, false);
    case 2:
        return ScriptNeg(word, sp, true);
    default:
        return TypedUnary(Unary::Neg, word, sp, context);
    }
}

uint8_t* DoNot(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    (void)operand;
    switch (VM_Mode(word))
    {
    case 1:
        return ScriptNot(word, sp, false);
    case 2:
        return ScriptNot(word, sp, true);
    default:
        return TypedUnary(Unary::Not, word, sp, context);
    }
}

// --- Specialised arithmetic handlers ---

int VM_FastShapeOf(uint32_t word)
{
    // Looks only at the two type fields and not at the mode, so the caller must know the operation
    // is the typed one. The answer -1 for other pairs is refused by VM_ArithmeticFastHandler.
    switch ((word >> 16) & 0xFF) // type2 (left) in the high nibble
    {
    case (VM_TYPE_VARIABLE << 4) | VM_TYPE_VARIABLE:
        return VM_FAST_VV;
    case (VM_TYPE_VARIABLE << 4) | VM_TYPE_INT:
        return VM_FAST_VI;
    case (VM_TYPE_INT << 4) | VM_TYPE_VARIABLE:
        return VM_FAST_IV;
    case (VM_TYPE_INT << 4) | VM_TYPE_INT:
        return VM_FAST_II;
    case (VM_TYPE_DOUBLE << 4) | VM_TYPE_DOUBLE:
        return VM_FAST_DD;
    default:
        return -1;
    }
}

namespace
{

template <Arith Op> inline double RealOp(double a, double b)
{
    // Anything that is neither Add nor Sub is compiled as a multiplication, here and in IntOp and
    // GeneralArithmetic, so these templates may be used with Add, Sub and Mul only.
    if constexpr (Op == Arith::Add)
        return a + b;
    else if constexpr (Op == Arith::Sub)
        return a - b;
    else
        return a * b;
}
template <Arith Op> inline int32_t IntOp(int32_t a, int32_t b)
{
    if constexpr (Op == Arith::Add)
        return Add32(a, b);
    else if constexpr (Op == Arith::Sub)
        return Sub32(a, b);
    else
        return Mul32(a, b);
}

template <Arith Op>
uint8_t* GeneralArithmetic(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    // The way back to the full handler. It has to be called with the stack untouched, since that
    // handler reads both operands again from sp.
    if constexpr (Op == Arith::Add)
        return DoAdd(word, sp, operand, context);
    else if constexpr (Op == Arith::Sub)
        return DoSub(word, sp, operand, context);
    else
        return DoMul(word, sp, operand, context);
}

// The pre-decoder puts these in place of add, sub and mul of mode 0 with
// the shape they are named for; they give exactly what the general handler
// gives.
template <Arith Op, int Shape>
uint8_t* FastArithmeticOnly(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    if constexpr (Shape == VM_FAST_VV)
    {
        // The types in the word say only that both entries are values; what they hold is known at
        // run time. Anything but two reals falls through to the general handler at the end.
        if (__builtin_expect(VMStack_KindWord(sp) == KIND_REAL && VMStack_KindWord(sp + 16) == KIND_REAL, 1))
        {
            VMStack_StoreReal(sp + 16, RealOp<Op>(VMStack_F64(sp + 16), VMStack_F64(sp)));
            return sp + 16;
        }
    }
    else if constexpr (Shape == VM_FAST_VI)
    {
        // The int32 on the right takes 4 bytes, so the left value starts at sp + 4 and the result
        // replaces it there.
        if (__builtin_expect(VMStack_KindWord(sp + 4) == KIND_REAL, 1))
        {
            VMStack_StoreReal(sp + 4, RealOp<Op>(VMStack_F64(sp + 4), double(VMStack_I32(sp))));
            return sp + 4;
        }
    }
    else if constexpr (Shape == VM_FAST_IV)
    {
        // The right value takes the 16 bytes at sp and the left int32 the 4 above it, 20 in all. A
        // 16-byte result ends at the same place when it starts at sp + 4, so it overlaps both
        // operands and is computed before it is stored.
        if (__builtin_expect(VMStack_KindWord(sp) == KIND_REAL, 1))
        {
            const double r = RealOp<Op>(double(VMStack_I32(sp + 16)), VMStack_F64(sp));
            VMStack_StoreReal(sp + 4, r);
            return sp + 4;
        }
    }
    else if constexpr (Shape == VM_FAST_II)
    {
        // Typed entries need no test at run time, because their type is fixed by the instruction.
        // The same holds for the two doubles below, so neither shape reaches the general call.
        VMStack_PutI32(sp + 4, IntOp<Op>(VMStack_I32(sp + 4), VMStack_I32(sp)));
        return sp + 4;
    }
    else
    {
        const double r = RealOp<Op>(VMStack_F64(sp + 8), VMStack_F64(sp));
        memcpy(sp + 8, &r, 8);
        return sp + 8;
    }
    // Reached by the value shapes when an entry holds something other than a real; nothing has
    // been written yet.
    return GeneralArithmetic<Op>(word, sp, operand, context);
}

// Then: a ret.v follows (a script returning the result) or a pop.v.v into
// a local, and runs at once, as the instruction at its own offset (with the
// store, also the instruction after it).
template <Arith Op, int Shape, int Then>
uint8_t* FastArithmetic(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* context)
{
    // Then is settled at compile time, so each handler in the tables contains just one of the
    // three ways below.
    if constexpr (Then == VM_ARITHMETIC_ALONE)
    {
        return FastArithmeticOnly<Op, Shape>(word, sp, operand, context);
    }
    else if constexpr (Then == VM_ARITHMETIC_THEN_LOCAL_STORE || Then == VM_ARITHMETIC_THEN_LOCAL_STORE_AND_RUN)
    {
        static_assert(Shape == VM_FAST_VV, "only two values are stored at once");
        // Two reals into a local seen before that holds no reference: the
        // result goes into the local's cell, as the store's own handler
        // leaves it, and both entries are popped. Only from a stack that
        // holds both entries: otherwise the store runs on its own, and the
        // run loop stops the code there, as it stops the single
        // instructions.
        if (__builtin_expect(VMStack_KindWord(sp) == KIND_REAL && VMStack_KindWord(sp + 16) == KIND_REAL, 1))
        {
            // The operator has no operand, so the store's word is where
            // its operand would start: the store's id is read without going
            // through the decoding.
            const int32_t next = context->pc;
            // operand points at the pop's first word and its variable id is in the word after it.
            // That makes the store 8 bytes long, which is where the next + 8 below comes from.
            const uint8_t* pop = operand;
            RValue* member = VM_CachedLocal(context, int32_t(VM_VarId(VMStack_U32(pop + 4))));
            // A cell holding a reference is refused, since overwriting it here would lose the
            // reference without releasing it. Such a store, or one into a local with no cached
            // cell, is left to the pop's own handler.
            if (__builtin_expect(member != nullptr && !RValue_IsRefKind(member->kind) && sp + 32 <= context->stackStart,
                                 1))
            {
                RValue_SetReal(member, RealOp<Op>(VMStack_F64(sp + 16), VMStack_F64(sp)));
                // Both ways continue after the store with the 32 bytes of the two entries popped.
                // They differ in whether the instruction there is run from here or left to the run
                // loop.
                if constexpr (Then == VM_ARITHMETIC_THEN_LOCAL_STORE_AND_RUN)
                    return VM_JumpAndRun(context, next + 8, sp + 32);
                VM_JumpTo(context, next + 8);
                return sp + 32;
            }
        }
        // Only the arithmetic is done. The code position still points at the pop, so the store
        // then runs as an instruction of its own.
        return FastArithmeticOnly<Op, Shape>(word, sp, operand, context);
    }
    else
    {
        // The position of the ret, saved before the arithmetic runs. It is needed for the return
        // itself and to notice whether the arithmetic moved the code elsewhere.
        const int32_t next = context->pc;
        // Two reals, both on the stack: the result is returned without
        // being pushed first.
        if constexpr (Shape == VM_FAST_VV)
        {
            // sp + 32 is the position above both operands, so the return sees the stack as if they
            // had been popped and is given the result directly.
            if (__builtin_expect(VMStack_KindWord(sp) == KIND_REAL && VMStack_KindWord(sp + 16) == KIND_REAL &&
                                     sp + 32 <= context->stackStart,
                                 1))
                return VM_ReturnRealAt(context, next, sp + 32, RealOp<Op>(VMStack_F64(sp + 16), VMStack_F64(sp)));
        }
        sp = FastArithmeticOnly<Op, Shape>(word, sp, operand, context);
        // The general handler may have raised an error or run script code. If the position has
        // moved or a resume is pending, returning would act on a ret the code is no longer at, so
        // the run loop takes over.
        if (__builtin_expect(context->pc != next || VM_Resume.requested, 0))
            return sp;
        return VM_ReturnAt(context, next, sp);
    }
}

// Indexed directly by shape, so the order of the entries must match the values of the VM_FAST_
// constants; a new shape needs its entry at the matching place.
template <Arith Op, int Then>
constexpr VMHandler kFastArithmetic[VM_FAST_SHAPES] = {
    FastArithmetic<Op, VM_FAST_VV, Then>, FastArithmetic<Op, VM_FAST_VI, Then>,
    FastArithmetic<Op, VM_FAST_IV, Then>, FastArithmetic<Op, VM_FAST_II, Then>,
    FastArithmetic<Op, VM_FAST_DD, Then>,
};

template <int Then> VMHandler FastArithmeticFor(uint8_t slot, int shape)
{
    // slot is the operator's index in the handler table. Only add, sub and mul have these
    // handlers; any other gets null. shape is used unchecked as an index, its range having been
    // tested by VM_ArithmeticFastHandler.
    switch (slot)
    {
    case VM_OP_ADD:
        return kFastArithmetic<Arith::Add, Then>[shape];
    case VM_OP_SUB:
        return kFastArithmetic<Arith::Sub, Then>[shape];
    case VM_OP_MUL:
        return kFastArithmetic<Arith::Mul, Then>[shape];
    default:
        return nullptr;
    }
}

// The store joined only to two values (whose result is a value).
template <Arith Op, int Then> constexpr VMHandler kFastArithmeticToLocal = FastArithmetic<Op, VM_FAST_VV, Then>;

template <int Then> VMHandler FastArithmeticToLocalFor(uint8_t slot)
{
    // Separate from FastArithmeticFor because that one would build the store form for all shapes,
    // and the static_assert in FastArithmetic refuses it for anything but two values.
    switch (slot)
    {
    case VM_OP_ADD:
        return kFastArithmeticToLocal<Arith::Add, Then>;
    case VM_OP_SUB:
        return kFastArithmeticToLocal<Arith::Sub, Then>;
    case VM_OP_MUL:
        return kFastArithmeticToLocal<Arith::Mul, Then>;
    default:
        return nullptr;
    }
}

} // namespace

VMHandler VM_ArithmeticFastHandler(uint8_t slot, int shape, VMArithmeticThen then)
{
    // Also catches the -1 that VM_FastShapeOf gives for a pair of types without a shape, before it
    // can be used as an index.
    if (shape < 0 || shape >= VM_FAST_SHAPES)
        return nullptr;
    // Only a value result is returned or stored as it is; the other shapes
    // leave typed entries and are not joined with what follows.
    const bool valueResult = shape == VM_FAST_VV || shape == VM_FAST_VI || shape == VM_FAST_IV;
    // For two values, a value and an int32, or an int32 and a value the result is a 16-byte value
    // entry, which is what a ret.v expects to find.
    if (then == VM_ARITHMETIC_THEN_RETURN && valueResult)
        return FastArithmeticFor<VM_ARITHMETIC_THEN_RETURN>(slot, shape);
    if (then == VM_ARITHMETIC_THEN_LOCAL_STORE && shape == VM_FAST_VV)
        return FastArithmeticToLocalFor<VM_ARITHMETIC_THEN_LOCAL_STORE>(slot);
    if (then == VM_ARITHMETIC_THEN_LOCAL_STORE_AND_RUN && shape == VM_FAST_VV)
        return FastArithmeticToLocalFor<VM_ARITHMETIC_THEN_LOCAL_STORE_AND_RUN>(slot);
    // A request to join that the shape does not allow ends here too and yields the handler that
    // does the arithmetic alone. The ret or pop after it then runs as its own instruction, so the
    // outcome is the same.
    return FastArithmeticFor<VM_ARITHMETIC_ALONE>(slot, shape);
}
