# Sourced by scripts/run-sample.sh and scripts/run-online-sample.sh from the
# repository root: the dependencies and the build, and the steps both samples
# take once the product is installed in $TARGET.

bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
BIN=$(cd "$BUILD_DIR/src" && pwd)
PACKAGES="org.orvo.sample.core org.orvo.sample.docs org.orvo.sample.examples"

step() { printf '\n== %s\n' "$*"; }
# Prints a command, then runs it.
run() { printf '$ %s\n' "$*"; "$@"; }

# Shows the installation, runs the sample program, lists the installed
# components with the maintenance tool and removes everything with it.
check_list_and_remove() {
    step "What the installation put into $TARGET"
    (cd "$TARGET" && find . -path ./OrvoSampleMaintenance.app -prune -o -print | sort)
    step "The desktop entry the core package's script created"
    cat "$TARGET/orvo-sample.desktop"
    step "Running the installed sample application"
    run "$TARGET/bin/orvo-sample"

    local tool="$TARGET/OrvoSampleMaintenance.app/Contents/MacOS/OrvoSampleMaintenance"
    [ -x "$tool" ] || tool="$TARGET/OrvoSampleMaintenance"
    step "Listing the installed components with the maintenance tool"
    run "$tool" list

    step "Uninstalling everything with the maintenance tool"
    run "$tool" --confirm-command purge
    if [ -e "$TARGET" ] && [ -n "$(ls -A "$TARGET")" ]; then
        echo "Left in $TARGET after the uninstallation:" >&2
        (cd "$TARGET" && find . | sort) >&2
        return 1
    fi
    echo "Nothing of the installation is left in $TARGET."
}
