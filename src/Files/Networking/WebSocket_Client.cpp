/*
 * Opens a WebSocket connection over a byte stream and then moves whole messages across it. Update
 * must first return 1: it connects the stream, sends the upgrade request and checks the server's
 * answer, and bytes read past that answer stay in m_receive as the first frames. ReceiveMessage
 * then alternates between ParseFrame and stream reads, charging both to the caller's share, while
 * SendMessage puts masked frames into m_sendQueue. FlushQueue is the one place where queued frames
 * and pongs are written, so it alone keeps a pong from landing inside a half-written frame. The
 * static helpers build and read frames without any connection state.
 */
#include "Files/Networking/WebSocket_Client.h"

#include "Files/Networking/Network_Socket.h"
#include "Files/Networking/Sockets/Sockets.h"
#include "Files/Support/Support_Base64.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_Digest.h"
#include "Platform/Clock/Clock.h"
#include "Platform/MemoryManager_Quiet.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <openssl/rand.h>
#include <strings.h>

namespace
{

// The most that one read asks of the stream, in the handshake and in the receive pass alike.
constexpr size_t kReadChunk = 65536;
// The fixed GUID of RFC 6455. Both ends append it to the key, so a changed character makes every
// handshake fail.
constexpr char kWebSocketGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

} // namespace

// ---- URLs ----------------------------------------------------------------------

std::string WebSocketURL::ToText() const
{
    std::string text = secure != 0 ? "wss://" : "ws://";
    text += host;
    if (port != (secure != 0 ? 443 : 80))
    {
        text += ':';
        text += std::to_string(port);
    }
    text += path;
    return text;
}

void WebSocketClient::ParseURL(WebSocketURL* url, const char* text, int32_t secureDefault)
{
    // Null is read as empty text, which then fails the empty-host check below.
    const std::string s = text != nullptr ? text : "";
    url->host.clear();
    url->path.clear();
    size_t at = 0;
    const size_t scheme = s.find("://");
    if (scheme == std::string::npos)
    {
        url->secure = secureDefault != 0 ? 1 : 0;
    }
    else
    {
        const std::string name = s.substr(0, scheme);
        if (name == "ws")
            url->secure = 0;
        else if (name == "wss")
            url->secure = 1;
        else
            throw WebSocketURLError(s);
        at = scheme + 3;
        while (at < s.size() && s[at] == '/')
            ++at;
    }
    const size_t hostEnd = s.find_first_of(":/", at);
    url->host = s.substr(at, hostEnd == std::string::npos ? std::string::npos : hostEnd - at);
    if (url->host.empty())
        throw WebSocketURLError(s);
    at = hostEnd == std::string::npos ? s.size() : hostEnd;
    if (at < s.size() && s[at] == ':')
    {
        ++at;
        const size_t digits = s.find_first_not_of("1234567890", at);
        const size_t end = digits == std::string::npos ? s.size() : digits;
        // At least one digit and at most five: the cap keeps strtol far from overflow, and 65536
        // to 99999 are caught by the range check after it.
        if (end == at || end - at > 5)
            throw WebSocketURLError(s);
        const long port = strtol(s.substr(at, end - at).c_str(), nullptr, 10);
        if (port >= 65536)
            throw WebSocketURLError(s);
        url->port = uint16_t(port);
        at = end;
    }
    else
    {
        url->port = url->secure != 0 ? 443 : 80;
    }
    if (at >= s.size())
    {
        url->path.assign(1, '/');
        return;
    }
    // Only text with a port can fail here, such as "host:80x"; without one, the host search
    // already stopped at a slash or at the end.
    if (s[at] != '/')
        throw WebSocketURLError(s);
    url->path = s.substr(at);
}

// ---- Frames ----------------------------------------------------------------------

void WebSocket_RandomBytes(uint8_t* bytes, size_t count)
{
    // RAND_bytes reports success with 1 only; 0 and negative results both mean that the bytes were
    // not filled.
    if (RAND_bytes(bytes, int(count)) == 1)
        return;
    // No random source: the clock at least varies.
    uint64_t x = uint64_t(Timing_Time()) * 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < count; ++i)
    {
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ull;
        bytes[i] = uint8_t(x >> 56);
    }
}

// Lengths come in three forms: up to 125 in the second byte itself, 126 followed by two bytes, 127
// followed by eight, all big-endian. On false the header may be half filled and must not be used.
// The masking key is counted in size but not checked against available, so a caller compares the
// whole frame with what it holds before touching the key, as ParseFrame does.
bool WebSocketClient::ReadFrameHeader(const uint8_t* p, size_t available, WebSocketFrameHeader* h)
{
    if (available < 2)
        return false;
    h->first = p[0];
    h->masked = (p[1] & 0x80) != 0;
    h->payload = p[1] & 0x7F;
    h->size = 2;
    if (h->payload == 126)
    {
        if (available < 4)
            return false;
        // The bytes 0x01 0x00 here announce a payload of 256.
        h->payload = uint64_t(p[2]) << 8 | p[3];
        h->size = 4;
    }
    else if (h->payload == 127)
    {
        if (available < 10)
            return false;
        h->payload = 0;
        for (int i = 0; i < 8; ++i)
            h->payload = h->payload << 8 | p[2 + i];
        h->size = 10;
    }
    if (h->masked)
        h->size += 4;
    return true;
}

void WebSocketClient::UnmaskPayload(const WebSocketFrameHeader& h, uint8_t* frame)
{
    if (!h.masked)
        return;
    // The key is the last four bytes of the header. For a masked 5-byte payload the header size is
    // 6, so the key lies at 2 to 5 and the payload starts at 6.
    const uint8_t* key = frame + h.size - 4;
    uint8_t* payload = frame + h.size;
    for (uint64_t i = 0; i < h.payload; ++i)
        payload[i] ^= key[i & 3];
}

// Only writes the line; ParseFrame sets m_closed itself after the call.
void WebSocketClient::LogOversized(int32_t socketId, const char* what, uint64_t size)
{
    g_pMainLog->Output("Socket(%d): %s of %llu bytes is larger than the largest allowed (%d), closing the "
                       "connection\n",
                       socketId, what, static_cast<unsigned long long>(size), kNetworkMaxMessage);
}

// Must choose the same length form as WriteFrameOp, since buffers are sized from it. Masked, 125
// bytes make 2 + 4 + 125 = 131, 126 bytes make 4 + 4 + 126 = 134, and 65536 bytes make 10 + 4 +
// 65536 = 65550.
size_t WebSocketClient::FrameSize(size_t length, bool mask)
{
    const size_t header = length <= 125 ? 2 : length <= 65535 ? 4 : 10;
    return header + (mask ? 4 : 0) + length;
}

bool WebSocketClient::WriteFrameOp(uint8_t opcode, uint8_t* destination, size_t* room, const uint8_t* payload,
                                   size_t length, bool mask)
{
    const size_t total = FrameSize(length, mask);
    if (*room < total)
    {
        *room = total;
        return false;
    }
    // The final bit is set on every frame written here, so outgoing messages are never fragmented.
    uint8_t* p = destination;
    *p++ = uint8_t(0x80 | (opcode & 0x0F));
    const uint8_t maskBit = mask ? 0x80 : 0x00;
    if (length <= 125)
    {
        *p++ = uint8_t(maskBit | length);
    }
    else if (length <= 65535)
    {
        *p++ = uint8_t(maskBit | 126);
        *p++ = uint8_t(length >> 8);
        *p++ = uint8_t(length);
    }
    else
    {
        *p++ = uint8_t(maskBit | 127);
        // Most significant byte first: 65536 goes out as 00 00 00 00 00 01 00 00.
        for (int i = 7; i >= 0; --i)
            *p++ = uint8_t(uint64_t(length) >> (8 * i));
    }
    if (mask)
    {
        // Client frames are masked with an unpredictable key.
        uint8_t key[4];
        WebSocket_RandomBytes(key, sizeof key);
        memcpy(p, key, 4);
        p += 4;
        for (size_t i = 0; i < length; ++i)
            p[i] = payload[i] ^ key[i & 3];
    }
    else if (length > 0)
    {
        // Reached only for a non-empty payload, because memcpy may not be given a null pointer
        // even for zero bytes.
        memcpy(p, payload, length);
    }
    *room = total;
    return true;
}

bool WebSocketClient::WriteFrame(uint8_t* destination, size_t* room, const uint8_t* payload, size_t length,
                                 bool mask)
{
    return WriteFrameOp(eWebSocket_Binary, destination, room, payload, length, mask);
}

std::string WebSocketClient::AcceptValue(const std::string& key)
{
    const std::string text = key + kWebSocketGuid;
    SHA1Context sha;
    SHA1_Reset(&sha);
    SHA1_Input(&sha, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    SHA1_Result(&sha);
    uint8_t digest[20];
    for (int i = 0; i < 5; ++i)
    {
        // The digest comes as five 32-bit words and is laid out most significant byte first, the
        // order in which SHA-1 is defined. Its 20 bytes become 28 base64 characters, which fit out
        // with their terminator.
        digest[i * 4] = uint8_t(sha.digest[i] >> 24);
        digest[i * 4 + 1] = uint8_t(sha.digest[i] >> 16);
        digest[i * 4 + 2] = uint8_t(sha.digest[i] >> 8);
        digest[i * 4 + 3] = uint8_t(sha.digest[i]);
    }
    char out[32];
    Base64_Encode(digest, 20, out);
    return out;
}

// ---- RawWebSocketClient ------------------------------------------------------------

RawWebSocketClient::RawWebSocketClient(const WebSocketURL& url, Stream* stream, int32_t socketId)
    : m_url(url), m_stream(stream), m_socketId(socketId)
{
}

RawWebSocketClient::~RawWebSocketClient()
{
    delete m_stream;
}

// Resumable: m_streamConnected and m_requestSent mark the steps already done, so each call goes on
// where the last one stopped and reads at most once. Call it only until the result is not 0. A
// later call would read frame bytes as if they were part of the response and set m_start back to
// the first frame.
int RawWebSocketClient::Update()
{
    if (!m_streamConnected)
    {
        const int r = m_stream->Connect();
        if (r != 1)
            return r;
        m_streamConnected = true;
    }
    if (!m_requestSent)
    {
        uint8_t nonce[16];
        WebSocket_RandomBytes(nonce, sizeof nonce);
        char key[32];
        Base64_Encode(nonce, sizeof nonce, key);
        // Kept in the object because CheckResponseHead needs it, perhaps several calls later, to
        // work out the expected answer.
        m_key = key;
        std::string request;
        request.reserve(1024);
        request += "GET " + m_url.path + " HTTP/1.1\r\n";
        if (m_url.port == 80)
            request += "Host: " + m_url.host + "\r\n";
        else
            request += "Host: " + m_url.host + ":" + std::to_string(m_url.port) + "\r\n";
        request += "Upgrade: websocket\r\n";
        request += "Connection: Upgrade\r\n";
        request += "Sec-WebSocket-Key: " + m_key + "\r\n";
        request += "Sec-WebSocket-Version: 13\r\n";
        request += "\r\n";
        const int taken =
            m_stream->Write(reinterpret_cast<const uint8_t*>(request.data()), int32_t(request.size()));
        // The request must go out in one write. Nothing keeps a remainder for a later call, so a
        // short count ends the opening.
        if (taken < int(request.size()))
            return 2;
        m_requestSent = true;
    }
    if (!m_stream->Available())
        return 0;
    try
    {
        if (m_receive.size() < m_received + kReadChunk)
            m_receive.resize(m_received + kReadChunk);
    }
    catch (const std::bad_alloc&)
    {
        // No memory for the server's answer: the opening fails.
        return 2;
    }
    const int got = m_stream->Read(m_receive.data() + m_received, int32_t(kReadChunk));
    // The stream has just said that a read would not wait, so getting nothing means the end or a
    // failure.
    if (got <= 0)
        return 2;
    m_received += size_t(got);
    // Twelve is the length of "HTTP/1.1 101", so the comparison never looks past the received
    // bytes.
    if (m_received < 12)
        return 0;
    if (memcmp(m_receive.data(), "HTTP/1.1 101", 12) != 0)
        return 2;
    // The search covers everything received so far, which finds a blank line that was split
    // between two reads.
    const std::string head(reinterpret_cast<const char*>(m_receive.data()), m_received);
    const size_t blank = head.find("\r\n\r\n");
    if (blank == std::string::npos)
    {
        // A response head without its end within reason is not one.
        return m_received > 16384 ? 2 : 0;
    }
    if (!CheckResponseHead(blank))
        return 2;
    // If the blank line is at 120 and 130 bytes are in, m_start becomes 124 and the six bytes
    // behind it are parsed by ReceiveMessage before it reads more.
    m_handshakeComplete = true;
    m_start = blank + 4; // what follows the head is the first frame's start
    return 1;
}

// The head is passed without its closing blank line, so its last line has no line break and runs
// to the end of the text. The first search skips the status line.
bool RawWebSocketClient::CheckResponseHead(size_t headLength)
{
    // The server proves it read this request: Sec-WebSocket-Accept must be
    // the key's answer.
    const std::string head(reinterpret_cast<const char*>(m_receive.data()), headLength);
    const std::string expected = AcceptValue(m_key);
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos < head.size())
    {
        pos += 2;
        size_t end = head.find("\r\n", pos);
        if (end == std::string::npos)
            end = head.size();
        const std::string line = head.substr(pos, end - pos);
        const size_t colon = line.find(':');
        // HTTP header names are compared without regard to case; the value, being base64, must
        // match exactly.
        if (colon != std::string::npos &&
            strcasecmp(line.substr(0, colon).c_str(), "Sec-WebSocket-Accept") == 0)
        {
            size_t v = colon + 1;
            while (v < line.size() && (line[v] == ' ' || line[v] == '\t'))
                ++v;
            size_t w = line.size();
            while (w > v && (line[w - 1] == ' ' || line[w - 1] == '\t'))
                --w;
            if (line.compare(v, w - v, expected) == 0)
                return true;
            // The first such header decides; a later one with the right value does not rescue the
            // handshake.
            break;
        }
        pos = end;
    }
    g_pMainLog->Output(
        "Socket(%d): WebSocket handshake failed (the server's Sec-WebSocket-Accept is wrong).\n", m_socketId);
    return false;
}

// Blocks the calling thread. The sleep comes before the result is looked at, so even an immediate
// success takes 50 ms.
int RawWebSocketClient::WaitForConnect(int32_t timeoutMs)
{
    const int64_t start = Timing_Time();
    for (;;)
    {
        const int r = Update();
        Timing_Sleep(50000, false);
        if (r != 0)
            return r;
        // The clock counts microseconds, hence the factor 1000. A time-out of 0 still makes one
        // attempt, and one of 120 ms ends after about the third, at 150 ms.
        if (timeoutMs >= 0 && Timing_Time() >= start + int64_t(timeoutMs) * 1000)
            return 0;
    }
}

// Loops until nothing waits or the stream takes less than it was offered. m_pongBegun and
// m_frameBegun are never both set: whichever has begun must end before the other may start.
// Partial progress stays in m_pongSent and m_frameLeft for the next call.
void RawWebSocketClient::FlushQueue()
{
    m_stream->Flush();
    // A write the stream refused may still hold what it was offered (TLS):
    // then the same bytes are offered again before any others.
    const bool keeps = m_stream->KeepsRefusedWrites();
    for (;;)
    {
        // The pong goes between two frames, never into one partly written.
        // It is made when its turn comes, for the newest ping, unless one
        // already begun must end first.
        if (m_pingWaits && !m_pongBegun && !m_frameBegun)
            MakePong();
        if (!m_pong.empty() && !m_frameBegun)
        {
            const int taken = m_stream->Write(m_pong.data() + m_pongSent, int32_t(m_pong.size() - m_pongSent));
            // With a stream that keeps refused writes, merely offering the pong counts as
            // beginning it. MakePong then cannot replace bytes that the stream expects to see
            // again.
            m_pongBegun = m_pongBegun || taken > 0 || keeps;
            m_writeFailed = m_writeFailed || taken < 0;
            if (taken <= 0)
                return;
            m_pongSent += size_t(taken);
            if (m_pongSent < m_pong.size())
                return;
            // Swapping with an empty vector gives the memory back, which clear would not;
            // QueueCost counts the capacity.
            std::vector<uint8_t>().swap(m_pong);
            m_pongSent = 0;
            m_pongBegun = false;
            continue;
        }
        if (m_sendQueue.empty())
            return;
        // Zero means that the queue's front is the start of a frame. Reading a header anywhere
        // else would take masked payload for a length, so m_frameLeft must go down exactly with
        // what is consumed.
        if (m_frameLeft == 0)
        {
            WebSocketFrameHeader h;
            ReadFrameHeader(m_sendQueue.Front(), m_sendQueue.FrontSize(), &h);
            m_frameLeft = h.size + size_t(h.payload);
        }
        // One frame a write, so that a pong finds the end of a frame.
        const int taken = m_stream->Write(m_sendQueue.Front(), int32_t(m_frameLeft));
        // Once set, this holds back any pong until the frame's last byte is taken, even if the
        // stream has refused the whole frame so far.
        m_frameBegun = m_frameBegun || taken > 0 || keeps;
        m_writeFailed = m_writeFailed || taken < 0;
        if (taken <= 0)
            return;
        m_sendQueue.Consume(size_t(taken));
        m_frameLeft -= size_t(taken);
        if (m_frameLeft > 0)
            return;
        m_frameBegun = false;
    }
}

// Before the handshake ends and after a close nothing is written, and the result still only tells
// whether a write has failed.
bool RawWebSocketClient::FlushSends()
{
    if (m_handshakeComplete && !m_closed)
        FlushQueue();
    return !m_writeFailed;
}

// Counts only bytes that can still go, so a caller waiting for zero is not held up by a closed or
// failed connection. A waiting pong is included.
size_t RawWebSocketClient::Unsent() const
{
    if (!m_handshakeComplete || m_closed || m_writeFailed)
        return 0;
    return QueuedBytes() + m_stream->Held();
}

void RawWebSocketClient::ReleaseReceived()
{
    // Fresh objects replace the old ones so that their memory is freed. A message pointer handed
    // out by ReceiveMessage is dead after this.
    m_receive = NetworkBytes();
    m_start = 0;
    m_received = 0;
    std::vector<uint8_t>().swap(m_message);
    m_messageDelivered = false;
}

// True means queued, not sent; a failed write shows up in FlushSends. A count of 0 sends an empty
// message.
bool RawWebSocketClient::SendMessage(const uint8_t* bytes, int32_t count)
{
    if (count < 0)
        return false;
    // Flushing first lets the queue shrink before Admit judges whether the new frame fits.
    FlushQueue();
    // The frame is masked straight into the queue's block, then goes out as
    // far as the stream takes it.
    const size_t frame = FrameSize(size_t(count), true);
    size_t block = 0;
    if (!m_sendQueue.Admit(m_socketId, frame, &m_sendRefusedLogged, &block, m_pong.capacity()))
        return false;
    // The room equals the frame's exact size, so WriteFrame cannot refuse and its result needs no
    // check.
    size_t room = frame;
    WriteFrame(m_sendQueue.Extend(frame, block), &room, bytes, size_t(count), true);
    FlushQueue();
    return true;
}

bool RawWebSocketClient::ReceiveMessage(const uint8_t** bytes, int32_t* count, NetworkShare& pass)
{
    m_stoppedAtBound = false;
    if (!m_handshakeComplete)
    {
        g_pMainLog->Output(
            "WARNING: RawWebSocketClient::ReceiveMessage() called before handshake completed\n");
        return false;
    }
    // Cleared only after a delivery. Otherwise m_message may hold the first fragments of a message
    // whose rest is still to come, and they must survive between calls.
    if (m_messageDelivered)
    {
        m_message.clear();
        m_messageDelivered = false;
    }
    FlushQueue();
    // Frame by frame within the pass's share: bytes are read only when no
    // whole frame is left, and no more than the share has room for.
    bool delivered = false;
    while (!m_closed)
    {
        if (!pass.BytesLeft())
        {
            m_stoppedAtBound = true;
            break;
        }
        // Parsing comes before reading, so frames left from the handshake or from a pass that hit
        // its bound are delivered without new input.
        const Parsed parsed = ParseFrame(pass);
        if (parsed == Parsed::eMessage)
        {
            delivered = true;
            break;
        }
        if (parsed == Parsed::eFrame)
            continue;
        if (m_closed || !m_stream->Available())
            break;
        if (m_start > 0)
        {
            // The start of a frame moves to the front, once per read.
            memmove(m_receive.data(), m_receive.data() + m_start, m_received - m_start);
            m_received -= m_start;
            m_start = 0;
        }
        // With 1000 bytes of share left, at most 1000 are read. The check at the top of the loop
        // ensures there is room for at least one.
        const int64_t room = pass.bytes - pass.bytesTaken;
        const size_t want = room < int64_t(kReadChunk) ? size_t(room) : kReadChunk;
        if (m_receive.size() < m_received + want)
            m_receive.resize(m_received + want);
        const int got = m_stream->Read(m_receive.data() + m_received, int32_t(want));
        // Whole frames were already taken from the buffer, so at most an incomplete one is lost
        // here.
        if (got <= 0)
        {
            m_closed = true;
            break;
        }
        m_received += size_t(got);
        pass.bytesTaken += got;
    }
    // The pings of the pass are answered once, by the newest one's pong.
    if (m_pingWaits && !m_closed)
        FlushQueue();
    if (!delivered)
        return false;
    *bytes = m_message.data();
    *count = int32_t(m_message.size());
    // Tells the next call to clear the message, which keeps the caller's pointer good until then.
    // An empty message is delivered too, with a count of 0.
    m_messageDelivered = true;
    return true;
}

// Takes either a whole frame or nothing: while bytes are missing, m_start stays put and the header
// is read again next time.
RawWebSocketClient::Parsed RawWebSocketClient::ParseFrame(NetworkShare& pass)
{
    uint8_t* p = m_receive.data() + m_start;
    const size_t available = m_received - m_start;
    WebSocketFrameHeader h;
    if (!ReadFrameHeader(p, available, &h))
        return Parsed::eNeedBytes;
    // Tested on the announced length, before any payload is awaited, so a huge claim neither fills
    // the buffer nor overflows the sum below.
    if (h.payload > uint64_t(kNetworkMaxMessage))
    {
        LogOversized(m_socketId, "a WebSocket frame", h.payload);
        m_closed = true;
        return Parsed::eNeedBytes;
    }
    const size_t frame = h.size + size_t(h.payload);
    if (available < frame)
        return Parsed::eNeedBytes;
    // Done only once the whole frame is here and about to be consumed. A second pass over the same
    // bytes would mask them again.
    UnmaskPayload(h, p);
    const uint8_t* payload = p + h.size;
    const size_t length = size_t(h.payload);
    // The frame is consumed; its bytes stay where they are until the next
    // read.
    m_start += frame;
    // Resetting both marks spares the next read its move to the front; payload stays readable,
    // since the buffer itself is not touched.
    if (m_start == m_received)
        m_start = m_received = 0;
    // An empty unmasked ping has 2 bytes, already charged when read, and pays 62 more here.
    if (frame < kWebSocketFrameCost)
        pass.bytesTaken += int64_t(kWebSocketFrameCost - frame);
    switch (h.opcode())
    {
    case eWebSocket_Continuation:
        // The limit holds for the joined message, as many small fragments would each pass the
        // frame check above.
        if (m_message.size() + length > size_t(kNetworkMaxMessage))
        {
            LogOversized(m_socketId, "a fragmented WebSocket message", m_message.size() + length);
            m_closed = true;
            return Parsed::eNeedBytes;
        }
        {
            // The message's memory may be missing: the connection closes
            // (the receive path catches the failure) and the game goes on.
            MemoryManager_QuietScope quiet;
            m_message.insert(m_message.end(), payload, payload + length);
        }
        return h.final() ? Parsed::eMessage : Parsed::eFrame;
    case eWebSocket_Text:
    case eWebSocket_Binary:
        {
            MemoryManager_QuietScope quiet;
            // Text and binary frames both start the message anew and are delivered alike; the
            // caller is not told which it was.
            m_message.assign(payload, payload + length);
        }
        return h.final() ? Parsed::eMessage : Parsed::eFrame;
    case eWebSocket_Close:
        // The status code is the first two payload bytes, big-endian: 0x03 0xE8 is logged as 1000.
        // A shorter payload carries none.
        if (length < 2)
            g_pMainLog->Output("WebSocket connection closed, no error.\n");
        else
            g_pMainLog->Output("WebSocket connection closed, error code %d.\n",
                               int(payload[0]) << 8 | payload[1]);
        m_closed = true;
        return Parsed::eNeedBytes;
    case eWebSocket_Ping:
        // The ping's payload is stored apart from m_message, so a ping between two fragments
        // leaves the message intact.
        QueuePong(payload, length);
        return Parsed::eFrame;
    case eWebSocket_Pong:
        return Parsed::eFrame;
    default:
        // The frame has already been consumed, so it is skipped and parsing goes on behind it.
        g_pMainLog->Output("Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", int(h.opcode()),
                           int(h.first), int(length));
        return Parsed::eFrame;
    }
}

void RawWebSocketClient::QueuePong(const uint8_t* payload, size_t length)
{
    // A send queue at its limit takes no pong (the server may ping again).
    if (!m_sendQueue.empty() &&
        m_sendQueue.Cost() + FrameSize(length, true) > uint64_t(Network_SendQueueLimit()))
        return;
    // Leaves m_pong alone, since its writing may have begun; only the ping still waiting for an
    // answer is replaced.
    m_pingPayload.assign(payload, payload + length);
    m_pingWaits = true;
}

void RawWebSocketClient::MakePong()
{
    // The pong carries the ping's payload and, like every frame a client
    // sends, is masked.
    const size_t size = FrameSize(m_pingPayload.size(), true);
    // Built in a local vector first: if the allocation throws, the waiting ping and m_pong are
    // unchanged.
    std::vector<uint8_t> pong(size);
    size_t room = size;
    WriteFrameOp(eWebSocket_Pong, pong.data(), &room, m_pingPayload.data(), m_pingPayload.size(), true);
    m_pong.swap(pong);
    m_pongSent = 0;
    std::vector<uint8_t>().swap(m_pingPayload);
    m_pingWaits = false;
}

// ---- Plain stream -----------------------------------------------------------------

int RawWebSocketClientPlaintextStream::Read(uint8_t* buffer, int32_t maximum)
{
    return int(m_socket->Recv(buffer, maximum, false));
}

bool RawWebSocketClientPlaintextStream::Available()
{
    if (m_socket->BytesAvailable() > 0)
        return true;
    // A peer that closed leaves nothing pending but a read that ends.
    SocketPollItem item;
    item.fd = m_socket->m_fd;
    item.wantRead = true;
    // A zero time-out makes the poll return at once. Counting a failed or ended socket as
    // available leads the caller to a read that gives nothing, which is how ReceiveMessage learns
    // of the close.
    return m_socket->m_fd >= 0 && Sockets().poll(&item, 1, 0) > 0 && (item.readable || item.failed);
}

int RawWebSocketClientPlaintextStream::Write(const uint8_t* bytes, int32_t count)
{
    const int64_t n = m_socket->Send(bytes, count);
    if (n < 0)
    {
        // The error has to be fetched before another socket call can replace it. A full socket
        // gives 0, so FlushQueue tries again later; any other error gives -1, which sets
        // m_writeFailed for good.
        const int error = Sockets().lastError();
        return error == EAGAIN || error == EWOULDBLOCK ? 0 : -1;
    }
    return int(n);
}
