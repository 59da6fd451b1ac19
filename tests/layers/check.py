#!/usr/bin/python3
"""Fails when an #include of src/, ledger/ or tools/ runs up a floor.

    tests/layers/check.py [--root DIR] [--table FILE] [--graph]

The floors and the order of their folders are the table of tests/layers/floors.txt.
An include is resolved as the compiler does with our include paths (for "x" the
including file's folder first, then src/, the top folder and tools/); an include of a header that is
not in the tree (a system or library header) is not ours and is skipped. --graph
prints the folder-to-folder includes found, with any cycle between folders.
"""

import argparse
import os
import re
import sys

SCANNED = ("src", "ledger", "tools")
SEARCH = ("src", ".", "tools")
SOURCE = (".cpp", ".hpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def read_table(path):
    """{path: (floor, level)} and {floor: set of floors it sits on}."""
    places, sits_on = {}, {}
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            cells = [c.strip() for c in line.split("|")]
            if len(cells) != 3 or not cells[0] or not cells[2]:
                raise SystemExit(f"{path}:{n}: expected 'floor | sits on | folders'")
            floor, below, levels = cells
            if floor in sits_on:
                raise SystemExit(f"{path}:{n}: floor {floor} is named twice")
            sits_on[floor] = set() if below == "-" else set(below.split())
            for level, names in enumerate(levels.split("<")):
                for name in names.split():
                    name = name.rstrip("/")
                    if name in places:
                        raise SystemExit(f"{path}:{n}: {name} is placed twice")
                    places[name] = (floor, level)
    for floor, below in sits_on.items():
        for other in below - set(sits_on):
            raise SystemExit(f"{path}: floor {floor} sits on {other}, which has no row")
    return places, sits_on


def holds(name, rel):
    """Whether the table's path name holds rel: the file itself, a file of the
    folder, or a file of that stem in the same folder (src/main for src/main.cpp)."""
    if rel == name or rel.startswith(name + "/"):
        return True
    return rel.startswith(name + ".") and "/" not in rel[len(name):]


def place_of(rel, places):
    """The table's path that holds rel (its longest match), or None."""
    best = None
    for name in places:
        if holds(name, rel) and (best is None or len(name) > len(best)):
            best = name
    return best


def in_tree(root, name):
    if os.path.exists(os.path.join(root, name)):
        return True
    folder, stem = os.path.split(os.path.join(root, name))
    return os.path.isdir(folder) and any(f.startswith(stem + ".") for f in os.listdir(folder))


def resolve(root, including, text, quoted):
    """The tree-relative path an include names, or None for a header not in the tree.
    Only a quoted include is looked for in the including file's folder first."""
    folders = ([os.path.dirname(including)] if quoted else []) + list(SEARCH)
    for folder in folders:
        rel = os.path.normpath(os.path.join(folder, text))
        if not rel.startswith("..") and os.path.isfile(os.path.join(root, rel)):
            return rel
    return None


def sources(root):
    for top in SCANNED:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE):
                    yield os.path.relpath(os.path.join(folder, name), root)


def check(root, places, sits_on):
    """(faults, edges): the rule breaches as text, and {(from, to): first include}."""
    faults, edges = [], {}
    for rel in sources(root):
        home = place_of(rel, places)
        if home is None:
            faults.append(f"{rel}: no row of the table places this file")
            continue
        floor, level = places[home]
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
        for n, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = resolve(root, rel, m.group(2), m.group(1) == '"')
            if target is None:
                continue
            there = place_of(target, places)
            where = f"{rel}:{n}: includes {m.group(2)}"
            if there is None:
                faults.append(f"{where}, which no row of the table places")
                continue
            if there == home:
                continue
            edges.setdefault((home, there), f"{rel}:{n}")
            their_floor, their_level = places[there]
            if their_floor == floor:
                if their_level >= level:
                    faults.append(f"{where}: {there} is not below {home} on floor {floor}")
            elif their_floor not in sits_on[floor]:
                faults.append(f"{where}: floor {floor} ({home}) does not sit on floor {their_floor} ({there})")
    return faults, edges


def cycles(edges):
    """Each strongly connected group of more than one folder (Tarjan)."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, []).append(b)
        graph.setdefault(b, [])
    index, low, stack, on, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in graph[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(here)))
    parser.add_argument("--table", default=os.path.join(here, "floors.txt"))
    parser.add_argument("--graph", action="store_true")
    args = parser.parse_args()
    places, sits_on = read_table(args.table)
    for name in places:
        if not in_tree(args.root, name):
            print(f"{args.table}: {name} is not in the tree", file=sys.stderr)
            return 1
    faults, edges = check(args.root, places, sits_on)
    loops = cycles(edges)
    if args.graph:
        for (a, b), first in sorted(edges.items()):
            print(f"{a} -> {b}  ({first})")
    for loop in loops:
        faults.append("folders include each other: " + " ".join(loop))
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"{len(faults)} include(s) against {args.table}", file=sys.stderr)
        return 1
    print(f"layers: {len(edges)} folder-to-folder includes, all down a floor or a level")
    return 0


if __name__ == "__main__":
    sys.exit(main())
