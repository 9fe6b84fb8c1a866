// The "3D.." group: the GPU state, light and flush builtins, and the matrix
// builtins among them.
#pragma once

struct Matrix4x4;
struct RValue;

// Registers the group in its order, then sets slot 0 of the matrix stack to
// the identity.
void Init3DFunctions();
// The sixteen matrix_* builtins, in their order (called by Init3DFunctions).
void Matrix_RegisterBuiltins();

// A matrix of a script: an array of at least 16 elements, converted element
// by element to single precision. False (m untouched) for any other value.
bool Matrix_FromValue(const RValue& value, Matrix4x4& m);
// result (fresh) becomes an array of the 16 elements.
void Matrix_ToValue(RValue& result, const Matrix4x4& m);
// result (fresh) becomes an array of count reals.
void Graphics_RealArray(RValue& result, const double* values, int count);
