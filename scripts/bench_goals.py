#!/usr/bin/env python3
"""Prints one table of every ratio counter of Google Benchmark JSON results with the
goal beside it, the spread of its repetitions, and whether the run meets it.

Goals live next to each benchmark, as comment lines in the bench sources:

    // bench-goal: BM_IndexUploadThroughBackend vs_bare >= 0.8
    // bench-goal: BM_LoadScene/3 vs_bare <= 1.5
    // bench-goal: BM_AsyncTextureReadbackFrameThread vs_sync <= 0.2 unless software_renderer

A goal with "unless <counter>" is not judged on a run that reports that counter as
non-zero (a figure this machine can't give honestly); the row shows "not judged".

A goal's name matches a run of that name and its argument variants ("BM_X" matches
"BM_X/1000"). A figure depends on what ran before it in its process (caches, the heap,
the clock's state), so the repetitions that decide a verdict come from separate
processes: each results file is one process's run of one binary, and a binary's files
are "bench_<module>.json" or "bench_<module>.<n>.json" (n: the process). A process's
figure is the median of its own repetitions; the figure shown is the median over the
processes, and the spread beside it their lowest and highest figure ("x5 processes").
One process is not a verdict, so a row whose spread reaches across its goal is marked
"unsettled" (its verdict is the median's). A counter counts as a ratio when a goal
names it or its name reads as one ("ratio", "vs_", "share"); a counter such as
"copy/plain" shows when a goal names it.

The goals of bench/<module>/ are the goals of bench_<module>. The script fails (exit 1)
naming the binary when a file holds no results or its results stop short (the binary
ended before it wrote them all, e.g. aborted), or when a "<file>.exit" beside it
(scripts/bench.sh writes one) holds a non-zero status, and when a benchmark of any
process failed (Google Benchmark's SkipWithError), naming it, the process and the
reason: the other processes' figures would otherwise stand for the row as if that one
had not run. Only a benchmark this machine cannot run ("no GL display", "no display",
"SDL events unavailable", "the server half is not there": see UNAVAILABLE) is left out
without failing. A goal of a binary that ran whose benchmark gave no figure shows as
"no figure".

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

# What a benchmark says when this machine or build cannot run it at all.
UNAVAILABLE = re.compile(r"^(no (GL|display)\b|SDL events unavailable|the server half is not there)")


def read_goals(source_dir):
    """(name, counter, op, value, unless, binary) for every goal line; the binary is
    the one built from the goal's module folder."""
    root = pathlib.Path(source_dir)
    goals = []
    for path in sorted(root.rglob("*.cpp")):
        rel = path.relative_to(root).parts
        binary = f"bench_{rel[0]}" if len(rel) > 1 else None
        for line in path.read_text(errors="replace").splitlines():
            m = GOAL.search(line)
            if m:
                goals.append((m.group(1), m.group(2), m.group(3), float(m.group(4)), m.group(5), binary))
    return goals


def looks_like_ratio(counter):
    c = counter.lower()
    return "ratio" in c or c.startswith("vs_") or "_vs_" in c or "share" in c


def goal_for(goals, run, counter):
    best = None
    for name, ctr, op, value, unless, _ in goals:
        if ctr != counter:
            continue
        if run == name or run.startswith(name + "/"):
            # The most specific name wins ("BM_LoadScene/3" over "BM_LoadScene").
            if best is None or len(name) > len(best[0]):
                best = (name, op, value, unless)
    return best


def meets(op, value, goal):
    return {"<=": value <= goal, ">=": value >= goal, "<": value < goal, ">": value > goal}[op]


def read_results(path):
    """The benchmark entries of one results file and, when the file is cut short (a
    binary that aborted leaves its JSON unfinished), the reason; entries before the cut
    are kept."""
    text = path.read_text(errors="replace")
    try:
        data = json.loads(text)
        return data.get("benchmarks", []), None
    except ValueError as e:
        reason = f"unfinished results ({e})"
    start = text.find('"benchmarks"')
    start = text.find("[", start) if start >= 0 else -1
    entries = []
    if start >= 0:
        decoder = json.JSONDecoder()
        i = start + 1
        while True:
            while i < len(text) and text[i] in " \t\r\n,":
                i += 1
            try:
                entry, i = decoder.raw_decode(text, i)
            except ValueError:
                break
            if isinstance(entry, dict):
                entries.append(entry)
    return entries, reason


PROCESS = re.compile(r"^(.*)\.(\d+)$")


def binary_of(path):
    """(binary, process) of a results file: "bench_X.3.json" is bench_X's process 3."""
    m = PROCESS.match(path.stem)
    return (m.group(1), int(m.group(2))) if m else (path.stem, 0)


def process_figures(per_process):
    """One figure a process: the median of that process's repetitions."""
    return [statistics.median(v) for _, v in sorted(per_process.items()) if v]


def fmt(v):
    return f"{v:.3g}"


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    goals = read_goals(sys.argv[1])
    figures = {}  # (binary, run, counter) -> {process: [values of its repetitions]}
    medians = {}  # aggregate medians, for results written with aggregates only
    flagged = set()  # (binary, run, counter) reported non-zero: what an "unless" reads
    runs_seen = {}  # binary -> run names that gave results
    skipped = {}  # (binary, run) -> why
    failures = []
    binaries = []
    for f in sys.argv[2:]:
        path = pathlib.Path(f)
        binary, process = binary_of(path)
        binaries.append(binary)
        where = binary if path.stem == binary else f"{binary} (process {process})"
        try:
            entries, cut = read_results(path)
        except OSError as e:
            failures.append(f"{where}: no results ({e})")
            runs_seen.setdefault(binary, set())
            continue
        exit_file = path.with_suffix(".exit")
        if exit_file.exists():
            code = exit_file.read_text().strip()
            if code not in ("", "0"):
                failures.append(f"{where}: the binary exited with status {code}")
        if cut:
            last = entries[-1].get("name", "?") if entries else None
            failures.append(f"{where}: {cut}" + (f"; the last result written is {last}" if last else "; none written"))
        if not entries and not cut:
            failures.append(f"{where}: no results (no benchmark ran)")
        runs_seen.setdefault(binary, set())
        for b in entries:
            run = b.get("run_name", b.get("name", ""))
            if b.get("error_occurred") or b.get("skipped"):
                why = b.get("error_message") or b.get("skip_message") or "skipped"
                skipped[(binary, run)] = why
                if b.get("error_occurred") and not UNAVAILABLE.search(why):
                    failures.append(f"{where}: {run} failed: {why}")
                continue
            runs_seen[binary].add(run)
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
                    figures.setdefault((binary, run, key), {}).setdefault(process, []).append(float(value))
    rows = []
    met = missed = unjudged = unsettled = 0
    for k in sorted(set(figures) | set(medians)):
        values = process_figures(figures.get(k, {}))
        value = statistics.median(values) if values else medians.get(k)
        if value is None:
            continue
        binary, run, counter = k
        spread = f"{fmt(min(values))}-{fmt(max(values))} x{len(values)} processes" if len(values) > 1 else "one process"
        goal = goal_for(goals, run, counter)
        if goal and goal[3] and (binary, run, goal[3]) in flagged:
            unjudged += 1
            rows.append((binary, run, counter, fmt(value), spread, f"{goal[1]} {goal[2]:g}", f"not judged ({goal[3]})"))
        elif goal:
            ok = meets(goal[1], value, goal[2])
            met += ok
            missed += not ok
            verdict = "met" if ok else "MISSED"
            if len(values) > 1 and meets(goal[1], min(values), goal[2]) != meets(goal[1], max(values), goal[2]):
                unsettled += 1
                verdict += " (unsettled)"
            rows.append((binary, run, counter, fmt(value), spread, f"{goal[1]} {goal[2]:g}", verdict))
        else:
            rows.append((binary, run, counter, fmt(value), spread, "-", ""))
    # Goals of the binaries that ran whose benchmark wrote no figure.
    absent = 0
    figured = {(b, r, c) for b, r, c in set(figures) | set(medians)}
    for name, ctr, op, value, unless, binary in goals:
        if binary not in runs_seen:
            continue
        if any(b == binary and c == ctr and (r == name or r.startswith(name + "/")) for b, r, c in figured):
            continue
        why = next((w for (b, r), w in skipped.items() if b == binary and (r == name or r.startswith(name + "/"))),
                   "not run" if not any(r == name or r.startswith(name + "/") for r in runs_seen[binary])
                   else f"no {ctr} counter")
        absent += 1
        rows.append((binary, name, ctr, "-", "", f"{op} {value:g}", f"no figure ({why})"))
    header = ("binary", "benchmark", "counter", "figure", "spread", "goal", "")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    print()
    print("  ".join(str(h).ljust(w) for h, w in zip(header, widths)).rstrip())
    for r in rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
    print(f"\n{met} goals met, {missed} missed, {unsettled} of them unsettled (spread across the goal between processes), "
          f"{unjudged} not judged here, "
          f"{absent} without a figure, {sum(1 for r in rows if r[5] == '-')} ratios without a goal")
    if failures:
        print("\nIncomplete: the table lacks what these binaries did not report:", file=sys.stderr)
        for f in failures:
            print(f"  {f}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
