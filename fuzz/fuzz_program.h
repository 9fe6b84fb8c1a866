// What every fuzz target does around one input: the program's services are
// installed once, as every program does first, and each input ends with the
// whole program back in its start-up state (Program_ResetAll), so nothing an
// input leaves (read tables, a game file's settings, a decoder's texture
// scale) reaches the next one and memory stays flat over a long run. The
// main log stays quiet: the readers' load errors would fill the output.
// A target runs game code as a caller that holds nothing, under the door
// check of its environment (TALVEXION_DOOR_CHECK), as the tests do.
#pragma once

#include "App_Services.h"
#include "Files/Code/Code_Door.h"
#include "Files/Support/Support_Console.h"

class FuzzInput
{
public:
    FuzzInput()
    {
        static const bool installed = (App_InstallServices(), true);
        (void)installed;
        Quiet();
        CodeDoor_OpenForCallerHoldingNothing();
    }
    ~FuzzInput() { Reset(); }
    FuzzInput(const FuzzInput&) = delete;
    FuzzInput& operator=(const FuzzInput&) = delete;

    // Back to the start-up state within one input (a target that tries the
    // same bytes on two readers).
    static void Reset()
    {
        Program_ResetAll();
        Quiet();
        CodeDoor_OpenForCallerHoldingNothing();
    }

private:
    static void Quiet()
    {
        static DummyConsole quiet;
        g_pMainLog = &quiet;
    }
};
