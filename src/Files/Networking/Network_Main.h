// The socket table that scripts name sockets and servers by (64 slots), its
// lock "SocketMutex", the per-step network processing that the game step
// runs between the Begin Step events and the timelines, the network events
// (asynchronous events of kind 68) with their async_load keys, and the
// process-wide network settings.
//
// Events, keys in order:
//   1 connect      "type" "id" (server) "socket" (connection) "port" "other_port" "ip"
//   2 disconnect   the same with "type" 2; a client socket whose peer went
//                  reports itself as both "id" and "socket"
//   3 data         "type" "id" "buffer" "size" "ip" "port" (the buffer is freed after the event)
//   4 connect result "type" "socket" "id" "succeeded" "ip" "port"
// Lock order: "SocketMutex" first, then the ds lock and "HttpMutex".
//
// A server alone in the table takes 63 connections and refuses the rest
// ("Client Refused", "TX:BYE"); a connection that has not finished its
// greeting within the connect time-out of its accept is closed, so peers
// that never do hold the table no longer than that. All sockets together
// read at most 4 MiB a step. A server's connection whose peer went keeps
// its id until the game has run its last events, and a newcomer that finds
// the table full meanwhile waits to be accepted.
#pragma once

#include <cstdint>
#include <string>

struct zrSocket;
struct zrServer;

constexpr int32_t kNetworkSlots = 64;
constexpr int32_t kNetworkEvent = 68;

enum NetworkEventType : int32_t
{
    eNetworkEvent_Connect = 1,
    eNetworkEvent_Disconnect = 2,
    eNetworkEvent_Data = 3,
    eNetworkEvent_ConnectResult = 4,
};

// The network events of a slot's socket or server wait in the asynchronous
// event list, owned by the slot (Async_QueueOwnedEvent): those of one that
// is freed (network_destroy, its server freed, the table's reset) or that
// connects again are dropped with what it was, so no event of it reaches
// the game under the id that a newer socket may take. A connection whose
// peer went has its events and its disconnect event still to come, so its
// slot stays taken (ended) until they have run; only then may a new socket
// take its id.
struct NetworkSlot
{
    bool inUse = false;
    bool accepted = false; // a connection a server accepted: its server serves it
    // An accepted connection that went (socket null): its events wait for
    // the game.
    bool ended = false;
    int32_t serverSlot = -1; // an accepted connection's server
    zrSocket* socket = nullptr;
    zrServer* server = nullptr;
};

struct NetworkSettings
{
    // Bounds TCP connects, WebSocket opening and each handshake step.
    int32_t connectTimeoutMs = 50000;
    // Connects return at once and finish in later steps.
    bool nonBlockingConnect = false;
    // The platform layer has been started.
    bool started = false;
    // Host lookups and new sockets use IPv6 (never switched on by the
    // runner itself; the layer keeps the IPv6 forms).
    bool useIPv6 = false;
    // The code of the most recent failed address lookup.
    int32_t lastLookupCode = 0;
    // Where network_send_broadcast sends when options.ini has no [Linux]
    // BroadcastAddress: the IPv4 broadcast address.
    std::string broadcastAddress = "255.255.255.255";
};
extern NetworkSettings g_NetworkSettings;

// "SocketMutex", made on first use; recursive.
void SocketMutex_Lock();
void SocketMutex_Unlock();
class SocketMutexScope
{
public:
    SocketMutexScope() { SocketMutex_Lock(); }
    ~SocketMutexScope() { SocketMutex_Unlock(); }
    SocketMutexScope(const SocketMutexScope&) = delete;
    SocketMutexScope& operator=(const SocketMutexScope&) = delete;
};

// Starts the platform socket layer once.
void Network_EnsureStarted();

// The slot of an index; null outside 0..63.
NetworkSlot* Network_Slot(int32_t index);

// A socket named by its slot and its serial (zrSocket::m_serial), for work
// left for later: it finds its socket while that socket holds the slot, and
// none once it has gone, whatever took the slot since.
struct NetworkSocketRef
{
    int32_t slot = -1;
    uint64_t serial = 0;
    static NetworkSocketRef Of(const zrSocket* socket);
    bool operator==(const NetworkSocketRef& other) const
    {
        return slot == other.slot && serial == other.serial;
    }
};
zrSocket* Network_SocketOf(const NetworkSocketRef& ref);
// Empties every slot (without freeing what they held).
void Network_ClearSlots();
// The lowest free slot, marked in use with its flags and pointers cleared;
// -1 when all 64 are in use.
int32_t Network_AllocSocket();
// Frees one slot: a server with its accepted connections, or a socket
// (taken out of every server's client set first). An index outside 0..63
// logs "FreeSocket: Specified socket %d invalid".
void FreeSocket(int32_t index);
// Frees the slot holding the socket; its index, or -1.
int32_t FreeSocketByPointer(zrSocket* socket);
// A server's connection that went: the socket is freed, and its slot stays
// ended until the events of it, the disconnect event the caller posts
// next among them, have run. Its index, or -1.
int32_t Network_EndConnection(zrSocket* socket);
// Whether no slot is free now, though one will be once the game has run
// the events of a connection that went: a connection waiting to be
// accepted then waits for a later step instead of being refused.
bool Network_SlotComesFree();
// The queued events of the slot that have not run are dropped (a socket
// that connects again: nothing of its earlier connection reaches the game).
void Network_DropEvents(int32_t index);
// A freed stream socket whose sends the kernel has not all taken yet (its
// queue, a WebSocket client's queued messages: zrSocket::Unsent) keeps its
// descriptor: later steps send what waits (never waiting for the kernel)
// and close it once all went out, the peer went, or 10 seconds passed; at
// most 64 wait so, the oldest closing first. False (nothing taken) when
// nothing waits; the caller destroys the socket then.
bool Network_CloseAfterSending(zrSocket* socket);
// One pass over the sockets closing so (last: close them all after it).
void Network_ServeClosing(bool last);
size_t Network_ClosingCount();

// One step of networking: connect progress of every client socket, every
// server's queues, greetings and accepts, then the receive of every client
// socket and server connection (kStepReadBudget, kStepMessageBudget and
// kStepFrameBudget shared among those that have something, in the order of
// their slots from one socket further on each step), then the reliable-UDP
// upkeep.
void Network_Process();
// Every server's pass (the synchronous connect waits run it).
void Network_ProcessServers();

void Network_PostConnectEvent(int32_t server, int32_t connection, int32_t port, int32_t otherPort,
                              const char* address, bool connected);
void Network_PostConnectResult(int32_t index, bool succeeded);
void Network_PostData(int32_t index, int32_t buffer, int32_t length);

// Frees every slot (runner shutdown); the next step's turns start at slot 0.
void Network_Shutdown();
// Back to the start-up state: no sockets, the settings and the
// reliable-UDP records at their start values.
void Network_ResetState();
// The step's socket polling.
void Network_InstallServices();
// The runner interface's HTTP POST and request slots.
void Network_InstallExtensionServices();
// The address network_send_broadcast sends to: the game's options.ini
// [Linux] BroadcastAddress, else the setting above.
std::string Network_BroadcastAddress();
