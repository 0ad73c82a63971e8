#!/usr/bin/env bash
# Repository generation on every core: the repositorygen program over PACKAGES
# packages of MIB MiB each (one data file, half text and half random bytes)
# against bsdtar making the same archives (each package's content archive and
# metadata archive), JOBS of them at a time. The goal is 1.15x.
# Environment: BUILD_DIR (default build), RUNS (default 3), PACKAGES (default
# 100), MIB (default 4), JOBS (default: the number of processors).
# A quick run: PACKAGES=20 RUNS=1 bench/repogenscale.sh
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-3}
. bench/common.sh
PACKAGES=${PACKAGES:-100}
MIB=${MIB:-4}
JOBS=${JOBS:-$(nproc)}
product_programs repositorygen

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/trash"

echo "creating $PACKAGES packages of $MIB MiB in $WORK" >&2
SIZES=$(python3 -c "import sys; print(','.join([sys.argv[2]] * int(sys.argv[1])))" "$PACKAGES" "$((MIB * 1024))")
python3 bench/installspeed_packages.py "$WORK/packages" --sizes-kib "$SIZES" >/dev/null

# The reference: one line per archive (target, directory, member), JOBS bsdtar at a time.
for dir in "$WORK"/packages/*/; do
    name=$(basename "$dir")
    echo "$name/1.0content.7z $dir/data $name.bin"
    echo "$name/1.0meta.7z $dir meta"
done >"$WORK/archives"
cat >"$WORK/bsdtar.sh" <<SH
xargs -P $JOBS -L 1 -a "$WORK/archives" sh -c 'mkdir -p "\$0/\${1%/*}" && exec bsdtar -a -cf "\$0/\$1" -C "\$2" "\$3"' "\$1"
SH

# Its progress messages go to a log, not to the terminal.
cat >"$WORK/ours.sh" <<SH
exec "$BIN/repositorygen" -p "$WORK/packages" "\$1" 2>"$WORK/ours.log"
SH

# Each run writes into a new directory; the previous one is moved aside (a rename).
fresh='d=$1; shift; [ -d "$d" ] && mv "$d" "'"$WORK"'/trash/$(date +%s%N)"; mkdir "$d" && exec "$@"'
status=0
python3 bench/runner.py --runs "$RUNS" \
    --name "repositorygen, $PACKAGES packages x $MIB MiB vs bsdtar $JOBS at a time" \
    --ours "sh -c '$fresh' sh $WORK/ours sh $WORK/ours.sh $WORK/ours" \
    --reference "sh -c '$fresh' sh $WORK/ref sh $WORK/bsdtar.sh $WORK/ref" || status=1

ours=$(find "$WORK/ours" -name '*.7z' | wc -l)
ref=$(find "$WORK/ref" -name '*.7z' | wc -l)
echo "archives: ours $ours ($(du -sb "$WORK/ours" | cut -f1) bytes), bsdtar $ref ($(du -sb "$WORK/ref" | cut -f1) bytes)" >&2
[ "$ours" = "$ref" ] || { echo "the archive counts differ" >&2; status=1; }
exit $status
