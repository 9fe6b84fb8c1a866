// The misc builtin family and the time-zone mode of the date builtins.
#pragma once

// Registers the builtins of the misc family in their table order.
void InitMiscFunctions();

// The date builtins (date_current_datetime to date_get_timezone), one
// contiguous run of the misc family's table; InitMiscFunctions calls it at
// their place.
void Misc_RegisterDateFunctions();

// True when dates are taken apart and built in UTC (date_set_timezone with a
// non-zero value); local time otherwise, which is the setting at start.
bool Date_UseUTC();
