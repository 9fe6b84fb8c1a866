// The buffer builtin family.
#pragma once

// Makes the buffer table's mutexes, installs the buffer services that the
// frame and the asynchronous event list call, and registers the 41
// buffer_* builtins in their table order.
void Buffer_InitFunctions();
