#!/usr/bin/env python3
"""tools/bench.sh on a build folder of small stand-in benchmark programs: every program runs to the end whichever
fails before it (a crash, a non-zero exit, a case that reports an error), each failure is named and makes the run
exit non-zero, and a case left out for want of something optional is listed without failing the run."""

import os
import pathlib
import stat
import subprocess
import tempfile
import unittest

RUNNER = pathlib.Path(__file__).resolve().parents[2] / "tools" / "bench.sh"

# Stand-ins for Google Benchmark programs, by what they do; each first prints its name, the arguments it was given
# and the Qt platform it runs on.
RAN = 'echo "ran $0 $* on $QT_QPA_PLATFORM"\n'
PROGRAMS = {
    "ok": RAN,
    "crashes": RAN + "kill -SEGV $$\n",
    "exits_3": RAN + "exit 3\n",
    "case_error": RAN + 'echo "Case/iterations:1 ERROR OCCURRED: \'no card on screen\'"\n',
    "case_skipped": RAN + 'echo "SKIPPED: Model/0 (no model folder)"\n',
}


class BenchRunner(unittest.TestCase):
    def run_on(self, programs):
        """Runs the runner on a build folder holding `programs` (file name: kind); its exit code and output."""
        with tempfile.TemporaryDirectory() as build:
            folder = pathlib.Path(build) / "bench"
            folder.mkdir()
            for name, kind in programs.items():
                path = folder / name
                path.write_text("#!/bin/sh\n" + PROGRAMS[kind], encoding="utf-8")
                path.chmod(path.stat().st_mode | stat.S_IXUSR)
            # Not a program the runner runs: only *_bench files are.
            (folder / "card-floor").write_text("#!/bin/sh\necho floor ran\n", encoding="utf-8")
            (folder / "card-floor").chmod(0o755)
            env = dict(os.environ)
            env.pop("QT_QPA_PLATFORM", None)
            result = subprocess.run(["bash", str(RUNNER), build], env=env, capture_output=True, text=True,
                                    timeout=60)
            return result.returncode, result.stdout

    def test_every_program_runs_and_each_failure_is_named(self):
        cases = [
            # (programs, whether the run fails, the programs named as failed, skipped lines)
            ({"A_bench": "ok", "B_bench": "ok"}, False, [], []),
            ({"A_bench": "crashes", "B_bench": "ok"}, True, ["A_bench (exit 139)"], []),
            ({"A_bench": "ok", "B_bench": "exits_3", "C_bench": "ok"}, True, ["B_bench (exit 3)"], []),
            ({"A_bench": "case_error", "B_bench": "ok"}, True, ["A_bench (a case reported an error)"], []),
            ({"A_bench": "case_skipped", "B_bench": "ok"}, False, [], ["A_bench: Model/0 (no model folder)"]),
            ({"A_bench": "crashes", "B_bench": "case_error", "C_bench": "case_skipped", "D_bench": "exits_3",
              "E_bench": "ok"}, True,
             ["A_bench (exit 139)", "B_bench (a case reported an error)", "D_bench (exit 3)"],
             ["C_bench: Model/0 (no model folder)"]),
        ]
        for programs, fails, failed, skipped in cases:
            with self.subTest(programs=programs):
                code, out = self.run_on(programs)
                self.assertEqual(code != 0, fails, out)
                for name in programs:
                    self.assertIn(f"== {name}\n", out)
                    # Each ran with the options and the headless platform the runner gives it.
                    self.assertRegex(out, rf"ran \S*/bench/{name} --benchmark_min_time=\S+ on offscreen\n")
                self.assertNotIn("floor ran", out)
                self.assertIn(f"== Ran {len(programs)} programs: {' '.join(sorted(programs))}\n", out)
                listed = out.split("== Failed:\n")[1].split("\n") if "== Failed:\n" in out else []
                self.assertEqual([line.strip() for line in listed if line.strip()], failed, out)
                between = out.split("== Skipped:\n")[1].split("==")[0] if "== Skipped:\n" in out else ""
                self.assertEqual([line.strip() for line in between.split("\n") if line.strip()], skipped, out)


if __name__ == "__main__":
    unittest.main()
