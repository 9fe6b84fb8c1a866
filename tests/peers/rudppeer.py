#!/usr/bin/env python3
"""Reliable-UDP peers of the runner's tests and benchmarks, on the loopback
interface only: a sender that resends what is not acknowledged, many
senders on ports of their own, a lossy relay between two sockets of a
game, and a flood of acknowledgement packets. Driven one command a line on
standard input; what it sees goes to standard output, one line each. It
ends when its standard input closes, and after 600 seconds in any case.

The wire format: u32 CRC-32 of bytes 4 to the end (the runner's: the
standard table, preset 0xFFFFFFFF, no final inversion), u32 type (1 data,
2 acknowledgements), u32 packet id, then the payload or the acknowledged
ids (u32 each), all little-endian.

Commands:
  bind PORT                a UDP socket on 127.0.0.1:PORT (0: the kernel's
                           pick); prints "UDPPORT n". Its data packets are
                           resent every RESEND seconds until acknowledged.
  close                    closes that socket and forgets what it had not
                           got acknowledged (a sender that stops; a bind
                           of the same port after it is the sender started
                           over).
  resend SECONDS           the resend time (0.2 at first; 0 sends once).
  send PORT ID TEXT        one data packet with that id and the text as
                           its payload.
  sendrange PORT FIRST LAST TAG
                           ids FIRST to LAST, the payload of each
                           "TAG id"; prints "SENT n" once all went.
  many PORT COUNT TAG      COUNT sockets of their own ports each send one
                           data packet (id 1, payload "TAG k", k from 0)
                           and resend it until acknowledged; prints
                           "MANYSENT n" once all went.
  acks                     prints "ACKED n" (the ids acknowledged to the
                           bound socket so far), "UNACKED n" (its packets
                           still waiting) and "MANYACKED n" (the many
                           sockets whose packet was acknowledged).
  relay PORT LOSS SEED     a relay to the runner's socket at PORT: what
                           comes to its near side goes on from its far
                           side to PORT, and what comes back to the far
                           side goes to whoever last sent to the near
                           side; each datagram is lost with probability
                           LOSS (a seeded draw). Prints "RELAYPORT n".
  relaystats               prints "RELAYED passed lost".
  sink NAME PORT MODE       a receiving peer on 127.0.0.1:PORT (0: the
                           kernel's pick) that takes reliable data
                           packets, each payload a little-endian u32
                           number; MODE "ack" acknowledges what came at
                           once (up to 254 ids a packet, as the runner
                           does), "silent" never does. Prints "SINKPORT
                           NAME n".
                           A sink of a name in use is closed first,
                           unless it is gone and PORT is its port: then
                           it comes back on the socket it kept.
  unsink NAME              the peer has gone without a word: what comes
                           to its port finds nobody (it is read and
                           dropped, unanswered and uncounted), and the
                           sender hears nothing of it. Its port stays
                           bound, so that no other program on the
                           machine takes it meanwhile. "sink" on the
                           same port is the peer coming back; what it
                           got before is still counted.
  sinkstats NAME           prints "SINKED NAME distinct copies top": the
                           numbers it got (each once), the packets that
                           came again, and the highest number plus one
                           (0 when none came).
  ackflood PORT COUNT SIZE PERSEC
                           COUNT acknowledgement packets of SIZE bytes,
                           PERSEC a second, to the runner's PORT, of ids
                           that match nothing it sent (from 0xF0000000 up);
                           prints "ACKFLOODED n" once all went.
"""
import os
import random
import resource
import selectors
import socket
import struct
import sys
import threading
import time

from txpeer import crc, rely_packet, say

LOOPBACK = "127.0.0.1"
lock = threading.Lock()
state = {"resend": 0.2}
main_sock = {"sock": None}
# (socket, id) -> [datagram, port, last sent]
pending = {}
acked = set()
many_socks = []
many_acked = set()
relay = {"near": None, "far": None, "sender": None, "passed": 0, "lost": 0}
# name -> {"sock", "ack", "numbers", "copies", "ids"}
sinks = {}
selector = selectors.DefaultSelector()


def open_udp(port=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((LOOPBACK, port))
    s.setblocking(False)
    return s


def send_data(sock, port, pid, body):
    datagram = rely_packet(1, pid, body)
    with lock:
        pending[(sock, pid)] = [datagram, port, time.monotonic()]
    sock.sendto(datagram, (LOOPBACK, port))


def on_ack(sock, datagram):
    if len(datagram) < 12 or crc(datagram[4:]) != struct.unpack("<I", datagram[:4])[0]:
        return
    if datagram[4] != 2:
        return
    ids = struct.unpack("<%dI" % ((len(datagram) - 12) // 4), datagram[12:12 + (len(datagram) - 12) // 4 * 4])
    with lock:
        for pid in ids:
            if pending.pop((sock, pid), None) is None:
                continue
            if sock is main_sock["sock"]:
                acked.add(pid)
            else:
                many_acked.add(sock)


def on_relay_near(sock):
    data, source = sock.recvfrom(70000)
    relay["sender"] = source
    if relay["random"].random() < relay["loss"]:
        relay["lost"] += 1
    else:
        relay["passed"] += 1
        relay["far"].sendto(data, (LOOPBACK, relay["port"]))


def on_relay_far(sock):
    data, _ = sock.recvfrom(70000)
    if relay["sender"] is None:
        return
    if relay["random"].random() < relay["loss"]:
        relay["lost"] += 1
    else:
        relay["passed"] += 1
        relay["near"].sendto(data, relay["sender"])


def on_sink(name, sock):
    """Takes every datagram that waits, then acknowledges what came in
    packets of up to 254 ids, as the runner does."""
    to_ack = {}
    while True:
        try:
            datagram, source = sock.recvfrom(70000)
        except (BlockingIOError, ConnectionRefusedError):
            break
        if len(datagram) < 12 or crc(datagram[4:]) != struct.unpack("<I", datagram[:4])[0] or datagram[4] != 1:
            continue
        pid = struct.unpack("<I", datagram[8:12])[0]
        with lock:
            sink = sinks[name]
            if sink["gone"]:
                continue
            if pid in sink["ids"]:
                sink["copies"] += 1
            sink["ids"].add(pid)
            if len(datagram) >= 16:
                sink["numbers"].add(struct.unpack("<I", datagram[12:16])[0])
            if sink["ack"]:
                to_ack.setdefault(source, []).append(pid)
    for source, ids in to_ack.items():
        for first in range(0, len(ids), 254):
            part = ids[first:first + 254]
            with lock:
                sinks[name]["ackid"] += 1
                ackid = sinks[name]["ackid"]
            sock.sendto(rely_packet(2, ackid, struct.pack("<%dI" % len(part), *part)), source)


def close_sink(name):
    sink = sinks.get(name)
    if sink is None or sink["sock"] is None:
        return
    selector.unregister(sink["sock"])
    sink["sock"].close()
    sink["sock"] = None


def loop():
    last_resend = time.monotonic()
    while True:
        for key, _ in selector.select(timeout=0.02):
            sock = key.fileobj
            try:
                if isinstance(key.data, tuple):
                    on_sink(key.data[1], sock)
                elif key.data == "near":
                    on_relay_near(sock)
                elif key.data == "far":
                    on_relay_far(sock)
                else:
                    datagram, _ = sock.recvfrom(70000)
                    on_ack(sock, datagram)
            except (BlockingIOError, ConnectionRefusedError, OSError):
                pass
        now = time.monotonic()
        if state["resend"] > 0 and now - last_resend >= state["resend"] / 4:
            last_resend = now
            with lock:
                due = [(k, v) for k, v in pending.items() if now - v[2] >= state["resend"]]
            for (sock, _), record in due:
                try:
                    sock.sendto(record[0], (LOOPBACK, record[1]))
                except OSError:
                    pass
                record[2] = now


def watch(sock, data=None):
    selector.register(sock, selectors.EVENT_READ, data)


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    threading.Thread(target=loop, daemon=True).start()
    threading.Timer(600, lambda: os._exit(0)).start()
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        cmd = words[0]
        if cmd == "bind":
            s = open_udp(int(words[1]))
            main_sock["sock"] = s
            watch(s)
            say("UDPPORT %d" % s.getsockname()[1])
        elif cmd == "close":
            s = main_sock["sock"]
            main_sock["sock"] = None
            selector.unregister(s)
            with lock:
                for k in [k for k in pending if k[0] is s]:
                    del pending[k]
                acked.clear()
            s.close()
        elif cmd == "resend":
            state["resend"] = float(words[1])
        elif cmd == "send":
            send_data(main_sock["sock"], int(words[1]), int(words[2]), " ".join(words[3:]).encode())
        elif cmd == "sendrange":
            port, first, last, tag = int(words[1]), int(words[2]), int(words[3]), words[4]
            for n, pid in enumerate(range(first, last + 1)):
                send_data(main_sock["sock"], port, pid, ("%s %d" % (tag, pid)).encode())
                if n % 20 == 19:
                    time.sleep(0.002)  # within the runner's kernel buffer
            say("SENT %d" % (last - first + 1))
        elif cmd == "many":
            port, count, tag = int(words[1]), int(words[2]), words[3]
            for k in range(count):
                s = open_udp()
                many_socks.append(s)
                watch(s)
                send_data(s, port, 1, ("%s %d" % (tag, k)).encode())
                if k % 20 == 19:
                    time.sleep(0.002)
            say("MANYSENT %d" % count)
        elif cmd == "acks":
            with lock:
                unacked = sum(1 for k in pending if k[0] is main_sock["sock"])
                say("ACKED %d" % len(acked))
                say("UNACKED %d" % unacked)
                say("MANYACKED %d" % len(many_acked))
        elif cmd == "relay":
            relay["port"], relay["loss"] = int(words[1]), float(words[2])
            relay["random"] = random.Random(int(words[3]))
            relay["near"], relay["far"] = open_udp(), open_udp()
            for s in (relay["near"], relay["far"]):
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
            watch(relay["near"], "near")
            watch(relay["far"], "far")
            say("RELAYPORT %d" % relay["near"].getsockname()[1])
        elif cmd == "sink":
            name, port, mode = words[1], int(words[2]), words[3]
            kept = sinks.get(name, {}).get("sock")
            if kept is not None and sinks[name]["gone"] and port == kept.getsockname()[1]:
                with lock:
                    sinks[name]["gone"], sinks[name]["ack"] = False, mode == "ack"
                say("SINKPORT %s %d" % (name, port))
                continue
            close_sink(name)
            s = open_udp(port)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
            with lock:
                sink = sinks.setdefault(name, {"numbers": set(), "copies": 0, "ids": set(), "ackid": 0})
                sink["sock"], sink["ack"], sink["gone"] = s, mode == "ack", False
            watch(s, ("sink", name))
            say("SINKPORT %s %d" % (name, s.getsockname()[1]))
        elif cmd == "unsink":
            with lock:
                if words[1] in sinks:
                    sinks[words[1]]["gone"] = True
        elif cmd == "sinkstats":
            with lock:
                sink = sinks[words[1]]
                top = max(sink["numbers"]) + 1 if sink["numbers"] else 0
                say("SINKED %s %d %d %d" % (words[1], len(sink["numbers"]), sink["copies"], top))
        elif cmd == "relaystats":
            say("RELAYED %d %d" % (relay["passed"], relay["lost"]))
        elif cmd == "ackflood":
            port, count, size, per = int(words[1]), int(words[2]), int(words[3]), float(words[4])
            s = open_udp()
            ids = (size - 12) // 4
            start = time.monotonic()
            for n in range(count):
                body = struct.pack("<%dI" % ids, *range(0xF0000000 + n * ids, 0xF0000000 + (n + 1) * ids))
                s.sendto(rely_packet(2, 0xE0000000 + n, body), (LOOPBACK, port))
                wait = start + (n + 1) / per - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
            s.close()
            say("ACKFLOODED %d" % count)
        else:
            say("UNKNOWN %s" % cmd)


if __name__ == "__main__":
    main()
