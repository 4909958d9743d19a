#!/usr/bin/env python3
"""Folder arrows inside App from the `#include "App/..."` lines: the pairs that include each other, what includes
App/Shell, what App/State includes, and the folders that sit on one loop. Run from the repository root."""
import collections
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else "."
edges = collections.defaultdict(set)
for folder, _, files in os.walk(os.path.join(root, "App")):
    for name in files:
        if not name.endswith((".h", ".cpp")):
            continue
        path = os.path.join(folder, name)
        rel = os.path.relpath(path, root)
        parts = rel.split(os.sep)
        if len(parts) < 3:
            continue
        with open(path, encoding="utf-8") as f:
            for line in f:
                m = re.match(r'\s*#include "App/([^/]+)/', line)
                if m and m.group(1) != parts[1]:
                    edges[(parts[1], m.group(1))].add(rel)

print(f"{len(edges)} folder arrows inside App")
for (a, b) in sorted(edges):
    if (b, a) in edges and a < b:
        print(f"both ways: {a} <-> {b}")
        print(f"  {a} -> {b}: {', '.join(sorted(edges[(a, b)]))}")
        print(f"  {b} -> {a}: {', '.join(sorted(edges[(b, a)]))}")
for (a, b) in sorted(edges):
    if b == "Shell":
        print(f"includes Shell: {a}: {', '.join(sorted(edges[(a, b)]))}")
    if a == "State":
        print(f"State includes {b}: {', '.join(sorted(edges[(a, b)]))}")

# Strongly connected folders: a loop of any length shows here, not only a pair.
adjacent = collections.defaultdict(set)
for a, b in edges:
    adjacent[a].add(b)
index, low, stack, on_stack, loops = {}, {}, [], set(), []


def visit(v):
    index[v] = low[v] = len(index)
    stack.append(v)
    on_stack.add(v)
    for w in sorted(adjacent[v]):
        if w not in index:
            visit(w)
            low[v] = min(low[v], low[w])
        elif w in on_stack:
            low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        group = []
        while True:
            w = stack.pop()
            on_stack.discard(w)
            group.append(w)
            if w == v:
                break
        if len(group) > 1:
            loops.append(sorted(group))


for v in sorted({x for edge in edges for x in edge}):
    if v not in index:
        visit(v)
for group in loops:
    print("on one loop:", ", ".join(group))
    for (a, b) in sorted(edges):
        if a in group and b in group:
            print(f"  {a} -> {b}: {', '.join(sorted(edges[(a, b)]))}")
