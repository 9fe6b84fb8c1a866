// The test program's entry: the services every layer installs at start-up
// are installed as the runner does, and every test starts from the whole
// program's start-up state (Program_ResetAll), so that the binary passes run
// as one process as well as one test per process.
#include "App_Services.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Walk.h"
#include "Files/IO/InputDevice/InputDevice_EvdevTest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace
{

class ProgramReset : public testing::EmptyTestEventListener
{
    void OnTestStart(const testing::TestInfo&) override
    {
        Program_ResetAll();
        // A test calls into the runner as a caller that holds nothing: a
        // door is open where the test itself stands (the runner's own work
        // it calls closes its own).
        CodeDoor_OpenForCallerHoldingNothing();
    }
    // Under TALVEXION_DOOR_CHECK=report every test runs to its end: the
    // ones that entered game code through a closed door are named, so that
    // one run lists them all.
    void OnTestEnd(const testing::TestInfo& info) override
    {
        if (CodeDoor_Reports() > 0)
            fprintf(stderr, "%s.%s: game code entered with no door open %lld times, last in %s\n",
                    info.test_suite_name(), info.name(), static_cast<long long>(CodeDoor_Reports()),
                    CodeDoor_LastCloser());
        if (CodeWalk_Reports() > 0)
            fprintf(stderr, "%s.%s: a walk resumed from a changed list %lld times, last %s\n",
                    info.test_suite_name(), info.name(), static_cast<long long>(CodeWalk_Reports()),
                    CodeWalk_LastWalk());
    }
};

} // namespace

int main(int argc, char** argv)
{
    App_InstallServices();
    // Every test runs with the door check stopping at the first entry into
    // game code through a closed door, the runners it starts as well (they
    // inherit the environment), unless the environment says otherwise.
    setenv("TALVEXION_DOOR_CHECK", "abort", 0);
    // The walk check likewise stops at the first walk of the runner's that
    // resumes from a list that changed under it.
    setenv("TALVEXION_WALK_CHECK", "abort", 0);
    // The test program is a caller that holds nothing. A thread-safe death
    // test's child runs its test with no listener called (OnTestStart does
    // not open the door there), from the program's start-up state.
    CodeDoor_OpenForCallerHoldingNothing();
    // No test reads the machine's own game controllers unless it asks to.
    TestEvdevDevices noControllers;
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new ProgramReset);
    return RUN_ALL_TESTS();
}
