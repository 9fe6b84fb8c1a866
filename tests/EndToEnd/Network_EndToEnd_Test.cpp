// Networking on the real executable: built games serve and connect to
// themselves over TCP with the connect handshake, talk to the Python peer
// and to the websockets server on the loopback interface, finish a connect
// in later steps, and send datagrams to themselves; each prints what its
// network events carried.
#include "TestSupport/TestGameCode.h"
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestPeer.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

using namespace gamesrc;

namespace
{

constexpr int kString = 11;

// A game of one controller object: its create code and its networking
// event's code.
std::string Game(const std::string& name, const std::string& create, const std::string& async)
{
    return "\nbytecode 17\ngame_name \"" + name + "\"\nwindow 320 240\nroom_order 0\n" + "code ctl_create\n" +
           create + "    exit.i\nend\ncode ctl_async\n" + async + "    exit.i\nend\n" +
           "object obj_ctl\n    event create 0 ctl_create\n    event other 68 ctl_async\nend\n"
           "room first speed=60\n    instance obj_ctl 0 0\nend\n";
}

// global.<name> = async_load[key]
std::string Load(const std::string& key, const std::string& into)
{
    return Do("ds_map_find_value", {V("self.async_load"), S(key)}, "global." + into);
}

// Jumps to the label unless global.<variable> equals the number.
std::string Unless(const std::string& variable, int value, const std::string& label)
{
    return "    push.v global." + variable + "\n" + I(value) + "    set.v.v eq\n    bf @" + label + "\n";
}

// Sends a string packet on the socket in global.<socket>.
std::string SendText(const std::string& socket, const std::string& text,
                     const std::string& how = "network_send_packet")
{
    return Do("buffer_seek", {V("global.buf"), I(0), I(0)}) +
           Do("buffer_write", {V("global.buf"), I(kString), S(text)}) +
           Do("buffer_tell", {V("global.buf")}, "global.len") +
           Do(how, {V("global." + socket), V("global.buf"), V("global.len")});
}

// Prints the string in a data event's buffer.
std::string PrintReceived()
{
    return Load("buffer", "b") + Do("buffer_read", {V("global.b"), I(kString)}, "global.s") +
           PrintVar("global.s");
}

TEST(NetworkEndToEnd, AGameServesAndConnectsToItselfWithTheHandshake)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const int port = TestPeer::FreePort(SOCK_STREAM);
    const std::string create =
        Do("buffer_create", {I(64), I(1), I(1)}, "global.buf") +
        Do("network_create_server", {I(0), I(port), I(4)}, "global.server") +
        Do("network_create_socket", {I(0)}, "global.client") +
        Do("network_connect", {V("global.client"), S("127.0.0.1"), I(port)}, "global.r") +
        PrintVar("global.r");
    const std::string async = Load("type", "t") + Unless("t", 1, "notconnect") + PrintLine("connect") +
                              Load("socket", "conn") + Load("ip", "ip") + PrintVar("global.ip") +
                              SendText("conn", "hello client") + "@notconnect:\n" + Unless("t", 3, "done") +
                              Load("id", "id") +
                              "    push.v global.id\n    push.v global.client\n"
                              "    set.v.v eq\n    bf @atserver\n" +
                              PrintLine("client got") + PrintReceived() + SendText("client", "hello server") +
                              "    b @done\n" + "@atserver:\n" + PrintLine("server got") + PrintReceived() +
                              Do("network_destroy", {V("global.server")}) + Call("game_end") + "@done:\n";
    const TestGameRun r = RunTestGame(Game("selfserve", create, async), 20000);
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
    const TestGameRun r = RunTestGame(Game("peer", create, async), 20000,
                                      [&]
                                      {
                                          if (!peer.WaitFor("PACKET 0", &packet, 15000))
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
    const TestGameRun r = RunTestGame(Game("wsecho", create, async), 20000);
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
    const TestGameRun r = RunTestGame(Game("udpself", create, async), 20000);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"22", "10", std::to_string(port), "to myself"}))
        << r.out;
}

} // namespace
