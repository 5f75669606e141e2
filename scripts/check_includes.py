#!/usr/bin/env python3
"""Checks that the includes under src/ run one way.

- No loop: a header and the source of the same name count as one unit; no unit may reach itself
  through the includes of its files.
- No include upwards: support, then json, then the embedded resources, then the label agent's
  reply layer, then everything else. A file may include only files of its own layer or below.

Prints each fault and exits 1 when there is one.
"""
import os
import re
import sys

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

# The lowest layer first; a path belongs to the first layer whose prefix it starts with.
LAYERS = [
    ("support", ["support/", "build_settings.h"]),
    ("json", ["json/"]),
    ("resources", ["lib/resources/"]),
    ("agent reply layer", ["label_agent/reply.", "label_agent/http_message."]),
]
REST = len(LAYERS)


def layer_of(path):
    for index, (_, prefixes) in enumerate(LAYERS):
        if any(path.startswith(p) for p in prefixes):
            return index
    return REST


def layer_name(index):
    return LAYERS[index][0] if index < REST else "the rest"


def unit_of(path):
    return os.path.splitext(path)[0]


def main():
    files = {}
    for root, _, names in os.walk(SRC):
        for name in names:
            if name.endswith((".h", ".cpp", ".in")):
                full = os.path.join(root, name)
                rel = os.path.relpath(full, SRC).replace(os.sep, "/")
                with open(full, encoding="utf-8") as f:
                    files[rel] = INCLUDE.findall(f.read())

    faults = []
    graph = {}
    for path, includes in sorted(files.items()):
        for target in includes:
            if target == "build_settings.h":
                continue
            if target not in files:
                faults.append(f"{path}: includes {target}, which is not under src/")
                continue
            if layer_of(target) > layer_of(path):
                faults.append(f"{path} ({layer_name(layer_of(path))}) includes {target} "
                              f"({layer_name(layer_of(target))}), a layer above it")
            a, b = unit_of(path), unit_of(target)
            if a != b:
                graph.setdefault(a, set()).add(b)

    # Loops between units: Tarjan's strongly connected components.
    index, low, stack, on_stack, counter = {}, {}, [], set(), [0]
    loops = []

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                loops.append(sorted(component))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    for loop in loops:
        faults.append("include loop between: " + ", ".join(loop))

    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"includes: {len(files)} files, one way")
    return 0


if __name__ == "__main__":
    sys.exit(main())
