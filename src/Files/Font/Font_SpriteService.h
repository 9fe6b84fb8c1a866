// What fonts made from sprites use of the sprite table: whether a sprite
// exists, its frames and their opaque extents, and drawing one frame. The
// sprite table installs it; until then no sprite exists for fonts, so sprite
// fonts cannot be made. Main thread only.
#pragma once

#include <cstdint>

struct FontSpriteServices
{
    bool (*exists)(int32_t sprite) = nullptr;
    // Null for a sprite without a name.
    const char* (*name)(int32_t sprite) = nullptr;
    // The number of frames; -1 when the sprite has no frame table or its
    // first frame is missing.
    int32_t (*frameCount)(int32_t sprite) = nullptr;
    int32_t (*width)(int32_t sprite) = nullptr;
    int32_t (*height)(int32_t sprite) = nullptr;
    // The frame's opaque horizontal extent in image pixels (a bitmap
    // frame's x offset and x offset + crop width; a vector frame's
    // rectangle); false when the sprite has no such frame.
    bool (*frameExtent)(int32_t sprite, int32_t frame, float* left, float* right) = nullptr;
    // One frame at (x, y), scaled, rotated (degrees), colour 0xBBGGRR.
    void (*draw)(int32_t sprite, int32_t frame, float x, float y, float xScale, float yScale, float angle,
                 uint32_t colour, float alpha) = nullptr;
    // A part of one frame with four corner colours (top-left, top-right,
    // bottom-right, bottom-left).
    void (*drawGeneral)(int32_t sprite, int32_t frame, float left, float top, float width, float height, float x,
                        float y, float xScale, float yScale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                        uint32_t c4, float alpha) = nullptr;
};
extern FontSpriteServices g_FontSpriteServices;

inline bool FontSprite_Exists(int32_t sprite)
{
    return g_FontSpriteServices.exists != nullptr && g_FontSpriteServices.exists(sprite);
}
