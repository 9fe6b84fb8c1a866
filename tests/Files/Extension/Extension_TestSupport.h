// The test extension library (built beside the tests) and what the tests
// read back from it.
#pragma once

#include "Files/Extension/Extension_RunnerInterface.h"

#include <string>

namespace exttest
{

// The library's path.
inline const char* LibraryPath()
{
    return TALVEXION_TEST_EXTENSION;
}

// A symbol of the library, opened by the tests themselves (the same handle
// as the runner's while it keeps the library open).
void* Symbol(const char* name);

const ZrRunnerInterface* SavedTable();
unsigned long SavedSize();
// "initialise" (ZrExtensionInitialise), "init" (ext_init), "final" (ext_final).
int Count(const char* what);
void* const* Callbacks();
std::string PreGraphicsArgument();
void Reset();

} // namespace exttest
