#!/usr/bin/env bash
# Package metadata: reading a generated Updates.xml of about 20 MB (20,000
# packages) through UpdatesInfo and the update finder, and writing and reading
# a components.xml of 5,000 packages, against `xmllint --stream --noout` on the
# same file as the reference for reading speed.
# Environment: BUILD_DIR (default build), RUNS (default 5), PACKAGES (default
# 20000), COMPONENTS (default 5000).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/inputs.sh
. bench/common.sh
PACKAGES=${PACKAGES:-20000}
COMPONENTS=${COMPONENTS:-5000}
BENCH=$(bench_program metadatabench)

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
UPDATES="$WORK/repository/Updates.xml"
COMPONENTS_XML="$WORK/components.xml"
mkdir -p "$WORK/repository"

make_updates_xml "$UPDATES" "$PACKAGES"
"$BENCH" components-write "$COMPONENTS_XML" "$COMPONENTS"
echo "Updates.xml: $(du -h "$UPDATES" | cut -f1), components.xml: $(du -h "$COMPONENTS_XML" | cut -f1)" >&2

python3 bench/runner.py --runs "$RUNS" --same-output \
    --name "UpdatesInfo::parseFile, $PACKAGES packages" \
    --ours "$BENCH parse $UPDATES $PACKAGES" \
    --reference "xmllint --stream --noout $UPDATES" \
    --name "UpdateFinder run (parse + merge), $PACKAGES packages" \
    --ours "$BENCH find $WORK/repository $PACKAGES" \
    --reference "xmllint --stream --noout $UPDATES" \
    --name "components.xml read, $COMPONENTS packages" \
    --ours "$BENCH components-read $COMPONENTS_XML $COMPONENTS" \
    --reference "xmllint --stream --noout $COMPONENTS_XML" \
    --name "components.xml write + read, $COMPONENTS packages" \
    --ours "$BENCH components $WORK/written.xml $COMPONENTS" \
    --reference "xmllint --stream --noout $COMPONENTS_XML"
