#!/usr/bin/env bash
# The resource compiler (runRcc through build/bench/rccbench) against the
# toolkit's own rcc, both compiling one project of a generated tree into a
# binary resource file: 5,000 files, 200 MB, a third each of random,
# text-like and half-random content, so that both compressed and stored
# entries occur. Two references: the toolkit's default binary form
# (rcc -binary, format 3 with its default compression) and the same
# format as ours (format 1, zlib).
# Environment: BUILD_DIR (default build), RUNS (default 5), FILES (default 5000),
# SIZE_MB (default 200), RCC (default: the toolkit's rcc from qtpaths6).
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/common.sh
FILES=${FILES:-5000}
SIZE_MB=${SIZE_MB:-200}
RCCBENCH=$(bench_program rccbench)
RCC=${RCC:-$(qtpaths6 --query QT_HOST_LIBEXECS 2>/dev/null || echo /usr/lib/qt6/libexec)/rcc}
if [ ! -x "$RCC" ]; then
    echo "missing the toolkit's rcc at $RCC (set RCC)" >&2
    exit 1
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
TREE="$WORK/tree"
echo "creating $FILES files, $SIZE_MB MB in $TREE" >&2
python3 - "$TREE" "$FILES" "$SIZE_MB" <<'PY'
import os, random, sys
root, files, size_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(20240601)
words = [b"installer", b"component", b"repository", b"metadata", b"archive",
         b"version", b"license", b"script", b"payload", b"resource"]
average = size_mb * 1000 * 1000 // files
for i in range(files):
    directory = os.path.join(root, "d%02d" % (i % 50), "s%d" % (i % 7))
    os.makedirs(directory, exist_ok=True)
    size = rng.randint(average // 2, average * 3 // 2)
    kind = i % 3
    if kind == 0:
        data = os.urandom(size)
    elif kind == 1:
        data = b" ".join(rng.choice(words) for _ in range(size // 8 + 1))[:size]
    else:
        data = os.urandom(size // 2) + bytes(size - size // 2)
    with open(os.path.join(directory, "file%05d.bin" % i), "wb") as f:
        f.write(data)
PY
(cd "$TREE" && "$RCCBENCH" -project -o project.qrc)

python3 bench/runner.py --runs "$RUNS" --same-output \
    --name "rcc -binary, $FILES files, $SIZE_MB MB (toolkit default format)" \
    --ours "$RCCBENCH -binary -o $WORK/ours.rcc $TREE/project.qrc" \
    --reference "$RCC -binary -o $WORK/reference.rcc $TREE/project.qrc" \
    --name "rcc -binary, $FILES files, $SIZE_MB MB (format 1, zlib)" \
    --ours "$RCCBENCH -binary -o $WORK/ours.rcc $TREE/project.qrc" \
    --reference "$RCC -binary --format-version 1 --compress-algo zlib -o $WORK/reference.rcc $TREE/project.qrc"
