#!/usr/bin/env bash
# File access through the privileged helper against the same access done locally:
# stat and QFile::copy of FILES small files (default 10000), and the idle cost of a
# process wrapper connected to the helper over IDLE seconds (default 10).
# Environment: BUILD_DIR (default build), FILES, IDLE.
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/common.sh
FILES=${FILES:-10000}
IDLE=${IDLE:-10}
BENCH=$(bench_program helperfilesbench)
product_programs pivra

"$BENCH" run "$BIN/pivra" "$FILES" "$IDLE"
