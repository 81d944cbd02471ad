#!/usr/bin/env bash
# Builds the program with client and server support (Studio) and runs it; arguments go
# to the program. Given no world, it starts its own local server on the built-in
# sample tessary (a second copy of itself with "--standalone-server") and connects.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${YQ_BUILD_DIR:-$root/build-studio}"
YQ_BUILD_DIR="$build" "$root/scripts/build.sh" -DYQ_SERVER=ON
# Without arguments: a short demonstration run that shows frames for a few seconds at
# up to 60 frames a second, prints its log on the terminal as well as to its log file,
# and ends by itself. Pass arguments to choose otherwise.
if [ "$#" -eq 0 ]; then
  set -- --auto-exit-after=3 --max-client-fps=60 --force-stdout-logsink
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no display found (DISPLAY is not set): running windowless with the Null back end"
    set -- "$@" --windowless
  fi
fi
exec "$build/bin/Studio" "$@"
