// The test program's entry: the services every layer installs at start-up
// are installed as the runner does, and every test starts from the whole
// program's start-up state (Program_ResetAll), so that the binary passes run
// as one process as well as one test per process.
#include "App_Services.h"
#include "Files/IO/InputDevice/InputDevice_EvdevTest.h"

#include <gtest/gtest.h>

namespace
{

class ProgramReset : public testing::EmptyTestEventListener
{
    void OnTestStart(const testing::TestInfo&) override { Program_ResetAll(); }
};

} // namespace

int main(int argc, char** argv)
{
    App_InstallServices();
    // No test reads the machine's own game controllers unless it asks to.
    TestEvdevDevices noControllers;
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new ProgramReset);
    return RUN_ALL_TESTS();
}
