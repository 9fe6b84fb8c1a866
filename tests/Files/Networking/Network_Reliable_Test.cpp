// Reliable UDP: packets resent until acknowledged (overdue ones oldest
// first, several a step within a budget, the peers taking turns), a send
// beyond a peer's share or the bound on what all hold refused rather than
// a pending packet dropped, while the sends to other peers go on; sends
// that can never go (too large, a name that never resolves) and sends or
// resends that fail not kept; duplicates dropped (a peer's ids remembered
// by time with the CRC of their datagram) and acknowledged again,
// acknowledgements neither acknowledged nor resent, the peer table's
// bound, the CRC and the packet types checked, and the ring of received
// ids acknowledged when it fills. The exact cases run on the in-memory
// network under the test clock; Python peers then drop acknowledgements,
// go without a word and come back, start over on their port and send from
// 1,100 ports on the real loopback interface, and a relay there loses a
// fifth of the datagrams each way between two sockets of the game.
#include "Network_TestSupport.h"

#include "Files/Networking/Network_Reliable.h"
#include "Files/Networking/Network_Socket.h"
#include "Files/Networking/Sockets/Sockets.h"
#include "Files/Support/Support_CRC32.h"
#include "Platform/Clock/Clock_Test.h"
#include "TestSupport/TestLog.h"
#include "TestSupport/TestWait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <random>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace nettest;

namespace
{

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

    int SendReliable(const std::string& payload, int port = 7401)
    {
        return int(
            Net("network_send_udp", {socket, "127.0.0.1", port, MakeBuffer(payload), int(payload.size())})
                .Real());
    }

    // The peer at the descriptor acknowledges every data packet that reached
    // it since the last look (their ids, from the packet of its own id
    // given); how many it acknowledged.
    size_t PeerAcknowledges(int at, uint32_t ackId)
    {
        std::string ids;
        for (const Received& r : PeerReceives(at))
            if (r.type == 1)
                ids += Words({r.id});
        if (!ids.empty())
            PeerSends(RelyPacket(2, ackId, ids), at);
        return ids.size() / 4;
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

// A peer's ids are remembered by time, not by their numbers: each case is
// one peer's ids in the order they arrive (with the run of the sender that
// made the packet, which changes its bytes), and whether each reaches the
// game. Ids are u32 and wrap; the sender's one counter leaves gaps (its
// acknowledgements, its other peers), which never fill.
TEST_F(NetworkReliable, EveryIdIsDeliveredOnceHoweverLateItsCopyComes)
{
    struct Arrival
    {
        uint32_t id;
        bool delivered;
        const char* run = "";
    };
    struct Case
    {
        const char* what;
        std::vector<Arrival> arrivals;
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
        // A stray id far ahead says nothing about the ids below it.
        {"an id far ahead",
         {{100, true}, {101, true}, {100 + 500000, true}, {102, true}, {100 + 500000, false}, {102, false},
          {100 + 500001, true}}},
        {"a sender that started over far below",
         {{3000000, true}, {3000001, true}, {1, true}, {2, true}, {1, false}, {3, true}}},
        // A copy is the same datagram byte for byte: the same id with other
        // bytes comes from a sender that started over.
        {"a sender that started over on the same ids",
         {{1, true, " first"}, {2, true, " first"}, {1, false, " first"}, {1, true, " second"},
          {2, true, " second"}, {1, false, " second"}, {3, true, " second"}}},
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
        for (const Arrival& a : c.arrivals)
        {
            const std::string body = "id " + std::to_string(a.id) + a.run;
            PeerSends(RelyPacket(1, a.id, body), from);
            pump.Step();
            if (a.delivered)
                expected.push_back(body);
        }
        EXPECT_EQ(pump.Data(), expected);
        pump.events.clear();
    }
}

// A copy comes only while its sender still resends (every resend time, at
// most 30 s): an id is remembered for four times that after it last came,
// a copy renewing it, and a peer silent that long is forgotten with its
// ids. A copy later than that would reach the game again.
TEST_F(NetworkReliable, AnIdIsRememberedLongAfterItsLastCopyAndForgottenWithASilentPeer)
{
    PeerSends(RelyPacket(1, 7, "seven"));
    pump.Step();
    for (int64_t at : {100, 210, 329})
    {
        TestClock_Advance((at - TestClock_Now() / 1000000) * 1000000);
        PeerSends(RelyPacket(1, 7, "seven"));
        pump.Step();
    }
    EXPECT_EQ(pump.Data(), std::vector<std::string>{"seven"});
    EXPECT_EQ(Rely_PeerCount(), 1);
    TestClock_Advance(121000000);
    pump.Step();
    EXPECT_EQ(Rely_PeerCount(), 0);
    EXPECT_EQ(Rely_RememberedCount(), 0);
    PeerSends(RelyPacket(1, 7, "seven"));
    pump.Step();
    EXPECT_EQ(pump.Data(), (std::vector<std::string>{"seven", "seven"})) << "past the horizon: a late copy";
}

// What is remembered of all peers together is bounded: a flood of new ids
// pushes out the arrivals that came longest ago, so a late copy of one of
// those reaches the game again (a copy, never a loss), while every new id
// of the flood is delivered and the copies of what is still remembered are
// not.
TEST_F(NetworkReliable, PastTheBoundOnArrivalsTheOldestAreForgottenAndEveryNewIdStillArrives)
{
    zrSocket* s = Network_Slot(socket)->socket;
    constexpr uint32_t kBound = 1u << 19;
    EXPECT_EQ(Rely_RecordReceived(s, "127.0.0.1", 7401, 1, 0xC0FFEE), RelyArrival::New);
    EXPECT_EQ(Rely_RecordReceived(s, "127.0.0.1", 7401, 1, 0xC0FFEE), RelyArrival::Copy);
    uint32_t delivered = 0;
    for (uint32_t id = 2; id <= kBound + 1; ++id)
        delivered += Rely_RecordReceived(s, "127.0.0.1", 7402, id, id) == RelyArrival::New ? 1 : 0;
    EXPECT_EQ(delivered, kBound);
    EXPECT_EQ(Rely_RememberedCount(), int32_t(kBound));
    EXPECT_EQ(Rely_RecordReceived(s, "127.0.0.1", 7401, 1, 0xC0FFEE), RelyArrival::New)
        << "pushed out by the flood: a late copy arrives again";
    // Each arrival at the bound pushes out the oldest one left.
    EXPECT_EQ(Rely_RecordReceived(s, "127.0.0.1", 7402, kBound + 1, kBound + 1), RelyArrival::Copy);
    EXPECT_EQ(Rely_RecordReceived(s, "127.0.0.1", 7402, kBound / 2, kBound / 2), RelyArrival::Copy);
    EXPECT_EQ(Rely_RememberedCount(), int32_t(kBound) - 2);
}

// 1,024 peers fill the table. A new peer takes the place of the one silent
// longest once that one has been silent past the longest resend time;
// while every peer may still be sending, the new peer's packets are
// neither delivered nor acknowledged (its sender resends them), with one
// line in the log.
TEST_F(NetworkReliable, AFullTableForgetsThePeerSilentLongestNeverOneStillSending)
{
    MainLogCapture log;
    std::vector<int> peers;
    for (int n = 0; n < kRelyMaxPeers; ++n)
    {
        peers.push_back(OpenPeer(uint16_t(20000 + n)));
        PeerSends(RelyPacket(1, 1, "peer " + std::to_string(n)), peers.back());
        if (n % 64 == 63)
            pump.Step();
    }
    pump.Step();
    EXPECT_EQ(pump.Data().size(), size_t(kRelyMaxPeers));
    EXPECT_EQ(Rely_PeerCount(), kRelyMaxPeers);
    TestClock_Advance(20000000);
    PeerSends(RelyPacket(1, 2, "peer 0 again"), peers[0]);
    TestClock_Advance(5000000);
    const int late1 = OpenPeer(7501);
    const int late2 = OpenPeer(7502);
    PeerSends(RelyPacket(1, 1, "late 1"), late1);
    PeerSends(RelyPacket(1, 1, "late 2"), late2);
    pump.Step();
    TestClock_Advance(1100000);
    pump.Step();
    EXPECT_EQ(pump.Data().back(), "peer 0 again");
    EXPECT_TRUE(PeerReceives(late1).empty()) << "refused, so not acknowledged";
    EXPECT_TRUE(PeerReceives(late2).empty());
    EXPECT_EQ(Rely_PeerCount(), kRelyMaxPeers);
    const std::string line = "RELY: 1024 peers have sent within 30 seconds; 127.0.0.1:7501 is not taken (not "
                             "acknowledged, so it sends again)\n";
    EXPECT_NE(log.Text().find(line), std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find("7502"), std::string::npos) << "one line while the table stays full";
    // 35 s on: peer 1 is the one silent longest and past the resend time;
    // peer 0 was heard 15 s ago.
    pump.events.clear();
    TestClock_Advance(9000000);
    PeerSends(RelyPacket(1, 1, "late 1"), late1);
    PeerSends(RelyPacket(1, 1, "peer 0"), peers[0]);
    PeerSends(RelyPacket(1, 1, "peer 1"), peers[1]);
    pump.Step();
    TestClock_Advance(1100000);
    pump.Step();
    const std::vector<Received> acks = PeerReceives(late1);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].body, Words({1}));
    // Peer 1's copy finds it forgotten (the price of the bound: a late copy
    // rather than a loss); peer 0's is still known.
    EXPECT_EQ(pump.Data(), (std::vector<std::string>{"late 1", "peer 1"}));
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

// Overdue packets go again oldest first, as many a step as a budget of
// 64 KiB holds (the first always goes), each once per resend time.
TEST_F(NetworkReliable, OverduePacketsGoAgainOldestFirstWithinAStepsBudget)
{
    for (int n = 0; n < 100; ++n)
    {
        std::string payload = std::to_string(n);
        payload.resize(1000, '.');
        SendReliable(payload);
        TestClock_Advance(1000);
    }
    EXPECT_EQ(PeerReceives().size(), 100u);
    // Sent 1 ms apart from 0: those sent before 49.5 ms are overdue.
    TestClock_Advance(3000000 + 49500 - TestClock_Now());
    std::vector<size_t> perStep;
    std::vector<int> order;
    for (int step = 0; step < 4; ++step)
    {
        pump.Step();
        const std::vector<Received> got = PeerReceives();
        perStep.push_back(got.size());
        for (const Received& r : got)
            order.push_back(std::stoi(r.body));
        TestClock_Advance(100000);
    }
    // 50 were overdue at the first step; 64 of 1,012 bytes fill the budget.
    EXPECT_EQ(perStep, (std::vector<size_t>{50, 50, 0, 0}));
    std::vector<int> expected(100);
    for (int n = 0; n < 100; ++n)
        expected[size_t(n)] = n;
    EXPECT_EQ(order, expected);
    TestClock_Advance(3000000);
    pump.Step();
    EXPECT_EQ(PeerReceives().size(), 64u) << "the budget";
    pump.Step();
    EXPECT_EQ(PeerReceives().size(), 36u);
}

// When as many packets as a peer's share holds wait for its
// acknowledgement (a peer gone without a word), a new send to it is refused
// (one line in the log for that peer) and nothing pending is dropped, while
// the sends to another peer go on. An acknowledgement makes room again.
TEST_F(NetworkReliable, APeerThatStopsAcknowledgingFillsOnlyItsOwnShare)
{
    MainLogCapture log;
    for (int n = 0; n < kRelyPeerPending; ++n)
        ASSERT_EQ(SendReliable("p" + std::to_string(n)), int(std::to_string(n).size()) + 1);
    EXPECT_EQ(PeerReceives().size(), size_t(kRelyPeerPending));
    EXPECT_LT(SendReliable("refused"), 0);
    EXPECT_LT(SendReliable("refused too"), 0);
    EXPECT_TRUE(PeerReceives().empty()) << "a refused send sends nothing";
    const int other = OpenPeer(7402);
    for (int n = 0; n < 300; ++n)
    {
        ASSERT_EQ(SendReliable("to the other", 7402), 12) << n;
        ASSERT_EQ(PeerAcknowledges(other, 700000 + uint32_t(n)), 1u);
        pump.Step();
    }
    EXPECT_EQ(Rely_PendingCount(), kRelyPeerPending);
    const std::string line = "RELY: 4096 packets to 127.0.0.1:7401 wait for their acknowledgement; sends to it "
                             "are refused until some are acknowledged\n";
    EXPECT_EQ(log.Text(), line);
    // Everything goes again, the first packet too, however long it waits.
    std::set<std::string> resent;
    for (int round = 0; round < 3; ++round)
    {
        TestClock_Advance(3100000);
        for (int step = 0; step < 200 && resent.size() < size_t(kRelyPeerPending) * (round + 1); ++step)
        {
            pump.Step();
            for (const Received& r : PeerReceives())
                resent.insert(r.body + "/" + std::to_string(round));
        }
    }
    EXPECT_EQ(resent.size(), size_t(kRelyPeerPending) * 3);
    // The peer acknowledges again: room for as many as it acknowledged,
    // and the next refusal is told again.
    std::string ids;
    for (uint32_t id = 1; id <= 10; ++id)
        ids += Words({id});
    PeerSends(RelyPacket(2, 900000, ids));
    pump.Step();
    EXPECT_EQ(Rely_PendingCount(), kRelyPeerPending - 10);
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ(SendReliable("room"), 4);
    EXPECT_LT(SendReliable("refused again"), 0);
    EXPECT_EQ(log.Text(), line + line);
    // The socket goes, and its packets with it.
    Net("network_destroy", {socket});
    EXPECT_EQ(Rely_PendingCount(), 0);
    EXPECT_EQ(Rely_PendingBytes(), 0);
}

// Large packets to three peers that never acknowledge, the first sent
// three a round, the second two and the third one, beside one a round to a
// peer that acknowledges each: a peer may hold no more than is still free
// of the bound on what all hold, so the peer holding the most is the first
// refused, then the next, the bound is never passed, as much as the least
// of them holds stays free (within a packet), and every send to the peer
// that acknowledges goes.
TEST_F(NetworkReliable, TheBoundOnWhatAllPeersHoldIsReachedFirstByThePeerHoldingTheMost)
{
    MainLogCapture log;
    constexpr int kSize = 60000;
    const int buffer = MakeBuffer(std::string(kSize, 'b'));
    const int healthy = OpenPeer(7409);
    const int silent[3] = {7401, 7402, 7403};
    int taken[3] = {};
    std::vector<int> refusedInTurn;
    for (int round = 0; round < 400; ++round)
    {
        for (int p = 0; p < 3; ++p)
        {
            for (int n = 0; n < 3 - p; ++n)
            {
                if (Net("network_send_udp", {socket, "127.0.0.1", silent[p], buffer, kSize}).Real() > 0)
                    ++taken[p];
                else if (std::find(refusedInTurn.begin(), refusedInTurn.end(), p) == refusedInTurn.end())
                    refusedInTurn.push_back(p);
                ASSERT_LE(Rely_PendingBytes(), kRelyMaxPendingBytes);
            }
        }
        ASSERT_EQ(Net("network_send_udp", {socket, "127.0.0.1", 7409, buffer, kSize}).Real(), double(kSize))
            << "round " << round;
        ASSERT_EQ(PeerAcknowledges(healthy, 800000 + uint32_t(round)), 1u);
        pump.Step();
    }
    EXPECT_EQ(refusedInTurn, (std::vector<int>{0, 1, 2})) << "each refused while holding the most";
    EXPECT_GT(taken[0], taken[1]);
    EXPECT_GT(taken[1], taken[2]);
    const int64_t cost = kSize + 12 + kRelyRecordOverhead;
    EXPECT_EQ(Rely_PendingBytes(), (taken[0] + taken[1] + taken[2]) * cost);
    EXPECT_GE(kRelyMaxPendingBytes - Rely_PendingBytes(), (taken[2] - 1) * cost);
    EXPECT_LT(kRelyMaxPendingBytes - Rely_PendingBytes(), (taken[2] + 2) * cost) << "the bound is used";
    for (int port : silent)
        EXPECT_EQ(Occurrences(log.Text(), "to 127.0.0.1:" + std::to_string(port) + " hold"), 1u) << log.Text();
    EXPECT_EQ(log.Text().find("7409"), std::string::npos) << log.Text();
}

// A packet no datagram carries, and one to a name that never resolves, can
// never go: each send is refused at once, takes no id and no place, and is
// never tried (or looked up) again, while the sends to a peer that
// acknowledges go on.
TEST_F(NetworkReliable, SendsThatCanNeverGoAreRefusedAtOnceAndNotKept)
{
    MainLogCapture log;
    const int large = MakeBuffer(std::string(70000, 'x'));
    int refused = 0;
    int delivered = 0;
    for (int n = 0; n < 4200; ++n)
    {
        refused += Net("network_send_udp", {socket, "127.0.0.1", 7401, large, 70000}).Real() < 0 ? 1 : 0;
        if (n % 10 != 9)
            continue;
        ASSERT_EQ(SendReliable("healthy"), 7);
        const std::vector<Received> got = PeerReceives();
        ASSERT_EQ(got.size(), 1u);
        // The refused sends took no id.
        EXPECT_EQ(got[0].id, uint32_t(delivered + 1));
        PeerSends(RelyPacket(2, 600000 + got[0].id, Words({got[0].id})));
        pump.Step();
        ++delivered;
    }
    EXPECT_EQ(refused, 4200);
    EXPECT_EQ(delivered, 420);
    EXPECT_EQ(Rely_PendingCount(), 0);
    EXPECT_EQ(Occurrences(log.Text(), "does not fit one datagram"), 1u) << log.Text();
    // The largest packet that fits goes.
    const int fits = MakeBuffer(std::string(kRelyMaxDatagram - 12 + 1, 'f'));
    EXPECT_EQ(Net("network_send_udp", {socket, "127.0.0.1", 7401, fits, kRelyMaxDatagram - 12}).Real(),
              double(kRelyMaxDatagram - 12));
    EXPECT_LT(Net("network_send_udp", {socket, "127.0.0.1", 7401, fits, kRelyMaxDatagram - 11}).Real(), 0);
    EXPECT_EQ(PeerReceives().size(), 1u);
    EXPECT_EQ(Rely_PendingCount(), 1);
    // Each send to a name that never resolves is looked up once, and refused.
    const int lookups = TestSockets_LookupCount();
    const int small = MakeBuffer("lost");
    for (int n = 0; n < 20; ++n)
        EXPECT_LT(Net("network_send_udp", {socket, "nowhere.invalid", 7401, small, 4}).Real(), 0);
    EXPECT_EQ(TestSockets_LookupCount() - lookups, 20);
    for (int step = 0; step < 40; ++step)
    {
        TestClock_Advance(500000);
        pump.Step();
    }
    EXPECT_EQ(TestSockets_LookupCount() - lookups, 20) << "never looked up again";
    EXPECT_EQ(Rely_PendingCount(), 1);
}

// A send that fails is reported failed and not kept; a resend that fails
// gives its packet up, with a line in the log.
TEST_F(NetworkReliable, ASendOrResendThatFailsIsNotKept)
{
    MainLogCapture log;
    EXPECT_EQ(SendReliable("sent"), 4);
    EXPECT_EQ(Rely_PendingCount(), 1);
    // The descriptor fails under the socket.
    Sockets().close(Network_Slot(socket)->socket->m_fd);
    EXPECT_LT(SendReliable("fails"), 0);
    EXPECT_EQ(Rely_PendingCount(), 1);
    TestClock_Advance(3100000);
    pump.Step();
    EXPECT_EQ(Rely_PendingCount(), 0);
    EXPECT_EQ(Rely_PendingBytes(), 0);
    EXPECT_NE(log.Text().find("RELY: resending packet 1 to 127.0.0.1:7401 failed (-2); it is given up\n"),
              std::string::npos)
        << log.Text();
}

// A peer with many overdue packets and one with a single one take turns:
// the second's goes again in the first step, however many of the first's
// the step's budget could not hold.
TEST_F(NetworkReliable, APeersManyOverduePacketsDoNotHoldBackAnothersResend)
{
    const std::string body(1000, 'm');
    for (int n = 0; n < 200; ++n)
        SendReliable(body);
    const int other = OpenPeer(7402);
    SendReliable("the other's", 7402);
    PeerReceives();
    PeerReceives(other);
    TestClock_Advance(3100000);
    pump.Step();
    EXPECT_EQ(PeerReceives(other).size(), 1u);
    EXPECT_EQ(PeerReceives().size(), 64u) << "the rest of the budget";
    pump.Step();
    EXPECT_EQ(PeerReceives().size(), 64u);
}

// An acknowledgement takes only the packets it names, sent to its sender;
// ids that match nothing leave the list as it was.
TEST_F(NetworkReliable, AnAcknowledgementTakesExactlyTheIdsItNames)
{
    for (int n = 0; n < 4000; ++n)
        SendReliable("x");
    PeerReceives();
    std::string stray;
    for (uint32_t id = 0xF0000000u; id < 0xF0000000u + 16000; ++id)
        stray += Words({id});
    PeerSends(RelyPacket(2, 900001, stray));
    pump.Step();
    EXPECT_EQ(Rely_PendingCount(), 4000);
    PeerSends(RelyPacket(2, 900002, Words({1, 2, 3, 3, 4000, 4001})));
    pump.Step();
    EXPECT_EQ(Rely_PendingCount(), 4000 - 4);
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
}

// The resend and acknowledgement times take a number from 0 to their
// longest; anything else is refused and the setting keeps its value.
TEST_F(NetworkReliable, TheTimesTakeOnlyNumbersWithinTheirRange)
{
    struct Case
    {
        const char* name;
        const char* value;
        bool taken;
    };
    const Case cases[] = {
        {"RESEND_TIME", "30", true},    {"resend_time", "0", true},       {"resend_time", "0.25", true},
        {"resend_time", "31", false},   {"resend_time", "-1", false},     {"resend_time", "-0.001", false},
        {"resend_time", "inf", false},  {"resend_time", "-inf", false},   {"resend_time", "nan", false},
        {"resend_time", "1e400", false}, {"resend_time", "", false},      {"resend_time", "soon", false},
        {"resend_time", "2s", false},   {"ack_send_time", "10", true},    {"ack_send_time", "0", true},
        {"ack_send_time", "11", false}, {"ack_send_time", "-5", false},   {"ack_send_time", "-inf", false},
        {"other", "1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Rely_SetConfig(c.name, c.value), c.taken) << c.name << " " << c.value;
    // A refused value left the last one taken: packets go again after 0.25 s.
    Rely_SetConfig("resend_time", "0.25");
    Rely_SetConfig("resend_time", "-1");
    SendReliable("again");
    PeerReceives();
    TestClock_Advance(200000);
    pump.Step();
    EXPECT_TRUE(PeerReceives().empty());
    TestClock_Advance(100000);
    pump.Step();
    EXPECT_EQ(PeerReceives().size(), 1u);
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
    const auto deadline = TestGuardDeadline();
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

// The scene of a peer gone without a word beside one that acknowledges, on
// the loopback interface with tests/peers/rudppeer.py, short: 4,100
// packets to the gone one (its port closed: nothing comes back), then one
// a step to each for 600 steps of the test clock. Every send to the one
// that acknowledges goes and arrives; the gone one's share fills and the
// sends to it are refused (one line in the log). It comes back on its port
// and acknowledges: its packets arrive, and sends to it go again.
TEST(NetworkReliableLoopback, APeerGoneWithoutAWordCostsOnlyItsOwnSends)
{
    EnsureNetworkFamily();
    TestClockScope clock;
    NetworkPump pump;
    MainLogCapture log;
    TestPeer peer({TestPeer::Python(), TestPeer::Script("rudppeer.py")});
    peer.Send("sink gone 0 ack");
    const int gone = peer.WaitForNumber("SINKPORT gone");
    peer.Send("unsink gone");
    peer.Send("sink healthy 0 ack");
    const int healthy = peer.WaitForNumber("SINKPORT healthy");
    ASSERT_GT(gone, 0) << peer.Transcript();
    ASSERT_GT(healthy, 0) << peer.Transcript();
    const int s = int(Net("network_create_socket", {1}).Real());
    Net("network_set_config", {2, s});
    const int buffer = MakeBuffer(std::string(4, '\0'));
    auto send = [&](int port, uint32_t number)
    {
        Network_WriteU32(Buffer_Get(buffer)->m_pData, number);
        return Net("network_send_udp", {s, "127.0.0.1", port, buffer, 4}).Real();
    };
    auto step = [&]
    {
        pump.Step();
        TestClock_Advance(16667);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    int taken = 0;
    for (uint32_t n = 0; n < 4100; ++n)
        taken += send(gone, n) == 4.0 ? 1 : 0;
    EXPECT_EQ(taken, kRelyPeerPending);
    constexpr int kSteps = 600;
    int healthyTaken = 0;
    int goneRefused = 0;
    for (int n = 0; n < kSteps; ++n)
    {
        healthyTaken += send(healthy, uint32_t(n)) == 4.0 ? 1 : 0;
        goneRefused += send(gone, uint32_t(5000 + n)) < 0 ? 1 : 0;
        step();
    }
    EXPECT_EQ(healthyTaken, kSteps);
    EXPECT_EQ(goneRefused, kSteps);
    // What waits now is the gone peer's share; the healthy one's packets
    // are acknowledged within a few steps.
    for (int n = 0; n < 2000 && Rely_PendingCount() > kRelyPeerPending; ++n)
        step();
    EXPECT_EQ(Rely_PendingCount(), kRelyPeerPending);
    peer.Send("sinkstats healthy");
    std::string stats;
    ASSERT_TRUE(peer.WaitFor("SINKED healthy ", &stats)) << peer.Transcript();
    int distinct = 0;
    int copies = 0;
    int top = 0;
    ASSERT_EQ(sscanf(stats.c_str(), "SINKED healthy %d %d %d", &distinct, &copies, &top), 3) << stats;
    EXPECT_EQ(distinct, kSteps);
    EXPECT_EQ(top, kSteps);
    // The gone peer comes back on its port and acknowledges what is resent.
    peer.Send("sink gone " + std::to_string(gone) + " ack");
    ASSERT_EQ(peer.WaitForNumber("SINKPORT gone"), gone) << peer.Transcript();
    for (int n = 0; n < 3000 && Rely_PendingCount() > 0; ++n)
        step();
    EXPECT_EQ(Rely_PendingCount(), 0);
    for (uint32_t n = 10000; n < 10010; ++n)
        EXPECT_EQ(send(gone, n), 4.0) << "its sends go again";
    for (int n = 0; n < 2000 && Rely_PendingCount() > 0; ++n)
        step();
    peer.Send("sinkstats gone");
    ASSERT_TRUE(peer.WaitFor("SINKED gone ", &stats)) << peer.Transcript();
    ASSERT_EQ(sscanf(stats.c_str(), "SINKED gone %d %d %d", &distinct, &copies, &top), 3) << stats;
    EXPECT_EQ(distinct, kRelyPeerPending + 10) << "every packet taken, and none refused";
    EXPECT_EQ(top, 10010);
    const std::string line = "RELY: 4096 packets to 127.0.0.1:" + std::to_string(gone) +
                             " wait for their acknowledgement; sends to it are refused until some are "
                             "acknowledged\n";
    EXPECT_EQ(Occurrences(log.Text(), line), 1u);
    EXPECT_EQ(log.Text().find(std::to_string(healthy)), std::string::npos) << log.Text();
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

// Real senders on the loopback interface (tests/peers/rudppeer.py, which
// resends what is not acknowledged) against a reliable socket of the game;
// the game's steps run under the test clock, moved on by a fixed time a
// step.
class NetworkReliablePeers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureNetworkFamily();
        socket = int(Net("network_create_socket_ext", {1, FreePort(SOCK_DGRAM)}).Real());
        ASSERT_GE(socket, 0);
        Net("network_set_config", {2, socket});
        SocketAddress local;
        Sockets().localAddress(Network_Slot(socket)->socket->m_fd, &local);
        port = std::to_string(local.port);
    }
    void TearDown() override { Network_Shutdown(); }

    void Step()
    {
        pump.Step();
        TestClock_Advance(stepMicros);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::function<void()> Pumping()
    {
        return [this] { Step(); };
    }

    // Steps until the peer's bound socket has all its sends acknowledged,
    // at least count ids in all, and at least many of its many senders
    // have theirs; false after the guard.
    bool WaitAcknowledged(TestPeer& peer, int count, int many = 0)
    {
        const auto deadline = TestGuardDeadline();
        while (std::chrono::steady_clock::now() < deadline)
        {
            for (int i = 0; i < 20; ++i)
                Step();
            peer.Send("acks");
            const int acked = peer.WaitForNumber("ACKED", kPeerWaitMs, Pumping());
            const int waiting = peer.WaitForNumber("UNACKED", kPeerWaitMs, Pumping());
            manyAcked = peer.WaitForNumber("MANYACKED", kPeerWaitMs, Pumping());
            if (acked >= count && waiting == 0 && manyAcked >= many)
                return true;
        }
        return false;
    }

    bool WaitForPayload(const std::string& payload)
    {
        const auto deadline = TestGuardDeadline();
        while (std::chrono::steady_clock::now() < deadline)
        {
            for (const std::string& d : pump.Data())
                if (d == payload)
                    return true;
            Step();
        }
        return false;
    }

    // How often each payload reached the game.
    std::map<std::string, int> Deliveries() const
    {
        std::map<std::string, int> counts;
        for (const std::string& d : pump.Data())
            ++counts[d];
        return counts;
    }

    TestClockScope clock;
    NetworkPump pump;
    int socket = -1;
    std::string port;
    int64_t stepMicros = 20000;
    int manyAcked = 0;
};

// A sender sends ids 1 to 300, stops, and 5 s later starts over on the same
// port with ids 1 to 300 again, other packets now: all 600 reach the game.
TEST_F(NetworkReliablePeers, ASenderStartedOverOnItsPortHasEveryPacketDelivered)
{
    TestPeer peer({TestPeer::Python(), TestPeer::Script("rudppeer.py")});
    peer.Send("bind 0");
    const int from = peer.WaitForNumber("UDPPORT");
    ASSERT_GT(from, 0) << peer.Transcript();
    peer.Send("sendrange " + port + " 1 300 first");
    ASSERT_TRUE(WaitAcknowledged(peer, 300)) << peer.Transcript();
    for (int i = 0; i < 100; ++i) // acknowledgements of late copies go first
        Step();
    peer.Send("close");
    TestClock_Advance(5000000);
    Step();
    peer.Send("bind " + std::to_string(from));
    ASSERT_EQ(peer.WaitForNumber("UDPPORT"), from) << peer.Transcript();
    peer.Send("sendrange " + port + " 1 300 second");
    ASSERT_TRUE(WaitAcknowledged(peer, 300)) << peer.Transcript();
    std::map<std::string, int> expected;
    for (int id = 1; id <= 300; ++id)
    {
        expected["first " + std::to_string(id)] = 1;
        expected["second " + std::to_string(id)] = 1;
    }
    EXPECT_EQ(Deliveries(), expected);
}

// A stray id far ahead, and an id far below the latest, are packets like
// any other.
TEST_F(NetworkReliablePeers, IdsFarApartAreEachDelivered)
{
    TestPeer peer({TestPeer::Python(), TestPeer::Script("rudppeer.py")});
    std::vector<std::string> expected;
    for (const std::vector<int>& ids : {std::vector<int>{1, 100000, 50}, std::vector<int>{100, 70100, 150}})
    {
        peer.Send("bind 0");
        ASSERT_GT(peer.WaitForNumber("UDPPORT"), 0) << peer.Transcript();
        for (int id : ids)
        {
            peer.Send("send " + port + " " + std::to_string(id) + " packet " + std::to_string(id));
            expected.push_back("packet " + std::to_string(id));
            ASSERT_TRUE(WaitForPayload(expected.back())) << peer.Transcript();
        }
        ASSERT_TRUE(WaitAcknowledged(peer, 3)) << peer.Transcript();
        peer.Send("close");
    }
    EXPECT_EQ(pump.Data(), expected);
}

// One peer sends 100 packets, then 1,100 senders of other ports one each,
// then the first peer its 100 again (copies, as after lost
// acknowledgements): no copy reaches the game. The 1,100 fill the table
// while every peer in it is still sending, so those beyond it are not
// taken, and not acknowledged either.
TEST_F(NetworkReliablePeers, ManyOtherPortsDoNotMakeALivePeersCopiesArriveTwice)
{
    stepMicros = 2000; // the whole scene well within the longest resend time
    TestPeer peer({TestPeer::Python(), TestPeer::Script("rudppeer.py")});
    peer.Send("bind 0");
    ASSERT_GT(peer.WaitForNumber("UDPPORT"), 0) << peer.Transcript();
    peer.Send("sendrange " + port + " 1 100 live");
    ASSERT_TRUE(WaitForPayload("live 100")) << peer.Transcript();
    peer.Send("many " + port + " 1100 port");
    ASSERT_TRUE(peer.WaitFor("MANYSENT", nullptr, kPeerWaitMs, Pumping())) << peer.Transcript();
    const auto deadline = TestGuardDeadline();
    while (Rely_PeerCount() < kRelyMaxPeers && std::chrono::steady_clock::now() < deadline)
        Step();
    ASSERT_EQ(Rely_PeerCount(), kRelyMaxPeers);
    peer.Send("sendrange " + port + " 1 100 live");
    peer.Send("send " + port + " 101 live end");
    ASSERT_TRUE(WaitForPayload("live end")) << peer.Transcript();
    const std::map<std::string, int> counts = Deliveries();
    int ports = 0;
    for (const auto& [payload, n] : counts)
    {
        EXPECT_EQ(n, 1) << payload;
        ports += payload.rfind("port ", 0) == 0;
    }
    for (int id = 1; id <= 100; ++id)
        EXPECT_EQ(counts.count("live " + std::to_string(id)), 1u) << id;
    EXPECT_EQ(ports, kRelyMaxPeers - 1);
    TestClock_Advance(1100000);
    ASSERT_TRUE(WaitAcknowledged(peer, 101, ports)) << peer.Transcript();
    EXPECT_EQ(manyAcked, ports) << "acknowledged exactly the packets delivered";
    EXPECT_EQ(pump.Data().size(), size_t(100 + 1 + ports)) << "none came later";
}

} // namespace
