// The step's network budget on the in-memory network: many sockets that
// flood at once share what one step reads and hands on, evenly, whatever
// they are (server connections, client sockets, UDP servers and sockets);
// the turns start one socket further on each step; what a step does not
// take waits for the next ones and arrives once and in order.
#include "Network_TestSupport.h"

#include "Files/Networking/Network_Socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace nettest;

namespace
{

// Packet i of flood f: the two numbers.
std::string Tagged(uint32_t flood, uint32_t i)
{
    return Words({flood, i});
}

uint32_t Word(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | uint8_t(bytes[at + size_t(i)]);
    return v;
}

// A raw server with `connections` in-memory peers connected to it, and, when
// asked, a raw client socket whose peer is one more sender: the senders'
// descriptors and the game's socket of each, in the same order.
struct Flooders
{
    std::vector<int> senders;
    std::vector<int> sockets;

    void Open(NetworkPump& pump, int connections, bool withClient)
    {
        ASSERT_GE(Net("network_create_server_raw", {0, 7800, 32}).Real(), 0.0);
        for (int i = 0; i < connections; ++i)
        {
            const int peer = InMemoryClient(7800);
            ASSERT_GE(peer, 0);
            pump.Step(); // one connection accepted a step
            ASSERT_EQ(pump.Count(eNetworkEvent_Connect), size_t(i + 1));
            senders.push_back(peer);
            sockets.push_back(int(pump.OfType(eNetworkEvent_Connect).back()["socket"]));
        }
        if (withClient)
        {
            const int listener = InMemoryEndpoint(eSocketStyle_Stream, 7801);
            const int s = int(Net("network_create_socket", {0}).Real());
            ASSERT_EQ(Net("network_connect_raw", {s, "127.0.0.1", 7801}).Real(), 0.0);
            senders.push_back(Sockets().accept(listener, nullptr));
            sockets.push_back(s);
        }
        pump.events.clear();
    }

    // Sender f sends `count` framed packets Tagged(f, 0..count-1) at once.
    void Flood(size_t f, uint32_t count) const
    {
        std::string bytes;
        for (uint32_t i = 0; i < count; ++i)
            bytes += Framed(Tagged(uint32_t(f), i));
        ASSERT_EQ(Sockets().send(senders[f], bytes.data(), bytes.size()), int64_t(bytes.size()));
    }
};

// The data events from index `from` on, counted by the socket they came on.
std::map<int, size_t> PerSocket(const NetworkPump& pump, size_t from)
{
    std::map<int, size_t> count;
    const std::vector<NetEvent> data = pump.OfType(eNetworkEvent_Data);
    for (size_t i = from; i < data.size(); ++i)
        ++count[int(data[i]["id"])];
    return count;
}

// Every flood's packets came once each, in order.
void ExpectEveryPacketOnceInOrder(const NetworkPump& pump, size_t floods, uint32_t count)
{
    std::vector<uint32_t> next(floods, 0);
    for (const std::string& payload : pump.Data())
    {
        ASSERT_EQ(payload.size(), 8u);
        const uint32_t f = Word(payload, 0);
        ASSERT_LT(f, floods);
        ASSERT_EQ(Word(payload, 4), next[f]) << "flood " << f;
        ++next[f];
    }
    for (size_t f = 0; f < floods; ++f)
        EXPECT_EQ(next[f], count) << "flood " << f;
}

// Six floods of tiny packets, five to a server's connections and one to a
// client socket: each step hands on at most the step's budget, every flood
// its even part of it, and the steps go on until every packet came.
TEST(NetworkStepBudget, TinyPacketFloodsShareTheStepsEventsEvenly)
{
    EnsureNetworkFamily();
    InMemoryNetwork network;
    NetworkPump pump;
    Flooders floods;
    floods.Open(pump, 5, true);
    ASSERT_EQ(floods.senders.size(), 6u);
    constexpr uint32_t kPackets = 3000;
    for (size_t f = 0; f < 6; ++f)
        floods.Flood(f, kPackets);
    int steps = 0;
    while (pump.Count(eNetworkEvent_Data) < 6 * kPackets && steps < 100)
    {
        const size_t before = pump.Count(eNetworkEvent_Data);
        pump.Step();
        ++steps;
        const size_t handed = pump.Count(eNetworkEvent_Data) - before;
        EXPECT_LE(handed, size_t(kStepMessageBudget)) << "step " << steps;
        if (before + size_t(kStepMessageBudget) <= 6 * kPackets)
        {
            // Every flood still has more than its part: each gets it.
            EXPECT_EQ(handed, size_t(kStepMessageBudget)) << "step " << steps;
            const std::map<int, size_t> got = PerSocket(pump, before);
            ASSERT_EQ(got.size(), 6u) << "step " << steps;
            for (const auto& [socket, n] : got)
            {
                EXPECT_GE(n, size_t(kStepMessageBudget / 6)) << "socket " << socket << ", step " << steps;
                EXPECT_LE(n, size_t(kStepMessageBudget / 6 + 1)) << "socket " << socket << ", step " << steps;
            }
        }
    }
    EXPECT_GE(steps, int(6 * kPackets / kStepMessageBudget));
    ExpectEveryPacketOnceInOrder(pump, 6, kPackets);
}

// A flood alone still takes a socket's whole pass: the budget is shared only
// among the sockets that have something.
TEST(NetworkStepBudget, AFloodAmongIdleSocketsTakesAWholePass)
{
    EnsureNetworkFamily();
    InMemoryNetwork network;
    NetworkPump pump;
    Flooders floods;
    floods.Open(pump, 8, true);
    floods.Flood(3, 5000);
    pump.Step();
    EXPECT_EQ(pump.Count(eNetworkEvent_Data), size_t(kMaxMessagesPerPass));
    pump.Step();
    EXPECT_EQ(pump.Count(eNetworkEvent_Data), 5000u);
    const std::vector<std::string> data = pump.Data();
    for (uint32_t i = 0; i < 5000; ++i)
        ASSERT_EQ(data[i], Tagged(3, i));
}

// Each step's turns begin one flooding socket further on, so no socket is
// always first to take its share (and the first to have its events run).
TEST(NetworkStepBudget, EachStepsTurnsStartOneSocketFurtherOn)
{
    EnsureNetworkFamily();
    InMemoryNetwork network;
    NetworkPump pump;
    Flooders floods;
    floods.Open(pump, 3, false);
    for (size_t f = 0; f < 3; ++f)
        floods.Flood(f, 10000);
    std::vector<int> firsts;
    for (int step = 0; step < 6; ++step)
    {
        const size_t before = pump.Count(eNetworkEvent_Data);
        pump.Step();
        const std::vector<NetEvent> data = pump.OfType(eNetworkEvent_Data);
        ASSERT_GT(data.size(), before);
        firsts.push_back(int(data[before]["id"]));
    }
    const std::vector<int>& s = floods.sockets;
    EXPECT_EQ(firsts, (std::vector<int>{s[0], s[1], s[2], s[0], s[1], s[2]})) << "a fresh table starts at 0";
}

// Large packets to many connections at once: a step reads at most its byte
// budget, each connection an even part of it, and every packet comes whole.
TEST(NetworkStepBudget, LargePacketFloodsShareTheStepsBytesEvenly)
{
    EnsureNetworkFamily();
    InMemoryNetwork network;
    NetworkPump pump;
    Flooders floods;
    floods.Open(pump, 8, false);
    constexpr size_t kSize = 3 << 20;
    std::vector<std::string> payloads;
    for (size_t f = 0; f < 8; ++f)
    {
        payloads.push_back(Tagged(uint32_t(f), 0) + std::string(kSize - 8, char('a' + f)));
        const std::string packet = Framed(payloads.back());
        ASSERT_EQ(Sockets().send(floods.senders[f], packet.data(), packet.size()), int64_t(packet.size()));
    }
    pump.Step();
    size_t total = 0;
    for (int s : floods.sockets)
    {
        const zrSocket* socket = Network_Slot(s)->socket;
        const size_t held = socket->m_assembly.Held();
        EXPECT_GE(held, size_t(kStepReadBudget / 8) - 1) << "socket " << s;
        EXPECT_LE(held, size_t(kStepReadBudget / 8) + 1) << "socket " << s;
        total += held;
    }
    EXPECT_LE(total, size_t(kStepReadBudget));
    int steps = 1;
    while (pump.Count(eNetworkEvent_Data) < 8 && steps < 100)
    {
        pump.Step();
        ++steps;
    }
    EXPECT_GE(steps, int(8 * kSize / kStepReadBudget));
    std::vector<std::string> data = pump.Data();
    std::sort(data.begin(), data.end());
    EXPECT_TRUE(data == payloads) << "every packet came whole, once";
}

// A UDP server and a UDP socket flooded with datagrams, tiny or large: a step
// takes at most a pass's datagrams and a pass's bytes (and one datagram more),
// and the rest wait for the next steps.
TEST(NetworkStepBudget, DatagramFloodsAreReadAShareAStep)
{
    EnsureNetworkFamily();
    struct Case
    {
        const char* what;
        bool server;
        size_t size;
        uint32_t count;
    };
    const Case cases[] = {
        {"UDP server, tiny datagrams", true, 8, 6000},
        {"UDP server, large datagrams", true, 60000, 60},
        {"UDP socket, large datagrams", false, 60000, 60},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        InMemoryNetwork network;
        NetworkPump pump;
        const int id = c.server ? int(Net("network_create_server", {1, 7810, 4}).Real())
                                : int(Net("network_create_socket_ext", {1, 7810}).Real());
        ASSERT_GE(id, 0);
        const int peer = InMemoryEndpoint(eSocketStyle_Datagram, 7811);
        SocketAddress to;
        to.FromText("127.0.0.1");
        to.port = 7810;
        for (uint32_t i = 0; i < c.count; ++i)
        {
            const std::string datagram = Tagged(0, i) + std::string(c.size - 8, 'd');
            ASSERT_EQ(Sockets().sendTo(peer, datagram.data(), datagram.size(), to), int64_t(datagram.size()));
        }
        int steps = 0;
        while (pump.Count(eNetworkEvent_Data) < c.count && steps < 100)
        {
            const size_t before = pump.Count(eNetworkEvent_Data);
            pump.Step();
            ++steps;
            const size_t handed = pump.Count(eNetworkEvent_Data) - before;
            EXPECT_LE(handed, size_t(kMaxMessagesPerPass)) << "step " << steps;
            EXPECT_LE(handed * c.size, size_t(kMaxBytesPerPass) + c.size) << "step " << steps;
        }
        EXPECT_GT(steps, 1);
        const std::vector<std::string> data = pump.Data();
        ASSERT_EQ(data.size(), size_t(c.count));
        for (uint32_t i = 0; i < c.count; ++i)
            ASSERT_EQ(Word(data[i], 4), i);
    }
}

} // namespace
