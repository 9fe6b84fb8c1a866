// Reading numbers from text the same way whatever the process locale is:
// game data, save files and settings always write '.' as the decimal point.
#pragma once

// strtod in the C locale, whatever the process locale is.
double Text_StrToD(const char* text, char** end);
