#!/usr/bin/env python3
"""A debugger client of the runner for its tests, on the loopback interface
only, written from the debugger's packet protocol. It is driven one command a
line on standard input and prints what it reads as one line each, most as
"REPLY <json>". It ends when its standard input closes, and after 300 seconds
in any case.

Commands:
  announce PORT          a UDP socket on 127.0.0.1:PORT; the first announcement
                         datagram prints "PING <hex of its payload>".
  connect PORT [early]   connects to the runner's debug server on 127.0.0.1 and
                         answers its greeting (early: as soon as it has connected,
                         before it reads the greeting): "CONNECTED ok" or
                         "CONNECTED bad".
  reconnect PORT N MODE  N clients one after the other, each connecting as soon
                         as the one before it closed: each answers the greeting,
                         then (MODE "pause") pauses the game or (MODE "break CODE
                         OFFSET") sets that breakpoint, and reads the status until
                         the game is paused there, sends a ping, reads its answer
                         and closes (MODE "run": only the ping). "RECONNECT I
                         failed: <why>" for each that was not served, then
                         "RECONNECTED served=S refused=R".
  silent PORT            connects and never answers: "SILENT greeted" once the
                         greeting came ("SILENT refused" on a farewell), then
                         "SILENT closed" when the runner closes the connection.
  gamedata               command 2: code, object, script, function, room and
                         timeline tables (kept for the address lookups below).
  zrdebug                command 21: the debug-information file's bytes.
  status FLAGS           command 1 (bit 0 profiler on, bit 1 no frame wait); "seen"
                         lists every message the client's status requests read.
  ping                   command 15.
  batch                  command 19 with a status and a ping.
  break CODE OFFSET [set|clear] [CONDHEX]
                         command 9 for the instruction at OFFSET of the code
                         entry named CODE (version-2 form with a condition).
  breakaddr HEX64 set|clear
                         command 9 for a raw address.
  pause | run | restart | quit
  step KIND              command 6 (0 into, 1 over, 2 out).
  waitpaused             status until paused: "PAUSED <code> <offset>", then
                         "STOPERROR <json text>" with the error it stopped on
                         ("" for none).
  paused FLAGS           command 11 parsed.
  instances ID...        command 7.
  objects HEX64...       command 8.
  arrays HEX64...        command 12.
  container KIND INDEX START   command 13.
  buffer INDEX BLOCK     command 16.
  setelem KIND INDEX POS ROW real|string VALUE   command 17.
  watch GLOBALNAME       command 10 with a fragment that pushes global.NAME.
  watchfrag N FRAGMENT   command 10 with N watches of the fragment that
                         "condition FRAGMENT" makes (call, string, loop call,
                         doubling) in one request.
  watchcode WORD...      command 10 with a fragment of these code words (hex,
                         or a name of HOSTILE_FRAGMENTS) and empty tables.
  watchasm STEP...       command 10 with the fragment fragment_asm makes of the
                         steps (below), as the tool compiles an expression.
  waitclosed             reads until the runner closes the connection: "GONE"
                         ("STILL OPEN" when it has not within 60 seconds).
  condition GLOBALNAME | condition string TEXT | condition call FUNCTION ARG...
  condition loop call FUNCTION ARG... | condition doubling TEXT
  condition code WORD... | condition asm STEP...
                         prints "CONDITION <hex>": a fragment for a breakpoint
                         that pushes global.NAME, pushes TEXT, calls FUNCTION
                         (integer arguments as numbers, other words as strings),
                         calls it without end, adds TEXT to itself without end,
                         is made of the code words as watchcode takes them, or
                         of the steps as watchasm takes them.
  surfaces ID...         command 18 (surface ids).
  raw HEX                sends the bytes as they are.
  close                  closes the connection.
"""
import json
import socket
import struct
import sys
import threading
import time

GREETING = b"TX:Orveld-Connect\x00"
ANSWER1, ANSWER2 = 0x7C5E1A39, 0x2B90D46F
MAGIC = 0xBE11C0DE
LOOPBACK = "127.0.0.1"
# How long an answer of the runner is waited for: the tests' guard, which
# only ends a hang; a loaded machine may take many seconds to step the
# runner.
GUARD_SECONDS = 120

out_lock = threading.Lock()


def say(line):
    with out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def reply(obj):
    say("REPLY " + json.dumps(obj, sort_keys=True))


class Reader:
    def __init__(self, data, at=0):
        self.data = data
        self.at = at

    def take(self, n):
        if self.at + n > len(self.data):
            raise ValueError("reply ends early at %d (+%d of %d)" % (self.at, n, len(self.data)))
        b = self.data[self.at:self.at + n]
        self.at += n
        return b

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def s32(self):
        return struct.unpack("<i", self.take(4))[0]

    def u64(self):
        return struct.unpack("<Q", self.take(8))[0]

    def f32(self):
        return struct.unpack("<f", self.take(4))[0]

    def f64(self):
        return struct.unpack("<d", self.take(8))[0]

    def string(self):
        n = self.u32()
        raw = self.take(n)
        return raw[:-1].decode("utf-8", "replace") if n > 0 else ""

    def left(self):
        return len(self.data) - self.at


KIND_REAL, KIND_STRING, KIND_ARRAY, KIND_PTR = 0, 1, 2, 3
KIND_OBJECT, KIND_INT32, KIND_INT64, KIND_BOOL = 6, 7, 10, 13


def value(r):
    kind_word = r.u32()
    kind = kind_word & 0x00FFFFFF
    if kind in (KIND_REAL, KIND_BOOL):
        return {"kind": kind, "v": r.f64()}
    if kind == KIND_STRING:
        return {"kind": kind, "v": r.string()}
    if kind in (KIND_ARRAY, KIND_PTR, KIND_INT64):
        return {"kind": kind, "v": "%x" % r.u64()}
    if kind == KIND_OBJECT:
        ref = r.u64()
        return {"kind": kind, "v": "%x" % ref, "objectKind": r.s32()}
    if kind == KIND_INT32:
        return {"kind": kind, "v": r.s32()}
    return {"kind": kind}


def self_other(r):
    word = r.u32()
    if word != 0xFFFFFFFF:
        return {"instance": word}
    kind = r.u32()
    if kind == 0x00FFFFFF:
        return {"none": True}
    ref = r.u64()
    return {"object": "%x" % ref, "objectKind": r.s32()}


def counted(r, entry):
    return [entry(r) for _ in range(r.u32())]


def locals_block(r):
    return {str(r.s32()): value(r) for _ in range(r.u32())}


INSTANCE_FLOATS = ["x", "y", "direction", "friction", "gravity", "gravity_direction", "hspeed", "vspeed",
                   "speed", "xprevious", "yprevious"]


def instance_record(r):
    rec = {"id": r.u32(), "object": r.u32()}
    for name in INSTANCE_FLOATS:
        rec[name] = r.f32()
    rec["sprite"] = r.u32()
    rec["image_alpha"], rec["image_angle"] = r.f32(), r.f32()
    rec["image_blend"] = r.u32()
    rec["image_index"] = r.f32()
    rec["image_number"] = r.u32()
    rec["image_speed"], rec["image_xscale"], rec["image_yscale"] = r.f32(), r.f32(), r.f32()
    rec["alarms"] = [r.s32() for _ in range(12)]
    rec["path_index"] = r.s32()
    rec["path"] = [r.f32(), r.f32(), r.u32(), r.f32(), r.f32(), r.f32()]
    rec["xstart"], rec["ystart"] = r.f32(), r.f32()
    rec["persistent"] = r.u32()
    rec["depth"] = r.f32()
    rec["visible"] = r.u32()
    rec["mask"] = r.s32()
    rec["solid"] = r.u32()
    rec["bbox"] = [r.f32() for _ in range(4)]
    rec["sprite_box"] = [r.f32() for _ in range(4)]
    rec["physics"] = [r.u32(), r.u32(), r.f32()] + [r.f32() for _ in range(6)] + [r.f32(), r.u32(), r.f32(), r.f32(),
                                                                                  r.u32(), r.u32(), r.f32(),
                                                                                  r.f32(), r.u32()]
    rec["timeline"] = [r.s32(), r.u32(), r.f32(), r.f32(), r.u32()]
    if STATE["version2"]:
        rec["layer"] = r.f32()
    rec["sequence_instance"] = value(r)
    rec["variables"] = locals_block(r)
    return rec


def profiler_block(r):
    frames = r.s32()
    if frames == 0:
        return {"frames": 0}
    block = {"frames": frames, "frame_ms": r.f32(), "step_ms": r.f32(), "between_ms": r.f32()}
    count = r.s32()
    nodes = []
    if count >= 2:
        for _ in range(count):
            nodes.append({"key": r.u32(), "calls": r.u32(), "time": r.u32(), "child": r.s32(), "sibling": r.s32()})
    block["count"] = count
    block["nodes"] = nodes
    block["records"] = r.u32()
    return block


def status_payload(r):
    res = {"paused": r.u32(), "request": r.u32()}
    if STATE["version2"]:
        n = r.u32()
        res["samples"] = [r.f32() for _ in range(n)]
        res["fps"] = r.s32()
    else:
        res["fps_average"] = r.s32()
    res["used"] = r.u32()
    res["free"] = r.u64()
    if STATE["version2"]:
        n = r.u16()
        res["messages"] = [[r.u16(), r.string()] for _ in range(n)]
    res["console"] = r.string()
    res["profiler"] = profiler_block(r)
    return res


def call_stack(r):
    n = r.u32()
    if n == 0xFFFFFFFF:
        return None
    args = [value(r) for _ in range(n)]
    frames = []
    for _ in range(r.u32()):
        frames.append({"code": code_name(r.u64()), "offset": r.u32(), "self": self_other(r),
                       "other": self_other(r), "args": counted(r, value), "locals": locals_block(r)})
    return {"args": args, "frames": frames}


def paused_payload(r, flags):
    res = {"paused": r.u32()}
    if not res["paused"]:
        res["globals"] = locals_block(r)
        res["ds"] = [r.u32() for _ in range(6)]
        res["instances"] = [[r.u32(), r.u32()] for _ in range(r.u32())]
        return res
    res["used"], res["free"] = r.u32(), r.u64()
    address = r.u64()
    if address != 0xFFFFFFFFFFFFFFFF:
        res["code"] = code_name(address)
        res["offset"] = r.u32()
        res["self"] = self_other(r)
        res["other"] = self_other(r)
        res["locals"] = locals_block(r)
        if r.u32() == 1:
            res["instance"] = instance_record(r)
        res["stack"] = call_stack(r)
    res["globals"] = locals_block(r)
    res["console"] = r.string()
    res["ds"] = [r.u32() for _ in range(6)]
    res["instances"] = [[r.u32(), r.u32()] for _ in range(r.u32())]
    graphics = r.u32()
    if graphics == 38:
        res["render_states"] = [r.u32() for _ in range(35)]
        res["draw_colour"], res["draw_alpha"] = r.u32(), r.u32()
        r.u32()
    ntex, nsurf = r.u32(), r.u32()
    res["textures"] = [r.s32() for _ in range(ntex)]
    res["surfaces"] = [[r.s32(), r.s32()] for _ in range(nsurf)]
    res["error"] = r.string()
    return res


STATE = {"sock": None, "version2": True, "codes": {}, "addresses": {}, "request": 0, "seen": []}


def code_name(address):
    for name, at in STATE["addresses"].items():
        if at == address:
            return name
    return "%x" % address


def recv_exact(n):
    sock = STATE["sock"]
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def read_reply():
    head = recv_exact(8)
    magic, total = struct.unpack("<II", head)
    if magic != MAGIC or total < 8 or total > 256 * 1024 * 1024:
        raise ValueError("bad reply header %08x %d" % (magic, total))
    return head + recv_exact(total - 8)


def send_command(command, payload=b""):
    packet = struct.pack("<IIII", MAGIC, 44, 16 + len(payload), command) + payload
    STATE["sock"].sendall(packet)


def request(command, payload=b""):
    send_command(command, payload)
    data = read_reply()
    r = Reader(data, 8)
    got = r.u32()
    if got != command:
        raise ValueError("reply to %d came as %d" % (command, got))
    return r, data


def string_arg(text):
    b = text.encode()
    return struct.pack("<I", len(b)) + b


PUSH_S, PUSH_I, CONV_S_V, CONV_I_V, CALL_I = 0xC0060000, 0xC0020000, 0x07560000, 0x07520000, 0xD9020000
POPZ_V, DUP_V, ADD_V_V, BRANCH = 0x9E050000, 0x86050000, 0x0C550000, 0xB6000000


def branch_to(code, target):
    """b from the end of code to the byte offset target."""
    return struct.pack("<I", BRANCH | ((target - len(code)) // 4) & 0x7FFFFF)


def fragment_code(words):
    """A fragment as the tool compiles one: 'string TEXT' pushes TEXT (a
    string constant, patched to the fragment's own string table); 'call
    FUNCTION ARG...' calls a function by name with the arguments (integers
    as numbers, any other word as a string); 'loop call ...' makes that
    call again and again without end; 'doubling TEXT' pushes TEXT and adds
    the string to itself without end."""
    code, strings, patches, calls = b"", [], [], {}
    looping = words[0] == "loop"
    if looping:
        words = words[1:]

    def push_string(text):
        nonlocal code
        patches.append(len(code) + 4)
        code += struct.pack("<III", PUSH_S, len(strings), CONV_S_V)
        strings.append(text)

    def push_value(word):
        nonlocal code
        try:
            code += struct.pack("<IiI", PUSH_I, int(word), CONV_I_V)
        except ValueError:
            push_string(word)

    if words[0] == "string":
        push_string(" ".join(words[1:]))
    elif words[0] == "doubling":
        push_string(" ".join(words[1:]))
        top = len(code)
        code += struct.pack("<II", DUP_V, ADD_V_V)
        code += branch_to(code, top)
    elif words[0] == "call":
        for word in reversed(words[2:]):
            push_value(word)
        calls.setdefault(words[1], []).append(len(code))
        code += struct.pack("<II", CALL_I | len(words) - 2, 0)
    else:
        raise ValueError("unknown fragment " + words[0])
    if looping:
        code += struct.pack("<I", POPZ_V)
        code += branch_to(code, 0)
    out = string_arg(" ".join(words)) + struct.pack("<I", len(code)) + code + struct.pack("<I", 0)
    out += struct.pack("<I", len(calls))
    for name, uses in calls.items():
        out += string_arg(name) + struct.pack("<I", len(uses)) + b"".join(struct.pack("<I", u) for u in uses)
    out += struct.pack("<I", len(strings)) + b"".join(string_arg(t) for t in strings)
    out += struct.pack("<I", len(patches)) + b"".join(struct.pack("<I", p) for p in patches)
    return out


def fragment_push_global(name):
    """A code fragment that pushes global.NAME: push.v global with its
    variable word linked by name."""
    code = struct.pack("<II", 0xC005FFFB, 0xA0000000)
    return (string_arg("global." + name) + struct.pack("<I", len(code)) + code +
            struct.pack("<I", 1) + string_arg(name) + struct.pack("<III", 1, 1, 0) +
            struct.pack("<I", 0) + struct.pack("<I", 0) + struct.pack("<I", 0))


def fragment_words(words):
    """A fragment of raw code words with empty tables."""
    code = b"".join(struct.pack("<I", w) for w in words)
    return string_arg("code") + struct.pack("<I", len(code)) + code + struct.pack("<IIII", 0, 0, 0, 0)


def fragment_asm(steps):
    """A fragment of steps, each pushing or taking whole values as the tool's
    compiler would: i:N (the number N), s:TEXT (a string constant), g:NAME
    (global.NAME), G:NAME (a store into global.NAME), self:NAME and
    SELF:NAME (the same on self), ref:NAME (global.NAME[0] read by
    reference), call:FUNCTION:N (a call with the N values below as its
    arguments, the first on top), callv:FUNCTION:N (the same through call.v,
    the function's index and self pushed by the step), dup, popz and add."""
    code, variables, functions, strings, patches = [], {}, {}, [], []

    def at():
        return 4 * len(code)

    def variable(name, kind):
        # The instruction just written (its word, then its operand).
        variables.setdefault((name, kind), []).append(at() - 8)

    for step in steps:
        op, _, arg = step.partition(":")
        if op == "i":
            code += [0xC0020000, int(arg) & 0xFFFFFFFF, CONV_I_V]
        elif op == "s":
            patches.append(at() + 4)
            code += [PUSH_S, len(strings), CONV_S_V]
            strings.append(arg)
        elif op in ("g", "G", "self", "SELF"):
            word = {"g": 0xC005FFFB, "G": 0x4555FFFB, "self": 0xC005FFFF, "SELF": 0x4555FFFF}[op]
            code += [word, 0xA0000000]
            variable(arg, 1 if op in ("g", "G") else 0)
        elif op == "ref":
            code += [0x84000000, 0xC005FFFB, 0x30000000]
            variable(arg, 1)
        elif op in ("call", "callv"):
            name, _, count = arg.partition(":")
            if op == "callv":
                code += [0x8400FFFF, CONV_I_V]  # self
                functions.setdefault(name, []).append(at())
                code += [0xC0020000, 0, CONV_I_V, 0x99050000 | int(count)]
            else:
                functions.setdefault(name, []).append(at())
                code += [CALL_I | int(count), 0]
        else:
            code += [{"dup": 0x86050000, "popz": 0x9E050000, "add": 0x0C550000}[op]]
    body = b"".join(struct.pack("<I", w) for w in code)
    out = string_arg(" ".join(steps)) + struct.pack("<I", len(body)) + body
    out += struct.pack("<I", len(variables))
    for (name, kind), uses in variables.items():
        out += string_arg(name) + struct.pack("<I", len(uses)) + b"".join(struct.pack("<II", kind, u) for u in uses)
    out += struct.pack("<I", len(functions))
    for name, uses in functions.items():
        out += string_arg(name) + struct.pack("<I", len(uses)) + b"".join(struct.pack("<I", u) for u in uses)
    out += struct.pack("<I", len(strings)) + b"".join(string_arg(t) for t in strings)
    out += struct.pack("<I", len(patches)) + b"".join(struct.pack("<I", p) for p in patches)
    return out


# Code a fragment must not be let run: not on an empty stack, then dup; a
# push.v whose operand pops an index and a target that were never pushed,
# then rem of a bool and a string; a break word; a with-block never closed;
# a branch to itself, which is sound code that never ends; and push.l,
# push.g and push.b of type e, one word each, whose operand flag brings no
# variable word for the handler to read.
HOSTILE_FRAGMENTS = {
    "not-dup": [0x1200FFFF, 0xD266B00A, 0x86000000],
    "pushv-rem": [0xC05500FF, 0x9E00FFFF, 0x0A640000],
    "break": [0xFFFF0000],
    "pushenv": [0xBA000001],
    "loop": [0xB6000000],
    "pushl-e": [0xC10F0000],
    "pushg-e": [0xC20F0000],
    "pushb-e": [0xC30F0000],
}


def code_words(args):
    words = []
    for a in args:
        words.extend(HOSTILE_FRAGMENTS[a] if a in HOSTILE_FRAGMENTS else [int(a, 16)])
    return words


def do_gamedata():
    send_command(2)
    data = read_reply()
    r = Reader(data, 8)
    assert r.u32() == 2
    res = {}
    assert r.u32() == 0x5645525F
    res["ver"] = [r.u32(), r.u32()]
    assert r.u32() == 0x434F4445
    codes = {}
    for _ in range(r.u32()):
        index = r.u32()
        codes[r.string()] = index
    res["codes"] = codes
    assert r.u32() == 0x4F424A5F
    objects = {}
    addresses = {}
    for _ in range(r.u32()):
        index, flags, sprite, mask, depth, parent = [r.u32() for _ in range(6)]
        name = r.string()
        events = []
        for etype in range(15):
            for _ in range(r.u32()):
                subtype, code, address, cname = r.u32(), r.u32(), r.u64(), r.string()
                events.append([etype, subtype, cname])
                addresses[cname] = address
        objects[name] = {"index": index, "flags": flags, "parent": parent, "events": events}
    res["objects"] = objects
    assert r.u32() == 0x53435254
    scripts = []
    for _ in range(r.u32()):
        code = r.u32()
        entry = {}
        if code != 0xFFFFFFFF:
            entry["code"] = code
            start, end = r.u64(), r.u64()
            entry["size"] = end - start
        entry["name"] = r.string()
        if code != 0xFFFFFFFF:
            addresses.setdefault(entry["name"], start)
        scripts.append(entry)
    res["scripts"] = scripts
    assert r.u32() == 0x46554E43
    builtins = [r.string() for _ in range(r.u32())]
    res["builtins"] = len(builtins)
    res["functions"] = {}
    for _ in range(r.s32()):
        index = r.s32()
        res["functions"][r.string()] = index
    assert r.u32() == 0x43434F44
    rooms = []
    for _ in range(r.u32()):
        room = {"name": r.string()}
        code = r.u32()
        if code != 0xFFFFFFFF:
            room["creation"] = code
            r.u64()
        room["instances"] = []
        for _ in range(r.u32()):
            code, address, iname, iid = r.u32(), r.u64(), r.string(), r.u32()
            room["instances"].append([code, iname, iid])
        rooms.append(room)
    res["rooms"] = rooms
    assert r.u32() == 0x544D4C4E
    timelines = []
    for _ in range(r.u32()):
        tl = {"name": r.string(), "moments": []}
        for _ in range(r.u32()):
            tl["moments"].append([r.u32(), r.u32()])
            r.u64()
        timelines.append(tl)
    res["timelines"] = timelines
    res["left"] = r.left()
    # Every code entry's address: events, scripts and the code list.
    STATE["codes"] = codes
    STATE["addresses"].update(addresses)
    res["addressed"] = sorted(STATE["addresses"].keys())
    reply(res)


def attach(port, early=False):
    """Connects and answers the greeting: True once the runner confirmed,
    False when it sent anything else (its farewell to a refused client).
    early: the answer goes as soon as the connection is made, before the
    greeting is read."""
    sock = socket.create_connection((LOOPBACK, port), timeout=GUARD_SECONDS)
    STATE["sock"] = sock
    answer = struct.pack("<IIII", ANSWER1, ANSWER2, 16, 0)
    if early:
        sock.sendall(answer)
    greeting = recv_exact(len(GREETING))
    if greeting != GREETING:
        return False
    if not early:
        sock.sendall(answer)
    return len(recv_exact(12)) == 12


def do_connect(port, how=()):
    say("CONNECTED " + ("ok" if attach(port, list(how) == ["early"]) else "bad"))


def do_reconnect(port, count, mode):
    """count clients one after the other, each connecting as soon as the one
    before it closed; each must be attached, do what the mode asks and have
    a ping answered."""
    served = 0
    for i in range(count):
        try:
            if not attach(port):
                raise ConnectionError("not greeted")
            if mode[0] == "pause":
                send_command(3)
            elif mode[0] == "break":
                send_command(9, break_payload(STATE["addresses"][mode[1]] + int(mode[2]), 1))
            if mode[0] in ("pause", "break"):
                state = until_paused()
                where = mode[1] if mode[0] == "break" else "between-frames"
                if state is None or state.get("code", "between-frames") != where:
                    raise ValueError("not paused as asked: %r" % (state,))
            _, data = request(15)
            if len(data) != 16:
                raise ValueError("ping answered with %d bytes" % len(data))
            served += 1
        except (OSError, ValueError) as e:  # ConnectionError is an OSError
            say("RECONNECT %d failed: %s: %s" % (i, type(e).__name__, e))
        finally:
            if STATE["sock"] is not None:
                STATE["sock"].close()
                STATE["sock"] = None
    say("RECONNECTED served=%d refused=%d" % (served, count - served))


def do_silent(port):
    sock = socket.create_connection((LOOPBACK, port), timeout=GUARD_SECONDS)
    sock.settimeout(None)

    def wait():
        data = b""
        while len(data) < len(GREETING):
            chunk = sock.recv(len(GREETING) - len(data))
            if not chunk:
                break
            data += chunk
        say("SILENT greeted" if data == GREETING else "SILENT refused")
        try:
            while sock.recv(4096):
                pass
        except OSError:
            pass
        say("SILENT closed")
        sock.close()

    threading.Thread(target=wait, daemon=True).start()


def do_announce(port):
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((LOOPBACK, port))

    def listen():
        data, _ = udp.recvfrom(4096)
        say("PING " + data.hex())
        udp.close()

    threading.Thread(target=listen, daemon=True).start()
    say("ANNOUNCE listening")


def do_status(flags):
    STATE["request"] += 1
    r, _ = request(1, struct.pack("<Ii", STATE["request"], flags))
    status = status_payload(r)
    STATE["seen"].extend(status.get("messages", []))
    status["seen"] = STATE["seen"]
    reply(status)


def do_break(words):
    name, offset = words[0], int(words[1])
    setting = 0 if len(words) > 2 and words[2] == "clear" else 1
    cond = bytes.fromhex(words[3]) if len(words) > 3 else b""
    address = STATE["addresses"][name] + offset
    send_break(address, setting, cond)


def break_payload(address, setting, cond=b""):
    payload = struct.pack("<IQI", 1, address, setting)
    if STATE["version2"]:
        payload += struct.pack("<I", len(cond)) + cond
    return payload


def send_break(address, setting, cond=b""):
    send_command(9, break_payload(address, setting, cond))
    say("BREAK sent")


def until_paused():
    """Status requests until the runner reports the game paused: then its
    paused state (command 11); None when the guard ran out first."""
    deadline = time.monotonic() + GUARD_SECONDS
    while time.monotonic() < deadline:
        STATE["request"] += 1
        r, _ = request(1, struct.pack("<Ii", STATE["request"], 0))
        status = status_payload(r)
        STATE["seen"].extend(status.get("messages", []))
        if status["paused"] == 1:
            r2, _ = request(11, struct.pack("<i", 0))
            return paused_payload(r2, 0)
        time.sleep(0.02)
    return None


def do_waitpaused():
    state = until_paused()
    if state is None:
        say("PAUSED timeout")
        return
    if "code" not in state:
        say("PAUSED between-frames")
    else:
        say("PAUSED %s %d" % (state["code"], state["offset"]))
    # The runner sends the error it stopped on once.
    say("STOPERROR " + json.dumps(state["error"]))


def handle(line):
    words = line.split()
    if not words:
        return
    cmd, args = words[0], words[1:]
    if cmd == "announce":
        do_announce(int(args[0]))
    elif cmd == "connect":
        do_connect(int(args[0]), args[1:])
    elif cmd == "reconnect":
        do_reconnect(int(args[0]), int(args[1]), args[2:])
    elif cmd == "silent":
        do_silent(int(args[0]))
    elif cmd == "version":
        STATE["version2"] = args[0] == "2"
        say("VERSION " + args[0])
    elif cmd == "gamedata":
        do_gamedata()
    elif cmd == "zrdebug":
        send_command(21)
        data = read_reply()
        reply({"length": len(data), "body": data[8:].hex() if len(data) <= 64 else data[8:24].hex()})
    elif cmd == "status":
        do_status(int(args[0]) if args else 0)
    elif cmd == "ping":
        send_command(15)
        data = read_reply()
        reply({"bytes": len(data), "command": struct.unpack("<I", data[8:12])[0],
               "word": struct.unpack("<I", data[12:16])[0]})
    elif cmd == "batch":
        STATE["request"] += 1
        payload = struct.pack("<ii", 2, 1) + struct.pack("<Ii", STATE["request"], 0) + struct.pack("<i", 15)
        r, data = request(19, payload)
        count = r.u32()
        first = r.u32()
        status = status_payload(r)
        second = r.u32()
        word = r.u32()
        reply({"count": count, "first": first, "paused": status["paused"], "second": second, "word": word,
               "left": r.left()})
    elif cmd == "break":
        do_break(args)
    elif cmd == "breakaddr":
        send_break(int(args[0], 16), 1 if args[1] == "set" else 0)
    elif cmd == "pause":
        send_command(3)
        say("SENT pause")
    elif cmd == "run":
        send_command(4)
        say("SENT run")
    elif cmd == "restart":
        send_command(14)
        say("SENT restart")
    elif cmd == "quit":
        send_command(20)
        say("SENT quit")
    elif cmd == "step":
        send_command(6, struct.pack("<i", int(args[0])))
        say("SENT step")
    elif cmd == "waitpaused":
        do_waitpaused()
    elif cmd == "paused":
        flags = int(args[0])
        r, _ = request(11, struct.pack("<i", flags))
        reply(paused_payload(r, flags))
    elif cmd == "instances":
        ids = [int(a) for a in args]
        r, _ = request(7, struct.pack("<I", len(ids)) + b"".join(struct.pack("<I", i) for i in ids))
        res = []
        for _ in range(r.u32()):
            iid = r.u32()
            res.append(instance_record(r) if r.u32() == 1 else {"missing": iid})
        reply(res)
    elif cmd == "objects":
        refs = [int(a, 16) for a in args]
        r, _ = request(8, struct.pack("<I", len(refs)) + b"".join(struct.pack("<Q", x) for x in refs))
        res = []
        for _ in range(r.u32()):
            ref = r.u64()
            if r.u32() == 1:
                res.append({r.string(): value(r) for _ in range(r.u32())})
            else:
                res.append(None)
        reply(res)
    elif cmd == "arrays":
        refs = [int(a, 16) for a in args]
        r, _ = request(12, struct.pack("<I", len(refs)) + b"".join(struct.pack("<Qi", x, 0) for x in refs))
        res = []
        for _ in range(r.u32()):
            r.u64()
            length = r.u32()
            r.u32()
            r.u32()
            res.append([value(r) for _ in range(length)])
        reply(res)
    elif cmd == "container":
        kind, index, start = int(args[0]), int(args[1]), int(args[2])
        r, _ = request(13, struct.pack("<IIIi", 1, kind, index, start))
        r.u32()
        res = {"kind": r.u32(), "index": r.u32(), "start": r.u32()}
        first = r.u32()
        if first == 0xFFFFFFFF:
            res["missing"] = True
        elif kind == 5:
            height, columns = r.u32(), r.u32()
            res.update({"width": first, "height": height, "columns": columns,
                        "cells": [value(r)["v"] for _ in range(columns * height)]})
        else:
            n = r.u32()
            res["size"], res["n"] = first, n
            items = []
            for _ in range(n):
                if kind == 1:
                    items.append([value(r)["v"], value(r)["v"]])
                elif kind == 4:
                    items.append([value(r)["v"], r.f64()])
                else:
                    items.append(value(r)["v"])
            res["items"] = items
        reply(res)
    elif cmd == "buffer":
        r, _ = request(16, struct.pack("<iiI", 1, int(args[0]), int(args[1])))
        r.u32()
        res = {"index": r.s32()}
        size = r.u32()
        if size == 0xFFFFFFFF:
            res["missing"] = True
        else:
            res.update({"size": size, "type": r.u32(), "alignment": r.u32(), "position": r.u32(),
                        "start": r.u32()})
            count = r.u32()
            res["count"] = count
            res["first"] = r.take(count)[:4].hex()
        reply(res)
    elif cmd == "setelem":
        kind, index, pos, row = (int(a) for a in args[:4])
        if args[4] == "string":
            val = struct.pack("<I", 1) + string_arg(" ".join(args[5:]))
        else:
            val = struct.pack("<Id", 0, float(args[5]))
        r, _ = request(17, struct.pack("<IIII", kind, index, pos, row) + val)
        reply({"done": r.u32()})
    elif cmd == "watch":
        payload = struct.pack("<I", len(args))
        for tag, name in enumerate(args):
            payload += struct.pack("<I", tag + 7) + fragment_push_global(name)
        r, _ = request(10, payload)
        res = []
        for _ in range(r.u32()):
            res.append([r.u32(), value(r)])
        reply(res)
    elif cmd == "watchfrag":
        # N watches of fragment_code's fragment in one request.
        count, fragment = int(args[0]), fragment_code(args[1:])
        payload = struct.pack("<I", count) + b"".join(struct.pack("<I", 7 + i) + fragment for i in range(count))
        r, _ = request(10, payload)
        res = []
        for _ in range(r.u32()):
            res.append([r.u32(), value(r)])
        reply(res)
    elif cmd in ("watchcode", "watchasm"):
        fragment = fragment_words(code_words(args)) if cmd == "watchcode" else fragment_asm(args)
        r, _ = request(10, struct.pack("<II", 1, 7) + fragment)
        res = []
        for _ in range(r.u32()):
            res.append([r.u32(), value(r)])
        reply(res)
    elif cmd == "waitclosed":
        STATE["sock"].settimeout(GUARD_SECONDS)
        try:
            while STATE["sock"].recv(4096):
                pass
            say("GONE")
        except socket.timeout:
            say("STILL OPEN")
        except OSError:
            say("GONE")
    elif cmd == "condition":
        # The hex of a condition fragment: one that pushes global.NAME, one
        # of fragment_code's, or one of raw code words.
        if len(args) == 1:
            fragment = fragment_push_global(args[0])
        elif args[0] == "code":
            fragment = fragment_words(code_words(args[1:]))
        elif args[0] == "asm":
            fragment = fragment_asm(args[1:])
        else:
            fragment = fragment_code(args)
        say("CONDITION " + fragment.hex())
    elif cmd == "surfaces":
        ids = [int(a) for a in args]
        r, _ = request(18, struct.pack("<i", len(ids)) + b"".join(struct.pack("<iI", i, 0) for i in ids))
        res = []
        for _ in range(r.u32()):
            texture = r.s32()
            if texture == -1:
                res.append(None)
                continue
            surface, width, height, count = r.s32(), r.u32(), r.u32(), r.u32()
            pixels = r.take(count)
            res.append({"surface": surface, "width": width, "height": height, "first": pixels[:4].hex()})
        reply(res)
    elif cmd == "raw":
        STATE["sock"].sendall(bytes.fromhex(args[0]))
        say("SENT raw")
    elif cmd == "rawreply":
        STATE["sock"].sendall(bytes.fromhex(args[0]))
        data = read_reply()
        say("RAWREPLY " + data.hex())
    elif cmd == "close":
        STATE["sock"].close()
        STATE["sock"] = None
        say("CLOSED")
    else:
        say("ERROR unknown command " + cmd)


def main():
    threading.Timer(300, lambda: __import__("os")._exit(3)).start()
    for line in sys.stdin:
        try:
            handle(line.strip())
        except Exception as e:  # reported, the client goes on
            say("ERROR %s: %s" % (type(e).__name__, e))
    __import__("os")._exit(0)


if __name__ == "__main__":
    main()
