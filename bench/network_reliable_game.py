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

The gone peer: a game with one reliable UDP socket sends 4,100 packets to
a peer that has gone without a word (its port closed: nothing comes back),
then for 60 s one packet a step to a healthy peer that acknowledges
everything and one to the gone peer; then the gone peer comes back on its
port and acknowledges, and the game goes on so for 15 s more. Counted: the
sends taken and refused to each peer, in each phase, and what each peer
got (tests/peers/rudppeer.py's sinks); every send to the healthy peer must
be taken and arrive, the gone peer's refused once its share is full, and
taken again (and arrive) once it is back.

Sends that can never go: for 420 steps, ten sends a step of 70,000 bytes
(more than a datagram carries) and one of 4 bytes to the healthy peer; at
the 30th step, 20 sends to a name under .invalid. The large and the
unresolvable sends must all be refused while the healthy ones go; the name
is looked up once for each send and never again (its failed lookups in
the log, counted after 10 s), and the resident size is measured before and
after.

    bench/network_reliable_game.py BUILD_DIR   (make bench runs it under xvfb-run)

BENCH_RUNNER names another runner executable to measure with the same games
(for a before-and-after table); BENCH_SCENES names the scenes to run
(relay, acks, gone, never; all by default).
"""
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

from bench_txs import Do, I, Inc, S, V, bench_programs, bench_work, free_port, install_game, status_kb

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
GONE_FIRST = 4100
GONE_STEPS = 60 * 60
BACK_STEPS = 15 * 60
NEVER_STEPS = 420
NEVER_SIZE = 70000
NEVER_PER_STEP = 10
UNRESOLVABLE = 20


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


def Say(name, var):
    """Prints "name value"."""
    code = Do("string", [V(var)], "global.t")
    code += S(name + " ") + V("global.t") + "    add.v.v\n    pop.v.v global.t\n"
    return code + Do("show_debug_message", [V("global.t")])


def Send(port, number, into, buffer="global.buf", size=4, host="127.0.0.1"):
    """The number (u32) into the buffer and a reliable send of it; the result into `into`."""
    code = Do("buffer_poke", [V(buffer), I(0), I(5), number]) if number else ""
    return code + Do("network_send_udp", [V("global.s"), S(host), I(port), V(buffer), I(size)], into)


def Count(result, size, taken, refused, label):
    """taken += 1 when the result is the size sent, else refused += 1."""
    return If(V(result), I(size), "eq", label + "no") + Inc(taken) + "    b @%s\n@%sno:\n" % (label, label) + \
        Inc(refused) + "@%s:\n" % label


def gone_game(gone, healthy):
    counters = ["first_taken", "first_refused", "h_taken", "h_refused", "g_taken", "g_refused", "b_taken",
                "b_refused", "b_first", "seq"]
    create = "".join(I(0) + "    pop.v.v global.%s\n" % c for c in counters + ["frame"])
    create += I(-1) + "    pop.v.v global.b_first\n"
    create += Do("buffer_create", [I(4), I(0), I(1)], "global.buf")
    create += Do("network_create_socket", [I(1)], "global.s")
    create += Do("network_set_config", [I(2), V("global.s")])
    create += Do("show_debug_message", [S("ready")])
    step = Inc("global.frame")
    # The first step: 4,100 to the gone peer.
    step += If(V("global.frame"), I(1), "eq", "notfirst")
    step += I(0) + "    pop.v.v global.i\n@first:\n" + If(V("global.i"), I(GONE_FIRST), "lt", "firstdone")
    step += Send(gone, V("global.i"), "global.r") + Count("global.r", 4, "global.first_taken",
                                                            "global.first_refused", "f")
    step += Inc("global.i") + "    b @first\n@firstdone:\n"
    step += Say("first_taken", "global.first_taken") + Say("first_refused", "global.first_refused")
    step += "@notfirst:\n"
    # Every step: one to the healthy peer (numbered from 0) and one to the
    # gone peer (numbered from 1,000,000).
    step += Send(healthy, V("global.seq"), "global.r") + Inc("global.seq")
    step += Count("global.r", 4, "global.h_taken", "global.h_refused", "h")
    step += V("global.frame") + I(1000000) + "    add.v.v\n    pop.v.v global.n\n"
    step += Send(gone, V("global.n"), "global.r")
    step += If(V("global.frame"), I(GONE_STEPS), "le", "back")
    step += Count("global.r", 4, "global.g_taken", "global.g_refused", "g") + "    b @counted\n@back:\n"
    step += Count("global.r", 4, "global.b_taken", "global.b_refused", "b")
    # The first send taken after the peer came back: its step.
    step += If(V("global.b_first"), I(0), "lt", "counted") + If(V("global.r"), I(4), "eq", "counted")
    step += V("global.frame") + "    pop.v.v global.b_first\n"
    step += "@counted:\n"
    step += If(V("global.frame"), I(GONE_STEPS), "eq", "notback")
    step += Say("h_taken", "global.h_taken") + Say("h_refused", "global.h_refused")
    step += Say("g_taken", "global.g_taken") + Say("g_refused", "global.g_refused")
    step += Do("show_debug_message", [S("comeback")]) + "@notback:\n"
    step += If(V("global.frame"), I(GONE_STEPS + BACK_STEPS), "eq", "end")
    step += Say("h_taken", "global.h_taken") + Say("h_refused", "global.h_refused")
    step += Say("b_taken", "global.b_taken") + Say("b_refused", "global.b_refused")
    step += Say("b_first", "global.b_first") + Do("show_debug_message", [S("done")]) + Do("game_end", [I(0)])
    step += "@end:\n"
    return source("rudpgone", create, step, "")


def never_game(healthy):
    counters = ["big_taken", "big_refused", "h_taken", "h_refused", "n_taken", "n_refused", "seq"]
    create = "".join(I(0) + "    pop.v.v global.%s\n" % c for c in counters + ["frame"])
    create += Do("buffer_create", [I(4), I(0), I(1)], "global.buf")
    create += Do("buffer_create", [I(NEVER_SIZE), I(0), I(1)], "global.big")
    create += Do("network_create_socket", [I(1)], "global.s")
    create += Do("network_set_config", [I(2), V("global.s")])
    create += Do("show_debug_message", [S("ready")])
    step = Inc("global.frame")
    step += If(V("global.frame"), I(NEVER_STEPS), "le", "nolarge")
    step += I(0) + "    pop.v.v global.i\n@large:\n" + If(V("global.i"), I(NEVER_PER_STEP), "lt", "largedone")
    step += Send(healthy, None, "global.r", "global.big", NEVER_SIZE)
    step += Count("global.r", NEVER_SIZE, "global.big_taken", "global.big_refused", "l")
    step += Inc("global.i") + "    b @large\n@largedone:\n"
    step += Send(healthy, V("global.seq"), "global.r") + Inc("global.seq")
    step += Count("global.r", 4, "global.h_taken", "global.h_refused", "h")
    step += "@nolarge:\n"
    step += If(V("global.frame"), I(30), "eq", "nonames")
    step += I(0) + "    pop.v.v global.i\n@names:\n" + If(V("global.i"), I(UNRESOLVABLE), "lt", "namesdone")
    step += Send(healthy, None, "global.r", host="nowhere.invalid")
    step += Count("global.r", 4, "global.n_taken", "global.n_refused", "n")
    step += Inc("global.i") + "    b @names\n@namesdone:\n@nonames:\n"
    step += If(V("global.frame"), I(NEVER_STEPS), "eq", "notlast")
    step += Do("show_debug_message", [S("sent")]) + "@notlast:\n"
    step += If(V("global.frame"), I(600), "eq", "end")
    for c in counters[:-1]:
        step += Say(c, "global." + c)
    step += Do("show_debug_message", [S("done")]) + Do("game_end", [I(0)]) + "@end:\n"
    return source("rudpnever", create, step, "")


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


class Lines:
    """A built game run by the runner; every line it prints is kept, and
    the values of its "name value" lines."""

    def __init__(self, runner, builder, work, env, name, text):
        exe = install_game(runner, builder, work, name, text)
        self.proc = subprocess.Popen([exe, "-noaudio"], env=env, cwd=work, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.lines = []
        self.values = {}
        self.cond = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            with self.cond:
                self.lines.append(line)
                words = line.split()
                if len(words) == 2 and words[1].lstrip("-").isdigit():
                    self.values[words[0]] = int(words[1])
                self.cond.notify_all()
        with self.cond:
            self.lines.append(None)
            self.cond.notify_all()

    def wait(self, text, timeout):
        """Waits for a line that ends with the text; False when the game
        ended or the time passed first."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                if any(line is not None and line.endswith(text) for line in self.lines):
                    return True
                if None in self.lines or time.monotonic() > deadline:
                    return False
                self.cond.wait(0.5)

    def count(self, part):
        with self.cond:
            return sum(1 for line in self.lines if line is not None and part in line)

    def close(self):
        self.proc.kill()
        self.proc.wait()


def sink_stats(peer, name):
    peer.send("sinkstats " + name)
    distinct, copies, top = (int(x) for x in peer.wait("SINKED")[1:])
    return distinct, copies, top


def run_gone(runner, builder, work, env):
    peer = Peer()
    game = None
    try:
        peer.send("sink gone 0 ack")
        gone = int(peer.wait("SINKPORT")[1])
        peer.send("unsink gone")
        peer.send("sink healthy 0 ack")
        healthy = int(peer.wait("SINKPORT")[1])
        game = Lines(runner, builder, work, env, "rudpgone", gone_game(gone, healthy))
        if not game.wait("ready", 60):
            raise RuntimeError("the game did not start")
        start = time.monotonic()
        if not game.wait("comeback", GONE_STEPS / 60 * 4 + 60):
            raise RuntimeError("the game did not reach the end of the first phase")
        gone_seconds = time.monotonic() - start
        v = dict(game.values)
        rss_gone = status_kb(game.proc.pid, "VmRSS")
        healthy_first = sink_stats(peer, "healthy")
        peer.send("sink gone %d ack" % gone)
        peer.wait("SINKPORT")
        if not game.wait("done", BACK_STEPS / 60 * 4 + 60):
            raise RuntimeError("the game did not end")
        time.sleep(2.0)  # the last acknowledgements
        w = dict(game.values)
        refusal_lines = game.count("RELY: 4096 packets to 127.0.0.1:%d wait" % gone)
        other_lines = game.count("RELY:") - refusal_lines
        return {
            "first": (v["first_taken"], v["first_refused"]),
            "healthy_a": (v["h_taken"], v["h_refused"]),
            "gone_a": (v["g_taken"], v["g_refused"]),
            "healthy_b": (w["h_taken"] - v["h_taken"], w["h_refused"] - v["h_refused"]),
            "gone_b": (w["b_taken"], w["b_refused"]),
            "back_first": w["b_first"] - GONE_STEPS,
            "healthy_first": healthy_first,
            "healthy_got": sink_stats(peer, "healthy"),
            "gone_got": sink_stats(peer, "gone"),
            "seconds": gone_seconds,
            "refusal_lines": refusal_lines,
            "other_lines": other_lines,
            "rss_gone": rss_gone,
        }
    finally:
        peer.close()
        if game is not None:
            game.close()


def run_never(runner, builder, work, env):
    peer = Peer()
    game = None
    try:
        peer.send("sink healthy 0 ack")
        healthy = int(peer.wait("SINKPORT")[1])
        game = Lines(runner, builder, work, env, "rudpnever", never_game(healthy))
        if not game.wait("ready", 60):
            raise RuntimeError("the game did not start")
        rss_before = status_kb(game.proc.pid, "VmRSS")
        if not game.wait("sent", NEVER_STEPS / 60 * 4 + 60):
            raise RuntimeError("the game did not send")
        rss_after = status_kb(game.proc.pid, "VmRSS")
        if not game.wait("done", 120):
            raise RuntimeError("the game did not end")
        time.sleep(1.0)
        v = dict(game.values)
        return {
            "big": (v["big_taken"], v["big_refused"]),
            "healthy": (v["h_taken"], v["h_refused"]),
            "names": (v["n_taken"], v["n_refused"]),
            "lookups": game.count("getaddrinfo(nowhere.invalid)"),
            "large_lines": game.count("does not fit one datagram"),
            "healthy_got": sink_stats(peer, "healthy"),
            "rss": (rss_before, rss_after),
        }
    finally:
        peer.close()
        if game is not None:
            game.close()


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
    scenes = os.environ.get("BENCH_SCENES", "relay acks gone never").split()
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
        if "gone" in scenes:
            r = run_gone(runner, builder, work, env)
            print("%d packets to a gone peer, then one a step to it and to a healthy peer for %d s (%.1f s), "
                  "then %d s with the gone peer back:" % (GONE_FIRST, GONE_STEPS // 60, r["seconds"],
                                                          BACK_STEPS // 60))
            print("  the first %d: taken %d, refused %d" % ((GONE_FIRST,) + r["first"]))
            print("  while gone: healthy taken %d, refused %d; gone taken %d, refused %d; the healthy peer got %d "
                  "distinct (top %d, %d copies); refusal lines %d, other RELY lines %d; VmRSS %d kB" % (
                      r["healthy_a"] + r["gone_a"] + (r["healthy_first"][0], r["healthy_first"][2],
                                                      r["healthy_first"][1], r["refusal_lines"],
                                                      r["other_lines"], r["rss_gone"])))
            print("  back: healthy taken %d, refused %d; gone taken %d, refused %d, the first taken %d steps "
                  "after it came back" % (r["healthy_b"] + r["gone_b"] + (r["back_first"],)))
            print("  in all the healthy peer got %d distinct (top %d, %d copies), the gone peer %d distinct "
                  "(top %d, %d copies)" % (r["healthy_got"][0], r["healthy_got"][2], r["healthy_got"][1],
                                           r["gone_got"][0], r["gone_got"][2], r["gone_got"][1]))
            sys.stdout.flush()
        if "never" in scenes:
            r = run_never(runner, builder, work, env)
            print("%d sends of %d bytes (%d a step) beside one of 4 bytes a step to a healthy peer, and %d to a "
                  "name under .invalid:" % (NEVER_STEPS * NEVER_PER_STEP, NEVER_SIZE, NEVER_PER_STEP,
                                            UNRESOLVABLE))
            print("  large: taken %d, refused %d (%d log lines); healthy: taken %d, refused %d, the peer got %d "
                  "distinct; names: taken %d, refused %d, looked up %d times in 10 s; VmRSS %d kB before, "
                  "%d kB after" % (r["big"] + (r["large_lines"],) + r["healthy"] + (r["healthy_got"][0],) +
                                   r["names"] + (r["lookups"],) + r["rss"]))
            sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
