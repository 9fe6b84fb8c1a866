// The alarm builtins (alarm_set, alarm_get), registered with the misc family.
#pragma once

void Misc_RegisterAlarmFunctions();
