// What the network tests share: calling the network_* builtins, running the
// network step and the asynchronous stage the way the game step does, and
// keeping each network event (its async_load map and the bytes of its
// buffer) for the test to read.
#pragma once

#include "../Function/Function_FileTestSupport.h"
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/Function/Function_Network.h"
#include "Files/Networking/Network_Main.h"
#include "Files/Networking/Network_Server.h"
#include "Files/Networking/Sockets/Sockets.h"
#include "Files/Networking/Sockets/Sockets_Test.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Support/Support_CRC32.h"
#include "Files/Support/Support_DsMap.h"
#include "TestSupport/TestAsync.h"
#include "TestSupport/TestPeer.h"
#include "TestSupport/TestWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace nettest
{

using fntest::Value;

inline void EnsureNetworkFamily()
{
    fntest::EnsureFileFamily();
    int index;
    if (!FindFunctionIndex("network_create_socket", &index))
        InitNetworkFunctions();
}

inline Value Net(const char* name, std::initializer_list<Value> args = {})
{
    EnsureNetworkFamily();
    return fntest::Call(name, args);
}

inline std::string NetError(const char* name, std::initializer_list<Value> args = {})
{
    EnsureNetworkFamily();
    return fntest::CallError(name, args);
}

// A loopback port nobody uses now.
inline int FreePort(int type = SOCK_STREAM)
{
    return TestPeer::FreePort(type);
}

inline std::string Hex(const std::string& bytes)
{
    std::string out;
    char piece[4];
    for (unsigned char c : bytes)
    {
        snprintf(piece, sizeof piece, "%02x", c);
        out += piece;
    }
    return out;
}

inline std::string Unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// How often the part stands in the text (log lines, a peer's transcript).
inline size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A fixed buffer holding the bytes; its index.
inline int MakeBuffer(const std::string& bytes)
{
    EnsureNetworkFamily();
    const int index = Buffer_Adopt(new Buffer_Standard(bytes.data(), int32_t(bytes.size())));
    return index;
}

// The little-endian words of the wire formats, as bytes.
inline std::string Words(std::initializer_list<uint32_t> words)
{
    std::string out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            out += char((w >> (8 * i)) & 0xFF);
    return out;
}

inline std::string Framed(const std::string& payload)
{
    return Words({0xDEADC0DE, 12, uint32_t(payload.size())}) + payload;
}

// A WebSocket client's upgrade request (the headers that matter given, or
// left out when empty).
inline std::string UpgradeRequest(const std::string& connection = "Upgrade",
                                  const std::string& upgrade = "websocket", bool key = true)
{
    std::string r = "GET /game HTTP/1.1\r\nHost: 127.0.0.1:7500\r\n";
    if (!upgrade.empty())
        r += "Upgrade: " + upgrade + "\r\n";
    if (!connection.empty())
        r += "Connection: " + connection + "\r\n";
    if (key)
        r += "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    return r + "Sec-WebSocket-Version: 13\r\n\r\n";
}

// A reliable-UDP datagram: the CRC, the type, the id, the body.
inline std::string RelyPacket(uint32_t type, uint32_t id, const std::string& body)
{
    std::string rest = Words({type, id}) + body;
    const uint32_t crc = CRC32_Buffer(reinterpret_cast<const uint8_t*>(rest.data()), int(rest.size()));
    return Words({crc}) + rest;
}

// A WebSocket frame as a client sends it: masked (the 16-bit length form at
// most).
inline std::string ClientFrame(uint8_t first, const std::string& payload)
{
    std::string f(1, char(first));
    const uint8_t key[4] = {0x11, 0x22, 0x33, 0x44};
    if (payload.size() <= 125)
        f += char(0x80 | payload.size());
    else
    {
        f += char(0x80 | 126);
        f += char(payload.size() >> 8);
        f += char(payload.size() & 0xFF);
    }
    f.append(reinterpret_cast<const char*>(key), 4);
    for (size_t i = 0; i < payload.size(); ++i)
        f += char(payload[i] ^ key[i & 3]);
    return f;
}

struct NetEvent
{
    int kind = 0; // the asynchronous event kind (68 for networking)
    std::map<std::string, double> number;
    std::map<std::string, std::string> text;
    std::string data; // the bytes of a data event's buffer
    int Type() const { return int(number.at("type")); }
    double operator[](const std::string& key) const
    {
        auto it = number.find(key);
        return it != number.end() ? it->second : -99999.0;
    }
};

// Runs the network step and the asynchronous stage and keeps their events.
class NetworkPump
{
public:
    // One step: the network step, then every completed event taken.
    void Step()
    {
        Network_Process();
        Drain();
    }

    void Drain()
    {
        TestAsync_TakeCompleted(
            [this](int32_t kind, int32_t map)
            {
                events.push_back(Capture(kind, map));
                // The game's event: what it does runs while the event's map
                // and buffer are still there.
                if (onEvent)
                    onEvent(events.back());
            });
    }

    // Steps until at least count events (of the type, when given) came or
    // the guard timeoutMs passed; true when they came.
    bool WaitEvents(size_t count, int type = 0, int timeoutMs = kTestGuardMs)
    {
        const auto deadline = TestGuardDeadline(timeoutMs);
        while (Count(type) < count)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            Step();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Steps for a while (for "nothing more comes" checks).
    void StepFor(int milliseconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < deadline)
        {
            Step();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    size_t Count(int type = 0) const
    {
        size_t n = 0;
        for (const NetEvent& e : events)
            n += type == 0 || (e.number.count("type") != 0 && e.Type() == type);
        return n;
    }

    std::vector<NetEvent> OfType(int type) const
    {
        std::vector<NetEvent> found;
        for (const NetEvent& e : events)
        {
            if (e.number.count("type") != 0 && e.Type() == type)
                found.push_back(e);
        }
        return found;
    }

    // The payloads of the data events, in order.
    std::vector<std::string> Data() const
    {
        std::vector<std::string> found;
        for (const NetEvent& e : OfType(eNetworkEvent_Data))
            found.push_back(e.data);
        return found;
    }

    // A pump for TestPeer::WaitFor.
    std::function<void()> AsPump()
    {
        return [this]
        {
            Step();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
    }

    std::vector<NetEvent> events;
    // Run for each event as the game's networking event runs, with the
    // event just kept.
    std::function<void(const NetEvent&)> onEvent;

private:
    static std::string KeyOf(const RValue* v)
    {
        return RValue_Kind(v) == KIND_STRING && v->str != nullptr ? v->str->Text() : "";
    }

    static NetEvent Capture(int kind, int32_t mapIndex)
    {
        NetEvent e;
        e.kind = kind;
        CDS_Map* map = DsMap_Find(mapIndex);
        if (map == nullptr)
            return e;
        std::vector<std::string> order;
        map->ForEach(
            [&](const DsMapEntry* entry)
            {
                if (RValue_Kind(&entry->value) == KIND_STRING)
                    e.text[KeyOf(&entry->key)] = KeyOf(&entry->value);
                else
                    e.number[KeyOf(&entry->key)] = entry->value.real;
            });
        if (e.number.count("buffer") != 0)
        {
            if (IBuffer* b = Buffer_Get(int32_t(e.number["buffer"])))
                e.data.assign(reinterpret_cast<const char*>(b->m_pData), size_t(b->m_Size));
        }
        return e;
    }
};

// Sockets on the loopback interface with the Python peers: a connect waits
// for a peer's opening (and TLS) handshake until only a hang ends it on a
// loaded machine; every socket goes at the end, and the authority a wss
// test trusted is forgotten.
class LoopbackSocketsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureNetworkFamily();
        Net("network_set_config", {0, int(TestGuard().count())});
    }
    void TearDown() override
    {
        Network_Shutdown();
        unsetenv("SSL_CERT_FILE");
    }
};

// The in-memory network for a test: every socket the runner still holds is
// freed while it is installed.
class InMemoryNetwork
{
public:
    ~InMemoryNetwork() { Network_Shutdown(); }

private:
    TestSocketsScope m_scope;
};

// A socket of the in-memory network bound to 127.0.0.1:port, listening
// when it is a stream socket; -1 when the port is taken.
inline int InMemoryEndpoint(SocketStyle style, uint16_t port)
{
    const int fd = Sockets().open(eSocketFamily_IPv4, style);
    SocketAddress a;
    a.FromText("127.0.0.1");
    a.port = port;
    if (Sockets().bind(fd, a) != 0)
        return -1;
    if (style == eSocketStyle_Stream)
        Sockets().listen(fd, 5);
    return fd;
}

// Every byte waiting on a descriptor of the in-memory network.
inline std::string InMemoryReadAll(int fd)
{
    std::string got;
    char chunk[4096];
    int64_t n;
    while ((n = Sockets().recv(fd, chunk, sizeof chunk, false)) > 0)
        got.append(chunk, size_t(n));
    return got;
}

// A new in-memory socket connected to 127.0.0.1:port.
inline int InMemoryClient(uint16_t port)
{
    const int fd = Sockets().open(eSocketFamily_IPv4, eSocketStyle_Stream);
    SocketAddress to;
    to.FromText("127.0.0.1");
    to.port = port;
    return Sockets().connect(fd, to) == 0 ? fd : -1;
}

// The client's answer to the greeting, and the server's confirmation.
inline std::string HandshakeAnswer()
{
    return Words({kHandshakeAnswer1, kHandshakeAnswer2, 16, 0});
}
inline std::string HandshakeConfirmation()
{
    return Words({kHandshakeConfirm1, kHandshakeConfirm2, 12});
}

// The runner's socket connects with the handshake (finishing in later
// steps) to the listener of the in-memory network, whose side the test
// plays: the accepted end once the connect-result event came, or -1.
inline int InMemoryHandshakeConnect(int socket, int listener, uint16_t port, NetworkPump& pump)
{
    Net("network_set_config", {1, 1});
    const bool started = Net("network_connect", {socket, "127.0.0.1", int(port)}).Real() == 0.0;
    const int peer = started ? Sockets().accept(listener, nullptr) : -1;
    if (peer < 0)
        return -1;
    const std::string greeting(kHandshakeGreeting, size_t(kHandshakeGreetingSize));
    Sockets().send(peer, greeting.data(), greeting.size());
    std::string answer;
    for (int i = 0; i < 10 && answer.size() < 16; ++i)
    {
        pump.Step();
        answer += InMemoryReadAll(peer);
    }
    const std::string confirmation = HandshakeConfirmation();
    Sockets().send(peer, confirmation.data(), confirmation.size());
    const bool connected = answer == HandshakeAnswer() && pump.WaitEvents(1, eNetworkEvent_ConnectResult);
    Net("network_set_config", {1, 0});
    pump.events.clear();
    return connected ? peer : -1;
}

// The txpeer.py peer.
inline std::vector<std::string> TxPeerArgs()
{
    return {TestPeer::Python(), TestPeer::Script("txpeer.py")};
}

} // namespace nettest
