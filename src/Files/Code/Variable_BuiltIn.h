// The builtin-variable table: names that look like variables but whose
// value the runner computes (x, room, mouse_x ...). A builtin variable's id
// is its index in the table. Instance variables come first, then globals.
#pragma once

#include "Files/Code/Code_Builtin.h"

#include "Files/Code/Code_RValue.h"

#include <cstdint>

// Array index of an access without index.
constexpr int32_t BUILTIN_VARIABLE_NO_INDEX = INT32_MIN;
constexpr int32_t BUILTIN_VARIABLE_CAPACITY = 500;

// BuiltinVarGet and BuiltinVarSet, the accessor signatures: Code_Builtin.h.

struct BuiltinVariable
{
    char* name; // own copy
    BuiltinVarGet getter;
    BuiltinVarSet setter; // null for a read-only variable
    bool canSet;
};

// Frees the names, zeroes every record and makes a new empty name map.
void Variable_BuiltIn_Clear();
// Appends one record; past 500 records nothing is added.
void Variable_BuiltIn_Add(const char* name, BuiltinVarGet getter, BuiltinVarSet setter);
// Records the instance count: ids below it are instance variables.
void Variable_BuiltIn_BeginGlobals();
// The id of a builtin variable, -1 when the name is not one.
int32_t Variable_BuiltIn_Find(const char* name);
const char* Variable_BuiltIn_GetName(int32_t id);
bool Variable_BuiltIn_Get(CInstance* self, int32_t id, int32_t arrayIndex, RValue* result);
bool Variable_BuiltIn_Set(CInstance* self, int32_t id, int32_t arrayIndex, RValue* value);
int32_t Variable_BuiltIn_Count();
int32_t Variable_BuiltIn_InstanceCount();
const BuiltinVariable* Variable_BuiltIn_Record(int32_t id);

// Instance variables whose getter only reads a float of the instance (x,
// y ...): the field's byte offset in the instance, by id, -1 for every
// other variable. The interpreter reads such a field itself instead of
// calling the getter; the setter still runs for every write.
extern int16_t g_BuiltinFloatField[BUILTIN_VARIABLE_CAPACITY];
// Records the field of an instance variable added before; a name that is no
// instance variable is ignored.
void Variable_BuiltIn_SetFloatField(const char* name, int32_t offset);
// Instance variables whose setter, given a real, only stores it as a float
// through one call of the instance (x, y: the position): that call by id,
// null for every other variable. The interpreter stores a real into such a
// variable itself instead of looking up and calling the setter.
using BuiltinFloatStore = void (*)(CInstance* instance, float value);
extern BuiltinFloatStore g_BuiltinFloatStore[BUILTIN_VARIABLE_CAPACITY];
// Records the store of an instance variable added before; a name that is no
// instance variable is ignored.
void Variable_BuiltIn_SetFloatStore(const char* name, BuiltinFloatStore store);

// The lists that fill the table (Variable_BuiltIn_Init) live with the
// accessors (Files/Run/Variable_BuiltIn_Accessors.h).
// Diagnostic: "vnames.txt" in the working directory, one name a line, read-only
// ones followed by '*'.
void Variable_BuiltIn_DumpNames();

// --- Conversions every accessor uses ---

// The value as a double: reals as they are, other kinds converted.
double BuiltinVar_AsNumber(const RValue* value);
// Rounded to the nearest integer with halves to even, saturated to 32 bits.
int32_t BuiltinVar_AsInteger(const RValue* value);
// Narrowed to single precision first, then rounded like BuiltinVar_AsInteger.
int32_t BuiltinVar_AsSingleInteger(const RValue* value);
// The fraction cut off toward zero, saturated to 32 bits.
int32_t BuiltinVar_AsTruncated(const RValue* value);
float BuiltinVar_AsFloat(const RValue* value);
// Indexes outside 0..highest (and the no-index marker) become 0.
int32_t BuiltinVar_ClampSlot(int32_t index, int32_t highest);
// Releases what result held and makes it a real.
void BuiltinVar_SetReal(RValue* result, double d);
