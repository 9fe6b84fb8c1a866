#include "Files/Code/Code_JSConvert.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Object.h"
#include "Files/Support/Support_UTF8.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <utf8proc.h>

bool JS_IsWhiteSpace(uint32_t cp)
{
    if ((cp >= 9 && cp <= 13) || cp == 32 || cp == 160 || cp == 0x2028)
        return true;
    if (cp < 161 || cp > 0x10FFFF)
        return false;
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
    errno = 0;
    char* end = nullptr;
    const long long v = strtoll(p, &end, 10);
    if (errno == ERANGE)
        return false;
    if (*SkipWhiteSpace(end) != '\0')
        return false;
    *out = v;
    return true;
}

void SetReal(RValue* out, double d)
{
    out->real = d;
    out->kind = KIND_REAL;
}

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
        if (HexDigitValue(*p) < 0)
        {
            SetReal(out, JS_NaNMarker());
            return;
        }
        uint64_t value = 0;
        for (int digit; (digit = HexDigitValue(*p)) >= 0; ++p)
            value = value * 16u + uint64_t(digit);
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

    if (*SkipWhiteSpace(p) != '\0')
        SetReal(out, JS_NaNMarker());
}

} // namespace

int JS_ToNumber(RValue* out, const RValue* v, bool prefer64)
{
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
        // Objects convert through their valueOf and toString once the
        // prototype layer is in place; until then an object has no number.
        SetReal(out, JS_NaNMarker());
        return JS_STATUS_DONE;
    default:
        return JS_STATUS_DONE;
    }
}

bool JS_IsCallable(const RValue* v)
{
    const uint32_t kind = v->kind & KIND_MASK;
    switch (kind)
    {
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
