#!/usr/bin/env bash
# Archive extraction through the archive factory's handler against bsdtar -xf,
# for one large file and for many small files, in tar.xz, 7z and zip. Both
# extract into a fresh directory on the same file system.
# Environment: BUILD_DIR (default build), RUNS (default 5), SIZE_MIB (default
# 1024, the large file), FILES (default 100000, the small files), COUNTED (1:
# let the handler count the entries first, as extract(dir) does; default 0,
# the count is given).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/inputs.sh
. bench/common.sh
SIZE_MIB=${SIZE_MIB:-1024}
FILES=${FILES:-100000}
COUNTED=${COUNTED:-0}
BENCH=$(bench_program archivebench)

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/src/large" "$WORK/src/small" "$WORK/trash"

echo "creating inputs in $WORK: one ${SIZE_MIB} MiB file, ${FILES} small files" >&2
make_tree "$WORK/src" "$SIZE_MIB" "$FILES"

echo "creating archives" >&2
for set in large small; do
    (cd "$WORK/src/$set" && bsdtar --options xz:threads=0 -cJf "$WORK/$set.tar.xz" .)
    (cd "$WORK/src/$set" && 7z a -bd -mmt=on "$WORK/$set.7z" . >/dev/null)
    (cd "$WORK/src/$set" && bsdtar --format zip -cf "$WORK/$set.zip" .)
done

status=0
for set in large small; do
    for format in tar.xz 7z zip; do
        archive="$WORK/$set.$format"
        count=$(bsdtar -tf "$archive" | wc -l)
        [ "$COUNTED" = 1 ] && count=
        # Each run moves the previous tree aside (a rename) and extracts into a new
        # directory; the trees are removed between benchmarks, outside the timing.
        fresh='d=$1; shift; [ -d "$d" ] && mv "$d" "'"$WORK"'/trash/$(date +%s%N)"; mkdir "$d" && exec "$@"'
        python3 bench/runner.py --runs "$RUNS" \
            --name "extract $set ($format)" \
            --ours "sh -c '$fresh' sh $WORK/ours $BENCH $archive $WORK/ours $count" \
            --reference "sh -c '$fresh' sh $WORK/ref bsdtar -xf $archive -C $WORK/ref" || status=1
        if ! diff -r --no-dereference "$WORK/ours" "$WORK/ref" >/dev/null; then
            echo "extract $set ($format): the trees differ" >&2
            status=1
        fi
        rm -rf "$WORK/trash"/* "$WORK/ours" "$WORK/ref"
    done
done
exit $status
