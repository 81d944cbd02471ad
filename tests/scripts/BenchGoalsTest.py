#!/usr/bin/env python3
"""The goal table of scripts/bench_goals.py over results written by separate processes:
each process's figure is the median of its own repetitions, the row's figure the median
of the processes' figures, its spread their lowest and highest, and a row whose spread
reaches across its goal is "unsettled". Run: python3 tests/scripts/BenchGoalsTest.py"""
import json
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "bench_goals.py"


def entry(name, ratio, index=0):
    return {"name": name, "run_name": name, "run_type": "iteration", "repetitions": 1,
            "repetition_index": index, "iterations": 10, "real_time": 1.0, "cpu_time": 1.0,
            "time_unit": "ns", "ratio": ratio}


class BenchGoalsTable(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        root = pathlib.Path(self.dir.name)
        (root / "bench" / "Foo").mkdir(parents=True)
        (root / "bench" / "Foo" / "FooBench.cpp").write_text(
            "// bench-goal: BM_Crosses ratio <= 2.5\n"
            "// bench-goal: BM_OwnRepetitions ratio <= 2\n"
            "// bench-goal: BM_High ratio >= 4\n")
        self.root = root

    def tearDown(self):
        self.dir.cleanup()

    def write(self, stem, entries, code=0):
        path = self.root / f"{stem}.json"
        path.write_text(json.dumps({"benchmarks": entries}))
        (self.root / f"{stem}.exit").write_text(f"{code}\n")
        return str(path)

    def run_table(self, files):
        done = subprocess.run([sys.executable, str(SCRIPT), str(self.root / "bench"), *files],
                              capture_output=True, text=True, check=False)
        rows = {}
        for line in done.stdout.splitlines():
            cells = line.split()
            if cells and cells[0] == "bench_Foo":
                rows[cells[1]] = line
        return done, rows

    def test_rows_take_their_figure_and_spread_from_the_processes(self):
        # Process figures: BM_Crosses 1, 3, 2 (median 2, met; 3 is past 2.5: unsettled).
        # BM_OwnRepetitions repeats inside each process: medians 1 and 1.2 (its 9 is one
        # repetition of the first process, not a process's figure): met, settled.
        # BM_High 5, 6, 4.5: met, settled.
        files = [
            self.write("bench_Foo.1", [entry("BM_Crosses", 1.0), entry("BM_OwnRepetitions", 1.0, 0),
                                       entry("BM_OwnRepetitions", 9.0, 1), entry("BM_OwnRepetitions", 1.0, 2),
                                       entry("BM_High", 5.0)]),
            self.write("bench_Foo.2", [entry("BM_High", 6.0), entry("BM_Crosses", 3.0),
                                       entry("BM_OwnRepetitions", 1.1, 0), entry("BM_OwnRepetitions", 1.3, 1),
                                       entry("BM_OwnRepetitions", 1.2, 2)]),
            self.write("bench_Foo.3", [entry("BM_Crosses", 2.0), entry("BM_High", 4.5)]),
        ]
        done, rows = self.run_table(files)
        self.assertEqual(done.returncode, 0, done.stderr)
        cases = [  # benchmark, figure, spread, verdict
            ("BM_Crosses", "2", "1-3 x3 processes", "met (unsettled)"),
            ("BM_OwnRepetitions", "1.1", "1-1.2 x2 processes", "met"),
            ("BM_High", "5", "4.5-6 x3 processes", "met"),
        ]
        for name, figure, spread, verdict in cases:
            with self.subTest(name):
                row = rows[name]
                cells = row.split()
                self.assertEqual(cells[3], figure, row)
                self.assertIn(f"  {spread}  ", row)
                self.assertTrue(row.rstrip().endswith(verdict), row)
                if verdict == "met":
                    self.assertNotIn("unsettled", row)
        self.assertIn("3 goals met, 0 missed, 1 of them unsettled", done.stdout)

    def test_a_single_file_is_one_process(self):
        done, rows = self.run_table([self.write("bench_Foo", [entry("BM_Crosses", 3.0), entry("BM_Crosses", 1.0, 1),
                                                              entry("BM_Crosses", 2.0, 2)])])
        self.assertEqual(done.returncode, 0, done.stderr)
        row = rows["BM_Crosses"]
        self.assertEqual(row.split()[3], "2", row)
        self.assertIn("one process", row)
        self.assertTrue(row.rstrip().endswith("met"), row)

    def test_a_process_that_failed_fails_the_table_naming_it(self):
        files = [self.write("bench_Foo.1", [entry("BM_Crosses", 1.0)]),
                 self.write("bench_Foo.2", [entry("BM_Crosses", 1.0)], code=134)]
        done, _ = self.run_table(files)
        self.assertEqual(done.returncode, 1)
        self.assertIn("bench_Foo (process 2): the binary exited with status 134", done.stderr)

    def test_a_row_that_failed_in_one_process_fails_the_table_with_its_reason(self):
        # BM_High gave figures in processes 1 and 3 and failed in 2; BM_Crosses can't run
        # on this machine in any process (no display): only the failure fails the table.
        def failed(name, why):
            return {"name": name, "run_name": name, "run_type": "iteration", "iterations": 0,
                    "real_time": 0, "cpu_time": 0, "time_unit": "s", "error_occurred": True, "error_message": why}
        files = [self.write("bench_Foo.1", [entry("BM_High", 5.0), failed("BM_Crosses", "no GL display")]),
                 self.write("bench_Foo.2", [failed("BM_High", "the client run of the construct: the program "
                                                               "exited with status 1"),
                                            failed("BM_Crosses", "no GL display")]),
                 self.write("bench_Foo.3", [entry("BM_High", 6.0), failed("BM_Crosses", "no GL display")])]
        done, rows = self.run_table(files)
        self.assertEqual(done.returncode, 1)
        self.assertIn("bench_Foo (process 2): BM_High failed: the client run of the construct: the program exited "
                      "with status 1", done.stderr)
        self.assertNotIn("BM_Crosses failed", done.stderr)
        self.assertIn("no figure (no GL display)", rows["BM_Crosses"])


if __name__ == "__main__":
    unittest.main()
