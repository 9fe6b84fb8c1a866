// The epsilon of real comparisons. The interpreter owns it: its compare
// instructions read it on every comparison, and math_set_epsilon, the
// trigonometric builtins and the ds comparisons share the same value.
#pragma once

constexpr double kMathEpsilonDefault = 0.00001;
// kMathEpsilonDefault at start and after the interpreter's reset.
extern double g_MathEpsilon;
