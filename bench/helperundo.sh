#!/usr/bin/env bash
# Removal and adding back of a component of many small files through the privileged
# helper against the same without it, in turn in one run, by the Extract operation as
# a maintenance run uses it (also undone into a set-aside directory and put back, as a
# rolled-back update). Goal: removal and adding back through the helper <= 3x.
# Environment: BUILD_DIR (default build), RUNS (default 5), FILES (default 2000).
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/common.sh
FILES=${FILES:-2000}
BENCH=$(bench_program helperundobench)
product_programs pivra

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# As a product's translations: 20 directories of small files, packed as a repository packs them.
mkdir -p "$WORK/tree/small"
for i in $(seq 1 "$FILES"); do
    d=$(printf 'd%02d' $((i % 20)))
    mkdir -p "$WORK/tree/small/$d"
    echo "small file $i" > "$WORK/tree/small/$d/f$i.txt"
done
(cd "$WORK/tree" && 7z a -bd -mmt=1 "$WORK/small.7z" . > /dev/null)
"$BENCH" "$BIN/pivra" "$WORK/small.7z" "$RUNS"
