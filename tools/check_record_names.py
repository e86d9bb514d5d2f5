#!/usr/bin/env python3
"""Lists string literals passed where a record name is expected.

Record names are declared once, as typed constants (record_name<T>) of the
record_names.hpp of their folder, or of tests/support/test_record_names.hpp
for the records only the tests use. A function that takes record_name<T>
refuses a literal when it compiles; the functions that still take a name as
const char* are those of the headers below: every parameter of theirs named
like a record ("name", "dst", "src") is a record name. This script reads
those headers, then every call of those functions in src/ and tests/, and
reports a call that passes a string literal at such a place.

A test that hands the store a literal on purpose (names that differ past
their first sixteen bytes, a name too long for the listing) says so with
"literal record name" in a comment: on the line of the call or the line
before it, or above the calls of a whole block, which it then covers up to
the block's closing brace in column one. Exit status 1 when a fault is found.
"""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

# Headers whose functions take record names as const char*.
HEADERS = [
    "src/runtime/scratch_store.hpp",
    "src/molecule/molecule_record.hpp",
    "src/molecule/basis_record.hpp",
    "src/molecule/grid_record.hpp",
    "tests/support/records.hpp",
]
RECORD_PARAMETERS = {"name", "dst", "src"}
MARK = "literal record name"
FOLDERS = ["src", "tests"]


def strip_comments(text):
    """Blanks comments (keeping lines and columns) and leaves strings."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def split_arguments(text, start):
    """Top-level arguments of the call whose '(' is at start, with offsets."""
    args, depth, i, first = [], 0, start + 1, start + 1
    while i < len(text):
        c = text[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                args.append((first, text[first:i]))
                return args
            depth -= 1
        elif c == "," and depth == 0:
            args.append((first, text[first:i]))
            first = i + 1
        elif c == '"' or c == "'":
            j = i + 1
            while j < len(text) and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j
        i += 1
    return args


def record_positions():
    """Function name -> positions of its record-name parameters."""
    positions = {}
    declaration = re.compile(r"\b(\w+)\s*\(([^;{}()]*)\)\s*(?:const\s*)?(?:;|\{|=)")
    for header in HEADERS:
        with open(os.path.join(ROOT, header)) as f:
            text = strip_comments(f.read())
        for m in declaration.finditer(text):
            params = [p.strip() for p in m.group(2).split(",")]
            found = {
                k for k, p in enumerate(params)
                if re.fullmatch(r"const\s+char\s*\*\s*(\w+)", p)
                and re.fullmatch(r"const\s+char\s*\*\s*(\w+)", p).group(1) in RECORD_PARAMETERS
            }
            if found:
                positions.setdefault(m.group(1), set()).update(found)
    return positions


def main():
    positions = record_positions()
    call = re.compile(r"(?<![\w.>:])(?:talvero::)?(?:test::)?(%s)\s*(?:<[^<>()]*>)?\s*\(" %
                      "|".join(sorted(positions)))
    faults = 0
    for folder in FOLDERS:
        for base, _, files in os.walk(os.path.join(ROOT, folder)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".hpp")):
                    continue
                path = os.path.join(base, name)
                with open(path) as f:
                    raw = f.read()
                lines = raw.split("\n")
                text = strip_comments(raw)
                covered, marked = set(), False
                for k, line in enumerate(lines, 1):
                    if MARK in line:
                        marked = True
                    if marked:
                        covered.add(k)
                    if line.startswith("}"):
                        marked = False
                for m in call.finditer(text):
                    for k, (offset, arg) in enumerate(split_arguments(text, m.end() - 1)):
                        if k not in positions[m.group(1)] or not arg.strip().startswith('"'):
                            continue
                        line = text.count("\n", 0, offset + len(arg) - len(arg.lstrip())) + 1
                        if line in covered:
                            continue
                        rel = os.path.relpath(path, ROOT)
                        print(f"{rel}:{line}: {m.group(1)} takes a literal record name "
                              f"{arg.strip()}; use the declared constant")
                        faults += 1
    print(f"check_record_names: {faults} literal record name{'s' if faults != 1 else ''}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
