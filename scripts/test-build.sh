#!/usr/bin/env bash
# The test tree, shared by the tests and the fuzz targets: clang with AddressSanitizer and
# UndefinedBehaviorSanitizer (libFuzzer's coverage in every object), linked with mold, compiled
# through ccache. The cache lives in the user's cache folder and is keyed on paths relative to
# the checkout, so a clone in another folder reuses what an earlier build compiled. Debug
# information is line tables only: enough for the sanitizers' reports, and the objects are a
# third smaller and quicker to compile and link.
# Source it, then call norvale_build_tests [ninja targets…].
#   NORVALE_TEST_BUILD_DIR  build tree (default build-test)

norvale_build_tests() {
  local build=${NORVALE_TEST_BUILD_DIR:-build-test}
  export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}
  export CCACHE_BASEDIR=$PWD
  # The build folder is named in the debug information only; it does not change the code.
  export CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  CC=clang-16 CXX=clang++-16 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" \
    -DNORVALE_SANITIZE=ON -DNORVALE_BUILD_FUZZ=ON -DNORVALE_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
  cmake --build "$build" -j "$(nproc)" ${1:+--target "$@"}
}
