#!/usr/bin/env python3
"""The GCC launcher on small trees sharing one real ccache: a precompiled header made again after its headers changed
holds what they now say, whatever other trees or earlier builds of this one put in the cache, and a tree of the same
sources still gets it from the cache."""

import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

LAUNCHER = pathlib.Path(__file__).resolve().parents[2] / "tools" / "gcc-pch-launcher.sh"
GCC = shutil.which("g++")
CCACHE = shutil.which("ccache")


def header(member):
    return f"#pragma once\nstruct Shape {{ int width; int {member}; }};\n"


class Tree:
    """A source folder with a build folder inside, laid out and compiled as CMake does a precompiled header and a
    file that uses it."""

    def __init__(self, root, env):
        self.src = pathlib.Path(root)
        self.build = self.src / "build"
        self.pch = self.build / "pch"
        self.pch.mkdir(parents=True)
        (self.pch / "pch.hxx").write_text("#include <Base/Shape.h>\n", encoding="utf-8")
        (self.pch / "pch.hxx.cxx").write_text("", encoding="utf-8")
        (self.src / "Base").mkdir()
        self.env = dict(env, CCACHE_BASEDIR=str(self.src))
        self.flags = ["-std=c++20", f"-I{self.src}", "-Winvalid-pch"]

    def set_member(self, member):
        (self.src / "Base" / "Shape.h").write_text(header(member), encoding="utf-8")

    def run(self, *args):
        return subprocess.run(["sh", str(LAUNCHER), CCACHE, GCC, *self.flags, *args], cwd=self.build, env=self.env,
                              capture_output=True, text=True, timeout=120)

    def make_pch(self):
        result = self.run("-x", "c++-header", "-include", str(self.pch / "pch.hxx"), "-MD", "-MT",
                          "pch/pch.hxx.gch", "-MF", "pch/pch.hxx.gch.d", "-o", "pch/pch.hxx.gch", "-c",
                          str(self.pch / "pch.hxx.cxx"))
        if result.returncode != 0:
            raise AssertionError(result.stderr)

    def uses(self, member):
        """Whether a file that uses the member compiles against the precompiled header (and only from it)."""
        (self.src / "use.cpp").write_text(f"int use(Shape s) {{ return s.{member}; }}\n", encoding="utf-8")
        (self.src / "Base" / "Shape.h").rename(self.src / "Base" / "Shape.h.away")
        try:
            result = self.run("-include", str(self.pch / "pch.hxx"), "-o", "use.o", "-c", str(self.src / "use.cpp"))
        finally:
            (self.src / "Base" / "Shape.h.away").rename(self.src / "Base" / "Shape.h")
        return result.returncode == 0, result.stderr


@unittest.skipUnless(GCC and CCACHE, "g++ or ccache is not installed")
class GccPchLauncherTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        cache = os.path.join(self.tmp.name, "cache")
        # The build's own ccache settings, whatever the caller's environment says (a measured build turns it off).
        self.env = {key: value for key, value in os.environ.items() if not key.startswith("CCACHE_")}
        self.env.update(CCACHE_DIR=cache, CCACHE_NOHASHDIR="1",
                        CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime")

    def tree(self, name):
        return Tree(os.path.join(self.tmp.name, name), self.env)

    def hits(self):
        stats = subprocess.run([CCACHE, "--print-stats"], env=self.env, capture_output=True, text=True, check=True)
        counts = dict(line.split("\t") for line in stats.stdout.splitlines() if "\t" in line)
        return int(counts["direct_cache_hit"]) + int(counts["preprocessed_cache_hit"])

    def test_a_remade_header_holds_the_headers_as_they_are_now(self):
        # Two trees of one commit: the second gets its precompiled header from the cache, byte for byte the first's
        # (GCC's are not reproducible, so only a cache hit makes two the same). Each then moves to other sources, and
        # the second makes its header again over the same old one the first already did.
        first, second = self.tree("first"), self.tree("second")
        for tree, member in ((first, "height"), (second, "height"), (first, "depth"), (second, "colour")):
            tree.set_member(member)
            tree.make_pch()
            ok, errors = tree.uses(member)
            self.assertTrue(ok, f"{tree.src.name} with {member}: {errors}")

    def test_a_tree_of_the_same_sources_still_gets_the_header_from_the_cache(self):
        first, second = self.tree("first"), self.tree("second")
        for tree in (first, second):
            tree.set_member("height")
            tree.make_pch()
        first.set_member("depth")
        first.make_pch()
        before = self.hits()
        second.set_member("depth")
        second.make_pch()
        self.assertEqual(self.hits(), before + 1, "the same header in another tree missed the cache")
        ok, errors = second.uses("depth")
        self.assertTrue(ok, errors)


if __name__ == "__main__":
    unittest.main()
