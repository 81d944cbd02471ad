#!/usr/bin/env bash
# Builds a Release tree (build-release/, or $YQ_BENCH_BUILD_DIR) and runs every
# benchmark binary in it, counters (rates, ratios) shown as table columns, then prints
# one table of every ratio counter with its goal beside it (the "// bench-goal:" lines
# next to each benchmark, read by scripts/bench_goals.py) and whether the run meets it.
# Figures quoted in docs and notes come from here, never from the low-optimisation
# tree of scripts/build.sh. The GL benchmarks need a display (run under xvfb-run).
#
#   scripts/bench.sh                       # all benchmarks
#   scripts/bench.sh bench_StudioApp       # only the named binaries
#   YQ_BENCH_ARGS=--benchmark_filter=Crc scripts/bench.sh bench_kq_t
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
for b in "${binaries[@]}"; do
  echo "== $b"
  # shellcheck disable=SC2086
  "$build/bin/$b" --benchmark_counters_tabular=true --benchmark_out="$results/$b.json" \
    --benchmark_out_format=json ${YQ_BENCH_ARGS:-} || status=1
done
echo "== ratios and their goals"
python3 "$root/scripts/bench_goals.py" "$root/bench" "$results"/*.json || status=1
exit $status
