#!/usr/bin/env bash
# Sets up, builds and runs an example job on two processes; prints its report.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh
example=${1:-examples/cluster_6_12.inp}
mpiexec -n 2 build/talvero "$example"
