// Raising runtime errors and the error-state flags, with the string parsers
// and their conversion messages: the part of error handling that the value
// model needs. The report itself (the running event, the code position, the
// call stack) is built by the interpreter (Code_Error.h), which installs it
// as g_InterpreterServices.reportError.
#pragma once

#include "Platform/Platform_NumberText.h"

#include <cstdarg>
#include <cstdint>

// The longest message text, with its terminating NUL.
constexpr int kRuntimeErrorTextSize = 1024;

// While set, RuntimeError and FatalError only record that an error happened.
extern bool g_bErrorsSuppressed;
// Set when an error was recorded while suppressed, and by every FatalError.
extern bool g_bErrorRaised;
// While it says so, an error that RuntimeError raises while errors are
// suppressed is raised after all: the running code would catch it. The
// debugger's fragments install it for their run, so that a function a watch
// calls that catches its own error gives what it gives in the game. Null:
// never.
extern bool (*g_ErrorCaughtByCode)();

// Formats the message (cut at 1,023 characters) and raises it as a
// ZrTXSException through the interpreter's report. Returns only while errors are suppressed, after setting
// the error-raised flag.
void RuntimeError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Reports a fixed text; the text is never read as a format.
void RuntimeErrorText(const char* text);

// While one lives (innermost wins), the first error recorded with errors
// suppressed leaves its message here: for a caller that shows why an
// evaluation failed (the debugger's breakpoint conditions). Without one,
// suppressed errors are never formatted.
class SuppressedErrorText
{
public:
    SuppressedErrorText();
    ~SuppressedErrorText();
    SuppressedErrorText(const SuppressedErrorText&) = delete;
    SuppressedErrorText& operator=(const SuppressedErrorText&) = delete;

    // The message, "" while none was recorded.
    const char* Text() const { return m_text; }
    bool Empty() const { return m_text[0] == '\0'; }
    // Keeps text unless a message is already kept.
    void Keep(const char* text);

private:
    SuppressedErrorText* m_outer;
    char m_text[kRuntimeErrorTextSize];
};
// Formats into the innermost SuppressedErrorText, when one lives and holds
// no message yet.
void Error_KeepSuppressedText(const char* format, va_list args);

// Sets g_bErrorsSuppressed for the scope and restores the old value after.
class ErrorSuppressScope
{
public:
    ErrorSuppressScope() : m_old(g_bErrorsSuppressed) { g_bErrorsSuppressed = true; }
    ~ErrorSuppressScope() { g_bErrorsSuppressed = m_old; }
    ErrorSuppressScope(const ErrorSuppressScope&) = delete;
    ErrorSuppressScope& operator=(const ErrorSuppressScope&) = delete;

private:
    bool m_old;
};

// String parsers: true when at least one character was taken; trailing text
// is ignored. Numbers are read in the C locale.
bool VM_ParseReal(const char* text, double* out);
bool VM_ParseInt32(const char* text, int32_t* out);
bool VM_ParseInt64(const char* text, int64_t* out);
// A number is true when > 0.5; otherwise "true" or "false" in any case.
bool VM_ParseBool(const char* text, bool* out);

// Reporting conversions: *failed is set when the text is not accepted, and
// with report set the failure is raised through RuntimeError.
double VM_StringToReal(const char* text, bool report, bool* failed);
bool VM_StringToBool(const char* text, bool report, bool* failed);
int64_t VM_StringToInt64(const char* text, bool report, bool* failed);

// The base-10 integer at the start of the text (after blanks), as strtol
// reads it, cut to 32 bits; 0 for none and for a null text. The one reader
// of plain integer settings (command line, options, ini files).
int32_t Text_Base10(const char* text);
// A text of decimal digits only (at least one): the value, which stays above
// INT32_MAX once the digits pass it. False for any other text (a sign, a
// blank, an empty or null text). The one reader of names that are numbers
// (element keys, the action number of an event's chunk name).
bool Text_DecimalDigits(const char* text, int64_t* value);
