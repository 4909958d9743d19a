#!/usr/bin/env python3
"""Lists the App implementation files that a set of programs' sources reach through their includes.

Usage: app-reach.py ROOT --include-dir DIR... --read-list FILE -- SOURCE...

Prints the reached App/**/*.cpp files, separated by semicolons (a CMake list), and writes every file it read to
FILE, one a line, so the build configures again when one of them changes.

A header reaches the files that define what it declares: the .cpp of the same name beside it, and the files beside
it without a header of their own that include it (AppStateTasks.cpp beside AppState.h). A file reaches what it
includes. Platform and YarvoKit are whole libraries and never include App, so the walk stops at them.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
IMPLEMENTATION = (".cpp", ".cc")


def main(argv):
    root = os.path.normpath(argv[1])
    args = argv[2:]
    include_dirs, read_list, sources = [], None, []
    while args:
        arg = args.pop(0)
        if arg == "--include-dir":
            include_dirs.append(os.path.normpath(args.pop(0)))
        elif arg == "--read-list":
            read_list = args.pop(0)
        elif arg == "--":
            sources = [os.path.normpath(s) for s in args]
            break
        else:
            raise SystemExit(f"app-reach: unknown argument {arg}")
    walled = [os.path.join(root, layer) + os.sep for layer in ("Platform", "YarvoKit")]
    app = os.path.join(root, "App") + os.sep
    # Folders of libraries, whose files beside a header may define it; elsewhere (a test folder's fixture header)
    # the files beside it are programs of their own.
    libraries = (app, os.path.join(root, "tests", "support") + os.sep)

    includes_of = {}

    def includes(path):
        if path not in includes_of:
            found = []
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for spelled in INCLUDE.findall(text):
                for base in [os.path.dirname(path)] + include_dirs:
                    candidate = os.path.normpath(os.path.join(base, spelled))
                    if os.path.isfile(candidate):
                        found.append(candidate)
                        break
            includes_of[path] = found
        return includes_of[path]

    def implementations(header):
        stem, _ = os.path.splitext(header)
        folder = os.path.dirname(header)
        found = [stem + ext for ext in IMPLEMENTATION if os.path.isfile(stem + ext)]
        if not header.startswith(libraries):
            return found
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            own_stem, ext = os.path.splitext(path)
            if ext in IMPLEMENTATION and not os.path.isfile(own_stem + ".h") and header in includes(path):
                found.append(path)
        return found

    seen, todo = set(), []

    def reach(path):
        if path not in seen and not any(path.startswith(w) for w in walled):
            seen.add(path)
            todo.append(path)

    for source in sources:
        reach(source)
    while todo:
        path = todo.pop()
        if path.endswith((".h", ".hpp")):
            for implementation in implementations(path):
                reach(implementation)
        for included in includes(path):
            reach(included)

    if read_list:
        with open(read_list, "w", encoding="utf-8") as f:
            f.write("".join(p + "\n" for p in sorted(includes_of)))
    print(";".join(sorted(p for p in seen if p.startswith(app) and p.endswith(IMPLEMENTATION))), end="")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
