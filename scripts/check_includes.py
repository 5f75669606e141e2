#!/usr/bin/env python3
"""Checks that the includes under src/ run one way, down the folders as well as the files.

- The rooms of src/, from the bottom: support (with the generated build_settings.h), json,
  resources, printing, label_agent, desktop, tool, then main.cpp. A file may include only files of
  its own room or of a room below it.
- Inside a folder, its subfolders and its own files form layers of their own: the files directly in
  a folder stand above its subfolders (they put the parts together), so no file in a subfolder
  includes one of them, and no two subfolders include each other, directly or around a loop.
  A platform folder (linux/, windows/) is the other half of the folder that holds it: it counts as
  part of that folder.
- No loop between files: a header and the source of the same name count as one unit; no unit may
  reach itself through the includes of its files.

Prints each fault and exits 1 when there is one.
"""
import os
import re
import sys

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
PLATFORM_FOLDERS = ("linux", "windows")

# The rooms of src/, the lowest first.
ROOMS = ["support", "json", "resources", "printing", "label_agent", "desktop", "tool", "main.cpp",
         "windows"]


def room_of(path):
    if path == "build_settings.h":
        return 0
    top = path.split("/")[0]
    return ROOMS.index(top) if top in ROOMS else None


def folder_parts(path):
    """The folders of a path, platform folders folded into the folder that holds them."""
    parts = path.split("/")[:-1]
    return [p for p in parts if p not in PLATFORM_FOLDERS]


def unit_of(path):
    return os.path.splitext(path)[0]


def loops_of(graph):
    """Strongly connected components of more than one node (Tarjan)."""
    index, low, stack, on_stack, counter, loops = {}, {}, [], set(), [0], []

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
    return loops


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
    units = {}
    folders = {}  # folder -> {subfolder -> subfolders it includes from}
    for path, includes in sorted(files.items()):
        if room_of(path) is None:
            faults.append(f"{path}: in no room of src/ (add its folder to ROOMS)")
            continue
        for target in includes:
            if target == "build_settings.h":
                continue
            if target not in files:
                faults.append(f"{path}: includes {target}, which is not under src/")
                continue
            if room_of(target) > room_of(path):
                faults.append(f"{path} ({ROOMS[room_of(path)]}) includes {target} "
                              f"({ROOMS[room_of(target)]}), a room above it")
            a, b = unit_of(path), unit_of(target)
            if a != b:
                units.setdefault(a, set()).add(b)
            # Down the folders: below the deepest folder the two share, where does each go?
            fa, fb = folder_parts(path), folder_parts(target)
            common = 0
            while common < min(len(fa), len(fb)) and fa[common] == fb[common]:
                common += 1
            shared = "/".join(fa[:common]) or "src"
            if common == len(fa):
                continue  # the including file stands at the shared folder: it may reach below
            if common == len(fb):
                faults.append(f"{path} includes {target}, a file of the folder above it ({shared})")
                continue
            folders.setdefault(shared, {}).setdefault(fa[common], set()).add(fb[common])

    for shared, graph in sorted(folders.items()):
        for loop in loops_of(graph):
            faults.append(f"folders of {shared} include each other: " + ", ".join(loop))
    for loop in loops_of(units):
        faults.append("include loop between: " + ", ".join(loop))

    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"includes: {len(files)} files, one way down the rooms and folders")
    return 0


if __name__ == "__main__":
    sys.exit(main())
