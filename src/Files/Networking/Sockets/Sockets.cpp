/*
 * Holds the pointer to the socket backend in use, and the address helpers that need no descriptor.
 * Sockets_Install swaps the pointer and each Sockets() call reads it afresh, so a reference
 * obtained earlier keeps naming the old backend. The address methods work from the family and the
 * raw bytes alone.
 */
#include "Files/Networking/Sockets/Sockets.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>

namespace
{

std::atomic<const SocketsBackend*> g_Backend{&g_LinuxSockets};

} // namespace

void Sockets_Install(const SocketsBackend* backend)
{
    g_Backend.store(backend != nullptr ? backend : &g_LinuxSockets);
}

const SocketsBackend& Sockets()
{
    return *g_Backend.load(std::memory_order_relaxed);
}

bool SocketAddress::ToText(char* out, size_t capacity) const
{
    if (out == nullptr || capacity == 0)
        return false;
    out[0] = '\0';
    const int af = family == eSocketFamily_IPv6 ? AF_INET6 : AF_INET;
    return inet_ntop(af, bytes, out, socklen_t(capacity)) != nullptr;
}

bool SocketAddress::FromText(const char* text)
{
    if (text == nullptr)
        return false;
    // Parsing into a scratch array keeps the object unchanged when neither family matches; an IPv4
    // result leaves bytes 4-15 zero.
    uint8_t parsed[16] = {};
    if (inet_pton(AF_INET, text, parsed) == 1)
    {
        family = eSocketFamily_IPv4;
        memcpy(bytes, parsed, sizeof bytes);
        return true;
    }
    if (inet_pton(AF_INET6, text, parsed) == 1)
    {
        family = eSocketFamily_IPv6;
        memcpy(bytes, parsed, sizeof bytes);
        return true;
    }
    return false;
}

SocketAddress SocketAddress::AnyIPv4(uint16_t port)
{
    SocketAddress a;
    a.family = eSocketFamily_IPv4;
    a.port = port;
    return a;
}

SocketAddress SocketAddress::AnyIPv6(uint16_t port)
{
    SocketAddress a;
    a.family = eSocketFamily_IPv6;
    a.port = port;
    return a;
}

bool SocketAddress::IsLoopback() const
{
    if (family == eSocketFamily_IPv4)
        return bytes[0] == 127;
    static const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (memcmp(bytes, kLoopback6, 16) == 0)
        return true;
    // An IPv4 loopback address mapped into IPv6.
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return memcmp(bytes, kMapped, 12) == 0 && bytes[12] == 127;
}
