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
      Each message received prints "GOT path hex".

  wspeer.py client URL SCENARIO
      A client of the runner's WebSocket server; prints "OPEN" once
      connected and "GOT hex" for every message; the message "close" makes
      it close with code 1000.
        tx        the client side of the connect handshake, then one framed
                  packet, then messages until the runner closes
        raw       a binary message, a text message, a fragmented message and
                  a ping (prints "PONG ok"), then messages until closed
        bench N   N framed packets of 64 bytes, each waiting for its echo;
                  prints "SECONDS s"
        closewith CODE
                  the message "hello", then the closing handshake with the
                  status code; prints "CLOSECODE n" with the code of the
                  server's answering close (1006 when none came before the
                  connection ended)

  wspeer.py pair N
      Python alone: a server that echoes and a client that sends N
      messages of 64 bytes, each waiting for its echo; prints "SECONDS s".

It ends after 300 seconds in any case.
"""
import asyncio
import os
import ssl
import struct
import sys
import threading
import time

import websockets

GREETING = b"TX:Orveld-Connect\x00"
ANSWER = struct.pack("<IIII", 0x7C5E1A39, 0x2B90D46F, 16, 0)
CONFIRM = struct.pack("<III", 0x61E3B70C, 0x0F4D925A, 12)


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
                await asyncio.wait_for(waiter, 5)
                await ws.send(b"pong ok")
            except asyncio.TimeoutError:
                await ws.send(b"pong missing")
        if path == "/slow":
            async for message in ws:
                await asyncio.sleep(len(message) / 1024.0)
            return
        first = True
        async for message in ws:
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
    close_timeout = 60 if scenario == "closewith" else 0.5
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
            await asyncio.wait_for(waiter, 5)
            say("PONG ok")
        elif scenario == "bench":
            await echo_rounds(ws, count)
            return
        try:
            async for message in ws:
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


if __name__ == "__main__":
    main()
