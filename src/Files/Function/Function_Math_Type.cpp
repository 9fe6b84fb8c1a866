// The kind tests, the method builtins, zrAsm, typeof and instanceof.
//
// Only KIND_OBJECT values are ever taken for objects here: a KIND_PTR value
// may have been made from any number or text (ptr), so none of these
// builtins looks behind one.

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_InstanceLookup.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_Math.h"
#include "Files/Code/Code_VMGameData.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstring>

namespace
{

constexpr int32_t kScriptIdBase = FUNCTION_INDEX_SCRIPT_BASE;
// Function indices with this bit name nothing a method can be made of.
constexpr int32_t kFunctionIndexFlag = 0x1000000;

// The kind tests answer with a real.
double Truth(bool b)
{
    return b ? 1.0 : 0.0;
}

// The method object a value holds, or null.
CScriptRef* MethodOf(const RValue* v)
{
    if (RValue_Kind(v) != KIND_OBJECT || v->obj == nullptr || v->obj->m_kind != OBJECT_KIND_SCRIPTREF)
        return nullptr;
    return static_cast<CScriptRef*>(v->obj);
}

bool IsNumberKind(uint32_t kind)
{
    return kind == KIND_REAL || kind == KIND_INT32 || kind == KIND_INT64 || kind == KIND_BOOL;
}

// --- Kind tests ---

template <uint32_t Kind> double IsKind(const RValue& v)
{
    return Truth(v.kind == Kind);
}

double IsNumeric(const RValue& v)
{
    return Truth(IsNumberKind(RValue_Kind(&v)));
}

// A 4x4 matrix value, or an array of exactly 16 numbers (bools do not count).
double IsMatrix(const RValue& v)
{
    if (v.kind == KIND_VEC44)
        return Truth(true);
    bool matrix = false;
    if (v.kind == KIND_ARRAY && v.arr != nullptr && v.arr->length == 16 && v.arr->items != nullptr)
    {
        matrix = true;
        for (int32_t i = 0; i < 16 && matrix; ++i)
        {
            const uint32_t kind = RValue_Kind(&v.arr->items[i]);
            matrix = kind == KIND_REAL || kind == KIND_INT32 || kind == KIND_INT64;
        }
    }
    return Truth(matrix);
}

// Any object but an instance: plain structs, and also method values and
// weak references.
double IsStruct(const RValue& v)
{
    return Truth(v.kind == KIND_OBJECT && v.obj != nullptr && v.obj->m_kind != OBJECT_KIND_INSTANCE);
}

double IsMethod(const RValue& v)
{
    return Truth(MethodOf(&v) != nullptr);
}

// The argument read as a number with errors suppressed: what cannot be read
// reads as 0. Both error flags are as they were afterwards, also when the
// conversion raises.
double QuietNumber(const RValue* args)
{
    struct Restore
    {
        bool suppressed = g_bErrorsSuppressed;
        bool raised = g_bErrorRaised;
        bool (*caught)() = g_ErrorCaughtByCode;
        ~Restore()
        {
            g_bErrorsSuppressed = suppressed;
            g_bErrorRaised = raised;
            g_ErrorCaughtByCode = caught;
        }
    } restore;
    // Quiet also where a try around would catch the error.
    g_bErrorsSuppressed = true;
    g_ErrorCaughtByCode = nullptr;
    return GetArgReal(args, 0);
}

// The argument read so, in the argument phase (a struct's valueOf runs
// there).
struct QuietReal
{
    double value;
};

} // namespace

template <> struct BuiltinArgReader<QuietReal>
{
    static QuietReal Read(RValue* a, int i) { return QuietReal{QuietNumber(&a[i])}; }
};

namespace
{

double IsNaN(QuietReal v)
{
    return Truth(std::isnan(v.value));
}

double IsInfinity(QuietReal v)
{
    return Truth(std::isinf(v.value));
}

// --- zrAsm ---

// What zrAsm reads its text into; nothing is assembled from it.
struct AsmRecord
{
    char* text;
    int32_t length;
    void* blocks;
};

void ZrAsm(const char* text)
{
    AsmRecord record{DuplicateString(text), 0, nullptr};
    record.length = record.text != nullptr ? int32_t(strlen(record.text)) : 0;
    MemFree(record.text);
}

// --- Methods ---

// The routine a method runs natively: the compiled function of a script
// without bytecode, or a builtin.
const void* NativeRoutineOf(const CScriptRef* method)
{
    if (method->m_nativePtrArgs != nullptr)
        return reinterpret_cast<const void*>(method->m_nativePtrArgs);
    return reinterpret_cast<const void*>(method->m_native);
}

// method(self, function): a new method value, or undefined when the
// function names nothing a method can be made of.
// Each argument is read by its kind; an instance that is not found is
// reported before the function is read.
void Method(BuiltinCall& call, BuiltinLazyArg<ObjectOrTarget> owner, const RValue& functionArg)
{
    RValue& result = call.result;
    ZrObjectBase* bound = nullptr;
    if (RValue_Kind(&owner.Value()) != KIND_UNDEFINED)
    {
        const ObjectOrTarget named = owner.Get();
        bound = named.object;
        if (!named.isObject)
        {
            bound = FindTargetInstance(SelfObject(call.self), SelfObject(call.other), named.target);
            if (bound == nullptr && named.target != VM_TARGET_STATIC)
            {
                RuntimeError("Unable to find instance for id %d", named.target);
                return;
            }
        }
    }

    CScript* script = nullptr;
    if (RValue_Kind(&functionArg) == KIND_OBJECT)
    {
        const CScriptRef* function = MethodOf(&functionArg);
        if (function == nullptr)
            return;
        script = function->m_script;
        if (script == nullptr)
            script = Script_FindByFunction(NativeRoutineOf(function));
    }
    else
    {
        // (Not an object: its conversion runs no game code.)
        const int32_t index = GetArgInt32(call.args, 1);
        if (index >= 0 && index < Builtin_Count())
        {
            BuiltinEntry* entry = nullptr;
            BuiltinFn fn = nullptr;
            int registered = 0;
            GetBuiltinEntry(index, &entry, &fn, &registered);
            // A builtin is returned as its function object, not bound.
            ZrObjectBase* function = NewNativeFunction(fn, registered, false);
            static_cast<CScriptRef*>(function)->m_nativeArgc = registered;
            RValue_SetObject(&result, function);
            return;
        }
        if ((index & kFunctionIndexFlag) != 0)
            return;
        script = index >= kScriptIdBase ? Script_Get(index - kScriptIdBase) : Script_FindByCodeIndex(index);
    }
    if (script == nullptr)
        return;
    Script_MakeMethod(script, bound, &result);
}

// A value that is no method leaves the result as it was.
void MethodGetIndex(BuiltinCall& call, const RValue& value)
{
    CScriptRef* method = MethodOf(&value);
    if (method == nullptr)
        return;
    RValue_SetReal(&call.result, double(Method_GetFunctionIndex(method)));
}

// An unbound method, or a value that is none, leaves the result as it was.
void MethodGetSelf(BuiltinCall& call, const RValue& value)
{
    CScriptRef* method = MethodOf(&value);
    if (method == nullptr || method->m_boundSelf.kind != KIND_OBJECT || method->m_boundSelf.obj == nullptr)
        return;
    ZrObjectBase* bound = method->m_boundSelf.obj;
    if (bound->m_kind == OBJECT_KIND_INSTANCE)
        RValue_SetReal(&call.result, double(Instance_GetId(bound)));
    else
        RValue_Copy(&call.result, &method->m_boundSelf);
}

// --- Type names ---

void Typeof(BuiltinCall& call, const RValue& value)
{
    if (RValue_Kind(&value) == KIND_UNSET)
    {
        RuntimeError("typeof : argument is unset");
        return;
    }
    SetStringValue(&call.result, ValueKindName(&value));
}

// The class name of a plain struct as scripts see it: compiled constructor
// names lose their "txs_Script_" prefix, anonymous struct literals are
// "struct".
const char* StructClassName(const ZrObjectBase* object)
{
    const char* name = object->m_className;
    if (name == nullptr)
        return object == g_pGlobalObject ? "global" : "<unknown>";
    if (strncmp(name, "txs_Script", 10) == 0)
        name += name[10] != '\0' ? 11 : 10;
    if (strncmp(name, "___struct___", 12) == 0)
        return "struct";
    return name;
}

void F_Instanceof(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc != 1)
    {
        RuntimeError("too many arguments to instanceof");
        return;
    }
    const RValue& v = args[0];
    if (RValue_Kind(&v) != KIND_OBJECT || v.obj == nullptr)
        return;
    const char* name = nullptr;
    switch (v.obj->m_kind)
    {
    case OBJECT_KIND_STRUCT:
        name = StructClassName(v.obj);
        break;
    case OBJECT_KIND_INSTANCE:
        name = "instance";
        break;
    case OBJECT_KIND_ACCESSOR:
        name = "accessor";
        break;
    case OBJECT_KIND_SCRIPTREF:
        name = "function";
        break;
    case OBJECT_KIND_WEAKREF:
        name = "weakref";
        break;
    default:
        return;
    }
    SetStringValue(&result, name);
}

} // namespace

int Method_GetFunctionIndex(ZrObjectBase* object)
{
    if (object == nullptr || object->m_kind != OBJECT_KIND_SCRIPTREF)
        return -1;
    const CScriptRef* method = static_cast<const CScriptRef*>(object);
    if (method->m_script != nullptr || method->m_nativePtrArgs != nullptr)
    {
        const void* routine = reinterpret_cast<const void*>(method->m_nativePtrArgs);
        for (int32_t i = Script_Count() - 1; i >= 0; --i)
        {
            const CScript* script = Script_Get(i);
            if (script == nullptr)
                continue;
            const bool matches = script->GetCode() != nullptr
                                     ? script == method->m_script
                                     : routine != nullptr && script->m_compiled != nullptr &&
                                           script->m_compiled->function == routine;
            if (matches)
                return kScriptIdBase + i;
        }
        return -1;
    }
    if (method->m_native == nullptr)
        return -1;
    for (int i = Builtin_Count() - 1; i >= 0; --i)
    {
        BuiltinEntry* entry = nullptr;
        BuiltinFn fn = nullptr;
        int registered = 0;
        GetBuiltinEntry(i, &entry, &fn, &registered);
        if (fn == method->m_native)
            return i;
    }
    return -1;
}

void Math_RegisterTypeFunctions()
{
    RegisterBuiltin("is_bool", Builtin_Bind<IsKind<KIND_BOOL>>, 1);
    RegisterBuiltin("is_real", Builtin_Bind<IsKind<KIND_REAL>>, 1);
    RegisterBuiltin("is_numeric", Builtin_Bind<IsNumeric>, 1);
    RegisterBuiltin("is_string", Builtin_Bind<IsKind<KIND_STRING>>, 1);
    RegisterBuiltin("is_array", Builtin_Bind<IsKind<KIND_ARRAY>>, 1);
    RegisterBuiltin("is_undefined", Builtin_Bind<IsKind<KIND_UNDEFINED>>, 1);
    RegisterBuiltin("is_int32", Builtin_Bind<IsKind<KIND_INT32>>, 1);
    RegisterBuiltin("is_int64", Builtin_Bind<IsKind<KIND_INT64>>, 1);
    RegisterBuiltin("is_ptr", Builtin_Bind<IsKind<KIND_PTR>>, 1);
    RegisterBuiltin("is_vec3", Builtin_Bind<IsKind<KIND_VEC3>>, 1);
    RegisterBuiltin("is_vec4", Builtin_Bind<IsKind<KIND_VEC4>>, 1);
    RegisterBuiltin("is_matrix", Builtin_Bind<IsMatrix>, 1);
    RegisterBuiltin("is_struct", Builtin_Bind<IsStruct>, 1);
    RegisterBuiltin("zrAsm", Builtin_Bind<ZrAsm>, 1);
    RegisterBuiltin("method", Builtin_Bind<Method>, 2);
    RegisterBuiltin("method_get_index", Builtin_Bind<MethodGetIndex>, 1);
    RegisterBuiltin("method_get_self", Builtin_Bind<MethodGetSelf>, 1);
    RegisterBuiltin("is_method", Builtin_Bind<IsMethod>, 1);
    RegisterBuiltin("is_nan", Builtin_Bind<IsNaN>, 1);
    RegisterBuiltin("is_infinity", Builtin_Bind<IsInfinity>, 1);
    RegisterBuiltin("typeof", Builtin_Bind<Typeof>, 1);
    RegisterBuiltin("instanceof", F_Instanceof, 1);
}
