// Reliable UDP: a client UDP socket switched on with network_set_config
// option 2 sends its framed datagrams (network_send_udp) with a header of a
// CRC and a packet id; the receiver acknowledges the ids it has seen, and
// the sender resends every packet until it is acknowledged. Duplicates are
// dropped, however late they come; packets reach the game in the order they
// arrive.
//
// Datagram (little-endian): u32 CRC-32 of bytes 4 to the end, u32 type
// (0 data without id, 1 reliable data, 2 acknowledgements), then for type 1
// the id and the payload, for type 2 the packet's own id and the
// acknowledged ids, for type 0 the payload from byte 8.
//
// Acknowledgement packets are neither acknowledged nor resent; a resent
// packet that arrives again is acknowledged again (so a lost
// acknowledgement costs one resend), and an acknowledgement counts only
// from the peer the packet went to.
//
// Main thread only, under "SocketMutex".
#pragma once

#include <cstdint>

struct zrSocket;

enum RelyPacketType : uint32_t
{
    eRely_Plain = 0,
    eRely_Data = 1,
    eRely_Acks = 2,
};

// At most this many peers and unacknowledged packets are remembered; the
// oldest go first.
constexpr int32_t kRelyMaxPeers = 1024;
constexpr int32_t kRelyMaxPending = 4096;

// A reliable data packet of the first length bytes: the payload bytes sent,
// -4 when the send reported 12 bytes or fewer, or a negative code.
int32_t Rely_SendReliable(zrSocket* socket, const char* address, int32_t port, const uint8_t* bytes,
                          int32_t length);
// The payload of an incoming datagram to deliver (within the datagram), or
// null.
const uint8_t* Rely_FilterIncoming(zrSocket* socket, const uint8_t* datagram, int32_t length,
                                   const char* address, int32_t port, int32_t* payloadLength);
// Remembers an id as received from its peer and queues its
// acknowledgement; false when it had come before (a duplicate). Every id a
// peer sent is remembered (in a window of 8 KB a peer), however late its
// copy comes.
bool Rely_RecordReceived(zrSocket* socket, const char* address, int32_t port, uint32_t id);
// Once a step: acknowledgements that are due, then at most one resend.
void Rely_Update();
// "resend_time" (at most 30 seconds) or "ack_send_time" (at most 10);
// false when the name or the value is not accepted.
bool Rely_SetConfig(const char* name, const char* value);
// Forgets every peer and pending packet and puts the settings back.
void Rely_Reset();
// Pending packets and peers (tests).
int32_t Rely_PendingCount();
int32_t Rely_PeerCount();
