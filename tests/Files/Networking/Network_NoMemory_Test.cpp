// Memory running out while peers' messages come in: the connection whose
// message finds no memory for its receive block is closed, with its
// disconnect event and a line in the log; no error is raised (the network
// step is outside game code, where nothing could catch one), and every
// other connection and the game go on. On the in-memory network, with the
// memory manager's limit standing in for a machine that has no more.
#include "Network_TestSupport.h"

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Networking/Network_Socket.h"
#include "Files/Networking/WebSocket_Client.h"
#include "Platform/MemoryManager.h"
#include "TestSupport/TestLog.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace nettest;

namespace
{

const char kUpgrade[] = "GET /game HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// The bytes of the largest legal message (16 MiB), as the peer sends them:
// one framed packet, or for a WebSocket the packet in fragments of 60,000
// bytes.
std::string LargestMessage(bool webSocket)
{
    std::string payload(size_t(kNetworkMaxMessage) - kPacketHeaderSize, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 13 % 251);
    const std::string packet = Framed(payload);
    if (!webSocket)
        return packet;
    std::string frames;
    constexpr size_t kPiece = 60000;
    for (size_t at = 0; at < packet.size(); at += kPiece)
    {
        const bool first = at == 0;
        const bool last = at + kPiece >= packet.size();
        frames += ClientFrame(uint8_t((last ? 0x80 : 0) | (first ? 0x02 : 0x00)), packet.substr(at, kPiece));
    }
    return frames;
}

class NetworkNoMemory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureNetworkFamily();
        // Init turns the pools on: the tests after these count blocks as
        // the binary left them.
        m_savedPools = MemoryManager::PoolsEnabled();
        MemoryManager::Init(); // the memory manager started, as in a game
        m_saved = MemoryErrorCallback;
        errors = 0;
        MemoryErrorCallback = [](const char* text, int)
        {
            ++errors;
            throw std::runtime_error(text);
        };
    }
    void TearDown() override
    {
        MemoryManager::SetLimit(0);
        MemoryErrorCallback = m_saved;
        MemoryManager::SetPoolsEnabled(m_savedPools);
        Network_Shutdown();
    }

    static int errors;
    InMemoryNetwork network;
    NetworkPump pump;

private:
    void (*m_saved)(const char*, int) = nullptr;
    bool m_savedPools = false;
};

int NetworkNoMemory::errors = 0;

// The connection's two ends: the runner's socket index and the test's
// descriptor.
struct Ends
{
    int socket = -1;
    int peer = -1;
};

// Each kind of connection receives the largest legal message while a
// second one of its kind is idle, and the memory runs out when the message
// is a sixteenth in: the first is closed with its disconnect event and a
// line in the log, nothing is raised, and the second's messages arrive
// intact, before and after the memory comes back.
TEST_F(NetworkNoMemory, AMessageThatFindsNoMemoryClosesItsConnectionOnly)
{
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "a sanitized build has no pools: the step's own small blocks count against the limit that "
                    "stands in for a full machine, where pools serve them";
#endif
    enum Kind
    {
        eFramedServer,
        eWebSocketServer,
        eClientSocket,
    };
    const struct
    {
        const char* what;
        Kind kind;
    } cases[] = {
        {"a framed server's connection", eFramedServer},
        {"a WebSocket server's connection, the message in fragments", eWebSocketServer},
        {"a client socket", eClientSocket},
    };
    uint16_t port = 7840;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Network_Shutdown();
        pump.events.clear();
        ++port;
        const bool webSocket = c.kind == eWebSocketServer;
        Ends ends[2];
        if (c.kind == eClientSocket)
        {
            const int listener = InMemoryEndpoint(eSocketStyle_Stream, port);
            for (Ends& e : ends)
            {
                e.socket = int(Net("network_create_socket", {0}).Real());
                ASSERT_EQ(Net("network_connect_raw", {e.socket, "127.0.0.1", int(port)}).Real(), 0.0);
                e.peer = Sockets().accept(listener, nullptr);
            }
        }
        else
        {
            ASSERT_GE(Net("network_create_server_raw", {webSocket ? 6 : 0, int(port), 4}).Real(), 0.0);
            for (Ends& e : ends)
            {
                e.peer = InMemoryClient(port);
                pump.Step();
                if (webSocket)
                {
                    Sockets().send(e.peer, kUpgrade, strlen(kUpgrade));
                    pump.Step();
                    InMemoryReadAll(e.peer);
                }
                ASSERT_TRUE(pump.WaitEvents(size_t(&e - ends + 1), eNetworkEvent_Connect, 1000));
                e.socket = int(pump.OfType(eNetworkEvent_Connect).back()["socket"]);
            }
        }
        pump.events.clear();
        auto say = [&](const Ends& e, const std::string& text)
        {
            const std::string bytes = webSocket ? ClientFrame(0x82, Framed(text)) : Framed(text);
            Sockets().send(e.peer, bytes.data(), bytes.size());
        };
        const std::string message = LargestMessage(webSocket);
        const size_t first = message.size() / 16;
        Sockets().send(ends[0].peer, message.data(), first);
        for (int step = 0; step < 4; ++step)
            pump.Step();
        say(ends[1], "before");
        pump.Step();
        Sockets().send(ends[0].peer, message.data() + first, message.size() - first);
        MainLogCapture log;
        // Room for a few more megabytes: the message's block, growing as
        // its bytes come, takes more.
        MemoryManager::SetLimit(MemoryManager::TotalAllocated() + (int64_t(6) << 20));
        for (int step = 0; step < 40 && pump.Count(eNetworkEvent_Disconnect) == 0; ++step)
            pump.Step();
        say(ends[1], "while short");
        pump.Step();
        MemoryManager::SetLimit(0);
        say(ends[1], "after");
        pump.Step();
        EXPECT_EQ(errors, 0) << "nothing raised";
        ASSERT_EQ(pump.Count(eNetworkEvent_Disconnect), 1u) << log.Text();
        EXPECT_EQ(pump.OfType(eNetworkEvent_Disconnect)[0]["socket"], double(ends[0].socket));
        EXPECT_NE(log.Text().find("Socket(" + std::to_string(ends[0].socket) +
                                  "): no memory for what 127.0.0.1 sent; the connection is closed\n"),
                  std::string::npos)
            << log.Text();
        EXPECT_EQ(pump.Data(), (std::vector<std::string>{"before", "while short", "after"}));
        for (const NetEvent& e : pump.OfType(eNetworkEvent_Data))
            EXPECT_EQ(e["id"], c.kind == eClientSocket ? double(ends[1].socket) : e["id"]);
        // The peer finds its connection closed.
        char byte;
        EXPECT_EQ(Sockets().recv(ends[0].peer, &byte, 1, false), 0);
    }
}

// A large message assembled in one block is handed to its event's buffer
// whole. When even the buffer's own record finds no memory, the block goes
// back (nothing of the message is kept), and the failure comes back to the
// receive path, which closes the connection as above; nothing is raised.
TEST_F(NetworkNoMemory, AMessageWhoseBufferCannotBeMadeGivesItsBlockBack)
{
    zrSocket s(eSocketType_tcp);
    constexpr size_t kSize = 1 << 20;
    uint8_t* block = static_cast<uint8_t*>(MemAllocNoClear(kSize));
    memset(block, 'm', kSize);
    // Every cell of the record's size class taken, and no new block of
    // cells to be had.
    void* probe = MemAlloc(sizeof(Buffer_Standard));
    const int cell = MemoryManager::PoolCellSize(probe);
    MemFree(probe);
    std::vector<void*> cells;
    cells.reserve(1 << 16);
    MemoryManager::PoolStats stats{};
    // (A sanitized build has no pools: the limit alone refuses the record.)
    while (cell > 0 && MemoryManager::GetPoolStats(cell, &stats) && stats.free > 0)
        cells.push_back(MemAlloc(size_t(cell)));
    const int64_t before = MemoryManager::TotalAllocated();
    MemoryManager::SetLimit(before);
    EXPECT_THROW(s.DeliverMessage(int32_t(kSize), block, block), std::bad_alloc);
    const int64_t after = MemoryManager::TotalAllocated();
    MemoryManager::SetLimit(0);
    for (void* p : cells)
        MemFree(p);
    EXPECT_EQ(errors, 0) << "nothing raised";
    EXPECT_EQ(after, before - int64_t(kSize)) << "the block went back";
    EXPECT_EQ(pump.Count(), 0u);
}

} // namespace
