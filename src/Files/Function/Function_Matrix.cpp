/*
 * Gives scripts their matrix builtins: reading and installing the current matrices, building,
 * multiplying and applying them, and working a matrix stack. A script matrix is an array of 16
 * numbers, which Convert turns into a Matrix4x4 of floats and MatrixValue turns back into a new
 * array. Builtins that take a matrix test the array's kind and length before they convert it,
 * because converting can run script code through valueOf. Refused input raises a runtime error and
 * gives undefined or changes nothing. The stack builtins share g_MatrixStack, whose top is the
 * index of the current slot rather than a count.
 */
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GCHeld.h"
#include "Files/Function/Function_Graphics3D.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Script3D.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"

#include <cmath>

void Graphics_RealArray(RValue& result, const double* values, int count)
{
    RefDynamicArrayOfRValue* array = NewArrayObject();
    // The fields are written directly, so whatever result held before is not released here; pass a
    // value that owns nothing. A count of 0 leaves an empty array.
    result.arr = array;
    result.flags = 0;
    result.kind = KIND_ARRAY;
    for (int i = 0; i < count; ++i)
    {
        RValue element;
        RValue_SetReal(&element, values[i]);
        array->Append(&element);
    }
}

void Matrix_ToValue(RValue& result, const Matrix4x4& m)
{
    double values[16];
    // Element i goes to index i, so the translation of a built matrix ends up at indices 12 to 14
    // of the script array. Widening float to double is exact.
    for (int i = 0; i < 16; ++i)
        values[i] = double(m.m[i]);
    Graphics_RealArray(result, values, 16);
}

namespace
{

const RefDynamicArrayOfRValue* ArrayOf(const RValue& value)
{
    // The pointer is borrowed from the value. Null stands both for another kind and for an array
    // value without an array, so callers need one test only.
    return RValue_Kind(&value) == KIND_ARRAY ? value.arr : nullptr;
}

bool HasSixteen(const RefDynamicArrayOfRValue* array)
{
    // Longer arrays pass here and their extra elements are ignored, unlike in the builtins that
    // insist on a length of exactly 16.
    return array != nullptr && array->items != nullptr && array->length >= 16;
}

// The first 16 of the values (missing ones are 0) as a matrix, read from
// copies made plain: an element's conversion runs its valueOf, which may
// change this array or another one (the second matrix of a product), so
// every copy is made before the first converts.
void Convert(const RValue* values, int32_t count, Matrix4x4& m)
{
    // The count is clipped to 16, so an array of 20 has only its first 16 elements copied. With a
    // count of 3, m[3] to m[15] become 0, including the diagonal.
    BuiltinPlainArgs<16> elements(values, count < 16 ? count : 16);
    for (int i = 0; i < 16; ++i)
    {
        if (i >= elements.Count())
        {
            m.m[i] = 0.0f;
            continue;
        }
        const RValue& e = elements.Args()[i];
        m.m[i] = float(RValue_Kind(&e) == KIND_REAL ? e.real : ValueToReal(&e));
    }
}
void Convert(const RefDynamicArrayOfRValue* array, Matrix4x4& m)
{
    // The array is dereferenced unchecked, so callers must have ruled out null first.
    Convert(array->items, array->length, m);
}

RValue MatrixValue(const Matrix4x4& m)
{
    RValue v;
    Matrix_ToValue(v, m);
    return v;
}

bool MatrixType(int32_t type)
{
    // The cast turns negative types into large numbers (-1 becomes 4294967295), so one comparison
    // refuses everything outside 0 to 2.
    if (uint32_t(type) > 2)
    {
        RuntimeError("Illegal matrix type");
        return false;
    }
    return true;
}

RValue MatrixGet(int32_t type)
{
    RValue none;
    RValue_SetUndefined(&none);
    if (!MatrixType(type))
        return none;
    Matrix4x4 m;
    Graphics_GetMatrix(type, m);
    return MatrixValue(m);
}

void MatrixSet(BuiltinCall& call, int32_t type)
{
    if (!MatrixType(type))
        return;
    if (call.argc < 2)
        return; // nothing to install; the missing matrix is not read
    const RefDynamicArrayOfRValue* array = ArrayOf(call.args[1]);
    if (array == nullptr)
    {
        RuntimeError("Illegal argument type, expecting matrix");
        return;
    }
    // A length of 17 is refused as well as one of 15. This runs before Convert, so a refused array
    // runs no valueOf and leaves the installed matrix alone.
    if (array->length != 16 || array->items == nullptr)
    {
        RuntimeError("Illegal matrix");
        return;
    }
    Matrix4x4 m;
    Convert(array, m);
    if (type == MATRIX_WORLD)
        GR_InvalidateCullBounds();
    Graphics_SetMatrix(type, m);
}

RValue BuildIdentity()
{
    Matrix4x4 m;
    m.SetIdentity();
    return MatrixValue(m);
}

// Ry(yrot) x Rx(xrot) x Rz(zrot), columns scaled, then the translation.
Matrix4x4 Build(float x, float y, float z, float xr, float yr, float zr, float xs, float ys, float zs)
{
    const float cx = std::cos(xr * kDegreesToRadians);
    const float sx = std::sin(xr * kDegreesToRadians);
    const float cy = std::cos(yr * kDegreesToRadians);
    const float sy = std::sin(yr * kDegreesToRadians);
    const float cz = std::cos(zr * kDegreesToRadians);
    const float sz = std::sin(zr * kDegreesToRadians);
    Matrix4x4 m;
    // Each scale multiplies one column, that is one output axis, so it acts after the rotation.
    // With zrot 90, xscale 2 and the rest plain, m[4] is 1 * 1 * 2 = 2, and TransformVertex takes
    // (0, 1, 0) to (2, 0, 0), up to rounding.
    m.m[0] = (cy * cz + sx * sy * sz) * xs;
    m.m[1] = (sx * sy * cz - cy * sz) * ys;
    m.m[2] = sy * cx * zs;
    m.m[3] = 0.0f;
    m.m[4] = cx * sz * xs;
    m.m[5] = cx * cz * ys;
    m.m[6] = -sx * zs;
    m.m[7] = 0.0f;
    m.m[8] = (cy * sx * sz - sy * cz) * xs;
    m.m[9] = (sy * sz + sx * cy * cz) * ys;
    m.m[10] = cx * cy * zs;
    m.m[11] = 0.0f;
    // The translation is not multiplied by the scales, so a scaled object still lands exactly at
    // x, y, z.
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    m.m[15] = 1.0f;
    return m;
}

RValue MatrixBuild(BuiltinCall& call)
{
    RValue none;
    RValue_SetUndefined(&none);
    if (call.argc != 9)
    {
        RuntimeError("Illegal argument count or type");
        return none;
    }
    // All nine arguments are made plain before the first is read as a float. Their order is
    // position, rotation in degrees, then scale.
    BuiltinPlainArgs<9> plain(call.args, 9);
    float f[9];
    for (int i = 0; i < 9; ++i)
        f[i] = GetArgFloat(plain.Args(), i);
    return MatrixValue(Build(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]));
}

RValue BuildLookAt(float xf, float yf, float zf, float xt, float yt, float zt, float xu, float yu, float zu)
{
    Vector3 from{xf, yf, zf};
    Vector3 to{xt, yt, zt};
    Vector3 up{xu, yu, zu};
    Matrix4x4 m;
    m.SetLookAt(from, to, up);
    return MatrixValue(m);
}

RValue BuildOrtho(float w, float h, float n, float f)
{
    Matrix4x4 m;
    m.SetOrthographic(w, h, n, f);
    return MatrixValue(m);
}

RValue BuildPerspective(float w, float h, float n, float f)
{
    // Only exact zero is refused, negative zero included; negative sizes go on to SetPerspective.
    if (w == 0.0f || h == 0.0f)
    {
        RuntimeError("matrix_build_projection_perspective() - can't have width or height of zero");
        RValue none;
        RValue_SetUndefined(&none);
        return none;
    }
    Matrix4x4 m;
    m.SetPerspective(w, h, n, f);
    return MatrixValue(m);
}

RValue BuildPerspectiveFov(float fov, float aspect, float n, float f)
{
    if (fov == 0.0f || aspect == 0.0f)
    {
        RuntimeError("matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
        RValue none;
        RValue_SetUndefined(&none);
        return none;
    }
    Matrix4x4 m;
    // Scripts give the angle in degrees and SetPerspectiveFOV gets radians: 90 becomes about
    // 1.5708.
    m.SetPerspectiveFOV(fov * kDegreesToRadians, aspect, n, f);
    return MatrixValue(m);
}

RValue MatrixMultiply(BuiltinCall& call)
{
    RValue none;
    RValue_SetUndefined(&none);
    if (call.argc != 2)
    {
        RuntimeError("Illegal argument count expected 2 got %d", call.argc);
        return none;
    }
    const RefDynamicArrayOfRValue* a = ArrayOf(call.args[0]);
    const RefDynamicArrayOfRValue* b = ArrayOf(call.args[1]);
    if (a == nullptr || b == nullptr)
    {
        RuntimeError("Illegal argument type expected array");
        return none;
    }
    if (a->length != 16 || b->length != 16 || a->items == nullptr || b->items == nullptr)
    {
        RuntimeError("Illegal matrix expected array with 16 elements");
        return none;
    }
    // (Both matrices' elements copied before either converts.)
    GCHeldValues<32> both;
    // The first matrix takes slots 0 to 15 and the second 16 to 31. Converting straight from b
    // would let a valueOf in a change b's elements before they are read.
    both.AddCopies(a->items, 16);
    both.AddCopies(b->items, 16);
    Matrix4x4 ma;
    Matrix4x4 mb;
    // If fewer values were held than expected, a count of 0 gives a zero matrix instead of a read
    // past the held ones.
    Convert(both.Data(), both.Count() >= 16 ? 16 : 0, ma);
    Convert(both.Data() + 16, both.Count() >= 32 ? 16 : 0, mb);
    Matrix4x4 r;
    Matrix4x4::Multiply(r, ma, mb);
    return MatrixValue(r);
}

RValue TransformVertex(const RValue& matrix, float x, float y, float z)
{
    RValue none;
    RValue_SetUndefined(&none);
    const RefDynamicArrayOfRValue* array = ArrayOf(matrix);
    // An array shorter than a matrix is refused rather than read past its end.
    if (!HasSixteen(array))
    {
        RuntimeError("Illegal argument type");
        return none;
    }
    Matrix4x4 m;
    Convert(array, m);
    const float* e = m.m;
    // The point is taken as a row with a fourth component of 1, so the translation counts in full.
    // An identity matrix with 10, 20, 30 at indices 12 to 14 takes (1, 2, 3) to (11, 22, 33). No
    // fourth result is computed and nothing is divided by it.
    const double out[3] = {double(e[0] * x + e[4] * y + e[8] * z + e[12]),
                           double(e[1] * x + e[5] * y + e[9] * z + e[13]),
                           double(e[2] * x + e[6] * y + e[10] * z + e[14])};
    RValue v;
    Graphics_RealArray(v, out, 3);
    return v;
}

void StackPush(BuiltinCall& call)
{
    // Fullness is tested before the argument, so a full stack is reported even when the argument
    // is also wrong.
    if (g_MatrixStack.top >= MatrixStack::kMaxTop)
    {
        RuntimeError("matrix_stack_push() - stack is full");
        return;
    }
    if (call.argc == 0)
    {
        MatrixStack_Push(nullptr);
        return;
    }
    // The argument is tested before the top moves, so a refused matrix
    // leaves the stack as it was.
    const RefDynamicArrayOfRValue* array = ArrayOf(call.args[0]);
    if (array == nullptr)
    {
        RuntimeError("matrix_stack_push() - argument must be matrix");
        return;
    }
    if (array->items == nullptr || array->length != 16)
    {
        RuntimeError("matrix_stack_push() - matrix not valid");
        return;
    }
    Matrix4x4 m;
    Convert(array, m);
    MatrixStack_Push(&m);
}

void StackPop()
{
    MatrixStack_Pop();
}

void StackSet(BuiltinCall& call)
{
    // A wrong argument count is folded into the null case, so args[0] is not read when there are
    // no arguments.
    const RefDynamicArrayOfRValue* array = call.argc == 1 ? ArrayOf(call.args[0]) : nullptr;
    if (array == nullptr)
    {
        RuntimeError("matrix_stack_set() - expects matrix");
        return;
    }
    if (array->items == nullptr || array->length != 16)
    {
        RuntimeError("matrix_stack_set() - Illegal matrix");
        return;
    }
    // (Into the top as it is once the elements are converted.)
    Matrix4x4 m;
    Convert(array, m);
    g_MatrixStack.slots[g_MatrixStack.top] = m;
}

void StackClear()
{
    MatrixStack_Clear();
}

RValue StackTop()
{
    // The script gets a new array, so changing its elements does not change the stack.
    return MatrixValue(g_MatrixStack.slots[g_MatrixStack.top]);
}

double StackIsEmpty()
{
    // Empty means that top is at slot 0. That slot can still be read by StackTop and overwritten
    // by StackSet.
    return g_MatrixStack.top == 0 ? 1.0 : 0.0;
}

} // namespace

// For other native code: a refused value returns false with m untouched and raises no error here,
// so reporting is up to the caller.
bool Matrix_FromValue(const RValue& value, Matrix4x4& m)
{
    const RefDynamicArrayOfRValue* array = ArrayOf(value);
    if (!HasSixteen(array))
        return false;
    Convert(array, m);
    return true;
}

void Matrix_RegisterBuiltins()
{
    // The last number must stay in step with the bound function's script arguments:
    // TransformVertex has 4, the matrix and three coordinates. Functions taking a BuiltinCall read
    // call.args themselves.
    RegisterBuiltin("matrix_get", Builtin_Bind<MatrixGet>, 1);
    RegisterBuiltin("matrix_set", Builtin_Bind<MatrixSet>, 2);
    RegisterBuiltin("matrix_build_identity", Builtin_Bind<BuildIdentity>, 0);
    RegisterBuiltin("matrix_build", Builtin_Bind<MatrixBuild>, 9);
    RegisterBuiltin("matrix_build_lookat", Builtin_Bind<BuildLookAt>, 9);
    RegisterBuiltin("matrix_build_projection_ortho", Builtin_Bind<BuildOrtho>, 4);
    RegisterBuiltin("matrix_build_projection_perspective", Builtin_Bind<BuildPerspective>, 4);
    RegisterBuiltin("matrix_build_projection_perspective_fov", Builtin_Bind<BuildPerspectiveFov>, 4);
    RegisterBuiltin("matrix_multiply", Builtin_Bind<MatrixMultiply>, 2);
    RegisterBuiltin("matrix_transform_vertex", Builtin_Bind<TransformVertex>, 4);
    // matrix_stack_push takes an optional matrix.
    RegisterBuiltin("matrix_stack_push", Builtin_Bind<StackPush>, -1);
    RegisterBuiltin("matrix_stack_pop", Builtin_Bind<StackPop>, 0);
    RegisterBuiltin("matrix_stack_set", Builtin_Bind<StackSet>, 1);
    RegisterBuiltin("matrix_stack_clear", Builtin_Bind<StackClear>, 0);
    RegisterBuiltin("matrix_stack_top", Builtin_Bind<StackTop>, 0);
    RegisterBuiltin("matrix_stack_is_empty", Builtin_Bind<StackIsEmpty>, 0);
}
