// Client sockets connecting to the Python peer on the loopback interface:
// the handshake from the client side and each way it can fail (a wrong
// greeting, a wrong confirmation, a server that never greets), raw
// connects, refused and unanswered connects, connects that finish in later
// steps with their one connect-result event, and a peer that goes.
#include "Network_TestSupport.h"

#include "Files/Networking/Network_Socket.h"
#include "Platform/Clock/Clock_Test.h"
#include "TestSupport/TestLog.h"
#include "TestSupport/TestWait.h"

#include <gtest/gtest.h>

using namespace nettest;

namespace
{

class NetworkConnect : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureNetworkFamily();
        ASSERT_TRUE(peer.Started());
    }
    void TearDown() override { Network_Shutdown(); }

    int Listen(const std::string& mode, const std::string& framing = "framed")
    {
        peer.Send("listen " + mode + " " + framing);
        return peer.WaitForNumber("PORT");
    }
    bool Wait(const std::string& prefix, std::string* line = nullptr)
    {
        return peer.WaitFor(prefix, line, kPeerWaitMs, pump.AsPump());
    }

    TestPeer peer{TxPeerArgs()};
    NetworkPump pump;
};

TEST_F(NetworkConnect, AConnectWithTheHandshakeGivesAUsableSocket)
{
    const int port = Listen("greet");
    const int s = int(Net("network_create_socket", {0}).Real());
    EXPECT_EQ(Net("network_connect", {s, "localhost", port}).Real(), 0.0);
    ASSERT_TRUE(Wait("LOGIN 0 ok")) << peer.Transcript();
    EXPECT_STREQ(Network_Slot(s)->socket->m_address, "127.0.0.1");
    EXPECT_EQ(Net("network_send_packet", {s, MakeBuffer("hello server"), 12}).Real(), 24.0);
    ASSERT_TRUE(Wait("PACKET 0 " + Hex("hello server"))) << peer.Transcript();
    peer.Send("packet 0 " + Hex("hello client"));
    ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_Data));
    const NetEvent e = pump.OfType(eNetworkEvent_Data)[0];
    EXPECT_EQ(e.data, "hello client");
    EXPECT_EQ(e["id"], s);
    EXPECT_EQ(e["port"], port);
    EXPECT_EQ(e.text.at("ip"), "127.0.0.1");
}

TEST_F(NetworkConnect, EachBrokenHandshakeFailsTheConnect)
{
    // The connect's time-out is wall time: where the peer answers, it is the
    // tests' guard, which a loaded machine's slow peer never reaches; the
    // peer that never greets meets a short one.
    struct Case
    {
        const char* mode;
        const char* logged;
        int timeoutMs;
    };
    const int guard = int(TestGuard().count());
    const Case cases[] = {
        {"badgreet", "Handshake step 1 failed (format mismatch).", guard},
        {"badconfirm", "ProcessTXDHandshakeData2 failed SIG1", guard},
        {"silent", "Handshake step 1 timed out", 300},
    };
    for (const Case& c : cases)
    {
        Net("network_set_config", {0, c.timeoutMs});
        MainLogCapture log;
        const int port = Listen(c.mode);
        const int s = int(Net("network_create_socket", {0}).Real());
        EXPECT_EQ(Net("network_connect", {s, "127.0.0.1", port}).Real(), -1.0) << c.mode;
        EXPECT_NE(log.Text().find(c.logged), std::string::npos) << c.mode << "\n" << log.Text();
        EXPECT_EQ(Network_Slot(s)->socket->m_fd, -1) << "a failed connect closes the socket";
        Net("network_destroy", {s});
    }
}

TEST_F(NetworkConnect, ARawConnectSeesTheGreetingAsData)
{
    const int port = Listen("greet");
    const int s = int(Net("network_create_socket", {0}).Real());
    EXPECT_EQ(Net("network_connect_raw", {s, "127.0.0.1", port}).Real(), 0.0);
    ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_Data));
    EXPECT_EQ(pump.Data()[0], std::string("TX:Orveld-Connect\0", 18));
}

TEST_F(NetworkConnect, ARefusedConnectFailsAtOnce)
{
    // Nothing listens on port 1 of the loopback interface.
    MainLogCapture log;
    const int s = int(Net("network_create_socket", {0}).Real());
    EXPECT_EQ(Net("network_connect", {s, "127.0.0.1", 1}).Real(), -1.0) << log.Text();
    EXPECT_NE(log.Text().find("Socket ConnectWrap failed error:-1"), std::string::npos) << log.Text();
}

TEST_F(NetworkConnect, AConnectThatFinishesLaterRaisesOneResultAfterTheHandshake)
{
    Net("network_set_config", {1, 1});
    const int port = Listen("greet");
    const int s = int(Net("network_create_socket", {0}).Real());
    EXPECT_EQ(Net("network_connect_async", {s, "127.0.0.1", port}).Real(), double(s));
    ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_ConnectResult));
    // The handshake had completed when the event came (the peer says so
    // before it confirms).
    EXPECT_TRUE(peer.WaitFor("LOGIN 0 ok", nullptr, 5000)) << peer.Transcript();
    // A second result could only come from the socket's state in the steps
    // after.
    for (int i = 0; i < 3; ++i)
        pump.Step();
    const std::vector<NetEvent> results = pump.OfType(eNetworkEvent_ConnectResult);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["succeeded"], 1);
    EXPECT_EQ(results[0]["socket"], s);
    EXPECT_EQ(results[0]["id"], s);
    EXPECT_EQ(results[0]["port"], port);
    EXPECT_EQ(results[0].text.at("ip"), "127.0.0.1");
    // Raw, and refused, in later steps too.
    const int raw = int(Net("network_create_socket", {0}).Real());
    EXPECT_EQ(Net("network_connect_raw_async", {raw, "127.0.0.1", port}).Real(), double(raw));
    const int refused = int(Net("network_create_socket", {0}).Real());
    const double r = Net("network_connect_async", {refused, "127.0.0.1", 1}).Real();
    ASSERT_TRUE(pump.WaitEvents(2, eNetworkEvent_ConnectResult));
    EXPECT_EQ(pump.OfType(eNetworkEvent_ConnectResult)[1]["socket"], raw);
    EXPECT_EQ(pump.OfType(eNetworkEvent_ConnectResult)[1]["succeeded"], 1);
    if (r >= 0) // refused in a later step rather than at once
    {
        ASSERT_TRUE(pump.WaitEvents(3, eNetworkEvent_ConnectResult));
        EXPECT_EQ(pump.OfType(eNetworkEvent_ConnectResult)[2]["succeeded"], 0);
    }
}

TEST_F(NetworkConnect, AClientWhosePeerGoesHearsOfItOnce)
{
    const int port = Listen("greet");
    const int s = int(Net("network_create_socket", {0}).Real());
    ASSERT_EQ(Net("network_connect", {s, "127.0.0.1", port}).Real(), 0.0);
    ASSERT_TRUE(Wait("LOGIN 0 ok")) << peer.Transcript();
    peer.Send("packet 0 " + Hex("last words"));
    peer.Send("close 0");
    ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_Disconnect));
    for (int i = 0; i < 3; ++i)
        pump.Step();
    EXPECT_EQ(pump.Data(), std::vector<std::string>{"last words"});
    ASSERT_EQ(pump.Count(eNetworkEvent_Disconnect), 1u);
    EXPECT_EQ(pump.OfType(eNetworkEvent_Disconnect)[0]["socket"], s);
}

// socat echoing what it gets: a plain peer for raw TCP and UDP.
TEST(NetworkRawPeers, RawStreamsAndDatagramsEchoThroughSocat)
{
    EnsureNetworkFamily();
    NetworkPump pump;
    const int tcpPort = FreePort();
    TestPeer tcp(
        {"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(tcpPort) + ",bind=127.0.0.1,reuseaddr", "PIPE"});
    const int s = int(Net("network_create_socket", {0}).Real());
    // socat may take a moment to listen.
    ASSERT_TRUE(TestWaitUntil(
        [&] {
            return Net("network_connect_raw", {s, "127.0.0.1", tcpPort}).Real() == 0.0;
        },
        kTestGuardMs, 20));
    EXPECT_EQ(Net("network_send_raw", {s, MakeBuffer("raw bytes"), 9}).Real(), 9.0);
    ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_Data));
    EXPECT_EQ(pump.Data()[0], "raw bytes");

    const int udpPort = FreePort(SOCK_DGRAM);
    TestPeer udp(
        {"/usr/bin/socat", "UDP-RECVFROM:" + std::to_string(udpPort) + ",bind=127.0.0.1,fork", "PIPE"});
    const int u = int(Net("network_create_socket", {1}).Real());
    // socat may take a moment to bind: the datagram goes again until it is echoed.
    TestWaitUntil(
        [&]
        {
            Net("network_send_udp_raw", {u, "127.0.0.1", udpPort, MakeBuffer("datagram"), 8});
            pump.StepFor(20);
            return pump.Count(eNetworkEvent_Data) >= 2;
        },
        kTestGuardMs, 0);
    ASSERT_GE(pump.Count(eNetworkEvent_Data), 2u);
    EXPECT_EQ(pump.Data()[1], "datagram");
    EXPECT_EQ(pump.OfType(eNetworkEvent_Data)[1]["port"], udpPort);
    Network_Shutdown();
}

// Connects to an address that never answers, on the in-memory network.
class NetworkConnectUnanswered : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureNetworkFamily();
        TestSockets_SetUnanswered(7300);
    }
    InMemoryNetwork network;
    NetworkPump pump;
};

TEST_F(NetworkConnectUnanswered, AWaitingConnectEndsAfterTheTimeOut)
{
    MainLogCapture log;
    const int s = int(Net("network_create_socket", {0}).Real());
    EXPECT_EQ(Net("network_connect", {s, "127.0.0.1", 7300}).Real(), -5.0);
    EXPECT_NE(log.Text().find("Socket timeout connecting\n"), std::string::npos) << log.Text();
}

// The in-memory network, noting whether a poll was asked to wait without
// limit (the real one would then never come back from an unanswered
// address).
bool g_WaitedWithoutLimit = false;
int RecordingPoll(SocketPollItem* items, int count, int timeoutMs)
{
    g_WaitedWithoutLimit = g_WaitedWithoutLimit || timeoutMs < 0;
    return g_TestSockets.poll(items, count, timeoutMs);
}

TEST_F(NetworkConnectUnanswered, ANegativeTimeOutFailsTheWaitInsteadOfWaitingForEver)
{
    SocketsBackend recording = g_TestSockets;
    recording.poll = RecordingPoll;
    Sockets_Install(&recording);
    g_WaitedWithoutLimit = false;
    MainLogCapture log;
    Net("network_set_config", {0, -1});
    const int s = int(Net("network_create_socket", {0}).Real());
    const double result = Net("network_connect", {s, "127.0.0.1", 7300}).Real();
    Sockets_Install(&g_TestSockets);
    EXPECT_FALSE(g_WaitedWithoutLimit);
    EXPECT_EQ(result, -6.0);
    EXPECT_NE(log.Text().find("Socket error selecting"), std::string::npos) << log.Text();
    EXPECT_EQ(Network_Slot(s)->socket->m_fd, -1);
}

TEST_F(NetworkConnectUnanswered, AConnectInLaterStepsFailsOnceItsTimeHasPassed)
{
    MainLogCapture log;
    TestClockScope clock;
    Net("network_set_config", {0, 2000});
    Net("network_set_config", {1, 1});
    const int s = int(Net("network_create_socket", {0}).Real());
    EXPECT_EQ(Net("network_connect_async", {s, "127.0.0.1", 7300}).Real(), double(s));
    pump.Step();
    TestClock_Advance(1500 * 1000);
    pump.Step();
    EXPECT_EQ(pump.Count(), 0u);
    TestClock_Advance(1000 * 1000);
    pump.Step();
    pump.Step();
    ASSERT_EQ(pump.Count(eNetworkEvent_ConnectResult), 1u);
    EXPECT_EQ(pump.OfType(eNetworkEvent_ConnectResult)[0]["succeeded"], 0);
    EXPECT_NE(log.Text().find("Socket connection timed out (start="), std::string::npos) << log.Text();
}

} // namespace
