#!/usr/bin/env bash
# The metadata job of an installer against a local nginx: 1,000 repositories
# with 5 packages each, and one repository with 5,000 packages. Ours: the job
# from its start to its end (descriptions, meta archives, checksum tests,
# extraction, cache update) into an empty cache, by build/bench/metadatajobbench,
# which prints the time to the job's end and fails unless every repository and
# package arrived. Reference: curl fetching the same files (-Z with 6
# connections, the download engine's per-host limit). Prints median wall
# times, peak memory and the ratio.
# Environment: BUILD_DIR (default build), RUNS (default 5), REPOSITORIES
# (default 1000), PACKAGES (default 5), LARGE (default 5000).
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/common.sh
REPOSITORIES=${REPOSITORIES:-1000}
PACKAGES=${PACKAGES:-5}
LARGE=${LARGE:-5000}
BENCH=$(bench_program metadatajobbench)

WORK=$(mktemp -d)
trap 'stop_nginx; rm -rf "$WORK"' EXIT
chmod 755 "$WORK"
mkdir -p "$WORK/trash"

echo "creating the repositories in $WORK" >&2
"$BENCH" make "$WORK/www/many" "$REPOSITORIES" "$PACKAGES"
"$BENCH" make "$WORK/www/large" 1 "$LARGE"
chmod -R a+rX "$WORK/www"

start_nginx "$WORK" /large/r0/Updates.xml

"$BENCH" urls "$BASE/many" "$REPOSITORIES" "$PACKAGES" "$WORK/curl" > "$WORK/many.curl"
"$BENCH" urls "$BASE/large" 1 "$LARGE" "$WORK/curl" > "$WORK/large.curl"

# Every run starts from an empty cache and an empty download directory: the
# previous one is moved aside (a rename) and removed after the benchmark.
fresh='d=$1; shift; [ -e "$d" ] && mv "$d" "'"$WORK"'/trash/$(date +%s%N)"; exec "$@"'
curl_cmd="curl -sfZ --no-progress-meter --parallel-max 6 --create-dirs"
python3 bench/runner.py --runs "$RUNS" \
    --name "metadata job, $REPOSITORIES repositories x $PACKAGES packages" \
    --ours "sh -c '$fresh' sh $WORK/cache $BENCH fetch $WORK/cache $BASE/many $REPOSITORIES $PACKAGES" \
    --reference "sh -c '$fresh' sh $WORK/curl $curl_cmd -K $WORK/many.curl" \
    --name "metadata job, 1 repository x $LARGE packages" \
    --ours "sh -c '$fresh' sh $WORK/cache $BENCH fetch $WORK/cache $BASE/large 1 $LARGE" \
    --reference "sh -c '$fresh' sh $WORK/curl $curl_cmd -K $WORK/large.curl"
