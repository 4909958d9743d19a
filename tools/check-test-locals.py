#!/usr/bin/env python3
"""Fails when a test file defines a class or function outside an anonymous namespace.

Usage: check-test-locals.py [TESTS_DIR]   (defaults to tests/ beside this script's folder)

The *_test.cpp files of one folder link into one program, so two files' helpers of the same name (a `struct
Recorder` here and there) would silently share one definition. Helpers therefore live in an anonymous namespace
(or are static). Tests themselves (TEST, TEST_F, ...) are fine, and so are GoogleTest's `PrintTo` and `operator<<`
overloads, which must sit in their type's namespace to be found, and replacements of the global operator new and
delete, which the language only allows at global scope (two of them in one program fail to link, so they cannot
silently share).
"""

import pathlib
import re
import sys

ALLOWED_FUNCTIONS = {"PrintTo", "operator<<", "main", "operatornew", "operatordelete", "operatornew[]",
                     "operatordelete[]"}
TEST_MACRO = re.compile(r"^\s*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P|INSTANTIATE_\w+|REGISTER_\w+|\w+_TEST\w*)\b")
TYPE = re.compile(r"\b(struct|class|union|enum(?:\s+class|\s+struct)?)\s+(\w+)\s*(?:final\s*)?(?::[^{;]*)?$")
FUNCTION = re.compile(r"(operator\s*\S+?|~?\w+)\s*\([^;{}]*\)\s*(?:const\s*)?(?:noexcept\s*)?(?:->[^{;]*)?$")


def without_comments_and_strings(src):
    src = re.sub(r'R"(\w*)\((.*?)\)\1"', lambda m: '""' + "\n" * m.group(0).count("\n"), src, flags=re.S)
    src = re.sub(r"^[ \t]*#.*?(?<!\\)$", "", src, flags=re.M | re.S)
    out, i, n = [], 0, len(src)
    while i < n:
        c = src[i]
        if src.startswith("//", i):
            j = src.find("\n", i)
            i = n if j < 0 else j
        elif src.startswith("/*", i):
            j = src.find("*/", i + 2)
            out.append("\n" * src.count("\n", i, n if j < 0 else j))
            i = n if j < 0 else j + 2
        elif c in "\"'":
            j = i + 1
            while j < n and src[j] != c and src[j] != "\n":
                j += 2 if src[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def named_definitions(text):
    """(line, name) of each class or function defined where every enclosing scope is a named namespace."""
    src = without_comments_and_strings(text)
    found = []
    scopes = []  # "named", "anonymous" or "other" for each open brace
    start = 0
    for m in re.finditer(r"[{};]", src):
        head = src[start:m.start()]
        start = m.end()
        if m.group() == ";":
            continue
        if m.group() == "}":
            if scopes:
                scopes.pop()
            continue
        stripped = " ".join(head.split())
        ns = re.search(r"\bnamespace\s*([\w:]*)\s*$", stripped)
        if ns:
            scopes.append("named" if ns.group(1) else "anonymous")
            continue
        if all(s == "named" for s in scopes) and not re.search(r"^\s*(static|extern\s+\"|template\s*<>)", stripped):
            stripped = re.sub(r"^template\s*<[^{;<>]*>\s*", "", stripped)
            line = src.count("\n", 0, m.start()) + 1
            if TEST_MACRO.match(stripped) or re.search(r"[=,(]\s*$", stripped) or stripped.startswith("extern"):
                pass
            elif TYPE.search(stripped):
                found.append((line, TYPE.search(stripped).group(2)))
            elif FUNCTION.search(stripped) and not re.search(r"\b(if|for|while|switch|catch|return)\b", stripped):
                name = FUNCTION.search(stripped).group(1)
                if name.replace(" ", "") not in ALLOWED_FUNCTIONS:
                    found.append((line, name))
        scopes.append("other")
    return found


def main(argv):
    tests = pathlib.Path(argv[1]) if len(argv) > 1 else pathlib.Path(__file__).resolve().parents[1] / "tests"
    failures = 0
    for path in sorted(tests.rglob("*_test.cpp")):
        for line, name in named_definitions(path.read_text(encoding="utf-8")):
            failures += 1
            print(f"{path.relative_to(tests.parent)}:{line}: {name} is defined outside an anonymous namespace; "
                  f"the folder's test files share one program, so put it in `namespace {{ ... }}`")
    if failures:
        return 1
    print("test helpers: all local")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
