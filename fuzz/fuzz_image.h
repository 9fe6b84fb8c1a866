// What every image decoder's fuzz target does with a decoded image: every
// pixel is read (so a block shorter than width x height x 4 shows up under
// AddressSanitizer), and the block becomes a strip bitmap as sprite loading
// takes it (made opaque, its background removed and edges smoothed), which
// frees it.
#pragma once

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "fuzz_program.h"

#include <cstdint>
#include <cstdlib>

inline void FuzzImage_Check(uint8_t* pixels, int width, int height)
{
    if (pixels == nullptr)
        return;
    if (width < 1 || height < 1)
        std::abort();
    const size_t bytes = size_t(width) * size_t(height) * 4;
    volatile uint32_t sum = 0;
    for (size_t i = 0; i < bytes; ++i)
        sum = sum + pixels[i];
    CBitmap32 strip;
    strip.InitTakingPixels(reinterpret_cast<uint32_t*>(pixels), width, height, true, true, false);
    if (!strip.IsValid() || strip.GetWidth() != width || strip.GetHeight() != height)
        std::abort();
}
