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
  # The tests whose binaries run the program (or read the switches) run again with the
  # program that has both halves. Each run that would look for a local server is
  # pointed away from other runs' servers; they still run one at a time, since every
  # such run starts a server and draws a world, and the frame-rate and frame-count
  # checks of these tests need the machine to themselves.
  suites=$(for b in Studio_App_tests Studio_App_FramesGL_tests Studio_App_Frames_tests Studio_App_Lua_tests \
                    Studio_App_Platform_tests Studio_App_Types_tests Studio_Render_GL_tests; do
             "$studio/bin/$b" --gtest_list_tests | grep -v '^ ' | tr -d '.'
           done | sort -u | paste -sd'|')
  cd "$studio"
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --output-on-failure -j 1 -R "^($suites)[.]"
fi
