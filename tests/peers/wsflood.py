#!/usr/bin/python3
"""A WebSocket server that floods its one client with frames, for the
runner's WebSocket client tests and benchmarks, on the loopback interface
only. It writes the frames itself (no websockets package), so that they go
out as fast as the kernel takes them, and reads what the client sends
meanwhile.

  wsflood.py KIND COUNT SECONDS [--tls CERT KEY] [--quiet SECONDS]
      Prints "PORT n" and serves the first client that connects. After the
      opening handshake (and the quiet time, when given: nothing is sent for
      that long) it prints "FLOODING", sends KIND frames until COUNT
      of them have gone or SECONDS have passed (whichever comes first),
      prints "FLOODED n" with the frames sent, then sends one binary
      message, "after the flood", and prints "SENT". KIND is one of:
        ping       pings, each with its number (4 bytes, big-endian) as
                   payload; once the pong with the last ping's number has
                   come, prints "LASTPONG n" with the count of pongs the
                   client sent ("LASTPONG missing n" when none came within
                   60 seconds of the end of the flood)
        pong       pongs that no ping asked for, without payload
        fragments  one binary message of 1-byte fragments (byte i is
                   i % 251; the last fragment is final)
        packets    binary messages, each one framed packet (the runner's
                   12-byte header) of 65,536 bytes: packet i is the
                   little-endian number i and then bytes 0x5A (a download)
      When the client closes, prints "CLOSED pongs n" with the count of
      pongs it sent.

It ends after 300 seconds, or when its standard input closes.
"""
import base64
import hashlib
import os
import select
import socket
import ssl
import struct
import sys
import threading
import time

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
# How long an answer of the runner is waited for: the tests' guard, which
# only ends a hang; a loaded machine may take many seconds to step the
# runner.
GUARD_SECONDS = 120
AFTER = b"after the flood"
BATCH = 4096  # frames built at a time
PACKET = 65536  # the payload of a packets flood's packet
PACKET_BATCH = 16  # its frames built at a time


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def frame(first, payload):
    n = len(payload)
    if n <= 125:
        return bytes([first, n]) + payload
    if n <= 65535:
        return bytes([first, 126]) + struct.pack(">H", n) + payload
    return bytes([first, 127]) + struct.pack(">Q", n) + payload


def batches(kind, count):
    """(bytes, frames) of at most BATCH frames each, count frames in all;
    the fragments' last one is final."""
    sent = 0
    while sent < count:
        n = min(PACKET_BATCH if kind == "packets" else BATCH, count - sent)
        if kind == "packets":
            filler = b"\x5a" * (PACKET - 4)
            data = b"".join(frame(0x82, struct.pack("<IIII", 0xDEADC0DE, 12, PACKET, sent + i) + filler)
                            for i in range(n))
        elif kind == "ping":
            data = b"".join(b"\x89\x04" + struct.pack(">I", sent + i) for i in range(n))
        elif kind == "pong":
            data = b"\x8a\x00" * n
        else:
            data = b"".join(bytes([0x00 if sent + i else 0x02, 1, (sent + i) % 251]) for i in range(n))
        yield data, n
        sent += n


def handshake(conn):
    request = b""
    while b"\r\n\r\n" not in request:
        piece = conn.recv(4096)
        if not piece:
            raise EOFError
        request += piece
    key = b""
    for line in request.split(b"\r\n"):
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"sec-websocket-key":
            key = value.strip()
    accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
    conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")


class Client:
    """The connection, written and read by one thread without blocking."""

    def __init__(self, conn):
        conn.setblocking(False)
        self.conn = conn
        self.incoming = bytearray()
        self.pongs = 0
        self.last_pong = None
        self.closed = False

    def wait(self, writing, timeout):
        """Reads what came; true when the connection takes more bytes."""
        pending = isinstance(self.conn, ssl.SSLSocket) and self.conn.pending() > 0
        readable, writable, _ = select.select([self.conn], [self.conn] if writing else [], [],
                                              0 if pending else timeout)
        if readable or pending:
            self.read()
        return bool(writable)

    def read(self):
        try:
            data = self.conn.recv(65536)
        except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError):
            return
        except OSError:
            data = b""
        if not data:
            self.closed = True
            return
        self.incoming += data
        self.parse()

    def parse(self):
        while len(self.incoming) >= 2:
            b = self.incoming
            n = b[1] & 0x7F
            at = 2
            if n == 126:
                if len(b) < 4:
                    return
                n = struct.unpack(">H", bytes(b[2:4]))[0]
                at = 4
            elif n == 127:
                if len(b) < 10:
                    return
                n = struct.unpack(">Q", bytes(b[2:10]))[0]
                at = 10
            masked = b[1] & 0x80
            key = bytes(b[at:at + 4]) if masked else b"\0\0\0\0"
            at += 4 if masked else 0
            if len(b) < at + n:
                return
            payload = bytes(x ^ key[i & 3] for i, x in enumerate(b[at:at + n]))
            opcode = b[0] & 0x0F
            del self.incoming[:at + n]
            if opcode == 10:
                self.pongs += 1
                self.last_pong = payload
            elif opcode == 8:
                self.closed = True

    def send(self, data):
        view = memoryview(data)
        while view and not self.closed:
            if not self.wait(True, 1.0):
                continue
            try:
                sent = self.conn.send(view[:16384])
            except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError):
                continue
            except OSError:
                self.closed = True
                return
            view = view[sent:]


def serve(kind, count, seconds, tls, quiet):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    say("PORT %d" % listener.getsockname()[1])
    conn, _ = listener.accept()
    listener.close()
    conn.settimeout(GUARD_SECONDS)
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls[0], tls[1])
        conn = context.wrap_socket(conn, server_side=True)
    handshake(conn)
    client = Client(conn)
    until = time.monotonic() + quiet
    while time.monotonic() < until and not client.closed:
        client.wait(False, 0.05)
    say("FLOODING")
    deadline = time.monotonic() + seconds
    sent = 0
    for data, n in batches(kind, count):
        if time.monotonic() >= deadline or client.closed:
            break
        client.send(data)
        sent += n
    if kind == "fragments":
        client.send(frame(0x80, bytes([sent % 251])))
        sent += 1
    say("FLOODED %d" % sent)
    client.send(frame(0x82, AFTER))
    say("SENT")
    if kind == "ping" and sent > 0:
        last = struct.pack(">I", sent - 1)
        until = time.monotonic() + GUARD_SECONDS
        while client.last_pong != last and not client.closed and time.monotonic() < until:
            client.wait(False, 0.05)
        if client.last_pong == last:
            say("LASTPONG %d" % client.pongs)
        else:
            say("LASTPONG missing %d" % client.pongs)
    while not client.closed:
        client.wait(False, 0.5)
    say("CLOSED pongs %d" % client.pongs)


def main():
    timer = threading.Timer(300, lambda: os._exit(0))
    timer.daemon = True
    timer.start()
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    args = sys.argv[1:]
    tls = None
    if "--tls" in args:
        i = args.index("--tls")
        tls = (args[i + 1], args[i + 2])
        del args[i:i + 3]
    quiet = 0.0
    if "--quiet" in args:
        i = args.index("--quiet")
        quiet = float(args[i + 1])
        del args[i:i + 2]
    kind, count, seconds = args[0], int(args[1]), float(args[2])
    if kind not in ("ping", "pong", "fragments", "packets"):
        sys.exit("unknown kind " + kind)
    serve(kind, count, seconds, tls, quiet)


if __name__ == "__main__":
    main()
