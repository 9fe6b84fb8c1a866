// The socket edge: every call the runner makes to the platform's sockets
// (TCP and UDP over IPv4 and IPv6: making, binding, listening, accepting,
// connecting, reading, writing, waiting, options and name lookup) goes
// through the installed backend: the Linux one (BSD sockets,
// Sockets_LinuxM.cpp) unless a test installs the in-memory network
// (Sockets_Test.h). Descriptors are plain ints, -1 for none; failing calls
// return -1 (or a negative count) and leave a POSIX error number for
// lastError().
#pragma once

#include <cstddef>
#include <cstdint>

enum SocketFamily : int32_t
{
    eSocketFamily_IPv4 = 4,
    eSocketFamily_IPv6 = 6,
};

enum SocketStyle : int32_t
{
    eSocketStyle_Stream = 1,
    eSocketStyle_Datagram = 2,
};

// An address and port of either family; the IPv4 address is in bytes 0-3.
struct SocketAddress
{
    int32_t family = eSocketFamily_IPv4;
    uint8_t bytes[16] = {};
    uint16_t port = 0;
    uint32_t scope = 0; // IPv6 scope (interface index)

    // The address as text ("127.0.0.1", "::1"); false when it has none.
    bool ToText(char* out, size_t capacity) const;
    // Parses a numeric address of either family (the port is kept).
    bool FromText(const char* text);
    static SocketAddress AnyIPv4(uint16_t port);
    static SocketAddress AnyIPv6(uint16_t port);
    bool IsLoopback() const;
};

// Options that setOption understands.
enum SocketOption : int32_t
{
    eSocketOption_NoDelay,          // TCP_NODELAY on (value != 0) or off
    eSocketOption_Linger,           // lingering on close: value < 0 off, else on for value seconds
    eSocketOption_Broadcast,        // SO_BROADCAST
    eSocketOption_ReuseAddress,     // SO_REUSEADDR
    eSocketOption_V6Only,           // IPV6_V6ONLY
    eSocketOption_ReceiveTimeoutMs, // SO_RCVTIMEO in milliseconds (0: none)
    eSocketOption_SendTimeoutMs,    // SO_SNDTIMEO in milliseconds (0: none)
    eSocketOption_NonBlocking,      // FIONBIO
    eSocketOption_JoinAllNodes,     // IPv6: join ff02::1 on the interface index given
    eSocketOption_MulticastIf,      // IPv6: multicast interface index
};

// One stretch of memory that a read fills.
struct SocketSpan
{
    void* bytes = nullptr;
    size_t length = 0;
};

// One descriptor to wait on, and what poll found.
struct SocketPollItem
{
    int fd = -1;
    bool wantRead = false;
    bool wantWrite = false;
    bool readable = false;
    bool writable = false;
    bool failed = false; // error or hang-up reported on its own
    // The peer has closed its side (asked with wantRead): what it sent
    // before may still wait to be read, but nothing more comes.
    bool peerClosed = false;
};

struct SocketsBackend
{
    int (*open)(SocketFamily family, SocketStyle style);
    int (*close)(int fd);
    // Shuts both directions down (the descriptor stays open).
    int (*shutdown)(int fd);
    int (*bind)(int fd, const SocketAddress& address);
    int (*listen)(int fd, int backlog);
    // A new connection's descriptor and its peer, or -1.
    int (*accept)(int fd, SocketAddress* peer);
    // Starts or makes a connection: 0 when connected, else -1 (lastError()
    // EINPROGRESS while a non-blocking connect goes on).
    int (*connect)(int fd, const SocketAddress& address);
    // Byte counts, or -1. send never raises SIGPIPE. peek leaves the bytes.
    int64_t (*send)(int fd, const void* bytes, size_t length);
    int64_t (*recv)(int fd, void* bytes, size_t capacity, bool peek);
    // One read of a stream into the spans (at most four) in order, each
    // filled before the next gets a byte: the byte count, or -1.
    int64_t (*recvSpans)(int fd, const SocketSpan* spans, int count);
    int64_t (*sendTo)(int fd, const void* bytes, size_t length, const SocketAddress& to);
    int64_t (*recvFrom)(int fd, void* bytes, size_t capacity, SocketAddress* from);
    // The bytes (stream) or the next datagram's size that can be read at
    // once; 0 when none or when the call fails.
    int (*bytesAvailable)(int fd);
    // Waits at most timeoutMs (0: looks only; negative: without limit) for
    // any item; the count of items with something to report, or -1.
    int (*poll)(SocketPollItem* items, int count, int timeoutMs);
    int (*setOption)(int fd, SocketOption option, int value);
    // The pending error of the descriptor (SO_ERROR) into *error; -1 when
    // the call fails.
    int (*pendingError)(int fd, int* error);
    // Whether the descriptor is in non-blocking mode, and switching it.
    bool (*isNonBlocking)(int fd);
    int (*setNonBlocking)(int fd, bool on);
    // The address the descriptor is bound to (its port after binding 0).
    int (*localAddress)(int fd, SocketAddress* address);
    // Looks a host name up: the first address of the family (IPv4 only, or
    // any family with IPv6 results preferred). 0, or the resolver's code.
    int (*lookup)(const char* host, bool anyFamily, SocketAddress* out);
    // The index of a network interface by name, 0 when there is none.
    uint32_t (*interfaceIndex)(const char* name);
    // The error number of the last failing call on this thread.
    int (*lastError)();
};

// The Linux backend: BSD sockets and getaddrinfo.
extern const SocketsBackend g_LinuxSockets;

// Installs a backend (null: the Linux one).
void Sockets_Install(const SocketsBackend* backend);
const SocketsBackend& Sockets();
