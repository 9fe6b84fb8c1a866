/*
 * Decides <, === and == between script values without rounding int64 operands. The relational and
 * abstract comparisons first turn their operands into primitives or numbers with the
 * Code_JSConvert functions, while strict equality converts nothing and cannot fail. Mixed numbers
 * meet in CompareNumbers, which works on Number, a form that keeps integers apart from doubles.
 * Converting an object can run script, so the two converting comparisons return a status word that
 * has to be checked before the result is used. The tolerance stored here plays no part in these
 * comparisons.
 */
#include "Files/Code/Code_JSCompare.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Code/Code_Services.h"

#include "Files/Code/Code_JSConvert.h"
#include "Files/Code/Code_Object.h"
#include "Files/Support/Support_UTF8.h"

#include <cmath>
#include <cstring>

double g_CompareEpsilon = 1e-08;

// The sign is dropped, so -0.001 stores 0.001; a NaN is stored as NaN.
double SetCompareEpsilon(double x)
{
    g_CompareEpsilon = std::fabs(x);
    return g_CompareEpsilon;
}

bool IsMethodObject(const ZrObjectBase* object)
{
    return object != nullptr && object->m_kind == OBJECT_KIND_SCRIPTREF;
}

namespace
{

// INT64_MAX has no exact double but 2^63 has, so the range tests are written against this value.
constexpr double kTwoTo63 = 9223372036854775808.0;

// Real, int32 and int64: the kinds that are numbers of the language.
bool IsNumberKind(uint32_t kind)
{
    return kind == KIND_REAL || kind == KIND_INT32 || kind == KIND_INT64;
}
// The numbers and bool, which hold a number too.
bool IsNumericKind(uint32_t kind)
{
    return IsNumberKind(kind) || kind == KIND_BOOL;
}

// A number as the comparisons read it: integers keep every bit, so that
// int64 values beyond 2^53 stay distinct.
struct Number
{
    bool isInt;
    int64_t i;
    double d;
};

// The default branch reads the real member, which fits KIND_REAL and KIND_BOOL only; callers have
// to sort out strings, objects and the other kinds first.
Number NumberOf(const RValue* v)
{
    switch (v->kind & KIND_MASK)
    {
    case KIND_INT32:
        return {true, v->i32, 0.0};
    case KIND_INT64:
        return {true, v->i64, 0.0};
    default:
        return {false, 0, v->real};
    }
}

// Lies outside -1..1, so the tests "== 0" and "< 0" are both false for a NaN.
constexpr int kUnordered = 2;

// -1, 0 or 1 for i <, = or > d, exactly; kUnordered when d is NaN.
int CompareIntReal(int64_t i, double d)
{
    if (std::isnan(d))
        return kUnordered;
    // Both range tests must precede the cast to int64, which is undefined for a double that does
    // not fit. They also settle the infinities. The lower test is strict because -2^63 itself is a
    // valid int64.
    if (d >= kTwoTo63)
        return -1;
    if (d < -kTwoTo63)
        return 1;
    // Comparing the integral parts as integers avoids rounding i: for i = 9007199254740993 and d =
    // 9007199254740992.0 the result is 1, where double(i) would come out equal to d. For i = 2 and
    // d = 2.5 the integral parts match and the fraction gives -1.
    const double t = std::trunc(d);
    const int64_t ti = int64_t(t);
    if (i != ti)
        return i < ti ? -1 : 1;
    // Equal integral parts: the fraction of d decides.
    return d > t ? -1 : (d < t ? 1 : 0);
}

// -1, 0 or 1 for a <, = or > b (+0 and -0 are equal); kUnordered with a NaN.
int CompareNumbers(const Number& a, const Number& b)
{
    if (a.isInt && b.isInt)
        return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
    if (a.isInt)
        return CompareIntReal(a.i, b.d);
    if (b.isInt)
    {
        // The operands are swapped, so the sign is flipped back. kUnordered stays out of the
        // negation, as -2 would read as "less".
        const int c = CompareIntReal(b.i, a.d);
        return c == kUnordered ? kUnordered : -c;
    }
    if (std::isnan(a.d) || std::isnan(b.d))
        return kUnordered;
    return a.d < b.d ? -1 : (a.d > b.d ? 1 : 0);
}

const char* StringText(const RValue* v)
{
    return v->str != nullptr && v->str->text != nullptr ? v->str->text : "";
}

// A primitive as a number for the comparisons; integer kinds stay exact.
Number PrimitiveNumber(const RValue* v)
{
    const uint32_t kind = v->kind & KIND_MASK;
    if (kind == KIND_INT32 || kind == KIND_INT64)
        return NumberOf(v);
    RValue n;
    // JS_ToNumber writes nothing for a kind it does not know; the NaN placed here then makes the
    // comparison unordered.
    RValue_SetReal(&n, JS_NaNMarker());
    JS_ToNumber(&n, v);
    // Large hexadecimal text arrives as an integer: "0xFFFFFFFF" gives the int64 4294967295.
    if (n.kind == KIND_INT64)
        return {true, n.i64, 0.0};
    return {false, 0, n.kind == KIND_REAL ? n.real : JS_NaNMarker()};
}

// x < y between two texts that are not prefixes of one another: the first
// differing code point decides.
bool TextLess(const char* x, const char* y)
{
    const uint8_t* a = reinterpret_cast<const uint8_t*>(x);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(y);
    for (;;)
    {
        // A text at its end yields 0 without being decoded, so neither pointer runs past its
        // terminator.
        const uint32_t ca = *a != 0 ? UTF8_DecodeNext(&a) : 0;
        const uint32_t cb = *b != 0 ? UTF8_DecodeNext(&b) : 0;
        if (ca == 0 || cb == 0)
        {
            // Texts that differ in bytes but not in code points, or that hold
            // an encoded zero.
            RuntimeError("I don't think we should get here...");
            return true;
        }
        if (ca != cb)
            return ca < cb;
    }
}

bool StringLess(const RValue* x, const RValue* y)
{
    const char* a = StringText(x);
    const char* b = StringText(y);
    const size_t la = strlen(a);
    const size_t lb = strlen(b);
    // When y is a prefix of x or equal to it, x is not less: "abc" < "ab" is false. The reverse
    // prefix case below gives true, so TextLess only sees texts that differ within their common
    // length.
    if (lb <= la && memcmp(a, b, lb) == 0)
        return false;
    if (la <= lb && memcmp(a, b, la) == 0)
        return true;
    return TextLess(a, b);
}

} // namespace

bool KindsNotComparable(uint32_t a, uint32_t b)
{
    a &= KIND_MASK;
    b &= KIND_MASK;
    if (a == b)
        return false;
    return !(IsNumericKind(a) && IsNumericKind(b));
}

int JS_AbstractRelationalComparison(RValue* result, const RValue* x, const RValue* y, bool leftFirst)
{
    ScopedRValue px;
    ScopedRValue py;
    int status;
    // The order is visible to scripts, since a conversion may call valueOf or toString. The second
    // operand is not converted unless the first one succeeded.
    if (leftFirst)
    {
        status = F_JS_ToPrimitive(&px.v, x, JS_HINT_NONE);
        if (status == JS_STATUS_DONE)
            status = F_JS_ToPrimitive(&py.v, y, JS_HINT_NONE);
    }
    else
    {
        status = F_JS_ToPrimitive(&py.v, y, JS_HINT_NONE);
        if (status == JS_STATUS_DONE)
            status = F_JS_ToPrimitive(&px.v, x, JS_HINT_NONE);
    }
    // x and y are no longer read: result may be either of them.
    RValue_Free(result);
    RValue_SetReal(result, 0.0);
    // RESUME means that a handler outside the script call was found, so it is passed up without
    // reporting an error; result then holds 0.0.
    if (status == JS_STATUS_RESUME)
        return status;
    if (status != JS_STATUS_DONE)
    {
        RuntimeError("Comparison failed to convert left argument to primitive value.");
        return JS_STATUS_FAILED;
    }

    // Both sides have to be strings: "10" < "9" is true as text, while "10" < 9 compares 10 with 9
    // and is false.
    if ((px.v.kind & KIND_MASK) == KIND_STRING && (py.v.kind & KIND_MASK) == KIND_STRING)
    {
        result->real = StringLess(&px.v, &py.v) ? 1.0 : 0.0;
        return JS_STATUS_DONE;
    }

    const int c = CompareNumbers(PrimitiveNumber(&px.v), PrimitiveNumber(&py.v));
    if (c == kUnordered)
        RValue_SetUndefined(result);
    else
        result->real = c < 0 ? 1.0 : 0.0; // equal values, +0 and -0 included, are not less
    return JS_STATUS_DONE;
}

bool JS_StrictEqualityComparison(const RValue* x, const RValue* y)
{
    const uint32_t kx = x->kind & KIND_MASK;
    const uint32_t ky = y->kind & KIND_MASK;
    // Past this test the kinds are equal or both numeric, so switching on kx alone is enough. null
    // === undefined ends here with false.
    if (KindsNotComparable(kx, ky))
        return false;
    switch (kx)
    {
    case KIND_REAL:
    case KIND_INT32:
    case KIND_INT64:
    case KIND_BOOL:
        // A NaN yields kUnordered, which is not 0, so NaN is unequal even to itself.
        return CompareNumbers(NumberOf(x), NumberOf(y)) == 0;
    case KIND_STRING:
        return strcmp(StringText(x), StringText(y)) == 0;
    case KIND_UNDEFINED:
    case KIND_NULL:
        return true;
    case KIND_OBJECT:
        return x->obj == y->obj;
    default:
        return false;
    }
}

namespace
{

bool SameKindEqual(const RValue* x, const RValue* y)
{
    switch (x->kind & KIND_MASK)
    {
    case KIND_REAL:
    case KIND_INT32:
    case KIND_INT64:
        return CompareNumbers(NumberOf(x), NumberOf(y)) == 0;
    case KIND_STRING:
        return strcmp(StringText(x), StringText(y)) == 0;
    case KIND_UNDEFINED:
    case KIND_NULL:
        return true;
    case KIND_OBJECT:
        return x->obj == y->obj;
    case KIND_BOOL:
        return x->real == y->real;
    default:
        return false;
    }
}

// Replaces v by its number; failures are reported with message.
int ConvertToNumber(RValue* v, const char* message)
{
    // The number goes into a temporary, so v keeps its old value unless the conversion succeeds.
    ScopedRValue n;
    const int status = JS_ToNumber(&n.v, v);
    if (status == JS_STATUS_RESUME)
        return status;
    if (status != JS_STATUS_DONE)
    {
        RuntimeErrorText(message);
        return JS_STATUS_FAILED;
    }
    RValue_Copy(v, &n.v);
    return JS_STATUS_DONE;
}

// Replaces v by its primitive value; failures are reported with message.
int ConvertToPrimitive(RValue* v, const char* message)
{
    ScopedRValue p;
    const int status = F_JS_ToPrimitive(&p.v, v, JS_HINT_NONE);
    if (status == JS_STATUS_RESUME)
        return status;
    if (status != JS_STATUS_DONE)
    {
        RuntimeErrorText(message);
        return JS_STATUS_FAILED;
    }
    RValue_Copy(v, &p.v);
    return JS_STATUS_DONE;
}

} // namespace

int JS_AbstractEqualityComparison(RValue* result, const RValue* x, const RValue* y)
{
    ScopedRValue a;
    ScopedRValue b;
    RValue_Copy(&a.v, x);
    RValue_Copy(&b.v, y);
    // Each conversion starts a new pass with the new kinds. For "1" == true the bool becomes 1,
    // then the string becomes 1, and the third pass finds two equal numbers. Objects turn into
    // primitives and strings into numbers, never back, so the loop ends.
    for (;;)
    {
        const uint32_t kx = a.v.kind & KIND_MASK;
        const uint32_t ky = b.v.kind & KIND_MASK;
        bool equal = false;
        int status = JS_STATUS_DONE;
        if (kx == ky)
        {
            equal = SameKindEqual(&a.v, &b.v);
        }
        else if (IsNumberKind(kx) && IsNumberKind(ky))
        {
            equal = CompareNumbers(NumberOf(&a.v), NumberOf(&b.v)) == 0;
        }
        else if ((kx == KIND_UNDEFINED && ky == KIND_NULL) || (kx == KIND_NULL && ky == KIND_UNDEFINED))
        {
            equal = true;
        }
        else if (IsNumberKind(kx) && ky == KIND_STRING)
        {
            status = ConvertToNumber(&b.v, "Failed to convert right-hand-side of == to a number.");
            if (status == JS_STATUS_DONE)
                continue;
        }
        else if ((kx == KIND_STRING && IsNumberKind(ky)) || kx == KIND_BOOL)
        {
            status = ConvertToNumber(&a.v, "Failed to convert left-hand-side of == to a number.");
            if (status == JS_STATUS_DONE)
                continue;
        }
        else if (ky == KIND_BOOL)
        {
            status = ConvertToNumber(&b.v, "Failed to convert right-hand-side of == to a number.");
            if (status == JS_STATUS_DONE)
                continue;
        }
        else if ((IsNumberKind(kx) || kx == KIND_STRING) && ky == KIND_OBJECT)
        {
            status = ConvertToPrimitive(&b.v, "Failed to convert right-hand-side of == to a primitive.");
            if (status == JS_STATUS_DONE)
                continue;
        }
        else if (kx == KIND_OBJECT && (IsNumberKind(ky) || ky == KIND_STRING))
        {
            status = ConvertToPrimitive(&a.v, "Failed to convert left-hand-side of == to a primitive.");
            if (status == JS_STATUS_DONE)
                continue;
        }
        // Pairs that match no branch, such as null and 0, arrive here with status DONE and count
        // as unequal.
        if (status != JS_STATUS_DONE)
            return status;
        result->real = equal ? 1.0 : 0.0;
        return JS_STATUS_DONE;
    }
}
