"""What the whole-process network benches share: the lines of the game
builder's bytecode they write their games with, the work folder and the
bundle a game runs from, and a field of a process's /proc status."""
import os
import shutil
import socket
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


def free_port(kind=socket.SOCK_STREAM):
    """A loopback port nobody uses now (the kernel's pick for a moment's bind)."""
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def bench_programs(argv, doc):
    """The runner and the game builder of the build folder a whole-game bench
    is given (BENCH_RUNNER names another runner to measure). Ends the bench
    with a usage line without a folder, and when no display is there."""
    if len(argv) < 2:
        print(doc)
        raise SystemExit(2)
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: run under xvfb-run")
        raise SystemExit(1)
    build = os.path.abspath(argv[1])
    return os.environ.get("BENCH_RUNNER", os.path.join(build, "talvexion")), os.path.join(build, "tvxbuild")


def bench_work(prefix):
    """A new work folder and the environment the runner gets there: its own
    HOME (so its save area) and software GL."""
    work = tempfile.mkdtemp(prefix=prefix)
    env = dict(os.environ, HOME=os.path.join(work, "home"), LIBGL_ALWAYS_SOFTWARE="1")
    os.makedirs(env["HOME"])
    return work, env


def install_game(runner, builder, work, name, text):
    """The game's source built into work/run/assets/game.unx beside a copy of
    the runner (the bundle made anew); the copy's path."""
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
