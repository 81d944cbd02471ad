#!/usr/bin/env bash
# Builds the Client and runs it on the built-in sample world; arguments go to the program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh"
build="${YQ_BUILD_DIR:-$root/build}"
# Until the program has a window to close, a run without arguments ends by itself
# after a few seconds; pass arguments to choose otherwise.
if [ "$#" -eq 0 ]; then
  set -- --auto-exit-after=3
fi
exec "$build/bin/Client" "$@"
