// zrSocket: the one connection record of networking. Every socket a game
// makes, every connection a server accepts, every server's listening socket
// and the debugger's own sockets are zrSockets. This file holds the record,
// the socket kinds, the packet framing put in front of game messages, the
// reassembly of framed packets from a byte stream, the receive and send
// paths, and the hand-over of each received message to the game as one
// buffer in a network data event. The platform calls under them are in
// Network_Platform.cpp (over the socket edge, Sockets/Sockets.h); the table
// and the per-step processing in Network_Main.h.
//
// Everything here runs on the main thread under "SocketMutex".
#pragma once

#include "Platform/MemoryManager.h"

#include <cstdint>
#include <deque>
#include <vector>

class IBuffer;
class WebSocketClient;
struct WebSocketURL;
struct zrServer;
struct SocketAddress;

// Socket kinds: what network_create_socket, network_create_socket_ext and
// network_create_server take.
enum SocketKind : int32_t
{
    eSocketType_tcp = 0,
    eSocketType_udp = 1,
    eSocketType_bluetooth = 2,
    eSocketType_tcp_late = 3,  // a TCP socket made only when it connects
    eSocketType_tcp_dgram = 4, // a TCP socket read through the datagram path
    eSocketType_tcp_dgram2 = 5,
    eSocketType_ws = 6,
    eSocketType_wss = 7,
};

// The stream group {0, 3, 6, 7} and the datagram group {1, 4, 5}.
inline bool Socket_IsStreamKind(int32_t kind)
{
    return kind >= 0 && kind < 8 && ((0xC9 >> kind) & 1) != 0;
}
inline bool Socket_IsDatagramKind(int32_t kind)
{
    return kind >= 0 && kind < 8 && ((0x32 >> kind) & 1) != 0;
}
inline bool Socket_IsWebSocketKind(int32_t kind)
{
    return (kind & ~1) == eSocketType_ws;
}

// Connection states.
enum SocketState : int32_t
{
    eSocketState_New = 0,
    eSocketState_AwaitAnswer = 1, // server side: waiting for the client's handshake answer
    eSocketState_Connected = 2,
    eSocketState_Closed = 3,
    eSocketState_AwaitUpgrade = 4, // WebSocket server side: waiting for the upgrade request
};

// Packet framing: a 12-byte header {0xDEADC0DE, 12, payload length} in
// front of the payload, little-endian. The debugger's packets share the
// stream: {0xBE11C0DE, 44, total length including the header}.
constexpr uint32_t kPacketMagic = 0xDEADC0DE;
constexpr uint32_t kPacketHeaderSize = 12;
constexpr uint32_t kDebugPacketMagic = 0xBE11C0DE;
constexpr uint32_t kDebugPacketHeaderSize = 44;

// The largest message a peer may announce (a framed packet's payload, a
// debugger packet, a WebSocket frame or fragmented message). A peer that
// announces more is cut off before anything is allocated for it.
constexpr int32_t kNetworkMaxMessage = 16 * 1024 * 1024;

// Receive blocks: sockets that games make, and accepted connections.
constexpr int32_t kSocketReceiveBlock = 65536;
constexpr int32_t kAcceptedReceiveBlock = 4096;
// What one receive pass of a stream socket reads at most (a WebSocket
// client's frames cost at least kWebSocketFrameCost each); the rest waits in
// the kernel for the next step, so a flooding peer neither holds the step nor
// grows the receive block beyond this.
constexpr int32_t kMaxBytesPerPass = 1 << 20;
// A block that a large message made bigger than this goes back once the
// message has been handed on.
constexpr size_t kKeptBlockSize = 256 * 1024;
// What one receive pass hands on at most: the messages of a stream socket,
// the datagrams of a datagram socket or a UDP server. The rest waits for the
// next step, so that a peer flooding small packets cannot hold the step.
constexpr int32_t kMaxMessagesPerPass = 4096;
// What the game's sockets read and hand on in one step together. Each
// socket that has something takes a fair share of what is left of it when
// its turn comes, and the turns start one step where the last step's
// stopped (Network_Process); what is not read waits in the kernel.
constexpr int64_t kStepReadBudget = 4 << 20;
constexpr int32_t kStepMessageBudget = 4096;

// What one receive pass may take (the per-socket bounds, or less: the
// socket's share of the step's budget) and what it took.
struct NetworkShare
{
    int64_t bytes = kMaxBytesPerPass;
    int32_t messages = kMaxMessagesPerPass;
    int64_t bytesTaken = 0;
    int32_t messagesTaken = 0;
    bool BytesLeft() const { return bytesTaken < bytes; }
    bool MessagesLeft() const { return messagesTaken < messages; }
    // A pass's limits: the per-socket bounds, lowered to the caller's share
    // when there is one.
    static NetworkShare Within(const NetworkShare* share)
    {
        NetworkShare pass;
        if (share != nullptr)
        {
            pass.bytes = share->bytes < pass.bytes ? share->bytes : pass.bytes;
            pass.messages = share->messages < pass.messages ? share->messages : pass.messages;
        }
        return pass;
    }
    // What the pass took goes into the caller's share.
    void ReportTo(NetworkShare* share) const
    {
        if (share == nullptr)
            return;
        share->bytesTaken += bytesTaken;
        share->messagesTaken += messagesTaken;
    }
};

// From this size on a block of received bytes has a mapping of its own
// (MemoryManager_AllocMapped): it takes memory only for the pages written,
// grows by moving its pages instead of copying its bytes, and gives its
// memory back to the system as soon as it is freed (a flood of large
// messages leaves nothing behind in the heap).
constexpr size_t kMappedBlockSize = 256 * 1024;

// A block of received bytes. Its memory is taken without clearing, so a
// block that grows for a large message costs only the pages written; a
// small block grows to twice its capacity at least, moving the bytes it
// keeps with one memcpy, and a large one by moving its pages.
class NetworkBytes
{
public:
    NetworkBytes() = default;
    ~NetworkBytes() { MemoryManager::Free(m_data); }
    NetworkBytes(NetworkBytes&& other) noexcept { swap(other); }
    NetworkBytes& operator=(NetworkBytes&& other) noexcept
    {
        NetworkBytes gone(static_cast<NetworkBytes&&>(other));
        swap(gone);
        return *this;
    }
    NetworkBytes(const NetworkBytes&) = delete;
    NetworkBytes& operator=(const NetworkBytes&) = delete;

    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }
    bool empty() const { return m_size == 0; }
    void clear() { m_size = 0; }
    void swap(NetworkBytes& other) noexcept;

    // The size becomes size; new bytes are left as they are. When the block
    // moves, only its first keep bytes (all of them by default) go along.
    void resize(size_t size, size_t keep = SIZE_MAX);
    // size bytes, each the value.
    void assign(size_t size, uint8_t value);
    void append(const uint8_t* bytes, size_t count);
    // The first count bytes go; the rest moves to the start.
    void erase_front(size_t count);
    // A block of exactly its first keep bytes (the size becomes keep), so
    // that memory a large message took goes back.
    void shrink(size_t keep);
    // The memory goes to the caller (a MemoryManager block, freed with
    // MemoryManager::Free), cut to its first keep bytes; the block is left
    // empty.
    uint8_t* release(size_t keep);

private:
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// The memory a stream socket's send queue may hold (options.ini [Linux]
// SocketSendQueueSize).
int64_t Network_SendQueueLimit();
// Whether a send that adds length bytes to a queue holding queued bytes may
// join it: an empty queue takes any send, a non-empty one only while the
// total stays within the limit. A refusal is logged once until the queue
// has gone out (*logged keeps that), however often the queue fills again
// meanwhile.
bool Network_AdmitSend(int32_t socketId, size_t queued, size_t length, bool* logged);

// A send queue keeps what the kernel did not take in blocks with room for
// this much (or for the send, when it is larger; or for what the limit
// leaves, when that is less): a send joins the last block while it has room
// (costing nothing more), so that a queue of many small sends costs little
// more than their bytes.
constexpr size_t kSendBlockSize = 64 * 1024;
// What a block costs beyond the bytes it holds room for: its record in the
// queue and the allocator's own words. The queue's bound counts both.
constexpr size_t kSendBlockOverhead = sizeof(std::vector<uint8_t>) + 32;

// The bytes a stream's sends left for later (a socket's, a WebSocket
// client's), in order, in blocks (each reserved with its room, the bytes of
// one send whole in one block), the first of them partly gone. Its cost, the
// blocks' room and their overhead, is what SocketSendQueueSize bounds.
class NetworkSendQueue
{
public:
    bool empty() const { return m_blocks.empty(); }
    // The bytes that wait.
    size_t Queued() const { return m_queued; }
    // The memory the blocks hold.
    size_t Cost() const { return m_cost; }
    // Whether a send of length bytes may join (Network_AdmitSend on the cost
    // it adds, with held bytes more that the owner keeps for the queue);
    // *block is the room to give Extend for it.
    bool Admit(int32_t socketId, size_t length, bool* logged, size_t* block, size_t held = 0) const;
    // Room for length bytes at the end, in the last block when it has room,
    // else in a new one with room for block bytes (length at least); the
    // caller fills it.
    uint8_t* Extend(size_t length, size_t block);
    void Append(const uint8_t* bytes, size_t length, size_t block);
    // The first block's bytes that have not gone.
    const uint8_t* Front() const { return m_blocks.front().data() + m_front; }
    size_t FrontSize() const { return m_blocks.front().size() - m_front; }
    // count bytes of the front went out (at most FrontSize()).
    void Consume(size_t count);
    void Clear();

private:
    std::deque<std::vector<uint8_t>> m_blocks;
    size_t m_front = 0;
    size_t m_queued = 0;
    size_t m_cost = 0;
};

// Read and write time-outs (milliseconds) of a descriptor never given any.
constexpr int32_t kSocketDefaultTimeout = 120;

struct zrSocket
{
    // A socket a game makes: no descriptor, every flag and block empty.
    explicit zrSocket(int32_t kind);
    // An accepted connection; small gives it a 4096-byte receive block.
    zrSocket(int fd, int32_t kind, bool small);
    ~zrSocket();
    zrSocket(const zrSocket&) = delete;
    zrSocket& operator=(const zrSocket&) = delete;

    // ---- Receiving and sending (Network_Socket.cpp) ----
    void AllocReceiveBlock(int32_t size);
    // Reads what a stream socket has and hands every complete message on
    // (to server's HandleMessage for an accepted connection), within the
    // share (the per-socket bounds when none is given); the share records
    // what the pass took. False when nothing could be read.
    bool ReceiveStream(zrServer* server, NetworkShare* share = nullptr);
    // The total bytes a pass read into the receive block, through the
    // WebSocket server side's upgrade and frames where they apply, then the
    // extraction (backlog: an earlier pass left messages to hand on).
    void ReceiveBytes(zrServer* server, int32_t total, bool backlog, NetworkShare& share);
    // Reads up to count bytes from the descriptor into bytes: the count read
    // (0 when nothing came).
    int32_t ReadInto(uint8_t* bytes, int32_t count);
    // Whether the stream's bytes may be read straight into the message that
    // waits in the partial-packet block (not on a WebSocket server's
    // connection, whose stream carries frames).
    bool ReadsIntoPartial(const zrServer* server) const;
    // Reads the pending datagrams and hands each on, within the share.
    void ReceiveDatagrams(NetworkShare* share = nullptr);
    // The next message of the bytes [*begin, *end): true with its start and
    // length, moving *begin past it. A framed packet (or the start of its
    // header) that has not arrived whole waits in the partial-packet block,
    // and the next call goes on in that block (so *begin and *end may be
    // moved there). False when no message is complete; false with *overflow
    // set when a peer announced a message larger than kNetworkMaxMessage
    // (its bytes are dropped).
    bool ExtractPacket(const uint8_t** begin, const uint8_t** end, const uint8_t** packet, int32_t* length,
                       bool* overflow = nullptr);
    // The bytes [begin, end) that a receive pass had no room left for wait
    // at the start of the partial-packet block, marked as a backlog that the
    // next pass takes first, whether or not more bytes arrive.
    void KeepBacklog(const uint8_t* begin, const uint8_t* end);
    // The game's data event for one message. When block is given the bytes
    // lie in that MemoryManager block, which the event's buffer takes
    // instead of a copy of them.
    void DeliverMessage(int32_t length, const uint8_t* bytes, uint8_t* block = nullptr);
    // A large message (packet, length) that ExtractPacket completed at the
    // start of the partial-packet block goes on in that block itself, when
    // it goes to the game and little follows it: the bytes after it,
    // [*begin, *end), move to a new partial-packet block (and *begin and
    // *end with them). False, with nothing done, otherwise.
    bool HandOnPartialBlock(zrServer* server, const uint8_t* packet, int32_t length, const uint8_t** begin,
                            const uint8_t** end);
    // A framed packet, sent whole without waiting (Write): its length with
    // the header's 12 bytes, or a negative value.
    int64_t SendPacket(const uint8_t* bytes, int32_t length);
    // Sends on a stream socket without waiting: what the kernel does not
    // take now waits in the socket's send queue and goes out in later steps,
    // in order, so a message is never cut. The length when the bytes were
    // taken; -1 when the connection failed or the queue may not take them
    // (Network_AdmitSend), and then nothing of them was sent. A datagram
    // socket, and a connection still connecting or shaking hands, sends at
    // once (Send) as before.
    int64_t Write(const uint8_t* bytes, int32_t length);
    // Sends what waits in the queue, as far as the kernel takes it now. False
    // when the connection failed (the queue is dropped).
    bool FlushSendQueue();
    size_t QueuedBytes() const { return m_sendQueue.Queued(); }
    // The memory the send queue holds: its blocks and their overhead.
    size_t QueueCost() const { return m_sendQueue.Cost(); }
    // What waits to go out is dropped (the connection failed or closed).
    void DropSendQueue();
    // One datagram to an address, with the header when framed: its length
    // (header included) or the platform's negative code.
    int64_t SendTo(const char* address, int32_t port, const uint8_t* bytes, int32_t length, bool framed);
    // One WebSocket message (with the header in front when framed): the
    // length, or -1.
    int64_t SendWebSocket(const uint8_t* bytes, int32_t length, bool framed);
    // Deletes the WebSocket client and frees the receive and WebSocket
    // message blocks.
    void ReleaseBuffers();
    // Server side of a kind-6 server: the bytes join the unfinished frames
    // of the partial-frame block; ReadWebSocketFrames then gives the next
    // complete WebSocket message (valid until the next call), answering
    // pings on the way. False when none is complete; *closed is set when the
    // peer sent a close frame or an unknown opcode (the rest is dropped). A
    // close frame is answered with one of the same status code and the
    // connection ends (m_cutOff).
    void AddWebSocketBytes(const uint8_t* bytes, int32_t length);
    bool ReadWebSocketFrames(const uint8_t** message, int32_t* length, bool* closed);
    // A server connection's unmasked control frame (a pong, a close) with the
    // payload, sent whole without waiting.
    void WriteControlFrame(uint8_t opcode, const uint8_t* payload, size_t length);

    // ---- Platform (Network_Platform.cpp) ----
    // A server's listening socket: made and prepared; 0 or negative.
    int Init();
    // The descriptor of a socket a game makes (UDP for kind 1, else TCP).
    int CreateSocket();
    int Bind(const SocketAddress& address);
    int Listen(int backlog);
    int Accept(SocketAddress* peer);
    int64_t Recv(uint8_t* bytes, int32_t size, bool peek);
    // One datagram; the sender's dotted text (valid until the next call)
    // and port.
    int64_t RecvFrom(uint8_t* bytes, int32_t size, const char** address, int32_t* port);
    int32_t BytesAvailable();
    int64_t Send(const uint8_t* bytes, int32_t length);
    // 0 sent whole, -2 the send failed, -3 sent in part, or the last lookup
    // code when the address could not be looked up.
    int64_t SendDatagram(const char* address, int32_t port, const uint8_t* bytes, int32_t length);
    // To the broadcast address on the port: -1 no descriptor could be
    // made, -2, -3, or 0.
    int64_t SendBroadcast(int32_t port, const uint8_t* bytes, int32_t length);
    void Close();
    // Buffers released, descriptor shut down and closed, URL and partial
    // blocks freed; run before a zrSocket is deleted.
    void Destroy();
    // 1 a non-blocking connect completed, 0 not yet, -1 failed.
    int CheckConnected();
    // The TCP connect: 0, or a negative code.
    int Connect(const char* host, int32_t port);
    int SetTimeouts(int32_t readMs, int32_t writeMs);
    int DisableLinger();
    // Whether the peer of a connected stream has closed (read side at its
    // end or the descriptor failed).
    bool PeerClosed();

    // ---- Connecting (Network_Connect.cpp) ----
    // One step of the client's connect, WebSocket opening and handshake.
    void ProcessConnect();
    // The WebSocket client over a TLS or plain stream; sets WebSocket
    // connecting. False when the URL is missing.
    bool CreateWebSocketClient();

    int m_fd = -1;
    int32_t m_kind = 0;
    int32_t m_state = eSocketState_New;
    bool m_debugger = false;
    bool m_connecting = false;
    bool m_wsConnecting = false;
    bool m_handshakeWanted = false;
    bool m_handshakePending = false;
    bool m_reliable = false;
    int32_t m_handshakeStep = 0;
    int64_t m_stepStart = 0;
    int64_t m_connectStart = 0;
    IBuffer* m_replyBuffer = nullptr; // grow buffer a debugger connection replies into
    NetworkBytes m_receive;           // its size is the receive block's size
    std::vector<uint8_t> m_send;
    NetworkBytes m_partial; // the unfinished tail of a framed stream
    int32_t m_partialUsed = 0;
    // The whole size (header included) of the message that waits unfinished
    // at the start of the partial-packet block, once its header has come: a
    // block of that size holds it, and the stream's next bytes are read
    // straight into it. 0 while no header is known.
    size_t m_partialNeed = 0;
    // A raw connection: the partial-packet block holds fewer than 12 bytes
    // that begin like a packet header and ended what was read. They wait
    // for the bytes behind them; a pass that finds none waiting hands them
    // on whole, as the chunk the peer sent.
    bool m_shortTail = false;
    // The extraction runs over bytes read from the stream itself (not over
    // WebSocket messages), where a raw connection's short header start may
    // wait for its rest.
    bool m_holdShortTail = false;
    // The bytes a stream socket's sends left for later.
    NetworkSendQueue m_sendQueue;
    bool m_sendRefusedLogged = false;
    // Connected without the handshake (network_connect_raw, a raw server's
    // connection): fewer than 12 bytes are a message as the peer sent them,
    // even when they begin like a packet header (m_shortTail).
    bool m_raw = false;
    // A freed socket whose queue had not gone out yet: its descriptor stays
    // open until the queue is sent, the peer goes, or this time passes.
    int64_t m_closeDeadline = 0;
    // A receive pass handed on its share of messages and left the rest (in
    // the partial-packet block, or as WebSocket frames not read yet) to the
    // next pass.
    bool m_backlog = false;
    NetworkBytes m_partialFrame;         // unfinished WebSocket frames (server side)
    int32_t m_partialFrameStart = 0;     // bytes of it already consumed
    int32_t m_id = -1;
    char m_address[64] = {};
    int32_t m_port = 0;
    int32_t m_otherPort = 0;
    int32_t m_readTimeout = kSocketDefaultTimeout;
    int32_t m_writeTimeout = kSocketDefaultTimeout;
    WebSocketURL* m_url = nullptr;
    WebSocketClient* m_ws = nullptr;
    // The WebSocket client may hold complete messages that no receive pass
    // has taken yet: true until a pass has asked for every one it had (a
    // pass that stopped at its share leaves it true).
    bool m_wsHolds = true;
    bool m_ipv6 = false;
    zrServer* m_server = nullptr;
    std::vector<uint8_t> m_wsMessage;  // a fragmented WebSocket message being assembled
    std::vector<uint8_t> m_wsComplete; // the last one assembled
    // The upgrade request of a WebSocket server connection, kept until its
    // blank line has arrived.
    std::vector<uint8_t> m_upgradeRequest;
    // A client socket whose peer went has had its disconnect event.
    bool m_disconnectReported = false;
    // The connection ends at the end of this pass as if the peer had gone:
    // the peer announced a message beyond kNetworkMaxMessage, closed its
    // WebSocket, or (a debugger) left a reply no room in the send queue.
    bool m_cutOff = false;
    // A server refused the connection while it was being set up (failed
    // login or upgrade): it goes without an event.
    bool m_dropQuietly = false;
    // A debugger connection past its handshake: bytes came that are no
    // debugger packet (m_strayBytes), and the time since when they, or the
    // start of a packet, have waited without a whole debugger packet after
    // them (-1: nothing waits).
    bool m_strayBytes = false;
    int64_t m_strayStart = -1;
};

// The log dump of -networkdebug: 16 bytes a line.
void Network_HexDump(const uint8_t* bytes, int32_t length);

// Little-endian words of the wire formats.
inline uint32_t Network_ReadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void Network_WriteU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
