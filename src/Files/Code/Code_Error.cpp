#include "Files/Code/Code_Error.h"

#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_VM.h"

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <strings.h>

bool g_bErrorsSuppressed = false;
bool g_bErrorRaised = false;

namespace
{

constexpr int kErrorTextSize = 1024;

locale_t CLocale()
{
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

} // namespace

double Text_StrToD(const char* text, char** end)
{
    return strtod_l(text, end, CLocale());
}

void Error_Report(const char* text)
{
    throw ZrTXSException(text);
}

void RuntimeError(const char* format, ...)
{
    if (g_bErrorsSuppressed)
    {
        g_bErrorRaised = true;
        return;
    }
    char text[kErrorTextSize];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (g_bErrorsSuppressed)
        return;
    Error_Report(text);
}

void RuntimeErrorText(const char* text)
{
    RuntimeError("%s", text != nullptr ? text : "");
}

void FatalError(VMExec* context, const char* format, ...)
{
    g_bErrorRaised = true;
    if (g_bErrorsSuppressed)
    {
        // The given context ends: its run loop stops before the next
        // instruction.
        if (context != nullptr)
        {
            context->pc = context->length;
            context->callDepth = 0;
        }
        return;
    }
    char text[kErrorTextSize];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Error_Report(text);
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

double VM_StringToReal(const char* text, bool report, bool* failed)
{
    double d = 0.0;
    const bool ok = VM_ParseReal(text, &d);
    *failed = !ok;
    if (!ok)
    {
        if (report)
            RuntimeError("unable to convert string \"%s\" to float", text != nullptr ? text : "");
        return 0.0;
    }
    return d;
}

bool VM_StringToBool(const char* text, bool report, bool* failed)
{
    bool b = false;
    const bool ok = VM_ParseBool(text, &b);
    *failed = !ok;
    if (!ok)
    {
        if (report)
            RuntimeError("unable to convert string \"%s\" to bool", text != nullptr ? text : "");
        return false;
    }
    return b;
}

int64_t VM_StringToInt64(const char* text, bool report, bool* failed)
{
    int64_t v = 0;
    const bool ok = VM_ParseInt64(text, &v);
    *failed = !ok;
    if (!ok)
    {
        if (report)
            RuntimeError("unable to convert string \"%s\" to int64", text != nullptr ? text : "");
        return 0;
    }
    return v;
}
