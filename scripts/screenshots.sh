#!/usr/bin/env bash
# Photographs the real window: assembles the sample's offline installer, walks
# it through every page of an install under Xvfb with a control script, then
# walks the maintenance tool the install wrote through a removal, and writes
# one PNG per page into the folder given (created when missing).
#
#   bash scripts/screenshots.sh docs/screenshots
#
# Needs a build (scripts/build.sh); installs xvfb-run and ImageMagick's import
# (Debian packages xvfb, xauth and imagemagick) when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 1 ]; then
    echo "usage: $0 <folder>" >&2
    exit 2
fi
mkdir -p "$1"
OUT=$(cd "$1" && pwd)
BUILD_DIR=${BUILD_DIR:-build}
BIN=$(cd "$BUILD_DIR/src" && pwd)
if ! command -v xvfb-run >/dev/null || ! command -v xauth >/dev/null || [ ! -x /usr/bin/import ]; then
    echo "Installing xvfb, xauth and imagemagick"
    bash scripts/apt-install.sh xvfb xauth imagemagick
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/orvo-screenshots.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
# What this run takes is newer than this.
touch "$WORK/start"
# The sample installs below its user's home: a home of its own keeps the real one clean.
export HOME="$WORK/home"
mkdir -p "$HOME"
export ORVO_SHOTS="$OUT"
TARGET="$HOME/OrvoSample"

echo "Assembling the sample installer in $WORK"
if ! "$BIN/packforge" -c sample/config/config.xml -p sample/packages \
        "$WORK/OrvoSampleInstaller" >"$WORK/packforge.log" 2>&1; then
    cat "$WORK/packforge.log" >&2
    exit 1
fi

# One X server per run; the window is the only one on its screen, so that a
# trimmed picture of the screen is the window.
window() {
    xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
}

echo "Installing through the wizard"
window "$WORK/OrvoSampleInstaller.app/Contents/MacOS/OrvoSampleInstaller" \
    --script "$PWD/scripts/screenshots/install.qs"
[ -x "$TARGET/bin/orvo-sample" ] || { echo "The install left no program in $TARGET" >&2; exit 1; }

echo "Removing through the maintenance tool"
tool="$TARGET/OrvoSampleMaintenance.app/Contents/MacOS/OrvoSampleMaintenance"
[ -x "$tool" ] || tool="$TARGET/OrvoSampleMaintenance"
window "$tool" --script "$PWD/scripts/screenshots/remove.qs"

# Two equal pictures mean a page was photographed before it was painted.
mapfile -t taken < <(find "$OUT" -maxdepth 1 -name '*.png' -newer "$WORK/start" | sort)
[ ${#taken[@]} -gt 0 ] || { echo "No picture was taken" >&2; exit 1; }
same=$(sha256sum -- "${taken[@]}" | sort | uniq -w 64 --all-repeated=separate)
if [ -n "$same" ]; then
    echo "These pictures are identical:" >&2
    echo "$same" | sed 's/^[0-9a-f]* *//' >&2
    exit 1
fi
printf '%s\n' "${taken[@]}"
