// The network events of a socket that goes, on the in-memory network: the
// events it queued and the game has not run yet go with it, whichever way
// it goes (network_destroy in one of its own events, its server destroyed,
// a connection whose peer went and that the game destroys before it has
// run all its events, a socket that connects again, the table's reset), so
// that none reaches the game under the id that a newer socket takes; a
// connection whose peer went keeps its id until the game has run its last
// events, and a newcomer that finds the table full meanwhile waits to be
// accepted instead of being refused.
#include "Network_TestSupport.h"

#include "Files/Networking/Network_Socket.h"
#include "TestSupport/TestLog.h"

#include <gtest/gtest.h>

using namespace nettest;

namespace
{

constexpr uint16_t kServerPort = 7940;
constexpr uint16_t kFirstPeer = 7941;
constexpr uint16_t kSecondPeer = 7942;

// Packet i of stream `stream`: the two numbers.
std::string Tagged(uint32_t stream, uint32_t i)
{
    return Words({stream, i});
}

uint32_t Word(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | uint8_t(bytes[at + size_t(i)]);
    return v;
}

// `count` framed packets of the stream, from packet `first` on.
std::string TaggedStream(uint32_t stream, uint32_t count, uint32_t first = 0)
{
    std::string bytes;
    for (uint32_t i = first; i < first + count; ++i)
        bytes += Framed(Tagged(stream, i));
    return bytes;
}

void SendAll(int fd, const std::string& bytes)
{
    ASSERT_EQ(Sockets().send(fd, bytes.data(), bytes.size()), int64_t(bytes.size()));
}

// A header that announces more than any packet may be: the connection is
// cut off at once, in the pass that read the packets before it.
std::string Oversized()
{
    return Words({0xDEADC0DE, 12, 0x7FFFFFF0});
}

// What the events from index `from` on say of one id: the streams of its
// data events (in order), and its other events by type.
struct Heard
{
    std::vector<std::pair<uint32_t, uint32_t>> packets; // (stream, number)
    std::map<int, size_t> others;

    Heard(const NetworkPump& pump, size_t from, int id)
    {
        for (size_t i = from; i < pump.events.size(); ++i)
        {
            const NetEvent& e = pump.events[i];
            if (e.Type() == eNetworkEvent_Data && int(e["id"]) == id)
                packets.emplace_back(Word(e.data, 0), Word(e.data, 4));
            else if (e.Type() != eNetworkEvent_Data && int(e["socket"]) == id)
                ++others[e.Type()];
        }
    }
    size_t Of(uint32_t stream) const
    {
        size_t n = 0;
        for (const auto& p : packets)
            n += p.first == stream;
        return n;
    }
    // Every packet is of the stream, numbered from 0 in order.
    bool AllInOrder(uint32_t stream) const
    {
        for (size_t i = 0; i < packets.size(); ++i)
        {
            if (packets[i] != std::make_pair(stream, uint32_t(i)))
                return false;
        }
        return true;
    }
};

// Steps until `count` data events came on the id since `from`.
bool StepUntilData(NetworkPump& pump, size_t from, int id, size_t count)
{
    return TestWaitUntil(
        [&]
        {
            pump.Step();
            return Heard(pump, from, id).packets.size() >= count;
        },
        kTestGuardMs, 0);
}

// The ways a game's socket may be destroyed in its own third data event.
enum class Destroyed
{
    ClientSocket,       // a raw client socket
    Connection,         // a raw server's connection
    ConnectionCutOff,   // one whose peer then broke the limits: its disconnect event waits too
    ConnectionOfServer, // one whose server is destroyed with it
    CutOffOfServer,     // one whose peer went, whose server is destroyed with it
};

const char* Name(Destroyed d)
{
    switch (d)
    {
    case Destroyed::ClientSocket:
        return "a client socket";
    case Destroyed::Connection:
        return "a server's connection";
    case Destroyed::ConnectionCutOff:
        return "a server's connection whose peer went";
    case Destroyed::ConnectionOfServer:
        return "a server's connection, with its server";
    case Destroyed::CutOffOfServer:
        return "a server's connection whose peer went, with its server";
    }
    return "";
}

// A socket destroyed in its own third data event, while thousands of its
// packets' events wait in the list: the game hears nothing more of it (no
// data event, no disconnect), and the next socket of the table, which takes
// its id (or its server's), brings every packet of its own connection, all
// 20,000, and nothing else.
TEST(NetworkEvents, ASocketDestroyedInItsOwnDataEventHearsNothingMoreAndTheOneThatTakesItsIdHearsItsOwn)
{
    EnsureNetworkFamily();
    // Fewer than a step hands on, so that a peer's going is found in the
    // pass that reads the packets.
    constexpr uint32_t kOld = 3000;
    constexpr uint32_t kNew = 20000;
    for (const Destroyed d : {Destroyed::ClientSocket, Destroyed::Connection, Destroyed::ConnectionCutOff,
                              Destroyed::ConnectionOfServer, Destroyed::CutOffOfServer})
    {
        SCOPED_TRACE(Name(d));
        const bool cutOff = d == Destroyed::ConnectionCutOff || d == Destroyed::CutOffOfServer;
        const bool withServer = d == Destroyed::ConnectionOfServer || d == Destroyed::CutOffOfServer;
        InMemoryNetwork network;
        NetworkPump pump;
        const bool client = d == Destroyed::ClientSocket;
        int server = -1;
        int id = -1;
        int oldPeer = -1;
        const int first = InMemoryEndpoint(eSocketStyle_Stream, kFirstPeer);
        const int second = InMemoryEndpoint(eSocketStyle_Stream, kSecondPeer);
        if (client)
        {
            id = int(Net("network_create_socket", {0}).Real());
            ASSERT_EQ(Net("network_connect_raw", {id, "127.0.0.1", int(kFirstPeer)}).Real(), 0.0);
            oldPeer = Sockets().accept(first, nullptr);
        }
        else
        {
            server = int(Net("network_create_server_raw", {0, int(kServerPort), 8}).Real());
            ASSERT_GE(server, 0);
            oldPeer = InMemoryClient(kServerPort);
            ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_Connect));
            id = int(pump.events[0]["socket"]);
        }
        ASSERT_GE(oldPeer, 0);
        SendAll(oldPeer, TaggedStream(1, kOld) + (cutOff ? Oversized() : ""));
        size_t destroyedAt = 0;
        int taken = -2;
        pump.onEvent = [&](const NetEvent& e)
        {
            if (e.Type() != eNetworkEvent_Data || int(e["id"]) != id || destroyedAt != 0 ||
                Heard(pump, 0, id).packets.size() < 3)
                return;
            destroyedAt = pump.events.size();
            if (cutOff)
                EXPECT_TRUE(Network_Slot(id)->ended) << "its peer's going was found with its packets";
            Net("network_destroy", {withServer ? server : id});
            // The next socket takes the id, and connects at once.
            taken = int(Net("network_create_socket", {0}).Real());
            EXPECT_EQ(Net("network_connect_raw", {taken, "127.0.0.1", int(kSecondPeer)}).Real(), 0.0);
        };
        pump.Step();
        ASSERT_NE(destroyedAt, 0u);
        pump.onEvent = nullptr;
        EXPECT_EQ(taken, withServer ? server : id);
        const int newPeer = Sockets().accept(second, nullptr);
        ASSERT_GE(newPeer, 0);
        SendAll(newPeer, TaggedStream(2, kNew));
        ASSERT_TRUE(StepUntilData(pump, destroyedAt, taken, kNew))
            << Heard(pump, destroyedAt, taken).packets.size();
        for (int i = 0; i < 3; ++i)
            pump.Step();
        const Heard old(pump, destroyedAt, id);
        EXPECT_EQ(old.Of(1), 0u);
        EXPECT_TRUE(old.others.empty()) << "events of another type: " << old.others.size();
        const Heard heard(pump, destroyedAt, taken);
        EXPECT_EQ(heard.Of(2), size_t(kNew));
        EXPECT_TRUE(heard.AllInOrder(2));
        EXPECT_TRUE(heard.others.empty()) << "events of another type: " << heard.others.size();
        // Before the destroy: the first three packets, nothing else of it.
        const Heard before(pump, 0, id);
        EXPECT_EQ(before.Of(1), 3u);
        if (server >= 0 && !withServer)
            EXPECT_TRUE(Network_Slot(server)->inUse);
    }
}

// A connection whose peer went, while its events (its last packets and its
// disconnect event) wait for the game, keeps its id: a socket made in one
// of those events gets another, so that none of them reaches the game under
// the new socket's id; once they have run, the id is free again.
TEST(NetworkEvents, AConnectionWhosePeerWentKeepsItsIdUntilTheGameHasRunItsEvents)
{
    EnsureNetworkFamily();
    InMemoryNetwork network;
    NetworkPump pump;
    const int server = int(Net("network_create_server_raw", {0, int(kServerPort), 8}).Real());
    const int peer = InMemoryClient(kServerPort);
    ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_Connect));
    const int id = int(pump.events[0]["socket"]);
    SendAll(peer, TaggedStream(1, 10) + Oversized());
    int made = -2;
    pump.onEvent = [&](const NetEvent& e)
    {
        if (made == -2 && e.Type() == eNetworkEvent_Data && Word(e.data, 4) == 2)
            made = int(Net("network_create_socket", {0}).Real());
    };
    pump.Step();
    pump.onEvent = nullptr;
    EXPECT_GE(made, 0);
    EXPECT_NE(made, id);
    const Heard heard(pump, 0, id);
    EXPECT_EQ(heard.Of(1), 10u);
    EXPECT_TRUE(heard.AllInOrder(1));
    EXPECT_EQ(heard.others,
              (std::map<int, size_t>{{eNetworkEvent_Connect, 1}, {eNetworkEvent_Disconnect, 1}}));
    // The events have run: the next socket takes the id.
    EXPECT_EQ(Net("network_create_socket", {0}).Real(), double(id));
    EXPECT_TRUE(Network_Slot(server)->inUse);
}

// A socket that connects again in an event of its earlier connection (whose
// peer went, breaking the limits) hears nothing more of that connection:
// neither its last packets nor its disconnect event; the new connection's
// packets all come.
TEST(NetworkEvents, ASocketThatConnectsAgainInAnEventOfItsEarlierConnectionHearsOnlyTheNewOne)
{
    EnsureNetworkFamily();
    InMemoryNetwork network;
    NetworkPump pump;
    const int first = InMemoryEndpoint(eSocketStyle_Stream, kFirstPeer);
    const int second = InMemoryEndpoint(eSocketStyle_Stream, kSecondPeer);
    const int s = int(Net("network_create_socket", {0}).Real());
    ASSERT_EQ(Net("network_connect_raw", {s, "127.0.0.1", int(kFirstPeer)}).Real(), 0.0);
    const int oldPeer = Sockets().accept(first, nullptr);
    SendAll(oldPeer, TaggedStream(1, 100) + Oversized());
    size_t connectedAt = 0;
    pump.onEvent = [&](const NetEvent& e)
    {
        if (connectedAt == 0 && e.Type() == eNetworkEvent_Data && Word(e.data, 4) == 2)
        {
            connectedAt = pump.events.size();
            EXPECT_EQ(Net("network_connect_raw", {s, "127.0.0.1", int(kSecondPeer)}).Real(), 0.0);
        }
    };
    pump.Step();
    pump.onEvent = nullptr;
    ASSERT_NE(connectedAt, 0u);
    const int newPeer = Sockets().accept(second, nullptr);
    ASSERT_GE(newPeer, 0);
    SendAll(newPeer, TaggedStream(2, 100));
    ASSERT_TRUE(StepUntilData(pump, connectedAt, s, 100));
    for (int i = 0; i < 3; ++i)
        pump.Step();
    const Heard heard(pump, connectedAt, s);
    EXPECT_EQ(heard.Of(1), 0u);
    EXPECT_TRUE(heard.AllInOrder(2));
    EXPECT_EQ(heard.packets.size(), 100u);
    EXPECT_TRUE(heard.others.empty());
}

// A UDP server destroyed in its third data event: its other datagrams'
// events go with it.
TEST(NetworkEvents, AUdpServerDestroyedInItsOwnDataEventHearsNothingMore)
{
    EnsureNetworkFamily();
    InMemoryNetwork network;
    NetworkPump pump;
    const int server = int(Net("network_create_server", {1, int(kServerPort), 8}).Real());
    ASSERT_GE(server, 0);
    const int peer = InMemoryEndpoint(eSocketStyle_Datagram, kFirstPeer);
    SocketAddress to;
    to.FromText("127.0.0.1");
    to.port = kServerPort;
    for (uint32_t i = 0; i < 100; ++i)
    {
        const std::string d = Framed(Tagged(1, i));
        Sockets().sendTo(peer, d.data(), d.size(), to);
    }
    size_t destroyedAt = 0;
    pump.onEvent = [&](const NetEvent& e)
    {
        if (destroyedAt == 0 && e.Type() == eNetworkEvent_Data && Word(e.data, 4) == 2)
        {
            destroyedAt = pump.events.size();
            Net("network_destroy", {server});
        }
    };
    pump.Step();
    pump.Step();
    EXPECT_EQ(destroyedAt, 3u);
    EXPECT_EQ(pump.events.size(), 3u);
}

// The table's reset frees every socket with the events it queued: none is
// left to run, and their buffers have gone.
TEST(NetworkEvents, TheTablesResetTakesTheQueuedEventsAndTheirBuffers)
{
    EnsureNetworkFamily();
    int32_t liveBefore = 0;
    int32_t slots = 0;
    {
        InMemoryNetwork network;
        NetworkPump pump;
        Buffer_CountLive(&liveBefore, &slots);
        const int listener = InMemoryEndpoint(eSocketStyle_Stream, kFirstPeer);
        const int s = int(Net("network_create_socket", {0}).Real());
        ASSERT_EQ(Net("network_connect_raw", {s, "127.0.0.1", int(kFirstPeer)}).Real(), 0.0);
        SendAll(Sockets().accept(listener, nullptr), TaggedStream(1, 50));
        Network_Process();
        int32_t queued = 0;
        Buffer_CountLive(&queued, &slots);
        EXPECT_EQ(queued, liveBefore + 50);
        Network_Shutdown();
        pump.Drain();
        EXPECT_TRUE(pump.events.empty());
    }
    int32_t liveAfter = 0;
    Buffer_CountLive(&liveAfter, &slots);
    EXPECT_EQ(liveAfter, liveBefore);
}

// A newcomer that finds every slot of the table taken, the last one free
// only once the game has run the events of a connection whose peer went,
// is not refused: it waits to be accepted, and takes that id once the
// events have run.
TEST(NetworkEvents, ANewcomerWaitsForTheSlotOfAConnectionWhoseEventsHaveNotRunInsteadOfBeingRefused)
{
    EnsureNetworkFamily();
    MainLogCapture log;
    InMemoryNetwork network;
    NetworkPump pump;
    const int server = int(Net("network_create_server_raw", {0, int(kServerPort), 100}).Real());
    ASSERT_GE(server, 0);
    std::vector<int> peers;
    for (int i = 0; i < kNetworkSlots - 1; ++i)
    {
        peers.push_back(InMemoryClient(kServerPort));
        Network_ProcessServers();
    }
    pump.Drain();
    ASSERT_EQ(pump.Count(eNetworkEvent_Connect), size_t(kNetworkSlots - 1));
    const int leaving = int(pump.events[5]["socket"]);
    pump.events.clear();
    // Its peer breaks the limits and goes; its events wait in the list.
    SendAll(peers[5], TaggedStream(1, 3) + Oversized());
    Network_ProcessServers();
    const int newcomer = InMemoryClient(kServerPort);
    Network_ProcessServers();
    Network_ProcessServers();
    EXPECT_EQ(log.Text().find("Client Refused"), std::string::npos) << log.Text();
    EXPECT_EQ(InMemoryReadAll(newcomer), "");
    pump.Drain();
    EXPECT_EQ(pump.Count(eNetworkEvent_Data), 3u);
    EXPECT_EQ(pump.Count(eNetworkEvent_Disconnect), 1u);
    EXPECT_EQ(pump.Count(eNetworkEvent_Connect), 0u);
    // The events have run: the newcomer takes the id.
    ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_Connect));
    EXPECT_EQ(pump.OfType(eNetworkEvent_Connect)[0]["socket"], leaving);
    EXPECT_EQ(log.Text().find("Client Refused"), std::string::npos) << log.Text();
}

} // namespace
