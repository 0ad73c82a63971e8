#!/usr/bin/env bash
# Calls through the privileged helper against a bare local socket pair on the
# same machine, in alternating blocks: the round trip of a trivial command on a created object, and
# the throughput of 1 MiB payloads. Goals: round trip <= 1.5x the bare pair,
# throughput >= 80% of it. Then an archive of about 100 MiB unpacked through the
# helper against the same unpacked locally, in turn. Goal: <= 1.5x.
# Environment: BUILD_DIR (default build), ROUNDS (default 21000), TRANSFERS (default 700),
# RUNS (default 5), ARCHIVE_MIB (default 100), FORMATS (default "tar.gz 7z").
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/common.sh
ROUNDS=${ROUNDS:-21000}
TRANSFERS=${TRANSFERS:-700}
ARCHIVE_MIB=${ARCHIVE_MIB:-100}
FORMATS=${FORMATS:-"tar.gz 7z"}
BENCH=$(bench_program helperbench)
product_programs pivra

"$BENCH" run "$BIN/pivra" "$ROUNDS" "$TRANSFERS"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# An installer's payload: as many files of text that compresses as of binary that does
# not, about 1 MiB each, and 2,000 small ones; compressed, about ARCHIVE_MIB.
mkdir -p "$WORK/tree/bin" "$WORK/tree/doc" "$WORK/tree/small"
parts=$((ARCHIVE_MIB * 4 / 7))
for i in $(seq 1 "$parts"); do
    head -c 1048576 /dev/urandom > "$WORK/tree/bin/part$i.bin"
    head -c 786432 /dev/urandom | base64 -w 76 > "$WORK/tree/doc/part$i.txt"
done
for i in $(seq 1 2000); do
    echo "small file $i" > "$WORK/tree/small/f$i.txt"
done
for format in $FORMATS; do
    archive="$WORK/payload.$format"
    case $format in
        7z) (cd "$WORK/tree" && 7z a -bd -mmt=1 "$archive" . > /dev/null) ;;
        zip) bsdtar -C "$WORK/tree" --format zip -cf "$archive" . ;;
        *) bsdtar -C "$WORK/tree" -caf "$archive" . ;;
    esac
    "$BENCH" archive "$BIN/pivra" "$archive" "$RUNS"
    rm -f "$archive"
done
