#!/usr/bin/env python3
"""The HTTP server of the runner's HTTP tests: http.server on 127.0.0.1 on a
free port, printed as "PORT <n>" on the first line. With --tls CERT KEY it
speaks HTTPS with that certificate. It ends when its standard input closes,
and after 120 seconds in any case."""
import http.server
import socket
import ssl
import sys
import struct
import threading
import time
import zlib


def tiny_png():
    """A 4 x 2 RGBA picture: red on the first row, opaque blue on the second."""
    rows = b"".join(b"\x00" + bytes(pixel) * 4 for pixel in ((255, 0, 0, 255), (0, 0, 255, 255)))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", 4, 2, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) +
            chunk(b"IEND", b""))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body, headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("X-Test", "yes")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path
        if path == "/text":
            self.reply(200, b"hello")
        elif path == "/big":
            self.reply(200, bytes((i * 7) % 251 + 1 for i in range(300000)))
        elif path == "/exact":
            self.reply(200, b"e" * 131071)
        elif path == "/zero":
            self.reply(200, b"ab\x00cd")
        elif path == "/image.png":
            self.reply(200, tiny_png())
        elif path == "/empty":
            self.reply(200, b"")
        elif path == "/redirect":
            self.reply(302, b"moved", [("Location", "/text")])
        elif path == "/slow":
            time.sleep(0.3)
            self.reply(200, b"slow")
        elif path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x")
            self.wfile.flush()
            # Nothing more comes until the client gives up and closes.
            self.connection.settimeout(120)
            try:
                while self.connection.recv(4096):
                    pass
            except OSError:
                pass
        else:
            self.reply(404, b"none")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        echo = b"%s|%s|%s" % (self.command.encode(), (self.headers.get("X-Game") or "").encode(), body)
        self.reply(200, echo)

    do_PUT = do_POST


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) == 4 and sys.argv[1] == "--tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    done.wait(120)
    server.shutdown()


if __name__ == "__main__":
    main()
