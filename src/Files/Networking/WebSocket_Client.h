// The WebSocket client of ws (6) and wss (7) sockets: the URL parser, the
// client interface, RawWebSocketClient (the HTTP/1.1 upgrade handshake and
// RFC 6455 frames over a byte stream) and its two streams: plain bytes on
// the socket, and TLS through OpenSSL over an in-memory BIO pair with
// server name indication, certificate verification and host-name checks
// (WebSocket_SSLStream.cpp). The frame writer is shared with the server
// side's connections, which write unmasked frames.
//
// Main thread only, under "SocketMutex".
//
// Its receive pass reads and parses within the socket's share: every frame,
// a ping, a pong or a fragment too, costs at least 64 bytes of it.
#pragma once

#include "Files/Networking/Network_Socket.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct zrSocket;

struct WebSocketURL
{
    int32_t secure = 0; // 0 "ws", 1 "wss"
    std::string host;
    uint16_t port = 80;
    std::string path = "/";

    // "ws://" or "wss://", the host, ":" and the port unless it is the
    // scheme's default, and the path.
    std::string ToText() const;
};

// What ParseURL throws: "Invalid WebSocket URL '<text>'".
class WebSocketURLError : public std::runtime_error
{
public:
    explicit WebSocketURLError(const std::string& url)
        : std::runtime_error("Invalid WebSocket URL '" + url + "'")
    {
    }
};

// What a frame costs a receive pass at least, in bytes of its share: a
// frame's own bytes are charged as they are read, and one smaller than this
// pays the difference when it is parsed. So a peer streaming tiny frames
// (empty pings or pongs, 1-byte fragments) is bounded per pass like one
// streaming bytes: a pass of kMaxBytesPerPass parses at most 16,384 frames.
constexpr size_t kWebSocketFrameCost = 64;

// WebSocket opcodes.
enum WebSocketOpcode : uint8_t
{
    eWebSocket_Continuation = 0,
    eWebSocket_Text = 1,
    eWebSocket_Binary = 2,
    eWebSocket_Close = 8,
    eWebSocket_Ping = 9,
    eWebSocket_Pong = 10,
};

// The header of one frame at the front of received bytes.
struct WebSocketFrameHeader
{
    uint8_t first = 0; // the final-fragment bit and the opcode
    bool masked = false;
    size_t size = 0;      // the header's bytes, the masking key included
    uint64_t payload = 0; // the payload's length as the frame announces it
    uint8_t opcode() const { return first & 0x0F; }
    bool final() const { return (first & 0x80) != 0; }
};

class WebSocketClient
{
public:
    // Reads the header at the front of the bytes; false while they do not
    // hold all of it.
    static bool ReadFrameHeader(const uint8_t* bytes, size_t available, WebSocketFrameHeader* header);
    // Unmasks a whole frame's payload in place (nothing when unmasked).
    static void UnmaskPayload(const WebSocketFrameHeader& header, uint8_t* frame);
    // Logs a frame or message beyond kNetworkMaxMessage, which ends the
    // connection.
    static void LogOversized(int32_t socketId, const char* what, uint64_t size);

    virtual ~WebSocketClient() = default;
    // Advances the opening: 0 not yet, 1 open, 2 failed.
    virtual int Update() = 0;
    // Repeats Update with a 50 ms sleep after each call: its first non-zero
    // result, or 0 once the time-out (negative: none) has passed.
    virtual int WaitForConnect(int32_t timeoutMs) = 0;
    // Queues one binary message and sends what the stream takes; false
    // (nothing queued) when the send queue may not take it
    // (Network_AdmitSend).
    virtual bool SendMessage(const uint8_t* bytes, int32_t count) = 0;
    // The next complete message (valid until the next call), reading and
    // parsing within the pass's share: every byte read and every frame
    // parsed (control frames and fragments as well as the frames that end a
    // message) is charged to pass.bytesTaken. False when no message is
    // complete, or the share is spent (StoppedAtBound).
    virtual bool ReceiveMessage(const uint8_t** bytes, int32_t* count, NetworkShare& pass) = 0;
    // The same within a pass of its own (the per-socket bounds).
    bool ReceiveMessage(const uint8_t** bytes, int32_t* count)
    {
        NetworkShare pass;
        return ReceiveMessage(bytes, count, pass);
    }
    // The last ReceiveMessage that returned false stopped at its share, not
    // for want of bytes: frames may wait in the client (or in its stream)
    // that no descriptor shows.
    virtual bool StoppedAtBound() const = 0;
    virtual bool IsClosed() const = 0;
    // Writes what waits to go out, as far as the stream takes it now (once
    // the connection is open). False once a write has failed: nothing more
    // can go.
    virtual bool FlushSends() { return true; }
    // The bytes of the messages taken that have not gone to the socket yet
    // and still can (the connection is open and no write failed): the
    // queued frames, and what the stream itself holds.
    virtual size_t Unsent() const { return 0; }
    // What was received and not taken is dropped, with its memory (a socket
    // that only sends what waits before it closes).
    virtual void ReleaseReceived() {}

    // Fills the URL or throws WebSocketURLError. Without "://" the scheme
    // is ws or wss as secureDefault says.
    static void ParseURL(WebSocketURL* url, const char* text, int32_t secureDefault);
    // One final binary frame of the payload, masked (with a random key)
    // when mask is set. When *room is smaller than the frame, sets *room to
    // the frame's size and returns false without writing; else writes it,
    // sets *room to its size and returns true.
    static bool WriteFrame(uint8_t* destination, size_t* room, const uint8_t* payload, size_t length,
                           bool mask);
    // The same for any opcode.
    static bool WriteFrameOp(uint8_t opcode, uint8_t* destination, size_t* room, const uint8_t* payload,
                             size_t length, bool mask);
    // The size of a frame of the payload length.
    static size_t FrameSize(size_t length, bool mask);
    // Sec-WebSocket-Accept of a key: base64 of the SHA-1 of the key and the
    // protocol's GUID.
    static std::string AcceptValue(const std::string& key);
};

// Fills bytes from the system's random source (for keys and masks).
void WebSocket_RandomBytes(uint8_t* bytes, size_t count);

class RawWebSocketClient final : public WebSocketClient
{
public:
    class Stream
    {
    public:
        virtual ~Stream() = default;
        // 0 not yet, 1 connected, 2 failed.
        virtual int Connect() = 0;
        // The count read; 0 or less on failure or at the end.
        virtual int Read(uint8_t* buffer, int32_t maximum) = 0;
        // Bytes can be read without waiting.
        virtual bool Available() = 0;
        // The count taken; 0 or less when nothing was.
        virtual int Write(const uint8_t* bytes, int32_t count) = 0;
        // Sends what the stream itself still holds, as far as the socket
        // takes it now.
        virtual void Flush() {}
        // Whether a write that took nothing may still hold the bytes it was
        // offered, so that they must be offered again before any others.
        virtual bool KeepsRefusedWrites() const { return false; }
        // The bytes the stream took that the socket has not yet, while they
        // can still go (TLS records not yet sent).
        virtual size_t Held() const { return 0; }
    };

    // Takes ownership of the stream. socketId names the socket in log lines.
    RawWebSocketClient(const WebSocketURL& url, Stream* stream, int32_t socketId);
    ~RawWebSocketClient() override;

    int Update() override;
    int WaitForConnect(int32_t timeoutMs) override;
    bool SendMessage(const uint8_t* bytes, int32_t count) override;
    using WebSocketClient::ReceiveMessage;
    bool ReceiveMessage(const uint8_t** bytes, int32_t* count, NetworkShare& pass) override;
    bool StoppedAtBound() const override { return m_stoppedAtBound; }
    bool IsClosed() const override { return m_closed; }
    bool FlushSends() override;
    size_t Unsent() const override;
    void ReleaseReceived() override;

    // The bytes that wait to go out, and the memory they hold (what
    // SocketSendQueueSize bounds: the send queue's blocks with their
    // overhead, and the pongs that wait).
    size_t QueuedBytes() const
    {
        return m_sendQueue.Queued() + m_pong.size() - m_pongSent +
               (m_pingWaits ? FrameSize(m_pingPayload.size(), true) : 0);
    }
    size_t QueueCost() const { return m_sendQueue.Cost() + m_pong.capacity() + m_pingPayload.capacity(); }

private:
    enum class Parsed
    {
        eNeedBytes, // no whole frame waits (or the connection ended)
        eFrame,     // a frame was taken and no message ended with it
        eMessage,   // a frame was taken and a message is complete
    };
    // Takes the frame at the front of the unconsumed bytes, charging it to
    // the pass (kWebSocketFrameCost), and answers a ping.
    Parsed ParseFrame(NetworkShare& pass);
    // A ping with this payload is to be answered, in place of any earlier
    // one whose pong has not begun.
    void QueuePong(const uint8_t* payload, size_t length);
    // The pong of the newest ping becomes the one to write.
    void MakePong();
    // Writes the waiting pong and the queued frames, one frame a write, as
    // far as the stream takes them; drops what it took.
    void FlushQueue();
    bool CheckResponseHead(size_t headLength);

    WebSocketURL m_url;
    Stream* m_stream;
    int32_t m_socketId;
    bool m_streamConnected = false;
    bool m_requestSent = false;
    bool m_handshakeComplete = false;
    bool m_closed = false;
    std::string m_key;
    // Received bytes: [m_start, m_received) are not consumed yet. Frames
    // are taken by moving m_start; what is left moves to the front only
    // when more is read behind it.
    NetworkBytes m_receive;
    size_t m_start = 0;
    size_t m_received = 0;
    std::vector<uint8_t> m_message;
    bool m_messageDelivered = false;
    bool m_stoppedAtBound = false;
    // The frames the stream has not taken, whole in the queue's blocks; what
    // is left of the first (0 before it is looked at), and whether its
    // writing has begun.
    NetworkSendQueue m_sendQueue;
    size_t m_frameLeft = 0;
    bool m_frameBegun = false;
    // A pong waits for the frame being written to end, then goes ahead of
    // the queued frames. Only the newest ping is answered: its payload
    // waits (m_pingWaits), each newer ping's replacing it, and its pong is
    // made when it can be written. A pong whose writing has begun is
    // finished first; a newer ping's answer follows it.
    std::vector<uint8_t> m_pong;
    size_t m_pongSent = 0;
    bool m_pongBegun = false;
    std::vector<uint8_t> m_pingPayload;
    bool m_pingWaits = false;
    bool m_sendRefusedLogged = false;
    // A write of the stream failed: what waits can never go.
    bool m_writeFailed = false;
};

// Plain bytes on the socket (connected before the stream exists).
class RawWebSocketClientPlaintextStream final : public RawWebSocketClient::Stream
{
public:
    explicit RawWebSocketClientPlaintextStream(zrSocket* socket) : m_socket(socket) {}
    int Connect() override { return 1; }
    int Read(uint8_t* buffer, int32_t maximum) override;
    bool Available() override;
    int Write(const uint8_t* bytes, int32_t count) override;

private:
    zrSocket* m_socket;
};

// TLS over the socket: a client connection of the shared context with an
// in-memory BIO pair; the server's certificate must verify against the
// system's trusted certificates and name the host.
class RawWebSocketClientSSLStream final : public RawWebSocketClient::Stream
{
public:
    RawWebSocketClientSSLStream(zrSocket* socket, const std::string& host);
    ~RawWebSocketClientSSLStream() override;
    int Connect() override;
    int Read(uint8_t* buffer, int32_t maximum) override;
    bool Available() override;
    int Write(const uint8_t* bytes, int32_t count) override;
    void Flush() override;
    // A record SSL_write could not hand on whole waits in the connection.
    bool KeepsRefusedWrites() const override { return true; }
    size_t Held() const override;

    // SSL streams alive (the shared context lives while any does).
    static int32_t LiveCount();

private:
    void PumpIn();
    void PumpOut();
    int Fail(const char* format);

    zrSocket* m_socket;
    std::string m_host;
    struct ssl_st* m_ssl = nullptr;
    struct bio_st* m_sslBio = nullptr;
    struct bio_st* m_netBio = nullptr;
    std::vector<uint8_t> m_inbound;
    size_t m_inboundCount = 0;
    std::vector<uint8_t> m_outbound;
    size_t m_outboundCount = 0;
    int64_t m_handshakeStart = 0;
    bool m_started = false;
    bool m_holdsContext = false;
    // The socket refused a send for good (the peer went): nothing more goes.
    bool m_failed = false;
};
