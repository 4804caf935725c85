#!/usr/bin/env bash
# Installs what is missing, builds Norvale with AddressSanitizer and UndefinedBehaviorSanitizer,
# starts the test services and runs every test through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${NORVALE_TEST_BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNORVALE_SANITIZE=ON -DNORVALE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

source scripts/test-env.sh
trap norvale_stop_test_env EXIT
norvale_start_test_env

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600

# The readers under libFuzzer: each target over its corpus, then briefly.
bash scripts/fuzz.sh
