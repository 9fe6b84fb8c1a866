// Physics debug drawing on a real window (Xvfb, Mesa's software OpenGL),
// read back as pixels: the world's shapes filled in the library's colours
// (components x 256), centres of mass as a red and a blue axis 0.4 metres
// long, nothing for flags that draw nothing, and an instance's own
// fixtures outlined in the draw colour.
#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Physics/Physics_TestSupport.h"

#include "Files/Object/Instance_Class.h"

#include <gtest/gtest.h>

#include <memory>

using phytest::Scene;

namespace
{

constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kRed = 0xFF0000FF;
constexpr uint32_t kBlue = 0xFFFF0000;
constexpr uint32_t kWhite = 0xFFFFFFFF;
// The library's static-body colour (0.5, 0.9, 0.5) as bytes 128, 230, 128.
constexpr uint32_t kStatic = 0xFF80E680;

class PhysicsDebugPixels : public WindowGraphics
{
protected:
    void SetUp() override
    {
        WindowGraphics::SetUp();
        m_scene = std::make_unique<Scene>("major_version 1\nobject obj_a physics=1\nend\n");
        GR_SetViewport(0, 0, kWidth, kHeight);
        GR_SetViewArea(0, 0, float(kWidth), float(kHeight), 0);
        m_ground = m_scene->Create(0, 80.0f, 60.0f);
        m_scene->BindBox(m_ground, 20.0f, 10.0f, 0.0f);
        Clear();
    }
    void TearDown() override
    {
        m_scene.reset();
        WindowGraphics::TearDown();
    }
    void Clear() { Graphics_Clear(kBlack, 0, 3, 1.0f); }
    void Draw(int flags) { m_scene->Call(m_ground, "physics_world_draw_debug", {flags}); }

    std::unique_ptr<Scene> m_scene;
    CInstance* m_ground = nullptr;
};

TEST_F(PhysicsDebugPixels, ShapesAreFilledInTheLibrarysColours)
{
    Draw(1);
    EXPECT_EQ(GR_GetPixel(80, 60), kStatic);
    EXPECT_EQ(GR_GetPixel(65, 55), kStatic);
    EXPECT_EQ(GR_GetPixel(50, 60), kBlack); // outside the box
    EXPECT_EQ(GR_GetPixel(80, 80), kBlack);
}

TEST_F(PhysicsDebugPixels, FlagsThatDrawNothingLeaveThePicture)
{
    for (int flags : {0, 16, 32, 128})
    {
        Clear();
        Draw(flags);
        EXPECT_EQ(GR_GetPixel(80, 60), kBlack) << flags;
    }
}

TEST_F(PhysicsDebugPixels, CentresOfMassAreTwoAxes)
{
    Draw(4);
    // 0.4 metres at 0.1 metres per pixel: four pixels right in red, four
    // down in blue.
    EXPECT_EQ(GR_GetPixel(82, 60), kRed);
    EXPECT_EQ(GR_GetPixel(80, 62), kBlue);
    EXPECT_EQ(GR_GetPixel(90, 60), kBlack);
    EXPECT_EQ(GR_GetPixel(80, 70), kBlack);
}

TEST_F(PhysicsDebugPixels, AnInstancesOwnFixturesInTheDrawColour)
{
    Draw_SetColour(0xFFFFFF);
    m_scene->Call(m_ground, "physics_draw_debug");
    // The outline's top edge runs along y = 50; the inside stays empty.
    EXPECT_EQ(GR_GetPixel(80, 50), kWhite);
    EXPECT_EQ(GR_GetPixel(80, 60), kBlack);
}

} // namespace
