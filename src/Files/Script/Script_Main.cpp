#include "Files/Script/Script_Main.h"

#include <cstring>

ScriptTable g_Scripts = {nullptr, nullptr, 0, 0};

int32_t Script_Find(const char* name)
{
    if (name == nullptr || g_Scripts.names == nullptr)
        return -1;
    for (int32_t i = g_Scripts.count - 1; i >= 0; --i)
    {
        const char* scriptName = g_Scripts.names[i];
        if (scriptName != nullptr && strcmp(scriptName, name) == 0)
            return i;
    }
    return -1;
}

int32_t Script_Count()
{
    return g_Scripts.count;
}
