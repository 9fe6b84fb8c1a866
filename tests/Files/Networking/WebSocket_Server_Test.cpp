// The WebSocket side of servers: the upgrade request and each way it can be
// refused, frames from clients (masked, in pieces, fragmented, pings,
// unknown opcodes, closes), on the in-memory network with the test writing
// the client's bytes; then the websockets client on the loopback interface
// against raw and handshaking WebSocket servers.
#include "Network_TestSupport.h"

#include "Files/Networking/Network_Server.h"
#include "Files/Networking/Network_Socket.h"
#include "Files/Networking/Sockets/Sockets.h"
#include "Files/Networking/WebSocket_Client.h"
#include "TestSupport/TestLog.h"

#include <gtest/gtest.h>

using namespace nettest;

namespace
{

class WebSocketServerSide : public ::testing::Test
{
protected:
    void SetUp() override { EnsureNetworkFamily(); }

    // A server of kind 6 on port 7500 and a client of the in-memory network
    // connected to it and accepted.
    void Start(bool raw)
    {
        server = int(Net(raw ? "network_create_server_raw" : "network_create_server", {6, 7500, 8}).Real());
        ASSERT_GE(server, 0);
        client = Sockets().open(eSocketFamily_IPv4, eSocketStyle_Stream);
        SocketAddress to;
        to.FromText("127.0.0.1");
        to.port = 7500;
        ASSERT_EQ(Sockets().connect(client, to), 0);
        pump.Step();
        ASSERT_EQ(Network_Slot(server)->server->m_numClients, 1);
    }

    void Write(const std::string& bytes)
    {
        Sockets().send(client, bytes.data(), bytes.size());
        pump.Step();
    }

    std::string Read() { return InMemoryReadAll(client); }

    bool ClientClosed()
    {
        char c;
        return Sockets().recv(client, &c, 1, true) == 0;
    }

    InMemoryNetwork network;
    NetworkPump pump;
    int server = -1;
    int client = -1;
};

TEST_F(WebSocketServerSide, UpgradeRequestsAreAnsweredOrRefusedWithoutAnEvent)
{
    struct Case
    {
        const char* what;
        std::string request;
        const char* refusal; // null: accepted
    };
    const std::vector<Case> cases = {
        {"plain", UpgradeRequest(), nullptr},
        {"keep-alive and Upgrade", UpgradeRequest("keep-alive, Upgrade"), nullptr},
        {"in lower case", UpgradeRequest("upgrade"), "'Connection' does not contain 'Upgrade'"},
        {"another protocol", UpgradeRequest("Upgrade", "h2c"), "'Upgrade' is not 'websocket'"},
        {"no key", UpgradeRequest("Upgrade", "websocket", false), "'Sec-WebSocket-Key' was not sent"},
        {"no Connection", UpgradeRequest(""), "'Connection' was not sent"},
        {"no Upgrade", UpgradeRequest("Upgrade", ""), "'Upgrade' was not sent"},
        {"not HTTP", "POST /game HTTP/1.1\r\n\r\n", "first packet isn't a HTTP request"},
    };
    for (const Case& c : cases)
    {
        Network_Shutdown();
        pump.events.clear();
        MainLogCapture log;
        Start(true);
        Write(c.request);
        const std::string answer = Read();
        if (c.refusal == nullptr)
        {
            EXPECT_EQ(answer, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                              "Upgrade\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n")
                << c.what;
            EXPECT_EQ(pump.Count(eNetworkEvent_Connect), 1u) << c.what;
            EXPECT_NE(log.Text().find("WebSocket handshake completed, switching to WS protocol."),
                      std::string::npos);
        }
        else
        {
            EXPECT_EQ(answer, "") << c.what;
            EXPECT_TRUE(ClientClosed()) << c.what;
            EXPECT_EQ(pump.Count(), 0u) << c.what;
            EXPECT_NE(log.Text().find(std::string("WS handshake failed (") + c.refusal + ")."),
                      std::string::npos)
                << c.what << "\n"
                << log.Text();
            EXPECT_EQ(Network_Slot(server)->server->m_numClients, 0) << c.what;
        }
    }
}

TEST_F(WebSocketServerSide, ARequestThatIsNotHttpIsLoggedByteByByte)
{
    MainLogCapture log;
    Start(true);
    Write(std::string("PUT\x01\x02", 5));
    EXPECT_NE(log.Text().find("Request data: P U T 01 02\n"), std::string::npos) << log.Text();
}

TEST_F(WebSocketServerSide, ARequestInPiecesIsAnsweredOnceWhole)
{
    Start(true);
    const std::string request = UpgradeRequest();
    Write(request.substr(0, 10));
    Write(request.substr(10, 40));
    EXPECT_EQ(Read(), "");
    Write(request.substr(50) + ClientFrame(0x82, "right behind"));
    EXPECT_EQ(Read().substr(0, 34), "HTTP/1.1 101 Switching Protocols\r\n");
    EXPECT_EQ(pump.Data(), std::vector<std::string>{"right behind"});
}

TEST_F(WebSocketServerSide, FramesFromTheClientBecomeMessages)
{
    MainLogCapture log;
    Start(true);
    Write(UpgradeRequest());
    Read();
    const std::string frames = ClientFrame(0x82, "binary") + ClientFrame(0x81, "text") +
                               ClientFrame(0x02, "frag") + ClientFrame(0x00, "men") +
                               ClientFrame(0x80, "ted") + ClientFrame(0x82, std::string(300, 'L')) +
                               ClientFrame(0x82, Framed("packet"));
    for (char c : frames)
        Write(std::string(1, c));
    EXPECT_EQ(pump.Data(),
              (std::vector<std::string>{"binary", "text", "fragmented", std::string(300, 'L'), "packet"}));
    const int connection = int(pump.OfType(eNetworkEvent_Connect)[0]["socket"]);
    for (const NetEvent& e : pump.OfType(eNetworkEvent_Data))
        EXPECT_EQ(e["id"], connection);

    // A ping is answered at once with its payload; the server's frames are not masked.
    Write(ClientFrame(0x89, "alive?"));
    EXPECT_EQ(Read(), std::string("\x8a\x06"
                                  "alive?",
                                  8));
    EXPECT_EQ(Net("network_send_raw", {connection, MakeBuffer("down"), 4}).Real(), 4.0);
    EXPECT_EQ(Read(), std::string("\x82\x04"
                                  "down",
                                  6));
    EXPECT_EQ(Net("network_send_packet", {connection, MakeBuffer("pk"), 2}).Real(), 2.0);
    EXPECT_EQ(Read(), std::string("\x82\x0e", 2) + Framed("pk"));

    // An unknown opcode drops the rest of what came with it.
    Write(ClientFrame(0x83, "?") + ClientFrame(0x82, "lost"));
    EXPECT_NE(log.Text().find("Unknown WebSocket opcode 3 (header is 0x83, length is 17)"), std::string::npos)
        << log.Text();
    EXPECT_EQ(pump.Data().size(), 5u);

    // A close frame is logged and answered with its status code, and the
    // connection ends with its disconnect event.
    Write(ClientFrame(0x88, std::string("\x03\xe9", 2)));
    EXPECT_NE(log.Text().find("Connection closed, error code 1001."), std::string::npos) << log.Text();
    EXPECT_EQ(Read(), std::string("\x88\x02\x03\xe9", 4));
    EXPECT_TRUE(ClientClosed());
    EXPECT_EQ(pump.Count(eNetworkEvent_Disconnect), 1u);
    Sockets().close(client);
    pump.Step();
    EXPECT_EQ(pump.Count(eNetworkEvent_Disconnect), 1u);
}

// Every close is answered with the status code it carried (a reason is not
// sent back; no code, no payload) before the connection ends; a close on a
// connection of a handshaking server that has not logged in yet raises no
// event.
TEST_F(WebSocketServerSide, ACloseIsAnsweredWithItsStatusCodeThenTheConnectionEnds)
{
    struct Case
    {
        const char* what;
        bool raw;
        std::string payload;
        std::string answer;
        size_t disconnects;
    };
    const Case cases[] = {
        {"a code", true, std::string("\x0f\xa1", 2), std::string("\x88\x02\x0f\xa1", 4), 1},
        {"a code and a reason", true, std::string("\x03\xe8", 2) + "bye", std::string("\x88\x02\x03\xe8", 4), 1},
        {"no code", true, "", std::string("\x88\x00", 2), 1},
        {"before the login", false, std::string("\x03\xe8", 2), std::string("\x88\x02\x03\xe8", 4), 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        InMemoryNetwork scope;
        pump.events.clear();
        Start(c.raw);
        Write(UpgradeRequest());
        Read();
        Write(ClientFrame(0x88, c.payload));
        EXPECT_EQ(Read(), c.answer);
        EXPECT_TRUE(ClientClosed());
        EXPECT_EQ(pump.Count(eNetworkEvent_Disconnect), c.disconnects);
        EXPECT_EQ(Network_Slot(server)->server->m_numClients, 0);
    }
}

// A client floods pings (each followed by a pong of its own), then sends a
// message, a message of one-byte fragments and a last message, all at once.
// Every frame counts against what a step parses, so the flood takes a step
// for each frame budget of it; each step answers only the newest ping it
// read, with one pong; the messages come whole and in order.
TEST_F(WebSocketServerSide, PingsAndFragmentsAreParsedAShareAStepWithOnePongAStep)
{
    Start(true);
    Write(UpgradeRequest());
    Read();
    constexpr uint32_t kPings = uint32_t(kStepFrameBudget);
    constexpr size_t kFragments = size_t(kStepFrameBudget) / 2;
    std::string flood;
    for (uint32_t i = 0; i < kPings; ++i)
        flood += ClientFrame(0x89, Words({i})) + ClientFrame(0x8A, "");
    flood += ClientFrame(0x82, "after the pings");
    std::string fragmented;
    for (size_t i = 0; i < kFragments; ++i)
    {
        fragmented += char('a' + i % 26);
        flood += ClientFrame(i == 0 ? 0x02 : (i + 1 == kFragments ? 0x80 : 0x00), fragmented.substr(i));
    }
    flood += ClientFrame(0x82, "after");
    ASSERT_EQ(Sockets().send(client, flood.data(), flood.size()), int64_t(flood.size()));
    constexpr size_t kFrames = 2 * size_t(kPings) + kFragments + 2;
    int steps = 0;
    uint32_t answered = 0;
    while (pump.Count(eNetworkEvent_Data) < 3 && steps < 100)
    {
        pump.Step();
        ++steps;
        const std::string pong = Read();
        if (pong.empty())
            continue;
        ASSERT_EQ(pong.size(), 6u) << "one pong, step " << steps;
        ASSERT_EQ(pong.substr(0, 2), std::string("\x8a\x04", 2));
        answered = Network_ReadU32(reinterpret_cast<const uint8_t*>(pong.data()) + 2);
        // Ping n is the (2n + 1)th frame.
        EXPECT_LE(2 * size_t(answered) + 1, size_t(steps) * kStepFrameBudget) << "step " << steps;
    }
    EXPECT_EQ(answered, kPings - 1) << "the newest ping is answered";
    EXPECT_GE(size_t(steps), kFrames / kStepFrameBudget) << "a step parses at most its frame budget";
    const std::vector<std::string> data = pump.Data();
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0], "after the pings");
    EXPECT_TRUE(data[1] == fragmented) << data[1].size() << " bytes";
    EXPECT_EQ(data[2], "after");
}

// A message whose packet header announces more than the message holds can
// never be completed (what follows is a message of its own): it is dropped
// with a line in the log, and the next message arrives intact. A message
// holding a whole packet and then such a one gives the whole one.
TEST_F(WebSocketServerSide, AMessageHoldingLessThanItsHeaderAnnouncesIsDroppedAndTheNextArrives)
{
    Start(true);
    Write(UpgradeRequest());
    Read();
    pump.events.clear();
    MainLogCapture log;
    Write(ClientFrame(0x82, Words({0xDEADC0DE, 12, 100}) + "short"));
    Write(ClientFrame(0x82, Framed("next")));
    Write(ClientFrame(0x82, Framed("whole") + Words({0xDEADC0DE, 12, 50}) + "cut"));
    Write(ClientFrame(0x82, Framed("last")));
    EXPECT_EQ(pump.Data(), (std::vector<std::string>{"next", "whole", "last"}));
    const std::string line = "Got a WebSocket message, but UnpackTXD() didn't like it, dropping!\n";
    EXPECT_EQ(log.Text(), line + line);
}

TEST_F(WebSocketServerSide, AnOversizedFrameEndsTheConnection)
{
    Start(true);
    Write(UpgradeRequest());
    Read();
    Write(std::string("\x82\xff\x00\x00\x00\x01\x00\x00\x00\x00", 10) + "keyk");
    EXPECT_EQ(pump.Count(eNetworkEvent_Disconnect), 1u);
    EXPECT_TRUE(ClientClosed());
}

TEST_F(WebSocketServerSide, AHandshakingServerGreetsOverWebSocketAfterTheUpgrade)
{
    Start(false);
    Write(UpgradeRequest());
    const std::string answer = Read();
    const size_t head = answer.find("\r\n\r\n") + 4;
    EXPECT_EQ(answer.substr(head), std::string("\x82\x12", 2) + std::string("TX:Orveld-Connect\0", 18));
    EXPECT_EQ(pump.Count(), 0u);
    Write(ClientFrame(0x82, Words({0x7C5E1A39, 0x2B90D46F, 16, 0})));
    EXPECT_EQ(Read(), std::string("\x82\x0c", 2) + Words({0x61E3B70C, 0x0F4D925A, 12}));
    EXPECT_EQ(pump.Count(eNetworkEvent_Connect), 1u);
}

// The websockets client against the runner's WebSocket servers.
class WebSocketServerLoopback : public ::testing::Test
{
protected:
    void SetUp() override { EnsureNetworkFamily(); }
    void TearDown() override { Network_Shutdown(); }

    int Port() { return FreePort(); }
    std::unique_ptr<TestPeer> Client(int port, const std::string& scenario)
    {
        return std::make_unique<TestPeer>(
            std::vector<std::string>{TestPeer::Python(), TestPeer::Script("wspeer.py"), "client",
                                     "ws://127.0.0.1:" + std::to_string(port) + "/", scenario});
    }

    NetworkPump pump;
};

TEST_F(WebSocketServerLoopback, ARawServerTakesMessagesFragmentsAndPings)
{
    const int port = Port();
    const int server = int(Net("network_create_server_raw", {6, port, 4}).Real());
    ASSERT_GE(server, 0);
    auto client = Client(port, "raw");
    ASSERT_TRUE(client->WaitFor("PONG ok", nullptr, kPeerWaitMs, pump.AsPump())) << client->Transcript();
    ASSERT_TRUE(pump.WaitEvents(3, eNetworkEvent_Data));
    EXPECT_EQ(pump.Data(), (std::vector<std::string>{"binary hello", "text hello", "in three pieces"}));
    const int connection = int(pump.OfType(eNetworkEvent_Connect)[0]["socket"]);
    Net("network_send_raw", {connection, MakeBuffer("to the client"), 13});
    ASSERT_TRUE(client->WaitFor("GOT " + Hex("to the client"), nullptr, kPeerWaitMs, pump.AsPump()));
    Net("network_send_raw", {connection, MakeBuffer("close"), 5});
    ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_Disconnect)) << client->Transcript();
    EXPECT_EQ(pump.OfType(eNetworkEvent_Disconnect)[0]["socket"], connection);
}

TEST_F(WebSocketServerLoopback, AHandshakingServerConnectsTheClientAfterItsAnswer)
{
    const int port = Port();
    ASSERT_GE(Net("network_create_server", {6, port, 4}).Real(), 0.0);
    auto client = Client(port, "tx");
    ASSERT_TRUE(client->WaitFor("HANDSHAKE ok", nullptr, kPeerWaitMs, pump.AsPump())) << client->Transcript();
    ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_Data));
    EXPECT_EQ(pump.Count(eNetworkEvent_Connect), 1u);
    EXPECT_EQ(pump.Data()[0], "from the client");
    const int connection = int(pump.OfType(eNetworkEvent_Connect)[0]["socket"]);
    Net("network_send_packet", {connection, MakeBuffer("welcome"), 7});
    ASSERT_TRUE(client->WaitFor("GOT " + Hex(Framed("welcome")), nullptr, kPeerWaitMs, pump.AsPump()));
}

} // namespace
