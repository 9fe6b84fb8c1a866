// A with-block over several instances keeps their list in a heap array; an
// error that leaves the block must free it.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_VM.h"
#include "Object_TestSupport.h"

#include <gtest/gtest.h>

using namespace objtest;

namespace
{

void FailNow(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    RuntimeError("failed inside the with-block");
}

const char* kSource = R"(
object walker
end

code leave_by_error
    push.e -3
    pushenv @end
@body:
    call.i fail_now 0
    popz.v
@end:
    popenv @body
    exit.i
end
)";

} // namespace

TEST(InstanceWith, AnErrorLeavingTheBlockFreesItsInstanceArray)
{
    vmtest::GameOptions options;
    options.builtins.push_back({"fail_now", FailNow, 0});
    World world(kSource, options);
    for (int i = 0; i < 4; ++i)
        world.Create(0);

    ASSERT_EQ(VM_WithHeapArraysLive(), 0);
    const std::string error = world.game.RunError("leave_by_error");
    EXPECT_NE(error.find("failed inside the with-block"), std::string::npos) << error;
    EXPECT_EQ(VM_WithHeapArraysLive(), 0);
}
