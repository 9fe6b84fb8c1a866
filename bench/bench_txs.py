"""What the whole-process network benches share: the lines of the game
builder's bytecode they write their games with, and a field of a process's
/proc status."""


def I(n):
    return "    push.i %d\n    conv.i.v\n" % n


def S(text):
    return '    push.s "%s"\n    conv.s.v\n' % text


def V(name):
    return "    push.v %s\n" % name


def Do(builtin, args, dest=None):
    code = "".join(reversed(args))
    code += "    call.i %s %d\n" % (builtin, len(args))
    return code + ("    pop.v.v %s\n" % dest if dest else "    popz.v\n")


def Inc(name):
    return "    push.v %s\n    push.e 1\n    add.i.v\n    pop.v.v %s\n" % (name, name)


def status_kb(pid, key):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0
