/*
 * Simulates a socket network in memory, so code that uses the backend table can run without the
 * kernel. Descriptors are keys into one shared g_Net: Connect pairs two stream endpoints, Send
 * appends straight to the other end's queue, and datagrams go to the endpoint holding the port.
 * Nothing blocks; a read or accept with nothing waiting fails with EAGAIN, and Poll answers at
 * once. No lock guards g_Net, so calls must not overlap between threads. TestSocketsScope clears
 * this state on entry and exit, so limits are set after constructing it.
 */
#include "Files/Networking/Sockets/Sockets_Test.h"

#include "Files/Networking/Sockets/Sockets.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <netdb.h>
#include <set>
#include <vector>

namespace
{

struct Datagram
{
    SocketAddress from;
    std::vector<uint8_t> bytes;
};

struct Endpoint
{
    SocketFamily family = eSocketFamily_IPv4;
    SocketStyle style = eSocketStyle_Stream;
    uint16_t port = 0; // bound port, 0 when not bound
    bool listening = false;
    std::deque<int> acceptQueue;
    // Descriptor of the other end. The default -1 is never found in g_Net, because descriptors
    // count up from 1000.
    int peer = -1;
    // Together with connected, the pair exists but PendingError has not yet confirmed it; alone,
    // the connect got no answer.
    bool connecting = false;
    bool connected = false;
    bool peerGone = false; // the other end shut down or closed: reads end
    bool nonBlocking = false;
    std::deque<uint8_t> in;
    std::deque<Datagram> datagrams;
    SocketAddress remote;
};

struct Network
{
    std::map<int, Endpoint> endpoints;
    // The family is not part of the key, so IPv4 and IPv6 share one port space, while a stream and
    // a datagram endpoint can both hold port 80.
    std::map<std::pair<int, uint16_t>, int> bound; // (style, port) -> descriptor
    std::set<uint16_t> unanswered;
    int nextFd = 1000;
    uint16_t nextPort = 40000;
    // For this and the next two limits, 0 means no limit.
    size_t readLimit = 0;
    size_t sendLimit = 0;
    size_t bufferLimit = 0;
    int lastError = 0;
    int lookups = 0;
    std::map<int, int> reads; // descriptor -> reads made on it
};

Network g_Net;

int Fail(int error)
{
    g_Net.lastError = error;
    return -1;
}

Endpoint* Find(int fd)
{
    auto it = g_Net.endpoints.find(fd);
    return it != g_Net.endpoints.end() ? &it->second : nullptr;
}

bool OnThisHost(const SocketAddress& a)
{
    return a.IsLoopback();
}

uint16_t FreePort(int style)
{
    for (;;)
    {
        // Moves on even if the caller never binds the port, so successive calls give different
        // ones. After 65535 the counter wraps to 0 and is put back to 40000.
        const uint16_t p = g_Net.nextPort++;
        if (g_Net.nextPort < 40000)
            g_Net.nextPort = 40000;
        if (g_Net.bound.count({style, p}) == 0)
            return p;
    }
}

void Unbind(int fd, Endpoint& e)
{
    if (e.port != 0)
    {
        auto it = g_Net.bound.find({int(e.style), e.port});
        // An accepted endpoint carries its listener's port without owning the entry. Comparing the
        // descriptor keeps closing such a connection from unbinding the listener.
        if (it != g_Net.bound.end() && it->second == fd)
            g_Net.bound.erase(it);
    }
}

int Open(SocketFamily family, SocketStyle style)
{
    // Numbers are not reused within one network, so a closed descriptor keeps failing with EBADF
    // instead of naming a newer endpoint.
    const int fd = g_Net.nextFd++;
    Endpoint e;
    e.family = family;
    e.style = style;
    g_Net.endpoints[fd] = e;
    return fd;
}

void HangUp(Endpoint& e)
{
    if (Endpoint* p = Find(e.peer))
        p->peerGone = true;
}

int Close(int fd)
{
    Endpoint* e = Find(fd);
    if (e == nullptr)
        return Fail(EBADF);
    // Both steps need the endpoint, so they come before the erase. The queue is copied for the
    // same reason: e points to nothing afterwards.
    HangUp(*e);
    Unbind(fd, *e);
    std::deque<int> waiting = e->acceptQueue;
    g_Net.endpoints.erase(fd);
    // Connections nobody accepted are closed with their listener, which marks their clients'
    // peerGone.
    for (int c : waiting)
        Close(c);
    return 0;
}

int Shutdown(int fd)
{
    Endpoint* e = Find(fd);
    if (e == nullptr)
        return Fail(EBADF);
    if (!e->connected)
        return Fail(ENOTCONN);
    HangUp(*e);
    // Marks this end too: its later sends fail with EPIPE, and its reads return 0 once the bytes
    // already queued are used up.
    e->peerGone = true;
    return 0;
}

int Bind(int fd, const SocketAddress& address)
{
    Endpoint* e = Find(fd);
    if (e == nullptr)
        return Fail(EBADF);
    const uint16_t port = address.port != 0 ? address.port : FreePort(e->style);
    if (g_Net.bound.count({int(e->style), port}) != 0)
        return Fail(EADDRINUSE);
    e->port = port;
    g_Net.bound[{int(e->style), port}] = fd;
    return 0;
}

int Listen(int fd, int)
{
    Endpoint* e = Find(fd);
    if (e == nullptr)
        return Fail(EBADF);
    // An unbound listener gets a free port, which LocalAddress then reports.
    if (e->port == 0)
        Bind(fd, SocketAddress());
    e->listening = true;
    return 0;
}

int Accept(int fd, SocketAddress* peer)
{
    Endpoint* e = Find(fd);
    if (e == nullptr)
        return Fail(EBADF);
    // Fails at once even on a blocking descriptor, so a test must connect before it accepts.
    if (e->acceptQueue.empty())
        return Fail(EAGAIN);
    const int c = e->acceptQueue.front();
    e->acceptQueue.pop_front();
    if (peer != nullptr)
        *peer = g_Net.endpoints[c].remote;
    return c;
}

int Connect(int fd, const SocketAddress& address)
{
    Endpoint* e = Find(fd);
    if (e == nullptr)
        return Fail(EBADF);
    if (e->connected)
        return Fail(EISCONN);
    e->remote = address;
    if (e->style == eSocketStyle_Datagram)
    {
        e->connected = true;
        return 0;
    }
    // Addresses other than loopback and ports marked unanswered behave like a silent host. A
    // blocking caller gets ETIMEDOUT without any wait; a non-blocking one stays in connecting, and
    // Poll never finds it writable because connected is false.
    if (!OnThisHost(address) || g_Net.unanswered.count(address.port) != 0)
    {
        e->connecting = true;
        return Fail(e->nonBlocking ? EINPROGRESS : ETIMEDOUT);
    }
    auto it = g_Net.bound.find({int(eSocketStyle_Stream), address.port});
    Endpoint* listener = it != g_Net.bound.end() ? Find(it->second) : nullptr;
    if (listener == nullptr || !listener->listening)
        return Fail(ECONNREFUSED);
    if (e->port == 0)
        Bind(fd, SocketAddress());
    // The server's end is made here, not in Accept, so the client can send before the listener has
    // accepted.
    const int server = Open(e->family, eSocketStyle_Stream);
    Endpoint& s = g_Net.endpoints[server];
    e = Find(fd);
    s.connected = true;
    s.peer = fd;
    s.port = address.port;
    s.remote = address;
    s.remote.port = e->port;
    e->peer = server;
    e->connected = true;
    Find(it->second)->acceptQueue.push_back(server);
    if (e->nonBlocking)
    {
        // The pair is complete already, yet Send refuses with ENOTCONN until PendingError is
        // called, so the caller has to go through the usual steps of a non-blocking connect.
        e->connecting = true;
        return Fail(EINPROGRESS);
    }
    return 0;
}

int64_t Send(int fd, const void* bytes, size_t length)
{
    Endpoint* e = Find(fd);
    if (e == nullptr)
        return Fail(EBADF);
    if (e->style == eSocketStyle_Datagram)
    {
        if (!e->connected)
            return Fail(EDESTADDRREQ);
        // Goes through the table because SendTo is defined further down. SendTo hands only streams
        // back to Send, so the two cannot call each other endlessly.
        return g_TestSockets.sendTo(fd, bytes, length, e->remote);
    }
    if (!e->connected || e->connecting)
        return Fail(ENOTCONN);
    Endpoint* p = Find(e->peer);
    if (p == nullptr || e->peerGone)
        return Fail(EPIPE);
    size_t n = g_Net.sendLimit != 0 && length > g_Net.sendLimit ? g_Net.sendLimit : length;
    if (g_Net.bufferLimit != 0)
    {
        // Room is measured in the receiver's queue. With a send limit of 10, a buffer limit of 12
        // and 5 bytes unread, sending 20 gives n = 10, then room = 7, so 7 bytes go.
        const size_t room = p->in.size() < g_Net.bufferLimit ? g_Net.bufferLimit - p->in.size() : 0;
        if (room == 0 && length > 0)
            return Fail(EAGAIN);
        n = n < room ? n : room;
    }
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    p->in.insert(p->in.end(), b, b + n);
    return int64_t(n);
}

// One read of a stream's bytes into the spans, in order.
int64_t ReadStream(Endpoint& e, const SocketSpan* spans, int count, bool peek)
{
    // Queued bytes come before the end: 0 is returned only when the queue is empty and the peer is
    // gone.
    if (e.in.empty())
        return e.peerGone ? 0 : Fail(EAGAIN);
    size_t n = 0;
    for (int i = 0; i < count; ++i)
        n += spans[i].length;
    // The count is the smallest of span space, queued bytes and read limit. Spans of 4 and 8 with
    // 10 bytes queued and a limit of 6 give n = 6: 4 bytes in the first, 2 in the second.
    n = e.in.size() < n ? e.in.size() : n;
    if (g_Net.readLimit != 0 && n > g_Net.readLimit)
        n = g_Net.readLimit;
    size_t at = 0;
    for (int i = 0; i < count && at < n; ++i)
    {
        uint8_t* out = static_cast<uint8_t*>(spans[i].bytes);
        const size_t part = spans[i].length < n - at ? spans[i].length : n - at;
        std::copy(e.in.begin() + std::ptrdiff_t(at), e.in.begin() + std::ptrdiff_t(at + part), out);
        at += part;
    }
    if (!peek)
        e.in.erase(e.in.begin(), e.in.begin() + std::ptrdiff_t(n));
    return int64_t(n);
}

int64_t Recv(int fd, void* bytes, size_t capacity, bool peek)
{
    Endpoint* e = Find(fd);
    if (e == nullptr)
        return Fail(EBADF);
    if (e->style == eSocketStyle_Datagram)
        return g_TestSockets.recvFrom(fd, bytes, capacity, nullptr);
    // Counts attempts, including those that end in EAGAIN. Datagram reads have left already and
    // are counted in RecvFrom, so each read counts once.
    ++g_Net.reads[fd];
    const SocketSpan span{bytes, capacity};
    return ReadStream(*e, &span, 1, peek);
}

int64_t RecvSpans(int fd, const SocketSpan* spans, int count)
{
    Endpoint* e = Find(fd);
    if (e == nullptr)
        return Fail(EBADF);
    if (e->style == eSocketStyle_Datagram || count < 0 || count > 4)
        return Fail(EINVAL);
    ++g_Net.reads[fd];
    return ReadStream(*e, spans, count, false);
}

int64_t SendTo(int fd, const void* bytes, size_t length, const SocketAddress& to)
{
    Endpoint* e = Find(fd);
    if (e == nullptr)
        return Fail(EBADF);
    if (e->style != eSocketStyle_Datagram)
        return Send(fd, bytes, length);
    // Exactly 65507 bytes still pass.
    if (length > 65507)
        return Fail(EMSGSIZE);
    // The sender needs a port of its own so that the receiver has somewhere to reply.
    if (e->port == 0)
        Bind(fd, SocketAddress());
    e = Find(fd);
    if (!OnThisHost(to))
        return int64_t(length); // gone to a network that is not there
    // With no endpoint on the port the datagram is lost, yet the send reports full length, as UDP
    // gives no delivery promise.
    auto it = g_Net.bound.find({int(eSocketStyle_Datagram), to.port});
    if (it == g_Net.bound.end())
        return int64_t(length);
    Datagram d;
    d.from.family = e->family;
    d.from.port = e->port;
    // The sender appears as the loopback address of its own family, ::1 or 127.0.0.1.
    if (e->family == eSocketFamily_IPv6)
        d.from.bytes[15] = 1;
    else
    {
        d.from.bytes[0] = 127;
        d.from.bytes[3] = 1;
    }
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    d.bytes.assign(b, b + length);
    Find(it->second)->datagrams.push_back(std::move(d));
    return int64_t(length);
}

int64_t RecvFrom(int fd, void* bytes, size_t capacity, SocketAddress* from)
{
    Endpoint* e = Find(fd);
    if (e == nullptr)
        return Fail(EBADF);
    if (e->style == eSocketStyle_Stream)
    {
        if (from != nullptr)
            *from = e->remote;
        return Recv(fd, bytes, capacity, false);
    }
    ++g_Net.reads[fd];
    if (e->datagrams.empty())
        return Fail(EAGAIN);
    Datagram d = std::move(e->datagrams.front());
    e->datagrams.pop_front();
    // The datagram has already left the queue, so whatever exceeds the capacity or the read limit
    // is dropped, not kept for the next read.
    size_t n = d.bytes.size() < capacity ? d.bytes.size() : capacity;
    if (g_Net.readLimit != 0 && n > g_Net.readLimit)
        n = g_Net.readLimit;
    // An empty datagram may have a null data pointer, which memcpy must not be given.
    if (n > 0)
        memcpy(bytes, d.bytes.data(), n);
    if (from != nullptr)
        *from = d.from;
    return int64_t(n);
}

int BytesAvailable(int fd)
{
    Endpoint* e = Find(fd);
    if (e == nullptr)
        return 0;
    if (e->style == eSocketStyle_Datagram)
        return e->datagrams.empty() ? 0 : int(e->datagrams.front().bytes.size());
    return int(e->in.size());
}

// The timeout is ignored, so a loop that polls until something happens must have its event caused
// by other code between calls.
int Poll(SocketPollItem* items, int count, int)
{
    int ready = 0;
    for (int i = 0; i < count; ++i)
    {
        SocketPollItem& item = items[i];
        item.readable = item.writable = item.failed = item.peerClosed = false;
        Endpoint* e = Find(item.fd);
        if (e == nullptr)
        {
            item.failed = true;
            ++ready;
            continue;
        }
        // A listener is readable while connections wait, and a stream whose peer is gone is
        // readable so that the caller can read the end.
        const bool canRead =
            !e->acceptQueue.empty() || !e->in.empty() || e->peerGone || !e->datagrams.empty();
        // The last case keeps a pending connect writable even if the other end has closed
        // meanwhile.
        const bool canWrite = e->style == eSocketStyle_Datagram || (e->connected && !e->peerGone) ||
                              (e->connected && e->connecting);
        item.readable = item.wantRead && canRead;
        item.writable = item.wantWrite && canWrite;
        item.peerClosed = item.wantRead && e->peerGone;
        if (item.readable || item.writable)
            ++ready;
    }
    return ready;
}

int SetOption(int fd, SocketOption option, int value)
{
    Endpoint* e = Find(fd);
    if (e == nullptr)
        return Fail(EBADF);
    // Other options are accepted and have no effect.
    if (option == eSocketOption_NonBlocking)
        e->nonBlocking = value != 0;
    return 0;
}

int PendingError(int fd, int* error)
{
    Endpoint* e = Find(fd);
    if (e == nullptr)
        return Fail(EBADF);
    *error = 0;
    // Completes a non-blocking connect. An unanswered one has connected false and so stays
    // pending, though the error reported is 0 as well.
    if (e->connecting && e->connected)
        e->connecting = false;
    return 0;
}

bool IsNonBlocking(int fd)
{
    Endpoint* e = Find(fd);
    return e != nullptr && e->nonBlocking;
}

int SetNonBlocking(int fd, bool on)
{
    Endpoint* e = Find(fd);
    if (e == nullptr)
        return Fail(EBADF);
    e->nonBlocking = on;
    return 0;
}

int LocalAddress(int fd, SocketAddress* address)
{
    Endpoint* e = Find(fd);
    if (e == nullptr)
        return Fail(EBADF);
    *address = SocketAddress();
    // The address bytes stay zero whatever was passed to Bind; only family and port are kept.
    address->family = e->family;
    address->port = e->port;
    return 0;
}

int Lookup(const char* host, bool, SocketAddress* out)
{
    // Counted before the checks, so failed lookups are included. Apart from "localhost", only
    // numeric addresses resolve.
    ++g_Net.lookups;
    if (host == nullptr)
        return EAI_NONAME;
    if (strcmp(host, "localhost") == 0)
        return out->FromText("127.0.0.1") ? 0 : EAI_NONAME;
    return out->FromText(host) ? 0 : EAI_NONAME;
}

uint32_t InterfaceIndex(const char*)
{
    return 0;
}

int LastError()
{
    return g_Net.lastError;
}

} // namespace

const SocketsBackend g_TestSockets = {
    Open,          Close,          Shutdown,     Bind,     Listen,         Accept,    Connect,   Send,
    Recv,          RecvSpans,      SendTo,       RecvFrom, BytesAvailable, Poll,      SetOption, PendingError,
    IsNonBlocking, SetNonBlocking, LocalAddress, Lookup,   InterfaceIndex, LastError,
};

void TestSockets_SetReadLimit(size_t bytes)
{
    g_Net.readLimit = bytes;
}

void TestSockets_SetSendLimit(size_t bytes)
{
    g_Net.sendLimit = bytes;
}

void TestSockets_SetBufferLimit(size_t bytes)
{
    g_Net.bufferLimit = bytes;
}

void TestSockets_SetUnanswered(uint16_t port)
{
    g_Net.unanswered.insert(port);
}

int TestSockets_OpenCount()
{
    // Includes server ends still waiting for Accept: one listener and one connected client make
    // three.
    return int(g_Net.endpoints.size());
}

int TestSockets_LookupCount()
{
    return g_Net.lookups;
}

int TestSockets_ReadCount(int fd)
{
    // Counts outlive Close, as only a reset of the network clears them.
    auto it = g_Net.reads.find(fd);
    return it != g_Net.reads.end() ? it->second : 0;
}

// The backend in use is remembered in the initialiser, before the body installs the test one.
TestSocketsScope::TestSocketsScope() : m_previous(&Sockets())
{
    g_Net = Network();
    Sockets_Install(&g_TestSockets);
}

TestSocketsScope::~TestSocketsScope()
{
    g_Net = Network();
    Sockets_Install(m_previous);
}
