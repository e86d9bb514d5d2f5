#!/usr/bin/env python3
"""Lists includes that point from a lower layer of src/ to a higher one.

The folders of src/ form layers, lowest first; a file may include headers of
its own folder and of lower layers only. Folders that share a rank (the
method folders) may not include each other either. Exit status 1 when an
include breaks the order, or when a folder has no rank here.
"""
import os
import re
import sys

# Lowest first; folders on one line share a rank.
LAYERS = [
    ["runtime"],
    # The method table: theory words and their properties, read by every
    # layer that routes or reads by method.
    ["methods"],
    ["report"],
    ["numeric"],
    ["molecule"],
    ["integrals"],
    ["dft"],
    ["scf"],
    # The density analyses sit below the method folders: the post-SCF report
    # (properties) calls them.
    ["analysis"],
    ["geometry", "properties", "correlation", "models", "selfcheck"],
    ["input"],
    ["jobs"],
]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    root = os.path.normpath(root)
    faults = []
    for folder in sorted(os.listdir(root)):
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        if folder not in RANK:
            faults.append(f"src/{folder}: folder has no layer in tools/check_layers.py")
            continue
        for dirpath, _, files in os.walk(path):
            for name in sorted(files):
                if not name.endswith((".cpp", ".hpp", ".inc")):
                    continue
                file = os.path.join(dirpath, name)
                rel = os.path.relpath(file, root)
                with open(file, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1)
                        if target.startswith("."):
                            faults.append(f"src/{rel}:{number}: relative include \"{target}\"")
                            continue
                        top = target.split("/", 1)[0]
                        if top not in RANK or "/" not in target or top == folder:
                            continue
                        if RANK[top] >= RANK[folder]:
                            faults.append(f"src/{rel}:{number}: {folder} includes \"{target}\""
                                          f" ({top} is not a lower layer)")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) break the layer order")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
