/*
 * Turns a per-pixel function into a strip of frames, and the strip into a sprite in the sprite
 * table, whose box and masks are rebuilt from its alpha. The pixel fixture brings up the window
 * first, then the sprite services, then a scope that empties the table; tests draw and compare
 * what Screen() reads back. Teardown runs the other way round.
 */
#include "Files/Sprite/Sprite_TestSupport.h"

#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"

namespace spritetest
{

std::vector<uint32_t> Strip(int32_t width, int32_t height, int32_t frames, const PixelFn& pixel)
{
    std::vector<uint32_t> pixels(size_t(width) * size_t(frames) * size_t(height));
    // Frames lie side by side, so a row spans all of them: with width 4 and 2 frames, frame 1's
    // pixel (2, 1) goes to 1 * 8 + 1 * 4 + 2 = 14.
    for (int32_t f = 0; f < frames; ++f)
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                pixels[size_t(y) * size_t(width * frames) + size_t(f * width + x)] = pixel(f, x, y);
    return pixels;
}

CSprite* MakeSprite(int32_t width, int32_t height, int32_t frames, const PixelFn& pixel, int32_t xOrigin,
                    int32_t yOrigin)
{
    const std::vector<uint32_t> pixels = Strip(width, height, frames, pixel);
    // The pointer refers to a table entry, so it must not be used after Sprite_Reset().
    CSprite* sprite = Sprite_Get(Sprite_CreateEmpty());
    // Loaded with the picture's alpha and no background removal, then made
    // transparent so that its box and masks follow that alpha.
    sprite->LoadFromPixels(pixels.data(), width * frames, height, frames, true, false, false, xOrigin,
                           yOrigin, true);
    sprite->m_bTransparent = true;
    sprite->ComputeBoundingBox();
    sprite->RebuildMasks();
    return sprite;
}

CSprite* SolidSprite(int32_t width, int32_t height, int32_t xOrigin, int32_t yOrigin)
{
    return MakeSprite(
        width, height, 1, [](int32_t, int32_t, int32_t) { return 0xFFFFFFFFu; }, xOrigin, yOrigin);
}

SpriteScope::SpriteScope()
{
    Sprite_Reset();
}

SpriteScope::~SpriteScope()
{
    Sprite_Reset();
    GR_Texture_FreeAll();
}

void SpritePixelTest::SetUp()
{
    WindowGraphics::SetUp();
    Sprite_InstallServices();
    m_scope = std::make_unique<SpriteScope>();
    GR_SetViewport(0, 0, kWidth, kHeight);
    GR_SetViewArea(0, 0, float(kWidth), float(kHeight), 0);
    // Point sampling: texels land on whole pixels.
    g_RenderStateManager.SetSamplerState(0, SS_MAGFILTER, 0);
    g_RenderStateManager.SetSamplerState(0, SS_MINFILTER, 0);
    Graphics_Clear(kBlack, 0, 3, 1.0f);
}

void SpritePixelTest::TearDown()
{
    // Dropped before the base teardown, so that the textures are freed while the window fixture is
    // still up.
    m_scope.reset();
    WindowGraphics::TearDown();
}

TestImage SpritePixelTest::Screen()
{
    // Draws still waiting in the batch would otherwise be missing from the picture.
    Graphics_FlushBatch();
    int32_t w = kWidth, h = kHeight;
    // w and h go in as the wanted size and come back as the size read, which the image then uses.
    uint8_t* pixels = Graphics_ReadScreenPixels(w, h, 0, 0, &w, &h);
    TestImage image = TestImage::FromPixels(pixels, w, h);
    MemFree(pixels);
    return image;
}

} // namespace spritetest
