#!/usr/bin/env bash
# Downloads from a local nginx: one 1 GiB file and 500 small files (4 KiB to
# 64 KiB), with the download engine against curl fetching the same files
# (curl -Z with 6 connections, the engine's per-host limit). Prints median
# wall times, peak memory and the ratio; goals: the 1 GiB file within 1.1x of
# curl, peak memory below 64 MiB while it downloads.
# Environment: BUILD_DIR (default build), RUNS (default 5), SIZE_MB (default 1024).
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/common.sh
SIZE_MB=${SIZE_MB:-1024}
DOWNLOADBENCH=$(bench_program downloadbench)

WORK=$(mktemp -d)
trap 'stop_nginx; rm -rf "$WORK"' EXIT
chmod 755 "$WORK"
mkdir -p "$WORK/www/small" "$WORK/ours" "$WORK/curl" "$WORK/ours-small" "$WORK/curl-small"
chmod -R 755 "$WORK/www"

head -c "$((SIZE_MB * 1024 * 1024))" /dev/urandom > "$WORK/www/big.bin"
for i in $(seq 1 500); do
    head -c "$(( (i * 7919) % 61440 + 4096 ))" /dev/urandom > "$WORK/www/small/file$i.7z"
done
chmod -R a+r "$WORK/www"

start_nginx "$WORK" /big.bin
echo "$BASE/big.bin" > "$WORK/big.list"
: > "$WORK/small.list"
curl_small=()
for i in $(seq 1 500); do
    echo "$BASE/small/file$i.7z" >> "$WORK/small.list"
    curl_small+=(-O "$BASE/small/file$i.7z")
done

python3 bench/runner.py --runs "$RUNS" \
    --name "1 file of $SIZE_MB MiB" \
    --ours "$DOWNLOADBENCH $WORK/ours $WORK/big.list" \
    --reference "curl -sf -o $WORK/curl/big.bin $BASE/big.bin" \
    --name "500 small files" \
    --ours "$DOWNLOADBENCH $WORK/ours-small $WORK/small.list" \
    --reference "curl -sfZ --parallel-max 6 --output-dir $WORK/curl-small ${curl_small[*]}"

cmp "$WORK/ours/big.bin" "$WORK/www/big.bin" && echo "1 GiB download identical to the source" >&2
