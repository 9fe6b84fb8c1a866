#!/usr/bin/env python3
"""A download at full speed, run after run, whole-process: a game with one
socket that a local peer on 127.0.0.1 streams framed packets of 64 KiB to
(as fast as the game takes them: the peer always has megabytes queued)
counts the payload of its data events for 300 steps from the first one,
checks that each packet came whole, once and in order (packet i begins
with the little-endian number i), prints what came and ends. A step reads
at most its share of a socket's bytes (1 MiB alone), so a download at full
speed brings 300 x 1 MiB less the headers, 314.5 MB (312.5 when the first
step, which finds the peer just begun, takes part of its share). Each run
prints its MB, its packets a step and its steps short: those whose reading
brought fewer than 15 packets (a whole share brings 15 or 16), where the
kernel held less than the share (the peer or a busy machine fell behind for
a moment, a few steps; a connection whose receive window stays small is
short every step). Each download ends with a summary over its runs.

    bench/network_download_game.py BUILD_DIR   (make bench runs it under xvfb-run)

The downloads: a raw TCP client (network_connect_raw to tests/peers/txpeer.py),
the same beside 60 idle WebSocket clients (connected to tests/peers/wspeer.py,
nothing sent either way), a TCP client with the connect handshake, a raw
server's connection (txpeer.py connects to the game), and ws and wss clients
(tests/peers/wsflood.py, one packet a binary message).

BENCH_RUNS sets the runs of each download (24); BENCH_DOWNLOADS=TEXT runs
only the downloads whose label holds the text; BENCH_RUNNER names another
runner executable to measure with the same games (for a before-and-after
table).
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

from bench_txs import Do, I, Inc, S, V, bench_programs, bench_work, free_port, install_game
from network_wsflood_game import Lines, make_certificates

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "..", "tests", "peers")

STEPS = 300
PAYLOAD = 65536
FRAMED = PAYLOAD + 12
SHARE = 1 << 20  # a socket's share of a step's reading (kMaxBytesPerPass)
FULL_MB = STEPS * SHARE * PAYLOAD / FRAMED / 1e6
IDLE_WEBSOCKETS = 60
# Packets the peer has to send: more than the 300 steps can take.
PACKETS = 40000

# (label, how the game gets its socket, idle WebSocket clients)
DOWNLOADS = [
    ("raw TCP client", "raw", 0),
    ("raw TCP client beside 60 idle WebSocket clients", "raw", IDLE_WEBSOCKETS),
    ("TCP client with the handshake", "greet", 0),
    ("raw server's connection", "server", 0),
    ("ws client", "ws", 0),
    ("wss client", "wss", 0),
]


def Str(value):
    return Do("string", [value], "global.t")


def game(how, port, ws_port, idle):
    create = I(-1) + "    pop.v.v global.steps\n"
    for name in ("bytes", "events", "next", "bad", "seen", "short"):
        create += I(0) + "    pop.v.v global.%s\n" % name
    create += I(-1) + "    pop.v.v global.server\n"
    for k in range(idle):
        create += Do("network_create_socket", [I(6)], "global.w")
        create += Do("network_connect_raw", [V("global.w"), S("ws://127.0.0.1:%d/idle" % ws_port), I(0)],
                     "global.r")
        create += V("global.r") + I(0) + "    set.v.v eq\n    bt @idle%d\n" % k
        create += Do("show_debug_message", [S("connect failed")]) + Do("game_end", [I(1)])
        create += "@idle%d:\n" % k
    if how == "server":
        create += Do("network_create_server_raw", [I(0), I(port), I(4)], "global.server")
        create += V("global.server") + I(0) + "    set.v.v lt\n    bf @ok\n"
        create += Do("show_debug_message", [S("server failed")]) + Do("game_end", [I(1)])
    else:
        kind = {"raw": 0, "greet": 0, "ws": 6, "wss": 7}[how]
        connect = "network_connect" if how == "greet" else "network_connect_raw"
        host = {"ws": "ws://127.0.0.1/download", "wss": "wss://127.0.0.1/download"}.get(how, "127.0.0.1")
        create += Do("network_create_socket", [I(kind)], "global.sock")
        create += Do(connect, [V("global.sock"), S(host), I(port)], "global.r")
        create += V("global.r") + I(0) + "    set.v.v eq\n    bt @ok\n"
        create += Do("show_debug_message", [S("connect failed")]) + Do("game_end", [I(1)])
    create += "@ok:\n" + Do("show_debug_message", [S("ready")])
    # Each data event (type 3): its payload counted, its packet number checked.
    asyncCode = Do("ds_map_find_value", [V("self.async_load"), S("type")], "global.type")
    asyncCode += V("global.type") + I(3) + "    set.v.v eq\n    bf @notdata\n"
    asyncCode += V("global.steps") + I(0) + "    set.v.v lt\n    bf @counting\n"
    asyncCode += I(0) + "    pop.v.v global.steps\n@counting:\n"
    asyncCode += Do("ds_map_find_value", [V("self.async_load"), S("size")], "global.size")
    asyncCode += Do("ds_map_find_value", [V("self.async_load"), S("buffer")], "global.buf")
    asyncCode += V("global.bytes") + V("global.size") + "    add.v.v\n    pop.v.v global.bytes\n"
    asyncCode += Inc("global.events")
    asyncCode += V("global.size") + I(PAYLOAD) + "    set.v.v eq\n    bf @bad\n"
    asyncCode += Do("buffer_peek", [V("global.buf"), I(0), I(5)], "global.n")
    asyncCode += V("global.n") + V("global.next") + "    set.v.v eq\n    bt @good\n"
    asyncCode += "@bad:\n" + Inc("global.bad")
    asyncCode += "@good:\n" + Inc("global.next")
    asyncCode += "@notdata:\n"
    # The 300 steps from the one whose reading brought the first packet.
    step = V("global.steps") + I(0) + "    set.v.v lt\n    bt @end\n"
    # A step whose reading brought fewer than 15 packets (a whole share
    # brings 15 or 16) was short of bytes in the kernel.
    step += V("global.steps") + I(0) + "    set.v.v eq\n    bt @full\n"
    step += V("global.events") + V("global.seen") + "    sub.v.v\n" + I(SHARE // FRAMED)
    step += "    set.v.v lt\n    bf @full\n" + Inc("global.short") + "@full:\n"
    step += V("global.events") + "    pop.v.v global.seen\n"
    step += Inc("global.steps")
    step += V("global.steps") + I(STEPS) + "    set.v.v eq\n    bf @end\n"
    for name in ("bytes", "events", "bad", "short"):
        step += Str(V("global." + name))
        step += Do("string_insert", [S("%s " % name), V("global.t"), I(1)], "global.t")
        step += Do("show_debug_message", [V("global.t")])
    step += Do("game_end", [I(0)])
    step += "@end:\n"
    return (
        "bytecode 17\ngame_name \"download\"\nwindow 320 240\nroom_order 0\ngame_speed 60\n"
        "code ctl_create\n" + create + "    exit.i\nend\n"
        "code ctl_async\n" + asyncCode + "    exit.i\nend\n"
        "code ctl_step\n" + step + "    exit.i\nend\n"
        "object obj_ctl\n    event create 0 ctl_create\n    event other 68 ctl_async\n"
        "    event step 0 ctl_step\nend\n"
        "room first speed=60\n    instance obj_ctl 0 0\nend\n"
    )


def wait(lines, prefix, seconds):
    """The first line that starts with prefix, or None."""
    found = lines.wait(lambda line: line.startswith(prefix), seconds)
    return found[1] if found else None


def start(args, **extra):
    return subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True, **extra)


def tell(peer, command):
    peer.stdin.write(command + "\n")
    peer.stdin.flush()


def run_once(runner, builder, work, env, how, idle, certs):
    """(payload bytes, events, packets out of order or cut, steps short of the
    share) of one run."""
    procs = []
    try:
        ws_port = 0
        if idle:
            # Debian's Python, which has python3-websockets.
            ws_server = start(["/usr/bin/python3", os.path.join(PEERS, "wspeer.py"), "server"])
            procs.append(ws_server)
            found = wait(Lines(ws_server.stdout), "PORT ", 30)
            if found is None:
                raise RuntimeError("the WebSocket server did not start")
            ws_port = int(found.split()[1])
        if how in ("ws", "wss"):
            args = [sys.executable, os.path.join(PEERS, "wsflood.py"), "packets", str(PACKETS), "120"]
            if how == "wss":
                args += ["--tls", certs[1], certs[2]]
            peer = start(args)
        else:
            peer = start([sys.executable, os.path.join(PEERS, "txpeer.py")])
        procs.append(peer)
        said = Lines(peer.stdout)
        if how in ("raw", "greet"):
            tell(peer, "listen %s raw" % how)
        if how == "server":
            port = free_port()
        else:
            found = wait(said, "PORT ", 30)
            if found is None:
                raise RuntimeError("the peer did not start")
            port = int(found.split()[1])
        exe = install_game(runner, builder, work, "download", game(how, port, ws_port, idle))
        game_env = dict(env, SSL_CERT_FILE=certs[0]) if how == "wss" else env
        proc = start([exe, "-noaudio"], env=game_env, cwd=work)
        procs.append(proc)
        shown = Lines(proc.stdout)
        if wait(shown, "ready", 60) is None:
            raise RuntimeError("the game did not start")
        if how == "server":
            tell(peer, "connect %d raw raw" % port)
            if wait(said, "CONNECTED 0", 30) is None:
                raise RuntimeError("the peer did not connect")
        if how in ("raw", "greet"):
            accepted = "LOGIN 0 ok" if how == "greet" else "ACCEPT 0"
            if wait(said, accepted, 30) is None:
                raise RuntimeError("the peer did not accept the game's connection")
        if how in ("raw", "greet", "server"):
            tell(peer, "stream 0 %d %d 16" % (PACKETS, PAYLOAD))
        try:
            proc.wait(timeout=240)
        except subprocess.TimeoutExpired:
            said_last = " | ".join(line for _, line in shown.snapshot()[-20:])
            raise RuntimeError("the game did not finish; it said: " + said_last)
        got = {}
        for name in ("bytes", "events", "bad", "short"):
            line = wait(shown, name + " ", 5)
            if line is None:
                raise RuntimeError("the game did not finish")
            got[name] = int(float(line.split()[1]))
        return got["bytes"], got["events"], got["bad"], got["short"]
    finally:
        for p in reversed(procs):
            p.kill()
            p.wait()


def main():
    runner, builder = bench_programs(sys.argv, __doc__)
    runs = int(os.environ.get("BENCH_RUNS", "24"))
    only = os.environ.get("BENCH_DOWNLOADS")
    work, env = bench_work("talvexion_download_")
    try:
        certs = make_certificates(work)
        print("framed 64 KiB packets for %d steps; full speed (1 MiB a step) is %.1f MB" % (STEPS, FULL_MB))
        for label, how, idle in DOWNLOADS:
            if only and only not in label:
                continue
            print("== %s" % label)
            sizes = []
            for n in range(runs):
                payload, events, bad, short = run_once(runner, builder, work, env, how, idle, certs)
                mb = payload / 1e6
                sizes.append(mb)
                print("run %2d: %6.1f MB  %5.2f packets a step  %3d steps short%s" % (
                    n + 1, mb, events / STEPS, short,
                    "" if bad == 0 else "  %d packets cut or out of order" % bad))
                sys.stdout.flush()
            slow = sum(1 for mb in sizes if mb < 0.95 * FULL_MB)
            print("%s: %d runs, MB min %.1f median %.1f max %.1f; below 95%% of full speed: %d" % (
                label, runs, min(sizes), statistics.median(sizes), max(sizes), slow))
            sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
