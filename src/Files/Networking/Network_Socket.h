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
//
// A message is at most 16 MiB (a framed packet's payload, a debugger packet,
// a WebSocket frame or fragmented message), and a peer that announces more
// is cut off before anything is taken for it; a socket reads at most 1 MiB a
// step. A message for which no memory can be had (its block, its WebSocket
// fragments, its event's buffer) raises nothing: its connection is closed
// with a line in the log and its disconnect event (a datagram is dropped
// with a line), and the other connections and the game go on. A WebSocket
// message whose packet header announces more than the message holds is
// dropped with a line, and the next one starts afresh. A freed socket still
// sends what its queue holds (a WebSocket client's messages too) for up to
// 10 seconds.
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
struct SocketSpan;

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
// What one receive pass of a WebSocket server's connection parses at most:
// its client's frames, control frames and fragments among them, each one
// however little it carries (the rest waits, read, for the next pass). A
// frame that hands on nothing costs only its parsing, so many more of them
// than messages fit in a step.
constexpr int32_t kMaxFramesPerPass = 65536;
// What the game's sockets read, hand on and parse in one step together.
// Each socket that has something takes a fair share of what is left of it
// when its turn comes, and the turns start one step where the last step's
// stopped (Network_Process); what is not read waits in the kernel.
constexpr int64_t kStepReadBudget = 4 << 20;
constexpr int32_t kStepMessageBudget = 4096;
constexpr int32_t kStepFrameBudget = 65536;

// What one receive pass may take (the per-socket bounds, or less: the
// socket's share of the step's budget) and what it took.
struct NetworkShare
{
    int64_t bytes = kMaxBytesPerPass;
    int32_t messages = kMaxMessagesPerPass;
    int32_t frames = kMaxFramesPerPass;
    int64_t bytesTaken = 0;
    int32_t messagesTaken = 0;
    int32_t framesTaken = 0;
    bool BytesLeft() const { return bytesTaken < bytes; }
    bool MessagesLeft() const { return messagesTaken < messages; }
    bool FramesLeft() const { return framesTaken < frames; }
    // A pass's limits: the per-socket bounds, lowered to the caller's share
    // when there is one.
    static NetworkShare Within(const NetworkShare* share)
    {
        NetworkShare pass;
        if (share != nullptr)
        {
            pass.bytes = share->bytes < pass.bytes ? share->bytes : pass.bytes;
            pass.messages = share->messages < pass.messages ? share->messages : pass.messages;
            pass.frames = share->frames < pass.frames ? share->frames : pass.frames;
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
        share->framesTaken += framesTaken;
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
//
// What a peer sends decides how large its blocks grow, so their memory may
// be missing: a block that cannot grow throws std::bad_alloc and raises no
// error (the memory manager's quiet scope). The receive paths close the
// connection (or drop the datagram) whose bytes needed it, with a line in
// the log and the connection's disconnect event, and the game goes on;
// nothing a peer sends ends the game for want of memory.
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
    // Room for capacity bytes at least, the size and the bytes kept.
    void reserve(size_t capacity);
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
    // The bytes move to a block of the capacity; only the first kept go
    // along.
    void Move(size_t capacity, size_t kept);

    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// Where the bytes an extraction goes through end: the stream itself, where
// the runner's own read may have cut a raw connection's header after its
// first bytes (so a short header start waits for the rest), or where the
// peer's sending ended (one whole WebSocket message, or a raw connection's
// short chunk that nothing followed), so that they are all it sent.
enum class NetworkSource
{
    Stream,
    Whole,
};

// The message a stream socket is putting together from its bytes (and what
// a pass left of them), at the start of one block, which holds:
// - nothing;
// - a packet (or a debugger packet) whose header has come: need is its
//   whole size, more than the block holds, and the stream's next bytes are
//   read straight into the block;
// - the start of a header, fewer than 12 bytes, that waits for the rest; on
//   a raw connection such a start may also be all that the peer sent, and
//   shortTail marks it: a pass that finds nothing behind it hands it on;
// - a backlog: messages that a pass had no share left for (and maybe the
//   start of one more behind them), which the next pass hands on before it
//   reads anything.
// need is 0 unless the first case holds; shortTail and backlog exclude each
// other and that case. The block grows as bytes come, at least doubling
// (from 256 KB it is a mapping of its own, which grows by moving its pages),
// and never beyond need: what a header announces is not taken before it
// comes. While an extraction goes through the bytes that waited they are
// its own: the block's size is 0 and its memory holds them until it keeps
// what is left (Keep).
struct NetworkAssembly
{
    NetworkBytes block;
    size_t need = 0;
    bool shortTail = false;
    bool backlog = false;

    size_t Held() const { return block.size(); }
    bool Empty() const { return block.empty(); }
    // The bytes that the packet whose header has come still misses.
    size_t Missing() const { return need > block.size() ? need - block.size() : 0; }
    // Room for count more bytes at the end of the block (the caller writes
    // them, then Took says how many came).
    uint8_t* Room(size_t count);
    void Took(size_t count);
    // The bytes that waited, with [begin, end) behind them, become the
    // extraction's: their start and end (in the block) come back through
    // *begin and *end, and nothing waits until Keep.
    void Join(const uint8_t** begin, const uint8_t** end);
    // [begin, end) (the extraction's rest, which may lie in the block) is
    // what waits now; a backlog when the pass had no share left for it.
    void Keep(const uint8_t* begin, const uint8_t* end, bool asBacklog);
    // Nothing waits; the memory goes back.
    void Release();
};

// What a WebSocket server's connection holds of its client's frames: the
// bytes from start on are read and not parsed yet (a pass parses its share
// of frames and the next one goes on from start, so nothing moves per
// frame); the message that fragments are putting together, and the last one
// they put together; and the payload of the newest ping not answered yet,
// whose pong goes at the end of the pass (before anything else written on
// the connection), one for all the pings the pass read. Before all of
// them, the upgrade request, kept until its blank line has come.
struct WebSocketFrames
{
    std::vector<uint8_t> request;
    NetworkBytes bytes;
    size_t start = 0;
    // A pass stopped at its share: whole frames may wait after start.
    bool backlog = false;
    std::vector<uint8_t> message;
    std::vector<uint8_t> complete;
    std::vector<uint8_t> pong;
    bool pongWaits = false;

    size_t Unparsed() const { return bytes.size() - start; }
    // More bytes behind those not parsed yet (which move to the front
    // first, once for all the frames they hold).
    void Add(const uint8_t* more, size_t count);
    // Every byte not parsed yet is dropped.
    void Drop();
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
    // A send straight to the kernel first has the room for what it may leave
    // (Reserve: an empty block for length bytes, at the end of an empty
    // queue), so that its block is had, or its failure raised, before any
    // byte goes; KeepReserved then queues the bytes the kernel left in that
    // block (none: the block goes), grown to the room for block bytes that
    // Admit gave when memory allows.
    void Reserve(size_t length);
    void KeepReserved(const uint8_t* bytes, size_t length, size_t block);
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
    // The receive block of a new socket: a failure raises the out-of-memory
    // error as any allocation of the caller does.
    void AllocReceiveBlock(int32_t size);
    // Reads what a stream socket has and hands every complete message on
    // (to server's HandleMessage for an accepted connection), within the
    // share (the per-socket bounds when none is given); the share records
    // what the pass took. False when nothing could be read.
    bool ReceiveStream(zrServer* server, NetworkShare* share = nullptr);
    // Reads the pending datagrams and hands each on, within the share.
    void ReceiveDatagrams(NetworkShare* share = nullptr);
    // The next message of the bytes [*begin, *end), which came from source:
    // true with its start and length, moving *begin past it. Bytes that
    // waited from an earlier call go first: the new ones join them in the
    // assembly's block, and *begin and *end move there. A packet (or the
    // start of its header) that has not come whole waits in the assembly,
    // unless the bytes are a whole message: then it is dropped (logged).
    // False when no message is complete; false with *overflow set when a
    // peer announced a message larger than kNetworkMaxMessage (its bytes
    // are dropped and the connection is cut off).
    bool ExtractPacket(const uint8_t** begin, const uint8_t** end, const uint8_t** packet, int32_t* length,
                       NetworkSource source, bool* overflow = nullptr);
    // Messages or bytes that an earlier pass left wait to be handed on even
    // if nothing more comes: a backlog, or a raw connection's short chunk.
    bool WaitsToHandOn() const { return m_assembly.backlog || m_frames.backlog || m_assembly.shortTail; }
    // The game's data event for one message. When block is given the bytes
    // lie in that MemoryManager block, which the event's buffer takes
    // instead of a copy of them (and which is freed when that buffer
    // cannot be made). A buffer for which no memory can be had throws
    // std::bad_alloc (nothing raised, nothing kept): the receive path
    // closes the connection (a datagram is dropped).
    void DeliverMessage(int32_t length, const uint8_t* bytes, uint8_t* block = nullptr);
    // A large message (packet, length) that ExtractPacket completed at the
    // start of the assembly's block goes on in that block itself, when it
    // goes to the game and little follows it: the bytes after it, [*begin,
    // *end), move to a new block (and *begin and *end with them). False,
    // with nothing done, otherwise.
    bool HandOnAssembled(zrServer* server, const uint8_t* packet, int32_t length, const uint8_t** begin,
                         const uint8_t** end);
    // A framed packet, sent whole without waiting (Write): its length with
    // the header's 12 bytes, or a negative value.
    int64_t SendPacket(const uint8_t* bytes, int32_t length);
    // Sends on a stream socket without waiting: what the kernel does not
    // take now waits in the socket's send queue and goes out in later steps,
    // in order, so a message is never cut. The length when the bytes were
    // taken; -1 when the connection failed or the queue may not take them
    // (Network_AdmitSend), and then nothing of them was sent; the room for
    // what the kernel may leave is had before any byte goes, so a block
    // that cannot be had raises its error with nothing sent. A datagram
    // socket sends at once (Send), and so does a connection still being
    // made: those are the handshake's own messages (the game's sends are
    // refused until it is made, TakesGameSends).
    int64_t Write(const uint8_t* bytes, int32_t length);
    // Sends what waits in the queue, as far as the kernel takes it now. False
    // when the connection failed (the queue is dropped).
    bool FlushSendQueue();
    size_t QueuedBytes() const { return m_sendQueue.Queued(); }
    // Every byte the game's sends left for later that can still go: the
    // socket's queue and a WebSocket client's own (its frames, and what its
    // stream holds). A socket is closed only once this is 0 (or its time is
    // up), so a send it took goes out whole whatever its kind.
    size_t Unsent() const;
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
    // Deletes the WebSocket client and frees what was received
    // (ReleaseReceived).
    void ReleaseBuffers();
    // Frees the receive block, the message being put together, the
    // WebSocket frames and what a WebSocket client received: a socket that
    // only sends what waits before it closes keeps nothing else.
    void ReleaseReceived();
    // Server side of a kind-6 server: the next complete WebSocket message of
    // the frames read (valid until the next call), each frame that gives
    // none (a control frame, a fragment) counted in the share's frames; a
    // ping's payload is kept for the pong (SendPendingPong). False when no
    // message is complete or the share has no frames left; *closed is set
    // when the peer sent a close frame or an unknown opcode (the rest is
    // dropped). A close frame is answered with one of the same status code
    // and the connection ends (m_cutOff).
    bool ReadWebSocketFrames(const uint8_t** message, int32_t* length, bool* closed, NetworkShare& share);
    // The pong of the newest ping read and not answered yet, sent whole
    // without waiting; it stays for a later pass while the send queue is
    // full.
    void SendPendingPong();
    // A server connection's unmasked control frame (a pong, a close) with the
    // payload, sent whole without waiting: false when the send queue refused
    // it.
    bool WriteControlFrame(uint8_t opcode, const uint8_t* payload, size_t length);

    // ---- The steps of a stream pass (Network_Socket.cpp) ----
    // A WebSocket client's complete messages, each one packet.
    bool ReceiveWebSocketMessages(zrServer* server, NetworkShare& pass);
    // What an earlier pass left: the messages of its backlog, then the frames
    // it had no share for.
    void TakeBacklog(zrServer* server, NetworkShare& pass);
    // Reads the pass's share of what is pending with one read: the bytes
    // that the packet whose header has come still misses straight into its
    // block (not on a WebSocket server's connection, whose stream carries
    // frames), the rest into the receive block. The packet goes on once
    // whole, then the bytes behind it (ConsumeBytes). The count read, or -1
    // when nothing was to be read.
    int32_t ReadShare(zrServer* server, int64_t pending, NetworkShare& pass);
    // Bytes read from the stream: through a WebSocket server's upgrade and
    // frames where they apply, then the extraction.
    void ConsumeBytes(zrServer* server, const uint8_t* bytes, int32_t count, NetworkShare& pass);
    // A WebSocket server connection's upgrade request, kept until its blank
    // line has come; the bytes behind it are frames.
    void TakeUpgradeRequest(zrServer* server, const uint8_t* bytes, int32_t count);
    // The frames read, message by message, through the extraction, while
    // the pass has a share left; the pong goes at the end.
    void ReadFrames(zrServer* server, NetworkShare& pass);
    // Blocks that a large message made big go back once it has gone on.
    void TrimBlocks();

    // ---- Platform (Network_Platform.cpp) ----
    // A server's listening socket: made and prepared; 0 or negative.
    int Init();
    // The descriptor of a socket a game makes (UDP for kind 1, else TCP).
    int CreateSocket();
    int Bind(const SocketAddress& address);
    int Listen(int backlog);
    int Accept(SocketAddress* peer);
    int64_t Recv(uint8_t* bytes, int32_t size, bool peek);
    // Fills the spans of a stream in order, with one read when the bytes
    // wait (more only when a read gives less than was asked): the count
    // read, 0 when nothing came.
    int32_t RecvSpans(const SocketSpan* spans, int count);
    // One datagram; the sender's dotted text (valid until the next call)
    // and port.
    int64_t RecvFrom(uint8_t* bytes, int32_t size, const char** address, int32_t* port);
    int32_t BytesAvailable();
    int64_t Send(const uint8_t* bytes, int32_t length);
    // 0 sent whole, -2 the send failed, -3 sent in part, or the last lookup
    // code when the address could not be looked up.
    int64_t SendDatagram(const char* address, int32_t port, const uint8_t* bytes, int32_t length);
    // The same to an address looked up before (its port set): 0, -2 or -3.
    int64_t SendDatagram(const SocketAddress& to, const uint8_t* bytes, int32_t length);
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
    // The connection is being made (the connect, the WebSocket opening, the
    // handshake).
    bool Opening() const { return m_connecting || m_wsConnecting || m_handshakePending; }
    // Whether the game may send on the socket now, by any send function:
    // not while its connection is being made, on either side (a client's
    // connect, WebSocket opening and handshake; a server's connection
    // waiting for its client's answer or WebSocket upgrade), so that nothing
    // of the game's goes out ahead of the handshake's own messages.
    bool TakesGameSends() const
    {
        return !Opening() && (m_server == nullptr || m_state == eSocketState_Connected);
    }
    // A stream connection is made, or being made, on the descriptor: a
    // connect elsewhere would need another one (a UDP socket's connect only
    // names where its datagrams go).
    bool Engaged() const
    {
        return m_fd >= 0 && m_kind != eSocketType_udp && (m_state == eSocketState_Connected || Opening());
    }
    // One step of the client's connect, WebSocket opening and handshake.
    void ProcessConnect();
    // The WebSocket client over a TLS or plain stream; sets WebSocket
    // connecting. False when the URL is missing.
    bool CreateWebSocketClient();

    int m_fd = -1;
    // The descriptor is a datagram one (a UDP socket's, or one a broadcast
    // made for a socket that had none): a stream connect makes its own.
    bool m_datagramFd = false;
    int32_t m_kind = 0;
    int32_t m_state = eSocketState_New;
    bool m_debugger = false;
    bool m_connecting = false;
    bool m_wsConnecting = false;
    bool m_handshakeWanted = false;
    bool m_handshakePending = false;
    bool m_reliable = false;
    // A reliable send too large for one datagram was refused (and logged).
    bool m_relyTooLargeLogged = false;
    int32_t m_handshakeStep = 0;
    int64_t m_stepStart = 0;
    int64_t m_connectStart = 0;
    IBuffer* m_replyBuffer = nullptr; // grow buffer a debugger connection replies into
    NetworkBytes m_receive;           // its size is the receive block's size
    std::vector<uint8_t> m_send;
    // The message being put together from the stream, and what a pass left.
    NetworkAssembly m_assembly;
    // The bytes a stream socket's sends left for later.
    NetworkSendQueue m_sendQueue;
    bool m_sendRefusedLogged = false;
    // Connected without the handshake (network_connect_raw, a raw server's
    // connection): fewer than 12 bytes are a message as the peer sent them,
    // even when they begin like a packet header (see NetworkAssembly).
    bool m_raw = false;
    // A freed socket whose queue had not gone out yet: its descriptor stays
    // open until the queue is sent, the peer goes, or this time passes.
    int64_t m_closeDeadline = 0;
    // The client's frames on a WebSocket server's connection.
    WebSocketFrames m_frames;
    int32_t m_id = -1;
    // No other socket of the process has it: work left for later (a
    // reliable-UDP acknowledgement or resend) names its socket by slot and
    // serial, so that it never reaches the socket that takes the slot next
    // (Network_SocketOf).
    const uint64_t m_serial;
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
    // A client socket whose peer went has had its disconnect event.
    bool m_disconnectReported = false;
    // The connection ends at the end of this pass as if the peer had gone:
    // the peer announced a message beyond kNetworkMaxMessage, closed its
    // WebSocket, or (a debugger) left a reply no room in the send queue.
    bool m_cutOff = false;
    // A server refused the connection while it was being set up (failed
    // login or upgrade): it goes without an event.
    bool m_dropQuietly = false;
};

// The log dump of -networkdebug: 16 bytes a line.
void Network_HexDump(const uint8_t* bytes, int32_t length);

// The log lines of what a peer sent that found no memory (NetworkBytes): a
// connection closed, a datagram dropped.
void Network_LogNoMemoryClosing(int32_t id, const char* address);
void Network_LogNoMemoryDropping(int32_t id, int64_t length, const char* address, int32_t port);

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
