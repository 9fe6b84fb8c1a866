// The http_* builtins (part of the file family's registration order).
#pragma once

// Registers the six http_* builtins and installs the HTTP layer's poll in
// the asynchronous stage.
void InitHttpFunctions();
