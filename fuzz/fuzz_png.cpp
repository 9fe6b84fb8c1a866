// Fuzz target for the PNG decoder: header reads, whole decodes with the
// texture scale's halvings, and the texture-source header reader. Any input
// must end in an image or a clean failure, never in a crash or a read
// outside the input.
//
//     make fuzz && build-fuzz/fuzz_png -max_total_time=300 build-fuzz/corpus-png
#include "Files/Graphics_API/Image_Main.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "fuzz_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input;
    int w = 0, h = 0;
    ImageSourceInfo info;
    ImageSource_Read(data, size, &info);
    PNG_ReadSize(data, size, &w, &h);
    // The last byte picks the texture scale (1 to 8).
    Image_SetTextureScale(size > 0 ? 1 + data[size - 1] % 8 : 1);
    uint8_t* pixels = PNG_DecodeRGBA(data, size, &w, &h, true);
    FuzzImage_Check(pixels, w, h);
    return 0;
}
