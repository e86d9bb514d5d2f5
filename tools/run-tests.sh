#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite; ends with the build and test
# times, the slowest tests and their share of the test time.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
# Every include points down the layer order of src/.
tools/check_layers.py
# Record names are passed as their declared constants, never as literals.
tools/check_record_names.py
# No stop that the master meets alone outside a wait for the others.
tools/check_master_stops.py
start=$(date +%s)
# The program and the test programs only (the benchmarks and the table
# generators are built by tools/build.sh without a target).
tools/build.sh test_programs
built=$(date +%s)
cd build
# The multi-process tests run more processes than a small machine has cores:
# MPICH then yields the core at every poll while it waits.
export MPIR_CVAR_POLLS_BEFORE_YIELD=1
# MPICH's start-up probes the machine's topology; the PCI and I/O device
# part of that probe costs a tenth of a second per launch and places nothing.
# The x86 part moves the starting process onto every core of the machine in
# turn to read its CPUID; on a busy machine each move waits for that core,
# which made a two-process launch 0.39 s instead of 0.17 s (median of 12)
# and a one-process run 0.11 s instead of 0.09 s; the Linux part gives the
# same topology without it.
export HWLOC_COMPONENTS=-pci,-linuxio,-x86
# The processes of a test job share one host: UCX need not probe the network
# devices (0.13 s instead of 0.17 s per two-process launch).
export UCX_TLS=sm,self
status=0
ctest --output-on-failure -j "$(nproc)" --timeout 600 || status=$?
echo "build: $((built - start)) s, tests: $(($(date +%s) - built)) s (wall, $(nproc) cores)"
../tools/test_times.py Testing/Temporary/LastTest.log || true
exit $status
