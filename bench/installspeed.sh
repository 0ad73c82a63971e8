#!/usr/bin/env bash
# Console installation of 50 archives (1 KiB up to 200 MiB, 1 GiB in all) from
# an offline installer with max-concurrent-operations 1, 4 and 0 (one per
# processor) against bsdtar -xf of the same archives, one after the other and
# 4 or one per processor at a time: wall times, their ratio and peak memory.
# The goal: the parallel install within 1.2x of parallel bsdtar.
# Environment: BUILD_DIR (default build), RUNS (default 3), PACKAGES (default 50),
# MIN_KIB (default 1), MAX_KIB (default 204800), TOTAL_MIB (default 1024).
# Every run writes the whole tree: about 2 x (RUNS + 1) x TOTAL_MIB of disk per row.
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-3}
. bench/common.sh
. bench/installspeed_lib.sh
PACKAGES=${PACKAGES:-50}
MIN_KIB=${MIN_KIB:-1}
MAX_KIB=${MAX_KIB:-204800}
TOTAL_MIB=${TOTAL_MIB:-1024}
CORES=$(nproc)

if ! console_install_works; then
    echo "skipped: the benchmark needs the console install" >&2
    exit 77
fi
make_installer main --count "$PACKAGES" --min-kib "$MIN_KIB" --max-kib "$MAX_KIB" --total-mib "$TOTAL_MIB"

status=0
bench_row "install, max-concurrent-operations 1 vs bsdtar one at a time" \
    "$(install_command 1)" "$(bsdtar_command 1)" || status=1
bench_row "install, max-concurrent-operations 4 vs bsdtar 4 at a time" \
    "$(install_command 4)" "$(bsdtar_command 4)" || status=1
bench_row "install, max-concurrent-operations 0 vs bsdtar $CORES at a time" \
    "$(install_command 0)" "$(bsdtar_command "$CORES")" || status=1
bench_row "install, max-concurrent-operations 0 vs bsdtar one at a time" \
    "$(install_command 0)" "$(bsdtar_command 1)" || status=1
exit $status
