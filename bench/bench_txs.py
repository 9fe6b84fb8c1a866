"""What the whole-process network benches share: the lines of the game
builder's bytecode they write their games with, the work folder and the
runner's bundle they run their games from, and a field of a process's /proc
status."""
import os
import shutil
import subprocess
import tempfile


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


def work_folder(prefix):
    """A new work folder and the environment a bench's runner gets: a HOME of
    its own inside the folder, and software GL."""
    work = tempfile.mkdtemp(prefix=prefix)
    env = dict(os.environ, HOME=os.path.join(work, "home"), LIBGL_ALWAYS_SOFTWARE="1")
    os.makedirs(env["HOME"])
    return work, env


def build_bundle(runner, builder, work, name, text):
    """The runner copied into work/run with the game of the source text (kept
    as work/NAME.txs) built beside it as assets/game.unx; the copy's path."""
    bundle = os.path.join(work, "run")
    shutil.rmtree(bundle, ignore_errors=True)
    os.makedirs(os.path.join(bundle, "assets"))
    exe = os.path.join(bundle, "talvexion")
    shutil.copy2(runner, exe)
    source = os.path.join(work, name + ".txs")
    with open(source, "w") as f:
        f.write(text)
    subprocess.run([builder, source, "-o", os.path.join(bundle, "assets", "game.unx")], check=True,
                   stdout=subprocess.DEVNULL)
    return exe
