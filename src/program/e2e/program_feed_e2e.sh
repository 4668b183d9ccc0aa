#!/usr/bin/env bash
# End-to-end: the program on a virtual display (run under tools/with-display). A page script in the
# console opens the broadcast output, starts the program feed, waits for pictures taken through the
# window's own picture, and stops it again; this script checks what each step answered.
# Usage: program_feed_e2e.sh <program> <page script>
set -Eeuo pipefail
trap 'echo "$0: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
program=$1
script=$2
work=$(mktemp -d)
log=$work/program.log
trap 'kill "${app_pid:-}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work" 2>/dev/null || true' EXIT

fail() { echo "FAIL: $*"; echo "--- program output:"; cat "$log"; exit 1; }
line() { grep -m1 -o "CONSOLE LOG E2E $1 .*" "$log" | sed "s/^CONSOLE LOG E2E $1 //"; }

HOME=$work XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config \
  LUMENARK_PAGE_SCRIPT=$script "$program" >"$log" 2>&1 &
app_pid=$!
for _ in $(seq 1 900); do
  grep -q "CONSOLE LOG E2E done" "$log" && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "CONSOLE LOG E2E done" "$log" || fail "the page script did not finish"

[[ "$(line idle | jq -c '.ok')" == '{"running":false}' ]] || fail "idle status: $(line idle)"
[[ "$(line open | jq -r '.ok')" == "floating" ]] || fail "open_output_window answered $(line open)"
# The status object's keys come in ascending byte order.
[[ "$(line start | jq -c '.ok | keys_unsorted')" == '["error","fps","frames","height","method","running","width"]' ]] \
  || fail "program_feed answered $(line start)"
capturing=$(line capturing)
[[ "$(jq -r '.method' <<<"$capturing")" == "window" ]] || fail "no window capture: $capturing"
[[ $(( $(jq '.width' <<<"$capturing") % 2 )) == 0 && $(( $(jq '.height' <<<"$capturing") % 2 )) == 0 ]] \
  || fail "odd picture size: $capturing"
[[ "$(line held | jq -c '.ok')" == "true" ]] || fail "output_held while capturing: $(line held)"
[[ "$(line stop | jq -c '.ok.running')" == "true" ]] || fail "program_feed off answered $(line stop)"
[[ "$(line stopped | jq -c '.')" == '{"running":false}' ]] || fail "after the stop: $(line stopped)"
[[ "$(line released | jq -c '.ok')" == "false" ]] || fail "output_held after the stop: $(line released)"
[[ "$(line events | jq -c '.')" == '[true,false]' ]] || fail "output-held events: $(line events)"
[[ "$(line refused | jq -r '.error')" != "null" ]] || fail "program_feed without on was not refused: $(line refused)"
echo "program feed e2e: 1 passed, 0 failed"
