// alarm_set and alarm_get: an instance's alarms.
#include "Files/Function/Function_Alarm.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Object/Instance_Class.h"

namespace
{

bool AlarmIndexValid(int32_t index)
{
    return index >= 0 && index < INSTANCE_ALARM_COUNT;
}

void F_AlarmSet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<2> pad;
    args = pad.Get(args, argc);
    const int32_t index = GetArgInt32(args, 0);
    const int32_t value = GetArgInt32(args, 1);
    if (self != nullptr && AlarmIndexValid(index))
        self->m_alarms[index] = value;
    RValue_SetUndefined(&result);
}

void F_AlarmGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    const int32_t index = GetArgInt32(args, 0);
    RValue_SetReal(&result, self != nullptr && AlarmIndexValid(index) ? self->m_alarms[index] : -1.0);
}

} // namespace

void Misc_RegisterAlarmFunctions()
{
    RegisterBuiltin("alarm_set", F_AlarmSet, 2);
    RegisterBuiltin("alarm_get", F_AlarmGet, 1);
}
