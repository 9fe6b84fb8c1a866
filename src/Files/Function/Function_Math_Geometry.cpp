// Distances, directions and dot products in the room's coordinates (y points
// down, so a direction of 90 points up the screen), angle_difference, the
// weak-reference builtins, and the point and rectangle tests against
// rectangles, triangles and circles.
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
    // (The range made plain before the array is read: a conversion may
    // change what it holds.)
    BuiltinPlainArgs<3> plain(args, argc, 0, BuiltinWant::Int32);
    const RefDynamicArrayOfRValue* array = args[0].arr;
    if (array == nullptr || array->items == nullptr)
    {
        RuntimeError("array passed to weak_ref_any_alive is invalid");
        return;
    }
    const int64_t length = array->length;
    const int64_t start = argc > 1 ? GetArgInt32(plain.Args(), 1) : 0;
    const int64_t count = argc > 2 ? GetArgInt32(plain.Args(), 2) : length;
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

namespace
{

// --- Shape tests ---

float Dot(float ax, float ay, float bx, float by)
{
    return ax * bx + ay * by;
}

// Whether the projections of the rectangle and the triangle onto the axis
// are disjoint.
bool Separates(float ax, float ay, const float (&rect)[8], const float (&tri)[6])
{
    float rmin = INFINITY, rmax = -INFINITY, tmin = INFINITY, tmax = -INFINITY;
    for (int i = 0; i < 4; ++i)
    {
        const float p = Dot(ax, ay, rect[2 * i], rect[2 * i + 1]);
        rmin = std::min(rmin, p);
        rmax = std::max(rmax, p);
    }
    for (int i = 0; i < 3; ++i)
    {
        const float p = Dot(ax, ay, tri[2 * i], tri[2 * i + 1]);
        tmin = std::min(tmin, p);
        tmax = std::max(tmax, p);
    }
    return rmax < tmin || tmax < rmin;
}

// The shape tests answer 0 (outside), 1 (inside) and, for a rectangle,
// 2 (overlapping).

double PointInRectangle(float px, float py, float x1, float y1, float x2, float y2)
{
    return (x1 <= px && px <= x2 && y1 <= py && py <= y2) ? 1.0 : 0.0;
}

double PointInTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3)
{
    return Geom_PointInTriangle(px, py, x1, y1, x2, y2, x3, y3) ? 1.0 : 0.0;
}

double PointInCircle(float px, float py, float cx, float cy, float r)
{
    const float dx = px - cx, dy = py - cy;
    return r >= std::sqrt(dx * dx + dy * dy) ? 1.0 : 0.0;
}

// Whether the source rectangle (a) lies in the destination rectangle (b);
// either may be given by any two opposite corners.
double RectangleInRectangle(float ax1, float ay1, float ax2, float ay2, float bx1, float by1, float bx2, float by2)
{
    const float v[8] = {ax1, ay1, ax2, ay2, bx1, by1, bx2, by2};
    const float sx1 = std::min(v[0], v[2]), sx2 = std::max(v[0], v[2]);
    const float sy1 = std::min(v[1], v[3]), sy2 = std::max(v[1], v[3]);
    const float dx1 = std::min(v[4], v[6]), dx2 = std::max(v[4], v[6]);
    const float dy1 = std::min(v[5], v[7]), dy2 = std::max(v[5], v[7]);
    double answer = 2.0;
    if (sx1 >= dx1 && sx2 <= dx2 && sy1 >= dy1 && sy2 <= dy2)
        answer = 1.0;
    else if (sx2 < dx1 || sx1 > dx2 || sy2 < dy1 || sy1 > dy2)
        answer = 0.0;
    return answer;
}

double RectangleInTriangle(float x1, float y1, float x2, float y2, float tx1, float ty1, float tx2, float ty2,
                           float tx3, float ty3)
{
    const float tri[6] = {tx1, ty1, tx2, ty2, tx3, ty3};
    const float rect[8] = {x1, y1, x2, y1, x2, y2, x1, y2};
    int inside = 0;
    for (int i = 0; i < 4; ++i)
    {
        if (Geom_PointInTriangle(rect[2 * i], rect[2 * i + 1], tri[0], tri[1], tri[2], tri[3], tri[4],
                                 tri[5]))
            ++inside;
    }
    double answer = inside == 4 ? 1.0 : 2.0;
    if (inside == 0)
    {
        bool separated = Separates(1.0f, 0.0f, rect, tri) || Separates(0.0f, 1.0f, rect, tri);
        for (int e = 0; e < 3 && !separated; ++e)
        {
            const float ex = tri[(2 * e + 2) % 6] - tri[2 * e];
            const float ey = tri[(2 * e + 3) % 6] - tri[2 * e + 1];
            separated = Separates(-ey, ex, rect, tri);
        }
        answer = separated ? 0.0 : 2.0;
    }
    return answer;
}

double RectangleInCircle(float x1, float y1, float x2, float y2, float cx, float cy, float r)
{
    const float nx = std::min(x2, std::max(x1, cx));
    const float ny = std::min(y2, std::max(y1, cy));
    const float r2 = r * r;
    auto dist2 = [&](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy); };
    double answer = 0.0;
    if (!(dist2(nx, ny) > r2))
    {
        const bool all =
            dist2(x1, y1) <= r2 && dist2(x2, y1) <= r2 && dist2(x2, y2) <= r2 && dist2(x1, y2) <= r2;
        answer = all ? 1.0 : 2.0;
    }
    return answer;
}

} // namespace

bool Geom_PointInTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3)
{
    const float ax = x3 - x1, ay = y3 - y1;
    const float bx = x2 - x1, by = y2 - y1;
    const float qx = px - x1, qy = py - y1;
    const float aa = Dot(ax, ay, ax, ay);
    const float ab = Dot(ax, ay, bx, by);
    const float ap = Dot(ax, ay, qx, qy);
    const float bb = Dot(bx, by, bx, by);
    const float bp = Dot(bx, by, qx, qy);
    const float k = 1.0f / (aa * bb - ab * ab);
    const float s = (bb * ap - ab * bp) * k;
    const float t = (aa * bp - ab * ap) * k;
    return s >= 0.0f && t >= 0.0f && s + t < 1.0f;
}

void Math_RegisterShapeFunctions()
{
    RegisterBuiltin("point_in_rectangle", Builtin_Bind<PointInRectangle>, 6);
    RegisterBuiltin("point_in_triangle", Builtin_Bind<PointInTriangle>, 8);
    RegisterBuiltin("point_in_circle", Builtin_Bind<PointInCircle>, 5);
    RegisterBuiltin("rectangle_in_rectangle", Builtin_Bind<RectangleInRectangle>, 8);
    RegisterBuiltin("rectangle_in_triangle", Builtin_Bind<RectangleInTriangle>, 10);
    RegisterBuiltin("rectangle_in_circle", Builtin_Bind<RectangleInCircle>, 7);
}
