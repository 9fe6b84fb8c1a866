// Variables by name at run time, as the variable_* builtins reach them. A
// name is a builtin variable's, else an instance variable's. On any object
// but the global object, a variable that is not an instance builtin is read
// from the object's own member or its prototype's, and written into the
// object's own member (made when missing, with the object as the
// collector's owner of what it comes to hold); the running function's
// statics are not looked at. Values come out moved into an RValue that
// holds nothing.
#pragma once

#include "Files/Code/Code_RValue.h"

#include <cstdint>

class RefDynamicArrayOfRValue;
class ZrObjectBase;

// --- Globals ---

bool Variable_GlobalExistsByName(const char* name);
// False, with out untouched, for a name no variable has, an instance
// builtin's name (instance builtins are not globals) or an unset value.
bool Variable_GlobalGetByName(const char* name, RValue* out);
// A builtin variable's name writes the global object's member of that index
// (an instance builtin's name does nothing); any other name is written as a
// global, under a new id when it is new.
void Variable_GlobalSetByName(const char* name, const RValue* value);

// --- Instances and structs ---

// True when the object has the variable of that name: for an instance, when
// variable access reads a set value for it; for any other object, when it
// or its prototype holds a set member of that name (an object with a slot
// array holds every one). False for a name no variable has.
bool Variable_Exists(ZrObjectBase* object, const char* name);
// Whether any instance the target names (self, other and the global object
// taken from self and other) that is neither destroyed nor deactivated has
// the variable.
bool Variable_ExistsInTarget(ZrObjectBase* self, ZrObjectBase* other, int32_t target, const char* name);
// False, with out untouched, for a name no variable has or an unset value.
bool Variable_GetByName(ZrObjectBase* object, const char* name, RValue* out);
// Writes value into the variable, under a new id when the name is new. With
// old given, the value the variable held before is moved there first (left
// untouched when it held none). False when the name can get no id.
bool Variable_SetByName(ZrObjectBase* object, const char* name, const RValue* value, RValue* old);
// The members of the object's member map that hold a value (a member
// emptied by delete holds none), counted or appended by name to names in
// the member map's slot order.
int32_t Variable_CountSetMembers(const ZrObjectBase* object);
void Variable_AppendSetMemberNames(const ZrObjectBase* object, RefDynamicArrayOfRValue* names);
// The member's value is released and its entry taken out of the member map;
// nothing for a name no variable has or a member the object does not hold.
void Variable_RemoveMember(ZrObjectBase* object, const char* name);
