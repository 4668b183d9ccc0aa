#!/usr/bin/env bash
# End-to-end: the program on a virtual display with two monitors (run under tools/with-display). A page
# script in the console opens the projector, which must cover the second monitor in full screen, then
# a stage output, which has no free monitor left and floats, then closes the stage output again.
# Usage: outputs_e2e.sh <program> <page script>
set -Eeuo pipefail
trap 'echo "$0: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
program=$1
script=$2
work=$(mktemp -d)
log=$work/program.log
# The web view's helper processes may still write their caches for a moment after the program ends.
trap 'kill "${app_pid:-}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work" 2>/dev/null || true' EXIT

fail() { echo "FAIL: $*"; echo "--- program output:"; cat "$log"; exit 1; }
# Page console lines reach standard output behind a source prefix.
line() { grep -m1 -o "CONSOLE LOG E2E $1 .*" "$log" | sed "s/^CONSOLE LOG E2E $1 //"; }

monitors=$(xrandr --listmonitors | sed -n 1p)
[[ "$monitors" == "Monitors: 2" ]] || fail "the virtual display has no two monitors: $monitors"

HOME=$work XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config \
  LUMENARK_PAGE_SCRIPT=$script "$program" >"$log" 2>&1 &
app_pid=$!
for _ in $(seq 1 600); do
  grep -q "CONSOLE LOG E2E done" "$log" && break
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended early"
  sleep 0.1
done
grep -q "CONSOLE LOG E2E done" "$log" || fail "the page script did not finish"

second=$(line monitors | jq -r '.[1].name')
[[ "$(line monitors | jq 'length')" == 2 ]] || fail "get_available_monitors does not list two displays"
[[ "$(line projector | jq -r '.ok')" == "$second" ]] || fail "projector answered $(line projector), expected $second"
[[ "$(line projector-covering | jq -r '.[] | select(.label=="projector") | .place')" == "$second" ]] \
  || fail "open_outputs does not show the projector on $second: $(line projector-covering)"
[[ "$(line stage | jq -r '.ok')" == "floating" ]] || fail "stage answered $(line stage), expected floating"
[[ "$(line stage-open)" != "null" ]] || fail "the stage output never showed as floating"
[[ "$(line stage-close | jq -c '.')" == '{"ok":null}' ]] || fail "close_output_window answered $(line stage-close)"
[[ "$(line outputs | jq -c '[.[].label]')" == '["projector"]' ]] || fail "after closing: $(line outputs)"

# The projector window as the X server sees it: on the second monitor, its size, full screen.
xwininfo -name 'Lumenark - Audience' >/dev/null 2>&1 || fail "no X window titled 'Lumenark - Audience'"
geometry=$(xwininfo -name 'Lumenark - Audience' | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width:/{w=$NF} /Height:/{h=$NF} END{print w "x" h "+" x "+" y}')
[[ "$geometry" == "1920x1080+1920+0" ]] || fail "projector geometry $geometry, expected 1920x1080+1920+0"
state=$(xprop -name 'Lumenark - Audience' _NET_WM_STATE)
[[ "$state" == *_NET_WM_STATE_FULLSCREEN* ]] || fail "projector is not full screen: $state"
! xwininfo -name 'Lumenark - Stage Display' >/dev/null 2>&1 || fail "the stage window is still there"
echo "outputs e2e: 1 passed, 0 failed"
