// Sanitizer builds check for leaks at exit by reading every library's
// memory; a library that is unloaded before then (a GL driver when its
// display closes, a sound library when audio stops) takes its pointers to the
// blocks it allocated with it, and those blocks would be reported as this
// program's leaks. In those builds this keeps every library loaded so far
// loaded until the process ends, and the program's own dlclose leaves a
// library in place; elsewhere neither does anything.
#pragma once

void Platform_PinLoadedLibraries();
