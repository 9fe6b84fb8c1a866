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
#include <list>
#include <string>
#include <strings.h>
#include <vector>

namespace
{

constexpr int32_t kRingSize = 255;
constexpr int32_t kRelyHeaderSize = 12;

// Every id received from a peer is remembered, so that no packet reaches
// the game twice however late its copy comes: ids below a floor count as
// received, and a window of kIdWindow ids from the floor up holds one bit
// per id. The floor rises over every run of received ids at its start.
// Ids come from the sender's one counter for all its packets and peers, so
// gaps that never fill are usual: an id beyond the window moves the floor
// up to make room, and the ids it passes over count as received from then
// on (a copy of one of them is taken for a duplicate). The memory is the
// window's, 8 KB a peer, whatever the ids a peer sends.
constexpr uint32_t kIdWindow = 1u << 16;
constexpr uint32_t kIdWords = kIdWindow / 64;
// Ids are u32 and wrap: they compare by their distance. An id below the
// floor by at most kIdBehind is a copy of one received; one further below
// cannot be (no sender keeps a packet that long), so the peer's counter has
// started over (a new run of the sender on the same port): its ids are
// taken afresh from there.
constexpr uint32_t kIdBehind = 1u << 20;

class ReceivedIds
{
public:
    // The first id from a peer: ids up to half a window before it (sent
    // earlier, still on their way) are still new.
    void Start(uint32_t id)
    {
        memset(m_bits, 0, sizeof m_bits);
        m_floor = (id & ~63u) - kIdWindow / 2;
        Set(id);
    }

    // True when the id is new (and now remembered), false for a duplicate.
    bool Record(uint32_t id)
    {
        const uint32_t ahead = id - m_floor;
        if (ahead >= kIdWindow && ahead < 0x80000000u)
        {
            // Beyond the window: the floor moves up so the id lies in its
            // last word.
            const uint32_t floor = (id & ~63u) - (kIdWindow - 64);
            if (floor - m_floor >= kIdWindow)
                memset(m_bits, 0, sizeof m_bits);
            else
                for (uint32_t at = m_floor; at != floor; at += 64)
                    Word(at) = 0;
            m_floor = floor;
        }
        else if (ahead >= kIdWindow)
        {
            if (m_floor - id <= kIdBehind)
                return false;
            Start(id);
            return true;
        }
        else if ((Word(id) >> (id & 63)) & 1)
        {
            return false;
        }
        Set(id);
        return true;
    }

private:
    uint64_t& Word(uint32_t id) { return m_bits[(id / 64) % kIdWords]; }

    void Set(uint32_t id)
    {
        Word(id) |= uint64_t(1) << (id & 63);
        for (uint32_t n = 0; n < kIdWords && Word(m_floor) == ~uint64_t(0); ++n)
        {
            Word(m_floor) = 0;
            m_floor += 64;
        }
    }

    uint32_t m_floor = 0; // a multiple of 64
    uint64_t m_bits[kIdWords] = {};
};

struct RelyPeer
{
    std::string address;
    int32_t port = 0;
    int32_t socket = -1;
    ReceivedIds received;
    uint32_t ring[kRingSize] = {};
    uint8_t start = 0; // ids from start to end are received and not yet acknowledged
    uint8_t end = 0;
    int64_t lastAck = 0;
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

struct RelyState
{
    std::deque<RelyPeer> peers;
    std::list<RelyPending> pending;
    uint32_t nextId = 1;
    float resendTime = 3.0f;
    float ackTime = 1.0f;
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
    const std::vector<uint8_t> d = MakeDatagram(eRely_Acks, g_Rely.nextId++, ids.data(), ids.size());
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

RelyPeer* FindPeer(const char* address, int32_t port, int32_t socket)
{
    for (RelyPeer& p : g_Rely.peers)
    {
        if (p.port == port && p.socket == socket && p.address == address)
            return &p;
    }
    return nullptr;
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

void AddPending(RelyPending&& record)
{
    if (int32_t(g_Rely.pending.size()) >= kRelyMaxPending)
    {
        g_pMainLog->Output("RELY: %d packets wait for acknowledgement, giving up on packet %u to %s:%d\n",
                           kRelyMaxPending, g_Rely.pending.front().id, g_Rely.pending.front().address.c_str(),
                           g_Rely.pending.front().port);
        g_Rely.pending.pop_front();
    }
    g_Rely.pending.push_back(std::move(record));
}

void Acknowledged(uint32_t id, const char* address, int32_t port, int32_t socket)
{
    for (auto it = g_Rely.pending.begin(); it != g_Rely.pending.end(); ++it)
    {
        if (it->id == id && it->port == port && it->socket == socket && it->peer == address)
        {
            g_Rely.pending.erase(it);
            return;
        }
    }
}

} // namespace

int32_t Rely_SendReliable(zrSocket* socket, const char* address, int32_t port, const uint8_t* bytes,
                          int32_t length)
{
    if (socket == nullptr || length < 0)
        return -1;
    RelyPending record;
    record.id = g_Rely.nextId++;
    record.datagram = MakeDatagram(eRely_Data, record.id, bytes, size_t(length));
    record.address = address != nullptr ? address : "";
    if (!Socket_ResolveText(record.address.c_str(), &record.peer))
        record.peer = record.address;
    record.port = port;
    record.socket = socket->m_id;
    const int64_t sent = SendBuffer(socket, record.address.c_str(), port, record.datagram);
    // A failed send stays pending: it goes again after the resend time.
    record.lastSent = Timing_Time();
    AddPending(std::move(record));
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
    if (CRC32_Buffer(datagram + 4, length - 4) != Network_ReadU32(datagram))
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
    {
        const uint32_t id = Network_ReadU32(datagram + 8);
        if (Rely_RecordReceived(socket, address, port, id))
        {
            *payloadLength = length - kRelyHeaderSize;
            return datagram + kRelyHeaderSize;
        }
        // A copy arrived again: its acknowledgement was lost, so it is
        // acknowledged again (and not delivered).
        if (RelyPeer* peer = FindPeer(address, port, socket->m_id))
            QueueAck(socket, *peer, id);
        return nullptr;
    }
    case eRely_Acks:
        for (int32_t at = kRelyHeaderSize; at + 4 <= length; at += 4)
            Acknowledged(Network_ReadU32(datagram + at), address, port, socket->m_id);
        return nullptr;
    default:
        g_pMainLog->Output("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", address, port);
        return nullptr;
    }
}

bool Rely_RecordReceived(zrSocket* socket, const char* address, int32_t port, uint32_t id)
{
    RelyPeer* peer = FindPeer(address, port, socket->m_id);
    if (peer == nullptr)
    {
        if (int32_t(g_Rely.peers.size()) >= kRelyMaxPeers)
            g_Rely.peers.pop_front();
        g_Rely.peers.emplace_back();
        peer = &g_Rely.peers.back();
        peer->address = address;
        peer->port = port;
        peer->socket = socket->m_id;
        peer->lastAck = Timing_Time();
        peer->received.Start(id);
    }
    else if (!peer->received.Record(id))
    {
        g_pMainLog->Output("Already received packet %d from %s:%d\n", int(id), address, port);
        return false;
    }
    QueueAck(socket, *peer, id);
    return true;
}

void Rely_Update()
{
    const int64_t now = Timing_Time();
    const int64_t ackPeriod = int64_t(double(g_Rely.ackTime) * 1e6);
    for (RelyPeer& peer : g_Rely.peers)
    {
        if (now - peer.lastAck > ackPeriod && Waiting(peer) > 0)
        {
            if (zrSocket* s = SocketOf(peer.socket))
                SendPeerAcks(s, peer);
        }
    }
    const int64_t resendPeriod = int64_t(double(g_Rely.resendTime) * 1e6);
    while (!g_Rely.pending.empty())
    {
        RelyPending& first = g_Rely.pending.front();
        if (now - first.lastSent <= resendPeriod)
            break;
        RelyPending record = std::move(first);
        g_Rely.pending.pop_front();
        const int64_t sent =
            SendBuffer(SocketOf(record.socket), record.address.c_str(), record.port, record.datagram);
        if (sent < 0)
            continue; // the socket is gone: the packet with it
        record.lastSent = now;
        const bool others = !g_Rely.pending.empty();
        g_Rely.pending.push_back(std::move(record));
        if (others)
            break;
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
