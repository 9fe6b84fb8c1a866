#!/usr/bin/env python3
"""What a sprite added from a large picture costs the whole process: the
runner plays a game in a window (the X server in DISPLAY, Mesa) that adds
one sprite from a SIDE x SIDE PNG with sprite_add and draws it every step;
its resident size (VmRSS) is read before the add and a second after it, and
its peak (VmHWM) at the end.

    bench/frames/sprite_memory.py BUILD_DIR [SIDE...]    (default 8192; run under xvfb-run)

The picture is 4 x SIDE x SIDE bytes of pixels (256 MiB at 8192) in a PNG of
a few hundred kilobytes. Held once by the runner beside the driver's copy,
the sprite costs about two pictures.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

GAME = r'''bytecode 17
game_name "spritememory"
window 320 240
room_order 0
game_speed 60

code ctl_create
    push.i -1
    conv.i.v
    pop.v.v global.s
    push.e 0
    conv.i.v
    pop.v.v global.t
    exit.i
end

; Step 30: "> before"; step 90: sprite_add and "> added"; step 150: "> held";
; step 180: the end. The script reads the process's figures meanwhile.
code ctl_step
    push.v global.t
    push.e 1
    add.i.v
    pop.v.v global.t
    push.v global.t
    push.i 30
    set.i.v eq
    bf @not_before
    push.s "> before"
    conv.s.v
    call.i show_debug_message 1
    popz.v
@not_before:
    push.v global.t
    push.i 90
    set.i.v eq
    bf @not_add
    push.e 0
    conv.i.v
    push.e 0
    conv.i.v
    push.e 0
    conv.i.v
    push.e 0
    conv.i.v
    push.e 1
    conv.i.v
    push.s "big.png"
    conv.s.v
    call.i sprite_add 6
    pop.v.v global.s
    push.s "> added "
    conv.s.v
    push.v global.s
    call.i sprite_get_width 1
    call.i string 1
    add.v.v
    call.i show_debug_message 1
    popz.v
@not_add:
    push.v global.t
    push.i 150
    set.i.v eq
    bf @not_held
    push.s "> held"
    conv.s.v
    call.i show_debug_message 1
    popz.v
@not_held:
    push.v global.t
    push.i 180
    set.i.v eq
    bf @go_on
    push.e 0
    conv.i.v
    call.i game_end 1
    popz.v
@go_on:
    exit.i
end

; The sprite at a quarter of its size, so that every texel is read.
code ctl_draw
    push.v global.s
    push.e 0
    set.i.v lt
    bt @none
    push.e 1
    conv.i.v
    push.i 16777215
    conv.i.v
    push.e 0
    conv.i.v
    push.d 0.0390625
    conv.d.v
    push.d 0.0390625
    conv.d.v
    push.e 0
    conv.i.v
    push.e 0
    conv.i.v
    push.e 0
    conv.i.v
    push.v global.s
    call.i draw_sprite_ext 9
    popz.v
@none:
    exit.i
end

object controller
    event create 0 ctl_create
    event step 0 ctl_step
    event draw 0 ctl_draw
end
room bench width=320 height=240 speed=60 colour=0x000000
    instance controller 0 0
end
'''


def write_png(path, side):
    """An opaque picture of a few rows repeated, each repeating itself every
    256 pixels (within DEFLATE's window): compresses well."""
    rows = []
    for y in range(4):
        row = bytearray(b"\0")
        for x in range(side):
            row += bytes(((x * 7 + y) & 255, ((x >> 5) & 7) * 30, (y * 40) & 255, 255))
        rows.append(bytes(row))
    compressor = zlib.compressobj(9)
    data = bytearray()
    for y in range(side):
        data += compressor.compress(rows[(y >> 6) & 3])
    data += compressor.flush()

    def chunk(tag, payload):
        return struct.pack(">I", len(payload)) + tag + payload + struct.pack(
            ">I", zlib.crc32(tag + payload) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", bytes(data)) + chunk(b"IEND", b""))


def status(pid, key):
    """A VmXXX figure of /proc/PID/status in KiB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def wait_line(path, text, proc, timeout=120):
    deadline = time.time() + timeout
    while time.time() < deadline:
        with open(path, errors="replace") as f:
            for line in f:
                if line.startswith(text):
                    return line.strip()
        if proc.poll() is not None:
            return None
        time.sleep(0.02)
    return None


def measure(build, work, side):
    bundle = os.path.join(work, "run")
    shutil.rmtree(bundle, ignore_errors=True)
    os.makedirs(os.path.join(bundle, "assets"))
    exe = os.path.join(bundle, "talvexion")
    shutil.copy2(os.path.join(build, "talvexion"), exe)
    source = os.path.join(work, "spritememory.txs")
    with open(source, "w") as f:
        f.write(GAME)
    subprocess.run([os.path.join(build, "tvxbuild"), source, "-o", os.path.join(bundle, "assets", "game.unx")],
                   check=True, stdout=subprocess.DEVNULL)
    png = os.path.join(bundle, "assets", "big.png")
    write_png(png, side)
    env = dict(os.environ, HOME=os.path.join(work, "home"), LIBGL_ALWAYS_SOFTWARE="1")
    os.makedirs(env["HOME"], exist_ok=True)
    out = os.path.join(work, "out.txt")
    with open(out, "w") as o:
        proc = subprocess.Popen([exe, "-noaudio"], cwd=work, env=env, stdout=o, stderr=subprocess.STDOUT)
    try:
        if wait_line(out, "> before", proc) is None:
            raise RuntimeError("the game did not start: " + open(out, errors="replace").read()[-2000:])
        before = status(proc.pid, "VmRSS")
        added = wait_line(out, "> added", proc)
        if added is None:
            raise RuntimeError("no sprite: " + open(out, errors="replace").read()[-2000:])
        if wait_line(out, "> held", proc) is None:
            raise RuntimeError("the game ended early: " + open(out, errors="replace").read()[-2000:])
        held = status(proc.pid, "VmRSS")
        peak = status(proc.pid, "VmHWM")
        proc.wait(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    return os.path.getsize(png), before, held, peak, added


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: run under xvfb-run")
        return 1
    build = os.path.abspath(sys.argv[1])
    sides = [int(a) for a in sys.argv[2:]] or [8192]
    work = tempfile.mkdtemp(prefix="talvexion_sprite_memory_")
    try:
        print("%-6s %10s %12s %12s %12s %12s %8s" % ("side", "png", "pixels MiB", "before MiB", "held +MiB",
                                                      "peak +MiB", "x pixels"))
        for side in sides:
            size, before, held, peak, added = measure(build, work, side)
            pixels = side * side * 4 / 1048576
            print("%-6d %9dK %12.0f %12.0f %12.0f %12.0f %8.2f   (%s)" % (
                side, size // 1024, pixels, before / 1024, (held - before) / 1024, (peak - before) / 1024,
                (held - before) / 1024 / pixels, added), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
