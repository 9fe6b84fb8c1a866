#!/bin/sh
# make run: builds the demo game into BUILD/assets/game.unx and runs the
# runner on it. With a display the game runs until its window is closed.
# Without one it runs on a private Xvfb server, and after three seconds its
# window is closed as a user closes it (WM_DELETE_WINDOW), since the demo
# has no way yet to end itself.
set -eu
BUILD=${1:-build}
mkdir -p "$BUILD/assets"
"$BUILD/tvxbuild" demo/demo.txs -o "$BUILD/assets/game.unx"
cd "$BUILD"
if [ -n "${DISPLAY:-}" ]; then
    exec ./talvexion
fi
exec 3>&1
Xvfb -displayfd 4 -screen 0 1280x1024x24 -nolisten tcp 4>xvfb.display 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -f xvfb.display' EXIT
for i in $(seq 100); do [ -s xvfb.display ] && break; sleep 0.05; done
DISPLAY=":$(cat xvfb.display)"
export DISPLAY LIBGL_ALWAYS_SOFTWARE=1
./talvexion &
runner=$!
./tvxclose "Talvexion demo" 3000 || true
wait $runner
