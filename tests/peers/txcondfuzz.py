#!/usr/bin/env python3
"""Many random breakpoint conditions on one breakpoint of a running game, as
a debugger tool under a fragment fuzzer would send them: a stress of the
runner's conditions, on the loopback interface only.

Usage: txcondfuzz.py PORT CODE OFFSET SEED COUNT [LOG]

It connects to the runner's debug server on 127.0.0.1:PORT, reads the game
data, and then COUNT times sets the breakpoint at OFFSET of the code entry
CODE with a new random condition (each a fragment the tool could compile:
constants, reads and writes of globals and of self's variables, names the
game never uses, calls of builtins directly and through methods, operators,
comparisons, branches), lets the game run a few frames, and lets it go on
whenever it stopped. The conditions come from SEED alone. It prints
"FUZZ sent N" every 500 conditions, "FUZZ gone N" when the connection ended
before all were sent, and "FUZZ done N" at the end; with LOG, each
condition's number and bytes (hex) go to that file as it is sent.
"""
import random
import struct
import sys

import txdebug as tx

# Instruction words.
PUSH_I = 0x84000000
CONV_I_V = 0x07520000
PUSH_DS = 0xC0070000
CONV_S_V = 0x07560000
PUSH_V_GLOBAL = 0xC005FFFB
PUSH_V_SELF = 0xC005FFFF
POP_V_V_GLOBAL = 0x4555FFFB
POP_V_V_SELF = 0x4555FFFF
GLOBAL_OPERAND = 0xA0000000
BYREF_OPERAND = 0x10000000  # pops an index, gives the element's address
CALL_I = 0xD9020000
CALL_V = 0x99050000
DUP_V = 0x86050000
POPZ_V = 0x9E050000
EXIT_I = 0x9D020000
OPERATORS = [0x08550000, 0x09550000, 0x0A550000, 0x0B550000, 0x0C550000, 0x0D550000, 0x0E550000,
             0x0F550000, 0x10550000, 0x13550000, 0x14550000]
SET_V_V = 0x15550000
NEG_V = 0x11050000
NOT_V = 0x12050000
BT, BF, B = 0xB7000000, 0xB8000000, 0xB6000000

# Builtins with the number of arguments they take, and some whose argument
# count is wrong on purpose (as a fuzzer's would be).
BUILTINS = [("array_create", 1), ("array_create", 2), ("ds_list_create", 0), ("ds_map_create", 0),
            ("json_parse", 1), ("string", 1), ("real", 1), ("int64", 1), ("bool", 1), ("ptr", 1),
            ("typeof", 1), ("is_struct", 1), ("variable_global_set", 2), ("variable_global_get", 1),
            ("variable_instance_set", 3), ("variable_instance_get", 2), ("array_length", 1),
            ("method", 2), ("weak_ref_create", 1), ("string_repeat", 2), ("abs", 1), ("floor", 1),
            ("instance_create_depth", 4), ("instance_exists", 1), ("instance_number", 1),
            ("ds_list_add", 2), ("array_push", 2), ("script_execute", 1), ("show_debug_message", 1),
            ("gc_collect", 0), ("@@NewTXSArray@@", 0), ("@@NewTXSObject@@", 1), ("@@try_hook@@", 2),
            ("@@try_unhook@@", 0), ("@@throw@@", 1), ("variable_struct_set", 3), ("struct_exists", 2)]
GLOBALS = ["gcount", "counter", "gcount", "st", "arr", "no_such_a", "no_such_b"]
SELF_VARS = ["x", "y", "mine", "no_such_c"]
TEXTS = ["", "0.25", "yes", "gcount", "{\"a\":1}", "abc", "1e9", "nan"]


class Fragment:
    def __init__(self, rng):
        self.rng = rng
        self.code = []
        self.variables = {}  # (name, kind) -> [offsets]
        self.functions = {}  # name -> [offsets]
        self.strings = []
        self.patches = []

    def at(self):
        return 4 * len(self.code)

    def variable(self, name, kind):
        # The instruction just written (its word, then its operand).
        self.variables.setdefault((name, kind), []).append(self.at() - 8)

    def push_int(self, k):
        self.code += [PUSH_I | (k & 0xFFFF), CONV_I_V]

    def push_text(self, text):
        self.patches.append(self.at() + 4)
        self.code += [PUSH_DS, len(self.strings), CONV_S_V]
        self.strings.append(text)

    def push_global(self, name, byref=False):
        if byref:
            self.code += [PUSH_I | 0, PUSH_V_GLOBAL, 0x20000000 | BYREF_OPERAND]
        else:
            self.code += [PUSH_V_GLOBAL, GLOBAL_OPERAND]
        self.variable(name, 1)

    def push_self(self, name):
        self.code += [PUSH_V_SELF, GLOBAL_OPERAND]
        self.variable(name, 0)

    def call(self, name, argc):
        self.functions.setdefault(name, []).append(self.at())
        self.code += [CALL_I | argc, 0]

    def push_function(self, name):
        # push.i of the function's index, which the runner links by name.
        self.functions.setdefault(name, []).append(self.at())
        self.code += [0xC0020000, 0, CONV_I_V]

    def arguments(self, name, count, depth):
        # The first argument goes on top, so it is pushed last. What
        # script_execute runs is one of the list's builtins, linked by name,
        # never an index read from the game's counters: those grow with the
        # steps the game has run, so the builtin a condition reached (one
        # that destroys the game's controller or ends the game among them)
        # would depend on the machine's speed, not on the seed.
        function_first = name == "script_execute" and count >= 1
        for _ in range(count - 1 if function_first else count):
            self.expression(depth - 1)
        if function_first:
            self.push_function(self.rng.choice(BUILTINS)[0])

    def expression(self, depth):
        r = self.rng.random()
        if depth <= 0 or r < 0.25:
            choice = self.rng.randrange(5)
            if choice == 0:
                self.push_int(self.rng.choice([0, 1, -1, 2, 7, 255, 32767]))
            elif choice == 1:
                self.push_text(self.rng.choice(TEXTS))
            elif choice == 2:
                self.push_global(self.rng.choice(GLOBALS))
            elif choice == 3:
                self.push_self(self.rng.choice(SELF_VARS))
            else:
                self.push_global(self.rng.choice(GLOBALS), byref=self.rng.random() < 0.3)
            return
        if r < 0.50:
            name, argc = self.rng.choice(BUILTINS)
            if self.rng.random() < 0.1:
                argc = max(0, argc + self.rng.choice([-1, 1]))
            self.arguments(name, argc, depth)
            self.call(name, argc)
        elif r < 0.62:
            # A builtin called through a method: its index as the function.
            name, argc = self.rng.choice(BUILTINS)
            given = self.rng.randrange(0, argc + 2)
            self.arguments(name, given, depth)
            self.expression(0)  # self
            self.push_function(name)
            self.code += [CALL_V | given]
        elif r < 0.77:
            self.expression(depth - 1)
            self.expression(depth - 1)
            self.code += [self.rng.choice(OPERATORS)]
        elif r < 0.85:
            self.expression(depth - 1)
            self.expression(depth - 1)
            self.code += [SET_V_V | (self.rng.randrange(1, 7) << 8)]
            self.code += [0x07540000]  # conv.b.v
        elif r < 0.95:
            # An assignment whose value stays: dup, then a store.
            self.expression(depth - 1)
            self.code += [DUP_V]
            if self.rng.random() < 0.7:
                self.code += [POP_V_V_GLOBAL, GLOBAL_OPERAND]
                self.variable(self.rng.choice(GLOBALS), 1)
            else:
                self.code += [POP_V_V_SELF, GLOBAL_OPERAND]
                self.variable(self.rng.choice(SELF_VARS), 0)
        else:
            self.expression(depth - 1)
            self.code += [self.rng.choice([NEG_V, NOT_V])]

    def condition(self):
        # Statements first, then the value.
        for _ in range(self.rng.randrange(0, 3)):
            self.expression(3)
            self.code += [POPZ_V]
        self.expression(4)
        if self.rng.random() < 0.05:
            self.code += [EXIT_I]
        return self.bytes()

    def bytes(self):
        code = b"".join(struct.pack("<I", w & 0xFFFFFFFF) for w in self.code)
        out = tx.string_arg("fuzz") + struct.pack("<I", len(code)) + code
        out += struct.pack("<I", len(self.variables))
        for (name, kind), uses in self.variables.items():
            out += tx.string_arg(name) + struct.pack("<I", len(uses))
            out += b"".join(struct.pack("<II", kind, u) for u in uses)
        out += struct.pack("<I", len(self.functions))
        for name, uses in self.functions.items():
            out += tx.string_arg(name) + struct.pack("<I", len(uses)) + b"".join(struct.pack("<I", u) for u in uses)
        out += struct.pack("<I", len(self.strings)) + b"".join(tx.string_arg(t) for t in self.strings)
        out += struct.pack("<I", len(self.patches)) + b"".join(struct.pack("<I", p) for p in self.patches)
        return out


def set_condition(address, condition):
    # Cleared first, so that the new condition is the one taken whatever the
    # runner does with a breakpoint set twice.
    payload = struct.pack("<I", 2) + struct.pack("<QII", address, 0, 0)
    payload += struct.pack("<QII", address, 1, len(condition)) + condition
    tx.send_command(9, payload)


def paused():
    tx.STATE["request"] += 1
    r, _ = tx.request(1, struct.pack("<Ii", tx.STATE["request"], 2))
    return tx.status_payload(r)["paused"] == 1


def main():
    port, code, offset, seed, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    rng = random.Random(seed)
    tx.do_connect(int(port))
    tx.do_gamedata()
    address = tx.STATE["addresses"][code] + offset
    sent = 0
    log = open(sys.argv[6], "w") if len(sys.argv) > 6 else None
    try:
        for sent in range(1, count + 1):
            condition = Fragment(rng).condition()
            if log is not None:
                log.write("%d %s\n" % (sent, condition.hex()))
                log.flush()
            set_condition(address, condition)
            for _ in range(rng.randrange(1, 4)):
                if paused():
                    tx.send_command(4)
            if sent % 500 == 0:
                tx.say("FUZZ sent %d" % sent)
    except (OSError, ValueError) as e:
        tx.say("FUZZ gone %d %s" % (sent, e))
        return
    tx.say("FUZZ done %d" % sent)


if __name__ == "__main__":
    main()
