/*
 * Raises script errors or, while errors are suppressed, records them, and turns text into numbers
 * and booleans. An error goes either to the interpreter's report or to the raised flag and the
 * innermost text keeper. The parsers return false and leave their output alone when nothing could
 * be read; the reporting conversions on top of them turn that into an error message and a zero
 * result. The suppression state and the chain of keepers are plain globals shared by all callers.
 */
#include "Files/Code/Code_RuntimeError.h"

#include "Files/Code/Code_Services.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

bool g_bErrorsSuppressed = false;
bool g_bErrorRaised = false;
bool (*g_ErrorCaughtByCode)() = nullptr;

namespace
{
SuppressedErrorText* g_pSuppressedText = nullptr;
} // namespace

// Keepers form a stack through m_outer, so they must be destroyed in the reverse order of their
// construction, as nested scopes do.
SuppressedErrorText::SuppressedErrorText() : m_outer(g_pSuppressedText)
{
    m_text[0] = '\0';
    g_pSuppressedText = this;
}

SuppressedErrorText::~SuppressedErrorText()
{
    g_pSuppressedText = m_outer;
}

void SuppressedErrorText::Keep(const char* text)
{
    if (Empty() && text != nullptr)
        snprintf(m_text, sizeof m_text, "%s", text);
}

void Error_KeepSuppressedText(const char* format, va_list args)
{
    // Tested before formatting, so later errors in the same scope cost no vsnprintf and the first
    // message stays.
    if (g_pSuppressedText == nullptr || !g_pSuppressedText->Empty())
        return;
    char text[kRuntimeErrorTextSize];
    vsnprintf(text, sizeof text, format, args);
    g_pSuppressedText->Keep(text);
}

void RuntimeError(const char* format, ...)
{
    // Suppression holds only if no hook is installed or the hook answers false; otherwise the
    // error takes the reporting path below.
    if (g_bErrorsSuppressed && (g_ErrorCaughtByCode == nullptr || !g_ErrorCaughtByCode()))
    {
        g_bErrorRaised = true;
        va_list args;
        va_start(args, format);
        Error_KeepSuppressedText(format, args);
        va_end(args);
        return;
    }
    char text[kRuntimeErrorTextSize];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_InterpreterServices.reportError(text);
}

void RuntimeErrorText(const char* text)
{
    RuntimeError("%s", text != nullptr ? text : "");
}

int32_t Text_Base10(const char* text)
{
    // The parser does not write on failure, so this 0 is the result for null or non-numeric text.
    int32_t value = 0;
    VM_ParseInt32(text, &value);
    return value;
}

bool Text_DecimalDigits(const char* text, int64_t* value)
{
    if (text == nullptr || *text == '\0')
        return false;
    int64_t n = 0;
    for (const char* p = text; *p != '\0'; ++p)
    {
        if (*p < '0' || *p > '9')
            return false;
        // Once n is above INT32_MAX further digits are checked but not added, so n cannot
        // overflow: "99999999999" stops at 9999999999.
        if (n <= INT32_MAX)
            n = n * 10 + (*p - '0');
    }
    *value = n;
    return true;
}

bool VM_ParseReal(const char* text, double* out)
{
    if (text == nullptr)
        return false;
    char* end = nullptr;
    const double d = Text_StrToD(text, &end);
    if (end == text)
        return false;
    *out = d;
    return true;
}

bool VM_ParseInt32(const char* text, int32_t* out)
{
    if (text == nullptr)
        return false;
    char* end = nullptr;
    // Where long is 64 bits, only the low 32 bits are kept: "4294967297" gives 1.
    const long v = strtol(text, &end, 10);
    if (end == text)
        return false;
    *out = int32_t(uint32_t(uint64_t(v)));
    return true;
}

bool VM_ParseInt64(const char* text, int64_t* out)
{
    if (text == nullptr)
        return false;
    char* end = nullptr;
    const long long v = strtoll(text, &end, 10);
    if (end == text)
        return false;
    *out = v;
    return true;
}

bool VM_ParseBool(const char* text, bool* out)
{
    if (text == nullptr)
        return false;
    double d;
    // Numbers are tried first and may have trailing text, so "1abc" is true, while the words below
    // must match the whole text.
    if (VM_ParseReal(text, &d))
    {
        *out = d > 0.5;
        return true;
    }
    if (strcasecmp(text, "true") == 0)
    {
        *out = true;
        return true;
    }
    if (strcasecmp(text, "false") == 0)
    {
        *out = false;
        return true;
    }
    return false;
}

namespace
{

// One conversion of text to a T: on failure *failed is set, the error is
// raised when asked for, and the result is T's zero.
template <typename T>
T StringTo(const char* text, bool report, bool* failed, bool (*parse)(const char*, T*), const char* kindName)
{
    T value{};
    const bool ok = parse(text, &value);
    *failed = !ok;
    if (ok)
        return value;
    if (report)
        RuntimeError("unable to convert string \"%s\" to %s", text != nullptr ? text : "", kindName);
    // Reached after a report too, since RuntimeError returns while errors are suppressed.
    return T{};
}

} // namespace

double VM_StringToReal(const char* text, bool report, bool* failed)
{
    return StringTo<double>(text, report, failed, VM_ParseReal, "float");
}

bool VM_StringToBool(const char* text, bool report, bool* failed)
{
    return StringTo<bool>(text, report, failed, VM_ParseBool, "bool");
}

int64_t VM_StringToInt64(const char* text, bool report, bool* failed)
{
    return StringTo<int64_t>(text, report, failed, VM_ParseInt64, "int64");
}
