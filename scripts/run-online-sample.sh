#!/usr/bin/env bash
# The online road for the bundled sample product (sample/): repositorygen turns
# its packages into an online repository, a local HTTP server (python3 -m
# http.server on a free port of 127.0.0.1) serves it, an online installer made
# with packforge installs the product from that server into a fresh directory,
# and the maintenance tool lists and then removes it.
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/sample-steps.sh

WORK=$(mktemp -d "${TMPDIR:-/tmp}/orvo-online-sample.XXXXXX")
TARGET="$WORK/OrvoSample"
SERVER_PID=
stop_server() {
    if [ -n "$SERVER_PID" ]; then
        kill "$SERVER_PID" 2>/dev/null || true
        wait "$SERVER_PID" 2>/dev/null || true
    fi
}
trap stop_server EXIT

step "Working in $WORK"
step "Generating the online repository from sample/packages with repositorygen"
mkdir -p "$WORK/www"
if ! "$BIN/repositorygen" -p sample/packages "$WORK/www/repository" >"$WORK/repositorygen.log" 2>&1; then
    cat "$WORK/repositorygen.log" >&2
    exit 1
fi
(cd "$WORK/www/repository" && find . -type f | sort)

step "Serving $WORK/www over HTTP on 127.0.0.1"
# Port 0: the server takes a free port and names it in its first line.
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$WORK/www" >"$WORK/http.log" 2>&1 &
SERVER_PID=$!
PORT=
for _ in $(seq 100); do
    PORT=$(sed -n 's/^Serving HTTP on [^ ]* port \([0-9]*\).*/\1/p' "$WORK/http.log")
    [ -n "$PORT" ] && break
    kill -0 "$SERVER_PID" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$PORT" ]; then
    echo "The HTTP server did not start:" >&2
    cat "$WORK/http.log" >&2
    exit 1
fi
URL="http://127.0.0.1:$PORT/repository"
echo "Repository URL: $URL"

step "Assembling an online installer whose configuration names $URL"
mkdir -p "$WORK/config"
sed "s|</Installer>|    <RemoteRepositories>\n        <Repository>\n            <Url>$URL</Url>\n        </Repository>\n    </RemoteRepositories>\n</Installer>|" \
    sample/config/config.xml >"$WORK/config/config.xml"
cat "$WORK/config/config.xml"
if ! "$BIN/packforge" -c "$WORK/config/config.xml" -p sample/packages --online-only \
        "$WORK/OrvoSampleOnline" >"$WORK/packforge.log" 2>&1; then
    cat "$WORK/packforge.log" >&2
    exit 1
fi
INSTALLER="$WORK/OrvoSampleOnline.app/Contents/MacOS/OrvoSampleOnline"

step "Installing $PACKAGES from the server into the fresh directory $TARGET"
run "$INSTALLER" --root "$TARGET" --accept-licenses --confirm-command install $PACKAGES
echo "Requests the server answered:"
grep -c '"GET ' "$WORK/http.log" || true

check_list_and_remove
step "Done"
