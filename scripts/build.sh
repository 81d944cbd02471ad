#!/usr/bin/env bash
# Configures and builds the tree in build/ (or $YQ_BUILD_DIR).
# Extra arguments go to CMake's configure step, e.g. -DYQ_SERVER=ON. YQ_TARGETS names
# the targets to build (default: all).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/scripts/install-deps.sh"

# ccache keys on paths relative to the source root, so a fresh clone elsewhere
# on this machine reuses what an earlier build compiled.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
# The two test trees and the fuzz build together outgrow ccache's default of 5 GB.
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-30G}"
# Precompiled headers (YQ_PCH): ccache can cache sources that use one only when it
# may ignore the header's macros and time stamps (pch_defines, time_macros).
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"

build="${YQ_BUILD_DIR:-$root/build}"
jobs="${YQ_JOBS:-$(nproc)}"

# One build of a folder at a time: two at once link the same files, and a program
# started from one meets a file the other is still writing ("Text file busy"). The
# lock is the folder's ".build.lock", held for the configure and the build; a caller
# that holds it already (run.sh) names it in YQ_BUILD_LOCK_HELD.
mkdir -p "$build"
lock="$build/.build.lock"
if [ "${YQ_BUILD_LOCK_HELD:-}" != "$lock" ]; then
  exec 9>"$lock"
  if ! flock -n 9; then
    echo "build.sh: waiting for the other build of $build to finish" >&2
    flock 9
  fi
fi

# Warnings are errors (every module builds clean; YQ_WERROR=OFF to relax locally).
# Low optimisation and no debug info keep the build short on small machines;
# benchmarks are worth running only from a Release tree of their own.
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE="${YQ_BUILD_TYPE:-CI}" \
  -DCMAKE_CXX_FLAGS_CI="-O1" -DCMAKE_C_FLAGS_CI="-O1" \
  -DYQ_WERROR="${YQ_WERROR:-ON}" \
  "$@" >/dev/null
# YQ_TARGETS (space-separated) builds only those targets and what they need.
targets=()
for t in ${YQ_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j "$jobs" "${targets[@]}"
