// The raw input fuzz target's own body, run over and over on one input:
// whole frames with keys, typed text and buttons, and a frame torn at the
// end.
#define LLVMFuzzerTestOneInput FuzzRawInput_OneInput
#include "../../fuzz/fuzz_rawinput.cpp"
#undef LLVMFuzzerTestOneInput

#include "FuzzFootprint.h"

#include <gtest/gtest.h>

#include <vector>

TEST(FuzzRawInput, RepeatedInputsLeaveTheTrackedMemoryAsItWas)
{
    // Two frames whose every byte is 0x41: 'A' held, pressed and released,
    // a keyboard string of U+41414141, every button down.
    std::vector<uint8_t> frames(2 * size_t(IO_RAW_FRAME_BYTES), 0x41);
    std::vector<uint8_t> torn = frames;
    torn.resize(torn.size() + 100, 0xFF);
    for (const std::vector<uint8_t>& input : {frames, torn})
        EXPECT_TRUE(FuzzFootprintSettles(FuzzRawInput_OneInput, input));
}
