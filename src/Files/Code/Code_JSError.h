// Objects that the object layer builds itself: error objects in the
// ECMAScript style ("ReferenceError" ...) with the routines that throw them,
// the arguments object of a script function call, and the indexed elements
// of objects of class "Array" and "Arguments", kept in an element store (a
// plain object in member 1 whose members 0 .. n-1 are the elements).
//
// Element access checks the index against the store's element count and
// that the store exists: a read outside gives undefined (or falls back to an
// ordinary member), a write outside an arguments object's elements becomes
// an ordinary member, and an object of one of these classes without a store
// behaves as an ordinary object.
#pragma once

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Object.h"

#include <cstdint>

// result (holding nothing) becomes a new error object of the class: message
// = the text of argument 0 (or ""), name = the class name, callstack = the
// script call stack; self and other are not read.
void JS_CreateError(const char* className, ZrObjectBase* prototype, RValue* result, CInstance* self,
                    CInstance* other, int argc, RValue* args);
// Create an error object with the text as its message and throw it.
void JS_ThrowReferenceError(const char* text);
void JS_ThrowSyntaxError(const char* text);
void JS_ThrowRangeError(const char* text);
void JS_ThrowUnimplemented();

void ReferenceErrorConstructor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void SyntaxErrorConstructor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void RangeErrorConstructor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void TypeErrorConstructor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void URIErrorConstructor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// result (holding nothing) becomes the arguments object of a call of callee
// with count values: "length" = count, elements = the values padded with
// undefined up to the callee's "length", "callee" unless strict.
void JS_CreateArguments(RValue* result, ZrObjectBase* callee, int count, const RValue* values, bool strict);
// The get-own hook of arguments objects: a name of digits names an element.
void ArgumentsGetOwnProperty(ZrObjectBase* object, RValue* result, const char* name);

// The element rules of JS_SetProperty for the two classes.
void ArraySetProperty(ZrObjectBase* object, const RValue* value, const char* name);
void ArgumentsSetProperty(ZrObjectBase* object, const RValue* value, const char* name);
bool JS_IsArrayClass(const ZrObjectBase* object);
bool JS_IsArgumentsClass(const ZrObjectBase* object);

// object[key] into result (owned by the caller): an element of an Array
// object, else the member named by the key's text. False when nothing was
// produced.
bool JS_GetIndexedProperty(const RValue* object, const RValue* key, RValue* result);

// Operations on Array objects that the runtime does not call itself.
void ArrayElementStoreSet(ZrObjectBase* store, int32_t index, const RValue* value);
int ArrayDefineOwnProperty(ZrObjectBase* object, const char* name, RValue* descriptor, bool throwFlag);
void ArrayGetOwnProperty(ZrObjectBase* object, RValue* result, const char* name);
void ArraySetIndexed(const RValue* object, const RValue* key, const RValue* value);
void ArrayIsArray(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void ArrayGetLength(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void ArraySetLength(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
