// The hidden builtins of the language runtime: object and array literals,
// new, typeof, instanceof, delete, scope references, accessors and statics,
// the try and throw hooks, and the test-harness outputs.
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_InstanceLookup.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_JSError.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_MemberMap.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include <cstring>

namespace
{

constexpr int kInlineArgumentPointers = 16;

// Argument i, or an unset value when the call passed fewer.
inline const RValue* Arg(int argc, RValue* args, int i)
{
    static const RValue kUnset = RValue_Unset();
    return i < argc ? &args[i] : &kUnset;
}

inline CScriptRef* FunctionObject(const RValue* v)
{
    if (RValue_Kind(v) != KIND_OBJECT || v->obj == nullptr || v->obj->m_kind != OBJECT_KIND_SCRIPTREF)
        return nullptr;
    return static_cast<CScriptRef*>(v->obj);
}

// The value that names the constructor of @@NewTXSObject@@: an object as it
// is; a script id through the global of the script's name, which is made
// (a method for the script) when it does not exist yet.
const RValue* ConstructorValue(const RValue* given, RValue* made)
{
    if (RValue_Kind(given) == KIND_OBJECT)
        return given;
    const int32_t id = GetArgInt32(given, 0);
    if (id < VM_SCRIPT_INDEX_BASE || !Script_Exists(id) || g_pGlobalObject == nullptr)
        return given;
    const char* fullName = g_Scripts[id - VM_SCRIPT_INDEX_BASE].name;
    if (fullName == nullptr)
        return given;
    const char* name = strlen(fullName) >= 11 ? fullName + 11 : "";
    const int32_t variable = Variable_GetOrAddInstance(name);
    if (variable < 0)
        return given;
    if (const RValue* global = g_pGlobalObject->PeekMember(variable))
    {
        if (RValue_Kind(global) != KIND_UNSET)
            return global;
    }
    if (!VM_MakeMethodForIndex(made, id))
        return given;
    RValue* cell = g_pGlobalObject->GetOrCreateMember(variable);
    if (cell == nullptr)
        return made;
    GCOwnerScope owner(g_pGlobalObject);
    RValue_Free(cell);
    RValue_Copy(cell, made);
    cell->flags = 0;
    return cell;
}

// The member ids of struct literals' names. A literal names its members
// with string constants, whose text stays at one address, so the id is
// kept by that address beside a copy of the text: a name met again gives
// its id without hashing, as long as the text there is still the same and
// the name tables have not changed.
//
// A constant string record (a string-table entry) is never freed or edited,
// so its address alone names its text: an entry filled from one also keeps
// the record, and the record met again gives the id without reading the text.
struct MemberNameCacheEntry
{
    const char* text;
    const RefString* record; // the constant record the text came from, or null
    uint32_t generation;     // 0: empty
    int32_t id;
    char copy[24];
};
constexpr int kMemberNameCacheEntries = 64;
MemberNameCacheEntry g_MemberNameCache[kMemberNameCacheEntries];

bool SameText(const char* copy, const char* text)
{
    for (size_t k = 0; k < sizeof(MemberNameCacheEntry::copy); ++k)
    {
        if (copy[k] != text[k])
            return false;
        if (copy[k] == '\0')
            return true;
    }
    return false;
}

MemberNameCacheEntry& MemberNameCacheEntryOf(const char* name)
{
    return g_MemberNameCache[(reinterpret_cast<uintptr_t>(name) >> 3) % kMemberNameCacheEntries];
}

int32_t LiteralMemberId(const char* name, const RefString* record = nullptr)
{
    MemberNameCacheEntry& e = MemberNameCacheEntryOf(name);
    const uint32_t generation = Variable_TablesGeneration();
    if (e.text == name && e.generation == generation && SameText(e.copy, name))
        return e.id;
    const int32_t id = Variable_GetOrAddInstance(name);
    const size_t length = strlen(name);
    if (id >= 0 && length < sizeof e.copy)
    {
        e.text = name;
        e.record = record;
        // Adding the name moved the tables on: the count after the call holds.
        e.generation = Variable_TablesGeneration();
        e.id = id;
        memcpy(e.copy, name, length + 1);
    }
    return id;
}

// The member id the cache holds for a literal's name argument that is a
// constant string record (found by the record alone); -1 for any other
// name, or one not cached.
inline int32_t CachedLiteralMemberId(const RValue* name)
{
    if (RValue_Kind(name) != KIND_STRING || name->str == nullptr || !name->str->IsConstant())
        return -1;
    const RefString* record = name->str;
    const MemberNameCacheEntry& e = MemberNameCacheEntryOf(record->Text());
    return e.record == record && e.generation == Variable_TablesGeneration() ? e.id : -1;
}

// The member id a literal's name argument gives: a string's text (a
// constant record's from the cache by the record alone), else the text
// GetArgString makes of it, with its error for a kind that has none.
inline int32_t LiteralMemberIdOf(const RValue* args, int i)
{
    const RValue* name = &args[i];
    if (RValue_Kind(name) == KIND_STRING && name->str != nullptr)
    {
        const RefString* record = name->str;
        if (record->IsConstant())
        {
            const int32_t cached = CachedLiteralMemberId(name);
            return cached >= 0 ? cached : LiteralMemberId(record->Text(), record);
        }
        return LiteralMemberId(record->Text());
    }
    return LiteralMemberId(GetArgString(args, i));
}

} // namespace

// --- Object and array literals ---

void F_NewTXSObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    (void)other;
    RValue_Free(&result);
    ConstructPlainObject(&result, nullptr, nullptr, 0, nullptr);
    ZrObjectBase* object = result.obj;
    const RValue* given = Arg(argc, args, 0);
    if (RValue_Kind(given) == KIND_UNSET)
    {
        JS_ThrowReferenceError("Trying to find a constructor which does not exist");
        return;
    }
    ScopedRValue made;
    const RValue* constructor = ConstructorValue(given, &made.v);
    CScriptRef* function = FunctionObject(constructor);
    if (function == nullptr)
    {
        RuntimeError("Trying to construct something that isn't a function");
        return;
    }
    object->m_prototype = function->m_constructPrototype;
    GC_WriteBarrier(object, object->m_prototype);
    GCOwnerScope owner(object);
    function->m_boundSelf.obj = object;
    GC_WriteBarrier(function, object);
    if (function->m_script != nullptr)
        object->m_className = function->m_script->m_name;
    if ((function->m_flags & OBJECT_FLAG_CONSTRUCTOR) == 0)
    {
        // Returns only while errors are captured (a watch of the debugger):
        // the function is not called then either.
        RuntimeError("target function for 'new' must be a constructor");
        return;
    }

    const int32_t count = argc > 1 ? argc - 1 : 0;
    RValue* inlinePointers[kInlineArgumentPointers];
    RValue** pointers = inlinePointers;
    if (count > kInlineArgumentPointers)
        pointers = static_cast<RValue**>(MemAllocNoClear(sizeof(RValue*) * size_t(count)));
    if (pointers == nullptr)
        return;
    struct FreePointers
    {
        RValue** p;
        RValue** keep;
        ~FreePointers()
        {
            if (p != keep)
                MemFree(p);
        }
    } freePointers{pointers, inlinePointers};
    for (int32_t i = 0; i < count; ++i)
        pointers[i] = &args[i + 1];
    RValue method;
    RValue_SetObject(&method, function);
    ScopedRValue ignored;
    // The constructor runs through a door: the new struct is the result
    // (a root while the builtin runs), the function and the arguments are
    // the caller's.
    const CodeDoor construction;
    VM_CallMethod(object, SelfObject(self), &ignored.v, count, &method, pointers);
}

void JS_NewArrayLiteral(RValue* result, CInstance* self, int argc, RValue* args)
{
    // A literal of few elements needs no owner scopes: its array is fresh,
    // has no owner and claims none for the arrays it takes.
    if (RefDynamicArrayOfRValue* array = NewInlineArrayOfValues(args, argc))
    {
        result->arr = array;
        result->flags = 0;
        result->kind = KIND_ARRAY;
        return;
    }
    result->arr = NewArrayObject();
    result->flags = 0;
    result->kind = KIND_ARRAY;
    const int64_t savedOwner = CurrentArrayOwner;
    CurrentArrayOwner = 0;
    struct RestoreOwner
    {
        int64_t owner;
        ~RestoreOwner() { CurrentArrayOwner = owner; }
    } restore{savedOwner};
    GCOwnerScope owner(SelfObject(self));
    ArraySetNewElements(result, args, argc, SelfObject(self));
}

void F_NewTXSArray(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    (void)other;
    RValue_Free(&result);
    JS_NewArrayLiteral(&result, self, argc, args);
}

namespace
{
// Copies a literal's value into the fresh struct's new member cell (which
// holds nothing to release): what RValue_Copy does with the struct as the
// current owner, without the owner stack.
inline void CopyLiteralValue(ZrObjectBase* object, RValue* cell, const RValue* value)
{
    const uint32_t kind = RValue_Kind(value);
    cell->kind = value->kind;
    if (kind == KIND_ARRAY && value->arr != nullptr)
    {
        // RValue_Copy's array copy with the owner it would find: one more
        // reference, the running code's claim, the struct's barrier.
        RefDynamicArrayOfRValue* array = value->arr;
        cell->arr = array;
        array->AddRef();
        if (array->owner == 0)
            array->owner = CurrentArrayOwner;
        GC_WriteBarrier(object, array);
    }
    else if (kind == KIND_OBJECT)
    {
        cell->obj = value->obj;
        GC_WriteBarrier(object, value->obj);
    }
    else if (RValue_IsRefKind(kind))
    {
        CopyValuePayload(cell, value); // a string's reference (or a null array)
    }
    else
    {
        cell->i64 = value->i64;
    }
    cell->flags = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;
}
// Where a literal's member id goes in the fresh struct's map: a new cell,
// or the cell of the same name earlier in the literal, whose value the
// later one replaces (released here). Null when no cell could be had.
inline RValue* LiteralCell(MemberMap* members, int32_t id)
{
    RValue* cell = members->Count() != 0 ? members->Find(id) : nullptr;
    if (cell != nullptr)
    {
        RValue_Free(cell);
        return cell;
    }
    return members->Add(id);
}

// The fresh struct's member map (made here, or an empty one kept from a
// retired struct).
inline MemberMap* LiteralMembers(ZrObjectBase* object)
{
    if (object->m_members == nullptr)
        object->m_members = new MemberMap;
    return object->m_members;
}

// Moves a literal's argument into the fresh struct's new member cell: what
// CopyLiteralValue and then the argument's release leave, without the
// reference counted up and down again (a string's or an array's reference
// passes to the cell). The argument holds nothing of its own afterwards.
inline void TakeLiteralValue(ZrObjectBase* object, RValue* cell, RValue* value)
{
    const uint32_t kind = RValue_Kind(value);
    if (kind == KIND_STRING || (kind == KIND_ARRAY && value->arr != nullptr))
    {
        cell->kind = value->kind;
        cell->i64 = value->i64;
        if (kind == KIND_ARRAY)
        {
            RefDynamicArrayOfRValue* array = value->arr;
            if (array->owner == 0)
                array->owner = CurrentArrayOwner;
            GC_WriteBarrier(object, array);
        }
        cell->flags = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;
        return;
    }
    CopyLiteralValue(object, cell, value);
    RValue_Free(value);
}

// The members of pairs from `from` on, each value copied: the builtin's
// way, which may meet a name for the first time (or one that is no string
// constant).
void CopyLiteralMembers(ZrObjectBase* object, MemberMap* members, int from, int argc, RValue* args)
{
    for (int i = from; i + 1 < argc; i += 2)
    {
        int32_t id = CachedLiteralMemberId(&args[i]);
        if (id < 0)
        {
            // A name not cached may raise an error, whose handler runs
            // script code: it finds the struct as the owner of what it
            // stores, as a lean builtin must leave it.
            GCOwnerScope owner(object);
            id = LiteralMemberIdOf(args, i);
            if (id < 0)
                continue;
        }
        if (RValue* cell = LiteralCell(members, id))
            CopyLiteralValue(object, cell, &args[i + 1]);
    }
}

} // namespace

void JS_NewStructLiteral(RValue* result, CInstance* self, int argc, RValue* args)
{
    (void)self;
    ConstructPlainObject(result, nullptr, nullptr, 0, nullptr);
    if (argc >= 2)
        CopyLiteralMembers(result->obj, LiteralMembers(result->obj), 0, argc, args);
}

int JS_TakeStructLiteral(RValue* result, int argc, RValue* args)
{
    ConstructPlainObject(result, nullptr, nullptr, 0, nullptr);
    if (argc < 2)
        return 0;
    ZrObjectBase* object = result->obj;
    MemberMap* members = LiteralMembers(object);
    // Names that are constants met before (which hold no reference to give
    // back): nothing can raise an error or run code while their values are
    // moved.
    int i = 0;
    for (; i + 1 < argc; i += 2)
    {
        const int32_t id = CachedLiteralMemberId(&args[i]);
        if (id < 0)
            break;
        if (RValue* cell = LiteralCell(members, id))
            TakeLiteralValue(object, cell, &args[i + 1]);
        else
            RValue_Free(&args[i + 1]);
    }
    if (i == argc)
        return argc;
    // From the first other name on (or a name without its value), the
    // builtin's copies: the arguments taken so far hold nothing any more,
    // whatever the error that may follow does with the stack.
    for (int k = 0; k < i; ++k)
        RValue_SetUndefined(&args[k]);
    CopyLiteralMembers(object, members, i, argc, args);
    return i;
}

void F_NewObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    (void)other;
    RValue_Free(&result);
    JS_NewStructLiteral(&result, self, argc, args);
}

void F_NewProperty(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    (void)self;
    (void)other;
    ZrObjectBase* pair = AllocObject(2, KIND_UNSET, OBJECT_KIND_ACCESSOR);
    pair->m_prototype = nullptr;
    // Member 0 the getter (argument 1), member 1 the setter (argument 0).
    const RValue* functions[2] = {Arg(argc, args, 1), Arg(argc, args, 0)};
    for (int32_t i = 0; i < 2; ++i)
    {
        RValue* cell = pair->GetOrCreateMember(i);
        if (cell == nullptr)
            continue;
        if (RValue_Kind(functions[i]) == KIND_OBJECT && functions[i]->obj != nullptr)
        {
            cell->obj = functions[i]->obj;
            cell->flags = 0;
            cell->kind = KIND_ACCESSOR;
            GC_WriteBarrier(pair, functions[i]->obj);
        }
        else
        {
            RValue_SetUndefined(cell);
        }
    }
    RValue_Free(&result);
    RValue_SetObject(&result, pair);
}

void F_CopyStatic(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    (void)result;
    (void)other;
    if (argc < 1)
        return;
    // (Read before anything is looked up: a game file can name this call
    // too, with a struct whose valueOf runs here.)
    int32_t index = BuiltinReadArg<int32_t>(args, 0);
    if (index >= VM_SCRIPT_INDEX_BASE)
        index -= VM_SCRIPT_INDEX_BASE;
    CScript* script = Script_Get(index);
    CCode* code = script != nullptr ? script->GetCode() : nullptr;
    ZrObjectBase* statics = code != nullptr ? code->m_staticStruct : nullptr;
    ZrObjectBase* object = SelfObject(self);
    if (statics == nullptr || object == nullptr || object->m_prototype == nullptr)
        return;
    ZrObjectBase* prototype = object->m_prototype;
    const RValue* marker = prototype->PeekMember(JS_STATICS_MARKER_ID);
    if (marker != nullptr && RValue_Kind(marker) != KIND_UNSET)
        return;
    CopyStaticMembers(object, prototype, statics);
}

// --- Scope references ---

void F_This(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    RValue_Free(&result);
    RValue_SetObject(&result, SelfObject(self));
}

void F_Other(RValue& result, CInstance*, CInstance* other, int, RValue*)
{
    RValue_Free(&result);
    RValue_SetObject(&result, SelfObject(other));
}

void F_Global(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_Free(&result);
    RValue_SetObject(&result, g_pGlobalObject);
}

void F_Null(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_Free(&result);
    result.kind = KIND_NULL;
}

void F_NullObject(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_Free(&result);
    RValue_SetObject(&result, nullptr);
}

void F_GetInstance(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    ZrObjectBase* instance = nullptr;
    // (The target read before it is looked up, as CopyStatic's index.)
    if (argc >= 1)
    {
        const int32_t target = BuiltinReadArg<int32_t>(args, 0);
        instance = FindTargetInstance(SelfObject(self), SelfObject(other), target);
    }
    RValue_Free(&result);
    RValue_SetObject(&result, instance);
}

// --- Output of the test harness ---

void F_Print(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    (void)result;
    // The text is written as it is, never read as a format.
    g_pMainLog->Output("%s", argc >= 1 ? BuiltinReadArg<const char*>(args, 0) : "");
}

void F_Fail(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    (void)result;
    RuntimeErrorText(argc >= 1 ? BuiltinReadArg<const char*>(args, 0) : "");
}

// --- Operators ---

void F_TypeOf(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const RValue* v = Arg(argc, args, 0);
    const char* name = "[[unknown]]";
    switch (RValue_Kind(v))
    {
    case KIND_REAL:
    case KIND_INT32:
    case KIND_INT64:
        name = "number";
        break;
    case KIND_STRING:
        name = "string";
        break;
    case KIND_UNDEFINED:
    case KIND_UNSET:
        name = "undefined";
        break;
    case KIND_OBJECT:
        name = v->obj != nullptr && v->obj->m_kind == OBJECT_KIND_SCRIPTREF ? "function" : "object";
        break;
    case KIND_NULL:
        name = "object";
        break;
    case KIND_BOOL:
        name = "boolean";
        break;
    default:
        break;
    }
    SetStringValue(&result, name);
}

void F_New(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    (void)other;
    const RValue* constructor = Arg(argc, args, 0);
    if (argc >= 1 && RValue_Kind(constructor) == KIND_OBJECT)
    {
        CScriptRef* function = FunctionObject(constructor);
        if (function == nullptr)
        {
            RuntimeError("Trying to construct something that isn't a function");
            return;
        }
        if (function->m_construct == nullptr)
        {
            RuntimeError("Trying to construct something that does not have a constructor");
            return;
        }
        GCOwnerScope owner(function);
        RValue_Free(&result);
        function->m_construct(&result, function, SelfObject(self), argc - 1, args + 1);
        return;
    }
    if (RValue_Kind(constructor) == KIND_UNSET)
        JS_ThrowReferenceError("Trying to find a constructor which does not exist");
    else
        RuntimeError("Trying to construct something which isn't an object");
}

void F_Delete(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc >= 1)
        RValue_Free(&args[0]);
    RValue_Free(&result);
}

void F_InstanceOf(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const RValue* constructor = Arg(argc, args, 0);
    const RValue* value = Arg(argc, args, 1);
    if (RValue_Kind(value) == KIND_UNSET)
    {
        JS_ThrowReferenceError("lhs of instanceof does not exist");
        return;
    }
    if (RValue_Kind(constructor) == KIND_UNSET)
    {
        JS_ThrowReferenceError("rhs of instanceof does not exist");
        return;
    }
    RValue_Free(&result);
    RValue_SetBool(&result, false);
    if (RValue_Kind(constructor) != KIND_OBJECT)
    {
        RuntimeError("Trying to look for instances of something which isn't an object");
        return;
    }
    if (constructor->obj == nullptr)
        return;
    CScriptRef* function = FunctionObject(constructor);
    if (function == nullptr)
    {
        RuntimeError("Trying to find instances of something which isn't a function (2)");
        return;
    }
    if (function->m_instanceOf == nullptr)
    {
        RuntimeError("Trying to find instances of something which isn't a function (1)");
        return;
    }
    const int answer = function->m_instanceOf(function, value);
    if (answer == 2)
        RuntimeError("Left-hand side of instanceof is not an object");
    else if (answer == 1)
        RValue_SetBool(&result, true);
}

void JS_InitBuiltins()
{
    RegisterBuiltin("@@NewTXSObject@@", F_NewTXSObject, 0);
    RegisterBuiltinWithFlags("@@NewTXSArray@@", F_NewTXSArray, 0, BUILTIN_FLAG_LEAN_CALL);
    RegisterBuiltin("@@This@@", F_This, 0);
    RegisterBuiltin("@@Global@@", F_Global, 0);
    RegisterBuiltin("@@try_hook@@", F_TryHook, 2);
    RegisterBuiltin("@@try_unhook@@", F_TryUnhook, 0);
    RegisterBuiltin("@@throw@@", F_Throw, 1);
    RegisterBuiltin("@@finish_catch@@", F_FinishCatch, 0);
    RegisterBuiltin("@@finish_finally@@", F_FinishFinally, 0);
    RegisterBuiltin("$PRINT", F_Print, 1);
    RegisterBuiltin("$FAIL", F_Fail, 1);
    RegisterBuiltin("$ERROR", F_Fail, 1);
    RegisterBuiltin("ERROR", F_Fail, 1);
    RegisterBuiltin("testFailed", F_Fail, 1);
    RegisterBuiltin("@@typeof@@", F_TypeOf, 1);
    RegisterBuiltin("@@new@@", F_New, 1);
    RegisterBuiltin("@@delete@@", F_Delete, 1);
    RegisterBuiltin("exception_unhandled_handler", F_ExceptionUnhandledHandler, 1);
    RegisterBuiltin("@@instanceof@@", F_InstanceOf, 2);
    RegisterBuiltin("@@Null@@", F_Null, 0);
    RegisterBuiltin("@@NullObject@@", F_NullObject, 0);
    RegisterBuiltin("@@Other@@", F_Other, 0);
    RegisterBuiltin("@@GetInstance@@", F_GetInstance, 1);
    RegisterBuiltin("@@GlobalScope@@", F_Global, 0);
    RegisterBuiltinWithFlags("@@NewObject@@", F_NewObject, 0, BUILTIN_FLAG_LEAN_CALL);
    RegisterBuiltin("@@NewProperty@@", F_NewProperty, 0);
    RegisterBuiltin("@@CopyStatic@@", F_CopyStatic, 1);
}
