#!/usr/bin/env bash
# The wizard over a repository of COUNT components (default 5,000): the engine
# reading the repository and building its tree without a window, then the same
# with the window opened on the component selection (built, shown, the page
# painted) and one page change to the summary, which recalculates the whole
# selection. Medians of RUNS; goals: the window adds under 150 ms, the page
# change takes under 50 ms. Then the component selection page itself: the
# slowest keystroke of a search until the tree has repainted, and "All" until
# the sizes are recalculated and the tree has repainted; goal under 50 ms each.
# Environment: BUILD_DIR (default build), RUNS (default 5), COUNT (default 5000).
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/common.sh
COUNT=${COUNT:-5000}
WIZARDBENCH=$(bench_program wizardbench)
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

engine=() open=() page=() key=() all=()
for _ in $(seq "$RUNS"); do
    read -r _ ms < <("$WIZARDBENCH" "$COUNT" engine 2>/dev/null)
    engine+=("$ms")
    read -r _ _ _ o _ p < <("$WIZARDBENCH" "$COUNT" window 2>/dev/null)
    open+=("$o")
    page+=("$p")
    read -r _ _ _ k _ a < <("$WIZARDBENCH" "$COUNT" selection 2>/dev/null)
    key+=("$k")
    all+=("$a")
done
E=$(printf '%s\n' "${engine[@]}" | median)
O=$(printf '%s\n' "${open[@]}" | median)
P=$(printf '%s\n' "${page[@]}" | median)
K=$(printf '%s\n' "${key[@]}" | median)
A=$(printf '%s\n' "${all[@]}" | median)
echo "engine without a window, $COUNT components: $E ms (median of $RUNS)"
echo "window opened and first page painted: +$O ms (goal < 150 ms)"
echo "one page change: $P ms (goal < 50 ms)"
echo "component selection, slowest search keystroke to repaint: $K ms (goal < 50 ms)"
echo "component selection, select all to recalculated sizes: $A ms (goal < 50 ms)"
