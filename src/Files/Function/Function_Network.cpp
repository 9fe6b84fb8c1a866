// The seventeen network_* builtins: scripts create sockets and servers,
// connect, send, resolve names, destroy and change settings, naming
// sockets and servers by their socket-table index (Network_Main.h);
// everything that arrives comes back as network events. A send takes the
// first size bytes of the buffer's data, whatever its position, and never
// more than the buffer holds.
#include "Files/Function/Function_Network.h"

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Networking/Network_Connect.h"
#include "Files/Networking/Network_Main.h"
#include "Files/Networking/Network_Platform.h"
#include "Files/Networking/Network_Reliable.h"
#include "Files/Networking/Network_Server.h"
#include "Files/Networking/Network_Socket.h"
#include "Files/Networking/Sockets/Sockets.h"

#include <string>

namespace
{

// The socket of a slot: its own, or a server's listening socket.
zrSocket* SocketOfSlot(const NetworkSlot* slot)
{
    // A slot that exists but is not in use counts as no socket, the same as an index without a
    // slot, so callers need only one null check.
    if (slot == nullptr || !slot->inUse)
        return nullptr;
    // Sends, timeouts and the linger setting given a server's index therefore act on its listening
    // socket.
    if (slot->server != nullptr)
        return slot->server->m_listen;
    return slot->socket;
}

// What a send names: the slot's socket and the bytes it takes, at most what
// the buffer holds. False when the slot or the buffer is not there, or the
// socket takes no game sends now (its connection is being made, on either
// side): every send function asks here.
struct Outgoing
{
    // Kept beside the socket because Network_SendUdp must still tell a server's slot from a plain
    // socket's.
    const NetworkSlot* slot = nullptr;
    zrSocket* socket = nullptr;
    // Points into the buffer's own storage, not at a copy, so it holds only while the buffer keeps
    // that storage; the send functions use it at once and drop it.
    const uint8_t* bytes = nullptr;
    int32_t length = 0;
};

// Each caller takes SocketMutexScope first and keeps it until its send returns. On false, slot and
// socket may already be filled in while bytes and length are not, so the caller must use nothing
// from out.
bool GetOutgoing(int32_t index, int32_t bufferIndex, int32_t size, Outgoing* out)
{
    out->slot = Network_Slot(index);
    out->socket = SocketOfSlot(out->slot);
    IBuffer* buffer = Buffer_Get(bufferIndex);
    if (out->socket == nullptr || buffer == nullptr || !out->socket->TakesGameSends())
        return false;
    // Clamps at both ends. With a buffer of 64 bytes, a size of -5 gives 0, 10 gives 10 and 100
    // gives 64. A length of 0 still counts as success and goes on to the socket.
    const int32_t n = size < 0 ? 0 : size;
    out->bytes = buffer->m_pData;
    out->length = n > buffer->m_Size ? buffer->m_Size : n;
    return true;
}

// Raises the error when the condition holds, and says so.
bool Raise(bool condition, const char* error)
{
    // The message goes through "%s" so that a percent sign in it is printed and not read as a
    // format. Callers test the result and return their own failure value.
    if (condition)
        RuntimeError("%s", error);
    return condition;
}

// Shared by both socket builtins; bound says whether port is used. The result is the new slot's
// index, or -1 with nothing left in the table.
double MakeSocket(int32_t kind, bool bound, int32_t port)
{
    Network_EnsureStarted();
    if (Raise(kind == eSocketType_bluetooth, "Error: Bluetooth not yet implemented"))
        return -1.0;
    // Held to the end of the function, so reserving the slot and filling it are one step for other
    // holders of the lock.
    SocketMutexScope lock;
    const int32_t slot = Network_AllocSocket();
    if (Raise(slot < 0, "Cannot allocate any more sockets"))
        return -1.0;
    zrSocket* s = new zrSocket(kind);
    s->m_id = slot;
    s->m_ipv6 = g_NetworkSettings.useIPv6;
    s->AllocReceiveBlock(kSocketReceiveBlock);
    Network_Slot(slot)->socket = s;
    // Datagram kinds get their system socket at once even without a port. Other unbound kinds
    // leave here without one.
    if (bound || Socket_IsDatagramKind(kind))
        s->CreateSocket();
    // A tcp_late socket made with a port has its system socket created above but is not bound
    // here.
    if (bound && kind != eSocketType_tcp_late)
    {
        // The wildcard address must be of the same family as the socket, so m_ipv6, copied from
        // the settings above, picks it.
        const SocketAddress any =
            s->m_ipv6 ? SocketAddress::AnyIPv6(uint16_t(port)) : SocketAddress::AnyIPv4(uint16_t(port));
        // The result of CreateSocket is not taken above, so a failed creation shows here as a
        // negative descriptor, and Bind is then not tried.
        if (s->m_fd < 0 || s->Bind(any) != 0)
        {
            // The table already refers to the socket, so it is given up through its slot index and
            // not deleted directly, which would leave the slot pointing at freed memory.
            FreeSocket(slot);
            return -1.0;
        }
    }
    return double(slot);
}

double NetworkCreateSocket(int32_t kind)
{
    return MakeSocket(kind, false, 0);
}

double NetworkCreateSocketExt(int32_t kind, int32_t port)
{
    return MakeSocket(kind, true, port);
}

// Shared by both server builtins, which differ only in raw. The arguments are checked before the
// lock is taken and a slot reserved, so a refused call changes nothing in the table.
double MakeServer(int32_t kind, int32_t port, int32_t maxClients, bool raw)
{
    Network_EnsureStarted();
    // A count equal to kServerMaxClients passes. This check stands apart from those below because
    // its message needs the limit formatted in, which Raise cannot do.
    if (maxClients > kServerMaxClients)
    {
        RuntimeError("Maximum number of clients for server must be less than %d on this platform",
                     kServerMaxClients);
        return -1.0;
    }
    // The || stops at the first condition that holds, so a call with several bad arguments raises
    // one error.
    if (Raise(maxClients < 1, "Maximum number of clients for server cannot be less than 1") ||
        Raise(kind == eSocketType_wss, "Error: WSS not yet implemented") ||
        Raise(kind == eSocketType_bluetooth, "Error: Bluetooth not yet implemented"))
        return -1.0;
    SocketMutexScope lock;
    const int32_t slot = Network_AllocSocket();
    if (Raise(slot < 0, "Cannot allocate anymore sockets"))
        return -1.0;
    zrServer* server = new zrServer(raw);
    // Unlike MakeSocket, the server enters the table only after Create succeeds. On failure it is
    // therefore deleted directly, and the reserved slot is put back to a default NetworkSlot.
    if (server->Create(kind, port, maxClients, false) < 0)
    {
        delete server;
        *Network_Slot(slot) = NetworkSlot();
        return -1.0;
    }
    server->SetId(slot);
    Network_Slot(slot)->server = server;
    return double(slot);
}

double NetworkCreateServer(int32_t kind, int32_t port, int32_t maxClients)
{
    return MakeServer(kind, port, maxClients, false);
}

double NetworkCreateServerRaw(int32_t kind, int32_t port, int32_t maxClients)
{
    return MakeServer(kind, port, maxClients, true);
}

// The client socket a connect names; raises "Illegal socket index". Null
// too when the socket may not connect now (Network_MayConnect).
zrSocket* ConnectTarget(int32_t index)
{
    const NetworkSlot* slot = Network_Slot(index);
    if (Raise(slot == nullptr || slot->socket == nullptr, "Illegal socket index"))
        return nullptr;
    // A socket that may not connect now gives null without raising an error, so the script sees
    // only the -1 from Connect.
    return Network_MayConnect(*slot) ? slot->socket : nullptr;
}

// All four connect builtins end here. A negative result means failure; the async pair relies on
// that sign. The lock is held for the whole attempt.
int32_t Connect(int32_t index, const char* host, int32_t port, bool handshake)
{
    Network_EnsureStarted();
    SocketMutexScope lock;
    zrSocket* s = ConnectTarget(index);
    if (s == nullptr)
        return -1;
    // WebSocket kinds go through ConnectWrap even for a raw connect, which then passes handshake
    // as false. Only the other kinds take the raw path below.
    if (handshake || Socket_IsWebSocketKind(s->m_kind))
        return ConnectWrap(s, host, port, handshake);
    // The raw state is set before Connect runs, and marks left by an earlier use of the socket are
    // cleared with it.
    s->m_handshakeWanted = false;
    s->m_raw = true;
    s->m_handshakePending = false;
    s->m_disconnectReported = false;
    const int r = s->Connect(host, port);
    // With blocking connects, 0 means the connection is made. With non-blocking ones it may still
    // be under way, so the state is not set to connected here.
    if (r == 0 && !g_NetworkSettings.nonBlockingConnect)
        s->m_state = eSocketState_Connected;
    return r;
}

// Takes the whole call, not typed parameters, so that it can check the argument count itself and
// raise its own error for it.
double NetworkConnect(BuiltinCall& call)
{
    if (Raise(call.argc != 3, "Illegal argument count"))
        return -1.0;
    // host is read out of plain's arguments, so plain must stay in scope until Connect has
    // returned.
    BuiltinPlainArgs<3> plain(call.args, 3, 0, {BuiltinWant::Int32, BuiltinWant::Text, BuiltinWant::Int32});
    const int32_t index = GetArgInt32(plain.Args(), 0);
    const char* host = GetArgString(plain.Args(), 1);
    const int32_t port = GetArgInt32(plain.Args(), 2);
    return double(Connect(index, host, port, true));
}

double NetworkConnectRaw(int32_t index, const char* host, int32_t port)
{
    return double(Connect(index, host, port, false));
}

// Gives back the socket's index in place of the connect result: for socket 3, a result of 0
// becomes 3 and a negative one becomes -1.
double NetworkConnectAsync(int32_t index, const char* host, int32_t port)
{
    return Connect(index, host, port, true) >= 0 ? double(index) : -1.0;
}

double NetworkConnectRawAsync(int32_t index, const char* host, int32_t port)
{
    return Connect(index, host, port, false) >= 0 ? double(index) : -1.0;
}

double NetworkSendPacket(int32_t index, int32_t buffer, int32_t size)
{
    // One hold of the lock covers both finding the socket and sending on it, so the slot cannot be
    // changed by another holder in between.
    SocketMutexScope lock;
    Outgoing o;
    if (!GetOutgoing(index, buffer, size, &o))
        return -1.0;
    // For WebSocket kinds, the last argument is the whole difference between this builtin and
    // NetworkSendRaw: true here, false there.
    if (Socket_IsWebSocketKind(o.socket->m_kind))
        return double(o.socket->SendWebSocket(o.bytes, o.length, true));
    return double(o.socket->SendPacket(o.bytes, o.length));
}

double NetworkSendRaw(int32_t index, int32_t buffer, int32_t size)
{
    SocketMutexScope lock;
    Outgoing o;
    if (!GetOutgoing(index, buffer, size, &o))
        return -1.0;
    if (Socket_IsWebSocketKind(o.socket->m_kind))
        return double(o.socket->SendWebSocket(o.bytes, o.length, false));
    return double(o.socket->Write(o.bytes, o.length));
}

double NetworkSendBroadcast(int32_t index, int32_t port, int32_t buffer, int32_t size)
{
    // A missing buffer raises an error only in this send; the others reach the same test in
    // GetOutgoing and return -1 silently.
    if (Raise(Buffer_Get(buffer) == nullptr, "Illegal Buffer ID"))
        return -1.0;
    SocketMutexScope lock;
    Outgoing o;
    if (!GetOutgoing(index, buffer, size, &o))
        return -1.0;
    const int64_t r = o.socket->SendBroadcast(port, o.bytes, o.length);
    // Success reports the bytes taken from the buffer, not the count the socket returned: asking
    // for 100 from a 64-byte buffer gives 64. A negative result passes through unchanged.
    return r < 0 ? double(r) : double(o.length);
}

double Network_SendUdp(int32_t index, const char* address, int32_t port, int32_t buffer, int32_t size,
                       bool framed)
{
    SocketMutexScope lock;
    Outgoing o;
    if (!GetOutgoing(index, buffer, size, &o))
        return -1.0;
    // The reliable path needs all three: a framed send, a slot that is not a server, and
    // reliability switched on by network_set_config. A raw UDP send goes to SendTo even on a
    // reliable socket.
    if (framed && o.slot->server == nullptr && o.socket->m_reliable)
        return double(Rely_SendReliable(o.socket, address, port, o.bytes, o.length));
    return double(o.socket->SendTo(address, port, o.bytes, o.length, framed));
}

double NetworkSendUdp(int32_t index, const char* address, int32_t port, int32_t buffer, int32_t size)
{
    return Network_SendUdp(index, address, port, buffer, size, true);
}

double NetworkSendUdpRaw(int32_t index, const char* address, int32_t port, int32_t buffer, int32_t size)
{
    return Network_SendUdp(index, address, port, buffer, size, false);
}

std::string NetworkResolve(const char* host)
{
    Network_EnsureStarted();
    std::string dotted;
    // Failure gives an empty string and raises no error. The socket lock is not taken, as no slot
    // is touched.
    if (!Socket_ResolveText(host, &dotted))
        return std::string();
    return dotted;
}

void NetworkDestroy(int32_t index)
{
    FreeSocket(index);
}

double NetworkSetTimeout(int32_t index, int32_t readMs, int32_t writeMs)
{
    SocketMutexScope lock;
    zrSocket* s = SocketOfSlot(Network_Slot(index));
    // An index without a socket gives 0 here, where the send functions give -1.
    if (s == nullptr)
        return 0.0;
    return double(s->SetTimeouts(readMs, writeMs));
}

// The value is lazy because its type depends on the option: option 1 reads it as a bool, the
// others as an integer. An unknown option never converts it.
double NetworkSetConfig(int32_t option, BuiltinLazyArg<int32_t> value)
{
    switch (option)
    {
    case 0:
        g_NetworkSettings.connectTimeoutMs = value.Get();
        return 0.0;
    case 1:
        g_NetworkSettings.nonBlockingConnect = value.Get<bool>();
        return 0.0;
    case 2:
    case 3:
    case 4:
    {
        // (The socket read before the lock is taken: a struct's valueOf
        // runs game code.)
        const int32_t socket = value.Get();
        SocketMutexScope lock;
        const NetworkSlot* slot = Network_Slot(socket);
        if (slot == nullptr || !slot->inUse)
            return 0.0;
        // Handled before the server check because this option also works on a server, through its
        // listening socket. Options 2 and 3 are refused there.
        if (option == 4)
        {
            zrSocket* s = SocketOfSlot(slot);
            return s != nullptr ? double(s->DisableLinger()) : 0.0;
        }
        if (Raise(slot->server != nullptr,
                  option == 2 ? "unable to enable reliable UDP on a server it must be a socket"
                              : "unable to disable reliable UDP on a server it must be a socket"))
            return 0.0;
        // Option 2 switches reliability on and option 3 off; Network_SendUdp reads the flag on
        // each framed send.
        if (slot->socket != nullptr)
            slot->socket->m_reliable = option == 2;
        return 0.0;
    }
    default:
        Raise(true, "network_set_config : unknown parameter");
        return -1.0;
    }
}

} // namespace

void InitNetworkFunctions()
{
    Network_ClearSlots();
    RegisterBuiltin("network_create_socket", Builtin_Bind<NetworkCreateSocket>, 1);
    RegisterBuiltin("network_create_socket_ext", Builtin_Bind<NetworkCreateSocketExt>, 2);
    RegisterBuiltin("network_create_server", Builtin_Bind<NetworkCreateServer>, 3);
    RegisterBuiltin("network_create_server_raw", Builtin_Bind<NetworkCreateServerRaw>, 3);
    RegisterBuiltin("network_connect", Builtin_Bind<NetworkConnect>, 3);
    RegisterBuiltin("network_connect_raw", Builtin_Bind<NetworkConnectRaw>, 3);
    RegisterBuiltin("network_connect_async", Builtin_Bind<NetworkConnectAsync>, 3);
    RegisterBuiltin("network_connect_raw_async", Builtin_Bind<NetworkConnectRawAsync>, 3);
    RegisterBuiltin("network_send_packet", Builtin_Bind<NetworkSendPacket>, 3);
    RegisterBuiltin("network_send_raw", Builtin_Bind<NetworkSendRaw>, 3);
    RegisterBuiltin("network_send_broadcast", Builtin_Bind<NetworkSendBroadcast>, 4);
    // Five script arguments: framed is not one of them, being fixed by the wrapper for each of the
    // two UDP names.
    RegisterBuiltin("network_send_udp", Builtin_Bind<NetworkSendUdp>, 5);
    RegisterBuiltin("network_send_udp_raw", Builtin_Bind<NetworkSendUdpRaw>, 5);
    RegisterBuiltin("network_resolve", Builtin_Bind<NetworkResolve>, 1);
    RegisterBuiltin("network_destroy", Builtin_Bind<NetworkDestroy>, 1);
    RegisterBuiltin("network_set_timeout", Builtin_Bind<NetworkSetTimeout>, 3);
    RegisterBuiltin("network_set_config", Builtin_Bind<NetworkSetConfig>, 2);
}
