// Every send function checks the state of its socket on both sides of a
// connection: while a connection is being made (a client's connect,
// WebSocket opening and handshake; a server's connection waiting for its
// client's answer or WebSocket upgrade) every game send on it is refused,
// and nothing goes out ahead of the handshake's own messages, so the
// handshake completes and the first message each side gets is the one sent
// after its connect event. Between the runner's own clients and servers of
// every kind, and against the Python peers on the loopback interface. And a
// stream socket connects on a stream descriptor, even when a broadcast gave
// it a datagram one first: a port where nothing listens refuses it at once.
#include "Network_TestSupport.h"

#include "Files/Networking/Network_Socket.h"
#include "TestSupport/TestLog.h"
#include "TestSupport/TestScopedValue.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

using namespace nettest;

namespace
{

// Broadcasts of these tests go to the loopback interface only.
struct LoopbackBroadcasts
{
    ScopedValue<std::string> address{g_NetworkSettings.broadcastAddress, "127.0.0.1"};
};

// Each send function once on the socket, to a UDP port of this machine
// that nobody reads: how many of them were not refused.
int SendsTaken(int socket, int udpPort)
{
    const int buffer = MakeBuffer("early");
    const double results[] = {
        Net("network_send_packet", {socket, buffer, 5}).Real(),
        Net("network_send_raw", {socket, buffer, 5}).Real(),
        Net("network_send_udp", {socket, "127.0.0.1", udpPort, buffer, 5}).Real(),
        Net("network_send_udp_raw", {socket, "127.0.0.1", udpPort, buffer, 5}).Real(),
        Net("network_send_broadcast", {socket, udpPort, buffer, 5}).Real(),
    };
    int taken = 0;
    for (const double r : results)
        taken += r >= 0.0 ? 1 : 0;
    return taken;
}

// The runner's own client and server of a kind.
struct Pair
{
    const char* name;
    const char* server; // the builtin that makes the server
    int kind;
    const char* connect; // the builtin that starts the client's connect
    bool url;
};

const Pair kPairs[] = {
    {"tcp with the handshake", "network_create_server", 0, "network_connect_async", false},
    {"ws with the handshake", "network_create_server", 6, "network_connect_async", true},
    {"ws without it", "network_create_server_raw", 6, "network_connect_raw_async", true},
};

class NetworkSendState : public LoopbackSocketsTest
{
protected:

    ScopedValue<NetworkSettings> settings{g_NetworkSettings, g_NetworkSettings};
    LoopbackBroadcasts broadcasts;
    MainLogCapture log;
    int udpPort = FreePort(SOCK_DGRAM);
};

// Between the runner's client and server: at every step until its connect
// event, every send on the client and on the server's connection is refused;
// both connect events come, and each side's first message is the other's
// send after them.
TEST_F(NetworkSendState, EverySendOnAConnectionBeingMadeIsRefusedOnBothSidesAndTheHandshakeCompletes)
{
    for (const Pair& p : kPairs)
    {
        SCOPED_TRACE(p.name);
        NetworkPump pump;
        const int port = FreePort();
        const int server = int(Net(p.server, {p.kind, port, 4}).Real());
        ASSERT_GE(server, 0);
        Net("network_set_config", {1, 1});
        const int client = int(Net("network_create_socket", {p.kind}).Real());
        const std::string host = p.url ? "ws://127.0.0.1:" + std::to_string(port) + "/" : "127.0.0.1";
        ASSERT_EQ(Net(p.connect, {client, host, port}).Real(), double(client));
        int clientTries = 0;
        int connectionTries = 0;
        int taken = 0;
        std::set<int> heard; // the connections whose connect event came
        const auto deadline = TestGuardDeadline(kPeerWaitMs);
        while ((pump.Count(eNetworkEvent_ConnectResult) == 0 || pump.Count(eNetworkEvent_Connect) == 0) &&
               std::chrono::steady_clock::now() < deadline)
        {
            for (const NetEvent& e : pump.OfType(eNetworkEvent_Connect))
                heard.insert(int(e["socket"]));
            if (pump.Count(eNetworkEvent_ConnectResult) == 0)
            {
                taken += SendsTaken(client, udpPort);
                ++clientTries;
            }
            for (int i = 0; i < kNetworkSlots; ++i)
            {
                const NetworkSlot* slot = Network_Slot(i);
                if (slot->inUse && slot->accepted && slot->socket != nullptr && heard.count(i) == 0)
                {
                    taken += SendsTaken(i, udpPort);
                    ++connectionTries;
                }
            }
            pump.AsPump()();
        }
        EXPECT_EQ(taken, 0) << "a send was taken while a connection was being made";
        EXPECT_GT(clientTries, 0);
        EXPECT_GT(connectionTries, 0) << "the server's connection was tried before its connect event";
        ASSERT_EQ(pump.Count(eNetworkEvent_ConnectResult), 1u) << log.Text();
        EXPECT_EQ(pump.OfType(eNetworkEvent_ConnectResult)[0]["succeeded"], 1.0) << log.Text();
        ASSERT_EQ(pump.Count(eNetworkEvent_Connect), 1u) << log.Text();
        const int connection = int(pump.OfType(eNetworkEvent_Connect)[0]["socket"]);
        EXPECT_EQ(Net("network_send_packet", {client, MakeBuffer("from the client"), 15}).Real(),
                  p.url ? 15.0 : 27.0);
        EXPECT_GT(Net("network_send_packet", {connection, MakeBuffer("from the server"), 15}).Real(), 0.0);
        ASSERT_TRUE(pump.WaitEvents(2, eNetworkEvent_Data));
        std::set<std::string> data;
        for (const NetEvent& e : pump.OfType(eNetworkEvent_Data))
            data.insert(std::to_string(int(e["id"])) + " " + e.data);
        EXPECT_EQ(data, (std::set<std::string>{std::to_string(connection) + " from the client",
                                               std::to_string(client) + " from the server"}));
        EXPECT_EQ(log.Text().find("login failed"), std::string::npos) << log.Text();
        EXPECT_EQ(log.Text().find("failed (format mismatch)"), std::string::npos) << log.Text();
        Net("network_destroy", {client});
        Net("network_destroy", {server});
        Net("network_set_config", {1, 0});
    }
}

// Against the Python peers: the runner's client of their servers (the TCP
// handshake, the handshake over WebSocket messages) and the runner's
// servers of their clients. Every send while the runner's side is being
// made is refused; the peer's side of the handshake succeeds and its first
// packet is the game's after the connect event.
struct PeerCase
{
    const char* name;
    bool runnerIsClient;
    bool ws;
};

TEST_F(NetworkSendState, APythonPeersHandshakeSucceedsWhateverTheGameSentMeanwhile)
{
    for (const PeerCase c : {PeerCase{"tcp client", true, false}, PeerCase{"ws client", true, true},
                             PeerCase{"tcp server", false, false}, PeerCase{"ws server", false, true}})
    {
        SCOPED_TRACE(c.name);
        NetworkPump pump;
        std::unique_ptr<TestPeer> peer;
        int socket = -1;
        int server = -1;
        int tries = 0;
        int taken = 0;
        std::string login;
        std::string first;
        const std::string late = "late";
        if (c.runnerIsClient)
        {
            peer = std::make_unique<TestPeer>(
                c.ws ? std::vector<std::string>{TestPeer::Python(), TestPeer::Script("wspeer.py"), "server"}
                     : TxPeerArgs());
            if (!c.ws)
                peer->Send("listen greet framed");
            const int port = peer->WaitForNumber("PORT");
            ASSERT_GT(port, 0) << peer->Transcript();
            Net("network_set_config", {1, 1});
            socket = int(Net("network_create_socket", {c.ws ? 6 : 0}).Real());
            const std::string host = c.ws ? "ws://127.0.0.1:" + std::to_string(port) + "/tx" : "127.0.0.1";
            ASSERT_EQ(Net("network_connect_async", {socket, host, port}).Real(), double(socket));
            const auto deadline = TestGuardDeadline(kPeerWaitMs);
            while (pump.Count(eNetworkEvent_ConnectResult) == 0 &&
                   std::chrono::steady_clock::now() < deadline)
            {
                taken += SendsTaken(socket, udpPort);
                ++tries;
                pump.AsPump()();
            }
            ASSERT_EQ(pump.Count(eNetworkEvent_ConnectResult), 1u) << log.Text() << peer->Transcript();
            EXPECT_EQ(pump.OfType(eNetworkEvent_ConnectResult)[0]["succeeded"], 1.0) << log.Text();
            ASSERT_TRUE(peer->WaitFor(c.ws ? "LOGIN" : "LOGIN 0", &login, kPeerWaitMs, pump.AsPump()));
            EXPECT_GE(Net("network_send_packet", {socket, MakeBuffer(late), 4}).Real(), 4.0);
            ASSERT_TRUE(peer->WaitFor(c.ws ? "GOT /tx" : "PACKET 0", &first, kPeerWaitMs, pump.AsPump()))
                << peer->Transcript();
            EXPECT_EQ(login, c.ws ? "LOGIN ok" : "LOGIN 0 ok");
            EXPECT_EQ(first, c.ws ? "GOT /tx " + Hex(Framed(late)) : "PACKET 0 " + Hex(late));
        }
        else
        {
            const int port = FreePort();
            server = int(Net("network_create_server", {c.ws ? 6 : 0, port, 4}).Real());
            ASSERT_GE(server, 0);
            if (c.ws)
            {
                peer = std::make_unique<TestPeer>(
                    std::vector<std::string>{TestPeer::Python(), TestPeer::Script("wspeer.py"), "client",
                                             "ws://127.0.0.1:" + std::to_string(port) + "/", "tx"});
            }
            else
            {
                peer = std::make_unique<TestPeer>(TxPeerArgs());
                peer->Send("connect " + std::to_string(port) + " greet framed");
            }
            const auto deadline = TestGuardDeadline(kPeerWaitMs);
            while (pump.Count(eNetworkEvent_Connect) == 0 && std::chrono::steady_clock::now() < deadline)
            {
                for (int i = 0; i < kNetworkSlots; ++i)
                {
                    const NetworkSlot* slot = Network_Slot(i);
                    if (slot->inUse && slot->accepted && slot->socket != nullptr)
                    {
                        taken += SendsTaken(i, udpPort);
                        ++tries;
                    }
                }
                pump.AsPump()();
            }
            ASSERT_EQ(pump.Count(eNetworkEvent_Connect), 1u) << log.Text() << peer->Transcript();
            socket = int(pump.OfType(eNetworkEvent_Connect)[0]["socket"]);
            ASSERT_TRUE(peer->WaitFor(c.ws ? "HANDSHAKE" : "HANDSHAKE 0", &login, kPeerWaitMs, pump.AsPump()))
                << peer->Transcript();
            EXPECT_EQ(login, c.ws ? "HANDSHAKE ok" : "HANDSHAKE 0 ok");
            EXPECT_GE(Net("network_send_packet", {socket, MakeBuffer(late), 4}).Real(), 4.0);
            ASSERT_TRUE(peer->WaitFor(c.ws ? "GOT" : "PACKET 0", &first, kPeerWaitMs, pump.AsPump()))
                << peer->Transcript();
            EXPECT_EQ(first, c.ws ? "GOT " + Hex(Framed(late)) : "PACKET 0 " + Hex(late));
        }
        EXPECT_EQ(taken, 0) << "a send was taken while the connection was being made";
        EXPECT_GT(tries, 0);
        Net("network_destroy", {socket});
        if (server >= 0)
            Net("network_destroy", {server});
        Net("network_set_config", {1, 0});
    }
}

// A broadcast on a new stream socket gives it a datagram descriptor; a
// connect afterwards makes a stream one: to a port where nothing listens it
// is refused at once (the synchronous forms -1, the asynchronous ones -1 or
// a failed connect-result event), not "connected" over the datagram
// descriptor or left to its time-out; then the same socket connects to the
// runner's own server of the same kind and its packet arrives.
struct Connect
{
    const char* builtin;
    const char* server;
    bool async;
};

TEST_F(NetworkSendState, AConnectAfterABroadcastIsRefusedAtOnceWhereNothingListens)
{
    const Connect connects[] = {
        {"network_connect_raw", "network_create_server_raw", false},
        {"network_connect", "network_create_server", false},
        {"network_connect_raw_async", "network_create_server_raw", true},
        {"network_connect_async", "network_create_server", true},
    };
    // A failing connect would wait this long for the greeting.
    Net("network_set_config", {0, 20000});
    for (const int kind : {0, 6})
    {
        for (const Connect& c : connects)
        {
            SCOPED_TRACE(std::string(c.builtin) + (kind == 6 ? " of a ws socket" : " of a tcp socket"));
            NetworkPump pump;
            MainLogCapture connectLog;
            const int port = FreePort();
            const int server = int(Net(c.server, {kind, port, 4}).Real());
            ASSERT_GE(server, 0);
            int dead = FreePort();
            while (dead == port)
                dead = FreePort();
            const auto address = [&](int at)
            { return kind == 6 ? "ws://127.0.0.1:" + std::to_string(at) + "/" : std::string("127.0.0.1"); };
            Net("network_set_config", {1, c.async ? 1 : 0});
            const int s = int(Net("network_create_socket", {kind}).Real());
            EXPECT_EQ(Net("network_send_broadcast", {s, udpPort, MakeBuffer("anyone?"), 7}).Real(), 7.0);
            const double refused = Net(c.builtin, {s, address(dead), dead}).Real();
            if (c.async && refused >= 0.0)
            {
                ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_ConnectResult));
                EXPECT_EQ(pump.OfType(eNetworkEvent_ConnectResult)[0]["succeeded"], 0.0) << connectLog.Text();
            }
            else
            {
                EXPECT_EQ(refused, -1.0) << connectLog.Text();
            }
            EXPECT_EQ(connectLog.Text().find("timed out"), std::string::npos) << connectLog.Text();
            pump.events.clear();
            const double connected = Net(c.builtin, {s, address(port), port}).Real();
            EXPECT_EQ(connected, c.async ? double(s) : 0.0) << connectLog.Text();
            if (c.async)
            {
                ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_ConnectResult));
                EXPECT_EQ(pump.OfType(eNetworkEvent_ConnectResult)[0]["succeeded"], 1.0) << connectLog.Text();
            }
            EXPECT_GT(Net("network_send_packet", {s, MakeBuffer("over the stream"), 15}).Real(), 0.0);
            ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_Data)) << connectLog.Text();
            EXPECT_EQ(pump.Data(), std::vector<std::string>{"over the stream"});
            Net("network_destroy", {s});
            Net("network_destroy", {server});
        }
    }
}

} // namespace
