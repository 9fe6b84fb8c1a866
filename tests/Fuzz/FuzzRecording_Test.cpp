// The input-recording fuzz target's own body, run over and over on one
// input: a recording of keyboard and mouse frames (compressed by the
// harness), the same as a file of its own, and one cut short.
#define LLVMFuzzerTestOneInput FuzzRecording_OneInput
#include "../../fuzz/fuzz_recording.cpp"
#undef LLVMFuzzerTestOneInput

#include "FuzzFootprint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

void Word(std::vector<uint8_t>& bytes, int32_t word)
{
    const size_t at = bytes.size();
    bytes.resize(at + 4);
    memcpy(bytes.data() + at, &word, 4);
}

// A recording of the keyboard and the first mouse: the header (version,
// random state, frame count, flags, name), then its frames with A held.
std::vector<uint8_t> Recording(int32_t frames)
{
    std::vector<uint8_t> bytes;
    for (int32_t w : {IO_RECORDING_VERSION, 1234, 3})
        Word(bytes, w);
    for (int32_t i = 0; i < 16; ++i)
        Word(bytes, 100 + i);
    for (int32_t w : {0, frames, IO_RECORD_KEYBOARD | IO_RECORD_MOUSE0})
        Word(bytes, w);
    bytes.insert(bytes.end(), {'r', 'u', 'n', 0});
    for (int32_t f = 0; f < frames; ++f)
    {
        for (int32_t v = 0; v < 21; ++v)
            Word(bytes, v == 4 ? 1 : 10 * f);
        Word(bytes, 'A');
        Word(bytes, 'A');
        for (int32_t key = 0; key < IO_KEY_COUNT; ++key)
            for (int32_t part = 0; part < 3; ++part)
                Word(bytes, key == 'A' && part == 0);
        for (int32_t any = 0; any < 3; ++any)
            Word(bytes, 1);
    }
    return bytes;
}

} // namespace

TEST(FuzzRecording, RepeatedInputsLeaveTheTrackedMemoryAsItWas)
{
    const std::vector<uint8_t> recording = Recording(3);
    uLongf length = compressBound(uLong(recording.size()));
    std::vector<uint8_t> file(length);
    ASSERT_EQ(compress(file.data(), &length, recording.data(), uLong(recording.size())), Z_OK);
    file.resize(length);
    const std::vector<uint8_t> cut(recording.begin(), recording.end() - 100);
    for (const std::vector<uint8_t>& input : {recording, file, cut})
        EXPECT_TRUE(FuzzFootprintSettles(FuzzRecording_OneInput, input));
}
