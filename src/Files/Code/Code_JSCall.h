// Calls of function objects (CScriptRef) from native code.
#pragma once

#include "Files/Code/Code_RValue.h"

// Runs function with (self, other, result, arguments); a bound self replaces
// self. Returns 0, or 2 when a handler outside the call was found.
int JS_CallFunctionObject(ZrObjectBase* self, ZrObjectBase* other, RValue* result, ZrObjectBase* function,
                          int argc, RValue* args);
// JS_CallFunctionObject with self as self and other; 1 when value is not a
// KIND_OBJECT holding a function object.
int JS_CallValue(ZrObjectBase* self, RValue* result, const RValue* value, int argc, RValue* args);
