#!/usr/bin/env python3
"""What the remote debugger costs a whole game: each game of this directory
runs three ways, with its work moved from the first room's create event to
its first step (so that it runs inside a measured frame):

  off       the header turns the debugger off (no server);
  idle      a debugger client (tests/peers/txdebug.py's protocol) is
            connected, asks for the status twice a second, sets no
            breakpoint;
  profiler  the same client with the profiler switched on.

Each row prints the process times and the ratios idle/off and profiler/off.
Loopback only.

    bench/games/debugger.py BUILD_DIR [GAME...]   (under xvfb-run, as run.py)

BENCH_REPS (default 3) sets the runs per way; the fastest counts.
BENCH_CALLGRIND=1 runs each way once under valgrind's callgrind instead and
prints the instructions of the game's steps (HandleStep and all below it):
a measure a loaded machine does not disturb.
"""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROWS = ["fib", "sum", "strings", "structs", "structlit", "method", "instvar"]
MAGIC = 0xBE11C0DE
GREETING = b"TX:Orveld-Connect\x00"
ANSWER1, ANSWER2 = 0x7C5E1A39, 0x2B90D46F


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def variant(name, port, debugger_on):
    """The game's source with its work in the first step and the header's
    debugger byte and port set."""
    with open(os.path.join(HERE, name + ".txs")) as f:
        text = f.read()
    text = text.replace("event create 0 create", "event step 0 create")
    header = "debug_disabled %d\ndebugger_port %d\n" % (0 if debugger_on else 1, port)
    return header + text


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def command(sock, cmd, payload=b""):
    sock.sendall(struct.pack("<IIII", MAGIC, 44, 16 + len(payload), cmd) + payload)


def read_reply(sock):
    head = recv_exact(sock, 8)
    _, total = struct.unpack("<II", head)
    return recv_exact(sock, total - 8)


def client(port, profiler, done):
    deadline = time.time() + 120
    sock = None
    while time.time() < deadline and sock is None:
        try:
            sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        except OSError:
            time.sleep(0.01)
    if sock is None:
        return
    try:
        recv_exact(sock, len(GREETING))
        sock.sendall(struct.pack("<IIII", ANSWER1, ANSWER2, 16, 0))
        recv_exact(sock, 12)
        flags = 1 if profiler else 0
        command(sock, 1, struct.pack("<Ii", 1, flags))
        read_reply(sock)
        command(sock, 9, struct.pack("<I", 0))  # no breakpoints: the game starts
        n = 2
        while not done.is_set():
            done.wait(0.5)
            command(sock, 1, struct.pack("<Ii", n, flags))
            read_reply(sock)
            n += 1
    except (OSError, ConnectionError):
        pass
    finally:
        sock.close()


def run_once(exe, env, cwd, port, way, callgrind=False):
    """(wall seconds, CPU seconds); under callgrind the instructions, twice."""
    done = threading.Event()
    thread = None
    if way != "off":
        thread = threading.Thread(target=client, args=(port, way == "profiler", done), daemon=True)
        thread.start()
    argv = [exe, "-noaudio"]
    log = os.path.join(cwd, "callgrind.log")
    if callgrind:
        argv = ["valgrind", "--tool=callgrind", "--toggle-collect=HandleStep*", "--log-file=" + log,
                "--callgrind-out-file=" + os.path.join(cwd, "callgrind.out")] + argv
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    done.set()
    if thread is not None:
        thread.join(5)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("the game failed:\n" + out.decode(errors="replace"))
    if callgrind:
        with open(log) as f:
            for line in f:
                if "Collected :" in line:
                    count = int(line.split(":")[-1].replace(",", ""))
                    return count, count
        raise RuntimeError("no instruction count in " + log)
    return wall, usage.ru_utime + usage.ru_stime


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    rows = sys.argv[2:] or ROWS
    reps = int(os.environ.get("BENCH_REPS", "3"))
    callgrind = os.environ.get("BENCH_CALLGRIND") == "1"
    if callgrind:
        reps = 1
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: run under xvfb-run")
        return 1
    work = tempfile.mkdtemp(prefix="talvexion_debugger_bench_")
    env = dict(os.environ, HOME=os.path.join(work, "home"), LIBGL_ALWAYS_SOFTWARE="1")
    os.makedirs(env["HOME"])
    try:
        bundle = os.path.join(work, "run")
        os.makedirs(os.path.join(bundle, "assets"))
        exe = os.path.join(bundle, "talvexion")
        shutil.copy2(os.path.join(build, "talvexion"), exe)
        builder = os.path.join(build, "tvxbuild")
        unit = "Ir" if callgrind else "CPU"
        print("%-9s %14s %14s %14s %9s %9s" % ("row", "off " + unit, "idle " + unit, "profiler " + unit, "idle x", "prof x"))
        for name in rows:
            times = {}
            for way in ("off", "idle", "profiler"):
                port = free_port()
                source = os.path.join(work, name + "_" + way + ".txs")
                with open(source, "w") as f:
                    f.write(variant(name, port, way != "off"))
                subprocess.run([builder, source, "-o", os.path.join(bundle, "assets", "game.unx")], check=True)
                ini = os.path.join(bundle, "assets", "options.ini")
                if way == "off":
                    if os.path.exists(ini):
                        os.remove(ini)
                else:
                    with open(ini, "w") as f:
                        f.write("[Linux]\nNewDebugger=1\n")
                runs = [run_once(exe, env, work, port, way, callgrind) for _ in range(reps)]
                times[way] = (min(r[0] for r in runs), min(r[1] for r in runs))
            off, idle, prof = times["off"][1], times["idle"][1], times["profiler"][1]
            if callgrind:
                print("%-9s %14d %14d %14d %8.3fx %8.3fx" % (name, off, idle, prof, idle / off, prof / off), flush=True)
            else:
                print("%-9s %12.0fms %12.0fms %12.0fms %8.2fx %8.2fx" % (
                    name, off * 1e3, idle * 1e3, prof * 1e3, idle / off, prof / off), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
