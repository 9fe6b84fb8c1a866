// Distances, directions and dot products in the room's coordinates (y points
// down, so a direction of 90 points up the screen), angle_difference, and
// the weak-reference builtins.
//
// Most of the geometry is computed in single precision with pi as the float
// 3.1415927, as games expect the results of those builtins to the last bit;
// the plain dot products are taken in double precision.

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_WeakRef.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_Math.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{

constexpr float kPiF = 3.1415927f;

void SetReal(RValue& result, double d)
{
    RValue_SetReal(&result, d);
}

// --- Geometry ---

double PointDistance(float x1, float y1, float x2, float y2)
{
    const float dx = x2 - x1;
    const float dy = y2 - y1;
    return double(sqrtf(dy * dy + dx * dx));
}

double PointDistance3D(float x1, float y1, float z1, float x2, float y2, float z2)
{
    const float dx = x2 - x1;
    const float dy = y2 - y1;
    const float dz = z2 - z1;
    return double(sqrtf(dz * dz + (dy * dy + dx * dx)));
}

// 0 <= d < 360, counter-clockwise on the screen from the positive x axis.
double PointDirection(float x1, float y1, float x2, float y2)
{
    const float dx = x2 - x1;
    const float dy = y2 - y1;
    float d;
    if (dx != 0.0f || std::isnan(dx))
    {
        const float e = atan2f(dy, dx) * 180.0f / kPiF;
        d = e > 0.0f ? 360.0f - e : -e;
    }
    else if (dy > 0.0f)
    {
        d = 270.0f;
    }
    else if (dy < 0.0f)
    {
        d = 90.0f;
    }
    else
    {
        d = 0.0f;
    }
    return double(d);
}

// A value whose fractional part is below 1e-4 in magnitude becomes its
// integer part, so that lengths along the axes come out whole.
float SnapToWhole(float c)
{
    float whole;
    const float fraction = modff(c, &whole);
    return fabsf(fraction) < 1e-4f ? whole : c;
}

double LengthdirX(float length, float direction)
{
    return double(SnapToWhole(cosf(direction * kPiF / 180.0f) * length));
}

double LengthdirY(float length, float direction)
{
    return double(SnapToWhole(-(sinf(direction * kPiF / 180.0f) * length)));
}

double DotProduct(double x1, double y1, double x2, double y2)
{
    return x1 * x2 + y1 * y2;
}

double DotProduct3D(double x1, double y1, double z1, double x2, double y2, double z2)
{
    return x1 * x2 + y1 * y2 + z1 * z2;
}

// A zero vector gives NaN (0 / 0).
double DotProductNormalised(float x1, float y1, float x2, float y2)
{
    const float lengths = sqrtf(x1 * x1 + y1 * y1) * sqrtf(x2 * x2 + y2 * y2);
    return double((x1 * x2 + y1 * y2) / lengths);
}

double DotProduct3DNormalised(float x1, float y1, float z1, float x2, float y2, float z2)
{
    const float lengths = sqrtf(x1 * x1 + y1 * y1 + z1 * z1) * sqrtf(x2 * x2 + y2 * y2 + z2 * z2);
    return double((x1 * x2 + y1 * y2 + z1 * z2) / lengths);
}

// In [-180, 180) for finite input. Registered with one argument; a call
// without the second reports it missing.
double AngleDifference(float a, float b)
{
    return double(fmodf(fmodf(a - b, 360.0f) + 540.0f, 360.0f) - 180.0f);
}

// --- Weak references ---

// The weak reference a value holds, or null: only KIND_OBJECT values are
// looked into.
const CWeakRef* WeakRefOf(const RValue* v)
{
    if (RValue_Kind(v) != KIND_OBJECT || v->obj == nullptr || v->obj->m_kind != OBJECT_KIND_WEAKREF)
        return nullptr;
    return static_cast<const CWeakRef*>(v->obj);
}

void F_WeakRefCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc != 1)
    {
        RuntimeError("incorrect number of arguments to weak_ref_create");
        return;
    }
    if (RValue_Kind(&args[0]) != KIND_OBJECT || args[0].obj == nullptr)
    {
        RuntimeError("invalid argument passed to weak_ref_create");
        return;
    }
    ZrObjectBase* target = args[0].obj;
    CWeakRef* weakRef = new CWeakRef();
    weakRef->SetTarget(target);
    target->AddWeakRef(weakRef);
    RValue_SetObject(&result, weakRef);
}

void F_WeakRefAlive(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc != 1)
    {
        RuntimeError("incorrect number of arguments to weak_ref_alive");
        return;
    }
    if (const CWeakRef* weakRef = WeakRefOf(&args[0]))
        RValue_SetBool(&result, weakRef->Target() != nullptr);
}

// (array, start = 0, count = length): true when a weak reference among the
// elements start .. start + count - 1 (clipped to the array) still has its
// target; undefined when the range is empty or holds anything but weak
// references.
void F_WeakRefAnyAlive(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 1 || argc > 3)
    {
        RuntimeError("incorrect number of arguments to weak_ref_any_alive");
        return;
    }
    if (RValue_Kind(&args[0]) != KIND_ARRAY)
    {
        RuntimeError("first argument to weak_ref_any_alive is not an array");
        return;
    }
    const RefDynamicArrayOfRValue* array = args[0].arr;
    if (array == nullptr || array->items == nullptr)
    {
        RuntimeError("array passed to weak_ref_any_alive is invalid");
        return;
    }
    const int64_t length = array->length;
    const int64_t start = argc > 1 ? GetArgInt32(args, 1) : 0;
    const int64_t count = argc > 2 ? GetArgInt32(args, 2) : length;
    const int64_t first = std::max<int64_t>(start, 0);
    if (first >= length)
        return;
    const int64_t n = start + count < length ? count + std::min<int64_t>(start, 0) : length - first;
    if (n < 1)
        return;
    bool allWeak = true;
    bool alive = false;
    for (int64_t i = first; i < first + n; ++i)
    {
        const CWeakRef* weakRef = WeakRefOf(&array->items[i]);
        if (weakRef == nullptr)
            allWeak = false;
        else if (weakRef->Target() != nullptr)
            alive = true;
    }
    if (allWeak)
        RValue_SetBool(&result, alive);
}

} // namespace

void Math_RegisterGeometryFunctions()
{
    RegisterBuiltin("point_distance", Builtin_Bind<PointDistance>, 4);
    RegisterBuiltin("point_direction", Builtin_Bind<PointDirection>, 4);
    RegisterBuiltin("lengthdir_x", Builtin_Bind<LengthdirX>, 2);
    RegisterBuiltin("lengthdir_y", Builtin_Bind<LengthdirY>, 2);
    RegisterBuiltin("point_distance_3d", Builtin_Bind<PointDistance3D>, 6);
    RegisterBuiltin("dot_product", Builtin_Bind<DotProduct>, 4);
    RegisterBuiltin("dot_product_normalised", Builtin_Bind<DotProductNormalised>, 4);
    RegisterBuiltin("dot_product_normalized", Builtin_Bind<DotProductNormalised>, 4);
    RegisterBuiltin("dot_product_3d", Builtin_Bind<DotProduct3D>, 6);
    RegisterBuiltin("dot_product_3d_normalised", Builtin_Bind<DotProduct3DNormalised>, 6);
    RegisterBuiltin("dot_product_3d_normalized", Builtin_Bind<DotProduct3DNormalised>, 6);
}

void Math_RegisterAngleAndWeakRefFunctions()
{
    RegisterBuiltin("angle_difference", Builtin_Bind<AngleDifference>, 1);
    RegisterBuiltin("weak_ref_create", F_WeakRefCreate, 1);
    RegisterBuiltin("weak_ref_alive", F_WeakRefAlive, 1);
    RegisterBuiltin("weak_ref_any_alive", F_WeakRefAnyAlive, -1);
}
