#!/usr/bin/env python3
"""The traffic beside the out-of-memory soak (bench/oom/oom.txs, played by
scripts/oom.sh), on 127.0.0.1 only: an HTTP server that answers every GET
with 16 KB of text (with OOM_HTTP_KB in the environment, with a text of
any length from 1 KB up to that many KB, the lengths drawn from a fixed
seed), a TCP server that sends back whatever a connection
sends it, and a UDP socket that sends every datagram back to its sender.

Prints "HTTP port", "TCP port" and "UDP port", then "READY", and serves
until it is ended (SIGTERM or SIGINT), when it prints what it served:
"SERVED http H tcp T udp U" (requests answered, bytes echoed, datagrams
echoed).

    bench/oom/traffic.py
"""
import http.server
import os
import random
import signal
import socket
import socketserver
import sys
import threading

BODY = b"0123456789abcdef" * 1024
LARGEST = int(os.environ.get("OOM_HTTP_KB", "0")) * 1024
lengths = random.Random(100)
served = {"http": 0, "tcp": 0, "udp": 0}
lock = threading.Lock()


def count(kind, n):
    with lock:
        served[kind] += n


class Answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = BODY
        if LARGEST > 0:
            with lock:
                length = lengths.randint(1024, max(1024, LARGEST))
            body = (BODY * (length // len(BODY) + 1))[:length]
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        count("http", 1)

    def log_message(self, *args):
        pass


class Echo(socketserver.BaseRequestHandler):
    def handle(self):
        while True:
            try:
                data = self.request.recv(65536)
                if not data:
                    return
                self.request.sendall(data)
            except OSError:
                return
            count("tcp", len(data))


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


class HttpServer(http.server.ThreadingHTTPServer):
    daemon_threads = True


def echo_udp(sock):
    while True:
        try:
            data, sender = sock.recvfrom(65536)
            sock.sendto(data, sender)
        except OSError:
            return
        count("udp", 1)


def main():
    web = HttpServer(("127.0.0.1", 0), Answer)
    tcp = Server(("127.0.0.1", 0), Echo)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    for server in (web, tcp):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    threading.Thread(target=echo_udp, args=(udp,), daemon=True).start()
    print("HTTP %d" % web.server_address[1])
    print("TCP %d" % tcp.server_address[1])
    print("UDP %d" % udp.getsockname()[1])
    print("READY", flush=True)
    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    while not done.wait(1.0):
        pass
    with lock:
        print("SERVED http %d tcp %d udp %d" % (served["http"], served["tcp"], served["udp"]), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
