#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ (beside the release tree build/)
# and runs the whole test suite there with leak checking on. Any sanitizer
# report fails the test that caused it.
#
#   tools/sanitize.sh               # build and run every test
#   tools/sanitize.sh -R Molecule   # extra arguments go to ctest
#
# Leaks inside the MPI library and its transport modules (which keep their
# start-up allocations until the process ends) are suppressed by
# tools/lsan-mpi.supp; nothing of the program's own code is suppressed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-4}

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# UBSan stops at its first report through UBSAN_OPTIONS below, not through
# -fno-sanitize-recover: with that flag GCC 12 miscompiles the absolute value
# in mat_packed_ldlt_solve (n = |w| comes out as -w). GCC also reports false
# "may be used uninitialized" in libstdc++ (regex) under the sanitizers; the
# release build keeps that warning. Line tables (-g1) suffice for the reports.
flags="-g1 -fsanitize=address,undefined -fno-omit-frame-pointer -Wno-maybe-uninitialized"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DTALVERO_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"

# The sanitizer settings reach the program also when mpiexec starts it (the
# process manager passes the environment on).
# A request the allocator cannot meet returns null, as in the release build,
# so that the program reports it itself.
export ASAN_OPTIONS="detect_leaks=1:exitcode=99:allocator_may_return_null=1:strict_string_checks=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=99"
export LSAN_OPTIONS="suppressions=$root/tools/lsan-mpi.supp:print_suppressions=0"
# MPI's topology library loads the PCI plugin of hwloc, which leaks and is
# unloaded before the leak check, so its leaks cannot be named in a
# suppression; the PCI topology is of no use to these runs.
export HWLOC_COMPONENTS=-pci

start=$(date +%s)
status=0
(cd build-asan && ctest -j "$jobs" --timeout 1200 --output-on-failure "$@") || status=$?
echo "sanitizer test run: $(( $(date +%s) - start )) s, status $status"
exit $status
