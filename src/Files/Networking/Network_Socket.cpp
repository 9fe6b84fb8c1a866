#include "Files/Networking/Network_Socket.h"

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/Networking/Network_Main.h"
#include "Files/Networking/Network_Reliable.h"
#include "Files/Networking/Network_Server.h"
#include "Files/Networking/Sockets/Sockets.h"
#include "Files/Networking/WebSocket_Client.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_Settings.h"
#include "Platform/MemoryManager_Mapped.h"
#include "Platform/MemoryManager_Quiet.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace
{

// The two header starts that framed streams carry.
constexpr uint8_t kPacketStart[8] = {0xDE, 0xC0, 0xAD, 0xDE, 12, 0, 0, 0};
constexpr uint8_t kDebugStart[8] = {0xDE, 0xC0, 0x11, 0xBE, 44, 0, 0, 0};

// Whether fewer than 12 bytes are the beginning of a packet header: such a
// tail waits for the rest instead of going to the game as raw data.
bool IsHeaderStart(const uint8_t* bytes, size_t count)
{
    const size_t n = count < 8 ? count : 8;
    return memcmp(bytes, kPacketStart, n) == 0 || memcmp(bytes, kDebugStart, n) == 0;
}

// The block holds at least size bytes; when it must move, only its first
// keep bytes go along.
void Grow(NetworkBytes& block, size_t size, size_t keep = SIZE_MAX)
{
    if (block.size() < size)
        block.resize(size, keep);
}

void Grow(std::vector<uint8_t>& block, size_t size)
{
    if (block.size() < size)
        block.resize(size);
}

// A block that a large message made big goes back once it holds no more
// than a small rest.
void Trim(NetworkBytes& block)
{
    if (block.capacity() <= kKeptBlockSize || block.size() > kKeptBlockSize / 4)
        return;
    block.shrink(block.size());
}

bool WouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

} // namespace

void NetworkBytes::swap(NetworkBytes& other) noexcept
{
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
    std::swap(m_capacity, other.m_capacity);
}

void NetworkBytes::resize(size_t size, size_t keep)
{
    if (size > m_capacity)
        Move(size > m_capacity * 2 ? size : m_capacity * 2, keep < m_size ? keep : m_size);
    m_size = size;
}

void NetworkBytes::reserve(size_t capacity)
{
    if (capacity > m_capacity)
        Move(capacity, m_size);
}

void NetworkBytes::Move(size_t capacity, size_t kept)
{
    MemoryManager_QuietScope quiet;
    uint8_t* fresh = nullptr;
    if (m_data != nullptr && m_capacity >= kMappedBlockSize)
    {
        // A mapped block grows by moving its pages, not its bytes.
        fresh = static_cast<uint8_t*>(MemoryManager::Realloc(m_data, capacity, __FILE__, __LINE__));
        if (fresh == nullptr)
            throw std::bad_alloc();
    }
    else
    {
        fresh = static_cast<uint8_t*>(capacity >= kMappedBlockSize
                                          ? MemoryManager_AllocMapped(capacity, __FILE__, __LINE__)
                                          : MemoryManager::Alloc(capacity, __FILE__, __LINE__, false));
        if (fresh == nullptr)
            throw std::bad_alloc();
        if (kept > 0)
            memcpy(fresh, m_data, kept);
        MemoryManager::Free(m_data);
    }
    m_data = fresh;
    m_capacity = capacity;
}

void NetworkBytes::assign(size_t size, uint8_t value)
{
    resize(size, 0);
    if (size > 0)
        memset(m_data, value, size);
}

void NetworkBytes::append(const uint8_t* bytes, size_t count)
{
    const size_t at = m_size;
    resize(at + count);
    if (count > 0)
        memcpy(m_data + at, bytes, count);
}

void NetworkBytes::erase_front(size_t count)
{
    if (count >= m_size)
    {
        m_size = 0;
        return;
    }
    memmove(m_data, m_data + count, m_size - count);
    m_size -= count;
}

void NetworkBytes::shrink(size_t keep)
{
    NetworkBytes rest;
    if (keep > 0)
    {
        rest.resize(keep);
        memcpy(rest.m_data, m_data, keep);
    }
    swap(rest);
}

uint8_t* NetworkBytes::release(size_t keep)
{
    uint8_t* block = m_data;
    // Cutting a block down leaves it in place (or as it was, when even that
    // finds no memory).
    if (block != nullptr && keep > 0 && keep < m_capacity)
    {
        MemoryManager_QuietScope quiet;
        if (void* cut = MemoryManager::Realloc(block, keep, __FILE__, __LINE__))
            block = static_cast<uint8_t*>(cut);
    }
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
    return block;
}

namespace
{

uint64_t NextSocketSerial()
{
    static std::atomic<uint64_t> s_next{1};
    return s_next.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

zrSocket::zrSocket(int32_t kind) : m_kind(kind), m_serial(NextSocketSerial()) {}

zrSocket::zrSocket(int fd, int32_t kind, bool small) : m_fd(fd), m_kind(kind), m_serial(NextSocketSerial())
{
    if (small)
        AllocReceiveBlock(kAcceptedReceiveBlock);
}

zrSocket::~zrSocket()
{
    delete m_ws;
    delete m_url;
    delete m_replyBuffer;
}

void zrSocket::AllocReceiveBlock(int32_t size)
{
    try
    {
        m_receive.assign(size_t(size > 0 ? size : 0), 0);
    }
    catch (const std::bad_alloc&)
    {
        MemoryManager::ReportAllocationFailure(size_t(size));
        throw;
    }
}

void zrSocket::ReleaseBuffers()
{
    delete m_ws;
    m_ws = nullptr;
    ReleaseReceived();
}

void zrSocket::ReleaseReceived()
{
    m_receive = NetworkBytes();
    m_assembly.Release();
    m_frames = WebSocketFrames();
    if (m_ws != nullptr)
        m_ws->ReleaseReceived();
}

uint8_t* NetworkAssembly::Room(size_t count)
{
    const size_t held = block.size();
    const size_t wanted = held + count;
    if (wanted > block.capacity())
    {
        // At least doubling, so that a large message moves a few times only,
        // but never beyond the announced size.
        size_t capacity = std::max(wanted, block.capacity() * 2);
        if (need >= wanted)
            capacity = std::min(capacity, need);
        block.reserve(capacity);
    }
    return block.data() + held;
}

void NetworkAssembly::Took(size_t count)
{
    block.resize(block.size() + count);
}

void NetworkAssembly::Join(const uint8_t** begin, const uint8_t** end)
{
    const size_t held = block.size();
    const size_t add = size_t(*end - *begin);
    if (add > 0)
        memcpy(Room(add), *begin, add);
    *begin = block.data();
    *end = block.data() + held + add;
    block.clear();
    need = 0;
    shortTail = false;
    backlog = false;
}

void NetworkAssembly::Keep(const uint8_t* begin, const uint8_t* end, bool asBacklog)
{
    const size_t count = size_t(end - begin);
    // The bytes may lie in the block already, further on (then the block
    // has room for them where they are, and nothing moves it).
    block.clear();
    need = 0;
    shortTail = false;
    if (count > 0 && begin != block.data())
        memmove(Room(count), begin, count);
    Took(count);
    backlog = asBacklog && count > 0;
}

void NetworkAssembly::Release()
{
    *this = NetworkAssembly();
}

void WebSocketFrames::Add(const uint8_t* more, size_t count)
{
    if (count == 0)
        return;
    if (start > 0)
    {
        bytes.erase_front(start);
        start = 0;
    }
    bytes.append(more, count);
}

void WebSocketFrames::Drop()
{
    bytes.clear();
    start = 0;
    backlog = false;
}

bool zrSocket::ExtractPacket(const uint8_t** begin, const uint8_t** end, const uint8_t** packet,
                             int32_t* length, NetworkSource source, bool* overflow)
{
    if (overflow != nullptr)
        *overflow = false;
    if (!m_assembly.Empty())
        m_assembly.Join(begin, end);
    const size_t available = size_t(*end - *begin);
    if (available < 1)
        return false;
    const uint8_t* p = *begin;
    size_t need = available; // raw data: the whole chunk is one message
    bool shortStart = false;
    if (available >= kPacketHeaderSize)
    {
        const uint32_t magic = Network_ReadU32(p);
        const uint32_t size = Network_ReadU32(p + 4);
        const uint32_t word = Network_ReadU32(p + 8);
        const bool game = magic == kPacketMagic && size == kPacketHeaderSize;
        const bool debug = magic == kDebugPacketMagic && size == kDebugPacketHeaderSize;
        if (game || debug)
        {
            const uint64_t total = game ? uint64_t(word) + kPacketHeaderSize : uint64_t(word);
            if (total > uint64_t(kNetworkMaxMessage) + kPacketHeaderSize)
            {
                g_pMainLog->Output(
                    "Socket(%d): a packet of %llu bytes is larger than the largest allowed (%d), "
                    "closing the connection\n",
                    m_id, static_cast<unsigned long long>(total), kNetworkMaxMessage);
                *begin = *end;
                if (overflow != nullptr)
                    *overflow = true;
                m_cutOff = true;
                return false;
            }
            // A debugger packet too short for its own header words is raw data.
            if (total >= kPacketHeaderSize)
                need = size_t(total);
        }
        else if (m_state == eSocketState_AwaitAnswer && Network_IsHandshakeAnswer(p, available))
        {
            // The answer is its 16 bytes, however they come: a stream waits
            // for its reserved word (which is never the game's), and what
            // came behind it is the stream's first bytes. (A WebSocket
            // message of the answer alone may leave the word out.)
            need = source == NetworkSource::Whole ? std::min(available, size_t(kHandshakeAnswerSize))
                                                  : size_t(kHandshakeAnswerSize);
        }
    }
    else if ((!m_raw || source == NetworkSource::Stream) && IsHeaderStart(p, available))
    {
        need = kPacketHeaderSize;
        shortStart = m_raw;
    }
    else if (m_state == eSocketState_AwaitAnswer && source == NetworkSource::Stream)
    {
        // The handshake's answer may come in pieces: the words it is checked
        // by wait for their last byte (within the server's handshake
        // time-out), as a header does.
        need = kHandshakeAnswerChecked;
    }
    if (need > available && source == NetworkSource::Whole)
    {
        // One whole WebSocket message whose packet header announces more
        // than the message holds: the rest never comes, so it is dropped,
        // and the next message starts afresh.
        g_pMainLog->Output("Got a WebSocket message, but UnpackTXD() didn't like it, dropping!\n");
        *begin = *end;
        return false;
    }
    if (need > available)
    {
        // Everything present waits at the start of the assembly's block;
        // once the header has come, the rest is read straight in behind it.
        m_assembly.Keep(p, *end, false);
        if (available >= kPacketHeaderSize)
            m_assembly.need = need;
        m_assembly.shortTail = shortStart;
        *begin = *end;
        return false;
    }
    *packet = p;
    *length = int32_t(need);
    *begin = p + need;
    return true;
}

namespace
{

// A message goes to the owning server of an accepted connection, else to
// the game.
void HandOn(zrSocket* socket, zrServer* server, const uint8_t* bytes, int32_t length)
{
    if (server != nullptr)
        server->HandleMessage(socket, bytes, length);
    else
        socket->DeliverMessage(length, bytes);
}

bool Stopped(const zrSocket* socket)
{
    return socket->m_dropQuietly || socket->m_cutOff || socket->m_state == eSocketState_Closed;
}

// Every message in [begin, end), which came from source, through the
// extraction, handed on while the pass's share has room (it counts them);
// the rest waits in the assembly as a backlog for the next pass.
void ExtractAll(zrSocket* socket, zrServer* server, const uint8_t* begin, const uint8_t* end,
                NetworkSource source, NetworkShare& share)
{
    const uint8_t* packet = nullptr;
    int32_t length = 0;
    while (!Stopped(socket))
    {
        if (!share.MessagesLeft())
        {
            if (!socket->m_assembly.Empty())
                socket->m_assembly.Join(&begin, &end);
            socket->m_assembly.Keep(begin, end, true);
            return;
        }
        if (!socket->ExtractPacket(&begin, &end, &packet, &length, source))
            return;
        if (!socket->HandOnAssembled(server, packet, length, &begin, &end))
            HandOn(socket, server, packet, length);
        ++share.messagesTaken;
    }
}

bool WebSocketServerSide(const zrServer* server)
{
    return server != nullptr && server->m_kind == eSocketType_ws;
}

constexpr size_t kMaxUpgradeRequest = 16384;

} // namespace

bool zrSocket::HandOnAssembled(zrServer* server, const uint8_t* packet, int32_t length, const uint8_t** begin,
                               const uint8_t** end)
{
    // A message that arrived over several passes fills the front of the
    // assembly's block: handing the block on costs nothing, where a copy of
    // a large one would cost the step its bytes again. Small messages are
    // copied, and the block stays for the next ones.
    const size_t rest = size_t(*end - *begin);
    if (packet == nullptr || packet != m_assembly.block.data() || size_t(length) < kKeptBlockSize ||
        *begin != packet + length || rest >= size_t(length))
        return false;
    if (server != nullptr && !server->DeliversToGame(this, packet, length))
        return false;
    NetworkBytes block;
    block.swap(m_assembly.block);
    // The bytes after it go on with the extraction, from a block of their own.
    if (rest > 0)
        m_assembly.block.append(*begin, rest);
    *begin = m_assembly.block.data();
    *end = m_assembly.block.data() + rest;
    m_assembly.block.clear();
    uint8_t* memory = block.release(size_t(length));
    DeliverMessage(length, memory, memory);
    return true;
}

bool zrSocket::ReceiveStream(zrServer* server, NetworkShare* share)
{
    NetworkShare pass = NetworkShare::Within(share);
    if (Socket_IsWebSocketKind(m_kind) && m_server == nullptr)
    {
        const bool any = ReceiveWebSocketMessages(server, pass);
        pass.ReportTo(share);
        return any;
    }
    // What an earlier pass left is handed on first, even when nothing new
    // came; new bytes are read only once it has all gone on, so that what
    // waits in the socket stays within one pass's read.
    const bool backlog = m_assembly.backlog || m_frames.backlog;
    const int32_t pending = BytesAvailable();
    if (pending <= 0 && !backlog && !m_assembly.shortTail)
        return false;
    if (backlog && pass.MessagesLeft())
        TakeBacklog(server, pass);
    if (m_assembly.shortTail && pending <= 0)
    {
        // Nothing came behind a raw connection's short header start since it
        // was read: it is the whole chunk the peer sent, and goes on as it is.
        if (pass.MessagesLeft() && !Stopped(this))
            ExtractAll(this, server, nullptr, nullptr, NetworkSource::Whole, pass);
        pass.ReportTo(share);
        return true;
    }
    // The pass reads its share; the rest waits in the kernel.
    const int32_t read = ReadShare(server, pending, pass);
    pass.ReportTo(share);
    if (read == 0 && !backlog)
        return false; // readable, yet nothing came: the peer has gone
    TrimBlocks();
    return true;
}

bool zrSocket::ReceiveWebSocketMessages(zrServer* server, NetworkShare& pass)
{
    // A WebSocket client: each complete message is one packet.
    if (m_ws == nullptr)
        return false;
    bool any = false;
    bool drained = false;
    const uint8_t* message = nullptr;
    int32_t count = 0;
    while (!Stopped(this) && pass.MessagesLeft() && pass.BytesLeft())
    {
        // The client charges what it reads and parses to the pass.
        if (!m_ws->ReceiveMessage(&message, &count, pass))
        {
            drained = !m_ws->StoppedAtBound();
            break;
        }
        any = true;
        ++pass.messagesTaken;
        const uint8_t* begin = message;
        const uint8_t* end = message + count;
        const uint8_t* packet = nullptr;
        int32_t length = 0;
        // (One that holds less than its header announces is dropped there.)
        if (ExtractPacket(&begin, &end, &packet, &length, NetworkSource::Whole))
            HandOn(this, server, packet, length);
        else if (count == 0)
            g_pMainLog->Output("Got a WebSocket message, but UnpackTXD() didn't like it, dropping!\n");
    }
    m_wsHolds = !drained;
    return any;
}

void zrSocket::TakeBacklog(zrServer* server, NetworkShare& pass)
{
    const bool webSocket = WebSocketServerSide(server);
    m_frames.backlog = false;
    // The rest of a WebSocket message came whole; a stream's bytes may end
    // where an earlier read cut them.
    if (m_assembly.backlog)
        ExtractAll(this, server, nullptr, nullptr, webSocket ? NetworkSource::Whole : NetworkSource::Stream,
                   pass);
    if (webSocket)
        ReadFrames(server, pass);
}

int32_t zrSocket::ReadShare(zrServer* server, int64_t pending, NetworkShare& pass)
{
    if (m_assembly.backlog || m_frames.backlog || !pass.MessagesLeft() || Stopped(this))
        return -1;
    const int64_t want = std::min(pending, pass.bytes - pass.bytesTaken);
    if (want <= 0)
        return -1;
    // A step's share comes in one read, not the cut packet's rest and then
    // what follows it: the kernel grows a connection's receive window only
    // by what reads take while little waits behind them, so a small read
    // before the large one each step would keep the window small for good
    // (a download at a tenth of its share).
    const size_t missing = WebSocketServerSide(server) ? 0 : m_assembly.Missing();
    const size_t straight = std::min(missing, size_t(want));
    // Behind the packet nothing is read when handing it on spends the
    // pass's last message: those bytes would only wait as a backlog.
    const bool lastMessage = pass.messages - pass.messagesTaken <= 1;
    const size_t behind = missing > 0 && straight == missing && lastMessage ? 0 : size_t(want) - straight;
    SocketSpan spans[2];
    int count = 0;
    if (straight > 0)
    {
        // The block grows by what comes, not by what the header announced.
        spans[count].bytes = m_assembly.Room(straight);
        spans[count++].length = straight;
    }
    if (behind > 0)
    {
        Grow(m_receive, behind, 0); // what it held has gone on
        spans[count].bytes = m_receive.data();
        spans[count++].length = behind;
    }
    const int32_t got = RecvSpans(spans, count);
    pass.bytesTaken += got;
    const size_t assembled = std::min(size_t(got), straight);
    if (straight > 0)
    {
        m_assembly.Took(assembled);
        if (m_assembly.Missing() == 0)
            ExtractAll(this, server, nullptr, nullptr, NetworkSource::Stream, pass);
    }
    if (size_t(got) > assembled)
        ConsumeBytes(server, m_receive.data(), int32_t(size_t(got) - assembled), pass);
    return got;
}

void zrSocket::ConsumeBytes(zrServer* server, const uint8_t* bytes, int32_t count, NetworkShare& pass)
{
    if (!WebSocketServerSide(server))
    {
        ExtractAll(this, server, bytes, bytes + count, NetworkSource::Stream, pass);
        return;
    }
    if (m_state == eSocketState_AwaitUpgrade)
        TakeUpgradeRequest(server, bytes, count);
    else
        m_frames.Add(bytes, size_t(count));
    ReadFrames(server, pass);
}

void zrSocket::TakeUpgradeRequest(zrServer* server, const uint8_t* bytes, int32_t count)
{
    std::vector<uint8_t>& request = m_frames.request;
    request.insert(request.end(), bytes, bytes + count);
    const std::string text(request.begin(), request.end());
    const size_t blank = text.find("\r\n\r\n");
    const bool notHttp = text.size() >= 3 && text.compare(0, 3, "GET") != 0;
    if (blank == std::string::npos && !notHttp && text.size() < kMaxUpgradeRequest)
        return;
    const size_t head = blank != std::string::npos ? blank + 4 : text.size();
    const std::vector<uint8_t> whole(request.begin(), request.begin() + std::ptrdiff_t(head));
    const std::vector<uint8_t> rest(request.begin() + std::ptrdiff_t(head), request.end());
    request = std::vector<uint8_t>();
    server->HandleMessage(this, whole.data(), int32_t(whole.size()));
    if (!Stopped(this))
        m_frames.Add(rest.data(), rest.size());
}

void zrSocket::ReadFrames(zrServer* server, NetworkShare& pass)
{
    // Frames first, then every complete message through the extraction.
    const uint8_t* message = nullptr;
    int32_t count = 0;
    bool closed = false;
    while (!Stopped(this))
    {
        if (m_assembly.backlog || !pass.MessagesLeft())
        {
            // The share ran out inside a message, or before the next one.
            m_frames.backlog = m_frames.Unparsed() > 0;
            break;
        }
        if (!ReadWebSocketFrames(&message, &count, &closed, pass))
            break;
        ExtractAll(this, server, message, message + count, NetworkSource::Whole, pass);
    }
    // One pong for every ping the pass read.
    if (!m_cutOff)
        SendPendingPong();
}

void zrSocket::TrimBlocks()
{
    // Blocks that a large message made big go back once it has gone on.
    if (m_assembly.need == 0)
        Trim(m_assembly.block);
    const size_t rest = m_frames.Unparsed();
    if (m_frames.bytes.capacity() > kKeptBlockSize && rest <= kKeptBlockSize / 4)
    {
        m_frames.bytes.erase_front(m_frames.start);
        m_frames.start = 0;
        Trim(m_frames.bytes);
    }
}

void zrSocket::ReceiveDatagrams(NetworkShare* share)
{
    NetworkShare pass = NetworkShare::Within(share);
    // No further datagram once the pass has taken its share of bytes.
    while (pass.MessagesLeft() && pass.BytesLeft() && !Stopped(this))
    {
        const int32_t pending = BytesAvailable();
        if (pending <= 0)
        {
            // An empty datagram reports nothing pending but must still be
            // taken, or it would block every datagram behind it.
            SocketPollItem item;
            item.fd = m_fd;
            item.wantRead = true;
            if (m_fd < 0 || Sockets().poll(&item, 1, 0) <= 0 || !item.readable)
                break;
        }
        // A datagram that finds no memory is read all the same (cut to the
        // block) and dropped, so that it blocks nothing behind it.
        bool fits = true;
        try
        {
            MemoryManager_QuietScope quiet;
            if (pending > int32_t(m_receive.size()))
                m_receive.resize(m_receive.size() + 32768);
        }
        catch (const std::bad_alloc&)
        {
            fits = false;
        }
        const char* address = nullptr;
        int32_t port = 0;
        const int64_t got = RecvFrom(m_receive.data(), int32_t(m_receive.size()), &address, &port);
        if (got < 0)
            break;
        ++pass.messagesTaken;
        if (got == 0)
        {
            if (m_kind == eSocketType_udp)
                continue;
            break; // a stream read through this path has ended
        }
        pass.bytesTaken += got;
        snprintf(m_address, sizeof m_address, "%s", address != nullptr ? address : "");
        m_port = port;
        try
        {
            if (!fits)
                throw std::bad_alloc();
            const uint8_t* payload = m_receive.data();
            int32_t length = int32_t(got);
            if (m_reliable)
            {
                payload = Rely_FilterIncoming(this, m_receive.data(), int32_t(got), m_address, m_port, &length);
                if (payload == nullptr)
                    continue;
            }
            DeliverMessage(length, payload);
        }
        catch (const std::bad_alloc&)
        {
            Network_LogNoMemoryDropping(m_id, fits ? got : int64_t(pending), m_address, m_port);
        }
    }
    pass.ReportTo(share);
}

void zrSocket::DeliverMessage(int32_t length, const uint8_t* bytes, uint8_t* block)
{
    if (length < 0)
        return;
    if (g_bNetworkDebug)
    {
        g_pMainLog->Output("RCV : ");
        Network_HexDump(bytes, length);
    }
    // The buffer is made from the bytes where they lie: a large message
    // costs its buffer and nothing more.
    const uint8_t* payload = bytes;
    int32_t size = length;
    if (length >= int32_t(kPacketHeaderSize) && Network_ReadU32(payload) == kPacketMagic &&
        Network_ReadU32(payload + 4) == kPacketHeaderSize)
    {
        // A header that claims more than arrived gives what arrived.
        const uint32_t claimed = Network_ReadU32(payload + 8);
        const uint32_t carried = uint32_t(length) - kPacketHeaderSize;
        size = int32_t(claimed < carried ? claimed : carried);
        payload += kPacketHeaderSize;
    }
    // The block is the event's: it goes with the buffer, or is freed here
    // when no buffer can be had for it.
    std::unique_ptr<uint8_t, void (*)(void*)> owned(block, MemoryManager::Free);
    std::unique_ptr<IBuffer> made;
    {
        // The bytes of a large message may find no memory: the connection
        // closes (the receive path catches it) and the game goes on.
        MemoryManager_QuietScope quiet;
        made.reset(block != nullptr ? new Buffer_Standard(owned.get(), size_t(payload - block), size)
                                    : new Buffer_Standard(payload, size));
        owned.release();
        if (made->m_Size != size)
            throw std::bad_alloc();
    }
    int32_t buffer = -1;
    IBuffer* adopted = made.release();
    try
    {
        // (It deletes a buffer for which the table has no room.)
        buffer = Buffer_Adopt(adopted);
    }
    catch (...)
    {
        delete adopted;
        throw;
    }
    if (buffer < 0)
        throw std::bad_alloc();
    // A buffer whose event cannot be queued goes back with its bytes.
    struct Unqueued
    {
        int32_t index;
        ~Unqueued()
        {
            if (index >= 0)
                Buffer_Free(index);
        }
    } unqueued{buffer};
    Network_PostData(m_id, buffer, size);
    unqueued.index = -1;
}

int64_t zrSocket::SendPacket(const uint8_t* bytes, int32_t length)
{
    if (length < 0)
        return -1;
    if (g_bNetworkDebug)
    {
        g_pMainLog->Output("WRI : ");
        Network_HexDump(bytes, length);
    }
    const size_t total = size_t(length) + kPacketHeaderSize;
    if (total > size_t(INT32_MAX))
        return -1;
    Grow(m_send, total);
    Network_WriteU32(m_send.data(), kPacketMagic);
    Network_WriteU32(m_send.data() + 4, kPacketHeaderSize);
    Network_WriteU32(m_send.data() + 8, uint32_t(length));
    if (length > 0)
        memcpy(m_send.data() + kPacketHeaderSize, bytes, size_t(length));
    return Write(m_send.data(), int32_t(total));
}

int64_t Network_SendQueueLimit()
{
    return g_Settings.optionsIni.socketSendQueueBytes;
}

bool Network_AdmitSend(int32_t socketId, size_t queued, size_t length, bool* logged)
{
    const uint64_t limit = uint64_t(Network_SendQueueLimit());
    if (queued == 0)
    {
        *logged = false;
        return true;
    }
    if (uint64_t(queued) + length <= limit)
        return true;
    if (!*logged)
        g_pMainLog->Output("Socket(%d): the send queue holds %llu bytes and a send needing %llu more would take "
                           "it past the limit of %llu (SocketSendQueueSize); the send fails\n",
                           socketId, static_cast<unsigned long long>(queued),
                           static_cast<unsigned long long>(length), static_cast<unsigned long long>(limit));
    *logged = true;
    return false;
}

int64_t zrSocket::Write(const uint8_t* bytes, int32_t length)
{
    // Datagrams go at once; so do the handshake's messages on a connection
    // not yet made (the game's own sends are refused until then).
    if (m_kind == eSocketType_udp || m_fd < 0 || length <= 0 || m_connecting || m_handshakePending)
        return Send(bytes, length);
    // What waits goes first, so the bytes keep their order.
    if (!FlushSendQueue())
        return -1;
    size_t block = 0;
    if (!m_sendQueue.Admit(m_id, size_t(length), &m_sendRefusedLogged, &block))
        return -1;
    if (!m_sendQueue.empty())
    {
        m_sendQueue.Append(bytes, size_t(length), block);
        return length;
    }
    // The room for what the kernel may not take is had first: a send is
    // taken whole or refused whole, never cut after its first bytes went.
    m_sendQueue.Reserve(size_t(length));
    const int64_t n = Sockets().send(m_fd, bytes, size_t(length));
    if (n < 0 && !WouldBlock(Sockets().lastError()))
    {
        m_sendQueue.KeepReserved(bytes, 0, 0);
        return n;
    }
    const size_t sent = n > 0 ? size_t(n) : 0;
    m_sendQueue.KeepReserved(bytes + sent, size_t(length) - sent, block);
    return length;
}

bool NetworkSendQueue::Admit(int32_t socketId, size_t length, bool* logged, size_t* block, size_t held) const
{
    // A send that the last block has room for costs nothing more; any other
    // costs a new block: room for it, and up to a block's size more while
    // the limit leaves it.
    *block = length;
    if (!m_blocks.empty() && m_blocks.back().capacity() - m_blocks.back().size() >= length)
        return true;
    const uint64_t limit = uint64_t(Network_SendQueueLimit());
    const uint64_t used = m_blocks.empty() && held == 0 ? 0 : m_cost + held + kSendBlockOverhead;
    const uint64_t spare = limit > used ? limit - used : 0;
    *block = size_t(std::max<uint64_t>(uint64_t(length), std::min<uint64_t>(kSendBlockSize, spare)));
    return Network_AdmitSend(socketId, m_cost + held, *block + kSendBlockOverhead, logged);
}

uint8_t* NetworkSendQueue::Extend(size_t length, size_t block)
{
    if (m_blocks.empty() || m_blocks.back().capacity() - m_blocks.back().size() < length)
    {
        m_blocks.emplace_back();
        m_blocks.back().reserve(std::max(block, length));
        m_cost += m_blocks.back().capacity() + kSendBlockOverhead;
    }
    std::vector<uint8_t>& last = m_blocks.back();
    const size_t at = last.size();
    last.resize(at + length);
    m_queued += length;
    return last.data() + at;
}

void NetworkSendQueue::Append(const uint8_t* bytes, size_t length, size_t block)
{
    if (length > 0)
        memcpy(Extend(length, block), bytes, length);
}

void NetworkSendQueue::Reserve(size_t length)
{
    // The block joins the queue's list before it is filled, so that the
    // list's own growth cannot fail after the bytes went either.
    std::vector<uint8_t> room;
    room.reserve(length);
    m_blocks.push_back(std::move(room));
}

void NetworkSendQueue::KeepReserved(const uint8_t* bytes, size_t length, size_t block)
{
    if (length == 0)
    {
        m_blocks.pop_back();
        return;
    }
    std::vector<uint8_t>& last = m_blocks.back();
    // Room for the sends that may join it, as a block Extend makes has, when
    // it can be had; without it the room reserved holds these bytes.
    if (block > last.capacity())
    {
        try
        {
            MemoryManager_QuietScope quiet;
            last.reserve(block);
        }
        catch (const std::bad_alloc&)
        {
        }
    }
    last.assign(bytes, bytes + length); // within the room reserved
    m_cost += last.capacity() + kSendBlockOverhead;
    m_queued += length;
}

void NetworkSendQueue::Consume(size_t count)
{
    m_front += count;
    m_queued -= count;
    if (m_front < m_blocks.front().size())
        return;
    m_cost -= m_blocks.front().capacity() + kSendBlockOverhead;
    m_blocks.pop_front();
    m_front = 0;
}

void NetworkSendQueue::Clear()
{
    m_blocks.clear();
    m_front = 0;
    m_queued = 0;
    m_cost = 0;
}

size_t zrSocket::Unsent() const
{
    const size_t client = m_ws != nullptr && m_server == nullptr ? m_ws->Unsent() : 0;
    return m_sendQueue.Queued() + client;
}

void zrSocket::DropSendQueue()
{
    m_sendQueue.Clear();
}

bool zrSocket::FlushSendQueue()
{
    // A WebSocket client's messages wait in its own queue; they go out each
    // step too, whether or not the socket reads.
    if (m_ws != nullptr && m_server == nullptr && !m_ws->FlushSends())
    {
        DropSendQueue();
        return false;
    }
    while (!m_sendQueue.empty())
    {
        const size_t size = m_sendQueue.FrontSize();
        const int64_t n = m_fd >= 0 ? Sockets().send(m_fd, m_sendQueue.Front(), size) : -1;
        if (n < 0 && m_fd >= 0 && WouldBlock(Sockets().lastError()))
            return true;
        if (n < 0)
        {
            // The connection failed: nothing of it can go any more.
            DropSendQueue();
            return false;
        }
        m_sendQueue.Consume(size_t(n));
        if (size_t(n) < size)
            return true;
    }
    return true;
}

int64_t zrSocket::SendTo(const char* address, int32_t port, const uint8_t* bytes, int32_t length, bool framed)
{
    if (length < 0)
        return -1;
    const size_t header = framed ? kPacketHeaderSize : 0;
    const size_t total = size_t(length) + header;
    Grow(m_send, total);
    if (length > 0)
        memmove(m_send.data() + header, bytes, size_t(length));
    if (framed)
    {
        Network_WriteU32(m_send.data(), kPacketMagic);
        Network_WriteU32(m_send.data() + 4, kPacketHeaderSize);
        Network_WriteU32(m_send.data() + 8, uint32_t(length));
    }
    const int64_t result = SendDatagram(address, port, m_send.data(), int32_t(total));
    return result < 0 ? result : int64_t(total);
}

int64_t zrSocket::SendWebSocket(const uint8_t* bytes, int32_t length, bool framed)
{
    if (length < 0)
        return -1;
    std::vector<uint8_t> message;
    const uint8_t* payload = bytes;
    int32_t size = length;
    if (framed)
    {
        message.resize(size_t(length) + kPacketHeaderSize);
        Network_WriteU32(message.data(), kPacketMagic);
        Network_WriteU32(message.data() + 4, kPacketHeaderSize);
        Network_WriteU32(message.data() + 8, uint32_t(length));
        if (length > 0)
            memcpy(message.data() + kPacketHeaderSize, bytes, size_t(length));
        payload = message.data();
        size = int32_t(message.size());
    }
    if (m_server != nullptr)
        return m_server->SendOnConnection(this, payload, size) ? length : -1;
    if (m_ws != nullptr && !m_ws->IsClosed())
        return m_ws->SendMessage(payload, size) ? length : -1;
    return -1;
}

bool zrSocket::ReadWebSocketFrames(const uint8_t** message, int32_t* length, bool* closed,
                                   NetworkShare& share)
{
    *closed = false;
    WebSocketFrames& f = m_frames;
    while (share.FramesLeft())
    {
        const size_t start = f.start;
        const size_t available = f.Unparsed();
        uint8_t* p = f.bytes.data() + start;
        WebSocketFrameHeader h;
        if (!WebSocketClient::ReadFrameHeader(p, available, &h))
            return false;
        if (h.payload > uint64_t(kNetworkMaxMessage))
        {
            WebSocketClient::LogOversized(m_id, "a WebSocket frame", h.payload);
            f.Drop();
            m_cutOff = true;
            *closed = true;
            return false;
        }
        if (available < h.size + h.payload)
            return false; // the rest of the frame comes with a later read
        WebSocketClient::UnmaskPayload(h, p);
        uint8_t* payload = p + h.size;
        const size_t size = size_t(h.payload);
        f.start = start + h.size + size;
        ++share.framesTaken;
        const uint8_t opcode = h.opcode();
        const bool final = h.final();
        switch (opcode)
        {
        case eWebSocket_Text:
        case eWebSocket_Binary:
            if (final)
            {
                *message = payload;
                *length = int32_t(size);
                return true;
            }
            {
                MemoryManager_QuietScope quiet; // a failure closes the connection
                f.message.assign(payload, payload + size);
            }
            break;
        case eWebSocket_Continuation:
            if (f.message.size() + size > size_t(kNetworkMaxMessage))
            {
                WebSocketClient::LogOversized(m_id, "a fragmented WebSocket message",
                                              f.message.size() + size);
                m_cutOff = true;
                *closed = true;
                return false;
            }
            {
                MemoryManager_QuietScope quiet; // a failure closes the connection
                f.message.insert(f.message.end(), payload, payload + size);
            }
            if (final)
            {
                // The assembled message stays put until the next call.
                f.complete.swap(f.message);
                f.message.clear();
                *message = f.complete.data();
                *length = int32_t(f.complete.size());
                return true;
            }
            break;
        case eWebSocket_Ping:
            // Answered at the end of the pass, with the newest ping's payload.
            f.pong.assign(payload, payload + size);
            f.pongWaits = true;
            break;
        case eWebSocket_Pong:
            break;
        case eWebSocket_Close:
            if (size >= 2)
                g_pMainLog->Output("Socket(%d): Connection closed, error code %d.\n", m_id,
                                   int(payload[0]) << 8 | payload[1]);
            else
                g_pMainLog->Output("Socket(%d): Connection closed, no error.\n", m_id);
            // Every endpoint answers a close with a close carrying the same
            // status code (none when it had none), then the connection ends.
            SendPendingPong();
            WriteControlFrame(eWebSocket_Close, payload, size >= 2 ? 2 : 0);
            m_cutOff = true;
            f.Drop();
            *closed = true;
            return false;
        default:
            g_pMainLog->Output("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n",
                               m_id, int(opcode), int(p[0]), int(available));
            f.Drop();
            *closed = true;
            return false;
        }
    }
    // The pass's frames are spent: the rest waits for the next one.
    f.backlog = f.Unparsed() > 0;
    return false;
}

void zrSocket::SendPendingPong()
{
    if (m_frames.pongWaits && WriteControlFrame(eWebSocket_Pong, m_frames.pong.data(), m_frames.pong.size()))
        m_frames.pongWaits = false;
}

bool zrSocket::WriteControlFrame(uint8_t opcode, const uint8_t* payload, size_t length)
{
    if (m_server == nullptr)
        return false;
    // Whole behind what waits to go out, or not at all while the send queue
    // is full.
    std::vector<uint8_t> frame(WebSocketClient::FrameSize(length, false));
    size_t room = frame.size();
    WebSocketClient::WriteFrameOp(opcode, frame.data(), &room, payload, length, false);
    return Write(frame.data(), int32_t(room)) >= 0;
}

void Network_LogNoMemoryClosing(int32_t id, const char* address)
{
    g_pMainLog->Output("Socket(%d): no memory for what %s sent; the connection is closed\n", id, address);
}

void Network_LogNoMemoryDropping(int32_t id, int64_t length, const char* address, int32_t port)
{
    g_pMainLog->Output("Socket(%d): no memory for a datagram of %lld bytes from %s:%d; it is dropped\n", id,
                       static_cast<long long>(length), address, port);
}

void Network_HexDump(const uint8_t* bytes, int32_t length)
{
    if (length <= 0)
    {
        g_pMainLog->Output("\n");
        return;
    }
    for (int32_t offset = 0; offset < length; offset += 16)
    {
        const int32_t n = length - offset < 16 ? length - offset : 16;
        std::string line;
        char piece[16];
        snprintf(piece, sizeof piece, "%08x :: ", unsigned(offset));
        line += piece;
        for (int32_t i = 0; i < n; ++i)
        {
            snprintf(piece, sizeof piece, " %02x", bytes[offset + i]);
            line += piece;
        }
        line += '\t';
        for (int32_t i = 0; i < n; ++i)
        {
            const uint8_t b = bytes[offset + i];
            line += ' ';
            line += isalnum(b) ? char(b) : '.';
        }
        line += '\n';
        g_pMainLog->Output("%s", line.c_str());
    }
}
