# Sourced by bench/installspeed.sh and bench/offlineinstaller.sh from the
# repository root, after bench/common.sh: an offline installer of generated
# packages, the same archives for bsdtar, and the console install as a command.

product_programs pivra packforge repositorygen

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/trash" "$WORK/config"
cat > "$WORK/config/config.xml" <<'XML'
<?xml version="1.0"?>
<Installer><Name>Bench</Name><Version>1.0.0</Version><Title>Bench</Title><Publisher>Bench</Publisher>
<TargetDir>@HomeDir@/Bench</TargetDir><MaintenanceToolName>BenchMaintenance</MaintenanceToolName></Installer>
XML

# The script of a command that runs its other arguments in the empty directory
# $1: an earlier one is moved aside (a rename, so that removing it is not timed).
FRESH='d=$1; shift; [ -d "$d" ] && mv "$d" "'"$WORK"'/trash/$(date +%s%N)"; mkdir "$d" && exec "$@"'

clear_trash() {
    rm -rf "$WORK/trash"
    mkdir -p "$WORK/trash"
}

# make_installer NAME GENERATOR-ARGS...: packages by installspeed_packages.py in
# $WORK/NAME/packages, their repository by repositorygen and an offline installer
# of that repository by packforge, so that the installer and bsdtar get the very
# same archives. Sets INSTALLER and ARCHIVES (a file listing the archives).
make_installer() {
    local name=$1
    shift
    local root="$WORK/$name"
    mkdir -p "$root"
    local args="$*"
    echo "generating packages in $root (${args:0:72})" >&2
    python3 bench/installspeed_packages.py "$root/packages" "$@" >"$root/sizes"
    "$BIN/repositorygen" -p "$root/packages" "$root/repository" >"$root/repositorygen.log" 2>&1 || {
        cat "$root/repositorygen.log" >&2
        return 1
    }
    "$BIN/packforge" -c "$WORK/config/config.xml" -t "$BIN/pivra" --repository "$root/repository" \
        "$root/Installer" >"$root/packforge.log" 2>&1 || {
        cat "$root/packforge.log" >&2
        return 1
    }
    INSTALLER="$root/Installer.app/Contents/MacOS/Installer"
    ARCHIVES="$root/archives"
    find "$root/repository" -name '*.7z' ! -name '*meta.7z' | sort >"$ARCHIVES"
    echo "$(wc -l <"$ARCHIVES") archives, $(du -sh "$root/repository" | cut -f1) in the repository" >&2
}

# Command templates for bench_row; @DIR@ is the run's empty output directory.
# The console install of every package with the given max-concurrent-operations
# value, without questions:
install_command() {
    echo "$INSTALLER --root @DIR@/target --accept-licenses --confirm-command --default-answer --max-concurrent-operations $1 install"
}

# bsdtar -xf of the archives: one after the other with 1, else that many at a time.
bsdtar_command() {
    if [ "$1" = 1 ]; then
        echo "sh -c 'while read -r a; do bsdtar -xf \"\$a\" -C \"\$0\" || exit 1; done < $ARCHIVES' @DIR@"
    else
        echo "sh -c 'xargs -P $1 -I{} bsdtar -xf {} -C \"\$0\" < $ARCHIVES' @DIR@"
    fi
}

# True when this build installs from the console: a package of 1 KiB goes in.
console_install_works() {
    local saved_installer=${INSTALLER:-} saved_archives=${ARCHIVES:-}
    make_installer probe --sizes-kib 1 || return 1
    local target="$WORK/probe/target"
    local ok=0
    "$INSTALLER" --root "$target" --accept-licenses --confirm-command --default-answer install \
        >"$WORK/probe/install.log" 2>&1 || ok=1
    [ $ok = 0 ] && [ -f "$target/p0000.bin" ] || ok=1
    if [ $ok != 0 ]; then
        echo "the console install does not work in this build:" >&2
        tail -n 5 "$WORK/probe/install.log" >&2
    fi
    INSTALLER=$saved_installer
    ARCHIVES=$saved_archives
    return $ok
}

# bench_row NAME OURS REFERENCE: one runner table for two command templates; the
# trees moved aside go after it.
bench_row() {
    local status=0
    local ours=${2//@DIR@/$WORK/ours} reference=${3//@DIR@/$WORK/ref}
    python3 bench/runner.py --runs "$RUNS" --name "$1" \
        --ours "sh -c '$FRESH' sh $WORK/ours $ours" \
        --reference "sh -c '$FRESH' sh $WORK/ref $reference" || status=1
    clear_trash
    return $status
}

# make_online_installer NAME GENERATOR-ARGS...: packages by installspeed_packages.py
# in $WORK/NAME/packages, their repository by repositorygen in
# $WORK/NAME/repository and an online installer that reads it as a file:// URL.
# Sets INSTALLER and REPOSITORY.
make_online_installer() {
    local name=$1
    shift
    local root="$WORK/$name"
    mkdir -p "$root"
    local args="$*"
    echo "generating packages in $root (${args:0:72})" >&2
    python3 bench/installspeed_packages.py "$root/packages" "$@" >"$root/sizes"
    REPOSITORY="$root/repository"
    make_repository "$root/packages" "$REPOSITORY"
    sed "s|</Installer>|<RemoteRepositories><Repository><Url>file://$REPOSITORY</Url></Repository></RemoteRepositories></Installer>|" \
        "$WORK/config/config.xml" >"$root/config.xml"
    "$BIN/packforge" -c "$root/config.xml" -t "$BIN/pivra" -p "$root/packages" --online-only "$root/Online" \
        >"$root/packforge.log" 2>&1 || {
        cat "$root/packforge.log" >&2
        return 1
    }
    INSTALLER="$root/Online.app/Contents/MacOS/Online"
}

# make_repository PACKAGES REPOSITORY: repositorygen of the package directory.
make_repository() {
    "$BIN/repositorygen" -p "$1" "$2" >"$2.log" 2>&1 || {
        cat "$2.log" >&2
        return 1
    }
}

# The maintenance tool that an installation into $1 leaves.
maintenance_tool() {
    echo "$1/BenchMaintenance.app/Contents/MacOS/BenchMaintenance"
}
