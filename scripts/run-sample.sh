#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the main job on the bundled sample
# product (sample/): packforge turns its packages into an offline installer, the
# installer installs the product from the console into a fresh directory, the
# maintenance tool it leaves there lists the installed components and then
# uninstalls everything again.
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/sample-steps.sh

WORK=$(mktemp -d "${TMPDIR:-/tmp}/orvo-sample.XXXXXX")
TARGET="$WORK/OrvoSample"

step "Working in $WORK"
run "$BIN/pivra" --version

step "Assembling the offline installer from sample/packages with packforge"
if ! "$BIN/packforge" -c sample/config/config.xml -p sample/packages \
        "$WORK/OrvoSampleInstaller" >"$WORK/packforge.log" 2>&1; then
    cat "$WORK/packforge.log" >&2
    exit 1
fi
(cd "$WORK" && find OrvoSampleInstaller.app | sort)
du -sh "$WORK/OrvoSampleInstaller.app"
INSTALLER="$WORK/OrvoSampleInstaller.app/Contents/MacOS/OrvoSampleInstaller"

step "Installing $PACKAGES from the console into the fresh directory $TARGET"
run "$INSTALLER" --root "$TARGET" --accept-licenses --confirm-command install $PACKAGES
du -sh "$TARGET"

check_list_and_remove
step "Done"
