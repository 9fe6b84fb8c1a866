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

void AlarmSet(BuiltinCall& call, int32_t index, int32_t value)
{
    // A call without a self instance, or with an index outside 0 to INSTANCE_ALARM_COUNT - 1, is
    // dropped without an error; the result is undefined either way.
    if (call.self != nullptr && AlarmIndexValid(index))
        call.self->SetAlarm(index, value);
    RValue_SetUndefined(&call.result);
}

double AlarmGet(BuiltinCall& call, int32_t index)
{
    // The same two cases answer -1.0 here, again without an error.
    return call.self != nullptr && AlarmIndexValid(index) ? call.self->GetAlarm(index) : -1.0;
}

} // namespace

void Misc_RegisterAlarmFunctions()
{
    RegisterBuiltin("alarm_set", Builtin_Bind<AlarmSet>, 2);
    RegisterBuiltin("alarm_get", Builtin_Bind<AlarmGet>, 1);
}
