// Stream sockets that never wait: on the in-memory network, whose kernel
// buffers the test bounds, sends to a peer that stops reading go into the
// socket's queue and out in later steps in order, never cutting a packet,
// until the queue's limit refuses one send with one log line; a freed
// socket still sends what waits before it closes. Receiving reads one
// share a pass, with one read even where a packet was cut, and gives back
// what a large message made big.
#include "Network_TestSupport.h"

#include "Files/Networking/Network_Server.h"
#include "Files/Networking/Network_Socket.h"
#include "Files/Networking/Sockets/Sockets.h"
#include "Files/Networking/WebSocket_Client.h"
#include "Files/Support/Support_Settings.h"
#include "Platform/Clock/Clock_Test.h"
#include "TestSupport/TestLog.h"
#include "TestSupport/TestScopedValue.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace nettest;

namespace
{

// A packet of the counted stream: its number, then bytes that say it.
std::string Counted(uint32_t n, size_t size)
{
    return Words({n}) + std::string(size - 4, char('a' + n % 26));
}

// The payloads of the WebSocket frames in the bytes (masked or not); what
// does not make a whole frame is left in *rest.
std::string Unframe(const std::string& bytes, std::string* rest)
{
    std::string out;
    size_t at = 0;
    for (;;)
    {
        WebSocketFrameHeader h;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
        if (!WebSocketClient::ReadFrameHeader(p, bytes.size() - at, &h) || bytes.size() - at < h.size + h.payload)
            break;
        std::string frame = bytes.substr(at, h.size + size_t(h.payload));
        WebSocketClient::UnmaskPayload(h, reinterpret_cast<uint8_t*>(frame.data()));
        out += frame.substr(h.size);
        at += frame.size();
    }
    *rest = bytes.substr(at);
    return out;
}

// The payloads of the framed packets in the bytes; false when they are not
// whole packets one after another.
bool Unpack(const std::string& bytes, std::vector<std::string>* payloads)
{
    size_t at = 0;
    while (at < bytes.size())
    {
        if (bytes.size() - at < 12 || bytes.compare(at, 8, Words({0xDEADC0DE, 12})) != 0)
            return false;
        const std::string header = bytes.substr(at + 8, 4);
        const uint32_t length = uint32_t(uint8_t(header[0])) | uint32_t(uint8_t(header[1])) << 8 |
                                uint32_t(uint8_t(header[2])) << 16 | uint32_t(uint8_t(header[3])) << 24;
        if (bytes.size() - at - 12 < length)
            return false;
        payloads->push_back(bytes.substr(at + 12, length));
        at += 12 + length;
    }
    return true;
}

// The places a game's stream sends go out from, each with its peer on the
// in-memory network.
enum class Place
{
    ClientSocket,
    ServerConnection,
    WebSocketServerConnection,
    WebSocketClient,
};

const char* Name(Place place)
{
    switch (place)
    {
    case Place::ClientSocket:
        return "client socket";
    case Place::ServerConnection:
        return "server connection";
    case Place::WebSocketServerConnection:
        return "WebSocket server connection";
    case Place::WebSocketClient:
        return "WebSocket client";
    }
    return "";
}

bool IsWebSocket(Place place)
{
    return place == Place::WebSocketServerConnection || place == Place::WebSocketClient;
}

// A socket of the game at one place and its peer's descriptor: `id` is what
// the game sends on.
struct Link
{
    int id = -1;
    int peer = -1;
};

void Open(Place place, NetworkPump& pump, Link* link, uint16_t kPort = 7600)
{
    const std::string request = "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    if (place == Place::ClientSocket || place == Place::WebSocketClient)
    {
        const int listener = InMemoryEndpoint(eSocketStyle_Stream, kPort);
        ASSERT_GE(listener, 0);
        const bool ws = place == Place::WebSocketClient;
        link->id = int(Net("network_create_socket", {ws ? 6 : 0}).Real());
        // A WebSocket opens in later steps; a TCP socket connects at once.
        Net("network_set_config", {1, ws ? 1 : 0});
        const std::string host = ws ? "ws://127.0.0.1:" + std::to_string(kPort) + "/" : "127.0.0.1";
        ASSERT_EQ(Net("network_connect_raw", {link->id, host.c_str(), int(kPort)}).Real(), 0.0);
        link->peer = Sockets().accept(listener, nullptr);
        ASSERT_GE(link->peer, 0);
        if (!ws)
            return;
        // The server's side of the opening: the answer to the request's key.
        std::string head;
        for (int i = 0; i < 10 && head.find("\r\n\r\n") == std::string::npos; ++i)
        {
            pump.Step();
            head += InMemoryReadAll(link->peer);
        }
        const size_t at = head.find("Sec-WebSocket-Key: ");
        ASSERT_NE(at, std::string::npos) << head;
        const std::string key = head.substr(at + 19, head.find("\r\n", at) - at - 19);
        const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                                   "Upgrade\r\nSec-WebSocket-Accept: " +
                                   WebSocketClient::AcceptValue(key) + "\r\n\r\n";
        Sockets().send(link->peer, answer.data(), answer.size());
        ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_ConnectResult));
        ASSERT_EQ(pump.OfType(eNetworkEvent_ConnectResult)[0]["succeeded"], 1.0);
        return;
    }
    const bool ws = place == Place::WebSocketServerConnection;
    ASSERT_GE(Net("network_create_server_raw", {ws ? 6 : 0, kPort, 4}).Real(), 0.0);
    link->peer = InMemoryClient(kPort);
    ASSERT_GE(link->peer, 0);
    pump.Step();
    if (ws)
    {
        Sockets().send(link->peer, request.data(), request.size());
        pump.Step();
        InMemoryReadAll(link->peer);
    }
    ASSERT_EQ(pump.Count(eNetworkEvent_Connect), 1u);
    link->id = int(pump.OfType(eNetworkEvent_Connect)[0]["socket"]);
}

// A game sending a counted stream of 300-byte packets to a peer that stops
// reading, from every place: each send is taken (with the result a taken
// send gives) while the queue has room, without the step ever waiting; the
// queue's limit refuses the next sends with one log line; the peer that
// reads again gets every packet whole and in order, and sends are taken
// again once the queue has gone.
TEST(NetworkSendQueue, APeerThatStopsReadingGetsEveryPacketWholeAndInOrderOnceItReadsAgain)
{
    EnsureNetworkFamily();
    for (Place place : {Place::ClientSocket, Place::ServerConnection, Place::WebSocketServerConnection,
                        Place::WebSocketClient})
    {
        SCOPED_TRACE(Name(place));
        InMemoryNetwork network;
        NetworkPump pump;
        Link link;
        Open(place, pump, &link);
        ASSERT_GE(link.id, 0);
        InMemoryReadAll(link.peer);
        MainLogCapture log;
        g_Settings.optionsIni.socketSendQueueBytes = 4000;
        TestSockets_SetBufferLimit(1000);
        // A taken send gives the length it sent: the payload with the
        // header's 12 bytes on a TCP stream, the payload alone on a
        // WebSocket.
        const double taken = IsWebSocket(place) ? 300.0 : 312.0;
        std::vector<std::string> sent;
        for (uint32_t n = 0; n < 100; ++n)
        {
            const std::string packet = Counted(n, 300);
            const double r = Net("network_send_packet", {link.id, MakeBuffer(packet), 300}).Real();
            pump.Step();
            if (r < 0)
                break;
            ASSERT_EQ(r, taken) << "packet " << n;
            sent.push_back(packet);
        }
        // The kernel's 1000 bytes and the queue's 4000 took about a dozen.
        EXPECT_GE(sent.size(), 12u);
        EXPECT_LE(sent.size(), 20u);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(Net("network_send_packet", {link.id, MakeBuffer(Counted(999, 300)), 300}).Real(), -1.0);
            pump.Step();
        }
        EXPECT_EQ(Occurrences(log.Text(), "(SocketSendQueueSize); the send fails"), 1u) << log.Text();

        std::string received;
        for (int step = 0; step < 200; ++step)
        {
            received += InMemoryReadAll(link.peer);
            pump.Step();
        }
        std::string rest;
        const std::string stream = IsWebSocket(place) ? Unframe(received, &rest) : received;
        EXPECT_TRUE(rest.empty());
        std::vector<std::string> payloads;
        EXPECT_TRUE(Unpack(stream, &payloads)) << "a packet was cut";
        EXPECT_EQ(payloads, sent);
        EXPECT_EQ(Net("network_send_packet", {link.id, MakeBuffer(Counted(7, 300)), 300}).Real(), taken);
        TestSockets_SetBufferLimit(0);
    }
}

// Many sends to a peer that stops reading, from a client socket and a
// WebSocket client, of small packets and of 64 KB ones: the queue keeps them
// in blocks, so the memory it holds (what its bound counts, blocks and their
// overhead) never passes the bound while the bytes it holds come close to
// it; the bound refuses a send with one log line, and every packet then
// arrives whole and in order.
TEST(NetworkSendQueue, TheQueueNeverHoldsMoreThanItsBoundAndItsBlocksHoldTheBytes)
{
    EnsureNetworkFamily();
    struct Case
    {
        Place place;
        size_t size;
        uint32_t most; // sends tried at most
    };
    for (const Case c : {Case{Place::ClientSocket, 13, 200000}, Case{Place::WebSocketClient, 13, 200000},
                         Case{Place::ClientSocket, 65536, 100}, Case{Place::WebSocketClient, 65536, 100}})
    {
        SCOPED_TRACE(std::string(Name(c.place)) + ", packets of " + std::to_string(c.size));
        InMemoryNetwork network;
        NetworkPump pump;
        Link link;
        Open(c.place, pump, &link);
        ASSERT_GE(link.id, 0);
        InMemoryReadAll(link.peer);
        MainLogCapture log;
        constexpr int64_t kLimit = 1 << 20;
        ScopedValue limit(g_Settings.optionsIni.socketSendQueueBytes, kLimit);
        TestSockets_SetBufferLimit(1000);
        const zrSocket* socket = Network_Slot(link.id)->socket;
        const auto* ws = dynamic_cast<const RawWebSocketClient*>(socket->m_ws);
        ASSERT_EQ(ws != nullptr, IsWebSocket(c.place));
        const auto cost = [&] { return ws != nullptr ? ws->QueueCost() : socket->QueueCost(); };
        const auto queued = [&] { return ws != nullptr ? ws->QueuedBytes() : socket->QueuedBytes(); };
        const int buffer = MakeBuffer(std::string(c.size, 'x'));
        std::vector<std::string> sent;
        for (uint32_t n = 0; n < c.most; ++n)
        {
            const std::string payload = Words({n}) + std::string(c.size - 4, char('a' + n % 26));
            memcpy(Buffer_Get(buffer)->m_pData, payload.data(), payload.size());
            if (Net("network_send_packet", {link.id, buffer, int(c.size)}).Real() < 0)
                break;
            sent.push_back(payload);
            ASSERT_LE(cost(), size_t(kLimit)) << "packet " << n;
        }
        EXPECT_LT(sent.size(), size_t(c.most)) << "the bound refused a send";
        EXPECT_GE(queued(), size_t(kLimit) * 9 / 10) << "the blocks hold the bytes, not their records";
        EXPECT_EQ(Net("network_send_packet", {link.id, buffer, int(c.size)}).Real(), -1.0);
        EXPECT_LE(cost(), size_t(kLimit));
        EXPECT_EQ(Occurrences(log.Text(), "(SocketSendQueueSize); the send fails"), 1u) << log.Text();
        TestSockets_SetBufferLimit(0);
        std::string received;
        for (int step = 0; step < 50 && queued() > 0; ++step)
        {
            received += InMemoryReadAll(link.peer);
            pump.Step();
        }
        received += InMemoryReadAll(link.peer);
        EXPECT_EQ(cost(), 0u);
        std::string rest;
        const std::string stream = ws != nullptr ? Unframe(received, &rest) : received;
        EXPECT_TRUE(rest.empty());
        std::vector<std::string> payloads;
        EXPECT_TRUE(Unpack(stream, &payloads)) << "a packet was cut";
        EXPECT_TRUE(payloads == sent) << payloads.size() << " of " << sent.size();
    }
}

// A socket the game frees while bytes wait for the kernel keeps its
// descriptor until they went out (the peer reads them all, then the end of
// the stream), or until its time is up.
TEST(NetworkSendQueue, AFreedSocketSendsWhatWaitsBeforeItCloses)
{
    EnsureNetworkFamily();
    InMemoryNetwork network;
    TestClockScope clock;
    NetworkPump pump;
    TestSockets_SetBufferLimit(1000);
    for (const bool reads : {true, false})
    {
        SCOPED_TRACE(reads ? "a peer that reads" : "a peer that never reads");
        Link link;
        Open(Place::ClientSocket, pump, &link, reads ? 7610 : 7611);
        std::string sent;
        for (uint32_t n = 0; n < 8; ++n)
        {
            sent += Framed(Counted(n, 300));
            ASSERT_EQ(Net("network_send_packet", {link.id, MakeBuffer(Counted(n, 300)), 300}).Real(), 312.0);
        }
        Net("network_destroy", {link.id});
        EXPECT_FALSE(Network_Slot(link.id)->inUse);
        EXPECT_EQ(Network_ClosingCount(), 1u);
        std::string received;
        if (reads)
        {
            for (int step = 0; step < 20; ++step)
            {
                received += InMemoryReadAll(link.peer);
                pump.Step();
            }
            EXPECT_EQ(received, sent);
        }
        else
        {
            pump.Step();
            EXPECT_EQ(Network_ClosingCount(), 1u);
            TestClock_Advance(int64_t(11) * 1000 * 1000);
            pump.Step();
            received = InMemoryReadAll(link.peer);
            EXPECT_EQ(received, sent.substr(0, received.size()));
            EXPECT_LT(received.size(), sent.size());
        }
        EXPECT_EQ(Network_ClosingCount(), 0u);
        char c;
        EXPECT_EQ(Sockets().recv(link.peer, &c, 1, false), 0) << "the connection is closed";
        Sockets().close(link.peer);
    }
}

// A peer that sends a large packet at once, to a client socket, a server's
// connection, a WebSocket server's connection and a debugger connection:
// each pass reads at most its share (the rest waits in the kernel), so the
// packet comes whole after as many steps as its size needs, and the
// blocks it made big go back afterwards.
TEST(NetworkReceiveBudget, ALargePacketIsReadAShareAStepAndItsBlocksGoBackAfterwards)
{
    EnsureNetworkFamily();
    constexpr size_t kSize = size_t(3) * kMaxBytesPerPass + 1000;
    std::string payload(kSize, '\0');
    for (size_t i = 0; i < kSize; ++i)
        payload[i] = char(i % 251);
    for (const char* place : {"client socket", "server connection", "WebSocket server connection", "debugger"})
    {
        SCOPED_TRACE(place);
        const std::string what = place;
        InMemoryNetwork network;
        NetworkPump pump;
        Link link;
        zrServer debugServer(false);
        std::vector<std::string> debugPackets;
        zrSocket* socket = nullptr;
        std::string bytes = Framed(payload) + Framed("after");
        if (what == "debugger")
        {
            ASSERT_EQ(debugServer.Create(0, 7650, 1, true), 0);
            link.peer = InMemoryClient(7650);
            debugServer.Process();
            InMemoryReadAll(link.peer);
            const std::string answer = HandshakeAnswer();
            Sockets().send(link.peer, answer.data(), answer.size());
            debugServer.Process();
            ASSERT_EQ(debugServer.m_clients.size(), 2u);
            socket = debugServer.m_clients[1];
            ASSERT_EQ(socket->m_state, eSocketState_Connected);
            bytes = Words({kDebugPacketMagic, kDebugPacketHeaderSize, uint32_t(kSize + 44)}) +
                    std::string(32, '\x01') + payload;
        }
        else
        {
            Open(what == "client socket"       ? Place::ClientSocket
                 : what == "server connection" ? Place::ServerConnection
                                               : Place::WebSocketServerConnection,
                 pump, &link);
            socket = Network_Slot(link.id)->socket;
            pump.events.clear();
        }
        if (what == "WebSocket server connection")
        {
            std::string frames;
            for (const std::string& message : {Framed(payload), Framed("after")})
            {
                std::vector<uint8_t> frame(WebSocketClient::FrameSize(message.size(), true));
                size_t room = frame.size();
                WebSocketClient::WriteFrame(frame.data(), &room, reinterpret_cast<const uint8_t*>(message.data()),
                                            message.size(), true);
                frames.append(reinterpret_cast<const char*>(frame.data()), room);
            }
            bytes = frames;
        }
        ASSERT_EQ(Sockets().send(link.peer, bytes.data(), bytes.size()), int64_t(bytes.size()));
        static std::vector<std::string>* s_packets = nullptr;
        s_packets = &debugPackets;
        ScopedValue hooks(
            g_NetworkDebuggerHooks,
            NetworkDebuggerHooks{[](zrSocket*, const uint8_t* b, int32_t n)
                                 { s_packets->emplace_back(reinterpret_cast<const char*>(b), n); },
                                 nullptr, nullptr, nullptr, nullptr, nullptr});
        int steps = 0;
        while (pump.Count(eNetworkEvent_Data) + debugPackets.size() < 1 && steps < 50)
        {
            if (what == "debugger")
                debugServer.Process();
            else
                pump.Step();
            ++steps;
            EXPECT_LE(socket->m_receive.size(), size_t(kMaxBytesPerPass));
        }
        EXPECT_GE(steps, 4) << "a share a step";
        if (what == "debugger")
        {
            ASSERT_EQ(debugPackets.size(), 1u);
            EXPECT_EQ(debugPackets[0].substr(44), payload);
        }
        else
        {
            ASSERT_GE(pump.Data().size(), 1u);
            EXPECT_TRUE(pump.Data()[0] == payload) << "the packet came whole";
            pump.Step();
            EXPECT_EQ(pump.Data(), (std::vector<std::string>{payload, "after"}));
        }
        EXPECT_LE(socket->m_assembly.block.capacity(), kKeptBlockSize);
        EXPECT_LE(socket->m_frames.bytes.capacity(), kKeptBlockSize);
    }
}

// A peer that has a stream of packets queued, to a raw client socket, a
// client socket made with the handshake, a raw server's connection and a
// WebSocket server's connection (one packet a frame): the packets do not
// fit a pass, so each pass ends inside one, and yet every step takes its
// whole share with one read, the rest of the cut packet and what follows
// it together (the kernel grows a connection's window only by what reads
// take while little waits behind them: a small read before the large one
// each step keeps it small). The packets come whole, once and in order; so
// they do where every read gives less than it was asked (an odd 7,001
// bytes), and the step still takes its share.
TEST(NetworkReceiveBudget, AStepReadsItsShareWithOneReadWhileAPacketIsCut)
{
    EnsureNetworkFamily();
    constexpr size_t kSize = 60000;
    constexpr uint32_t kPackets = 3 * kMaxBytesPerPass / kSize;
    const char* const places[] = {"raw client socket", "client socket with the handshake",
                                  "raw server connection", "WebSocket server connection"};
    for (int round = 0; round < 8; ++round)
    {
        const std::string what = places[round % 4];
        const size_t readLimit = round < 4 ? 0 : 7001;
        SCOPED_TRACE(what + (readLimit == 0 ? ", whole reads" : ", short reads"));
        InMemoryNetwork network;
        TestSockets_SetReadLimit(readLimit);
        NetworkPump pump;
        Link link;
        if (what == "client socket with the handshake")
        {
            const int listener = InMemoryEndpoint(eSocketStyle_Stream, 7660);
            link.id = int(Net("network_create_socket", {0}).Real());
            link.peer = InMemoryHandshakeConnect(link.id, listener, 7660, pump);
            ASSERT_GE(link.peer, 0);
        }
        else
        {
            Open(what == "raw client socket"       ? Place::ClientSocket
                 : what == "raw server connection" ? Place::ServerConnection
                                                   : Place::WebSocketServerConnection,
                 pump, &link);
        }
        pump.events.clear();
        const bool frames = what == "WebSocket server connection";
        std::string bytes;
        for (uint32_t i = 0; i < kPackets; ++i)
        {
            const std::string packet = Framed(Counted(i, kSize));
            bytes += frames ? ClientFrame(0x82, packet) : packet;
        }
        const size_t unit = bytes.size() / kPackets;
        ASSERT_GT(kMaxBytesPerPass % unit, unit / 4) << "a pass ends well inside a packet";
        ASSERT_EQ(Sockets().send(link.peer, bytes.data(), bytes.size()), int64_t(bytes.size()));
        const int fd = Network_Slot(link.id)->socket->m_fd;
        size_t read = 0;
        for (int step = 1; read < bytes.size(); ++step)
        {
            ASSERT_LE(step, 10);
            const int before = TestSockets_ReadCount(fd);
            pump.Step();
            if (readLimit == 0)
            {
                EXPECT_EQ(TestSockets_ReadCount(fd) - before, 1) << "step " << step;
            }
            read = std::min(bytes.size(), read + size_t(kMaxBytesPerPass));
            EXPECT_EQ(pump.Count(eNetworkEvent_Data), read / unit)
                << "step " << step << " took its whole share";
        }
        const std::vector<std::string> data = pump.Data();
        ASSERT_EQ(data.size(), size_t(kPackets));
        for (uint32_t i = 0; i < kPackets; ++i)
            ASSERT_TRUE(data[i] == Counted(i, kSize)) << "packet " << i;
    }
}

// The same bytes on raw and framed connections: a raw connection (a raw
// client socket, a raw server's connection, a socket of kind 4 read as
// datagrams) hands on fewer than 12 bytes as they come, even when they
// begin like a packet header; a connection made with the handshake holds
// such a beginning for the rest of its header.
TEST(NetworkRawBytes, RawConnectionsDeliverShortChunksAsTheyComeFramedOnesWaitForTheHeader)
{
    EnsureNetworkFamily();
    const std::string lone("\xde", 1);
    const std::string eleven = std::string("\xde\xc0\xad\xde\x0c\x00\x00\x00", 8) + "abc";
    struct Case
    {
        const char* how;
        bool raw;
    };
    const Case cases[] = {
        {"raw client socket", true},  {"raw server connection", true}, {"kind 4 socket", true},
        {"framed client socket", false}, {"framed server connection", false},
    };
    for (const Case& c : cases)
    {
        for (const std::string& chunk : {lone, eleven})
        {
            SCOPED_TRACE(std::string(c.how) + ", " + std::to_string(chunk.size()) + " bytes");
            InMemoryNetwork network;
            NetworkPump pump;
            const std::string how = c.how;
            int peer = -1;
            if (how == "raw client socket" || how == "kind 4 socket" || how == "framed client socket")
            {
                const int listener = InMemoryEndpoint(eSocketStyle_Stream, 7700);
                const int s = int(Net("network_create_socket", {how == "kind 4 socket" ? 4 : 0}).Real());
                if (how == "framed client socket")
                {
                    peer = InMemoryHandshakeConnect(s, listener, 7700, pump);
                    ASSERT_GE(peer, 0);
                }
                else
                {
                    ASSERT_EQ(Net("network_connect_raw", {s, "127.0.0.1", 7700}).Real(), 0.0);
                    peer = Sockets().accept(listener, nullptr);
                }
            }
            else
            {
                const bool raw = how == "raw server connection";
                ASSERT_GE(Net(raw ? "network_create_server_raw" : "network_create_server", {0, 7701, 4}).Real(),
                          0.0);
                peer = InMemoryClient(7701);
                pump.Step();
                if (!raw)
                {
                    InMemoryReadAll(peer);
                    const std::string answer = HandshakeAnswer();
                    Sockets().send(peer, answer.data(), answer.size());
                    pump.Step();
                }
                ASSERT_EQ(pump.Count(eNetworkEvent_Connect), 1u);
            }
            pump.events.clear();
            Sockets().send(peer, chunk.data(), chunk.size());
            pump.Step();
            pump.Step();
            if (c.raw)
                EXPECT_EQ(pump.Data(), std::vector<std::string>{chunk});
            else
                EXPECT_TRUE(pump.Data().empty()) << "the beginning of a header waits for the rest";
        }
    }
}

// The debug server (one place, a handshake time-out of 500 ms) on the
// in-memory network, counting the debuggers that attach.
class NetworkServerHandshake : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureNetworkFamily();
        s_attached = 0;
        server.m_handshakeTimeoutMs = 500;
        ASSERT_EQ(server.Create(0, 7800, 1, true), 0);
    }
    // A new client, once the server has greeted it.
    int Client()
    {
        const int fd = InMemoryClient(7800);
        server.Process();
        return fd;
    }
    // Whether the server has closed the client's connection.
    static bool Closed(int client)
    {
        char c;
        return Sockets().recv(client, &c, 1, false) == 0;
    }

    InMemoryNetwork network;
    TestClockScope clock;
    MainLogCapture log;
    static inline int s_attached = 0;
    ScopedValue<NetworkDebuggerHooks> hooks{
        g_NetworkDebuggerHooks,
        NetworkDebuggerHooks{nullptr, [](zrSocket*) { ++s_attached; }, nullptr, nullptr, nullptr, nullptr}};
    zrServer server{false};
    const std::string greeting{"TX:Orveld-Connect\0", 18};
    const std::string answer = HandshakeAnswer();
};

// The debug server's one place: a client that never answers the greeting
// leaves after the server's time-out (one log line, no event), and the next
// one is greeted and attached; until then a second client is refused.
TEST_F(NetworkServerHandshake, AClientThatNeverAnswersTheGreetingLosesItsPlaceAfterTheTimeOut)
{
    const int silent = Client();
    EXPECT_EQ(InMemoryReadAll(silent), greeting);
    TestClock_Advance(400 * 1000);
    server.Process();
    const int early = Client();
    EXPECT_EQ(InMemoryReadAll(early), "TX:BYE");
    EXPECT_EQ(server.m_numClients, 1);
    TestClock_Advance(200 * 1000);
    server.Process();
    EXPECT_TRUE(Closed(silent)) << "the silent client's connection is closed";
    EXPECT_EQ(server.m_numClients, 0);
    EXPECT_EQ(Occurrences(log.Text(), "did not answer the greeting within 500 ms"), 1u) << log.Text();
    const int tool = Client();
    EXPECT_EQ(InMemoryReadAll(tool), greeting);
    Sockets().send(tool, answer.data(), answer.size());
    server.Process();
    EXPECT_EQ(s_attached, 1);
    EXPECT_EQ(InMemoryReadAll(tool), HandshakeConfirmation());
    // An attached client is not timed out.
    TestClock_Advance(int64_t(5) * 1000 * 1000);
    server.Process();
    EXPECT_EQ(server.m_numClients, 1);
}

// An answer whose first piece is under the 12 bytes the server checks waits
// for the rest within the time-out (the debugger attaches once it has come);
// one whose rest never comes loses the place when the time-out passes, as a
// client that never answered does.
TEST_F(NetworkServerHandshake, AnAnswerInPiecesWaitsForItsRestWithinTheTimeOut)
{
    const int stalled = Client();
    InMemoryReadAll(stalled);
    Sockets().send(stalled, answer.data(), 7);
    server.Process();
    TestClock_Advance(600 * 1000);
    server.Process();
    EXPECT_TRUE(Closed(stalled)) << "the stalled client's connection is closed";
    EXPECT_EQ(server.m_numClients, 0);
    EXPECT_EQ(Occurrences(log.Text(), "did not answer the greeting within 500 ms"), 1u) << log.Text();
    const int tool = Client();
    InMemoryReadAll(tool);
    Sockets().send(tool, answer.data(), 3);
    server.Process();
    TestClock_Advance(400 * 1000);
    Sockets().send(tool, answer.data() + 3, answer.size() - 3);
    server.Process();
    EXPECT_EQ(s_attached, 1);
    EXPECT_EQ(InMemoryReadAll(tool), HandshakeConfirmation());
    EXPECT_EQ(log.Text().find("login failed"), std::string::npos) << log.Text();
}

} // namespace

// A large packet that comes over several steps, to a client socket and to a
// server's connection: it arrives whole, in a fixed buffer of alignment 1
// at position 0 with the same event as a copied one, and the buffer holds
// the receive block it was assembled in (no copy). That block is freed once,
// with the buffer, whether the buffer goes before the socket or the socket
// goes in the packet's own event.
TEST(NetworkReceiveBudget, ALargePacketOverSeveralStepsGoesOnInItsOwnBlockFreedOnceByTheBuffer)
{
    EnsureNetworkFamily();
    constexpr size_t kSize = size_t(2) * kMaxBytesPerPass + 777;
    std::string payload(kSize, '\0');
    for (size_t i = 0; i < kSize; ++i)
        payload[i] = char((i * 7) % 253);
    for (Place place : {Place::ClientSocket, Place::ServerConnection})
    {
        for (bool bufferFirst : {true, false})
        {
            SCOPED_TRACE(std::string(Name(place)) + (bufferFirst ? ", buffer deleted first" : ", socket first"));
            InMemoryNetwork network;
            NetworkPump pump;
            Link link;
            Open(place, pump, &link);
            pump.events.clear();
            const std::string bytes = Framed("before") + Framed(payload) + Framed("after");
            ASSERT_EQ(Sockets().send(link.peer, bytes.data(), bytes.size()), int64_t(bytes.size()));
            // The steps run without the asynchronous stage, which would free
            // the event's buffer after its event.
            int32_t index = -1;
            int steps = 0;
            while (index < 0 && steps < 50)
            {
                Network_Process();
                ++steps;
                int32_t live = 0, slots = 0;
                Buffer_CountLive(&live, &slots);
                for (int32_t i = 0; i < slots && index < 0; ++i)
                {
                    if (IBuffer* b = Buffer_Get(i); b != nullptr && b->m_Size == int32_t(kSize))
                        index = i;
                }
            }
            ASSERT_GE(index, 0);
            EXPECT_GE(steps, 3) << "a share a step";
            IBuffer* buffer = Buffer_Get(index);
            EXPECT_EQ(buffer->m_Type, eBuffer_Fixed);
            EXPECT_EQ(buffer->m_Alignment, 1);
            EXPECT_EQ(buffer->m_UsedSize, int32_t(kSize));
            EXPECT_EQ(buffer->m_Position, 0);
            EXPECT_TRUE(buffer->m_OwnsMemory);
            EXPECT_TRUE(std::string(reinterpret_cast<const char*>(buffer->m_pData), kSize) == payload)
                << "the packet came whole";
            // The receive block itself, its packet header in front.
            uint8_t* block = buffer->m_pRawData;
            EXPECT_EQ(buffer->m_pData, block + kPacketHeaderSize);
            EXPECT_TRUE(MemoryManager::IsValidPointer(block));
            zrSocket* socket = Network_Slot(link.id)->socket;
            ASSERT_NE(socket, nullptr);
            EXPECT_NE(socket->m_assembly.block.data(), block) << "the socket no longer holds it";

            if (bufferFirst)
            {
                const int64_t before = MemoryManager::TotalAllocated();
                Net("buffer_delete", {index});
                EXPECT_EQ(Buffer_Get(index), nullptr);
                EXPECT_LE(MemoryManager::TotalAllocated(), before - int64_t(kSize)) << "the block went back";
                pump.Drain();
                EXPECT_EQ(pump.Data(), (std::vector<std::string>{"before", "", "after"}));
                Net("network_destroy", {link.id});
            }
            else
            {
                // The socket goes in the packet's own event: the buffer stays
                // the event's until it ends (the event after it, of a socket
                // gone, never runs).
                bool outlived = false;
                pump.onEvent = [&](const NetEvent& e)
                {
                    if (e.Type() != eNetworkEvent_Data || e["buffer"] != double(index))
                        return;
                    Net("network_destroy", {link.id});
                    Network_Process();
                    outlived = Buffer_Get(index) == buffer &&
                               std::string(reinterpret_cast<const char*>(buffer->m_pData), kSize) == payload;
                };
                const int64_t before = MemoryManager::TotalAllocated();
                // The asynchronous stage gives the events and frees their
                // buffers.
                pump.Drain();
                pump.onEvent = nullptr;
                EXPECT_TRUE(outlived) << "the buffer outlives the socket";
                EXPECT_EQ(Buffer_Get(index), nullptr);
                {
                    const std::vector<NetEvent> data = pump.OfType(eNetworkEvent_Data);
                    ASSERT_EQ(data.size(), 2u);
                    EXPECT_EQ(data[0].data, "before");
                    EXPECT_TRUE(data[1].data == payload);
                    // The same event as a copied message's.
                    for (const auto& [key, value] : data[0].number)
                        EXPECT_EQ(data[1].number.count(key), 1u) << key;
                    EXPECT_EQ(data[0].number.size(), data[1].number.size());
                    EXPECT_EQ(data[0].text, data[1].text);
                    EXPECT_EQ(data[0]["id"], data[1]["id"]);
                    EXPECT_EQ(data[1]["size"], double(kSize));
                }
                // What the test kept of the events goes before counting.
                pump.events = std::vector<NetEvent>();
                EXPECT_LE(MemoryManager::TotalAllocated(), before - int64_t(kSize)) << "the block went back";
            }
            Sockets().close(link.peer);
        }
    }
}
