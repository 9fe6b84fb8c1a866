// Connecting a client socket, by address and port (stream kinds) or by URL
// (WebSocket kinds), either waiting until the connection is usable or, with
// the non-blocking connect setting, finishing in later steps; and the
// connect handshake that proves each end to the other: the server greets
// with "TX:Orveld-Connect", the client answers, the server confirms.
//
// Main thread only, under "SocketMutex".
//
// A client reads the greeting and the confirmation as their bytes come and
// never beyond them.
#pragma once

#include <cstdint>

struct zrSocket;
struct NetworkSlot;

// How long a connect that waits may wait now, in milliseconds: the game's
// connect time-out (network_set_config), and inside a watch or condition of
// the debugger no longer than what is left of its request's time.
int32_t Network_ConnectWaitMs();

// Connects a client socket: 0 when connected (or, with non-blocking connect,
// under way), a negative value on failure.
int32_t ConnectWrap(zrSocket* socket, const char* hostOrUrl, int32_t port, bool handshake);
// One step of the client's handshake: 2 complete, 1 call again, 0 failed.
int32_t ProcessTXDHandshake(zrSocket* socket);
// The client's two reads: 2 good, 1 not yet there, 0 bad.
int32_t ProcessTXDHandshakeData1(zrSocket* socket);
int32_t ProcessTXDHandshakeData2(zrSocket* socket);
// Whether the slot's socket may connect now; a refusal is logged and leaves
// the socket as it was. A connection a server accepted belongs to its
// server, and a socket whose connection is made or being made keeps it
// (network_destroy ends it; a socket whose connection failed or whose peer
// went connects afresh).
bool Network_MayConnect(const NetworkSlot& slot);
