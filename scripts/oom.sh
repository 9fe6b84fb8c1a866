#!/bin/sh
# Plays the out-of-memory scenes (bench/oom/oom.txs, whose header says what
# each does) under an address-space limit, and prints what the game
# printed and its exit code.
#
#     scripts/oom.sh [LIMIT_KB [BUILD]]      (defaults 1048576, build)
#
# The OOM_* variables of the environment pass to the game (OOM_SCENE picks
# the scenes, default "rounds"); MALLOC_ARENA_MAX too. OOM_GAME names
# another game of bench/oom to play instead (OOM_GAME=keep: bench/oom/keep.txs,
# whose KEEP_* variables pass to it as well). The game runs
# headless unless OOM_WINDOW=1, under its own Xvfb when DISPLAY is unset.
# When the scenes hold the soak, its traffic runs alongside: the peers of
# bench/oom/traffic.py (an HTTP server, a TCP echo and a UDP echo on
# 127.0.0.1), unless OOM_TRAFFIC=0; with OOM_HTTP_KB its HTTP answers are
# of any length up to that many KB instead of 16 KB each. The game's resident size is read every
# second, and the lowest of each five minutes is printed at the end
# ("> lowest resident MB per five minutes: ...", its size beside it).
# Examples:
#     scripts/oom.sh                                         # six rounds over three doors
#     OOM_SCENE="onestep roomchange buffer" scripts/oom.sh
#     OOM_SCENE=rounds OOM_DOORS=3 OOM_ROUNDS=12 scripts/oom.sh
#     OOM_SCENE=soak OOM_SECONDS=1200 scripts/oom.sh 1572864   # the 20-minute soak through eight doors
#     OOM_GAME=keep scripts/oom.sh 675840                     # collections that keep what filled memory
#     OOM_SCENE=soak OOM_SECONDS=1200 OOM_MB=600 OOM_HTTP_KB=2048 scripts/oom.sh 1572864
set -eu
limit=${1:-1048576}
build=${2:-build}
here=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 640x480x24" "$0" "$limit" "$build"
fi

work=$(mktemp -d /tmp/talvexion_oom_XXXXXX)
peer=""
trap '[ -n "$peer" ] && kill "$peer" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/assets" "$work/home"
"$here/$build/tvxbuild" "$here/bench/oom/${OOM_GAME:-oom}.txs" -o "$work/assets/game.unx"
cp "${RUNNER:-$here/$build/talvexion}" "$work/talvexion"

case " ${OOM_SCENE:-rounds} " in
*" soak "*)
    if [ "${OOM_TRAFFIC:-1}" != 0 ]; then
        python3 "$here/bench/oom/traffic.py" > "$work/traffic.txt" &
        peer=$!
        while ! grep -q READY "$work/traffic.txt"; do
            kill -0 "$peer" 2>/dev/null || { echo "the traffic peers did not start"; exit 1; }
            sleep 0.2
        done
        OOM_HTTP_PORT=$(awk '$1 == "HTTP" { print $2 }' "$work/traffic.txt")
        OOM_TCP_PORT=$(awk '$1 == "TCP" { print $2 }' "$work/traffic.txt")
        OOM_UDP_PORT=$(awk '$1 == "UDP" { print $2 }' "$work/traffic.txt")
        export OOM_HTTP_PORT OOM_TCP_PORT OOM_UDP_PORT
    fi
    ;;
esac

mode="-headless"
[ "${OOM_WINDOW:-0}" = 1 ] && mode=""
cd "$work"
start=$(date +%s)
set +e
HOME="$work/home" sh -c "ulimit -v $limit; exec ./talvexion $mode -noaudio" > "$work/out.txt" 2>&1 &
game=$!
# Seconds since the start, resident and virtual size in kB, every second.
while kill -0 "$game" 2>/dev/null; do
    awk -v t=$(($(date +%s) - start)) '/^VmRSS:/ { r = $2 } /^VmSize:/ { v = $2 } END { if (r) print t, r, v }' \
        "/proc/$game/status" 2>/dev/null
    sleep 1
done > "$work/memory.txt"
wait "$game"
code=$?
set -e
grep -a '^> \|^ERROR!!!' "$work/out.txt" | grep -av '^> {' || true
if [ "$code" != 0 ]; then
    echo "the game's last lines:"
    tail -5 "$work/out.txt"
fi
awk '{ b = int($1 / 300); if (!(b in r) || $2 < r[b]) r[b] = $2; if (!(b in v) || $3 < v[b]) v[b] = $3; if (b > n) n = b }
     END { if (NR == 0) exit; line = "> lowest resident MB per five minutes:"; size = "> lowest size MB per five minutes:";
           for (i = 0; i <= n; i++) { line = line " " int(r[i] / 1024); size = size " " int(v[i] / 1024) }
           print line; print size }' "$work/memory.txt"
if [ -n "$peer" ]; then
    kill "$peer" 2>/dev/null
    wait "$peer" 2>/dev/null
    peer=""
    grep '^SERVED' "$work/traffic.txt" | sed 's/^/> peers /' || true
fi
echo "exit code $code after $(($(date +%s) - start)) s under ulimit -v $limit"
