#!/usr/bin/env bash
# Builds the Client and runs it on the built-in sample world; arguments go to the program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh"
build="${YQ_BUILD_DIR:-$root/build}"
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
exec "$build/bin/Client" "$@"
