// Particles drawn on a real window (Xvfb, Mesa's software OpenGL) and read
// back: the built-in shape textures in their colour, the two draw orders, a
// particle without lifetime ending its range, additive particles that leave
// the normal blend mode behind, rotated and system-offset quads, and a
// seeded emitter that draws the same picture every run.
#include "Files/Particle/Particle_Internal.h"
#include "Files/Particle/Particle_Main.h"

#include "Files/Code/Code_VMGameData.h"
#include "Files/Graphics/Graphics_BuiltinImage.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Run/Run_Deferred.h"
#include "Files/Support/Support_Random.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// Pixels carry alpha in the top byte and red in the lowest. Particle colours use the same order
// without alpha, so a type coloured 0x0000FF reads back as 0xFF0000FF.
constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kRed = 0xFF0000FF;
constexpr uint32_t kBlue = 0xFFFF0000;

class ParticlePixels : public WindowGraphics
{
protected:
    void SetUp() override
    {
        WindowGraphics::SetUp();
        m_v2 = g_GameFile.version2Mode;
        // Off, so that systems made with layer -1 need no room. The old value is kept for
        // TearDown.
        g_GameFile.version2Mode = false;
        BuiltinImage_Init(BuiltinImage_DefaultTable());
        Particle_ResetState();
        Particle_InitShapeTextures();
        GR_SetViewport(0, 0, kWidth, kHeight);
        // The view has the size of the viewport, so one unit is one pixel and the tests can use
        // the same numbers for particle positions and for the pixels they read.
        GR_SetViewArea(0, 0, float(kWidth), float(kHeight), 0);
        g_RenderStateManager.SetSamplerState(0, SS_MAGFILTER, 0);
        g_RenderStateManager.SetSamplerState(0, SS_MINFILTER, 0);
    }
    void TearDown() override
    {
        // Undone in reverse of SetUp: the particle engine shuts down while the window is still
        // there, and the base class goes last.
        Particle_Shutdown();
        Particle_ResetState();
        Run_ClearDeferredQueues();
        g_GameFile.version2Mode = m_v2;
        WindowGraphics::TearDown();
    }
    void Draw(int32_t system)
    {
        Graphics_Clear(kBlack, 0, 3, 1.0f);
        ParticleSystem_DrawIt(system);
        // Quads gather in a batch, so without the flush GR_GetPixel could read the picture before
        // they reach it.
        Graphics_FlushBatch();
    }
    // A square of 16 x 16 pixels (a quarter of the 64-pixel shape).
    int32_t Square(int32_t colour)
    {
        const int32_t type = ParticleType_Create();
        ParticleType_SetShape(type, 2);
        // The quad is centred on its particle: one at 40 covers 32 to 48 on both axes. The pixels
        // read by the tests are chosen from this.
        ParticleType_SetSize(type, 0.25f, 0.25f, 0, 0);
        ParticleType_SetColour1(type, colour);
        return type;
    }
    bool m_v2 = false;
};

TEST_F(ParticlePixels, ShapesInTheirColourAndDrawOrder)
{
    const int32_t system = ParticleSystem_Create(-1, true);
    const int32_t red = Square(0x0000FF), blue = Square(0xFF0000);
    // Red covers 32 to 48 and blue 40 to 56, so (34, 34) is red alone, (54, 54) is blue alone and
    // (44, 44) lies in both.
    ParticleSystem_CreateParticles(system, red, 1, 40, 40);
    ParticleSystem_CreateParticles(system, blue, 1, 48, 48);
    Draw(system);
    EXPECT_EQ(GR_GetPixel(34, 34), kRed);
    EXPECT_EQ(GR_GetPixel(54, 54), kBlue);
    // Old to new: the newest on top where they overlap.
    EXPECT_EQ(GR_GetPixel(44, 44), kBlue);
    EXPECT_EQ(GR_GetPixel(20, 20), kBlack);
    // Now the newest is drawn first, so the older red ends on top of the overlap.
    ParticleSystem_SetDrawOrder(system, false);
    Draw(system);
    EXPECT_EQ(GR_GetPixel(44, 44), kRed);

    // The system's offset moves every particle.
    ParticleSystem_SetDrawOrder(system, true);
    // Red moves from 32 to 48 across to 92 to 108, which empties (34, 34) and fills (94, 34); its
    // height stays the same.
    ParticleSystem_SetPosition(system, 60, 0);
    Draw(system);
    EXPECT_EQ(GR_GetPixel(34, 34), kBlack);
    EXPECT_EQ(GR_GetPixel(94, 34), kRed);
    ParticleSystem_SetPosition(system, 0, 0);

    // A particle without lifetime ends the drawing of the range there.
    const int32_t none = Square(0x00FF00);
    ParticleType_SetLife(none, 0, 0);
    ParticleSystem_ClearParticles(system);
    ParticleSystem_CreateParticles(system, red, 1, 40, 40);
    ParticleSystem_CreateParticles(system, none, 1, 100, 100);
    // Blue has a normal lifetime. Black at its centre therefore shows that drawing stopped at the
    // particle before it, and did not just skip that one.
    ParticleSystem_CreateParticles(system, blue, 1, 120, 60);
    Draw(system);
    EXPECT_EQ(GR_GetPixel(40, 40), kRed);
    EXPECT_EQ(GR_GetPixel(100, 100), kBlack);
    EXPECT_EQ(GR_GetPixel(120, 60), kBlack);
}

TEST_F(ParticlePixels, AdditiveParticlesAddAndLeaveTheNormalBlendBehind)
{
    const int32_t system = ParticleSystem_Create(-1, true);
    // Half-strength colours in different channels: where the squares overlap, adding keeps both at
    // 0x80, while normal blending would let blue replace red.
    const int32_t red = Square(0x000080), blue = Square(0x800000);
    ParticleType_SetBlend(red, true);
    ParticleType_SetBlend(blue, true);
    ParticleSystem_CreateParticles(system, red, 1, 40, 40);
    ParticleSystem_CreateParticles(system, blue, 1, 44, 44);
    Draw(system);
    const uint32_t both = GR_GetPixel(42, 42);
    EXPECT_NEAR(int(both & 0xFF), 0x80, 2);
    EXPECT_NEAR(int((both >> 16) & 0xFF), 0x80, 2);
    // Read after the draw: the additive mode must not stay set, or whatever is drawn next would be
    // added too.
    EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_SRCBLEND), 5u);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_DESTBLEND), 6u);
}

TEST_F(ParticlePixels, TurnedQuadsAndHalfAlpha)
{
    const int32_t system = ParticleSystem_Create(-1, true);
    const int32_t bar = Square(0xFFFFFF);
    ParticleType_SetScale(bar, 2.0f, 0.25f); // 32 x 4 pixels
    ParticleType_SetOrientation(bar, false, 90.0f, 90.0f, 0, 0);
    ParticleType_SetAlpha1(bar, 0.5f);
    ParticleSystem_CreateParticles(system, bar, 1, 80, 60);
    Draw(system);
    // Turned a quarter: tall and thin, half grey over black.
    const uint32_t inside = GR_GetPixel(80, 48);
    // The turned bar covers about x 78 to 82 and y 44 to 76, so (80, 48) is inside. White at alpha
    // 0.5 over black gives about 0x80; the margin of 2 allows for rounding.
    EXPECT_NEAR(int(inside & 0xFF), 0x80, 2);
    // Unturned, the bar would reach from x 64 to 96 and cover this pixel.
    EXPECT_EQ(GR_GetPixel(92, 60), kBlack);
}

std::vector<uint32_t> SeededPicture(int32_t seed)
{
    // Types and systems of the run before are dropped first, so that two runs with one seed start
    // from the same state.
    Particle_ResetState();
    Particle_InitShapeTextures();
    // Must come before the first particle is made, because emission and the type's ranges take
    // their values from this generator.
    Random_SetSeed(uint32_t(seed));
    const int32_t system = ParticleSystem_Create(-1, true);
    const int32_t type = ParticleType_Create();
    ParticleType_SetShape(type, 1);
    ParticleType_SetSize(type, 0.1f, 0.3f, 0.01f, 0.05f);
    ParticleType_SetSpeed(type, 1.0f, 3.0f, -0.05f, 0.2f);
    ParticleType_SetDirection(type, 0.0f, 360.0f, 1.0f, 5.0f);
    ParticleType_SetColourHSV(type, 0, 255, 128, 255, 200, 255);
    ParticleType_SetLife(type, 20, 40);
    const int32_t emitter = ParticleEmitter_Create(system);
    ParticleEmitter_SetRegion(system, emitter, 40, 120, 30, 90, 1, 1);
    ParticleEmitter_Stream(system, emitter, type, 4);
    // Four particles a step for 15 steps make 60. The shortest lifetime is 20, so none has died
    // when the picture is drawn.
    for (int i = 0; i < 15; ++i)
        ParticleSystem_Update(system);
    Graphics_Clear(kBlack, 0, 3, 1.0f);
    ParticleSystem_DrawIt(system);
    Graphics_FlushBatch();
    std::vector<uint32_t> pixels;
    // Every third pixel in both directions is enough to compare pictures: 40 rows of 54, or 2160
    // samples.
    for (int y = 0; y < 120; y += 3)
        for (int x = 0; x < 160; x += 3)
            pixels.push_back(GR_GetPixel(x, y));
    return pixels;
}

TEST_F(ParticlePixels, ASeededEmitterDrawsTheSamePictureEveryRun)
{
    const std::vector<uint32_t> first = SeededPicture(77);
    const std::vector<uint32_t> again = SeededPicture(77);
    const std::vector<uint32_t> other = SeededPicture(78);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    // Two black pictures would be equal as well, so the picture must also have more than 20 lit
    // samples.
    int lit = 0;
    for (uint32_t p : first)
        lit += p != kBlack ? 1 : 0;
    EXPECT_GT(lit, 20);
}

} // namespace
