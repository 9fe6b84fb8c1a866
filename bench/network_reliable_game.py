#!/usr/bin/env python3
"""Reliable UDP in a running game, whole-process, with the real peers of
tests/peers/rudppeer.py on the loopback interface.

The lossy relay: a game with two reliable UDP sockets sends 60,000 packets,
50 a step, from one to the other through a relay that loses 5% of the
datagrams each way (both the packets and the acknowledgements), and runs
110 s (6,600 steps after the first send). It keeps, for each packet,
whether network_send_udp took it or refused it, and how often the packet
reached the receiving socket's data event. Every packet taken must arrive
exactly once; none refused may arrive.

The acknowledgement flood: a game with 4,000 reliable packets pending to a
peer that never acknowledges them (a player who left) gets ten 64 KB
acknowledgement datagrams a second, for 10 s, of ids that match none of
them. Its step rate for 4 s before the flood against its rate during it
(at least half is wanted) and in the 4 s after.

    bench/network_reliable_game.py BUILD_DIR   (make bench runs it under xvfb-run)

BENCH_RUNNER names another runner executable to measure with the same games
(for a before-and-after table); BENCH_SCENES=relay or BENCH_SCENES=acks
runs one of the two.
"""
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

from bench_txs import Do, I, Inc, S, V, bench_programs, bench_work, free_port, install_game

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "..", "tests", "peers", "rudppeer.py")
PACKETS = 60000
PER_STEP = 50
RUN_STEPS = 110 * 60
LOSS = 0.05
PENDING = 4000
FLOOD_DATAGRAMS = 100
FLOOD_SIZE = 65500
FLOOD_PER_SECOND = 10


def If(a, b, op, label):
    """Jumps to label unless a op b."""
    return a + b + "    set.v.v %s\n    bf @%s\n" % (op, label)


def relay_game(receiver_port, relay_port):
    create = I(0) + "    pop.v.v global.frame\n" + I(0) + "    pop.v.v global.seq\n"
    create += Do("buffer_create", [I(16), I(0), I(1)], "global.buf")
    create += Do("buffer_create", [I(PACKETS), I(0), I(1)], "global.sent")
    create += Do("buffer_create", [I(PACKETS), I(0), I(1)], "global.recv")
    create += Do("buffer_fill", [V("global.sent"), I(0), I(1), I(0), I(PACKETS)])
    create += Do("buffer_fill", [V("global.recv"), I(0), I(1), I(0), I(PACKETS)])
    create += Do("network_create_socket", [I(1)], "global.tx")
    create += Do("network_create_socket_ext", [I(1), I(receiver_port)], "global.rx")
    create += Do("network_set_config", [I(2), V("global.tx")])
    create += Do("network_set_config", [I(2), V("global.rx")])
    create += Do("show_debug_message", [S("ready")])
    # Each step from the 61st: up to PER_STEP sends, each noted as taken (1)
    # or refused (2).
    step = Inc("global.frame")
    step += If(V("global.frame"), I(60), "gt", "end")
    step += I(0) + "    pop.v.v global.i\n"
    step += "@loop:\n" + If(V("global.i"), I(PER_STEP), "lt", "sent")
    step += If(V("global.seq"), I(PACKETS), "lt", "sent")
    step += Do("buffer_poke", [V("global.buf"), I(0), I(5), V("global.seq")])
    step += Do("network_send_udp", [V("global.tx"), S("127.0.0.1"), I(relay_port), V("global.buf"), I(16)],
               "global.r")
    step += If(V("global.r"), I(0), "lt", "taken")
    step += Do("buffer_poke", [V("global.sent"), V("global.seq"), I(1), I(2)]) + "    b @next\n"
    step += "@taken:\n" + Do("buffer_poke", [V("global.sent"), V("global.seq"), I(1), I(1)])
    step += "@next:\n" + Inc("global.seq") + Inc("global.i") + "    b @loop\n@sent:\n"
    step += If(V("global.frame"), I(60 + RUN_STEPS), "eq", "end")
    step += Do("buffer_save", [V("global.sent"), S("rudp_sent.bin")])
    step += Do("buffer_save", [V("global.recv"), S("rudp_recv.bin")])
    step += Do("show_debug_message", [S("done")])
    step += Do("game_end", [I(0)])
    step += "@end:\n"
    # A data event on the receiving socket counts its packet.
    asyncCode = Do("ds_map_find_value", [V("self.async_load"), S("type")], "global.type")
    asyncCode += If(V("global.type"), I(3), "eq", "other")
    asyncCode += Do("ds_map_find_value", [V("self.async_load"), S("id")], "global.rid")
    asyncCode += If(V("global.rid"), V("global.rx"), "eq", "other")
    asyncCode += Do("ds_map_find_value", [V("self.async_load"), S("buffer")], "global.b")
    asyncCode += Do("buffer_peek", [V("global.b"), I(0), I(5)], "global.n")
    asyncCode += If(V("global.n"), I(PACKETS), "lt", "other")
    asyncCode += Do("buffer_peek", [V("global.recv"), V("global.n"), I(1)], "global.c")
    asyncCode += Inc("global.c")
    asyncCode += Do("buffer_poke", [V("global.recv"), V("global.n"), I(1), V("global.c")])
    asyncCode += "@other:\n"
    return source("rudprelay", create, step, asyncCode)


def acks_game(game_port, sink_port):
    create = I(0) + "    pop.v.v global.frame\n" + I(0) + "    pop.v.v global.taken\n"
    create += Do("buffer_create", [I(16), I(0), I(1)], "global.buf")
    create += Do("network_create_socket_ext", [I(1), I(game_port)], "global.s")
    create += Do("network_set_config", [I(2), V("global.s")])
    create += I(0) + "    pop.v.v global.i\n"
    create += "@loop:\n" + If(V("global.i"), I(PENDING), "lt", "sent")
    create += Do("network_send_udp", [V("global.s"), S("127.0.0.1"), I(sink_port), V("global.buf"), I(16)],
                 "global.r")
    create += If(V("global.r"), I(0), "ge", "refused") + Inc("global.taken") + "@refused:\n"
    create += Inc("global.i") + "    b @loop\n@sent:\n"
    create += Do("string", [V("global.taken")], "global.t")
    create += Do("show_debug_message", [V("global.t")])
    create += Do("show_debug_message", [S("ready")])
    step = Inc("global.frame")
    step += Do("string", [V("global.frame")], "global.t")
    step += Do("show_debug_message", [V("global.t")])
    return source("rudpacks", create, step, "")


def source(name, create, step, asyncCode):
    text = ("bytecode 17\ngame_name \"%s\"\nwindow 320 240\nroom_order 0\ngame_speed 60\n" % name)
    text += "code ctl_create\n" + create + "    exit.i\nend\n"
    text += "code ctl_step\n" + step + "    exit.i\nend\n"
    events = "    event create 0 ctl_create\n    event step 0 ctl_step\n"
    if asyncCode:
        text += "code ctl_async\n" + asyncCode + "    exit.i\nend\n"
        events += "    event other 68 ctl_async\n"
    text += "object obj_ctl\n" + events + "end\n"
    return text + "room first speed=60\n    instance obj_ctl 0 0\nend\n"


class Peer:
    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, PEER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def wait(self, prefix, timeout=600):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                break
            if line.startswith(prefix + " "):
                return line.split()[1:]
        raise RuntimeError("the peer did not say " + prefix)

    def close(self):
        self.proc.kill()
        self.proc.wait()


class Game:
    """A built game run by the runner; its step numbers (lines of digits)
    are kept with the time they came."""

    def __init__(self, runner, builder, work, env, text):
        exe = install_game(runner, builder, work, "rudp", text)
        self.proc = subprocess.Popen([exe, "-noaudio"], env=env, cwd=work, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.before = []  # the lines before "ready"
        self.ticks = []
        self.ready = threading.Event()
        self.done = threading.Event()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.proc.stdout:
            line = line.strip()
            if line.endswith("ready"):
                self.ready.set()
            elif line.endswith("done"):
                self.done.set()
            elif not self.ready.is_set():
                self.before.append(line)
            elif line.isdigit():
                self.ticks.append((time.monotonic(), int(line)))
        self.done.set()

    def rate(self, start, end):
        """Steps a second between the two times."""
        inside = [t for t in self.ticks if start <= t[0] <= end]
        if len(inside) < 2:
            return 0.0
        return (inside[-1][1] - inside[0][1]) / (end - start)

    def close(self):
        self.proc.kill()
        self.proc.wait()


def find(root, name):
    for folder, _, files in os.walk(root):
        if name in files:
            return os.path.join(folder, name)
    return None


def run_relay(runner, builder, work, env):
    peer = Peer()
    game = None
    try:
        receiver = free_port(socket.SOCK_DGRAM)
        peer.send("relay %d %g 81" % (receiver, LOSS))
        relay_port = int(peer.wait("RELAYPORT")[0])
        start = time.monotonic()
        game = Game(runner, builder, work, env, relay_game(receiver, relay_port))
        if not game.ready.wait(60):
            raise RuntimeError("the game did not start")
        if not game.done.wait(RUN_STEPS / 60 * 4 + 120):
            raise RuntimeError("the game did not end")
        seconds = time.monotonic() - start
        peer.send("relaystats")
        passed, lost = (int(x) for x in peer.wait("RELAYED"))
        game.proc.wait(30)
        sent_path, recv_path = find(env["HOME"], "rudp_sent.bin"), find(env["HOME"], "rudp_recv.bin")
        if sent_path is None or recv_path is None:
            raise RuntimeError("the game saved no counts")
        with open(sent_path, "rb") as f:
            sent = f.read()
        with open(recv_path, "rb") as f:
            recv = f.read()
    finally:
        peer.close()
        if game is not None:
            game.close()
    taken = [n for n in range(PACKETS) if sent[n] == 1]
    refused = [n for n in range(PACKETS) if sent[n] == 2]
    return {
        "taken": len(taken),
        "refused": len(refused),
        "once": sum(1 for n in taken if recv[n] == 1),
        "lost": sum(1 for n in taken if recv[n] == 0),
        "twice": sum(1 for n in taken if recv[n] > 1),
        "refused_came": sum(1 for n in refused if recv[n] > 0),
        "relayed": passed,
        "relay_lost": lost,
        "seconds": seconds,
    }


def run_acks(runner, builder, work, env):
    peer = Peer()
    game = None
    try:
        peer.send("bind 0")
        sink = int(peer.wait("UDPPORT")[0])
        port = free_port(socket.SOCK_DGRAM)
        game = Game(runner, builder, work, env, acks_game(port, sink))
        if not game.ready.wait(60):
            raise RuntimeError("the game did not start")
        numbers = [int(line) for line in game.before if line.isdigit()]
        taken = numbers[-1] if numbers else -1
        time.sleep(2.0)
        t0 = time.monotonic()
        time.sleep(4.0)
        t1 = time.monotonic()
        peer.send("ackflood %d %d %d %d" % (port, FLOOD_DATAGRAMS, FLOOD_SIZE, FLOOD_PER_SECOND))
        peer.wait("ACKFLOODED", 120)
        t2 = time.monotonic()
        time.sleep(4.0)
        t3 = time.monotonic()
        return {
            "taken": taken,
            "before": game.rate(t0, t1),
            "during": game.rate(t1, t2),
            "after": game.rate(t2, t3),
            "seconds": t2 - t1,
        }
    finally:
        peer.close()
        if game is not None:
            game.close()


def main():
    runner, builder = bench_programs(sys.argv, __doc__)
    scenes = os.environ.get("BENCH_SCENES", "relay acks").split()
    work, env = bench_work("talvexion_rudp_")
    try:
        if "relay" in scenes:
            r = run_relay(runner, builder, work, env)
            print("%d packets, %d a step, through a relay losing %d%% each way, the game running %d s:" % (
                PACKETS, PER_STEP, int(LOSS * 100), RUN_STEPS // 60))
            print("  taken %d, refused %d; of those taken: delivered once %d, never %d, more than once %d; "
                  "refused but delivered %d" % (r["taken"], r["refused"], r["once"], r["lost"], r["twice"],
                                                r["refused_came"]))
            print("  the relay passed %d datagrams and lost %d; %.0f s in all" % (r["relayed"], r["relay_lost"],
                                                                                r["seconds"]))
            sys.stdout.flush()
        if "acks" in scenes:
            r = run_acks(runner, builder, work, env)
            ratio = r["during"] / r["before"] if r["before"] > 0 else 0.0
            print("%d packets pending (%d taken), %d acknowledgements of %d bytes at %d a second matching none:" % (
                PENDING, r["taken"], FLOOD_DATAGRAMS, FLOOD_SIZE, FLOOD_PER_SECOND))
            print("  steps a second: before %.1f, during %.1f (%.2fx, over %.1f s), after %.1f" % (
                r["before"], r["during"], ratio, r["seconds"], r["after"]))
            sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
