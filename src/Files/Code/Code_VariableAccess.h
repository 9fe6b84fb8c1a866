// Variable access by target: a variable named by id on one object, on the
// instances a target names, or among the globals. The push and pop
// instructions resolve self, other and the locals themselves and call these
// for the rest. Reads report nothing: they answer false and leave the
// no-instance flag and the array-index error for the instruction to word
// its message; writes report through RuntimeError.
#pragma once

#include "Files/Code/Code_RValue.h"

#include <cstdint>

class IBuffer;
class ZrObjectBase;
struct tagIConsole;

// Set by a target resolution that found no instance; cleared by each one.
extern bool g_bVariableNoInstance;

// Reads object's variable id (element index, or the whole variable for
// ARRAY_INDEX_NONE) into out, which must hold nothing. Builtin instance
// variables of instances go through their getters; otherwise the member is
// the object's own, its prototype's, or the running code's static one. With
// createArray a missing member becomes a new empty array; the element is
// read as ArrayGetElement does, forWrite included.
bool Variable_GetValue_Direct(ZrObjectBase* object, int32_t id, int32_t index, RValue* out, bool createArray,
                              bool forWrite);
// Writes value into object's variable id (or its element index).
bool Variable_SetValue_Direct(ZrObjectBase* object, int32_t id, int32_t index, const RValue* value);

// Reads through -3 (the first active instance), an object index or an
// instance id.
bool Variable_GetByTarget(int32_t target, int32_t id, int32_t index, RValue* out, bool createArray,
                          bool forWrite);
bool Instance_FirstOfObject(int32_t objectIndex, int32_t id, int32_t index, RValue* out, bool createArray,
                            bool forWrite);
// Writes to every instance the target names.
bool Variable_SetValue(int32_t target, int32_t id, int32_t index, const RValue* value);

// Globals: through the global scope chain, or on the global object alone.
bool Variable_GlobalGet(int32_t id, int32_t index, RValue* out);
bool Variable_GlobalGetDirect(int32_t id, int32_t index, RValue* out, bool createArray, bool forWrite);
void Variable_GlobalSet(int32_t id, int32_t index, const RValue* value);
void Variable_GlobalSetDirect(int32_t id, int32_t index, const RValue* value);
bool Variable_GlobalDelete(int32_t id, int32_t index);

// The kind of what a target names, for messages: "function", "accessor",
// an instance's object name, a struct's class name, or "<unknown_object>".
const char* Variable_TargetTypeName(ZrObjectBase* self, ZrObjectBase* other, int32_t target);

// Saved games: the global slots (as many as the variable chunk declares,
// each a serialised value) and the defined-variable flags, every number a
// signed 32-bit value. Loading raises "Save game format has changed" when
// the slot count differs from the game's or the data is damaged, and then
// leaves the globals and the flags as they were.
void Variable_SaveAll(IBuffer* buffer);
bool Variable_LoadAll(IBuffer* buffer);
// The two halves of Variable_LoadAll, for a load that reads the whole save
// before it changes anything: the read checks the section and keeps its
// values (null, nothing raised, when the section does not fit the game or
// is damaged); applying it sets the globals and flags and frees the read.
struct VariableSaveRead;
VariableSaveRead* Variable_ReadSaved(IBuffer* buffer);
void Variable_ApplySaved(VariableSaveRead* read);
void Variable_DiscardSaved(VariableSaveRead* read);

// The debug text of a value ("3", "3.500000", "\"text\"", "{ 1 ,2 }" ...).
void Variable_ValueToDebugString(tagIConsole* console, const RValue* value);

// A new locals object for a script call made from native code.
ZrObjectBase* VM_CreateLocals(int32_t slots);
