// What every image decoder's fuzz target does with a decoded image: every
// pixel is read (so a block shorter than width x height x 4 shows up under
// AddressSanitizer), the pixels pass through a bitmap loader and its frame
// as sprite loading would take them, and the block is freed.
#pragma once

#include "Files/Platform/TBitmap.h"
#include "Platform/MemoryManager.h"
#include "fuzz_program.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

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
    std::unique_ptr<BitmapLoader> loader(BitmapLoader_CreateFromPixels(pixels, width, height));
    if (loader)
    {
        std::unique_ptr<IBitmap> frame(loader->GetFrame(0));
        if (!frame || frame->GetWidth() != width || frame->GetHeight() != height)
            std::abort();
        volatile uint8_t last = frame->Lock(height - 1, nullptr, nullptr)[bytes - 1];
        (void)last;
    }
    MemFree(pixels);
}
