#!/usr/bin/env bash
# Configures and builds the release tree in build/ (ccache when present).
# Usage: tools/build.sh [target...]   (no target: everything, tests included;
# tools/build.sh talvero builds the program alone, build/talvero;
# BUILD_JOBS=n compiles n sources at a time)
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
# BUILD_JOBS limits the parallel compiles (several builds on one machine).
cmake --build build -j "${BUILD_JOBS:-$(nproc)}" "${targets[@]}"
