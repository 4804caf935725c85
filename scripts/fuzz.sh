#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/, in the test tree of scripts/test-build.sh) and runs each one:
# first over its committed corpus, regression inputs included, then for a short bounded time
# with new inputs and any crash, timeout or out-of-memory input kept in a scratch directory.
# Fails when a target crashes, leaks, hangs or breaks one of its checks. `bash scripts/fuzz.sh
# build` only builds. How to run a longer campaign by hand: see fuzz/CMakeLists.txt.
#   NORVALE_FUZZ_SECONDS  time per target (default 10)
#   NORVALE_TEST_BUILD_DIR  build tree (default build-test)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${NORVALE_TEST_BUILD_DIR:-build-test}
seconds=${NORVALE_FUZZ_SECONDS:-10}
source scripts/test-build.sh
[ -n "${NORVALE_FUZZ_BUILT:-}" ] || norvale_build_tests norvale_fuzz
[ "${1:-}" = build ] && exit 0

norvale_sanitizer_env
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
  if ! "$target" "${limits[@]}" -runs=0 -artifact_prefix="$scratch/$name-replay-" "$dir" >"$scratch/$name.replay.log" 2>&1; then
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
