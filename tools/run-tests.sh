#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
# Every include points down the layer order of src/.
tools/check_layers.py
tools/build.sh
cd build
ctest --output-on-failure -j "$(nproc)" --timeout 600
