#!/usr/bin/env bash
# Sets up, builds the program (build/talvero; the tests and benchmarks are
# left to tools/run-tests.sh) and runs an example job on two processes;
# prints its report.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh talvero
example=${1:-examples/water_hf.inp}
# The basis-set library shipped with the sources, unless one is named already.
export basis=${basis:-$PWD/data/basis}
mpiexec -n 2 build/talvero "$example"
