#!/bin/sh
# make run: runs the demo game (built by the build into BUILD/demo/game.unx)
# as BUILD/assets/game.unx. With a display the window opens there and the
# game waits for the player; without one the game runs on a private Xvfb
# server in attract mode: it plays itself for a few seconds, prints what
# happened and ends itself.
set -eu
BUILD=${1:-build}
mkdir -p "$BUILD/assets"
cp "$BUILD/demo/game.unx" "$BUILD/assets/game.unx"
cd "$BUILD"
if [ -n "${DISPLAY:-}" ]; then
    exec ./talvexion
fi
Xvfb -displayfd 4 -screen 0 1280x1024x24 -nolisten tcp 4>xvfb.display 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -f xvfb.display' EXIT
for i in $(seq 100); do [ -s xvfb.display ] && break; sleep 0.05; done
DISPLAY=":$(cat xvfb.display)"
export DISPLAY LIBGL_ALWAYS_SOFTWARE=1
./talvexion -attract
