#!/bin/sh
# Long runs of the debugger's random breakpoint conditions (txcondfuzz.py)
# against a running game, each followed by a health check (the game, with no
# breakpoint left, runs on to its end), on the loopback interface only:
#
#     bench/debugger_conditions.sh [BUILD_DIR] ["SEED:COUNT ..."]
#
# The default is seeds 7 and 8 with 4,000 conditions each (about half an
# hour on a loaded machine).
BUILD=${1:-build}
SEEDS=${2:-"7:4000 8:4000"}
TALVEXION_CONDITION_SEEDS="$SEEDS" exec "$BUILD/talvexion_tests" \
    --gtest_filter='DebuggerEndToEnd.TheSeedsAndCountsTheEnvironmentNames'
