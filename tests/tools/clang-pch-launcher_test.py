#!/usr/bin/env python3
"""The clang launcher on small trees: precompiled headers made by the compiler itself with a digest beside them that
is the same in every checkout and changes with anything the header reads; other compiles go through ccache."""

import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

LAUNCHER = pathlib.Path(__file__).resolve().parents[2] / "tools" / "clang-pch-launcher.sh"
CLANG = shutil.which("clang++-15") or shutil.which("clang++")

# Stands in for ccache: notes that it ran, then compiles.
FAKE_CCACHE = '#!/bin/sh\necho "$@" >> "$(dirname "$0")/ccache-calls.txt"\nexec "$@"\n'

TREE = {
    "Base/Value.h": "#pragma once\n#include <string>\ninline int base_value() { return 41; }\n",
    "Base/Name.h": '#pragma once\n#include "Base/Value.h"\ninline std::string base_name() { return "name"; }\n',
    "use.cpp": "int use() { return base_value() + 1; }\n",
}


def write_tree(root, files):
    for name, text in files.items():
        path = pathlib.Path(root, name)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


class Checkout:
    """A source folder with a build folder inside, as CMake lays out a precompiled header and its users."""

    def __init__(self, root, files=TREE, defines=()):
        self.src = pathlib.Path(root)
        write_tree(self.src, files)
        self.build = self.src / "build"
        (self.build / "pch").mkdir(parents=True, exist_ok=True)
        (self.build / "pch" / "pch.hxx").write_text('#include <Base/Name.h>\n', encoding="utf-8")
        (self.build / "pch" / "pch.hxx.cxx").write_text("", encoding="utf-8")
        self.ccache = self.src / "fake-ccache"
        self.ccache.write_text(FAKE_CCACHE, encoding="utf-8")
        self.ccache.chmod(0o755)
        self.flags = ["-std=c++20", f"-I{self.src}", *defines]

    def launch(self, *args):
        return subprocess.run(["sh", str(LAUNCHER), str(self.src), str(self.ccache), CLANG, *args],
                              cwd=self.build, capture_output=True, text=True, timeout=120)

    def make_pch(self):
        header = self.build / "pch" / "pch.hxx"
        return self.launch(*self.flags, "-Xclang", "-emit-pch", "-Xclang", "-include", "-Xclang", str(header),
                           "-x", "c++-header", "-MD", "-MT", "pch/pch.hxx.pch", "-MF", "pch/pch.hxx.pch.d",
                           "-o", "pch/pch.hxx.pch", "-c", str(self.build / "pch" / "pch.hxx.cxx"))

    def use_pch(self):
        return self.launch(*self.flags, "-Xclang", "-include-pch", "-Xclang", str(self.build / "pch" / "pch.hxx.pch"),
                           "-Xclang", "-include", "-Xclang", str(self.build / "pch" / "pch.hxx"),
                           "-o", "use.o", "-c", str(self.src / "use.cpp"))

    def ccache_calls(self):
        calls = self.src / "ccache-calls.txt"
        return calls.read_text(encoding="utf-8").splitlines() if calls.exists() else []

    def digest(self):
        path = self.build / "pch" / "pch.hxx.pch.sum"
        return path.read_text(encoding="utf-8") if path.exists() else None


@unittest.skipUnless(CLANG, "clang is not installed")
class ClangPchLauncherTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def checkout(self, name, **kwargs):
        return Checkout(os.path.join(self.tmp.name, name), **kwargs)

    def made(self, checkout):
        result = checkout.make_pch()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIsNotNone(checkout.digest(), "no digest beside the precompiled header")
        return checkout.digest()

    def test_precompiled_header_is_made_without_ccache_and_its_users_go_through_it(self):
        tree = self.checkout("a")
        self.made(tree)
        self.assertEqual(tree.ccache_calls(), [])
        result = tree.use_pch()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(tree.ccache_calls()), 1)
        call = tree.ccache_calls()[0].split()
        self.assertIn("-include-pch", call)
        # ccache makes the other paths relative to the source folder itself, but not this one.
        self.assertEqual(call[call.index("-include") + 2], "pch/pch.hxx")
        self.assertTrue((tree.build / "use.o").exists())

    def test_digest_is_the_same_in_another_checkout_of_the_same_files(self):
        first = self.made(self.checkout("first"))
        second = self.made(self.checkout("elsewhere/second-checkout"))
        self.assertEqual(first, second)
        # The precompiled headers themselves differ: they name their headers by absolute path.
        a = (pathlib.Path(self.tmp.name, "first/build/pch/pch.hxx.pch")).read_bytes()
        b = (pathlib.Path(self.tmp.name, "elsewhere/second-checkout/build/pch/pch.hxx.pch")).read_bytes()
        self.assertNotEqual(a, b)

    def test_digest_changes_with_anything_the_header_reads(self):
        base = self.made(self.checkout("base"))
        changes = {
            "a header included by another, its code": dict(TREE, **{"Base/Value.h": TREE["Base/Value.h"].replace("41", "42")}),
            "a comment only (line tables)": dict(TREE, **{"Base/Value.h": "// note\n" + TREE["Base/Value.h"]}),
            "the header it names": dict(TREE, **{"Base/Name.h": TREE["Base/Name.h"] + "inline int more() { return 1; }\n"}),
        }
        for what, files in changes.items():
            with self.subTest(what):
                self.assertNotEqual(self.made(self.checkout(what.replace(" ", "_"), files=files)), base)
        with self.subTest("a define on the command line"):
            self.assertNotEqual(self.made(self.checkout("defined", defines=["-DLF_PROBE=1"])), base)

    def test_remade_header_replaces_the_digest(self):
        tree = self.checkout("remade")
        before = self.made(tree)
        (tree.src / "Base/Value.h").write_text(TREE["Base/Value.h"].replace("41", "43"), encoding="utf-8")
        self.assertNotEqual(self.made(tree), before)

    def test_failed_compile_leaves_no_digest(self):
        tree = self.checkout("failing")
        self.made(tree)
        (tree.src / "Base/Value.h").write_text("#pragma once\nthis does not compile\n", encoding="utf-8")
        result = tree.make_pch()
        self.assertNotEqual(result.returncode, 0)
        self.assertIsNone(tree.digest(), "a digest outlived the header it describes")

    def test_paths_the_depfile_escapes_give_no_digest(self):
        # A space in the folder's name is escaped in the depfile, which the launcher does not parse: no digest, so
        # ccache hashes the precompiled header itself (a miss in other checkouts, never a stale hit).
        tree = self.checkout("with space")
        result = tree.make_pch()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue((tree.build / "pch" / "pch.hxx.pch").exists())
        self.assertIsNone(tree.digest())


if __name__ == "__main__":
    unittest.main()
