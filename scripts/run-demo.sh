#!/bin/sh
# make run: builds the demo game into BUILD/assets/game.unx and runs the
# runner on it. The demo plays a few rooms of text output and ends itself.
# With a display it runs there; without one it runs on a private Xvfb
# server.
set -eu
BUILD=${1:-build}
mkdir -p "$BUILD/assets"
"$BUILD/tvxbuild" demo/demo.txs -o "$BUILD/assets/game.unx"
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
./talvexion
