// The socket edge over the platform's BSD sockets.
#include "Files/Networking/Sockets/Sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace
{

// A per-thread copy of errno, taken at the failure, so that later library calls cannot change what
// LastError() reports. A success does not reset it.
thread_local int t_LastError = 0;

// Must run directly after the failing call, before anything else can overwrite errno. Returning -1
// lets callers write it as the failure arm of a return expression.
int Fail()
{
    t_LastError = errno;
    return -1;
}

// Returns the length that belongs to the family written, which the system calls need beside the
// pointer. A family other than IPv6 is written as IPv4. Address bytes are already in network order
// and are copied as they are; only the port is swapped, so port 80 is stored as bytes 0x00 0x50.
socklen_t ToNative(const SocketAddress& a, sockaddr_storage* out)
{
    memset(out, 0, sizeof *out);
    if (a.family == eSocketFamily_IPv6)
    {
        sockaddr_in6* s = reinterpret_cast<sockaddr_in6*>(out);
        s->sin6_family = AF_INET6;
        s->sin6_port = htons(a.port);
        memcpy(&s->sin6_addr, a.bytes, 16);
        s->sin6_scope_id = a.scope;
        return sizeof(sockaddr_in6);
    }
    sockaddr_in* s = reinterpret_cast<sockaddr_in*>(out);
    s->sin_family = AF_INET;
    s->sin_port = htons(a.port);
    memcpy(&s->sin_addr, a.bytes, 4);
    return sizeof(sockaddr_in);
}

void FromNative(const sockaddr_storage& in, SocketAddress* out)
{
    if (out == nullptr)
        return;
    *out = SocketAddress();
    if (in.ss_family == AF_INET6)
    {
        const sockaddr_in6* s = reinterpret_cast<const sockaddr_in6*>(&in);
        out->family = eSocketFamily_IPv6;
        memcpy(out->bytes, &s->sin6_addr, 16);
        out->port = ntohs(s->sin6_port);
        out->scope = s->sin6_scope_id;
    }
    else if (in.ss_family == AF_INET)
    {
        const sockaddr_in* s = reinterpret_cast<const sockaddr_in*>(&in);
        out->family = eSocketFamily_IPv4;
        memcpy(out->bytes, &s->sin_addr, 4);
        out->port = ntohs(s->sin_port);
    }
}

int Open(SocketFamily family, SocketStyle style)
{
    // SOCK_CLOEXEC is set as the descriptor is made, leaving no moment in which another thread's
    // fork and exec could inherit it. Protocol 0 picks TCP or UDP from the type.
    const int fd = socket(family == eSocketFamily_IPv6 ? AF_INET6 : AF_INET,
                          (style == eSocketStyle_Datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    return fd >= 0 ? fd : Fail();
}

int Close(int fd)
{
    return close(fd) == 0 ? 0 : Fail();
}

int Shutdown(int fd)
{
    return shutdown(fd, SHUT_RDWR) == 0 ? 0 : Fail();
}

int Bind(int fd, const SocketAddress& address)
{
    sockaddr_storage s;
    const socklen_t n = ToNative(address, &s);
    return bind(fd, reinterpret_cast<sockaddr*>(&s), n) == 0 ? 0 : Fail();
}

int Listen(int fd, int backlog)
{
    return listen(fd, backlog) == 0 ? 0 : Fail();
}

int Accept(int fd, SocketAddress* peer)
{
    sockaddr_storage s;
    socklen_t n = sizeof s;
    // The close-on-exec flag is not inherited from the listener, so it is asked for again here.
    // Non-blocking mode is not inherited on Linux either; a caller that wants it sets it on the
    // new descriptor.
    const int c = accept4(fd, reinterpret_cast<sockaddr*>(&s), &n, SOCK_CLOEXEC);
    if (c < 0)
        return Fail();
    FromNative(s, peer);
    return c;
}

int Connect(int fd, const SocketAddress& address)
{
    sockaddr_storage s;
    const socklen_t n = ToNative(address, &s);
    return connect(fd, reinterpret_cast<sockaddr*>(&s), n) == 0 ? 0 : Fail();
}

int64_t Send(int fd, const void* bytes, size_t length)
{
    // With MSG_NOSIGNAL a stream whose peer is gone fails with EPIPE instead. The count may be
    // less than length, so stream callers must send the rest themselves.
    const ssize_t n = send(fd, bytes, length, MSG_NOSIGNAL);
    return n >= 0 ? int64_t(n) : int64_t(Fail());
}

int64_t Recv(int fd, void* bytes, size_t capacity, bool peek)
{
    // On a stream, 0 for a non-zero capacity means the peer has ended its side, not that nothing
    // has arrived yet.
    const ssize_t n = recv(fd, bytes, capacity, peek ? MSG_PEEK : 0);
    return n >= 0 ? int64_t(n) : int64_t(Fail());
}

int64_t RecvSpans(int fd, const SocketSpan* spans, int count)
{
    iovec parts[4];
    // parts has room for four entries, so the count is checked before the loop fills them. No
    // system call has failed at this point, so errno is set by hand for Fail to pick up.
    if (count < 0 || count > 4)
    {
        errno = EINVAL;
        return Fail();
    }
    for (int i = 0; i < count; ++i)
    {
        parts[i].iov_base = spans[i].bytes;
        parts[i].iov_len = spans[i].length;
    }
    msghdr message;
    // The fields not set below must be zero: recvmsg would otherwise take stray values for address
    // and control buffers to write into.
    memset(&message, 0, sizeof message);
    message.msg_iov = parts;
    message.msg_iovlen = size_t(count);
    const ssize_t n = recvmsg(fd, &message, 0);
    return n >= 0 ? int64_t(n) : int64_t(Fail());
}

int64_t SendTo(int fd, const void* bytes, size_t length, const SocketAddress& to)
{
    sockaddr_storage s;
    const socklen_t n = ToNative(to, &s);
    const ssize_t sent = sendto(fd, bytes, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&s), n);
    return sent >= 0 ? int64_t(sent) : int64_t(Fail());
}

int64_t RecvFrom(int fd, void* bytes, size_t capacity, SocketAddress* from)
{
    sockaddr_storage s;
    socklen_t n = sizeof s;
    // The kernel need not fill in a sender, as on a connected stream. The cleared family then
    // matches neither case in FromNative, and from gets the default address.
    memset(&s, 0, sizeof s);
    const ssize_t got = recvfrom(fd, bytes, capacity, 0, reinterpret_cast<sockaddr*>(&s), &n);
    if (got < 0)
        return Fail();
    FromNative(s, from);
    return got;
}

int BytesAvailable(int fd)
{
    int count = 0;
    // A failure here does not pass through Fail, so lastError() keeps its earlier value.
    if (ioctl(fd, FIONREAD, &count) != 0)
        return 0;
    return count > 0 ? count : 0;
}

int Poll(SocketPollItem* items, int count, int timeoutMs)
{
    std::vector<pollfd> fds(size_t(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i)
    {
        fds[size_t(i)].fd = items[i].fd;
        // POLLRDHUP is reported only when asked for, unlike POLLERR, POLLHUP and POLLNVAL, which
        // can arrive for any descriptor.
        fds[size_t(i)].events =
            short((items[i].wantRead ? POLLIN | POLLRDHUP : 0) | (items[i].wantWrite ? POLLOUT : 0));
        fds[size_t(i)].revents = 0;
    }
    const int ready = poll(fds.data(), nfds_t(count), timeoutMs);
    // On failure the items keep whatever results they held before the call.
    if (ready < 0)
        return Fail();
    for (int i = 0; i < count; ++i)
    {
        const short r = fds[size_t(i)].revents;
        // A plain POLLHUP does not count as failed; it shows as readable and peerClosed when
        // wantRead is set.
        items[i].failed = (r & (POLLERR | POLLNVAL)) != 0;
        // A peer that hung up leaves its last bytes (or the end) to read.
        items[i].readable = (r & (POLLIN | POLLHUP | POLLERR)) != 0 && items[i].wantRead;
        // An error also counts as writable, so a caller waiting for a connect to finish wakes up
        // and can fetch the cause with pendingError.
        items[i].writable = (r & (POLLOUT | POLLERR)) != 0 && items[i].wantWrite;
        items[i].peerClosed = (r & (POLLRDHUP | POLLHUP)) != 0 && items[i].wantRead;
    }
    return ready;
}

// The options that are one int switched on or off.
bool SwitchOption(SocketOption option, int* level, int* name)
{
    switch (option)
    {
    case eSocketOption_NoDelay:
        *level = IPPROTO_TCP;
        *name = TCP_NODELAY;
        return true;
    case eSocketOption_Broadcast:
        *level = SOL_SOCKET;
        *name = SO_BROADCAST;
        return true;
    case eSocketOption_ReuseAddress:
        *level = SOL_SOCKET;
        *name = SO_REUSEADDR;
        return true;
    case eSocketOption_V6Only:
        *level = IPPROTO_IPV6;
        *name = IPV6_V6ONLY;
        return true;
    // Tells SetOption that the option needs its own argument type or call.
    default:
        return false;
    }
}

int SetOption(int fd, SocketOption option, int value)
{
    int r = -1;
    int level = 0, name = 0;
    if (SwitchOption(option, &level, &name))
    {
        // Any non-zero value becomes 1 before it reaches the kernel.
        const int on = value != 0;
        r = setsockopt(fd, level, name, &on, sizeof on);
        return r == 0 ? 0 : Fail();
    }
    switch (option)
    {
    case eSocketOption_Linger:
    {
        linger l;
        // Zero is not the same as off: it turns lingering on with no time, so closing a TCP
        // connection drops unsent data and resets it. Only negative values restore the normal
        // close.
        l.l_onoff = value >= 0;
        l.l_linger = value >= 0 ? value : 0;
        r = setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        break;
    }
    case eSocketOption_ReceiveTimeoutMs:
    case eSocketOption_SendTimeoutMs:
    {
        timeval tv;
        // Negative values become 0, which means no timeout. The rest is split into seconds and
        // microseconds: 1500 ms gives tv_sec 1 and tv_usec 500000.
        const int ms = value > 0 ? value : 0;
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
        r = setsockopt(fd, SOL_SOCKET, option == eSocketOption_ReceiveTimeoutMs ? SO_RCVTIMEO : SO_SNDTIMEO, &tv,
                       sizeof tv);
        break;
    }
    case eSocketOption_NonBlocking:
    {
        int on = value != 0;
        r = ioctl(fd, FIONBIO, &on);
        break;
    }
    case eSocketOption_JoinAllNodes:
    {
        ipv6_mreq m;
        memset(&m, 0, sizeof m);
        inet_pton(AF_INET6, "ff02::1", &m.ipv6mr_multiaddr);
        // Index 0 leaves the choice of interface to the kernel.
        m.ipv6mr_interface = unsigned(value);
        r = setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m, sizeof m);
        break;
    }
    case eSocketOption_MulticastIf:
    {
        const unsigned index = unsigned(value);
        r = setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
        break;
    }
    default:
        break;
    }
    return r == 0 ? 0 : Fail();
}

int PendingError(int fd, int* error)
{
    int e = 0;
    socklen_t n = sizeof e;
    // Reading SO_ERROR also clears it, so a second call normally yields 0 and the caller must keep
    // the first result.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &n) != 0)
        return Fail();
    *error = e;
    return 0;
}

bool IsNonBlocking(int fd)
{
    // A descriptor whose flags cannot be read is reported as blocking.
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

int SetNonBlocking(int fd, bool on)
{
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
    // O_NONBLOCK is changed.
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return Fail();
    return fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0 ? 0 : Fail();
}

int LocalAddress(int fd, SocketAddress* address)
{
    sockaddr_storage s;
    socklen_t n = sizeof s;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&s), &n) != 0)
        return Fail();
    FromNative(s, address);
    return 0;
}

int Lookup(const char* host, bool anyFamily, SocketAddress* out)
{
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = anyFamily ? AF_UNSPEC : AF_INET;
    addrinfo* list = nullptr;
    // Failures return the resolver's own code, to be read with gai_strerror; they are not errno
    // values and leave lastError() alone.
    const int code = getaddrinfo(host, nullptr, &hints, &list);
    if (code != 0)
        return code;
    const addrinfo* pick = nullptr;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next)
    {
        // The first IPv6 result ends the search, while an IPv4 one is only held in case no IPv6
        // follows. With anyFamily, a list of IPv4 A, IPv4 B, IPv6 C gives C; without C it gives A.
        if (a->ai_family == AF_INET6 && anyFamily)
        {
            pick = a;
            break;
        }
        if (pick == nullptr && (a->ai_family == AF_INET || a->ai_family == AF_INET6))
            pick = a;
    }
    if (pick == nullptr)
    {
        freeaddrinfo(list);
        return EAI_NONAME;
    }
    sockaddr_storage s;
    memset(&s, 0, sizeof s);
    // pick points into the list, so the address is copied out before the list is freed. The port
    // is 0 because no service was asked for.
    memcpy(&s, pick->ai_addr, pick->ai_addrlen < sizeof s ? pick->ai_addrlen : sizeof s);
    freeaddrinfo(list);
    FromNative(s, out);
    return 0;
}

uint32_t InterfaceIndex(const char* name)
{
    return name != nullptr ? if_nametoindex(name) : 0;
}

int LastError()
{
    return t_LastError;
}

} // namespace

// The entries are positional and must follow the field order of SocketsBackend. Close and Shutdown
// share a signature, so swapping them would still compile.
const SocketsBackend g_LinuxSockets = {
    Open,          Close,          Shutdown,     Bind,     Listen,         Accept,    Connect,   Send,
    Recv,          RecvSpans,      SendTo,       RecvFrom, BytesAvailable, Poll,      SetOption, PendingError,
    IsNonBlocking, SetNonBlocking, LocalAddress, Lookup,   InterfaceIndex, LastError,
};
