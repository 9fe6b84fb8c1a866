#!/bin/sh
# The end-to-end games under the collector's stress mode: every test of the
# suites in tests/EndToEnd runs with TALVEXION_GC_STRESS=N in its
# environment, which the runners it starts inherit (a complete collection
# wherever one can run and after every Nth object made, freed objects kept
# poisoned), so that a value the runner's own frames hold without making it
# a root is a use of poisoned memory, reported by AddressSanitizer. The
# games that test such values themselves run with N=1 (their tests set it).
# The tests that measure that memory stays flat are left out: the mode keeps
# all it frees. The door check aborts a runner at the first entry into game
# code where no door is open, the walk check at the first walk of the
# runner's that resumes from a list that changed under it.
#
#   scripts/gcstress.sh BUILD [N] [JOBS]
#
# BUILD is a build directory of the tests (make gcstress gives the
# AddressSanitizer build); N defaults to 64.
set -eu
build=${1:?build directory}
every=${2:-64}
jobs=${3:-$(nproc)}
source_dir=$(cd "$(dirname "$0")/.." && pwd)

# The suites of the end-to-end tests, as ctest names them ("Suite.Test",
# "Prefix/Suite.Test/Parameter").
suites=$(sed -n -E 's/^TEST(_F|_P)?\(([A-Za-z0-9_]+),.*/\2/p' "$source_dir"/tests/EndToEnd/*.cpp | sort -u |
    paste -sd '|' -)
[ -n "$suites" ] || { echo "no end-to-end suites found" >&2; exit 1; }
flat='MemoryFlatEndToEnd[.]|UnwindMemory[.]|DebuggerEndToEnd[.]StoppedWatchesGiveBackWhatTheyHeld'

echo "== the end-to-end games under TALVEXION_GC_STRESS=$every"
cd "$build"
TALVEXION_GC_STRESS=$every TALVEXION_DOOR_CHECK=abort TALVEXION_WALK_CHECK=abort ctest -R "^([A-Za-z0-9_]+/)?($suites)[.]" -E "$flat" -j "$jobs" --output-on-failure
