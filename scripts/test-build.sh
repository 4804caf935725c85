#!/usr/bin/env bash
# The test tree, shared by the tests and the fuzz targets: clang with AddressSanitizer and
# UndefinedBehaviorSanitizer (libFuzzer's coverage in every object), linked with mold, compiled
# through ccache (scripts/ccache.sh). Debug information is line tables only: enough for the
# sanitizers' reports, and the objects are a third smaller and quicker to compile and link.
# Each target of three files or more compiles over a precompiled copy of the standard, Qt and
# GoogleTest headers (NORVALE_PCH); the test programs' own files are not optimised
# (cmake/NorvaleTargets.cmake). A cold build takes about 40% less CPU time than without both.
# A precompiled header names the files it was made from by their full paths, so the cache
# serves the files compiled over it only to a checkout at the same place; NORVALE_PCH=OFF
# builds without, for a second checkout that should reuse what another one compiled.
# Source it, then call norvale_build_tests [ninja targets…]; norvale_sanitizer_env sets what the
# sanitized programs read when they run.
#   NORVALE_TEST_BUILD_DIR  build tree (default build-test)
#   NORVALE_PCH             ON (default) or OFF

source "$(dirname "${BASH_SOURCE[0]}")/ccache.sh"

norvale_build_tests() {
  local build=${NORVALE_TEST_BUILD_DIR:-build-test}
  norvale_ccache_env
  CC=clang-16 CXX=clang++-16 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" \
    -DNORVALE_SANITIZE=ON -DNORVALE_BUILD_FUZZ=ON -DNORVALE_BUILD_BENCH=OFF -DNORVALE_PCH="${NORVALE_PCH:-ON}" "${NORVALE_LAUNCHER[@]}" >/dev/null
  cmake --build "$build" -j "$(nproc)" ${1:+--target "$@"}
}

# The sanitizers' settings for running the test tree's programs. Their reports name functions and
# lines through clang's symbolizer when one is installed and runs, else binutils' addr2line.
norvale_sanitizer_env() {
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}
  if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
    local s
    for s in /usr/lib/llvm-16/bin/llvm-symbolizer "$(command -v llvm-symbolizer || true)" "$(command -v addr2line || true)"; do
      [ -n "$s" ] && "$s" --version >/dev/null 2>&1 && export ASAN_SYMBOLIZER_PATH=$(readlink -f "$s") && break
    done
  fi
}
