#!/usr/bin/env bash
# End-to-end: the program on the two-monitor virtual display (run under tools/with-display) beside a
# helper process with test windows. The page script lists the screen sources, covers the second
# display with the projector and reads frames; this script checks what each step answered.
# Usage: screen_sources_e2e.sh <program> <page script> <window helper>
set -Eeuo pipefail
trap 'echo "$0: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
program=$1
script=$2
helper=$3
work=$(mktemp -d)
log=$work/program.log
trap 'exec 7>&- 2>/dev/null || true; kill "${app_pid:-}" "${helper_pid:-}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; echo "--- program output:"; cat "$log"; exit 1; }
line() { grep -m1 -o "CONSOLE LOG E2E $1 .*" "$log" | sed "s/^CONSOLE LOG E2E $1 //"; }

mkfifo "$work/helper_in"
"$helper" <"$work/helper_in" >"$work/helper.out" &
helper_pid=$!
exec 7>"$work/helper_in"
for _ in $(seq 1 300); do grep -q ready "$work/helper.out" && break; sleep 0.1; done
grep -q ready "$work/helper.out" || fail "the window helper did not start"

HOME=$work XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config \
  LUMENARK_PAGE_SCRIPT=$script "$program" >"$log" 2>&1 &
app_pid=$!
for _ in $(seq 1 900); do
  grep -q "CONSOLE LOG E2E done" "$log" && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "CONSOLE LOG E2E done" "$log" || fail "the page script did not finish"

before=$(line before)
[[ "$(jq -c '[.ok[] | select(.kind == "display") | [.name, .detail]]' <<<"$before")" == '[["left","1920 × 1080"],["right","1920 × 1080"]]' ]] \
  || fail "displays before the projector: $before"
[[ "$(jq -c '[.ok[] | select(.kind == "window") | .name]' <<<"$before")" == '["Helper Slides"]' ]] \
  || fail "windows: only the helper's capturable one, none of ours: $before"
[[ "$(jq -c '[.ok[] | select(.name == "Helper Slides") | .detail]' <<<"$before")" == '["HelperDeck"]' ]] \
  || fail "window detail: $before"
[[ "$(jq -c '.ok[0] | keys_unsorted' <<<"$before")" == '["id","kind","name","detail"]' ]] || fail "key order: $before"
[[ "$(jq -c '[.ok[] | select(.kind == "display") | .name]' <<<"$(line after)")" == '["left"]' ]] \
  || fail "the covered display is still listed: $(line after)"
frame=$(line frame)
[[ "$(jq -c '[.width, .height, .seq >= 1]' <<<"$frame")" == '[1920,1080,true]' ]] || fail "display frame: $frame"
[[ "$(jq -r --argjson f "$frame" '.seq > $f.seq and .width == 1920' <<<"$(line next)")" == "true" ]] \
  || fail "the long-poll did not bring a newer picture: $(line next)"
[[ "$(jq -r '.error' <<<"$(line covered)")" == *"An output is showing on that display"* ]] \
  || fail "covered display: $(line covered)"
[[ "$(jq -r '.width > 0 and .bytes > 8' <<<"$(line window)")" == "true" ]] || fail "window frame: $(line window)"
[[ "$(jq -r '.width > 0' <<<"$(line hinted)")" == "true" ]] || fail "window found by its hint: $(line hinted)"
idle=$(line idle)
[[ "$(jq -r '.before >= 2 and .after.seq <= 2 and .after.bytes > 8' <<<"$idle")" == "true" ]] \
  || fail "capture did not end after 3 s without requests: $idle"
echo "screen sources e2e: 1 passed, 0 failed"
