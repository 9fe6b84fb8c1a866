#!/usr/bin/env python3
"""Peers of the kept-fill games, on the loopback interface only. They run
until killed (and for 300 seconds at most).

  keptpeer.py http BYTES   an HTTP server on 127.0.0.1 whose every GET is
                           answered 200 with BYTES bytes of 'x'; prints
                           "PORT n" once it listens.
  keptpeer.py udp PORT     sends the datagram "ping" to 127.0.0.1:PORT every
                           50 ms (a peer's pace of sending, as a game's
                           players would send: the test waits for the
                           game's own line, never for this clock); prints
                           "SENDING" first.
"""
import http.server
import os
import socket
import sys
import threading
import time


class Big(http.server.BaseHTTPRequestHandler):
    body = b""

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(self.body)))
        self.end_headers()
        self.wfile.write(self.body)

    def log_message(self, *args):
        pass


def main():
    threading.Timer(300, lambda: os._exit(0)).start()
    if sys.argv[1] == "http":
        Big.body = b"x" * int(sys.argv[2])
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Big)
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
