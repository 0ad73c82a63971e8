#!/usr/bin/env bash
# The hot paths side by side in one table: extraction of many small files and
# of one large file by the archive handler (count given and counted) and by the
# Extract operation (backup and perform) against bsdtar -xf, SHA-1 against
# sha1sum, payload reads in 4 KiB blocks (of the resource itself and through
# installer://) against cat and a copy out of installer:// against cp, and
# Updates.xml reading against xmllint --stream.
# Targets lie three directories deep; every run extracts into a fresh one.
# Environment: BUILD_DIR (default build), RUNS (default 5), FILES (default
# 50000), LARGE_MIB (default 64), SIZE_MIB (default 1024, hash and payload),
# PACKAGES (default 20000), CPUS (default 2,3: taskset list for every command).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/inputs.sh
. bench/common.sh
FILES=${FILES:-50000}
LARGE_MIB=${LARGE_MIB:-64}
SIZE_MIB=${SIZE_MIB:-1024}
PACKAGES=${PACKAGES:-20000}
CPUS=${CPUS:-2,3}

ARCHIVEBENCH=$(bench_program archivebench)
EXTRACTBENCH=$(bench_program extractbench)
HASHBENCH=$(bench_program hashbench)
PAYLOADBENCH=$(bench_program payloadbench)
METADATABENCH=$(bench_program metadatabench)

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/src/large" "$WORK/src/small" "$WORK/trash" "$WORK/x/a/b/c"

echo "creating inputs in $WORK" >&2
make_tree "$WORK/src" "$LARGE_MIB" "$FILES"
for set in large small; do
    (cd "$WORK/src/$set" && bsdtar --options xz:threads=0 -cJf "$WORK/$set.tar.xz" .)
    (cd "$WORK/src/$set" && 7z a -bd -mmt=on "$WORK/$set.7z" . >/dev/null)
    (cd "$WORK/src/$set" && bsdtar --format zip -cf "$WORK/$set.zip" .)
done
head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom > "$WORK/data.bin"
"$PAYLOADBENCH" make-one "$WORK/installer.bin" "$WORK/data.bin"
make_updates_xml "$WORK/Updates.xml" "$PACKAGES"

pin="taskset -c $CPUS"
# cat of a file into nothing (the runner starts commands without a shell).
CAT="sh -c 'cat \"\$1\" > /dev/null' sh"
# Moves the previous tree aside (a rename) and runs the command into a new one.
fresh='d=$1; shift; [ -d "$d" ] && mv "$d" "'"$WORK"'/trash/$(date +%s%N)"; mkdir "$d" && exec "$@"'
ours="$WORK/x/a/b/c/ours"
ref="$WORK/x/a/b/c/ref"
args=()
for set in small large; do
    for format in tar.xz zip 7z; do
        archive="$WORK/$set.$format"
        count=$(bsdtar -tf "$archive" | wc -l)
        reference="$pin sh -c '$fresh' sh $ref bsdtar -xf $archive -C $ref"
        args+=(--name "handler, $set, $format, count given"
               --ours "$pin sh -c '$fresh' sh $ours $ARCHIVEBENCH $archive $ours $count"
               --reference "$reference"
               --name "handler, $set, $format, counted"
               --ours "$pin sh -c '$fresh' sh $ours $ARCHIVEBENCH $archive $ours"
               --reference "$reference"
               --name "Extract operation, $set, $format"
               --ours "$pin sh -c '$fresh' sh $ours $EXTRACTBENCH $archive $ours"
               --reference "$reference")
    done
done
args+=(--name "calculateHash SHA-1, ${SIZE_MIB} MiB"
       --ours "$pin $HASHBENCH $WORK/data.bin" --reference "$pin sha1sum $WORK/data.bin"
       --name "payload resource, 4 KiB reads, ${SIZE_MIB} MiB"
       --ours "$pin $PAYLOADBENCH read-resource $WORK/installer.bin 4096"
       --reference "$pin $CAT $WORK/installer.bin"
       --name "installer://, 4 KiB reads, ${SIZE_MIB} MiB"
       --ours "$pin $PAYLOADBENCH read $WORK/installer.bin 4096"
       --reference "$pin $CAT $WORK/installer.bin"
       --name "installer:// copy, ${SIZE_MIB} MiB"
       --ours "$pin $PAYLOADBENCH copy $WORK/installer.bin $WORK/copy-ours"
       --reference "$pin cp $WORK/data.bin $WORK/copy-ref"
       --name "Updates.xml, $PACKAGES packages"
       --ours "$pin $METADATABENCH parse $WORK/Updates.xml $PACKAGES"
       --reference "$pin xmllint --stream --noout $WORK/Updates.xml")

# The extracted trees pile up in the trash between runs; the runner is called
# once per benchmark so that they can be removed in between.
status=0
table=()
while [ ${#args[@]} -gt 0 ]; do
    out=$(python3 bench/runner.py --runs "$RUNS" "${args[@]:0:6}") || status=1
    [ ${#table[@]} -eq 0 ] && table+=("$(echo "$out" | head -1)")
    table+=("$(echo "$out" | tail -n +2)")
    args=("${args[@]:6}")
    if [ -d "$ours" ] && [ -d "$ref" ]; then
        diff -r --no-dereference --exclude installerResources "$ours" "$ref" >/dev/null \
            || { echo "the extracted trees differ" >&2; status=1; }
    fi
    rm -rf "$WORK/trash"/* "$ours" "$ref" "$WORK/copy-ours" "$WORK/copy-ref"
done
printf '%s\n' "${table[@]}"
exit $status
