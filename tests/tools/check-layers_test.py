#!/usr/bin/env python3
"""The layer check run on small trees: what it must report (file, line, rule) and what it must let through."""

import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

CHECKER = pathlib.Path(__file__).resolve().parents[2] / "tools" / "check-layers.py"

ARCHITECTURE = """# Architecture

Inside `App`, features include `App/State` and each other only where one calls the other.
`tools/check-layers.py` (the `layers` test) fails on any include against these rules; the only folder pairs it lets
include each other: `Island↔Overview`.
"""

# A tree that keeps to the layers: an allowed pair, the shell including everything, relative and generated includes.
BASE = {
    "ARCHITECTURE.md": ARCHITECTURE,
    "Platform/Foundation/Base.h": "#pragma once\n#include <string>\n",
    "Platform/Host/Window.cpp": '#include "Platform/Foundation/Base.h"\n#include <QWindow>\n#include <X11/Xlib.h>\n'
                                '#include "Window.moc"\n',
    "YarvoKit/Color.h": '#include "Platform/Foundation/Base.h"\n',
    "App/State/AppState.h": '#include "YarvoKit/Color.h"\n#include "App/PlanUsage/PlanUsage.h"\n',
    "App/PlanUsage/PlanUsage.h": "#pragma once\n",
    "App/Hooks/HookModel.cpp": '#include "App/State/AppState.h"\n#include "HookModel.h"\n',
    "App/Hooks/HookModel.h": "#pragma once\n",
    "App/Island/Island.cpp": '#include "App/State/AppState.h"\n#include "App/Overview/Overview.h"\n',
    "App/Overview/Overview.cpp": '// the page embeds the island\'s ticker\n#include "App/Island/Island.h"\n',
    "App/Island/Island.h": "#pragma once\n",
    "App/Overview/Overview.h": "#pragma once\n",
    "App/Shell/AppComposition.h": '#include "App/Island/Island.h"\n#include "App/Hooks/HookModel.h"\n',
    "App/main.cpp": '#include "App/Shell/AppComposition.h"\n',
    "tests/App/Shell/AppComposition_test.cpp": '#include "App/Shell/AppComposition.h"\n',
    "tests/App/Hooks/HookModel_test.cpp": '#include "App/Hooks/HookModel.h"\n#include <QCoreApplication>\n',
}


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = pathlib.Path(root, name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
        result = subprocess.run([sys.executable, str(CHECKER), root], capture_output=True, text=True, timeout=60)
    found = set(re.findall(r"^(\S+:\d+): .*\[([a-z0-9-]+)\]$", result.stdout, re.MULTILINE))
    return result, found


class CheckLayers(unittest.TestCase):
    def test_a_tree_that_keeps_to_the_layers_passes(self):
        result, found = run(BASE)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(found, set())
        self.assertIn("keep to the layers", result.stdout)

    def test_each_broken_rule_is_reported_at_its_include(self):
        cases = [
            ("Platform includes App",
             {"Platform/Host/Panel.cpp": '#include <vector>\n#include "App/State/AppState.h"\n'},
             {("Platform/Host/Panel.cpp:2", "platform")}),
            ("Platform includes YarvoKit through a relative path",
             {"Platform/UI/View.cpp": '#include "../../YarvoKit/Color.h"\n'},
             {("Platform/UI/View.cpp:1", "platform")}),
            ("YarvoKit includes App",
             {"YarvoKit/Pills.h": '#pragma once\n#include "App/Hooks/HookModel.h"\n'},
             {("YarvoKit/Pills.h:2", "yarvokit")}),
            ("Qt in a feature and X11 in YarvoKit",
             {"App/Island/Drag.cpp": '#include "App/Island/Island.h"\n#include <QMouseEvent>\n',
              "YarvoKit/Screen.h": '#include <X11/Xlib.h>\n', "App/Mail/Mail.cpp": '#include <QtNetwork/QTcpSocket>\n'},
             {("App/Island/Drag.cpp:2", "qt-x11"), ("YarvoKit/Screen.h:1", "qt-x11"),
              ("App/Mail/Mail.cpp:1", "qt-x11")}),
            ("a feature includes the shell",
             {"App/Island/Slots.cpp": '#include "App/Island/Island.h"\n\n#include "App/Shell/AppComposition.h"\n'},
             {("App/Island/Slots.cpp:3", "shell")}),
            ("the state includes a feature that includes it: only the state's side is reported",
             {"App/State/AppState.cpp": '#include "App/State/AppState.h"\n#include "App/Hooks/HookModel.h"\n'},
             {("App/State/AppState.cpp:2", "state")}),
            ("two features include each other without being allowed: both sides are reported",
             {"App/Hooks/Mailer.cpp": '#include "App/Mail/Mail.h"\n', "App/Mail/Mail.h": "#pragma once\n",
              "App/Mail/Mail.cpp": '#include "Mail.h"\n#include "App/Hooks/HookModel.h"\n'},
             {("App/Hooks/Mailer.cpp:1", "both-ways"), ("App/Mail/Mail.cpp:2", "both-ways")}),
            ("a test other than the root's own includes the composition root",
             {"tests/App/Island/Island_test.cpp": '#include "App/Island/Island.h"\n#include "App/Shell/AppComposition.h"\n',
              "bench/App_bench.cpp": '#include "App/Shell/AppComposition.h"\n'},
             {("tests/App/Island/Island_test.cpp:2", "root"), ("bench/App_bench.cpp:1", "root")}),
            ("an allowed pair that no longer includes both ways",
             {"App/Overview/Overview.cpp": '#include "App/State/AppState.h"\n'},
             {("ARCHITECTURE.md:5", "stale-pair")}),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                result, found = run({**BASE, **change})
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertEqual(found, expected, result.stdout)

    def test_an_architecture_page_without_the_list_is_an_error_not_an_empty_list(self):
        result, found = run({**BASE, "ARCHITECTURE.md": "# Architecture\n\nNo list here.\n"})
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("ARCHITECTURE.md has no paragraph naming check-layers.py", result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
