#!/usr/bin/env bash
# Dependency resolution: install and uninstall calculation on generated trees
# (a chain, a fan-in onto one component, many automatic dependencies, a chain
# of automatic dependencies) and a
# full check and uncheck of the model root. "ours" runs 10,000 components,
# "reference" the same shape with 1,000, so the ratio column is the growth
# factor (10 means linear). Each run also prints its build and calculation
# times on standard error; the calculation alone is the number to watch.
# Environment: BUILD_DIR (default build), RUNS (default 5), SMALL (default
# 1000), LARGE (default 10000).
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/common.sh
SMALL=${SMALL:-1000}
LARGE=${LARGE:-10000}
BENCH=$(bench_program resolutionbench)

args=()
for case in "install chain" "install fanin" "install auto" "install autochain" \
            "uninstall chain" "uninstall fanin" "uninstall auto" "model root"; do
    args+=(--name "$case, $LARGE vs $SMALL components"
           --ours "$BENCH $case $LARGE" --reference "$BENCH $case $SMALL")
done
python3 bench/runner.py --runs "$RUNS" "${args[@]}"
