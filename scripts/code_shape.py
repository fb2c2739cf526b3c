#!/usr/bin/env python3
"""Prints the server's shape: the include graph between subsystems, the arrows that run against
the declared link dependencies, cycles, and the longest functions.

Usage: scripts/code_shape.py [--longest N]

A subsystem is a folder of src/; its allowed dependencies are the zv_* names of its
CMakeLists.txt, closed transitively. An include of another subsystem's header that is not among
them is an upward arrow. Function lengths come from a brace count over each .cpp file: a
top-level or namespace-level block that follows a parenthesised signature is a function.
"""
import argparse
import collections
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.M)
DEPS = re.compile(r"zv_subsystem\((\w+)\s+DEPS([^)]*)\)")


def subsystems():
    return sorted(d for d in os.listdir(ROOT)
                  if os.path.isfile(os.path.join(ROOT, d, "CMakeLists.txt")) and d != "CMakeFiles")


def declared(names):
    direct = {}
    for name in names:
        with open(os.path.join(ROOT, name, "CMakeLists.txt"), encoding="utf-8") as f:
            m = DEPS.search(f.read())
        words = m.group(2).split() if m else []
        direct[name] = {w[3:] for w in words if w.startswith("zv_")}
    closed = {}
    for name in names:
        seen, todo = set(), list(direct[name])
        while todo:
            d = todo.pop()
            if d in seen or d not in direct:
                continue
            seen.add(d)
            todo.extend(direct[d])
        closed[name] = seen
    return closed


def sources(name, tests):
    folder = os.path.join(ROOT, name)
    for f in sorted(os.listdir(folder)):
        if not f.endswith((".cpp", ".h")):
            continue
        if not tests and (f.endswith(("_test.cpp", "_fuzz.cpp")) or "testing" in f or "test_" in f):
            continue
        yield os.path.join(folder, f)


def graph(names):
    edges = collections.Counter()
    for name in names:
        for path in sources(name, tests=False):
            with open(path, encoding="utf-8", errors="replace") as f:
                for target in INCLUDE.findall(f.read()):
                    if target != name and target in names:
                        edges[(name, target)] += 1
    return edges


def cycles(names, edges):
    adj = collections.defaultdict(set)
    for a, b in edges:
        adj[a].add(b)
    found, state = [], {}

    def visit(n, stack):
        state[n] = 1
        stack.append(n)
        for m in sorted(adj[n]):
            if state.get(m) == 1:
                found.append(stack[stack.index(m):] + [m])
            elif m not in state:
                visit(m, stack)
        stack.pop()
        state[n] = 2

    for n in names:
        if n not in state:
            visit(n, [])
    return found


def functions(path):
    """(name, first line, length) of each function body in a .cpp file."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    # Blank out strings, characters and comments so their braces do not count.
    text = re.sub(r'R"(\w*)\((?:.|\n)*?\)\1"', lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)
    text = re.sub(r'//[^\n]*|/\*(?:.|\n)*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                  lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)
    out, depth, scopes = [], 0, []
    line = 1
    for i, ch in enumerate(text):
        if ch == "\n":
            line += 1
        elif ch == "{":
            head = text[max(0, i - 400):i]
            kind = "block"
            if depth == len([s for s in scopes if s[0] == "ns"]):  # at namespace level
                tail = head.rstrip()
                if re.search(r"namespace(\s+[\w:]+)?\s*$", tail):
                    kind = "ns"
                elif re.search(r"\)\s*(const|noexcept|override|final|->\s*[\w:<>,\s*&]+|\s)*$", tail):
                    kind = "fn"
            scopes.append((kind, line, head))
            depth += 1
        elif ch == "}" and scopes:
            kind, start, head = scopes.pop()
            depth -= 1
            if kind == "fn":
                sig = head[: head.rfind("(")] if "(" in head else head
                fname = re.findall(r"([~\w:]+)\s*$", sig)
                out.append((fname[0] if fname else "?", start, line - start + 1))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--longest", type=int, default=10)
    args = ap.parse_args()
    names = subsystems()
    allowed = declared(names)
    edges = graph(names)
    print("include graph (from -> to: include lines)")
    upward = 0
    for (a, b), n in sorted(edges.items()):
        mark = "" if b in allowed.get(a, set()) else "  UPWARD"
        upward += bool(mark)
        print(f"  {a} -> {b}: {n}{mark}")
    print(f"subsystems: {len(names)}, arrows: {len(edges)}, upward: {upward}, "
          f"cycles: {len(cycles(names, edges))}")
    fns = []
    for name in names:
        for path in sources(name, tests=False):
            if path.endswith(".cpp"):
                rel = os.path.relpath(path, os.path.join(ROOT, ".."))
                fns += [(length, rel, start, fname) for fname, start, length in functions(path)]
    fns.sort(reverse=True)
    lengths = sorted(f[0] for f in fns)
    print(f"functions: {len(fns)}, median length: {lengths[len(lengths) // 2] if lengths else 0}")
    print(f"the {args.longest} longest:")
    for length, rel, start, fname in fns[: args.longest]:
        print(f"  {length:4d}  {rel}:{start}  {fname}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
