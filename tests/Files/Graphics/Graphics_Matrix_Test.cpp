// Matrix4x4 against GLM. Our matrices are row-major and used with row vectors
// (p x M); GLM's are column-major and used with column vectors (M x p). The
// same transform therefore has the same 16 floats in memory in both, so each
// operation is compared with GLM's left-handed, depth 0..1 counterpart
// element by element. Our rotations about the x, y and z axes turn the other
// way to GLM's rotate (and to our own rotation about an axis).
#include "Files/Graphics/Graphics_Matrix.h"

#include <gtest/gtest.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <cstring>
#include <random>

namespace
{

// The tolerance is relative for elements larger than 1 and absolute for smaller ones. The check
// stops at the first element that is out of range and names it, so a failure shows which of the 16
// floats to look at.
testing::AssertionResult SameAsGlm(const Matrix4x4& ours, const glm::mat4& theirs, float tolerance = 1e-5f)
{
    const float* g = glm::value_ptr(theirs);
    for (int i = 0; i < 16; ++i)
    {
        // Floats lose absolute precision as they grow. With the default 1e-5, a GLM value of 16000
        // allows a difference of 0.16, while 0.5 allows 1e-5.
        const float scale = std::max(1.0f, std::fabs(g[i]));
        if (std::fabs(ours.m[i] - g[i]) > tolerance * scale)
            return testing::AssertionFailure()
                   << "element " << i << " is " << ours.m[i] << ", GLM gives " << g[i];
    }
    return testing::AssertionSuccess();
}

// p x M for the point (x, y, z, 1).
glm::vec4 Transform(const Matrix4x4& m, float x, float y, float z)
{
    // Each result component is the vector's dot product with one column of M. The fourth row is
    // added unscaled because w is 1 on input. The result is not divided by its w, so callers that
    // need that do it themselves.
    glm::vec4 r;
    for (int c = 0; c < 4; ++c)
        r[c] = x * m.At(0, c) + y * m.At(1, c) + z * m.At(2, c) + m.At(3, c);
    return r;
}

// A plain copy with no transpose, because both libraries keep the same transform in the same
// memory order.
Matrix4x4 FromGlm(const glm::mat4& g)
{
    Matrix4x4 m;
    memcpy(m.m, glm::value_ptr(g), sizeof m.m);
    return m;
}

// The generator is taken by reference so that each call continues its sequence. Passed by value,
// two calls in a row would return equal matrices.
Matrix4x4 RandomMatrix(std::mt19937& random)
{
    std::uniform_real_distribution<float> value(-10.0f, 10.0f);
    Matrix4x4 m;
    for (float& f : m.m)
        f = value(random);
    return m;
}

constexpr float kRadians = kDegreesToRadians;

} // namespace

TEST(Matrix4x4, LookAtMatchesGlmLeftHanded)
{
    struct Case
    {
        glm::vec3 eye, target, up;
    };
    // The third up vector is neither of unit length nor at right angles to the line of sight, so
    // the basis has to be rebuilt from it. The fourth looks straight along z with up tilted to
    // about (-0.48, 0.88, 0), a roll of half a radian.
    const Case cases[] = {
        {{320, 240, -16000}, {320, 240, 0}, {0, 1, 0}},
        {{0, 0, 0}, {1, 2, 3}, {0, 1, 0}},
        {{5, -3, 8}, {-2, 4, 1}, {0.3f, 0.9f, 0.1f}},
        {{100, 50, -10}, {100, 50, 0}, {std::sin(-0.5f), std::cos(-0.5f), 0}},
        {{1, 1, 1}, {0, 0, 0}, {0, 0, 5}}, // an up vector that is not unit length
    };
    for (const Case& c : cases)
    {
        Matrix4x4 m;
        m.SetLookAt({c.eye.x, c.eye.y, c.eye.z}, {c.target.x, c.target.y, c.target.z},
                    {c.up.x, c.up.y, c.up.z});
        EXPECT_TRUE(SameAsGlm(m, glm::lookAtLH(c.eye, c.target, c.up), 1e-4f));
    }
}

TEST(Matrix4x4, ProjectionsMatchGlmLeftHandedDepthZeroToOne)
{
    struct Case
    {
        float w, h, n, f;
    };
    // The negative height in the second case swaps the top and bottom edges, which flips the sign
    // of the y scale.
    const Case cases[] = {
        {640, 480, 1, 32000}, {640, -480, 1, 32000}, {2, 2, 0.1f, 100}, {1920, 1080, 10, 500}};
    for (const Case& c : cases)
    {
        Matrix4x4 ortho;
        ortho.SetOrthographic(c.w, c.h, c.n, c.f);
        // Our setter takes a size centred on the axis, GLM takes the edges. A width of 640 becomes
        // -320 to 320, and a height of -480 becomes a bottom of 240 and a top of -240.
        EXPECT_TRUE(SameAsGlm(ortho, glm::orthoLH_ZO(-c.w / 2, c.w / 2, -c.h / 2, c.h / 2, c.n, c.f)));
        Matrix4x4 perspective;
        perspective.SetPerspective(c.w, c.h, c.n, c.f);
        // Width and height are the size of the view at the near plane, which is what GLM's frustum
        // edges describe too.
        EXPECT_TRUE(
            SameAsGlm(perspective, glm::frustumLH_ZO(-c.w / 2, c.w / 2, -c.h / 2, c.h / 2, c.n, c.f)));
    }
    // These angles are in radians, unlike the degrees that the rotation setters take. The middle
    // one is 60 degrees.
    const float fovs[] = {0.5f, 1.0471976f, 2.0f};
    for (float fov : fovs)
    {
        Matrix4x4 m;
        m.SetPerspectiveFOV(fov, 16.0f / 9.0f, 0.5f, 1000.0f);
        EXPECT_TRUE(SameAsGlm(m, glm::perspectiveLH_ZO(fov, 16.0f / 9.0f, 0.5f, 1000.0f)));
    }
}

TEST(Matrix4x4, DegenerateProjectionsAreTheIdentity)
{
    Matrix4x4 identity;
    identity.SetIdentity();
    Matrix4x4 m;
    // One case each for zero width, zero height and equal near and far planes. Each of them would
    // put a zero in a divisor of the projection.
    const float sizes[][4] = {{0, 480, 1, 100}, {640, 0, 1, 100}, {640, 480, 5, 5}};
    for (const auto& s : sizes)
    {
        // The fill makes any element the setter fails to write show up. Without it, the identity
        // left by the previous call could pass for a fresh result.
        memset(m.m, 0x7F, sizeof m.m);
        m.SetPerspective(s[0], s[1], s[2], s[3]);
        EXPECT_EQ(0, memcmp(m.m, identity.m, sizeof m.m));
        memset(m.m, 0x7F, sizeof m.m);
        m.SetOrthographic(s[0], s[1], s[2], s[3]);
        EXPECT_EQ(0, memcmp(m.m, identity.m, sizeof m.m));
    }
    m.SetPerspectiveFOV(0.0f, 1.0f, 1.0f, 10.0f);
    EXPECT_EQ(0, memcmp(m.m, identity.m, sizeof m.m));
    m.SetPerspectiveFOV(1.0f, 0.0f, 1.0f, 10.0f);
    EXPECT_EQ(0, memcmp(m.m, identity.m, sizeof m.m));
}

TEST(Matrix4x4, TheBackBufferProjectionCentresTheViewAndTurnsYDownwards)
{
    Matrix4x4 view, projection, both;
    // The eye stands 16000 in front of the plane z = 0, so with depths from 1 to 32000 that plane
    // falls near the middle of the range.
    view.SetLookAt({320, 240, -16000}, {320, 240, 0}, {0, 1, 0});
    projection.SetOrthographic(640, -480, 1, 32000);
    Matrix4x4::Multiply(both, view, projection);
    const glm::vec4 centre = Transform(both, 320, 240, 0);
    EXPECT_NEAR(centre.x / centre.w, 0.0f, 1e-6f);
    EXPECT_NEAR(centre.y / centre.w, 0.0f, 1e-6f);
    // Room y grows downwards: a lower point has a smaller clip y, and the
    // room's top-left corner is the top-left of clip space.
    EXPECT_LT(Transform(both, 320, 300, 0).y, 0.0f);
    // Worked through: x is (0 - 320) * 2 / 640 = -1, and y is (0 - 240) * 2 / -480 = 1.
    const glm::vec4 corner = Transform(both, 0, 0, 0);
    EXPECT_NEAR(corner.x, -1.0f, 1e-5f);
    EXPECT_NEAR(corner.y, 1.0f, 1e-5f);
}

TEST(Matrix4x4, AxisRotationsMatchGlmWithTheOppositeAngle)
{
    const float angles[] = {0.0f, 30.0f, 90.0f, -45.0f, 270.0f, 123.4f};
    for (float a : angles)
    {
        Matrix4x4 x, y, z;
        x.SetRotationX(a);
        y.SetRotationY(a);
        z.SetRotationZ(a);
        // The setters take degrees and GLM takes radians, hence the conversion. The minus sign
        // carries the opposite direction of turn.
        EXPECT_TRUE(SameAsGlm(x, glm::rotate(glm::mat4(1.0f), -a * kRadians, glm::vec3(1, 0, 0))));
        EXPECT_TRUE(SameAsGlm(y, glm::rotate(glm::mat4(1.0f), -a * kRadians, glm::vec3(0, 1, 0))));
        EXPECT_TRUE(SameAsGlm(z, glm::rotate(glm::mat4(1.0f), -a * kRadians, glm::vec3(0, 0, 1))));
    }
    Matrix4x4 z90;
    z90.SetRotationZ(90.0f);
    // Transforming (1, 0, 0) picks out row 0, which is (cos 90, -sin 90), so the point goes to (0,
    // -1).
    const glm::vec4 p = Transform(z90, 1, 0, 0);
    EXPECT_NEAR(p.x, 0.0f, 1e-6f);
    EXPECT_NEAR(p.y, -1.0f, 1e-6f);
}

TEST(Matrix4x4, RotationAboutAnAxisMatchesGlmAndNormalisesTheCallersAxis)
{
    struct Case
    {
        Vector3 axis;
        float degrees;
    };
    const Case cases[] = {{{0, 0, 2}, 90}, {{1, 1, 0}, 45}, {{0.2f, -0.7f, 0.4f}, 200}, {{3, 0, 0}, -60}};
    // The case is copied because SetRotationAxis writes the normalised axis back into its
    // argument, and the table is const.
    for (Case c : cases)
    {
        const glm::vec3 unit = glm::normalize(glm::vec3(c.axis.x, c.axis.y, c.axis.z));
        Matrix4x4 m;
        m.SetRotationAxis(c.axis, c.degrees);
        // The caller's own vector must have changed: (0, 0, 2) comes back as (0, 0, 1).
        EXPECT_NEAR(c.axis.x, unit.x, 1e-6f);
        EXPECT_NEAR(c.axis.y, unit.y, 1e-6f);
        EXPECT_NEAR(c.axis.z, unit.z, 1e-6f);
        EXPECT_TRUE(SameAsGlm(m, glm::rotate(glm::mat4(1.0f), c.degrees * kRadians, unit)));
    }
    // About z it turns the opposite way to SetRotationZ: m[0][1] is sin(a).
    Vector3 axis = {0, 0, 2};
    Matrix4x4 about, z;
    about.SetRotationAxis(axis, 30.0f);
    z.SetRotationZ(30.0f);
    EXPECT_NEAR(about.At(0, 1), std::sin(30.0f * kRadians), 1e-6f);
    EXPECT_NEAR(about.At(0, 1), -z.At(0, 1), 1e-6f);
}

TEST(Matrix4x4, ProductsMatchGlmAndMayOverwriteAnOperand)
{
    std::mt19937 random(7);
    for (int i = 0; i < 20; ++i)
    {
        const Matrix4x4 a = RandomMatrix(random), b = RandomMatrix(random);
        glm::mat4 ga, gb;
        // 64 bytes are the 16 floats of a matrix.
        memcpy(glm::value_ptr(ga), a.m, 64);
        memcpy(glm::value_ptr(gb), b.m, 64);
        // a x b applies a first: GLM writes that as b * a.
        Matrix4x4 product, fast;
        Matrix4x4::Multiply(product, a, b);
        Matrix4x4::MultiplyFast(fast, a, b);
        EXPECT_TRUE(SameAsGlm(product, gb * ga));
        EXPECT_TRUE(SameAsGlm(fast, gb * ga));
        Matrix4x4 inPlace = a;
        Matrix4x4::Multiply(inPlace, inPlace, b);
        // Multiply must give the same bits whether or not the output is also an operand.
        // MultiplyFast is held only to the tolerance below, in place or not.
        EXPECT_EQ(0, memcmp(inPlace.m, product.m, 64));
        inPlace = a;
        Matrix4x4::MultiplyFast(inPlace, inPlace, b);
        EXPECT_TRUE(SameAsGlm(inPlace, gb * ga));
    }
}

TEST(Matrix4x4, InversionMatchesGlm)
{
    std::mt19937 random(11);
    for (int i = 0; i < 20; ++i)
    {
        Matrix4x4 m = RandomMatrix(random);
        glm::mat4 g;
        // GLM's copy is taken first, because Invert replaces the matrix it is called on.
        memcpy(glm::value_ptr(g), m.m, 64);
        ASSERT_TRUE(m.Invert());
        // The tolerance is a hundred times the default, since dividing by a small determinant
        // magnifies rounding errors.
        EXPECT_TRUE(SameAsGlm(m, glm::inverse(g), 1e-3f));
    }
    // A view and projection pair comes back to the identity.
    Matrix4x4 view, inverse, product;
    view.SetLookAt({12, -7, -30}, {2, 5, 1}, {0, 1, 0});
    inverse = view;
    ASSERT_TRUE(inverse.Invert());
    Matrix4x4::Multiply(product, view, inverse);
    EXPECT_TRUE(SameAsGlm(product, glm::mat4(1.0f)));
}

TEST(Matrix4x4, ASingularMatrixIsRefusedAndLeftAsItWas)
{
    std::mt19937 random(3);
    Matrix4x4 zeroRow = RandomMatrix(random);
    // A row or column of zeros makes the determinant zero, as every product in its expansion has a
    // factor from that line.
    zeroRow.At(2, 0) = zeroRow.At(2, 1) = zeroRow.At(2, 2) = zeroRow.At(2, 3) = 0.0f;
    Matrix4x4 zeroColumn = RandomMatrix(random);
    for (int r = 0; r < 4; ++r)
        zeroColumn.At(r, 1) = 0.0f;
    Matrix4x4 zero{};
    for (Matrix4x4 m : {zeroRow, zeroColumn, zero})
    {
        // Invert must decide before it writes: the bytes after a refusal are compared with this
        // copy.
        const Matrix4x4 before = m;
        EXPECT_FALSE(m.Invert());
        EXPECT_EQ(0, memcmp(before.m, m.m, 64));
    }
    // A translation inverts to the opposite translation.
    Matrix4x4 t = FromGlm(glm::translate(glm::mat4(1.0f), glm::vec3(100, 50, 0)));
    ASSERT_TRUE(t.Invert());
    EXPECT_FLOAT_EQ(t.m[12], -100.0f);
    EXPECT_FLOAT_EQ(t.m[13], -50.0f);
}
