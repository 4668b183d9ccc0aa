#!/usr/bin/env bash
# End-to-end: outputs that leave a display come back centred on it (run under tools/with-display, two
# monitors side by side, the second at 1920,0 1920x1080). The page script lets the projector push
# the stage output off the second monitor, then re-opens the projector floating; both must end with
# their floating size and their frame centred on that monitor, not at its corner.
# Usage: outputs_floating_e2e.sh <program> <page script>
set -Eeuo pipefail
trap 'echo "$0: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
program=$1
script=$2
work=$(mktemp -d)
log=$work/program.log
trap 'kill "${app_pid:-}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work" 2>/dev/null || true' EXIT

fail() { echo "FAIL: $*"; echo "--- program output:"; grep -v '^ALSA lib' "$log"; exit 1; }
line() { grep -m1 -o "CONSOLE LOG E2E $1 .*" "$log" | sed "s/^CONSOLE LOG E2E $1 //"; }

HOME=$work XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config \
  LUMENARK_PAGE_SCRIPT=$script "$program" >"$log" 2>&1 &
app_pid=$!
for _ in $(seq 1 600); do
  grep -q "CONSOLE LOG E2E done" "$log" && break
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended early"
  sleep 0.1
done
grep -q "CONSOLE LOG E2E done" "$log" || fail "the page script did not finish"
[[ "$(line pushed-off)" != "null" ]] || fail "the projector did not push the stage output off"
[[ "$(line projector-floating | jq -r '.ok')" == "floating" ]] || fail "floating answered $(line projector-floating)"

# Where the window is: its client size, and the centre of its frame (the client's rectangle grown by
# the window manager's _NET_FRAME_EXTENTS: left, right, top, bottom).
placed() {
  local size
  size=$(xwininfo -name "$1" | awk '/Width:/{w=$NF} /Height:/{h=$NF} END{print w "x" h}')
  read -r l r t b <<<"$(xprop -name "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')"
  xwininfo -name "$1" | awk -v l="${l:-0}" -v r="${r:-0}" -v t="${t:-0}" -v b="${b:-0}" -v size="$size" \
    '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width:/{w=$NF} /Height:/{h=$NF}
     END{print size, int(x - l + (w + l + r) / 2), int(y - t + (h + t + b) / 2)}'
}
centred() {
  local size cx cy
  read -r size cx cy <<<"$(placed "$1")"
  [[ "$size" == "$2" ]] && (( cx >= 2878 && cx <= 2882 && cy >= 538 && cy <= 542 ))
}
# The window manager carries the steps out over a moment; give it a few seconds.
for title_size in 'Lumenark - Audience:1280x720' 'Lumenark - Stage Display:1280x720'; do
  title=${title_size%%:*}
  size=${title_size##*:}
  for _ in $(seq 1 300); do
    centred "$title" "$size" && break
    sleep 0.1
  done
  centred "$title" "$size" || fail "'$title' is $(placed "$title") (size, frame centre), expected $size centred at 2880 540"
done
echo "outputs floating e2e: passed"
