#include "Files/Networking/Network_Main.h"

#include "Files/Extension/Extension_Services.h"
#include "Files/Networking/Http_Request.h"
#include "Files/Networking/Network_Platform.h"
#include "Files/Networking/Network_Reliable.h"
#include "Files/Networking/Network_Server.h"
#include "Files/Networking/Network_Socket.h"
#include "Files/Networking/WebSocket_Client.h"
#include "Files/Run/Run_PollHooks.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_IniFile.h"
#include "Files/Support/Support_Settings.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Platform_Thread.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

NetworkSettings g_NetworkSettings;

namespace
{

NetworkSlot g_Slots[kNetworkSlots];
Mutex* g_pSocketMutex = nullptr;
std::once_flag g_SocketMutexOnce;

// Freed sockets whose send queue has not gone out yet (oldest first).
std::vector<zrSocket*> g_Closing;
// How long a freed socket's queue may take, and how many may wait at once.
constexpr int64_t kClosingGraceUs = 10 * 1000 * 1000;
constexpr size_t kMaxClosing = kNetworkSlots;

Mutex& SocketMutex()
{
    std::call_once(g_SocketMutexOnce, [] { g_pSocketMutex = new Mutex("SocketMutex"); });
    return *g_pSocketMutex;
}

// A client socket that is connected and idle enough to read from.
bool ReadsThisStep(const NetworkSlot& slot)
{
    const zrSocket* s = slot.socket;
    return s != nullptr && !slot.accepted && !s->m_receive.empty() && !s->m_connecting &&
           !s->m_wsConnecting && !s->m_handshakePending;
}

// A connected client socket whose peer went (or broke the limits) is closed
// and reports it once.
void ReportClientGone(int32_t index, zrSocket* s)
{
    if (s->m_disconnectReported || s->m_state != eSocketState_Connected)
        return;
    s->m_disconnectReported = true;
    g_pMainLog->Output("Socket(%d): the peer %s closed the connection\n", index, s->m_address);
    s->Close();
    s->m_state = eSocketState_Closed;
    Network_PostConnectEvent(index, index, s->m_port, s->m_otherPort, s->m_address, false);
}

void ServeClient(int32_t index, zrSocket* s, NetworkShare* share)
{
    if (Socket_IsStreamKind(s->m_kind))
    {
        bool received = false;
        try
        {
            received = s->ReceiveStream(nullptr, share);
        }
        catch (const std::bad_alloc&)
        {
            // What the peer sent found no memory: the connection closes,
            // its memory goes back, and it reports it; the game goes on.
            Network_LogNoMemoryClosing(index, s->m_address);
            s->m_cutOff = true;
            s->ReleaseBuffers();
        }
        const bool wsClosed = s->m_ws != nullptr && s->m_ws->IsClosed();
        if (s->m_cutOff || wsClosed || (!received && s->m_ws == nullptr && s->PeerClosed()))
            ReportClientGone(index, s);
    }
    else if (Socket_IsDatagramKind(s->m_kind))
    {
        s->ReceiveDatagrams(share);
    }
}

// Whether a client socket has something to read or hand on: messages an
// earlier pass left (in the socket, or inside its WebSocket client), or
// bytes on its descriptor. An idle socket takes no share of the step's
// budget.
bool ClientWaits(zrSocket* s)
{
    return s->WaitsToHandOn() || (s->m_ws != nullptr && s->m_wsHolds) || s->BytesAvailable() > 0;
}

// One socket's turn in a step: a client socket, a server's connection, the
// listening socket of a stream server with a connection to accept, or a UDP
// server's socket. The turns go in the order of their sockets' slots.
struct Turn
{
    int32_t slot;       // the socket's slot (a listening socket's is its server's)
    int32_t serverSlot; // the slot of the server serving it, or -1
    zrSocket* socket;
    zrServer* server;
    bool waiting; // it has bytes or messages that the step's budget pays for
};

// The slot where the next step's turns start.
int32_t g_FirstTurn = 0;

// Every socket that may read this step, in the order of the slots.
std::vector<Turn> ListTurns()
{
    std::vector<Turn> turns;
    std::vector<zrSocket*> ready;
    for (int32_t i = 0; i < kNetworkSlots; ++i)
    {
        NetworkSlot& slot = g_Slots[i];
        if (!slot.inUse)
            continue;
        if (slot.socket != nullptr && !slot.accepted)
        {
            slot.socket->ProcessConnect();
            // What waits to go out goes first, as far as the kernel takes it.
            slot.socket->FlushSendQueue();
        }
        zrServer* server = slot.server;
        if (server != nullptr && server->m_listen != nullptr && Socket_IsStreamKind(server->m_kind))
        {
            server->Poll(&ready);
            for (zrSocket* s : ready)
            {
                const bool listening = s == server->m_listen;
                turns.push_back({listening ? i : s->m_id, i, s, server, !listening && !s->m_cutOff});
            }
        }
        else if (server != nullptr && server->m_listen != nullptr && Socket_IsDatagramKind(server->m_kind))
        {
            if (server->DatagramsWait())
                turns.push_back({i, i, server->m_listen, server, true});
        }
        else if (server == nullptr && ReadsThisStep(slot))
        {
            turns.push_back({i, -1, slot.socket, nullptr, ClientWaits(slot.socket)});
        }
    }
    std::stable_sort(turns.begin(), turns.end(), [](const Turn& a, const Turn& b) { return a.slot < b.slot; });
    return turns;
}

// A turn whose socket or server an earlier turn of the step let go is
// skipped.
void TakeTurn(const Turn& turn, NetworkShare* share)
{
    if (turn.server != nullptr)
    {
        const NetworkSlot* owner = Network_Slot(turn.serverSlot);
        if (owner == nullptr || !owner->inUse || owner->server != turn.server)
            return;
        if (Socket_IsDatagramKind(turn.server->m_kind))
            turn.server->ProcessDatagrams(share);
        else
            turn.server->Serve(turn.socket, share);
        return;
    }
    const NetworkSlot* slot = Network_Slot(turn.slot);
    if (slot->inUse && slot->socket == turn.socket && !slot->accepted)
        ServeClient(turn.slot, turn.socket, share);
}

// a / b rounded up.
int64_t Share(int64_t a, int64_t b)
{
    return a <= 0 ? 0 : (a + b - 1) / b;
}

// A slot emptied: what it held has gone, and so do its events that have
// not run.
void ClearSlot(int32_t index)
{
    g_Slots[index] = NetworkSlot();
    Async_DropEventsOf(&g_Slots[index]);
}

// An ended slot whose events have all run is free again.
void ReleaseEndedSlots()
{
    for (NetworkSlot& slot : g_Slots)
    {
        if (slot.inUse && slot.ended && !Async_HoldsEventsOf(&slot))
            slot = NetworkSlot();
    }
}

void DestroySocket(zrSocket* socket)
{
    socket->Destroy();
    delete socket;
}

// A freed socket goes at once, or once its queue has gone out; what it
// left for later (its reliable-UDP records) goes with it now.
void Release(zrSocket* socket)
{
    Rely_SocketGone(socket);
    socket->m_state = eSocketState_Closed;
    if (!Network_CloseAfterSending(socket))
        DestroySocket(socket);
}

// What a closing socket's peer still sends is read and dropped, so that the
// close does not reset the connection and lose what was sent before it.
void DiscardIncoming(zrSocket* socket)
{
    uint8_t scratch[16384];
    for (int64_t taken = 0; taken < kMaxBytesPerPass && socket->BytesAvailable() > 0;)
    {
        const int64_t got = socket->Recv(scratch, sizeof scratch, false);
        if (got <= 0)
            return;
        taken += got;
    }
}

} // namespace

bool Network_CloseAfterSending(zrSocket* socket)
{
    if (socket->m_fd < 0 || !socket->FlushSendQueue() || socket->Unsent() == 0)
        return false;
    SocketMutexScope lock;
    // Only the descriptor and what waits to go out stay (a WebSocket
    // client's queue with the client and its stream); the server may go
    // first.
    socket->m_server = nullptr;
    socket->ReleaseReceived();
    socket->m_closeDeadline = Timing_Time() + kClosingGraceUs;
    if (g_Closing.size() >= kMaxClosing)
    {
        DestroySocket(g_Closing.front());
        g_Closing.erase(g_Closing.begin());
    }
    g_Closing.push_back(socket);
    return true;
}

void Network_ServeClosing(bool last)
{
    SocketMutexScope lock;
    const int64_t now = Timing_Time();
    for (size_t i = 0; i < g_Closing.size();)
    {
        zrSocket* s = g_Closing[i];
        DiscardIncoming(s);
        const bool sending = s->FlushSendQueue() && s->Unsent() > 0;
        if (sending && !last && now < s->m_closeDeadline)
        {
            ++i;
            continue;
        }
        DestroySocket(s);
        g_Closing.erase(g_Closing.begin() + std::ptrdiff_t(i));
    }
}

size_t Network_ClosingCount()
{
    return g_Closing.size();
}

void SocketMutex_Lock()
{
    SocketMutex().Lock();
}

void SocketMutex_Unlock()
{
    SocketMutex().Unlock();
}

void Network_EnsureStarted()
{
    if (g_NetworkSettings.started)
        return;
    Socket_Startup();
    g_NetworkSettings.started = true;
}

NetworkSlot* Network_Slot(int32_t index)
{
    return index >= 0 && index < kNetworkSlots ? &g_Slots[index] : nullptr;
}

NetworkSocketRef NetworkSocketRef::Of(const zrSocket* socket)
{
    return NetworkSocketRef{socket->m_id, socket->m_serial};
}

zrSocket* Network_SocketOf(const NetworkSocketRef& ref)
{
    const NetworkSlot* slot = Network_Slot(ref.slot);
    zrSocket* socket = slot != nullptr && slot->inUse ? slot->socket : nullptr;
    return socket != nullptr && socket->m_serial == ref.serial ? socket : nullptr;
}

void Network_ClearSlots()
{
    SocketMutexScope lock;
    for (NetworkSlot& slot : g_Slots)
        slot = NetworkSlot();
}

int32_t Network_AllocSocket()
{
    SocketMutexScope lock;
    ReleaseEndedSlots();
    for (int32_t i = 0; i < kNetworkSlots; ++i)
    {
        if (!g_Slots[i].inUse)
        {
            g_Slots[i] = NetworkSlot();
            g_Slots[i].inUse = true;
            return i;
        }
    }
    return -1;
}

namespace
{

// The socket of a slot goes: out of every server's client set, released.
void ReleaseSlotSocket(zrSocket* socket)
{
    for (NetworkSlot& other : g_Slots)
    {
        if (other.server != nullptr)
            other.server->RemoveClient(socket);
    }
    Release(socket);
}

int32_t SlotOf(const zrSocket* socket)
{
    for (int32_t i = 0; i < kNetworkSlots; ++i)
    {
        if (g_Slots[i].socket == socket && socket != nullptr)
            return i;
    }
    return -1;
}

} // namespace

void FreeSocket(int32_t index)
{
    if (index < 0 || index >= kNetworkSlots)
    {
        g_pMainLog->Output("FreeSocket: Specified socket %d invalid\n", index);
        return;
    }
    SocketMutexScope lock;
    NetworkSlot& slot = g_Slots[index];
    if (!slot.inUse)
        return;
    slot.inUse = false;
    slot.accepted = false;
    if (zrServer* server = slot.server)
    {
        // Its connections go with it, those that went already (whose events
        // still wait) too.
        for (int32_t i = 0; i < kNetworkSlots; ++i)
        {
            NetworkSlot& other = g_Slots[i];
            zrSocket* connection = other.socket;
            if (!other.accepted ||
                (connection != nullptr ? !server->Holds(connection) : other.serverSlot != index))
                continue;
            if (connection != nullptr)
                server->RemoveClient(connection);
            ClearSlot(i);
            if (connection != nullptr)
                Release(connection);
        }
        delete server;
    }
    if (zrSocket* socket = slot.socket)
        ReleaseSlotSocket(socket);
    ClearSlot(index);
}

int32_t FreeSocketByPointer(zrSocket* socket)
{
    SocketMutexScope lock;
    const int32_t index = SlotOf(socket);
    if (index >= 0)
        FreeSocket(index);
    return index;
}

int32_t Network_EndConnection(zrSocket* socket)
{
    SocketMutexScope lock;
    const int32_t index = SlotOf(socket);
    if (index < 0)
        return -1;
    NetworkSlot& slot = g_Slots[index];
    if (!slot.accepted)
    {
        FreeSocket(index);
        return index;
    }
    slot.socket = nullptr;
    slot.ended = true;
    ReleaseSlotSocket(socket);
    return index;
}

bool Network_SlotComesFree()
{
    SocketMutexScope lock;
    ReleaseEndedSlots();
    bool ended = false;
    for (const NetworkSlot& slot : g_Slots)
    {
        if (!slot.inUse)
            return false;
        ended = ended || slot.ended;
    }
    return ended;
}

void Network_DropEvents(int32_t index)
{
    if (const NetworkSlot* slot = Network_Slot(index))
        Async_DropEventsOf(slot);
}

void Network_Process()
{
    SocketMutexScope lock;
    ReleaseEndedSlots();
    const std::vector<Turn> turns = ListTurns();
    // The step's budget is shared among the sockets that wait: each takes
    // at most an even part of what is left when its turn comes, so what one
    // leaves goes to those after it.
    int64_t bytes = kStepReadBudget;
    int64_t messages = kStepMessageBudget;
    int64_t frames = kStepFrameBudget;
    int64_t waiting = 0;
    for (const Turn& turn : turns)
        waiting += turn.waiting ? 1 : 0;
    const size_t count = turns.size();
    size_t first = 0;
    while (first < count && turns[first].slot < g_FirstTurn)
        ++first;
    // The next step starts at the first socket that found the budget spent
    // (where this step stopped), else one socket further on than this one.
    int32_t starved = -1;
    int32_t started = -1;
    for (size_t n = 0; n < count; ++n)
    {
        const Turn& turn = turns[(first + n) % count];
        const int64_t sharers = waiting > 1 ? waiting : 1;
        NetworkShare share;
        share.bytes = Share(bytes, sharers);
        share.messages = int32_t(Share(messages, sharers));
        share.frames = int32_t(Share(frames, sharers));
        if (turn.waiting && started < 0)
            started = turn.slot;
        if (turn.waiting && starved < 0 && (share.bytes == 0 || share.messages == 0 || share.frames == 0))
            starved = turn.slot;
        TakeTurn(turn, &share);
        bytes -= share.bytesTaken;
        messages -= share.messagesTaken;
        frames -= share.framesTaken;
        if (turn.waiting)
            --waiting;
    }
    if (starved >= 0)
        g_FirstTurn = starved;
    else if (started >= 0)
        g_FirstTurn = (started + 1) % kNetworkSlots;
    Rely_Update();
    Network_ServeClosing(false);
}

void Network_ProcessServers()
{
    SocketMutexScope lock;
    for (NetworkSlot& slot : g_Slots)
    {
        if (slot.inUse && slot.server != nullptr)
            slot.server->Process();
    }
}

void Network_PostConnectEvent(int32_t server, int32_t connection, int32_t port, int32_t otherPort,
                              const char* address, bool connected)
{
    const char* none = nullptr;
    const int32_t map = DsMap_CreateWith(
        6, "type", double(connected ? eNetworkEvent_Connect : eNetworkEvent_Disconnect), none, "id",
        double(server), none, "socket", double(connection), none, "port", double(port), none, "other_port",
        double(otherPort), none, "ip", 0.0, address != nullptr ? address : "");
    // The event is the connection's: it goes with it.
    Async_QueueOwnedEvent(Network_Slot(connection), map, -1, kNetworkEvent);
}

void Network_PostConnectResult(int32_t index, bool succeeded)
{
    SocketMutexScope lock;
    const NetworkSlot* slot = Network_Slot(index);
    const zrSocket* s = slot != nullptr ? slot->socket : nullptr;
    const char* none = nullptr;
    const int32_t map = DsMap_CreateWith(
        6, "type", double(eNetworkEvent_ConnectResult), none, "socket", double(index), none, "id",
        double(index), none, "succeeded", succeeded ? 1.0 : 0.0, none, "ip", 0.0,
        s != nullptr ? s->m_address : "", "port", double(s != nullptr ? s->m_port : 0), none);
    Async_QueueOwnedEvent(slot, map, -1, kNetworkEvent);
}

void Network_PostData(int32_t index, int32_t buffer, int32_t length)
{
    SocketMutexScope lock;
    const NetworkSlot* slot = Network_Slot(index);
    const zrSocket* s = nullptr;
    if (slot != nullptr)
        s = slot->server != nullptr ? slot->server->m_listen : slot->socket;
    const char* none = nullptr;
    const int32_t map = DsMap_CreateWith(6, "type", double(eNetworkEvent_Data), none, "id", double(index),
                                         none, "buffer", double(buffer), none, "size", double(length), none,
                                         "ip", 0.0, s != nullptr ? s->m_address : "", "port",
                                         double(s != nullptr ? s->m_port : 0), none);
    Async_QueueOwnedEvent(slot, map, buffer, kNetworkEvent);
}

void Network_Shutdown()
{
    for (int32_t i = 0; i < kNetworkSlots; ++i)
        FreeSocket(i);
    g_FirstTurn = 0;
    // The last of what waits goes as far as the kernel takes it now.
    Network_ServeClosing(true);
}

void Network_ResetState()
{
    Network_Shutdown();
    Rely_Reset();
    g_NetworkSettings = NetworkSettings();
    g_NetworkDebuggerHooks = NetworkDebuggerHooks{};
    g_RunPollHooks.network = nullptr;
}

void Network_InstallServices()
{
    g_RunPollHooks.network = Network_Process;
}

void Network_InstallExtensionServices()
{
    // Requests that extensions start from a URL log their troubles, as the
    // builtins' do.
    g_ExtensionLaterServices.httpPost = [](const char* url, const char* body, ZrAsyncCompletion completion,
                                           ZrAsyncCleanup cleanup, void* user) -> int
    {
        g_bHttpUsed = true;
        return Http_Post(url, body, completion, cleanup, user);
    };
    g_ExtensionLaterServices.httpRequest = [](const char* url, const char* method, const char* headers,
                                              const char* body, ZrAsyncCompletion completion,
                                              ZrAsyncCleanup cleanup, void* user, int bodyLength) -> int
    {
        g_bHttpUsed = true;
        return Http_Request(url, method, headers, body, completion, cleanup, user, bodyLength);
    };
}

std::string Network_BroadcastAddress()
{
    if (const IniFile* ini = g_Settings.optionsIni.ini)
    {
        const char* named = ini->ReadString("Linux", "BroadcastAddress", nullptr);
        if (named != nullptr && named[0] != '\0')
            return named;
    }
    return g_NetworkSettings.broadcastAddress;
}
