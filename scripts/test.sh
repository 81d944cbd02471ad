#!/usr/bin/env bash
# Builds everything and runs the whole test suite (tests that need a display run under Xvfb),
# then builds the program with both switches (Studio, as scripts/run.sh runs it) and runs
# the tests that start the program or read the switches in that tree too. The switches
# reach only a handful of sources, so the second tree reuses every other object. Both
# trees' tests run even when the first ones failed; the exit code says whether any did.
set -euo pipefail
# No test may reach a sound card: audio plays into OpenAL Soft's null output.
export ALSOFT_DRIVERS="${ALSOFT_DRIVERS:-null}"
root="$(cd "$(dirname "$0")/.." && pwd)"
start=$(date +%s)
# since: seconds since this script started, for the phase lines that keep the time
# budget visible in every log.
since() { echo $(( $(date +%s) - start )); }
if ! "$root/scripts/build.sh" "$@"; then
  echo "Tests: FAILED: the client tree did not build ($(since) s)"
  exit 1
fi
echo "Tests: client tree built ($(since) s)"
build="${YQ_BUILD_DIR:-$root/build}"
jobs="${YQ_JOBS:-$(nproc)}"

# Tests that run alone, after the others: the frame-rate checks read a run's share of a
# core (beside other runs a spinning frame loop cannot be told from a starved one), the
# platform injections and the capture-camera tests hold keys in a window whose focus
# the other tests' windows on the same display would take (a window that loses the
# focus releases held keys), and the build-tree check builds the program in its own
# tree (had it work to do, it would replace the program under the other tests' runs),
# the real-window tests switch the shared display's video mode, which a mode query
# of a test beside them reads half-done (an empty mode list), and the value pictures'
# scrub takes the pointer in relative mode, which the platform refuses to give back
# while another test's window holds the focus.
alone='ProgramFrameRateTest|PlatformInProgramTest|McpCaptureCameraGLTest|BuildTree|RealWindow|UIValuePicturesGLTest'

# run_tests DIR PARALLEL [ctest selection ...]: the selected tests side by side, then the
# ones that run alone; 0 only when every test passed.
run_tests() {
  local dir="$1" parallel="$2" status=0
  shift 2
  (cd "$dir" && xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --output-on-failure -j "$parallel" "$@" -E "^($alone)[.]") || status=$?
  (cd "$dir" && xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --output-on-failure -j 1 -R "^($alone)[.]") || status=$?
  return "$status"
}

first=0
# shellcheck disable=SC2086 # YQ_CTEST_ARGS holds several words
run_tests "$build" "$jobs" ${YQ_CTEST_ARGS:-} || first=$?
# Each tree's verdict is printed as soon as it is known, so a log cut short later
# still says what passed.
if [ "$first" -eq 0 ]; then
  echo "Tests: client tree passed ($(since) s)"
else
  echo "Tests: client tree FAILED: ctest exit code ${first}; the failed tests are listed above ($(since) s)"
fi

second=0
if [ "${YQ_TEST_STUDIO:-1}" = "1" ]; then
  studio="${YQ_STUDIO_BUILD_DIR:-$root/build-studio}"
  # Only the binaries whose tests run there (and the program they start) are built:
  # linking the other test binaries and the benchmarks a second time would check
  # nothing the first tree did not.
  program_suites="Studio_App_tests Studio_App_FramesGL_tests Studio_App_Frames_tests Studio_App_Lua_tests \
Studio_App_Platform_tests Studio_App_Types_tests Studio_Render_GL_tests"
  if ! YQ_BUILD_DIR="$studio" YQ_TARGETS="$program_suites" "$root/scripts/build.sh" -DYQ_SERVER=ON; then
    echo "Tests: FAILED: the both-switch tree did not build ($(since) s)"
    exit 1
  fi
  echo "Tests: both-switch tree built ($(since) s)"
  # The tests whose binaries run the program (or read the switches) run again with the
  # program that has both halves. Each run that would look for a local server is
  # pointed away from other runs' servers, and every run has its own user folder and
  # ports, so they run side by side; each waits for what it checks, however slowly a
  # loaded machine gets there. Every run holds a server and a software-rendered
  # window, so fewer run at once than in the first tree.
  suites=$(for b in $program_suites; do
             "$studio/bin/$b" --gtest_list_tests | grep -v '^ ' | tr -d '.'
           done | sort -u | paste -sd'|')
  side=$(( jobs / 2 > 0 ? jobs / 2 : 1 ))
  [ "$side" -gt 4 ] && side=4
  run_tests "$studio" "$side" -R "^($suites)[.]" || second=$?
  if [ "$second" -eq 0 ]; then
    echo "Tests: both-switch tree passed ($(since) s)"
  else
    echo "Tests: both-switch tree FAILED: ctest exit code ${second}; the failed tests are listed above ($(since) s)"
  fi
fi
echo "Tests: first tree exit code ${first}, both-switch tree exit code ${second}"
[ "$first" -eq 0 ] && [ "$second" -eq 0 ]
