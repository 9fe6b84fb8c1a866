// The whole test binary runs once more as one process (ctest's
// AllTestsInOneProcess), to catch a test that depends on what an earlier
// one left in the process. Tests run one after another there, so its time
// is the sum of theirs.
//
// A scene whose work is a long game in a process of its own (filling
// memory to an address-space limit, a hundred thousand runs of one
// program, a fuzzer's thousands of requests to the debugger) leaves the
// test's process as the short end-to-end games beside it do: its steps on
// this side (building the game, starting the runner, reading its lines,
// a peer) are theirs. It has nothing more to show in that run and would
// make up most of its time, so it skips itself there; ctest runs it alone,
// as every test.
#pragma once

#include <cstdlib>
#include <cstring>

// Whether this process is the whole binary's run (the test's environment
// says so).
inline bool TestInWholeBinaryRun()
{
    const char* value = std::getenv("TALVEXION_TEST_WHOLE_BINARY");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// At the start of such a scene's test body.
#define TEST_SKIP_LONG_GAME_IN_WHOLE_BINARY_RUN()                                                            \
    do                                                                                                       \
    {                                                                                                        \
        if (TestInWholeBinaryRun())                                                                          \
            GTEST_SKIP() << "a long game in a process of its own: ctest runs it alone";                      \
    } while (false)
