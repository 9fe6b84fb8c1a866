#!/usr/bin/env python3
"""Whole-process benchmarks: each game of this directory is built with
tvxbuild and run by the runner as a user starts it (a window on the X
server in DISPLAY, no -headless, assets/game.unx beside a copy of the
executable), beside its Lua twin run by Lua 5.4 and by LuaJIT with its
JIT off (-joff: LuaJIT's own interpreter). A game's time is its process's
time minus the empty game's (start, first room, exit); a twin's is its
process's minus an empty Lua script's under the same Lua. All print
"result N"; a row whose results differ is reported as failed. Without
luajit on the machine its columns are left out.

The game's system CPU is shown apart ("game sys", also within "game CPU"):
it is mostly the kernel clearing memory the process touches for the first
time, which a row that keeps many objects alive until its event ends pays
and a Lua that reuses its memory within the loop does not.

    bench/games/run.py BUILD_DIR [GAME...]     (make bench runs it under xvfb-run)

BENCH_REPS (default 3) sets the runs per program; the fastest counts. Wall
and CPU (user + system) times are both shown: on a loaded machine the CPU
ratio is the steadier one.

BENCH_AGAINST names a second runner executable (a Release build of an
earlier commit, say): every row is run by it too, on the same game file,
its time less its own empty game's, with this runner's time over its
("prev x"). The rows of try statements (try*) are there for that.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROWS = ["fib", "sum", "strings", "structs", "structlit", "method", "instvar", "mapwalk", "trythrow", "tryfinally",
        "trynested"]


def run_timed(argv, env, cwd):
    """(wall seconds, CPU seconds, system CPU seconds, stdout) of one run."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError("%s exited with %d:\n%s" % (" ".join(argv), proc.returncode, out.decode(errors="replace")))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_stime, out.decode(errors="replace")


def best_times(reps, argv, env, cwd):
    """The fastest wall, CPU and system CPU times of reps runs (each the
    least of its own), and the first run's output."""
    runs = [run_timed(argv, env, cwd) for _ in range(reps)]
    return min(r[0] for r in runs), min(r[1] for r in runs), min(r[2] for r in runs), runs[0][3]


def best_of(reps, argv, env, cwd):
    """(wall, CPU, output) of best_times, as bench/frames reads them too."""
    wall, cpu, _, out = best_times(reps, argv, env, cwd)
    return wall, cpu, out


def result_of(out):
    for line in out.splitlines():
        if line.startswith("result "):
            return line.split(" ", 1)[1].strip()
    return None


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    rows = sys.argv[2:] or ROWS
    reps = int(os.environ.get("BENCH_REPS", "3"))
    runner = os.path.join(build, "talvexion")
    builder = os.path.join(build, "tvxbuild")
    lua = shutil.which("lua5.4")
    if lua is None:
        print("lua5.4 is missing (scripts/install-deps.sh bench)")
        return 1
    luajit = shutil.which("luajit")
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: run under xvfb-run")
        return 1

    work = tempfile.mkdtemp(prefix="talvexion_games_")
    env = dict(os.environ, HOME=os.path.join(work, "home"), LIBGL_ALWAYS_SOFTWARE="1")
    os.makedirs(env["HOME"])
    failed = False
    try:
        # The runner plays assets/game.unx beside its executable.
        bundle = os.path.join(work, "run")
        os.makedirs(os.path.join(bundle, "assets"))
        exe = os.path.join(bundle, "talvexion")
        shutil.copy2(runner, exe)
        # The second runner plays the same game file from the same bundle.
        against = os.environ.get("BENCH_AGAINST")
        other = None
        if against:
            other = os.path.join(bundle, "talvexion-against")
            shutil.copy2(os.path.abspath(against), other)

        def game_run(name, program=exe):
            unx = os.path.join(bundle, "assets", "game.unx")
            subprocess.run([builder, os.path.join(HERE, name + ".txs"), "-o", unx], check=True)
            return best_times(reps, [program, "-noaudio"], env, work)

        empty_wall, empty_cpu, empty_sys, _ = game_run("empty")
        if other is not None:
            other_empty_wall, other_empty_cpu, _, _ = game_run("empty", other)
        lua_empty = os.path.join(work, "empty.lua")
        with open(lua_empty, "w") as f:
            f.write("")
        # Each Lua: its command and its empty script's (wall, CPU).
        luas = [("Lua", [lua])]
        if luajit is not None:
            luas.append(("LJ-joff", [luajit, "-joff"]))
        base = {}
        for label, argv in luas:
            wall0, cpu0, _ = best_of(reps, argv + [lua_empty], env, work)
            base[label] = (wall0, cpu0)
        print("empty game: %.0f ms wall, %.0f ms CPU, %.0f ms of it system (subtracted)"
              % (empty_wall * 1e3, empty_cpu * 1e3, empty_sys * 1e3))
        head = "%-9s %9s %9s %9s" % ("row", "game wall", "game CPU", "game sys")
        for label, _ in luas:
            head += " %9s %9s %8s %8s" % (label + " wall", label + " CPU", "wall x", "CPU x")
        if other is not None:
            head += " %9s %9s %8s %8s" % ("prev wall", "prev CPU", "wall x", "CPU x")
        print(head + "  result")
        for name in rows:
            g_wall, g_cpu, g_sys, g_out = game_run(name)
            g_wall, g_cpu = max(g_wall - empty_wall, 1e-3), max(g_cpu - empty_cpu, 1e-3)
            g_sys = max(g_sys - empty_sys, 0.0)
            got = result_of(g_out)
            line = "%-9s %7.0fms %7.0fms %7.0fms" % (name, g_wall * 1e3, g_cpu * 1e3, g_sys * 1e3)
            verdict = "ok"
            for label, argv in luas:
                l_wall, l_cpu, l_out = best_of(reps, argv + [os.path.join(HERE, name + ".lua")], env, work)
                l_wall = max(l_wall - base[label][0], 1e-3)
                l_cpu = max(l_cpu - base[label][1], 1e-3)
                want = result_of(l_out)
                if got is None or got != want:
                    verdict = "FAILED: game %r, %s %r" % (got, label, want)
                line += " %7.0fms %7.0fms %7.2fx %7.2fx" % (l_wall * 1e3, l_cpu * 1e3, g_wall / l_wall,
                                                            g_cpu / l_cpu)
            if other is not None:
                o_wall, o_cpu, _, o_out = game_run(name, other)
                o_wall = max(o_wall - other_empty_wall, 1e-3)
                o_cpu = max(o_cpu - other_empty_cpu, 1e-3)
                if result_of(o_out) != got:
                    verdict = "FAILED: game %r, prev %r" % (got, result_of(o_out))
                line += " %7.0fms %7.0fms %7.2fx %7.2fx" % (o_wall * 1e3, o_cpu * 1e3, g_wall / o_wall,
                                                            g_cpu / o_cpu)
            failed = failed or verdict != "ok"
            print(line + "  " + verdict, flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
