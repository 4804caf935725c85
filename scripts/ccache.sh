#!/usr/bin/env bash
# The compiler cache as every build of the checkout uses it (the run build, the test tree, CI).
# The cache lives in the user's cache folder and is keyed on paths relative to the checkout, so
# a clone in another folder, or another build folder, reuses what an earlier build compiled.
# Source it from the checkout's root, then call norvale_ccache_env: it exports the cache's
# settings and sets NORVALE_LAUNCHER to cmake's launcher arguments (empty without ccache).

norvale_ccache_env() {
  export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}
  export CCACHE_BASEDIR=$PWD
  # The build folder is named in the debug information only; it does not change the code.
  export CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
  # Precompiled headers (clang, NORVALE_PCH): the cache may serve a file compiled with one when
  # the header's sources are unchanged; the build makes it without timestamps.
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}
  NORVALE_LAUNCHER=()
  if command -v ccache >/dev/null; then
    NORVALE_LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
}
