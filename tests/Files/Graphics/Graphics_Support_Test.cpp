// The graphics core on the recording device: start-up, the screen size, the
// view area with its matrices and cull rectangle, the cull box, the draw
// depth and the surface-copy projection.
#include "Files/Graphics/Graphics_Support.h"

#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Linux/Window/X11_WindowM.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{

using GraphicsCore = RecordedGraphics;

// The eye of the current view: the translation of its inverse.
Vector3 Eye()
{
    Matrix4x4 view;
    Graphics_GetMatrix(MATRIX_VIEW, view);
    EXPECT_TRUE(view.Invert());
    return {view.m[12], view.m[13], view.m[14]};
}

void ExpectCullRect(float left, float top, float right, float bottom)
{
    const GraphicsState& g = g_GraphicsState;
    EXPECT_NEAR(g.cullLeft, left, 1e-3f);
    EXPECT_NEAR(g.cullTop, top, 1e-3f);
    EXPECT_NEAR(g.cullRight, right, 1e-3f);
    EXPECT_NEAR(g.cullBottom, bottom, 1e-3f);
}

} // namespace

TEST(GraphicsStart, StartsGLInAKnownStateClearsAndViewsTheWindow)
{
    GraphicsGlobalsScope globals;
    GLRecorder gl;
    g_DisplayWidth = 1920;
    g_DisplayHeight = 1080;
    g_ClientWidth = 640;
    g_ClientHeight = 480;
    ASSERT_TRUE(GR_D3D_Init(0, 4000, 3000, kInfoFlagInterpolate | kInfoFlagKeepAspect));
    // The screen never exceeds the display.
    int32_t w = 0, h = 0;
    GR_GetScreenSize(&w, &h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    EXPECT_TRUE(Graphics_IsUp());
    EXPECT_TRUE(g_GraphicsOptions.interpolate);
    EXPECT_TRUE(g_GraphicsOptions.keepAspect);
    EXPECT_TRUE(RenderState_GetTexInterpolation());
    const std::vector<std::string> texts = gl.Texts();
    const std::vector<std::string> head(texts.begin(), texts.begin() + 7);
    EXPECT_EQ(head, (std::vector<std::string>{"glDepthRange(0, 1)", "glEnable(3089)", "glDisable(3042)",
                                              "glDisable(2884)", "glDisable(2960)", "glDisable(3024)",
                                              "glDepthFunc(515)"}));
    // Colour, depth and stencil cleared; the window (made at the screen's
    // size) is the viewport, the view and the target.
    EXPECT_EQ(gl.Texts({GL_ENTRY_Clear}), (std::vector<std::string>{"glClear(17664)"}));
    EXPECT_EQ(gl.Texts({GL_ENTRY_Viewport}).back(), "glViewport(0, 0, 1920, 1080)");
    EXPECT_EQ(g_GraphicsState.viewport[2], 1920);
    EXPECT_EQ(g_GraphicsState.viewHeight, 1080.0f);
    EXPECT_EQ(Graphics_TargetWidth(), 1920);
    // The 28 built-in programs, the default and the white texture exist.
    EXPECT_EQ(gl.Count(GL_ENTRY_LinkProgram), 28u);
    EXPECT_NE(Textures_DefaultTexture(), nullptr);
    EXPECT_EQ(g_GraphicsState.whiteTextureId, 0);
    EXPECT_NE(g_GraphicsState.whiteTexture, nullptr);
    EXPECT_EQ(g_GraphicsState.whiteTexture->width, 1);
    EXPECT_TRUE(GR_Texture_Exists(0));

    // Finishing frees the white texture and takes graphics down.
    GR_Finish();
    EXPECT_FALSE(Graphics_IsUp());
    EXPECT_EQ(g_GraphicsState.whiteTextureId, -1);
    EXPECT_FALSE(GR_StartFrame());
    EXPECT_FALSE(GR_EndFrame(true));
    EXPECT_EQ(GR_GetPixel(0, 0), 0u);
}

TEST_F(GraphicsCore, TheViewAreaGivesTheCullRectangleAndAViewFromAboveItsCentre)
{
    GR_SetViewArea(0, 0, 640, 480, 0);
    ExpectCullRect(-0.999f, -0.999f, 640.999f, 480.999f);
    const Vector3 eye = Eye();
    EXPECT_NEAR(eye.x, 320.0f, 1e-2f);
    EXPECT_NEAR(eye.y, 240.0f, 1e-2f);
    EXPECT_NEAR(eye.z, -16000.0f, 1e-2f);
    // The back buffer's projection flips y: the area's top-left corner is
    // clip space's top-left.
    Matrix4x4 both;
    Graphics_GetMatrix(MATRIX_WORLD_VIEW_PROJECTION, both);
    EXPECT_NEAR(both.m[12], -1.0f, 1e-5f);
    EXPECT_NEAR(both.m[13], 1.0f, 1e-5f);
    EXPECT_TRUE(g_GraphicsState.projection2D);

    // Turned by 90 degrees: the bounding box of the turned view.
    GR_SetViewArea(0, 0, 640, 480, 90);
    ExpectCullRect(80, -80, 560, 560);

    // An angle below 0.001 degree counts as 0.
    Matrix4x4 straight, nearly;
    GR_SetViewArea(10, 20, 300, 200, 0);
    Graphics_GetMatrix(MATRIX_VIEW, straight);
    GR_SetViewArea(10, 20, 300, 200, 0.0005f);
    Graphics_GetMatrix(MATRIX_VIEW, nearly);
    EXPECT_EQ(0, memcmp(straight.m, nearly.m, 64));
    EXPECT_EQ(g_GraphicsState.viewAngle, 0.0f);
    ExpectCullRect(10 - 0.999f, 20 - 0.999f, 310.999f, 220.999f);

    // The cull area alone leaves the matrices be.
    const int32_t changes = Graphics_MatrixChangeCount();
    GR_SetCullArea(0, 0, 100, 100, 0);
    ExpectCullRect(-0.999f, -0.999f, 100.999f, 100.999f);
    EXPECT_EQ(Graphics_MatrixChangeCount(), changes);
}

TEST_F(GraphicsCore, TheCullBoxIsTheCullRectangleInWorldSpaceTruncated)
{
    GR_SetViewArea(0, 0, 640, 480, 0);
    Matrix4x4 world;
    world.SetIdentity();
    world.m[12] = 100;
    world.m[13] = 50;
    Graphics_SetMatrix(MATRIX_WORLD, world);
    GR_InvalidateCullBounds();
    GR_UpdateCullBounds();
    const GraphicsState& g = g_GraphicsState;
    EXPECT_FALSE(g.cullBoxStale);
    EXPECT_EQ(g.cullBoxLeft, -100.0f);
    EXPECT_EQ(g.cullBoxTop, -50.0f);
    EXPECT_EQ(g.cullBoxRight, 540.0f);
    EXPECT_EQ(g.cullBoxBottom, 430.0f);

    // Recomputed only when stale; a world matrix that cannot be inverted is
    // used as it is.
    world = Matrix4x4{};
    world.m[0] = 2.0f;
    Graphics_SetMatrix(MATRIX_WORLD, world);
    GR_UpdateCullBounds();
    EXPECT_EQ(g.cullBoxRight, 540.0f);
    GR_InvalidateCullBounds();
    GR_UpdateCullBounds();
    EXPECT_EQ(g.cullBoxLeft, -1.0f);    // trunc(-0.999 x 2)
    EXPECT_EQ(g.cullBoxRight, 1281.0f); // trunc(640.999 x 2)
    EXPECT_EQ(g.cullBoxTop, 0.0f);
    EXPECT_EQ(g.cullBoxBottom, 0.0f);
}

TEST_F(GraphicsCore, TheScreenSizeChangesTheViewportAndViewOnlyWhenItChanges)
{
    const int32_t changes = Graphics_MatrixChangeCount();
    GR_SetScreenSize(kWidth, kHeight);
    EXPECT_EQ(Gl().TotalCount(), 0u);
    EXPECT_EQ(Graphics_MatrixChangeCount(), changes);

    GR_SetScreenSize(320, 5000);
    int32_t w = 0, h = 0;
    GR_GetScreenSize(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 1080);
    EXPECT_EQ(Gl().Texts({GL_ENTRY_Viewport}), (std::vector<std::string>{"glViewport(0, -600, 320, 1080)"}));
    EXPECT_EQ(g_GraphicsState.viewWidth, 320.0f);
    EXPECT_EQ(g_GraphicsState.viewHeight, 1080.0f);
}

TEST_F(GraphicsCore, TheViewportIsSetOnlyWhileGraphicsAreUp)
{
    GR_SetViewport(5, 6, 70, 80);
    EXPECT_EQ(g_GraphicsState.viewport[0], 5);
    EXPECT_EQ(Gl().Texts({GL_ENTRY_Viewport}), (std::vector<std::string>{"glViewport(5, 394, 70, 80)"}));
    Graphics_ResetDeviceState();
    Gl().Clear();
    GR_SetViewport(1, 2, 3, 4);
    EXPECT_EQ(g_GraphicsState.viewport[0], 5);
    EXPECT_EQ(Gl().TotalCount(), 0u);
}

TEST(GraphicsDepth, TheDrawDepthIsClampedAndReturned)
{
    const float cases[][2] = {{20000, 16000}, {-20000, -16000}, {0.5f, 0.5f}, {16000, 16000}, {-3, -3}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(GR_SetDepth(c[0]), c[1]);
        EXPECT_EQ(GR_Depth, c[1]);
    }
    GR_SetDepth(0.0f);
}

TEST_F(GraphicsCore, TheSurfaceCopyProjectionLooksAtTheRectangleUprightAndSkipsCulling)
{
    g_GraphicsState.noCulling = false;
    g_GraphicsState.projection2D = false;
    g_GraphicsState.yFlip = -1;
    GR_UpdateCullBounds();
    GR_SetProjectionOrtho(10, 20, 200, 100, 0);
    Matrix4x4 view, projection;
    Graphics_GetMatrix(MATRIX_VIEW, view);
    Graphics_GetMatrix(MATRIX_PROJECTION, projection);
    // Up is (0, 1, 0): the view's y column is y.
    EXPECT_NEAR(view.At(1, 1), 1.0f, 1e-6f);
    EXPECT_NEAR(view.At(0, 1), 0.0f, 1e-6f);
    const Vector3 eye = Eye();
    EXPECT_NEAR(eye.x, 110.0f, 1e-3f);
    EXPECT_NEAR(eye.y, 70.0f, 1e-3f);
    // On a surface the height is not flipped.
    EXPECT_FLOAT_EQ(projection.m[5], 2.0f / 100.0f);
    EXPECT_FLOAT_EQ(projection.m[14], 1.0f / (1.0f - 32000.0f));
    EXPECT_TRUE(g_GraphicsState.noCulling);
    EXPECT_TRUE(g_GraphicsState.projection2D);
    EXPECT_TRUE(g_GraphicsState.cullBoxStale);

    g_GraphicsState.yFlip = 1;
    GR_SetProjectionOrtho(0, 0, 200, 100, 90);
    Graphics_GetMatrix(MATRIX_PROJECTION, projection);
    EXPECT_FLOAT_EQ(projection.m[5], -2.0f / 100.0f);
    // Turned by 90 degrees: up is (sin -90, cos -90) = (-1, 0).
    Graphics_GetMatrix(MATRIX_VIEW, view);
    EXPECT_NEAR(view.At(0, 1), -1.0f, 1e-6f);
}

TEST_F(GraphicsCore, ADeviceResetClearsAndSendsEveryStateAgain)
{
    const bool version2 = g_GameFile.version2Mode;
    for (bool v2 : {false, true})
    {
        SCOPED_TRACE(v2);
        g_GameFile.version2Mode = v2;
        Gl().Clear();
        EXPECT_TRUE(GR_ResetDevice());
        EXPECT_EQ(Gl().Count(GL_ENTRY_Clear), 1u);
        // Every render state with a GL effect reached GL.
        EXPECT_EQ(Gl().Count(GL_ENTRY_BlendFuncSeparate), 4u);
        EXPECT_EQ(g_RenderStateManager.AnyDirty(), 0u);
    }
    g_GameFile.version2Mode = version2;
}

TEST_F(GraphicsCore, FramesBeginAndEndWhileGraphicsAreUp)
{
    EXPECT_TRUE(GR_StartFrame());
    EXPECT_TRUE(Graphics_InFrame());
    EXPECT_TRUE(GR_EndFrame(false));
    EXPECT_FALSE(Graphics_InFrame());
}
