/*
 * Keeps the table of builtin variables and the conversions their accessors share.
 * Variable_BuiltIn_Add appends a record, whose index becomes its id, and enters the name in a map;
 * Variable_BuiltIn_Find turns a name into that id, and the get and set calls then go straight to
 * the record's accessor. Instance variables must be added before Variable_BuiltIn_BeginGlobals,
 * which fixes the border between them and the globals. Two arrays, indexed by the same id, hold
 * the shortcuts for float variables.
 */
#include "Files/Code/Variable_BuiltIn.h"

#include "Files/Code/Code_Conversion.h"

#include "Files/Code/Code_VMServices.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_OpenHashMap.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdio>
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
// Starts zeroed, so the map is null until Variable_BuiltIn_Clear or the first Variable_BuiltIn_Add
// makes it.
BuiltinVariableTable s_Table = {};

} // namespace

int16_t g_BuiltinFloatField[BUILTIN_VARIABLE_CAPACITY];
BuiltinFloatStore g_BuiltinFloatStore[BUILTIN_VARIABLE_CAPACITY];

void Variable_BuiltIn_Clear()
{
    // The empty mark is -1 because 0 is a valid field offset.
    std::fill(std::begin(g_BuiltinFloatField), std::end(g_BuiltinFloatField), int16_t(-1));
    std::fill(std::begin(g_BuiltinFloatStore), std::end(g_BuiltinFloatStore), nullptr);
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
        if (g_InterpreterHostServices.showMessage != nullptr)
            g_InterpreterHostServices.showMessage("INTERNAL ERROR: Adding too many variables");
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
    // Resets both shortcuts for the new id, also when Variable_BuiltIn_Clear never ran and the
    // arrays still hold their initial zeros.
    g_BuiltinFloatField[s_Table.count] = -1;
    g_BuiltinFloatStore[s_Table.count] = nullptr;
    // The key is the record's own copy of the name, so the caller's string need not outlive the
    // call.
    s_Table.map->Insert(r.name, s_Table.count);
    ++s_Table.count;
}

void Variable_BuiltIn_SetFloatField(const char* name, int32_t offset)
{
    const int32_t id = Variable_BuiltIn_Find(name);
    // An instanceCount of 0 means the globals have not begun, so every variable added so far
    // counts as an instance variable. With a count of 40, id 39 passes and id 40 does not. An id
    // of -1 passes too, hence the separate check below.
    const bool instanceVariable = s_Table.instanceCount == 0 || id < s_Table.instanceCount;
    // An offset above 32767 does not fit the int16_t entry and leaves it as it was.
    if (id >= 0 && instanceVariable && offset >= 0 && offset <= INT16_MAX)
        g_BuiltinFloatField[id] = int16_t(offset);
}

void Variable_BuiltIn_SetFloatStore(const char* name, BuiltinFloatStore store)
{
    const int32_t id = Variable_BuiltIn_Find(name);
    const bool instanceVariable = s_Table.instanceCount == 0 || id < s_Table.instanceCount;
    if (id >= 0 && instanceVariable)
        g_BuiltinFloatStore[id] = store;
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
    // The old content is overwritten, not released, so result must own nothing on entry.
    result->i64 = 0;
    result->flags = 0;
    result->kind = KIND_UNSET;
    // The unsigned cast also refuses negative ids: -1 becomes 4294967295.
    if (uint32_t(id) > 9999u || id >= s_Table.count || s_Table.records[id].getter == nullptr)
        return false;
    return s_Table.records[id].getter(self, arrayIndex, result);
}

bool Variable_BuiltIn_Set(CInstance* self, int32_t id, int32_t arrayIndex, RValue* value)
{
    // A read-only variable has a null setter, so writing it returns false.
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
    // Points into the table itself: Variable_BuiltIn_Clear empties the record behind a pointer
    // kept from here.
    return &s_Table.records[id];
}

void Variable_BuiltIn_DumpNames()
{
    FILE* file = fopen("vnames.txt", "wt");
    if (file == nullptr)
        return;
    for (int32_t i = 0; i < s_Table.count; ++i)
        fprintf(file, s_Table.records[i].canSet ? "%s\n" : "%s*\n", s_Table.records[i].name);
    fclose(file);
}

// --- Conversions ---

namespace
{

int32_t Saturate(double d)
{
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(d))
        return 0;
    if (d >= 2147483647.0)
        return INT32_MAX;
    if (d <= -2147483648.0)
        return INT32_MIN;
    return int32_t(d);
}

} // namespace

double BuiltinVar_AsNumber(const RValue* value)
{
    if ((value->kind & KIND_MASK) == KIND_REAL)
        return value->real;
    return ValueToReal(value);
}

// 2.5 gives 2, 3.5 gives 4, and 3e9 gives INT32_MAX.
int32_t BuiltinVar_AsInteger(const RValue* value)
{
    // nearbyint rounds halves to even in the default rounding mode.
    return Saturate(std::nearbyint(BuiltinVar_AsNumber(value)));
}

int32_t BuiltinVar_AsSingleInteger(const RValue* value)
{
    // The detour through float loses digits above 24 bits: 16777217 becomes 16777216.
    return Saturate(std::nearbyint(double(float(BuiltinVar_AsNumber(value)))));
}

int32_t BuiltinVar_AsTruncated(const RValue* value)
{
    // -2.7 gives -2 here, where BuiltinVar_AsInteger gives -3.
    return Saturate(std::trunc(BuiltinVar_AsNumber(value)));
}

float BuiltinVar_AsFloat(const RValue* value)
{
    return float(BuiltinVar_AsNumber(value));
}

int32_t BuiltinVar_ClampSlot(int32_t index, int32_t highest)
{
    // As unsigned numbers, negative indexes exceed any non-negative highest, so one comparison
    // covers both ends. With highest 7, 7 stays while 8, -1 and INT32_MIN become 0.
    return uint32_t(index) > uint32_t(highest) ? 0 : index;
}

void BuiltinVar_SetReal(RValue* result, double d)
{
    RValue_Free(result);
    RValue_SetReal(result, d);
}
