#!/usr/bin/env python3
"""The test programs' launcher of a GCC build on small trees sharing one real ccache: GCC's command lines as CMake
writes them compile with clang, against a precompiled header clang made, which a tree of the same sources shares
through the cache and which holds the headers as they are now."""

import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
LAUNCHER = SOURCE / "tools" / "clang-test-launcher.sh"
CLANG = shutil.which("clang++-15") or shutil.which("clang++")
GCC = shutil.which("g++")
CCACHE = shutil.which("ccache")
# Options a GCC build gives every file that clang does not know; with -Werror each would stop the compile.
GCC_ONLY = ["--param=ggc-min-heapsize=1048576", "-Wno-subobject-linkage", "-Wno-stringop-overread",
            "-Wno-stringop-overflow"]


class Tree:
    """A source folder with a build folder inside, laid out as CMake lays out a precompiled header and its users."""

    def __init__(self, root, env):
        self.src = pathlib.Path(root)
        self.build = self.src / "build"
        self.pch = self.build / "pch"
        self.pch.mkdir(parents=True)
        (self.pch / "cmake_pch.hxx").write_text("#include <Base/Shape.h>\n", encoding="utf-8")
        (self.pch / "cmake_pch.hxx.cxx").write_text("", encoding="utf-8")
        (self.src / "Base").mkdir()
        self.env = dict(env, CCACHE_BASEDIR=str(self.src))
        self.flags = ["-std=c++20", f"-I{self.src}", "-Wall", "-Werror", *GCC_ONLY, "-Winvalid-pch"]

    def set_member(self, member):
        (self.src / "Base" / "Shape.h").write_text(f"#pragma once\nstruct Shape {{ int width; int {member}; }};\n",
                                                  encoding="utf-8")

    def run(self, *args):
        return subprocess.run(["sh", str(LAUNCHER), str(self.src), CCACHE, CLANG, GCC, *self.flags, *args],
                              cwd=self.build, env=self.env, capture_output=True, text=True, timeout=120)

    def make_pch(self):
        result = self.run("-x", "c++-header", "-include", str(self.pch / "cmake_pch.hxx"), "-MD", "-MT",
                          "pch/cmake_pch.hxx.gch", "-MF", "pch/cmake_pch.hxx.gch.d", "-o", "pch/cmake_pch.hxx.gch",
                          "-c", str(self.pch / "cmake_pch.hxx.cxx"))
        if result.returncode != 0:
            raise AssertionError(result.stderr)

    def uses(self, member):
        """Compiles a file that uses the member; -H lists each header read as text."""
        (self.src / "use.cpp").write_text(f"int use(Shape s) {{ return s.{member}; }}\n", encoding="utf-8")
        return self.run("-include", str(self.pch / "cmake_pch.hxx"), "-H", "-MD", "-MT", "use.o", "-MF", "use.o.d",
                        "-o", "use.o", "-c", str(self.src / "use.cpp"))


@unittest.skipUnless(CLANG and GCC and CCACHE, "clang++, g++ or ccache is not installed")
class ClangTestLauncherTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.env = {key: value for key, value in os.environ.items() if not key.startswith("CCACHE_")}
        self.env.update(CCACHE_DIR=os.path.join(self.tmp.name, "cache"), CCACHE_NOHASHDIR="1",
                        CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime")

    def tree(self, name):
        return Tree(os.path.join(self.tmp.name, name), self.env)

    def hits(self):
        stats = subprocess.run([CCACHE, "--print-stats"], env=self.env, capture_output=True, text=True, check=True)
        counts = dict(line.split("\t") for line in stats.stdout.splitlines() if "\t" in line)
        return int(counts["direct_cache_hit"]) + int(counts["preprocessed_cache_hit"])

    def test_gcc_command_lines_compile_with_clang_from_its_precompiled_header(self):
        tree = self.tree("one")
        tree.set_member("height")
        tree.make_pch()
        made = (tree.pch / "cmake_pch.hxx.gch").read_bytes()
        self.assertTrue(made.startswith(b"CPCH"), "the precompiled header is not clang's")
        result = tree.uses("height")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("Shape.h", result.stderr, "the header was read as text, not from the precompiled one")
        self.assertIn(b"clang version", (tree.build / "use.o").read_bytes(), "the file was not compiled by clang")

    def test_trees_share_the_users_through_the_cache_and_never_a_stale_header(self):
        first, second = self.tree("first"), self.tree("second")
        for tree in (first, second):
            tree.set_member("height")
            tree.make_pch()
        self.assertEqual(first.uses("height").returncode, 0)
        before = self.hits()
        self.assertEqual(second.uses("height").returncode, 0)
        self.assertEqual(self.hits(), before + 1, "the same file in a tree of the same sources missed the cache")
        # One tree's header moves on: its users compile against what the header says now, the other's still hit.
        second.set_member("depth")
        second.make_pch()
        result = second.uses("depth")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotEqual(second.uses("height").returncode, 0, "a file compiled against the old header")


if __name__ == "__main__":
    unittest.main()
