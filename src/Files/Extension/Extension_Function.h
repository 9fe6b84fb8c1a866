// The functions of the loaded native extension packages, looked up by name
// for function-index resolution. Empty until extensions are loaded.
#pragma once

#include <cstdint>

struct ExtensionFunction
{
    const char* name;
    int32_t id;       // call index - 500000
    int32_t argCount; // -1 for any number
};

struct ExtensionFunctionTable
{
    ExtensionFunction* functions; // in package order
    int32_t count;
};
extern ExtensionFunctionTable g_ExtensionFunctions;

// Id of the first extension function of that name, -1 when none.
int32_t Extension_FindByName(const char* name);
// Argument count of the first function with that id and a count >= 0; -100 when unknown.
int32_t Extension_GetArgCount(int32_t id);
