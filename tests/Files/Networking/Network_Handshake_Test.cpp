// The connect handshake on the in-memory network, cut at every byte: a
// framed server (TCP and WebSocket) takes the client's answer as its 16
// bytes, however they come (12 and then 4, or joined with the start of the
// stream), confirms once and hands on the stream's packets exactly as they
// were sent; a client socket (TCP and WebSocket) reads the greeting and the
// confirmation and nothing beyond them, however they come (cut, joined with
// each other and with the server's first packets, or through reads that
// give a few bytes each), answers once with its 16 bytes, and hands on the
// stream's packets exactly.
#include "Network_TestSupport.h"

#include "Files/Networking/Network_Server.h"
#include "Files/Networking/Network_Socket.h"
#include "Files/Networking/WebSocket_Client.h"
#include "TestSupport/TestLog.h"

#include <gtest/gtest.h>

using namespace nettest;

namespace
{

constexpr uint16_t kPort = 7900;

// The stream's packets: an empty one and one of four zero bytes (what the
// answer's reserved word would look like, were it taken for data), and
// more; their headers are where a cut in the wrong place would show.
const std::vector<std::string> kPayloads = {
    "", std::string(4, '\0'), "abc", std::string(20, 'z'), std::string(1, '\xde'), "the last packet"};

std::string Stream()
{
    std::string bytes;
    for (const std::string& p : kPayloads)
        bytes += Framed(p);
    return bytes;
}

// One unmasked binary frame, as a server sends it.
std::string ServerFrame(const std::string& payload)
{
    std::vector<uint8_t> frame(WebSocketClient::FrameSize(payload.size(), false));
    size_t room = frame.size();
    WebSocketClient::WriteFrame(frame.data(), &room, reinterpret_cast<const uint8_t*>(payload.data()),
                                payload.size(), false);
    return std::string(reinterpret_cast<const char*>(frame.data()), room);
}

const std::string kUpgradeRequest = "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";

// How the bytes reach the other end: in two pieces cut at a byte (the
// first may be empty: all at once), or one byte at a time, the runner
// stepping after each piece.
struct Delivery
{
    size_t cut = 0;
    bool byteByByte = false;
    std::string Name() const { return byteByByte ? "byte by byte" : "cut after byte " + std::to_string(cut); }
};

std::vector<Delivery> EveryDelivery(size_t length)
{
    std::vector<Delivery> all;
    for (size_t cut = 0; cut < length; ++cut)
        all.push_back({cut, false});
    all.push_back({0, true});
    return all;
}

// Sends the bytes to the peer the way the delivery says, the runner stepping
// after each piece; after(sent) runs after each step with the count sent.
template <class After>
void Deliver(int fd, const std::string& bytes, const Delivery& d, NetworkPump& pump, After&& after)
{
    std::vector<std::string> pieces;
    if (d.byteByByte)
    {
        for (char c : bytes)
            pieces.emplace_back(1, c);
    }
    else
    {
        if (d.cut > 0)
            pieces.push_back(bytes.substr(0, d.cut));
        pieces.push_back(bytes.substr(d.cut));
    }
    size_t sent = 0;
    for (const std::string& piece : pieces)
    {
        ASSERT_EQ(Sockets().send(fd, piece.data(), piece.size()), int64_t(piece.size()));
        sent += piece.size();
        pump.Step();
        after(sent);
    }
}

std::vector<int> Types(const NetworkPump& pump)
{
    std::vector<int> types;
    for (const NetEvent& e : pump.events)
        types.push_back(e.Type());
    return types;
}

// The server's side: what the client sends after the greeting.
enum class ServerKind
{
    Tcp,             // the answer, then the stream
    WebSocket,       // the upgrade request, the answer and each packet a message
    WebSocketJoined, // the same, with the answer and the first packet in one message
};

const char* Name(ServerKind kind)
{
    switch (kind)
    {
    case ServerKind::Tcp:
        return "TCP";
    case ServerKind::WebSocket:
        return "WebSocket";
    case ServerKind::WebSocketJoined:
        return "WebSocket, the answer and a packet in one message";
    }
    return "";
}

// A framed server whose client sends its answer and the start of its
// stream as the delivery cuts them: it confirms once, when the answer's
// 16th byte has come (never before, and the confirmation alone), raises the
// connect event, and then one data event for each packet, exactly as sent:
// nothing of the answer goes to the game, nothing of the stream is lost.
TEST(NetworkHandshake, AServerTakesTheAnswerAsItsSixteenBytesAndTheStreamAfterItWhereverTheyAreCut)
{
    EnsureNetworkFamily();
    MainLogCapture log;
    const std::string confirmation = HandshakeConfirmation();
    const std::string greeting(kHandshakeGreeting, size_t(kHandshakeGreetingSize));
    for (const ServerKind kind : {ServerKind::Tcp, ServerKind::WebSocket, ServerKind::WebSocketJoined})
    {
        SCOPED_TRACE(Name(kind));
        const bool ws = kind != ServerKind::Tcp;
        // What the client sends, and where its answer ends in it.
        std::string bytes;
        size_t answerEnd = 0;
        if (kind == ServerKind::Tcp)
        {
            bytes = HandshakeAnswer() + Stream();
            answerEnd = 16;
        }
        else
        {
            bytes = kUpgradeRequest;
            size_t first = 0;
            if (kind == ServerKind::WebSocketJoined)
            {
                bytes += ClientFrame(0x82, HandshakeAnswer() + Framed(kPayloads[0]));
                first = 1;
            }
            else
            {
                bytes += ClientFrame(0x82, HandshakeAnswer());
            }
            answerEnd = bytes.size();
            for (size_t i = first; i < kPayloads.size(); ++i)
                bytes += ClientFrame(0x82, Framed(kPayloads[i]));
        }
        for (const Delivery& d : EveryDelivery(bytes.size()))
        {
            SCOPED_TRACE(d.Name());
            InMemoryNetwork network;
            NetworkPump pump;
            const int server = int(Net("network_create_server", {ws ? 6 : 0, int(kPort), 8}).Real());
            ASSERT_GE(server, 0);
            const int peer = InMemoryClient(kPort);
            ASSERT_GE(peer, 0);
            pump.Step();
            std::string heard = InMemoryReadAll(peer);
            if (!ws)
                ASSERT_EQ(heard, greeting);
            bool early = false;
            Deliver(peer, bytes, d, pump,
                    [&](size_t sent)
                    {
                        heard += InMemoryReadAll(peer);
                        // The connect event comes with the answer's last byte.
                        early = early || pump.Count(eNetworkEvent_Connect) != (sent >= answerEnd ? 1u : 0u);
                    });
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            for (int i = 0; i < 3; ++i)
                pump.Step();
            heard += InMemoryReadAll(peer);
            EXPECT_FALSE(early);
            std::vector<int> expected = {eNetworkEvent_Connect};
            expected.insert(expected.end(), kPayloads.size(), eNetworkEvent_Data);
            ASSERT_EQ(Types(pump), expected);
            const int connection = int(pump.events[0]["socket"]);
            EXPECT_EQ(pump.Data(), kPayloads);
            for (const NetEvent& e : pump.OfType(eNetworkEvent_Data))
                EXPECT_EQ(e["id"], connection);
            if (!ws)
                EXPECT_EQ(heard, greeting + confirmation);
            else
                EXPECT_EQ(heard.substr(heard.size() - ServerFrame(confirmation).size()),
                          ServerFrame(confirmation));
        }
    }
}

// The client's side of the handshake.
enum class ClientKind
{
    Tcp,
    TcpShortReads, // every read gives 3 bytes at most
    WebSocket,
};

const char* Name(ClientKind kind)
{
    switch (kind)
    {
    case ClientKind::Tcp:
        return "TCP";
    case ClientKind::TcpShortReads:
        return "TCP, reads of 3 bytes";
    case ClientKind::WebSocket:
        return "WebSocket";
    }
    return "";
}

// A client socket connecting with the handshake (in later steps) to a
// server that sends the greeting, the confirmation and its first packets
// without waiting for the answer, as the delivery cuts them: the client
// answers once, with its 16 bytes, raises one connect result (succeeded)
// and then one data event for each packet, exactly as sent.
TEST(NetworkHandshake, AClientReadsTheGreetingAndTheConfirmationAndNothingBeyondThemWhereverTheyAreCut)
{
    EnsureNetworkFamily();
    MainLogCapture log;
    for (const ClientKind kind : {ClientKind::Tcp, ClientKind::TcpShortReads, ClientKind::WebSocket})
    {
        SCOPED_TRACE(Name(kind));
        const bool ws = kind == ClientKind::WebSocket;
        const std::string greeting(kHandshakeGreeting, size_t(kHandshakeGreetingSize));
        std::string after; // what the server sends once it is open
        if (ws)
        {
            after = ServerFrame(greeting) + ServerFrame(HandshakeConfirmation());
            for (const std::string& p : kPayloads)
                after += ServerFrame(Framed(p));
        }
        else
        {
            after = greeting + HandshakeConfirmation() + Stream();
        }
        // The WebSocket's opening answer comes first, in the same bytes; its
        // length does not depend on the key.
        const size_t opening = ws ? std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                                "Connection: Upgrade\r\nSec-WebSocket-Accept: ")
                                            .size() +
                                        28 + 4
                                  : 0;
        for (const Delivery& d : EveryDelivery(opening + after.size()))
        {
            SCOPED_TRACE(d.Name());
            InMemoryNetwork network;
            NetworkPump pump;
            if (kind == ClientKind::TcpShortReads)
                TestSockets_SetReadLimit(3);
            const int listener = InMemoryEndpoint(eSocketStyle_Stream, kPort);
            ASSERT_GE(listener, 0);
            Net("network_set_config", {1, 1});
            const int s = int(Net("network_create_socket", {ws ? 6 : 0}).Real());
            const std::string host = ws ? "ws://127.0.0.1:" + std::to_string(kPort) + "/" : "127.0.0.1";
            ASSERT_EQ(Net("network_connect", {s, host.c_str(), int(kPort)}).Real(), 0.0);
            const int peer = Sockets().accept(listener, nullptr);
            ASSERT_GE(peer, 0);
            std::string bytes = after;
            if (ws)
            {
                std::string request;
                for (int i = 0; i < 10 && request.find("\r\n\r\n") == std::string::npos; ++i)
                {
                    pump.Step();
                    request += InMemoryReadAll(peer);
                }
                const size_t at = request.find("Sec-WebSocket-Key: ");
                ASSERT_NE(at, std::string::npos) << request;
                const std::string key = request.substr(at + 19, request.find("\r\n", at) - at - 19);
                const std::string answer =
                    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                    "Upgrade\r\nSec-WebSocket-Accept: " +
                    WebSocketClient::AcceptValue(key) + "\r\n\r\n";
                ASSERT_EQ(answer.size(), opening);
                bytes = answer + after;
            }
            std::string answered;
            Deliver(peer, bytes, d, pump, [&](size_t) { answered += InMemoryReadAll(peer); });
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            ASSERT_TRUE(pump.WaitEvents(1 + kPayloads.size()));
            for (int i = 0; i < 3; ++i)
                pump.Step();
            answered += InMemoryReadAll(peer);
            std::vector<int> expected = {eNetworkEvent_ConnectResult};
            expected.insert(expected.end(), kPayloads.size(), eNetworkEvent_Data);
            ASSERT_EQ(Types(pump), expected);
            EXPECT_EQ(pump.events[0]["succeeded"], 1.0);
            EXPECT_EQ(pump.Data(), kPayloads);
            if (ws)
            {
                // One masked frame with the 16 bytes of the answer.
                ASSERT_EQ(answered.size(), 2u + 4u + 16u);
                std::string payload = answered.substr(6);
                for (size_t i = 0; i < payload.size(); ++i)
                    payload[i] = char(payload[i] ^ answered[2 + i % 4]);
                EXPECT_EQ(payload, HandshakeAnswer());
            }
            else
            {
                EXPECT_EQ(answered, HandshakeAnswer());
            }
        }
    }
}

} // namespace
