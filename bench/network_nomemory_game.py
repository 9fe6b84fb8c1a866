#!/usr/bin/env python3
"""Peers' messages that find no memory, whole-process: a game with a framed
server (network_create_server, with the connect handshake) runs under an
address-space limit (`ulimit -v`, 1,258,291 KB, about 1.2 GiB, by default)
while 63 clients of tests/peers/txpeer.py (as many as the socket table
holds beside the server) each send one legal message of the largest size
(16 MiB) at once. There is not room for all of them: the connection whose
message cannot be given memory is closed, with its disconnect event, and
the game runs on.

The game counts its connect events, the data events whose buffer holds
exactly what was sent (by its MD5) and those that do not, and the
disconnect events; once every connection has given its message or gone,
it steps 120 more times and prints its counts. Every message that arrived
must be intact, every other connection must have had its disconnect event,
and the game must end by itself (exit code 0), never with "Memory
allocation failed".

    bench/network_nomemory_game.py BUILD_DIR [CLIENTS [LIMIT_KB]]
                                          (make bench runs it under xvfb-run)

BENCH_RUNNER names another runner executable to measure with the same game
(for a before-and-after table).
"""
import hashlib
import os
import resource
import shutil
import subprocess
import sys
import threading
import time

from bench_txs import Do, I, Inc, S, V, bench_programs, bench_work, free_port, install_game

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "..", "tests", "peers", "txpeer.py")
CLIENTS = 63
LIMIT_KB = 1258291
SIZE = 16 * 1024 * 1024 - 12  # the largest payload: 16 MiB with the packet header
AFTER = 120


def If(a, b, op, label):
    """Jumps to label unless a op b."""
    return a + b + "    set.v.v %s\n    bf @%s\n" % (op, label)


def Say(name, var):
    code = Do("string", [V(var)], "global.t")
    code += S(name + " ") + V("global.t") + "    add.v.v\n    pop.v.v global.t\n"
    return code + Do("show_debug_message", [V("global.t")])


def game(port, clients, md5):
    counters = ["connects", "intact", "bad", "gone", "steps", "settled"]
    create = "".join(I(0) + "    pop.v.v global.%s\n" % c for c in counters)
    create += I(-1) + "    pop.v.v global.settled\n"
    create += Do("network_create_server", [I(0), I(port), I(clients)], "global.server")
    create += Do("show_debug_message", [S("listening")])
    step = Inc("global.steps")
    # Once every connection gave its message or went: AFTER steps more.
    step += If(V("global.settled"), I(0), "ge", "waiting")
    step += If(V("global.steps"), V("global.settled") + I(AFTER) + "    add.v.v\n", "eq", "end")
    for c in counters[:4]:
        step += Say(c, "global." + c)
    step += Say("settled_at", "global.settled") + Say("steps", "global.steps")
    step += Do("game_end", [I(0)]) + "    b @end\n@waiting:\n"
    step += If(V("global.connects"), I(clients), "eq", "end")
    step += V("global.intact") + V("global.bad") + "    add.v.v\n" + V("global.gone") + "    add.v.v\n"
    step += "    pop.v.v global.n\n" + If(V("global.n"), I(clients), "eq", "end")
    step += V("global.steps") + "    pop.v.v global.settled\n" + Do("show_debug_message", [S("settled")])
    step += "@end:\n"
    load = lambda key, into: Do("ds_map_find_value", [V("self.async_load"), S(key)], into)
    asyncCode = load("type", "global.type")
    asyncCode += If(V("global.type"), I(1), "eq", "notconnect") + Inc("global.connects") + "@notconnect:\n"
    asyncCode += If(V("global.type"), I(2), "eq", "notgone") + Inc("global.gone") + "@notgone:\n"
    asyncCode += If(V("global.type"), I(3), "eq", "done")
    asyncCode += load("buffer", "global.b") + load("size", "global.size")
    asyncCode += Do("buffer_md5", [V("global.b"), I(0), V("global.size")], "global.md5")
    asyncCode += If(V("global.md5"), S(md5), "eq", "bad") + If(V("global.size"), I(SIZE), "eq", "bad")
    asyncCode += Inc("global.intact") + "    b @done\n@bad:\n" + Inc("global.bad") + "@done:\n"
    text = "bytecode 17\ngame_name \"nomemory\"\nwindow 320 240\nroom_order 0\ngame_speed 60\n"
    text += "code ctl_create\n" + create + "    exit.i\nend\n"
    text += "code ctl_step\n" + step + "    exit.i\nend\n"
    text += "code ctl_async\n" + asyncCode + "    exit.i\nend\n"
    text += "object obj_ctl\n    event create 0 ctl_create\n    event step 0 ctl_step\n"
    text += "    event other 68 ctl_async\nend\n"
    return text + "room first speed=60\n    instance obj_ctl 0 0\nend\n"


def main():
    runner, builder = bench_programs(sys.argv, __doc__)
    clients = int(sys.argv[2]) if len(sys.argv) > 2 else CLIENTS
    limit_kb = int(sys.argv[3]) if len(sys.argv) > 3 else LIMIT_KB
    work, env = bench_work("talvexion_nomemory_")
    peer = subprocess.Popen([sys.executable, PEER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    proc = None
    try:
        port = free_port()
        md5 = hashlib.md5((bytes(range(251)) * (SIZE // 251 + 1))[:SIZE]).hexdigest()
        exe = install_game(runner, builder, work, "nomemory", game(port, clients, md5))

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (limit_kb * 1024, limit_kb * 1024))

        start = time.monotonic()
        proc = subprocess.Popen([exe, "-noaudio"], env=env, cwd=work, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, preexec_fn=limit)
        lines = []
        listening = threading.Event()

        def read():
            for line in proc.stdout:
                lines.append(line.rstrip("\n"))
                if line.strip().endswith("listening"):
                    listening.set()

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        if not listening.wait(60):
            raise RuntimeError("the game did not start")
        peer.stdin.write("floodgreet %d %d %d\n" % (port, clients, SIZE))
        peer.stdin.flush()
        code = proc.wait(600)
        reader.join(10)
        seconds = time.monotonic() - start
        peer.stdin.write("closemany\n")
        peer.stdin.flush()
        values = {}
        for line in lines:
            words = line.split()
            if len(words) == 2 and words[1].lstrip("-").isdigit():
                values[words[0]] = int(words[1])
        closed_lines = sum(1 for line in lines if "no memory for what" in line)
        failed = [line for line in lines if "Memory allocation failed" in line]
        print("%d clients of a framed server each sending a message of 16 MiB under ulimit -v %d:" % (
            clients, limit_kb))
        print("  exit code %d after %.1f s; connects %d, messages intact %d, not intact %d, disconnect events %d "
              "(%d connections closed for want of memory); all settled at step %d, the game ended at step %d" % (
                  code, seconds, values.get("connects", -1), values.get("intact", -1), values.get("bad", -1),
                  values.get("gone", -1), closed_lines, values.get("settled_at", -1), values.get("steps", -1)))
        print("  'Memory allocation failed' lines: %d%s" % (len(failed), (": " + failed[0]) if failed else ""))
        sys.stdout.flush()
    finally:
        peer.kill()
        peer.wait()
        if proc is not None and proc.poll() is None:
            proc.kill()
            proc.wait()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
