#!/usr/bin/env python3
"""Whole-game benchmark of persistent instances carried from room to room:
carry.txs, built with tvxbuild for each count and run by the runner as a
user starts it (a window on the X server in DISPLAY, assets/game.unx beside
a copy of the executable). The game makes COUNT persistent instances in its
first room and goes through three changes of room; each room after the
first prints how long the change into it took, from the controller's Room
End in the room before to its Room Start there, and the last room prints
how many of the instances it holds.

Rows: the counts (default 5,000, 20,000, 40,000 and 300,000). Columns: the
three changes and their sum in milliseconds (the game's own clock), the
process's CPU time, the sum's time per carried instance and change, and
that cost as a ratio to the first row's: a change of room linear in what it
carries keeps the ratio near 1 as the count grows.

    bench/rooms/carry.py BUILD_DIR [COUNT...]    (make bench runs it under xvfb-run)

BUILD_DIR holds talvexion and tvxbuild. BENCH_REPS (default 1) sets the
runs per count, the fastest counting; BENCH_TIMEOUT (seconds, default
none) ends a run that takes longer and reports it as such.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
COUNTS = [5000, 20000, 40000, 300000]
CHANGES = 3


def timed_run(exe, env, cwd, timeout):
    """(wall, CPU seconds, stdout) of one run, or None past the timeout."""
    start = time.monotonic()
    proc = subprocess.Popen([exe, "-noaudio"], env=env, cwd=cwd, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    chunks = []
    deadline = None if timeout is None else start + timeout
    os.set_blocking(proc.stdout.fileno(), False)
    while True:
        try:
            chunk = proc.stdout.read()
        except BlockingIOError:
            chunk = None
        if chunk:
            chunks.append(chunk)
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid != 0:
            rest = proc.stdout.read()
            if rest:
                chunks.append(rest)
            break
        if deadline is not None and time.monotonic() > deadline:
            proc.kill()
            os.wait4(proc.pid, 0)
            return None
        time.sleep(0.05)
    code = os.waitstatus_to_exitcode(status)
    out = b"".join(chunks).decode(errors="replace")
    if code != 0:
        raise RuntimeError("the runner exited with %d:\n%s" % (code, out))
    return time.monotonic() - start, usage.ru_utime + usage.ru_stime, out


def parse(out):
    """(the changes' times in seconds, the result) printed by the game."""
    changes, result = {}, None
    for line in out.splitlines():
        words = line.split()
        if len(words) == 3 and words[0] == "change":
            changes[int(words[1])] = int(words[2]) / 1e6
        elif len(words) == 2 and words[0] == "result":
            result = int(words[1])
    return [changes.get(i) for i in range(1, CHANGES + 1)], result


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    counts = [int(c) for c in sys.argv[2:]] or COUNTS
    reps = int(os.environ.get("BENCH_REPS", "1"))
    timeout = float(os.environ["BENCH_TIMEOUT"]) if os.environ.get("BENCH_TIMEOUT") else None
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: run under xvfb-run")
        return 1
    load = os.getloadavg()
    print("load average before: %.1f %.1f %.1f on %d cores" % (load[0], load[1], load[2], os.cpu_count()))

    work = tempfile.mkdtemp(prefix="talvexion_carry_")
    env = dict(os.environ, HOME=os.path.join(work, "home"), LIBGL_ALWAYS_SOFTWARE="1")
    os.makedirs(env["HOME"])
    failed = False
    try:
        bundle = os.path.join(work, "run")
        os.makedirs(os.path.join(bundle, "assets"))
        exe = os.path.join(bundle, "talvexion")
        shutil.copy2(os.path.join(build, "talvexion"), exe)
        with open(os.path.join(HERE, "carry.txs")) as f:
            text = f.read()
        print("%9s %10s %10s %10s %10s %10s %12s %7s  %s" % ("carried", "change 1", "change 2", "change 3", "sum",
                                                              "CPU", "us/inst/chg", "ratio", "result"))
        first = None
        for count in counts:
            source = os.path.join(work, "carry.txs")
            with open(source, "w") as f:
                f.write(text.replace("@COUNT@", str(count)))
            subprocess.run([os.path.join(build, "tvxbuild"), source, "-o", os.path.join(bundle, "assets", "game.unx")],
                           check=True, stdout=subprocess.DEVNULL)
            runs = []
            for _ in range(reps):
                run = timed_run(exe, env, work, timeout)
                if run is None:
                    break
                runs.append(run)
            if not runs:
                print("%9d  did not end within %.0f s" % (count, timeout), flush=True)
                continue
            best = min(runs, key=lambda r: sum(t or 0 for t in parse(r[2])[0]))
            changes, result = parse(best[2])
            cpu = min(r[1] for r in runs)
            if None in changes:
                print("%9d  FAILED: the game printed %r" % (count, best[2][-2000:]))
                failed = True
                continue
            total = sum(changes)
            per = total * 1e6 / (count * CHANGES)
            first = first or per
            verdict = "ok" if result == count else "FAILED: %r" % result
            failed = failed or verdict != "ok"
            print("%9d %8.0fms %8.0fms %8.0fms %8.0fms %8.0fms %12.3f %6.2fx  %s" % (
                count, changes[0] * 1e3, changes[1] * 1e3, changes[2] * 1e3, total * 1e3, cpu * 1e3, per,
                per / first, verdict), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    load = os.getloadavg()
    print("load average after: %.1f %.1f %.1f" % load)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
