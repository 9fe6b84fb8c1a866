// Runtime errors: the printf-style routine through which every error that
// script code can cause is raised, the error report it builds, the routines
// that show an error (main log, error dialog, debugger), the error-state
// flags, and the string parsers with their conversion messages.
#pragma once

#include "Files/Code/Code_RuntimeError.h"

#include <cstdint>

struct VMExec;
struct RefString;


// An error of the interpreter itself in the given execution context.
void FatalError(VMExec* context, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Builds the report of a runtime error (the running event, the position in
// the code, the script call stack) and throws it as a ZrTXSException holding
// a runtime-error struct; never returns.
[[noreturn]] void Error_Report(const char* text);

// --- Showing errors ---

// Set when an error ended the game; further errors are not shown. Cleared by
// the runner when another game starts (Error_ClearAborting).
extern bool g_bErrorAborting;
void Error_ClearAborting();
// Back to the start-up state: nothing shown or aborting, no error_last, no
// compile error, no host hooks.
void Error_ResetState();
// The builtin variables error_occurred and error_last: set whenever an error
// is shown; they persist until scripts change them. error_last is null until
// the first error; replace it only through Error_SetLast.
extern bool g_bErrorOccurred;
extern RefString* g_pErrorLast;
void Error_SetLast(const char* text);

// The request handed to the error dialog.
struct ErrorDialogRequest
{
    const char* text;
    uint8_t canIgnore;
};

// What showing an error needs of the runner host, the input layer and the
// debugger. Null entries do nothing; without showErrorDialog no dialog host
// exists and an error that may not be ignored aborts.
struct ErrorHostHooks
{
    // Shows the dialog and waits for the player; 1 when the game is to be
    // aborted, which is always the answer when ignoring is not offered.
    int (*showErrorDialog)(const ErrorDialogRequest* request);
    // Before a modal dialog is shown.
    void (*beforeDialog)();
    // Forgets all input state.
    void (*clearInput)();
    // With a debugger connected (VM_Debug.connected): hands it the text as
    // the pending error, sets its pause reason to -1 and waits in its paused
    // loop until it resumes.
    void (*debuggerPause)(const char* text);
    // After an error ended the game.
    void (*afterAbort)();
};
extern ErrorHostHooks g_ErrorHostHooks;

// Shows an error: the dialog (unless headless or -noerrors), error_last and
// error_occurred, "ERROR!!! :: %s\n" on the main log; with abort set (or
// forced by the game option) the game ends: the aborting flag is set and
// the room command becomes quit.
void Error_Show(const char* text, bool abort);
// Lays the text out for the dialog and shows it (or pauses in the debugger);
// true when the game is to be aborted. The text is kept for the debugger.
bool Error_Layout(const char* text, bool canIgnore);
// The text of the last error shown, once (null when none was shown since
// the last call); valid until the next call.
const char* Error_TakeLastShownText();
// The dialog text of Error_Layout: "\r\n", 43 underscores, "\r\n", then the
// text with CR, LF and CR LF as one line end each and tabs as seven blanks.
// A memory-manager block that the caller frees.
char* Error_LayoutText(const char* text);
// The request of the last dialog laid out (its text is freed after the
// dialog returned).
extern ErrorDialogRequest g_ErrorDialogRequest;

// The script call stack, one "name:line\n" per position from the innermost
// outwards; "allocated_outside_vm:-1" outside running code. A memory-manager
// block that the caller frees.
char* VM_GetCallStackText();

// Formats into 1 KB and writes the text unchanged to the debug log.
int DebugConsoleOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A compile error of a piece of source: code (the "Error in code at line"
// form) or an expression. The first error stays until the error-raised flag
// is cleared.
struct CompileErrorHolder
{
    const char* source;
    bool isCode;
};
void Error_FormatCompileError(const CompileErrorHolder* holder, int32_t position, const char* message);
// The last compile error, null when there is none.
const char* Error_LastCompileError();



