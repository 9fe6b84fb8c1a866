#include "Files/Function/Function_Script.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GCHeld.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_VMGameData.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"

#include <cstring>

namespace
{

constexpr int32_t kScriptIdBase = 100000;

// Calls builtin index or script id with the arguments into result.
void ExecuteIndex(RValue& result, CInstance* self, CInstance* other, int32_t index, int32_t argc,
                  RValue* args)
{
    // The call's arguments are the current ones while it runs: their count
    // and the array together (a count over the caller's array would let
    // argument reads and a block run from here go past its end).
    VMArgumentsScope current(args, argc);
    // A builtin called from here may be this one again (script_execute_ext
    // of itself peels one level of a nested argument array per call).
    if (!VM_NativeNestingAllowed(VM_CurrentExec != nullptr ? VM_CurrentExec->code : nullptr))
        return;
    if (index >= 0 && index < kScriptIdBase && index < Builtin_Count())
    {
        BuiltinEntry* entry = nullptr;
        BuiltinFn function = nullptr;
        int registered = 0;
        GetBuiltinEntry(index, &entry, &function, &registered);
        if (function != nullptr)
        {
            if (Builtin_ArgumentsSuffice(entry != nullptr ? entry->name : nullptr, registered, argc))
            {
                // The builtin's body holds the door closed under its own
                // name, as a call from the game's code would.
                const CodeDoorClosed body(entry != nullptr ? entry->name : nullptr);
                function(result, self, other, argc, args);
            }
            return;
        }
    }
    else if (index >= kScriptIdBase && Script_Exists(index))
    {
        ScopedRValue scriptResult;
        bool ran = false;
        {
            // The script is what the call is for, and it holds nothing
            // while it runs: a door.
            const CodeDoor script;
            ran = Script_Execute(index, SelfObject(self), SelfObject(other), argc, &scriptResult.v, args);
        }
        if (ran)
        {
            RValue_Free(&result);
            result = scriptResult.v;
            RValue_SetUndefined(&scriptResult.v);
            return;
        }
    }
    RuntimeError("Trying to execute non-existing script.");
}

void F_ScriptExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const bool exists = argc >= 1 && Script_Exists(BuiltinReadArg<int32_t>(args, 0));
    RValue_SetReal(&result, exists ? 1.0 : 0.0);
}

void F_ScriptGetName(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 1)
    {
        SetStringValue(&result, "<unknown>");
        return;
    }
    const RValue* v = &args[0];
    if (RValue_Kind(v) == KIND_OBJECT && v->obj != nullptr && v->obj->m_kind == OBJECT_KIND_SCRIPTREF)
    {
        CScriptRef* method = static_cast<CScriptRef*>(v->obj);
        if (method->m_name == nullptr)
        {
            const void* function = method->m_nativePtrArgs != nullptr
                                       ? reinterpret_cast<const void*>(method->m_nativePtrArgs)
                                       : reinterpret_cast<const void*>(method->m_native);
            if (CScript* script = Script_FindByFunction(function))
                method->m_name = script->m_name;
        }
        if (method->m_name != nullptr)
            SetStringValue(&result, method->m_name);
        return;
    }
    const int32_t index = BuiltinReadArg<int32_t>(args, 0);
    if (index >= kScriptIdBase)
    {
        SetStringValue(&result, Script_GetName(index));
        return;
    }
    if (index >= 0 && index < Builtin_Count())
    {
        BuiltinEntry* entry = nullptr;
        BuiltinFn function = nullptr;
        int registered = 0;
        GetBuiltinEntry(index, &entry, &function, &registered);
        if (entry != nullptr)
        {
            SetStringValue(&result, entry->name);
            return;
        }
    }
    SetStringValue(&result, "<unknown>");
}

void F_ScriptExecute(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (argc < 1)
    {
        RuntimeError("Trying to execute non-existing script.");
        return;
    }
    const int32_t index = BuiltinReadArg<int32_t>(args, 0);
    ExecuteIndex(result, self, other, index, argc - 1, args + 1);
}

void F_ScriptExecuteExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (argc < 1)
    {
        RuntimeError("Trying to execute non-existing script.");
        return;
    }
    // The index, the offset and the count are read before the array is:
    // reading them may run game code that changes it.
    BuiltinPlainArgs<4> plain(args, argc < 4 ? argc : 4, 0,
                              {BuiltinWant::Int32, BuiltinWant::AsIs, BuiltinWant::Int32});
    const int32_t index = GetArgInt32(plain.Args(), 0);
    const int32_t offset = argc >= 3 ? GetArgInt32(plain.Args(), 2) : 0;
    const bool counted = argc >= 4;
    const int32_t wanted = counted ? GetArgInt32(plain.Args(), 3) : 0;
    const RValue* list = argc >= 2 ? &args[1] : nullptr;
    const RefDynamicArrayOfRValue* array =
        list != nullptr && RValue_Kind(list) == KIND_ARRAY ? list->arr : nullptr;
    const int32_t length = array != nullptr ? array->length : 0;
    if (offset < 0 || offset > length)
    {
        RuntimeError("array base offset %d is out of range 0..%d", offset, length);
        return;
    }
    int32_t count = length - offset;
    if (counted && wanted < count)
        count = wanted;
    if (count < 0 || array == nullptr)
        count = 0;
    // The call's own arguments, which its code may leave as the only
    // reference to a value (script_execute_ext(array_sort, holder) whose
    // comparator empties the holder).
    GCHeldValues<> copies(array != nullptr ? array->items + offset : nullptr, count);
    ExecuteIndex(result, self, other, index, copies.Count(), copies.Data());
}

} // namespace

void InitScriptFunctions()
{
    RegisterBuiltin("script_exists", F_ScriptExists, 1);
    RegisterBuiltin("script_get_name", F_ScriptGetName, 1);
    RegisterBuiltin("script_execute", F_ScriptExecute, -1);
    RegisterBuiltin("script_execute_ext", F_ScriptExecuteExt, -1);
}
