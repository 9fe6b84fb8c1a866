#!/usr/bin/env python3
"""Floods of WebSocket frames against a running client game, whole-process:
a game with one ws (or wss) socket, connected with network_connect_raw to
the raw-frame server of tests/peers/wsflood.py on the loopback interface,
prints its step count every step and the size of every message that comes.
After three quiet seconds the server floods for five seconds (pings, each
carrying its number, unasked empty pongs, or one message cut into 1-byte
fragments), then sends the message "after the flood". For each flood: the
frames sent, the game's step rate before it and while the server sent, the
longest gap between two of its steps from the start of the flood until the
message after it came, how long after the end of the flood that message
came, and for the ping flood the pongs the game sent (LASTPONG n: n pongs,
the last of them answering the last ping).

    bench/network_wsflood_game.py BUILD_DIR   (make bench runs it under xvfb-run)

BENCH_RUNNER names another runner executable to measure with the same game
(for a before-and-after table); BENCH_FLOOD_SECONDS changes the flood's five
seconds.
"""
import os
import shutil
import subprocess
import sys
import threading
import time

from bench_txs import Do, I, Inc, S, V, bench_programs, bench_work, install_game

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "..", "tests", "peers", "wsflood.py")
AFTER_SIZE = len(b"after the flood")
QUIET = 3.0
# The frames a flood may send at most: more than five seconds take, except
# that the fragments' message stays below the largest a peer may send
# (16 MiB), beyond which the client ends the connection.
COUNT = {"ping": 1 << 30, "pong": 1 << 30, "fragments": 12000000}


def game(url, port, kind):
    create = I(0) + "    pop.v.v global.frame\n"
    create += Do("network_create_socket", [I(kind)], "global.sock")
    create += Do("network_connect_raw", [V("global.sock"), S(url), I(port)], "global.r")
    create += V("global.r") + I(0) + "    set.v.v eq\n    bt @ok\n"
    create += Do("show_debug_message", [S("connect failed")]) + Do("game_end", [I(1)])
    create += "@ok:\n" + Do("show_debug_message", [S("ready")])
    # Each data event (type 3) prints "size n".
    asyncCode = Do("ds_map_find_value", [V("self.async_load"), S("type")], "global.type")
    asyncCode += V("global.type") + I(3) + "    set.v.v eq\n    bf @notdata\n"
    asyncCode += Do("ds_map_find_value", [V("self.async_load"), S("size")], "global.size")
    asyncCode += Do("string", [V("global.size")], "global.t")
    asyncCode += Do("string_insert", [S("size "), V("global.t"), I(1)], "global.t")
    asyncCode += Do("show_debug_message", [V("global.t")])
    asyncCode += "@notdata:\n"
    step = Inc("global.frame")
    step += Do("string", [V("global.frame")], "global.t")
    step += Do("show_debug_message", [V("global.t")])
    return (
        "bytecode 17\ngame_name \"wsflood\"\nwindow 320 240\nroom_order 0\ngame_speed 60\n"
        "code ctl_create\n" + create + "    exit.i\nend\n"
        "code ctl_async\n" + asyncCode + "    exit.i\nend\n"
        "code ctl_step\n" + step + "    exit.i\nend\n"
        "object obj_ctl\n    event create 0 ctl_create\n    event other 68 ctl_async\n"
        "    event step 0 ctl_step\nend\n"
        "room first speed=60\n    instance obj_ctl 0 0\nend\n"
    )


def make_certificates(work):
    """A certificate authority and a server certificate for 127.0.0.1."""
    def run(*args):
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=work)

    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-days", "1", "-subj", "/CN=TalvexionBenchAuthority", "-keyout", "ca.key", "-out", "ca.pem",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    with open(os.path.join(work, "server.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
        "/CN=server", "-keyout", "server.key", "-out", "server.csr")
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-days", "1", "-out", "server.pem", "-extfile", "server.ext")
    return [os.path.join(work, n) for n in ("ca.pem", "server.pem", "server.key")]


class Lines:
    """A process's output lines, each with the time it was read."""

    def __init__(self, stream):
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            with self.lock:
                self.lines.append((time.monotonic(), line.strip()))

    def snapshot(self):
        with self.lock:
            return list(self.lines)

    def wait(self, test, seconds):
        """The first (time, line) that passes test, or None."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for t, line in self.snapshot():
                if test(line):
                    return t, line
            time.sleep(0.01)
        return None


def run_flood(runner, builder, work, env, flood, secure, certs, seconds):
    peer_args = [sys.executable, PEER, flood, str(COUNT[flood]), str(seconds), "--quiet", str(QUIET)]
    if secure:
        peer_args += ["--tls", certs[1], certs[2]]
    peer = subprocess.Popen(peer_args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True)
    proc = None
    try:
        said = Lines(peer.stdout)
        found = said.wait(lambda l: l.startswith("PORT "), 30)
        if found is None:
            raise RuntimeError("the peer did not start")
        port = int(found[1].split()[1])
        url = "%s://127.0.0.1/flood" % ("wss" if secure else "ws")
        exe = install_game(runner, builder, work, "wsflood", game(url, port, 7 if secure else 6))
        game_env = dict(env, SSL_CERT_FILE=certs[0]) if secure else env
        proc = subprocess.Popen([exe, "-noaudio"], env=game_env, cwd=work, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        shown = Lines(proc.stdout)
        limit = QUIET + seconds + 120
        flooding = said.wait(lambda l: l == "FLOODING", 60)
        flooded = said.wait(lambda l: l.startswith("FLOODED"), limit)
        after = shown.wait(lambda l: l == "size %d" % AFTER_SIZE, limit) if flooded else None
        last_pong = said.wait(lambda l: l.startswith("LASTPONG"), 70) if flood == "ping" and after else None
        if flooding is None or flooded is None:
            raise RuntimeError("the flood did not run")
        steps = [(t, int(l)) for t, l in shown.snapshot() if l.isdigit()]
        before = [s for s in steps if flooding[0] - 2.0 <= s[0] < flooding[0]]
        end = after[0] if after else time.monotonic()
        during = [s for s in steps if flooding[0] <= s[0] <= end]
        # The gaps between steps, from the last step before the flood on.
        around = [s for s in steps if s[0] < flooding[0]][-1:] + during
        gaps = [b[0] - a[0] for a, b in zip(around, around[1:])]
        if around:
            gaps.append(end - around[-1][0])
        flooded_steps = [s for s in during if s[0] <= flooded[0]]
        return {
            "rate_before": (before[-1][1] - before[0][1]) / (before[-1][0] - before[0][0]) if len(before) > 1
            else 0.0,
            "rate_during": len(flooded_steps) / (flooded[0] - flooding[0]),
            "max_gap": max(gaps) if gaps else float("inf"),
            "latency": after[0] - flooded[0] if after else None,
            "frames": int(flooded[1].split()[1]),
            "pongs": last_pong[1] if last_pong else "",
        }
    finally:
        for p in (peer, proc):
            if p is not None:
                p.kill()
                p.wait()


def main():
    runner, builder = bench_programs(sys.argv, __doc__)
    seconds = float(os.environ.get("BENCH_FLOOD_SECONDS", "5"))
    work, env = bench_work("talvexion_wsflood_")
    print("%-16s %5s %10s %9s %9s %9s %12s  %s" % ("flood (%gs)" % seconds, "", "frames", "before/s",
                                                  "during/s", "max gap s", "after end s", "pongs"))
    try:
        certs = make_certificates(work)
        for flood in ("ping", "pong", "fragments"):
            for secure in (False, True):
                r = run_flood(runner, builder, work, env, flood, secure, certs, seconds)
                latency = "never" if r["latency"] is None else "%.2f" % r["latency"]
                print("%-16s %5s %10d %9.1f %9.1f %9.2f %12s  %s" % (
                    flood, "wss" if secure else "ws", r["frames"], r["rate_before"], r["rate_during"],
                    r["max_gap"], latency, r["pongs"]))
                sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
