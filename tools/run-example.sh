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
# MPICH's own launcher, also where another MPI owns the plain mpiexec name
# (as the build does).
launcher=mpiexec
for l in mpiexec.hydra mpiexec.mpich; do
  if command -v "$l" >/dev/null 2>&1; then launcher=$l; break; fi
done
"$launcher" -n 2 build/talvero "$example"
