// The functions of the loaded native extension packages, looked up by name
// for function-index resolution. Empty until extensions are loaded.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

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

// Calls extension function `id` (the call index - 500000) with the arguments
// and writes its result. False, with the result as the caller set it, for an
// id that no loaded package binds.
bool Extension_Call(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args,
                    RValue* result);
// The dispatcher of the loaded extension packages; null while none is loaded.
using ExtensionDispatchFn = bool (*)(CInstance* self, CInstance* other, int32_t id, int32_t argc,
                                     RValue* args, RValue* result);
extern ExtensionDispatchFn g_pExtensionDispatch;
