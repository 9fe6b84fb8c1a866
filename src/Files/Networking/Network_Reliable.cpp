#include "Files/Networking/Network_Reliable.h"

#include "Files/Networking/Network_Main.h"
#include "Files/Networking/Network_Platform.h"
#include "Files/Networking/Network_Socket.h"
#include "Files/Support/Support_CRC32.h"
#include "Files/Support/Support_Console.h"
#include "Platform/Clock/Clock.h"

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
    int32_t socket = -1;
    uint32_t serial = 0; // names its ids among the received ones
    uint32_t ring[kRingSize] = {};
    uint8_t start = 0; // ids from start to end are received and not yet acknowledged
    uint8_t end = 0;
    int64_t lastAck = 0;
    int64_t lastHeard = 0; // its latest data packet
};

struct RelyPending
{
    uint32_t id = 0;
    std::vector<uint8_t> datagram; // the whole datagram, header included
    std::string address;           // as the game named it
    std::string peer;              // its numeric form, which acknowledgements come from
    int32_t port = 0;
    int32_t socket = -1;
    int64_t lastSent = 0;
};

using PeerList = std::list<RelyPeer>;
using PendingList = std::list<RelyPending>;

struct RelyState
{
    PeerList peers; // the one silent longest first
    std::unordered_map<std::string, PeerList::iterator> peerIndex;
    uint32_t nextSerial = 0;
    ReceivedIds received;
    PendingList pending; // in order of last sending
    std::unordered_map<uint32_t, PendingList::iterator> pendingIndex;
    uint32_t nextId = 1;
    float resendTime = 3.0f;
    float ackTime = 1.0f;
    // A refusal is logged once until a send, or a new peer, is taken again.
    bool sendRefusedLogged = false;
    bool peerRefusedLogged = false;
};

RelyState g_Rely;

int32_t Waiting(const RelyPeer& p)
{
    return (int32_t(p.end) - int32_t(p.start) + kRingSize) % kRingSize;
}

zrSocket* SocketOf(int32_t index)
{
    const NetworkSlot* slot = Network_Slot(index);
    return slot != nullptr && slot->inUse ? slot->socket : nullptr;
}

std::string PeerKey(const char* address, int32_t port, int32_t socket)
{
    return std::string(address) + '|' + std::to_string(port) + '|' + std::to_string(socket);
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
void ForgetPeer(PeerList::iterator peer)
{
    if (zrSocket* s = SocketOf(peer->socket))
        SendPeerAcks(s, *peer);
    g_Rely.peerIndex.erase(peer->key);
    g_Rely.peers.erase(peer);
}

// The peer's record, made when it is new; null when the table is full of
// peers that may still be sending.
RelyPeer* TakePeer(const char* address, int32_t port, int32_t socket, int64_t now)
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
    peer.socket = socket;
    peer.serial = ++g_Rely.nextSerial;
    peer.lastAck = now;
    peer.lastHeard = now;
    g_Rely.peerIndex.emplace(peer.key, std::prev(g_Rely.peers.end()));
    return &peer;
}

void Acknowledged(uint32_t id, const char* address, int32_t port, int32_t socket)
{
    auto found = g_Rely.pendingIndex.find(id);
    if (found == g_Rely.pendingIndex.end())
        return;
    const RelyPending& record = *found->second;
    if (record.port != port || record.socket != socket || record.peer != address)
        return;
    g_Rely.pending.erase(found->second);
    g_Rely.pendingIndex.erase(found);
}

} // namespace

int32_t Rely_SendReliable(zrSocket* socket, const char* address, int32_t port, const uint8_t* bytes,
                          int32_t length)
{
    if (socket == nullptr || length < 0)
        return -1;
    RelyPending record;
    record.address = address != nullptr ? address : "";
    record.port = port;
    // A packet taken is kept until acknowledged, so one beyond the list is
    // refused now rather than lost later.
    if (int32_t(g_Rely.pending.size()) >= kRelyMaxPending)
    {
        if (!g_Rely.sendRefusedLogged)
            g_pMainLog->Output("RELY: %d packets wait for their acknowledgement; a send to %s:%d is refused "
                               "until some are acknowledged\n",
                               kRelyMaxPending, record.address.c_str(), port);
        g_Rely.sendRefusedLogged = true;
        return -1;
    }
    g_Rely.sendRefusedLogged = false;
    record.id = NextId();
    record.datagram = MakeDatagram(eRely_Data, record.id, bytes, size_t(length));
    if (!Socket_ResolveText(record.address.c_str(), &record.peer))
        record.peer = record.address;
    record.socket = socket->m_id;
    const int64_t sent = SendBuffer(socket, record.address.c_str(), port, record.datagram);
    // A failed send stays pending: it goes again after the resend time.
    record.lastSent = Timing_Time();
    g_Rely.pending.push_back(std::move(record));
    g_Rely.pendingIndex.emplace(g_Rely.pending.back().id, std::prev(g_Rely.pending.end()));
    if (sent < 0)
        return int32_t(sent);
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
            Acknowledged(Network_ReadU32(datagram + at), address, port, socket->m_id);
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
    RelyPeer* peer = TakePeer(address, port, socket->m_id, now);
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
            if (zrSocket* s = SocketOf(peer.socket))
                SendPeerAcks(s, peer);
        }
    }
    // Overdue packets go again oldest first; each goes to the tail with
    // its new sending time, so the walk ends at the first one not overdue.
    // A send that fails is tried again after the resend time.
    const int64_t resendPeriod = int64_t(double(g_Rely.resendTime) * 1e6);
    int64_t budget = kResendBudget;
    bool first = true;
    while (!g_Rely.pending.empty())
    {
        const PendingList::iterator record = g_Rely.pending.begin();
        if (now - record->lastSent <= resendPeriod || (!first && int64_t(record->datagram.size()) > budget))
            break;
        budget -= int64_t(record->datagram.size());
        first = false;
        SendBuffer(SocketOf(record->socket), record->address.c_str(), record->port, record->datagram);
        record->lastSent = now;
        g_Rely.pending.splice(g_Rely.pending.end(), g_Rely.pending, record);
    }
}

void Rely_SocketGone(int32_t index)
{
    for (PendingList::iterator record = g_Rely.pending.begin(); record != g_Rely.pending.end();)
    {
        if (record->socket != index)
        {
            ++record;
            continue;
        }
        g_Rely.pendingIndex.erase(record->id);
        record = g_Rely.pending.erase(record);
    }
}

bool Rely_SetConfig(const char* name, const char* value)
{
    if (name == nullptr || value == nullptr)
        return false;
    const float v = float(strtod(value, nullptr));
    if (strcasecmp(name, "resend_time") == 0 && v <= 30.0f)
    {
        g_Rely.resendTime = v;
        return true;
    }
    if (strcasecmp(name, "ack_send_time") == 0 && v <= 10.0f)
    {
        g_Rely.ackTime = v;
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
    return int32_t(g_Rely.pending.size());
}

int32_t Rely_PeerCount()
{
    return int32_t(g_Rely.peers.size());
}

int32_t Rely_RememberedCount()
{
    return int32_t(g_Rely.received.Count());
}
