// Fuzz target for the compressed texture format, plain ("fioq") and
// bzip2-wrapped ("2zoq"). Any input must end in an image or a clean
// failure, never in a crash or a read outside the input.
//
//     make fuzz && build-fuzz/fuzz_qoif -max_total_time=300 build-fuzz/corpus-qoif
#include "Files/Graphics_API/QOIF_Main.h"
#include "fuzz_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input;
    int w = 0, h = 0;
    QOIF_GetSize(data, size, &w, &h);
    uint8_t* pixels = QOIF_Decode(data, size, &w, &h, false);
    FuzzImage_Check(pixels, w, h);
    return 0;
}
