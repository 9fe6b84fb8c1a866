// The platform side of networking beside the zrSocket members: starting
// the layer, host lookup, and the TLS client context the WebSocket client
// makes its connections in. Results of the platform are logged where they
// fail and returned as negative values; nothing here raises a script error.
#pragma once

#include <string>

struct SocketAddress;
struct ssl_ctx_st;

// Nothing to start on this platform: 0.
int Socket_Startup();
// The address of a host name or numeric address ("localhost" is
// 127.0.0.1); false (the code kept as the last lookup code) when it cannot
// be had.
bool Socket_LookupHost(const char* text, SocketAddress* out);
// The numeric text of a host's address; false when the lookup fails.
bool Socket_ResolveText(const char* text, std::string* out);
// A new TLS client context that trusts the system's certificates; null
// (logged) when none can be made.
ssl_ctx_st* Socket_CreateSSLContext();
