// The maths, conversion and string builtins, and the math epsilon that the
// interpreter's number comparisons and the trigonometric builtins share.
#pragma once

#include "Files/Code/Code_Epsilon.h"

// The interpreter's epsilon (g_MathEpsilon), set by math_set_epsilon.
double Math_GetEpsilon();
// (x * pi) / 180 with pi = 3.141592653589793.
double Math_DegToRad(double x);

// Registers the builtins of the maths family in their table order.
void InitMathFunctions();

// Contiguous runs of the maths family's table, each registered by
// InitMathFunctions at its place: the kind tests, method builtins, typeof and
// instanceof (is_bool to instanceof); the array builtins (array_length to
// @@array_set_owner@@); the string builtins (string_format to
// string_hash_to_newline); the geometry builtins (point_distance to
// dot_product_3d_normalized); angle_difference and the weak-reference
// builtins, which close the table.
void Math_RegisterTypeFunctions();
void Math_RegisterArrayFunctions();
void Math_RegisterStringFunctions();
void Math_RegisterGeometryFunctions();
void Math_RegisterAngleAndWeakRefFunctions();

// point_in_rectangle to rectangle_in_circle, which close the game family's
// table.
void Math_RegisterShapeFunctions();

// The point-in-triangle test of point_in_triangle: points on the edges
// through the first corner count as inside, points on the edge from the
// second to the third corner do not.
bool Geom_PointInTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3);

class ZrObjectBase;
// The function index of a method object, as method_get_index gives it:
// 100000 + the script's slot for a script method, the registry index for a
// native function; -1 when nothing matches (or for anything but a method).
int Method_GetFunctionIndex(ZrObjectBase* method);
