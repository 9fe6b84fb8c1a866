// The zrSocket members that meet the platform, over the socket edge
// (Sockets/Sockets.h), and host lookup and the TLS context.
#include "Files/Networking/Network_Platform.h"

#include "Files/Networking/Network_Connect.h"
#include "Files/Networking/Network_Main.h"
#include "Files/Networking/Network_Socket.h"
#include "Files/Networking/Sockets/Sockets.h"
#include "Files/Networking/WebSocket_Client.h"
#include "Files/Support/Support_Console.h"
#include "Platform/Clock/Clock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <openssl/ssl.h>

namespace
{

// One buffer for the whole process: each RecvFrom that gets a datagram, on whatever socket,
// overwrites the sender text of the one before, so a caller must use or copy it first.
char g_FromText[64];

SocketFamily FamilyOf(const zrSocket* s)
{
    return s->m_ipv6 ? eSocketFamily_IPv6 : eSocketFamily_IPv4;
}

// The descriptor's receive and send time-outs (network_set_timeout). Stream
// descriptors are non-blocking once connected or accepted, so no send of
// theirs waits for a peer that stops reading.
void ApplyTimeouts(zrSocket* s)
{
    // Without a descriptor there is nothing to set: the values stay in the members, and the
    // methods that open one apply them then.
    if (s->m_fd < 0)
        return;
    Sockets().setOption(s->m_fd, eSocketOption_ReceiveTimeoutMs, s->m_readTimeout);
    Sockets().setOption(s->m_fd, eSocketOption_SendTimeoutMs, s->m_writeTimeout);
}

void PrepareIPv6(zrSocket* s, SocketStyle style)
{
    if (!s->m_ipv6 || s->m_fd < 0)
        return;
    // With V6ONLY off, an IPv6 socket also carries IPv4 traffic under IPv6-mapped addresses, the
    // form Socket_LookupHost gives IPv4 hosts in IPv6 mode.
    if (Sockets().setOption(s->m_fd, eSocketOption_V6Only, 0) != 0)
        g_pMainLog->Output("Error setting IPV6_V6ONLY - %d\n", Sockets().lastError());
    // The join happens inside the condition, and only for datagram sockets, since SendBroadcast
    // reaches IPv6 peers through the multicast group ff02::1. A failure is logged and the socket
    // stays in use.
    if (style == eSocketStyle_Datagram &&
        Sockets().setOption(s->m_fd, eSocketOption_JoinAllNodes, int(Sockets().interfaceIndex("en0"))) != 0)
        g_pMainLog->Output("Error: Could not set socket option f\n");
}

} // namespace

int Socket_Startup()
{
    return 0;
}

bool Socket_LookupHost(const char* text, SocketAddress* out)
{
    // A null name becomes empty text, so that the strcmp and the parsing below never meet a null
    // pointer.
    if (text == nullptr)
        text = "";
    *out = SocketAddress();
    if (!g_NetworkSettings.useIPv6)
    {
        const char* host = strcmp(text, "localhost") == 0 ? "127.0.0.1" : text;
        SocketAddress numeric;
        // Numeric IPv4 text is taken as it stands and never waits for the resolver. Numeric IPv6
        // text fails the family test and goes on to the lookup.
        if (numeric.FromText(host) && numeric.family == eSocketFamily_IPv4)
        {
            *out = numeric;
            return true;
        }
        const int code = Sockets().lookup(host, false, out);
        if (code != 0)
        {
            g_pMainLog->Output("getaddrinfo(%s) (ipv4) - failed with error %d\n", host, code);
            // Kept because SendDatagram and Connect hand this code back as their own result when
            // the lookup fails.
            g_NetworkSettings.lastLookupCode = code;
            return false;
        }
        return true;
    }
    int code = Sockets().lookup(text, true, out);
    if (code == 0 && out->family == eSocketFamily_IPv4)
    {
        // An IPv4 result is used through its IPv6-mapped form.
        char mapped[64];
        snprintf(mapped, sizeof mapped, "0000:0000:0000:0000:0000:FFFF:%04x:%04x",
                 unsigned(out->bytes[0]) << 8 | out->bytes[1], unsigned(out->bytes[2]) << 8 | out->bytes[3]);
        // The second lookup replaces both the address and the code, so a failure of either one
        // ends in the same branch below.
        code = Sockets().lookup(mapped, true, out);
    }
    if (code != 0)
    {
        g_pMainLog->Output("getaddrinfo (ipv6) - failed with error %d\n", code);
        g_NetworkSettings.lastLookupCode = code;
        return false;
    }
    return true;
}

bool Socket_ResolveText(const char* text, std::string* out)
{
    // The result is written only once both the lookup and the conversion to text have worked; on
    // false the caller's string is unchanged.
    SocketAddress a;
    if (!Socket_LookupHost(text, &a))
        return false;
    char dotted[64];
    if (!a.ToText(dotted, sizeof dotted))
        return false;
    *out = dotted;
    return true;
}

ssl_ctx_st* Socket_CreateSSLContext()
{
    // The caller owns the returned context and releases it with SSL_CTX_free.
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr)
    {
        g_pMainLog->Output("Unable to create SSL_CTX.\n");
        return nullptr;
    }
    SSL_CTX_set_default_verify_paths(context);
    return context;
}

// ---- zrSocket: descriptors ---------------------------------------------------

int zrSocket::Init()
{
    SocketStyle style;
    if (m_kind == eSocketType_tcp || m_kind == eSocketType_ws)
        style = eSocketStyle_Stream;
    else if (m_kind == eSocketType_udp)
        style = eSocketStyle_Datagram;
    else
        return -1;
    // An earlier descriptor is overwritten, not closed, so Init belongs on a socket that has none.
    m_fd = Sockets().open(FamilyOf(this), style);
    if (m_fd < 0)
    {
        g_pMainLog->Output("Error: Can't create socket\n");
        // Any negative result is stored as exactly -1, the value that Close, Destroy and Connect
        // compare with.
        m_fd = -1;
        return -1;
    }
    m_datagramFd = style == eSocketStyle_Datagram;
    PrepareIPv6(this, style);
    if (style == eSocketStyle_Stream)
    {
        // Turns off the kernel's gathering of small writes, so that short game packets leave
        // without delay.
        int r = Sockets().setOption(m_fd, eSocketOption_NoDelay, 1);
        // From here on a non-zero return leaves the descriptor open in m_fd; it stays so until
        // Close or Destroy.
        if (r != 0)
            return r;
        // The debug server's sockets close at once.
        r = Sockets().setOption(m_fd, eSocketOption_Linger, m_debugger ? 0 : -1);
        if (r != 0)
            return r;
        // A server that a game stops and starts again gets its port back.
        Sockets().setOption(m_fd, eSocketOption_ReuseAddress, 1);
    }
    if (Sockets().setOption(m_fd, eSocketOption_NonBlocking, 1) != 0)
        g_pMainLog->Output("Error: Can't put socket into ASYNC mode\n");
    return SetTimeouts(m_readTimeout, m_writeTimeout);
}

int zrSocket::CreateSocket()
{
    // Does less than Init: a kind other than UDP gets a stream descriptor instead of an error, and
    // no-delay, linger, address reuse and non-blocking mode are not set.
    const SocketStyle style = m_kind == eSocketType_udp ? eSocketStyle_Datagram : eSocketStyle_Stream;
    m_fd = Sockets().open(FamilyOf(this), style);
    if (m_fd < 0)
    {
        g_pMainLog->Output("Error: Can't create socket\n");
        m_fd = -1;
        return -1;
    }
    m_datagramFd = style == eSocketStyle_Datagram;
    PrepareIPv6(this, style);
    ApplyTimeouts(this);
    return 0;
}

int zrSocket::Bind(const SocketAddress& address)
{
    if (Sockets().bind(m_fd, address) == 0)
        return 0;
    // Read before the logging, whose own system calls could replace the error code.
    const int error = Sockets().lastError();
    g_pMainLog->Output("Error: Socket %d Can't bind port %d -- %d\n", m_fd, -1, error);
    return -1;
}

int zrSocket::Listen(int backlog)
{
    if (Sockets().listen(m_fd, backlog) == 0)
        return 0;
    g_pMainLog->Output("Error: Can't listen to socket\n");
    return -1;
}

int zrSocket::Accept(SocketAddress* peer)
{
    // The result is a bare descriptor that no zrSocket holds yet, so the caller must take it over
    // or close it.
    const int fd = m_fd >= 0 ? Sockets().accept(m_fd, peer) : -1;
    // A connection never holds the frame: its sends that the kernel cannot
    // take at once wait in its queue (Write).
    if (fd >= 0)
        Sockets().setNonBlocking(fd, true);
    return fd;
}

int64_t zrSocket::Recv(uint8_t* bytes, int32_t size, bool peek)
{
    // An empty read is refused with -1, because a result of 0 on a stream means that the peer has
    // closed.
    if (m_fd < 0 || size <= 0)
        return -1;
    return Sockets().recv(m_fd, bytes, size_t(size), peek);
}

int32_t zrSocket::RecvSpans(const SocketSpan* spans, int count)
{
    // The spans are worked on in a copy, so the caller's own pointers and lengths stay as they
    // were.
    SocketSpan left[4];
    if (m_fd < 0 || count < 0 || count > 4)
        return 0;
    std::copy(spans, spans + count, left);
    int32_t total = 0;
    int first = 0;
    while (first < count)
    {
        const int64_t got = Sockets().recvSpans(m_fd, left + first, count - first);
        // Nothing waiting, a closed peer and an error all end the loop alike, and bytes already
        // read still count. A total of 0 therefore does not tell which it was; PeerClosed does.
        if (got <= 0)
            break;
        total += int32_t(got);
        // What a short read left: the spans from the one it ended in.
        size_t rest = size_t(got);
        // With spans of 10 and 20 bytes and 14 read, the first is passed and rest falls to 4, so
        // the second goes on 4 bytes in with 16 left to fill.
        while (first < count && rest >= left[first].length)
            rest -= left[first++].length;
        if (first < count)
        {
            left[first].bytes = static_cast<uint8_t*>(left[first].bytes) + rest;
            left[first].length -= rest;
        }
    }
    return total;
}

int64_t zrSocket::RecvFrom(uint8_t* bytes, int32_t size, const char** address, int32_t* port)
{
    if (m_fd < 0 || size <= 0)
        return -1;
    SocketAddress from;
    const int64_t n = Sockets().recvFrom(m_fd, bytes, size_t(size), &from);
    if (n >= 0)
    {
        // The address and port are set for an empty datagram too, where n is 0, but left untouched
        // on an error. A sender without a text form is reported as empty text.
        if (!from.ToText(g_FromText, sizeof g_FromText))
            g_FromText[0] = '\0';
        *address = g_FromText;
        *port = from.port;
    }
    return n;
}

int32_t zrSocket::BytesAvailable()
{
    return m_fd >= 0 ? Sockets().bytesAvailable(m_fd) : 0;
}

int64_t zrSocket::Send(const uint8_t* bytes, int32_t length)
{
    if (m_fd < 0 || length < 0)
        return -1;
    // Goes straight to the descriptor, past the send queue, so the kernel may take fewer bytes
    // than asked and the caller must deal with the rest.
    return Sockets().send(m_fd, bytes, size_t(length));
}

int64_t zrSocket::SendDatagram(const char* address, int32_t port, const uint8_t* bytes, int32_t length)
{
    SocketAddress to;
    // Looks the name up on every call, which can wait for the resolver; the overload taking a
    // SocketAddress avoids that for repeated sends, as the reliable layer's resends do.
    if (!Socket_LookupHost(address, &to))
        return g_NetworkSettings.lastLookupCode;
    to.port = uint16_t(port);
    return SendDatagram(to, bytes, length);
}

int64_t zrSocket::SendDatagram(const SocketAddress& to, const uint8_t* bytes, int32_t length)
{
    const int64_t sent = m_fd >= 0 ? Sockets().sendTo(m_fd, bytes, size_t(length), to) : -1;
    if (sent < 0)
        return -2;
    // Success is 0, not a byte count: -2 stands for a missing descriptor or a failed send, and -3
    // for a datagram sent short.
    return sent < length ? -3 : 0;
}

int64_t zrSocket::SendBroadcast(int32_t port, const uint8_t* bytes, int32_t length)
{
    if (m_fd < 0)
    {
        m_fd = Sockets().open(FamilyOf(this), eSocketStyle_Datagram);
        if (m_fd < 0)
        {
            m_fd = -1;
            return -1;
        }
        // Marks a descriptor made only for broadcasting, possibly on a stream socket, so that a
        // later Connect replaces it instead of connecting over it.
        m_datagramFd = true;
        // The kernel refuses to send to a broadcast address on a socket without this option.
        if (Sockets().setOption(m_fd, eSocketOption_Broadcast, 1) != 0)
            g_pMainLog->Output("Error setting SO_BROADCAST\n");
        ApplyTimeouts(this);
    }
    SocketAddress to;
    if (m_ipv6)
    {
        to.FromText("ff02::1");
        // A link-local address such as ff02::1 means nothing without an interface, so the scope
        // names one and the option below sends through the same one.
        to.scope = Sockets().interfaceIndex("en0");
        if (Sockets().setOption(m_fd, eSocketOption_MulticastIf, int(to.scope)) != 0)
            g_pMainLog->Output("Error setting IPV6_MULTICAST_IF - %d\n", Sockets().lastError());
    }
    else
    {
        // Only where the game's options name (else the IPv4 broadcast address).
        const std::string target = Network_BroadcastAddress();
        if (!to.FromText(target.c_str()))
        {
            g_pMainLog->Output("network_send_broadcast: '%s' is not an address\n", target.c_str());
            return -2;
        }
    }
    to.port = uint16_t(port);
    const int64_t sent = Sockets().sendTo(m_fd, bytes, size_t(length), to);
    if (sent < 0)
        return -2;
    return sent < length ? -3 : 0;
}

void zrSocket::Close()
{
    if (m_fd != -1)
        Sockets().close(m_fd);
    // Forgetting the number makes a second Close harmless: the kernel may already have given the
    // same number to another socket.
    m_fd = -1;
    m_datagramFd = false;
    // What waited to go out cannot go any more.
    DropSendQueue();
}

void zrSocket::Destroy()
{
    ReleaseBuffers();
    // The shutdown ends the connection in both directions before the descriptor goes. Close then
    // drops the send queue, so unsent bytes survive only if Network_CloseAfterSending took the
    // descriptor beforehand.
    if (m_fd != -1)
        Sockets().shutdown(m_fd);
    Close();
    delete m_url;
    m_url = nullptr;
}

int zrSocket::CheckConnected()
{
    if (m_fd < 0)
        return -1;
    SocketPollItem item;
    item.fd = m_fd;
    item.wantWrite = true;
    // Asks without waiting. A poll that reports nothing, or fails, counts as 0, still under way.
    if (Sockets().poll(&item, 1, 0) != 1 || !(item.writable || item.failed))
        return 0;
    int error = 0;
    // A refused connect makes the descriptor ready too, so only the pending error tells success
    // (1) from failure (-1).
    if (Sockets().pendingError(m_fd, &error) != 0)
        return -1;
    return error == 0 ? 1 : -1;
}

int zrSocket::Connect(const char* host, int32_t port)
{
    // Nothing of an earlier connection carries over, its events that the
    // game has not run yet neither.
    Network_DropEvents(m_id);
    // Bytes still queued for the old peer would otherwise go out to the new one.
    DropSendQueue();
    m_assembly.Release();
    m_frames.Drop();
    m_cutOff = false;
    m_port = port;
    SocketAddress address;
    if (!Socket_LookupHost(host, &address))
        return g_NetworkSettings.lastLookupCode;
    address.port = uint16_t(port);
    if (!address.ToText(m_address, sizeof m_address))
        m_address[0] = '\0';
    // A stream connects on a stream descriptor: the datagram one that a
    // broadcast made goes (a connect over it would "succeed" with nobody at
    // the other end). A UDP socket's connect only names where its datagrams
    // go.
    if (m_datagramFd && m_kind != eSocketType_udp)
        Close();
    // A descriptor from Init or CreateSocket is reused. One opened here takes its family from the
    // address that was found, not from m_ipv6.
    if (m_fd == -1)
    {
        m_fd = Sockets().open(address.family == eSocketFamily_IPv6 ? eSocketFamily_IPv6 : eSocketFamily_IPv4,
                              eSocketStyle_Stream);
        if (m_fd < 0)
        {
            m_fd = -1;
            g_pMainLog->Output("socket error connecting %d\n", Sockets().lastError());
            return -1;
        }
        ApplyTimeouts(this);
    }
    if (address.family == eSocketFamily_IPv6)
    {
        address.scope = Sockets().interfaceIndex("en0");
        char text[64];
        if (address.ToText(text, sizeof text))
            printf("Client address is %s\n", text);
    }
    // Must come before the connect: a blocking one would hold the game for the system's own
    // time-out, whereas EINPROGRESS leaves the wait to the poll below.
    Sockets().setNonBlocking(m_fd, true);
    if (Sockets().connect(m_fd, address) != 0 && Sockets().lastError() != EINPROGRESS)
    {
        g_pMainLog->Output("socket error connecting %d\n", Sockets().lastError());
        Close();
        return -1;
    }
    if (g_NetworkSettings.nonBlockingConnect)
    {
        // Here 0 means only that the connect has begun; the flag and the start time let later
        // steps follow it with CheckConnected and the time-out.
        m_connecting = true;
        m_connectStart = Timing_Time();
        return 0;
    }
    SocketPollItem item;
    item.fd = m_fd;
    item.wantWrite = true;
    // A negative time-out is refused like a wait of negative length, not
    // taken as a wait without end: an address that never answers would
    // hold the game for ever.
    const int32_t wait = Network_ConnectWaitMs();
    const bool negative = wait < 0;
    const int ready = negative ? -1 : Sockets().poll(&item, 1, wait);
    if (ready < 0)
    {
        // The negative wait made no system call, so there is no last error to report and EINVAL
        // stands in for it.
        g_pMainLog->Output("Socket error selecting %d\n", negative ? EINVAL : Sockets().lastError());
        Close();
        return -6;
    }
    if (ready == 0)
    {
        g_pMainLog->Output("Socket timeout connecting\n");
        Close();
        return -5;
    }
    int error = 0;
    // The poll tells only that the attempt is over; the pending error says whether it worked.
    if (Sockets().pendingError(m_fd, &error) != 0 || error != 0)
    {
        g_pMainLog->Output("Socket error connecting %d\n", error);
        Close();
        return -1;
    }
    // The descriptor stays non-blocking: sends that the kernel cannot take
    // at once wait in the socket's queue (Write), never in the frame.
    return 0;
}

int zrSocket::SetTimeouts(int32_t readMs, int32_t writeMs)
{
    // Stored even without a descriptor, so that one opened later starts with these values.
    m_readTimeout = readMs;
    m_writeTimeout = writeMs;
    if (m_fd < 0)
        return 0;
    int r = Sockets().setOption(m_fd, eSocketOption_ReceiveTimeoutMs, readMs);
    if (r != 0)
        return r;
    return Sockets().setOption(m_fd, eSocketOption_SendTimeoutMs, writeMs);
}

int zrSocket::DisableLinger()
{
    if (m_fd < 0)
        return -1;
    // The same value Init gives sockets other than the debug server's: close returns at once and
    // the kernel goes on delivering what it already holds.
    return Sockets().setOption(m_fd, eSocketOption_Linger, -1);
}

bool zrSocket::PeerClosed()
{
    if (m_fd < 0)
        return true;
    SocketPollItem item;
    item.fd = m_fd;
    item.wantRead = true;
    // An idle connection shows nothing to read, so it counts as open, as does one whose poll
    // fails.
    if (Sockets().poll(&item, 1, 0) <= 0 || !(item.readable || item.failed))
        return false;
    uint8_t probe = 0;
    // Peeks, so the byte stays for the next Recv. Unread data makes the answer false even if the
    // peer has already closed, which lets the game read everything first.
    const int64_t n = Sockets().recv(m_fd, &probe, 1, true);
    if (n > 0)
        return false;
    if (n == 0)
        return true;
    const int error = Sockets().lastError();
    // These three errors mean only that nothing could be read just now; any other, such as a reset
    // connection, means the peer is gone.
    return error != EAGAIN && error != EWOULDBLOCK && error != EINTR;
}
