#!/usr/bin/env bash
# Stops thousands of takes at random moments through the real recording session and movie
# writers over fake inputs (RecordingSessionStopTest.EveryStopEndsWhereverItFalls), on two cores
# with two CPU hogs beside them when stress-ng is installed, and prints how many stops ended.
# A stop that never ends fails the run with its seed, its take and every thread's stack.
# Run from the checkout's root after building the test tree (scripts/test-build.sh):
#   bash scripts/stop-stress.sh [takes] [first seed] [cores]
# e.g. bash scripts/stop-stress.sh 3000 1 0,1; NORVALE_STOP_STRESS_LOG=1 prints a line per take.
set -euo pipefail
cd "$(dirname "$0")/.."
takes=${1:-2000}
seed=${2:-1}
cores=${3:-0,1}
build=${NORVALE_TEST_BUILD_DIR:-build-test}
program="$build/tests/recording/recording_tests"
[ -x "$program" ] || { echo "build the test tree first: source scripts/test-build.sh; norvale_build_tests recording_tests" >&2; exit 1; }
source scripts/test-build.sh
norvale_sanitizer_env
export QT_QPA_PLATFORM=offscreen NORVALE_STOP_STRESS_TAKES=$takes NORVALE_STOP_STRESS_SEED=$seed

hogs=
if command -v stress-ng >/dev/null; then
  stress-ng --cpu 2 --taskset "$cores" --timeout 0 >/dev/null 2>&1 &
  hogs=$!
fi
trap '[ -n "$hogs" ] && kill "$hogs" 2>/dev/null; true' EXIT
taskset -c "$cores" "$program" --gtest_filter='RecordingSessionStopTest.EveryStopEndsWhereverItFalls' 2>&1 |
  grep -E '^(seed |[0-9]+ stops ended|.*never ended|\[  (PASSED|FAILED)|Thread |#[0-9]+ )'
