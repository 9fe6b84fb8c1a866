// The game-file fuzz target's own body, run over and over on one input: what
// an input leaves behind adds up over a long fuzzing run, so the program's
// tracked memory must come back to the same figure after every input.
#include "../../fuzz/fuzz_gamefile.cpp"

#include "FuzzFootprint.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

namespace
{

constexpr const char* kGame = R"(bytecode 17
code ev_step
    exit.i
end
object parent_obj sprite=2 depth=10
    event step 0 ev_step
    event create 0 -
end
object child_obj parent=parent_obj
    event collision parent_obj ev_step
end
timeline path_one
    moment 0 ev_step
    moment 5 ev_step
end
room first width=320 height=240 persistent=1 creation=ev_step version=3
    layer front depth=-100 instances=100002
    instance child_obj 16 16 creation=ev_step layer=front
    tile 0 0 0 width=16 height=16 depth=5
end
code main
    push.e 1
    popz.i
    exit.i
end
debug_source main "main()\n#line x 10\n"
debug_lines main 0 0 4 7
)";

} // namespace

TEST(FuzzGameFile, RepeatedInputsLeaveTheTrackedMemoryAsItWas)
{
    const gamebuilder::GameFile model = gamebuilder::ParseSource(kGame);
    for (const std::vector<uint8_t>& input : {model.Build(), model.BuildDebugFile()})
        EXPECT_TRUE(FuzzFootprintSettles(LLVMFuzzerTestOneInput, input));
}
