#!/usr/bin/env python3
"""Whole-process frame benchmarks: games of this directory built with
tvxbuild and run by the runner as a user starts it (a window on the X server
in DISPLAY, assets/game.unx beside a copy of the executable), beside their
LÖVE twins (love/, run by `love`) doing the same work, once with LuaJIT's
JIT off (jit.off()) and once with it on.

Rows: the bunnymark (bunnies moved and bounced by their Step event, 600
uncapped frames) at 1,000, 10,000 and 50,000 bunnies, drawing off and on,
and the text frame (200 lines of 50 characters a frame, DejaVu Sans 16 px).

A program's time is its process's CPU time (user + system) minus that of
the empty game (runner) or the empty twin (LÖVE): start, window, exit. The
fastest of BENCH_REPS runs (default 3) counts. Every program prints
"result N"; a row whose results differ is reported as failed.

    bench/frames/run.py BUILD_DIR [ROW...]    (make bench runs it under xvfb-run)

Rows are named bunny-COUNT-draw, bunny-COUNT-nodraw and text. The ns/inst
column is the runner's CPU per bunny per step, the frame's own cost
included; the lines after the table give what one more bunny costs per
step (between the 10,000 and 50,000 rows) in each program.
"""
import importlib.util
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
COUNTS = [1000, 10000, 50000]
ROWS = ["bunny-%d-%s" % (n, d) for d in ("nodraw", "draw") for n in COUNTS] + ["text"]
STEPS = 600
TEXT_LINES = 200
TEXT_COLUMNS = 50
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


# Whole-process runs are timed as the game benchmarks time them.
_games = importlib.util.spec_from_file_location("games_run", os.path.join(HERE, "..", "games", "run.py"))
games_run = importlib.util.module_from_spec(_games)
_games.loader.exec_module(games_run)
best_of = games_run.best_of
result_of = games_run.result_of


def write_bunny_png(path):
    """A 26 x 37 bunny-sized picture: an opaque body in a transparent edge."""
    w, h = 26, 37
    rows = b""
    for y in range(h):
        row = b"\0"
        for x in range(w):
            inside = 2 <= x < w - 2 and 2 <= y < h - 2
            row += bytes((230, 230, 240, 255)) if inside else bytes((0, 0, 0, 0))
        rows += row

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def text_lines():
    """(x, y, text) of each line: printable characters, a different run per line."""
    lines = []
    for i in range(TEXT_LINES):
        text = "".join(chr(ord("!") + (i * 7 + c) % 94) for c in range(TEXT_COLUMNS))
        lines.append((0, i * 3, text))
    return lines


def txs_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def lua_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Programs:
    def __init__(self, build, work, reps):
        self.build = build
        self.work = work
        self.reps = reps
        self.env = dict(os.environ, HOME=os.path.join(work, "home"), LIBGL_ALWAYS_SOFTWARE="1",
                        SDL_AUDIODRIVER="dummy")
        os.makedirs(self.env["HOME"])
        # The runner plays assets/game.unx beside its executable.
        self.bundle = os.path.join(work, "run")
        os.makedirs(os.path.join(self.bundle, "assets"))
        self.exe = os.path.join(self.bundle, "talvexion")
        shutil.copy2(os.path.join(build, "talvexion"), self.exe)
        self.sources = os.path.join(work, "sources")
        os.makedirs(self.sources)
        write_bunny_png(os.path.join(self.sources, "bunny.png"))

    def game(self, name, replace):
        """Best (wall, cpu, out) of the runner playing NAME.txs with its
        placeholders replaced."""
        with open(os.path.join(HERE, name + ".txs")) as f:
            text = f.read()
        for key, value in replace.items():
            text = text.replace("@%s@" % key, value)
        source = os.path.join(self.sources, name + ".txs")
        with open(source, "w") as f:
            f.write(text)
        unx = os.path.join(self.bundle, "assets", "game.unx")
        subprocess.run([os.path.join(self.build, "tvxbuild"), source, "-o", unx], check=True,
                       stdout=subprocess.DEVNULL)
        return best_of(self.reps, [self.exe, "-noaudio"], self.env, self.work)

    def twin(self, name, jit, env=None, files=None):
        """Best (wall, cpu, out) of LÖVE running love/NAME with the JIT on or off."""
        game = os.path.join(self.work, "love-" + name)
        shutil.rmtree(game, ignore_errors=True)
        shutil.copytree(os.path.join(HERE, "love", name), game)
        for shared in ("conf.lua", "frames.lua"):
            shutil.copy2(os.path.join(HERE, "love", shared), game)
        shutil.copy2(os.path.join(self.sources, "bunny.png"), game)
        shutil.copy2(FONT, game)
        for fname, content in (files or {}).items():
            with open(os.path.join(game, fname), "w") as f:
                f.write(content)
        run_env = dict(self.env, BENCH_JIT="on" if jit else "off", **(env or {}))
        return best_of(self.reps, ["love", game], run_env, self.work)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    rows = sys.argv[2:] or ROWS
    reps = int(os.environ.get("BENCH_REPS", "3"))
    if shutil.which("love") is None:
        print("love is missing (scripts/install-deps.sh bench)")
        return 1
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: run under xvfb-run")
        return 1
    load = os.getloadavg()
    print("load average before: %.1f %.1f %.1f on %d cores" % (load[0], load[1], load[2], os.cpu_count()))

    work = tempfile.mkdtemp(prefix="talvexion_frames_")
    failed = False
    try:
        p = Programs(build, work, reps)
        _, empty_cpu, _ = p.game("empty", {})
        _, twin_off0, _ = p.twin("empty", False)
        _, twin_on0, _ = p.twin("empty", True)
        print("empty: runner %.0f ms CPU, LÖVE %.0f ms (JIT off) / %.0f ms (JIT on), subtracted" %
              (empty_cpu * 1e3, twin_off0 * 1e3, twin_on0 * 1e3))
        print("%-18s %10s %10s %10s %8s %8s %10s  %s" % ("row", "runner CPU", "LÖVE -joff", "LÖVE jit", "x -joff",
                                                         "x jit", "ns/inst", "result"))
        lines = text_lines()
        cpus = {}
        for row in rows:
            if row == "text":
                calls = "".join("    push.s %s\n    conv.s.v\n    push.i %d\n    conv.i.v\n    push.i %d\n"
                                "    conv.i.v\n    call.i draw_text 3\n    popz.v\n" % (txs_string(t), y, x)
                                for x, y, t in lines)
                replace, env, count = {"LINES": calls}, {}, 0
                files = {"lines.lua": "return {\n" + "".join("{%d, %d, %s},\n" % (x, y, lua_string(t))
                                                           for x, y, t in lines) + "}\n"}
                game, twin = "text", "text"
            else:
                _, n, mode = row.split("-")
                count = int(n)
                draw = mode == "draw"
                replace = {"COUNT": str(count), "SPRITE": "0" if draw else "-1"}
                env = {"BENCH_COUNT": str(count), "BENCH_DRAW": "1" if draw else "0"}
                files = {}
                game, twin = "bunnymark", "bunnymark"
            _, g_cpu, g_out = p.game(game, replace)
            _, off_cpu, off_out = p.twin(twin, False, env, files)
            _, on_cpu, on_out = p.twin(twin, True, env, files)
            g_cpu = max(g_cpu - empty_cpu, 1e-3)
            off_cpu = max(off_cpu - twin_off0, 1e-3)
            on_cpu = max(on_cpu - twin_on0, 1e-3)
            got = result_of(g_out)
            wants = {result_of(off_out), result_of(on_out)}
            verdict = "ok" if got is not None and wants == {got} else "FAILED: runner %r, LÖVE %r" % (got, wants)
            failed = failed or verdict != "ok"
            cpus[row] = (g_cpu, off_cpu, on_cpu)
            per = "%.0f" % (g_cpu * 1e9 / (count * STEPS)) if count else "-"
            print("%-18s %8.0fms %8.0fms %8.0fms %7.2fx %7.2fx %10s  %s" % (
                row, g_cpu * 1e3, off_cpu * 1e3, on_cpu * 1e3, g_cpu / off_cpu, g_cpu / on_cpu, per, verdict),
                flush=True)
        # What one more bunny costs per step, the frame's own cost left out.
        for mode in ("nodraw", "draw"):
            small, large = "bunny-%d-%s" % (COUNTS[1], mode), "bunny-%d-%s" % (COUNTS[2], mode)
            if small in cpus and large in cpus:
                per = [(b - a) * 1e9 / ((COUNTS[2] - COUNTS[1]) * STEPS) for a, b in zip(cpus[small], cpus[large])]
                print("per bunny per step (%s, %d to %d): runner %.0f ns, LÖVE %.0f ns (JIT off), %.0f ns (JIT on)"
                      % (mode, COUNTS[1], COUNTS[2], per[0], per[1], per[2]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    load = os.getloadavg()
    print("load average after: %.1f %.1f %.1f" % load)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
