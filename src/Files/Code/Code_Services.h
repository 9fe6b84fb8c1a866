// What the value model needs of the layers above it, as structs of
// functions those layers install at start-up (the app installs them all,
// App_InstallServices). An entry that is still null is never needed before
// its layer exists; the calls below that may run earlier check.
#pragma once

#include <cstdint>

class CScriptRef;
class ZrObjectBase;
struct RValue;

// The interpreter: variable names, running script code, error reports.
struct InterpreterServices
{
    // Builds the report of a runtime error (running event, code position,
    // call stack) and throws it as a script exception; never returns.
    [[noreturn]] void (*reportError)(const char* text);
    // Variable names: the name map only (-1 when unknown); the run-time
    // resolution that adds a new id; the name of any id.
    int32_t (*findVariable)(const char* name);
    int32_t (*getOrAddVariable)(const char* name);
    const char* (*variableName)(int32_t id);
    // The builtin variable of that name, -1 when there is none.
    int32_t (*findBuiltinVariable)(const char* name);
    // Runs a script function object's code with a locals object of its own
    // (its captured scope enclosing it); missing arguments up to the
    // declared count are undefined. 0, or 2 when a handler outside the call
    // was found.
    int (*callScriptFunction)(ZrObjectBase* self, ZrObjectBase* other, RValue* result, CScriptRef* function,
                              int argc, RValue* args);
    // Runs an accessor's script function on self: the getter (value null)
    // into result, or the setter with the value.
    void (*callAccessorFunction)(ZrObjectBase* self, CScriptRef* function, RValue* result, const RValue* value);
    // Greys what running code holds (the contexts' self, other and locals,
    // the callers in their frames and try records, object values on their
    // stacks, the exception in flight): root is called for each object the
    // interpreter refers to, rootLocals for each locals object (which links
    // to its enclosing one), greyValue for values it holds.
    void (*greyRoots)(void (*root)(const void* object, void* user),
                      void (*rootLocals)(ZrObjectBase* locals, void* user), void (*greyValue)(const RValue* value),
                      void* user);
    // The script call stack text ("name:line\n" per position); a
    // memory-manager block that the caller frees.
    char* (*callStackText)();
    // Throws a script value to the nearest handler.
    void (*throwValue)(const RValue* value);
    // The script of that name, -1 when there is none.
    int32_t (*findScript)(const char* name);
};
extern InterpreterServices g_InterpreterServices;

// The runner host: native extension functions.
struct ExtensionServices
{
    // The function's id, -1 when no extension has it.
    int32_t (*findByName)(const char* name);
    // Its argument count (-1 any).
    int (*argCount)(int32_t id);
};
extern ExtensionServices g_ExtensionServices;
