#!/usr/bin/env bash
# Builds everything and runs the whole test suite (tests that need a display run under Xvfb).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" "$@"
build="${YQ_BUILD_DIR:-$root/build}"
cd "$build"
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --output-on-failure -j "${YQ_JOBS:-$(nproc)}" ${YQ_CTEST_ARGS:-}
