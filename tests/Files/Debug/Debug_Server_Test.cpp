// Where the debug server listens and whom it lets in, on the in-memory
// network: the loopback interface only, and, when the tool's address is off
// this machine, that peer alone (here another loopback address stands for
// it); every other peer is refused with one line. A debugger that stops
// reading its replies is disconnected once its send queue is full, and one
// whose bytes make no debugger packet once it has been silent for the
// handshake's time-out.
#include "../Networking/Network_TestSupport.h"

#include "Files/Code/Code_VMGameData.h"
#include "Files/Debug/Debug_Main.h"
#include "Files/Networking/Network_Main.h"
#include "Files/Networking/Network_Server.h"
#include "Files/Networking/Network_Socket.h"
#include "Files/Networking/Sockets/Sockets.h"
#include "Files/Networking/Sockets/Sockets_Test.h"
#include "Files/Run/Run_Main.h"
#include "Files/Support/Support_Settings.h"
#include "Platform/Clock/Clock_Test.h"
#include "Platform/MemoryManager.h"
#include "TestSupport/TestLog.h"
#include "TestSupport/TestPeer.h"
#include "TestSupport/TestWait.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <vector>

namespace
{

constexpr uint16_t kPort = 6502;

// A client connected to the server's port from the loopback interface;
// the greeting it read (empty when the server sent none).
std::string ConnectAndRead(zrServer& server)
{
    const int fd = Sockets().open(eSocketFamily_IPv4, eSocketStyle_Stream);
    SocketAddress to;
    to.FromText("127.0.0.1");
    to.port = kPort;
    Sockets().connect(fd, to);
    server.Process();
    char bytes[64] = {};
    const int64_t got = Sockets().recv(fd, bytes, sizeof bytes, false);
    Sockets().close(fd);
    return got > 0 ? std::string(bytes, size_t(got)) : std::string();
}

// A client of the in-memory network that connects to the debug server and
// answers its greeting: its descriptor once the server has attached it as
// the debugger and the greeting and the confirmation have been read, or -1.
int AttachDebugger()
{
    const int fd = nettest::InMemoryClient(kPort);
    if (fd < 0)
        return -1;
    Debug_ProcessServer();
    const std::string answer = nettest::HandshakeAnswer();
    Sockets().send(fd, answer.data(), answer.size());
    Debug_ProcessServer();
    const std::string got = nettest::InMemoryReadAll(fd);
    return Debug_IsConnected() && got.size() == size_t(kHandshakeGreetingSize) + 12 ? fd : -1;
}

// The debug server of a version-2 game on the in-memory network, opened on
// kPort with the settings as they are; closed when the scope ends.
struct InMemoryDebugServer
{
    TestSocketsScope sockets;
    InMemoryDebugServer()
    {
        g_Settings.header.info.debuggerPort = kPort;
        g_GameFile.version2Mode = true;
        Debug_StartServer();
    }
    ~InMemoryDebugServer()
    {
        DebugServer_Destroy();
        g_GameFile.version2Mode = false;
    }
};

} // namespace

TEST(DebugServer, ListensOnTheLoopbackInterface)
{
    // The real socket layer: the address the listening socket is bound to.
    zrServer server(false);
    server.m_loopbackOnly = true;
    ASSERT_EQ(server.Create(0, TestPeer::FreePort(SOCK_STREAM), 1, true), 0);
    SocketAddress bound;
    ASSERT_EQ(Sockets().localAddress(server.m_listen->m_fd, &bound), 0);
    char text[64] = {};
    ASSERT_TRUE(bound.ToText(text, sizeof text));
    EXPECT_STREQ(text, "127.0.0.1");
}

TEST(DebugServer, TakesOnlyTheNamedPeerWhenOneIsNamed)
{
    TestSocketsScope sockets;
    {
        zrServer server(false);
        server.m_loopbackOnly = true;
        ASSERT_EQ(server.Create(0, kPort, 1, true), 0);
        // Anyone on this machine may connect: the greeting comes.
        EXPECT_EQ(ConnectAndRead(server).substr(0, 17), "TX:Orveld-Connect");
        EXPECT_EQ(server.m_numClients, 1);
    }
    {
        zrServer server(false);
        server.m_onlyPeer = "127.0.0.9";
        ASSERT_EQ(server.Create(0, kPort, 1, true), 0);
        MainLogCapture log;
        EXPECT_EQ(ConnectAndRead(server), "");
        EXPECT_EQ(server.m_numClients, 0);
        EXPECT_NE(log.Text().find("Refused a connection from 127.0.0.1: only 127.0.0.9 may connect\n"),
                  std::string::npos)
            << log.Text();
    }
}

TEST(DebugServer, TheDebuggerThreadServesTheClientWhileTheMainThreadWaits)
{
    // As while a blocking dialog keeps the main loop from running: only the
    // "Debugger Thread" serves the connection.
    const int port = TestPeer::FreePort(SOCK_STREAM);
    g_Settings.header.info.debuggerPort = uint32_t(port);
    // The client is a real process on the real clock: its answer to the
    // greeting may come late on a loaded machine, and only a hang is late.
    g_Settings.optionsIni.debuggerHandshakeTimeoutMs = TestGuard().count();
    g_GameFile.version2Mode = true;
    Debug_StartServer();
    ASSERT_TRUE(Debug_ServerExists());
    TestPeer client({TestPeer::Python(), TestPeer::Script("txdebug.py")});
    ASSERT_TRUE(client.Started());
    Debug_StartThread();
    client.Send("connect " + std::to_string(port));
    EXPECT_TRUE(client.WaitFor("CONNECTED ok", nullptr, 20000)) << client.Transcript();
    client.Send("ping");
    std::string line;
    EXPECT_TRUE(client.WaitFor("REPLY ", &line, 20000)) << client.Transcript();
    EXPECT_EQ(line, "REPLY {\"bytes\": 16, \"command\": 15, \"word\": 4294967295}");
    client.Send("status 0");
    EXPECT_TRUE(client.WaitFor("REPLY ", &line, 20000)) << client.Transcript();
    EXPECT_NE(line.find("\"paused\": 0"), std::string::npos) << line;
    Debug_StopThread();
    EXPECT_TRUE(Debug_IsConnected());
    client.CloseInput();
    DebugServer_Destroy();
    g_GameFile.version2Mode = false;
}

TEST(DebugServer, ADebuggerThatStopsReadingItsRepliesIsDisconnectedInsteadOfWaitedFor)
{
    // Replies the kernel does not take wait whole in the connection's queue;
    // once the queue may take no more, leaving a reply out would leave the
    // tool waiting for ever, so the connection ends and the game runs on.
    MainLogCapture log;
    g_Settings.optionsIni.socketSendQueueBytes = 64;
    const InMemoryDebugServer server;
    ASSERT_TRUE(Debug_ServerExists());
    const int fd = AttachDebugger();
    ASSERT_GE(fd, 0);
    char bytes[64];
    // The kernel holds 100 bytes of replies, the queue 64.
    TestSockets_SetBufferLimit(100);
    const std::string ping = nettest::Words({kDebugPacketMagic, kDebugPacketHeaderSize, 16, 15});
    int sent = 0;
    for (; sent < 40 && Debug_IsConnected(); ++sent)
    {
        Sockets().send(fd, ping.data(), ping.size());
        Debug_ProcessServer();
    }
    EXPECT_FALSE(Debug_IsConnected());
    EXPECT_GT(sent, 8);
    EXPECT_NE(log.Text().find("Debugger disconnected"), std::string::npos) << log.Text();
    std::string received;
    int64_t n;
    while ((n = Sockets().recv(fd, bytes, sizeof bytes, false)) > 0)
        received.append(bytes, size_t(n));
    EXPECT_EQ(n, 0) << "the connection is closed";
    ASSERT_GE(received.size(), 96u);
    const std::string reply = nettest::Words({kDebugPacketMagic, 16, 15, 0xFFFFFFFF});
    for (size_t at = 0; at + 16 <= received.size(); at += 16)
        EXPECT_EQ(received.substr(at, 16), reply) << at;
}

namespace
{

using nettest::Words;

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

// Past the handshake, the debugger's one place is kept by a connection
// whose bytes wait to make a debugger packet only while they keep coming:
// one that has sent nothing for the handshake's time-out (5 s here) after
// garbage, or in the middle of a packet, is closed with one line and goes
// as a disconnected debugger. A packet that comes slowly (100 KB over 7 s)
// is answered and keeps its connection, and so does a client that sends
// nothing at all.
TEST(DebugServer, ADebuggerWhoseBytesMakeNoPacketIsClosedOnlyAfterItFellSilent)
{
    TestClockScope clock;
    MainLogCapture log;
    const InMemoryDebugServer server;
    ASSERT_TRUE(Debug_ServerExists());
    const std::string ping = Words({kDebugPacketMagic, kDebugPacketHeaderSize, 16, 15});
    const std::string reply = Words({kDebugPacketMagic, 16, 15, 0xFFFFFFFF});
    const std::string large = Words({kDebugPacketMagic, kDebugPacketHeaderSize, 100 * 1024, 15}) +
                              std::string(100 * 1024 - 16, '\x07');
    // Pieces sent one after another, each after its wait (ms of the test
    // clock), then 5.5 s more.
    struct Piece
    {
        int64_t afterMs;
        std::string bytes;
    };
    auto slowly = [&](const std::string& packet, int pieces, int64_t everyMs)
    {
        std::vector<Piece> out;
        const size_t size = (packet.size() + size_t(pieces) - 1) / size_t(pieces);
        for (size_t at = 0; at < packet.size(); at += size)
            out.push_back({at == 0 ? 0 : everyMs, packet.substr(at, size)});
        return out;
    };
    const struct
    {
        const char* what;
        std::vector<Piece> pieces;
        bool kept;
        size_t replies;
    } cases[] = {
        {"garbage", {{0, "\x13\x37garbage after the handshake"}}, false, 0},
        {"a header that never gets its body", {{0, ping.substr(0, 12)}}, false, 0},
        {"garbage, then a packet 4 s later", {{0, "garbage"}, {4000, ping}}, true, 1},
        {"a packet in two pieces 4 s apart", {{0, ping.substr(0, 6)}, {4000, ping.substr(6)}}, true, 1},
        {"100 KB over 7 s", slowly(large, 15, 500), true, 1},
        {"a packet that stops half-way", slowly(large.substr(0, 50 * 1024), 8, 500), false, 0},
        {"nothing at all", {}, true, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const size_t lines = Occurrences(log.Text(), "sent no debugger packet within 5000 ms");
        const int fd = AttachDebugger();
        ASSERT_GE(fd, 0);
        for (const Piece& piece : c.pieces)
        {
            for (int64_t waited = 0; waited < piece.afterMs; waited += 100)
            {
                TestClock_Advance(100 * 1000);
                Debug_ProcessServer();
            }
            ASSERT_EQ(Sockets().send(fd, piece.bytes.data(), piece.bytes.size()),
                      int64_t(piece.bytes.size()));
            Debug_ProcessServer();
            ASSERT_TRUE(Debug_IsConnected()) << "while bytes keep coming";
        }
        for (int waited = 0; waited < 5500; waited += 100)
        {
            TestClock_Advance(100 * 1000);
            Debug_ProcessServer();
        }
        EXPECT_EQ(Debug_IsConnected(), c.kept);
        EXPECT_EQ(Occurrences(log.Text(), "sent no debugger packet within 5000 ms"), lines + (c.kept ? 0 : 1))
            << log.Text();
        std::string received;
        char byte;
        int64_t n;
        while ((n = Sockets().recv(fd, &byte, 1, false)) > 0)
            received += byte;
        EXPECT_EQ(received.size(), c.replies * reply.size());
        if (c.replies > 0)
        {
            EXPECT_EQ(received.substr(0, reply.size()), reply);
        }
        if (!c.kept)
        {
            EXPECT_EQ(n, 0) << "the connection is closed";
        }
        Sockets().close(fd);
        Debug_ProcessServer();
        Debug_ProcessServer();
        ASSERT_FALSE(Debug_IsConnected());
    }
}

// The time-outs judge what the client sent, not when the runner came back
// to read it: an answer to the greeting, or the rest of a packet, that came
// within the time-out and waits unread when the runner's next pass comes
// long after is served, and the client keeps its place.
TEST(DebugServer, BytesThatCameWithinTheTimeOutAreServedHoweverLateTheRunnerReadsThem)
{
    TestClockScope clock;
    MainLogCapture log;
    const InMemoryDebugServer server;
    ASSERT_TRUE(Debug_ServerExists());
    const int fd = nettest::InMemoryClient(kPort);
    ASSERT_GE(fd, 0);
    Debug_ProcessServer();
    const std::string answer = nettest::HandshakeAnswer();
    Sockets().send(fd, answer.data(), answer.size());
    TestClock_Advance(int64_t(6) * 1000 * 1000);
    Debug_ProcessServer();
    EXPECT_TRUE(Debug_IsConnected()) << log.Text();
    const std::string ping = Words({kDebugPacketMagic, kDebugPacketHeaderSize, 16, 15});
    Sockets().send(fd, ping.data(), 6);
    Debug_ProcessServer();
    Sockets().send(fd, ping.data() + 6, ping.size() - 6);
    TestClock_Advance(int64_t(6) * 1000 * 1000);
    Debug_ProcessServer();
    EXPECT_TRUE(Debug_IsConnected()) << log.Text();
    EXPECT_EQ(nettest::InMemoryReadAll(fd), std::string(kHandshakeGreeting, size_t(kHandshakeGreetingSize)) +
                                                nettest::HandshakeConfirmation() +
                                                Words({kDebugPacketMagic, 16, 15, 0xFFFFFFFF}));
    EXPECT_EQ(log.Text().find("within 5000 ms"), std::string::npos) << log.Text();
    Sockets().close(fd);
    Debug_ProcessServer();
    EXPECT_FALSE(Debug_IsConnected());
}

// The debug server's one place, when a client connects just as the last one
// left: the close and the connect are both waiting when the server's pass
// comes. The client that left is served to its end first (what it sent
// before leaving included, its breakpoints and pause gone with it), and the
// newcomer is greeted and attached. While the last client stays, connected
// or still greeted, a newcomer is refused with the farewell and the one
// there keeps being served.
TEST(DebugServer, AClientThatComesAsTheLastOneLeavesIsServedAndOneThatComesWhileItStaysIsRefused)
{
    MainLogCapture log;
    const InMemoryDebugServer server;
    ASSERT_TRUE(Debug_ServerExists());
    const std::string greeting(kHandshakeGreeting, size_t(kHandshakeGreetingSize));
    const std::string ping = Words({kDebugPacketMagic, kDebugPacketHeaderSize, 16, 15});
    const std::string reply = Words({kDebugPacketMagic, 16, 15, 0xFFFFFFFF});
    const std::string pause = Words({kDebugPacketMagic, kDebugPacketHeaderSize, 16, 3});
    const std::string noBreakpoints = Words({kDebugPacketMagic, kDebugPacketHeaderSize, 20, 9, 0});
    const struct
    {
        const char* what;
        bool attached;     // the last client answered the greeting
        std::string sends; // what it sends just before the newcomer comes
        bool leaves;       // and then it closes
    } cases[] = {
        {"an attached debugger leaves", true, "", true},
        {"an attached debugger pauses the game and leaves", true, pause, true},
        {"an attached debugger sends its breakpoints and leaves", true, noBreakpoints, true},
        {"an attached debugger sends half a packet and leaves", true, ping.substr(0, 10), true},
        {"a client that never answered the greeting leaves", false, "", true},
        {"an attached debugger stays", true, "", false},
        {"an attached debugger pauses the game and stays", true, pause, false},
        {"an attached debugger sends a ping and stays", true, ping, false},
        {"a client that never answered the greeting stays", false, "", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        g_DebugBreakpointsReceived = false;
        int last = -1;
        if (c.attached)
        {
            last = AttachDebugger();
        }
        else
        {
            last = nettest::InMemoryClient(kPort);
            Debug_ProcessServer();
            ASSERT_EQ(nettest::InMemoryReadAll(last), greeting);
        }
        ASSERT_GE(last, 0);
        if (!c.sends.empty())
        {
            ASSERT_EQ(Sockets().send(last, c.sends.data(), c.sends.size()), int64_t(c.sends.size()));
        }
        if (c.leaves)
            Sockets().close(last);
        const size_t logFrom = log.Text().size();
        const int next = nettest::InMemoryClient(kPort);
        ASSERT_GE(next, 0);
        Debug_ProcessServer();
        const std::string lines = log.Text().substr(logFrom);
        if (c.leaves)
        {
            EXPECT_EQ(nettest::InMemoryReadAll(next), greeting) << lines;
            EXPECT_EQ(lines.find("Client Refused"), std::string::npos) << lines;
            // The last client went before the newcomer came in.
            const size_t gone = lines.find("Client(-1) Disconnected: 127.0.0.1");
            ASSERT_NE(gone, std::string::npos) << lines;
            EXPECT_LT(gone, lines.find("Client(-1) Connected: 127.0.0.1")) << lines;
            EXPECT_EQ(g_DebugBreakpointsReceived, c.sends == noBreakpoints);
            EXPECT_FALSE(g_bPausedByDebugger) << "a debugger that left leaves the game running";
            const std::string answer = nettest::HandshakeAnswer();
            Sockets().send(next, answer.data(), answer.size());
            Debug_ProcessServer();
            EXPECT_EQ(nettest::InMemoryReadAll(next), nettest::HandshakeConfirmation());
            ASSERT_TRUE(Debug_IsConnected());
            Sockets().send(next, ping.data(), ping.size());
            Debug_ProcessServer();
            EXPECT_EQ(nettest::InMemoryReadAll(next), reply);
        }
        else
        {
            EXPECT_EQ(nettest::InMemoryReadAll(next), "TX:BYE") << lines;
            EXPECT_NE(lines.find("Client Refused: 127.0.0.1"), std::string::npos) << lines;
            EXPECT_EQ(Debug_IsConnected(), c.attached);
            EXPECT_EQ(g_bPausedByDebugger, c.sends == pause);
            // The client that stays is served as before.
            Debug_ProcessServer();
            EXPECT_EQ(nettest::InMemoryReadAll(last), c.sends == ping ? reply : "");
            if (c.attached)
            {
                Sockets().send(last, ping.data(), ping.size());
                Debug_ProcessServer();
                EXPECT_EQ(nettest::InMemoryReadAll(last), reply);
            }
            Sockets().close(last);
        }
        Sockets().close(next);
        Debug_ProcessServer();
        Debug_ProcessServer();
        ASSERT_FALSE(Debug_IsConnected());
        Debug_SetPaused(false);
    }
}
