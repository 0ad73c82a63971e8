#!/usr/bin/env bash
# The console start: pivra --version against a program on Qt Core alone that
# starts its application object and prints a version line
# (build/bench/coreversion). Also prints how many shared objects each one maps
# at start. The goal is 1.5x.
# Environment: BUILD_DIR (default build), RUNS (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-20}
. bench/common.sh
REFERENCE=$(bench_program coreversion)
product_programs pivra

python3 bench/runner.py --runs "$RUNS" \
    --name "pivra --version vs a program on Qt Core alone" \
    --ours "$BIN/pivra --version" \
    --reference "$REFERENCE --version"
echo "shared objects mapped at start: pivra $(ldd "$BIN/pivra" | wc -l), reference $(ldd "$REFERENCE" | wc -l)" >&2
