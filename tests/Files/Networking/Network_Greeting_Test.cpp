// No peer that has not finished its greeting holds a slot of the table for
// ever: a game server's connection that has not answered the greeting (or
// asked for its WebSocket upgrade) within the game's connect time-out of its
// accept is closed, without an event. On the in-memory network under the
// test clock: 63 idle peers of each kind fill the table (the game's next
// socket cannot be made, a newcomer is refused), then at the time-out they
// go, each with a line in the log, and the game's own client of its own
// server is made, greeted and connected.
#include "Network_TestSupport.h"

#include "Files/Networking/Network_Socket.h"
#include "Files/Networking/WebSocket_Client.h"
#include "Platform/Clock/Clock_Test.h"
#include "TestSupport/TestLog.h"
#include "TestSupport/TestScopedValue.h"

#include <gtest/gtest.h>

using namespace nettest;

namespace
{

constexpr uint16_t kPort = 7970;
constexpr int kTimeoutMs = 2000;

// How an idle peer behaves once accepted.
struct Idle
{
    const char* name;
    const char* server; // the builtin that makes the server
    int kind;
    // What the peer sends at once, and what it sends after kLateMs (the
    // time-out still counts from the accept).
    std::string first;
    std::string late;
    const char* line; // what the log says of it
};

constexpr int kLateMs = 1500;

bool Closed(int fd)
{
    InMemoryReadAll(fd);
    char c;
    return Sockets().recv(fd, &c, 1, false) == 0;
}

TEST(NetworkGreeting, IdlePeersLoseTheirSlotsAtTheTimeOutAndTheGameConnectsAfterThem)
{
    EnsureNetworkFamily();
    ScopedValue<NetworkSettings> settings{g_NetworkSettings, g_NetworkSettings};
    const std::string answer = HandshakeAnswer();
    const Idle idles[] = {
        {"a tcp peer that never answers", "network_create_server", 0, "", "", "did not answer the greeting"},
        {"a tcp peer whose answer stops halfway", "network_create_server", 0, answer.substr(0, 7), "",
         "did not answer the greeting"},
        {"a ws peer that never asks for its upgrade", "network_create_server", 6, "", "",
         "did not ask for its WebSocket upgrade"},
        {"a ws peer whose request never ends", "network_create_server", 6, "GET / HTTP/1.1\r\nHost: x\r\n",
         "Upgrade: websocket\r\n", "did not ask for its WebSocket upgrade"},
        {"a ws peer upgraded late that never answers", "network_create_server", 6, "", UpgradeRequest(),
         "did not answer the greeting"},
        {"a peer of a raw ws server that never asks for its upgrade", "network_create_server_raw", 6, "", "",
         "did not ask for its WebSocket upgrade"},
    };
    for (const Idle& idle : idles)
    {
        SCOPED_TRACE(idle.name);
        InMemoryNetwork network;
        TestClockScope clock;
        NetworkPump pump;
        MainLogCapture log;
        Net("network_set_config", {0, kTimeoutMs});
        const int server = int(Net(idle.server, {idle.kind, int(kPort), 100}).Real());
        ASSERT_GE(server, 0);
        std::vector<int> peers;
        for (int i = 0; i < kNetworkSlots - 1; ++i)
        {
            const int fd = InMemoryClient(kPort);
            ASSERT_GE(fd, 0);
            pump.Step();
            if (!idle.first.empty())
                Sockets().send(fd, idle.first.data(), idle.first.size());
            peers.push_back(fd);
        }
        pump.Step();
        ASSERT_EQ(Network_Slot(server)->server->m_numClients, kNetworkSlots - 1);
        EXPECT_EQ(NetError("network_create_socket", {0}), "Cannot allocate any more sockets");
        const int refused = InMemoryClient(kPort);
        pump.Step();
        EXPECT_EQ(InMemoryReadAll(refused), "TX:BYE");

        TestClock_Advance(int64_t(kLateMs) * 1000);
        pump.Step();
        if (!idle.late.empty())
        {
            for (const int fd : peers)
                Sockets().send(fd, idle.late.data(), idle.late.size());
            pump.Step();
        }
        // Just within the time-out: every one still holds its slot.
        TestClock_Advance(int64_t(kTimeoutMs - kLateMs) * 1000);
        pump.Step();
        EXPECT_EQ(Network_Slot(server)->server->m_numClients, kNetworkSlots - 1);
        TestClock_Advance(1000);
        pump.Step();
        EXPECT_EQ(Network_Slot(server)->server->m_numClients, 0);
        int closed = 0;
        for (const int fd : peers)
            closed += Closed(fd) ? 1 : 0;
        EXPECT_EQ(closed, kNetworkSlots - 1);
        EXPECT_EQ(
            Occurrences(log.Text(), std::string(idle.line) + " within 2000 ms; the connection is closed"),
            size_t(kNetworkSlots - 1))
            << log.Text().substr(0, 2000);
        EXPECT_TRUE(pump.events.empty()) << "idle peers raise no event";

        // The game's own client of its server: made, greeted, connected.
        Net("network_set_config", {1, 1});
        const int client = int(Net("network_create_socket", {idle.kind}).Real());
        ASSERT_GE(client, 0);
        const bool raw = std::string(idle.server) == "network_create_server_raw";
        const std::string host =
            idle.kind == 6 ? "ws://127.0.0.1:" + std::to_string(kPort) + "/" : "127.0.0.1";
        EXPECT_EQ(Net(raw ? "network_connect_raw_async" : "network_connect_async", {client, host, int(kPort)})
                      .Real(),
                  double(client));
        ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_ConnectResult)) << log.Text().substr(0, 2000);
        EXPECT_EQ(pump.OfType(eNetworkEvent_ConnectResult)[0]["succeeded"], 1.0);
        ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_Connect));
        Net("network_set_config", {1, 0});
        for (const int fd : peers)
            Sockets().close(fd);
        Sockets().close(refused);
    }
}

} // namespace
