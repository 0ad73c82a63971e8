#!/usr/bin/env bash
# Offline installer creation by the packforge program against bsdtar creating the
# same data archives (one per package) followed by cat of all of them into one
# payload file. The default is scaled down from 1 GiB in 200 packages to keep a
# run short; PACKAGES=200 KIB_PER_PACKAGE=5120 gives the full size.
# Environment: BUILD_DIR (default build), RUNS (default 5), PACKAGES (default
# 200), KIB_PER_PACKAGE (default 1024, a multiple of 64; half text, half random bytes).
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/common.sh
PACKAGES=${PACKAGES:-200}
KIB_PER_PACKAGE=${KIB_PER_PACKAGE:-1024}
product_programs packforge pivra

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/trash" "$WORK/config"
cat > "$WORK/config/config.xml" <<'XML'
<?xml version="1.0"?>
<Installer><Name>Bench</Name><Version>1.0.0</Version><Title>Bench</Title><Publisher>Bench</Publisher>
<TargetDir>@HomeDir@/Bench</TargetDir></Installer>
XML

echo "creating $PACKAGES packages of $KIB_PER_PACKAGE KiB in $WORK" >&2
python3 - "$WORK" "$PACKAGES" "$KIB_PER_PACKAGE" <<'PY'
import os, random, shlex, sys
work, count, kib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(17)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(2000)]
text = b" ".join(rng.choice(words) for _ in range(200000))
root = os.path.join(work, "packages")
names = ["p%04d" % i for i in range(count)]
for name in names:
    meta = os.path.join(root, name, "meta")
    os.makedirs(meta)
    with open(os.path.join(meta, "package.xml"), "w") as out:
        out.write("<Package><DisplayName>%s</DisplayName><Version>1.0</Version>"
                  "<ReleaseDate>2024-01-01</ReleaseDate></Package>" % name)
    data = os.path.join(root, name, "data")
    os.makedirs(data)
    with open(os.path.join(data, "payload.bin"), "wb") as out:
        for i in range(max(1, kib // 64)):
            if i % 2:
                out.write(os.urandom(65536))
            else:
                start = rng.randrange(len(text) - 65536)
                out.write(text[start:start + 65536])
# The reference: the same content archive per package, then one file of all of them.
with open(os.path.join(work, "bsdtar.sh"), "w") as out:
    out.write("set -e\nout=$1\n")
    for name in names:
        out.write("bsdtar -a -cf \"$out/%s-1.0content.7z\" -C %s payload.bin\n"
                  % (name, shlex.quote(os.path.join(root, name, "data"))))
    out.write("cat \"$out\"/*.7z > \"$out/installer.dat\"\n")
PY

fresh='d=$1; shift; [ -d "$d" ] && mv "$d" "'"$WORK"'/trash/$(date +%s%N)"; mkdir "$d" && exec "$@"'
status=0
python3 bench/runner.py --runs "$RUNS" \
    --name "offline installer of $PACKAGES packages x $KIB_PER_PACKAGE KiB" \
    --ours "sh -c '$fresh' sh $WORK/ours $BIN/packforge -c $WORK/config/config.xml -t $BIN/pivra -p $WORK/packages $WORK/ours/Bench" \
    --reference "sh -c '$fresh' sh $WORK/ref sh $WORK/bsdtar.sh $WORK/ref" || status=1
ours=$(stat -c %s "$WORK/ours/Bench.app/Contents/Resources/installer.dat")
ref=$(stat -c %s "$WORK/ref/installer.dat")
echo "payload bytes: ours $ours, reference $ref" >&2
exit $status
