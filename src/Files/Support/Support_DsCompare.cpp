/*
 * Orders two script values, first by their kinds and then by their contents. DS_CompareValues
 * tries its rules from top to bottom, so an earlier rule takes a pair before a later one can. Two
 * numbers, or a string and a number, go on to helpers that choose the type to compare in. Nothing
 * is kept between calls. Some unequal pairs have no real order and give the same result whichever
 * value comes first.
 */
#include "Files/Support/Support_DsCompare.h"

#include "Files/Code/Code_Error.h"

#include <cmath>
#include <cstring>

namespace
{

bool IsNumber(uint32_t k)
{
    return k == KIND_REAL || k == KIND_BOOL || k == KIND_INT32 || k == KIND_INT64;
}

// Unset against unset or one of these kinds cannot be compared.
bool IsUnsetPartner(uint32_t k)
{
    return k == KIND_UNSET || k == KIND_REAL || k == KIND_ARRAY || k == KIND_OBJECT || k == KIND_INT32 ||
           k == KIND_INT64 || k == KIND_BOOL;
}

int Sign(bool positive)
{
    return positive ? 1 : -1;
}

int CompareIntegers(int64_t a, int64_t b)
{
    // Comparing instead of subtracting cannot overflow, however far apart the two values are.
    return a == b ? 0 : (a > b ? 1 : -1);
}

int64_t AsInteger(const RValue* v, uint32_t k)
{
    if (k == KIND_BOOL)
        return int64_t(v->real);
    if (k == KIND_INT32)
        return v->i32;
    return v->i64;
}

int CompareNumbers(const RValue* a, uint32_t ka, const RValue* b, uint32_t kb, double epsilon)
{
    // A bool keeps its value in the real field, so it shares the first branch with reals; a bool
    // against an integer falls through to the exact comparison at the end.
    const bool aReal = ka == KIND_REAL || ka == KIND_BOOL;
    const bool bReal = kb == KIND_REAL || kb == KIND_BOOL;
    if (aReal && bReal)
    {
        double d = a->real - b->real;
        // Two infinities of one sign count as equal; any other NaN becomes twice epsilon, which
        // with a positive epsilon gives 1 on either side.
        if (std::isnan(d))
            d = std::isinf(a->real) && std::isinf(b->real) ? 0.0 : 2.0 * epsilon;
        return epsilon >= std::fabs(d) ? 0 : Sign(d >= 0);
    }
    if ((ka == KIND_REAL && kb == KIND_INT32) || (ka == KIND_INT32 && kb == KIND_REAL))
    {
        // Both sides go through float, which holds 24 significant bits: int32 16777217 and real
        // 16777216.0 compare as equal.
        const float fa = ka == KIND_REAL ? float(a->real) : float(a->i32);
        const float fb = kb == KIND_REAL ? float(b->real) : float(b->i32);
        const float d = fa - fb;
        return epsilon >= std::fabs(d) ? 0 : Sign(d >= 0);
    }
    if ((ka == KIND_REAL && kb == KIND_INT64) || (ka == KIND_INT64 && kb == KIND_REAL))
    {
        // The int64 is rounded to a double, so above 2^53 neighbouring integers can compare as
        // equal to the same real.
        const double d = ka == KIND_REAL ? a->real - double(b->i64) : double(a->i64) - b->real;
        if (std::isnan(d))
            return 1;
        return epsilon >= std::fabs(d) ? 0 : Sign(d >= 0);
    }
    // Integers, bools truncated; int32 pairs compare as 32-bit values, which
    // gives the same order as the 64-bit comparison.
    return CompareIntegers(AsInteger(a, ka), AsInteger(b, kb));
}

// A string (on either side) against a number: the text converted to the
// number's kind, compared exactly.
int CompareStringWithNumber(const RValue* s, const RValue* n, uint32_t kn, bool stringLeft)
{
    bool failed = false;
    const char* text = DS_TextOf(s);
    if (kn == KIND_REAL)
    {
        const double x = VM_StringToReal(text, false, &failed);
        // A text that does not convert is unequal to every number and gives 1 on either side.
        if (failed)
            return 1;
        const double left = stringLeft ? x : n->real;
        const double right = stringLeft ? n->real : x;
        // Tested before the subtraction, because two equal infinities would give NaN there and
        // count as different.
        if (left == right)
            return 0;
        const double d = left - right;
        return std::isnan(d) || d >= 0 ? 1 : -1;
    }
    if (kn == KIND_BOOL)
    {
        const bool b = VM_StringToBool(text, false, &failed);
        if (failed)
            return 1;
        const int64_t x = b ? 1 : 0;
        const int64_t y = int64_t(n->real);
        return stringLeft ? CompareIntegers(x, y) : CompareIntegers(y, x);
    }
    int64_t x = VM_StringToInt64(text, false, &failed);
    if (failed)
        return 1;
    // The parsed number is cut to 32 bits to match its partner: 4294967297 becomes 1 and equals
    // the int32 1.
    if (kn == KIND_INT32)
        x = int32_t(x);
    const int64_t y = AsInteger(n, kn);
    return stringLeft ? CompareIntegers(x, y) : CompareIntegers(y, x);
}

} // namespace

const char* DS_TextOf(const RValue* v)
{
    return v->str != nullptr && v->str->text != nullptr ? v->str->text : "";
}

int DS_CompareValues(const RValue* a, const RValue* b, double epsilon)
{
    // The bits above the kind are dropped, so a number flagged as owning a nested list or map
    // compares as that plain number.
    const uint32_t ka = a->kind & KIND_MASK;
    const uint32_t kb = b->kind & KIND_MASK;
    if ((ka == KIND_UNSET && IsUnsetPartner(kb)) || (kb == KIND_UNSET && IsUnsetPartner(ka)))
    {
        RuntimeError("Cannot compare unset variables");
        return 1;
    }
    if (IsNumber(ka) && IsNumber(kb))
        return CompareNumbers(a, ka, b, kb, epsilon);
    if (ka == KIND_STRING && IsNumber(kb))
        return CompareStringWithNumber(a, b, kb, true);
    if (kb == KIND_STRING && IsNumber(ka))
        return CompareStringWithNumber(b, a, ka, false);
    if (ka == KIND_STRING && kb == KIND_STRING)
    {
        const char* ta = DS_TextOf(a);
        const char* tb = DS_TextOf(b);
        // An empty text equals only another empty text; against any other it gives 1 from both
        // sides, so strcmp sees only texts with content.
        if (ta[0] == '\0' || tb[0] == '\0')
            return ta[0] == '\0' && tb[0] == '\0' ? 0 : 1;
        const int c = strcmp(ta, tb);
        return c == 0 ? 0 : (c > 0 ? 1 : -1);
    }
    // Arrays are equal by identity, not by elements, and two null arrays do not count as equal.
    if (ka == KIND_ARRAY && kb == KIND_ARRAY)
        return a->arr != nullptr && a->arr == b->arr ? 0 : 1;
    if (ka == KIND_ARRAY && kb == KIND_UNDEFINED)
        return a->arr != nullptr ? 1 : 0;
    if (ka == KIND_UNDEFINED && kb == KIND_ARRAY)
        return b->arr != nullptr ? 1 : 0;
    const bool aPlain = IsNumber(ka) || ka == KIND_OBJECT;
    const bool bPlain = IsNumber(kb) || kb == KIND_OBJECT;
    if ((ka == KIND_ARRAY && bPlain) || (kb == KIND_ARRAY && aPlain))
        return 1;
    // The result is -2 whichever side is undefined, so swapping the arguments does not change it.
    if ((ka == KIND_UNDEFINED && bPlain) || (kb == KIND_UNDEFINED && aPlain))
        return -2;
    if (ka == KIND_UNDEFINED && kb == KIND_UNDEFINED)
        return 0;
    if ((ka == KIND_PTR && kb == KIND_PTR) || (ka == KIND_OBJECT && kb == KIND_OBJECT))
    {
        // Compared as integers, since the language does not define an order for unrelated
        // pointers. The higher address comes first: a lower address in a gives 1.
        const uintptr_t pa = reinterpret_cast<uintptr_t>(a->ptr);
        const uintptr_t pb = reinterpret_cast<uintptr_t>(b->ptr);
        return pa == pb ? 0 : (pa < pb ? 1 : -1);
    }
    // What is left has no order of its own: a string against undefined gives 1, a real against a
    // pointer gives -1.
    return ka != KIND_REAL ? 1 : -1;
}
