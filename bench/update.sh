#!/usr/bin/env bash
# Updates of many tiny components: version 1.0 of COUNT components (one file of
# 1 KiB each) installed from an online installer's file:// repository, the
# repository then raised to 2.0, and the maintenance tool's console update,
# against a fresh install of the same components at 2.0 by the installer.
# The goals: linear in the count, at most 1.5x a fresh install. Every run of
# the update starts from a copy of the 1.0 installation, made outside the timing.
# Environment: BUILD_DIR (default build), RUNS (default 3), COUNTS (default
# "100 300 1000"). A quick run: COUNTS="100 300" RUNS=1 bench/update.sh
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-3}
. bench/common.sh
. bench/installspeed_lib.sh
COUNTS=${COUNTS:-100 300 1000}
UNATTENDED="--accept-licenses --confirm-command --default-answer"
export HOME="$WORK/home"
mkdir -p "$HOME"

status=0
for count in $COUNTS; do
    root="$WORK/update$count"
    make_online_installer "update$count" --sizes-kib "$(python3 -c "print(','.join(['1'] * $count))")"
    # shellcheck disable=SC2086
    "$INSTALLER" --root "$root/installed" $UNATTENDED install >"$root/install.log" 2>&1 || {
        tail -n 5 "$root/install.log" >&2
        exit 1
    }
    tool=$(maintenance_tool "$root/installed")
    [ -x "$tool" ] || { echo "no maintenance tool in $root/installed" >&2; exit 1; }
    cp -a "$root/installed" "$root/pristine"

    find "$root/packages" -name package.xml -exec sed -i 's|<Version>1.0</Version>|<Version>2.0</Version>|' {} +
    make_repository "$root/packages" "$root/repository2"
    mv "$REPOSITORY" "$root/repository1"
    mv "$root/repository2" "$REPOSITORY"

    python3 bench/runner.py --runs "$RUNS" \
        --name "update of $count components vs a fresh install of them" \
        --prepare "sh -c 'rm -rf \"\$0\" && cp -a \"\$1\" \"\$0\"' $root/installed $root/pristine" \
        --ours "$tool update $UNATTENDED" \
        --reference "sh -c '$FRESH' sh $WORK/ref $INSTALLER --root $WORK/ref/target $UNATTENDED install" \
        || status=1
    # The installation as the last update left it.
    updated=$(grep -o '<Version>2.0</Version>' "$root/installed/components.xml" | wc -l || true)
    if [ "$updated" != "$count" ]; then
        echo "update of $count: $updated components at 2.0 afterwards" >&2
        status=1
    fi
    clear_trash
    rm -rf "$root"
done
exit $status
