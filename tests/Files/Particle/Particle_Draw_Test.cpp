// Particle quads on the recording device: long ranges of particles of
// several types (more than one batch holds, one of them additive) reach GL
// whole, once each, in their draw order and with their own corners and
// colours; a particle without lifetime ends its range in either order; and
// the sine and cosine the drawing and the motion use agree with the
// library's to within one step of a float (nearly always exactly).
#include "Files/Particle/Particle_Internal.h"
#include "Files/Particle/Particle_Main.h"

#include "Files/Code/Code_VMGameData.h"
#include "Files/Graphics/Graphics_BuiltinImage.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Run/Run_Deferred.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

struct Quad
{
    float left, top, right, bottom;
    uint32_t colour;
};

class ParticleQuads : public RecordedGraphics
{
protected:
    void SetUp() override
    {
        RecordedGraphics::SetUp();
        m_v2 = g_GameFile.version2Mode;
        g_GameFile.version2Mode = false;
        BuiltinImage_Init(BuiltinImage_DefaultTable());
        Particle_ResetState();
        Particle_InitShapeTextures();
        Gl().Clear();
    }
    void TearDown() override
    {
        Particle_Shutdown();
        Particle_ResetState();
        Run_ClearDeferredQueues();
        g_GameFile.version2Mode = m_v2;
        RecordedGraphics::TearDown();
    }
    // Every quad drawn since the last call (two triangles each, checked to
    // be one upright rectangle).
    std::vector<Quad> Take()
    {
        Graphics_FlushBatch();
        std::vector<Quad> out;
        for (const GLRecordedDraw& draw : Gl().Draws())
        {
            EXPECT_EQ(draw.count % 6, 0);
            for (int q = 0; q + 6 <= draw.count; q += 6)
            {
                const std::vector<float> a = draw.Floats(GLRecorder::kPositionLocation, q);
                const std::vector<float> c = draw.Floats(GLRecorder::kPositionLocation, q + 2);
                const std::vector<float> f = draw.Floats(GLRecorder::kPositionLocation, q + 5);
                EXPECT_EQ(a, f);
                out.push_back({a.at(0), a.at(1), c.at(0), c.at(1), draw.Word(GLRecorder::kColourLocation, q)});
            }
        }
        Gl().Clear();
        return out;
    }
    int32_t Square(int32_t colour, bool additive)
    {
        const int32_t type = ParticleType_Create();
        ParticleType_SetShape(type, 2);
        ParticleType_SetSize(type, 0.25f, 0.25f, 0, 0);
        ParticleType_SetColour1(type, colour);
        ParticleType_SetBlend(type, additive);
        return type;
    }
    bool m_v2 = false;
};

// Particle k of the long system: its position and its type's colour.
constexpr int32_t kRun = 1000;
constexpr int32_t kParticles = 3 * kRun;
float PositionX(int32_t k)
{
    return float(20 + k % 600);
}
float PositionY(int32_t k)
{
    return float(20 + k / 600 * 3);
}
uint32_t ColourOf(int32_t k)
{
    static const uint32_t colours[3] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
    return colours[k / kRun];
}

void ExpectQuadOf(const Quad& q, int32_t k)
{
    ASSERT_EQ(q.left, PositionX(k) - 8.0f) << k;
    ASSERT_EQ(q.top, PositionY(k) - 8.0f) << k;
    ASSERT_EQ(q.right, PositionX(k) + 8.0f) << k;
    ASSERT_EQ(q.bottom, PositionY(k) + 8.0f) << k;
    ASSERT_EQ(q.colour, ColourOf(k)) << k;
}

TEST_F(ParticleQuads, LongRangesOfSeveralTypesReachTheBatchWholeAndInOrder)
{
    const int32_t system = ParticleSystem_Create(-1, true);
    // Three runs of 1000 particles: red, green (additive), blue; more quads
    // than one batch holds.
    const int32_t types[3] = {Square(0x0000FF, false), Square(0x00FF00, true), Square(0xFF0000, false)};
    for (int32_t k = 0; k < kParticles; ++k)
        ParticleSystem_CreateParticles(system, types[k / kRun], 1, PositionX(k), PositionY(k));
    ASSERT_GT(kParticles * 6, kMaxBatchVertices);

    ParticleSystem_DrawIt(system);
    std::vector<Quad> quads = Take();
    ASSERT_EQ(quads.size(), size_t(kParticles));
    for (int32_t k = 0; k < kParticles; ++k)
        ExpectQuadOf(quads[size_t(k)], k);

    ParticleSystem_SetDrawOrder(system, false);
    ParticleSystem_DrawIt(system);
    quads = Take();
    ASSERT_EQ(quads.size(), size_t(kParticles));
    for (int32_t k = 0; k < kParticles; ++k)
        ExpectQuadOf(quads[size_t(kParticles - 1 - k)], k);

    // Every other particle through part of the range, and ranges that run
    // past the live particles, draw only live ones.
    ParticleSystem_DrawRange(system, 1, 2 * kRun + 500, 2);
    quads = Take();
    ASSERT_EQ(quads.size(), size_t(kRun + 250));
    for (size_t n = 0; n < quads.size(); ++n)
        ExpectQuadOf(quads[n], int32_t(2 * n + 1));
    ParticleSystem_DrawRange(system, kParticles - 3, kParticles + 50, 1);
    EXPECT_EQ(Take().size(), 3u);
    ParticleSystem_DrawRange(system, kParticles + 5, -1, -1);
    EXPECT_TRUE(Take().empty());
}

TEST_F(ParticleQuads, AParticleWithoutLifetimeEndsItsRangeInEitherOrderAndOneWithoutTypeIsSkipped)
{
    const int32_t system = ParticleSystem_Create(-1, true);
    const int32_t red = Square(0x0000FF, false);
    const int32_t none = Square(0x0000FF, false);
    ParticleType_SetLife(none, 0, 0);
    const int32_t gone = Square(0x0000FF, false);
    for (int32_t k = 0; k < kParticles; ++k)
    {
        const int32_t type = k == 2000 ? none : k == 1000 ? gone : red;
        ParticleSystem_CreateParticles(system, type, 1, PositionX(k), PositionY(k));
    }
    ParticleType_Destroy(gone);

    ParticleSystem_DrawIt(system);
    EXPECT_EQ(Take().size(), 1999u);
    ParticleSystem_SetDrawOrder(system, false);
    ParticleSystem_DrawIt(system);
    EXPECT_EQ(Take().size(), size_t(kParticles - 2001));
}

TEST(ParticleSinCos, AgreesWithTheLibraryWithinOneStepOfAFloat)
{
    // Angles over the range particles turn through (degrees as radians,
    // whole turns, the quadrant edges) and far beyond it.
    std::vector<float> angles;
    for (int32_t d = -720; d <= 720; ++d)
        angles.push_back(float(d) * 0.017453292f);
    for (int32_t n = -200000; n <= 200000; ++n)
        angles.push_back(float(n) * 0.0123457f);
    for (float a : {1.0e5f, -3.0e5f, 999999.0f, 2.0e6f, -1.0e9f, 0.0f, -0.0f, 1.0e-30f})
        angles.push_back(a);
    int32_t offByOne = 0;
    for (float a : angles)
    {
        float s = 0, c = 0;
        Particle_SinCos(a, &s, &c);
        const float rs = float(std::sin(double(a))), rc = float(std::cos(double(a)));
        // The exactly rounded value, or its neighbour when the true value
        // lies a hair from halfway between two floats.
        ASSERT_LE(std::fabs(s - rs), std::fabs(std::nextafter(rs, 2.0f) - rs)) << a;
        ASSERT_LE(std::fabs(c - rc), std::fabs(std::nextafter(rc, 2.0f) - rc)) << a;
        offByOne += (s != rs) + (c != rc);
    }
    EXPECT_LT(offByOne, int32_t(angles.size() / 1000));
    float s = 1, c = 0;
    Particle_SinCos(std::nanf(""), &s, &c);
    EXPECT_TRUE(std::isnan(s) && std::isnan(c));
}

} // namespace
