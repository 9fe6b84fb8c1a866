// The test program's entry: the services every layer installs at start-up
// are installed once, as the runner does, before any test runs.
#include "App_Services.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    App_InstallServices();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
