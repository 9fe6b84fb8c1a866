#!/usr/bin/env python3
"""An HTTP server that misbehaves, for the runner's tests of hostile servers:
on 127.0.0.1 on a free port, printed as "PORT <n>" on the first line.

  /endless  200 without a length, bytes without end
  /huge     200 announcing 2 GiB, then bytes without end
  /drip     200 announcing 20 bytes, one every 50 ms
  /trickle  200 announcing 100,000 bytes, one every 0.5 s (fast enough
            for any low-speed limit, done only after 14 hours)
  /silent   reads the request and never answers
  /text     200 "hello"

With "--listeners N" it serves the same paths on N ports (N distinct
servers to a client), all printed on the first line: "PORT <n1> <n2> ...".

Standard library only. It serves until its standard input closes (the
test's end), and 600 seconds at most, a net for a test that never ends
rather than a clock any test waits on: a loaded machine may take minutes
before the trickle's client asks anything else; a connection ends when the
client goes."""
import socket
import sys
import threading
import time

DEADLINE = time.monotonic() + 600


def send_forever(conn, head):
    conn.sendall(head)
    chunk = bytes(range(256)) * 256  # 64 KiB
    while time.monotonic() < DEADLINE:
        conn.sendall(chunk)


def serve(conn):
    try:
        request = b""
        while b"\r\n\r\n" not in request:
            data = conn.recv(4096)
            if not data:
                return
            request += data
        path = request.split(b" ", 2)[1].decode("latin-1")
        if path == "/endless":
            send_forever(conn, b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
        elif path == "/huge":
            send_forever(conn, b"HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n")
        elif path == "/drip":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n")
            for i in range(20):
                time.sleep(0.05)
                conn.sendall(bytes([ord("a") + i]))
        elif path == "/trickle":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")
            while time.monotonic() < DEADLINE:
                conn.sendall(b"t")
                time.sleep(0.5)
        elif path == "/silent":
            while time.monotonic() < DEADLINE and conn.recv(4096):
                pass
        else:
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")
    except OSError:
        pass  # the client went away
    finally:
        conn.close()


def accept(listener):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


def main():
    count = 1
    if len(sys.argv) == 3 and sys.argv[1] == "--listeners":
        count = max(1, int(sys.argv[2]))
    listeners = []
    for _ in range(count):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        listeners.append(listener)
    print("PORT " + " ".join(str(l.getsockname()[1]) for l in listeners), flush=True)

    for listener in listeners:
        threading.Thread(target=accept, args=(listener,), daemon=True).start()
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    done.wait(max(0.0, DEADLINE - time.monotonic()))


if __name__ == "__main__":
    main()
