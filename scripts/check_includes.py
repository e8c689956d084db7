#!/usr/bin/env python3
"""Checks the include rules between the launcher's folders.

The graph has one node per folder of app/, core/ and gui/ (a folder is the directory of a file,
e.g. gui/window) and an edge a -> b when a file in a includes a file in b with #include "...".
Tests and benchmarks may include anything, and nothing in production includes them, so they
cannot close a cycle; they are left out.

Fails (exit 1) when the folders form a cycle, when a file under core/ includes a Qt header, or
when a layer includes one above it: core sees neither gui/ nor app/, gui does not see app/, and
no production file sees tests/ or bench/.

  python3 scripts/check_includes.py          check; prints a one-line summary
  python3 scripts/check_includes.py --list   also prints the edges as "from -> to" lines
  python3 scripts/check_includes.py --dot    also prints the graph in Graphviz dot form
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LAYERS = ("app", "core", "gui")
# The top folders each layer must not include, checked on the include path as written.
FORBIDDEN = {
    "core": ("gui", "app", "tests", "bench"),
    "gui": ("app", "tests", "bench"),
    "app": ("tests", "bench"),
}
QUOTED = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
QT = re.compile(r"^\s*#\s*include\s*<Q")


def sources():
    for layer in LAYERS:
        for folder, _, names in os.walk(os.path.join(ROOT, layer)):
            for name in sorted(names):
                if name.endswith((".h", ".cpp")):
                    yield os.path.relpath(os.path.join(folder, name), ROOT).replace(os.sep, "/")


def scan():
    """Returns the folders, the edges (with the include lines that make each one) and the layer
    violations."""
    folders, edges, problems = set(), {}, []
    for path in sorted(sources()):
        here, layer = os.path.dirname(path), path.split("/")[0]
        folders.add(here)
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                where = f"{path}:{number}"
                if layer == "core" and QT.match(line):
                    problems.append(f"{where}: core includes a Qt header: {line.strip()}")
                match = QUOTED.match(line)
                if not match:
                    continue
                target = match.group(1)
                # Includes are written from the project root; a bare name means this folder.
                there = os.path.dirname(target) or here
                if there.split("/")[0] in FORBIDDEN[layer]:
                    problems.append(f"{where}: {layer} must not include {target}")
                if there != here:
                    folders.add(there)
                    edges.setdefault((here, there), []).append(f"{where} includes {target}")
    return folders, edges, problems


def cycles(folders, edges):
    """Returns one shortest cycle through each knot of folders that reach one another."""
    after = {f: sorted(b for a, b in edges if a == f) for f in folders}

    def path(start, goal):
        # Breadth-first, so the cycle shown is a shortest one.
        previous, queue = {start: None}, [start]
        for node in queue:
            for nxt in after[node]:
                if nxt == goal:
                    steps = [node]
                    while previous[steps[-1]] is not None:
                        steps.append(previous[steps[-1]])
                    return steps[::-1] + [goal]
                if nxt not in previous:
                    previous[nxt] = node
                    queue.append(nxt)
        return None

    found, seen = [], set()
    for folder in sorted(folders):
        if folder not in seen and (loop := path(folder, folder)):
            knot = {f for f in folders if path(folder, f) and path(f, folder)}
            seen |= knot
            found.append((loop, knot))
    return found


def main():
    unknown = [a for a in sys.argv[1:] if a not in ("--list", "--dot")]
    if unknown:
        print(f"unknown argument {unknown[0]}; use --list or --dot", file=sys.stderr)
        return 2
    folders, edges, problems = scan()
    found = cycles(folders, edges)
    if "--list" in sys.argv[1:]:
        for a, b in sorted(edges):
            print(f"{a} -> {b}")
    if "--dot" in sys.argv[1:]:
        knots = set().union(*(knot for _, knot in found))
        print("digraph includes {\n    rankdir=LR;\n    node [shape=box];")
        for a, b in sorted(edges):
            red = " [color=red]" if a in knots and b in knots else ""
            print(f'    "{a}" -> "{b}"{red};')
        print("}")
    for loop, knot in found:
        problems.append("cycle: " + " -> ".join(loop))
        for a, b in zip(loop, loop[1:]):
            more = len(edges[a, b]) - 1
            problems.append(f"  {edges[a, b][0]}" + (f" (and {more} more)" if more else ""))
        if len(knot) > len(loop) - 1:
            problems.append("  folders in this knot: " + ", ".join(sorted(knot)))
    for line in problems:
        print(line, file=sys.stderr)
    if problems:
        return 1
    if not sys.argv[1:]:
        print(f"include graph: {len(folders)} folders, {len(edges)} edges, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
