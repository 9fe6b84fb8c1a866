#include "Files/Run/Variable_BuiltIn_Accessors.h"


#define BUILTIN_ADD_RO(fn, name) Variable_BuiltIn_Add(name, GV_##fn, nullptr);
#define BUILTIN_ADD_RW(fn, name) Variable_BuiltIn_Add(name, GV_##fn, SV_##fn);

void Variable_BuiltIn_AddInstanceVars()
{
    BUILTIN_INSTANCE_VARIABLES(BUILTIN_ADD_RO, BUILTIN_ADD_RW)
}

void Variable_BuiltIn_AddGlobalVars()
{
    Variable_BuiltIn_BeginGlobals();
    BUILTIN_GLOBAL_VARIABLES(BUILTIN_ADD_RO, BUILTIN_ADD_RW, BUILTIN_ADD_RW)
    BUILTIN_PLATFORM_VARIABLES(BUILTIN_ADD_RO)
}

void Variable_BuiltIn_Init()
{
    Variable_BuiltIn_Clear();
    Variable_BuiltIn_AddInstanceVars();
    Variable_BuiltIn_AddGlobalVars();
}

