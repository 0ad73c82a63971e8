#!/usr/bin/env bash
# Large repository descriptions: an Updates.xml of about 100 MB and one of half
# the size read by the metadata job's pass and by the component loader, both
# through the one bounded streaming reader (a whole-document parse on demand,
# for comparison), against `xmllint --stream --noout` on the same file. The
# runner's table gives time and peak memory of each; the goal is a peak under
# 600 MiB and time linear in the size. A description nested 100,000 levels
# deep is refused at once by both.
# Environment: BUILD_DIR (default build), RUNS (default 3), PACKAGES (default
# 100000, about 100 MB), DOM=1 adds the whole-document parse (several GB).
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-3}
. bench/inputs.sh
. bench/common.sh
PACKAGES=${PACKAGES:-100000}
BENCH=$(bench_program descriptionbench)

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
UPDATES="$WORK/Updates.xml"
HALF="$WORK/half/Updates.xml"
DEEP="$WORK/deep/Updates.xml"
mkdir -p "$WORK/half" "$WORK/deep"
make_updates_xml "$UPDATES" "$PACKAGES"
make_updates_xml "$HALF" "$((PACKAGES / 2))"
python3 - "$DEEP" <<'PY'
import sys
with open(sys.argv[1], "w") as out:
    out.write("<Updates>" + "<a>" * 100000 + "</a>" * 100000 + "</Updates>\n")
PY
echo "Updates.xml: $(du -h "$UPDATES" | cut -f1), half: $(du -h "$HALF" | cut -f1), deep: $(du -h "$DEEP" | cut -f1)" >&2

set -- --name "metadata job pass, $PACKAGES packages" \
    --ours "$BENCH index $UPDATES" --reference "xmllint --stream --noout $UPDATES" \
    --name "metadata job pass, $((PACKAGES / 2)) packages (linear growth)" \
    --ours "$BENCH index $HALF" --reference "xmllint --stream --noout $HALF" \
    --name "UpdatesInfo, $PACKAGES packages" \
    --ours "$BENCH info $UPDATES" --reference "xmllint --stream --noout $UPDATES" \
    --name "UpdatesInfo, $((PACKAGES / 2)) packages (linear growth)" \
    --ours "$BENCH info $HALF" --reference "xmllint --stream --noout $HALF"
if [ "${DOM:-0}" = 1 ]; then
    set -- "$@" --name "whole-document parse, $PACKAGES packages" \
        --ours "$BENCH dom $UPDATES" --reference "xmllint --stream --noout $UPDATES"
fi
python3 bench/runner.py --runs "$RUNS" "$@"

# Refused, not walked, by both: each prints the error and a short time.
for mode in index info; do
    /usr/bin/time -f "deep description refused by $mode in %e s, peak %M KiB" "$BENCH" "$mode" "$DEEP" || true
done
