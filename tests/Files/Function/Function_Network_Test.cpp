// The network_* builtins: their order and argument counts, the errors they
// raise, the 64-slot table, the settings, broadcasts to the address the
// game names, timeouts, name lookup and sends that ask for more than the
// buffer holds. They run on the in-memory network.
#include "../Networking/Network_TestSupport.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Networking/Network_Server.h"
#include "Files/Networking/Network_Socket.h"
#include "Files/Networking/Sockets/Sockets.h"
#include "Files/Support/Support_IniFile.h"
#include "Files/Support/Support_Settings.h"
#include "TestSupport/TestLog.h"

#include <gtest/gtest.h>

using namespace nettest;

namespace
{

TEST(NetworkBuiltins, TheFamilyRegistersItsSeventeenBuiltinsInOrder)
{
    // The table is emptied first so that the count and the positions below belong to this family
    // alone.
    Builtin_FreeAll();
    InitNetworkFunctions();
    // The order counts as much as the names: each entry is compared with the builtin at the same
    // index.
    const std::vector<std::pair<std::string, int>> expected = {
        {"network_create_socket", 1},     {"network_create_socket_ext", 2}, {"network_create_server", 3},
        {"network_create_server_raw", 3}, {"network_connect", 3},           {"network_connect_raw", 3},
        {"network_connect_async", 3},     {"network_connect_raw_async", 3}, {"network_send_packet", 3},
        {"network_send_raw", 3},          {"network_send_broadcast", 4},    {"network_send_udp", 5},
        {"network_send_udp_raw", 5},      {"network_resolve", 1},           {"network_destroy", 1},
        {"network_set_timeout", 3},       {"network_set_config", 2},
    };
    ASSERT_EQ(Builtin_Count(), int(expected.size()));
    for (int i = 0; i < Builtin_Count(); ++i)
    {
        BuiltinEntry* entry = nullptr;
        BuiltinFn fn = nullptr;
        int argc = 0;
        GetBuiltinEntry(i, &entry, &fn, &argc);
        EXPECT_EQ(entry->name, expected[size_t(i)].first);
        EXPECT_EQ(argc, expected[size_t(i)].second) << entry->name;
    }
    // Leaves the table empty again. The fixture below calls EnsureNetworkFamily before it uses any
    // builtin.
    Builtin_FreeAll();
}

// The network is declared before the pump, so it is constructed first and destroyed last, and the
// pump never outlives it.
class NetworkBuiltinCalls : public ::testing::Test
{
protected:
    void SetUp() override { EnsureNetworkFamily(); }
    InMemoryNetwork network;
    NetworkPump pump;
};

// Each case must raise an error containing the given text. The edges are chosen closely: 1015
// clients are refused and 1014 accepted, and slot 64 is one past the last index, 63.
TEST_F(NetworkBuiltinCalls, BadArgumentsRaiseTheirErrors)
{
    struct Case
    {
        const char* builtin;
        std::vector<Value> args;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"network_create_socket", {2}, "Error: Bluetooth not yet implemented"},
        {"network_create_socket_ext", {2, 7000}, "Error: Bluetooth not yet implemented"},
        {"network_create_server",
         {0, 7000, 1015},
         "Maximum number of clients for server must be less than 1014 on this platform"},
        {"network_create_server", {0, 7000, 0}, "Maximum number of clients for server cannot be less than 1"},
        {"network_create_server", {7, 7000, 4}, "Error: WSS not yet implemented"},
        {"network_create_server_raw", {2, 7000, 4}, "Error: Bluetooth not yet implemented"},
        {"network_connect", {0, "127.0.0.1"}, "Illegal argument count"},
        {"network_connect", {64, "127.0.0.1", 7000}, "Illegal socket index"},
        {"network_connect_raw", {-1, "127.0.0.1", 7000}, "Illegal socket index"},
        {"network_connect_async", {5, "127.0.0.1", 7000}, "Illegal socket index"},
        {"network_send_broadcast", {0, 7000, 99, 4}, "Illegal Buffer ID"},
        {"network_set_config", {9, 0}, "network_set_config : unknown parameter"},
    };
    for (const Case& c : cases)
    {
        // Stays empty if nothing is thrown, so a call that wrongly succeeds fails the search
        // below.
        std::string raised;
        try
        {
            fntest::CallArgs(c.builtin, c.args);
        }
        catch (const ZrTXSException& e)
        {
            raised = e.Message();
        }
        // Only a part of the message is compared, because the raised text may contain more than
        // the case lists.
        EXPECT_NE(raised.find(c.error), std::string::npos) << c.builtin << ": " << raised;
    }
    // A server slot is no socket to connect.
    const int server = int(Net("network_create_server", {0, 7000, 1014}).Real());
    EXPECT_GE(server, 0) << "1014 clients are allowed";
    // The slot is in use here, unlike slot 5 above, but it holds a server and is refused all the
    // same.
    EXPECT_NE(NetError("network_connect", {server, "127.0.0.1", 7000}).find("Illegal socket index"),
              std::string::npos);
}

TEST_F(NetworkBuiltinCalls, TheTableHoldsSixtyFourSocketsAndServers)
{
    // Sockets and servers share one table: 63 sockets take slots 0 to 62 and the server gets the
    // last one, 63. After that both kinds of creation fail.
    for (int i = 0; i < 63; ++i)
        EXPECT_EQ(Net("network_create_socket", {0}).Real(), double(i));
    EXPECT_EQ(Net("network_create_server", {0, 7001, 4}).Real(), 63.0);
    EXPECT_NE(NetError("network_create_socket", {0}).find("Cannot allocate any more sockets"),
              std::string::npos);
    EXPECT_NE(NetError("network_create_server", {0, 7002, 4}).find("Cannot allocate anymore sockets"),
              std::string::npos);
    Net("network_destroy", {10});
    EXPECT_EQ(Net("network_create_socket", {1}).Real(), 10.0) << "the lowest free slot";
    // Capturing starts here, so the messages of the failed creations above are not in the text
    // compared below.
    MainLogCapture log;
    Net("network_destroy", {64});
    Net("network_destroy", {-1});
    Net("network_destroy", {10});
    Net("network_destroy", {10}); // a free slot: nothing
    // Only the indices outside the table are logged. Destroying slot 10 a second time leaves no
    // line.
    EXPECT_EQ(log.Text(),
              "FreeSocket: Specified socket 64 invalid\nFreeSocket: Specified socket -1 invalid\n");
    // The neighbouring slot was not touched by the repeated destroy.
    EXPECT_TRUE(Network_Slot(11)->inUse);
}

// Whether a socket has a descriptor right after creation depends on its kind. The plain form
// leaves some kinds without one, while the ext form needs one for each kind here because it binds
// a port.
TEST_F(NetworkBuiltinCalls, SocketsOfEachKindGetTheirDescriptors)
{
    struct Case
    {
        int kind;
        bool descriptor;    // network_create_socket makes one at once
        bool extDescriptor; // network_create_socket_ext makes one and binds it
    };
    for (const Case c : {Case{0, false, true}, Case{1, true, true}, Case{3, false, true}, Case{4, true, true},
                         Case{5, true, true}, Case{6, false, true}, Case{7, false, true}})
    {
        const int s = int(Net("network_create_socket", {c.kind}).Real());
        EXPECT_EQ(Network_Slot(s)->socket->m_fd >= 0, c.descriptor) << c.kind;
        // The receive buffer has its full size from the start, even for a kind that has no
        // descriptor yet.
        EXPECT_EQ(Network_Slot(s)->socket->m_receive.size(), size_t(65536));
        // The port is derived from the kind, so no two turns of the loop ask for the same one:
        // kind 3 uses 7103.
        const int e = int(Net("network_create_socket_ext", {c.kind, 7100 + c.kind}).Real());
        ASSERT_GE(e, 0) << c.kind;
        EXPECT_EQ(Network_Slot(e)->socket->m_fd >= 0, c.extDescriptor) << c.kind;
    }
    // A port in use cannot be bound again: the slot goes back.
    const int first = int(Net("network_create_socket_ext", {1, 7200}).Real());
    EXPECT_EQ(Net("network_create_socket_ext", {1, 7200}).Real(), -1.0);
    // Slots are handed out lowest first and nothing was freed in this test, so the failed socket
    // would have been in the slot after the first.
    EXPECT_FALSE(Network_Slot(first + 1)->inUse);
    // Servers of kinds that cannot listen fail.
    for (int kind : {3, 4, 5})
        EXPECT_EQ(Net("network_create_server", {kind, 7300 + kind, 4}).Real(), -1.0) << kind;
}

TEST_F(NetworkBuiltinCalls, SettingsTimeoutsAndNames)
{
    // Setting 0 takes a number of milliseconds and setting 1 a switch, both for the whole network.
    // Settings 2 to 4 take a socket index instead.
    EXPECT_EQ(Net("network_set_config", {0, 1234}).Real(), 0.0);
    EXPECT_EQ(g_NetworkSettings.connectTimeoutMs, 1234);
    EXPECT_EQ(Net("network_set_config", {1, 1}).Real(), 0.0);
    EXPECT_TRUE(g_NetworkSettings.nonBlockingConnect);
    EXPECT_EQ(Net("network_set_config", {1, 0}).Real(), 0.0);
    EXPECT_FALSE(g_NetworkSettings.nonBlockingConnect);
    const int s = int(Net("network_create_socket", {1}).Real());
    EXPECT_EQ(Net("network_set_config", {2, s}).Real(), 0.0);
    EXPECT_TRUE(Network_Slot(s)->socket->m_reliable);
    // Settings 2 and 3 are a pair: the first marks the socket reliable and the second takes the
    // mark away.
    EXPECT_EQ(Net("network_set_config", {3, s}).Real(), 0.0);
    EXPECT_FALSE(Network_Slot(s)->socket->m_reliable);
    EXPECT_EQ(Net("network_set_config", {2, 40}).Real(), 0.0) << "a free slot is ignored";
    // Index 99 lies outside the table and still gives 0, so the result does not tell whether a
    // socket was found.
    EXPECT_EQ(Net("network_set_config", {4, 99}).Real(), 0.0);
    EXPECT_EQ(Net("network_set_config", {4, s}).Real(), 0.0);
    const int server = int(Net("network_create_server", {0, 7400, 4}).Real());
    EXPECT_EQ(Net("network_set_config", {4, server}).Real(), 0.0) << "the server's listening socket";

    // The read timeout comes first, then the write timeout.
    EXPECT_EQ(Net("network_set_timeout", {s, 500, 600}).Real(), 0.0);
    EXPECT_EQ(Network_Slot(s)->socket->m_readTimeout, 500);
    EXPECT_EQ(Network_Slot(s)->socket->m_writeTimeout, 600);
    EXPECT_EQ(Net("network_set_timeout", {server, 70, 80}).Real(), 0.0);
    // A server has no timeouts of its own in the slot; they are applied to the socket it listens
    // on.
    EXPECT_EQ(Network_Slot(server)->server->m_listen->m_readTimeout, 70);
    EXPECT_EQ(Net("network_set_timeout", {50, 1, 1}).Real(), 0.0);

    // Names come back as IPv4 text, and an address that is already numeric comes back unchanged.
    EXPECT_EQ(Net("network_resolve", {"localhost"}).Text(), "127.0.0.1");
    EXPECT_EQ(Net("network_resolve", {"127.0.0.9"}).Text(), "127.0.0.9");
    MainLogCapture log;
    // A failed lookup raises nothing: the result is empty text and the reason goes to the main
    // log.
    EXPECT_EQ(Net("network_resolve", {"no such host"}).Text(), "");
    EXPECT_NE(log.Text().find("getaddrinfo(no such host) (ipv4) - failed with error"), std::string::npos);
}

TEST_F(NetworkBuiltinCalls, SendsNeverReadPastTheBufferAndFailOnWhatIsNotThere)
{
    const int s = int(Net("network_create_socket", {0}).Real());
    const int buffer = MakeBuffer("four");
    // A missing buffer, a free slot and a negative index all give -1 without an error. This
    // differs from network_send_broadcast, which raises one for a bad buffer.
    EXPECT_EQ(Net("network_send_packet", {s, 99, 4}).Real(), -1.0);
    EXPECT_EQ(Net("network_send_packet", {40, buffer, 4}).Real(), -1.0);
    EXPECT_EQ(Net("network_send_raw", {-3, buffer, 4}).Real(), -1.0);
    EXPECT_EQ(Net("network_send_udp", {s, "127.0.0.1", 7000, 99, 4}).Real(), -1.0);
    // Not connected: the platform refuses.
    EXPECT_LT(Net("network_send_packet", {s, buffer, 4}).Real(), 0.0);
    // Connected to a listener of the in-memory network: only the buffer's bytes go.
    const int listener = InMemoryEndpoint(eSocketStyle_Stream, 7050);
    ASSERT_EQ(Net("network_connect_raw", {s, "127.0.0.1", 7050}).Real(), 0.0);
    const int peer = Sockets().accept(listener, nullptr);
    // The size asked for is cut to the 4 bytes in the buffer. The result is 16 because the packet
    // form puts 12 bytes of framing in front of them.
    EXPECT_EQ(Net("network_send_packet", {s, buffer, 1000000}).Real(), 16.0);
    // A negative size sends nothing and returns 0.
    EXPECT_EQ(Net("network_send_raw", {s, buffer, -5}).Real(), 0.0);
    char got[64];
    // Exactly one framed packet arrived, so neither the oversized request nor the negative one
    // added bytes.
    ASSERT_EQ(Sockets().recv(peer, got, sizeof got, false), 16);
    EXPECT_EQ(std::string(got, 16), Framed("four"));
}

TEST_F(NetworkBuiltinCalls, BroadcastsGoOnlyWhereTheGameSays)
{
    const int listener = InMemoryEndpoint(eSocketStyle_Datagram, 7600);
    const int buffer = MakeBuffer("anyone there?");
    // A stream socket that never connected gets a broadcasting UDP descriptor.
    const int s = int(Net("network_create_socket", {0}).Real());
    // A stream socket has no descriptor before it connects, so the one seen after the broadcast
    // was opened by the send.
    EXPECT_EQ(Network_Slot(s)->socket->m_fd, -1);
    g_NetworkSettings.broadcastAddress = "127.0.0.1";
    // The result is the 13 bytes of the text, without the framing that network_send_packet adds.
    EXPECT_EQ(Net("network_send_broadcast", {s, 7600, buffer, 13}).Real(), 13.0);
    EXPECT_GE(Network_Slot(s)->socket->m_fd, 0);
    char got[64];
    ASSERT_EQ(Sockets().recvFrom(listener, got, sizeof got, nullptr), 13);
    EXPECT_EQ(std::string(got, 13), "anyone there?");
    // The game's options.ini names the address over the setting.
    IniFile* ini = new IniFile(IniText{"[Linux]\nBroadcastAddress=127.0.0.2\n"});
    // The old store is put back before the new one is deleted, so the settings never point at a
    // deleted object.
    IniFile* old = g_Settings.optionsIni.ini;
    g_Settings.optionsIni.ini = ini;
    EXPECT_EQ(Network_BroadcastAddress(), "127.0.0.2");
    g_Settings.optionsIni.ini = old;
    delete ini;
    // An address that is none fails the send.
    g_NetworkSettings.broadcastAddress = "not an address";
    MainLogCapture log;
    // A bad address gives -2, which sets it apart from the -1 that other sends return for a
    // missing slot or buffer.
    EXPECT_EQ(Net("network_send_broadcast", {s, 7600, buffer, 13}).Real(), -2.0);
    EXPECT_NE(log.Text().find("network_send_broadcast: 'not an address' is not an address"),
              std::string::npos);
}

} // namespace
