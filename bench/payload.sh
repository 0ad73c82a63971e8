#!/usr/bin/env bash
# Reading the payload through installer:// against cat of the same bytes:
# an installer with 10,000 resources (its content read and listed; then also
# every resource opened and read), and one resource of 1 GiB read in 4 KiB
# blocks from the resource device itself and through installer://, and in 1 MiB
# blocks through installer://.
# Environment: BUILD_DIR (default build), RUNS (default 5), SIZE_MIB (default
# 1024), RESOURCES (default 10000).
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/common.sh
SIZE_MIB=${SIZE_MIB:-1024}
RESOURCES=${RESOURCES:-10000}
BENCH=$(bench_program payloadbench)

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
echo "creating the inputs in $WORK" >&2
"$BENCH" make "$WORK/many.bin" "$RESOURCES" 100
head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom > "$WORK/data.7z"
"$BENCH" make-one "$WORK/big.bin" "$WORK/data.7z"
rm "$WORK/data.7z"

# The reference: cat of a file into nothing (the runner starts it without a shell).
CAT="sh -c 'cat \"\$1\" > /dev/null' sh"

python3 bench/runner.py --runs "$RUNS" \
    --name "installer with $RESOURCES resources, read and listed" \
    --ours "$BENCH parse $WORK/many.bin $RESOURCES" \
    --reference "$CAT $WORK/many.bin" \
    --name "installer with $RESOURCES resources, each read" \
    --ours "$BENCH open-all $WORK/many.bin $RESOURCES" \
    --reference "$CAT $WORK/many.bin" \
    --name "${SIZE_MIB} MiB payload resource, 4 KiB reads" \
    --ours "$BENCH read-resource $WORK/big.bin 4096" \
    --reference "$CAT $WORK/big.bin" \
    --name "${SIZE_MIB} MiB through installer://, 4 KiB reads" \
    --ours "$BENCH read $WORK/big.bin 4096" \
    --reference "$CAT $WORK/big.bin" \
    --name "${SIZE_MIB} MiB through installer://, 1 MiB reads" \
    --ours "$BENCH read $WORK/big.bin 1048576" \
    --reference "$CAT $WORK/big.bin"
