// Where the debug server listens and whom it lets in, on the in-memory
// network: the loopback interface only, and, when the tool's address is off
// this machine, that peer alone (here another loopback address stands for
// it); every other peer is refused with one line. A debugger that stops
// reading its replies is disconnected once its send queue is full.
#include "Files/Code/Code_VMGameData.h"
#include "Files/Debug/Debug_Main.h"
#include "Files/Networking/Network_Main.h"
#include "Files/Support/Support_Settings.h"
#include "Files/Networking/Network_Server.h"
#include "Files/Networking/Network_Socket.h"
#include "Files/Networking/Sockets/Sockets.h"
#include "Files/Networking/Sockets/Sockets_Test.h"
#include "Platform/MemoryManager.h"
#include "TestSupport/TestLog.h"
#include "TestSupport/TestPeer.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>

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
    TestSocketsScope sockets;
    MainLogCapture log;
    g_Settings.header.info.debuggerPort = kPort;
    g_Settings.optionsIni.socketSendQueueBytes = 64;
    g_GameFile.version2Mode = true;
    Debug_StartServer();
    ASSERT_TRUE(Debug_ServerExists());
    const int fd = Sockets().open(eSocketFamily_IPv4, eSocketStyle_Stream);
    SocketAddress to;
    to.FromText("127.0.0.1");
    to.port = kPort;
    ASSERT_EQ(Sockets().connect(fd, to), 0);
    Debug_ProcessServer();
    auto words = [](std::initializer_list<uint32_t> list)
    {
        std::string out;
        for (uint32_t w : list)
            out.append(reinterpret_cast<const char*>(&w), 4);
        return out;
    };
    const std::string answer = words({kHandshakeAnswer1, kHandshakeAnswer2, 16, 0});
    Sockets().send(fd, answer.data(), answer.size());
    Debug_ProcessServer();
    ASSERT_TRUE(Debug_IsConnected());
    char bytes[64];
    ASSERT_EQ(Sockets().recv(fd, bytes, sizeof bytes, false), 18 + 12); // the greeting, the confirmation
    // The kernel holds 100 bytes of replies, the queue 64.
    TestSockets_SetBufferLimit(100);
    const std::string ping = words({kDebugPacketMagic, kDebugPacketHeaderSize, 16, 15});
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
    const std::string reply = words({kDebugPacketMagic, 16, 15, 0xFFFFFFFF});
    for (size_t at = 0; at + 16 <= received.size(); at += 16)
        EXPECT_EQ(received.substr(at, 16), reply) << at;
    DebugServer_Destroy();
    g_GameFile.version2Mode = false;
}
