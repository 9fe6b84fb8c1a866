// The renderer on a real X11 window with its GLX context (Xvfb and Mesa's
// software OpenGL), checked by reading pixels back: clears of the whole
// target and of a viewport, the read-back orientation, shapes drawn through
// the batch where the view area puts them, surface copies and texture
// writes.
#include "Files/Graphics/Graphics_Support.h"

#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Platform/MemoryManager.h"
#include "TestSupport/TestGoldenImage.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kRed = 0xFF0000FF;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kBlue = 0xFFFF0000;

class WindowPixels : public WindowGraphics
{
protected:
    // The whole window, row 0 at the top.
    static TestImage Screen()
    {
        const int32_t w = kWidth, h = kHeight;
        uint8_t* pixels = Graphics_ReadScreenPixels(w, h, 0, 0, &w, &h);
        TestImage image = TestImage::FromPixels(pixels, w, h);
        MemFree(pixels);
        return image;
    }

    // A rectangle as a triangle strip of layout 16.
    static void StripRect(float x1, float y1, float x2, float y2, uint32_t colour)
    {
        auto* v = static_cast<VertexPositionColour*>(
            Graphics_AllocVertices(PRIMITIVE_TRIANGLE_STRIP, nullptr, LAYOUT_POSITION_COLOUR, 4));
        v[0] = {x1, y1, 0, colour};
        v[1] = {x2, y1, 0, colour};
        v[2] = {x1, y2, 0, colour};
        v[3] = {x2, y2, 0, colour};
    }
};

} // namespace

TEST_F(WindowPixels, ClearsTheWholeWindowOrOnlyTheViewportAndReadsRowZeroAtTheTop)
{
    Graphics_Clear(kBlue, 0, 3, 1.0f);
    GR_SetViewport(0, 0, kWidth, kHeight / 2);
    Graphics_Clear(kRed, 0, 3, 1.0f);
    TestImage expected(kWidth, kHeight, kBlue);
    expected.FillRect(0, 0, kWidth, kHeight / 2, kRed);
    EXPECT_TRUE(TestImage_Matches("top-half", Screen(), expected, 0));
    EXPECT_EQ(GR_GetPixel(5, 5), kRed);
    EXPECT_EQ(GR_GetPixel(5, kHeight - 1), kBlue);

    // A viewport with the window's sizes swapped covers the window's height
    // but not its width: the clear stays inside it.
    GR_SetViewport(0, 0, kHeight, kWidth);
    Graphics_Clear(kGreen, 0, 3, 1.0f);
    expected.FillRect(0, 0, kHeight, kHeight, kGreen);
    EXPECT_TRUE(TestImage_Matches("swapped-viewport", Screen(), expected, 0));

    // The viewport of the whole window clears all of it.
    GR_SetViewport(0, 0, kWidth, kHeight);
    Graphics_Clear(kBlack, 0, 3, 1.0f);
    EXPECT_TRUE(TestImage_Matches("black", Screen(), TestImage(kWidth, kHeight, kBlack), 0));
}

TEST_F(WindowPixels, ShapesOfEveryBatchLandWhereTheViewAreaPutsThem)
{
    GR_SetViewport(0, 0, kWidth, kHeight);
    GR_SetViewArea(0, 0, kWidth, kHeight, 0);
    Graphics_Clear(kBlack, 0, 3, 1.0f);
    // Two strips joined into one draw: nothing between them.
    StripRect(10, 10, 50, 40, kRed);
    StripRect(100, 60, 150, 110, kGreen);
    // A textured quad with the white texture takes its vertex colour.
    auto* v = static_cast<VertexTextured*>(
        Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, g_GraphicsState.whiteTexture, LAYOUT_TEXTURED, 6));
    const VertexTextured tl = {0, 0, kBlue, 60, 10, 0}, tr = {1, 0, kBlue, 90, 10, 0};
    const VertexTextured br = {1, 1, kBlue, 90, 30, 0}, bl = {0, 1, kBlue, 60, 30, 0};
    v[0] = tl, v[1] = tr, v[2] = br, v[3] = br, v[4] = bl, v[5] = tl;
    Graphics_FlushBatch();

    TestImage expected(kWidth, kHeight, kBlack);
    expected.FillRect(10, 10, 40, 30, kRed);
    expected.FillRect(100, 60, 50, 50, kGreen);
    expected.FillRect(60, 10, 30, 20, kBlue);
    EXPECT_TRUE(TestImage_Matches("shapes", Screen(), expected, 1));

    // A view area moved by (10, 10) moves everything up and left.
    GR_SetViewArea(10, 10, kWidth, kHeight, 0);
    Graphics_Clear(kBlack, 0, 3, 1.0f);
    StripRect(10, 10, 50, 40, kRed);
    Graphics_FlushBatch();
    TestImage moved(kWidth, kHeight, kBlack);
    moved.FillRect(0, 0, 40, 30, kRed);
    EXPECT_TRUE(TestImage_Matches("moved-view", Screen(), moved, 1));
}

TEST_F(WindowPixels, ASurfaceCopyLandsUprightInTheSurface)
{
    std::vector<uint32_t> source(4 * 4);
    for (uint32_t i = 0; i < 16; ++i)
        source[i] = 0xFF000000u | (i * 16) | ((255 - i * 16) << 8);
    GLTexture* from = CreateTextureFromPixels(source.data(), 4, 4);
    const int32_t surface = GR_Texture_Create(16, 16, true, 0, 0);
    GLTexture* to = GR_Texture_GetGLTexture(surface);
    ASSERT_NE(to, nullptr);
    Graphics_CopyTextureToSurface(to, 2, 3, from, 0, 0, 4, 4);
    uint8_t* pixels = Graphics_ReadSurfacePixels(to, 0, 0, 16, 16);
    TestImage expected(16, 16, 0);
    for (int y = 0; y < 4; ++y)
    {
        for (int x = 0; x < 4; ++x)
            expected.Set(2 + x, 3 + y, source[size_t(y * 4 + x)]);
    }
    EXPECT_TRUE(TestImage_Matches("surface", TestImage::FromPixels(pixels, 16, 16), expected, 1));
    MemFree(pixels);

    // The back buffer is the target again, with its viewport.
    Graphics_Clear(kGreen, 0, 3, 1.0f);
    EXPECT_EQ(GR_GetPixel(kWidth - 1, kHeight - 1), kGreen);
    DeleteTexture(from);
    GR_Texture_Free(surface);
}

TEST_F(WindowPixels, TextureWritesReadBackThroughGL)
{
    std::vector<uint32_t> blank(8 * 8, kBlack);
    GLTexture* texture = CreateTextureFromPixels(blank.data(), 8, 8);
    const uint32_t block[2 * 4] = {kRed, kGreen, kBlue, kRed, kGreen, kBlue, kRed, kGreen};
    // Two rows of four from x = -2: the source's columns 2 and 3 land in
    // columns 0 and 1.
    Graphics_WriteTexturePixels(block, texture, -2, 1, 4, 2);
    uint8_t* pixels = Graphics_ReadTexturePixels(texture, 0, 0, 8, 8);
    TestImage expected(8, 8, kBlack);
    expected.Set(0, 1, kBlue);
    expected.Set(1, 1, kRed);
    expected.Set(0, 2, kRed);
    expected.Set(1, 2, kGreen);
    EXPECT_TRUE(TestImage_Matches("texture", TestImage::FromPixels(pixels, 8, 8), expected, 0));
    MemFree(pixels);
    DeleteTexture(texture);
}

TEST_F(WindowPixels, AFlushedRenderTargetComesBackEmptyWithANewFramebuffer)
{
    const int32_t surface = GR_Texture_Create(16, 16, true, 0, 0);
    GLTexture* target = GR_Texture_GetGLTexture(surface);
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(PushRenderTarget());
    ASSERT_TRUE(SetRenderTargetTexture(0, target));
    Graphics_SetViewport(0, 0, 16, 16);
    Graphics_Clear(kRed, 0, 3, 1.0f);
    ASSERT_TRUE(PopRenderTarget());
    uint8_t* pixels = Graphics_ReadSurfacePixels(target, 0, 0, 16, 16);
    EXPECT_TRUE(TestImage_Matches("drawn", TestImage::FromPixels(pixels, 16, 16), TestImage(16, 16, kRed), 0));
    MemFree(pixels);
    FlushTexture(target);
    EXPECT_EQ(target->framebuffer, -1);
    // Drawn into again, it is a new, empty (transparent black) target.
    ASSERT_TRUE(PushRenderTarget());
    ASSERT_TRUE(SetRenderTargetTexture(0, target));
    EXPECT_NE(target->framebuffer, -1);
    ASSERT_TRUE(PopRenderTarget());
    pixels = Graphics_ReadSurfacePixels(target, 0, 0, 16, 16);
    EXPECT_TRUE(TestImage_Matches("flushed", TestImage::FromPixels(pixels, 16, 16), TestImage(16, 16, 0), 0));
    MemFree(pixels);
    GR_SetViewport(0, 0, kWidth, kHeight);
    GR_Texture_Free(surface);
}
