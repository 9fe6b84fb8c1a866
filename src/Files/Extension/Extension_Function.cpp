/*
 * Finds extension functions in a flat table by scanning it from the start, and passes calls by id
 * to a dispatch function held in a pointer.
 */
#include "Files/Extension/Extension_Function.h"

#include <cstring>

ExtensionFunctionTable g_ExtensionFunctions = {nullptr, 0};

int32_t Extension_FindByName(const char* name)
{
    if (name == nullptr)
        return -1;
    for (int32_t i = 0; i < g_ExtensionFunctions.count; ++i)
    {
        const ExtensionFunction& f = g_ExtensionFunctions.functions[i];
        if (f.name != nullptr && strcmp(f.name, name) == 0)
            return f.id;
    }
    return -1;
}

int32_t Extension_GetArgCount(int32_t id)
{
    for (int32_t i = 0; i < g_ExtensionFunctions.count; ++i)
    {
        const ExtensionFunction& f = g_ExtensionFunctions.functions[i];
        // A negative count is passed over, so a later record with the same id can still supply
        // one.
        if (f.id == id && f.argCount >= 0)
            return f.argCount;
    }
    return -100;
}

ExtensionDispatchFn g_pExtensionDispatch = nullptr;

bool Extension_Call(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args, RValue* result)
{
    // Without a dispatcher, or for a negative id, the result stays untouched.
    if (g_pExtensionDispatch == nullptr || id < 0)
        return false;
    return g_pExtensionDispatch(self, other, id, argc, args, result);
}
