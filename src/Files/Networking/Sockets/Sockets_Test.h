// The socket edge's test backend: an in-memory network on one host. Every
// loopback address (127.0.0.0/8, ::1) names it; ports are bound, listened
// on and connected to as on the real host, but bytes move at once and
// only when the code under test calls in, so a test decides exactly what
// has arrived when the runner reads. Connections to a port the test marks
// unanswered stay in progress for ever (and so do connections to any other
// address); a port nobody listens on refuses at once. Main thread only.
// Installed for the scope of a TestSocketsScope.
#pragma once

#include <cstddef>
#include <cstdint>

extern const struct SocketsBackend g_TestSockets;

// Each recv and recvFrom gives at most this many bytes (0: no limit; the
// rest of a datagram is lost, as on the real network).
void TestSockets_SetReadLimit(size_t bytes);
// Each send takes at most this many bytes (0: no limit).
void TestSockets_SetSendLimit(size_t bytes);
// The bytes a stream connection's receiving end holds unread at most, as a
// kernel's buffers do (0: no limit): a send takes what fits and fails with
// EAGAIN when nothing does, until the other end reads.
void TestSockets_SetBufferLimit(size_t bytes);
// Connections to the port never complete.
void TestSockets_SetUnanswered(uint16_t port);
// Descriptors open now.
int TestSockets_OpenCount();
// Host names looked up (numeric addresses never reach the lookup); names
// under .invalid, like every name but "localhost", never resolve.
int TestSockets_LookupCount();
// The reads made on the descriptor (recv, recvSpans, recvFrom, each call
// one, whatever it gave): what a kernel would have been asked.
int TestSockets_ReadCount(int fd);

// Installs the in-memory network, empty, and puts the previous backend
// back when it ends (closing whatever is still open in it).
class TestSocketsScope
{
public:
    TestSocketsScope();
    ~TestSocketsScope();
    TestSocketsScope(const TestSocketsScope&) = delete;
    TestSocketsScope& operator=(const TestSocketsScope&) = delete;

private:
    const SocketsBackend* m_previous;
};
