#!/usr/bin/env bash
# Offline installs of many tiny components (one file of 1 KiB each) from the
# console, at each of COUNTS components, against bsdtar -xf of the same
# archives one after the other. The goal is 1.0x at every size, so that a
# component costs the same at 3,000 as at 100.
# Environment: BUILD_DIR (default build), RUNS (default 3), COUNTS (default
# "100 1000 3000"). A quick run: COUNTS="100 300" RUNS=1 bench/tinyinstall.sh
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-3}
. bench/common.sh
. bench/installspeed_lib.sh
COUNTS=${COUNTS:-100 1000 3000}

if ! console_install_works; then
    echo "skipped: the benchmark needs the console install" >&2
    exit 77
fi
status=0
for count in $COUNTS; do
    make_installer "tiny$count" --sizes-kib "$(python3 -c "print(','.join(['1'] * $count))")"
    bench_row "offline install of $count tiny components vs bsdtar -xf one at a time" \
        "$(install_command 0)" "$(bsdtar_command 1)" || status=1
done
exit $status
