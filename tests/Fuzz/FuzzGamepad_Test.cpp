// The controller-mapping fuzz target's own body, run over and over on one
// input: a mapping text for its test pad, another pad's line, a damaged
// line, and lines that are all refused.
#define LLVMFuzzerTestOneInput FuzzGamepad_OneInput
#define LLVMFuzzerInitialize FuzzGamepad_Initialize
#include "../../fuzz/fuzz_gamepad.cpp"
#undef LLVMFuzzerTestOneInput
#undef LLVMFuzzerInitialize

#include "FuzzFootprint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(FuzzGamepad, RepeatedInputsLeaveTheTrackedMemoryAsItWas)
{
    const std::string texts[] = {
        "030000005e0400008e02000010010000,Mapped Pad,a:b0,b:b1,back:b6,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,"
        "dpup:h0.1,guide:b8,leftshoulder:b4,leftstick:b9,lefttrigger:a2,leftx:a0,lefty:a1,rightshoulder:b5,"
        "rightstick:b10,righttrigger:a5,rightx:-a3,righty:a4~,start:b7,x:b2,y:+a3,platform:Linux,\n"
        "03000000de2800000512000010010000,Other Pad,a:b0,platform:Linux,\n",
        "030000005e0400008e02000010010000,Cut,a:b0,b:b99,x:h9.1,y:a63,nocolon,x:b2,",
        "no mapping here\n#comment\n,,\n",
    };
    for (const std::string& text : texts)
        EXPECT_TRUE(FuzzFootprintSettles(FuzzGamepad_OneInput, std::vector<uint8_t>(text.begin(), text.end())))
            << text;
}
