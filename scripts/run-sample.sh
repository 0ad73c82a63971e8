#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the main job on the bundled
# sample product (sample/): its packages become a repository and an offline
# installer in a fresh directory, and the new installer starts from its own
# payload.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/orvo-sample.XXXXXX")
echo "== Working in $WORK"

echo "== pivra --version"
"$BUILD_DIR/src/pivra" --version

echo "== Generating the sample repository from sample/packages"
if ! "$BUILD_DIR/src/repositorygen" -p sample/packages "$WORK/repository" >"$WORK/repositorygen.log" 2>&1; then
    cat "$WORK/repositorygen.log" >&2
    exit 1
fi
echo "Repository written to $WORK/repository:"
(cd "$WORK/repository" && find . -type f | sort)

echo "== Checking every data archive against its .sha1 file"
for sha in "$WORK"/repository/*/*.sha1; do
    archive=${sha%.sha1}
    expected=$(cut -d' ' -f1 <"$sha")
    actual=$(sha1sum "$archive" | cut -d' ' -f1)
    if [ "$expected" != "$actual" ]; then
        echo "Checksum mismatch for $archive" >&2
        exit 1
    fi
    echo "ok  ${archive#"$WORK"/repository/}"
done

echo "== Listing the sample application's archive"
bsdtar -tvf "$WORK"/repository/org.orvo.sample.core/*bin.7z
echo "== Assembling the offline installer with packforge"
if ! "$BUILD_DIR/src/packforge" -c sample/config/config.xml -p sample/packages \
        "$WORK/OrvoSampleInstaller" >"$WORK/packforge.log" 2>&1; then
    cat "$WORK/packforge.log" >&2
    exit 1
fi
(cd "$WORK" && find OrvoSampleInstaller.app | sort)

echo "== Starting the new installer from its own payload"
"$WORK/OrvoSampleInstaller.app/Contents/MacOS/OrvoSampleInstaller" --version
echo "== Done"
