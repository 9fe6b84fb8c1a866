/*
 * Builds, multiplies and inverts 4 x 4 transforms, with a few vector helpers behind the view and
 * axis rotation. Each setter replaces the whole matrix, so transforms are combined by multiplying
 * separate matrices, not by calling setters in turn. The projection setters compare their divisors
 * with exactly 0 and fall back to the identity; very small values still go through and give very
 * large elements.
 */
#include "Files/Graphics/Graphics_Matrix.h"

#include <cmath>
#include <cstring>
#include <xmmintrin.h>

namespace
{
Vector3 Sub(const Vector3& a, const Vector3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

Vector3 Cross(const Vector3& a, const Vector3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float Dot(const Vector3& a, const Vector3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// A zero vector stays zero.
Vector3 Normalise(const Vector3& v)
{
    const float length = std::sqrt(Dot(v, v));
    // Avoids dividing by 0, which would spread NaN through a view or rotation matrix.
    if (length == 0.0f)
        return v;
    return {v.x / length, v.y / length, v.z / length};
}

void Zero(Matrix4x4& matrix)
{
    memset(matrix.m, 0, sizeof matrix.m);
}
} // namespace

void Matrix4x4::SetIdentity()
{
    Zero(*this);
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

void Matrix4x4::Multiply(Matrix4x4& result, const Matrix4x4& a, const Matrix4x4& b)
{
    // Built in a local because result may be a or b, whose elements are still being read.
    Matrix4x4 r;
    for (int row = 0; row < 4; ++row)
    {
        for (int column = 0; column < 4; ++column)
        {
            // Row of a times column of b. With a moving x by 3 and b scaling x by 2, element 12 is
            // 3 x 2 + 1 x 0 = 6: the move is scaled because a applies first.
            r.m[4 * row + column] = a.m[4 * row] * b.m[column] + a.m[4 * row + 1] * b.m[4 + column] +
                                    a.m[4 * row + 2] * b.m[8 + column] + a.m[4 * row + 3] * b.m[12 + column];
        }
    }
    result = r;
}

void Matrix4x4::MultiplyFast(Matrix4x4& result, const Matrix4x4& a, const Matrix4x4& b)
{
    // Row r of the product is the sum over k of a[r][k] times row k of b.
    const __m128 b0 = _mm_loadu_ps(b.m);
    // Unaligned loads and stores, since the struct promises only the alignment of a float.
    const __m128 b1 = _mm_loadu_ps(b.m + 4);
    const __m128 b2 = _mm_loadu_ps(b.m + 8);
    const __m128 b3 = _mm_loadu_ps(b.m + 12);
    // Rows wait here until all four are done: storing one early would overwrite rows of a that are
    // still to be read when result is a.
    __m128 rows[4];
    for (int row = 0; row < 4; ++row)
    {
        const float* ar = a.m + 4 * row;
        __m128 sum = _mm_mul_ps(_mm_set1_ps(ar[0]), b0);
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(ar[1]), b1));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(ar[2]), b2));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(ar[3]), b3));
        rows[row] = sum;
    }
    for (int row = 0; row < 4; ++row)
        _mm_storeu_ps(result.m + 4 * row, rows[row]);
}

bool Matrix4x4::Invert()
{
    // The adjugate (transposed cofactors) over the determinant, in double
    // precision.
    double s[16];
    // The copy also keeps the source intact while m is overwritten at the end.
    for (int i = 0; i < 16; ++i)
        s[i] = m[i];
    double inv[16];
    inv[0] = s[5] * s[10] * s[15] - s[5] * s[11] * s[14] - s[9] * s[6] * s[15] + s[9] * s[7] * s[14] +
             s[13] * s[6] * s[11] - s[13] * s[7] * s[10];
    inv[4] = -s[4] * s[10] * s[15] + s[4] * s[11] * s[14] + s[8] * s[6] * s[15] - s[8] * s[7] * s[14] -
             s[12] * s[6] * s[11] + s[12] * s[7] * s[10];
    inv[8] = s[4] * s[9] * s[15] - s[4] * s[11] * s[13] - s[8] * s[5] * s[15] + s[8] * s[7] * s[13] +
             s[12] * s[5] * s[11] - s[12] * s[7] * s[9];
    inv[12] = -s[4] * s[9] * s[14] + s[4] * s[10] * s[13] + s[8] * s[5] * s[14] - s[8] * s[6] * s[13] -
              s[12] * s[5] * s[10] + s[12] * s[6] * s[9];
    inv[1] = -s[1] * s[10] * s[15] + s[1] * s[11] * s[14] + s[9] * s[2] * s[15] - s[9] * s[3] * s[14] -
             s[13] * s[2] * s[11] + s[13] * s[3] * s[10];
    inv[5] = s[0] * s[10] * s[15] - s[0] * s[11] * s[14] - s[8] * s[2] * s[15] + s[8] * s[3] * s[14] +
             s[12] * s[2] * s[11] - s[12] * s[3] * s[10];
    inv[9] = -s[0] * s[9] * s[15] + s[0] * s[11] * s[13] + s[8] * s[1] * s[15] - s[8] * s[3] * s[13] -
             s[12] * s[1] * s[11] + s[12] * s[3] * s[9];
    inv[13] = s[0] * s[9] * s[14] - s[0] * s[10] * s[13] - s[8] * s[1] * s[14] + s[8] * s[2] * s[13] +
              s[12] * s[1] * s[10] - s[12] * s[2] * s[9];
    inv[2] = s[1] * s[6] * s[15] - s[1] * s[7] * s[14] - s[5] * s[2] * s[15] + s[5] * s[3] * s[14] +
             s[13] * s[2] * s[7] - s[13] * s[3] * s[6];
    inv[6] = -s[0] * s[6] * s[15] + s[0] * s[7] * s[14] + s[4] * s[2] * s[15] - s[4] * s[3] * s[14] -
             s[12] * s[2] * s[7] + s[12] * s[3] * s[6];
    inv[10] = s[0] * s[5] * s[15] - s[0] * s[7] * s[13] - s[4] * s[1] * s[15] + s[4] * s[3] * s[13] +
              s[12] * s[1] * s[7] - s[12] * s[3] * s[5];
    inv[14] = -s[0] * s[5] * s[14] + s[0] * s[6] * s[13] + s[4] * s[1] * s[14] - s[4] * s[2] * s[13] -
              s[12] * s[1] * s[6] + s[12] * s[2] * s[5];
    inv[3] = -s[1] * s[6] * s[11] + s[1] * s[7] * s[10] + s[5] * s[2] * s[11] - s[5] * s[3] * s[10] -
             s[9] * s[2] * s[7] + s[9] * s[3] * s[6];
    inv[7] = s[0] * s[6] * s[11] - s[0] * s[7] * s[10] - s[4] * s[2] * s[11] + s[4] * s[3] * s[10] +
             s[8] * s[2] * s[7] - s[8] * s[3] * s[6];
    inv[11] = -s[0] * s[5] * s[11] + s[0] * s[7] * s[9] + s[4] * s[1] * s[11] - s[4] * s[3] * s[9] -
              s[8] * s[1] * s[7] + s[8] * s[3] * s[5];
    inv[15] = s[0] * s[5] * s[10] - s[0] * s[6] * s[9] - s[4] * s[1] * s[10] + s[4] * s[2] * s[9] +
              s[8] * s[1] * s[6] - s[8] * s[2] * s[5];
    // Expansion along the first row: inv[0], inv[4], inv[8] and inv[12] are that row's cofactors,
    // already computed above, so the determinant costs only four products.
    const double det = s[0] * inv[0] + s[1] * inv[4] + s[2] * inv[8] + s[3] * inv[12];
    // Only an exact 0 is refused. A nearly singular matrix is still inverted and may give huge
    // elements.
    if (det == 0.0)
        return false;
    const double scale = 1.0 / det;
    for (int i = 0; i < 16; ++i)
        m[i] = float(inv[i] * scale);
    return true;
}

void Matrix4x4::SetLookAt(const Vector3& eye, const Vector3& target, const Vector3& up)
{
    const Vector3 z = Normalise(Sub(target, eye));
    // Up cross forward gives right: up (0, 1, 0) and forward (0, 0, 1) give (1, 0, 0). When up
    // lies along the view direction the product is zero, Normalise leaves it so, and both x and y
    // vanish from the view.
    const Vector3 x = Normalise(Cross(Normalise(up), z));
    const Vector3 y = Normalise(Cross(z, x));
    // The axes fill the columns, so a row vector times this matrix yields its dot product with
    // each axis. The last row brings the eye to the origin: an eye at (0, 0, -10) looking at (0,
    // 0, 0) gets m[14] = 10, so the target lies at depth 10.
    const float rows[16] = {x.x, y.x, z.x, 0.0f, x.y,          y.y,          z.y,          0.0f,
                            x.z, y.z, z.z, 0.0f, -Dot(x, eye), -Dot(y, eye), -Dot(z, eye), 1.0f};
    memcpy(m, rows, sizeof m);
}

void Matrix4x4::SetOrthographic(float width, float height, float nearPlane, float farPlane)
{
    if (width == 0.0f || height == 0.0f || farPlane - nearPlane == 0.0f)
    {
        SetIdentity();
        return;
    }
    Zero(*this);
    m[0] = 2.0f / width;
    m[5] = 2.0f / height;
    // Maps the near plane to 0 and the far plane to 1. For planes 1 and 11, m[10] is 0.1 and m[14]
    // is -0.1, so z = 1 gives 0 and z = 11 gives 1.
    m[10] = 1.0f / (farPlane - nearPlane);
    m[14] = nearPlane / (nearPlane - farPlane);
    m[15] = 1.0f;
}

void Matrix4x4::SetPerspective(float width, float height, float nearPlane, float farPlane)
{
    if (width == 0.0f || height == 0.0f || farPlane - nearPlane == 0.0f)
    {
        SetIdentity();
        return;
    }
    Zero(*this);
    m[0] = 2.0f * nearPlane / width;
    m[5] = 2.0f * nearPlane / height;
    // For planes 1 and 11 this is 1.1 and m[14] is -1.1: z = 11 gives 11, which the divide by w =
    // 11 turns into 1, and z = 1 gives 0.
    m[10] = farPlane / (farPlane - nearPlane);
    // Copies z into w for the perspective divide; m[15] must stay 0 for w to be z alone.
    m[11] = 1.0f;
    m[14] = -(nearPlane * farPlane) / (farPlane - nearPlane);
}

void Matrix4x4::SetPerspectiveFOV(float fovRadians, float aspect, float nearPlane, float farPlane)
{
    if (fovRadians == 0.0f || aspect == 0.0f || farPlane - nearPlane == 0.0f)
    {
        SetIdentity();
        return;
    }
    // The angle is the vertical one, and aspect narrows x only. For 90 degrees and aspect 2, t is
    // 1, so m[5] is 1 and m[0] is 0.5.
    const float t = std::tan(fovRadians / 2.0f);
    Zero(*this);
    m[0] = (1.0f / t) / aspect;
    m[5] = 1.0f / t;
    m[10] = farPlane / (farPlane - nearPlane);
    m[11] = 1.0f;
    m[14] = -(nearPlane * farPlane) / (farPlane - nearPlane);
}

void Matrix4x4::SetRotationX(float degrees)
{
    const float a = degrees * kDegreesToRadians;
    const float c = std::cos(a), s = std::sin(a);
    // The identity supplies the untouched axis and the last row; only the four elements of the
    // turning plane follow. At 90 degrees (0, 1, 0) goes to (0, 0, -1).
    SetIdentity();
    m[5] = c;
    m[6] = -s;
    m[9] = s;
    m[10] = c;
}

void Matrix4x4::SetRotationY(float degrees)
{
    const float a = degrees * kDegreesToRadians;
    const float c = std::cos(a), s = std::sin(a);
    // At 90 degrees (1, 0, 0) goes to (0, 0, 1).
    SetIdentity();
    m[0] = c;
    m[2] = s;
    m[8] = -s;
    m[10] = c;
}

void Matrix4x4::SetRotationZ(float degrees)
{
    const float a = degrees * kDegreesToRadians;
    const float c = std::cos(a), s = std::sin(a);
    // At 90 degrees (1, 0, 0) goes to (0, -1, 0).
    SetIdentity();
    m[0] = c;
    m[1] = -s;
    m[4] = s;
    m[5] = c;
}

void Matrix4x4::SetRotationAxis(Vector3& axis, float degrees)
{
    // The formula below holds only for a unit axis. A zero axis stays zero, which leaves a uniform
    // scale by the cosine.
    axis = Normalise(axis);
    const float a = degrees * kDegreesToRadians;
    const float c = std::cos(a), s = std::sin(a), k = 1.0f - c;
    const float x = axis.x, y = axis.y, z = axis.z;
    // About (0, 0, 1) by 90 degrees this takes (1, 0, 0) to (0, 1, 0), the opposite turn to
    // SetRotationZ for the same angle.
    const float rows[16] = {k * x * x + c,
                            k * x * y + z * s,
                            k * x * z - y * s,
                            0.0f,
                            k * x * y - z * s,
                            k * y * y + c,
                            k * y * z + x * s,
                            0.0f,
                            k * x * z + y * s,
                            k * y * z - x * s,
                            k * z * z + c,
                            0.0f,
                            0.0f,
                            0.0f,
                            0.0f,
                            1.0f};
    memcpy(m, rows, sizeof m);
}
