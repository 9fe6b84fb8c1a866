#!/usr/bin/env python3
"""The memory a game's WebSocket sends may hold, whole-process: a game of
20 ws sockets connected to the websockets server of tests/peers/wspeer.py
(Debian's python3-websockets) on the loopback interface, whose /slow path
reads about 1 KB a second, sends a 64 KB message on each socket every step
for 900 steps (60 a second). Each socket's queue fills up to its bound
(options.ini SocketSendQueueSize, 16 MiB unless changed) and then refuses
sends; the runner's resident size must stay within its size before the
sends began plus 20 x SocketSendQueueSize x 1.1.

The baseline is the runner's resident size (VmRSS) once the sockets are
open, when the game prints "flood"; the peak is the process's own peak
(VmHWM, and ru_maxrss at its exit).

    bench/network_memory.py BUILD_DIR     (make bench runs it under xvfb-run)

BENCH_RUNNER names another runner executable to measure with the same game
(for a before-and-after table).
"""
import os
import resource
import shutil
import subprocess
import sys
import threading
import time

from bench_txs import Do, I, Inc, S, V, build_bundle, status_kb, work_folder

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "..", "tests", "peers", "wspeer.py")
SOCKETS = 20
MESSAGE = 64 * 1024
STEPS = 900
QUEUE_BOUND = 16 << 20  # SocketSendQueueSize's default


def game(port):
    url = "ws://127.0.0.1:%d/slow" % port
    create = Do("buffer_create", [I(MESSAGE), I(0), I(1)], "global.buf")
    create += I(0) + "    pop.v.v global.frame\n"
    create += I(0) + "    pop.v.v global.taken\n"
    create += I(0) + "    pop.v.v global.refused\n"
    for k in range(SOCKETS):
        create += Do("network_create_socket", [I(6)], "global.s%d" % k)
        create += Do("network_connect_raw", [V("global.s%d" % k), S(url), I(port)], "global.r")
        create += V("global.r") + I(0) + "    set.v.v eq\n    bt @ok%d\n" % k
        create += Do("show_debug_message", [S("connect failed")]) + Do("game_end", [I(1)])
        create += "@ok%d:\n" % k
    step = Inc("global.frame")
    # 60 quiet steps, then the sends.
    step += V("global.frame") + I(60) + "    set.v.v eq\n    bf @noflood\n"
    step += Do("show_debug_message", [S("flood")])
    step += "@noflood:\n"
    step += V("global.frame") + I(60) + "    set.v.v gt\n    bf @end\n"
    for k in range(SOCKETS):
        step += Do("network_send_raw", [V("global.s%d" % k), V("global.buf"), I(MESSAGE)], "global.r")
        step += V("global.r") + I(0) + "    set.v.v lt\n    bt @refused%d\n" % k
        step += Inc("global.taken") + "    b @next%d\n" % k
        step += "@refused%d:\n" % k + Inc("global.refused") + "@next%d:\n" % k
    step += V("global.frame") + I(60 + STEPS) + "    set.v.v gt\n    bf @end\n"
    step += Do("show_debug_message", [V("global.taken")])
    step += Do("show_debug_message", [V("global.refused")])
    step += Do("game_end", [I(0)])
    step += "@end:\n"
    return (
        "bytecode 17\ngame_name \"wsmemory\"\nwindow 320 240\nroom_order 0\ngame_speed 60\n"
        "code ctl_create\n" + create + "    exit.i\nend\n"
        "code ctl_step\n" + step + "    exit.i\nend\n"
        "object obj_ctl\n    event create 0 ctl_create\n    event step 0 ctl_step\nend\n"
        "room first speed=60\n    instance obj_ctl 0 0\nend\n"
    )


def measure(runner, builder, work, env, port):
    exe = build_bundle(runner, builder, work, "wsmemory", game(port))
    start = time.monotonic()
    proc = subprocess.Popen([exe, "-noaudio"], env=env, cwd=work, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    lines = []
    found = {}
    flood_seen = threading.Event()

    def read():
        for line in proc.stdout:
            line = line.rstrip("\n")
            lines.append(line)
            if line.endswith("flood") and not flood_seen.is_set():
                found["baseline"] = status_kb(proc.pid, "VmRSS")
                found["flood_at"] = time.monotonic()
                flood_seen.set()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    hwm = 0
    deadline = time.monotonic() + 300
    while True:
        done, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if done != 0:
            break
        if time.monotonic() > deadline:
            proc.kill()
        hwm = max(hwm, status_kb(proc.pid, "VmHWM"))
        time.sleep(0.05)
    proc.returncode = os.waitstatus_to_exitcode(status)
    reader.join(5)
    wall = time.monotonic() - found.get("flood_at", start)
    peak = max(hwm, usage.ru_maxrss)
    # The game's last two lines of its own: the sends taken and refused.
    numbers = [l.strip() for l in lines if l.strip().replace(".", "", 1).isdigit()]
    taken = int(float(numbers[-2])) if len(numbers) >= 2 else -1
    refused = int(float(numbers[-1])) if len(numbers) >= 1 else -1
    return {
        "code": proc.returncode,
        "baseline": found.get("baseline", 0),
        "peak": peak,
        "taken": taken,
        "refused": refused,
        "steps_per_s": STEPS / wall if wall > 0 else 0.0,
        "out": lines,
    }


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    runners = [("this build", os.path.join(build, "talvexion"))]
    if os.environ.get("BENCH_RUNNER"):
        runners.append(("BENCH_RUNNER", os.path.abspath(os.environ["BENCH_RUNNER"])))
    builder = os.path.join(build, "tvxbuild")
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: run under xvfb-run")
        return 1
    python = "/usr/bin/python3"
    work, env = work_folder("talvexion_wsmemory_")
    failed = False
    try:
        bound_kb = SOCKETS * QUEUE_BOUND * 1.1 / 1024
        print("%d ws sockets, a %d KB message each a step for %d steps, to a server reading 1 KB/s"
              % (SOCKETS, MESSAGE // 1024, STEPS))
        print("%-14s %12s %12s %12s %14s %8s %8s %8s" % ("runner", "baseline MiB", "peak MiB", "growth MiB",
                                                         "allowed MiB", "taken", "refused", "steps/s"))
        for label, runner in runners:
            server = subprocess.Popen([python, PEER, "server"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, text=True)
            try:
                port = int(server.stdout.readline().split()[1])
                r = measure(runner, builder, work, env, port)
            finally:
                server.stdin.close()
                server.kill()
                server.wait()
            growth = r["peak"] - r["baseline"]
            ok = r["code"] == 0 and r["baseline"] > 0 and growth <= bound_kb and r["refused"] > 0
            print("%-14s %12.1f %12.1f %12.1f %14.1f %8d %8d %8.1f  %s" % (
                label, r["baseline"] / 1024, r["peak"] / 1024, growth / 1024, bound_kb / 1024, r["taken"],
                r["refused"], r["steps_per_s"], "ok" if ok else "OVER THE BOUND"))
            if label == "this build" and not ok:
                failed = True
                print("\n".join(r["out"][-20:]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
