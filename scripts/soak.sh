#!/bin/sh
# Runs the soak game (bench/soak/soak.txs) for a given time and prints the
# runner's memory curve: the resident size every INTERVAL seconds, and the
# growth since the end of the first minute.
#
#     scripts/soak.sh [SECONDS [INTERVAL [BUILD]]]     (defaults 600, 30, build)
#
# The game runs with the collector on and drawing (not -headless) under its
# own Xvfb when DISPLAY is unset. RUNNER names another runner executable to
# soak (an older build, to compare).
set -eu
seconds=${1:-600}
interval=${2:-30}
build=${3:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/talvexion_soak_XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/assets" "$work/home"
"$here/$build/tvxbuild" "$here/bench/soak/soak.txs" -o "$work/assets/game.unx"
cp "${RUNNER:-$here/$build/talvexion}" "$work/talvexion"

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 640x480x24" "$0" "$seconds" "$interval" "$build"
fi

cd "$work"
HOME="$work/home" ./talvexion > "$work/out.txt" 2>&1 &
pid=$!
start=$(date +%s)
base=""
echo "seconds  resident_kb  since_first_minute_kb"
while :; do
    sleep "$interval"
    now=$(( $(date +%s) - start ))
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    if [ -z "$rss" ]; then
        echo "the runner ended early:"; tail -20 "$work/out.txt"; exit 1
    fi
    if [ -z "$base" ] && [ "$now" -ge 60 ]; then base=$rss; fi
    printf '%7d  %11d  %21s\n' "$now" "$rss" "$( [ -n "$base" ] && echo $((rss - base)) || echo -)"
    [ "$now" -ge "$seconds" ] && break
done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
