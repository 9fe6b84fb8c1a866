// Servers against the Python peer on the loopback interface: the connect
// handshake from the server side, connect, data and disconnect events with
// their keys, the maximum number of clients and the farewell, a flood of
// clients beyond the socket table, raw and datagram servers, refused
// logins, garbage and oversized headers, freeing a server with its
// connections, and IPv6.
#include "Network_TestSupport.h"

#include "Files/Networking/Network_Server.h"
#include "Files/Networking/Network_Socket.h"
#include "TestSupport/TestLog.h"
#include "TestSupport/TestWait.h"

#include <gtest/gtest.h>

using namespace nettest;

namespace
{

// Drives the runner's servers from a scripted Python peer on the loopback interface and checks
// both ends: the lines the peer prints and the events the pump collects. A test makes a server on
// the fixture's port, sends the peer text commands, then waits with Wait for a line or with the
// pump for events. The peer numbers its connections in the order they are made, and these numbers
// are not the slot ids found in events. TearDown shuts the network down, so a test may leave its
// servers and connections open.
class NetworkServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureNetworkFamily();
        ASSERT_TRUE(peer.Started());
        port = FreePort();
    }
    void TearDown() override { Network_Shutdown(); }

    // Uses the port as it stands at the call, so a test that needs another one must set it first.
    // The result is the server's slot id, negative when it could not be made.
    int Server(int kind, int maxClients, bool raw = false)
    {
        return int(Net(raw ? "network_create_server_raw" : "network_create_server", {kind, port, maxClients})
                       .Real());
    }
    // The server runs in this process and moves only while the pump steps, so the pump is handed
    // to the wait; a plain wait would leave the handshake stuck. The match is by prefix, and line
    // receives the whole line.
    bool Wait(const std::string& prefix, std::string* line = nullptr, int timeoutMs = kPeerWaitMs)
    {
        return peer.WaitFor(prefix, line, timeoutMs, pump.AsPump());
    }

    // Built before SetUp, which checks that it started, and destroyed after TearDown, so the peer
    // outlives the network shutdown.
    TestPeer peer{TxPeerArgs()};
    NetworkPump pump;
    int port = 0;
};

TEST_F(NetworkServer, AClientThatShakesHandsConnectsSendsReceivesAndLeavesWithEvents)
{
    const int server = Server(0, 8);
    ASSERT_GE(server, 0);
    peer.Send("connect " + std::to_string(port) + " greet framed");
    ASSERT_TRUE(Wait("HANDSHAKE 0 ok")) << peer.Transcript();
    ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_Connect));
    const NetEvent connect = pump.OfType(eNetworkEvent_Connect)[0];
    EXPECT_EQ(connect.kind, kNetworkEvent);
    // Connect and disconnect events carry the server's slot under "id" and the connection's under
    // "socket"; a data event has the connection itself under "id".
    EXPECT_EQ(connect["id"], server);
    const int connection = int(connect["socket"]);
    EXPECT_NE(connection, server);
    EXPECT_EQ(connect["port"], port);
    EXPECT_GT(connect["other_port"], 0);
    EXPECT_EQ(connect.text.at("ip"), "127.0.0.1");

    peer.Send("packet 0 " + Hex("ping from the peer"));
    ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_Data));
    const NetEvent data = pump.OfType(eNetworkEvent_Data)[0];
    EXPECT_EQ(data.data, "ping from the peer");
    EXPECT_EQ(data["id"], connection);
    EXPECT_EQ(data["size"], 18);

    // 5 bytes of payload plus the 12-byte packet header make 17.
    EXPECT_EQ(Net("network_send_packet", {connection, MakeBuffer("reply"), 5}).Real(), 17.0);
    ASSERT_TRUE(Wait("PACKET 0 " + Hex("reply"))) << peer.Transcript();

    peer.Send("close 0");
    ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_Disconnect));
    // A second event could only come from the freed slot in the steps after.
    for (int i = 0; i < 3; ++i)
        pump.Step();
    const std::vector<NetEvent> gone = pump.OfType(eNetworkEvent_Disconnect);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0]["id"], server);
    EXPECT_EQ(gone[0]["socket"], connection);
    EXPECT_EQ(gone[0]["other_port"], connect["other_port"]);
    EXPECT_FALSE(Network_Slot(connection)->inUse);
    // The leaving client must also give its place back, or a server would fill up with clients
    // long gone.
    EXPECT_EQ(Network_Slot(server)->server->m_numClients, 0);
}

TEST_F(NetworkServer, AFullServerSaysFarewellAndTakesTheNextClientOnceOneLeaves)
{
    MainLogCapture log;
    const int server = Server(0, 1);
    peer.Send("connect " + std::to_string(port) + " greet framed");
    ASSERT_TRUE(Wait("HANDSHAKE 0 ok")) << peer.Transcript();
    peer.Send("connect " + std::to_string(port) + " greet framed");
    ASSERT_TRUE(Wait("BYE 1")) << peer.Transcript();
    ASSERT_TRUE(Wait("CLOSED 1")) << peer.Transcript();
    // The refused client was accepted far enough to hear the farewell, but it must not count
    // against the maximum.
    EXPECT_EQ(Network_Slot(server)->server->m_numClients, 1);
    EXPECT_NE(log.Text().find("Client Refused: 127.0.0.1"), std::string::npos) << log.Text();
    peer.Send("close 0");
    ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_Disconnect));
    peer.Send("connect " + std::to_string(port) + " greet framed");
    // The refused client took number 1 at the peer, so the third attempt is number 2.
    ASSERT_TRUE(Wait("HANDSHAKE 2 ok")) << peer.Transcript();
    ASSERT_TRUE(pump.WaitEvents(2, eNetworkEvent_Connect));
}

TEST_F(NetworkServer, AWrongAnswerOrALeaveDuringTheHandshakeRaisesNoEvent)
{
    MainLogCapture log;
    const int server = Server(0, 4);
    peer.Send("connect " + std::to_string(port) + " badanswer framed");
    ASSERT_TRUE(Wait("CLOSED 0")) << peer.Transcript();
    EXPECT_NE(log.Text().find("ERROR: login failed\n"), std::string::npos) << log.Text();
    // A client that goes before it answers.
    peer.Send("connect " + std::to_string(port) + " raw raw");
    // The explicit length of 18 keeps the zero that ends the greeting's 17 characters. Seeing the
    // greeting first proves that the server holds the connection before the peer closes it.
    ASSERT_TRUE(Wait("DATA 1 " + Hex(std::string("TX:Orveld-Connect\0", 18)))) << peer.Transcript();
    peer.Send("close 1");
    const auto deadline = TestGuardDeadline();
    // A leave during the handshake raises no event to wait for, so the client count is polled
    // until the deadline.
    while (Network_Slot(server)->server->m_numClients > 0 && std::chrono::steady_clock::now() < deadline)
        pump.StepFor(5);
    EXPECT_EQ(Network_Slot(server)->server->m_numClients, 0);
    for (int i = 0; i < 3; ++i)
        pump.Step();
    // Covers both clients: no connect event came, and no disconnect for a connection the game
    // never heard of.
    EXPECT_EQ(pump.events.size(), 0u);
    for (int i = 0; i < kNetworkSlots; ++i)
        EXPECT_EQ(Network_Slot(i)->inUse, i == server) << i;
}

// The answer to the greeting in two pieces, the first under the 12 bytes
// the server checks: the server waits for the rest instead of refusing the
// login, then confirms and raises the connect event; a wrong answer split
// the same way is still refused once its 12 bytes have come.
TEST_F(NetworkServer, AnAnswerInTwoPiecesIsCheckedOnceItsTwelveBytesHaveCome)
{
    struct Case
    {
        size_t first;
        bool right;
    };
    // The first pieces are the shortest possible, one that ends inside the second word, and one a
    // single byte short of 12. The wrong answer must come last: the log is shared by all cases,
    // and its "login failed" would break the check after the first piece of any later case.
    const Case cases[] = {{1, true}, {5, true}, {11, true}, {5, false}};
    MainLogCapture log;
    const int server = Server(0, 8);
    int id = 0;
    size_t connects = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE("first piece " + std::to_string(c.first) + (c.right ? "" : ", wrong answer"));
        const std::string answer =
            c.right ? HandshakeAnswer() : Words({kHandshakeAnswer1, kHandshakeAnswer2, 17, 0});
        peer.Send("connect " + std::to_string(port) + " raw raw");
        ASSERT_TRUE(Wait("DATA " + std::to_string(id) + " " + Hex(std::string("TX:Orveld-Connect\0", 18))))
            << peer.Transcript();
        // Sent separately, with pumping before the rest follows; otherwise both pieces could
        // arrive in one read and the wait for the rest would go untested.
        peer.Send("send " + std::to_string(id) + " " + Hex(answer.substr(0, c.first)));
        // The server reads the piece alone.
        pump.StepFor(200);
        EXPECT_EQ(log.Text().find("login failed"), std::string::npos) << log.Text();
        EXPECT_EQ(pump.Count(eNetworkEvent_Connect), connects);
        peer.Send("send " + std::to_string(id) + " " + Hex(answer.substr(c.first)));
        if (c.right)
        {
            // The count runs over all cases, so the second right answer waits for 2 connect events
            // in total.
            ASSERT_TRUE(pump.WaitEvents(++connects, eNetworkEvent_Connect));
            ASSERT_TRUE(Wait("DATA " + std::to_string(id) + " " + Hex(HandshakeConfirmation())))
                << peer.Transcript();
        }
        else
        {
            ASSERT_TRUE(Wait("CLOSED " + std::to_string(id))) << peer.Transcript();
            EXPECT_NE(log.Text().find("ERROR: login failed\n"), std::string::npos) << log.Text();
        }
        ++id;
    }
    // Three of the four cases answer rightly and stay connected; the refused one leaves neither an
    // event nor a counted client.
    EXPECT_EQ(pump.Count(eNetworkEvent_Connect), 3u);
    EXPECT_EQ(Network_Slot(server)->server->m_numClients, 3);
}

TEST_F(NetworkServer, AFloodOfClientsFillsTheTableTheRestAreRefusedAndAllCanLeave)
{
    // 70 clients at once: the server's slot and 63 connections fill the
    // 64-slot table; the rest hear the farewell.
    const int server = Server(0, 100);
    peer.Send("connectmany " + std::to_string(port) + " 70");
    std::string many;
    ASSERT_TRUE(Wait("MANY", &many, 60000)) << peer.Transcript();
    EXPECT_EQ(many, "MANY ok=63 bye=7 fail=0");
    ASSERT_TRUE(pump.WaitEvents(63, eNetworkEvent_Connect));
    EXPECT_EQ(Network_Slot(server)->server->m_numClients, 63);
    peer.Send("closemany");
    ASSERT_TRUE(pump.WaitEvents(63, eNetworkEvent_Disconnect));
    for (int i = 0; i < 3; ++i)
        pump.Step();
    // Counted again after a few more steps, so that a second disconnect for the same connection
    // would show.
    EXPECT_EQ(pump.Count(eNetworkEvent_Disconnect), 63u);
    EXPECT_EQ(Network_Slot(server)->server->m_numClients, 0);
    // The table is free again for the next one.
    peer.Send("connect " + std::to_string(port) + " greet framed");
    // The prefix leaves out the connection number, so the result is checked apart from it.
    ASSERT_TRUE(Wait("HANDSHAKE", &many)) << peer.Transcript();
    EXPECT_NE(many.find(" ok"), std::string::npos);
}

TEST_F(NetworkServer, ARawServerSkipsTheHandshakeAndGarbageArrivesAsData)
{
    const int server = Server(0, 4, true);
    peer.Send("connect " + std::to_string(port) + " raw raw");
    ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_Connect));
    const int connection = int(pump.OfType(eNetworkEvent_Connect)[0]["socket"]);
    EXPECT_EQ(pump.OfType(eNetworkEvent_Connect)[0]["id"], server);
    peer.Send("send 0 " + Hex("garbage \x01\x02 that is no packet"));
    ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_Data));
    EXPECT_EQ(pump.Data()[0], "garbage \x01\x02 that is no packet");
    EXPECT_EQ(Net("network_send_raw", {connection, MakeBuffer("as is"), 5}).Real(), 5.0);
    ASSERT_TRUE(Wait("DATA 0 " + Hex("as is"))) << peer.Transcript();
    // Data arrives in order on a stream, so a greeting would have come before "as is" and would
    // still be among the unclaimed lines.
    EXPECT_TRUE(peer.Unclaimed("DATA 0 " + Hex(std::string("TX:", 3))).empty()) << "no greeting";
}

TEST_F(NetworkServer, AHeaderOfTwoGigabytesEndsTheConnectionWithADisconnect)
{
    MainLogCapture log;
    Server(0, 4, true);
    peer.Send("connect " + std::to_string(port) + " raw raw");
    ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_Connect));
    // The third word announces 2147483648 bytes, one more than a signed 32-bit integer holds,
    // while only three bytes follow.
    peer.Send("send 0 " + Hex(Words({0xDEADC0DE, 12, 0x80000000u})) + "414243");
    ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_Disconnect)) << log.Text();
    ASSERT_TRUE(Wait("CLOSED 0")) << peer.Transcript();
    EXPECT_TRUE(pump.Data().empty());
    // The server keeps serving.
    peer.Send("connect " + std::to_string(port) + " raw raw");
    ASSERT_TRUE(pump.WaitEvents(2, eNetworkEvent_Connect));
}

TEST_F(NetworkServer, PacketsSplitAcrossReadsArriveWhole)
{
    Server(0, 4);
    peer.Send("connect " + std::to_string(port) + " greet framed");
    ASSERT_TRUE(Wait("HANDSHAKE 0 ok")) << peer.Transcript();
    // Byte by byte over two packets, then a large one in pieces.
    peer.Send("sendsplit 0 " + Hex(Framed("split") + Framed("end")) + " 1");
    // 3012 bytes with the header: six pieces of 500 and a last one of 12.
    peer.Send("sendsplit 0 " + Hex(Framed(std::string(3000, 's'))) + " 500");
    // Each sendsplit reports its own end and a wait claims one line, hence the two waits.
    ASSERT_TRUE(Wait("SENT 0", nullptr, 60000)) << peer.Transcript();
    ASSERT_TRUE(Wait("SENT 0", nullptr, 60000)) << peer.Transcript();
    ASSERT_TRUE(pump.WaitEvents(3, eNetworkEvent_Data));
    EXPECT_EQ(pump.Data(), (std::vector<std::string>{"split", "end", std::string(3000, 's')}));
}

TEST_F(NetworkServer, FreeingAServerFreesItsConnections)
{
    const int server = Server(0, 4, true);
    peer.Send("connect " + std::to_string(port) + " raw raw");
    peer.Send("connect " + std::to_string(port) + " raw raw");
    ASSERT_TRUE(pump.WaitEvents(2, eNetworkEvent_Connect));
    Net("network_destroy", {server});
    // Covers the server's own slot as well as those of its two connections.
    for (int i = 0; i < kNetworkSlots; ++i)
        EXPECT_FALSE(Network_Slot(i)->inUse) << i;
    ASSERT_TRUE(Wait("CLOSED 0")) << peer.Transcript();
    ASSERT_TRUE(Wait("CLOSED 1")) << peer.Transcript();
}

TEST_F(NetworkServer, ADatagramServerReportsEachDatagramUnderItsOwnId)
{
    // Stream and datagram ports are separate, so the port SetUp found for a stream may be taken
    // for datagrams.
    port = FreePort(SOCK_DGRAM);
    const int server = Server(1, 4);
    ASSERT_GE(server, 0);
    peer.Send("udp");
    const int peerPort = peer.WaitForNumber("UDPPORT");
    peer.Send("dgram " + std::to_string(port) + " " + Hex(Framed("datagram")));
    peer.Send("dgram " + std::to_string(port) + " " + Hex("plain"));
    ASSERT_TRUE(pump.WaitEvents(2, eNetworkEvent_Data));
    // The framed datagram loses its header; the one without a header is delivered as it came.
    EXPECT_EQ(pump.Data(), (std::vector<std::string>{"datagram", "plain"}));
    for (const NetEvent& e : pump.OfType(eNetworkEvent_Data))
    {
        // Datagrams make no connection slot: "id" is the server, and "port" is the sender's, not
        // the server's as in a connect event.
        EXPECT_EQ(e["id"], server);
        EXPECT_EQ(e["port"], peerPort);
    }
    // It answers through its own socket.
    EXPECT_EQ(Net("network_send_udp", {server, "127.0.0.1", peerPort, MakeBuffer("back"), 4}).Real(), 16.0);
    // The peer prints the port a datagram came from; the server's own port shows which socket sent
    // it.
    ASSERT_TRUE(Wait("DGRAM " + std::to_string(port) + " " + Hex(Framed("back")))) << peer.Transcript();
}

TEST_F(NetworkServer, IPv6ServersAndClientsMeetOnTheLoopback)
{
    SocketAddress loopback6;
    loopback6.FromText("::1");
    const int probe = Sockets().open(eSocketFamily_IPv6, eSocketStyle_Stream);
    // Opening an IPv6 socket can succeed where ::1 is not configured, so only a successful bind
    // counts.
    const bool haveIPv6 = probe >= 0 && Sockets().bind(probe, loopback6) == 0;
    if (probe >= 0)
        Sockets().close(probe);
    if (!haveIPv6)
        GTEST_SKIP() << "this machine has no IPv6 loopback address";
    // Set before the server is made, since the peer will connect to it over ::1.
    g_NetworkSettings.useIPv6 = true;
    const int server = Server(0, 4);
    ASSERT_GE(server, 0);
    peer.Send("connect " + std::to_string(port) + " greet framed ::1");
    ASSERT_TRUE(Wait("HANDSHAKE 0 ok")) << peer.Transcript();
    ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_Connect));
    EXPECT_EQ(pump.OfType(eNetworkEvent_Connect)[0].text.at("ip"), "::1");

    // A client socket of the runner to a peer listening on ::1.
    peer.Send("listen6 greet framed");
    const int peerPort = peer.WaitForNumber("PORT");
    const int client = int(Net("network_create_socket", {0}).Real());
    EXPECT_EQ(Net("network_connect", {client, "::1", peerPort}).Real(), 0.0);
    // The peer numbers accepted connections together with those it made: its own connect was 0, so
    // this one is 1.
    ASSERT_TRUE(Wait("LOGIN 1 ok")) << peer.Transcript();
    EXPECT_EQ(Net("network_send_packet", {client, MakeBuffer("six"), 3}).Real(), 15.0);
    ASSERT_TRUE(Wait("PACKET 1 " + Hex("six"))) << peer.Transcript();
}

} // namespace
