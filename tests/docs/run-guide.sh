#!/usr/bin/env bash
# Runs the commands of a Markdown guide, so that the guide stays true:
#   run-guide.sh <guide.md> <program directory>...
# In a fresh folder, with the program directories first on PATH and HOME inside
# that folder, the guide's fenced blocks are taken in order:
# - a block right after a line of the form `some/path`: is written to that
#   relative path first;
# - a ```sh block runs; all of them run in one bash shell with -euo pipefail,
#   so a variable or cd of one block holds in the next, as in a terminal;
# - a ```text block right after a ```sh block is that block's standard output,
#   compared byte for byte;
# - every other block is left alone.
# Fails as soon as a block fails or prints something else.
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: $0 <guide.md> <program directory>..." >&2
    exit 2
fi
guide=$(realpath "$1")
shift
for dir in "$@"; do
    PATH="$(realpath "$dir"):$PATH"
done
export PATH

work=$(mktemp -d "${TMPDIR:-/tmp}/orvo-guide.XXXXXX")
mkdir "$work/.guide" "$work/home"

# The guide becomes one script, each block announced with its line.
awk -v guide="$guide" -v meta="$work/.guide" '
function fail(message) {
    printf "%s:%d: %s\n", guide, NR, message > "/dev/stderr"
    failed = 1
    exit 1
}
function quoted(text) {
    gsub(/\047/, "\047\\\047\047", text)
    return "\047" text "\047"
}
BEGIN { inside = 0; lastSh = 0; blocks = 0 }
!inside && /^```/ {
    inside = 1
    blocks++
    lang = substr($0, 4)
    start = NR
    body = meta "/block" blocks
    printf "" > body
    next
}
inside && /^```[ \t]*$/ {
    inside = 0
    close(body)
    if (file != "") {
        if (file ~ /^\// || file ~ /(^|\/)\.\.(\/|$)/)
            fail("the file of a block must be a relative path inside the folder: " file)
        printf "guide_line=%d\nmkdir -p \"$(dirname %s)\"\ncp %s %s\n",
            start, quoted(file), quoted(body), quoted(file)
    } else if (lang == "sh") {
        printf "guide_line=%d\necho \"== %s:%d\"\n. %s >%s.out\ncat %s.out\n",
            start, guide, start, quoted(body), quoted(body), quoted(body)
        lastSh = blocks
        afterSh = 1
        file = ""
        next
    } else if (lang == "text" && afterSh) {
        printf "guide_line=%d\ndiff -u --label expected --label printed %s %s.out\n",
            start, quoted(body), quoted(meta "/block" lastSh)
    }
    file = ""
    afterSh = 0
    next
}
inside { print > body; next }
/^[ \t]*$/ { next }
{
    afterSh = 0
    file = ""
    if (match($0, /^`[^`]+`:$/))
        file = substr($0, 2, RLENGTH - 3)
}
END {
    if (!failed && inside)
        fail("a block is not closed")
    if (!failed && blocks == 0)
        fail("no blocks")
}
' "$guide" >"$work/.guide/script.sh"

cd "$work"
export HOME="$work/home"
unset XDG_CACHE_HOME XDG_CONFIG_HOME XDG_DATA_HOME
set +e
# A wizard that a wrong control script leaves waiting must not hang the run.
timeout --kill-after=10 "${GUIDE_TIMEOUT:-300}" bash -c '
set -eEuo pipefail
trap '\''echo "$0:$guide_line: this block failed or printed something else" >&2'\'' ERR
guide_line=0
. .guide/script.sh
' "$guide"
status=$?
set -e
if [ $status -ne 0 ]; then
    [ $status -eq 124 ] && echo "The guide did not finish within ${GUIDE_TIMEOUT:-300} s." >&2
    echo "The guide failed in $work; left there for a look." >&2
    exit 1
fi
rm -rf "$work"
echo "All commands of $guide ran as written."
