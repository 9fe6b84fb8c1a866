#include "Files/Networking/Network_Reliable.h"

#include "Files/Networking/Network_Main.h"
#include "Files/Networking/Network_Platform.h"
#include "Files/Networking/Network_Socket.h"
#include "Files/Networking/Sockets/Sockets.h"
#include "Files/Support/Support_CRC32.h"
#include "Files/Support/Support_Console.h"
#include "Platform/Clock/Clock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <list>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <vector>

namespace
{

constexpr int32_t kRingSize = 255;
constexpr int32_t kRelyHeaderSize = 12;
// A sender resends at most this long after its last sending (resend_time
// is at most 30 s), so a peer heard from within it may still be sending.
constexpr int64_t kLongestResendMicros = 30 * 1000000LL;
// At most this many arrivals are remembered, all peers together (about 64
// bytes each): past it the one that came longest ago is forgotten first,
// so a flood shortens the time ids are remembered for every peer.
constexpr size_t kMaxArrivals = size_t(1) << 19;
// Overdue packets resent in one step: as many as this many bytes hold,
// and the first whatever its size.
constexpr int64_t kResendBudget = 64 * 1024;

// The data packets received from every peer: each id with the CRC of its
// datagram and when it last came, kept in order of arrival so that what is
// past the horizon (or beyond the bound) goes from the front. A copy adds a
// new arrival and the older one is skipped when it reaches the front.
class ReceivedIds
{
public:
    // True when the packet is new: an id not remembered from this peer, or
    // one remembered with another CRC (its sender started over). Either
    // way it is remembered now.
    bool Record(uint64_t peer, uint32_t id, uint32_t crc, int64_t now)
    {
        Forget(now);
        if (m_arrivals.size() >= kMaxArrivals)
            PopFront();
        const uint64_t key = peer << 32 | id;
        auto found = m_latest.find(key);
        const bool copy = found != m_latest.end() && m_arrivals[size_t(found->second - m_first)].crc == crc;
        m_arrivals.push_back({key, now, crc});
        const uint64_t number = m_first + m_arrivals.size() - 1;
        if (found != m_latest.end())
            found->second = number;
        else
            m_latest.emplace(key, number);
        return !copy;
    }

    // Forgets the ids that last came longer ago than the horizon.
    void Forget(int64_t now)
    {
        while (!m_arrivals.empty() && now - m_arrivals.front().time > kRelyRememberMicros)
            PopFront();
    }

    size_t Count() const { return m_latest.size(); }

private:
    struct Arrival
    {
        uint64_t key; // the peer's serial number and the id
        int64_t time;
        uint32_t crc;
    };

    void PopFront()
    {
        auto found = m_latest.find(m_arrivals.front().key);
        if (found != m_latest.end() && found->second == m_first)
            m_latest.erase(found);
        m_arrivals.pop_front();
        ++m_first;
    }

    std::deque<Arrival> m_arrivals;
    uint64_t m_first = 0;                            // the number of the arrival at the front
    std::unordered_map<uint64_t, uint64_t> m_latest; // key -> the number of its latest arrival
};

struct RelyPeer
{
    std::string key; // PeerKey
    std::string address;
    int32_t port = 0;
    NetworkSocketRef socket; // the receiving socket, which acknowledges
    uint32_t serial = 0;     // names its ids among the received ones
    uint32_t ring[kRingSize] = {};
    uint8_t start = 0; // ids from start to end are received and not yet acknowledged
    uint8_t end = 0;
    int64_t lastAck = 0;
    int64_t lastHeard = 0; // its latest data packet
};

struct RelyDestination;

struct RelyPending
{
    uint32_t id = 0;
    std::vector<uint8_t> datagram; // the whole datagram, header included
    RelyDestination* to = nullptr;
    int64_t lastSent = 0;
};

using PendingList = std::list<RelyPending>;

// A peer the game sends reliable packets to, while any of them waits.
struct RelyDestination
{
    std::string key;       // PeerKey of its numeric address
    SocketAddress address; // looked up when the game sent, with the port
    std::string text;      // the numeric address, which acknowledgements come from
    int32_t port = 0;
    NetworkSocketRef socket; // the sending socket, which resends
    uint64_t serial = 0;     // its turn among the others for resends
    PendingList pending;     // in order of last sending
    int64_t bytes = 0;       // what its packets count against the bound
    // A refusal, and a failed resend, are logged once until a send to it is
    // taken again (a resend goes again).
    bool refusedLogged = false;
    bool resendFailedLogged = false;
};

using PeerList = std::list<RelyPeer>;
using DestinationList = std::list<RelyDestination>;

struct RelyState
{
    PeerList peers; // the one silent longest first
    std::unordered_map<std::string, PeerList::iterator> peerIndex;
    uint32_t nextSerial = 0;
    ReceivedIds received;
    DestinationList destinations; // in order of their serials
    std::unordered_map<std::string, DestinationList::iterator> destinationIndex;
    uint64_t nextDestinationSerial = 0;
    // The serial whose turn to resend comes first in the next step.
    uint64_t resendFrom = 0;
    std::unordered_map<uint32_t, PendingList::iterator> pendingIndex;
    int32_t pendingCount = 0;
    int64_t pendingBytes = 0;
    uint32_t nextId = 1;
    float resendTime = 3.0f;
    float ackTime = 1.0f;
    // A send refused to a peer that nothing waits for yet is logged once
    // until a send is taken; a sender that the full peer table does not
    // take, once until a peer is taken.
    bool newDestinationRefusedLogged = false;
    bool peerRefusedLogged = false;
};

RelyState g_Rely;

int32_t Waiting(const RelyPeer& p)
{
    return (int32_t(p.end) - int32_t(p.start) + kRingSize) % kRingSize;
}

// A peer of one socket: the socket is named by its serial, so that a socket
// that takes a gone one's slot meets none of its peers.
std::string PeerKey(const char* address, int32_t port, const zrSocket* socket)
{
    return std::string(address) + '|' + std::to_string(port) + '|' + std::to_string(socket->m_serial);
}

// The next id that no pending packet holds (the counter wraps).
uint32_t NextId()
{
    uint32_t id;
    do
        id = g_Rely.nextId++;
    while (g_Rely.pendingIndex.count(id) != 0);
    return id;
}

std::vector<uint8_t> MakeDatagram(uint32_t type, uint32_t id, const uint8_t* body, size_t length)
{
    std::vector<uint8_t> d(kRelyHeaderSize + length);
    Network_WriteU32(d.data() + 4, type);
    Network_WriteU32(d.data() + 8, id);
    if (length > 0)
        memcpy(d.data() + kRelyHeaderSize, body, length);
    Network_WriteU32(d.data(), CRC32_Buffer(d.data() + 4, int(d.size() - 4)));
    return d;
}

// A whole datagram, plain (no packet header).
int64_t SendBuffer(zrSocket* socket, const char* address, int32_t port, const std::vector<uint8_t>& datagram)
{
    if (socket == nullptr)
        return -1;
    return socket->SendTo(address, port, datagram.data(), int32_t(datagram.size()), false);
}

// A waiting packet's datagram to its destination's address: its length, or
// a negative code.
int64_t SendRecord(const RelyPending& record)
{
    zrSocket* socket = Network_SocketOf(record.to->socket);
    if (socket == nullptr)
        return -1;
    const int64_t result = socket->SendDatagram(record.to->address, record.datagram.data(),
                                                int32_t(record.datagram.size()));
    return result < 0 ? result : int64_t(record.datagram.size());
}

// What a waiting packet counts against the bound.
int64_t Cost(size_t datagram)
{
    return int64_t(datagram) + kRelyRecordOverhead;
}

// The packet leaves its peer's list (and the peer leaves the table when
// nothing of it waits any more); true when the peer went.
bool DropRecord(PendingList::iterator record)
{
    RelyDestination* to = record->to;
    g_Rely.pendingIndex.erase(record->id);
    --g_Rely.pendingCount;
    g_Rely.pendingBytes -= Cost(record->datagram.size());
    to->bytes -= Cost(record->datagram.size());
    to->pending.erase(record);
    if (!to->pending.empty())
        return false;
    auto found = g_Rely.destinationIndex.find(to->key);
    g_Rely.destinations.erase(found->second);
    g_Rely.destinationIndex.erase(found);
    return true;
}

// Whether a packet that counts cost may wait for the peer (null: one not in
// the table yet): within the peer's share of packets, and not holding more
// than is still free of the bound, so the peer holding the most is the
// first refused. A refusal is logged once for each peer until a send to
// it is taken.
bool Admit(RelyDestination* to, const char* address, int32_t port, int64_t cost)
{
    const int64_t held = to != nullptr ? to->bytes : 0;
    const size_t waiting = to != nullptr ? to->pending.size() : 0;
    const int64_t free = kRelyMaxPendingBytes - g_Rely.pendingBytes;
    const bool byCount = waiting >= size_t(kRelyPeerPending);
    if (!byCount && held + cost <= free)
    {
        g_Rely.newDestinationRefusedLogged = false;
        if (to != nullptr)
            to->refusedLogged = false;
        return true;
    }
    bool& logged = to != nullptr ? to->refusedLogged : g_Rely.newDestinationRefusedLogged;
    if (!logged && byCount)
        g_pMainLog->Output("RELY: %d packets to %s:%d wait for their acknowledgement; sends to it are refused "
                           "until some are acknowledged\n",
                           kRelyPeerPending, address, port);
    else if (!logged)
        g_pMainLog->Output("RELY: packets to %s:%d hold %lld bytes waiting for their acknowledgement and %lld "
                           "of the %lld bytes all may hold are free; sends to it are refused until some are "
                           "acknowledged\n",
                           address, port, static_cast<long long>(held), static_cast<long long>(free),
                           static_cast<long long>(kRelyMaxPendingBytes));
    logged = true;
    return false;
}

// The peer's entry in the table, made when it is new.
RelyDestination& TakeDestination(std::string key, const SocketAddress& address, const char* text,
                                 int32_t port, NetworkSocketRef socket)
{
    auto found = g_Rely.destinationIndex.find(key);
    if (found != g_Rely.destinationIndex.end())
        return *found->second;
    RelyDestination& to = g_Rely.destinations.emplace_back();
    to.key = std::move(key);
    to.address = address;
    to.text = text;
    to.port = port;
    to.socket = socket;
    to.serial = g_Rely.nextDestinationSerial++;
    g_Rely.destinationIndex.emplace(to.key, std::prev(g_Rely.destinations.end()));
    return to;
}

void SendAcks(zrSocket* socket, const char* address, int32_t port, const std::vector<uint8_t>& ids)
{
    // Acknowledgements take an id like every packet but are neither
    // acknowledged nor resent: a lost one costs the sender one resend.
    const std::vector<uint8_t> d = MakeDatagram(eRely_Acks, NextId(), ids.data(), ids.size());
    SendBuffer(socket, address, port, d);
}

void SendPeerAcks(zrSocket* socket, RelyPeer& peer)
{
    if (Waiting(peer) == 0)
        return;
    std::vector<uint8_t> ids;
    for (int32_t i = peer.start; i != peer.end; i = (i + 1) % kRingSize)
    {
        uint8_t word[4];
        Network_WriteU32(word, peer.ring[i]);
        ids.insert(ids.end(), word, word + 4);
    }
    SendAcks(socket, peer.address.c_str(), peer.port, ids);
    peer.start = peer.end;
    peer.lastAck = Timing_Time();
}

// Puts an id into the peer's ring for its next acknowledgement; a full ring
// is acknowledged at once.
void QueueAck(zrSocket* socket, RelyPeer& peer, uint32_t id)
{
    peer.ring[peer.end] = id;
    peer.end = uint8_t((peer.end + 1) % kRingSize);
    if (Waiting(peer) == kRingSize - 1)
        SendPeerAcks(socket, peer);
}

// A forgotten peer's acknowledgements still go; its ids stay among the
// received ones under its serial number, which no peer has again, until
// they pass the horizon.
void ForgetPeer(PeerList::iterator peer, bool acknowledge = true)
{
    if (zrSocket* s = acknowledge ? Network_SocketOf(peer->socket) : nullptr)
        SendPeerAcks(s, *peer);
    g_Rely.peerIndex.erase(peer->key);
    g_Rely.peers.erase(peer);
}

// The peer's record, made when it is new; null when the table is full of
// peers that may still be sending.
RelyPeer* TakePeer(const char* address, int32_t port, const zrSocket* socket, int64_t now)
{
    std::string key = PeerKey(address, port, socket);
    auto found = g_Rely.peerIndex.find(key);
    if (found != g_Rely.peerIndex.end())
    {
        g_Rely.peers.splice(g_Rely.peers.end(), g_Rely.peers, found->second);
        found->second->lastHeard = now;
        return &*found->second;
    }
    if (int32_t(g_Rely.peers.size()) >= kRelyMaxPeers)
    {
        if (now - g_Rely.peers.front().lastHeard <= kLongestResendMicros)
        {
            if (!g_Rely.peerRefusedLogged)
                g_pMainLog->Output("RELY: %d peers have sent within %d seconds; %s:%d is not taken (not "
                                   "acknowledged, so it sends again)\n",
                                   kRelyMaxPeers, int(kLongestResendMicros / 1000000), address, port);
            g_Rely.peerRefusedLogged = true;
            return nullptr;
        }
        ForgetPeer(g_Rely.peers.begin());
    }
    g_Rely.peerRefusedLogged = false;
    RelyPeer& peer = g_Rely.peers.emplace_back();
    peer.key = std::move(key);
    peer.address = address;
    peer.port = port;
    peer.socket = NetworkSocketRef::Of(socket);
    peer.serial = ++g_Rely.nextSerial;
    peer.lastAck = now;
    peer.lastHeard = now;
    g_Rely.peerIndex.emplace(peer.key, std::prev(g_Rely.peers.end()));
    return &peer;
}

void Acknowledged(uint32_t id, const char* address, int32_t port, const zrSocket* socket)
{
    auto found = g_Rely.pendingIndex.find(id);
    if (found == g_Rely.pendingIndex.end())
        return;
    const RelyDestination* to = found->second->to;
    if (to->port != port || !(to->socket == NetworkSocketRef::Of(socket)) || to->text != address)
        return;
    DropRecord(found->second);
}

// Overdue packets go again, each peer's oldest first, the peers with any
// overdue taking turns a packet each (from the one whose turn the last step
// did not reach), so that one peer's many do not hold back another's: as
// many as the step's budget holds, and the first whatever its size. Each
// goes to its peer's tail with its new sending time, so a peer's turns end
// at its first packet not overdue. One whose resend fails is given up.
void ResendOverdue(int64_t now)
{
    const int64_t resendPeriod = int64_t(double(g_Rely.resendTime) * 1e6);
    auto overdue = [&](const RelyDestination& to)
    { return !to.pending.empty() && now - to.pending.front().lastSent > resendPeriod; };
    std::vector<RelyDestination*> due;
    size_t start = 0;
    for (RelyDestination& to : g_Rely.destinations)
    {
        if (!overdue(to))
            continue;
        if (to.serial < g_Rely.resendFrom)
            ++start;
        due.push_back(&to);
    }
    std::rotate(due.begin(), due.begin() + std::ptrdiff_t(start < due.size() ? start : 0), due.end());
    int64_t budget = kResendBudget;
    bool first = true;
    size_t turn = 0;
    while (!due.empty())
    {
        if (turn >= due.size())
            turn = 0;
        RelyDestination* to = due[turn];
        const PendingList::iterator record = to->pending.begin();
        const int64_t size = int64_t(record->datagram.size());
        if (!first && size > budget)
        {
            g_Rely.resendFrom = to->serial;
            return;
        }
        budget -= size;
        first = false;
        const int64_t sent = SendRecord(*record);
        if (sent < 0)
        {
            if (!to->resendFailedLogged)
                g_pMainLog->Output("RELY: resending packet %u to %s:%d failed (%lld); it is given up\n",
                                   unsigned(record->id), to->text.c_str(), to->port, static_cast<long long>(sent));
            to->resendFailedLogged = true;
            if (DropRecord(record))
            {
                due.erase(due.begin() + std::ptrdiff_t(turn));
                continue;
            }
        }
        else
        {
            to->resendFailedLogged = false;
            record->lastSent = now;
            to->pending.splice(to->pending.end(), to->pending, record);
        }
        if (overdue(*to))
            ++turn;
        else
            due.erase(due.begin() + std::ptrdiff_t(turn));
    }
}

} // namespace

int32_t Rely_SendReliable(zrSocket* socket, const char* address, int32_t port, const uint8_t* bytes,
                          int32_t length)
{
    if (socket == nullptr || length < 0)
        return -1;
    // A packet that no datagram carries could never go: refused before it
    // takes an id or a place.
    if (length > kRelyMaxDatagram - kRelyHeaderSize)
    {
        if (!socket->m_relyTooLargeLogged)
            g_pMainLog->Output("RELY: a packet of %d bytes does not fit one datagram (%d bytes with its header "
                               "at most); the send is refused\n",
                               length, kRelyMaxDatagram);
        socket->m_relyTooLargeLogged = true;
        return -1;
    }
    // Looked up once: the packet's resends go to the address found now (a
    // lookup could hold the step for the resolver's time-out), and one that
    // cannot be found is refused.
    SocketAddress to;
    if (!Socket_LookupHost(address != nullptr ? address : "", &to))
        return g_NetworkSettings.lastLookupCode < 0 ? g_NetworkSettings.lastLookupCode : -1;
    to.port = uint16_t(port);
    char text[64];
    if (!to.ToText(text, sizeof text))
        return -1;
    std::string key = PeerKey(text, port, socket);
    auto found = g_Rely.destinationIndex.find(key);
    RelyDestination* known = found != g_Rely.destinationIndex.end() ? &*found->second : nullptr;
    // A packet taken is kept until acknowledged, so one beyond the peer's
    // share is refused now rather than lost later.
    const size_t size = size_t(length) + kRelyHeaderSize;
    if (!Admit(known, text, port, Cost(size)))
        return -1;
    RelyDestination& destination =
        TakeDestination(std::move(key), to, text, port, NetworkSocketRef::Of(socket));
    RelyPending& record = destination.pending.emplace_back();
    record.id = NextId();
    record.datagram = MakeDatagram(eRely_Data, record.id, bytes, size_t(length));
    record.to = &destination;
    record.lastSent = Timing_Time();
    const PendingList::iterator at = std::prev(destination.pending.end());
    g_Rely.pendingIndex.emplace(record.id, at);
    ++g_Rely.pendingCount;
    g_Rely.pendingBytes += Cost(size);
    destination.bytes += Cost(size);
    const int64_t sent = SendRecord(record);
    // The game is told it failed: nothing of it is kept.
    if (sent < 0)
    {
        DropRecord(at);
        return int32_t(sent);
    }
    if (sent <= kRelyHeaderSize)
        return -4;
    return int32_t(sent - kRelyHeaderSize);
}

const uint8_t* Rely_FilterIncoming(zrSocket* socket, const uint8_t* datagram, int32_t length,
                                   const char* address, int32_t port, int32_t* payloadLength)
{
    *payloadLength = 0;
    const uint32_t type = length >= 8 ? datagram[4] : 0xFF;
    const int32_t needed = type == eRely_Plain ? 8 : kRelyHeaderSize;
    if (length < 8 || length < needed)
    {
        g_pMainLog->Output("RELY: malformed packet from %s:%d (too short).  discarding!\n", address, port);
        return nullptr;
    }
    const uint32_t crc = Network_ReadU32(datagram);
    if (CRC32_Buffer(datagram + 4, length - 4) != crc)
    {
        g_pMainLog->Output("RELY: crc on incoming packet from %s:%d does not match, discarding!\n", address,
                           port);
        return nullptr;
    }
    switch (type)
    {
    case eRely_Plain:
        *payloadLength = length - 8;
        return datagram + 8;
    case eRely_Data:
        if (Rely_RecordReceived(socket, address, port, Network_ReadU32(datagram + 8), crc) !=
            RelyArrival::New)
            return nullptr;
        *payloadLength = length - kRelyHeaderSize;
        return datagram + kRelyHeaderSize;
    case eRely_Acks:
        for (int32_t at = kRelyHeaderSize; at + 4 <= length; at += 4)
            Acknowledged(Network_ReadU32(datagram + at), address, port, socket);
        return nullptr;
    default:
        g_pMainLog->Output("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", address, port);
        return nullptr;
    }
}

RelyArrival Rely_RecordReceived(zrSocket* socket, const char* address, int32_t port, uint32_t id,
                                uint32_t crc)
{
    const int64_t now = Timing_Time();
    RelyPeer* peer = TakePeer(address, port, socket, now);
    if (peer == nullptr)
        return RelyArrival::NotTaken;
    const bool fresh = g_Rely.received.Record(peer->serial, id, crc, now);
    // A copy comes because its acknowledgement was lost, so it is
    // acknowledged again.
    QueueAck(socket, *peer, id);
    if (fresh)
        return RelyArrival::New;
    g_pMainLog->Output("Already received packet %d from %s:%d\n", int(id), address, port);
    return RelyArrival::Copy;
}

void Rely_Update()
{
    const int64_t now = Timing_Time();
    g_Rely.received.Forget(now);
    while (!g_Rely.peers.empty() && now - g_Rely.peers.front().lastHeard > kRelyRememberMicros)
        ForgetPeer(g_Rely.peers.begin());
    const int64_t ackPeriod = int64_t(double(g_Rely.ackTime) * 1e6);
    for (RelyPeer& peer : g_Rely.peers)
    {
        if (now - peer.lastAck > ackPeriod && Waiting(peer) > 0)
        {
            if (zrSocket* s = Network_SocketOf(peer.socket))
                SendPeerAcks(s, peer);
        }
    }
    ResendOverdue(now);
}

void Rely_SocketGone(const zrSocket* socket)
{
    const NetworkSocketRef gone = NetworkSocketRef::Of(socket);
    for (DestinationList::iterator to = g_Rely.destinations.begin(); to != g_Rely.destinations.end();)
    {
        const DestinationList::iterator next = std::next(to);
        // Its packets go with it; the last takes the peer out of the table.
        while (to->socket == gone && !DropRecord(to->pending.begin()))
        {
        }
        to = next;
    }
    // So do the ids it received and had not acknowledged yet: no socket is
    // left to acknowledge them (the ids stay among the received ones under
    // the peer's serial, which nothing takes again, until the horizon).
    for (PeerList::iterator peer = g_Rely.peers.begin(); peer != g_Rely.peers.end();)
    {
        const PeerList::iterator next = std::next(peer);
        if (peer->socket == gone)
            ForgetPeer(peer, false);
        peer = next;
    }
}

bool Rely_SetConfig(const char* name, const char* value)
{
    if (name == nullptr || value == nullptr)
        return false;
    // A number, whole, in the setting's range: anything else (a negative or
    // endless time, one whose conversion to microseconds would mean
    // nothing) leaves the setting as it was.
    char* end = nullptr;
    const double v = strtod(value, &end);
    const bool number = end != value && *end == '\0' && std::isfinite(v) && v >= 0.0;
    if (strcasecmp(name, "resend_time") == 0 && number && v <= 30.0)
    {
        g_Rely.resendTime = float(v);
        return true;
    }
    if (strcasecmp(name, "ack_send_time") == 0 && number && v <= 10.0)
    {
        g_Rely.ackTime = float(v);
        return true;
    }
    return false;
}

void Rely_Reset()
{
    g_Rely = RelyState();
}

int32_t Rely_PendingCount()
{
    return g_Rely.pendingCount;
}

int64_t Rely_PendingBytes()
{
    return g_Rely.pendingBytes;
}

int32_t Rely_PeerCount()
{
    return int32_t(g_Rely.peers.size());
}

int32_t Rely_RememberedCount()
{
    return int32_t(g_Rely.received.Count());
}
