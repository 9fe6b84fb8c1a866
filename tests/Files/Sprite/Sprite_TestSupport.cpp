#include "Files/Sprite/Sprite_TestSupport.h"

#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Main.h"

namespace spritetest
{

std::vector<uint32_t> Strip(int32_t width, int32_t height, int32_t frames, const PixelFn& pixel)
{
    std::vector<uint32_t> pixels(size_t(width) * size_t(frames) * size_t(height));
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

} // namespace spritetest
