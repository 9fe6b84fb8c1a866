// Framed packets on raw connections and large messages: a raw server's
// connection or a raw client socket that receives framed packets gets every
// one of them, whole and in order, wherever the runner's own read limits
// cut the stream (a short header start waits for its rest), while a short
// chunk that is all the peer sent still comes whole; a large message is
// assembled in one block that grows as its bytes come, read straight into
// it, and a header that announces much and brings little takes little
// memory.
// Idle WebSocket clients take no share of a step's reading.
#include "Network_TestSupport.h"

#include "Files/Networking/Network_Socket.h"
#include "Platform/MemoryManager.h"

#include "TestSupport/TestWait.h"
#include <gtest/gtest.h>

#include <set>

using namespace nettest;

namespace
{

// Packet i of a counted stream: the number i, then bytes 0x5A up to size.
std::string Counted(uint32_t i, size_t size)
{
    return Words({i}) + std::string(size - 4, '\x5a');
}

// Reads the data events of a counted stream as they come: how many came in
// order and whole, their bytes, and the first that was not the next packet.
struct CountedStream
{
    size_t size = 0;
    uint32_t next = 0;
    int64_t bytes = 0;
    std::string fault;

    void Take(NetworkPump& pump)
    {
        for (const NetEvent& e : pump.events)
        {
            if (e.Type() != eNetworkEvent_Data)
                continue;
            bytes += int64_t(e.data.size());
            if (fault.empty() && e.data != Counted(next, size))
                fault = "event " + std::to_string(next) + " holds " + std::to_string(e.data.size()) +
                        " bytes beginning " + Hex(e.data.substr(0, 16));
            ++next;
        }
        pump.events.clear();
    }

    // Steps until count events came (or the time is up).
    void StepUntil(NetworkPump& pump, uint32_t count, int seconds)
    {
        const auto deadline = TestGuardDeadline(seconds * 1000);
        while (next < count && std::chrono::steady_clock::now() < deadline)
        {
            const uint32_t before = next;
            pump.Step();
            Take(pump);
            if (next == before)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

class NetworkRawFloods : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureNetworkFamily();
        ASSERT_TRUE(peer.Started());
    }
    void TearDown() override { Network_Shutdown(); }
    bool Wait(const std::string& prefix, std::string* line = nullptr)
    {
        return peer.WaitFor(prefix, line, kPeerWaitMs, pump.AsPump());
    }

    TestPeer peer{TxPeerArgs()};
    NetworkPump pump;
};

// One peer sends 300,000 framed packets of 20 bytes, 1,000 to a send, as fast
// as the runner takes them: the runner's reads end wherever its share of the
// step ends, often inside a header, and yet every packet comes once, whole
// and in order, to a raw server's connection and to a raw client socket.
TEST_F(NetworkRawFloods, AFramedFloodComesPacketByPacketToRawServersAndRawClients)
{
    constexpr uint32_t kPackets = 300000;
    constexpr size_t kSize = 20;
    for (const bool server : {true, false})
    {
        SCOPED_TRACE(server ? "raw server" : "raw client");
        const std::string id = server ? "0" : "1";
        if (server)
        {
            const int port = FreePort();
            ASSERT_GE(Net("network_create_server_raw", {0, port, 4}).Real(), 0.0);
            peer.Send("connect " + std::to_string(port) + " raw raw");
            ASSERT_TRUE(Wait("CONNECTED 0")) << peer.Transcript();
            ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_Connect));
        }
        else
        {
            peer.Send("listen raw raw");
            const int port = peer.WaitForNumber("PORT");
            const int s = int(Net("network_create_socket", {0}).Real());
            ASSERT_EQ(Net("network_connect_raw", {s, "127.0.0.1", port}).Real(), 0.0);
            ASSERT_TRUE(Wait("ACCEPT 1")) << peer.Transcript();
        }
        pump.events.clear();
        peer.Send("stream " + id + " " + std::to_string(kPackets) + " " + std::to_string(kSize) + " 1000");
        CountedStream stream;
        stream.size = kSize;
        stream.StepUntil(pump, kPackets, 120);
        EXPECT_EQ(stream.fault, "");
        EXPECT_EQ(stream.next, kPackets);
        EXPECT_EQ(stream.bytes, int64_t(kPackets * kSize));
        // Nothing more follows.
        pump.StepFor(50);
        stream.Take(pump);
        EXPECT_EQ(stream.next, kPackets);
        Network_Shutdown();
    }
}

// The same on the in-memory network, where the cut is known: packets whose
// size puts the end of a socket's pass (kMaxBytesPerPass) inside a header.
// The header's start waits for its rest; a short chunk sent alone afterwards
// is still one message of its own, whole.
TEST(NetworkRawCuts, AHeaderCutByAPassWaitsAShortChunkSentAloneComesWhole)
{
    EnsureNetworkFamily();
    size_t framed = 300;
    while (kMaxBytesPerPass % framed == 0 || kMaxBytesPerPass % framed >= kPacketHeaderSize)
        ++framed;
    ASSERT_LT(kMaxBytesPerPass / framed, size_t(kMaxMessagesPerPass)) << "the pass ends on bytes";
    const size_t size = framed - kPacketHeaderSize;
    const uint32_t packets = uint32_t(3 * kMaxBytesPerPass / framed);
    std::string stream;
    for (uint32_t i = 0; i < packets; ++i)
        stream += Framed(Counted(i, size));
    const std::string alone = Framed("abcdef").substr(0, 11);
    for (const bool server : {true, false})
    {
        SCOPED_TRACE(server ? "raw server" : "raw client");
        InMemoryNetwork network;
        NetworkPump pump;
        int peer = -1;
        int socket = -1;
        if (server)
        {
            ASSERT_GE(Net("network_create_server_raw", {0, 7830, 4}).Real(), 0.0);
            peer = InMemoryClient(7830);
            pump.Step();
            ASSERT_EQ(pump.Count(eNetworkEvent_Connect), 1u);
            socket = int(pump.OfType(eNetworkEvent_Connect)[0]["socket"]);
            pump.events.clear();
        }
        else
        {
            const int listener = InMemoryEndpoint(eSocketStyle_Stream, 7831);
            socket = int(Net("network_create_socket", {0}).Real());
            ASSERT_EQ(Net("network_connect_raw", {socket, "127.0.0.1", 7831}).Real(), 0.0);
            peer = Sockets().accept(listener, nullptr);
        }
        ASSERT_EQ(Sockets().send(peer, stream.data(), stream.size()), int64_t(stream.size()));
        pump.Step();
        const zrSocket* s = Network_Slot(socket)->socket;
        EXPECT_EQ(s->m_assembly.Held(), kMaxBytesPerPass % framed) << "the cut header waits";
        CountedStream counted;
        counted.size = size;
        counted.Take(pump);
        EXPECT_EQ(counted.next, uint32_t(kMaxBytesPerPass / framed));
        for (int step = 0; step < 10 && counted.next < packets; ++step)
        {
            pump.Step();
            counted.Take(pump);
        }
        EXPECT_EQ(counted.fault, "");
        EXPECT_EQ(counted.next, packets);
        // A header's start that is all the peer sent goes on as it came.
        ASSERT_EQ(Sockets().send(peer, alone.data(), alone.size()), int64_t(alone.size()));
        pump.Step();
        pump.Step();
        EXPECT_EQ(pump.Data(), std::vector<std::string>{alone});
        Network_Shutdown();
    }
}

// A large message that comes over many steps is put together in one block
// from its header on, read straight into it; the block grows as the bytes
// come, at least doubling (so it moves a few times only), never to more than
// twice what came (nor to more than the announced size), and it goes with
// the message's event. A header that announces the largest message and
// brings 100 bytes takes a block of what came, and the memory manager counts
// no more.
TEST(NetworkLargeMessages, AMessageIsAssembledInABlockThatGrowsAsItsBytesCome)
{
    EnsureNetworkFamily();
    InMemoryNetwork network;
    NetworkPump pump;
    ASSERT_GE(Net("network_create_server_raw", {0, 7832, 4}).Real(), 0.0);
    const int peer = InMemoryClient(7832);
    const int hostile = InMemoryClient(7832);
    pump.Step();
    pump.Step();
    ASSERT_EQ(pump.Count(eNetworkEvent_Connect), 2u);
    const int socket = int(pump.OfType(eNetworkEvent_Connect)[0]["socket"]);
    const int other = int(pump.OfType(eNetworkEvent_Connect)[1]["socket"]);
    pump.events.clear();

    std::string payload(6 << 20, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 7 % 251);
    const std::string packet = Framed(payload);
    const zrSocket* s = Network_Slot(socket)->socket;
    std::set<const uint8_t*> places;
    size_t sent = 0;
    int steps = 0;
    while (pump.Count(eNetworkEvent_Data) == 0 && steps < 200)
    {
        // A sixteenth of a pass a step, so the message takes many steps.
        const size_t piece = std::min(packet.size() - sent, size_t(kMaxBytesPerPass / 16));
        if (piece > 0)
        {
            ASSERT_EQ(Sockets().send(peer, packet.data() + sent, piece), int64_t(piece));
        }
        sent += piece;
        pump.Step();
        ++steps;
        if (pump.Count(eNetworkEvent_Data) != 0)
            break;
        const NetworkAssembly& a = s->m_assembly;
        EXPECT_EQ(a.Held(), sent) << "step " << steps;
        EXPECT_EQ(a.need, packet.size());
        EXPECT_LE(a.block.capacity(), std::max(2 * a.Held(), kKeptBlockSize)) << "step " << steps;
        EXPECT_LE(a.block.capacity(), packet.size());
        places.insert(a.block.data());
    }
    ASSERT_EQ(pump.Data().size(), 1u);
    EXPECT_TRUE(pump.Data()[0] == payload) << "the packet came whole";
    EXPECT_LE(places.size(), 8u) << "the block moved only as it doubled";
    EXPECT_EQ(s->m_assembly.block.capacity(), 0u) << "the block went with the event";
    EXPECT_TRUE(s->m_assembly.Empty());

    const int64_t before = MemoryManager::TotalAllocated();
    const std::string greedy = Words({0xDEADC0DE, 12, uint32_t(kNetworkMaxMessage)}) + std::string(100, 'h');
    ASSERT_EQ(Sockets().send(hostile, greedy.data(), greedy.size()), int64_t(greedy.size()));
    pump.Step();
    const NetworkAssembly& h = Network_Slot(other)->socket->m_assembly;
    EXPECT_EQ(h.Held(), greedy.size());
    EXPECT_EQ(h.need, size_t(kNetworkMaxMessage) + kPacketHeaderSize);
    EXPECT_LE(h.block.capacity(), size_t(4096)) << "what came, not what was announced";
    EXPECT_LE(MemoryManager::TotalAllocated() - before, int64_t(64 * 1024));
    Network_Shutdown();
}

// 60 WebSocket clients, connected and idle, beside a raw TCP socket whose
// peer floods it: step after step the flooded socket reads all that waits for
// it (up to a whole pass), as it would alone, since the idle clients have
// nothing to read. (Were they counted, the socket would get a sixty-first of
// the step's budget whenever its turn came first, as the turns move on.)
TEST(NetworkIdleWebSockets, IdleClientsTakeNoShareOfTheStep)
{
    EnsureNetworkFamily();
    NetworkPump pump;
    TestPeer tcp(TxPeerArgs());
    TestPeer ws({TestPeer::Python(), TestPeer::Script("wspeer.py"), "server"});
    ASSERT_TRUE(tcp.Started());
    const int wsPort = ws.WaitForNumber("PORT");
    ASSERT_GT(wsPort, 0) << ws.Transcript();
    tcp.Send("listen raw raw");
    const int tcpPort = tcp.WaitForNumber("PORT");
    const int flooded = int(Net("network_create_socket", {0}).Real());
    ASSERT_EQ(Net("network_connect_raw", {flooded, "127.0.0.1", tcpPort}).Real(), 0.0);
    ASSERT_TRUE(tcp.WaitFor("ACCEPT 0", nullptr, kPeerWaitMs, pump.AsPump())) << tcp.Transcript();
    for (int i = 0; i < 60; ++i)
    {
        const int s = int(Net("network_create_socket", {6}).Real());
        ASSERT_EQ(Net("network_connect_raw", {s, "ws://127.0.0.1:" + std::to_string(wsPort) + "/", 0}).Real(), 0.0)
            << i;
    }
    for (int i = 0; i < 3; ++i)
        pump.Step();
    // Packets of 1,024 bytes with their header.
    constexpr size_t kSize = 1024 - kPacketHeaderSize;
    constexpr uint32_t kPackets = 72 * 1024; // more than 64 whole passes
    constexpr int32_t kWaiting = 80 * 1024; // above a sixty-first of the budget
    static_assert(kWaiting > kStepReadBudget / 61 + 1024);
    tcp.Send("stream 0 " + std::to_string(kPackets) + " " + std::to_string(kSize) + " 64");
    CountedStream stream;
    stream.size = kSize;
    zrSocket* s = Network_Slot(flooded)->socket;
    for (int step = 0; step < 64; ++step)
    {
        const auto deadline = TestGuardDeadline();
        while (s->BytesAvailable() < kWaiting && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int32_t waiting = std::min(s->BytesAvailable(), int32_t(kMaxBytesPerPass));
        ASSERT_GE(waiting, kWaiting) << "step " << step;
        const uint32_t before = stream.next;
        pump.Step();
        stream.Take(pump);
        EXPECT_GE(int64_t(stream.next - before) * 1024, int64_t(waiting) - 1024) << "step " << step;
    }
    EXPECT_EQ(stream.fault, "");
    Network_Shutdown();
}

} // namespace
