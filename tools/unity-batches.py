#!/usr/bin/env python3
"""Groups a library's .cpp files into unity files: each compiles a few files of one folder as one translation unit.

Usage: unity-batches.py ROOT OUTDIR SIZE -- SOURCE...

Writes OUTDIR/unity_<folder>_<n>.cpp (only when its text changes, so an unchanged batch is not rebuilt), each
including its files by their path below ROOT, and prints a CMake list: the unity files, then "--", then the sources
they hold. Sources left out run alone as before.

Files of one translation unit see each other's file-local names, using-directives and macros, so a batch only
holds files that cannot notice each other:
- no two files declare the same file-local name (anonymous namespace, static, or a const/constexpr variable at
  namespace scope); two helpers of one name would clash, or worse, become overloads that a call picks silently;
- all its files have the same using-directives and using-declarations at namespace scope (each one applies to
  the files after it);
- the headers the files include at their top come first, before any file's code, so such a using-directive does
  not change how a header is read;
- a file that defines or undefines a macro goes alone.
"""

import os
import re
import sys

IDENT = re.compile(r"[A-Za-z_]\w*")
KEYWORDS = {"const", "constexpr", "static", "inline", "extern", "thread_local", "volatile", "mutable", "unsigned",
            "signed", "long", "short", "int", "char", "bool", "float", "double", "void", "auto", "struct", "class",
            "enum", "union", "typename", "template", "consteval", "constinit", "noexcept", "override", "final",
            "operator", "decltype", "sizeof", "alignas", "std", "return", "using", "namespace", "friend", "virtual",
            "explicit", "requires", "concept"}


def strip(text):
    """The code without comments, string and character literals (kept as empty quotes) and preprocessor lines."""
    out = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == "#":
            # A preprocessor line, with its continuations.
            j = i
            while j < n and text[j] != "\n":
                j = j + 2 if text[j] == "\\" else j + 1
            i = j
            continue
        if c == "/" and text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
            continue
        if c == "/" and text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            continue
        if c == "R" and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                end = text.find(")" + m.group(1) + '"', i)
                i = n if end < 0 else end + len(m.group(1)) + 2
                out.append('""')
                continue
        if c in "\"'":
            # A digit separator (1'000) is no literal.
            if c == "'" and i > 0 and text[i - 1].isalnum():
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            out.append(c + c)
            continue
        if c == "\n":
            at_line_start = True
        elif not c.isspace():
            at_line_start = False
        out.append(c)
        i += 1
    return "".join(out)


TOKEN = re.compile(r"[A-Za-z_]\w*|::|\d[\w.']*|\S")


def local_names(text):
    """File-local names declared at namespace scope, and the using-directives there."""
    code = strip(text)
    tokens = TOKEN.findall(code)
    names, directives, aliases = set(), set(), {}
    # Stack of open braces: "ns" (a namespace, anonymous or not: "anon") or "other" (class, function, initialiser).
    stack = []
    decl = []  # tokens of the declaration being read at namespace scope

    def in_namespace_scope():
        return all(kind in ("ns", "anon") for kind in stack)

    def anonymous():
        return "anon" in stack

    def declared_name(tokens_):
        """The unqualified name a namespace-scope declaration declares, or None for a qualified one (Foo::bar)."""
        if not tokens_:
            return None
        first = tokens_[0]
        if re.fullmatch(r"[A-Z][A-Z0-9_]+", first) and len(tokens_) > 1 and tokens_[1] == "(":
            # A macro that defines something (TEST(Suite, Name), MATCHER_P(Name, ...)): named by its arguments.
            args = []
            for t in tokens_[2:]:
                if t == ")":
                    break
                if IDENT.fullmatch(t):
                    args.append(t)
            return "macro:" + "_".join(args[:2])
        if first in ("struct", "class", "enum", "union"):
            rest = [t for t in tokens_[1:] if t not in ("class", "struct")]
            return rest[0] if rest and IDENT.fullmatch(rest[0]) else None
        if first == "using" and len(tokens_) > 2 and tokens_[2] == "=":
            return tokens_[1]
        if first == "template":
            # Skip the template's parameter list.
            depth, k = 0, 1
            while k < len(tokens_):
                if tokens_[k] == "<":
                    depth += 1
                elif tokens_[k] == ">":
                    depth -= 1
                    if depth == 0:
                        break
                k += 1
            return declared_name(tokens_[k + 1:])
        # The identifier before the first "(", "=", "{", "[" or the end, outside of template arguments.
        depth = 0
        last = None
        for k, t in enumerate(tokens_):
            if t == "<":
                depth += 1
            elif t == ">":
                depth = max(0, depth - 1)
            elif depth == 0 and t in ("(", "=", "{", "[", ";", ":"):
                break
            elif IDENT.fullmatch(t) and t not in KEYWORDS:
                last = (t, tokens_[k - 1] if k else "")
        if last is None or last[1] == "::" or last[0] == "operator":
            return None
        return last[0]

    def finish(tokens_):
        if not tokens_ or not in_namespace_scope():
            return
        if tokens_[0] == "using" and "=" not in tokens_:
            # using namespace x; / using x::y; : they reach every file after it in the translation unit.
            directives.add(" ".join(tokens_))
            return
        if tokens_[0] in ("extern", "friend") or tokens_[0] == "namespace":
            return
        local = anonymous() or "static" in tokens_[:3] or (
            ("const" in tokens_ or "constexpr" in tokens_) and "(" not in tokens_ and "inline" not in tokens_)
        if tokens_[0] in ("struct", "class", "enum", "union"):
            local = anonymous()
        if tokens_[0] == "using" and len(tokens_) > 2 and tokens_[2] == "=":
            # A type alias has no linkage: two files may give one name two meanings in any namespace (the same
            # meaning twice is allowed).
            aliases[tokens_[1]] = "".join(tokens_[3:])
            return
        if tokens_[0] == "typedef":
            aliases[tokens_[-1]] = "".join(tokens_[1:-1])
            return
        if not local:
            return
        name = declared_name(tokens_)
        if name:
            names.add(name)

    i = 0
    while i < len(tokens):
        t = tokens[i]
        if in_namespace_scope():
            if t == "namespace":
                # namespace a::b {  /  namespace {  /  namespace x = y;
                j = i + 1
                while j < len(tokens) and tokens[j] not in ("{", ";", "="):
                    j += 1
                if j < len(tokens) and tokens[j] == "{":
                    anon = j == i + 1 or (j == i + 2 and tokens[i + 1] == "inline")
                    stack.append("anon" if anon else "ns")
                    decl = []
                    i = j + 1
                    continue
                if j < len(tokens) and tokens[j] == "=":
                    # A namespace alias: a file-local name like the others (two files may name different namespaces).
                    start = j + 1
                    while j < len(tokens) and tokens[j] != ";":
                        j += 1
                    aliases[tokens[i + 1]] = "".join(tokens[start:j])
                    i = j + 1
                    decl = []
                    continue
            if t == "extern" and i + 1 < len(tokens) and tokens[i + 1] == '""':
                # extern "C" { ... } opens a scope of its own names.
                if i + 2 < len(tokens) and tokens[i + 2] == "{":
                    stack.append("ns")
                    i += 3
                    decl = []
                    continue
            if t == ";":
                finish(decl)
                decl = []
                i += 1
                continue
            if t == "{":
                finish(decl)
                stack.append("other")
                i += 1
                continue
            if t == "}":
                if stack:
                    stack.pop()
                decl = []
                i += 1
                continue
            decl.append(t)
            i += 1
            continue
        # Inside a class, function or initialiser: only braces matter.
        if t == "{":
            stack.append("other")
        elif t == "}":
            stack.pop()
            if in_namespace_scope():
                # The end of a function body or of a class (a class definition's ";" follows).
                decl = []
        i += 1
    return names, directives, aliases


def clash(batch_names, batch_aliases, names, aliases):
    """Whether a file's names meet a batch's: a name declared twice, or an alias given another meaning."""
    if batch_names & names or batch_names & aliases.keys() or names & batch_aliases.keys():
        return True
    return any(batch_aliases.get(name, target) != target for name, target in aliases.items())


INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
MACRO_HEADERS = re.compile(r'^\s*#\s*include\s*<X11/', re.M)
_macro_headers = {}


def includes_macro_headers(path, root, seen=None):
    """Whether a file includes, through the project's headers, a system header that defines common words as
    macros (X11's Status, None, Bool): headers of later files would read differently."""
    if path in _macro_headers:
        return _macro_headers[path]
    seen = seen if seen is not None else set()
    seen.add(path)
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return False
    found = MACRO_HEADERS.search(text) is not None
    for spelled in INCLUDE.findall(text) if not found else []:
        for base in (os.path.dirname(path), root, os.path.join(root, "tests")):
            candidate = os.path.normpath(os.path.join(base, spelled))
            if os.path.isfile(candidate):
                if candidate not in seen and includes_macro_headers(candidate, root, seen):
                    found = True
                break
        if found:
            break
    _macro_headers[path] = found
    return found


def alone(src, text, root):
    """Files that change what follows them in a translation unit beyond names (macros), or that Qt's moc reads."""
    if re.search(r"^\s*#\s*(define|undef)\b|\bQ_OBJECT\b|\.moc\"", text, re.M):
        return True
    return includes_macro_headers(src, root)


LEADING_INCLUDE = re.compile(r'#\s*include\s*([<"])([^>"]+)[>"]')


def leading_includes(src, text, root):
    """The includes at the top of a file, before its first other line, spelled so the unity file finds them."""
    found = []
    in_comment = False
    for line in text.splitlines():
        stripped = line.strip()
        if in_comment:
            in_comment = "*/" not in stripped
            continue
        if not stripped or stripped.startswith("//"):
            continue
        if stripped.startswith("/*"):
            in_comment = "*/" not in stripped
            continue
        m = LEADING_INCLUDE.match(stripped)
        if not m:
            break
        spelled = m.group(2)
        beside = os.path.join(os.path.dirname(src), spelled)
        if m.group(1) == '"' and os.path.isfile(beside):
            spelled = os.path.relpath(os.path.normpath(beside), root)
        found.append(f"#include <{spelled}>" if m.group(1) == "<" or spelled != m.group(2) else f'#include "{spelled}"')
    return found


def main(argv):
    sep = argv.index("--")
    root, outdir, size = os.path.normpath(argv[1]), argv[2], int(argv[3])
    sources = argv[sep + 1:]
    folders = {}
    for src in sources:
        folders.setdefault(os.path.dirname(src), []).append(src)
    os.makedirs(outdir, exist_ok=True)
    unity_files, batched = [], []
    for folder in sorted(folders):
        batches = []  # [files, names, directives, aliases]
        for src in sorted(folders[folder]):
            with open(src, encoding="utf-8", errors="replace") as f:
                text = f.read()
            if alone(src, text, root):
                continue
            names, directives, aliases = local_names(text)
            for batch in batches:
                if len(batch[0]) < size and batch[2] == directives and not clash(batch[1], batch[3], names, aliases):
                    batch[0].append(src)
                    batch[1] |= names
                    batch[3].update(aliases)
                    break
            else:
                batches.append([[src], set(names), directives, dict(aliases)])
        rel_folder = os.path.relpath(folder, root).replace(os.sep, "_").replace(".", "_")
        n = 0
        for files, _, _, _ in batches:
            if len(files) < 2:
                continue
            path = os.path.join(outdir, f"unity_{rel_folder}_{n}.cpp")
            n += 1
            hoisted = []
            for src in files:
                with open(src, encoding="utf-8", errors="replace") as f:
                    for include in leading_includes(src, f.read(), root):
                        if include not in hoisted:
                            hoisted.append(include)
            text = ("// Generated: several files of one folder compiled as one translation unit, their headers first.\n"
                    + "".join(f"{include}\n" for include in hoisted)
                    + "".join(f"#include <{os.path.relpath(src, root)}>\n" for src in files))
            old = None
            if os.path.exists(path):
                with open(path, encoding="utf-8") as f:
                    old = f.read()
            if old != text:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            unity_files.append(path)
            batched.extend(files)
    # Unity files of an earlier configure that no batch uses now.
    for name in os.listdir(outdir):
        path = os.path.join(outdir, name)
        if name.startswith("unity_") and path not in unity_files:
            os.remove(path)
    print(";".join(unity_files + ["--"] + batched), end="")


if __name__ == "__main__":
    main(sys.argv)
