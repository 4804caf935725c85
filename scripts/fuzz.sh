#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/, a clang build tree of its own) and runs each one: first over
# its committed corpus, regression inputs included, then for a short bounded time with new
# inputs kept in a scratch directory. Fails when a target crashes, leaks, hangs or breaks one of
# its checks. `bash scripts/fuzz.sh build` only builds. How to run a longer campaign by hand:
# see fuzz/CMakeLists.txt.
#   NORVALE_FUZZ_SECONDS  time per target (default 10)
#   NORVALE_FUZZ_BUILD_DIR  build tree (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${NORVALE_FUZZ_BUILD_DIR:-build-fuzz}
seconds=${NORVALE_FUZZ_SECONDS:-10}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DNORVALE_BUILD_FUZZ=ON -DNORVALE_BUILD_TESTS=OFF -DNORVALE_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target norvale_fuzz
[ "${1:-}" = build ] && exit 0

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=()
for dir in fuzz/*/corpus; do
  name=$(basename "$(dirname "$dir")")
  target="$build/fuzz/fuzz_$name"
  mkdir -p "$scratch/$name"
  # Movies get more memory than JSON, and every input a bound on time and size.
  limits=(-rss_limit_mb=2048 -timeout=20 -max_len=262144)
  echo "== fuzz_$name: replaying $(find "$dir" -type f | wc -l) inputs, then ${seconds}s"
  if ! "$target" "${limits[@]}" -runs=0 "$dir" >"$scratch/$name.replay.log" 2>&1; then
    tail -n 40 "$scratch/$name.replay.log"; failed+=("$name (corpus)"); continue
  fi
  if ! "$target" "${limits[@]}" -dict=fuzz/session.dict -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$scratch/$name-" "$scratch/$name" "$dir" >"$scratch/$name.log" 2>&1; then
    tail -n 40 "$scratch/$name.log"
    for crash in "$scratch/$name"-*; do [ -f "$crash" ] && echo "input: $(base64 -w0 "$crash" | head -c 2000)"; done
    failed+=("$name")
    continue
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$scratch/$name.log" | tr '\n' ' '; echo
done

if ((${#failed[@]})); then
  echo "fuzz targets failed: ${failed[*]}" >&2
  exit 1
fi
