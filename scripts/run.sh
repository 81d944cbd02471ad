#!/usr/bin/env bash
# Builds the program with client and server support (Studio) and the data it stages,
# nothing else, and runs it until its window is closed or Ctrl+C is pressed; arguments
# go to the program ("--auto-exit-after=N" ends a scripted run by itself). Given no
# world, it starts its own local server on the built-in sample tessary (a second copy
# of itself with "--standalone-server") and connects. Without a display it runs
# windowless with the Null back end until Ctrl+C.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${YQ_BUILD_DIR:-$root/build-studio}"
defaults=(--force-stdout-logsink)
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display found (DISPLAY is not set): running windowless with the Null back end until Ctrl+C"
  defaults+=(--windowless)
fi
YQ_TARGETS="Studio" YQ_BUILD_DIR="$build" "$root/scripts/build.sh" -DYQ_SERVER=ON
exec "$build/bin/Studio" "${defaults[@]}" "$@"
