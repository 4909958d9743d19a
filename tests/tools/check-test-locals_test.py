#!/usr/bin/env python3
"""The test-helper check on small trees: what it reports (file, line, name) and what it lets through."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECKER = pathlib.Path(__file__).resolve().parents[2] / "tools" / "check-test-locals.py"

# (source of one tests/Foo/X_test.cpp, the "line: name" reports expected)
CASES = [
    ("namespace {\nstruct Recorder { int n = 0; };\nint twice(int x) { return 2 * x; }\n}  // namespace\n"
     "TEST(Foo, Bar) { EXPECT_EQ(twice(1), 2); }\n", []),
    ("static int twice(int x) { return 2 * x; }\n#include <gtest/gtest.h>\nTEST_F(Fixture, Bar) {\n}\n", []),
    ("namespace lf {\nnamespace {\nclass Local {};\n}\nvoid PrintTo(const X& x, std::ostream* os) { *os << 1; }\n"
     "std::ostream& operator<<(std::ostream& os, const X&) { return os; }\n}  // namespace lf\n", []),
    ('const char* text = "namespace { struct A {";\n// struct B {\nTEST(A, B) {\n  auto f = [] { return 1; };\n}\n', []),
    ("void* operator new(std::size_t n) {\n  return std::malloc(n);\n}\n"
     "void operator delete(void* p, std::size_t) noexcept {\n  std::free(p);\n}\n", []),
    ("void* operator+(int) {\n}\n", ["1: operator+"]),
    ("struct Recorder {\n  void push() {}\n};\n", ["1: Recorder"]),
    ("namespace lf::test {\n\n/* a helper */\nView gallery() {\n  return View();\n}\n}\n", ["4: gallery"]),
    ("namespace {\n}\ntemplate <typename T>\nclass Box : public Base<T> {\n};\n", ["4: Box"]),
]


class CheckTestLocals(unittest.TestCase):
    def test_cases(self):
        for source, expected in CASES:
            with self.subTest(source=source), tempfile.TemporaryDirectory() as root:
                tests = pathlib.Path(root) / "tests"
                (tests / "Foo").mkdir(parents=True)
                (tests / "Foo" / "X_test.cpp").write_text(source)
                run = subprocess.run([sys.executable, str(CHECKER), str(tests)], capture_output=True, text=True)
                reports = [line.split(": ", 1)[0].split(":", 1)[1] + ": " + line.split(": ", 1)[1].split(" ")[0]
                           for line in run.stdout.splitlines() if "_test.cpp:" in line]
                self.assertEqual(reports, expected, run.stdout)
                self.assertEqual(run.returncode, 1 if expected else 0)


if __name__ == "__main__":
    unittest.main()
