/*
 * Gives builtins one number for a target, falling back to the numeric reading when an object is no
 * instance.
 */
#include "Files/Function/Function_Target.h"

#include "Files/Object/Instance_Class.h"

int32_t Function_ArgTarget(const RValue* args, int index)
{
    const RValue& v = args[index];
    if ((v.kind & KIND_MASK) == KIND_OBJECT)
    {
        if (const CInstance* instance = CInstance::From(v.obj))
            return instance->m_id;
    }
    return GetArgInt32(args, index);
}
