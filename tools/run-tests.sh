#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
# Every include points down the layer order of src/.
tools/check_layers.py
# Record names are passed as their declared constants, never as literals.
tools/check_record_names.py
tools/build.sh
cd build
# The multi-process tests run more processes than a small machine has cores:
# MPICH then yields the core at every poll while it waits.
export MPIR_CVAR_POLLS_BEFORE_YIELD=1
ctest --output-on-failure -j "$(nproc)" --timeout 600
