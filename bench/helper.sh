#!/usr/bin/env bash
# Calls through the privileged helper against a bare local socket pair on the
# same machine, in alternating blocks: the round trip of a trivial command on a created object, and
# the throughput of 1 MiB payloads. Goals: round trip <= 1.5x the bare pair,
# throughput >= 80% of it.
# Environment: BUILD_DIR (default build), ROUNDS (default 21000), TRANSFERS (default 700).
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/common.sh
ROUNDS=${ROUNDS:-21000}
TRANSFERS=${TRANSFERS:-700}
BENCH=$(bench_program helperbench)
product_programs pivra

"$BENCH" run "$BIN/pivra" "$ROUNDS" "$TRANSFERS"
