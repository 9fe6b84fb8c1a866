// TLS for wss sockets: OpenSSL over an in-memory BIO pair, so that the
// socket stays under the socket layer's control. The server's certificate
// must verify against the system's trusted certificates (SSL_CERT_FILE and
// SSL_CERT_DIR name others) and must name the host (no partial wildcards);
// a numeric host must be one of the certificate's addresses.
#include "Files/Networking/Network_Main.h"
#include "Files/Networking/Network_Platform.h"
#include "Files/Networking/Network_Socket.h"
#include "Files/Networking/Sockets/Sockets.h"
#include "Files/Networking/WebSocket_Client.h"
#include "Files/Support/Support_Console.h"
#include "Platform/Clock/Clock.h"

#include <cerrno>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace
{

// Moves TLS records between a non-blocking socket and OpenSSL. Incoming bytes go from the socket
// to m_inbound, then through m_netBio into the SSL object; outgoing records take the reverse path
// through m_outbound. Connect is called repeatedly until it stops returning 0, and Read, Write and
// Available come after it. These calls pump the buffers themselves, so the connection advances
// only while its owner keeps calling. Streams share one SSL_CTX, counted by g_Streams.
constexpr size_t kBioSize = 65536;

SSL_CTX* g_Context = nullptr;
int32_t g_Streams = 0;

SSL_CTX* AcquireContext()
{
    if (g_Context == nullptr)
        g_Context = Socket_CreateSSLContext();
    // Counted only when a context exists, so a failed acquire must not be paired with
    // ReleaseContext; m_holdsContext keeps track of that.
    if (g_Context != nullptr)
        ++g_Streams;
    return g_Context;
}

void ReleaseContext()
{
    // The last holder frees the context, and the next AcquireContext builds a new one.
    if (--g_Streams <= 0)
    {
        g_Streams = 0;
        SSL_CTX_free(g_Context);
        g_Context = nullptr;
    }
}

int LogError(const char* text, size_t, void*)
{
    g_pMainLog->Output("%s\n", text);
    // A positive result makes ERR_print_errors_cb go on to the next queued error.
    return 1;
}

bool IsNumericHost(const std::string& host)
{
    SocketAddress a;
    return a.FromText(host.c_str());
}

} // namespace

RawWebSocketClientSSLStream::RawWebSocketClientSSLStream(zrSocket* socket, const std::string& host)
    : m_socket(socket), m_host(host)
{
}

RawWebSocketClientSSLStream::~RawWebSocketClientSSLStream()
{
    // SSL_set_bio hands over only m_sslBio, so this half of the pair needs its own free.
    if (m_netBio != nullptr)
        BIO_free(m_netBio);
    if (m_ssl != nullptr)
        SSL_free(m_ssl); // frees the SSL side of the pair with it
    if (m_holdsContext)
        ReleaseContext();
}

int32_t RawWebSocketClientSSLStream::LiveCount()
{
    return g_Streams;
}

// The format must take exactly one %d, the socket id. Returns 2, Connect's failure code, so
// callers can return it directly.
int RawWebSocketClientSSLStream::Fail(const char* format)
{
    g_pMainLog->Output(format, m_socket->m_id);
    // Nulling the pointers makes later Connect calls return 2 and keeps the destructor from
    // freeing twice. The context stays held until the destructor.
    if (m_ssl != nullptr)
    {
        SSL_free(m_ssl);
        m_ssl = nullptr;
        m_sslBio = nullptr;
    }
    if (m_netBio != nullptr)
    {
        BIO_free(m_netBio);
        m_netBio = nullptr;
    }
    return 2;
}

// Alternates between feeding the BIO and refilling from the socket until neither moves a byte,
// since each step can make room for the other.
void RawWebSocketClientSSLStream::PumpIn()
{
    for (bool moved = true; moved;)
    {
        moved = false;
        if (m_inboundCount > 0)
        {
            const int w = BIO_write(m_netBio, m_inbound.data(), int(m_inboundCount));
            if (w > 0)
            {
                m_inbound.erase(m_inbound.begin(), m_inbound.begin() + w);
                // The erase shrinks the vector, and the refill below writes up to kBioSize. With
                // 1000 bytes held and 600 taken, 400 move to the front, the size returns from
                // 64936 to 65536, and room becomes 65136.
                m_inbound.resize(kBioSize);
                m_inboundCount -= size_t(w);
                moved = true;
            }
        }
        const size_t room = kBioSize - m_inboundCount;
        if (room > 0 && m_socket->BytesAvailable() > 0)
        {
            const int64_t got = m_socket->Recv(m_inbound.data() + m_inboundCount, int32_t(room), false);
            if (got > 0)
            {
                m_inboundCount += size_t(got);
                moved = true;
            }
        }
    }
}

void RawWebSocketClientSSLStream::PumpOut()
{
    for (bool moved = true; moved;)
    {
        moved = false;
        if (m_outboundCount > 0 && !m_failed)
        {
            const int64_t sent = m_socket->Send(m_outbound.data(), int32_t(m_outboundCount));
            if (sent < 0)
            {
                const int error = Sockets().lastError();
                // A would-block or interrupted send leaves the bytes queued for the next pump.
                // Other errors set m_failed for good: sending stops, Write returns -1 and Held
                // returns 0.
                m_failed = error != EAGAIN && error != EWOULDBLOCK && error != EINTR;
            }
            if (sent > 0)
            {
                m_outbound.erase(m_outbound.begin(), m_outbound.begin() + sent);
                m_outbound.resize(kBioSize);
                m_outboundCount -= size_t(sent);
                moved = true;
            }
        }
        const size_t room = kBioSize - m_outboundCount;
        if (room > 0)
        {
            const int r = BIO_read(m_netBio, m_outbound.data() + m_outboundCount, int(room));
            if (r > 0)
            {
                m_outboundCount += size_t(r);
                moved = true;
            }
        }
    }
}

// Returns 0 while in progress, 1 when the handshake is done and 2 on failure. The first call only
// sets up; the handshake starts with the second.
int RawWebSocketClientSSLStream::Connect()
{
    if (!m_started)
    {
        // Set before anything can fail, so a failed setup is not tried again.
        m_started = true;
        m_handshakeStart = Timing_Time();
        SSL_CTX* context = AcquireContext();
        if (context == nullptr)
            return 2; // the context's creation logged why; no connection without it
        m_holdsContext = true;
        m_ssl = SSL_new(context);
        if (m_ssl == nullptr)
            return Fail("Socket(%d): Unable to create SSL instance.\n");
        // Partial writes let SSL_write return after one record: 40000 bytes may yield 16384. The
        // moving buffer mode lets a retry pass the same bytes at another address.
        SSL_set_mode(m_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        const bool numeric = IsNumericHost(m_host);
        // Server names are host names: a numeric host is not sent as one.
        if (!numeric && SSL_set_tlsext_host_name(m_ssl, m_host.c_str()) != 1)
            return Fail("Socket(%d): Unable to set SSL connection hostname.\n");
        SSL_set_verify(m_ssl, SSL_VERIFY_PEER, nullptr);
        X509_VERIFY_PARAM* param = SSL_get0_param(m_ssl);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        const int set = numeric ? X509_VERIFY_PARAM_set1_ip_asc(param, m_host.c_str())
                                : X509_VERIFY_PARAM_set1_host(param, m_host.c_str(), 0);
        if (set != 1)
            return Fail("Socket(%d): Unable to set X509 host for cerificate verification.\n");
        if (BIO_new_bio_pair(&m_sslBio, kBioSize, &m_netBio, kBioSize) != 1)
            return Fail("Socket(%d): Unable to create BIO pair for SSL connection.\n");
        // One BIO serves both directions, and the SSL object now owns it.
        SSL_set_bio(m_ssl, m_sslBio, m_sslBio);
        m_inbound.assign(kBioSize, 0);
        m_outbound.assign(kBioSize, 0);
        return 0;
    }
    if (m_ssl == nullptr)
        return 2;
    const int64_t now = Timing_Time();
    // The clock counts microseconds: a timeout of 5000 ms becomes 5000000.
    if (now - m_handshakeStart >= int64_t(g_NetworkSettings.connectTimeoutMs) * 1000)
    {
        g_pMainLog->Output("Socket(%d): SSL handshake expired (start=%lld, now=%lld).\n", m_socket->m_id,
                           static_cast<long long>(m_handshakeStart), static_cast<long long>(now));
        return 2;
    }
    PumpIn();
    // SSL_get_error also looks at the thread's error queue, where a stale entry would make a mere
    // wait look like a failure.
    ERR_clear_error();
    const int r = SSL_connect(m_ssl);
    if (r == 1)
    {
        // The client's last handshake message may still sit in the BIO pair.
        PumpOut();
        return 1;
    }
    const int error = SSL_get_error(m_ssl, r);
    if (r < 0 && (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE))
    {
        // Sends what the handshake just produced; the server would otherwise have nothing to
        // answer.
        PumpOut();
        return 0;
    }
    g_pMainLog->Output("Socket(%d): SSL handshake failed.\n", m_socket->m_id);
    ERR_print_errors_cb(LogError, nullptr);
    return 2;
}

int RawWebSocketClientSSLStream::Read(uint8_t* buffer, int32_t maximum)
{
    if (m_ssl == nullptr)
    {
        g_pMainLog->Output(
            "RawWebSocketClientSSLStream::Read() called with null m_ssl - connection not ready?\n");
        return -1;
    }
    PumpIn();
    const int r = SSL_read(m_ssl, buffer, maximum);
    if (r <= 0)
    {
        const int error = SSL_get_error(m_ssl, r);
        // Reading can itself produce records to send. The error is fetched first, while it still
        // belongs to SSL_read.
        PumpOut();
        // Nothing decrypted yet is not the end of the connection.
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
            return m_socket->PeerClosed() ? -1 : 0;
    }
    return r;
}

bool RawWebSocketClientSSLStream::Available()
{
    if (m_ssl == nullptr)
        return false;
    PumpIn();
    int pending = SSL_pending(m_ssl);
    if (pending == 0)
    {
        uint8_t peek[4];
        ERR_clear_error();
        // SSL_pending sees only bytes already decrypted. Peeking processes the next record without
        // consuming it, so the second count includes it.
        SSL_peek(m_ssl, peek, sizeof peek);
        pending = SSL_pending(m_ssl);
    }
    if (pending > 0)
        return true;
    // A peer that closed (or a TLS close) leaves a read that ends.
    return SSL_get_shutdown(m_ssl) != 0 || (m_inboundCount == 0 && m_socket->PeerClosed());
}

void RawWebSocketClientSSLStream::Flush()
{
    if (m_ssl != nullptr)
        PumpOut();
}

size_t RawWebSocketClientSSLStream::Held() const
{
    if (m_failed || m_netBio == nullptr)
        return 0;
    // Encrypted bytes the socket has not yet taken: 300 in m_outbound and 1200 in the pair give
    // 1500.
    return m_outboundCount + BIO_ctrl_pending(m_netBio);
}

// Returns how many bytes were accepted, possibly fewer than count, or 0 when the same bytes must
// be offered again later. Accepted means encrypted, not yet sent.
int RawWebSocketClientSSLStream::Write(const uint8_t* bytes, int32_t count)
{
    if (m_ssl == nullptr || m_failed)
        return -1;
    // Draining first makes room in the pair for the new record.
    PumpOut();
    const int r = SSL_write(m_ssl, bytes, count);
    if (r > 0)
    {
        PumpOut();
        return r;
    }
    const int error = SSL_get_error(m_ssl, r);
    PumpOut();
    return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ? 0 : r;
}
