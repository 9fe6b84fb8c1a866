// What the interpreter offers the value model below it (calling script
// functions, variable names, error reports, its roots for the collector),
// and what it needs of the runner host above it, as a struct of functions
// the host's installer fills at start-up.
#pragma once

#include <cstdint>

class ZrObjectBase;
struct RValue;

// Fills g_InterpreterServices (Code_Services.h) and installs the
// interpreter's own hooks.
void Interpreter_InstallServices();
// Back to the start-up state: no code running, no scripts or code blocks,
// empty variable tables, no error shown, every setting of the language
// builtins at its start value.
void Interpreter_ResetState();

class CInstance;

struct InterpreterHostServices
{
    // Calls extension function id with the arguments and writes its result;
    // false for an id that no loaded package binds.
    bool (*extensionCall)(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args,
                          RValue* result);
    // Shows a message to the player and waits (a log line when headless).
    void (*showMessage)(const char* text);
};
extern InterpreterHostServices g_InterpreterHostServices;
