// The string builtins. Positions count code points from 1; only the byte
// builtins count bytes. Text is stepped by the lead-byte rule and never read
// past its terminator, whatever bytes it holds.

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_Math.h"
#include "Files/Support/Support_UTF8.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <string>
#include <wctype.h>

namespace
{

// The longest text a string value can hold (its length is an int32).
constexpr size_t kMaxStringBytes = 0x7FFFFFFE;

const uint8_t* U(const char* s)
{
    return reinterpret_cast<const uint8_t*>(s);
}

// Moves on by up to n characters, stopping at the terminator.
const uint8_t* StepChars(const uint8_t* p, int64_t n)
{
    while (n > 0 && *p != 0)
    {
        UTF8_DecodeNext(&p);
        --n;
    }
    return p;
}

// One character back: over continuation bytes to the previous lead byte.
const uint8_t* StepBack(const uint8_t* start, const uint8_t* p)
{
    if (p <= start)
        return start;
    --p;
    while (p > start && (*p & 0xC0) == 0x80)
        --p;
    return p;
}

void SetText(RValue& result, const char* text)
{
    SetStringValue(&result, text);
}

void SetReal(RValue& result, double d)
{
    RValue_SetReal(&result, d);
}

// The text a builtin builds. Past the longest text a string can hold it stops
// taking bytes, and Store reports the builtin's result as too long.
class TextOut
{
public:
    explicit TextOut(const char* name) : m_name(name) {}

    void Append(const void* bytes, size_t n)
    {
        if (m_tooLong || n == 0)
            return;
        if (n > kMaxStringBytes - m_text.size())
        {
            m_tooLong = true;
            return;
        }
        m_text.append(static_cast<const char*>(bytes), n);
    }
    void Append(const char* text) { Append(text, strlen(text)); }
    void MarkTooLong() { m_tooLong = true; }
    void AppendCodePoint(uint32_t cp)
    {
        uint8_t bytes[4];
        uint8_t* end = bytes;
        UTF8_EncodeNext(&end, cp);
        Append(bytes, size_t(end - bytes));
    }
    // Decodes the character at *p, appends it re-encoded and moves past it.
    void CopyChar(const uint8_t** p) { AppendCodePoint(UTF8_DecodeNext(p)); }
    // Copies characters until the terminator or until n have been copied.
    const uint8_t* CopyChars(const uint8_t* p, int64_t n)
    {
        while (n > 0 && *p != 0)
        {
            CopyChar(&p);
            --n;
        }
        return p;
    }
    void Store(RValue& result)
    {
        if (m_tooLong)
        {
            RuntimeError("%s : string too long", m_name);
            return;
        }
        SetText(result, m_text.c_str());
    }

private:
    const char* m_name;
    std::string m_text;
    bool m_tooLong = false;
};

// The user's locale for one conversion, or the C locale when it cannot be
// made. Held per thread (uselocale), so the process-wide locale stays "C".
class UserLocale
{
public:
    UserLocale()
    {
        m_locale = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
        if (m_locale == static_cast<locale_t>(nullptr))
            m_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    }
    ~UserLocale()
    {
        if (m_locale != static_cast<locale_t>(nullptr))
            freelocale(m_locale);
    }
    UserLocale(const UserLocale&) = delete;
    UserLocale& operator=(const UserLocale&) = delete;
    locale_t Get() const { return m_locale; }

private:
    locale_t m_locale;
};

locale_t CLocale()
{
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// --- Building blocks of the search builtins ---

bool MatchesAt(const uint8_t* p, const uint8_t* sub, int subChars)
{
    return UTF8_CompareN(p, sub, subChars) == 0;
}

// The first position at or after (p, position) where sub matches; 0 when none.
int64_t FindFrom(const uint8_t* p, int64_t position, const uint8_t* sub)
{
    const int subChars = UTF8_Length(sub);
    while (*p != 0)
    {
        if (MatchesAt(p, sub, subChars))
            return position;
        UTF8_DecodeNext(&p);
        ++position;
    }
    return 0;
}

// --- Builtins ---

// A field of total + decimals + 1 characters (total without decimals) and
// the given number of decimals, padded with blanks on the left. The text is
// measured first and made in a block of its own size, so no width or number
// can overrun it.
void F_StringFormat(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<3> pad;
    args = pad.Get(args, argc);
    if (RValue_Kind(&args[0]) == KIND_STRING)
    {
        RValue_Copy(&result, &args[0]);
        return;
    }
    const double x = GetArgReal(args, 0);
    const int64_t total = std::max<int32_t>(GetArgInt32(args, 1), 0);
    const int64_t decimals = std::max<int32_t>(GetArgInt32(args, 2), 0);
    const int64_t width = decimals > 0 ? total + decimals + 1 : total;
    if (width > int64_t(kMaxStringBytes) || decimals > int64_t(kMaxStringBytes))
    {
        RuntimeError("%s : string too long", "string_format");
        return;
    }
    const locale_t old = uselocale(CLocale());
    const int length = snprintf(nullptr, 0, "%*.*f", int(width), int(decimals), x);
    char* text = length >= 0 && size_t(length) <= kMaxStringBytes
                     ? static_cast<char*>(MemAllocNoClear(size_t(length) + 1))
                     : nullptr;
    if (text != nullptr)
        snprintf(text, size_t(length) + 1, "%*.*f", int(width), int(decimals), x);
    uselocale(old);
    if (text == nullptr)
    {
        RuntimeError("%s : string too long", "string_format");
        return;
    }
    SetText(result, text);
    MemFree(text);
}

void F_Chr(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    const int32_t cp = GetArgInt32(args, 0);
    char bytes[5] = {};
    if (cp < 0)
    {
        bytes[0] = char(cp & 0x7F);
    }
    else if (cp > 0)
    {
        uint8_t* end = reinterpret_cast<uint8_t*>(bytes);
        UTF8_EncodeNext(&end, uint32_t(cp));
    }
    SetText(result, bytes);
}

void F_AnsiChar(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    const char bytes[2] = {char(GetArgInt32(args, 0) & 0xFF), 0};
    SetText(result, bytes);
}

void F_Ord(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    SetReal(result, double(UTF8_Decode(U(GetArgString(args, 0)))));
}

void F_StringLength(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    SetReal(result, double(UTF8_Length(U(GetArgString(args, 0)))));
}

void F_StringByteLength(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    SetReal(result, double(strlen(GetArgString(args, 0))));
}

void F_StringPos(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<2> pad;
    args = pad.Get(args, argc);
    const uint8_t* sub = U(GetArgString(args, 0));
    const uint8_t* str = U(GetArgString(args, 1));
    SetReal(result, *sub == 0 || *str == 0 ? 0.0 : double(FindFrom(str, 1, sub)));
}

void F_StringPosExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<3> pad;
    args = pad.Get(args, argc);
    const uint8_t* sub = U(GetArgString(args, 0));
    const uint8_t* str = U(GetArgString(args, 1));
    const int32_t start = GetArgInt32(args, 2);
    if (start < 0 || *sub == 0 || *str == 0)
    {
        SetReal(result, 0.0);
        return;
    }
    const uint8_t* p = StepChars(str, start);
    SetReal(result, double(FindFrom(p, int64_t(start) + 1, sub)));
}

// From the last character backwards; an empty substring matches there at
// once.
void F_StringLastPos(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<2> pad;
    args = pad.Get(args, argc);
    const uint8_t* sub = U(GetArgString(args, 0));
    const uint8_t* str = U(GetArgString(args, 1));
    SetReal(result, 0.0);
    if (*str == 0)
        return;
    const int subChars = UTF8_Length(sub);
    const uint8_t* p = StepBack(str, str + strlen(reinterpret_cast<const char*>(str)));
    for (int position = UTF8_Length(str); position >= 1; --position)
    {
        if (MatchesAt(p, sub, subChars))
        {
            SetReal(result, double(position));
            return;
        }
        if (p == str)
            return;
        p = StepBack(str, p);
    }
}

// Backwards from position min(start, characters(str) - characters(sub) + 1).
// A start of 0 finds nothing.
void F_StringLastPosExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<3> pad;
    args = pad.Get(args, argc);
    const uint8_t* sub = U(GetArgString(args, 0));
    const uint8_t* str = U(GetArgString(args, 1));
    const int32_t start = GetArgInt32(args, 2);
    SetReal(result, 0.0);
    const int strChars = UTF8_Length(str);
    const int subChars = UTF8_Length(sub);
    if (start < 0 || *str == 0 || subChars > strChars)
        return;
    const int k = std::min(start, strChars - subChars + 1);
    const uint8_t* p = StepChars(str, k - 1);
    for (int position = k; position >= 1; --position)
    {
        if (MatchesAt(p, sub, subChars))
        {
            SetReal(result, double(position));
            return;
        }
        p = StepBack(str, p);
    }
}

void F_StringCopy(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<3> pad;
    args = pad.Get(args, argc);
    const uint8_t* str = U(GetArgString(args, 0));
    const int32_t index = std::max<int32_t>(GetArgInt32(args, 1), 1);
    const int32_t count = std::max<int32_t>(GetArgInt32(args, 2), 0);
    const uint8_t* from = StepChars(str, index - 1);
    const uint8_t* to = StepChars(from, count);
    TextOut out("string_copy");
    out.Append(from, size_t(to - from));
    out.Store(result);
}

void F_StringCharAt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<2> pad;
    args = pad.Get(args, argc);
    const uint8_t* str = U(GetArgString(args, 0));
    const int32_t index = std::max<int32_t>(GetArgInt32(args, 1), 1);
    const uint8_t* p = StepChars(str, index - 1);
    TextOut out("string_char_at");
    if (*p != 0)
        out.CopyChar(&p);
    out.Store(result);
}

void F_StringOrdAt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<2> pad;
    args = pad.Get(args, argc);
    const uint8_t* str = U(GetArgString(args, 0));
    const int32_t index = std::max<int32_t>(GetArgInt32(args, 1), 1);
    const uint8_t* p = StepChars(str, index - 1);
    SetReal(result, *p != 0 ? double(UTF8_Decode(p)) : -1.0);
}

// Counted in bytes: an index past the end gives the last byte, and the empty
// string, which has none, gives 0.
void F_StringByteAt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<2> pad;
    args = pad.Get(args, argc);
    const char* str = GetArgString(args, 0);
    const int32_t index = GetArgInt32(args, 1);
    const size_t length = strlen(str);
    if (length == 0)
    {
        SetReal(result, 0.0);
        return;
    }
    const size_t i = index < 1 ? 0 : std::min(size_t(index), length) - 1;
    SetReal(result, double(uint8_t(str[i])));
}

void F_StringSetByteAt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<3> pad;
    args = pad.Get(args, argc);
    std::string text = GetArgString(args, 0);
    const int32_t index = GetArgInt32(args, 1);
    const int32_t byte = GetArgInt32(args, 2);
    if (index < 1 || size_t(index) > text.size())
    {
        RuntimeErrorText("string_set_byte_at : index beyond end of string");
        return;
    }
    text[size_t(index) - 1] = char(byte & 0xFF);
    SetText(result, text.c_str());
}

void F_StringDelete(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<3> pad;
    args = pad.Get(args, argc);
    const uint8_t* str = U(GetArgString(args, 0));
    const int32_t index = GetArgInt32(args, 1);
    const int32_t count = GetArgInt32(args, 2);
    if (count < 1 || index < 1 || index > UTF8_Length(str))
    {
        SetText(result, reinterpret_cast<const char*>(str));
        return;
    }
    TextOut out("string_delete");
    const uint8_t* p = out.CopyChars(str, index - 1);
    p = StepChars(p, count);
    out.CopyChars(p, INT64_MAX);
    out.Store(result);
}

void F_StringInsert(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<3> pad;
    args = pad.Get(args, argc);
    const uint8_t* sub = U(GetArgString(args, 0));
    const uint8_t* str = U(GetArgString(args, 1));
    const int32_t index = std::max<int32_t>(GetArgInt32(args, 2), 1);
    TextOut out("string_insert");
    const uint8_t* p = out.CopyChars(str, index - 1);
    out.CopyChars(sub, INT64_MAX);
    out.CopyChars(p, INT64_MAX);
    out.Store(result);
}

// Case mapping in the user's locale: only characters that are upper case
// (for lower) or lower case (for upper) there are changed.
template <bool Upper> void F_StringCase(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    const uint8_t* p = U(GetArgString(args, 0));
    const UserLocale locale;
    TextOut out(Upper ? "string_upper" : "string_lower");
    while (*p != 0)
    {
        uint32_t cp = UTF8_DecodeNext(&p);
        const wint_t c = wint_t(cp);
        if (Upper ? iswlower_l(c, locale.Get()) : iswupper_l(c, locale.Get()))
            cp = uint32_t(Upper ? towupper_l(c, locale.Get()) : towlower_l(c, locale.Get()));
        out.AppendCodePoint(cp);
    }
    out.Store(result);
}

void F_StringRepeat(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<2> pad;
    args = pad.Get(args, argc);
    const char* str = GetArgString(args, 0);
    const int32_t count = GetArgInt32(args, 1);
    TextOut out("string_repeat");
    const size_t length = strlen(str);
    if (count > 0 && length > 0 && length > kMaxStringBytes / size_t(count))
        out.MarkTooLong();
    else
        for (int32_t i = 0; i < count; ++i)
            out.Append(str, length);
    out.Store(result);
}

template <bool Letters, bool Digits>
void F_StringFilter(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    const uint8_t* p = U(GetArgString(args, 0));
    TextOut out(Letters && Digits ? "string_lettersdigits" : Letters ? "string_letters" : "string_digits");
    while (*p != 0)
    {
        const uint32_t cp = UTF8_DecodeNext(&p);
        const bool letter = (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
        const bool digit = cp >= '0' && cp <= '9';
        if ((Letters && letter) || (Digits && digit))
            out.AppendCodePoint(cp);
    }
    out.Store(result);
}

// The bytes of substr are compared at each character start of str; a match
// is replaced and not scanned again.
template <bool All> void F_StringReplace(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<3> pad;
    args = pad.Get(args, argc);
    const uint8_t* str = U(GetArgString(args, 0));
    const char* sub = GetArgString(args, 1);
    const char* with = GetArgString(args, 2);
    const size_t subBytes = strlen(sub);
    if (subBytes == 0)
    {
        SetText(result, reinterpret_cast<const char*>(str));
        return;
    }
    const size_t withBytes = strlen(with);
    TextOut out(All ? "string_replace_all" : "string_replace");
    const uint8_t* p = str;
    while (*p != 0)
    {
        if (strncmp(reinterpret_cast<const char*>(p), sub, subBytes) != 0)
        {
            out.CopyChar(&p);
            continue;
        }
        out.Append(with, withBytes);
        p += subBytes;
        if (!All)
        {
            out.Append(reinterpret_cast<const char*>(p));
            break;
        }
    }
    out.Store(result);
}

// Overlapping occurrences count: after a match the search goes on one
// character past the match's start, so aa occurs three times in aaaa.
void F_StringCount(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<2> pad;
    args = pad.Get(args, argc);
    const uint8_t* sub = U(GetArgString(args, 0));
    const uint8_t* str = U(GetArgString(args, 1));
    const int subChars = UTF8_Length(sub);
    int count = 0;
    const uint8_t* p = str;
    while (*p != 0)
    {
        if (MatchesAt(p, sub, subChars))
            ++count;
        UTF8_DecodeNext(&p);
    }
    SetReal(result, double(count));
}

// Every "#" not preceded by a backslash becomes CR LF; "\#" stays as it is.
void F_StringHashToNewline(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    char* converted = nullptr;
    const char* text;
    if (RValue_Kind(&args[0]) == KIND_STRING)
    {
        text = args[0].str != nullptr ? args[0].str->Text() : "";
    }
    else
    {
        RValue_ToNewString(&converted, &args[0], 1024);
        text = converted != nullptr ? converted : "";
    }
    struct Free
    {
        char* p;
        ~Free() { MemFree(p); }
    } freeConverted{converted};

    TextOut out("string_hash_to_newline");
    bool escaped = false;
    const uint8_t* p = U(text);
    while (*p != 0)
    {
        const uint32_t cp = UTF8_DecodeNext(&p);
        if (cp == '\\')
        {
            out.AppendCodePoint(cp);
            escaped = true;
        }
        else if (cp == '#' && !escaped)
        {
            out.Append("\r\n", 2);
        }
        else
        {
            out.AppendCodePoint(cp);
            escaped = false;
        }
    }
    out.Store(result);
}

} // namespace

void Math_RegisterStringFunctions()
{
    RegisterBuiltin("string_format", F_StringFormat, 3);
    RegisterBuiltin("chr", F_Chr, 1);
    RegisterBuiltin("ansi_char", F_AnsiChar, 1);
    RegisterBuiltin("ord", F_Ord, 1);
    RegisterBuiltin("string_length", F_StringLength, 1);
    RegisterBuiltin("string_pos", F_StringPos, 2);
    RegisterBuiltin("string_pos_ext", F_StringPosExt, 3);
    RegisterBuiltin("string_last_pos", F_StringLastPos, 2);
    RegisterBuiltin("string_last_pos_ext", F_StringLastPosExt, 3);
    RegisterBuiltin("string_copy", F_StringCopy, 3);
    RegisterBuiltin("string_char_at", F_StringCharAt, 2);
    RegisterBuiltin("string_ord_at", F_StringOrdAt, 2);
    RegisterBuiltin("string_byte_length", F_StringByteLength, 1);
    RegisterBuiltin("string_byte_at", F_StringByteAt, 2);
    RegisterBuiltin("string_set_byte_at", F_StringSetByteAt, 3);
    RegisterBuiltin("string_delete", F_StringDelete, 3);
    RegisterBuiltin("string_insert", F_StringInsert, 3);
    RegisterBuiltin("string_lower", F_StringCase<false>, 1);
    RegisterBuiltin("string_upper", F_StringCase<true>, 1);
    RegisterBuiltin("string_repeat", F_StringRepeat, 2);
    RegisterBuiltin("string_letters", F_StringFilter<true, false>, 1);
    RegisterBuiltin("string_digits", F_StringFilter<false, true>, 1);
    RegisterBuiltin("string_lettersdigits", F_StringFilter<true, true>, 1);
    RegisterBuiltin("string_replace", F_StringReplace<false>, 3);
    RegisterBuiltin("string_replace_all", F_StringReplace<true>, 3);
    RegisterBuiltin("string_count", F_StringCount, 2);
    RegisterBuiltin("string_hash_to_newline", F_StringHashToNewline, 1);
}
