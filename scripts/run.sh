#!/usr/bin/env bash
# Builds the Client and runs it on the built-in sample world; arguments go to the program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh"
build="${YQ_BUILD_DIR:-$root/build}"
exec "$build/bin/Client" "$@"
