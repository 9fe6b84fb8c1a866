// The string builtins: bindings over the text algorithms of
// Support_String. Positions count code points from 1; only the byte
// builtins count bytes.

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_Math.h"
#include "Files/Support/Support_String.h"
#include "Files/Support/Support_UTF8.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <string>

namespace
{

void SetText(RValue& result, const char* text)
{
    SetStringValue(&result, text);
}

// A built text into the result; one too long for a string value is reported
// by the builtin's name and leaves the result as it was, as does one whose
// building the debugger's request stopped (the request ends right after).
void StoreText(RValue& result, const char* name, const BuiltText& built)
{
    if (built.tooLong)
    {
        RuntimeError("%s : string too long", name);
        return;
    }
    if (built.stopped)
        return;
    SetText(result, built.text.c_str());
}

locale_t CLocale()
{
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// --- Builtins ---

// A field of total + decimals + 1 characters (total without decimals) and
// the given number of decimals, padded with blanks on the left. The text is
// measured first and made in a block of its own size, so no width or number
// can overrun it. A string argument is returned before the others are read.
void StringFormat(BuiltinCall& call, BuiltinLazyArg<double> number, BuiltinLazyArg<int32_t> totalArg,
                  BuiltinLazyArg<int32_t> decimalsArg)
{
    RValue& result = call.result;
    if (RValue_Kind(&number.Value()) == KIND_STRING)
    {
        RValue_Copy(&result, &number.Value());
        return;
    }
    const double x = number.Get();
    const int64_t total = std::max<int32_t>(totalArg.Get(), 0);
    const int64_t decimals = std::max<int32_t>(decimalsArg.Get(), 0);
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

// A negative value keeps its low 7 bits; 0 gives the empty string.
std::string Chr(int32_t cp)
{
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
    return bytes;
}

std::string AnsiChar(int32_t code)
{
    const char bytes[2] = {char(code & 0xFF), 0};
    return bytes;
}

double Ord(const char* str)
{
    return double(UTF8_Decode(reinterpret_cast<const uint8_t*>(str)));
}

double StringLength(const char* str)
{
    return double(UTF8_Length(reinterpret_cast<const uint8_t*>(str)));
}

double StringByteLength(const char* str)
{
    return double(strlen(str));
}

double StringPos(const char* sub, const char* str)
{
    return double(String_Pos(sub, str));
}

double StringPosExt(const char* sub, const char* str, int32_t start)
{
    return double(String_PosExt(sub, str, start));
}

double StringLastPos(const char* sub, const char* str)
{
    return double(String_LastPos(sub, str));
}

double StringLastPosExt(const char* sub, const char* str, int32_t start)
{
    return double(String_LastPosExt(sub, str, start));
}

void StringCopy(BuiltinCall& call, const char* str, int32_t index, int32_t count)
{
    StoreText(call.result, "string_copy", String_Copy(str, index, count));
}

void StringCharAt(BuiltinCall& call, const char* str, int32_t index)
{
    StoreText(call.result, "string_char_at", String_CharAt(str, index));
}

double StringOrdAt(const char* str, int32_t index)
{
    return double(String_OrdAt(str, index));
}

double StringByteAt(const char* str, int32_t index)
{
    return double(String_ByteAt(str, index));
}

void StringSetByteAt(BuiltinCall& call, const char* str, int32_t index, int32_t byte)
{
    std::string text = str;
    if (index < 1 || size_t(index) > text.size())
    {
        RuntimeErrorText("string_set_byte_at : index beyond end of string");
        return;
    }
    text[size_t(index) - 1] = char(byte & 0xFF);
    SetText(call.result, text.c_str());
}

void StringDelete(BuiltinCall& call, const char* str, int32_t index, int32_t count)
{
    StoreText(call.result, "string_delete", String_Delete(str, index, count));
}

void StringInsert(BuiltinCall& call, const char* sub, const char* str, int32_t index)
{
    StoreText(call.result, "string_insert", String_Insert(sub, str, index));
}

template <bool Upper> void StringCase(BuiltinCall& call, const char* str)
{
    StoreText(call.result, Upper ? "string_upper" : "string_lower", String_ChangeCase(str, Upper));
}

void StringRepeat(BuiltinCall& call, const char* str, int32_t count)
{
    StoreText(call.result, "string_repeat", String_Repeat(str, count));
}

template <bool Letters, bool Digits> void StringFilter(BuiltinCall& call, const char* str)
{
    StoreText(call.result,
              Letters && Digits ? "string_lettersdigits" : Letters ? "string_letters" : "string_digits",
              String_Filter(str, Letters, Digits));
}

template <bool All> void StringReplace(BuiltinCall& call, const char* str, const char* sub, const char* with)
{
    StoreText(call.result, All ? "string_replace_all" : "string_replace", String_Replace(str, sub, with, All));
}

double StringCount(const char* sub, const char* str)
{
    return double(String_Count(sub, str));
}

// The argument's text as it is, or its text form (a string argument is not
// read through the argument accessor, so no kind is refused).
void StringHashToNewline(BuiltinCall& call, const BuiltinText& value)
{
    const char* text = value.Text();
    StoreText(call.result, "string_hash_to_newline", String_HashToNewline(text));
}

} // namespace

void Math_RegisterStringFunctions()
{
    RegisterBuiltin("string_format", Builtin_Bind<StringFormat>, 3);
    RegisterBuiltin("chr", Builtin_Bind<Chr>, 1);
    RegisterBuiltin("ansi_char", Builtin_Bind<AnsiChar>, 1);
    RegisterBuiltin("ord", Builtin_Bind<Ord>, 1);
    RegisterBuiltin("string_length", Builtin_Bind<StringLength>, 1);
    RegisterBuiltin("string_pos", Builtin_Bind<StringPos>, 2);
    RegisterBuiltin("string_pos_ext", Builtin_Bind<StringPosExt>, 3);
    RegisterBuiltin("string_last_pos", Builtin_Bind<StringLastPos>, 2);
    RegisterBuiltin("string_last_pos_ext", Builtin_Bind<StringLastPosExt>, 3);
    RegisterBuiltin("string_copy", Builtin_Bind<StringCopy>, 3);
    RegisterBuiltin("string_char_at", Builtin_Bind<StringCharAt>, 2);
    RegisterBuiltin("string_ord_at", Builtin_Bind<StringOrdAt>, 2);
    RegisterBuiltin("string_byte_length", Builtin_Bind<StringByteLength>, 1);
    RegisterBuiltin("string_byte_at", Builtin_Bind<StringByteAt>, 2);
    RegisterBuiltin("string_set_byte_at", Builtin_Bind<StringSetByteAt>, 3);
    RegisterBuiltin("string_delete", Builtin_Bind<StringDelete>, 3);
    RegisterBuiltin("string_insert", Builtin_Bind<StringInsert>, 3);
    RegisterBuiltin("string_lower", Builtin_Bind<StringCase<false>>, 1);
    RegisterBuiltin("string_upper", Builtin_Bind<StringCase<true>>, 1);
    RegisterBuiltin("string_repeat", Builtin_Bind<StringRepeat>, 2);
    RegisterBuiltin("string_letters", Builtin_Bind<StringFilter<true, false>>, 1);
    RegisterBuiltin("string_digits", Builtin_Bind<StringFilter<false, true>>, 1);
    RegisterBuiltin("string_lettersdigits", Builtin_Bind<StringFilter<true, true>>, 1);
    RegisterBuiltin("string_replace", Builtin_Bind<StringReplace<false>>, 3);
    RegisterBuiltin("string_replace_all", Builtin_Bind<StringReplace<true>>, 3);
    RegisterBuiltin("string_count", Builtin_Bind<StringCount>, 2);
    RegisterBuiltin("string_hash_to_newline", Builtin_Bind<StringHashToNewline>, 1);
}
