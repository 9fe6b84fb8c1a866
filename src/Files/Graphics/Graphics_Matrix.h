// Matrix4x4, the one matrix type of the engine: 16 floats, row-major
// (element m[4r + c] is row r, column c), used with row vectors. A point
// p = (x, y, z, 1) is transformed as p x M, so transforms compose left to
// right (world x view x projection) and the translation is the last row
// (m[12], m[13], m[14]). Projections are left-handed with depth 0 to 1;
// angles are in degrees unless a name says otherwise. These 64 bytes are
// also what programs receive in tx_Matrices and what scripts exchange.
#pragma once

struct Vector3
{
    float x, y, z;
};

struct Matrix4x4
{
    float m[16];

    float& At(int row, int column) { return m[4 * row + column]; }
    float At(int row, int column) const { return m[4 * row + column]; }

    void SetIdentity();

    // result = a x b. Safe when result is a or b.
    static void Multiply(Matrix4x4& result, const Matrix4x4& a, const Matrix4x4& b);
    // The same product with vector instructions.
    static void MultiplyFast(Matrix4x4& result, const Matrix4x4& a, const Matrix4x4& b);

    // Inverts in place; false, leaving the matrix as it was, when the
    // determinant is exactly 0.
    bool Invert();

    // A view from eye towards target (left-handed: +z looks from the eye to
    // the target).
    void SetLookAt(const Vector3& eye, const Vector3& target, const Vector3& up);
    // Each sets the identity when a size (or far - near) is 0. A negative
    // height flips the y axis.
    void SetOrthographic(float width, float height, float nearPlane, float farPlane);
    // Perspective from the size of the view at the near plane.
    void SetPerspective(float width, float height, float nearPlane, float farPlane);
    void SetPerspectiveFOV(float fovRadians, float aspect, float nearPlane, float farPlane);
    void SetRotationX(float degrees);
    void SetRotationY(float degrees);
    void SetRotationZ(float degrees);
    // Normalises the axis in place (the caller sees it normalised).
    void SetRotationAxis(Vector3& axis, float degrees);
};

// Degrees to radians as the engine converts them.
constexpr float kDegreesToRadians = 0.017453292f;
