#!/usr/bin/python3
"""The WebSocket peer of the runner's network tests, over the websockets
package (Debian's python3-websockets), on the loopback interface only.

  wspeer.py server [--tls CERT KEY] [--host HOST]
      A WebSocket server; prints "PORT n". What it does depends on the path
      the client asks for:
        /echo       every message comes back as it came (binary or text)
        /tx         the server side of the runner's connect handshake, one
                    WebSocket message each, then every message comes back
        /fragments  after the first message: a binary message in three
                    fragments, then a text message
        /ping       a ping with a payload; "pong ok" or "pong missing" comes
                    back as a message once the answer came (or did not)
        /close      after the first message: a close frame with code 1000
        /slow       reads about 1 KB a second (after each message, a pause
                    of its size in KB seconds), so that what the client
                    sends backs up in its queue; nothing is printed
        /sum        each message prints "SUM /sum size md5" instead (for
                    large messages)
      Each message received prints "GOT path hex".

  wspeer.py client URL SCENARIO
      A client of the runner's WebSocket server; prints "OPEN" once
      connected and "GOT hex" for every message; the message "close" makes
      it close with code 1000.
        tx        the client side of the connect handshake, then one framed
                  packet, then messages until the runner closes
        raw       a binary message, a text message, a fragmented message and
                  a ping (prints "PONG ok"), then messages until closed
        sum       messages until closed, each printed as "SUM size md5"
        bench N   N framed packets of 64 bytes, each waiting for its echo;
                  prints "SECONDS s"
        closewith CODE
                  the message "hello", then the closing handshake with the
                  status code; prints "CLOSECODE n" with the code of the
                  server's answering close (1006 when none came before the
                  connection ended)

  wspeer.py flood PORT PINGS FRAGMENTS [SECONDS]
      A client of the runner's WebSocket server on 127.0.0.1:PORT written by
      hand over a plain socket (the upgrade, then masked frames as fast as
      the runner takes them): PINGS pings, each carrying its number (4 bytes
      little-endian) and followed by an empty pong (with SECONDS: pings and
      pongs for that many seconds instead), then the message "after the
      pings", a message of FRAGMENTS bytes sent as 1-byte fragments (byte i
      is i % 251), and the message "after the fragments". Prints "FLOODED
      n" once all went (n pings). It reads what the runner sends meanwhile:
      the pongs are counted, each message prints "GOT hex" (its first 32
      bytes) and the message "report" prints "PONGS n LAST k" (the pongs so
      far and the number the last one carried, -1 when none came) and is
      answered with the message "bye".

  wspeer.py pair N
      Python alone: a server that echoes and a client that sends N
      messages of 64 bytes, each waiting for its echo; prints "SECONDS s".

It ends after 300 seconds in any case.
"""
import asyncio
import hashlib
import os
import socket
import ssl
import struct
import sys
import threading
import time

import websockets

GREETING = b"TX:Orveld-Connect\x00"
ANSWER = struct.pack("<IIII", 0x7C5E1A39, 0x2B90D46F, 16, 0)
CONFIRM = struct.pack("<III", 0x61E3B70C, 0x0F4D925A, 12)
# How long an answer of the runner (a pong, a close) is waited for: the
# tests' guard, which only ends a hang; a loaded machine may take many
# seconds to step the runner.
GUARD_SECONDS = 120


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def as_bytes(message):
    return message.encode() if isinstance(message, str) else message


def framed(payload):
    return struct.pack("<III", 0xDEADC0DE, 12, len(payload)) + payload


async def echo_rounds(ws, count):
    """Sends a framed 64-byte packet and waits for its echo, count times."""
    payload = framed(bytes(64))
    start = time.perf_counter()
    for _ in range(count):
        await ws.send(payload)
        await ws.recv()
    say("SECONDS %f" % (time.perf_counter() - start))


async def handler(ws, path):
    try:
        if path == "/tx":
            await ws.send(GREETING)
            answer = await ws.recv()
            if as_bytes(answer)[:12] != ANSWER[:12]:
                say("LOGIN bad")
                return
            say("LOGIN ok")
            await ws.send(CONFIRM)
        if path == "/ping":
            waiter = await ws.ping(b"are you there")
            try:
                await asyncio.wait_for(waiter, GUARD_SECONDS)
                await ws.send(b"pong ok")
            except asyncio.TimeoutError:
                await ws.send(b"pong missing")
        if path == "/slow":
            async for message in ws:
                await asyncio.sleep(len(message) / 1024.0)
            return
        first = True
        async for message in ws:
            if path == "/sum":
                say("SUM %s %d %s" % (path, len(message), hashlib.md5(as_bytes(message)).hexdigest()))
                continue
            say("GOT %s %s" % (path, as_bytes(message).hex()))
            if path == "/fragments" and first:
                await ws.send([b"frag-", b"ment-", b"ed"])
                await ws.send("text frame")
            elif path == "/close" and first:
                await ws.close(1000)
            elif path in ("/echo", "/tx"):
                await ws.send(message)
            first = False
    except websockets.ConnectionClosed:
        pass
    say("CLOSED %s" % path)


async def serve(argv):
    context = None
    host = "127.0.0.1"
    if "--tls" in argv:
        i = argv.index("--tls")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(argv[i + 1], argv[i + 2])
    if "--host" in argv:
        host = argv[argv.index("--host") + 1]
    async with websockets.serve(handler, host, 0, ssl=context, max_size=None) as server:
        say("PORT %d" % server.sockets[0].getsockname()[1])
        await asyncio.Future()


async def client(url, scenario, count):
    # A close that must be answered is given time on a loaded machine.
    close_timeout = GUARD_SECONDS if scenario == "closewith" else 0.5
    async with websockets.connect(url, max_size=None, close_timeout=close_timeout) as ws:
        say("OPEN")
        if scenario == "closewith":
            await ws.send(b"hello")
            await ws.close(count)
            say("CLOSECODE %d" % ws.close_code)
            return
        if scenario == "tx":
            greeting = await ws.recv()
            if greeting != GREETING:
                say("GREETING bad")
                return
            await ws.send(ANSWER)
            confirmation = await ws.recv()
            say("HANDSHAKE %s" % ("ok" if confirmation == CONFIRM else "bad"))
            await ws.send(framed(b"from the client"))
        elif scenario == "raw":
            await ws.send(b"binary hello")
            await ws.send("text hello")
            await ws.send([b"in ", b"three ", b"pieces"])
            waiter = await ws.ping(b"ping?")
            await asyncio.wait_for(waiter, GUARD_SECONDS)
            say("PONG ok")
        elif scenario == "bench":
            await echo_rounds(ws, count)
            return
        try:
            async for message in ws:
                if scenario == "sum":
                    say("SUM %d %s" % (len(message), hashlib.md5(as_bytes(message)).hexdigest()))
                    continue
                say("GOT %s" % as_bytes(message).hex())
                if as_bytes(message) == b"close":
                    await ws.close(1000)
        except websockets.ConnectionClosed:
            pass
        say("CLOSED")


async def pair(count):
    async def echo(ws, path):
        async for message in ws:
            await ws.send(message)

    async with websockets.serve(echo, "127.0.0.1", 0) as server:
        port = server.sockets[0].getsockname()[1]
        async with websockets.connect("ws://127.0.0.1:%d/" % port) as ws:
            await echo_rounds(ws, count)


MASK = b"\x5a\x13\xc7\x02"


def client_frame(first, payload):
    """A frame as a client sends it: masked, with the shortest length form."""
    size = len(payload)
    if size < 126:
        head = struct.pack("!BB", first, 0x80 | size)
    elif size < 65536:
        head = struct.pack("!BBH", first, 0x80 | 126, size)
    else:
        head = struct.pack("!BBQ", first, 0x80 | 127, size)
    return head + MASK + bytes(b ^ MASK[i & 3] for i, b in enumerate(payload))


def read_frames(sock):
    """The runner's frames: pongs counted, messages printed."""
    pongs, last, data = 0, -1, b""
    while True:
        chunk = sock.recv(1 << 16)
        if not chunk:
            return
        data += chunk
        at = 0
        while len(data) - at >= 2:
            size, start = data[at + 1] & 0x7F, at + 2
            if size == 126:
                if len(data) - at < 4:
                    break
                size, start = struct.unpack_from("!H", data, at + 2)[0], at + 4
            elif size == 127:
                if len(data) - at < 10:
                    break
                size, start = struct.unpack_from("!Q", data, at + 2)[0], at + 10
            if len(data) < start + size:
                break
            opcode, payload = data[at] & 0x0F, data[start:start + size]
            at = start + size
            if opcode == 10:
                pongs += 1
                last = struct.unpack("<I", payload)[0] if len(payload) == 4 else -1
            elif payload.rstrip(b"\0") == b"report":
                say("PONGS %d LAST %d" % (pongs, last))
                sock.sendall(client_frame(0x82, b"bye"))
            else:
                say("GOT %s" % payload[:32].hex())
        data = data[at:]


def flood(port, pings, fragments, seconds):
    sock = socket.create_connection(("127.0.0.1", port), timeout=120)
    sock.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(1)
        if not chunk:
            say("UPGRADE failed")
            return
        head += chunk
    say("OPEN")
    threading.Thread(target=read_frames, args=(sock,), daemon=True).start()
    pong = client_frame(0x8A, b"")
    block = 10000

    def pinging(first, count):
        return b"".join(client_frame(0x89, struct.pack("<I", n)) + pong for n in range(first, first + count))

    sent = 0
    if seconds > 0:
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            sock.sendall(pinging(sent, block))
            sent += block
    else:
        for first in range(0, pings, block):
            sock.sendall(pinging(first, min(block, pings - first)))
        sent = pings
    sock.sendall(client_frame(0x82, b"after the pings"))
    pieces = [client_frame(0x02 if i == 0 else (0x80 if i == fragments - 1 else 0x00), bytes([i % 251]))
              for i in range(fragments)]
    sock.sendall(b"".join(pieces))
    sock.sendall(client_frame(0x82, b"after the fragments"))
    say("FLOODED %d" % sent)
    while True:
        time.sleep(1)


def main():
    timer = threading.Timer(300, lambda: os._exit(0))
    timer.daemon = True
    timer.start()
    # Standard input closing ends the peer.
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    mode = sys.argv[1]
    if mode == "server":
        asyncio.run(serve(sys.argv[2:]))
    elif mode == "client":
        count = int(sys.argv[4]) if len(sys.argv) > 4 else 0
        asyncio.run(client(sys.argv[2], sys.argv[3], count))
    elif mode == "pair":
        asyncio.run(pair(int(sys.argv[2])))
    elif mode == "flood":
        seconds = float(sys.argv[5]) if len(sys.argv) > 5 else 0.0
        flood(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), seconds)


if __name__ == "__main__":
    main()
