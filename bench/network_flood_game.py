#!/usr/bin/env python3
"""Floods against a running game, whole-process: a game with a raw server
(network_create_server_raw, TCP or WebSocket) counts its data events in its
Networking event and prints their count every 30 steps; real peers of
tests/peers/txpeer.py (TCP) and tests/peers/wspeer.py (WebSocket) flood it
on the loopback interface. For each flood:
the game's step rate for two seconds before the peers send against its rate
while they send (until every message has come as an event), and the
runner's resident size before, at its peak (VmHWM over the whole run) and
two seconds after the flood (the peers still connected, so the sockets
live on; "later" four seconds after that).

    bench/network_flood_game.py BUILD_DIR   (make bench runs it under xvfb-run;
                                             BENCH_FLOODS=TEXT runs only the floods whose
                                             label holds the text)

The floods: 16 and 30 peers each sending one framed packet of 15 MiB, 60
peers of 4 MiB, 6 peers each sending 300,000 framed one-byte packets, and
30 peers that announce 16 MiB and send nothing more; then a WebSocket client
that sends pings (each followed by a pong) as fast as the game takes them for
10 seconds, and one that sends a message of 300,000 one-byte fragments, each
followed by their two messages.
"""
import os
import shutil
import subprocess
import sys
import threading
import time

from bench_txs import Do, I, Inc, S, V, bench_programs, bench_work, free_port, install_game, status_kb

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "..", "tests", "peers", "txpeer.py")
WSPEER = os.path.join(HERE, "..", "tests", "peers", "wspeer.py")

# (label, server kind, peer: a txpeer command with PORT, or the arguments of
# wspeer.py with PORT, messages expected)
FLOODS = [
    ("16 peers x 15 MiB", 0, "flood PORT 16 15728640", 16),
    ("30 peers x 15 MiB", 0, "flood PORT 30 15728640", 30),
    ("60 peers x 4 MiB", 0, "flood PORT 60 4194304", 60),
    ("6 peers x 300,000 1-byte packets", 0, "floodraw PORT 6 300000 1", 6 * 300000),
    ("30 peers announcing 16 MiB", 0, "floodannounce PORT 30 16777216", 0),
    ("ws client: 10 s of pings", 6, ["flood", "PORT", "0", "2", "10"], 3),
    ("ws client: 300,000 1-byte fragments", 6, ["flood", "PORT", "0", "300000"], 3),
]


def game(port, kind):
    create = I(0) + "    pop.v.v global.frame\n" + I(0) + "    pop.v.v global.events\n"
    create += Do("network_create_server_raw", [I(kind), I(port), I(64)], "global.server")
    create += Do("show_debug_message", [S("ready")])
    # The data events (type 3) are what the peers sent.
    asyncCode = Do("ds_map_find_value", [V("self.async_load"), S("type")], "global.type")
    asyncCode += V("global.type") + I(3) + "    set.v.v eq\n    bf @notdata\n"
    asyncCode += Inc("global.events") + "@notdata:\n"
    step = Inc("global.frame")
    step += V("global.frame") + I(30) + "    mod.v.v\n" + I(0) + "    set.v.v eq\n    bf @end\n"
    step += Do("string", [V("global.events")], "global.t")
    step += Do("show_debug_message", [V("global.t")])
    step += "@end:\n"
    return (
        "bytecode 17\ngame_name \"netflood\"\nwindow 320 240\nroom_order 0\ngame_speed 60\n"
        "code ctl_create\n" + create + "    exit.i\nend\n"
        "code ctl_async\n" + asyncCode + "    exit.i\nend\n"
        "code ctl_step\n" + step + "    exit.i\nend\n"
        "object obj_ctl\n    event create 0 ctl_create\n    event other 68 ctl_async\n"
        "    event step 0 ctl_step\nend\n"
        "room first speed=60\n    instance obj_ctl 0 0\nend\n"
    )


def run_flood(runner, builder, work, env, kind, command, expected):
    port = free_port()
    exe = install_game(runner, builder, work, "netflood", game(port, kind))
    proc = subprocess.Popen([exe, "-noaudio"], env=env, cwd=work, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    ticks = []  # (time, events)
    ready = threading.Event()

    def read():
        for line in proc.stdout:
            line = line.strip()
            if line.endswith("ready"):
                ready.set()
            elif line.isdigit():
                ticks.append((time.monotonic(), int(line)))

    threading.Thread(target=read, daemon=True).start()
    peer = None
    result = {}
    try:
        if not ready.wait(60):
            raise RuntimeError("the game did not start")
        time.sleep(1.0)
        t0 = time.monotonic()
        n0 = len(ticks)
        time.sleep(2.0)
        before = [t for t in ticks[n0:] if t[0] >= t0]
        rate_before = 30 * (len(before) - 1) / (before[-1][0] - before[0][0]) if len(before) > 1 else 0.0
        result["rss_before"] = status_kb(proc.pid, "VmRSS")
        start_events = ticks[-1][1] if ticks else 0
        start = time.monotonic()
        if isinstance(command, list):
            args = [str(port) if word == "PORT" else word for word in command]
            # Debian's Python, which has python3-websockets.
            peer = subprocess.Popen(["/usr/bin/python3", WSPEER] + args, stdin=subprocess.PIPE,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
        else:
            peer = subprocess.Popen([sys.executable, PEER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, text=True)
            peer.stdin.write(command.replace("PORT", str(port)) + "\n")
            peer.stdin.flush()
        n1 = len(ticks)
        deadline = start + (4.0 if expected == 0 else 240.0)
        while time.monotonic() < deadline:
            if expected and ticks and ticks[-1][1] - start_events >= expected:
                break
            time.sleep(0.02)
        end = time.monotonic()
        during = ticks[n1:]
        rate_during = 30 * (len(during) - 1) / (during[-1][0] - during[0][0]) if len(during) > 1 else 0.0
        result["events"] = (ticks[-1][1] - start_events) if ticks else 0
        result["seconds"] = end - start
        result["rate_before"] = rate_before
        result["rate_during"] = rate_during
        time.sleep(2.0)
        result["rss_after"] = status_kb(proc.pid, "VmRSS")
        time.sleep(4.0)
        result["rss_later"] = status_kb(proc.pid, "VmRSS")
        result["rss_peak"] = status_kb(proc.pid, "VmHWM")
    finally:
        if peer is not None:
            peer.kill()
            peer.wait()
        proc.kill()
        proc.wait()
    return result


def main():
    runner, builder = bench_programs(sys.argv, __doc__)
    work, env = bench_work("talvexion_netflood_")
    print("%-34s %9s %8s %8s %6s %9s %9s %9s %9s" % ("flood to a raw server game", "events", "before/s",
                                                      "during/s", "ratio", "RSS MiB", "peak MiB", "after MiB",
                                                      "later MiB"))
    try:
        only = os.environ.get("BENCH_FLOODS")
        for label, kind, command, expected in FLOODS:
            if only and only not in label:
                continue
            r = run_flood(runner, builder, work, env, kind, command, expected)
            ratio = r["rate_during"] / r["rate_before"] if r["rate_before"] > 0 else 0.0
            print("%-34s %9d %8.1f %8.1f %6.2f %9.1f %9.1f %9.1f %9.1f" % (
                label, r["events"], r["rate_before"], r["rate_during"], ratio, r["rss_before"] / 1024,
                r["rss_peak"] / 1024, r["rss_after"] / 1024, r["rss_later"] / 1024))
            sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
