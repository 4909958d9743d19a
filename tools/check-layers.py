#!/usr/bin/env python3
"""Fails when an include crosses the layers that ARCHITECTURE.md draws.

Usage: check-layers.py [ROOT]   (ROOT defaults to the checkout holding this script)

Rules, each named in the message of the include that breaks it:
  platform   Platform/ never includes App/ or YarvoKit/.
  yarvokit   YarvoKit/ never includes App/.
  qt-x11     App/ and YarvoKit/ never include Qt or X11 headers.
  shell      No folder inside App/ but App/Shell includes App/Shell.
  state      App/State never includes a folder inside App/ that includes App/State.
  both-ways  Two folders inside App/ include each other only when ARCHITECTURE.md allows the pair.
  root       Tests and benchmarks never include the composition root, except its own test.

The allowed pairs are the `A↔B` names in the ARCHITECTURE.md paragraph that names this script, so the page and the
check read one list. A pair there that no longer includes both ways fails too, which keeps the list from going
stale.
"""

import pathlib
import re
import sys

SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c", ".inc"}
LAYERS = ("App", "Platform", "YarvoKit")
COMPOSITION_ROOT = "App/Shell/AppComposition.h"
COMPOSITION_ROOT_TEST = "tests/App/Shell/AppComposition_test.cpp"

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_OR_X11 = re.compile(r"^(Q[A-Z][A-Za-z]*|Qt[A-Za-z]*/.*|X11/.*|xcb/.*)$")
PAIR = re.compile(r"`([A-Za-z0-9_]+)↔([A-Za-z0-9_]+)`")

RULES = {
    "platform": "Platform may never include App/ or YarvoKit/",
    "yarvokit": "YarvoKit may never include App/",
    "qt-x11": "App and YarvoKit may never include Qt or X11 headers (only Platform talks to them)",
    "shell": "no folder inside App but App/Shell may include App/Shell",
    "state": "App/State may never include App/{b}, which includes App/State (the features stand on the state)",
    "both-ways": "App/{a} and App/{b} include each other, and ARCHITECTURE.md does not allow that pair",
    "root": "tests and benchmarks build their own objects and never include the composition root",
}


class Include:
    def __init__(self, source, line, spelled, target):
        self.source = source  # path relative to the root, with forward slashes
        self.line = line
        self.spelled = spelled  # as written between the quotes or brackets
        self.target = target  # project file it names, relative to the root; None for system headers


def app_folder(path):
    """The folder inside App a path lies in, or None (files directly in App/ are the entry)."""
    parts = path.split("/")
    return parts[1] if len(parts) > 2 and parts[0] == "App" else None


def resolve(root, source, spelled, quoted):
    """The project file an include names, relative to root; None when it names none."""
    if spelled.split("/")[0] in LAYERS:
        return spelled
    if not quoted:
        return None
    # Quoted includes beside the including file ("Foo.h", "detail/Foo.h"); generated files (.moc) exist nowhere.
    near = (root / source).parent / spelled
    try:
        rel = near.resolve().relative_to(root.resolve())
    except ValueError:
        return None
    return rel.as_posix() if near.is_file() else None


def read_includes(root, folders):
    includes = []
    for folder in folders:
        base = root / folder
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            source = path.relative_to(root).as_posix()
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, line in enumerate(text.splitlines(), start=1):
                match = INCLUDE.match(line)
                if match:
                    quoted = match.group(1) == '"'
                    spelled = match.group(2).strip()
                    includes.append(Include(source, number, spelled, resolve(root, source, spelled, quoted)))
    return includes


def allowed_pairs(root):
    """The allowed pairs and the line of each, from the ARCHITECTURE.md paragraph that names this script."""
    page = root / "ARCHITECTURE.md"
    if not page.is_file():
        raise SystemExit(f"check-layers: {page} is missing; it holds the App folder pairs allowed both ways")
    lines = page.read_text(encoding="utf-8").splitlines()
    script = pathlib.Path(__file__).name
    for index, line in enumerate(lines):
        if script not in line:
            continue
        start = index
        while start > 0 and lines[start - 1].strip():
            start -= 1
        end = index
        while end + 1 < len(lines) and lines[end + 1].strip():
            end += 1
        pairs = {}
        for number in range(start, end + 1):
            for a, b in PAIR.findall(lines[number]):
                pairs[frozenset((a, b))] = (f"ARCHITECTURE.md:{number + 1}", f"{a}↔{b}")
        return pairs
    raise SystemExit(f"check-layers: ARCHITECTURE.md has no paragraph naming {script} and the App folder pairs it "
                     "allows both ways (written `Island↔Overview`)")


def check(root):
    """Every broken rule as a message line, plus the number of includes read."""
    includes = read_includes(root, LAYERS)
    problems = []

    def report(inc, rule, **names):
        problems.append(f'{inc.source}:{inc.line}: #include "{inc.spelled}": {RULES[rule].format(**names)} [{rule}]')

    # Folder arrows inside App, each with the include lines that draw it.
    arrows = {}
    for inc in includes:
        layer = inc.source.split("/")[0]
        target_layer = inc.target.split("/")[0] if inc.target else None
        if layer == "Platform" and target_layer in ("App", "YarvoKit"):
            report(inc, "platform")
        elif layer == "YarvoKit" and target_layer == "App":
            report(inc, "yarvokit")
        elif layer in ("App", "YarvoKit") and inc.target is None and QT_OR_X11.match(inc.spelled):
            report(inc, "qt-x11")
        elif layer == "App":
            a = app_folder(inc.source)
            b = app_folder(inc.target) if target_layer == "App" else None
            if a and b and a != b:
                if b == "Shell":
                    report(inc, "shell")
                elif a != "Shell":
                    arrows.setdefault((a, b), []).append(inc)

    allowed = allowed_pairs(root)
    both_ways = {frozenset(arrow) for arrow in arrows if (arrow[1], arrow[0]) in arrows}
    for (a, b), lines in sorted(arrows.items()):
        if frozenset((a, b)) in both_ways and frozenset((a, b)) not in allowed:
            # Every feature stands on App/State, so of such a pair only the state's side points back.
            if b == "State":
                continue
            for inc in lines:
                report(inc, "state" if a == "State" else "both-ways", a=a, b=b)
    for pair, (where, spelled) in sorted(allowed.items(), key=lambda item: item[1]):
        if pair not in both_ways:
            problems.append(f"{where}: {spelled} is allowed both ways, but those App folders no longer include each "
                            "other that way; take the pair off the list [stale-pair]")

    # Tests and benchmarks: only the rule that speaks of them.
    for inc in read_includes(root, ("tests", "bench")):
        if inc.target == COMPOSITION_ROOT and inc.source != COMPOSITION_ROOT_TEST:
            report(inc, "root")

    return problems, len(includes)


def main(argv):
    root = pathlib.Path(argv[1]) if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    problems, count = check(root)
    for problem in problems:
        print(problem)
    if problems:
        print(f"check-layers: {len(problems)} include(s) against the layers of ARCHITECTURE.md", file=sys.stderr)
        return 1
    print(f"check-layers: {count} includes in App, Platform and YarvoKit keep to the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
