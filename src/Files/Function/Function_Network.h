// The network_* builtins.
#pragma once

// Empties the socket table and registers the seventeen network builtins in
// their order.
void InitNetworkFunctions();
