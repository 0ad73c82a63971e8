#!/usr/bin/env bash
# Package metadata: reading a generated Updates.xml of about 20 MB (20,000
# packages) through UpdatesInfo and the update finder, and writing and reading
# a components.xml of 5,000 packages, against `xmllint --stream --noout` on the
# same file as the reference for reading speed.
# Environment: BUILD_DIR (default build), RUNS (default 5), PACKAGES (default
# 20000), COMPONENTS (default 5000).
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/common.sh
PACKAGES=${PACKAGES:-20000}
COMPONENTS=${COMPONENTS:-5000}
BENCH=$(bench_program metadatabench)

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
UPDATES="$WORK/repository/Updates.xml"
COMPONENTS_XML="$WORK/components.xml"
mkdir -p "$WORK/repository"

python3 - "$UPDATES" "$PACKAGES" <<'PY'
import sys
path, count = sys.argv[1], int(sys.argv[2])
description = ("A package of the benchmark repository with a description long enough to "
               "look like a real one, written in plain words and repeated once more. ") * 3
with open(path, "w", encoding="utf-8") as out:
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n<Updates>\n'
              ' <ApplicationName>{AnyApplication}</ApplicationName>\n'
              ' <ApplicationVersion>1.0.0</ApplicationVersion>\n'
              ' <Checksum>true</Checksum>\n')
    for i in range(count):
        name = "org.bench.package%05d" % i
        out.write(' <PackageUpdate>\n'
                  '  <Name>%s</Name>\n'
                  '  <DisplayName>Package %d</DisplayName>\n'
                  '  <DisplayName xml:lang="de">Paket %d</DisplayName>\n'
                  '  <Description>%s</Description>\n'
                  '  <Version>%d.%d.%d-1</Version>\n'
                  '  <ReleaseDate>2026-12-21</ReleaseDate>\n'
                  '  <Default>false</Default>\n'
                  '  <Dependencies>org.bench.base, org.bench.package%05d</Dependencies>\n'
                  '  <Script postLoad="true">installscript.qs</Script>\n'
                  '  <Licenses><License name="Bench License" file="license.txt" priority="1"/></Licenses>\n'
                  '  <UpdateFile CompressedSize="%d" UncompressedSize="%d" OS="Any"/>\n'
                  '  <DownloadableArchives>data.7z, extra.7z</DownloadableArchives>\n'
                  '  <SHA1>%040x</SHA1>\n'
                  ' </PackageUpdate>\n'
                  % (name, i, i, description, i % 7, i % 13, i % 100, (i + 1) % count,
                     i * 1000, i * 3000, i))
    out.write('</Updates>\n')
PY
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
