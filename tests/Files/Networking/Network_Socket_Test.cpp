// The packet framing and the receive paths of a socket: framed packets
// reassembled from a stream cut anywhere (every byte on its own, several
// packets in one read), raw chunks, a header that has not arrived whole, a
// header that announces more than a message may be, datagrams with and
// without the header, and what a client socket reports when its peer goes.
// The stream tests run on the in-memory network, so each read gives
// exactly the bytes the test let arrive.
#include "Network_TestSupport.h"

#include "Files/Networking/Network_Socket.h"
#include "Files/Networking/Sockets/Sockets.h"
#include "Files/Networking/Sockets/Sockets_Test.h"
#include "Files/Networking/WebSocket_Client.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "TestSupport/TestLog.h"

#include <gtest/gtest.h>

using namespace nettest;

namespace
{

// Every message ExtractPacket gives for the bytes, fed in pieces of `step`.
std::vector<std::string> Extract(zrSocket& s, const std::string& stream, size_t step)
{
    std::vector<std::string> messages;
    for (size_t at = 0; at < stream.size(); at += step)
    {
        const std::string piece = stream.substr(at, step);
        const uint8_t* begin = reinterpret_cast<const uint8_t*>(piece.data());
        const uint8_t* end = begin + piece.size();
        const uint8_t* packet = nullptr;
        int32_t length = 0;
        while (s.ExtractPacket(&begin, &end, &packet, &length, NetworkSource::Stream))
            messages.emplace_back(reinterpret_cast<const char*>(packet), size_t(length));
    }
    return messages;
}

std::string DebugPacket(const std::string& body)
{
    std::string p = Words({0xBE11C0DE, 44, uint32_t(44 + body.size())});
    p += std::string(32, '\x01');
    return p + body;
}

TEST(NetworkFraming, PacketsComeWholeHoweverTheStreamIsCut)
{
    const std::string a = Framed("first");
    const std::string b = Framed("");
    const std::string c = Framed(std::string(300, 'x'));
    const std::string d = DebugPacket("dbg");
    const std::string stream = a + b + c + d;
    const std::vector<std::string> expected = {a, b, c, d};
    for (size_t step = 1; step <= stream.size(); ++step)
    {
        zrSocket s(eSocketType_tcp);
        EXPECT_EQ(Extract(s, stream, step), expected) << "pieces of " << step;
        EXPECT_TRUE(s.m_assembly.Empty()) << "pieces of " << step;
    }
}

TEST(NetworkFraming, RawChunksAreMessagesAsTheyCome)
{
    struct Case
    {
        const char* what;
        std::string chunk;
        std::vector<std::string> messages;
    };
    const std::string start = Framed("abcdef").substr(0, 11);
    const std::vector<Case> cases = {
        {"eleven raw bytes", "hello world", {"hello world"}},
        {"one raw byte", "z", {"z"}},
        {"twelve bytes that are no header", "0123456789ab", {"0123456789ab"}},
        {"a raw chunk longer than a header", std::string(40, 'q'), {std::string(40, 'q')}},
        // The beginning of a header waits for the rest.
        {"the first 11 bytes of a packet", start, {}},
        {"the first 3 bytes of a packet", start.substr(0, 3), {}},
        {"a header start that turns into raw data", start.substr(0, 5) + "??", {start.substr(0, 5) + "??"}},
    };
    for (const Case& c : cases)
    {
        zrSocket s(eSocketType_tcp);
        EXPECT_EQ(Extract(s, c.chunk, c.chunk.size()), c.messages) << c.what;
    }
    // The waiting start is completed by the next read.
    zrSocket s(eSocketType_tcp);
    EXPECT_TRUE(Extract(s, start, start.size()).empty());
    EXPECT_EQ(Extract(s, Framed("abcdef").substr(11), 100), std::vector<std::string>{Framed("abcdef")});
}

TEST(NetworkFraming, AHeaderAnnouncingMoreThanAMessageMayBeCutsTheConnectionOff)
{
    MainLogCapture log;
    zrSocket s(eSocketType_tcp);
    const std::string huge = Words({0xDEADC0DE, 12, 0x7FFFFFF0}) + "tail";
    const uint8_t* begin = reinterpret_cast<const uint8_t*>(huge.data());
    const uint8_t* end = begin + huge.size();
    const uint8_t* packet = nullptr;
    int32_t length = 0;
    bool overflow = false;
    EXPECT_FALSE(s.ExtractPacket(&begin, &end, &packet, &length, NetworkSource::Stream, &overflow));
    EXPECT_TRUE(overflow);
    EXPECT_TRUE(s.m_cutOff);
    EXPECT_TRUE(s.m_assembly.Empty());
    EXPECT_LT(s.m_assembly.block.capacity(), size_t(1024)) << "nothing was set aside for the announced size";
    EXPECT_NE(log.Text().find("is larger than the largest allowed"), std::string::npos) << log.Text();
    // The largest allowed payload waits for its bytes.
    zrSocket t(eSocketType_tcp);
    const std::string big = Words({0xDEADC0DE, 12, uint32_t(kNetworkMaxMessage)});
    begin = reinterpret_cast<const uint8_t*>(big.data());
    end = begin + big.size();
    EXPECT_FALSE(t.ExtractPacket(&begin, &end, &packet, &length, NetworkSource::Stream, &overflow));
    EXPECT_FALSE(overflow);
    EXPECT_EQ(t.m_assembly.Held(), 12u);
    EXPECT_LT(t.m_assembly.block.capacity(), size_t(1024)) << "nor for the largest allowed";
}

TEST(NetworkFraming, HexDumpsShowSixteenBytesALine)
{
    MainLogCapture log;
    const std::string bytes = "Hello, packet!\x01\x02"
                              "AB";
    Network_HexDump(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()));
    EXPECT_EQ(
        log.Text(),
        "00000000 ::  48 65 6c 6c 6f 2c 20 70 61 63 6b 65 74 21 01 02\t H e l l o . . p a c k e t . . .\n"
        "00000010 ::  41 42\t A B\n");
}

// A runner socket connected raw to a listener of the in-memory network (or,
// in NetworkFramedStream, with the handshake); the test writes from the
// accepted end.
class NetworkStream : public ::testing::Test
{
protected:
    virtual bool Handshake() const { return false; }

    void SetUp() override
    {
        EnsureNetworkFamily();
        listener = InMemoryEndpoint(eSocketStyle_Stream, 7001);
        ASSERT_GE(listener, 0);
        socket = int(Net("network_create_socket", {0}).Real());
        if (Handshake())
        {
            peer = InMemoryHandshakeConnect(socket, listener, 7001, pump);
        }
        else
        {
            ASSERT_EQ(Net("network_connect_raw", {socket, "127.0.0.1", 7001}).Real(), 0.0);
            SocketAddress from;
            peer = Sockets().accept(listener, &from);
        }
        ASSERT_GE(peer, 0);
    }

    void Write(const std::string& bytes)
    {
        ASSERT_EQ(Sockets().send(peer, bytes.data(), bytes.size()), int64_t(bytes.size()));
    }

    InMemoryNetwork network;
    NetworkPump pump;
    int listener = -1;
    int socket = -1;
    int peer = -1;
};

// A connection made with the handshake holds the beginning of a header for
// its rest, so packets come whole however the stream is cut.
class NetworkFramedStream : public NetworkStream
{
protected:
    bool Handshake() const override { return true; }
};

TEST_F(NetworkFramedStream, EveryByteArrivingOnItsOwnStillMakesWholePackets)
{
    const std::string stream = Framed("one") + Framed("") + Framed(std::string(70000, 'w')) + Framed("last");
    // Byte by byte around the small packets, in large pieces through the big one.
    size_t at = 0;
    while (at < stream.size())
    {
        const size_t n = at > 40 && at < stream.size() - 40 ? 4096 : 1;
        Write(stream.substr(at, n));
        at += n;
        pump.Step();
    }
    EXPECT_EQ(pump.Data(), (std::vector<std::string>{"one", "", std::string(70000, 'w'), "last"}));
    for (const NetEvent& e : pump.OfType(eNetworkEvent_Data))
    {
        EXPECT_EQ(e["id"], socket);
        EXPECT_EQ(e["size"], double(e.data.size()));
        EXPECT_EQ(e.text.at("ip"), "127.0.0.1");
        EXPECT_EQ(e["port"], 7001);
    }
}

TEST_F(NetworkStream, SeveralPacketsInOneReadAreSeveralEventsAndTheirBuffersGoAfterwards)
{
    Write(Framed("a") + Framed("bb") + Framed("ccc") + "raw tail");
    pump.Step();
    EXPECT_EQ(pump.Data(), (std::vector<std::string>{"a", "bb", "ccc", "raw tail"}));
    for (const NetEvent& e : pump.OfType(eNetworkEvent_Data))
        EXPECT_EQ(Buffer_Get(int32_t(e["buffer"])), nullptr) << "the event's buffer is freed after it";
}

TEST_F(NetworkStream, APeerThatClosesRaisesOneDisconnectEventEvenMidPacket)
{
    Write(Framed("whole") + Framed("cut short").substr(0, 15));
    pump.Step();
    Sockets().close(peer);
    pump.Step();
    pump.Step();
    EXPECT_EQ(pump.Data(), std::vector<std::string>{"whole"});
    const std::vector<NetEvent> gone = pump.OfType(eNetworkEvent_Disconnect);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0]["id"], socket);
    EXPECT_EQ(gone[0]["socket"], socket);
    EXPECT_EQ(gone[0].text.at("ip"), "127.0.0.1");
    // The socket stays in the table, closed, until the game destroys it.
    EXPECT_NE(Network_Slot(socket)->socket, nullptr);
    EXPECT_LT(Net("network_send_raw", {socket, MakeBuffer("x"), 1}).Real(), 0.0);
    Net("network_destroy", {socket});
    EXPECT_FALSE(Network_Slot(socket)->inUse);
}

TEST_F(NetworkStream, AHugeHeaderClosesTheConnectionAndTheRunnerGoesOn)
{
    MainLogCapture log;
    Write(Words({0xDEADC0DE, 12, 0x80000000u}) + std::string(100, 'g'));
    pump.Step();
    EXPECT_TRUE(pump.Data().empty());
    ASSERT_EQ(pump.OfType(eNetworkEvent_Disconnect).size(), 1u) << log.Text();
    EXPECT_EQ(Network_Slot(socket)->socket->m_fd, -1);
}

TEST_F(NetworkStream, NetworkDebugDumpsWhatComesAndGoes)
{
    MainLogCapture log;
    const bool old = g_bNetworkDebug;
    g_bNetworkDebug = true;
    Write(Framed("in"));
    pump.Step();
    Net("network_send_packet", {socket, MakeBuffer("out"), 3});
    g_bNetworkDebug = old;
    EXPECT_NE(log.Text().find("RCV : 00000000 ::  de c0 ad de 0c 00 00 00 02 00 00 00 69 6e"),
              std::string::npos)
        << log.Text();
    EXPECT_NE(log.Text().find("WRI : 00000000 ::  6f 75 74\t o u t\n"), std::string::npos) << log.Text();
}

// A peer that sends a flood of small packets at once, to a client socket, to
// a server's connection and to a WebSocket server's connection: each step
// hands on at most 4096 of them (the events of one step cost the game
// before it can draw), the rest follow in order in the next steps although
// nothing more arrives, and a peer that then goes is reported after its
// last packet.
TEST(NetworkFlood, PacketsOfAFloodArriveInBoundedSharesPerStepAndInOrder)
{
    EnsureNetworkFamily();
    constexpr int kPackets = 10000;
    for (const char* place : {"client socket", "server connection", "WebSocket server connection"})
    {
        SCOPED_TRACE(place);
        InMemoryNetwork network;
        NetworkPump pump;
        const std::string what = place;
        const bool webSocket = what == "WebSocket server connection";
        int sender = -1;
        if (what == "client socket")
        {
            const int listener = InMemoryEndpoint(eSocketStyle_Stream, 7010);
            const int s = int(Net("network_create_socket", {0}).Real());
            ASSERT_EQ(Net("network_connect_raw", {s, "127.0.0.1", 7010}).Real(), 0.0);
            sender = Sockets().accept(listener, nullptr);
        }
        else
        {
            const int server =
                int(Net("network_create_server_raw", {webSocket ? 6 : 0, 7011, 4}).Real());
            ASSERT_GE(server, 0);
            sender = Sockets().open(eSocketFamily_IPv4, eSocketStyle_Stream);
            SocketAddress to;
            to.FromText("127.0.0.1");
            to.port = 7011;
            ASSERT_EQ(Sockets().connect(sender, to), 0);
            pump.Step();
            if (webSocket)
            {
                const std::string request = "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
                Sockets().send(sender, request.data(), request.size());
                pump.Step();
                char answer[512];
                ASSERT_GT(Sockets().recv(sender, answer, sizeof answer, false), 0);
            }
            ASSERT_EQ(pump.Count(eNetworkEvent_Connect), 1u);
        }
        std::string flood;
        for (int i = 0; i < kPackets; ++i)
        {
            const std::string packet = Framed(Words({uint32_t(i)}));
            if (!webSocket)
            {
                flood += packet;
                continue;
            }
            std::vector<uint8_t> frame(WebSocketClient::FrameSize(packet.size(), true));
            size_t room = frame.size();
            WebSocketClient::WriteFrame(frame.data(), &room, reinterpret_cast<const uint8_t*>(packet.data()),
                                        packet.size(), true);
            flood.append(reinterpret_cast<const char*>(frame.data()), room);
        }
        ASSERT_EQ(Sockets().send(sender, flood.data(), flood.size()), int64_t(flood.size()));
        int steps = 0;
        while (pump.Count(eNetworkEvent_Data) < size_t(kPackets) && steps < 100)
        {
            const size_t before = pump.Count(eNetworkEvent_Data);
            pump.Step();
            ++steps;
            EXPECT_LE(pump.Count(eNetworkEvent_Data) - before, 4096u) << "step " << steps;
        }
        EXPECT_GT(steps, 2);
        const std::vector<std::string> data = pump.Data();
        ASSERT_EQ(data.size(), size_t(kPackets));
        for (int i = 0; i < kPackets; ++i)
            ASSERT_EQ(data[size_t(i)], Words({uint32_t(i)})) << i;
        Sockets().close(sender);
        pump.Step();
        pump.Step();
        EXPECT_EQ(pump.Count(eNetworkEvent_Disconnect), 1u);
        EXPECT_EQ(pump.Count(eNetworkEvent_Data), size_t(kPackets));
    }
}

// Datagrams between two UDP sockets of the in-memory network.
class NetworkDatagrams : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureNetworkFamily();
        socket = int(Net("network_create_socket_ext", {1, 7100}).Real());
        ASSERT_GE(socket, 0);
        peer = InMemoryEndpoint(eSocketStyle_Datagram, 7101);
        ASSERT_GE(peer, 0);
    }

    void SendToRunner(const std::string& bytes)
    {
        SocketAddress to;
        to.FromText("127.0.0.1");
        to.port = 7100;
        Sockets().sendTo(peer, bytes.data(), bytes.size(), to);
    }

    InMemoryNetwork network;
    NetworkPump pump;
    int socket = -1;
    int peer = -1;
};

TEST_F(NetworkDatagrams, EachDatagramIsOneMessageAndAHeaderInFrontIsDropped)
{
    SendToRunner(Framed("framed"));
    SendToRunner("plain bytes");
    SendToRunner("");                                      // an empty datagram blocks nothing
    SendToRunner(Words({0xDEADC0DE, 12, 1000}) + "short"); // claims more than it carries
    SendToRunner(Words({0xDEADC0DE, 12, 2}) + "longer");   // claims less
    pump.Step();
    EXPECT_EQ(pump.Data(), (std::vector<std::string>{"framed", "plain bytes", "short", "lo"}));
    for (const NetEvent& e : pump.OfType(eNetworkEvent_Data))
    {
        EXPECT_EQ(e["port"], 7101);
        EXPECT_EQ(e.text.at("ip"), "127.0.0.1");
    }
}

TEST_F(NetworkDatagrams, UdpSendsGoFramedOrPlainToTheNamedPort)
{
    const int buffer = MakeBuffer("payload!");
    EXPECT_EQ(Net("network_send_udp", {socket, "127.0.0.1", 7101, buffer, 8}).Real(), 20.0);
    EXPECT_EQ(Net("network_send_udp_raw", {socket, "localhost", 7101, buffer, 3}).Real(), 3.0);
    // A size beyond the buffer sends only what the buffer holds.
    EXPECT_EQ(Net("network_send_udp_raw", {socket, "127.0.0.1", 7101, buffer, 5000}).Real(), 8.0);
    char got[64];
    SocketAddress from;
    ASSERT_EQ(Sockets().recvFrom(peer, got, sizeof got, &from), 20);
    EXPECT_EQ(std::string(got, 20), Framed("payload!"));
    EXPECT_EQ(from.port, 7100);
    ASSERT_EQ(Sockets().recvFrom(peer, got, sizeof got, &from), 3);
    EXPECT_EQ(std::string(got, 3), "pay");
    ASSERT_EQ(Sockets().recvFrom(peer, got, sizeof got, &from), 8);
}

} // namespace
