#!/usr/bin/env python3
"""A peer of the runner's networking for its tests, on the loopback interface
only. It speaks the runner's packet framing (12-byte header 0xDEADC0DE, 12,
payload length), both sides of the connect handshake ("TX:Orveld-Connect",
the answer, the confirmation, "TX:BYE") and reliable UDP, and is driven one
command a line on standard input; what it sees goes to standard output, one
line each. It ends when its standard input closes, and after 300 seconds in
any case.

Commands (ids name connections in the order they were made, from 0):
  listen MODE FRAMING        a TCP server on 127.0.0.1; prints "PORT n".
                             MODE: greet (the server side of the handshake),
                             raw, badgreet (greeting whose last byte is not
                             zero), silent (never greets), badconfirm.
                             Each accepted connection prints "ACCEPT id" and,
                             with greet, "LOGIN id ok|bad".
  listen6 MODE FRAMING       the same on ::1.
  connect PORT MODE FRAMING [HOST]
                             a client to the runner; MODE: greet (the client
                             side of the handshake: "HANDSHAKE id ok|bad", or
                             "BYE id" on a farewell), raw, badanswer (answers
                             with a wrong third word). Prints "CONNECTED id".
  connectheld PORT           a raw client that reads nothing (the runner's
                             sends pile up) until "resume"; prints
                             "CONNECTED id".
  resume ID                  reads what came and what comes, checking the
                             framed packets of a counted stream: a payload
                             is a little-endian number counting from 0 and
                             then bytes 0x5A. The packet "end" (a zero
                             byte may follow) closes the
                             count with "CHECKED id n" (n good packets in
                             order); anything else gives "BAD id reason".
  flood PORT COUNT SIZE      COUNT raw clients that each send one framed
                             packet of SIZE bytes (the bytes 0 to 250 over
                             and over) at once; prints "FLOODMD5 hex" of the
                             payload, then "FLOODED n" once all went. They
                             are kept open until closemany.
  floodgreet PORT COUNT SIZE COUNT clients with the handshake that each
                             send one framed packet of SIZE bytes (as
                             flood) at once; prints "FLOODMD5 hex" and
                             "FLOODED n" as flood, and "CUT k" for the
                             clients whose connection the runner closed
                             before their packet went whole.
  floodsmall PORT COUNT N    COUNT clients with the handshake (so the
                             runner holds a header split between reads)
                             that each send N framed
                             packets of 4 bytes at once, the little-endian
                             numbers 0 to N-1 in order; prints
                             "FLOODEDSMALL n" once all went. They are kept
                             open until closemany.
  stream ID COUNT SIZE PER   COUNT framed packets of SIZE bytes (at least
                             4) on the connection, PER to a send: packet i
                             is the little-endian number i and then bytes
                             0x5A. Prints "STREAMED id" once all went.
  floodraw PORT COUNT N SIZE COUNT raw clients that each send N framed
                             packets of SIZE bytes at once (packet i holds
                             the byte i % 256 over and over); prints
                             "FLOODEDRAW n" once all went. Kept open until
                             closemany.
  floodannounce PORT COUNT SIZE [BYTES]
                             COUNT raw clients that each send only the
                             header of a packet of SIZE bytes (and the
                             first BYTES bytes of its payload); prints
                             "ANNOUNCED n". Kept open until closemany.
  connectmany PORT COUNT     COUNT clients with the handshake, kept open;
                             prints "MANY ok=a bye=b fail=c" once all ended
                             their handshake.
  closemany                  closes every connection connectmany made.
  idle PORT COUNT            COUNT clients that connect one after another
                             and never answer anything (kept until
                             closemany); prints "IDLE n" once all
                             connected and "IDLECLOSED n" once the runner
                             has closed every one.
  send ID HEX                the bytes as they are.
  sendsplit ID HEX N         the bytes in pieces of N, 10 ms apart.
  packet ID HEX              one framed packet.
  close ID                   closes the connection.
  FRAMING: framed (received bytes are reassembled into "PACKET id hex"
  lines), sum (the same, as "PACKETSUM id size md5" lines, for large
  packets) or raw ("DATA id hex" per read). A closed peer gives "CLOSED id".

  udp                        a UDP socket on 127.0.0.1; prints "UDPPORT n".
                             Datagrams print as "DGRAM port hex" or, once
                             rely is on, as "RDATA port id hex", "RACKS port
                             id,id,...", "RPLAIN port hex", "RBAD port".
  rely on|off                read datagrams as reliable UDP.
  autoack N                  answer every reliable packet with an
                             acknowledgement, dropping the first N of them
                             (lost on the way).
  dgram PORT HEX             a plain datagram to the runner's port.
  rsend PORT ID HEX          a reliable data packet with that id.
  racks PORT ID...           an acknowledgement packet (its own id 1000000+).
  rbad PORT HEX              a reliable data packet with a wrong CRC.
"""
import hashlib
import socket
import struct
import sys
import threading
import time
import zlib

GREETING = b"TX:Orveld-Connect\x00"
FAREWELL = b"TX:BYE"
# How long an answer of the runner is waited for: the tests' guard, which
# only ends a hang; a loaded machine may take many seconds to step the
# runner.
GUARD_SECONDS = 120
ANSWER1, ANSWER2 = 0x7C5E1A39, 0x2B90D46F
CONFIRM1, CONFIRM2 = 0x61E3B70C, 0x0F4D925A
MAGIC = 0xDEADC0DE

out_lock = threading.Lock()
conns = {}
conn_lock = threading.Lock()
many = []


def say(line):
    with out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def crc(data):
    # The runner's CRC-32: the standard table, preset 0xFFFFFFFF, no final inversion.
    return zlib.crc32(data) ^ 0xFFFFFFFF


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def new_id(sock):
    with conn_lock:
        cid = len(conns)
        conns[cid] = sock
    return cid


def reader(cid, sock, framing):
    pending = bytearray()
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            if framing == "raw":
                say("DATA %d %s" % (cid, chunk.hex()))
                continue
            pending += chunk
            while len(pending) >= 12:
                magic, size, length = struct.unpack("<III", pending[:12])
                if magic != MAGIC or size != 12:
                    say("DATA %d %s" % (cid, pending.hex()))
                    pending = bytearray()
                    break
                if len(pending) < 12 + length:
                    break
                payload = bytes(pending[12:12 + length])
                if framing == "sum":
                    say("PACKETSUM %d %d %s" % (cid, length, hashlib.md5(payload).hexdigest()))
                else:
                    say("PACKET %d %s" % (cid, payload.hex()))
                del pending[:12 + length]
    except OSError:
        pass
    say("CLOSED %d" % cid)


def serve_one(sock, mode, framing):
    cid = new_id(sock)
    say("ACCEPT %d" % cid)
    if mode in ("greet", "badgreet", "badconfirm"):
        sock.sendall(GREETING if mode != "badgreet" else GREETING[:-1] + b"!")
        answer = read_exact(sock, 16)
        ok = answer is not None and struct.unpack("<III", answer[:12]) == (ANSWER1, ANSWER2, 16)
        say("LOGIN %d %s" % (cid, "ok" if ok else "bad"))
        if ok:
            words = (CONFIRM1, CONFIRM2, 12) if mode != "badconfirm" else (CONFIRM1, CONFIRM2 ^ 1, 12)
            sock.sendall(struct.pack("<III", *words))
    reader(cid, sock, framing)


def listen(family, host, mode, framing):
    server = socket.socket(family, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((host, 0))
    server.listen(128)
    say("PORT %d" % server.getsockname()[1])

    def accept_loop():
        while True:
            sock, _ = server.accept()
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=serve_one, args=(sock, mode, framing), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()


def client_handshake(sock):
    """The client side: "ok", "bye" or "bad"."""
    first = read_exact(sock, 6)
    if first == FAREWELL:
        return "bye"
    rest = read_exact(sock, 12)
    if first is None or rest is None or first + rest != GREETING:
        return "bad"
    sock.sendall(struct.pack("<IIII", ANSWER1, ANSWER2, 16, 0))
    confirmation = read_exact(sock, 12)
    if confirmation is None or struct.unpack("<III", confirmation) != (CONFIRM1, CONFIRM2, 12):
        return "bad"
    return "ok"


def connect(port, mode, framing, host="127.0.0.1"):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.create_connection((host, port), timeout=GUARD_SECONDS) if family == socket.AF_INET else \
        socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    if family == socket.AF_INET6:
        sock.settimeout(GUARD_SECONDS)
        sock.connect((host, port))
    sock.settimeout(None)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    cid = new_id(sock)
    say("CONNECTED %d" % cid)
    if mode == "greet":
        result = client_handshake(sock)
        say(("BYE %d" % cid) if result == "bye" else ("HANDSHAKE %d %s" % (cid, result)))
    elif mode == "badanswer":
        read_exact(sock, 18)
        sock.sendall(struct.pack("<IIII", ANSWER1, ANSWER2, 17, 0))
    threading.Thread(target=reader, args=(cid, sock, framing), daemon=True).start()


held = {}


def connect_held(port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    # A small window, so that the runner's sends fill the kernel soon.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
    sock.settimeout(GUARD_SECONDS)
    sock.connect(("127.0.0.1", port))
    sock.settimeout(None)
    cid = new_id(sock)
    held[cid] = sock
    say("CONNECTED %d" % cid)


def check_counted(cid, sock):
    pending = bytearray()
    count = 0
    try:
        while True:
            chunk = sock.recv(1 << 20)
            if not chunk:
                say("BAD %d closed after %d packets" % (cid, count))
                return
            pending += chunk
            while len(pending) >= 12:
                magic, size, length = struct.unpack("<III", pending[:12])
                if magic != MAGIC or size != 12:
                    say("BAD %d no packet header after %d packets" % (cid, count))
                    return
                if len(pending) < 12 + length:
                    break
                payload = bytes(pending[12:12 + length])
                del pending[:12 + length]
                if payload.rstrip(b"\x00") == b"end":
                    say("CHECKED %d %d" % (cid, count))
                    return
                if len(payload) < 4 or struct.unpack("<I", payload[:4])[0] != count or \
                        payload[4:] != b"\x5a" * (len(payload) - 4):
                    say("BAD %d packet %d is not the next one whole" % (cid, count))
                    return
                count += 1
    except OSError as error:
        say("BAD %d %s" % (cid, error))


def send_from_many(port, count, data, greet=False):
    """COUNT clients (kept until closemany), raw or with the handshake, each
    send the bytes at once; the number of them whose connection closed
    before all went."""
    socks = []
    for _ in range(count):
        sock = socket.create_connection(("127.0.0.1", port), timeout=GUARD_SECONDS)
        if greet and client_handshake(sock) != "ok":
            say("HANDSHAKE FAILED")
            return 0
        sock.settimeout(None)
        socks.append(sock)
        many.append(sock)
    cut = []

    def send(sock):
        try:
            sock.sendall(data)
        except OSError:
            cut.append(sock)

    threads = [threading.Thread(target=send, args=(s,), daemon=True) for s in socks]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return len(cut)


def flood_greet(port, count, size):
    payload = (bytes(range(251)) * (size // 251 + 1))[:size]
    packet = struct.pack("<III", MAGIC, 12, size) + payload
    say("FLOODMD5 %s" % hashlib.md5(payload).hexdigest())
    cut = send_from_many(port, count, packet, greet=True)
    say("FLOODED %d" % count)
    say("CUT %d" % cut)


def flood(port, count, size):
    payload = (bytes(range(251)) * (size // 251 + 1))[:size]
    packet = struct.pack("<III", MAGIC, 12, size) + payload
    say("FLOODMD5 %s" % hashlib.md5(payload).hexdigest())
    send_from_many(port, count, packet)
    say("FLOODED %d" % count)


def flood_small(port, count, n):
    stream = b"".join(struct.pack("<IIII", MAGIC, 12, 4, i) for i in range(n))
    send_from_many(port, count, stream, greet=True)
    say("FLOODEDSMALL %d" % count)


def flood_raw(port, count, n, size):
    stream = b"".join(struct.pack("<III", MAGIC, 12, size) + bytes([i & 0xFF]) * size for i in range(n))
    send_from_many(port, count, stream)
    say("FLOODEDRAW %d" % count)


def flood_announce(port, count, size, some=0):
    send_from_many(port, count, struct.pack("<III", MAGIC, 12, size) + b"\x61" * some)
    say("ANNOUNCED %d" % count)


def stream(cid, count, size, per):
    filler = b"\x5a" * (size - 4)
    sock = conns[cid]
    for first in range(0, count, per):
        sock.sendall(b"".join(struct.pack("<IIII", MAGIC, 12, size, i) + filler
                              for i in range(first, min(first + per, count))))
    say("STREAMED %d" % cid)


def connect_many(port, count):
    results = {"ok": 0, "bye": 0, "bad": 0}
    lock = threading.Lock()

    def one():
        try:
            sock = socket.create_connection(("127.0.0.1", port), timeout=GUARD_SECONDS)
            result = client_handshake(sock)
            sock.settimeout(None)
        except OSError:
            sock, result = None, "bad"
        with lock:
            results[result] += 1
            if sock is not None:
                many.append(sock)

    threads = [threading.Thread(target=one, daemon=True) for _ in range(count)]
    for t in threads:
        t.start()
        time.sleep(0.005)
    for t in threads:
        t.join()
    say("MANY ok=%d bye=%d fail=%d" % (results["ok"], results["bye"], results["bad"]))


def idle(port, count):
    socks = []
    for _ in range(count):
        sock = socket.create_connection(("127.0.0.1", port), timeout=GUARD_SECONDS)
        sock.settimeout(None)
        socks.append(sock)
        many.append(sock)
    closed = [0]
    lock = threading.Lock()

    def watch(sock):
        try:
            while sock.recv(4096):
                pass
        except OSError:
            pass
        with lock:
            closed[0] += 1
            if closed[0] == count:
                say("IDLECLOSED %d" % count)

    for sock in socks:
        threading.Thread(target=watch, args=(sock,), daemon=True).start()
    say("IDLE %d" % count)


# ---- UDP ----------------------------------------------------------------------

udp = None
udp_state = {"rely": False, "autoack": False, "drop": 0, "ackid": 1000000}


def rely_packet(kind, pid, body):
    rest = struct.pack("<II", kind, pid) + body
    return struct.pack("<I", crc(rest)) + rest


def udp_reader():
    while True:
        data, (_, port) = udp.recvfrom(70000)
        if not udp_state["rely"]:
            say("DGRAM %d %s" % (port, data.hex()))
            continue
        if len(data) < 8 or struct.unpack("<I", data[:4])[0] != crc(data[4:]):
            say("RBAD %d" % port)
            continue
        kind = data[4]
        if kind == 0:
            say("RPLAIN %d %s" % (port, data[8:].hex()))
        elif kind == 1:
            pid = struct.unpack("<I", data[8:12])[0]
            say("RDATA %d %d %s" % (port, pid, data[12:].hex()))
            if udp_state["autoack"]:
                if udp_state["drop"] > 0:
                    udp_state["drop"] -= 1
                    say("LOSTACK %d %d" % (port, pid))
                else:
                    udp_state["ackid"] += 1
                    udp.sendto(rely_packet(2, udp_state["ackid"], struct.pack("<I", pid)), ("127.0.0.1", port))
        elif kind == 2:
            ids = struct.unpack("<%dI" % ((len(data) - 12) // 4), data[12:12 + (len(data) - 12) // 4 * 4])
            say("RACKS %d %s" % (port, ",".join(str(i) for i in ids)))


def main():
    global udp
    timer = threading.Timer(300, lambda: __import__("os")._exit(0))
    timer.daemon = True
    timer.start()
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        cmd = words[0]
        try:
            if cmd == "listen":
                listen(socket.AF_INET, "127.0.0.1", words[1], words[2])
            elif cmd == "listen6":
                listen(socket.AF_INET6, "::1", words[1], words[2])
            elif cmd == "connect":
                connect(int(words[1]), words[2], words[3], *(words[4:5]))
            elif cmd == "connectheld":
                connect_held(int(words[1]))
            elif cmd == "resume":
                cid = int(words[1])
                threading.Thread(target=check_counted, args=(cid, held.pop(cid)), daemon=True).start()
            elif cmd == "flood":
                threading.Thread(target=flood, args=(int(words[1]), int(words[2]), int(words[3])),
                                 daemon=True).start()
            elif cmd == "floodgreet":
                threading.Thread(target=flood_greet, args=(int(words[1]), int(words[2]), int(words[3])),
                                 daemon=True).start()
            elif cmd == "floodsmall":
                threading.Thread(target=flood_small, args=(int(words[1]), int(words[2]), int(words[3])),
                                 daemon=True).start()
            elif cmd == "floodraw":
                threading.Thread(target=flood_raw, args=tuple(int(w) for w in words[1:5]), daemon=True).start()
            elif cmd == "floodannounce":
                threading.Thread(target=flood_announce, args=tuple(int(w) for w in words[1:5]),
                                 daemon=True).start()
            elif cmd == "stream":
                threading.Thread(target=stream, args=tuple(int(w) for w in words[1:5]), daemon=True).start()
            elif cmd == "connectmany":
                threading.Thread(target=connect_many, args=(int(words[1]), int(words[2])), daemon=True).start()
            elif cmd == "idle":
                threading.Thread(target=idle, args=(int(words[1]), int(words[2])), daemon=True).start()
            elif cmd == "closemany":
                while many:
                    many.pop().close()
                say("CLOSEDMANY")
            elif cmd == "send":
                conns[int(words[1])].sendall(bytes.fromhex(words[2]))
            elif cmd == "sendsplit":
                data, n = bytes.fromhex(words[2]), int(words[3])
                for i in range(0, len(data), n):
                    conns[int(words[1])].sendall(data[i:i + n])
                    time.sleep(0.01)
                say("SENT %s" % words[1])
            elif cmd == "packet":
                body = bytes.fromhex(words[2]) if len(words) > 2 else b""
                conns[int(words[1])].sendall(struct.pack("<III", MAGIC, 12, len(body)) + body)
            elif cmd == "close":
                sock = conns[int(words[1])]
                sock.shutdown(socket.SHUT_RDWR)
                sock.close()
            elif cmd == "udp":
                udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                udp.bind(("127.0.0.1", 0))
                say("UDPPORT %d" % udp.getsockname()[1])
                threading.Thread(target=udp_reader, daemon=True).start()
            elif cmd == "rely":
                udp_state["rely"] = words[1] == "on"
            elif cmd == "autoack":
                udp_state["autoack"] = True
                udp_state["drop"] = int(words[1])
            elif cmd == "dgram":
                udp.sendto(bytes.fromhex(words[2]) if len(words) > 2 else b"", ("127.0.0.1", int(words[1])))
            elif cmd == "rsend":
                packet = rely_packet(1, int(words[2]), bytes.fromhex(words[3]) if len(words) > 3 else b"")
                udp.sendto(packet, ("127.0.0.1", int(words[1])))
            elif cmd == "racks":
                udp_state["ackid"] += 1
                body = b"".join(struct.pack("<I", int(w)) for w in words[2:])
                udp.sendto(rely_packet(2, udp_state["ackid"], body), ("127.0.0.1", int(words[1])))
            elif cmd == "rbad":
                packet = bytearray(rely_packet(1, 77, bytes.fromhex(words[2])))
                packet[0] ^= 0xFF
                udp.sendto(bytes(packet), ("127.0.0.1", int(words[1])))
            say("OK %s" % cmd)
        except Exception as error:  # a test reads the failure from the output
            say("ERROR %s %s" % (cmd, error))


if __name__ == "__main__":
    main()
