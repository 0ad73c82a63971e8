# Sourced by the bench/*.sh scripts from the repository root.
# bench_program NAME: the absolute path of the benchmark program NAME in the
# build directory ($BUILD_DIR, default build); fails when it is not built.
BUILD_DIR=${BUILD_DIR:-build}
RUNS=${RUNS:-5}

bench_program() {
    local dir=$BUILD_DIR
    case $dir in
        /*) ;;
        *) dir="$(pwd)/$dir" ;;
    esac
    if [ ! -x "$dir/bench/$1" ]; then
        echo "missing $dir/bench/$1: build first (BUILD_DIR=$BUILD_DIR bash scripts/build.sh)" >&2
        return 1
    fi
    echo "$dir/bench/$1"
}
