// The maths, conversion and string builtins, and the math epsilon that the
// interpreter's number comparisons and the trigonometric builtins share.
#pragma once

// Initially 0.00001; set by math_set_epsilon, read through Math_GetEpsilon
// (the interpreter's comparisons read the variable itself).
extern double g_MathEpsilon;
double Math_GetEpsilon();
// (x * pi) / 180 with pi = 3.141592653589793.
double Math_DegToRad(double x);

// Registers the builtins of the maths family in their table order.
void InitMathFunctions();

// The string builtins (string_format to string_hash_to_newline), one
// contiguous run of the maths family's table; InitMathFunctions calls it at
// their place.
void Math_RegisterStringFunctions();
