#!/usr/bin/env bash
# The metadata cache with 500 and 2,000 items of three packages each: a hit
# with the expected checksum, a hit without it (the fetched Updates.xml hashed
# first) and the obsolete-item scan. Reference for a hit: sha1sum over exactly
# the files a hit must read (Updates.xml and the package files). Also prints
# the files each hit opens (strace) and the scan time per size, whose ratio
# shows the growth (linear: about 4 from 500 to 2,000).
# Environment: BUILD_DIR (default build), RUNS (default 5), SIZES (default "500 2000").
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/common.sh
SIZES=${SIZES:-"500 2000"}
CACHEBENCH=$(bench_program cachebench)

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

args=()
declare -A SCAN
for size in $SIZES; do
    dir="$WORK/$size"
    mkdir -p "$dir"
    checksum=$("$CACHEBENCH" setup "$dir" "$size")
    item="$dir/cache/$checksum"
    mapfile -t files < <(find "$item" -type f ! -name '*.sha1' ! -name repository.txt | sort)
    echo "cache of $size items: $(du -sh "$dir/cache" | cut -f1), hit item $checksum" >&2
    args+=(--name "hit with expected checksum, $size items" --ours "$CACHEBENCH hit $dir $checksum"
           --reference "sha1sum ${files[*]}")
    args+=(--name "hit without checksum, $size items" --ours "$CACHEBENCH hit-file $dir $dir/fetched-Updates.xml"
           --reference "sha1sum $dir/fetched-Updates.xml ${files[*]}")
    args+=(--name "obsolete scan (first of 3 in one process), $size items" --ours "$CACHEBENCH scan $dir 3"
           --reference "sha1sum $dir/fetched-Updates.xml")

    if command -v strace >/dev/null 2>&1; then
        for mode in hit hit-file; do
            arg=$checksum
            [ "$mode" = hit-file ] && arg="$dir/fetched-Updates.xml"
            strace -f -qq -e trace=openat -o "$WORK/trace" "$CACHEBENCH" "$mode" "$dir" "$arg" >/dev/null 2>&1
            opened=$(grep -c "$dir" "$WORK/trace" || true)
            inside=$(grep "$dir/cache/" "$WORK/trace" | grep -vc "$item\|manifest.json\|cache.lock" || true)
            echo "files read, $mode, $size items: $opened opened in the work directory, $inside of them in other items" >&2
        done
    fi
    SCAN[$size]=$("$CACHEBENCH" scan "$dir" 3 2>&1 >/dev/null | awk '{v=$(NF-1)} END {print v}')
    echo "obsolete scan, $size items, warm: ${SCAN[$size]} ms" >&2
done

python3 bench/runner.py --runs "$RUNS" "${args[@]}"

set -- $SIZES
if [ $# -ge 2 ]; then
    python3 -c "import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); print('scan growth %s -> %s items: x%.2f' % (sys.argv[3], sys.argv[4], b / a if a else float('nan')))" \
        "${SCAN[$1]}" "${SCAN[$2]}" "$1" "$2"
fi
