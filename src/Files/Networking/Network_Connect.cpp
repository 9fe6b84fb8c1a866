/*
 * Takes a client socket from closed to usable in up to three stages: the socket's own connection,
 * the WebSocket opening where the kind asks for it, and the greeting handshake where it is wanted.
 * ConnectWrap starts each connect and either waits through the stages in loops or returns at once
 * and leaves them to zrSocket::ProcessConnect, called again in later steps. Both ways drive the
 * same handshake state machine, whose progress lives in the socket (m_handshakeStep, m_stepStart).
 * A waiting connect reports by its return value, a stepped one by a single connect-result event.
 */
#include "Files/Networking/Network_Connect.h"

#include "Files/Code/Code_VMFragment.h"
#include "Files/Networking/Network_Main.h"
#include "Files/Networking/Network_Server.h"
#include "Files/Networking/Network_Socket.h"
#include "Files/Networking/WebSocket_Client.h"
#include "Files/Support/Support_Console.h"
#include "Platform/Clock/Clock.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{

// The waits of a connect end with the game's time-out, or sooner with the
// time of the debugger's request the connect runs in.
bool WithinTime(int64_t since)
{
    // The clock counts microseconds and the setting milliseconds; widening before the
    // multiplication keeps a long time-out from overflowing 32 bits. A wait of exactly the
    // time-out is still within time.
    return Timing_Time() - since <= int64_t(g_NetworkSettings.connectTimeoutMs) * 1000 &&
           !VM_FragmentOverTime();
}

// The handshake's next message: exactly `size` bytes. On a stream they are
// read as they come, never beyond them (what follows is the stream's: the
// confirmation may come with the server's first packets), and gather in the
// socket's assembly, which holds nothing else before the connection is
// made; on a WebSocket one message must be that long. 2 good, 1 not yet
// there, 0 bad.
int32_t ReadHandshakeMessage(zrSocket* s, uint8_t* out, int32_t size)
{
    if (Socket_IsWebSocketKind(s->m_kind))
    {
        const uint8_t* message = nullptr;
        int32_t count = 0;
        // A missing WebSocket client counts as "not yet there", so the time limit in HandshakeRead
        // is what ends that wait.
        if (s->m_ws == nullptr || !s->m_ws->ReceiveMessage(&message, &count))
            return 1;
        if (count != size)
            return 0;
        memcpy(out, message, size_t(size));
        return 2;
    }
    NetworkAssembly& held = s->m_assembly;
    const int32_t pending = s->BytesAvailable();
    if (held.Held() < size_t(size) && pending > 0)
    {
        // Bounded both by what is missing and by what is there: with 5 of 12 bytes held and 40
        // pending, 7 are read and 33 stay for the stream.
        const size_t want = std::min(size_t(size) - held.Held(), size_t(pending));
        const int64_t got = s->Recv(held.Room(want), int32_t(want), false);
        // Bytes were pending, so a read that yields none is a failure, not a reason to wait.
        if (got <= 0)
            return 0;
        held.Took(size_t(got));
    }
    // The part gathered so far stays in the assembly for the next call, and `out` is not written.
    if (held.Held() < size_t(size))
        return 1;
    memcpy(out, held.block.data(), size_t(size));
    held.Release();
    return 2;
}

// Steps 1 and 3 of the client's handshake: the read of message `number` (1
// the greeting, 2 the confirmation) within its time.
int32_t HandshakeRead(zrSocket* s, int number, int32_t (*read)(zrSocket*))
{
    const int32_t r = read(s);
    if (r == 0)
    {
        g_pMainLog->Output("Socket(%d): Handshake step %d failed (format mismatch).\n", s->m_id, number);
        return 0;
    }
    if (r == 2 && number == 1)
    {
        g_pMainLog->Output("Socket(%d): Handshake step 1 completed.\n", s->m_id);
        // The second message gets a full time-out of its own. The return is 1, not 2, because only
        // the first half of the handshake is done.
        s->m_handshakeStep = 3;
        s->m_stepStart = Timing_Time();
        return 1;
    }
    if (r == 2)
    {
        g_pMainLog->Output("Socket(%d): Handshake completed.\n", s->m_id);
        return 2;
    }
    // Checked only after the read, so a message that is already there is accepted even when the
    // time has just run out.
    if (!WithinTime(s->m_stepStart))
    {
        g_pMainLog->Output("Socket(%d): Handshake step %d timed out (start=%lld, now=%lld).\n", s->m_id,
                           number, static_cast<long long>(s->m_stepStart),
                           static_cast<long long>(Timing_Time()));
        return 0;
    }
    return 1;
}

// For the waiting connect only: unlike EndConnect it posts no event, since the caller learns of
// the failure from the return value. The pointer is cleared because later code tests it for null.
void DropClient(zrSocket* s)
{
    delete s->m_ws;
    s->m_ws = nullptr;
    s->Close();
}

} // namespace

int32_t Network_ConnectWaitMs()
{
    const int32_t game = g_NetworkSettings.connectTimeoutMs;
    const int64_t left = VM_FragmentTimeLeft();
    // INT64_MAX stands for no debugger limit and must be caught before 999 is added, which would
    // overflow. Otherwise the smaller wait wins: with 4000 ms set and 1500 microseconds left the
    // result is 2.
    if (game < 0 || left == INT64_MAX)
        return game;
    // Rounded up: less than a millisecond left is still waited for.
    return int32_t(std::min<int64_t>(game, (left + 999) / 1000));
}

// Needs the parsed URL in m_url and an open connection beneath it, so it runs after Connect or
// CheckConnected has succeeded. It replaces an earlier client and raises m_wsConnecting, which the
// caller clears once the opening has ended. Without a URL nothing changes.
bool zrSocket::CreateWebSocketClient()
{
    if (m_url == nullptr)
        return false;
    delete m_ws;
    RawWebSocketClient::Stream* stream = nullptr;
    if (m_url->secure != 0)
        stream = new RawWebSocketClientSSLStream(this, m_url->host);
    else
        stream = new RawWebSocketClientPlaintextStream(this);
    m_ws = new RawWebSocketClient(*m_url, stream, m_id);
    m_wsConnecting = true;
    return true;
}

// The slot must hold a socket, as it is used without a null test.
bool Network_MayConnect(const NetworkSlot& slot)
{
    const zrSocket* s = slot.socket;
    if (slot.accepted)
        g_pMainLog->Output("Socket(%d): connect refused: the socket is a connection its server accepted\n",
                           s->m_id);
    else if (s->Engaged())
        g_pMainLog->Output("Socket(%d): connect refused: the socket is connected to %s:%d already\n", s->m_id,
                           s->m_address, s->m_port);
    else
        return true;
    return false;
}

int32_t ConnectWrap(zrSocket* s, const char* hostOrUrl, int32_t port, bool handshake)
{
    const char* host = hostOrUrl != nullptr ? hostOrUrl : "";
    if (Socket_IsWebSocketKind(s->m_kind))
    {
        WebSocketURL* url = new WebSocketURL();
        try
        {
            WebSocketClient::ParseURL(url, host, s->m_kind == eSocketType_wss ? 1 : 0);
        }
        catch (const WebSocketURLError&)
        {
            g_pMainLog->Output("Unable to parse WebSocket URL '%s'\n", host);
            delete url;
            return -1;
        }
        // The old URL goes only after the new one has parsed, so a bad URL leaves the socket's
        // former one in place.
        delete s->m_url;
        s->m_url = url;
        if (s->m_kind == eSocketType_wss && url->secure == 0)
        {
            g_pMainLog->Output(
                "Socket type is eSocketType_wss, but URL (%s) is insecure - upgrading to wss://\n", host);
            url->secure = 1;
            // Only port 80 moves to the secure port; a URL naming 8080 keeps 8080.
            if (url->port == 80)
                url->port = 443;
        }
        // A port passed by the caller wins over the URL's, including the 443 set above; 0 keeps
        // the URL's.
        if (port != 0)
            url->port = uint16_t(port);
        // Points into the URL object the socket now owns, so it stays valid during Connect.
        host = url->host.c_str();
        port = url->port;
    }
    s->m_handshakeWanted = handshake;
    s->m_raw = !handshake;
    s->m_handshakePending = false;
    // Taken before Connect, so the time spent there counts against the limit of the connection and
    // the WebSocket opening together.
    s->m_connectStart = Timing_Time();
    s->m_disconnectReported = false;
    const int r = s->Connect(host, port);
    if (r != 0)
    {
        g_pMainLog->Output("Socket ConnectWrap failed error:%d\n", r);
        // Callers expect a negative value on failure, so a positive error code becomes -1 and a
        // negative one passes unchanged.
        return r < 1 ? r : -1;
    }
    if (g_NetworkSettings.nonBlockingConnect)
    {
        g_pMainLog->Output("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n",
                           int(handshake), s->m_id);
        return 0;
    }
    if (Socket_IsWebSocketKind(s->m_kind))
    {
        s->CreateWebSocketClient();
        g_pMainLog->Output("Socket(%d): Waiting for synchronous connection to %s to complete...\n", s->m_id,
                           s->m_url->host.c_str());
        for (;;)
        {
            const int state = s->m_ws->WaitForConnect(50);
            if (state == 1)
                break;
            if (state == 2 || !WithinTime(s->m_connectStart))
            {
                DropClient(s);
                s->m_wsConnecting = false;
                return -1;
            }
            // Servers of this same game are served between the waits; a client connecting to one
            // of them would otherwise wait for an answer that cannot be sent until this call
            // returns.
            Network_ProcessServers();
        }
        s->m_wsConnecting = false;
    }
    if (handshake)
    {
        s->m_handshakeStep = 0;
        for (;;)
        {
            // The loop has no clock of its own: it ends because HandshakeRead returns 0 once a
            // step is over its time.
            const int32_t step = ProcessTXDHandshake(s);
            if (step == 2)
                break;
            if (step == 0)
            {
                DropClient(s);
                return -1;
            }
            Network_ProcessServers();
        }
    }
    // Set last, since ReportClientGone sends a disconnect event only for a connected socket; a
    // peer lost earlier shows in the return value alone.
    s->m_state = eSocketState_Connected;
    g_pMainLog->Output("Socket(%d): Synchronous connection completed\n", s->m_fd);
    return 0;
}

// The stored step goes 0, 1, 3. Step 0 only starts the clock and reads nothing, step 1 awaits the
// greeting, and step 3 awaits the confirmation.
int32_t ProcessTXDHandshake(zrSocket* s)
{
    switch (s->m_handshakeStep)
    {
    case 0:
        s->m_stepStart = Timing_Time();
        if (!s->m_handshakeWanted)
        {
            g_pMainLog->Output("ProcessTXDHandshake shouldn't happen %d\n", s->m_id);
            return 2;
        }
        g_pMainLog->Output("Starting TXD handshake for socket(%d) at t=%lld\n", s->m_id,
                           static_cast<long long>(s->m_stepStart));
        s->m_handshakeStep = 1;
        return 1;
    case 1:
        return HandshakeRead(s, 1, ProcessTXDHandshakeData1);
    case 3:
        return HandshakeRead(s, 2, ProcessTXDHandshakeData2);
    default:
        return 1;
    }
}

// The answer goes out only once the whole greeting has arrived and matched, so calls that return 1
// can be repeated without sending it twice.
int32_t ProcessTXDHandshakeData1(zrSocket* s)
{
    uint8_t greeting[kHandshakeGreetingSize];
    const int32_t r = ReadHandshakeMessage(s, greeting, kHandshakeGreetingSize);
    if (r != 2)
        return r;
    if (memcmp(greeting, kHandshakeGreeting, kHandshakeGreetingSize) != 0)
        return 0;
    uint8_t answer[kHandshakeAnswerSize];
    Network_WriteU32(answer, kHandshakeAnswer1);
    Network_WriteU32(answer + 4, kHandshakeAnswer2);
    // The third word is the answer's own length, as the confirmation also carries its length in
    // its third word.
    Network_WriteU32(answer + 8, kHandshakeAnswerSize);
    Network_WriteU32(answer + 12, 0);
    if (Socket_IsWebSocketKind(s->m_kind))
        s->SendWebSocket(answer, sizeof answer, false);
    else
        s->Write(answer, sizeof answer);
    return 2;
}

// Accepts the confirmation only if both signatures match and its size word says 12, the length of
// its three 32-bit words.
int32_t ProcessTXDHandshakeData2(zrSocket* s)
{
    uint8_t confirmation[12];
    const int32_t r = ReadHandshakeMessage(s, confirmation, sizeof confirmation);
    if (r != 2)
        return r;
    const uint32_t sig1 = Network_ReadU32(confirmation);
    const uint32_t sig2 = Network_ReadU32(confirmation + 4);
    const uint32_t size = Network_ReadU32(confirmation + 8);
    if (sig1 == kHandshakeConfirm1 && sig2 == kHandshakeConfirm2 && size == 12)
    {
        g_pMainLog->Output("ProcessTXDHandshakeData2 returning true %d\n", s->m_id);
        return 2;
    }
    g_pMainLog->Output("ProcessTXDHandshakeData2 failed SIG1 %d SIG2 %d Size %d\n", int(sig1), int(sig2),
                       int(size));
    return 0;
}

namespace
{

// A connect in later steps ends: the descriptor closed on failure, and the
// one connect-result event.
void EndConnect(zrSocket* s, bool succeeded)
{
    // Cleared first, so ProcessConnect finds no stage left in the next step and the result is
    // posted once.
    s->m_connecting = s->m_wsConnecting = s->m_handshakePending = false;
    if (succeeded)
    {
        s->m_state = eSocketState_Connected;
    }
    else
    {
        delete s->m_ws;
        s->m_ws = nullptr;
        s->Close();
    }
    // The socket object outlives Close, so the event can still take its address and port from the
    // slot.
    Network_PostConnectResult(s->m_id, succeeded);
}

// The connection is open: the handshake follows when it is wanted.
void Opened(zrSocket* s)
{
    s->m_connecting = s->m_wsConnecting = false;
    if (!s->m_handshakeWanted)
    {
        EndConnect(s, true);
        return;
    }
    // The handshake starts at step 0 in the same ProcessConnect call, whose last block tests the
    // flag set here.
    s->m_handshakeStep = 0;
    s->m_handshakePending = true;
}

} // namespace

// Called each step for client sockets, and does nothing when no stage flag is set. A stage that
// finishes lets the next begin in the same call; one still waiting returns.
void zrSocket::ProcessConnect()
{
    if (m_connecting)
    {
        const int done = CheckConnected();
        if (done == 0 && !WithinTime(m_connectStart))
            g_pMainLog->Output("Socket(%d): Socket connection timed out (start=%lld, now=%lld)\n", m_id,
                               static_cast<long long>(m_connectStart), static_cast<long long>(Timing_Time()));
        else if (done == 0)
            return;
        // Also reached with 0 after the time-out line above, so a late connection ends like a
        // failed one.
        if (done <= 0)
        {
            EndConnect(this, false);
            return;
        }
        m_connecting = false;
        if (Socket_IsWebSocketKind(m_kind))
            CreateWebSocketClient();
        else
            Opened(this);
    }
    if (m_wsConnecting)
    {
        // A missing client counts as state 2, a failure.
        const int state = m_ws != nullptr ? m_ws->Update() : 2;
        if (state == 0 && !WithinTime(m_connectStart))
            g_pMainLog->Output("Socket(%d): WebSocket connection timed out (start=%lld, now=%lld)\n", m_id,
                               static_cast<long long>(m_connectStart), static_cast<long long>(Timing_Time()));
        else if (state == 0)
            return;
        if (state != 1)
        {
            EndConnect(this, false);
            return;
        }
        Opened(this);
    }
    if (m_handshakePending)
    {
        const int32_t step = ProcessTXDHandshake(this);
        // 1 means wait for the next step; 2 ends the connect as a success and 0 as a failure.
        if (step != 1)
            EndConnect(this, step == 2);
    }
}
