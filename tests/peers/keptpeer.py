#!/usr/bin/env python3
"""Peers of the kept-fill games, on the loopback interface only. They run
until killed (and for 300 seconds at most).

  keptpeer.py http BYTES   an HTTP server on 127.0.0.1 whose every GET is
                           answered 200 with BYTES bytes of 'x', and every
                           POST too once its body is read; prints "PORT n"
                           once it listens.
  keptpeer.py png          an HTTP server on 127.0.0.1 whose GET of
                           /<N>.png is answered 200 with a PNG of N x N
                           opaque blue pixels (N at most 8192), any other
                           path 404; prints "PORT n" once it listens.
  keptpeer.py udp PORT     sends the datagram "ping" to 127.0.0.1:PORT every
                           50 ms (a peer's pace of sending, as a game's
                           players would send: the test waits for the
                           game's own line, never for this clock); prints
                           "SENDING" first.
"""
import http.server
import os
import socket
import struct
import sys
import threading
import time
import zlib


class Big(http.server.BaseHTTPRequestHandler):
    body = b""

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(self.body)))
        self.end_headers()
        self.wfile.write(self.body)

    def do_POST(self):
        left = int(self.headers.get("Content-Length", "0"))
        while left > 0:
            got = self.rfile.read(min(left, 1 << 20))
            if not got:
                return
            left -= len(got)
        self.do_GET()

    def log_message(self, *args):
        pass


def png(side):
    """A PNG of side x side opaque blue pixels (8-bit RGBA)."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    row = b"\x00" + b"\x00\x00\xff\xff" * side
    pixels = zlib.compress(row * side, 9)
    header = struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels) + chunk(b"IEND", b"")


class Pictures(http.server.BaseHTTPRequestHandler):
    made = {}
    lock = threading.Lock()

    def do_GET(self):
        name = self.path.lstrip("/")
        side = int(name[:-4]) if name.endswith(".png") and name[:-4].isdigit() else 0
        if not 0 < side <= 8192:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with self.lock:
            if side not in self.made:
                self.made[side] = png(side)
            body = self.made[side]
        self.send_response(200)
        self.send_header("Content-Type", "image/png")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    threading.Timer(300, lambda: os._exit(0)).start()
    if sys.argv[1] == "http":
        Big.body = b"x" * int(sys.argv[2])
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Big)
        print("PORT", server.server_address[1], flush=True)
        server.serve_forever()
    elif sys.argv[1] == "png":
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pictures)
        print("PORT", server.server_address[1], flush=True)
        server.serve_forever()
    elif sys.argv[1] == "udp":
        port = int(sys.argv[2])
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        print("SENDING", flush=True)
        while True:
            sock.sendto(b"ping", ("127.0.0.1", port))
            time.sleep(0.05)
    os._exit(0)


if __name__ == "__main__":
    main()
