#!/usr/bin/env bash
# Tessel::calculateHash against sha1sum on a 1 GiB file of random data.
# Environment: BUILD_DIR (default build), RUNS (default 5), SIZE_MIB (default 1024).
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/common.sh
SIZE_MIB=${SIZE_MIB:-1024}
HASHBENCH=$(bench_program hashbench)

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
INPUT="$WORK/input.bin"
echo "creating ${SIZE_MIB} MiB input in $WORK" >&2
head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom > "$INPUT"

python3 bench/runner.py --runs "$RUNS" --same-output \
    --name "calculateHash SHA-1, ${SIZE_MIB} MiB" \
    --ours "$HASHBENCH $INPUT" \
    --reference "sha1sum $INPUT"
