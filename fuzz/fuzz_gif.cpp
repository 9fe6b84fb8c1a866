// Fuzz target for the GIF decoder. Any input must end in an image or a clean
// failure, never in a crash or a read outside the input.
//
//     make fuzz && build-fuzz/fuzz_gif -max_total_time=300 build-fuzz/corpus-gif
#include "Files/Graphics_API/GIF_Main.h"
#include "fuzz_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input;
    int w = 0, h = 0;
    uint8_t* pixels = GIF_DecodeRGBA(data, size, &w, &h);
    FuzzImage_Check(pixels, w, h);
    return 0;
}
