// Sprites for the sprite tests: run-time sprites made from generated strips
// (each frame's pixels from a function), and a scope that empties the
// sprite table and the texture table afterwards.
#pragma once

#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Sprite/Sprite_Class.h"
#include "TestSupport/TestGoldenImage.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace spritetest
{

// 0xAABBGGRR of frame f at (x, y).
using PixelFn = std::function<uint32_t(int32_t frame, int32_t x, int32_t y)>;

// A strip of `frames` frames of width x height.
std::vector<uint32_t> Strip(int32_t width, int32_t height, int32_t frames, const PixelFn& pixel);

// A run-time bitmap sprite (own bitmaps, textures and entries) with the
// pixels' alpha as it is, precise and transparent (box and masks from that
// alpha), origin (xOrigin, yOrigin).
CSprite* MakeSprite(int32_t width, int32_t height, int32_t frames, const PixelFn& pixel, int32_t xOrigin = 0,
                    int32_t yOrigin = 0);
// Every pixel opaque white.
CSprite* SolidSprite(int32_t width, int32_t height, int32_t xOrigin = 0, int32_t yOrigin = 0);

// Empties the sprite table and the texture table at the end of a test.
struct SpriteScope
{
    SpriteScope();
    ~SpriteScope();
    SpriteScope(const SpriteScope&) = delete;
    SpriteScope& operator=(const SpriteScope&) = delete;
};

// Sprites drawn on Mesa (Xvfb): the sprite services installed, an empty
// sprite table, the view over the whole window, point sampling, and the
// back buffer cleared to opaque black; Screen() reads it back.
class SpritePixelTest : public WindowGraphics
{
protected:
    static constexpr uint32_t kBlack = 0xFF000000u;

    void SetUp() override;
    void TearDown() override;
    static TestImage Screen();

private:
    std::unique_ptr<SpriteScope> m_scope;
};

} // namespace spritetest
