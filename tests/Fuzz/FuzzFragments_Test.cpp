// The fragment fuzz target's own body on inputs one after another, under
// the door check the test program sets (abort): each input runs the small
// game's code and then its fragment as a caller that holds nothing, the
// first as much as those after a return to the start-up state, so no input
// enters game code through a closed door.
#define LLVMFuzzerTestOneInput FuzzFragments_OneInput
#include "../../fuzz/fuzz_fragments.cpp"
#undef LLVMFuzzerTestOneInput

#include "Files/Code/Code_Door.h"

#include <gtest/gtest.h>

#include <vector>

TEST(FuzzFragments, EveryInputRunsItsGameCodeThroughAnOpenDoor)
{
    std::vector<std::vector<uint8_t>> inputs = {{}, std::vector<uint8_t>(64, 0), std::vector<uint8_t>(64, 0xFF)};
    // Bytes of a fixed sequence, so that a failure comes back the same.
    uint32_t state = 12345;
    for (int i = 0; i < 16; ++i)
    {
        std::vector<uint8_t> bytes(size_t(8 + i * 8));
        for (uint8_t& b : bytes)
        {
            state = state * 1103515245u + 12345u;
            b = uint8_t(state >> 24);
        }
        inputs.push_back(bytes);
    }
    // An entry through a closed door ends the process here (each input's end
    // returns the counts to the start-up state, so only the abort tells).
    if (CodeDoor_Mode() != CodeDoorMode::Abort)
        GTEST_SKIP() << "the door check does not stop at an entry";
    for (const std::vector<uint8_t>& input : inputs)
        EXPECT_EQ(FuzzFragments_OneInput(input.data(), input.size()), 0);
}
