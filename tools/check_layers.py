#!/usr/bin/env python3
"""Lists includes that point from a lower layer of src/ to a higher one.

The folders of src/ form layers, lowest first; a file may include headers of
its own folder and of lower layers only. Folders that share a rank (the
method folders) may not include each other either; the rooms (subfolders) of
one folder may include each other. Exit status 1 when an include breaks the
order, when a folder has no rank here, when a room or a folder top holds more
than ROOM_LIMIT sources (.cpp and .hpp), when a file sits at the top of a
folder that has rooms without being on that folder's list below, or when a
source opens a file for writing with the C or C++ streams: output files go
through the checked writer (runtime/output_file.hpp), the report through its
stream in runtime/run.cpp.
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

# Largest number of .cpp and .hpp files in one room or folder top.
ROOM_LIMIT = 60

# The files that may stay at the top of a folder with rooms: the folder's
# record names, its entry points and the few headers its rooms share.
TOP_FILES = {
    "analysis": ["analysis_jobs.cpp", "analysis_jobs.hpp", "record_names.hpp"],
    "correlation": ["record_names.hpp"],
    "dft": ["record_names.hpp"],
    "geometry": ["geometry_jobs.cpp", "geometry_jobs.hpp", "job_services.cpp",
                 "job_services.hpp", "record_names.hpp"],
    "integrals": ["integral_stages.cpp", "integral_stages.hpp", "record_names.hpp"],
    "models": ["model_jobs.cpp", "model_jobs.hpp", "model_parameters.cpp",
               "model_parameters.hpp", "record_names.hpp"],
    "numeric": [],
    "scf": ["record_names.hpp", "scf_data.hpp", "scf_jobs.cpp", "scf_jobs.hpp",
            "theory_features.cpp", "theory_features.hpp"],
}


def room_faults(root, folder):
    """Size of every room and of the folder top; files at the top of a
    folder that has rooms."""
    faults = []
    path = os.path.join(root, folder)
    rooms = [d for d in sorted(os.listdir(path)) if os.path.isdir(os.path.join(path, d))]
    for dirpath, _, files in os.walk(path):
        count = sum(1 for name in files if name.endswith((".cpp", ".hpp")))
        if count > ROOM_LIMIT:
            rel = os.path.relpath(dirpath, root)
            faults.append(f"src/{rel}: {count} sources (more than {ROOM_LIMIT}): split it into rooms")
    if rooms:
        allowed = set(TOP_FILES.get(folder, []))
        for name in sorted(os.listdir(path)):
            if os.path.isfile(os.path.join(path, name)) and name not in allowed:
                faults.append(f"src/{folder}/{name}: file at the top of a folder with rooms"
                              f" (move it into a room, or list it in TOP_FILES)")
    return faults
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')

# A stream opened by name or descriptor; it reads when one of its literal
# arguments is a reading mode.
STREAM_OPEN = re.compile(r'\b(fopen|fdopen|freopen)\s*\(([^;]*)|\bofstream\b'
                         r'|\b(open|creat)\s*\([^;]*\bO_(?:WRONLY|RDWR|CREAT)\b')
READ_MODE = re.compile(r'"r(b?e?|e?b?)"')
# The report's own stream (and the standard streams it redirects).
WRITERS = {"runtime/run.cpp"}


def write_opens(rel, line):
    """The openings of a line that may write: streams outside WRITERS, file
    descriptors outside runtime/ (the writer, the report, the scratch)."""
    if line.lstrip().startswith("//"):
        return []
    found = []
    for m in STREAM_OPEN.finditer(line):
        if m.group(3):
            if not rel.startswith("runtime/"):
                found.append(m.group(3))
            continue
        if rel in WRITERS or (m.group(1) and READ_MODE.search(m.group(2) or "")):
            continue
        found.append(m.group(1) or "ofstream")
    return found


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
        faults.extend(room_faults(root, folder))
        for dirpath, _, files in os.walk(path):
            for name in sorted(files):
                if not name.endswith((".cpp", ".hpp", ".inc")):
                    continue
                file = os.path.join(dirpath, name)
                rel = os.path.relpath(file, root)
                with open(file, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        for call in write_opens(rel, line):
                            faults.append(f"src/{rel}:{number}: {call} opens a file for writing"
                                          f" (use OutputFile of runtime/output_file.hpp)")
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
        print(f"{len(faults)} fault(s) in the layer order, the rooms or the file writers")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
