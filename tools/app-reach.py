#!/usr/bin/env python3
"""Lists the App and Platform implementation files that a set of programs' sources reach through their includes.

Usage: app-reach.py ROOT --include-dir DIR... --read-list FILE [--platform-list FILE] -- SOURCE...

Prints the reached App/**/*.cpp files, separated by semicolons (a CMake list), and writes every file it read to
FILE, one a line, so the build configures again when one of them changes. With --platform-list, also writes there
the Platform files that the sources, the App files they reach and all of YarvoKit (a whole library) reach.

A header reaches the files that define what it declares: the .cpp of the same name beside it, the files beside it
without a header of their own that include it (AppStateTasks.cpp beside AppState.h), the files beside it that define
members of a class it declares (WindowFrame.cpp defines some of Panel.h's HostWindow) and, in Platform, the files of
a detail/ folder beside it without a header of their own (View.h is defined in UI/detail/*.cpp) and its X11 backend
(X11Name.cpp beside it or in X11/). A file reaches what it includes. Platform and YarvoKit never include App;
without --platform-list the walk stops at them.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
# A class or struct defined (not only declared) in a header.
CLASS = re.compile(r'^\s*(?:class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)\s*(?:final\s*)?[:{]', re.M)
IMPLEMENTATION = (".cpp", ".cc")


def main(argv):
    root = os.path.normpath(argv[1])
    args = argv[2:]
    include_dirs, read_list, platform_list, sources = [], None, None, []
    while args:
        arg = args.pop(0)
        if arg == "--include-dir":
            include_dirs.append(os.path.normpath(args.pop(0)))
        elif arg == "--read-list":
            read_list = args.pop(0)
        elif arg == "--platform-list":
            platform_list = args.pop(0)
        elif arg == "--":
            sources = [os.path.normpath(s) for s in args]
            break
        else:
            raise SystemExit(f"app-reach: unknown argument {arg}")
    yarvokit = os.path.join(root, "YarvoKit") + os.sep
    platform = os.path.join(root, "Platform") + os.sep
    walled = [] if platform_list else [yarvokit, platform]
    app = os.path.join(root, "App") + os.sep
    # Folders of libraries, whose files beside a header may define it; elsewhere (a test folder's fixture header)
    # the files beside it are programs of their own.
    libraries = (app, platform, os.path.join(root, "tests", "support") + os.sep)

    includes_of = {}

    def includes(path):
        if path not in includes_of:
            found = []
            for spelled in INCLUDE.findall(text_of(path)):
                for base in [os.path.dirname(path)] + include_dirs:
                    candidate = os.path.normpath(os.path.join(base, spelled))
                    if os.path.isfile(candidate):
                        found.append(candidate)
                        break
            includes_of[path] = found
        return includes_of[path]

    texts = {}

    def text_of(path):
        if path not in texts:
            with open(path, encoding="utf-8", errors="replace") as f:
                texts[path] = f.read()
        return texts[path]

    implementations_in = {}

    def implementations_beside(folder):
        if folder not in implementations_in:
            names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
            implementations_in[folder] = [os.path.join(folder, n) for n in names if n.endswith(IMPLEMENTATION)]
        return implementations_in[folder]

    def member_definers(header):
        """The files beside a header, with a header of their own, that include it and define a member of a class it
        declares (a definition at the start of a line: `void HostWindow::center() {`)."""
        classes = set(CLASS.findall(text_of(header)))
        if not classes:
            return []
        member = re.compile(r'^[A-Za-z_][^;{}()]*\b(?:' + "|".join(sorted(classes)) + r')::~?[A-Za-z_]\w*\s*\(', re.M)
        return [p for p in implementations_beside(os.path.dirname(header))
                if header in includes(p) and member.search(text_of(p))]

    headerless_in = {}

    def headerless(folder):
        if folder not in headerless_in:
            names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
            paths = (os.path.join(folder, name) for name in names)
            headerless_in[folder] = [p for p in paths
                                     if p.endswith(IMPLEMENTATION) and not os.path.isfile(os.path.splitext(p)[0] + ".h")]
        return headerless_in[folder]

    def implementations(header):
        stem, _ = os.path.splitext(header)
        folder = os.path.dirname(header)
        found = [stem + ext for ext in IMPLEMENTATION if os.path.isfile(stem + ext)]
        if not header.startswith(libraries):
            return found
        found += [path for path in headerless(folder) if header in includes(path)]
        found += [path for path in member_definers(header) if path not in found]
        if header.startswith(platform):
            found += headerless(os.path.join(folder, "detail"))
            # The X11 backend of an interface: Host/HotKeyRegistrar.h is defined in Host/X11/X11HotKeyRegistrar.cpp.
            name = os.path.basename(stem)
            for backend in (os.path.join(folder, "X11" + name), os.path.join(folder, "X11", "X11" + name)):
                found += [backend + ext for ext in IMPLEMENTATION if os.path.isfile(backend + ext)]
        return found

    seen, todo = set(), []

    def reach(path):
        if path not in seen and not any(path.startswith(w) for w in walled):
            seen.add(path)
            todo.append(path)

    for source in sources:
        reach(source)
    if platform_list:
        for folder, _, names in os.walk(yarvokit):
            for name in sorted(names):
                if name.endswith(IMPLEMENTATION):
                    reach(os.path.join(folder, name))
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
    if platform_list:
        with open(platform_list, "w", encoding="utf-8") as f:
            f.write(";".join(sorted(p for p in seen if p.startswith(platform) and p.endswith(IMPLEMENTATION))))
    print(";".join(sorted(p for p in seen if p.startswith(app) and p.endswith(IMPLEMENTATION))), end="")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
