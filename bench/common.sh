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

# product_programs NAME...: sets BIN to the build's src directory (absolute) and
# exits when one of the product programs NAME... is not built there.
product_programs() {
    case $BUILD_DIR in
        /*) BIN="$BUILD_DIR/src" ;;
        *) BIN="$(pwd)/$BUILD_DIR/src" ;;
    esac
    local program
    for program in "$@"; do
        if [ ! -x "$BIN/$program" ]; then
            echo "missing $BIN/$program: build first (BUILD_DIR=$BUILD_DIR bash scripts/build.sh)" >&2
            exit 1
        fi
    done
}

# start_nginx DIR PROBE: serves DIR/www on a free port of 127.0.0.1, keeping
# its configuration, pid and logs in DIR, and waits until the path PROBE
# answers. Sets NGINX_PID (stop it with kill) and BASE (http://127.0.0.1:PORT).
start_nginx() {
    local dir=$1 probe=$2 nginx port
    nginx=$(command -v nginx || echo /usr/sbin/nginx)
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    mkdir -p "$dir/logs"
    cat > "$dir/nginx.conf" <<CONF
worker_processes 2;
pid $dir/nginx.pid;
error_log $dir/logs/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000;
    server {
        listen 127.0.0.1:$port;
        root $dir/www;
    }
}
CONF
    "$nginx" -p "$dir" -c "$dir/nginx.conf" -g 'daemon off;' &
    NGINX_PID=$!
    BASE="http://127.0.0.1:$port"
    for _ in $(seq 1 100); do
        curl -sf -r 0-0 -o /dev/null "$BASE$probe" && return 0
        sleep 0.1
    done
    echo "nginx does not answer on $BASE" >&2
    return 1
}

# stop_nginx: stops the server of start_nginx, if it runs.
stop_nginx() {
    if [ -n "${NGINX_PID:-}" ]; then
        kill "$NGINX_PID" 2>/dev/null || true
    fi
}
