// Reliable UDP: packets resent until acknowledged, duplicates dropped (every
// id a peer sent is remembered, across the ids' wrap) and acknowledged
// again, acknowledgements neither acknowledged nor resent, the CRC and the
// packet types checked, the ring of received ids acknowledged when it fills,
// and one resend per step, oldest first. The exact cases run on the
// in-memory network under the test clock; the Python peer then drops
// acknowledgements on the real loopback interface, and a relay there loses
// a fifth of the datagrams each way between two sockets of the game.
#include "Network_TestSupport.h"

#include "Files/Networking/Network_Reliable.h"
#include "Files/Networking/Network_Socket.h"
#include "Files/Networking/Sockets/Sockets.h"
#include "Files/Support/Support_CRC32.h"
#include "Platform/Clock/Clock_Test.h"
#include "TestSupport/TestLog.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

using namespace nettest;

namespace
{

std::string RelyPacket(uint32_t type, uint32_t id, const std::string& body)
{
    std::string rest = Words({type, id}) + body;
    const uint32_t crc = CRC32_Buffer(reinterpret_cast<const uint8_t*>(rest.data()), int(rest.size()));
    return Words({crc}) + rest;
}

// Type 0: the payload follows the type word.
std::string RelyPlain(const std::string& body)
{
    std::string rest = Words({0}) + body;
    const uint32_t crc = CRC32_Buffer(reinterpret_cast<const uint8_t*>(rest.data()), int(rest.size()));
    return Words({crc}) + rest;
}

struct Received
{
    uint32_t type;
    uint32_t id;
    std::string body;
};

class NetworkReliable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureNetworkFamily();
        socket = int(Net("network_create_socket_ext", {1, 7400}).Real());
        ASSERT_GE(socket, 0);
        Net("network_set_config", {2, socket});
        peer = OpenPeer(7401);
    }

    int OpenPeer(uint16_t port) { return InMemoryEndpoint(eSocketStyle_Datagram, port); }

    void PeerSends(const std::string& bytes, int from = -1)
    {
        SocketAddress to;
        to.FromText("127.0.0.1");
        to.port = 7400;
        Sockets().sendTo(from < 0 ? peer : from, bytes.data(), bytes.size(), to);
    }

    // What reached the peer since the last look, as reliable packets.
    std::vector<Received> PeerReceives(int at = -1)
    {
        std::vector<Received> got;
        char bytes[70000];
        SocketAddress from;
        int64_t n;
        while ((n = Sockets().recvFrom(at < 0 ? peer : at, bytes, sizeof bytes, &from)) >= 0)
        {
            const std::string d(bytes, size_t(n));
            if (d.size() >= 12)
                got.push_back({uint32_t(uint8_t(d[4])),
                               uint32_t(uint8_t(d[8])) | uint32_t(uint8_t(d[9])) << 8 |
                                   uint32_t(uint8_t(d[10])) << 16 | uint32_t(uint8_t(d[11])) << 24,
                               d.substr(12)});
        }
        return got;
    }

    int SendReliable(const std::string& payload)
    {
        return int(
            Net("network_send_udp", {socket, "127.0.0.1", 7401, MakeBuffer(payload), int(payload.size())})
                .Real());
    }

    InMemoryNetwork network;
    TestClockScope clock;
    NetworkPump pump;
    int socket = -1;
    int peer = -1;
};

TEST_F(NetworkReliable, APacketIsResentUntilAcknowledged)
{
    EXPECT_EQ(SendReliable("important"), 9);
    std::vector<Received> got = PeerReceives();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, 1u);
    EXPECT_EQ(got[0].body, "important");
    const uint32_t id = got[0].id;
    TestClock_Advance(2900000);
    pump.Step();
    EXPECT_TRUE(PeerReceives().empty()) << "not before the resend time";
    TestClock_Advance(200000);
    pump.Step();
    got = PeerReceives();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, id);
    EXPECT_EQ(got[0].body, "important");
    // Acknowledged: nothing more.
    PeerSends(RelyPacket(2, 500, Words({id})));
    pump.Step();
    EXPECT_EQ(Rely_PendingCount(), 0);
    TestClock_Advance(10000000);
    pump.Step();
    EXPECT_TRUE(PeerReceives().empty());
}

TEST_F(NetworkReliable, OnlyThePeerThePacketWentToCanAcknowledgeIt)
{
    SendReliable("for 7401");
    const uint32_t id = PeerReceives()[0].id;
    const int stranger = OpenPeer(7402);
    PeerSends(RelyPacket(2, 600, Words({id})), stranger);
    pump.Step();
    EXPECT_EQ(Rely_PendingCount(), 1);
    PeerSends(RelyPacket(2, 601, Words({id})));
    pump.Step();
    EXPECT_EQ(Rely_PendingCount(), 0);
}

TEST_F(NetworkReliable, ReceivedPacketsAreDeliveredOnceAndAcknowledgedWithoutBeingAskedTwice)
{
    MainLogCapture log;
    PeerSends(RelyPacket(1, 10, "first"));
    PeerSends(RelyPacket(1, 11, "second"));
    PeerSends(RelyPacket(1, 10, "first")); // a resent copy
    PeerSends(RelyPlain("type zero"));     // data without an id
    pump.Step();
    EXPECT_EQ(pump.Data(), (std::vector<std::string>{"first", "second", "type zero"}));
    EXPECT_NE(log.Text().find("Already received packet 10 from 127.0.0.1:7401\n"), std::string::npos)
        << log.Text();
    EXPECT_TRUE(PeerReceives().empty()) << "acknowledgements wait for their period";
    TestClock_Advance(1100000);
    pump.Step();
    std::vector<Received> acks = PeerReceives();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].type, 2u);
    // The copy is acknowledged again, so a lost acknowledgement costs one resend.
    EXPECT_EQ(acks[0].body, Words({10, 11, 10}));
    // Acknowledgements are not acknowledged, and not resent.
    PeerSends(RelyPacket(2, 900, Words({acks[0].id})));
    TestClock_Advance(5000000);
    pump.Step();
    TestClock_Advance(5000000);
    pump.Step();
    EXPECT_TRUE(PeerReceives().empty());
    EXPECT_EQ(Rely_PendingCount(), 0);
}

TEST_F(NetworkReliable, PacketsReachTheGameInTheOrderTheyArrive)
{
    PeerSends(RelyPacket(1, 31, "third"));
    PeerSends(RelyPacket(1, 29, "first"));
    PeerSends(RelyPacket(1, 30, "second"));
    pump.Step();
    EXPECT_EQ(pump.Data(), (std::vector<std::string>{"third", "first", "second"}));
}

// Every id a peer sent is remembered, not only the latest ones: each case
// is one peer's ids in the order they arrive, and whether each reaches the
// game. Ids are u32 and wrap; the sender's one counter leaves gaps (its
// acknowledgements, its other peers), which never fill.
TEST_F(NetworkReliable, EveryIdIsDeliveredOnceHoweverLateItsCopyComes)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<uint32_t, bool>> arrivals; // id, delivered
    };
    std::vector<Case> cases = {
        {"a copy after a thousand newer ids", {}},
        {"a copy after the ids wrapped",
         {{0xFFFFFFFE, true}, {0xFFFFFFFF, true}, {0, true}, {1, true}, {0xFFFFFFFF, false}, {0, false},
          {0xFFFFFFFD, true}, {2, true}, {0xFFFFFFFD, false}}},
        {"ids sent before the first that came are new",
         {{5000, true}, {4990, true}, {4000, true}, {4990, false}, {5000, false}, {5001, true}}},
        {"gaps that never fill",
         {{10, true}, {12, true}, {14, true}, {12, false}, {11, true}, {13, true}, {10, false}, {13, false}}},
        // A peer that jumps far ahead moves the window: the ids it passed
        // over count as received; memory stays the window's.
        {"an id far ahead",
         {{100, true}, {101, true}, {100 + 500000, true}, {102, false}, {100 + 500000, false},
          {100 + 500001, true}}},
        // An id far below everything received: the sender started over.
        {"a sender that started over",
         {{3000000, true}, {3000001, true}, {1, true}, {2, true}, {1, false}, {3, true}}},
    };
    for (uint32_t id = 1; id <= 1000; ++id)
        cases[0].arrivals.push_back({id * 2, true}); // every other id: the sender's others took the rest
    cases[0].arrivals.push_back({2, false});
    cases[0].arrivals.push_back({10, false});
    cases[0].arrivals.push_back({3, true});
    cases[0].arrivals.push_back({3, false});
    uint16_t port = 7410;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int from = OpenPeer(port++);
        std::vector<std::string> expected;
        for (const auto& [id, delivered] : c.arrivals)
        {
            const std::string body = "id " + std::to_string(id);
            PeerSends(RelyPacket(1, id, body), from);
            pump.Step();
            if (delivered)
                expected.push_back(body);
        }
        EXPECT_EQ(pump.Data(), expected);
        pump.events.clear();
    }
}

TEST_F(NetworkReliable, DatagramsThatAreNotReliablePacketsAreDiscarded)
{
    MainLogCapture log;
    std::string badCrc = RelyPacket(1, 20, "tampered");
    badCrc[0] ^= 0x55;
    PeerSends(badCrc);
    PeerSends("plain datagram, sent raw");
    PeerSends(RelyPacket(7, 21, "odd type"));
    PeerSends("abc");                               // shorter than any header
    PeerSends(RelyPacket(1, 22, "").substr(0, 10)); // a data header cut short
    pump.Step();
    EXPECT_TRUE(pump.Data().empty());
    EXPECT_NE(log.Text().find("RELY: crc on incoming packet from 127.0.0.1:7401 does not match, discarding!"),
              std::string::npos)
        << log.Text();
    EXPECT_NE(log.Text().find("RELY: malformed packet from 127.0.0.1:7401 (unknown type).  discarding!"),
              std::string::npos)
        << log.Text();
}

TEST_F(NetworkReliable, AFullRingIsAcknowledgedAtOnce)
{
    for (uint32_t id = 1; id <= 253; ++id)
        PeerSends(RelyPacket(1, id, "x"));
    pump.Step();
    EXPECT_TRUE(PeerReceives().empty());
    PeerSends(RelyPacket(1, 254, "x"));
    pump.Step();
    const std::vector<Received> acks = PeerReceives();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].body.size(), 254u * 4);
    EXPECT_EQ(pump.Data().size(), 254u);
}

TEST_F(NetworkReliable, OverduePacketsGoAgainOneAStepOldestFirst)
{
    SendReliable("a");
    TestClock_Advance(1000);
    SendReliable("b");
    TestClock_Advance(1000);
    SendReliable("c");
    PeerReceives();
    TestClock_Advance(4000000);
    std::vector<std::string> order;
    for (int step = 0; step < 4; ++step)
    {
        pump.Step();
        for (const Received& r : PeerReceives())
            order.push_back(r.body);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(NetworkReliable, RawSendsAndServersStayOutOfIt)
{
    EXPECT_EQ(Net("network_send_udp_raw", {socket, "127.0.0.1", 7401, MakeBuffer("raw"), 3}).Real(), 3.0);
    EXPECT_EQ(Rely_PendingCount(), 0);
    const int server = int(Net("network_create_server", {1, 7450, 4}).Real());
    EXPECT_EQ(NetError("network_set_config", {2, server}),
              "unable to enable reliable UDP on a server it must be a socket");
    EXPECT_EQ(NetError("network_set_config", {3, server}),
              "unable to disable reliable UDP on a server it must be a socket");
    Net("network_set_config", {3, socket});
    SendReliable("framed now");
    EXPECT_EQ(Rely_PendingCount(), 0);
    EXPECT_TRUE(Rely_SetConfig("RESEND_TIME", "30"));
    EXPECT_FALSE(Rely_SetConfig("resend_time", "31"));
    EXPECT_TRUE(Rely_SetConfig("ack_send_time", "10"));
    EXPECT_FALSE(Rely_SetConfig("ack_send_time", "11"));
    EXPECT_FALSE(Rely_SetConfig("other", "1"));
}

// The Python peer loses acknowledgements on the way.
TEST(NetworkReliableLoopback, PacketsGetThroughAPeerThatLosesAcknowledgements)
{
    EnsureNetworkFamily();
    TestPeer peer(TxPeerArgs());
    NetworkPump pump;
    peer.Send("udp");
    const int peerPort = peer.WaitForNumber("UDPPORT");
    peer.Send("rely on");
    peer.Send("autoack 2");
    const int s = int(Net("network_create_socket", {1}).Real());
    Net("network_set_config", {2, s});
    Rely_SetConfig("resend_time", "0.5");
    for (const char* word : {"one", "two", "three"})
        EXPECT_EQ(
            Net("network_send_udp", {s, "127.0.0.1", peerPort, MakeBuffer(word), int(strlen(word))}).Real(),
            double(strlen(word)));
    // The first two acknowledgements are lost: those packets come again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Rely_PendingCount() > 0 && std::chrono::steady_clock::now() < deadline)
        pump.StepFor(5);
    EXPECT_EQ(Rely_PendingCount(), 0) << peer.Transcript();
    // The peer's lines reach this process through a pipe of their own, so
    // they are waited for, not counted as they stand.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(peer.WaitFor("RDATA")) << i << peer.Transcript();
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(peer.WaitFor("LOSTACK")) << i << peer.Transcript();
    EXPECT_TRUE(peer.Unclaimed("LOSTACK").empty()) << peer.Transcript();
    // And what the peer sends reaches the game once, though it sends it twice.
    SocketAddress local;
    Sockets().localAddress(Network_Slot(s)->socket->m_fd, &local);
    const int port = local.port;
    peer.Send("rsend " + std::to_string(port) + " 42 " + Hex("from the peer"));
    peer.Send("rsend " + std::to_string(port) + " 42 " + Hex("from the peer"));
    // The next packet, sent after both, comes once they have been taken.
    peer.Send("rsend " + std::to_string(port) + " 43 " + Hex("the next"));
    ASSERT_TRUE(pump.WaitEvents(2, eNetworkEvent_Data));
    EXPECT_EQ(pump.Data(), (std::vector<std::string>{"from the peer", "the next"}));
    Network_Shutdown();
}

// A lossy wire on the loopback interface between two sockets of one game:
// the sender sends to the relay's near side, which passes each datagram on
// from its far side to the receiver, and the receiver's acknowledgements
// back the same way; a seeded draw loses each datagram at the rate given.
class LossyRelay
{
public:
    LossyRelay(uint16_t receiverPort, double loss, uint32_t seed)
        : m_receiver(Loopback(receiverPort)), m_loss(loss), m_random(seed)
    {
        m_near = Open(&m_nearPort);
        m_far = Open(nullptr);
    }
    ~LossyRelay()
    {
        close(m_near);
        close(m_far);
    }
    uint16_t Port() const { return m_nearPort; }
    // Passes on (or loses) what waits on either side.
    void Pump()
    {
        Move(m_near, m_far, &m_receiver, true);
        if (m_senderKnown)
            Move(m_far, m_near, &m_sender, false);
    }
    int lost = 0;

private:
    static sockaddr_in Loopback(uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    }
    int Open(uint16_t* port)
    {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a = Loopback(0);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t size = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        if (port != nullptr)
            *port = ntohs(a.sin_port);
        return fd;
    }
    void Move(int from, int to, const sockaddr_in* destination, bool learnSender)
    {
        char bytes[2048];
        sockaddr_in source{};
        socklen_t size = sizeof source;
        ssize_t n;
        while ((n = recvfrom(from, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&source), &size)) >= 0)
        {
            if (learnSender)
            {
                m_sender = source;
                m_senderKnown = true;
            }
            if (std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < m_loss)
                ++lost;
            else
                sendto(to, bytes, size_t(n), 0, reinterpret_cast<const sockaddr*>(destination),
                       sizeof *destination);
            size = sizeof source;
        }
    }

    sockaddr_in m_receiver;
    sockaddr_in m_sender{};
    bool m_senderKnown = false;
    double m_loss;
    std::mt19937 m_random;
    int m_near = -1;
    int m_far = -1;
    uint16_t m_nearPort = 0;
};

// 10 packets a step through a relay that loses a fifth of the datagrams
// each way: lost packets and lost acknowledgements make resends, one a step,
// that come long after thousands of newer ids; every packet reaches the
// game once.
TEST(NetworkReliableLoopback, ALossyRelayDeliversEveryPacketOnce)
{
    EnsureNetworkFamily();
    TestClockScope clock;
    NetworkPump pump;
    MainLogCapture log;
    const int sender = int(Net("network_create_socket", {1}).Real());
    const int receiver = int(Net("network_create_socket_ext", {1, FreePort(SOCK_DGRAM)}).Real());
    Net("network_set_config", {2, sender});
    Net("network_set_config", {2, receiver});
    SocketAddress local;
    Sockets().localAddress(Network_Slot(receiver)->socket->m_fd, &local);
    LossyRelay relay(local.port, 0.2, 75);
    constexpr uint32_t kPackets = 3000;
    const int buffer = MakeBuffer(std::string(16, ' '));
    std::vector<int> delivered(kPackets, 0);
    size_t events = 0;
    uint32_t sent = 0;
    for (int step = 0; step < 100000 && (sent < kPackets || Rely_PendingCount() > 0); ++step)
    {
        for (int i = 0; i < 10 && sent < kPackets; ++i, ++sent)
        {
            const std::string payload = Words({sent}) + "packet body!";
            memcpy(Buffer_Get(buffer)->m_pData, payload.data(), payload.size());
            ASSERT_EQ(Net("network_send_udp", {sender, "127.0.0.1", int(relay.Port()), buffer, 16}).Real(), 16.0);
        }
        relay.Pump();
        pump.Step();
        for (const NetEvent& e : pump.OfType(eNetworkEvent_Data))
        {
            ASSERT_EQ(e["id"], double(receiver));
            ASSERT_EQ(e.data.size(), 16u);
            const uint32_t n = Network_ReadU32(reinterpret_cast<const uint8_t*>(e.data.data()));
            ASSERT_LT(n, kPackets);
            ++delivered[n];
            ++events;
        }
        pump.events.clear();
        TestClock_Advance(16667);
    }
    EXPECT_EQ(Rely_PendingCount(), 0);
    EXPECT_GT(relay.lost, 500) << "the wire lost its share";
    EXPECT_NE(log.Text().find("Already received packet"), std::string::npos) << "copies came and were dropped";
    EXPECT_EQ(events, size_t(kPackets));
    for (uint32_t n = 0; n < kPackets; ++n)
        ASSERT_EQ(delivered[n], 1) << "packet " << n;
    Network_Shutdown();
}

} // namespace
