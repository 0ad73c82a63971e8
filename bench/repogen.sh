#!/usr/bin/env bash
# Repository generation by the repositorygen program against bsdtar creating
# the same archives (each package's content archive and metadata archive), for
# many small packages and for a few large ones; the small set runs at two sizes
# so that the growth from SMALL_FEW to SMALL_MANY packages shows.
# Environment: BUILD_DIR (default build), RUNS (default 5), SMALL_FEW (default
# 100), SMALL_MANY (default 1000), LARGE_PACKAGES (default 10), LARGE_MIB
# (default 100, the data of one large package; half text, half random bytes).
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/common.sh
SMALL_FEW=${SMALL_FEW:-100}
SMALL_MANY=${SMALL_MANY:-1000}
LARGE_PACKAGES=${LARGE_PACKAGES:-10}
LARGE_MIB=${LARGE_MIB:-100}
product_programs repositorygen
GENERATOR="$BIN/repositorygen"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/trash"

echo "creating package directories in $WORK" >&2
# Writes the package directories and, beside them, a shell script that makes the
# same archives with bsdtar.
python3 - "$WORK" "$SMALL_FEW" "$SMALL_MANY" "$LARGE_PACKAGES" "$LARGE_MIB" <<'PY'
import os, random, shlex, sys
work, few, many, large, large_mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
rng = random.Random(31)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(2000)]
text = b" ".join(rng.choice(words) for _ in range(200000))

def package(root, name, files):
    meta = os.path.join(root, name, "meta")
    os.makedirs(meta)
    with open(os.path.join(meta, "package.xml"), "w") as out:
        out.write("<Package><DisplayName>%s</DisplayName><Version>1.0</Version>"
                  "<ReleaseDate>2024-01-01</ReleaseDate><Script>installscript.qs</Script></Package>" % name)
    with open(os.path.join(meta, "installscript.qs"), "w") as out:
        out.write("function Component() {}\n")
    data = os.path.join(root, name, "data")
    os.makedirs(data)
    for file, writer in files:
        with open(os.path.join(data, file), "wb") as out:
            writer(out)

def small(out):
    length = rng.randint(100, 8000)
    start = rng.randrange(len(text) - length)
    out.write(text[start:start + length])

def big(out):
    for i in range(large_mib * 16):
        if i % 2:
            out.write(os.urandom(65536))
        else:
            start = rng.randrange(len(text) - 65536)
            out.write(text[start:start + 65536])

sets = {"few": (few, False), "many": (many, False), "large": (large, True)}
for set_name, (count, is_large) in sets.items():
    root = os.path.join(work, set_name)
    names = ["p%04d" % i for i in range(count)]
    for name in names:
        files = [("large.bin", big)] if is_large else [("a.txt", small), ("b.txt", small), ("c.txt", small)]
        package(root, name, files)
    # The reference: one content archive and one metadata archive per package.
    with open(os.path.join(work, set_name + "-bsdtar.sh"), "w") as out:
        out.write("set -e\nout=$1\n")
        for name in names:
            data = os.path.join(root, name, "data")
            meta = os.path.join(root, name)
            files = " ".join(sorted(os.listdir(data)))
            out.write("mkdir -p \"$out/%s\"\n" % name)
            out.write("bsdtar -a -cf \"$out/%s/1.0content.7z\" -C %s %s\n" % (name, shlex.quote(data), files))
            out.write("bsdtar -a -cf \"$out/%s/1.0meta.7z\" -C %s meta\n" % (name, shlex.quote(meta)))
PY

# Each run writes into a new directory; the previous one is moved aside (a
# rename) and the trees are removed between benchmarks, outside the timing.
fresh='d=$1; shift; [ -d "$d" ] && mv "$d" "'"$WORK"'/trash/$(date +%s%N)"; mkdir "$d" && exec "$@"'
status=0
for set in few many large; do
    count=$(ls "$WORK/$set" | wc -l)
    python3 bench/runner.py --runs "$RUNS" \
        --name "generate $count packages ($set)" \
        --ours "sh -c '$fresh' sh $WORK/ours $GENERATOR -p $WORK/$set $WORK/ours" \
        --reference "sh -c '$fresh' sh $WORK/ref sh $WORK/$set-bsdtar.sh $WORK/ref" || status=1
    if [ "$(find "$WORK/ours" -name '*.7z' | wc -l)" != "$(find "$WORK/ref" -name '*.7z' | wc -l)" ]; then
        echo "generate $set: the archive counts differ" >&2
        status=1
    fi
    rm -rf "$WORK/trash"/* "$WORK/ours" "$WORK/ref"
done
exit $status
