// Networking on the real executable: built games serve and connect to
// themselves over TCP with the connect handshake, talk to the Python peer
// and to the websockets server on the loopback interface, finish a connect
// in later steps, and send datagrams to themselves; each prints what its
// network events carried. Peers flood them, and send large messages under
// an address-space limit that has no room for all of them.
#include "Files/Networking/Network_Main.h"
#include "Files/Networking/Network_Socket.h"
#include "TestSupport/TestGameCode.h"
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestPeer.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sys/socket.h>

using namespace gamesrc;

namespace
{

constexpr int kString = 11;

// A game of one controller object: its create code, its networking event's
// code and, when given, its step event's code.
std::string Game(const std::string& name, const std::string& create, const std::string& async,
                 const std::string& step = "")
{
    std::string game = "\nbytecode 17\ngame_name \"" + name + "\"\nwindow 320 240\nroom_order 0\n" +
                       "code ctl_create\n" + create + "    exit.i\nend\ncode ctl_async\n" + async +
                       "    exit.i\nend\n";
    if (!step.empty())
        game += "code ctl_step\n" + step + "    exit.i\nend\n";
    return game + "object obj_ctl\n    event create 0 ctl_create\n    event other 68 ctl_async\n" +
           (step.empty() ? "" : "    event step 0 ctl_step\n") +
           "end\nroom first speed=60\n    instance obj_ctl 0 0\nend\n";
}

// global.<name> = value
std::string Set(const std::string& name, int value)
{
    return I(value) + "    pop.v.v global." + name + "\n";
}

// global.<name> += 1
std::string Inc(const std::string& name)
{
    return "    push.v global." + name + "\n    push.e 1\n    add.i.v\n    pop.v.v global." + name + "\n";
}

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// An options.ini in a new directory of its own, for TestGameOptions.
struct OptionsIni
{
    explicit OptionsIni(const std::string& text)
    {
        char pattern[] = "/tmp/talvexion_net_XXXXXX";
        dir = mkdtemp(pattern);
        path = dir + "/options.ini";
        std::ofstream(path) << text;
    }
    ~OptionsIni() { std::filesystem::remove_all(dir); }
    std::string dir, path;
};

// global.<name> = async_load[key]
std::string Load(const std::string& key, const std::string& into)
{
    return Do("ds_map_find_value", {V("self.async_load"), S(key)}, "global." + into);
}

// global.steps += 1 once it is 0 or more.
std::string CountSteps()
{
    return "    push.v global.steps\n" + I(0) + "    set.v.v lt\n    bt @done\n" + Inc("steps") + "@done:\n";
}

// Jumps to the label unless global.<variable> equals the number.
std::string Unless(const std::string& variable, int value, const std::string& label)
{
    return "    push.v global." + variable + "\n" + I(value) + "    set.v.v eq\n    bf @" + label + "\n";
}

// Sends a string packet on the socket in global.<socket> (its result in
// result, when given).
std::string SendText(const std::string& socket, const std::string& text,
                     const std::string& how = "network_send_packet", const std::string& result = "")
{
    return Do("buffer_seek", {V("global.buf"), I(0), I(0)}) +
           Do("buffer_write", {V("global.buf"), I(kString), S(text)}) +
           Do("buffer_tell", {V("global.buf")}, "global.len") +
           Do(how, {V("global." + socket), V("global.buf"), V("global.len")}, result);
}

// Prints the string in a data event's buffer.
std::string PrintReceived()
{
    return Load("buffer", "b") + Do("buffer_read", {V("global.b"), I(kString)}, "global.s") +
           PrintVar("global.s");
}

// The create code of a game that serves on the port (a TCP server made
// by the builtin server) and connects to itself (by the builtin connect):
// global.buf, global.server and global.client, the connect's result printed.
std::string ServeAndConnect(const std::string& server, const std::string& connect, int port)
{
    return Do("buffer_create", {I(64), I(1), I(1)}, "global.buf") +
           Do(server, {I(0), I(port), I(4)}, "global.server") +
           Do("network_create_socket", {I(0)}, "global.client") +
           Do(connect, {V("global.client"), S("127.0.0.1"), I(port)}, "global.r") + PrintVar("global.r");
}

TEST(NetworkEndToEnd, AGameServesAndConnectsToItselfWithTheHandshake)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const int port = TestPeer::FreePort(SOCK_STREAM);
    const std::string create = ServeAndConnect("network_create_server", "network_connect", port);
    const std::string async = Load("type", "t") + Unless("t", 1, "notconnect") + PrintLine("connect") +
                              Load("socket", "conn") + Load("ip", "ip") + PrintVar("global.ip") +
                              SendText("conn", "hello client") + "@notconnect:\n" + Unless("t", 3, "done") +
                              Load("id", "id") +
                              "    push.v global.id\n    push.v global.client\n"
                              "    set.v.v eq\n    bf @atserver\n" +
                              PrintLine("client got") + PrintReceived() + SendText("client", "hello server") +
                              "    b @done\n" + "@atserver:\n" + PrintLine("server got") + PrintReceived() +
                              Do("network_destroy", {V("global.server")}) + Call("game_end") + "@done:\n";
    const TestGameRun r = RunTestGame(Game("selfserve", create, async));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"0", "connect", "127.0.0.1", "client got",
                                                     "hello client", "server got", "hello server"}))
        << r.out;
}

TEST(NetworkEndToEnd, AGameTalksToThePeerAndHearsItLeave)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestPeer peer({TestPeer::Python(), TestPeer::Script("txpeer.py")});
    peer.Send("listen greet framed");
    const int port = peer.WaitForNumber("PORT");
    ASSERT_GT(port, 0);
    const std::string create = Do("buffer_create", {I(64), I(1), I(1)}, "global.buf") +
                               Do("network_create_socket", {I(0)}, "global.s") +
                               Do("network_connect", {V("global.s"), S("localhost"), I(port)}, "global.r") +
                               PrintVar("global.r") + SendText("s", "from the game");
    const std::string async = Load("type", "t") + Unless("t", 3, "notdata") + PrintLine("data") +
                              PrintReceived() + "@notdata:\n" + Unless("t", 2, "done") + PrintLine("gone") +
                              Call("game_end") + "@done:\n";
    std::string packet;
    const TestGameRun r = RunTestGame(Game("peer", create, async), kTestGameGuardMs,
                                      [&]
                                      {
                                          if (!peer.WaitFor("PACKET 0", &packet))
                                              return;
                                          // "from the peer" and the zero that ends a buffer string.
                                          peer.Send("packet 0 66726f6d20746865207065657200");
                                          peer.Send("close 0");
                                      });
    EXPECT_EQ(r.code, 0) << r.out << peer.Transcript();
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"0", "data", "from the peer", "gone"})) << r.out;
    EXPECT_EQ(packet, "PACKET 0 66726f6d207468652067616d6500") << peer.Transcript();
}

TEST(NetworkEndToEnd, AGameConnectsInLaterStepsAndEchoesOverAWebSocket)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestPeer server({TestPeer::Python(), TestPeer::Script("wspeer.py"), "server"});
    const int port = server.WaitForNumber("PORT");
    ASSERT_GT(port, 0);
    const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/echo";
    const std::string create =
        Do("buffer_create", {I(64), I(1), I(1)}, "global.buf") + Do("network_set_config", {I(1), I(1)}) +
        Do("network_create_socket", {I(6)}, "global.s") +
        Do("network_connect_raw_async", {V("global.s"), S(url), I(0)}, "global.r") + PrintVar("global.r");
    const std::string async = Load("type", "t") + Unless("t", 4, "notresult") + Load("succeeded", "ok") +
                              PrintVar("global.ok") + SendText("s", "echo me", "network_send_raw") +
                              "@notresult:\n" + Unless("t", 3, "done") + PrintReceived() + Call("game_end") +
                              "@done:\n";
    const TestGameRun r = RunTestGame(Game("wsecho", create, async));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"0", "1", "echo me"})) << r.out;
}

TEST(NetworkEndToEnd, AGameSendsADatagramToItself)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const int port = TestPeer::FreePort(SOCK_DGRAM);
    const std::string create =
        Do("buffer_create", {I(64), I(1), I(1)}, "global.buf") +
        Do("network_create_socket_ext", {I(1), I(port)}, "global.s") +
        Do("buffer_write", {V("global.buf"), I(kString), S("to myself")}) +
        Do("buffer_tell", {V("global.buf")}, "global.len") +
        Do("network_send_udp", {V("global.s"), S("127.0.0.1"), I(port), V("global.buf"), V("global.len")},
           "global.r") +
        PrintVar("global.r");
    const std::string async = Load("type", "t") + Unless("t", 3, "done") + Load("size", "n") +
                              PrintVar("global.n") + Load("port", "p") + PrintVar("global.p") +
                              PrintReceived() + Call("game_end") + "@done:\n";
    const TestGameRun r = RunTestGame(Game("udpself", create, async));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"22", "10", std::to_string(port), "to myself"}))
        << r.out;
}

// Runs a game that prints "listening" once its raw server listens on the
// port: the peer's client connects and reads nothing until the game prints
// the mark, then reads and checks the counted packets (its "CHECKED" line
// in *checked) and sends "bye".
TestGameRun RunWithHeldPeer(const std::string& game, int port, const std::string& mark,
                            const TestGameOptions& options, TestPeer& peer, std::string* checked)
{
    return RunTestGame(
        game, kTestGameGuardMs,
        [&]
        {
            ASSERT_TRUE(TestGameRun_WaitForPrinted("listening"));
            peer.Send("connectheld " + std::to_string(port));
            ASSERT_TRUE(peer.WaitFor("CONNECTED 0")) << peer.Transcript();
            ASSERT_TRUE(TestGameRun_WaitForPrinted(mark));
            peer.Send("resume 0");
            ASSERT_TRUE(peer.WaitFor("CHECKED 0", checked)) << peer.Transcript();
            peer.Send("packet 0 627965"); // "bye"
        },
        options);
}

// A raw server sends a 64 KiB packet a step to a client that has stopped
// reading (with a small window). The sends never wait: the kernel takes what
// it can, the socket's queue (here bounded at 1 MiB) the rest, every send
// giving its whole size until the queue is full; then sends fail (-1) with
// one log line while the game steps on. Once the client reads again it gets
// every packet whole and in order, and the end mark behind them.
TEST(NetworkEndToEnd, APeerThatStopsReadingNeitherHoldsTheGameNorLosesAByte)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const int port = TestPeer::FreePort(SOCK_STREAM);
    const OptionsIni ini("[Linux]\nSocketSendQueueSize=1048576\n");
    TestGameOptions options;
    options.bundleFiles.push_back({"options.ini", ini.path});
    const std::string create =
        Do("buffer_create", {I(65536), I(0), I(1)}, "global.buf") +
        Do("buffer_fill", {V("global.buf"), I(0), I(1), I(90), I(65536)}) +
        Do("buffer_create", {I(16), I(1), I(1)}, "global.endbuf") +
        Do("buffer_write", {V("global.endbuf"), I(kString), S("end")}) +
        Do("network_create_server_raw", {I(0), I(port), I(4)}, "global.server") + Set("state", 0) +
        Set("seq", 0) + Set("tries", 0) + Set("refused", 0) + PrintLine("listening");
    const std::string send = Do("network_send_packet", {V("global.conn"), V("global.buf"), I(65536)}, "global.r");
    // state 1: numbered packets until one is refused; 2: 120 more steps of
    // numbered packets, most refused (the kernel may take a little more
    // now and then); 3: the end mark once the queue takes it.
    const std::string numbered =
        Do("buffer_poke", {V("global.buf"), I(0), I(5), V("global.seq")}) + send;
    const std::string step =
        Unless("state", 1, "notsending") + numbered + Unless("r", 65548, "refused") + Inc("seq") +
        "    b @done\n@refused:\n" + PrintLine("sent") + PrintVar("global.seq") + PrintVar("global.r") +
        Set("state", 2) + "    b @done\n@notsending:\n" + Unless("state", 2, "notfull") + numbered +
        Unless("r", 65548, "late") + Inc("seq") + "@late:\n" + Unless("r", -1, "counted") + Inc("refused") +
        "@counted:\n" + Inc("tries") + Unless("tries", 120, "done") + PrintLine("refused") +
        PrintVar("global.refused") + PrintLine("stepped on") + PrintVar("global.seq") + Set("state", 3) +
        "    b @done\n@notfull:\n" + Unless("state", 3, "done") +
        Do("network_send_packet", {V("global.conn"), V("global.endbuf"), I(4)}, "global.r") +
        "    push.v global.r\n" + I(0) + "    set.v.v lt\n    bt @done\n" + PrintLine("end sent") +
        Set("state", 4) + "@done:\n";
    const std::string async = Load("type", "t") + Unless("t", 1, "notconnect") + Load("socket", "conn") +
                              Set("state", 1) + "@notconnect:\n" + Unless("t", 3, "done") + PrintLine("bye") +
                              Call("game_end") + "@done:\n";
    TestPeer peer({TestPeer::Python(), TestPeer::Script("txpeer.py")});
    std::string checked;
    const TestGameRun r =
        RunWithHeldPeer(Game("stalled", create, async, step), port, "stepped on", options, peer, &checked);
    EXPECT_EQ(r.code, 0) << r.out << peer.Transcript();
    const std::vector<std::string> printed = r.Printed();
    ASSERT_EQ(printed.size(), 10u) << r.out;
    EXPECT_EQ(printed[1], "sent");
    EXPECT_GT(std::stoi(printed[2]), 16) << "the queue took 1 MiB of packets at least";
    EXPECT_EQ(printed[3], "-1") << "a send the queue cannot take fails";
    EXPECT_EQ(printed[4], "refused");
    const int refused = std::stoi(printed[5]);
    const int sent = std::stoi(printed[7]);
    EXPECT_GE(refused, 1);
    EXPECT_EQ(refused + sent - std::stoi(printed[2]), 120) << "each send was taken whole or refused";
    EXPECT_EQ(std::vector<std::string>({printed[6], printed[8], printed[9]}),
              (std::vector<std::string>{"stepped on", "end sent", "bye"}));
    EXPECT_EQ(checked, "CHECKED 0 " + std::to_string(sent)) << peer.Transcript();
    EXPECT_EQ(Occurrences(r.out, "(SocketSendQueueSize); the send fails"), 1u) << r.out;
}

// Many peers each send one large framed packet to a raw server at once. The
// server reads each connection a share a step (at most 1 MiB, and all of
// them together at most the step's budget), so every packet comes whole
// after as many steps as its size needs while the game steps on, and
// the game's memory grows by about the packets it holds, not by copies of
// them.
TEST(NetworkEndToEnd, ManyPeersSendingLargePacketsAtOnceComeWholeWithinAMemoryBound)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    auto run = [](int count, int size, std::string* md5)
    {
        const int port = TestPeer::FreePort(SOCK_STREAM);
        const std::string create = Do("network_create_server_raw", {I(0), I(port), I(32)}, "global.server") +
                                   Set("n", 0) + Set("steps", -1) + PrintLine("listening");
        const std::string async =
            Load("type", "t") + Unless("t", 1, "notconnect") + Unless("steps", -1, "notconnect") +
            Set("steps", 0) + "@notconnect:\n" + Unless("t", 3, "done") + Load("buffer", "b") +
            Load("size", "size") + PrintVar("global.size") +
            Do("buffer_md5", {V("global.b"), I(0), V("global.size")}, "global.md5") + PrintVar("global.md5") +
            Inc("n") + Unless("n", count, "done") + PrintLine("steps") + PrintVar("global.steps") +
            Call("game_end") + "@done:\n";
        TestPeer peer({TestPeer::Python(), TestPeer::Script("txpeer.py")});
        const TestGameRun r = RunTestGame(
            Game("flood", create, async, CountSteps()), kTestGameGuardMs,
            [&]
            {
                ASSERT_TRUE(TestGameRun_WaitForPrinted("listening"));
                peer.Send("flood " + std::to_string(port) + " " + std::to_string(count) + " " +
                          std::to_string(size));
                std::string line;
                ASSERT_TRUE(peer.WaitFor("FLOODMD5 ", &line)) << peer.Transcript();
                *md5 = line.substr(9);
            });
        EXPECT_EQ(r.code, 0) << r.out << peer.Transcript();
        return r;
    };
    constexpr int kCount = 16;
    constexpr int kSize = 8 << 20;
    std::string md5, smallMd5;
    const TestGameRun base = run(1, 4096, &smallMd5);
    const TestGameRun r = run(kCount, kSize, &md5);
    const std::vector<std::string> printed = r.Printed();
    ASSERT_EQ(printed.size(), size_t(1 + 2 * kCount + 2)) << r.out;
    for (int i = 0; i < kCount; ++i)
    {
        EXPECT_EQ(printed[size_t(1 + 2 * i)], std::to_string(kSize)) << i;
        EXPECT_EQ(printed[size_t(2 + 2 * i)], md5) << "packet " << i << " came whole";
    }
    EXPECT_EQ(printed[size_t(1 + 2 * kCount)], "steps");
    EXPECT_GE(std::stoi(printed.back()), kSize >> 20) << "one MiB a step and connection";
    EXPECT_GE(std::stoi(printed.back()), int(int64_t(kCount) * kSize / kStepReadBudget))
        << "the step's read budget for all of them";
    // Each connection holds at most its packet while it arrives and the
    // share a step reads; the game's buffer takes its place when it is
    // whole. Half as much again for the allocator's rounding and the moment
    // a growing block and its copy are both there (a runner that copied
    // each packet twice, or read all that waited, took three times as much).
    // AddressSanitizer keeps freed blocks in its quarantine, so a sanitized
    // game's peak size says nothing of what it holds.
#if !TALVEXION_SANITIZED
    const long perConnectionKb = (long(kSize) + (1 << 20)) / 1024;
    EXPECT_LE(r.peakMemoryKb, base.peakMemoryKb + kCount * perConnectionKb * 3 / 2)
        << "base " << base.peakMemoryKb << " KB, with the packets " << r.peakMemoryKb << " KB";
#endif
}

// Six peers each flood a server with small framed packets at once, each
// packet its number in the peer's stream. A step hands on at most the
// step's share of events, shared among the six, so the steps keep coming
// while they flood (at least as many as the packets need at that share),
// and every packet of every peer arrives once and in order.
TEST(NetworkEndToEnd, SixPeersFloodingSmallPacketsShareTheStepsAndEveryPacketArrivesOnceInOrder)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    constexpr int kPeers = 6;
    constexpr int kPackets = 20000;
    const int port = TestPeer::FreePort(SOCK_STREAM);
    const std::string create = Do("network_create_server", {I(0), I(port), I(8)}, "global.server") +
                               Do("ds_map_create", {}, "global.next") + Set("n", 0) + Set("bad", 0) +
                               Set("steps", -1) + PrintLine("listening");
    // Connect: the connection's next number is 0 (and the steps are counted
    // from the first). Data: the number must be the connection's next one.
    const std::string async =
        Load("type", "t") + Unless("t", 1, "notconnect") + Load("socket", "conn") +
        Do("ds_map_add", {V("global.next"), V("global.conn"), I(0)}) + Unless("steps", -1, "notconnect") +
        Set("steps", 0) + "@notconnect:\n" + Unless("t", 3, "done") + Load("buffer", "b") + Load("id", "id") +
        Do("buffer_read", {V("global.b"), I(5)}, "global.got") +
        Do("ds_map_find_value", {V("global.next"), V("global.id")}, "global.want") +
        "    push.v global.got\n    push.v global.want\n    set.v.v eq\n    bt @inorder\n" + Inc("bad") +
        "@inorder:\n" + Inc("want") + Do("ds_map_replace", {V("global.next"), V("global.id"), V("global.want")}) +
        Inc("n") + Unless("n", kPeers * kPackets, "done") + PrintLine("bad") + PrintVar("global.bad") +
        PrintLine("steps") + PrintVar("global.steps") + Call("game_end") + "@done:\n";
    TestPeer peer({TestPeer::Python(), TestPeer::Script("txpeer.py")});
    const TestGameRun r = RunTestGame(
        Game("smallflood", create, async, CountSteps()), kTestGameGuardMs,
        [&]
        {
            ASSERT_TRUE(TestGameRun_WaitForPrinted("listening"));
            peer.Send("floodsmall " + std::to_string(port) + " " + std::to_string(kPeers) + " " +
                      std::to_string(kPackets));
            ASSERT_TRUE(peer.WaitFor("FLOODEDSMALL " + std::to_string(kPeers))) << peer.Transcript();
        });
    EXPECT_EQ(r.code, 0) << r.out << peer.Transcript();
    const std::vector<std::string> printed = r.Printed();
    ASSERT_EQ(printed.size(), 5u) << r.out;
    EXPECT_EQ(printed[1], "bad");
    EXPECT_EQ(printed[2], "0") << "every packet came in its peer's order";
    EXPECT_EQ(printed[3], "steps");
    // A step hands on at most its budget of events, however many flood.
    EXPECT_GE(std::stoi(printed[4]), kPeers * kPackets / kStepMessageBudget) << r.out;
}

// The same bytes to a raw server's connection and to a raw client socket:
// a lone 0xDE and then eleven bytes that begin like a packet header each
// arrive as they came, at once.
TEST(NetworkEndToEnd, RawConnectionsDeliverShortChunksAsTheyCome)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestPeer peer({TestPeer::Python(), TestPeer::Script("txpeer.py")});
    peer.Send("listen raw raw");
    const int peerPort = peer.WaitForNumber("PORT");
    ASSERT_GT(peerPort, 0);
    const int port = TestPeer::FreePort(SOCK_STREAM);
    const std::string create =
        Do("network_create_server_raw", {I(0), I(port), I(4)}, "global.server") +
        Do("network_create_socket", {I(0)}, "global.client") +
        Do("network_connect_raw", {V("global.client"), S("127.0.0.1"), I(peerPort)}, "global.r") + Set("n", 0) +
        PrintLine("ready");
    const std::string async =
        Load("type", "t") + Unless("t", 3, "done") + Load("id", "id") + Load("buffer", "b") + Load("size", "size") +
        Do("buffer_base64_encode", {V("global.b"), I(0), V("global.size")}, "global.text") +
        "    push.s \"server \"\n    conv.s.v\n    pop.v.v global.who\n"
        "    push.v global.id\n    push.v global.client\n    set.v.v eq\n    bf @named\n"
        "    push.s \"client \"\n    conv.s.v\n    pop.v.v global.who\n@named:\n"
        "    push.v global.who\n    push.v global.text\n    add.v.v\n    pop.v.v global.line\n" +
        PrintVar("global.line") + Inc("n") + Unless("n", 4, "done") + Call("game_end") + "@done:\n";
    const std::string eleven = "dec0adde0c000000616263";
    const TestGameRun r =
        RunTestGame(Game("rawbytes", create, async), kTestGameGuardMs,
                    [&]
                    {
                        ASSERT_TRUE(TestGameRun_WaitForPrinted("ready"));
                        ASSERT_TRUE(peer.WaitFor("ACCEPT 0")) << peer.Transcript();
                        peer.Send("connect " + std::to_string(port) + " raw raw");
                        ASSERT_TRUE(peer.WaitFor("CONNECTED 1")) << peer.Transcript();
                        for (const char* who : {"client", "server"})
                        {
                            const std::string id = who == std::string("client") ? "0" : "1";
                            peer.Send("send " + id + " de");
                            ASSERT_TRUE(TestGameRun_WaitForPrinted(std::string(who) + " 3g=="));
                            peer.Send("send " + id + " " + eleven);
                            ASSERT_TRUE(TestGameRun_WaitForPrinted(std::string(who) + " 3sCt3gwAAABhYmM="));
                        }
                    });
    EXPECT_EQ(r.code, 0) << r.out << peer.Transcript();
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"ready", "client 3g==", "client 3sCt3gwAAABhYmM=",
                                                     "server 3g==", "server 3sCt3gwAAABhYmM="}))
        << r.out;
}

// The bytes as hex, for txpeer.py's send commands.
std::string HexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes)
    {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Little-endian words.
std::string WordsOf(std::initializer_list<uint32_t> words)
{
    std::string out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            out += char((w >> (8 * i)) & 0xFF);
    return out;
}

// A framed packet carrying the text as a buffer string (its zero included).
std::string FramedText(const std::string& text)
{
    return WordsOf({kPacketMagic, kPacketHeaderSize, uint32_t(text.size() + 1)}) + text + '\0';
}

// A framed server game whose clients answer the greeting their own way:
// the first sends its answer and its 150 packets in one write, before the
// confirmation could come; the second sends its answer and 7 packets in
// pieces of 12 bytes, so that the answer comes as 12 bytes and then 4 with
// the start of the first packet. Each is confirmed once, and the game gets
// their packets exactly as they were sent: 150 and 7 data events, nothing
// of an answer among them.
TEST(NetworkEndToEnd, AnAnswerJoinedWithTheStreamOrCutAfterTwelveBytesLosesAndAddsNothing)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestPeer peer({TestPeer::Python(), TestPeer::Script("txpeer.py")});
    const int port = TestPeer::FreePort(SOCK_STREAM);
    const std::string create = Set("count", 0) +
                               Do("network_create_server", {I(0), I(port), I(4)}, "global.server") +
                               PrintLine("listening");
    const std::string async = Load("type", "t") + Unless("t", 1, "notconnect") + PrintLine("connect") +
                              "@notconnect:\n" + Unless("t", 3, "done") + Load("size", "size") +
                              PrintVar("global.size") + PrintReceived() + Inc("count") +
                              Unless("count", 157, "done") + Call("game_end") + "@done:\n";
    const std::string answer = WordsOf({0x7C5E1A39, 0x2B90D46F, 16, 0});
    const std::string greeting = HexOf(std::string("TX:Orveld-Connect\0", 18));
    const std::string confirmation = HexOf(WordsOf({0x61E3B70C, 0x0F4D925A, 12}));
    std::string joined = answer;
    std::string cut = answer;
    std::vector<std::string> expected = {"listening", "connect"};
    for (int i = 0; i < 150; ++i)
    {
        const std::string text = "a" + std::to_string(i);
        joined += FramedText(text);
        expected.insert(expected.end(), {std::to_string(text.size() + 1), text});
    }
    expected.push_back("connect");
    for (int i = 0; i < 7; ++i)
    {
        const std::string text = "b" + std::to_string(i);
        cut += FramedText(text);
        expected.insert(expected.end(), {std::to_string(text.size() + 1), text});
    }
    const TestGameRun r =
        RunTestGame(Game("answers", create, async), kTestGameGuardMs,
                    [&]
                    {
                        ASSERT_TRUE(TestGameRun_WaitForPrinted("listening"));
                        peer.Send("connect " + std::to_string(port) + " raw raw");
                        ASSERT_TRUE(peer.WaitFor("DATA 0 " + greeting)) << peer.Transcript();
                        peer.Send("send 0 " + HexOf(joined));
                        ASSERT_TRUE(peer.WaitFor("DATA 0 " + confirmation)) << peer.Transcript();
                        ASSERT_TRUE(TestGameRun_WaitForPrinted("a149"));
                        peer.Send("connect " + std::to_string(port) + " raw raw");
                        ASSERT_TRUE(peer.WaitFor("DATA 1 " + greeting)) << peer.Transcript();
                        peer.Send("sendsplit 1 " + HexOf(cut) + " 12");
                        ASSERT_TRUE(peer.WaitFor("DATA 1 " + confirmation)) << peer.Transcript();
                    });
    EXPECT_EQ(r.code, 0) << r.out << peer.Transcript();
    EXPECT_EQ(r.Printed(), expected) << r.out;
    // Each was confirmed once, and heard nothing else.
    EXPECT_TRUE(peer.Unclaimed("DATA").empty()) << peer.Transcript();
}

// A raw client socket destroyed in its own third data event, while the
// events of thousands of its packets wait to run; the game makes a new
// socket (which takes the id) and connects it to the peer again, which sends
// 20,000 packets on the new connection. Not one event of the old connection
// comes after the destroy; every packet of the new one comes, in order.
TEST(NetworkEndToEnd, ASocketDestroyedInItsOwnDataEventHearsNothingMoreAndTheNextOneAllOfItsOwn)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestPeer peer({TestPeer::Python(), TestPeer::Script("txpeer.py")});
    peer.Send("listen raw raw");
    const int port = peer.WaitForNumber("PORT");
    ASSERT_GT(port, 0);
    const std::string connect =
        Do("network_connect_raw", {V("global.s"), S("127.0.0.1"), I(port)}, "global.r") +
        PrintVar("global.r");
    const std::string create = Set("phase", 0) + Set("n", 0) + Set("old", 0) + Set("bad", 0) +
                               Set("expect", 0) + Do("network_create_socket", {I(0)}, "global.s") + connect;
    // The old connection's packets are 8 bytes, the new one's 12: the number
    // of the packet and filler.
    const std::string async =
        Load("type", "t") + Unless("t", 3, "done") + Unless("phase", 0, "second") + Inc("n") +
        Unless("n", 3, "done") + Do("network_destroy", {V("global.s")}) +
        Do("network_create_socket", {I(0)}, "global.s") + PrintVar("global.s") + connect + Set("phase", 1) +
        PrintLine("reconnected") + "    b @done\n@second:\n" + Load("size", "size") +
        Unless("size", 12, "oldone") + Load("buffer", "b") +
        Do("buffer_read", {V("global.b"), I(5)}, "global.v") +
        "    push.v global.v\n    push.v global.expect\n    set.v.v eq\n    bf @wrong\n" + Inc("expect") +
        "    b @counted\n@wrong:\n" + Inc("bad") + "@counted:\n" + Unless("expect", 20000, "done") +
        PrintVar("global.old") + PrintVar("global.bad") + PrintVar("global.expect") + Call("game_end") +
        "    b @done\n@oldone:\n" + Inc("old") + "@done:\n";
    const TestGameRun r = RunTestGame(Game("destroyed", create, async), kTestGameGuardMs,
                                      [&]
                                      {
                                          ASSERT_TRUE(peer.WaitFor("ACCEPT 0")) << peer.Transcript();
                                          peer.Send("stream 0 3000 8 3000");
                                          ASSERT_TRUE(TestGameRun_WaitForPrinted("reconnected"));
                                          ASSERT_TRUE(peer.WaitFor("ACCEPT 1")) << peer.Transcript();
                                          peer.Send("stream 1 20000 12 1000");
                                      });
    EXPECT_EQ(r.code, 0) << r.out << peer.Transcript();
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"0", "0", "0", "reconnected", "0", "0", "20000"}))
        << r.out;
}

// 120 peers each send a header that announces the largest packet (16 MiB)
// and 100 bytes of it, at once, half to a raw server and half to a server
// whose greeting they never answer, under the address-space limit of the
// out-of-memory tests: the connections hold what came, not what was
// announced, so the game takes as many as its socket table holds (61 beside
// its two servers and one UDP socket), refuses the rest, and runs on until
// a datagram ends it.
TEST(NetworkEndToEnd, ManyHeadersAnnouncingTheLargestPacketTakeOnlyWhatCameUnderAnAddressSpaceLimit)
{
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "a sanitized runner reserves its shadow memory: no address-space limit leaves it room";
#endif
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const int raw = TestPeer::FreePort(SOCK_STREAM);
    const int framed = TestPeer::FreePort(SOCK_STREAM);
    const int udp = TestPeer::FreePort(SOCK_DGRAM);
    const std::string create = Do("network_create_server_raw", {I(0), I(raw), I(64)}, "global.raw") +
                               Do("network_create_server", {I(0), I(framed), I(64)}, "global.framed") +
                               Do("network_create_socket_ext", {I(1), I(udp)}, "global.udp") + Set("n", 0) +
                               PrintLine("listening");
    const std::string async = Load("type", "t") + Unless("t", 1, "notconnect") + Inc("n") + "@notconnect:\n" +
                              Unless("t", 3, "done") + Load("id", "id") +
                              "    push.v global.id\n    push.v global.udp\n    set.v.v eq\n    bf @done\n" +
                              PrintLine("connected") + PrintVar("global.n") + Call("game_end") + "@done:\n";
    TestGameOptions options;
    options.addressSpaceLimitKb = 2L * 1024 * 1024;
    TestPeer peer({TestPeer::Python(), TestPeer::Script("txpeer.py")});
    const std::string announce = " 60 " + std::to_string(kNetworkMaxMessage) + " 100";
    const TestGameRun r = RunTestGame(
        Game("announce", create, async), kTestGameGuardMs,
        [&]
        {
            ASSERT_TRUE(TestGameRun_WaitForPrinted("listening"));
            peer.Send("floodannounce " + std::to_string(raw) + announce);
            peer.Send("floodannounce " + std::to_string(framed) + announce);
            ASSERT_TRUE(peer.WaitFor("ANNOUNCED 60")) << peer.Transcript();
            ASSERT_TRUE(peer.WaitFor("ANNOUNCED 60")) << peer.Transcript();
            peer.Send("udp");
            ASSERT_GT(peer.WaitForNumber("UDPPORT"), 0) << peer.Transcript();
            peer.Send("dgram " + std::to_string(udp) + " 656e64");
        },
        options);
    const std::string tail = r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_EQ(r.code, 0) << tail << peer.Transcript();
    EXPECT_EQ(r.out.find("Memory allocation failed"), std::string::npos) << tail;
    EXPECT_EQ(Occurrences(r.out, " Connected: 127.0.0.1"), size_t(kNetworkSlots - 3)) << tail;
    const std::vector<std::string> printed = r.Printed();
    ASSERT_EQ(printed.size(), 3u) << tail;
    EXPECT_EQ(printed[1], "connected");
    EXPECT_GE(std::stoi(printed[2]), 1) << "the raw server's connections";
}

// Sixteen clients of a framed server (with the handshake) each send one
// legal message of the largest size (16 MiB) at once, under an
// address-space limit that leaves room for about half of them (software
// GL on two threads, so that the runner's own address space is the same
// on any machine). A connection whose message finds no memory is closed
// with a line in the log and its disconnect event; every message that
// arrives is intact, nothing is raised, and the game runs on until it
// ends by itself 120 steps after the last connection settled.
TEST(NetworkEndToEnd, MessagesThatFindNoMemoryCloseTheirConnectionsAndTheGameRunsOn)
{
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "a sanitized runner reserves its shadow memory: no address-space limit leaves it room";
#endif
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    constexpr int kClients = 16;
    const int port = TestPeer::FreePort(SOCK_STREAM);
    TestPeer peer({TestPeer::Python(), TestPeer::Script("txpeer.py")});
    // The peer's payload (bytes 0 to 250 over and over) and its MD5.
    const int32_t size = kNetworkMaxMessage - int32_t(kPacketHeaderSize);
    peer.Send("floodgreet 1 0 " + std::to_string(size));
    std::string md5;
    ASSERT_TRUE(peer.WaitFor("FLOODMD5 ", &md5)) << peer.Transcript();
    md5 = md5.substr(9);
    const std::string create = Set("connects", 0) + Set("intact", 0) + Set("bad", 0) + Set("gone", 0) +
                               Set("steps", 0) + Set("settled", -1) +
                               Do("network_create_server", {I(0), I(port), I(kClients)}, "global.server") +
                               PrintLine("listening");
    // Once every connection gave its message or went: 120 steps more, then
    // the counts.
    const std::string step =
        Inc("steps") + "    push.v global.settled\n" + I(0) + "    set.v.v ge\n    bf @waiting\n" +
        "    push.v global.settled\n" + I(120) + "    add.v.v\n    push.v global.steps\n    set.v.v eq\n" +
        "    bf @end\n" + PrintVar("global.connects") + PrintVar("global.intact") + PrintVar("global.bad") +
        PrintVar("global.gone") + Call("game_end") + "    b @end\n@waiting:\n" +
        Unless("connects", kClients, "end") +
        "    push.v global.intact\n    push.v global.bad\n    add.v.v\n    push.v global.gone\n    add.v.v\n" +
        "    pop.v.v global.n\n" + Unless("n", kClients, "end") +
        "    push.v global.steps\n    pop.v.v global.settled\n@end:\n";
    const std::string async =
        Load("type", "t") + Unless("t", 1, "notconnect") + Inc("connects") + "@notconnect:\n" +
        Unless("t", 2, "notgone") + Inc("gone") + "@notgone:\n" + Unless("t", 3, "done") + Load("buffer", "b") +
        Load("size", "size") + Do("buffer_md5", {V("global.b"), I(0), V("global.size")}, "global.md5") +
        "    push.v global.md5\n" + S(md5) + "    set.v.v eq\n    bf @bad\n" + Unless("size", size, "bad") +
        Inc("intact") + "    b @done\n@bad:\n" + Inc("bad") + "@done:\n";
    TestGameOptions options;
    options.addressSpaceLimitKb = 600000;
    options.environment = {"LP_NUM_THREADS=2"};
    const TestGameRun r = RunTestGame(
        Game("nomemory", create, async, step), kTestGameGuardMs,
        [&]
        {
            ASSERT_TRUE(TestGameRun_WaitForPrinted("listening"));
            peer.Send("floodgreet " + std::to_string(port) + " " + std::to_string(kClients) + " " +
                      std::to_string(size));
            ASSERT_TRUE(peer.WaitFor("FLOODED " + std::to_string(kClients))) << peer.Transcript();
        },
        options);
    const std::string tail = r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_EQ(r.code, 0) << tail << peer.Transcript();
    EXPECT_EQ(r.out.find("Memory allocation failed"), std::string::npos) << tail;
    const std::vector<std::string> printed = r.Printed();
    ASSERT_EQ(printed.size(), 5u) << tail;
    EXPECT_EQ(printed[1], std::to_string(kClients)) << "connects";
    const int intact = std::stoi(printed[2]);
    const int gone = std::stoi(printed[4]);
    EXPECT_EQ(printed[3], "0") << "every message that came is intact";
    EXPECT_EQ(intact + gone, kClients);
    EXPECT_GE(gone, 1) << "the limit has no room for every message";
    EXPECT_EQ(Occurrences(r.out, "no memory for what 127.0.0.1 sent; the connection is closed"), size_t(gone))
        << tail;
}

// A client floods the game's WebSocket server with 200,000 pings (each
// followed by a pong), then sends a message, a message of 100,000 one-byte
// fragments and a last message. Every frame counts against what a step may
// parse, so the flood takes at least as many steps as the step's frame
// budget needs for it, and the game steps on meanwhile; a pass answers only
// the newest ping it read, so the client gets at most a pong a step, the last
// one for its last ping; the three messages arrive whole and in order (and
// the client's answer to the game's report ends the game).
TEST(NetworkEndToEnd, AWebSocketClientFloodingPingsAndFragmentsTakesItsShareOfStepsAndItsMessagesArrive)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    constexpr int kPings = 200000;
    constexpr int kFragments = 100000;
    const int port = TestPeer::FreePort(SOCK_STREAM);
    const std::string create = Do("buffer_create", {I(16), I(1), I(1)}, "global.buf") +
                               Do("network_create_server_raw", {I(6), I(port), I(4)}, "global.server") +
                               Set("steps", -1) + PrintLine("listening");
    const std::string async =
        Load("type", "t") + Unless("t", 1, "notconnect") + Load("socket", "conn") + Set("steps", 0) +
        "@notconnect:\n" + Unless("t", 3, "done") + Load("size", "size") + Unless("size", 3, "notbye") +
        Call("game_end") + "    b @done\n@notbye:\n" + PrintVar("global.size") + Unless("size", 19, "done") +
        PrintVar("global.steps") + SendText("conn", "report", "network_send_raw") + "@done:\n";
    std::unique_ptr<TestPeer> client;
    std::string pongs;
    const TestGameRun r =
        RunTestGame(Game("wsflood", create, async, CountSteps()), kTestGameGuardMs,
                    [&]
                    {
                        ASSERT_TRUE(TestGameRun_WaitForPrinted("listening"));
                        client = std::make_unique<TestPeer>(std::vector<std::string>{
                            TestPeer::Python(), TestPeer::Script("wspeer.py"), "flood", std::to_string(port),
                            std::to_string(kPings), std::to_string(kFragments)});
                        ASSERT_TRUE(client->WaitFor("FLOODED " + std::to_string(kPings)))
                            << client->Transcript();
                        ASSERT_TRUE(client->WaitFor("PONGS ", &pongs)) << client->Transcript();
                    });
    EXPECT_EQ(r.code, 0) << r.out << (client ? client->Transcript() : "");
    const std::vector<std::string> printed = r.Printed();
    ASSERT_EQ(printed.size(), 5u) << r.out;
    EXPECT_EQ(std::vector<std::string>(printed.begin(), printed.begin() + 4),
              (std::vector<std::string>{"listening", "15", std::to_string(kFragments), "19"}));
    const int steps = std::stoi(printed[4]);
    constexpr int kFrames = 2 * kPings + kFragments + 3;
    EXPECT_GE(steps, kFrames / kStepFrameBudget - 1) << "a step parses at most its frame budget";
    int count = -1;
    int last = -2;
    ASSERT_EQ(sscanf(pongs.c_str(), "PONGS %d LAST %d", &count, &last), 2) << pongs;
    EXPECT_GE(count, 1);
    EXPECT_LE(count, steps + 1) << "at most one pong a pass";
    EXPECT_EQ(last, kPings - 1) << "the newest ping is answered";
}

// The websockets client closes with a status code: the runner's WebSocket
// server answers with the same code, so the client's closing handshake
// completes cleanly, and the game gets the disconnect.
TEST(NetworkEndToEnd, TheWebSocketServerAnswersAClientsCloseWithItsCode)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const int port = TestPeer::FreePort(SOCK_STREAM);
    const std::string create =
        Do("network_create_server_raw", {I(6), I(port), I(4)}, "global.server") + PrintLine("listening");
    const std::string async = Load("type", "t") + Unless("t", 1, "notconnect") + PrintLine("connect") +
                              "@notconnect:\n" + Unless("t", 3, "notdata") + Load("size", "size") +
                              PrintVar("global.size") + "@notdata:\n" + Unless("t", 2, "done") +
                              PrintLine("disconnect") + Call("game_end") + "@done:\n";
    std::unique_ptr<TestPeer> client;
    std::string closed;
    const TestGameRun r = RunTestGame(
        Game("wsclose", create, async), kTestGameGuardMs,
        [&]
        {
            ASSERT_TRUE(TestGameRun_WaitForPrinted("listening"));
            client = std::make_unique<TestPeer>(std::vector<std::string>{
                TestPeer::Python(), TestPeer::Script("wspeer.py"), "client",
                "ws://127.0.0.1:" + std::to_string(port) + "/", "closewith", "4001"});
            ASSERT_TRUE(client->WaitFor("CLOSECODE ", &closed)) << client->Transcript();
        });
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(closed, "CLOSECODE 4001") << (client ? client->Transcript() : "");
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"listening", "connect", "5", "disconnect"})) << r.out;
    EXPECT_TRUE(r.out.find("Connection closed, error code 4001.") != std::string::npos) << r.out;
}

// A send of the game's on a client socket whose connection is still being
// made (in the steps between a connect that finishes later and its
// connect-result event) is refused, so nothing goes out ahead of the
// handshake's answer: the game's own server (raw, with the handshake, a
// WebSocket one with the handshake) takes the connection, logs no failed
// login, and the first message it gets is the one sent after the connect's
// event.
struct EarlySend
{
    const char* name;
    const char* server;
    int kind;
    const char* connect;
    bool url;
};

void PrintTo(const EarlySend& c, std::ostream* out)
{
    *out << c.name;
}

class NetworkEarlySend : public testing::TestWithParam<EarlySend>
{
};

TEST_P(NetworkEarlySend, ASendBeforeTheConnectsEventIsRefusedAndTheConnectionIsMade)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const EarlySend& c = GetParam();
    const int port = TestPeer::FreePort(SOCK_STREAM);
    const std::string host = c.url ? "ws://127.0.0.1:" + std::to_string(port) + "/" : "127.0.0.1";
    // A short time-out: a connect whose handshake went wrong fails soon.
    const std::string create =
        Do("buffer_create", {I(64), I(1), I(1)}, "global.buf") +
        Do(c.server, {I(c.kind), I(port), I(4)}, "global.server") + Do("network_set_config", {I(0), I(5000)}) +
        Do("network_set_config", {I(1), I(1)}) + Do("network_create_socket", {I(c.kind)}, "global.client") +
        Do(c.connect, {V("global.client"), S(host), I(port)}, "global.r") + PrintVar("global.r") +
        SendText("client", "early", "network_send_packet", "global.r") + PrintVar("global.r");
    const std::string async = Load("type", "t") + Unless("t", 4, "notresult") + Load("succeeded", "ok") +
                              PrintVar("global.ok") + Unless("ok", 0, "connected") + Call("game_end") +
                              "@connected:\n" + SendText("client", "late") + "@notresult:\n" +
                              Unless("t", 3, "done") + PrintReceived() + Call("game_end") + "@done:\n";
    const TestGameRun r = RunTestGame(Game("earlysend", create, async));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"1", "-1", "1", "late"})) << r.out;
    EXPECT_EQ(r.out.find("ERROR: login failed"), std::string::npos) << r.out;
}

const EarlySend kEarlySends[] = {
    {"RawTcp", "network_create_server_raw", 0, "network_connect_raw_async", false},
    {"Handshake", "network_create_server", 0, "network_connect_async", false},
    {"WebSocketWithTheHandshake", "network_create_server", 6, "network_connect_async", true},
};
INSTANTIATE_TEST_SUITE_P(Kinds, NetworkEarlySend, testing::ValuesIn(kEarlySends),
                         [](const testing::TestParamInfo<EarlySend>& info) { return std::string(info.param.name); });

// The same against the Python peer's handshake: its first bytes from the
// game are the answer, and the first packet the one sent after the event.
TEST(NetworkEndToEnd, APeersFirstBytesAreTheAnswerWhateverTheGameSentBeforeTheConnectsEvent)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    TestPeer peer({TestPeer::Python(), TestPeer::Script("txpeer.py")});
    peer.Send("listen greet framed");
    const int port = peer.WaitForNumber("PORT");
    ASSERT_GT(port, 0);
    const std::string create = Do("buffer_create", {I(64), I(1), I(1)}, "global.buf") +
                               Do("network_set_config", {I(0), I(5000)}) + Do("network_set_config", {I(1), I(1)}) +
                               Do("network_create_socket", {I(0)}, "global.client") +
                               Do("network_connect", {V("global.client"), S("127.0.0.1"), I(port)}) +
                               SendText("client", "early", "network_send_packet", "global.r") + PrintVar("global.r");
    const std::string async = Load("type", "t") + Unless("t", 4, "notresult") + Load("succeeded", "ok") +
                              PrintVar("global.ok") + Unless("ok", 0, "connected") + Call("game_end") +
                              "@connected:\n" + SendText("client", "late") + "@notresult:\n" +
                              Unless("t", 3, "done") + PrintReceived() + Call("game_end") + "@done:\n";
    std::string login, packet;
    const TestGameRun r = RunTestGame(Game("earlypeer", create, async), kTestGameGuardMs,
                                      [&]
                                      {
                                          // (A game whose connect failed ends by itself.)
                                          if (!peer.WaitFor("LOGIN 0", &login) || login != "LOGIN 0 ok" ||
                                              !peer.WaitFor("PACKET 0", &packet))
                                              return;
                                          peer.Send("packet 0 62796500"); // "bye"
                                      });
    EXPECT_EQ(r.code, 0) << r.out << peer.Transcript();
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"-1", "1", "bye"})) << r.out;
    EXPECT_EQ(login, "LOGIN 0 ok") << peer.Transcript();
    EXPECT_EQ(packet, "PACKET 0 6c61746500") << peer.Transcript(); // "late"
}

// A connect on a socket that is connected already, to another server, is
// refused (the sync and the async form alike) and leaves the connection as
// it was: the other server never hears of it, and what comes is the first
// server's, named by its port.
TEST(NetworkEndToEnd, AConnectOnAConnectedSocketIsRefusedAndLeavesItsConnection)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const int first = TestPeer::FreePort(SOCK_STREAM);
    int second = TestPeer::FreePort(SOCK_STREAM);
    while (second == first)
        second = TestPeer::FreePort(SOCK_STREAM);
    const std::string create =
        Do("buffer_create", {I(64), I(1), I(1)}, "global.buf") +
        Do("network_create_server_raw", {I(0), I(first), I(4)}, "global.first") +
        Do("network_create_server_raw", {I(0), I(second), I(4)}, "global.second") +
        Do("network_create_socket", {I(0)}, "global.client") +
        Do("network_connect_raw", {V("global.client"), S("127.0.0.1"), I(first)}, "global.r") +
        PrintVar("global.r") +
        Do("network_connect_raw", {V("global.client"), S("127.0.0.1"), I(second)}, "global.r") +
        PrintVar("global.r") +
        Do("network_connect_raw_async", {V("global.client"), S("127.0.0.1"), I(second)}, "global.r") +
        PrintVar("global.r");
    const std::string async = Load("type", "t") + Unless("t", 1, "notconnect") + PrintLine("connect") +
                              Load("port", "p") + PrintVar("global.p") + Load("socket", "conn") +
                              SendText("conn", "from the first") + "@notconnect:\n" + Unless("t", 3, "done") +
                              PrintLine("client got") + PrintReceived() + Load("port", "p") +
                              PrintVar("global.p") + Call("game_end") + "@done:\n";
    const TestGameRun r = RunTestGame(Game("connecttwice", create, async));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"0", "-1", "-1", "connect", std::to_string(first),
                                                     "client got", "from the first", std::to_string(first)}))
        << r.out;
    EXPECT_EQ(Occurrences(r.out, "connect refused: the socket is connected to 127.0.0.1:" +
                                     std::to_string(first) + " already"),
              2u)
        << r.out;
}

// A connect on a connection the game's server accepted is refused and
// leaves it its server's: it still sends, and when its peer goes the
// server has its disconnect event.
TEST(NetworkEndToEnd, AConnectOnAnAcceptedConnectionIsRefusedAndItStaysItsServers)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const int port = TestPeer::FreePort(SOCK_STREAM);
    const std::string create = ServeAndConnect("network_create_server_raw", "network_connect_raw", port);
    const std::string async =
        Load("type", "t") + Unless("t", 1, "notconnect") + Load("socket", "conn") + PrintVar("global.conn") +
        Do("network_connect_raw", {V("global.conn"), S("127.0.0.1"), I(port)}, "global.r") +
        PrintVar("global.r") +
        Do("network_connect_raw_async", {V("global.conn"), S("127.0.0.1"), I(port)}, "global.r") +
        PrintVar("global.r") + SendText("conn", "still the server's") + "@notconnect:\n" +
        Unless("t", 3, "notdata") + PrintReceived() + Do("network_destroy", {V("global.client")}) +
        "@notdata:\n" + Unless("t", 2, "done") + PrintLine("gone") + Load("socket", "gone") +
        PrintVar("global.gone") + Call("game_end") + "@done:\n";
    const TestGameRun r = RunTestGame(Game("connectaccepted", create, async));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.Printed(),
              (std::vector<std::string>{"0", "2", "-1", "-1", "still the server's", "gone", "2"}))
        << r.out;
    EXPECT_EQ(Occurrences(r.out, "Socket(2): connect refused: the socket is a connection its server accepted"), 2u)
        << r.out;
}

// 63 peers connect to a game's server and never answer its greeting: they
// fill the table, and at the game's connect time-out (3 s, counted from
// each accept) the server closes them. Then a real client is greeted and
// connects, and the game makes a socket in its connect event and ends.
TEST(NetworkEndToEnd, PeersThatNeverAnswerTheGreetingGoAtTheTimeOutAndTheGameMakesItsSockets)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const int idle = kNetworkSlots - 1;
    const int port = TestPeer::FreePort(SOCK_STREAM);
    const std::string create = Do("network_set_config", {I(0), I(3000)}) +
                               Do("network_create_server", {I(0), I(port), I(100)}, "global.server") +
                               PrintLine("listening");
    const std::string async = Load("type", "t") + Unless("t", 1, "done") + PrintLine("connect") +
                              Do("network_create_socket", {I(0)}, "global.made") + PrintVar("global.made") +
                              Call("game_end") + "@done:\n";
    TestPeer peer({TestPeer::Python(), TestPeer::Script("txpeer.py")});
    std::string handshake;
    const TestGameRun r =
        RunTestGame(Game("idlepeers", create, async), kTestGameGuardMs,
                    [&]
                    {
                        ASSERT_TRUE(TestGameRun_WaitForPrinted("listening"));
                        peer.Send("idle " + std::to_string(port) + " " + std::to_string(idle));
                        ASSERT_TRUE(peer.WaitFor("IDLECLOSED")) << peer.Transcript();
                        peer.Send("connect " + std::to_string(port) + " greet framed");
                        ASSERT_TRUE(peer.WaitFor("HANDSHAKE 0", &handshake)) << peer.Transcript();
                    });
    EXPECT_EQ(r.code, 0) << r.out << peer.Transcript();
    EXPECT_EQ(handshake, "HANDSHAKE 0 ok") << peer.Transcript();
    const std::vector<std::string> printed = r.Printed();
    ASSERT_EQ(printed.size(), 3u) << r.out;
    EXPECT_EQ(printed[1], "connect");
    EXPECT_GE(std::stoi(printed[2]), 0) << "the game's socket is made";
    EXPECT_EQ(Occurrences(r.out, "did not answer the greeting within 3000 ms"), size_t(idle)) << r.out;
    EXPECT_EQ(r.out.find("Cannot allocate"), std::string::npos) << r.out;
}

// A game fills its memory and keeps the fill, then sends 16 MiB raw (a
// framed, counted packet it wrote itself) to a peer that reads nothing yet:
// the send is refused whole, with its error raised before any byte went.
// Once the fill is let go, the same send is taken whole, and the packets
// after it arrive intact: the peer reads every packet whole, in order,
// the large one once. (Now and then the room that the fill left, with what
// the system gave back since, holds the send: then it is taken at once,
// and must arrive as whole.)
TEST(NetworkEndToEnd, ALargeSendThatFindsNoMemoryIsRefusedBeforeAnyByteGoes)
{
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "a sanitized runner reserves its shadow memory: no address-space limit leaves it room";
#endif
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    constexpr int kBig = 16 * 1024 * 1024;
    const int port = TestPeer::FreePort(SOCK_STREAM);
    // buffer_u32 is 5, buffer_s32 6.
    const std::string create =
        Do("buffer_create", {I(kBig), I(0), I(1)}, "global.big") +
        Do("buffer_fill", {V("global.big"), I(0), I(1), I(0x5A), I(kBig)}) +
        Do("buffer_poke", {V("global.big"), I(0), I(6), I(int32_t(kPacketMagic))}) +
        Do("buffer_poke", {V("global.big"), I(4), I(5), I(int(kPacketHeaderSize))}) +
        Do("buffer_poke", {V("global.big"), I(8), I(5), I(kBig - int(kPacketHeaderSize))}) +
        Do("buffer_poke", {V("global.big"), I(12), I(5), I(0)}) +
        Do("buffer_create", {I(64), I(0), I(1)}, "global.small") +
        Do("buffer_fill", {V("global.small"), I(0), I(1), I(0x5A), I(64)}) +
        Do("buffer_create", {I(16), I(1), I(1)}, "global.buf") +
        Do("buffer_write", {V("global.buf"), I(kString), S("end")}) +
        Do("ds_list_create", {}, "global.list") + Set("taken", 0) + Set("state", 0) +
        Do("network_create_server_raw", {I(0), I(port), I(4)}, "global.server") + PrintLine("listening");
    const std::string fill = "@fill:\n" + Do("array_create", {I(1000)}, "global.a") +
                             Do("ds_list_add", {V("global.list"), V("global.a")}) + "    b @fill\n";
    const auto sendBig = [&](const std::string& tag)
    {
        return Do("network_send_raw", {V("global.conn"), V("global.big"), I(kBig)}, "global.r") +
               PrintVar("global.r") + Unless("r", kBig, "nottaken" + tag) + Set("taken", 1) + "@nottaken" + tag +
               ":\n";
    };
    const std::string async =
        "    local e\n" + Load("type", "t") + Unless("t", 1, "notconnect") + Load("socket", "conn") +
        TryCatch(fill, PrintLine("caught"), "f") + TryCatch(sendBig("1"), PrintLine("refused"), "s") +
        Do("ds_list_destroy", {V("global.list")}) + Do("gc_collect", {}) + Set("state", 1) + "@notconnect:\n" +
        Unless("t", 3, "done") + PrintLine("bye") + Call("game_end") + "@done:\n";
    // Once the fill has gone (a step later when the collector is not done
    // yet), the large send unless it was taken, the two packets and the end.
    const std::string rest = Unless("taken", 0, "tail") + sendBig("2") + "@tail:\n" +
                             Do("buffer_poke", {V("global.small"), I(0), I(5), I(1)}) +
                             Do("network_send_packet", {V("global.conn"), V("global.small"), I(64)}) +
                             Do("buffer_poke", {V("global.small"), I(0), I(5), I(2)}) +
                             Do("network_send_packet", {V("global.conn"), V("global.small"), I(64)}) +
                             Do("network_send_packet", {V("global.conn"), V("global.buf"), I(4)}) +
                             PrintLine("queued") + Set("state", 2);
    const std::string step = "    local e\n" + Unless("state", 1, "idle") + TryCatch(rest, "", "r") + "@idle:\n";
    TestGameOptions options;
    options.addressSpaceLimitKb = 600000;
    options.environment = {"LP_NUM_THREADS=2"};
    TestPeer peer({TestPeer::Python(), TestPeer::Script("txpeer.py")});
    std::string checked;
    const TestGameRun r = RunWithHeldPeer(Game("bigsend", create, async, step), port, "queued", options, peer, &checked);
    const std::string tail = r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_EQ(r.code, 0) << tail << peer.Transcript();
    std::vector<std::string> printed = r.Printed();
    const bool refused = printed.size() > 2 && printed[2] == "refused";
    if (refused)
        printed.erase(printed.begin() + 2);
    EXPECT_EQ(printed, (std::vector<std::string>{"listening", "caught", std::to_string(kBig), "queued", "bye"}))
        << tail;
    if (!refused)
        std::cout << "(the fill left room for the send: it was taken at once)\n";
    EXPECT_EQ(checked, "CHECKED 0 3") << peer.Transcript();
}

} // namespace
