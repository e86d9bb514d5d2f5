#!/usr/bin/env python3
"""Where the time of a test run went: reads CTest's log of the last run
(build/Testing/Temporary/LastTest.log) and prints the slowest tests, their
share of the summed test time, and the counts of passed and failed tests.

    tools/test_times.py                      # the 20 slowest of build/
    tools/test_times.py --top 40 path/to/LastTest.log
"""

import argparse
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def read_log(path):
    """(name, seconds, passed) of every test in the log."""
    tests, name, seconds = [], None, None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"\d+/\d+ Test: (.+)$", line)
            if m:
                # Parametrised tests: the name without CTest's "# GetParam() = ...".
                name, seconds = m.group(1).split("  # ")[0].strip(), None
                continue
            m = re.match(r"Test time = +([0-9.]+) sec", line)
            if m and name is not None:
                seconds = float(m.group(1))
                continue
            if name is not None and seconds is not None and line.startswith("Test "):
                tests.append((name, seconds, line.startswith("Test Passed")))
                name = seconds = None
    return tests


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("log", nargs="?",
                    default=os.path.join(ROOT, "build", "Testing", "Temporary", "LastTest.log"))
    ap.add_argument("--top", type=int, default=20)
    args = ap.parse_args()
    if not os.path.exists(args.log):
        sys.exit("no test log %s" % args.log)
    tests = read_log(args.log)
    if not tests:
        sys.exit("no test in %s" % args.log)
    total = sum(t for _, t, _ in tests)
    slow = sorted(tests, key=lambda x: -x[1])[:args.top]
    part = sum(t for _, t, _ in slow)
    print("\nthe %d slowest tests: %.0f s of %.0f s summed test time (%.1f%%)"
          % (len(slow), part, total, 100.0 * part / total if total > 0 else 0.0))
    for name, t, ok in slow:
        print("  %8.1f s  %s%s" % (t, name, "" if ok else "  (failed)"))
    passed = sum(1 for _, _, ok in tests if ok)
    print("tests: %d passed, %d failed" % (passed, len(tests) - passed))


if __name__ == "__main__":
    main()
