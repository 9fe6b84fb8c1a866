/*
 * Converts script values to booleans, numbers, integers, primitives and text, and supplies digit,
 * text cursor and UTF-16 helpers. Objects go through JS_Object_DefaultValue, which finds valueOf
 * or toString along the prototype chain, calls it and hands a primitive back to the converter.
 * That call runs script, so the converters built on it mostly return a status word: RESUME has to
 * be passed up, and FAILED means that no primitive came out. JS_ToInt32 and JS_ToUint32 share
 * ToLow32, which in turn relies on JS_ToNumber for everything but integer kinds.
 */
#include "Files/Code/Code_JSConvert.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Code/Code_Services.h"

#include "Files/Code/Code_JSCall.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Property.h"
#include "Files/Support/Support_UTF8.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utf8proc.h>

// Gives the number that stands for an instance in JS_ToNumber. While it is null, instances convert
// through valueOf and toString like other objects.
JSInstanceIdFn g_pJSInstanceId = nullptr;

bool JS_IsWhiteSpace(uint32_t cp)
{
    if ((cp >= 9 && cp <= 13) || cp == 32 || cp == 160 || cp == 0x2028)
        return true;
    // Below 161 only the codes listed above count, so the control code 0x85 is not white space
    // although its category is CC.
    if (cp < 161 || cp > 0x10FFFF)
        return false;
    // The accepted categories reach beyond spaces: U+FEFF, for example, counts because it is a
    // format character (CF).
    switch (utf8proc_category(utf8proc_int32_t(cp)))
    {
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
        return true;
    default:
        return false;
    }
}

namespace
{

// Decodes ahead into next and moves p only after a white space character, so the returned pointer
// stands at the start of the first other character or at the terminator.
const char* SkipWhiteSpace(const char* p)
{
    while (*p != '\0')
    {
        const uint8_t* next = reinterpret_cast<const uint8_t*>(p);
        const uint32_t cp = UTF8_DecodeNext(&next);
        if (!JS_IsWhiteSpace(cp))
            break;
        p = reinterpret_cast<const char*>(next);
    }
    return p;
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool StartsWith(const char* p, const char* word, size_t n)
{
    return strncmp(p, word, n) == 0;
}

// An optional sign and decimal digits that fit int64, followed only by white
// space: the exact integer.
bool ParseExactInteger(const char* p, int64_t* out)
{
    const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
    if (*digits < '0' || *digits > '9')
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = strtoll(p, &end, 10);
    if (errno == ERANGE)
        return false;
    // Text such as "12.5" stops at the point and is refused here; the caller then parses it as a
    // double.
    if (*SkipWhiteSpace(end) != '\0')
        return false;
    *out = v;
    return true;
}

// Writes the value and kind only: flags stay as they were and nothing held by out is released, so
// out should own nothing on entry.
void SetReal(RValue* out, double d)
{
    out->real = d;
    out->kind = KIND_REAL;
}

// Empty or all-white text gives 0, and text that is not a number gives NaN. The result is
// KIND_REAL except for integers asked for with prefer64 and large hexadecimal values, which become
// KIND_INT64.
void StringToNumber(RValue* out, const char* text, bool prefer64)
{
    SetReal(out, 0.0);
    if (text == nullptr || *text == '\0')
        return;
    const char* p = SkipWhiteSpace(text);
    if (*p == '\0')
        return;

    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
    {
        p += 2;
        // "0x" without a digit after it is not a number.
        if (HexDigitValue(*p) < 0)
        {
            SetReal(out, JS_NaNMarker());
            return;
        }
        uint64_t value = 0;
        for (int digit; (digit = HexDigitValue(*p)) >= 0; ++p)
            value = value * 16u + uint64_t(digit);
        // "0xFF" gives the real 255, or the int64 255 with prefer64. Values above 0x7FFFFFFF
        // become int64 either way.
        if (value <= 0x7FFFFFFFu && !prefer64)
            SetReal(out, double(value));
        else
        {
            out->i64 = int64_t(value);
            out->kind = KIND_INT64;
        }
    }
    else if (StartsWith(p, "+Infinity", 9) || StartsWith(p, "-Infinity", 9))
    {
        SetReal(out, p[0] == '-' ? -HUGE_VAL : HUGE_VAL);
        p += 9;
    }
    else if (StartsWith(p, "Infinity", 8))
    {
        SetReal(out, HUGE_VAL);
        p += 8;
    }
    else if (*p == '+' || *p == '-' || *p == '.' || (*p >= '0' && *p <= '9'))
    {
        // Integer text asked for as a 64-bit value keeps every digit.
        int64_t exact;
        // A double would round integers beyond 2^53. This path returns at once because
        // ParseExactInteger has already checked the rest of the text; on refusal the double parse
        // below takes over.
        if (prefer64 && ParseExactInteger(p, &exact))
        {
            out->i64 = exact;
            out->kind = KIND_INT64;
            return;
        }
        char* end = nullptr;
        SetReal(out, Text_StrToD(p, &end));
        p = end;
    }
    else
    {
        SetReal(out, JS_NaNMarker());
        return;
    }

    // Only white space may follow the number: "0x1G" has been read as 1 with p at the G, and
    // becomes NaN here.
    if (*SkipWhiteSpace(p) != '\0')
        SetReal(out, JS_NaNMarker());
}

} // namespace

bool IsPrimitiveKind(uint32_t kind)
{
    switch (kind & KIND_MASK)
    {
    case KIND_REAL:
    case KIND_STRING:
    case KIND_UNDEFINED:
    case KIND_INT32:
    case KIND_INT64:
    case KIND_NULL:
    case KIND_BOOL:
        return true;
    default:
        return false;
    }
}

void JS_ReportTypeError(const char* text)
{
    RuntimeErrorText(text);
}

// --- Boolean ---

bool JS_ToBoolean(const RValue* v)
{
    const uint32_t kind = v->kind & KIND_MASK;
    switch (kind)
    {
    case KIND_REAL:
        return v->real != 0.0 && !std::isnan(v->real);
    case KIND_INT32:
        return v->i32 != 0;
    case KIND_INT64:
        return v->i64 != 0;
    case KIND_STRING:
        // Only the text's length matters, so "0" and "false" are both true.
        return v->str != nullptr && v->str->text != nullptr && v->str->text[0] != '\0';
    case KIND_UNDEFINED:
    case KIND_NULL:
        return false;
    case KIND_OBJECT:
        return true;
    case KIND_BOOL:
        return v->real != 0.0; // NaN counts as true
    default:
        RuntimeError("unhandled type (%d) for JS_ToBoolean", int(kind));
        return false;
    }
}

bool JS_IsCallable(const RValue* v)
{
    const uint32_t kind = v->kind & KIND_MASK;
    switch (kind)
    {
    // The known kinds are listed one by one so that an unknown kind reaches the report in the
    // default branch.
    case KIND_REAL:
    case KIND_STRING:
    case KIND_UNDEFINED:
    case KIND_INT32:
    case KIND_INT64:
    case KIND_NULL:
    case KIND_BOOL:
    case KIND_UNSET:
        return false;
    case KIND_OBJECT:
        return v->obj != nullptr && v->obj->m_kind == OBJECT_KIND_SCRIPTREF;
    default:
        RuntimeError("unhandled type for JS_IsCallable %d", int(kind));
        return false;
    }
}

// --- Primitive values of objects ---

namespace
{

// The own member of name in the object's member storage, borrowed; KIND_UNSET
// when there is none.
RValue PeekOwnMember(ZrObjectBase* object, const char* name)
{
    RValue found;
    found.i64 = 0;
    found.flags = 0;
    found.kind = KIND_UNSET;
    // A negative id means that the name belongs to no variable, so there is no cell to look for.
    const int32_t id = g_InterpreterServices.findVariable(name);
    if (id < 0)
        return found;
    const RValue* cell = object->PeekMember(id);
    // The cell is copied without taking a reference, so the caller must not free it.
    if (cell != nullptr)
        found = *cell;
    return found;
}

// The get-own hook that applies to object: its own, else the nearest one up
// its prototype chain.
GetOwnPropertyHook FindGetOwnHook(ZrObjectBase* object)
{
    for (ZrObjectBase* p = object; p != nullptr; p = p->m_prototype)
    {
        if (GetOwnPropertyHook hook = p->GetOwnPropertyFn())
            return hook;
    }
    return nullptr;
}

// The property name of object, found on the object or up its prototype
// chain, into out as a value the caller owns (KIND_UNSET when absent).
// Property objects are read through their getter with object as self.
// This is the one place where valueOf and toString are looked up: objects
// with property hooks answer through them, the others from their members.
void GetConversionProperty(ZrObjectBase* object, RValue* out, const char* name)
{
    for (ZrObjectBase* p = object; p != nullptr; p = p->m_prototype)
    {
        RValue found;
        // The hook may come from further up the chain, but it is asked about p, the object of the
        // current step.
        GetOwnPropertyHook hook = FindGetOwnHook(p);
        if (hook != nullptr)
        {
            found.i64 = 0;
            found.flags = 0;
            found.kind = KIND_UNSET;
            hook(p, &found, name); // borrowed, no reference taken
        }
        else
        {
            found = PeekOwnMember(p, name);
        }
        // The first level that has the name wins, even if its value is not callable; a member
        // holding undefined still hides one further up. When no level has it, out is not written.
        if ((found.kind & KIND_MASK) != KIND_UNSET)
        {
            ReadValueOrProperty(out, &found, object, ARRAY_INDEX_NONE);
            return;
        }
    }
}

} // namespace

// Tries the two methods in the order set by hint and takes the first primitive result. An object
// returned by valueOf is dropped and toString gets its turn. out is written only on DONE.
int JS_Object_DefaultValue(ZrObjectBase* object, RValue* out, int hint)
{
    if (object == nullptr)
        return JS_STATUS_FAILED;
    static const char* const kNumberFirst[2] = {"valueOf", "toString"};
    static const char* const kStringFirst[2] = {"toString", "valueOf"};
    const char* const* names = hint == JS_HINT_STRING ? kStringFirst : kNumberFirst;
    for (int i = 0; i < 2; ++i)
    {
        ScopedRValue property;
        // GetConversionProperty leaves its output alone when the name is absent, so KIND_UNSET has
        // to be in place for JS_IsCallable to answer false.
        property.v.kind = KIND_UNSET;
        GetConversionProperty(object, &property.v, names[i]);
        if (!JS_IsCallable(&property.v))
            continue;
        ScopedRValue result;
        // Only RESUME ends the search here; the remaining status is judged by whether result holds
        // a primitive.
        if (JS_CallFunctionObject(object, object, &result.v, property.v.obj, 0, nullptr) == JS_STATUS_RESUME)
            return JS_STATUS_RESUME;
        if (IsPrimitiveKind(result.v.kind))
        {
            RValue_Copy(out, &result.v);
            return JS_STATUS_DONE;
        }
    }
    return JS_STATUS_FAILED;
}

int F_JS_ToPrimitive(RValue* out, const RValue* v, int hint)
{
    const uint32_t kind = v->kind & KIND_MASK;
    if (IsPrimitiveKind(kind))
    {
        RValue_Copy(out, v);
        return JS_STATUS_DONE;
    }
    if (kind == KIND_OBJECT)
    {
        ZrObjectBase* object = v->obj;
        if (object == nullptr)
        {
            // An object value without an object is read as null.
            RValue_Free(out);
            out->kind = KIND_NULL;
            return JS_STATUS_DONE;
        }
        return JS_Object_DefaultValue(object, out, hint);
    }
    RuntimeError("unhandled type for F_JS_ToPrimitive (%d)", int(kind));
    return JS_STATUS_FAILED;
}

// --- Numbers ---

int JS_ToNumber(RValue* out, const RValue* v, bool prefer64)
{
    // prefer64 affects strings only, including one obtained from an object. Unknown kinds return
    // DONE without touching out, so callers preload it with the value they want in that case:
    // ToLow32 uses 0 and PrimitiveNumber uses NaN.
    switch (v->kind & KIND_MASK)
    {
    case KIND_REAL:
    case KIND_BOOL:
        SetReal(out, v->real);
        return JS_STATUS_DONE;
    case KIND_INT32:
        SetReal(out, double(v->i32));
        return JS_STATUS_DONE;
    case KIND_INT64:
        // Rounds beyond 2^53; code that needs the exact integer has to read i64 before coming
        // here, as ToLow32 does.
        SetReal(out, double(v->i64));
        return JS_STATUS_DONE;
    case KIND_UNDEFINED:
    case KIND_NULL:
        out->real = 0.0;
        out->flags = 0;
        out->kind = KIND_REAL;
        return JS_STATUS_DONE;
    case KIND_STRING:
    {
        const char* text = v->str != nullptr ? v->str->text : nullptr;
        StringToNumber(out, text, prefer64);
        return JS_STATUS_DONE;
    }
    case KIND_OBJECT:
    {
        ZrObjectBase* object = v->obj;
        if (object == nullptr)
        {
            // An object value without an object is read as null.
            RValue_SetReal(out, 0.0);
            return JS_STATUS_DONE;
        }
        // Instances answer with their id and run no script, so their valueOf is not consulted on
        // this path.
        if (object->m_kind == OBJECT_KIND_INSTANCE && g_pJSInstanceId != nullptr)
        {
            SetReal(out, double(g_pJSInstanceId(object)));
            return JS_STATUS_DONE;
        }
        ScopedRValue primitive;
        const int status = JS_Object_DefaultValue(object, &primitive.v, JS_HINT_NONE);
        if (status == JS_STATUS_FAILED)
        {
            // Callers that do not look at the status still get no number.
            SetReal(out, JS_NaNMarker());
            return status;
        }
        if (status != JS_STATUS_DONE)
            return status;
        // Recurses once at most, since DONE from JS_Object_DefaultValue guarantees a primitive.
        return JS_ToNumber(out, &primitive.v, prefer64);
    }
    default:
        return JS_STATUS_DONE;
    }
}

namespace
{

constexpr double kTwoTo32 = 4294967296.0;
constexpr double kTwoTo63 = 9223372036854775808.0;

// The integer of v modulo 2^32 (ECMAScript's wrap), exact for integer kinds
// and for every finite double; NaN, zeros and infinities give 0.
int ToLow32(const RValue* v, uint32_t* low)
{
    *low = 0;
    switch (v->kind & KIND_MASK)
    {
    case KIND_INT32:
        *low = uint32_t(v->i32);
        return JS_STATUS_DONE;
    case KIND_INT64:
        *low = uint32_t(uint64_t(v->i64));
        return JS_STATUS_DONE;
    default:
        break;
    }
    RValue n;
    RValue_SetReal(&n, 0.0);
    const int status = JS_ToNumber(&n, v);
    if (status != JS_STATUS_DONE)
        return status;
    if (n.kind == KIND_INT64)
    {
        *low = uint32_t(uint64_t(n.i64));
        return JS_STATUS_DONE;
    }
    // Leaves the 0 stored at the start in place.
    if (n.kind != KIND_REAL || IsNonFinite(n.real) || n.real == 0.0)
        return JS_STATUS_DONE;
    const double t = std::trunc(n.real);
    // The detour over int64 gives two's complement bits for negative values: -1.5 truncates to -1
    // and yields 0xFFFFFFFF. Casting a negative double straight to an unsigned type would be
    // undefined.
    if (t > -kTwoTo63 && t < kTwoTo63)
    {
        *low = uint32_t(uint64_t(int64_t(t)));
        return JS_STATUS_DONE;
    }
    // Beyond 64 bits the remainder is still exact in double arithmetic.
    double m = std::fmod(t, kTwoTo32);
    // fmod keeps the sign of t, so a negative remainder is moved into 0..2^32-1: a remainder of
    // -2048 becomes 4294965248.
    if (m < 0.0)
        m += kTwoTo32;
    *low = uint32_t(m);
    return JS_STATUS_DONE;
}

} // namespace

// Reads the low 32 bits as signed, so 3000000000 gives -1294967296. The result is KIND_REAL. out
// is released only after v has been read, so both may be the same value, and on failure out is
// unchanged.
int JS_ToInt32(RValue* out, const RValue* v)
{
    uint32_t low;
    const int status = ToLow32(v, &low);
    if (status != JS_STATUS_DONE)
        return status;
    RValue_Free(out);
    RValue_SetReal(out, double(int32_t(low)));
    return JS_STATUS_DONE;
}

// Works like JS_ToInt32 but keeps the bits unsigned: -1 gives 4294967295.
int JS_ToUint32(RValue* out, const RValue* v)
{
    uint32_t low;
    const int status = ToLow32(v, &low);
    if (status != JS_STATUS_DONE)
        return status;
    RValue_Free(out);
    RValue_SetReal(out, double(low));
    return JS_STATUS_DONE;
}

// Drops the fraction towards zero, so -2.7 gives -2; infinities and -0 pass through. There is no
// status: NaN and a failed conversion both give 0.
double JS_ToInteger(const RValue* v)
{
    double d;
    switch (v->kind & KIND_MASK)
    {
    case KIND_INT32:
        return double(v->i32);
    case KIND_INT64:
        return double(v->i64);
    default:
    {
        RValue n;
        RValue_SetReal(&n, 0.0);
        if (JS_ToNumber(&n, v) != JS_STATUS_DONE)
            return 0.0;
        if (n.kind == KIND_INT64)
            return double(n.i64);
        d = n.kind == KIND_REAL ? n.real : 0.0;
        break;
    }
    }
    if (std::isnan(d))
        return 0.0;
    if (d == 0.0 || std::isinf(d))
        return d;
    return std::trunc(d);
}

// --- Text ---

int JS_NumberToText(char* buffer, double d)
{
    // buffer must have room for JS_NUMBER_TEXT_SIZE characters. The special values leave first, as
    // the digit code below expects a finite number other than zero; -0 is written as "0".
    if (std::isnan(d))
        return snprintf(buffer, JS_NUMBER_TEXT_SIZE, "NaN");
    if (std::isinf(d))
        return snprintf(buffer, JS_NUMBER_TEXT_SIZE, d < 0 ? "-Infinity" : "Infinity");
    if (d == 0.0)
        return snprintf(buffer, JS_NUMBER_TEXT_SIZE, "0");

    // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)xx.
    char sci[64];
    // The sign is removed here and written separately later, so the digit scan starts at the first
    // digit.
    const std::to_chars_result r =
        std::to_chars(sci, sci + sizeof sci, std::fabs(d), std::chars_format::scientific);
    if (r.ec != std::errc())
        return snprintf(buffer, JS_NUMBER_TEXT_SIZE, "NaN");
    *r.ptr = '\0';
    char digits[32];
    int n = 0;
    const char* p = sci;
    for (; *p != 'e' && *p != '\0'; ++p)
    {
        if (*p >= '0' && *p <= '9' && n < int(sizeof digits) - 1)
            digits[n++] = *p;
    }
    digits[n] = '\0';
    // For 123.45 the scientific text is 1.2345e+02, giving the digits 12345, n = 5 and exponent 2,
    // hence e = 3: the point belongs after the third digit.
    const int exponent10 = *p == 'e' ? atoi(p + 1) : 0;
    // The value is 0.d1d2...dn times 10 to the power e.
    const int e = exponent10 + 1;

    char* out = buffer;
    // One byte is held back for the terminator; put drops characters that no longer fit.
    char* const end = buffer + JS_NUMBER_TEXT_SIZE - 1;
    auto put = [&](char c)
    {
        if (out < end)
            *out++ = c;
    };
    if (d < 0)
        put('-');
    // Exponent form starts when plain text would need more than five zeros after the point or more
    // than twenty after the digits. 0.000001 has e = -5 and stays plain, 1e-7 has e = -6 and does
    // not; 1e20 is written out, while 1e21 has n = 1 and e = 22 and becomes "1e+21".
    if (e < -5 || e > n + 20)
    {
        put(digits[0]);
        if (n > 1)
        {
            put('.');
            for (int i = 1; i < n; ++i)
                put(digits[i]);
        }
        put('e');
        put(e > 0 ? '+' : '-');
        char exponentText[16];
        // e is one above the scientific exponent, and the sign is already written: e = 22 prints
        // 21, e = -6 prints 7.
        snprintf(exponentText, sizeof exponentText, "%d", e > 0 ? e - 1 : 1 - e);
        for (const char* q = exponentText; *q != '\0'; ++q)
            put(*q);
    }
    else if (e <= 0)
    {
        put('0');
        put('.');
        // For 0.05, e is -1, so one zero goes between the point and the digit 5.
        for (int i = 0; i < -e; ++i)
            put('0');
        for (int i = 0; i < n; ++i)
            put(digits[i]);
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            // Reached only when n > e, so whole numbers get no point. 1200 has the digits 12 and e
            // = 4, and the loop below adds two zeros.
            if (i == e)
                put('.');
            put(digits[i]);
        }
        for (int i = n; i < e; ++i)
            put('0');
    }
    *out = '\0';
    return int(out - buffer);
}

int JS_ToString(RValue* out, const RValue* v)
{
    // out may be v: keep the value while out is reset.
    ScopedRValue in;
    RValue_Copy(&in.v, v);
    RValue_Free(out);
    // If converting an object fails, out is left as KIND_UNSET and not with its former value.
    out->kind = KIND_UNSET;

    char text[JS_NUMBER_TEXT_SIZE];
    const char* result = text;
    switch (in.v.kind & KIND_MASK)
    {
    case KIND_REAL:
        JS_NumberToText(text, in.v.real);
        break;
    case KIND_INT32:
        JS_NumberToText(text, double(in.v.i32));
        break;
    case KIND_INT64:
        // Every digit: the double of a large int64 would lose the last ones.
        snprintf(text, sizeof text, "%lld", static_cast<long long>(in.v.i64));
        break;
    case KIND_STRING:
        RValue_Copy(out, &in.v);
        return JS_STATUS_DONE;
    case KIND_UNDEFINED:
        result = "undefined";
        break;
    case KIND_NULL:
        result = "null";
        break;
    case KIND_BOOL:
        result = in.v.real != 0.0 ? "true" : "false";
        break;
    case KIND_OBJECT:
    {
        if (in.v.obj == nullptr)
        {
            result = "null";
            break;
        }
        ScopedRValue primitive;
        const int status = JS_Object_DefaultValue(in.v.obj, &primitive.v, JS_HINT_STRING);
        if (status != JS_STATUS_DONE)
            return status;
        // The primitive cannot lead back to the object case, so this goes one level deep.
        return JS_ToString(out, &primitive.v) == JS_STATUS_FAILED ? JS_STATUS_FAILED : JS_STATUS_DONE;
    }
    default:
        result = "[[unknown]]";
        break;
    }
    MakeStringValue(out, result);
    out->flags = 0;
    return JS_STATUS_DONE;
}

// --- Digits and text helpers ---

namespace
{

const char kLowerDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
const char kUpperDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// Equals the length of both digit tables; clamping the radix to it keeps the index in
// Radix_DigitValue inside them.
constexpr int kMaxRadix = 36;

} // namespace

// The position in the tables is the digit's value, in either case of letter: 'f' and 'F' give 15
// with radix 16, while '8' with radix 8 gives -1.
int Radix_DigitValue(int c, int radix)
{
    if (radix > kMaxRadix)
        radix = kMaxRadix;
    const char ch = char(c);
    for (int i = 0; i < radix; ++i)
    {
        if (kLowerDigits[i] == ch || kUpperDigits[i] == ch)
            return i;
    }
    return -1;
}

bool Radix_IsDigit(int c, int radix)
{
    return Radix_DigitValue(c, radix) >= 0;
}

// The cursor keeps the pointer and does not copy the text, so the text must outlive it. length
// counts bytes, not code points.
int32_t TextCursor_Init(TextCursor* cursor, const char* text)
{
    if (text == nullptr)
        text = "";
    cursor->start = text;
    cursor->current = text;
    cursor->length = int32_t(strlen(text));
    return cursor->length;
}

void TextCursor_Reset(TextCursor* cursor)
{
    cursor->current = cursor->start;
}

// At the end it returns 0 and stays put, so further calls are harmless and give 0 again.
uint32_t TextCursor_Next(TextCursor* cursor)
{
    if (*cursor->current == '\0')
        return 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(cursor->current);
    const uint32_t cp = UTF8_DecodeNext(&p);
    cursor->current = reinterpret_cast<const char*>(p);
    return cp;
}

// Returns the number of units written; second is left untouched when that is 1. U+1F600 leaves v =
// 0xF600, whose upper bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
int EncodeUtf16(uint32_t codePoint, uint16_t* first, uint16_t* second)
{
    if (codePoint <= 0xFFFF)
    {
        *first = uint16_t(codePoint);
        return 1;
    }
    const uint32_t v = codePoint - 0x10000;
    *first = uint16_t(0xD800 + ((v >> 10) & 0x3FF));
    *second = uint16_t(0xDC00 + (v & 0x3FF));
    return 2;
}
