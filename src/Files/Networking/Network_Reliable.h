// Reliable UDP: a client UDP socket switched on with network_set_config
// option 2 sends its framed datagrams (network_send_udp) with a header of a
// CRC and a packet id; the receiver acknowledges the ids it has seen, and
// the sender resends every packet until it is acknowledged. Copies are
// dropped; packets reach the game in the order they arrive.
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
// The sender's one id counter serves all its packets and peers, so a
// peer's ids have gaps and say nothing about which came; what bounds the
// copies a receiver can get is time (a sender resends every resend time,
// at most 30 s). So each received id is remembered with the CRC of its
// datagram for four times that after it last came (a copy renews it), and
// a peer silent that long is forgotten. A copy is the same datagram byte
// for byte: the same id with another CRC is a new packet (a sender that
// started over on its port). Where a bound must forget early (more
// arrivals than it holds, or a full peer table) it forgets, so a rare late
// copy reaches the game again; it never takes a packet for a copy that it
// did not see.
//
// What the game sends waits for its acknowledgement by peer (the address,
// port and socket it goes to): a peer that stops acknowledging (gone
// without a word, as a crashed client or a lost link is) fills only its own
// share, and only sends to it are refused, until it acknowledges again.
// The destination is looked up once, when the game sends; a send refused
// or failed is not kept, and one that went is resent until acknowledged
// unless a resend of it fails.
//
// Main thread only, under "SocketMutex".
//
// Each id received from a peer is remembered with its datagram's CRC for
// 120 s after it last came (a copy renews it; the same id with another CRC
// is a sender started over), for at most 524,288 arrivals. What the game
// sends waits for its acknowledgement: all peers together hold at most
// 64 MiB (each packet counted with its datagram and 128 bytes), of which a
// peer may hold no more than is still free, so the peer holding the most is
// the first refused.
#pragma once

#include <cstdint>

struct zrSocket;

enum RelyPacketType : uint32_t
{
    eRely_Plain = 0,
    eRely_Data = 1,
    eRely_Acks = 2,
};

// What became of a received data packet.
enum class RelyArrival
{
    New,     // delivered and acknowledged
    Copy,    // came before: acknowledged again, not delivered
    NotTaken // the peer table is full of peers still sending: neither
             // delivered nor acknowledged, so its sender sends it again
};

// Peers remembered at once. When the table is full, a new peer takes the
// place of the one silent longest, if that one has been silent for longer
// than the longest resend time.
constexpr int32_t kRelyMaxPeers = 1024;
// Packets waiting for their acknowledgement from one peer; a send to it
// beyond them is refused.
constexpr int32_t kRelyPeerPending = 4096;
// The memory waiting packets may hold, all peers together, each packet
// counted with its datagram and kRelyRecordOverhead. A peer may hold no
// more than what is still free of it, so the peer holding the most is the
// first whose sends are refused and every peer keeps a share.
constexpr int64_t kRelyMaxPendingBytes = int64_t(64) << 20;
constexpr int64_t kRelyRecordOverhead = 128;
// The largest datagram IPv4 carries (65,535 bytes less the IP and UDP
// headers): a reliable packet must fit one with its 12-byte header.
constexpr int32_t kRelyMaxDatagram = 65507;
// How long a received id is remembered after it last came, and a silent
// peer kept: four times the longest resend time (30 s).
constexpr int64_t kRelyRememberMicros = 120 * 1000000LL;

// A reliable data packet of the first length bytes to the address, looked
// up here once and kept with the packet: the payload bytes sent (-4 when
// the send reported 12 bytes or fewer), kept until acknowledged; or a
// negative value, and nothing is kept: -1 when the packet does not fit one
// datagram or its peer has no room left (nothing is sent), the lookup's
// code when the address cannot be had, the platform's when the send
// failed.
int32_t Rely_SendReliable(zrSocket* socket, const char* address, int32_t port, const uint8_t* bytes,
                          int32_t length);
// The payload of an incoming datagram to deliver (within the datagram), or
// null.
const uint8_t* Rely_FilterIncoming(zrSocket* socket, const uint8_t* datagram, int32_t length,
                                   const char* address, int32_t port, int32_t* payloadLength);
// Records a data packet's id and the CRC of its datagram as received from
// its peer and queues its acknowledgement (unless it is not taken).
RelyArrival Rely_RecordReceived(zrSocket* socket, const char* address, int32_t port, uint32_t id,
                                uint32_t crc);
// Once a step: forgets what is past the horizon, sends the
// acknowledgements that are due, then resends overdue packets, each peer's
// oldest first and the peers taking turns (at least one packet, and as
// many as 64 KiB a step hold). A resend that fails gives its packet up.
void Rely_Update();
// The socket is gone: its pending packets and the ids it received and had
// not acknowledged go with it. (Whatever is left for later names its socket
// by slot and serial and is never carried out through another socket.)
void Rely_SocketGone(const zrSocket* socket);
// "resend_time" (0 to 30 seconds) or "ack_send_time" (0 to 10); false,
// and the setting stays, when the name is not one of them or the value is
// not a number in its range.
bool Rely_SetConfig(const char* name, const char* value);
// Forgets every peer and pending packet and puts the settings back.
void Rely_Reset();
// Pending packets and the memory they count, peers and remembered ids
// (tests).
int32_t Rely_PendingCount();
int64_t Rely_PendingBytes();
int32_t Rely_PeerCount();
int32_t Rely_RememberedCount();
