#!/usr/bin/env bash
# The maintenance tool's list of COUNT installed components (one file of 1 KiB
# each, installed from an online installer's file:// repository) against
# xmllint --stream of the installation's components.xml. The goal is 4x.
# Environment: BUILD_DIR (default build), RUNS (default 10), COUNT (default
# 1000). A quick run: COUNT=300 RUNS=3 bench/list.sh
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-10}
. bench/common.sh
. bench/installspeed_lib.sh
COUNT=${COUNT:-1000}
UNATTENDED="--accept-licenses --confirm-command --default-answer"
export HOME="$WORK/home"
mkdir -p "$HOME"

make_online_installer list --sizes-kib "$(python3 -c "print(','.join(['1'] * $COUNT))")"
installed="$WORK/list/installed"
# shellcheck disable=SC2086
"$INSTALLER" --root "$installed" $UNATTENDED install >"$WORK/list/install.log" 2>&1 || {
    tail -n 5 "$WORK/list/install.log" >&2
    exit 1
}
tool=$(maintenance_tool "$installed")
listed=$("$tool" list | grep -o '<package ' | wc -l)
[ "$listed" = "$COUNT" ] || { echo "list shows $listed of $COUNT components" >&2; exit 1; }

python3 bench/runner.py --runs "$RUNS" \
    --name "list of $COUNT components vs xmllint --stream of components.xml" \
    --ours "$tool list" \
    --reference "xmllint --stream --noout $installed/components.xml"
