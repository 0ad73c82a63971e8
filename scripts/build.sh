#!/usr/bin/env bash
# Configures and builds into ${BUILD_DIR:-build}, benchmark programs included
# (BENCHMARKS=OFF leaves them out). Extra arguments go to CMake.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
BENCHMARKS=${BENCHMARKS:-ON}
GENERATOR=()
if command -v ninja >/dev/null 2>&1; then
    GENERATOR=(-G Ninja)
fi
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    cmake -S . -B "$BUILD_DIR" "${GENERATOR[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DORVO_BUILD_BENCHMARKS="$BENCHMARKS" "$@"
else
    cmake "$BUILD_DIR" -DORVO_BUILD_BENCHMARKS="$BENCHMARKS" "$@" >/dev/null
fi
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
