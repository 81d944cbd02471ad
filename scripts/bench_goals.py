#!/usr/bin/env python3
"""Prints one table of every ratio counter of Google Benchmark JSON results with the
goal beside it and whether the run meets it.

Goals live next to each benchmark, as comment lines in the bench sources:

    // bench-goal: BM_IndexUploadThroughBackend vs_bare >= 0.8
    // bench-goal: BM_LoadScene/3 vs_bare <= 1.5
    // bench-goal: BM_AsyncTextureReadbackFrameThread vs_sync <= 0.2 unless software_renderer

A goal with "unless <counter>" is not judged on a run that reports that counter as
non-zero (a figure this machine can't give honestly); the row shows "not judged".

A goal's name matches a run of that name and its argument variants ("BM_X" matches
"BM_X/1000"). With repetitions the median of a run's figures is shown. A counter counts
as a ratio when a goal names it or its name reads as one ("ratio", "vs_", "share"); a
counter such as "copy/plain" shows when a goal names it.

    scripts/bench_goals.py bench/ results/*.json
"""
import json
import pathlib
import re
import statistics
import sys

GOAL = re.compile(r"//\s*bench-goal:\s*(\S+)\s+(\S+)\s*(<=|>=|<|>)\s*([0-9.eE+-]+)(?:\s+unless\s+(\S+))?")
SKIP = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads", "iterations",
        "real_time", "cpu_time", "time_unit", "family_index", "per_family_instance_index",
        "aggregate_name", "aggregate_unit", "bytes_per_second", "items_per_second", "label",
        "error_occurred", "error_message", "skipped", "skip_message"}


def read_goals(source_dir):
    goals = []
    for path in sorted(pathlib.Path(source_dir).rglob("*.cpp")):
        for line in path.read_text(errors="replace").splitlines():
            m = GOAL.search(line)
            if m:
                goals.append((m.group(1), m.group(2), m.group(3), float(m.group(4)), m.group(5)))
    return goals


def looks_like_ratio(counter):
    c = counter.lower()
    return "ratio" in c or c.startswith("vs_") or "_vs_" in c or "share" in c


def goal_for(goals, run, counter):
    best = None
    for name, ctr, op, value, unless in goals:
        if ctr != counter:
            continue
        if run == name or run.startswith(name + "/"):
            # The most specific name wins ("BM_LoadScene/3" over "BM_LoadScene").
            if best is None or len(name) > len(best[0]):
                best = (name, op, value, unless)
    return best


def meets(op, value, goal):
    return {"<=": value <= goal, ">=": value >= goal, "<": value < goal, ">": value > goal}[op]


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    goals = read_goals(sys.argv[1])
    figures = {}  # (binary, run, counter) -> [values]
    medians = {}
    flagged = set()  # (binary, run, counter) reported non-zero: what an "unless" reads
    for f in sys.argv[2:]:
        try:
            data = json.loads(pathlib.Path(f).read_text())
        except (OSError, ValueError) as e:
            print(f"{f}: no results ({e})", file=sys.stderr)
            continue
        binary = pathlib.Path(f).stem
        for b in data.get("benchmarks", []):
            if b.get("error_occurred") or b.get("skipped"):
                continue
            run = b.get("run_name", b.get("name", ""))
            aggregate = b.get("aggregate_name")
            for key, value in b.items():
                if key in SKIP or not isinstance(value, (int, float)):
                    continue
                if value:
                    flagged.add((binary, run, key))
                if not (goal_for(goals, run, key) or looks_like_ratio(key)):
                    continue
                if aggregate == "median":
                    medians[(binary, run, key)] = float(value)
                elif b.get("run_type", "iteration") == "iteration":
                    figures.setdefault((binary, run, key), []).append(float(value))
    rows = []
    met = missed = unjudged = 0
    for k in sorted(set(figures) | set(medians)):
        value = medians.get(k, statistics.median(figures[k]) if k in figures else None)
        if value is None:
            continue
        binary, run, counter = k
        goal = goal_for(goals, run, counter)
        if goal and goal[3] and (binary, run, goal[3]) in flagged:
            unjudged += 1
            rows.append((binary, run, counter, f"{value:.3g}", f"{goal[1]} {goal[2]:g}", f"not judged ({goal[3]})"))
        elif goal:
            ok = meets(goal[1], value, goal[2])
            met += ok
            missed += not ok
            rows.append((binary, run, counter, f"{value:.3g}", f"{goal[1]} {goal[2]:g}", "met" if ok else "MISSED"))
        else:
            rows.append((binary, run, counter, f"{value:.3g}", "-", ""))
    header = ("binary", "benchmark", "counter", "figure", "goal", "")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    print()
    print("  ".join(str(h).ljust(w) for h, w in zip(header, widths)).rstrip())
    for r in rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
    print(f"\n{met} goals met, {missed} missed, {unjudged} not judged here, "
          f"{sum(1 for r in rows if r[4] == '-')} ratios without a goal")
    return 0


if __name__ == "__main__":
    sys.exit(main())
