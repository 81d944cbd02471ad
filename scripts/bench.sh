#!/usr/bin/env bash
# Builds a Release tree (build-release/, or $YQ_BENCH_BUILD_DIR) and runs every
# benchmark binary in it, counters (rates, ratios) shown as table columns, then prints
# one table of every ratio counter with its goal beside it (the "// bench-goal:" lines
# next to each benchmark, read by scripts/bench_goals.py) and whether the run meets it.
# Figures quoted in docs and notes come from here, never from the low-optimisation
# tree of scripts/build.sh. The GL benchmarks need a display (run under xvfb-run).
#
# One run is not a verdict on this shared machine, and a figure depends on what ran
# before it in its process: every binary runs $YQ_BENCH_REPETITIONS times (5 unless set),
# each time as a process of its own with its benchmarks in a shuffled order
# (--benchmark_enable_random_interleaving; a benchmark that sets its own repetitions
# keeps them inside each process). The goal table shows the median over the processes
# with the spread across them, and marks a row "unsettled" when that spread reaches
# across its goal. A process that ends early (aborts, fails) makes the table and this
# script fail, naming it.
#
#   scripts/bench.sh                       # all benchmarks
#   scripts/bench.sh bench_StudioApp       # only the named binaries
#   YQ_BENCH_ARGS=--benchmark_filter=Crc scripts/bench.sh bench_kq_t
#   YQ_BENCH_REPETITIONS=1 scripts/bench.sh bench_Core   # a quick look, no verdict
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${YQ_BENCH_BUILD_DIR:-$root/build-release}"

YQ_BUILD_TYPE=Release YQ_BUILD_DIR="$build" "$root/scripts/build.sh" -DYQ_BUILD_BENCH=ON

if [ $# -gt 0 ]; then
  binaries=("$@")
else
  mapfile -t binaries < <(cd "$build/bin" && ls bench_* 2>/dev/null | sort)
fi
if [ ${#binaries[@]} -eq 0 ]; then
  echo "No benchmarks in $build/bin (is libbenchmark-dev installed?)" >&2
  exit 1
fi

results="$(mktemp -d)"
trap 'rm -rf "$results"' EXIT
status=0
repetitions="${YQ_BENCH_REPETITIONS:-5}"
outputs=()
for b in "${binaries[@]}"; do
  for ((p = 1; p <= repetitions; p++)); do
    echo "== $b (process $p of $repetitions)"
    code=0
    # Every process's file is named, so one that wrote none is reported, not left out.
    out="$results/$b.$p.json"
    outputs+=("$out")
    # shellcheck disable=SC2086
    "$build/bin/$b" --benchmark_counters_tabular=true --benchmark_out="$out" \
      --benchmark_out_format=json --benchmark_enable_random_interleaving=true \
      ${YQ_BENCH_ARGS:-} || code=$?
    echo "$code" >"$results/$b.$p.exit"
    if [ "$code" -ne 0 ]; then
      echo "== $b (process $p) exited with status $code" >&2
      status=1
    fi
  done
done
echo "== ratios and their goals"
python3 "$root/scripts/bench_goals.py" "$root/bench" "${outputs[@]}" || status=1
exit $status
