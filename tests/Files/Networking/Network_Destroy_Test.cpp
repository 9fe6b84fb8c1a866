// What a destroyed socket owned goes with it, or is delivered on its
// behalf, never through the socket that takes its id next. A reliable-UDP
// socket's records (ids received and not yet acknowledged, packets waiting
// for their acknowledgement) go with it: under the test clock, long past the
// acknowledgement and resend times, a TCP, UDP or reliable-UDP socket made
// in its slot sends nothing of them, and a reliable one hears its peer's
// packets afresh; the TCP case again against the Python peer on the loopback
// interface. Every send a socket took goes out whole before its close,
// whatever its kind: 8 MiB sent and the socket destroyed at once reach the
// Python peers whole, from TCP, ws and wss clients and from the connections
// of TCP and WebSocket servers (the server destroyed too).
#include "Network_TestSupport.h"

#include "Files/Networking/Network_Reliable.h"
#include "Files/Networking/Network_Socket.h"
#include "Files/Networking/Sockets/Sockets.h"
#include "Files/Support/Support_Digest.h"
#include "Platform/Clock/Clock_Test.h"
#include "TestSupport/TestCertificates.h"

#include <gtest/gtest.h>

#include <memory>

using namespace nettest;

namespace
{

constexpr uint16_t kOldPort = 7960;
constexpr uint16_t kPeerPort = 7961;
constexpr uint16_t kListenPort = 7962;
constexpr uint16_t kOtherPort = 7963;

// What the reliable socket leaves behind it when it goes.
enum class Left
{
    ReceivedIds, // a packet received, its acknowledgement not yet due
    PendingSend, // a packet sent, its acknowledgement not yet come
};

// The socket made in its slot afterwards.
enum class Heir
{
    Tcp,         // connected to a listener
    Udp,         // a plain UDP socket on another port
    ReliableUdp, // reliable again, on the same port, hearing the same peer
};

std::string Name(Left left, Heir heir)
{
    const char* l = left == Left::ReceivedIds ? "received ids" : "a pending send";
    const char* h = heir == Heir::Tcp ? "tcp" : heir == Heir::Udp ? "udp" : "reliable udp";
    return std::string(l) + ", then " + h;
}

// Every datagram that waits on the descriptor.
std::vector<std::string> Datagrams(int fd)
{
    std::vector<std::string> got;
    char bytes[70000];
    int64_t n;
    while ((n = Sockets().recvFrom(fd, bytes, sizeof bytes, nullptr)) >= 0)
        got.emplace_back(bytes, size_t(n));
    return got;
}

void PeerSends(int peer, const std::string& bytes)
{
    SocketAddress to;
    to.FromText("127.0.0.1");
    to.port = kOldPort;
    Sockets().sendTo(peer, bytes.data(), bytes.size(), to);
}

TEST(NetworkDestroy, NothingADestroyedReliableSocketLeftGoesThroughTheSocketThatTakesItsId)
{
    EnsureNetworkFamily();
    for (const Left left : {Left::ReceivedIds, Left::PendingSend})
    {
        for (const Heir heir : {Heir::Tcp, Heir::Udp, Heir::ReliableUdp})
        {
            SCOPED_TRACE(Name(left, heir));
            InMemoryNetwork network;
            TestClockScope clock;
            NetworkPump pump;
            const int old = int(Net("network_create_socket_ext", {1, int(kOldPort)}).Real());
            ASSERT_GE(old, 0);
            Net("network_set_config", {2, old});
            const int peer = InMemoryEndpoint(eSocketStyle_Datagram, kPeerPort);
            if (left == Left::ReceivedIds)
            {
                PeerSends(peer, RelyPacket(1, 5, "hello"));
                pump.Step();
                ASSERT_EQ(pump.Data(), std::vector<std::string>{"hello"});
            }
            else
            {
                ASSERT_EQ(Net("network_send_udp", {old, "127.0.0.1", int(kPeerPort), MakeBuffer("hello"), 5})
                              .Real(),
                          5.0);
                ASSERT_EQ(Rely_PendingCount(), 1);
            }
            Datagrams(peer);
            Net("network_destroy", {old});
            EXPECT_EQ(Rely_PendingCount(), 0);

            int heirId = -1;
            int stream = -1;
            const int listener = InMemoryEndpoint(eSocketStyle_Stream, kListenPort);
            if (heir == Heir::Tcp)
            {
                heirId = int(Net("network_create_socket", {0}).Real());
                ASSERT_EQ(Net("network_connect_raw", {heirId, "127.0.0.1", int(kListenPort)}).Real(), 0.0);
                stream = Sockets().accept(listener, nullptr);
                ASSERT_GE(stream, 0);
            }
            else
            {
                const uint16_t port = heir == Heir::Udp ? kOtherPort : kOldPort;
                heirId = int(Net("network_create_socket_ext", {1, int(port)}).Real());
                if (heir == Heir::ReliableUdp)
                    Net("network_set_config", {2, heirId});
            }
            ASSERT_EQ(heirId, old) << "the new socket takes the id";
            // Well past the acknowledgement time (1 s) and the resend time (3 s).
            for (int second = 0; second < 8; ++second)
            {
                TestClock_Advance(1000 * 1000);
                pump.Step();
            }
            EXPECT_TRUE(Datagrams(peer).empty()) << "nothing of the old socket reaches its peer";
            if (heir == Heir::Tcp)
            {
                const std::string mark = "the game's bytes";
                ASSERT_EQ(Net("network_send_raw", {heirId, MakeBuffer(mark), int(mark.size())}).Real(),
                          double(mark.size()));
                EXPECT_EQ(InMemoryReadAll(stream), mark) << "the stream holds only what the game sent";
            }
            if (heir == Heir::ReliableUdp)
            {
                // The new socket has received nothing yet: even the old one's
                // packet, byte for byte, is new to it.
                const size_t before = pump.Data().size();
                PeerSends(peer, RelyPacket(1, 5, "hello"));
                pump.Step();
                const std::vector<std::string> data = pump.Data();
                ASSERT_EQ(data.size(), before + 1) << "the heir hears its peer afresh";
                EXPECT_EQ(data.back(), "hello");
            }
        }
    }
}

// The same against the Python peer: a reliable socket receives a packet,
// goes, and a TCP socket takes its id and connects to the peer's server;
// well after the acknowledgement time, the peer's stream holds the game's
// packet and nothing before it.
TEST(NetworkDestroyLoopback, TheStreamOfTheSocketThatTakesTheIdHoldsOnlyTheGamesBytes)
{
    EnsureNetworkFamily();
    TestClockScope clock;
    NetworkPump pump;
    TestPeer peer(TxPeerArgs());
    peer.Send("udp");
    const int udpPort = peer.WaitForNumber("UDPPORT");
    ASSERT_GT(udpPort, 0) << peer.Transcript();
    peer.Send("rely on");
    peer.Send("listen raw framed");
    const int tcpPort = peer.WaitForNumber("PORT");
    ASSERT_GT(tcpPort, 0) << peer.Transcript();
    const int port = FreePort(SOCK_DGRAM);
    const int old = int(Net("network_create_socket_ext", {1, port}).Real());
    ASSERT_GE(old, 0);
    Net("network_set_config", {2, old});
    peer.Send("rsend " + std::to_string(port) + " 5 " + Hex("hello"));
    ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_Data));
    Net("network_destroy", {old});
    const int heir = int(Net("network_create_socket", {0}).Real());
    ASSERT_EQ(heir, old);
    ASSERT_EQ(Net("network_connect_raw", {heir, "127.0.0.1", tcpPort}).Real(), 0.0);
    ASSERT_TRUE(peer.WaitFor("ACCEPT 0")) << peer.Transcript();
    for (int second = 0; second < 5; ++second)
    {
        TestClock_Advance(1000 * 1000);
        pump.Step();
    }
    ASSERT_EQ(Net("network_send_packet", {heir, MakeBuffer("mark"), 4}).Real(), 16.0);
    ASSERT_TRUE(peer.WaitFor("PACKET 0 " + Hex("mark"), nullptr, kPeerWaitMs, pump.AsPump()))
        << peer.Transcript();
    EXPECT_TRUE(peer.Unclaimed("DATA 0").empty()) << peer.Transcript();
    EXPECT_TRUE(peer.Unclaimed("RACKS").empty()) << peer.Transcript();
    Net("network_destroy", {heir});
}

std::string Md5Hex(const std::string& bytes)
{
    MD5Context context;
    MD5_Init(&context);
    MD5_Update(&context, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    MD5_Final(&context);
    return Hex(std::string(reinterpret_cast<const char*>(context.digest), 16));
}

// Where the 8 MiB go from, and who reads them.
enum class Sender
{
    TcpClient,
    WsClient,
    WssClient,
    TcpConnection,
    TcpConnectionOfADestroyedServer,
    WsConnection,
};

const char* Name(Sender s)
{
    switch (s)
    {
    case Sender::TcpClient:
        return "tcp client";
    case Sender::WsClient:
        return "ws client";
    case Sender::WssClient:
        return "wss client";
    case Sender::TcpConnection:
        return "a tcp server's connection";
    case Sender::TcpConnectionOfADestroyedServer:
        return "a tcp server's connection, the server destroyed";
    default:
        return "a WebSocket server's connection";
    }
}

class NetworkDestroySends : public LoopbackSocketsTest
{
protected:
    // The connection's id once its server has the client's connect event.
    int Accepted(NetworkPump& pump)
    {
        if (!pump.WaitEvents(1, eNetworkEvent_Connect))
            return -1;
        return int(pump.OfType(eNetworkEvent_Connect)[0]["socket"]);
    }
};

TEST_F(NetworkDestroySends, EightMegabytesSentRightBeforeADestroyArriveWhole)
{
    constexpr size_t kSize = 8 * 1024 * 1024;
    std::string payload(kSize, '\0');
    for (size_t i = 0; i < kSize; ++i)
        payload[i] = char((i * 7) % 251);
    const std::string framed = Framed(payload);
    const int buffer = MakeBuffer(payload);
    TestCertificates certs;
    ASSERT_TRUE(certs.Made());
    for (const Sender sender : {Sender::TcpClient, Sender::WsClient, Sender::WssClient, Sender::TcpConnection,
                                Sender::TcpConnectionOfADestroyedServer, Sender::WsConnection})
    {
        SCOPED_TRACE(Name(sender));
        NetworkPump pump;
        std::unique_ptr<TestPeer> peer;
        int socket = -1;
        int server = -1;
        std::string expected;
        if (sender == Sender::TcpClient)
        {
            peer = std::make_unique<TestPeer>(TxPeerArgs());
            peer->Send("listen raw sum");
            const int port = peer->WaitForNumber("PORT");
            ASSERT_GT(port, 0) << peer->Transcript();
            socket = int(Net("network_create_socket", {0}).Real());
            ASSERT_EQ(Net("network_connect_raw", {socket, "127.0.0.1", port}).Real(), 0.0);
            expected = "PACKETSUM 0 " + std::to_string(kSize) + " " + Md5Hex(payload);
        }
        else if (sender == Sender::WsClient || sender == Sender::WssClient)
        {
            const bool secure = sender == Sender::WssClient;
            std::vector<std::string> argv = {TestPeer::Python(), TestPeer::Script("wspeer.py"), "server"};
            if (secure)
            {
                argv.insert(argv.end(), {"--tls", certs.Certificate(), certs.Key()});
                setenv("SSL_CERT_FILE", certs.Authority().c_str(), 1);
            }
            peer = std::make_unique<TestPeer>(argv);
            const int port = peer->WaitForNumber("PORT");
            ASSERT_GT(port, 0) << peer->Transcript();
            socket = int(Net("network_create_socket", {secure ? 7 : 6}).Real());
            const std::string url = std::string(secure ? "wss" : "ws") + "://localhost/sum";
            ASSERT_EQ(Net("network_connect_raw", {socket, url, port}).Real(), 0.0);
            expected = "SUM /sum " + std::to_string(framed.size()) + " " + Md5Hex(framed);
        }
        else
        {
            const bool ws = sender == Sender::WsConnection;
            const int port = FreePort();
            server = int(Net("network_create_server_raw", {ws ? 6 : 0, port, 4}).Real());
            ASSERT_GE(server, 0);
            if (ws)
            {
                peer = std::make_unique<TestPeer>(
                    std::vector<std::string>{TestPeer::Python(), TestPeer::Script("wspeer.py"), "client",
                                             "ws://127.0.0.1:" + std::to_string(port) + "/", "sum"});
                expected = "SUM " + std::to_string(framed.size()) + " " + Md5Hex(framed);
            }
            else
            {
                peer = std::make_unique<TestPeer>(TxPeerArgs());
                peer->Send("connect " + std::to_string(port) + " raw sum");
                expected = "PACKETSUM 0 " + std::to_string(kSize) + " " + Md5Hex(payload);
            }
            socket = Accepted(pump);
            ASSERT_GE(socket, 0) << peer->Transcript();
        }
        // (A WebSocket send counts the payload, a stream's the header too.)
        const bool ws =
            sender == Sender::WsClient || sender == Sender::WssClient || sender == Sender::WsConnection;
        EXPECT_EQ(Net("network_send_packet", {socket, buffer, int(kSize)}).Real(),
                  double(ws ? kSize : kSize + 12));
        Net("network_destroy", {sender == Sender::TcpConnectionOfADestroyedServer ? server : socket});
        EXPECT_FALSE(Network_Slot(socket)->inUse);
        std::string line;
        const std::string prefix = expected.substr(0, expected.find(' ') + 1);
        ASSERT_TRUE(peer->WaitFor(prefix, &line, kPeerWaitMs, pump.AsPump())) << peer->Transcript();
        EXPECT_EQ(line, expected);
        // Once all went the socket is closed.
        const auto deadline = TestGuardDeadline(kPeerWaitMs);
        while (Network_ClosingCount() > 0 && std::chrono::steady_clock::now() < deadline)
            pump.AsPump()();
        EXPECT_EQ(Network_ClosingCount(), 0u);
        if (server >= 0)
            Net("network_destroy", {server});
    }
}

} // namespace
