#!/usr/bin/env python3
"""Groups a library's .cpp files into unity files: each compiles a few files of one folder (or, when asked, of any
folder) as one translation unit.

Usage: unity-batches.py ROOT SIZE BYTES -- OUTDIR SOURCE... [-- OUTDIR SOURCE...]

Each "--" starts a target: the folder of its unity files, then its sources (one run for many targets reads each
header once); a "+" before the sources batches files of different folders together. At most SIZE files and BYTES
bytes of source a unity file: an edit recompiles the whole unity file.

Writes OUTDIR/unity_<folder>_<n>.cpp (only when its text changes, so an unchanged batch is not rebuilt), each
including its files by their path below ROOT, and OUTDIR/batches.txt: a CMake list of the unity files, then "--",
then the sources they hold. Sources left out run alone as before.

Files of one translation unit see each other's file-local names, using-directives and macros, so a batch only
holds files that cannot notice each other:
- no two files declare the same file-local name (anonymous namespace, static, or a const/constexpr variable at
  namespace scope); two helpers of one name would clash, or worse, become overloads that a call picks silently;
- a using-directive or using-declaration at namespace scope applies to the files after it; files with fewer of them
  come first;
- the headers the files include at their top come first, before any file's code, so such a using-directive does
  not change how a header is read; a file that includes headers further down goes alone;
- a file sees the other files' headers, and the namespaces that its own directives and those of the files before it
  reach: none of the names new to it (another file's header's names in a namespace it reaches, its own headers' names
  in a namespace only the files before it reach) may be declared in another namespace it reaches too (ui::Text and
  the namespace lf::Text under `using namespace ui`): an unqualified use would become ambiguous or change meaning;
- a file that defines or undefines a macro goes alone; files that include X11's headers (which define None, Status
  and other common words) batch only with each other, and the headers that bring X11 in come after the others.
"""

import hashlib
import os
import pickle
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


# local_names() of earlier runs by the text's digest: configure runs this script once per target, and each run
# would read the same headers again.
_cache = {}
_cache_used = set()


def script_digest():
    # A cache written by another version of this script may hold what that version found.
    with open(os.path.abspath(__file__), "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


def load_cache(path):
    try:
        with open(path, "rb") as f:
            loaded = pickle.load(f)
        if isinstance(loaded, dict) and loaded.get("script") == script_digest():
            _cache.update(loaded["entries"])
    except (OSError, pickle.PickleError, EOFError, AttributeError, ValueError, TypeError, KeyError):
        pass


def save_cache(path):
    # Entries of files that changed since stay until the cache grows large; then only this run's are kept.
    kept = _cache if len(_cache) < 20000 else {k: _cache[k] for k in _cache_used}
    temporary = f"{path}.{os.getpid()}"
    try:
        with open(temporary, "wb") as f:
            pickle.dump({"script": script_digest(), "entries": kept}, f, protocol=pickle.HIGHEST_PROTOCOL)
        os.replace(temporary, path)
    except OSError:
        pass


def local_names(text):
    """File-local names declared at namespace scope, and the using-directives there."""
    key = hashlib.sha1(text.encode("utf-8", "surrogateescape")).hexdigest()
    _cache_used.add(key)
    if key not in _cache:
        _cache[key] = scan_local_names(text)
    return _cache[key]


def scan_local_names(text):
    code = strip(text)
    tokens = TOKEN.findall(code)
    names, directives, aliases = set(), set(), {}
    declared = set()  # (innermost named namespace, name) of every declaration at namespace scope
    # Stack of open braces: "ns:<name>" (a namespace; "ns:" for extern "C"), "anon" (an anonymous namespace) or
    # "other" (class, function, initialiser).
    stack = []
    decl = []  # tokens of the declaration being read at namespace scope

    def in_namespace_scope():
        return all(kind == "anon" or kind.startswith("ns") for kind in stack)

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
            # using namespace x; / using x::y; : they reach every file after it in the translation unit, in the
            # namespace that holds them.
            scope = "::".join(kind[3:] if kind != "anon" else "{anonymous}" for kind in stack if kind != "ns:")
            directives.add(scope + ": " + " ".join(tokens_))
            return
        if tokens_[0] in ("extern", "friend") or tokens_[0] == "namespace":
            return
        # An anonymous namespace's names are found as if they were its enclosing namespace's.
        named = [kind[3:] for kind in stack if kind.startswith("ns:") and kind != "ns:"]
        name = tokens_[1] if tokens_[0] == "using" and len(tokens_) > 1 else declared_name(tokens_)
        if tokens_[0] == "typedef":
            name = tokens_[-1]
        if name and not name.startswith("macro:"):
            declared.add((named[-1].split("::")[-1] if named else "", name))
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
                    if not anon:
                        # A namespace's name is a name too (lf::Text the namespace, ui::Text the view).
                        named = [kind[3:].split("::")[-1] for kind in stack if kind.startswith("ns:") and kind != "ns:"]
                        for part in [t for t in tokens[i + 1:j] if IDENT.fullmatch(t) and t != "inline"]:
                            declared.add((named[-1] if named else "", part))
                            named.append(part)
                    stack.append("anon" if anon else "ns:" + "".join(tokens[i + 1:j]))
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
                    stack.append("ns:")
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
    return names, directives, aliases, declared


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


_closures = {}
_declarations = {}


def resolve(spelled, including, root):
    for base in (os.path.dirname(including), root, os.path.join(root, "tests")):
        candidate = os.path.normpath(os.path.join(base, spelled))
        if os.path.isfile(candidate):
            return candidate
    return None


def project_headers(path, root):
    """The project's headers a file includes, directly or through others."""
    if path in _closures:
        return _closures[path]
    found, todo = set(), [path]
    while todo:
        current = todo.pop()
        try:
            with open(current, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        for spelled in INCLUDE.findall(text):
            header = resolve(spelled, current, root)
            if header and header not in found and header != path:
                found.add(header)
                todo.append(header)
    _closures[path] = frozenset(found)
    return _closures[path]


def declarations(path):
    """(innermost namespace, name) of what a file declares at namespace scope."""
    if path not in _declarations:
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                _declarations[path] = local_names(f.read())[3]
        except OSError:
            _declarations[path] = set()
    return _declarations[path]


def reached_namespaces(directives):
    """The namespaces whose names a file's unqualified lookups meet: the global one, those holding its directives and
    those they name (by their last part)."""
    reached = {""}
    for directive in directives:
        scope, _, text = directive.partition(": ")
        reached.update(part for part in scope.split("::") if part and part != "{anonymous}")
        words = text.split()
        path = [w for w in words[2 if words[1:2] == ["namespace"] else 1:] if w not in ("::", ";")]
        if words[1:2] == ["namespace"]:
            reached.update(path[-1:])
        else:
            reached.update(path[-2:-1])
    return reached


def new_meanings(member, others, root, known, before=frozenset()):
    """Whether the headers (and code) of a batch's other files declare, in a namespace this file reaches through its
    directives, a name that another namespace it reaches declares too (in any header the files of the target see,
    the precompiled ones among them): an unqualified use would become ambiguous or change meaning. `before` holds the
    directives of the files ahead of it that it lacks: the namespaces they reach are new to its own headers too."""
    src, directives = member
    effective = set(directives) | set(before)
    if not effective:
        return False
    reached = reached_namespaces(effective)
    newly_reached = reached - reached_namespaces(directives)
    own_headers = project_headers(src, root) | {src}
    extra = set()
    for other in others:
        extra |= project_headers(other, root) | {other}
    new = set()
    for header in extra - own_headers:
        new |= {d for d in declarations(header) if d[0] in reached}
    for header in own_headers:
        new -= declarations(header)
    for header in own_headers:
        new |= {d for d in declarations(header) if d[0] in newly_reached}
    return any(len(known.get(name, set()) & reached) > 1 for _, name in new)


def unity_order(files, directive_sets):
    """The order of a batch's files in its unity file: fewer directives first."""
    return sorted(range(len(files)), key=lambda k: (len(directive_sets[k]), files[k]))


def directives_before(directive_sets, order):
    """For each file of a batch, the directives of the files ahead of it in the unity file that it lacks."""
    before, seen = {}, set()
    for k in order:
        before[k] = frozenset(seen - directive_sets[k])
        seen |= directive_sets[k]
    return before


def any_new_meanings(files, directive_sets, root, known):
    """Whether any file of a would-be batch, in its place in the unity file, meets a name with a new meaning."""
    order = unity_order(files, directive_sets)
    return any(new_meanings((files[k], directive_sets[k]), [other for other in files if other != files[k]], root,
                            known, before)
               for k, before in directives_before(directive_sets, order).items())


def alone(src, text, root):
    """Files that change what follows them in a translation unit beyond names (macros), that Qt's moc reads, or that
    include a header below their top (it would be read after the directives of the files before)."""
    if re.search(r"^\s*#\s*(define|undef)\b|\bQ_OBJECT\b|\.moc\"", text, re.M):
        return True
    return len(INCLUDE.findall(text)) > len(leading_includes(src, text, root))


X11_DECLARED = re.compile(r"\btypedef\b[^;{]*?(\w+)\s*;|\}\s*(\w+)\s*;|\b(?:struct|union)\s+(\w+)|(\w+)\s*\(")
_x11_names = None


def x11_names():
    """Every name X11's headers could declare in the global namespace: types, tags and functions (read loosely; a
    word too many only keeps two files apart)."""
    global _x11_names
    if _x11_names is None:
        _x11_names = set()
        for folder in ("/usr/include/X11", "/usr/include/X11/extensions"):
            try:
                names = sorted(os.listdir(folder))
            except OSError:
                continue
            for name in names:
                if not name.endswith(".h"):
                    continue
                try:
                    with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                        text = strip(f.read())
                except OSError:
                    continue
                for match in X11_DECLARED.finditer(text):
                    _x11_names.update(word for word in match.groups() if word)
    return _x11_names


def brings_macro_headers(include, root):
    """Whether a hoisted include line reads a header that defines common words as macros, itself or through the
    project's headers."""
    spelled = LEADING_INCLUDE.match(include).group(2)
    if spelled.startswith("X11/"):
        return True
    for base in (root, os.path.join(root, "tests")):
        candidate = os.path.normpath(os.path.join(base, spelled))
        if os.path.isfile(candidate):
            return includes_macro_headers(candidate, root)
    return False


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
    root, size, budget = os.path.normpath(argv[1]), int(argv[2]), int(argv[3])
    if argv[4:5] != ["--"]:
        raise SystemExit("usage: unity-batches.py ROOT SIZE BYTES -- OUTDIR SOURCE... [-- OUTDIR SOURCE...]")
    groups, current = [], None
    for arg in argv[4:]:
        if arg == "--":
            current = []
            groups.append(current)
        else:
            current.append(arg)
    cache = None
    for group in groups:
        if not group:
            continue
        outdir, sources = group[0], group[1:]
        across = sources[:1] == ["+"]
        if across:
            sources = sources[1:]
        if cache is None:
            cache = os.path.join(os.path.dirname(os.path.normpath(outdir)), "local-names.cache")
            load_cache(cache)
        batch_target(root, outdir, size, budget, sources, across)
    if cache is not None:
        save_cache(cache)


def batch_target(root, outdir, size, budget, sources, across=False):
    """Writes one target's unity files into OUTDIR, and OUTDIR/batches.txt: a CMake list of the unity files, then
    "--", then the sources they hold. ACROSS batches files of different folders together."""
    folders = {}
    for src in sources:
        folders.setdefault(root if across else os.path.dirname(src), []).append(src)
    os.makedirs(outdir, exist_ok=True)
    unity_files, batched = [], []
    # Every name the headers of these files declare, with the namespaces that declare it.
    known = {}
    for src in sources:
        for header in project_headers(src, root) | {src}:
            for space, name in declarations(header):
                known.setdefault(name, set()).add(space)
    known_x11 = None  # made when a file that reads X11's macros first needs it
    for folder in sorted(folders):
        batches = []  # [files, names, directive sets, aliases, bytes, reads X11's macros]
        for src in sorted(folders[folder]):
            with open(src, encoding="utf-8", errors="replace") as f:
                text = f.read()
            if alone(src, text, root):
                continue
            # Files that read X11's macros batch only with each other, those headers after all the others.
            macros = includes_macro_headers(src, root)
            names, directives, aliases, _ = local_names(text)
            # X11's own names are global ones too: under a using-directive a project name of the same word
            # (lf::host::Window against X11's Window) becomes ambiguous.
            if macros and known_x11 is None:
                x11 = x11_names()
                known_x11 = {name: spaces | {""} if name in x11 else spaces for name, spaces in known.items()}
            names_known = known_x11 if macros else known
            for batch in batches:
                if (batch[5] == macros and len(batch[0]) < size and batch[4] + len(text) <= budget
                        and not clash(batch[1], batch[3], names, aliases)
                        and not any_new_meanings(batch[0] + [src], batch[2] + [directives], root, names_known)):
                    batch[0].append(src)
                    batch[1] |= names
                    batch[2].append(directives)
                    batch[3].update(aliases)
                    batch[4] += len(text)
                    break
            else:
                batches.append([[src], set(names), [directives], dict(aliases), len(text), macros])
        rel_folder = "all" if across else os.path.relpath(folder, root).replace(os.sep, "_").replace(".", "_")
        n = 0
        for files, _, directive_sets, _, _, macros in batches:
            if len(files) < 2:
                continue
            # Fewer directives first: the order in which the checks above read each file's directives.
            order = unity_order(files, directive_sets)
            files = [files[k] for k in order]
            path = os.path.join(outdir, f"unity_{rel_folder}_{n}.cpp")
            n += 1
            hoisted = []
            for src in files:
                with open(src, encoding="utf-8", errors="replace") as f:
                    for include in leading_includes(src, f.read(), root):
                        if include not in hoisted:
                            hoisted.append(include)
            if macros:
                hoisted.sort(key=lambda include: brings_macro_headers(include, root))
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
    listing = ";".join(unity_files + ["--"] + batched)
    path = os.path.join(outdir, "batches.txt")
    with open(path, "w", encoding="utf-8") as f:
        f.write(listing)


if __name__ == "__main__":
    main(sys.argv)
