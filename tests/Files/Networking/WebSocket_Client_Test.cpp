// The WebSocket client: URLs, frames and the opening handshake on a stream
// the test plays the server on (pieces, pings, closes, wrong answers, floods
// of frames that end no message), then ws and wss sockets against the Python
// websockets server on the loopback interface, with a certificate authority
// made for the test: echoes, the connect handshake over WebSocket messages,
// fragments, pings, closes, certificates that do not verify or do not name
// the host, and floods of pings, pongs and fragments from a raw-frame server.
#include "Network_TestSupport.h"

#include "Files/Networking/Network_Socket.h"
#include "Files/Networking/WebSocket_Client.h"
#include "TestSupport/TestCertificates.h"
#include "TestSupport/TestLog.h"
#include "TestSupport/TestWait.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace nettest;

namespace
{

TEST(WebSocketURL, ParsesWhatTheClientConnectsTo)
{
    struct Case
    {
        const char* text;
        int secureDefault;
        int secure;
        const char* host;
        int port;
        const char* path;
    };
    const Case cases[] = {
        {"ws://example.test/chat", 0, 0, "example.test", 80, "/chat"},
        {"wss://example.test", 0, 1, "example.test", 443, "/"},
        {"example.test:9000/game?x=1", 0, 0, "example.test", 9000, "/game?x=1"},
        {"example.test:9000/game", 1, 1, "example.test", 9000, "/game"},
        {"ws://example.test:9000", 0, 0, "example.test", 9000, "/"},
        {"ws:///example.test/", 0, 0, "example.test", 80, "/"},
        {"ws://example.test?query", 0, 0, "example.test?query", 80, "/"},
        {"ws://127.0.0.1:65535/p", 0, 0, "127.0.0.1", 65535, "/p"},
    };
    for (const Case& c : cases)
    {
        WebSocketURL url;
        ASSERT_NO_THROW(WebSocketClient::ParseURL(&url, c.text, c.secureDefault)) << c.text;
        EXPECT_EQ(url.secure, c.secure) << c.text;
        EXPECT_EQ(url.host, c.host) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
        EXPECT_EQ(url.path, c.path) << c.text;
    }
    for (const char* bad : {"http://example.test/", "ws://", "ws://:80/", "ws://host:/x", "ws://host:65536",
                            "ws://host:12a", "ws://host:80x"})
    {
        WebSocketURL url;
        try
        {
            WebSocketClient::ParseURL(&url, bad, 0);
            ADD_FAILURE() << bad << " was accepted";
        }
        catch (const WebSocketURLError& e)
        {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid WebSocket URL '") + bad + "'");
        }
    }
    WebSocketURL url;
    WebSocketClient::ParseURL(&url, "wss://example.test:443/a", 0);
    EXPECT_EQ(url.ToText(), "wss://example.test/a");
    WebSocketClient::ParseURL(&url, "ws://example.test:8080", 0);
    EXPECT_EQ(url.ToText(), "ws://example.test:8080/");
}

TEST(WebSocketFrames, HeadersTakeTheShortestFormAndClientFramesAreMasked)
{
    struct Case
    {
        size_t length;
        size_t header;
    };
    for (const Case c : {Case{0, 6}, Case{125, 6}, Case{126, 8}, Case{65535, 8}, Case{65536, 14}})
    {
        const std::string payload(c.length, 'p');
        size_t room = 0;
        EXPECT_FALSE(WebSocketClient::WriteFrame(
            nullptr, &room, reinterpret_cast<const uint8_t*>(payload.data()), c.length, true));
        EXPECT_EQ(room, c.header + c.length) << c.length;
        std::vector<uint8_t> frame(room);
        ASSERT_TRUE(WebSocketClient::WriteFrame(
            frame.data(), &room, reinterpret_cast<const uint8_t*>(payload.data()), c.length, true));
        EXPECT_EQ(frame[0], 0x82);
        EXPECT_NE(frame[1] & 0x80, 0);
        const uint8_t* key = frame.data() + c.header - 4;
        std::string unmasked;
        for (size_t i = 0; i < c.length; ++i)
            unmasked += char(frame[c.header + i] ^ key[i & 3]);
        EXPECT_EQ(unmasked, payload) << c.length;
    }
    // The server side's frames are not masked.
    size_t room = 16;
    uint8_t frame[16];
    ASSERT_TRUE(WebSocketClient::WriteFrame(frame, &room, reinterpret_cast<const uint8_t*>("abc"), 3, false));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(frame), room), std::string("\x82\x03"
                                                                             "abc",
                                                                             5));
    // RFC 6455's own example.
    EXPECT_EQ(WebSocketClient::AcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// A stream the test plays the server on.
class ScriptedStream final : public RawWebSocketClient::Stream
{
public:
    int Connect() override { return 1; }
    int Read(uint8_t* buffer, int32_t maximum) override
    {
        if (incoming.empty())
            return ended ? 0 : -1;
        const size_t n = std::min(incoming.size(), size_t(maximum));
        memcpy(buffer, incoming.data(), n);
        incoming.erase(0, n);
        return int(n);
    }
    bool Available() override { return !incoming.empty() || ended; }
    int Write(const uint8_t* bytes, int32_t count) override
    {
        const int n = writeLimit >= 0 && count > writeLimit ? writeLimit : count;
        written.append(reinterpret_cast<const char*>(bytes), size_t(n));
        return n;
    }
    bool KeepsRefusedWrites() const override { return keeps; }
    std::string incoming;
    std::string written;
    bool ended = false;
    int writeLimit = -1;
    bool keeps = false;
};

std::string ServerFrame(uint8_t first, const std::string& payload)
{
    std::string f(1, char(first));
    if (payload.size() <= 125)
        f += char(payload.size());
    else
    {
        f += char(126);
        f += char(payload.size() >> 8);
        f += char(payload.size() & 0xFF);
    }
    return f + payload;
}

// The frames (masked) in what the client wrote: their opcodes and payloads.
std::vector<std::pair<int, std::string>> WrittenFrames(const std::string& bytes)
{
    std::vector<std::pair<int, std::string>> frames;
    size_t at = 0;
    WebSocketFrameHeader h;
    while (WebSocketClient::ReadFrameHeader(reinterpret_cast<const uint8_t*>(bytes.data()) + at,
                                            bytes.size() - at, &h) &&
           bytes.size() - at >= h.size + h.payload)
    {
        std::string frame = bytes.substr(at, h.size + size_t(h.payload));
        WebSocketClient::UnmaskPayload(h, reinterpret_cast<uint8_t*>(frame.data()));
        frames.emplace_back(h.opcode(), frame.substr(h.size));
        at += frame.size();
    }
    EXPECT_EQ(at, bytes.size()) << "a frame was cut";
    return frames;
}

class WebSocketClientFrames : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WebSocketClient::ParseURL(&url, "ws://example.test:9000/room", 0);
        stream = new ScriptedStream();
        client = std::make_unique<RawWebSocketClient>(url, stream, 5);
    }

    // The response to the request the client wrote, with extra bytes after it.
    std::string Response(const std::string& after = "")
    {
        const std::string& request = stream->written;
        const size_t at = request.find("Sec-WebSocket-Key: ") + 19;
        const std::string key = request.substr(at, request.find("\r\n", at) - at);
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Accept: " +
               WebSocketClient::AcceptValue(key) + "\r\n\r\n" + after;
    }

    // A new client whose opening the server answered; what it wrote for
    // it is cleared. False when it did not open.
    bool Reopen()
    {
        SetUp();
        client->Update();
        stream->incoming = Response();
        const bool open = client->Update() == 1;
        stream->written.clear();
        return open;
    }

    // The stream takes everything from now on: once the client has been
    // asked for messages, the stream holds exactly these frames and nothing
    // waits in the client.
    void ExpectWrittenInTheEnd(const std::vector<std::pair<int, std::string>>& expected)
    {
        stream->writeLimit = -1;
        EXPECT_TRUE(Messages().empty());
        EXPECT_EQ(WrittenFrames(stream->written), expected);
        EXPECT_EQ(client->QueuedBytes(), 0u);
        EXPECT_EQ(client->QueueCost(), 0u);
    }

    std::vector<std::string> Messages()
    {
        std::vector<std::string> got;
        const uint8_t* bytes = nullptr;
        int32_t count = 0;
        while (client->ReceiveMessage(&bytes, &count))
            got.emplace_back(reinterpret_cast<const char*>(bytes), size_t(count));
        return got;
    }

    WebSocketURL url;
    ScriptedStream* stream = nullptr;
    std::unique_ptr<RawWebSocketClient> client;
};

TEST_F(WebSocketClientFrames, TheRequestNamesHostPortAndPathAndFramesAfterTheHeadAreKept)
{
    EXPECT_EQ(client->Update(), 0);
    const std::string& request = stream->written;
    EXPECT_EQ(
        request.substr(0, request.find("Sec-WebSocket-Key")),
        "GET /room HTTP/1.1\r\nHost: example.test:9000\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n");
    EXPECT_NE(request.find("\r\nSec-WebSocket-Version: 13\r\n\r\n"), std::string::npos);
    const std::string response = Response(ServerFrame(0x82, "early"));
    stream->incoming = response.substr(0, 20);
    EXPECT_EQ(client->Update(), 0);
    stream->incoming = response.substr(20);
    EXPECT_EQ(client->Update(), 1);
    EXPECT_EQ(Messages(), std::vector<std::string>{"early"});
}

TEST_F(WebSocketClientFrames, AWrongAnswerFailsTheOpening)
{
    client->Update();
    stream->incoming = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(client->Update(), 2);
    SetUp();
    client->Update();
    MainLogCapture log;
    stream->incoming =
        "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: bm90IHRoZSBhbnN3ZXI=\r\n\r\n";
    EXPECT_EQ(client->Update(), 2);
    EXPECT_NE(log.Text().find("Sec-WebSocket-Accept is wrong"), std::string::npos) << log.Text();
}

TEST_F(WebSocketClientFrames, MessagesComeWholeFromPiecesAndFragments)
{
    client->Update();
    stream->incoming = Response();
    ASSERT_EQ(client->Update(), 1);
    const std::string big(300, 'b');
    const std::string frames = ServerFrame(0x82, big) + ServerFrame(0x01, "one ") +
                               ServerFrame(0x00, "two ") + ServerFrame(0x80, "three") +
                               ServerFrame(0x81, "text");
    std::vector<std::string> got;
    for (char c : frames)
    {
        stream->incoming += c;
        for (const std::string& m : Messages())
            got.push_back(m);
    }
    EXPECT_EQ(got, (std::vector<std::string>{big, "one two three", "text"}));
}

TEST_F(WebSocketClientFrames, APingIsAnsweredAheadOfWaitingMessagesWithItsPayload)
{
    client->Update();
    stream->incoming = Response();
    ASSERT_EQ(client->Update(), 1);
    stream->written.clear();
    stream->writeLimit = 0; // the stream takes nothing for now
    client->SendMessage(reinterpret_cast<const uint8_t*>("queued"), 6);
    stream->incoming = ServerFrame(0x89, "hi?");
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(stream->written.empty());
    stream->writeLimit = -1;
    EXPECT_TRUE(Messages().empty());
    // The pong (masked, with the ping's payload) went first.
    ASSERT_GE(stream->written.size(), 9u);
    EXPECT_EQ(uint8_t(stream->written[0]), 0x8A);
    EXPECT_EQ(uint8_t(stream->written[1]), 0x83);
    std::string payload;
    for (int i = 0; i < 3; ++i)
        payload += char(stream->written[6 + i] ^ stream->written[2 + i]);
    EXPECT_EQ(payload, "hi?");
    EXPECT_EQ(uint8_t(stream->written[9]), 0x82) << "then the queued message";
}

// What a stream takes of a case's first write (whether it keeps what it
// refused), and the frames it has taken in the end.
struct FirstWriteCase
{
    const char* what;
    int firstWrite;
    bool keeps;
    std::vector<std::pair<int, std::string>> expected;
};

// A pong goes between two frames, never into one: after a frame partly
// written, and after one a stream refused but may still hold (TLS); ahead
// of every frame not yet begun.
TEST_F(WebSocketClientFrames, APongWaitsForTheFrameBeingWrittenToEnd)
{
    const std::vector<FirstWriteCase> cases = {
        {"nothing taken", 0, false, {{10, "ping!"}, {2, "first message"}, {2, "second"}}},
        {"nothing taken, but kept", 0, true, {{2, "first message"}, {10, "ping!"}, {2, "second"}}},
        {"part of the first frame taken", 5, false, {{2, "first message"}, {10, "ping!"}, {2, "second"}}},
    };
    for (const FirstWriteCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Reopen());
        stream->keeps = c.keeps;
        stream->writeLimit = c.firstWrite;
        ASSERT_TRUE(client->SendMessage(reinterpret_cast<const uint8_t*>("first message"), 13));
        stream->writeLimit = 0;
        ASSERT_TRUE(client->SendMessage(reinterpret_cast<const uint8_t*>("second"), 6));
        stream->incoming = ServerFrame(0x89, "ping!");
        EXPECT_TRUE(Messages().empty());
        ExpectWrittenInTheEnd(c.expected);
    }
}

// What waits in the client's queue goes out with the socket's own send
// queue each step, whether or not the socket reads.
TEST_F(WebSocketClientFrames, WaitingMessagesGoOutWithTheSocketsSendQueue)
{
    client->Update();
    stream->incoming = Response();
    ASSERT_EQ(client->Update(), 1);
    stream->written.clear();
    stream->writeLimit = 0;
    ASSERT_TRUE(client->SendMessage(reinterpret_cast<const uint8_t*>("waiting"), 7));
    EXPECT_TRUE(stream->written.empty());
    ScriptedStream* scripted = stream;
    zrSocket socket(eSocketType_ws);
    socket.m_ws = client.release();
    scripted->writeLimit = -1;
    EXPECT_TRUE(socket.FlushSendQueue());
    EXPECT_EQ(WrittenFrames(scripted->written), (std::vector<std::pair<int, std::string>>{{2, "waiting"}}));
}

TEST_F(WebSocketClientFrames, CloseFramesAndOversizedFramesEndTheConnection)
{
    client->Update();
    stream->incoming = Response(ServerFrame(0x88, std::string("\x03\xe8", 2)));
    ASSERT_EQ(client->Update(), 1);
    MainLogCapture log;
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(client->IsClosed());
    EXPECT_EQ(log.Text(), "WebSocket connection closed, error code 1000.\n");

    SetUp();
    client->Update();
    stream->incoming = Response(ServerFrame(0x88, ""));
    client->Update();
    MainLogCapture log2;
    Messages();
    EXPECT_EQ(log2.Text(), "WebSocket connection closed, no error.\n");

    SetUp();
    client->Update();
    stream->incoming = Response(std::string("\x82\x7f\x00\x00\x00\x00\x80\x00\x00\x00", 10));
    client->Update();
    MainLogCapture log3;
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(client->IsClosed());
    EXPECT_NE(log3.Text().find("larger than the largest allowed"), std::string::npos) << log3.Text();
}

// What one receive pass parses at most of frames that end no message: each
// costs the pass that parses it at least half of kWebSocketFrameCost (its own
// bytes may have been paid for by the pass that read them).
int FramesPerPassAtMost()
{
    return int(size_t(kMaxBytesPerPass) / (kWebSocketFrameCost / 2)) + 1;
}

// The messages compared one by one, without printing long ones whole.
void ExpectSameMessages(const std::vector<std::string>& got, const std::vector<std::string>& expected)
{
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
    {
        EXPECT_TRUE(got[i] == expected[i])
            << "message " << i << ": " << got[i].size() << " bytes, " << expected[i].size() << " expected";
    }
}

// A server that streams frames that end no message (pings, unasked empty
// pongs, 1-byte fragments of one long message) has each pass of the client
// parse only what its share pays for (every frame costs at least
// kWebSocketFrameCost bytes of it): the pass stops at its share, the frames
// behind wait for later passes, and the message after them comes whole, in
// order. Each pass answers its pings once, with the newest one's pong.
TEST_F(WebSocketClientFrames, FramesThatEndNoMessageAreParsedInBoundedSharesPerPass)
{
    const int frames = 100000;
    for (const char* what : {"pings", "pongs", "fragments"})
    {
        SCOPED_TRACE(what);
        ASSERT_TRUE(Reopen());
        std::string fragmented;
        for (int i = 0; i < frames; ++i)
        {
            if (std::string(what) == "pings")
                stream->incoming += ServerFrame(0x89, Words({uint32_t(i)}));
            else if (std::string(what) == "pongs")
                stream->incoming += ServerFrame(0x8A, "");
            else
            {
                const std::string piece(1, char('a' + i % 26));
                fragmented += piece;
                stream->incoming += ServerFrame(i == 0 ? 0x02 : i == frames - 1 ? 0x80 : 0x00, piece);
            }
        }
        stream->incoming += ServerFrame(0x82, "after them");
        std::vector<std::string> got;
        int passes = 0;
        int stopped = 0;
        size_t pongs = 0;
        while (got.size() < (fragmented.empty() ? 1u : 2u) && passes < 100)
        {
            NetworkShare pass;
            const uint8_t* bytes = nullptr;
            int32_t count = 0;
            while (client->ReceiveMessage(&bytes, &count, pass))
                got.emplace_back(reinterpret_cast<const char*>(bytes), size_t(count));
            ++passes;
            stopped += client->StoppedAtBound() ? 1 : 0;
            EXPECT_LE(pass.bytesTaken, pass.bytes + int64_t(kWebSocketFrameCost)) << "pass " << passes;
            const std::vector<std::pair<int, std::string>> written = WrittenFrames(stream->written);
            stream->written.clear();
            EXPECT_LE(written.size(), 1u) << "pass " << passes;
            for (const auto& frame : written)
                EXPECT_EQ(frame.first, eWebSocket_Pong);
            pongs += written.size();
            if (std::string(what) == "pings" && !written.empty() && !client->StoppedAtBound())
            {
                EXPECT_EQ(written.back().second, Words({uint32_t(frames - 1)})) << "the newest ping's";
            }
        }
        EXPECT_GE(stopped, frames / FramesPerPassAtMost());
        EXPECT_EQ(pongs, std::string(what) == "pings" ? size_t(passes) : 0u);
        std::vector<std::string> expected;
        if (!fragmented.empty())
            expected.push_back(fragmented);
        expected.push_back("after them");
        ExpectSameMessages(got, expected);
        EXPECT_FALSE(client->IsClosed());
    }
}

// Only the newest ping is answered. A pong not begun gives way to a newer
// ping's; one begun (partly taken, or refused by a stream that keeps what
// it refused) ends first and the newest ping's follows it.
TEST_F(WebSocketClientFrames, TheNewestPingIsAnsweredEvenWhileAnOlderPongIsBeingWritten)
{
    const std::vector<FirstWriteCase> cases = {
        {"nothing taken", 0, false, {{10, "third"}}},
        {"nothing taken, but kept", 0, true, {{10, "first"}, {10, "third"}}},
        {"part of the pong taken", 3, false, {{10, "first"}, {10, "third"}}},
    };
    for (const FirstWriteCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Reopen());
        stream->keeps = c.keeps;
        stream->writeLimit = c.firstWrite;
        stream->incoming = ServerFrame(0x89, "first");
        EXPECT_TRUE(Messages().empty());
        stream->writeLimit = 0;
        stream->incoming = ServerFrame(0x89, "second") + ServerFrame(0x89, "third");
        EXPECT_TRUE(Messages().empty());
        ExpectWrittenInTheEnd(c.expected);
    }
}

// A server that sends faster than the game steps: each receive pass of the
// socket hands on a bounded share (in messages and in bytes), and the rest
// follows, in order, in later passes.
TEST_F(WebSocketClientFrames, AFloodingServerIsReadInBoundedSharesPerPass)
{
    struct Case
    {
        int messages;
        size_t size;
    };
    EnsureNetworkFamily(); // the data events' buffers are freed after them
    for (const Case c : {Case{20000, 4}, Case{100, 60000}})
    {
        SetUp();
        client->Update();
        stream->incoming = Response();
        ASSERT_EQ(client->Update(), 1);
        for (int i = 0; i < c.messages; ++i)
        {
            std::string payload = Words({uint32_t(i)});
            payload.resize(c.size, 'x');
            stream->incoming += ServerFrame(0x82, payload);
        }
        zrSocket socket(eSocketType_ws);
        socket.m_ws = client.release();
        NetworkPump pump;
        int passes = 0;
        while (pump.Count() < size_t(c.messages) && passes < 1000)
        {
            const size_t before = pump.Count();
            socket.ReceiveStream(nullptr);
            pump.Drain();
            ++passes;
            const size_t handed = pump.Count() - before;
            EXPECT_LE(handed, 4096u) << c.messages << " messages, pass " << passes;
            EXPECT_LE(handed * c.size, size_t(4 << 20) + c.size)
                << c.messages << " messages, pass " << passes;
        }
        EXPECT_GT(passes, 1) << c.messages;
        const std::vector<std::string> data = pump.Data();
        ASSERT_EQ(data.size(), size_t(c.messages));
        for (int i = 0; i < c.messages; ++i)
            ASSERT_EQ(data[size_t(i)].substr(0, 4), Words({uint32_t(i)})) << i;
    }
}

// ws and wss sockets against the websockets server.
class WebSocketSockets : public LoopbackSocketsTest
{
protected:
    int Start(const std::string& tls = "")
    {
        std::vector<std::string> argv = {TestPeer::Python(), TestPeer::Script("wspeer.py"), "server"};
        if (!tls.empty())
        {
            argv.push_back("--tls");
            argv.push_back(tls == "other" ? certs->OtherCertificate() : certs->Certificate());
            argv.push_back(tls == "other" ? certs->OtherKey() : certs->Key());
        }
        server = std::make_unique<TestPeer>(argv);
        const int port = server->WaitForNumber("PORT");
        EXPECT_GT(port, 0) << server->Transcript();
        return port;
    }
    bool Wait(const std::string& prefix) { return server->WaitFor(prefix, nullptr, kPeerWaitMs, pump.AsPump()); }

    std::unique_ptr<TestCertificates> certs; // made by the tests that need them
    std::unique_ptr<TestPeer> server;
    NetworkPump pump;
};

TEST_F(WebSocketSockets, ARawWebSocketEchoesMessagesAndPackets)
{
    const int port = Start();
    ASSERT_GT(port, 0);
    const int s = int(Net("network_create_socket", {6}).Real());
    ASSERT_EQ(Net("network_connect_raw", {s, "ws://127.0.0.1:" + std::to_string(port) + "/echo", 0}).Real(),
              0.0);
    const int buffer = MakeBuffer(std::string(70000, 'e'));
    EXPECT_EQ(Net("network_send_raw", {s, buffer, 5}).Real(), 5.0);
    EXPECT_EQ(Net("network_send_packet", {s, buffer, 70000}).Real(), 70000.0);
    ASSERT_TRUE(pump.WaitEvents(2, eNetworkEvent_Data));
    EXPECT_EQ(pump.Data(), (std::vector<std::string>{"eeeee", std::string(70000, 'e')}));
    EXPECT_TRUE(Wait("GOT /echo " + Hex("eeeee")));
}

TEST_F(WebSocketSockets, TheConnectHandshakeRunsOverWebSocketMessages)
{
    const int port = Start();
    const int s = int(Net("network_create_socket", {6}).Real());
    ASSERT_EQ(Net("network_connect", {s, "ws://127.0.0.1/tx", port}).Real(), 0.0);
    EXPECT_TRUE(Wait("LOGIN ok")) << server->Transcript();
    EXPECT_EQ(Net("network_send_packet", {s, MakeBuffer("over ws"), 7}).Real(), 7.0);
    ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_Data));
    EXPECT_EQ(pump.Data()[0], "over ws");
    EXPECT_TRUE(Wait("GOT /tx " + Hex(Framed("over ws"))));
}

TEST_F(WebSocketSockets, FragmentsPingsAndCloseFromTheServer)
{
    const int port = Start();
    const std::string base = "ws://127.0.0.1:" + std::to_string(port);
    const int fragments = int(Net("network_create_socket", {6}).Real());
    ASSERT_EQ(Net("network_connect_raw", {fragments, base + "/fragments", 0}).Real(), 0.0);
    Net("network_send_raw", {fragments, MakeBuffer("go"), 2});
    ASSERT_TRUE(pump.WaitEvents(2, eNetworkEvent_Data));
    EXPECT_EQ(pump.Data(), (std::vector<std::string>{"frag-ment-ed", "text frame"}));

    const int ping = int(Net("network_create_socket", {6}).Real());
    ASSERT_EQ(Net("network_connect_raw", {ping, base + "/ping", 0}).Real(), 0.0);
    ASSERT_TRUE(pump.WaitEvents(3, eNetworkEvent_Data));
    EXPECT_EQ(pump.Data()[2], "pong ok");

    MainLogCapture log;
    const int closing = int(Net("network_create_socket", {6}).Real());
    ASSERT_EQ(Net("network_connect_raw", {closing, base + "/close", 0}).Real(), 0.0);
    Net("network_send_raw", {closing, MakeBuffer("bye"), 3});
    ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_Disconnect));
    EXPECT_EQ(pump.OfType(eNetworkEvent_Disconnect)[0]["socket"], closing);
    EXPECT_NE(log.Text().find("WebSocket connection closed, error code 1000.\n"), std::string::npos)
        << log.Text();
}

// A message whose packet header announces more than the message holds (the
// echo server sends back what the game sent raw) is dropped with a line in
// the log, and the next message arrives intact.
TEST_F(WebSocketSockets, AMessageHoldingLessThanItsHeaderAnnouncesIsDroppedAndTheNextArrives)
{
    const int port = Start();
    const int s = int(Net("network_create_socket", {6}).Real());
    ASSERT_EQ(Net("network_connect_raw", {s, "ws://127.0.0.1:" + std::to_string(port) + "/echo", 0}).Real(),
              0.0);
    MainLogCapture log;
    const std::string cut = Words({0xDEADC0DE, 12, 100}) + "short";
    EXPECT_EQ(Net("network_send_raw", {s, MakeBuffer(cut), int(cut.size())}).Real(), double(cut.size()));
    ASSERT_TRUE(Wait("GOT /echo " + Hex(cut))) << server->Transcript();
    EXPECT_EQ(Net("network_send_packet", {s, MakeBuffer("next"), 4}).Real(), 4.0);
    ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_Data));
    pump.StepFor(20);
    EXPECT_EQ(pump.Data(), std::vector<std::string>{"next"});
    EXPECT_EQ(log.Text(), "Got a WebSocket message, but UnpackTXD() didn't like it, dropping!\n");
}

// A server that floods a ws or wss socket with pings, unasked pongs or the
// 1-byte fragments of one long message (tests/peers/wsflood.py): the flood is
// taken over many steps, each parsing its share, and the message after it
// comes, as does the long one, whole. The pings are answered at most once a
// step, the last one among them too.
TEST_F(WebSocketSockets, AFloodOfFramesIsTakenOverManyStepsAndTheMessageAfterItComes)
{
    certs = std::make_unique<TestCertificates>();
    ASSERT_TRUE(certs->Made());
    setenv("SSL_CERT_FILE", certs->Authority().c_str(), 1);
    const int frames = 200000;
    for (const std::string kind : {"ping", "pong", "fragments"})
    {
        for (const bool secure : {false, true})
        {
            SCOPED_TRACE(kind + (secure ? " over wss" : " over ws"));
            std::vector<std::string> argv = {TestPeer::Python(), TestPeer::Script("wsflood.py"), kind,
                                             std::to_string(frames), "600"};
            if (secure)
                argv.insert(argv.end(), {"--tls", certs->Certificate(), certs->Key()});
            server = std::make_unique<TestPeer>(argv);
            const int port = server->WaitForNumber("PORT");
            ASSERT_GT(port, 0) << server->Transcript();
            pump.events.clear();
            const int s = int(Net("network_create_socket", {secure ? 7 : 6}).Real());
            const std::string url = std::string(secure ? "wss" : "ws") + "://127.0.0.1/flood";
            ASSERT_EQ(Net("network_connect_raw", {s, url, port}).Real(), 0.0);
            int steps = 0;
            const auto step = [&]
            {
                pump.Step();
                ++steps;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            };
            const auto deadline = TestGuardDeadline(kPeerWaitMs);
            while (pump.Count(eNetworkEvent_Data) < (kind == "fragments" ? 2u : 1u) &&
                   std::chrono::steady_clock::now() < deadline)
                step();
            std::vector<std::string> expected;
            if (kind == "fragments")
            {
                std::string message;
                for (int i = 0; i <= frames; ++i)
                    message += char(i % 251);
                expected.push_back(message);
            }
            expected.push_back("after the flood");
            ExpectSameMessages(pump.Data(), expected);
            EXPECT_GE(steps, frames / FramesPerPassAtMost());
            if (kind == "ping")
            {
                std::string line;
                ASSERT_TRUE(server->WaitFor("LASTPONG", &line, kPeerWaitMs, step));
                ASSERT_EQ(line.find("missing"), std::string::npos) << line;
                EXPECT_LE(std::stoi(line.substr(9)), steps) << line;
            }
            Net("network_destroy", {s});
        }
    }
}

TEST_F(WebSocketSockets, SecureSocketsVerifyTheServerAndItsName)
{
    certs = std::make_unique<TestCertificates>();
    ASSERT_TRUE(certs->Made());
    setenv("SSL_CERT_FILE", certs->Authority().c_str(), 1);
    int port = Start("good");
    // A wss socket given a ws URL goes secure; the port argument replaces the URL's.
    MainLogCapture log;
    const int s = int(Net("network_create_socket", {7}).Real());
    ASSERT_EQ(Net("network_connect_raw", {s, "ws://localhost/echo", port}).Real(), 0.0) << log.Text();
    EXPECT_NE(log.Text().find("is insecure - upgrading to wss://"), std::string::npos);
    const int buffer = MakeBuffer(std::string(100000, 't'));
    EXPECT_EQ(Net("network_send_packet", {s, buffer, 100000}).Real(), 100000.0);
    ASSERT_TRUE(pump.WaitEvents(1, eNetworkEvent_Data));
    EXPECT_EQ(pump.Data()[0], std::string(100000, 't'));
    // By address too: the certificate names 127.0.0.1.
    const int byAddress = int(Net("network_create_socket", {7}).Real());
    EXPECT_EQ(Net("network_connect_raw", {byAddress, "wss://127.0.0.1/echo", port}).Real(), 0.0)
        << log.Text();

    Net("network_destroy", {s});
    Net("network_destroy", {byAddress});

    // A certificate for another name is refused.
    port = Start("other");
    MainLogCapture refused;
    const int wrongName = int(Net("network_create_socket", {7}).Real());
    EXPECT_EQ(Net("network_connect_raw", {wrongName, "wss://localhost/echo", port}).Real(), -1.0);
    EXPECT_NE(refused.Text().find("SSL handshake failed."), std::string::npos) << refused.Text();
    EXPECT_NE(refused.Text().find("certificate verify failed"), std::string::npos) << refused.Text();

    // A server whose authority the runner does not trust is refused.
    unsetenv("SSL_CERT_FILE");
    setenv("SSL_CERT_FILE", "/nonexistent/ca.pem", 1);
    port = Start("good");
    const int untrusted = int(Net("network_create_socket", {7}).Real());
    EXPECT_EQ(Net("network_connect_raw", {untrusted, "wss://localhost/echo", port}).Real(), -1.0);
}

} // namespace
