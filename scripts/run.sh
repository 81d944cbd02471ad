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
# The build folder's lock (see build.sh) is held from the build until this run has
# its own name for the program, so no other build links in between.
mkdir -p "$build"
lock="$build/.build.lock"
exec 9>"$lock"
if ! flock -n 9; then
  echo "run.sh: waiting for the other build of $build to finish" >&2
  flock 9
fi
YQ_BUILD_LOCK_HELD="$lock" YQ_TARGETS="Studio" YQ_BUILD_DIR="$build" "$root/scripts/build.sh" -DYQ_SERVER=ON
# A later build writes bin/Studio as a new file (the linker replaces the name), never
# the file this run's own name holds: this copy, and the local server it starts from
# its own path, keep running the program as built now. The names of runs that have
# ended go.
shopt -s nullglob
for old in "$build"/bin/.Studio-run-*; do
  kill -0 "${old##*-}" 2>/dev/null || rm -f "$old"
done
program="$build/bin/.Studio-run-$$"
ln -f "$build/bin/Studio" "$program"
exec 9>&-
exec "$program" "${defaults[@]}" "$@"
