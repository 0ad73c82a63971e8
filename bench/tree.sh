#!/usr/bin/env bash
# Building the component tree from a flat table, with its trial solve of the
# complete set, for 1,000 and 10,000 components: time (median of RUNS) and
# peak memory, for a nested tree (ten children a parent) and a wide one (all
# under one root). The time ratio between the sizes shows the growth; n log n
# allows about x13.3 from 1,000 to 10,000.
# Environment: BUILD_DIR (default build), RUNS (default 5), SIZES (default "1000 10000").
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/common.sh
SIZES=${SIZES:-"1000 10000"}
TREEBENCH=$(bench_program treebench)

for shape in nested flat; do
    declare -A TIME=()
    for size in $SIZES; do
        times=()
        peak=0
        for _ in $(seq "$RUNS"); do
            read -r _ _ _ _ ms _ kb < <("$TREEBENCH" "$size" "$shape")
            times+=("$ms")
            [ "$kb" -gt "$peak" ] && peak=$kb
        done
        TIME[$size]=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
        echo "$shape tree build + trial solve, $size components: ${TIME[$size]} ms (median of $RUNS), peak memory $((peak / 1024)) MiB"
    done

    set -- $SIZES
    if [ $# -ge 2 ]; then
        python3 -c "
import math, sys
a, b, n, m = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
bound = (m * math.log(m)) / (n * math.log(n))
print('%s growth %d -> %d components: x%.2f (n log n: x%.2f)' % (sys.argv[5], n, m, b / a if a else float('nan'), bound))
" "${TIME[$1]}" "${TIME[$2]}" "$1" "$2" "$shape"
    fi
    unset TIME
done
