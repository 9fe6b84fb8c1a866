#include "Files/Code/Variable_BuiltIn.h"

#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_OpenHashMap.h"

#include <cstring>

namespace
{

using NameMap = OpenHashMap<const char*, int32_t>;

constexpr int32_t kNameMapCapacity = 128;

struct BuiltinVariableTable
{
    BuiltinVariable records[BUILTIN_VARIABLE_CAPACITY];
    int32_t count;
    int32_t instanceCount;
    NameMap* map;

    ~BuiltinVariableTable()
    {
        for (BuiltinVariable& r : records)
        {
            MemFree(r.name);
            r.name = nullptr;
        }
        delete map;
        map = nullptr;
        count = 0;
    }
};
BuiltinVariableTable s_Table = {};

} // namespace

void Variable_BuiltIn_Clear()
{
    delete s_Table.map;
    s_Table.map = new NameMap(kNameMapCapacity);
    for (BuiltinVariable& r : s_Table.records)
    {
        MemFree(r.name);
        r = BuiltinVariable{nullptr, nullptr, nullptr, false};
    }
    s_Table.count = 0;
    s_Table.instanceCount = 0;
}

void Variable_BuiltIn_Add(const char* name, BuiltinVarGet getter, BuiltinVarSet setter)
{
    if (s_Table.count >= BUILTIN_VARIABLE_CAPACITY)
    {
        // What the message box shows before a window exists.
        g_pMainLog->Output("ShowMessage: %s\n", "INTERNAL ERROR: Adding too many variables");
        return;
    }
    if (s_Table.map == nullptr)
        s_Table.map = new NameMap(kNameMapCapacity);
    BuiltinVariable& r = s_Table.records[s_Table.count];
    MemFree(r.name);
    r.name = DuplicateString(name != nullptr ? name : "");
    r.getter = getter;
    r.setter = setter;
    r.canSet = setter != nullptr;
    s_Table.map->Insert(r.name, s_Table.count);
    ++s_Table.count;
}

void Variable_BuiltIn_BeginGlobals()
{
    s_Table.instanceCount = s_Table.count;
}

int32_t Variable_BuiltIn_Find(const char* name)
{
    if (name == nullptr || s_Table.map == nullptr)
        return -1;
    const NameMap::Entry* e = s_Table.map->Find(name);
    return e != nullptr ? e->value : -1;
}

const char* Variable_BuiltIn_GetName(int32_t id)
{
    if (id < 0 || id >= s_Table.count || s_Table.records[id].name == nullptr)
        return "<unknown built-in variable>";
    return s_Table.records[id].name;
}

bool Variable_BuiltIn_Get(CInstance* self, int32_t id, int32_t arrayIndex, RValue* result)
{
    result->i64 = 0;
    result->flags = 0;
    result->kind = KIND_UNSET;
    if (uint32_t(id) > 9999u || id >= s_Table.count || s_Table.records[id].getter == nullptr)
        return false;
    return s_Table.records[id].getter(self, arrayIndex, result);
}

bool Variable_BuiltIn_Set(CInstance* self, int32_t id, int32_t arrayIndex, RValue* value)
{
    if (uint32_t(id) > 9999u || id >= s_Table.count || s_Table.records[id].setter == nullptr)
        return false;
    return s_Table.records[id].setter(self, arrayIndex, value);
}

int32_t Variable_BuiltIn_Count()
{
    return s_Table.count;
}

int32_t Variable_BuiltIn_InstanceCount()
{
    return s_Table.instanceCount;
}

const BuiltinVariable* Variable_BuiltIn_Record(int32_t id)
{
    if (id < 0 || id >= s_Table.count)
        return nullptr;
    return &s_Table.records[id];
}
