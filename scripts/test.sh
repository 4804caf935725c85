#!/usr/bin/env bash
# Installs what is missing, builds Norvale and its fuzz targets with AddressSanitizer and
# UndefinedBehaviorSanitizer (scripts/test-build.sh), starts the test services, runs every test
# through ctest, then the fuzz targets over their corpora and briefly.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

source scripts/test-build.sh
norvale_build_tests
build=${NORVALE_TEST_BUILD_DIR:-build-test}

source scripts/test-env.sh
trap norvale_stop_test_env EXIT
norvale_start_test_env

norvale_sanitizer_env
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

# Each test runs once: a test that fails under load is mended, never run again until it passes.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600

# The readers under libFuzzer: each target over its corpus, then briefly.
NORVALE_FUZZ_BUILT=1 bash scripts/fuzz.sh
