// Script exceptions: the native exception that carries a thrown value, the
// pending-exception state, the search for a try record that takes it, the
// hidden builtins that the compiler emits for try, catch, finally and throw,
// and the uncaught-exception path that ends the game.
#pragma once

#include "Files/Code/Code_GCHeld.h"
#include "Files/Code/Code_RValue.h"

#include <cstdint>
#include <string>

struct VMExec;

// The native exception of every script error and throw. It holds exactly one
// value; a copy of the exception copies the value with reference counting.
// The value is a root of the collector while the exception (or a copy)
// lives: a catch may run game code, and so a collection, before it lets
// the exception go.
class ZrTXSException
{
public:
    // A copy of value.
    explicit ZrTXSException(const RValue& value);
    // A string value holding message.
    explicit ZrTXSException(const char* message);
    ZrTXSException(const ZrTXSException& other);
    ZrTXSException& operator=(const ZrTXSException&) = delete;
    ~ZrTXSException();

    const RValue& Value() const { return m_value[0]; }
    // Replaces the value with a copy of value.
    void Assign(const RValue& value);
    // The error text: the "message" member of an error struct, the text of a
    // string value, "" for anything else. Taken when the value is set, so it
    // stays readable after the variable names are gone.
    const char* Message() const { return m_message.c_str(); }
    // Every exception object has its own number, a copy too (what a run
    // loop that catches it matches with what was left of it on the way).
    uint64_t Serial() const { return m_serial; }

private:
    GCHeldValue m_value; // always one value
    std::string m_message;
    uint64_t m_serial;
};

// --- Pending exception ---

// The value being thrown is VM_Resume.value (Code_VM.h), which the run loop
// pushes when it resumes at a catch or finally target.

// Set by a throw, cleared by @@finish_catch@@ and as a finally block starts
// (which holds its exception).
bool JS_ExceptionInFlight();
// A run that starts while an exception is in flight (a catch block calls
// code that runs code before its @@finish_catch@@) keeps that exception:
// what the run throws and catches itself does not end it. When the run ends normally
// (no exception leaves it, no handler further out takes it), the kept
// exception is in flight again, with its value.
class JSInFlightKept
{
public:
    JSInFlightKept();
    ~JSInFlightKept();
    JSInFlightKept(const JSInFlightKept&) = delete;
    JSInFlightKept& operator=(const JSInFlightKept&) = delete;

private:
    bool m_kept = false;
    int m_uncaught = 0;
    // The kept value is a root while the run lasts: what it throws and
    // catches replaces the pending one, which may then be all that held it.
    // (Every run makes the object, almost none keeps one: empty, it costs
    // nothing.)
    GCHeldValue m_value;
};
// An exception is on its way to a handler in an outer run: the runs between
// are being left (each returns as soon as it looks), and no new run starts
// until the handler has it.
bool JS_LeavingForHandler();
// What code that such an exception left still owes (an instance whose
// Destroy event threw is still removed, with its Clean Up event) runs
// inside this scope: the exception waits while the scope lasts, so that the
// owed code runs as any other, and goes on to its handler when the scope
// ends. An exception that the owed code itself sends further out takes its
// place, as a throw in a finally block replaces the exception the block ran
// for. Without such an exception the scope does nothing.
class JSLeavingHeld
{
public:
    JSLeavingHeld();
    ~JSLeavingHeld();
    JSLeavingHeld(const JSLeavingHeld&) = delete;
    JSLeavingHeld& operator=(const JSLeavingHeld&) = delete;

private:
    bool m_held = false;
    bool m_inFlight = false;
    int m_uncaught = 0;
    VMExec* m_context = nullptr;
    uint8_t* m_stack = nullptr;
    int32_t m_argumentCount = 0;
    RValue* m_arguments = nullptr;
    // The waiting value is a root while the owed code runs (it may collect).
    GCHeldValue m_value;
};
// The value exception_unhandled_handler set (undefined when none).
const RValue* JS_UnhandledHandler();
// Forgets the pending value, the in-flight flag, the resume and the unhandled
// handler (a game that ends or restarts).
void JS_ResetExceptionState();

// Makes value the pending exception, sets the in-flight flag and searches for
// a handler (JS_DispatchException).
void JS_ThrowValue(const RValue* value);
// From the current execution context outwards, leaves the script calls that
// have no try record that still takes an exception and resumes at the first
// one with a catch or finally target. A record takes no exception while its
// catch or finally block runs, nor once the code has left its try without
// the unhook (where the try's stack position lies outside what its call now
// holds): the exception passes it, and it goes. Returns normally when a
// resume was set up; otherwise throws the pending value (a runtime-error
// struct as it is, anything else as the runtime error "Unable to find a
// handler for exception ...").
void JS_DispatchException();
// A run loop takes the resume at its context's head try record: its catch
// block starts (the record takes no further exception), or its finally
// block, which then holds the exception (nothing is in flight while it
// runs) until its own @@finish_finally@@ passes it on.
void JS_HandlerStarts(VMExec* context);
// The run loops' handler for a native exception that some try record can
// take (VM_ExceptionHook): throws its value again through JS_ThrowValue.
bool JS_CatchNativeException(const ZrTXSException& exception);

// Fills exception with a new runtime-error struct (class "ZrTXSException")
// with members message, longMessage, script, line and stacktrace. The stack
// lines (count of them, memory-manager blocks) are taken over and freed.
void VM_MakeExceptionObject(ZrTXSException* exception, ZrObjectBase* self, ZrObjectBase* other,
                            const char* message, const char* longMessage, const char* script, int32_t line,
                            char** stackLines, int32_t count);

// The end of an exception that nothing caught; the runner host's top-level
// catch sites call it. With a handler set by exception_unhandled_handler the
// handler's result is the exit code; otherwise the report is shown
// ("ERROR!!! :: %s\n" on the main log, the error dialog) and the exit code
// is 1. The exit code is recorded in GameExitCode and the process ends.
[[noreturn]] void ReportUnhandledException(const RValue* value);

// --- Builtins (registered with the other hidden builtins) ---

void F_TryHook(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TryUnhook(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Throw(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FinishCatch(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FinishFinally(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ExceptionUnhandledHandler(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
