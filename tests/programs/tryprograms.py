#!/usr/bin/env python3
"""Random programs of try, catch, finally, throw, runtime errors, break,
continue, return, exit, with-blocks over 0 to 3 instances, switches, loops,
function calls, method calls and the other ways a builtin runs game code
(script_execute, script_execute_ext, an array_sort comparator,
event_perform, event_user, the Create event of instance_create_depth and
instance_create_layer, a struct's toString and valueOf), with functions
that rewrite their arguments (argument0 = ..., argument[1] = ...), each
written twice: as game code in the game-file builder's language
(tools/gamebuilder/README.md) and as a Python program that prints what the
game must print.

Usage:
  tryprograms.py write SEED FIRST COUNT DIR
      writes DIR/game.txs (programs FIRST .. FIRST+COUNT-1 in one game),
      DIR/expected.txt (the lines the game must print, without their "> ")
      and DIR/twin.py (the Python programs that print them).
  tryprograms.py run BUILD_DIR [SEED [COUNT [PER_GAME]]]
      builds such games with BUILD_DIR/tvxbuild, runs each with
      BUILD_DIR/talvexion -headless (under xvfb-run when DISPLAY is not
      set), the door check aborting, and compares what it prints, game by
      game (seed 1, 20,000 programs, 500 a game by default); prints the
      first program whose lines differ, and exits with 1 when any did.
  tryprograms.py show SEED K
      prints program K's game code and its Python twin.

A program is made from SEED and its number alone, so program K is the same
in every game that holds it.

The game code is written as the compiler writes these statements:
- try { B } catch (e) { C }: @@try_hook@@(catch, -1), B, @@try_unhook@@,
  a jump past the catch; the catch stores the value, unhooks, calls
  @@finish_catch@@ and runs C.
- try { B } finally { F }: @@try_hook@@(-1 ... finally), B, @@try_unhook@@,
  a jump to F; the finally target drops the value and unhooks; F; then
  @@finish_finally@@, which passes on the exception F ran for. With both a
  catch and a finally, the try/catch sits inside the try/finally.
- A break, continue, return or exit leaves every try it is in with a jump,
  without an unhook and without running a finally block: a finally block
  runs when its try ends normally and when an exception passes. A finally
  block left by a jump (or a return or exit) drops its exception.
- with (obj) { B }: pushenv, B, popenv; break leaves through popenv's exit
  form, continue goes to the popenv (the next instance).
- switch: the value stays on the stack under the cases and is popped at the
  end; break jumps there, a continue pops it first.
- repeat (n): its counter stays on the stack under the body.
- return and exit pop the values above the outermost with-block they leave,
  leave those with-blocks through popenv's exit form, and leave what lies
  below them (switch values, repeat counters) to the runner.
- Code after a jump is written as it is, though nothing reaches it.

Every function takes two arguments: a, a number that conditions, switches
and prints read, and b, a text that is printed and passed on. A call
passes the number it names and its own b. The ways in other than a plain
call, a method call, script_execute and script_execute_ext reach the
callee through one door script (txs_Script_door, also the user event 0 of
every object and, after naming its instance "cr", the Create event of
obj_door), which takes what to do from globals set right before the
builtin: it may rewrite its own arguments first, then calls the callee with
the number and its argument 1, and keeps the callee's result for the
caller. The door's arguments are the builtin's: an event's are its caller's
own (so a rewrite there is the caller's, also when the callee then throws),
the comparator's the two elements of [b, b], toString's and valueOf's none.
An event performed for a struct (a method's self) runs nothing.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

OBJECTS = 4  # obj_w0 .. obj_w3: 0 to 3 instances
# Each object's instances as the room declares them (their nm), and the
# order a with-block runs them in: two in collection order, three and more
# in reverse.
INSTANCES = {n: ["w%d%s" % (n, "abc"[i]) for i in range(n)] for n in range(OBJECTS)}
WITH_ORDER = {n: (list(reversed(v)) if len(v) >= 3 else list(v)) for n, v in INSTANCES.items()}
FIRST_OBJECT = 1  # obj_ctl is object 0
DOOR_OBJECT = FIRST_OBJECT + OBJECTS  # obj_door, whose Create event is the door
RUNTIME_ERROR = "DoAdd :: Execution Error"
# The ways a call reaches its callee: straight, or through a builtin. The
# ones after "execute_ext" go through the door (see above).
HOWS = ["call", "call", "method", "execute", "execute_ext", "sort", "perform", "user", "create", "create_layer",
        "tostring", "valueof"]
DOORS = HOWS[HOWS.index("execute_ext") + 1:]
# Doors whose door runs as an event of the caller's self, with the caller's
# own arguments; and those that run it as a new instance's Create event.
EVENT_DOORS = ("perform", "user")
CREATE_DOORS = ("create", "create_layer")

# --- The programs ---------------------------------------------------------


class Node:
    def __init__(self, kind, **fields):
        self.kind = kind
        self.__dict__.update(fields)


class Gen:
    """Makes one program: functions f0 (its main) .. fN-1; a function calls
    only those after it, so every program ends."""

    def __init__(self, rng):
        self.rng = rng
        self.tags = 0
        self.functions = []

    def tag(self):
        self.tags += 1
        return "t%d" % self.tags

    def make(self):
        n = self.rng.randint(1, 4)
        self.functions = [None] * n
        for i in range(n - 1, -1, -1):
            self.current = i
            self.loops = 0
            self.tries = 0
            self.switches = 0
            body = self.block(0, [], ["a"])
            self.functions[i] = Node("function", index=i, body=body)
        return self.functions

    # `enclosing`: the constructs around, innermost last ("loop", "with",
    # "switch", "try", "catch", "finally"); `variables`: the numbers in
    # reach (the argument and loop counters).
    def block(self, depth, enclosing, variables, least=1, most=3):
        count = self.rng.randint(least, most)
        out = []
        for _ in range(count):
            statement = self.statement(depth, enclosing, variables)
            out.append(statement)
            if statement.kind in ("break", "continue", "return", "exit", "throw", "error"):
                # Code after a jump, as written; nothing runs it.
                if self.rng.random() < 0.3:
                    out.append(self.statement(depth, enclosing, variables, compound=True))
                break
        return out

    def statement(self, depth, enclosing, variables, compound=False):
        r = self.rng
        inTry = "try" in enclosing
        weights = {"print": 5, "throw": 2 if inTry else 0.7, "error": 0.8 if inTry else 0.3, "return": 0.4,
                   "exit": 0.3, "rewrite": 1}
        if depth < 3:
            weights.update({"try": 4, "if": 1, "loop": 2, "with": 2, "switch": 1.2})
        if self.current + 1 < len(self.functions):
            weights["call"] = 2
        if any(e in ("loop", "with", "switch") for e in enclosing):
            weights["break"] = 1
        if any(e in ("loop", "with") for e in enclosing):
            weights["continue"] = 1
        if compound:
            weights = {k: w for k, w in weights.items() if k in ("try", "loop", "with", "switch", "print", "rewrite")}
        kinds = sorted(weights)
        kind = r.choices(kinds, [weights[k] for k in kinds])[0]
        d = depth + 1
        if kind == "print":
            what = r.choice(["tag", "tag", "var", "self", "b"])
            return Node("print", tag=self.tag(), what=what, var=r.choice(variables))
        if kind == "rewrite":
            # argument0 (a) takes a number, argument1 (b) a text; named or
            # through argument[k].
            target = r.randint(0, 1)
            value = r.randint(0, 3) if target == 0 else "w" + self.tag()[1:]
            return Node("rewrite", target=target, indexed=r.random() < 0.5, value=value)
        if kind == "throw":
            return Node("throw", value=self.tag())
        if kind == "error":
            return Node("error")
        if kind in ("break", "continue", "exit"):
            return Node(kind)
        if kind == "return":
            return Node("return", value="r" + self.tag()[1:])
        if kind == "call":
            # Through a door: whether the door rewrites its arguments first
            # (argument0 with the number, argument[1] with the text).
            return Node("call", callee=r.randint(self.current + 1, len(self.functions) - 1),
                        argument=r.randint(0, 3), how=r.choice(HOWS), show=r.random() < 0.6, tag=self.tag(),
                        rewrite=r.random() < 0.5, number=r.randint(0, 3))
        if kind == "if":
            condition = (r.choice(["eq", "lt", "gt"]), r.choice(variables), r.randint(0, 3))
            then = self.block(d, enclosing, variables)
            other = self.block(d, enclosing, variables) if r.random() < 0.5 else []
            return Node("if", condition=condition, then=then, other=other)
        if kind == "try":
            self.tries += 1
            shape = r.choice(["catch", "catch", "finally", "both"])
            number = self.tries
            body = self.block(d, enclosing + ["try"], variables)
            catch = self.block(d, enclosing + ["catch"], variables) if shape != "finally" else None
            final = self.block(d, enclosing + ["finally"], variables, 0, 3) if shape != "catch" else None
            return Node("try", number=number, body=body, catch=catch, final=final, tag=self.tag())
        if kind == "loop":
            self.loops += 1
            number = self.loops
            loop = r.choice(["while", "repeat", "do", "for"])
            count = r.randint(1 if loop == "do" else 0, 3)
            inner = variables + ([] if loop == "repeat" else ["i%d" % number])
            body = self.block(d, enclosing + ["loop"], inner)
            return Node("loop", loop=loop, number=number, count=count, body=body)
        if kind == "with":
            target = r.randint(0, OBJECTS - 1)
            return Node("with", target=target, body=self.block(d, enclosing + ["with"], variables))
        if kind == "switch":
            self.switches += 1
            number = self.switches
            value = r.choice(variables + [None])
            constant = r.randint(0, 3)
            labels = r.sample(range(0, 4), r.randint(1, 3))
            cases = [(c, self.block(d, enclosing + ["switch"], variables, 0, 3)) for c in labels]
            default = self.block(d, enclosing + ["switch"], variables, 0, 3) if r.random() < 0.5 else None
            return Node("switch", number=number, value=value, constant=constant, cases=cases, default=default)
        raise AssertionError(kind)


def make_program(seed, k):
    """Program k of the seed; a program that would print too much is made
    again from the next variant of its numbers."""
    for variant in range(100):
        rng = random.Random("%d:%d:%d" % (seed, k, variant))
        functions = Gen(rng).make()
        argument = rng.randint(0, 3)
        lines = run_twin(twin_source([(k, functions, argument)]))
        if lines is not None and len(lines) <= 120:
            return functions, argument
    raise AssertionError("no program %d" % k)


# --- The Python twin ----------------------------------------------------------

TWIN_HEAD = '''import sys
OUT = []
class Thrown(Exception):
    def __init__(self, value):
        self.value = value
class Err:
    def __init__(self, message):
        self.message = message
def text(value):
    return value if isinstance(value, str) else value.message
def s(value):
    return "undefined" if value is None else str(value)
def out(line):
    OUT.append(line)
WITH = %r
''' % (WITH_ORDER,)


class Twin:
    def __init__(self, k):
        self.k = k
        self.lines = []
        self.withs = 0

    def put(self, indent, text):
        self.lines.append("    " * indent + text)

    def function(self, f):
        self.put(0, "def p%d_f%d(a, b, slf):" % (self.k, f.index))
        self.block(1, f.body, "slf", [], False)
        self.put(1, "return 0")

    # me: the variable that holds self's name; switches: the switches a
    # continue passes (each by the number of its flag, innermost last);
    # looped: whether a loop or with-block is around for a continue.
    def block(self, indent, statements, me, switches, looped):
        if not statements:
            self.put(indent, "pass")
        for st in statements:
            self.statement(indent, st, me, switches, looped)

    def statement(self, i, st, me, switches, looped):
        k = self.k
        kind = st.kind
        if kind == "print":
            prefix = "P%d %s" % (k, st.tag)
            if st.what == "tag":
                self.put(i, "out(%r)" % prefix)
            elif st.what == "var":
                self.put(i, "out(%r + s(%s))" % (prefix + " ", st.var))
            elif st.what == "b":
                self.put(i, "out(%r + s(b))" % (prefix + " "))
            else:
                self.put(i, "out(%r + %s)" % (prefix + " ", me))
        elif kind == "rewrite":
            self.put(i, "%s = %r" % ("ab"[st.target], st.value))
        elif kind == "throw":
            self.put(i, "raise Thrown(%r)" % st.value)
        elif kind == "error":
            self.put(i, "raise Thrown(Err(%r))" % RUNTIME_ERROR)
        elif kind == "break":
            self.put(i, "break")
        elif kind == "continue":
            # Through the switches to the loop or with-block around them.
            if switches:
                self.put(i, "_c%d = True" % switches[-1])
                self.put(i, "break")
            else:
                self.put(i, "continue")
        elif kind == "return":
            self.put(i, "return %r" % st.value)
        elif kind == "exit":
            self.put(i, "return None")
        elif kind == "call":
            self.call(i, st, me)
        elif kind == "if":
            op, var, c = st.condition
            self.put(i, "if %s %s %d:" % (var, {"eq": "==", "lt": "<", "gt": ">"}[op], c))
            self.block(i + 1, st.then, me, switches, looped)
            if st.other:
                self.put(i, "else:")
                self.block(i + 1, st.other, me, switches, looped)
        elif kind == "try":
            n = st.number
            inner = i
            if st.final is not None:
                self.put(i, "try:")
                inner = i + 1
            if st.catch is not None:
                self.put(inner, "try:")
                self.block(inner + 1, st.body, me, switches, looped)
                self.put(inner, "except Thrown as e%d:" % n)
                self.put(inner + 1, "out(%r + text(e%d.value))" % ("P%d %s " % (k, st.tag), n))
                self.block(inner + 1, st.catch, me, switches, looped)
            else:
                self.block(inner, st.body, me, switches, looped)
            if st.final is not None:
                # The finally block runs for an exception and passes it on
                # (unless it leaves first), and after a try that ends
                # normally; a jump out of the try runs nothing.
                self.put(i, "except Thrown as x%d:" % n)
                self.block(i + 1, st.final, me, switches, looped)
                self.put(i + 1, "raise x%d" % n)
                if st.final:
                    self.block(i, st.final, me, switches, looped)
        elif kind == "loop":
            n = st.number
            v = "i%d" % n
            if st.loop == "while":
                self.put(i, "%s = 0" % v)
                self.put(i, "while %s < %d:" % (v, st.count))
                self.put(i + 1, "%s += 1" % v)
            elif st.loop == "repeat":
                self.put(i, "for _r%d in range(%d):" % (n, st.count))
            elif st.loop == "do":
                self.put(i, "%s = 0" % v)
                self.put(i, "_first%d = True" % n)
                self.put(i, "while _first%d or not (%s >= %d):" % (n, v, st.count))
                self.put(i + 1, "_first%d = False" % n)
                self.put(i + 1, "%s += 1" % v)
            else:
                self.put(i, "%s = 0" % v)
                self.put(i, "_next%d = False" % n)
                self.put(i, "while True:")
                self.put(i + 1, "if _next%d:" % n)
                self.put(i + 2, "%s += 1" % v)
                self.put(i + 1, "_next%d = True" % n)
                self.put(i + 1, "if not (%s < %d):" % (v, st.count))
                self.put(i + 2, "break")
            self.block(i + 1, st.body, me, [], True)
        elif kind == "with":
            self.withs += 1
            name = "w%d" % self.withs
            self.put(i, "for %s in WITH[%d]:" % (name, st.target))
            self.block(i + 1, st.body, name, [], True)
        elif kind == "switch":
            n = st.number
            value = st.value if st.value is not None else str(st.constant)
            self.put(i, "_sw%d = %s" % (n, value))
            self.put(i, "_m%d = False" % n)
            self.put(i, "_c%d = False" % n)
            self.put(i, "while True:")
            for c, body in st.cases:
                self.put(i + 1, "if _m%d or _sw%d == %d:" % (n, n, c))
                self.put(i + 2, "_m%d = True" % n)
                self.block(i + 2, body, me, switches + [n], looped)
            if st.default is not None:
                self.block(i + 1, st.default, me, switches + [n], looped)
            self.put(i + 1, "break")
            if not looped:
                return
            self.put(i, "if _c%d:" % n)
            if switches:
                self.put(i + 1, "_c%d = True" % switches[-1])
                self.put(i + 1, "break")
            else:
                self.put(i + 1, "continue")
        else:
            raise AssertionError(kind)

    def call(self, i, st, me):
        how = st.how
        callee = "p%d_f%d" % (self.k, st.callee)
        text = "w" + st.tag[1:]
        result = "_r" + st.tag[1:]
        if how in ("call", "execute", "execute_ext"):
            self.put(i, "%s = %s(%d, b, %s)" % (result, callee, st.argument, me))
        elif how == "method":
            self.put(i, "%s = %s(%d, b, 's')" % (result, callee, st.argument))
        elif how == "sort":
            # The comparator's arguments are the two elements, [b, b].
            self.put(i, "%s = %s(%d, %s, %s)" % (result, callee, st.argument, repr(text) if st.rewrite else "b", me))
        elif how in ("tostring", "valueof"):
            # No arguments: the door's are undefined until it rewrites them.
            self.put(i, "%s = %s(%d, %r, 's')" % (result, callee, st.argument, text if st.rewrite else None))
        else:
            # An event: the door's arguments are the caller's own. Performed
            # for a struct it runs nothing (the result stays 0).
            inner = i
            if how in EVENT_DOORS:
                self.put(i, "%s = 0" % result)
                self.put(i, "if %s != 's':" % me)
                inner = i + 1
            if st.rewrite:
                self.put(inner, "a = %d" % st.number)
                self.put(inner, "b = %r" % text)
            slf = me if how in EVENT_DOORS else "'cr'"
            self.put(inner, "%s = %s(%d, b, %s)" % (result, callee, st.argument, slf))
        if st.show:
            self.put(i, "out(%r + s(%s))" % ("P%d %s " % (self.k, st.tag), result))


def twin_source(programs):
    lines = [TWIN_HEAD]
    for k, functions, argument in programs:
        t = Twin(k)
        for f in functions:
            t.function(f)
        t.put(0, "try:")
        t.put(1, "out(%r + s(p%d_f0(%d, 'b', 'ctl')))" % ("P%d ret " % k, k, argument))
        t.put(0, "except Thrown as e:")
        t.put(1, "out(%r + text(e.value))" % ("P%d uncaught " % k))
        lines.append("\n".join(t.lines))
    lines.append("if __name__ == '__main__':\n    sys.stdout.write(''.join(line + '\\n' for line in OUT))\n")
    return "\n".join(lines)


def run_twin(source):
    scope = {"__name__": "twin"}
    exec(compile(source, "twin.py", "exec"), scope)
    return scope["OUT"]


# --- The game code ------------------------------------------------------------


def I(n):
    return "    push.i %d\n    conv.i.v\n" % n


def S(text):
    return '    push.s "%s"\n    conv.s.v\n' % text


class Code:
    """One function's code block."""

    def __init__(self, k, f):
        self.k = k
        self.f = f
        self.lines = []
        self.labels = 0
        self.locals = set()

    def emit(self, text):
        self.lines.append(text)

    def label(self, what):
        self.labels += 1
        return "@%s%d" % (what, self.labels)

    # enclosing: the constructs around the code, innermost last, each a
    # dict with its kind and labels.
    def block(self, statements, enclosing):
        for st in statements:
            self.statement(st, enclosing)

    def leave_to_function(self, enclosing):
        """The pops a return or an exit makes: everything above the
        outermost with-block it leaves, that with-block included."""
        withs = [i for i, e in enumerate(enclosing) if e["kind"] == "with"]
        if not withs:
            return
        for e in reversed(enclosing[withs[0]:]):
            if e["kind"] == "with":
                self.emit("    popenv exit\n")
            elif e["kind"] in ("switch", "repeat"):
                self.emit("    popz.v\n")

    def value_text(self, st):
        if st.what == "tag":
            return ""
        if st.what == "var":
            return self.read(st.var) + "    call.i string 1\n"
        if st.what == "b":
            return self.read("b") + "    call.i string 1\n"
        return "    push.v self.nm\n"

    def read(self, var):
        if var == "a":
            return "    push.v argument.argument0\n"
        if var == "b":
            return "    push.v argument.argument1\n"
        self.locals.add(var)
        return "    push.v local.%s\n" % var

    def show(self, prefix, value):
        if value:
            self.emit(S("> " + prefix) + value + "    add.v.v\n    call.i show_debug_message 1\n    popz.v\n")
        else:
            self.emit(S("> " + prefix.rstrip()) + "    call.i show_debug_message 1\n    popz.v\n")

    def call(self, st):
        """The call, its value left on the stack."""
        callee = "txs_Script_p%d_f%d" % (self.k, st.callee)
        # (Arguments are pushed last first: b, then the number.)
        arguments = self.read("b") + I(st.argument)
        index = "    push.i %s\n    conv.i.v\n" % callee
        if st.how == "call":
            return arguments + "    call.i %s 2\n" % callee
        if st.how == "execute":
            return arguments + index + "    call.i script_execute 3\n"
        if st.how == "execute_ext":
            return arguments + '    call.i "@@NewTXSArray@@" 2\n' + index + "    call.i script_execute_ext 2\n"
        if st.how == "method":
            return (arguments + "    push.v global.st\n" + index + "    push.v global.st\n"
                    "    call.i method 2\n    call.v 2\n")
        # Through the door: what it is to do, then the builtin; the value is
        # what the door kept.
        code = (index + "    pop.v.v global.dr_fn\n" + I(st.argument) + "    pop.v.v global.dr_na\n" +
                I(1 if st.rewrite else 0) + "    pop.v.v global.dr_rw\n" + I(st.number) +
                "    pop.v.v global.dr_n2\n" + S("w" + st.tag[1:]) + "    pop.v.v global.dr_w\n" + I(0) +
                "    pop.v.v global.dr_ret\n")
        door = {
            "sort": "    push.i txs_Script_door\n    conv.i.v\n" + self.read("b") + self.read("b") +
                    '    call.i "@@NewTXSArray@@" 2\n    call.i array_sort 2\n',
            "perform": I(10) + I(7) + "    call.i event_perform 2\n",
            "user": I(0) + "    call.i event_user 1\n",
            "create": I(DOOR_OBJECT) + I(0) + I(0) + I(0) + "    call.i instance_create_depth 4\n",
            "create_layer": I(DOOR_OBJECT) + S("Instances") + I(0) + I(0) + "    call.i instance_create_layer 4\n",
            "tostring": self.door_struct("toString") + "    call.i string 1\n",
            "valueof": self.door_struct("valueOf") + "    call.i abs 1\n",
        }[st.how]
        return code + door + "    popz.v\n    push.v global.dr_ret\n"

    @staticmethod
    def door_struct(member):
        """A struct of its own whose member is the door as a method of
        global.st: a struct's toString is not called again while it runs
        (its text is then the recursion warning), and a door's callee may
        reach the same call again."""
        return ("    push.i txs_Script_door\n    conv.i.v\n    push.v global.st\n    call.i method 2\n" + S(member) +
                '    call.i "@@NewObject@@" 2\n')

    def rewrite(self, st):
        value = I(st.value) if st.target == 0 else S(st.value)
        if st.indexed:
            self.emit(value + "    push.e %d\n    pop.v.v [array]argument.argument\n" % st.target)
        else:
            self.emit(value + "    pop.v.v argument.argument%d\n" % st.target)

    def statement(self, st, enclosing):
        k = self.k
        kind = st.kind
        if kind == "print":
            prefix = "P%d %s " % (k, st.tag)
            self.show(prefix, self.value_text(st))
        elif kind == "rewrite":
            self.rewrite(st)
        elif kind == "throw":
            self.emit(S(st.value) + '    call.i "@@throw@@" 1\n    popz.v\n')
        elif kind == "error":
            self.emit(S("a") + I(1) + "    add.v.v\n    popz.v\n")
        elif kind == "break":
            target = [e for e in enclosing if e["kind"] in ("loop", "repeat", "with", "switch")][-1]
            if target["kind"] == "with":
                self.emit("    popenv exit\n    b %s\n" % target["after"])
            else:
                self.emit("    b %s\n" % target["end"])
        elif kind == "continue":
            for e in reversed(enclosing):
                if e["kind"] == "switch":
                    self.emit("    popz.v\n")
                elif e["kind"] in ("loop", "repeat", "with"):
                    self.emit("    b %s\n" % e["next"])
                    break
        elif kind == "return":
            self.leave_to_function(enclosing)
            self.emit(S(st.value) + "    ret.v\n")
        elif kind == "exit":
            self.leave_to_function(enclosing)
            self.emit("    exit.i\n")
        elif kind == "call":
            if st.show:
                self.show("P%d %s " % (k, st.tag), self.call(st) + "    call.i string 1\n")
            else:
                self.emit(self.call(st) + "    popz.v\n")
        elif kind == "if":
            op, var, c = st.condition
            other = self.label("else")
            end = self.label("fi")
            self.emit(self.read(var) + I(c) + "    set.v.v %s\n    bf %s\n" % (op, other))
            self.block(st.then, enclosing)
            self.emit("    b %s\n%s:\n" % (end, other))
            self.block(st.other, enclosing)
            self.emit("%s:\n" % end)
        elif kind == "try":
            self.try_statement(st, enclosing)
        elif kind == "loop":
            self.loop(st, enclosing)
        elif kind == "with":
            body = self.label("wbody")
            end = self.label("wend")
            after = self.label("wafter")
            self.emit("    push.e %d\n    pushenv %s\n%s:\n" % (FIRST_OBJECT + st.target, end, body))
            self.block(st.body, enclosing + [{"kind": "with", "next": end, "after": after}])
            self.emit("%s:\n    popenv %s\n%s:\n" % (end, body, after))
        elif kind == "switch":
            self.switch(st, enclosing)
        else:
            raise AssertionError(kind)

    def try_statement(self, st, enclosing):
        n = st.number
        inner = enclosing + [{"kind": "try"}]
        if st.final is not None:
            fin = self.label("fin")
            block = self.label("finblock")
            self.emit("    push.i %s\n    conv.i.v\n" % fin + I(-1) + '    call.i "@@try_hook@@" 2\n    popz.v\n')
        if st.catch is not None:
            catch = self.label("catch")
            done = self.label("caught")
            evar = "e%d" % n
            self.locals.add(evar)
            self.emit(I(-1) + "    push.i %s\n    conv.i.v\n" % catch + '    call.i "@@try_hook@@" 2\n    popz.v\n')
            self.block(st.body, inner)
            self.emit('    call.i "@@try_unhook@@" 0\n    popz.v\n    b %s\n%s:\n' % (done, catch))
            self.emit("    pop.v.v local.%s\n" % evar + '    call.i "@@try_unhook@@" 0\n    popz.v\n'
                      '    call.i "@@finish_catch@@" 0\n    popz.v\n')
            self.show("P%d %s " % (self.k, st.tag), "    push.v local.%s\n    call.i txs_Script_exctext 1\n" % evar)
            self.block(st.catch, enclosing + [{"kind": "catch"}])
            self.emit("%s:\n" % done)
        else:
            self.block(st.body, inner)
        if st.final is not None:
            self.emit('    call.i "@@try_unhook@@" 0\n    popz.v\n    b %s\n%s:\n' % (block, fin))
            self.emit('    popz.v\n    call.i "@@try_unhook@@" 0\n    popz.v\n%s:\n' % block)
            self.block(st.final, enclosing + [{"kind": "finally"}])
            self.emit('    call.i "@@finish_finally@@" 0\n    popz.v\n')

    def loop(self, st, enclosing):
        n = st.number
        v = "i%d" % n
        top = self.label("top")
        nxt = self.label("next")
        end = self.label("end")
        if st.loop == "repeat":
            self.emit(I(st.count) + "%s:\n    dup.v 0\n" % top + I(0) + "    set.v.v gt\n    bf %s\n" % end)
            self.block(st.body, enclosing + [{"kind": "repeat", "next": nxt, "end": end}])
            self.emit("%s:\n" % nxt + I(1) + "    sub.v.v\n    b %s\n%s:\n    popz.v\n" % (top, end))
            return
        self.locals.add(v)
        increment = "    push.v local.%s\n" % v + I(1) + "    add.v.v\n    pop.v.v local.%s\n" % v
        self.emit(I(0) + "    pop.v.v local.%s\n" % v)
        inner = enclosing + [{"kind": "loop", "next": top if st.loop == "while" else nxt, "end": end}]
        if st.loop == "while":
            self.emit("%s:\n    push.v local.%s\n" % (top, v) + I(st.count) + "    set.v.v lt\n    bf %s\n" % end +
                      increment)
            self.block(st.body, inner)
            self.emit("    b %s\n%s:\n%s:\n" % (top, nxt, end))
        elif st.loop == "do":
            self.emit("%s:\n" % top + increment)
            self.block(st.body, inner)
            self.emit("%s:\n    push.v local.%s\n" % (nxt, v) + I(st.count) + "    set.v.v ge\n    bf %s\n%s:\n" %
                      (top, end))
        else:
            self.emit("%s:\n    push.v local.%s\n" % (top, v) + I(st.count) + "    set.v.v lt\n    bf %s\n" % end)
            self.block(st.body, inner)
            self.emit("%s:\n" % nxt + increment + "    b %s\n%s:\n" % (top, end))

    def switch(self, st, enclosing):
        end = self.label("swend")
        default = self.label("default")
        value = self.read(st.value) if st.value is not None else I(st.constant)
        labels = [self.label("case") for _ in st.cases]
        self.emit(value)
        for (c, _), lab in zip(st.cases, labels):
            self.emit("    dup.v 0\n" + I(c) + "    set.v.v eq\n    bt %s\n" % lab)
        self.emit("    b %s\n" % (default if st.default is not None else end))
        inner = enclosing + [{"kind": "switch", "end": end}]
        for (_, body), lab in zip(st.cases, labels):
            self.emit("%s:\n" % lab)
            self.block(body, inner)
        if st.default is not None:
            self.emit("%s:\n" % default)
            self.block(st.default, inner)
        self.emit("%s:\n    popz.v\n" % end)

    def text(self):
        name = "txs_Script_p%d_f%d" % (self.k, self.f.index)
        head = "code %s args=2\n" % name + "".join("    local %s\n" % v for v in sorted(self.locals))
        return head + "".join(self.lines) + I(0) + "    ret.v\nend\nscript %s %s\n" % (name, name)


def program_code(k, functions, argument):
    blocks = []
    for f in functions:
        c = Code(k, f)
        c.block(f.body, [])
        blocks.append(c.text())
    run = "txs_Script_p%d_run" % k
    blocks.append(
        "code %s\n    local e\n    local r\n" % run + I(-1) + "    push.i @caught\n    conv.i.v\n"
        '    call.i "@@try_hook@@" 2\n    popz.v\n' + S("b") + I(argument) +
        "    call.i txs_Script_p%d_f0 2\n    call.i string 1\n    pop.v.v local.r\n" % k +
        S("> P%d ret " % k) + "    push.v local.r\n    add.v.v\n    call.i show_debug_message 1\n    popz.v\n"
        '    call.i "@@try_unhook@@" 0\n    popz.v\n    b @done\n@caught:\n    pop.v.v local.e\n'
        '    call.i "@@try_unhook@@" 0\n    popz.v\n    call.i "@@finish_catch@@" 0\n    popz.v\n' +
        S("> P%d uncaught " % k) + "    push.v local.e\n    call.i txs_Script_exctext 1\n    add.v.v\n"
        "    call.i show_debug_message 1\n    popz.v\n@done:\n" + I(0) + "    ret.v\nend\n"
        "script %s %s\n" % (run, run))
    return "".join(blocks)


GAME_HEAD = '''bytecode 17
game_name "tryprograms"
window 320 240
room_order 0
code txs_Script_exctext args=1
    push.v argument.argument0
    call.i is_string 1
    conv.v.b
    bf @error
    push.v argument.argument0
    ret.v
@error:
    push.s "message"
    conv.s.v
    push.v argument.argument0
    call.i variable_struct_get 2
    ret.v
end
script txs_Script_exctext txs_Script_exctext
%scode ctl_create
    push.s "ctl"
    conv.s.v
    pop.v.v self.nm
    push.s "s"
    conv.s.v
    push.s "nm"
    conv.s.v
    call.i "@@NewObject@@" 2
    pop.v.v global.st
    push.i 0
    conv.i.v
    pop.v.v global.ran
    push.i -1
    conv.i.v
    pop.v.v global.dr_fn
    exit.i
end
'''


def door_body(prefix):
    """The door: when a call asked for it (global.dr_fn, taken so that a
    second comparison or a nested door finds nothing), rewrites its own
    arguments if asked, then calls the callee with the number and its
    argument 1 and keeps the result."""
    return (("    push.v global.dr_fn\n" + I(-1) + "    set.v.v eq\n    bt @%s_none\n"
             "    push.v global.dr_fn\n    pop.v.v local.fn\n    push.v global.dr_na\n    pop.v.v local.na\n" +
             I(-1) + "    pop.v.v global.dr_fn\n    push.v global.dr_rw\n" + I(0) +
             "    set.v.v eq\n    bt @%s_call\n"
             "    push.v global.dr_n2\n    pop.v.v argument.argument0\n"
             "    push.v global.dr_w\n    push.e 1\n    pop.v.v [array]argument.argument\n@%s_call:\n"
             "    push.v argument.argument1\n    push.v local.na\n    push.v local.fn\n"
             "    call.i script_execute 3\n    pop.v.v global.dr_ret\n@%s_none:\n") % ((prefix,) * 4))


DOOR = ("code txs_Script_door args=2\n    local fn\n    local na\n" + door_body("door") + I(0) +
        "    ret.v\nend\nscript txs_Script_door txs_Script_door\n"
        "code door_event\n    local fn\n    local na\n" + door_body("event") + "    exit.i\nend\n"
        "code door_create\n    local fn\n    local na\n" + S("cr") + "    pop.v.v self.nm\n" +
        door_body("create") + "    exit.i\nend\n")
GAME_HEAD = GAME_HEAD % DOOR


def game_source(programs):
    parts = [GAME_HEAD]
    step = "code ctl_step\n    push.v global.ran\n" + I(0) + "    set.v.v eq\n    bt @run\n    exit.i\n@run:\n" + \
        I(1) + "    pop.v.v global.ran\n"
    for k, functions, argument in programs:
        parts.append(program_code(k, functions, argument))
        step += "    call.i txs_Script_p%d_run 0\n    popz.v\n" % k
    step += I(0) + "    call.i game_end 1\n    popz.v\n    exit.i\nend\n"
    parts.append(step)
    room = "room first speed=60\n    layer Instances depth=0\n    instance obj_ctl 0 0 layer=Instances\n"
    user = "    event other 10 door_event\n"
    objects = "object obj_ctl\n    event create 0 ctl_create\n    event step 0 ctl_step\n" + user + "end\n"
    for n in range(OBJECTS):
        objects += "object obj_w%d\n" % n + user + "end\n"
        for name in INSTANCES[n]:
            parts.append("code make_%s\n" % name + S(name) + "    pop.v.v self.nm\n    exit.i\nend\n")
            room += "    instance obj_w%d 0 0 creation=make_%s layer=Instances\n" % (n, name)
    objects += "object obj_door\n    event create 0 door_create\n" + user + "end\n"
    parts.append(objects + room + "end\n")
    return "".join(parts)


# --- Commands ---------------------------------------------------------------------


def programs_of(seed, first, count):
    return [(k,) + make_program(seed, k) for k in range(first, first + count)]


def write(seed, first, count, directory):
    programs = programs_of(seed, first, count)
    os.makedirs(directory, exist_ok=True)
    twin = twin_source(programs)
    with open(os.path.join(directory, "game.txs"), "w") as f:
        f.write(game_source(programs))
    with open(os.path.join(directory, "twin.py"), "w") as f:
        f.write(twin)
    with open(os.path.join(directory, "expected.txt"), "w") as f:
        f.write("".join(line + "\n" for line in run_twin(twin)))


def printed(out):
    return [line[2:] for line in out.splitlines() if line.startswith("> ")]


def first_difference(got, expected):
    """The program of the first line where the two differ."""
    for i in range(max(len(got), len(expected))):
        a = got[i] if i < len(got) else None
        b = expected[i] if i < len(expected) else None
        if a != b:
            line = b if b is not None else a
            return int(line.split()[0][1:]), i, a, b
    return None


def run(build, seed, count, per_game):
    failed = 0
    work = tempfile.mkdtemp(prefix="tryprograms_")
    try:
        for first in range(0, count, per_game):
            n = min(per_game, count - first)
            directory = os.path.join(work, "g%d" % first)
            write(seed, first, n, directory)
            os.makedirs(os.path.join(directory, "assets"), exist_ok=True)
            subprocess.run([os.path.join(build, "tvxbuild"), os.path.join(directory, "game.txs"), "-o",
                            os.path.join(directory, "assets", "game.unx")], check=True)
            shutil.copy(os.path.join(build, "talvexion"), os.path.join(directory, "talvexion"))
            env = dict(os.environ, HOME=directory)
            # The door check stops the runner at the first entry into game
            # code where no door is open, and the walk check at the first walk
            # that resumes from a changed list (unless the caller asks otherwise).
            env.setdefault("TALVEXION_DOOR_CHECK", "abort")
            env.setdefault("TALVEXION_WALK_CHECK", "abort")
            # The runner needs a display even headless: a virtual one without.
            command = [os.path.join(directory, "talvexion"), "-headless", "-noaudio"]
            if not os.environ.get("DISPLAY"):
                command = ["xvfb-run", "-a"] + command
            result = subprocess.run(command, cwd="/", env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            output = result.stdout.decode("utf-8", "replace")
            got = printed(output)
            with open(os.path.join(directory, "expected.txt")) as f:
                expected = f.read().splitlines()
            difference = first_difference(got, expected)
            if difference is None and result.returncode == 0:
                print("programs %d to %d: the same" % (first, first + n - 1), flush=True)
                shutil.rmtree(directory)
                continue
            failed += 1
            with open(os.path.join(directory, "output.txt"), "w") as f:
                f.write(output)
            if difference is None:
                print("programs %d to %d: exit code %d" % (first, first + n - 1, result.returncode))
                continue
            k, line, a, b = difference
            print("programs %d to %d: program %d differs at line %d: printed %r, expected %r (%s)" %
                  (first, first + n - 1, k, line, a, b, directory), flush=True)
    finally:
        if not failed:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


def show(seed, k):
    functions, argument = make_program(seed, k)
    print(program_code(k, functions, argument))
    print(twin_source([(k, functions, argument)]))


def main(argv):
    if len(argv) >= 6 and argv[1] == "write":
        write(int(argv[2]), int(argv[3]), int(argv[4]), argv[5])
        return 0
    if len(argv) >= 3 and argv[1] == "run":
        seed = int(argv[3]) if len(argv) > 3 else 1
        count = int(argv[4]) if len(argv) > 4 else 20000
        per_game = int(argv[5]) if len(argv) > 5 else 500
        return run(argv[2], seed, count, per_game)
    if len(argv) >= 4 and argv[1] == "show":
        show(int(argv[2]), int(argv[3]))
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
