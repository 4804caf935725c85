#!/usr/bin/env bash
# Installs what is missing, builds Norvale and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVALE_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
exec ./build/src/app/norvale "$@"
