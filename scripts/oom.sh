#!/bin/sh
# Plays the out-of-memory scenes (bench/oom/oom.txs, whose header says what
# each does) under an address-space limit, and prints what the game
# printed and its exit code.
#
#     scripts/oom.sh [LIMIT_KB [BUILD]]      (defaults 1048576, build)
#
# The OOM_* variables of the environment pass to the game (OOM_SCENE picks
# the scenes, default "rounds"); MALLOC_ARENA_MAX too. The game runs
# headless unless OOM_WINDOW=1, under its own Xvfb when DISPLAY is unset.
# Examples:
#     scripts/oom.sh                                         # six rounds over three doors
#     OOM_SCENE="onestep roomchange buffer" scripts/oom.sh
#     OOM_SCENE=rounds OOM_DOORS=3 OOM_ROUNDS=12 scripts/oom.sh
#     OOM_SCENE=soak OOM_SECONDS=600 scripts/oom.sh 1572864   # the 10-minute soak
set -eu
limit=${1:-1048576}
build=${2:-build}
here=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 640x480x24" "$0" "$limit" "$build"
fi

work=$(mktemp -d /tmp/talvexion_oom_XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/assets" "$work/home"
"$here/$build/tvxbuild" "$here/bench/oom/oom.txs" -o "$work/assets/game.unx"
cp "${RUNNER:-$here/$build/talvexion}" "$work/talvexion"

mode="-headless"
[ "${OOM_WINDOW:-0}" = 1 ] && mode=""
cd "$work"
start=$(date +%s)
set +e
HOME="$work/home" sh -c "ulimit -v $limit; exec ./talvexion $mode -noaudio" > "$work/out.txt" 2>&1
code=$?
set -e
grep -a '^> \|^ERROR!!!' "$work/out.txt" | grep -av '^> {' || true
if [ "$code" != 0 ]; then
    echo "the game's last lines:"
    tail -5 "$work/out.txt"
fi
echo "exit code $code after $(( $(date +%s) - start )) s under ulimit -v $limit"
