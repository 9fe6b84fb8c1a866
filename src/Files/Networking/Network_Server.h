// zrServer: listens on a port for stream connections (kinds 0 and 6) or
// receives datagrams on it (kind 1), accepts up to its maximum number of
// clients, greets and checks each new connection with the connect
// handshake (unless it is a raw server), upgrades the connections of a
// WebSocket server (kind 6) with the RFC 6455 opening handshake and then
// reads and writes RFC 6455 frames, and turns connects, disconnects and
// messages into network events. The debug server is a zrServer too, with
// its debugger flag set.
//
// Main thread only, under "SocketMutex".
//
// A client's answer to the greeting is its 16 bytes however they come: a
// stream connection waits for them all, whether they come in pieces or
// joined with the start of the stream, whose first bytes are those behind
// them. A server that is full serves to their end the connections whose
// peers have closed them (what they sent first) before it refuses a new
// one, so a client that connects just as the last one left takes its place.
// A connection that has not finished its greeting (answered it, or asked for
// its WebSocket upgrade) within the greeting's time-out of its accept is
// closed. The greeting's time-out, and the debugger's clock of a
// connection's silence, pass over a connection whose bytes wait unread,
// however late the runner comes back to it.
#pragma once

#include "Files/Networking/Network_Socket.h"
#include "Files/Networking/Sockets/Sockets.h"

#include <cstdint>
#include <string>
#include <vector>

// The most sockets one server watches (its listening socket among them).
constexpr int32_t kServerSetSize = 1024;
// The largest maximum number of clients a game may ask for.
constexpr int32_t kServerMaxClients = 1014;

struct zrServer
{
    // An empty server; the first one starts the platform socket layer.
    explicit zrServer(bool raw);
    // Closes and deletes the listening socket and every connection still in
    // its set that no table slot holds.
    ~zrServer();
    zrServer(const zrServer&) = delete;
    zrServer& operator=(const zrServer&) = delete;

    // Opens the listening socket: 0, or a negative value.
    int Create(int32_t kind, int32_t port, int32_t maxClients, bool debugger);
    // The table slot becomes the server's id and its listening socket's.
    void SetId(int32_t slot);
    // One pass of the server's work, each connection within the per-socket
    // bounds.
    void Process();
    void ProcessStream();
    // A UDP server's datagrams, within the share (the per-socket bounds when
    // none is given); the share records what was taken.
    void ProcessDatagrams(NetworkShare* share);
    // Whether a datagram waits on a UDP server's socket.
    bool DatagramsWait();
    // A stream server's pass in two halves, so that the step can share its
    // budget among the connections of every server: Poll sends what waits,
    // closes greetings left unanswered and lists the sockets to serve (the
    // listening socket when a connection waits to be accepted); Serve
    // accepts on the listening socket or serves a connection still held,
    // within the share.
    void Poll(std::vector<zrSocket*>* ready);
    void Serve(zrSocket* socket, NetworkShare* share);
    // One message received on a connection of this server.
    void HandleMessage(zrSocket* connection, const uint8_t* bytes, int32_t length);
    // Whether HandleMessage gives that message to the game as a data event.
    bool DeliversToGame(const zrSocket* connection, const uint8_t* bytes, int32_t length) const;
    // Takes the socket out of the client set and lowers the number of
    // clients; false when the set does not hold it.
    bool RemoveClient(zrSocket* socket);
    bool Holds(const zrSocket* socket) const;
    // Answers the upgrade request of a connection in state 4.
    void WebSocketHandshake(zrSocket* connection, const uint8_t* bytes, int32_t length);
    // Sends bytes on a connection as one unmasked binary WebSocket frame
    // (kind-6 servers) or as they are: true when all went out.
    bool SendOnConnection(zrSocket* connection, const uint8_t* bytes, int32_t length);

    zrSocket* m_listen = nullptr;
    std::vector<zrSocket*> m_clients; // the listening socket first
    std::vector<SocketPollItem> m_ready;
    std::vector<uint8_t> m_receive;
    int32_t m_replyBufferSize = 131072;
    int32_t m_id = -1;
    bool m_raw = false;
    int32_t m_kind = 0;
    int32_t m_maxClients = kServerMaxClients;
    int32_t m_numClients = 0;
    // Set before Create: the server listens on the loopback interface only.
    bool m_loopbackOnly = false;
    // When not empty, a connection from any other address is refused with
    // one log line (the debug server serving a tool off this machine).
    std::string m_onlyPeer;
    // When above 0, the greeting's time-out (the debug server's, for its
    // one client); otherwise the game's connect time-out (network_set_config)
    // is. Past the handshake the debugger's hooks measure a debugger
    // connection's silence against it (NetworkDebuggerHooks::expired).
    int64_t m_handshakeTimeoutMs = 0;
    // A connection that has not answered the greeting (or asked for its
    // WebSocket upgrade) within this many milliseconds of its accept is
    // closed with one log line and without an event, and its place and its
    // table slot are free again: peers that never finish their greeting
    // cannot hold the table.
    int64_t GreetingTimeoutMs() const;

private:
    // Sends what waits on each connection and closes those that have kept
    // the greeting unanswered too long, or that the debugger's hooks find
    // expired (never one whose bytes wait unread).
    void ServeQueuesAndGreetings();
    // Accepts one waiting connection, within the share.
    void AcceptOne(NetworkShare* share);
    // Serves to their end the connections whose peers have closed them
    // (the number of clients falls by each), within the share.
    void ServeClosedConnections(NetworkShare* share);
    void Refuse(zrSocket* connection);
    void ServeConnection(zrSocket* connection, NetworkShare* share);
    void Disconnect(zrSocket* connection);
    // Out of the set (the number of clients falls) and out of the table,
    // without an event.
    void DropQuietly(zrSocket* connection);
    void EraseFromSet(zrSocket* socket);
};

// What the debugger installs to hear of its connections (the debug server
// is a zrServer with its debugger flag set); null entries drop the news.
struct NetworkDebuggerHooks
{
    // A debugger packet (0xBE11C0DE, 44) arrived on a debugger connection
    // (its reply buffer was rewound).
    void (*packet)(zrSocket* connection, const uint8_t* bytes, int32_t length);
    // A debugger connection completed its handshake.
    void (*attached)(zrSocket* connection);
    // A debugger connection went.
    void (*detached)(zrSocket* connection);
    // A message that is no debugger packet came on a debugger connection
    // past its handshake (it goes to the game as data).
    void (*stray)(zrSocket* connection);
    // A pass over a debugger connection past its handshake has ended:
    // whether bytes came in it, and whether the bytes of an unfinished
    // message wait.
    void (*served)(zrSocket* connection, bool bytesCame, bool partWaits);
    // Whether a debugger connection past its handshake is to be closed now
    // (the debugger logs why); it goes as a disconnected debugger.
    bool (*expired)(zrSocket* connection);
};
extern NetworkDebuggerHooks g_NetworkDebuggerHooks;

// The handshake's words: a client answers the greeting with {answer 1,
// answer 2, 16, 0}; the server confirms with {confirm 1, confirm 2, 12}.
constexpr uint32_t kHandshakeAnswer1 = 0x7C5E1A39;
constexpr uint32_t kHandshakeAnswer2 = 0x2B90D46F;
constexpr uint32_t kHandshakeConfirm1 = 0x61E3B70C;
constexpr uint32_t kHandshakeConfirm2 = 0x0F4D925A;
// The bytes of the answer the server checks (the two words and the 16): a
// stream connection waits until they have all come. The answer is
// kHandshakeAnswerSize bytes, its reserved word with it, however the stream
// cuts it: what comes behind it is the stream's.
constexpr int32_t kHandshakeAnswerChecked = 12;
constexpr int32_t kHandshakeAnswerSize = 16;
// Whether the bytes begin with the words of the answer.
inline bool Network_IsHandshakeAnswer(const uint8_t* bytes, size_t length)
{
    return length >= size_t(kHandshakeAnswerChecked) && Network_ReadU32(bytes) == kHandshakeAnswer1 &&
           Network_ReadU32(bytes + 4) == kHandshakeAnswer2 &&
           Network_ReadU32(bytes + 8) == uint32_t(kHandshakeAnswerSize);
}
// The greeting: "TX:Orveld-Connect" and its zero byte; the farewell of a
// refused connection: "TX:BYE" without one.
constexpr char kHandshakeGreeting[] = "TX:Orveld-Connect";
constexpr int32_t kHandshakeGreetingSize = 18;
constexpr char kHandshakeFarewell[] = "TX:BYE";
constexpr int32_t kHandshakeFarewellSize = 6;
