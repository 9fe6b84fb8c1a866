#include "Files/Networking/Network_Server.h"

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Networking/Network_Main.h"
#include "Files/Networking/Network_Socket.h"
#include "Files/Networking/WebSocket_Client.h"
#include "Files/Support/Support_Console.h"
#include "Platform/Clock/Clock.h"
#include "Platform/MemoryManager_Quiet.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

NetworkDebuggerHooks g_NetworkDebuggerHooks = {};

namespace
{

constexpr int32_t kServerBacklog = 5;

void DottedText(const SocketAddress& address, char* out, size_t capacity)
{
    if (!address.ToText(out, capacity))
        out[0] = '\0';
}

// The line of a failed upgrade, with the request's bytes when it was not
// HTTP at all.
void LogRequestBytes(const uint8_t* bytes, int32_t length)
{
    std::string line = "Request data:";
    char piece[8];
    for (int32_t i = 0; i < length; ++i)
    {
        const uint8_t b = bytes[i];
        if (b < 32 || b > 127)
            snprintf(piece, sizeof piece, " %02x", b);
        else
            snprintf(piece, sizeof piece, " %c", char(b));
        line += piece;
    }
    line += '\n';
    g_pMainLog->Output("%s", line.c_str());
}

} // namespace

zrServer::zrServer(bool raw) : m_raw(raw)
{
    Network_EnsureStarted();
    m_receive.assign(65536, 0);
}

zrServer::~zrServer()
{
    for (zrSocket* s : m_clients)
    {
        if (s == m_listen)
            continue;
        // What is left are the connections that no table slot holds (the
        // debugger's); a slot that still names one lets it go too.
        NetworkSlot* slot = Network_Slot(s->m_id);
        if (slot != nullptr && slot->socket == s)
        {
            *slot = NetworkSlot();
            Network_DropEvents(s->m_id);
        }
        s->Destroy();
        delete s;
    }
    m_clients.clear();
    if (m_listen != nullptr)
    {
        m_listen->Destroy();
        delete m_listen;
        m_listen = nullptr;
    }
}

int zrServer::Create(int32_t kind, int32_t port, int32_t maxClients, bool debugger)
{
    if (kind < 0 || kind > 7 || kind == eSocketType_bluetooth)
        return -1;
    if (m_listen != nullptr)
    {
        m_listen->Destroy();
        delete m_listen;
        m_listen = nullptr;
    }
    m_clients.clear();
    m_kind = kind;
    m_maxClients = maxClients;
    zrSocket* listen = new zrSocket(kind);
    listen->m_debugger = debugger;
    listen->m_ipv6 = g_NetworkSettings.useIPv6;
    listen->Init();
    if (listen->m_fd < 0)
    {
        g_pMainLog->Output("Error: Can't open main server socket\n");
        delete listen;
        return -1;
    }
    SocketAddress any =
        listen->m_ipv6 ? SocketAddress::AnyIPv6(uint16_t(port)) : SocketAddress::AnyIPv4(uint16_t(port));
    if (m_loopbackOnly)
        any.FromText(listen->m_ipv6 ? "::1" : "127.0.0.1");
    int r = listen->Bind(any);
    if (r < 0)
    {
        g_pMainLog->Output("cannot bind port \n");
        listen->Destroy();
        delete listen;
        return r;
    }
    if (Socket_IsStreamKind(kind))
    {
        r = listen->Listen(kServerBacklog);
        if (r < 0)
        {
            g_pMainLog->Output("cannot listen on selected port\n");
            listen->Destroy();
            delete listen;
            return r;
        }
    }
    else
    {
        listen->m_replyBuffer = new Buffer_Standard(m_replyBufferSize, eBuffer_Grow, 1);
    }
    listen->m_port = port;
    m_listen = listen;
    m_clients.push_back(listen);
    return 0;
}

int64_t zrServer::GreetingTimeoutMs() const
{
    return m_handshakeTimeoutMs > 0 ? m_handshakeTimeoutMs : int64_t(g_NetworkSettings.connectTimeoutMs);
}

void zrServer::SetId(int32_t slot)
{
    m_id = slot;
    if (m_listen != nullptr)
        m_listen->m_id = slot;
}

void zrServer::Process()
{
    if (m_listen == nullptr)
        return;
    if (Socket_IsStreamKind(m_kind))
        ProcessStream();
    else if (Socket_IsDatagramKind(m_kind))
        ProcessDatagrams(nullptr);
}

bool zrServer::Holds(const zrSocket* socket) const
{
    return std::find(m_clients.begin(), m_clients.end(), socket) != m_clients.end();
}

void zrServer::EraseFromSet(zrSocket* socket)
{
    auto it = std::find(m_clients.begin(), m_clients.end(), socket);
    if (it != m_clients.end())
        m_clients.erase(it);
}

bool zrServer::RemoveClient(zrSocket* socket)
{
    if (socket == nullptr || socket == m_listen || !Holds(socket))
        return false;
    EraseFromSet(socket);
    --m_numClients;
    return true;
}

void zrServer::ProcessStream()
{
    SocketMutexScope lock;
    std::vector<zrSocket*> ready;
    Poll(&ready);
    for (zrSocket* s : ready)
        Serve(s, nullptr);
}

void zrServer::Poll(std::vector<zrSocket*>* ready)
{
    ready->clear();
    ServeQueuesAndGreetings();
    // Every socket of the set is watched (poll has no descriptor limit).
    m_ready.assign(m_clients.size(), SocketPollItem());
    for (size_t i = 0; i < m_clients.size(); ++i)
    {
        m_ready[i].fd = m_clients[i]->m_fd;
        m_ready[i].wantRead = true;
    }
    const int polled = Sockets().poll(m_ready.data(), int(m_ready.size()), 0);
    // A connection whose last pass left messages (or a short chunk that may
    // be all the peer sent) is served without new bytes, and one that must
    // end is ended.
    for (size_t i = 0; i < m_clients.size(); ++i)
    {
        if ((polled > 0 && (m_ready[i].readable || m_ready[i].failed)) || m_clients[i]->WaitsToHandOn() ||
            m_clients[i]->m_cutOff)
            ready->push_back(m_clients[i]);
    }
}

void zrServer::Serve(zrSocket* socket, NetworkShare* share)
{
    if (m_listen == nullptr)
        return;
    if (socket == m_listen)
        AcceptOne(share);
    else if (Holds(socket))
        ServeConnection(socket, share);
}

void zrServer::ServeQueuesAndGreetings()
{
    const int64_t now = Timing_Time();
    std::vector<zrSocket*> late;
    std::vector<zrSocket*> expired;
    for (zrSocket* c : m_clients)
    {
        if (c == m_listen)
            continue;
        // What waits to go out goes first, as far as the kernel takes it.
        c->FlushSendQueue();
        c->SendPendingPong();
        const bool greeting =
            c->m_state == eSocketState_AwaitAnswer || c->m_state == eSocketState_AwaitUpgrade;
        const bool debugger = c->m_debugger && c->m_state == eSocketState_Connected &&
                              g_NetworkDebuggerHooks.expired != nullptr;
        // Bytes that wait unread came before this pass: a client whose
        // answer, or the rest of its packet, waits has not fallen silent,
        // however long the runner itself took to come back to it.
        if ((!greeting && !debugger) || c->BytesAvailable() > 0)
            continue;
        if (greeting && now - c->m_stepStart > GreetingTimeoutMs() * 1000)
            late.push_back(c);
        if (debugger && g_NetworkDebuggerHooks.expired(c))
            expired.push_back(c);
    }
    // A client that never answers the greeting (or never asks for its
    // WebSocket upgrade) does not keep its place, nor its slot in the table.
    for (zrSocket* c : late)
    {
        g_pMainLog->Output(
            "Client(%d) %s did not %s within %lld ms; the connection is closed\n", c->m_id, c->m_address,
            c->m_state == eSocketState_AwaitUpgrade ? "ask for its WebSocket upgrade" : "answer the greeting",
            static_cast<long long>(GreetingTimeoutMs()));
        DropQuietly(c);
    }
    for (zrSocket* c : expired)
        Disconnect(c);
}

void zrServer::ServeConnection(zrSocket* connection, NetworkShare* share)
{
    if (connection->m_cutOff)
    {
        Disconnect(connection);
        return;
    }
    NetworkShare own;
    NetworkShare* pass = share != nullptr ? share : &own;
    const int64_t taken = pass->bytesTaken;
    bool received = false;
    try
    {
        received = connection->ReceiveStream(this, pass);
    }
    catch (const std::bad_alloc&)
    {
        // What the peer sent found no memory: this connection closes, with
        // its disconnect event, and the others and the game go on.
        Network_LogNoMemoryClosing(connection->m_id, connection->m_address);
        connection->m_cutOff = true;
    }
    if (connection->m_dropQuietly)
    {
        DropQuietly(connection);
        return;
    }
    if (!received || connection->m_cutOff)
    {
        Disconnect(connection);
        return;
    }
    if (connection->m_debugger && connection->m_state == eSocketState_Connected &&
        g_NetworkDebuggerHooks.served != nullptr)
        g_NetworkDebuggerHooks.served(connection, pass->bytesTaken > taken, !connection->m_assembly.Empty());
}

void zrServer::Disconnect(zrSocket* connection)
{
    g_pMainLog->Output("Client(%d) Disconnected: %s\n", connection->m_id, connection->m_address);
    const int32_t port = connection->m_port;
    const int32_t otherPort = connection->m_otherPort;
    const std::string address = connection->m_address;
    const int32_t state = connection->m_state;
    if (connection->m_debugger && g_NetworkDebuggerHooks.detached != nullptr)
        g_NetworkDebuggerHooks.detached(connection);
    --m_numClients;
    EraseFromSet(connection);
    connection->m_state = eSocketState_Closed;
    if (connection->m_debugger && connection->m_id < 0)
    {
        connection->Destroy();
        delete connection;
        return;
    }
    // Freeing the socket closes the connection once what waits to go out (a
    // WebSocket's answering close) has gone. One that the game has heard of
    // keeps its id until the game has run its last events, the disconnect
    // event among them.
    if (state != eSocketState_Connected && state != eSocketState_AwaitUpgrade)
    {
        FreeSocketByPointer(connection);
        return;
    }
    const int32_t index = Network_EndConnection(connection);
    Network_PostConnectEvent(m_id, index, port, otherPort, address.c_str(), false);
}

void zrServer::DropQuietly(zrSocket* connection)
{
    RemoveClient(connection);
    connection->Close();
    connection->m_state = eSocketState_Closed;
    if (FreeSocketByPointer(connection) < 0)
    {
        connection->Destroy();
        delete connection;
    }
}

void zrServer::Refuse(zrSocket* connection)
{
    g_pMainLog->Output("Client Refused: %s\n", connection->m_address);
    if (connection->Send(reinterpret_cast<const uint8_t*>(kHandshakeFarewell), kHandshakeFarewellSize) <
        kHandshakeFarewellSize)
        g_pMainLog->Output("send error\n");
    connection->Close();
    connection->Destroy();
    delete connection;
}

void zrServer::ServeClosedConnections(NetworkShare* share)
{
    std::vector<zrSocket*> held;
    for (zrSocket* c : m_clients)
    {
        if (c != m_listen)
            held.push_back(c);
    }
    std::vector<SocketPollItem> items(held.size());
    for (size_t i = 0; i < held.size(); ++i)
    {
        items[i].fd = held[i]->m_fd;
        items[i].wantRead = true;
    }
    if (items.empty() || Sockets().poll(items.data(), int(items.size()), 0) <= 0)
        return;
    for (size_t i = 0; i < held.size(); ++i)
    {
        if (!items[i].peerClosed && !items[i].failed)
            continue;
        // What the peer sent before it left is finite: each pass takes some
        // of it, and the pass that finds the end lets the connection go.
        zrSocket* c = held[i];
        while (Holds(c))
        {
            NetworkShare pass = NetworkShare::Within(share);
            ServeConnection(c, &pass);
            pass.ReportTo(share);
            if (pass.bytesTaken == 0 && pass.messagesTaken == 0)
                break;
        }
    }
}

void zrServer::AcceptOne(NetworkShare* share)
{
    // While the table's last free slots belong to connections that went,
    // whose events the game has not run yet, a newcomer waits to be
    // accepted: they come free once those events have run.
    if (!m_listen->m_debugger && Network_SlotComesFree())
        return;
    SocketAddress peer;
    const int fd = m_listen->Accept(&peer);
    if (fd < 0)
        return;
    zrSocket* c = new zrSocket(fd, m_kind, true);
    c->m_server = this;
    c->m_raw = m_raw;
    DottedText(peer, c->m_address, sizeof c->m_address);
    if (!m_onlyPeer.empty() && m_onlyPeer != c->m_address)
    {
        g_pMainLog->Output("Refused a connection from %s: only %s may connect\n", c->m_address,
                           m_onlyPeer.c_str());
        c->Close();
        c->Destroy();
        delete c;
        return;
    }
    // A client that left just before this one came (its close and this
    // connect in one pass) has not been served its end yet: its place is
    // free, and what it sent before leaving goes first.
    if (m_numClients >= m_maxClients)
        ServeClosedConnections(share);
    if (m_numClients >= m_maxClients)
    {
        Refuse(c);
        return;
    }
    int32_t slot = -1;
    if (m_listen->m_debugger)
    {
        c->m_debugger = true;
    }
    else
    {
        slot = Network_AllocSocket();
        if (slot < 0)
        {
            Refuse(c);
            return;
        }
        NetworkSlot* entry = Network_Slot(slot);
        entry->accepted = true;
        entry->serverSlot = m_id;
        entry->socket = c;
    }
    ++m_numClients;
    m_clients.push_back(c);
    c->m_otherPort = peer.port;
    g_pMainLog->Output("Client(%d) Connected: %s\n", slot, c->m_address);
    c->m_port = m_listen->m_port;
    if (slot >= 0)
        c->m_id = slot;
    // The greeting's time-out counts from here, through a WebSocket upgrade
    // and the answer alike.
    c->m_stepStart = Timing_Time();
    if (!m_raw && m_kind != eSocketType_ws)
    {
        c->m_state = eSocketState_AwaitAnswer;
        if (c->Write(reinterpret_cast<const uint8_t*>(kHandshakeGreeting), kHandshakeGreetingSize) <
            kHandshakeGreetingSize)
        {
            g_pMainLog->Output("send error\n");
            DropQuietly(c);
            return;
        }
    }
    if (c->m_debugger)
        c->m_replyBuffer = new Buffer_Standard(m_replyBufferSize, eBuffer_Grow, 1);
    if (m_kind == eSocketType_ws)
    {
        c->m_state = eSocketState_AwaitUpgrade;
    }
    else if (m_raw)
    {
        c->m_state = eSocketState_Connected;
        Network_PostConnectEvent(m_id, c->m_id, c->m_port, c->m_otherPort, c->m_address, true);
    }
}

bool zrServer::DatagramsWait()
{
    SocketPollItem item;
    item.fd = m_listen != nullptr ? m_listen->m_fd : -1;
    item.wantRead = true;
    return item.fd >= 0 && Sockets().poll(&item, 1, 0) > 0 && item.readable;
}

void zrServer::ProcessDatagrams(NetworkShare* share)
{
    SocketMutexScope lock;
    if (!DatagramsWait())
        return;
    // As many datagrams as a socket's pass takes, and no further one once
    // the pass has read its share of bytes; the rest waits in the kernel.
    NetworkShare pass = NetworkShare::Within(share);
    while (m_listen != nullptr && pass.MessagesLeft() && pass.BytesLeft())
    {
        const int32_t pending = m_listen->BytesAvailable();
        // An empty datagram is taken too, so it blocks nothing behind it.
        if (pending <= 0 && !DatagramsWait())
            break;
        // A datagram that finds no memory is read all the same (cut to the
        // block) and dropped, so that it blocks nothing behind it.
        bool fits = true;
        try
        {
            MemoryManager_QuietScope quiet;
            if (pending > int32_t(m_receive.size()))
                m_receive.resize(m_receive.size() + 32768);
        }
        catch (const std::bad_alloc&)
        {
            fits = false;
        }
        const char* address = nullptr;
        int32_t port = 0;
        const int64_t got = m_listen->RecvFrom(m_receive.data(), int32_t(m_receive.size()), &address, &port);
        if (got < 0)
            break;
        ++pass.messagesTaken;
        pass.bytesTaken += got;
        snprintf(m_listen->m_address, sizeof m_listen->m_address, "%s", address != nullptr ? address : "");
        m_listen->m_port = port;
        m_listen->m_otherPort = port;
        if (got == 0)
            continue;
        try
        {
            if (!fits)
                throw std::bad_alloc();
            HandleMessage(m_listen, m_receive.data(), int32_t(got));
        }
        catch (const std::bad_alloc&)
        {
            Network_LogNoMemoryDropping(m_id, fits ? got : int64_t(pending), m_listen->m_address, port);
        }
    }
    pass.ReportTo(share);
}

bool zrServer::SendOnConnection(zrSocket* connection, const uint8_t* bytes, int32_t length)
{
    if (m_kind != eSocketType_ws)
        return connection->Write(bytes, length) == length;
    // The pong of a ping read earlier goes before what is written after it.
    connection->SendPendingPong();
    std::vector<uint8_t> frame(WebSocketClient::FrameSize(size_t(length), false));
    size_t room = frame.size();
    WebSocketClient::WriteFrame(frame.data(), &room, bytes, size_t(length), false);
    return connection->Write(frame.data(), int32_t(room)) == int64_t(room);
}

bool zrServer::DeliversToGame(const zrSocket* connection, const uint8_t* bytes, int32_t length) const
{
    if (connection->m_state != eSocketState_Connected && !Socket_IsDatagramKind(m_kind))
        return false;
    // A debugger connection's own packets go to the debugger.
    return !(connection->m_debugger && length >= 8 && Network_ReadU32(bytes) == kDebugPacketMagic &&
             Network_ReadU32(bytes + 4) == kDebugPacketHeaderSize);
}

void zrServer::HandleMessage(zrSocket* connection, const uint8_t* bytes, int32_t length)
{
    if (DeliversToGame(connection, bytes, length))
    {
        if (connection->m_debugger && g_NetworkDebuggerHooks.stray != nullptr)
            g_NetworkDebuggerHooks.stray(connection);
        connection->DeliverMessage(length, bytes);
        return;
    }
    if (connection->m_state == eSocketState_Connected || Socket_IsDatagramKind(m_kind))
    {
        if (connection->m_replyBuffer != nullptr)
            connection->m_replyBuffer->Seek(eBuffer_SeekStart, 0);
        if (g_NetworkDebuggerHooks.packet != nullptr)
            g_NetworkDebuggerHooks.packet(connection, bytes, length);
        return;
    }
    if (connection->m_state == eSocketState_AwaitAnswer)
    {
        if (length < 0 || !Network_IsHandshakeAnswer(bytes, size_t(length)))
        {
            g_pMainLog->Output("ERROR: login failed\n");
            connection->m_dropQuietly = true;
            return;
        }
        uint8_t confirmation[12];
        Network_WriteU32(confirmation, kHandshakeConfirm1);
        Network_WriteU32(confirmation + 4, kHandshakeConfirm2);
        Network_WriteU32(confirmation + 8, 12);
        SendOnConnection(connection, confirmation, sizeof confirmation);
        connection->m_state = eSocketState_Connected;
        if (connection->m_debugger)
        {
            if (g_NetworkDebuggerHooks.attached != nullptr)
                g_NetworkDebuggerHooks.attached(connection);
        }
        else
        {
            Network_PostConnectEvent(m_id, connection->m_id, connection->m_port, connection->m_otherPort,
                                     connection->m_address, true);
        }
        return;
    }
    if (connection->m_state == eSocketState_AwaitUpgrade)
        WebSocketHandshake(connection, bytes, length);
}

void zrServer::WebSocketHandshake(zrSocket* connection, const uint8_t* bytes, int32_t length)
{
    const char* reason = nullptr;
    std::string key;
    bool haveKey = false;
    bool haveConnection = false;
    bool haveUpgrade = false;
    if (length <= 3 || memcmp(bytes, "GET", 3) != 0)
    {
        reason = "first packet isn't a HTTP request";
    }
    else
    {
        const std::string text(reinterpret_cast<const char*>(bytes), size_t(length));
        size_t pos = 0;
        while (pos < text.size() && reason == nullptr)
        {
            size_t stop = text.find_first_of("\r\n", pos);
            if (stop == std::string::npos)
                stop = text.size();
            const std::string line = text.substr(pos, stop - pos);
            // CR LF ends one line; a lone CR or LF ends one too.
            pos = stop + (stop + 1 < text.size() && text[stop] == '\r' && text[stop + 1] == '\n' ? 2 : 1);
            const size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            const std::string name = line.substr(0, colon);
            const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
            if (name == "Sec-WebSocket-Key")
            {
                key = value;
                haveKey = true;
            }
            else if (name == "Connection")
            {
                haveConnection = true;
                if (value.find("Upgrade") == std::string::npos)
                    reason = "'Connection' does not contain 'Upgrade'";
            }
            else if (name == "Upgrade")
            {
                haveUpgrade = true;
                if (value.compare(0, 9, "websocket") != 0)
                    reason = "'Upgrade' is not 'websocket'";
            }
        }
        if (reason == nullptr && !haveKey)
            reason = "'Sec-WebSocket-Key' was not sent";
        else if (reason == nullptr && !haveConnection)
            reason = "'Connection' was not sent";
        else if (reason == nullptr && !haveUpgrade)
            reason = "'Upgrade' was not sent";
    }
    if (reason != nullptr)
    {
        g_pMainLog->Output("Socket(%d): WS handshake failed (%s).\n", connection->m_id, reason);
        if (length <= 3 || memcmp(bytes, "GET", 3) != 0)
            LogRequestBytes(bytes, length);
        connection->m_dropQuietly = true;
        return;
    }
    const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                               "Upgrade\r\nSec-WebSocket-Accept: " +
                               WebSocketClient::AcceptValue(key) + "\r\n\r\n";
    connection->Write(reinterpret_cast<const uint8_t*>(answer.data()), int32_t(answer.size()));
    g_pMainLog->Output("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n",
                       connection->m_id);
    if (m_raw)
    {
        connection->m_state = eSocketState_Connected;
        Network_PostConnectEvent(m_id, connection->m_id, connection->m_port, connection->m_otherPort,
                                 connection->m_address, true);
        return;
    }
    connection->m_state = eSocketState_AwaitAnswer;
    if (!SendOnConnection(connection, reinterpret_cast<const uint8_t*>(kHandshakeGreeting),
                          kHandshakeGreetingSize))
        g_pMainLog->Output("send error\n");
}
