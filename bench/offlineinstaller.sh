#!/usr/bin/env bash
# Offline installers of 1 GiB of package data in 200 packages: creating one with
# packforge against bsdtar creating the same archives plus cat of them into one
# file (bench/packforge.sh at this size), and installing from the installer it
# makes, from the console, against bsdtar -xf of the same archives. The goal is
# 1.2x for both.
# Environment: BUILD_DIR (default build), RUNS (default 3), PACKAGES (default 200),
# KIB_PER_PACKAGE (default 5120, a multiple of 64).
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-3}
PACKAGES=${PACKAGES:-200}
KIB_PER_PACKAGE=${KIB_PER_PACKAGE:-5120}
status=0
RUNS=$RUNS PACKAGES=$PACKAGES KIB_PER_PACKAGE=$KIB_PER_PACKAGE bash bench/packforge.sh || status=1

. bench/common.sh
. bench/installspeed_lib.sh
if ! console_install_works; then
    echo "skipped: installing needs the console install" >&2
    exit $((status ? status : 77))
fi
SIZES=$(python3 -c "import sys; print(','.join([sys.argv[2]] * int(sys.argv[1])))" "$PACKAGES" "$KIB_PER_PACKAGE")
make_installer main --sizes-kib "$SIZES"
bench_row "install from the offline installer vs bsdtar one at a time" \
    "$(install_command 0)" "$(bsdtar_command 1)" || status=1
bench_row "install from the offline installer vs bsdtar $(nproc) at a time" \
    "$(install_command 0)" "$(bsdtar_command "$(nproc)")" || status=1
exit $status
