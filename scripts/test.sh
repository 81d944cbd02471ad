#!/usr/bin/env bash
# Builds everything and runs the whole test suite (tests that need a display run under Xvfb),
# then builds the program with both switches (Studio, as scripts/run.sh runs it) and runs
# the tests that start the program or read the switches in that tree too. The switches
# reach only a handful of sources, so the second tree reuses every other object.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" "$@"
build="${YQ_BUILD_DIR:-$root/build}"
jobs="${YQ_JOBS:-$(nproc)}"
(cd "$build" && xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --output-on-failure -j "$jobs" ${YQ_CTEST_ARGS:-})

if [ "${YQ_TEST_STUDIO:-1}" = "1" ]; then
  studio="${YQ_STUDIO_BUILD_DIR:-$root/build-studio}"
  YQ_BUILD_DIR="$studio" "$root/scripts/build.sh" -DYQ_SERVER=ON
  # The runs of the program with both halves, one at a time: given no world such a
  # program looks for a local server on the fixed default port before it starts its
  # own, so two runs at once could meet each other's servers.
  programTests='^(ProgramRunTest|BadConfigTest|FailedStartTest|LogLevelOptionTest|ServerProgramRun|YQEntriesTest|FrameLoopRunTest|ClientProgramTest|RenderPixelCheckProgram)[.]'
  cd "$studio"
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --output-on-failure -j 1 -R "$programTests"
fi
