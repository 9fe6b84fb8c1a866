// The ECMAScript-style object layer: properties with attributes looked up
// along prototype chains, accessors with script or native getters and
// setters, property descriptors, the prototypes of engine classes and plain
// structs, the native function objects ("Function") that the runtime makes,
// and the hidden builtins ("@@new@@", "@@typeof@@" ...) that the compiler
// turns object literals, new, typeof, instanceof and delete into.
//
// Values that the get-own hooks and JS_FindProperty write into a result are
// borrowed: the member as stored, without a reference taken. JS_GetProperty
// gives a value the caller owns.
#pragma once

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Object.h"

#include <cstdint>

// --- Global references of the layer (empty at start, cleared when a game ends) ---

// Given to plain objects, error objects and arguments objects; nothing in
// the system assigns it, so those objects have no prototype.
extern ZrObjectBase* g_pObjectPrototype;
// The prototypes of the error classes; likewise never assigned.
extern ZrObjectBase* g_pReferenceErrorPrototype;
extern ZrObjectBase* g_pSyntaxErrorPrototype;
extern ZrObjectBase* g_pRangeErrorPrototype;
extern ZrObjectBase* g_pTypeErrorPrototype;
extern ZrObjectBase* g_pURIErrorPrototype;
// The prototype of function objects: the "[[Method]]" struct that script
// preparation makes and roots.
extern ZrObjectBase* g_pFunctionPrototype;
// The shared prototype of structs set up by Object_InitStruct (made on first use).
extern ZrObjectBase* g_pStructPrototype;
// Forgets every reference above.
void JS_ResetGlobalReferences();

// --- Property hooks ---

void JS_GetOwnProperty(ZrObjectBase* object, RValue* result, const char* name);
void JS_DeleteProperty(ZrObjectBase* object, RValue* result, const char* name, bool strict);
// 1 done, 0 refused, 2 refused with the throw flag set.
int JS_DefineOwnProperty(ZrObjectBase* object, const char* name, RValue* descriptor, bool throwFlag);
constexpr int JS_DEFINE_REFUSED = 0;
constexpr int JS_DEFINE_DONE = 1;
constexpr int JS_DEFINE_REFUSED_THROW = 2;
// The three standard hooks, and the object made extensible.
void JS_SetStandardHooks(ZrObjectBase* object);

// The hooks that apply to an object: its own, else the nearest one up its
// prototype chain (JS_DefineOwnProperty when none has a define-own hook).
void JS_GetOwnPropertyOf(ZrObjectBase* object, RValue* result, const char* name);
int JS_DefineOwnPropertyOf(ZrObjectBase* object, const char* name, RValue* descriptor, bool throwFlag);

// --- Properties along the prototype chain ---

// The property found on the object or its chain (KIND_UNSET when none);
// accessors are not called.
void JS_FindProperty(ZrObjectBase* object, RValue* result, const char* name);
bool JS_HasProperty(ZrObjectBase* object, const char* name);
// Like JS_FindProperty, but an accessor property yields its getter's result
// (called with object as self). result is released first and the value put
// there is the caller's.
void JS_GetProperty(ZrObjectBase* object, RValue* result, const char* name);
bool JS_CanPut(ZrObjectBase* object, const char* name);
// Assignment: an accessor on the chain runs its setter, an own data property
// keeps its attributes, anything else becomes an own property with
// attributes 7. A refusal with throwFlag reports "NoMessage".
void JS_SetProperty(ZrObjectBase* object, const RValue* value, const char* name, bool throwFlag);

// Accessor pairs: an object of kind 2 whose member 0 is the getter and
// member 1 the setter, each a KIND_ACCESSOR value holding a function object.
bool JS_IsAccessorPair(const RValue* value);
void JS_CallGetter(ZrObjectBase* self, RValue* result, const RValue* accessor);
void JS_CallSetter(ZrObjectBase* self, const RValue* value, const RValue* accessor);

// --- Descriptors: an RValue whose flags hold the attributes and whose value
// is the data or an accessor pair; KIND_UNSET for none. ---

// 0 done, 1 not a valid descriptor object.
int JS_ToPropertyDescriptor(RValue* descriptor, const RValue* object);
void JS_FromPropertyDescriptor(RValue* result, const RValue* descriptor);
bool IsDataDescriptor(const RValue* descriptor);
bool IsAccessorDescriptor(const RValue* descriptor);
bool IsAbsentDescriptor(const RValue* descriptor);
bool SameDescriptorValue(const RValue* a, const RValue* b);

// --- Prototypes ---

// One accessor of an engine class: read through getter, written through
// setter (none for a read-only one).
struct EngineAccessor
{
    const char* name;
    PropertyFn getter;
    PropertyFn setter;
};
// Sets up an engine object: class name, standard hooks, and the prototype of
// its class, made from the accessor table on the first object of the class
// and kept in *slot (no prototype at all without a slot).
void BuildPrototype(ZrObjectBase* object, ZrObjectBase** slot, const char* className,
                    const char* prototypeClassName, const EngineAccessor* table, int count);
// A struct made by engine code: class "Object", standard hooks, and the
// shared struct prototype with its "toString".
void Object_InitStruct(RValue* value);
// "{ name : value, ... }" of self's members in member-map order.
void MethodToString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Adds every member of the struct that is set and is not a function to a
// JSON object through add, which converts the value.
using StructJsonAdder = void (*)(void* json, const char* name, const RValue* value);
void StructToJson(ZrObjectBase* object, void* json, StructJsonAdder add);

// --- Function objects ---

// A native function object ("Function") around fn; "length" is argc; with
// construct, new makes plain objects with it.
ZrObjectBase* NewNativeFunction(BuiltinFn fn, int argc, bool construct);
// result (holding nothing) becomes an empty function object with nothing to run.
void NewFunctionObject(RValue* result);
// An accessor pair around two new native function objects.
ZrObjectBase* NewNativeAccessorPair(BuiltinFn getter, BuiltinFn setter);
// result (holding nothing) becomes a new plain struct: class "Object", the
// Object prototype, extensible, standard hooks. The construct hook of
// native functions; the other arguments are not used.
void ConstructPlainObject(RValue* result, ZrObjectBase* function, ZrObjectBase* self, int argc, RValue* args);
// 0 not an instance, 1 an instance, 2 no prototype (member 0) to test against.
int NativeFunctionInstanceOf(ZrObjectBase* function, const RValue* value);
// A new plain struct with the function's member 0 as prototype, run through
// the function's script when it has one.
void JS_Construct(RValue* result, ZrObjectBase* function, ZrObjectBase* self, int argc, RValue* args);
// The member of a prototype that marks its statics as copied (the break
// instruction sets it).
constexpr int32_t JS_STATICS_MARKER_ID = 99999;
// Copies every member of the static struct except the statics marker into prototype.
void CopyStaticMembers(ZrObjectBase* self, ZrObjectBase* prototype, ZrObjectBase* statics);

// What a struct literal ("@@NewObject@@") and an array literal
// ("@@NewTXSArray@@") make of their arguments, shared by the builtins and
// the run loop's own handlers for their calls. A struct literal's arguments
// are names and values in turn (name first), an array literal's its
// elements; the arguments are copied, never taken. result holds nothing
// before and the new struct or array after.
void JS_NewStructLiteral(RValue* result, CInstance* self, int argc, RValue* args);
void JS_NewArrayLiteral(RValue* result, CInstance* self, int argc, RValue* args);
// A struct literal that takes over the arguments it can: while the names
// are string constants met before, each value's reference passes to the
// struct (or is released) and nothing can raise an error; from the first
// other name on, the rest is copied as JS_NewStructLiteral copies it. Gives
// how many arguments from the first were taken (all of them when every
// name was such a constant): those hold nothing to release afterwards, the
// others are the caller's to release.
int JS_TakeStructLiteral(RValue* result, int argc, RValue* args);
// The two builtins, which the handlers tell by their functions.
void F_NewObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_NewTXSArray(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// The registrar of the hidden builtins of the language runtime, in their
// table order ("@@NewTXSObject@@" first, "@@CopyStatic@@" last).
void JS_InitBuiltins();
