// The instance builtins' reading of their arguments; what they make is run
// end to end in tests/EndToEnd/Rooms_EndToEnd_Test.cpp.
#include "Function_ValueSupport.h"

#include "Files/Function/Function_GameBuiltins.h"

#include <gtest/gtest.h>

namespace
{

using fntest::ArrayOf;
using fntest::CallError;

// instance_create_layer reads the object (argument 4) before the layer
// (argument 3), which it reads as a name or a number by its kind.
TEST(InstanceBuiltins, CreateLayerReadsTheObjectBeforeTheLayer)
{
    int index;
    if (!FindFunctionIndex("instance_create_layer", &index))
        Game_RegisterInstanceFunctions();
    EXPECT_EQ(CallError("instance_create_layer", {0, 0, ArrayOf({}), "x"}),
              "instance_create_layer argument 4 incorrect type (string) expecting a Number (ZrGI32)");
    EXPECT_EQ(CallError("instance_create_layer", {0, 0, ArrayOf({}), 0}),
              "instance_create_layer argument 3 incorrect type (array) expecting a Number (ZrGI32)");
}

} // namespace
