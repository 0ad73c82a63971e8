#!/usr/bin/env bash
# The graphical start: the sample offline installer (made by packforge from
# sample/) from its start to its first page painted under the offscreen
# platform, against pivra --version. A control script cancels on the first
# page once the events that paint it are through, so the run ends there (exit
# status 3, which the wrapper checks). The difference of the two medians is the
# wizard's own share, window module load included; goal under 200 ms. Also
# prints how many shared objects each start maps.
# Environment: BUILD_DIR (default build), RUNS (default 10), TEMPLATE (the
# program the installer is made of; default packforge's own).
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-10}
. bench/common.sh
product_programs pivra packforge
export QT_QPA_PLATFORM=offscreen

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$WORK/runtime}
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
"$BIN/packforge" ${TEMPLATE:+-t "$TEMPLATE"} -c sample/config/config.xml -p sample/packages \
    --offline-only "$WORK/Sample" >/dev/null
INSTALLER="$WORK/Sample.app/Contents/MacOS/Sample"
cat > "$WORK/first-page.qs" <<'QS'
function Controller() {}
Controller.prototype.IntroductionPageCallback = function() {
    gui.clickButton(buttons.CancelButton, 0);
}
QS

# The same shell wrapper on both sides, so that its start cancels out.
WRAP='"$0" "$@"; [ $? -eq '
table=$(python3 bench/runner.py --runs "$RUNS" \
    --name "sample installer to its first painted page vs pivra --version" \
    --ours "sh -c '${WRAP}3 ]' $INSTALLER --script $WORK/first-page.qs" \
    --reference "sh -c '${WRAP}0 ]' $BIN/pivra --version")
echo "$table"
echo "$table" | awk 'NR == 2 {
    for (i = 1; i <= NF; ++i) if ($i == "s") { v[++n] = $(i - 1) }
    printf "wizard'"'"'s own share: %.0f ms (goal < 200 ms)\n", (v[1] - v[2]) * 1000 }'

maps() { LD_DEBUG=files "$@" 2>&1 >/dev/null | grep -c 'calling init:' || true; }
echo "shared objects initialised: first page $(maps "$INSTALLER" --script "$WORK/first-page.qs"), pivra --version $(maps "$BIN/pivra" --version)" >&2
