#!/usr/bin/env python3
"""tools/bench.sh on a build folder of small stand-in benchmark programs and a folder of stand-in running-app
scripts: every program and script runs to the end whichever fails before it (a crash, a non-zero exit, a case that
reports an error, a script that is not there), each failure is named and makes the run exit non-zero, and a case left
out for want of something optional is listed without failing the run."""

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
# The running-app scripts the runner runs after the programs, in its order, with the arguments it gives each after
# the build folder; stand-ins for them, by what they do (the "missing" one is not written at all).
SCRIPTS = [("compact-island-cpu.sh", "20 30"), ("hub-open-cpu.sh", "20 none notes dictations"), ("app-memory.sh", "")]
SCRIPT_KINDS = {
    "ok": 'echo "script $0 ran with $*"\n',
    "exits_1": 'echo "script $0 ran with $*"\necho "none: no hub window"\nexit 1\n',
    "crashes": 'echo "script $0 ran with $*"\nkill -SEGV $$\n',
}


class BenchRunner(unittest.TestCase):
    def run_on(self, programs, scripts=None):
        """Runs the runner on a build folder holding `programs` (file name: kind) and a script folder holding
        `scripts` (script name: kind; "ok" where not given); its exit code and output, the build folder as BUILD."""
        with tempfile.TemporaryDirectory() as build, tempfile.TemporaryDirectory() as script_dir:
            for name, _ in SCRIPTS:
                kind = (scripts or {}).get(name, "ok")
                if kind != "missing":
                    (pathlib.Path(script_dir) / name).write_text("#!/bin/sh\n" + SCRIPT_KINDS[kind], encoding="utf-8")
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
            env["LF_BENCH_SCRIPT_DIR"] = script_dir
            result = subprocess.run(["bash", str(RUNNER), build], env=env, capture_output=True, text=True,
                                    timeout=60)
            return result.returncode, result.stdout.replace(build, "BUILD")

    def failed_lines(self, out):
        listed = out.split("== Failed:\n")[1].split("\n") if "== Failed:\n" in out else []
        return [line.strip() for line in listed if line.strip()]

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
                self.assertEqual(self.failed_lines(out), failed, out)
                between = out.split("== Skipped:\n")[1].split("==")[0] if "== Skipped:\n" in out else ""
                self.assertEqual([line.strip() for line in between.split("\n") if line.strip()], skipped, out)

    def test_every_script_runs_after_the_programs_and_each_failure_is_named(self):
        compact, hub, memory = (name for name, _ in SCRIPTS)
        cases = [
            # (scripts' kinds, programs, the programs and scripts named as failed)
            ({}, {"A_bench": "ok"}, []),
            ({compact: "exits_1"}, {"A_bench": "ok"}, [f"{compact} (exit 1)"]),
            ({hub: "crashes", memory: "exits_1"}, {"A_bench": "crashes"},
             ["A_bench (exit 139)", f"{hub} (exit 139)", f"{memory} (exit 1)"]),
            ({compact: "missing"}, {"A_bench": "ok"}, [f"{compact} (exit 127)"]),
            # No program built: the scripts still run.
            ({memory: "exits_1"}, {}, [f"{memory} (exit 1)"]),
        ]
        for scripts, programs, failed in cases:
            with self.subTest(scripts=scripts, programs=programs):
                code, out = self.run_on(programs, scripts)
                self.assertEqual(code != 0, bool(failed), out)
                self.assertEqual(self.failed_lines(out), failed, out)
                # Every script ran, in order, after every program, each given the build folder and its arguments.
                last_program = max((out.index(f"== {name}\n") for name in programs), default=-1)
                at = last_program
                for name, args in SCRIPTS:
                    header = out.index(f"== {f'{name} {args}'.strip()}\n")
                    self.assertGreater(header, at, out)
                    at = header
                    if scripts.get(name) != "missing":
                        ran = f"BUILD {args}".strip()
                        self.assertRegex(out[header:], rf"^== [^\n]*\nscript \S*/{name} ran with {ran}\n")
                self.assertIn(f"== Ran {len(SCRIPTS)} scripts: {' '.join(name for name, _ in SCRIPTS)}\n", out)


if __name__ == "__main__":
    unittest.main()
